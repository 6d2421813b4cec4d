#!/usr/bin/env bash
# Builds the payload files that the extraction tests hand the payload driver, NAME.payload each:
# a small application tree (sizes around the 32 KiB copy buffer, two directory levels,
# non-ASCII names), which the build packs into tree.payload right after this script, and
# crafted archive streams for what the packer never writes (repeated names, streams that stop
# inside a record, over-long names, names leaving the run directory, frames whose checksum
# fails, a frame without checksum, more than one frame); and a directory holding a link for the
# directory checks. Then writes fixtures.h with the tree's file names, sizes and CRC-32s.
# Usage: extract_fixtures.sh OUT_DIR. Needs bash, the zstd CLI, iconv, coreutils and gzip.
set -euo pipefail
export LC_ALL=C.UTF-8
out=${1:?usage: extract_fixtures.sh OUT_DIR}
source "$(dirname "${BASH_SOURCE[0]}")/../common/payload_fixtures.sh"
mkdir -p "$out"
cd "$out"

# --- The tree to pack ------------------------------------------------------------------------

rm -rf tree tree.payload
mkdir -p tree/sub/deeper "tree/dätä"
# Incompressible, so that a chunk copied twice or skipped changes the CRC.
noise 4000000 11 >noise.bin
offset=1
# A file of the given size cut from the noise at a fresh offset, so no two files share bytes.
tree_file() {
  dd if=noise.bin of="tree/$1" bs=65536 iflag=skip_bytes,count_bytes skip=$((offset - 1)) \
    count="$2" status=none
  [ "$(size_of "tree/$1")" = "$2" ] || { echo "noise too short for $1" >&2; exit 1; }
  offset=$((offset + $2 + 1))
}
tree_file main.dll 1000
tree_file empty.bin 0
tree_file one.bin 1
tree_file below_chunk.bin 32767
tree_file chunk.bin 32768
tree_file above_chunk.bin 32769
tree_file two_chunks_and_one.bin 65537
# The parent decodes ahead into three 1 MiB blocks: a file larger than two of them, and
# enough behind it that every block is filled again at least once.
tree_file beyond_two_blocks.bin 2500000
tree_file after_blocks.bin 1100000
tree_file sub/inner.bin 100
tree_file sub/deeper/deep.bin 40000
tree_file sub/deeper/deep2.bin 10
tree_file "dätä/ünï€.txt" 20
tree_file "𝄞.txt" 5

# --- Crafted streams -------------------------------------------------------------------------

