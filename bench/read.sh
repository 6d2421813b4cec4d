#!/usr/bin/env bash
# Decode benchmark of the payload stream reader: how fast it turns a real archive frame into
# 32 KiB requests compared with `zstd -d` of the same frame, and how much memory the decoder
# needs for a 2^23 and a 2^27 window. Prints figures only; it asserts nothing.
#
# Usage: bench/read.sh [WORK_DIR]   (default out/bench-read; the corpus and the frames are kept
# there, so a second run skips the slow compression)
# Needs: the corpus recipe's packages, g++, libzstd-dev, the zstd CLI, hyperfine, iconv,
# /usr/bin/time, and for the Wine figure the MinGW toolchain and out/deps/mingw from setup.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-$root/out/bench-read}
mkdir -p "$work"
work=$(cd "$work" && pwd)
corpus=$work/corpus
runs=${RUNS:-7}
source "$root/tests/win/common/payload_fixtures.sh"

# --- archive stream ---------------------------------------------------------------------------

# One entry record: UTF-16LE name with backslashes and a 0x0000 unit, 64-bit size, data.
archive_entry() {
  local file=$1 name=$2
  archive_name "${name//\//\\}"
  le64 "$(stat -c %s "$file")"
  cat "$file"
}

# The archive stream of a directory: main.dll first, the rest sorted, then the end marker.
archive_stream() {
  local dir=$1 name
  archive_entry "$dir/main.dll" main.dll
  while IFS= read -r name; do
    [ "$name" = main.dll ] || archive_entry "$dir/$name" "$name"
  done < <(cd "$dir" && find . -type f | sed 's|^\./||' | sort)
  archive_end
}

if [ ! -f "$work/corpus.done" ]; then
  OUT=$corpus /work/shared/bench/make_corpus.sh >"$work/corpus.log"
  # The reader does not care what the first record holds; a small stand-in main library.
  head -c 65536 /dev/zero >"$corpus/main.dll"
  touch "$work/corpus.done"
fi
if [ ! -f "$work/stream.bin" ]; then
  archive_stream "$corpus" >"$work/stream.bin.new"
  mv "$work/stream.bin.new" "$work/stream.bin"
fi
stream_bytes=$(stat -c %s "$work/stream.bin")

# Frames as the packer writes them, with a content checksum (the reader refuses a frame
# without one): stdin, so no content size and the full window declared. Named apart from the
# frames without checksum that earlier runs kept.
for log in 23 27; do
  frame=$work/w$log-checked.zst
  if [ ! -f "$frame" ]; then
    zstd -q -19 --long=$log -T2 --check -c <"$work/stream.bin" >"$frame.new"
    mv "$frame.new" "$frame"
  fi
  window_byte=$(od -An -tx1 -j5 -N1 "$frame" | tr -d ' ')
  [ "$window_byte" = "$(printf %02x $(((log - 10) << 3)))" ] ||
    { echo "w$log-checked.zst declares window byte $window_byte" >&2; exit 1; }
  payload_wrap QEW "$frame" >"$work/w$log.payload"
done

# --- drivers ---------------------------------------------------------------------------------

# Assembly that defines payload_bytes over PAYLOAD (included whole) and payload_length the way
# the packer does, in SECTION, so that the driver reads its payload from its image as a
# launcher does. An ELF object also gets the note that keeps its stack non-executable.
payload_asm() {
  local section=$1 payload=$2
  [ "$section" = .rodata ] && echo '	.section .note.GNU-stack,"",@progbits'
  cat <<EOF
	.section $section
	.globl payload_bytes
	.p2align 3
payload_bytes:
	.incbin "$payload"
payload_end:
	.globl payload_length
	.p2align 3
payload_length:
	.quad payload_end - payload_bytes
EOF
}

# Walks the archive the way extraction does (2-byte name units, an 8-byte size, data in
# requests of at most 32 KiB) without writing anything.
cat >"$work/read_driver.cpp" <<'EOF'
#include <stdio.h>
#include <stdlib.h>
#include "payload/reader.h"
#include "support/fail.h"

extern "C" const unsigned char payload_bytes[];
extern "C" const uint64_t payload_length;

void die(const char *message) { puts(message); exit(2); }
void die_abnormal(void) { abort(); }

static unsigned char chunk[32768];

int main(void) {
  payload_open(payload_bytes, payload_length);
  unsigned long long entries = 0, bytes = 0;
  for (;;) {
    unsigned short unit;
    payload_read(&unit, 2);
    if (unit == 0) break;
    while (unit != 0) payload_read(&unit, 2);
    unsigned long long size;
    payload_read(&size, 8);
    entries++;
    bytes += size;
    while (size > 0) {
      unsigned long long take = size < sizeof chunk ? size : sizeof chunk;
      payload_read(chunk, take);
      size -= take;
    }
  }
  payload_close();
  fprintf(stderr, "%llu entries, %llu bytes\n", entries, bytes);
  return 0;
}
EOF

mingw=x86_64-w64-mingw32-g++-win32
wine_ok=0
if command -v $mingw >/dev/null && [ -f "$root/out/lib/stowaway/ucrt.specs" ] &&
  [ -f "$root/out/deps/mingw/lib/libzstd.a" ]; then
  wine_ok=1
