#!/usr/bin/env bash
# Builds the crafted payload files that the reader tests open, one NAME.payload for each, and
# then fixtures.h with the facts the tests compare against.
# Usage: reader_fixtures.sh OUT_DIR. Needs bash, the zstd CLI, coreutils and gzip only.
set -euo pipefail
export LC_ALL=C
out=${1:?usage: reader_fixtures.sh OUT_DIR}
source "$(dirname "${BASH_SOURCE[0]}")/../common/payload_fixtures.sh"
mkdir -p "$out"
cd "$out"

# Bytes given as two hex digits each.
byte() { local b; for b in "$@"; do printf "\\x$b"; done; }

# The byte at offset (0-based) as two hex digits.
byte_at() { od -An -tx1 -j "$2" -N1 "$1" | tr -d ' \n'; }

expect_byte() {
  local got
  got=$(byte_at "$1" "$2")
  [ "$got" = "$3" ] || { echo "$1: byte $2 is $got, expected $3" >&2; exit 1; }
}

# Contents. small: text. big: above two windows, text followed by incompressible bytes, so
# that the frame holds compressed and raw blocks.
seq 1 400 >small.src
head -c 1000 small.src >small.bin
{ seq 1 40000; noise 120000 7; } >big.src
head -c 300007 big.src >big.bin
[ "$(size_of big.bin)" = 300007 ] || { echo "big.bin too short" >&2; exit 1; }
head -c 131072 big.bin >big_head.bin
# long: more than the decoder thread's three 1 MiB blocks hold, so that the thread is still
# decoding ahead when a reader stops early.
seq 1 700000 >long.bin

# Every frame that stands for one the packer writes carries a content checksum, as the
# packer's do: the reader refuses a frame without one.
frame -3 --check <small.bin >small.zst
frame -19 --check <big.bin >big.zst
frame -3 --check </dev/null >empty.zst
frame -3 --check <long.bin >long.zst
expect_byte small.zst 4 04

# The small frame with another window byte (offset 5): 2^27 is the decoder's limit, 2^27 plus
# one eighth and 2^28 are above it.
patch_window() {
  { head -c 5 small.zst; byte "$1"; tail -c +7 small.zst; } >"$2"
}
patch_window 88 window_27.zst
patch_window 89 window_27_eighth.zst
patch_window 90 window_28.zst

# The small frame naming dictionary 42: descriptor 0x05 announces, beside the checksum, a
# one-byte dictionary ID behind the window byte.
{ head -c 4 small.zst; byte 05; byte "$(byte_at small.zst 5)"; byte 2a; tail -c +7 small.zst; } \
  >dictionary.zst

# The small frame with its last checksum byte flipped.
checksum_size=$(size_of small.zst)
cp small.zst checksum_bad.zst
last=$(byte_at small.zst $((checksum_size - 1)))
byte "$(printf %02x $((0x$last ^ 0xff)))" |
  dd of=checksum_bad.zst bs=1 seek=$((checksum_size - 1)) conv=notrunc status=none

# A frame whose header's checksum flag (bit 2 of the descriptor) was cleared and whose four
# checksum bytes were cut off: a frame that decodes cleanly and carries no checksum. Once for
# the small frame as it is, once for a frame of 1000 incompressible bytes (one raw block, so
# that a flipped content bit decodes as a different byte) with bit 0 of byte 500 flipped.
flag_clear() {
  expect_byte "$1" 4 04
  { head -c 4 "$1"; byte 00; tail -c +6 "$1" | head -c -4; } >"$2"
}
flag_clear small.zst flag_cleared.zst
noise 1000 5 >raw_small.bin
frame -3 --check <raw_small.bin >raw_small.zst
# The raw block's header behind magic, descriptor and window byte: last block, raw, 1000 bytes.
expect_byte raw_small.zst 6 41
expect_byte raw_small.zst 7 1f
flag_clear raw_small.zst flag_cleared_raw.zst
flip_at=$((9 + 500))
cp flag_cleared_raw.zst flag_cleared_flipped.zst
byte "$(printf %02x $((0x$(byte_at flag_cleared_raw.zst $flip_at) ^ 1)))" |
  dd of=flag_cleared_flipped.zst bs=1 seek=$flip_at conv=notrunc status=none

# A frame of three blocks of 128 KiB, one of text and two raw ones of incompressible bytes,
# cut behind the second block, where the trailer follows at once: the text is chosen so that
# the cut frame needs no fill. A refill that meets the end of the input there has filled the
# window from the first block and still holds the second one, with no input left.
noise $((2 * 131072)) 7 >raw.bin
for ((first = 1; ; first++)); do
  [ "$first" -le 100 ] || { echo "no text gives a cut frame that needs no fill" >&2; exit 1; }
  seq "$first" 100000 >cut_text.txt
  { head -c 131072 cut_text.txt; cat raw.bin; } >cut.bin
  frame -3 --check <cut.bin >cut.zst
  # Behind magic, descriptor and window byte: the first block's header, its size from bit 3.
  second_block=$((6 + 3 + ($(od -An -tu4 -j6 -N3 cut.zst | tr -d ' ') >> 3)))
  [ $(((3 + second_block + 3 + 131072) % 8)) = 0 ] && break
done
# The second block: raw, not the last, 128 KiB.
expect_byte cut.zst "$second_block" 00
expect_byte cut.zst $((second_block + 1)) 00
expect_byte cut.zst $((second_block + 2)) 10
head -c $((second_block + 3 + 131072)) cut.zst >truncated.zst
head -c 131073 cut.bin >cut_head.bin
head -c 262144 cut.bin >cut_two_blocks.bin

# A skippable frame with four bytes of its own: decoding it yields nothing.
{ byte 50 2a 4d 18; byte 04 00 00 00; printf 'skip'; } >skippable.zst

