#!/usr/bin/env bash
# Builds the crafted payloads that the reader tests link into their driver programs: for each
# one a payload file, an assembly file that defines payload_bytes and payload_length over it
# the way the packer does, and fixtures.h with the facts the tests compare against.
# Usage: make_fixtures.sh OUT_DIR. Needs bash, the zstd CLI, coreutils and gzip only.
set -euo pipefail
export LC_ALL=C
out=${1:?usage: make_fixtures.sh OUT_DIR}
mkdir -p "$out"
cd "$out"
out=$(pwd)

# The 8 bytes of an unsigned 64-bit value, little-endian.
le64() {
  local value=$1 i
  for i in 0 1 2 3 4 5 6 7; do
    printf "\\x$(printf %02x $(((value >> (8 * i)) & 255)))"
  done
}

# Bytes given as two hex digits each.
byte() { local b; for b in "$@"; do printf "\\x$b"; done; }

size_of() { wc -c <"$1" | tr -d ' '; }

# The byte at offset (0-based) as two hex digits.
byte_at() { od -An -tx1 -j "$2" -N1 "$1" | tr -d ' \n'; }

# CRC-32 (the zlib/gzip one) of a file, as 8 lowercase hex digits: gzip's trailer holds it.
crc32_of() { gzip -c <"$1" | tail -c 8 | od -An -tx4 -N4 | tr -d ' \n'; }

# A frame of stdin's content as the packer writes it: unknown content size, so the frame
# header is magic, descriptor 0x00 (0x04 with a checksum) and one window byte.
frame() { zstd -q -c --no-content-size "$@"; }

# Payload layout: header, the frames given, zero fill to a multiple of 8, the trailer holding
# its own offset.
wrap() {
  local header=$1
  shift
  local body
  body=$(cat "$@" | wc -c)
  local offset=$((3 + body))
  local fill=$(((8 - offset % 8) % 8))
  printf '%s' "$header"
  cat "$@"
  head -c "$fill" /dev/zero
  le64 $((offset + fill))
}

# The definitions the launcher links against; length is the number behind .quad (default:
# the size of the included file).
emit_asm() {
  local name=$1 length=${2:-"payload_end - payload_bytes"}
  cat >"$name.s" <<EOF
# Crafted payload "$name" for the reader tests.
	.section .rdata,"dr"
	.globl payload_bytes
	.p2align 3
payload_bytes:
	.incbin "$out/$name.payload"
payload_end:
	.globl payload_length
	.p2align 3
payload_length:
	.quad $length
EOF
}

expect_byte() {
  local got
  got=$(byte_at "$1" "$2")
  [ "$got" = "$3" ] || { echo "$1: byte $2 is $got, expected $3" >&2; exit 1; }
}

# Contents. small: text. big: above two windows, text followed by incompressible bytes, so
# that the frame holds compressed and raw blocks.
seq 1 400 >small.src
head -c 1000 small.src >small.bin
# Incompressible bytes without any tool beyond awk: Park-Miller steps, exact in any awk's
# doubles; bytes 1..255 only, because some awks print nothing for 0.
noise() {
  awk -v n="$1" 'BEGIN {
    x = 7
    for (i = 0; i < n; i++) { x = (x * 16807) % 2147483647; printf "%c", int(x / 65536) % 255 + 1 }
  }'
}
{ seq 1 40000; noise 120000; } >big.src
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
noise $((3 * 131072)) >raw.bin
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

wrap QEW small.zst >plain.payload
wrap QEW big.zst >big.payload
wrap QEX small.zst >bad_header.payload
wrap QEW small.zst >short_length.payload
: >empty.payload
printf QEW >header_only.payload
wrap QEW window_27.zst >window_27.payload
wrap QEW window_27_eighth.zst >window_27_eighth.payload
wrap QEW window_28.zst >window_28.payload
wrap QEW dictionary.zst >dictionary.payload
wrap QEW small_check.zst >checksum_ok.payload
wrap QEW checksum_bad.zst >checksum_bad.payload
{ printf QEW; cat small.zst; } >no_trailer.payload
{ printf QEW; cat truncated.zst; } >truncated.payload
wrap QEW skippable.zst small.zst >skippable_first.payload
wrap QEW empty.zst small.zst >empty_frame_first.payload

for payload in *.payload; do
  name=${payload%.payload}
  case $name in
    # The bytes of a whole payload, but a length that does not even cover the header.
    short_length) emit_asm "$name" 2 ;;
    *) emit_asm "$name" ;;
  esac
done

cat >fixtures.h.new <<EOF
// Facts about the crafted payloads, written by make_fixtures.sh.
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