fi
# An empty program: what starting any process under Wine costs.
if [ $wine_ok = 1 ]; then
  echo 'int main(void) { return 0; }' >"$work/empty.cpp"
  $mingw -O2 -D_UCRT -specs="$root/out/lib/stowaway/ucrt.specs" -static -o "$work/empty.exe" \
    "$work/empty.cpp"
fi
for log in 23 27; do
  payload_asm .rodata "$work/w$log.payload" >"$work/w$log-linux.s"
  g++ -O2 -I"$root" -o "$work/read-w$log" "$root/payload/reader.cpp" "$work/read_driver.cpp" \
    "$work/w$log-linux.s" -lzstd
  if [ $wine_ok = 1 ]; then
    payload_asm '.rdata,"dr"' "$work/w$log.payload" >"$work/w$log-win.s"
    $mingw -O2 -D_UCRT -specs="$root/out/lib/stowaway/ucrt.specs" -static -I"$root" \
      -I"$root/out/deps/mingw/include" -fno-exceptions -fno-rtti -nostdinc++ \
      -D__USE_MINGW_ANSI_STDIO=0 -o "$work/read-w$log.exe" "$root/payload/reader.cpp" \
      "$work/read_driver.cpp" "$work/w$log-win.s" "$root/out/deps/mingw/lib/libzstd.a"
  fi
done

# --- measurements ----------------------------------------------------------------------------

# Median of one hyperfine command in milliseconds, from its CSV export.
median_ms() { awk -F, 'NR == 2 { printf "%.0f", $4 * 1000 }' "$1"; }
peak_mb() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.1f", $1 / 1024 }'
}

declare -A result
# wine-run runs programs only from a folder inside out/.
cd "$work"
result[wine_empty_ms]=-
if [ $wine_ok = 1 ]; then
  # A warm wineserver: the first run starts it, later runs reuse it.
  "$root/scripts/wine-run" "$work/empty.exe"
  hyperfine -N -w 1 -r "$runs" --export-csv "$work/wine-empty.csv" \
    "$root/scripts/wine-run $work/empty.exe" >/dev/null 2>&1
  result[wine_empty_ms]=$(median_ms "$work/wine-empty.csv")
fi
for log in 23 27; do
  frame=$work/w$log-checked.zst
  hyperfine -N -w 1 -r "$runs" --export-csv "$work/reader-w$log.csv" "$work/read-w$log" \
    >/dev/null 2>&1
  hyperfine -N -w 1 -r "$runs" --export-csv "$work/zstd-w$log.csv" \
    "zstd -q -d -f --long=27 $frame -o /dev/null" >/dev/null 2>&1
  result[reader_ms_$log]=$(median_ms "$work/reader-w$log.csv")
  result[zstd_ms_$log]=$(median_ms "$work/zstd-w$log.csv")
  result[reader_mb_$log]=$(peak_mb "$work/read-w$log")
  result[zstd_mb_$log]=$(peak_mb zstd -q -d -f --long=27 "$frame" -o /dev/null)
  result[frame_mb_$log]=$(awk -v b="$(stat -c %s "$frame")" 'BEGIN { printf "%.2f", b / 1e6 }')
  # The payload is part of the image: every page of it is touched once and counts as resident.
  result[payload_mib_$log]=$(awk -v b="$(stat -c %s "$work/w$log.payload")" \
    'BEGIN { printf "%.1f", b / 1048576 }')
  result[wine_ms_$log]=-
  if [ $wine_ok = 1 ]; then
    hyperfine -N -w 1 -r "$runs" --export-csv "$work/wine-w$log.csv" \
      "$root/scripts/wine-run $work/read-w$log.exe" >/dev/null 2>&1
    result[wine_ms_$log]=$(median_ms "$work/wine-w$log.csv")
  fi
done

echo "archive stream: $stream_bytes bytes ($(awk -v b="$stream_bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB), $(nproc) cores, medians of $runs runs"
echo
echo "Times: decoding the whole stream natively (reader: 32 KiB requests, nothing written;"
echo "zstd -d: to /dev/null). Peak RSS in MiB; the reader's includes its payload pages."
echo
echo "| frame | frame MB | reader ms | zstd -d ms | reader / zstd | reader MB/s |" \
  "reader RSS | payload pages | reader RSS less payload | zstd -d RSS | Wine ms |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for log in 23 27; do
  awk -v wl="$log" -v size="${result[frame_mb_$log]}" -v r="${result[reader_ms_$log]}" \
    -v z="${result[zstd_ms_$log]}" -v rm="${result[reader_mb_$log]}" \
    -v pm="${result[payload_mib_$log]}" -v zm="${result[zstd_mb_$log]}" \
    -v w="${result[wine_ms_$log]}" -v s="$stream_bytes" \
    'BEGIN {
       printf "| -19 --long=%d (2^%d) | %s | %d | %d | %.2f | %.0f | %s | %s | %.1f | %s | %s |\n",
              wl, wl, size, r, z, r / z, s / 1e6 / (r / 1000), rm, pm, rm - pm, zm, w
     }'
done
echo
echo "Wine: the Windows build of the same driver under scripts/wine-run, warm wineserver; an"
echo "empty program takes ${result[wine_empty_ms]} ms there."