# Frames of the small text cut to a length that leaves the fill behind the frame exactly
# fill_N bytes long, for N = 0 and 7 (the longest the alignment allows).
frame_with_fill() {
  local want=$1 length
  for ((length = 1000; length < 1400; length++)); do
    head -c "$length" small.src >"fill_$want.bin"
    frame -3 --check <"fill_$want.bin" >"fill_$want.zst"
    [ $(((8 - (3 + $(size_of "fill_$want.zst")) % 8) % 8)) = "$want" ] && return 0
  done
  echo "no length of small.src gives a frame with $want bytes of fill" >&2
  exit 1
}
frame_with_fill 0
frame_with_fill 7

# Payloads laid out by hand: HEADER, FRAME, the FILL bytes given (hex, none when empty), then a
# trailer holding VALUE (default: its own offset).
payload_by_hand() {
  local header=$1 frame=$2 fill=$3 value=${4:-}
  local offset=$((${#header} + $(size_of "$frame") + $(printf '%s' "$fill" | wc -w)))
  printf '%s' "$header"
  cat "$frame"
  # shellcheck disable=SC2086
  [ -z "$fill" ] || byte $fill
  le64 "${value:-$offset}"
}
plain_offset=$(((3 + $(size_of small.zst) + 7) / 8 * 8))
plain_fill=
for ((i = 3 + $(size_of small.zst); i < plain_offset; i++)); do plain_fill+="00 "; done

payload_wrap QEW small.zst >plain.payload
payload_wrap QEW big.zst >big.payload
payload_wrap QEW long.zst >long.payload
payload_wrap QEX small.zst >bad_header.payload
: >empty.payload
printf QEW >header_only.payload
payload_wrap QEW window_27.zst >window_27.payload
payload_wrap QEW window_27_eighth.zst >window_27_eighth.payload
payload_wrap QEW window_28.zst >window_28.payload
payload_wrap QEW dictionary.zst >dictionary.payload
payload_wrap QEW checksum_bad.zst >checksum_bad.payload
payload_wrap QEW flag_cleared.zst >flag_cleared.payload
payload_wrap QEW flag_cleared_flipped.zst >flag_cleared_flipped.payload
payload_wrap QEW truncated.zst >truncated.payload
[ "$(size_of truncated.payload)" = $((3 + $(size_of truncated.zst) + 8)) ] ||
  { echo "truncated.payload has fill" >&2; exit 1; }
payload_wrap QEW fill_0.zst >fill_0.payload
payload_wrap QEW fill_7.zst >fill_7.payload
# The trailer: missing (frame alone), a value eight too high, one too high, one too low, and
# at an offset that is not a multiple of 8 though it holds that offset (the fill one byte
# short); fill and trailer with no frame at all.
{ printf QEW; cat small.zst; } >no_trailer.payload
payload_by_hand QEW small.zst "$plain_fill" $((plain_offset + 8)) >trailer_wrong.payload
payload_by_hand QEW small.zst "$plain_fill" $((plain_offset + 1)) >trailer_above.payload
payload_by_hand QEW small.zst "$plain_fill" $((plain_offset - 1)) >trailer_below.payload
payload_by_hand QEW fill_7.zst "00 00 00 00 00 00" >trailer_unaligned.payload
payload_by_hand QEW /dev/null "00 00 00 00 00" >no_frame.payload
# The fill: eight zero bytes more than needed (a trailer that holds its own offset, at a
# multiple of 8), and a non-zero byte first or last.
payload_by_hand QEW fill_0.zst "00 00 00 00 00 00 00 00" >fill_too_long.payload
payload_by_hand QEW fill_7.zst "01 00 00 00 00 00 00" >fill_first_nonzero.payload
payload_by_hand QEW fill_7.zst "00 00 00 00 00 00 01" >fill_last_nonzero.payload
# More than one frame: the archive's frame twice; an empty frame before it; a skippable frame
# before and after it.
payload_wrap QEW small.zst small.zst >two_frames.payload
payload_wrap QEW empty.zst small.zst >empty_frame_first.payload
payload_wrap QEW skippable.zst small.zst >skippable_first.payload
payload_wrap QEW small.zst skippable.zst >skippable_after.payload

cat >fixtures.h.new <<EOF
// Facts about the crafted payloads, written by reader_fixtures.sh.
#pragma once
#define FIXTURE_SMALL_SIZE $(size_of small.bin)
#define FIXTURE_SMALL_CRC "$(crc32_of small.bin)"
#define FIXTURE_SMALL_FRAME_SIZE $(size_of small.zst)
#define FIXTURE_BIG_SIZE $(size_of big.bin)
#define FIXTURE_BIG_CRC "$(crc32_of big.bin)"
#define FIXTURE_BIG_FRAME_SIZE $(size_of big.zst)
#define FIXTURE_BIG_HEAD_CRC "$(crc32_of big_head.bin)"
#define FIXTURE_LONG_SIZE $(size_of long.bin)
#define FIXTURE_LONG_CRC "$(crc32_of long.bin)"
#define FIXTURE_CUT_HEAD_CRC "$(crc32_of cut_head.bin)"
#define FIXTURE_CUT_TWO_BLOCKS_CRC "$(crc32_of cut_two_blocks.bin)"
#define FIXTURE_FILL_0_SIZE $(size_of fill_0.bin)
#define FIXTURE_FILL_0_CRC "$(crc32_of fill_0.bin)"
#define FIXTURE_FILL_7_SIZE $(size_of fill_7.bin)
#define FIXTURE_FILL_7_CRC "$(crc32_of fill_7.bin)"
#define FIXTURE_FILL_7_FRAME_SIZE $(size_of fill_7.zst)
EOF
mv fixtures.h.new fixtures.h