# A whole record: name, size, data.
record() { archive_name "$1"; le64 ${#2}; printf '%s' "$2"; }
# A text of count copies of one string.
repeat() { local i; for ((i = 0; i < $2; i++)); do printf '%s' "$1"; done; }

main_record() { record main.dll "crafted main"; }

{ main_record; record a.txt "first version, longer"; record a.txt "second"; archive_end; } \
  >dup.stream
# b.txt announces 100 bytes and the stream ends after 10 of them.
{ main_record; record a.txt "complete"; archive_name b.txt; le64 100; printf '0123456789'; } \
  >cut_data.stream
{ main_record; record a.txt "complete"; printf 'b\0.\0t\0'; } >cut_name.stream
{ main_record; record a.txt "complete"; archive_name b.txt; printf '\x05\0\0\0'; } >cut_size.stream
{ main_record; record blocked "a file"; record 'blocked\x.txt' "never written"; archive_end; } \
  >blocked.stream
# Names that would leave the run directory: after a good record, and as the first record.
{ main_record; record a.txt "kept"; record '..\escape.txt' "escaped"; archive_end; } >unsafe.stream
{ record '..\main.dll' "escaped"; archive_end; } >unsafe_first.stream
{ archive_end; } >no_record.stream
# A short archive, for the payloads around more than one frame.
{ main_record; record a.txt "complete"; archive_end; } >short.stream
# One directory under two spellings, as Windows names it either way.
{ main_record; record 'Lib\a.txt' "first"; record 'lib\b.txt' "second"; archive_end; } >case_dirs.stream
# Names at the limit of the 1024-unit name buffer and one unit beyond it.
# In components of at most 255 units, the longest a file system takes.
n255=$(repeat n 255)
{ record "$n255\\$n255\\$n255\\$n255" ""; archive_end; } >name_1023.stream
{ record "$n255\\$n255\\$n255\\$(repeat n 254)\\n" ""; archive_end; } >name_1024.stream
# A record of 24 MiB (zeros, so the frame stays small) for the write-failure test, which runs
# its driver with a file-size limit of 16 MiB.
large_size=$((24 << 20))
{ main_record; archive_name large.bin; le64 "$large_size"; head -c "$large_size" /dev/zero; archive_end; } \
  >large.stream
# A file 509 directory levels deep, a name of exactly 1023 units.
{ main_record; record "$(repeat 'd\' 509)f.txt" "deep"; archive_end; } >deep.stream

rm -f ./*.zst
# With a content checksum, as the packer writes every frame: the launcher refuses one without.
for stream in *.stream; do
  frame -3 --check <"$stream" >"${stream%.stream}.zst"
done

# Frames with a content checksum. Behind the archive's end marker the frame goes on for
# 300,000 bytes (as when damage makes a name read as the end marker early), so the decoder
# reaches the checksum only if the rest of the frame is read: whole, cut by one and by three
# checksum bytes, and with one byte flipped far behind the end marker.
noise 300000 23 >behind.bin
{ main_record; record a.txt "complete"; archive_end; cat behind.bin; } | frame -3 --check >check_ok.zst
head -c -1 check_ok.zst >check_cut1.zst
head -c -3 check_ok.zst >check_cut3.zst
at=200000
{ head -c "$at" check_ok.zst; printf "\\x$(printf %02x $(($(od -An -tu1 -j "$at" -N1 check_ok.zst) ^ 1)))"
  tail -c +$((at + 2)) check_ok.zst; } >check_flip.zst
[ "$(size_of check_flip.zst)" = "$(size_of check_ok.zst)" ] || { echo "flip failed" >&2; exit 1; }

# A frame that fails late: a record of some 1.2 MB of text, compressed in blocks of 128 KiB of
# content each, the fifth block's header given the reserved block type, so that decoding stops
# some 512 KiB into the record's data.
seq 1 200000 >late.txt
{ main_record; archive_name late.txt; le64 "$(size_of late.txt)"; cat late.txt; archive_end; } |
  frame -3 --check >fail_late.zst
[ "$(od -An -tx1 -j4 -N1 fail_late.zst | tr -d ' ')" = 04 ] || { echo "fail_late: header" >&2; exit 1; }
# Behind magic, descriptor and window byte: block headers of 3 bytes, little-endian (bit 0 the
# last block, bits 1-2 the type, 1 for a block of one repeated byte, the rest its size).
at=6
for ((block = 0; block < 4; block++)); do
  header=$(od -An -tu4 -j "$at" -N3 fail_late.zst | tr -d ' ')
  [ $((header & 1)) = 0 ] || { echo "fail_late: too few blocks" >&2; exit 1; }
  if [ $(((header >> 1) & 3)) = 1 ]; then at=$((at + 4)); else at=$((at + 3 + (header >> 3))); fi
done
printf "\\x$(printf %02x $(($(od -An -tu1 -j "$at" -N1 fail_late.zst) | 6)))" |
  dd of=fail_late.zst bs=1 seek="$at" conv=notrunc status=none

# A frame of the short archive without checksum (the flag in the frame header clear, the
# checksum gone) in which a bit of a.txt's text is flipped, "complete" becoming "bomplete": the
# frame is one raw block, so it decodes cleanly.
frame -3 --no-check <short.stream >flag_flipped.raw
at=$(grep -obUa complete flag_flipped.raw | cut -d: -f1)
[ -n "$at" ] || { echo "a.txt's text is not stored as it is" >&2; exit 1; }
{ head -c "$at" flag_flipped.raw; printf b; tail -c +$((at + 2)) flag_flipped.raw; } >flag_flipped.zst
# An empty frame; a skippable frame with four bytes of its own.
frame -3 --check </dev/null >empty_frame.raw
printf 'P*M\x18\x04\0\0\0skip' >skippable.raw

for zst in *.zst; do
  payload_wrap QEW "$zst" >"${zst%.zst}.payload"
done

# Payloads around more than one frame: the archive's frame and a second one behind it; an
# empty frame before a frame whose checksum is cut (after the end marker, so that a reader that
# went on to the second frame would write every file); a skippable frame before and after the
# archive's frame. And the archive's frame behind a trailer that holds a wrong offset.
payload_wrap QEW short.zst short.zst >two_frames.payload
payload_wrap QEW empty_frame.raw check_cut1.zst >empty_first.payload
payload_wrap QEW skippable.raw short.zst >skippable_first.payload
payload_wrap QEW short.zst skippable.raw >skippable_after.payload
payload_wrap QEW short.zst | head -c -8 >trailer_wrong.payload
le64 8 >>trailer_wrong.payload

# --- A run directory with a link in it ------------------------------------------------------

# Wine 8 can make neither a symbolic link nor a junction from the Windows side, but reports a
# link made here as a directory that is a reparse point, as Windows reports a junction.
rm -rf link_run link_target
mkdir -p link_run/plain link_target
ln -s ../link_target link_run/link
printf 'a file' >link_run/file

# --- Facts for the tests ---------------------------------------------------------------------

{
  echo "// The packed tree's files, written by extract_fixtures.sh: name, size, CRC-32."
  echo "#pragma once"
  echo "#define EXTRACT_TREE_FILES \\"
  (cd tree && find . -type f | sort) | while read -r file; do
    file=${file#./}
    printf '  {L"%s", %s, "%s"}, \\\n' "${file//\//\\\\}" "$(size_of "tree/$file")" \
      "$(crc32_of "tree/$file")"
  done
  echo
} >fixtures.h.new
mv fixtures.h.new fixtures.h
