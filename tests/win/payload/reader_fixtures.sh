#!/usr/bin/env bash
# Builds the crafted payload files that the reader tests hand the payload driver, one NAME.payload
# for each, and then fixtures.h with the facts the tests compare against.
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

frame -3 --no-check <small.bin >small.zst
frame -19 --no-check <big.bin >big.zst
frame -3 --check <small.bin >small_check.zst
frame -3 --no-check </dev/null >empty.zst
expect_byte small.zst 4 00
expect_byte small_check.zst 4 04

# The small frame with another window byte (offset 5): 2^27 is the decoder's limit, 2^27 plus
# one eighth and 2^28 are above it.
patch_window() {
  { head -c 5 small.zst; byte "$1"; tail -c +7 small.zst; } >"$2"
}
patch_window 88 window_27.zst
patch_window 89 window_27_eighth.zst
patch_window 90 window_28.zst

# The small frame naming dictionary 42: descriptor 0x01 announces a one-byte dictionary ID
# behind the window byte.
{ head -c 4 small.zst; byte 01; byte "$(byte_at small.zst 5)"; byte 2a; tail -c +7 small.zst; } \
  >dictionary.zst

# The checked frame with its last checksum byte flipped.
checksum_size=$(size_of small_check.zst)
cp small_check.zst checksum_bad.zst
last=$(byte_at small_check.zst $((checksum_size - 1)))
byte "$(printf %02x $((0x$last ^ 0xff)))" |
  dd of=checksum_bad.zst bs=1 seek=$((checksum_size - 1)) conv=notrunc status=none

# A frame of three raw blocks of 128 KiB, cut behind the second block: a refill that meets the
# end of the input there has filled the window from the first block and still holds the
# second one.
noise $((3 * 131072)) 7 >raw.bin
head -c 131073 raw.bin >raw_head.bin
frame -3 --no-check <raw.bin >raw.zst
raw_block_header=$((6 + 131072 + 3))
for at in 6 $raw_block_header; do
  expect_byte raw.zst "$at" 00
  expect_byte raw.zst $((at + 1)) 00
  expect_byte raw.zst $((at + 2)) 10
done
head -c $((raw_block_header + 3 + 131072)) raw.zst >truncated.zst

# A skippable frame with four bytes of its own: decoding it yields nothing.
{ byte 50 2a 4d 18; byte 04 00 00 00; printf 'skip'; } >skippable.zst

payload_wrap QEW small.zst >plain.payload
payload_wrap QEW big.zst >big.payload
payload_wrap QEX small.zst >bad_header.payload
: >empty.payload
printf QEW >header_only.payload
payload_wrap QEW window_27.zst >window_27.payload
payload_wrap QEW window_27_eighth.zst >window_27_eighth.payload
payload_wrap QEW window_28.zst >window_28.payload
payload_wrap QEW dictionary.zst >dictionary.payload
payload_wrap QEW small_check.zst >checksum_ok.payload
payload_wrap QEW checksum_bad.zst >checksum_bad.payload
{ printf QEW; cat small.zst; } >no_trailer.payload
{ printf QEW; cat truncated.zst; } >truncated.payload
payload_wrap QEW skippable.zst small.zst >skippable_first.payload
payload_wrap QEW empty.zst small.zst >empty_frame_first.payload

cat >fixtures.h.new <<EOF
// Facts about the crafted payloads, written by reader_fixtures.sh.
#pragma once
#define FIXTURE_SMALL_SIZE $(size_of small.bin)
#define FIXTURE_SMALL_CRC "$(crc32_of small.bin)"
#define FIXTURE_SMALL_FRAME_SIZE $(size_of small.zst)
#define FIXTURE_BIG_SIZE $(size_of big.bin)
#define FIXTURE_BIG_CRC "$(crc32_of big.bin)"
#define FIXTURE_BIG_FRAME_SIZE $(size_of big.zst)
#define FIXTURE_RAW_HEAD_CRC "$(crc32_of raw_head.bin)"
EOF
mv fixtures.h.new fixtures.h
