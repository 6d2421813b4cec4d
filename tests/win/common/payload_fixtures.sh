# Bash functions for scripts that craft payloads by hand: archive stream pieces, frames, the
# payload layout around them, and file facts.
# Sourced, not run; it sets no shell options of its own. Needs the zstd CLI, iconv, coreutils,
# gzip and awk.

# The 8 bytes of an unsigned 64-bit value, little-endian.
le64() {
  local value=$1 i
  for i in 0 1 2 3 4 5 6 7; do
    printf "\\x$(printf %02x $(((value >> (8 * i)) & 255)))"
  done
}

size_of() { wc -c <"$1" | tr -d ' '; }

# CRC-32 (the zlib/gzip one) of a file, as 8 lowercase hex digits: gzip's trailer holds it.
crc32_of() { gzip -c <"$1" | tail -c 8 | od -An -tx4 -N4 | tr -d ' \n'; }

# COUNT incompressible bytes from Park-Miller steps started at SEED, exact in any awk's doubles.
# Bytes 1..255 only, because some awks print nothing for 0; in the C locale awk prints each
# value as one byte.
noise() {
  LC_ALL=C awk -v n="$1" -v x="$2" 'BEGIN {
    for (i = 0; i < n; i++) { x = (x * 16807) % 2147483647; printf "%c", int(x / 65536) % 255 + 1 }
  }'
}

# An archive name: UTF-16LE units and the terminating 0x0000 unit.
archive_name() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE; printf '\0\0'; }

# The empty name that ends an archive stream.
archive_end() { printf '\0\0'; }

# A frame of stdin's content without its content size (which the packer always writes), so
# that the frame header has one fixed layout: magic, descriptor 0x00 (0x04 with a checksum) and
# one window byte.
frame() { zstd -q -c --no-content-size "$@"; }

# Payload layout: HEADER, the FRAME files given, zero fill to a multiple of 8, the trailer
# holding its own offset.
payload_wrap() {
  local header=$1 body=0 file
  shift
  for file in "$@"; do
    body=$((body + $(size_of "$file")))
  done
  local offset=$((${#header} + body))
  local fill=$(((8 - offset % 8) % 8))
  printf '%s' "$header"
  cat "$@"
  head -c "$fill" /dev/zero
  le64 $((offset + fill))
}

# The first COUNT bytes of PAYLOAD (its header and the start of its frame), then zero fill to a
# multiple of 8 and the trailer holding its own offset: a payload whose frame was cut short and
# whose layout is otherwise as the packer writes it.
payload_cut() {
  local payload=$1 count=$2
  local fill=$(((8 - count % 8) % 8))
  head -c "$count" "$payload"
  head -c "$fill" /dev/zero
  le64 $((count + fill))
}
