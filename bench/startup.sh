#!/usr/bin/env bash
# Start-up benchmark: a whole launcher run under Wine (extract every file, start the child, load
# main.dll and call run_code, remove the run directory) against its peers in one run of
# alternating rounds, at 1/6, 1 and 4 times the shared corpus:
#   7za.exe (npm's 7zip-bin) extracting a .7z and a .zip of the same tree under Wine;
#   the physical limit: a native walker over `zstd -dc` that decodes the launcher's own frame
#   and writes every file, plus two trivial Wine starts (the launcher's two processes);
#   a trivial Wine program.
# And a second table: a launcher packed with --cache, started again once its kept run directory
# exists (every file checked against the launcher's table, nothing extracted), in its two
# forms: a main library, run in the launcher's one process, and a console program (the same
# tree with trivial.exe as the main program), a second process; beside the fresh start above,
# the trivial start and the native hash of the same files (b3sum --num-threads 1: BLAKE3, the
# table's hash, on one thread as the launcher's check hashes, all files in one process; and the
# same with --no-mmap, which reads the files as the check does instead of mapping them, and
# takes less than half the time on large files). The
# library form once more with its kept directory under {TEMP} instead of {CACHE_DIR}: looking
# up {CACHE_DIR} loads the shell's library, and under Wine with it the window library.
# And a table of the windowed launcher's fresh start beside the console launcher's, same payload.
# And a third table: 10,000 small files (1 to 4 KiB of random bytes, 10 folders of 1,000) beside
# the bench's main.dll, packed plain and with --cache (both at level 3): a fresh start (unpack
# 10,000 files, run, remove them) against a kept start of the same tree, in {CACHE_DIR} and in
# {TEMP}, the trivial start and the native hash of its files (both ways).
# Ratios are medians of per-round ratios (the machine is shared and noisy: only ratios measured
# side by side mean anything). Also the peak memory of both launcher processes beside
# `zstd -d`'s on the same frame, and the stub size. Prints figures only; asserts nothing.
#
# Usage: bench/startup.sh [WORK_DIR]   (default out/bench-startup; inputs are kept there)
# Settings: ROUNDS (default 5) rounds per scale and for the small files; SCALES (default
# "1/6 1 4"); WINDOW (default 23; the inputs of a scale are packed once: a new WINDOW needs a new
# WORK_DIR); SMALL (default 1; 0 leaves out the 10,000 small files); BASELINE (a launcher runtime
# folder, one built from an earlier commit, say: the fresh and kept launchers are made from it
# too, with the same payloads, and timed in the same rounds; a further table gives each start's
# ratio to the baseline's).
# Needs: ./stowaway build done, the corpus recipe's packages, p7zip-full, b3sum, zstd and GNU
# time (./stowaway setup --bench installs them), npm (not installed by set-up).
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-$root/out/bench-startup}
rounds=${ROUNDS:-5}
scales=${SCALES:-"1/6 1 4"}
window=${WINDOW:-23}
small=${SMALL:-1}
baseline=${BASELINE:-}
# The product name of the kept-directory launchers: their kept directories' folder.
kept_product=stowaway-bench-cache
pack="$root/out/bin/stowaway-pack"
wine_run="$root/scripts/wine-run"
[ -x "$pack" ] || { echo "run ./stowaway build first" >&2; exit 1; }
command -v 7z > /dev/null || { echo "needs p7zip-full (7z) to make the archives" >&2; exit 1; }
command -v npm > /dev/null || { echo "needs npm to fetch 7zip-bin (7za.exe)" >&2; exit 1; }
command -v b3sum > /dev/null || { echo "needs b3sum for the native hash (BLAKE3)" >&2; exit 1; }
mkdir -p "$work"
work=$(cd "$work" && pwd)
case $work in "$root"/out/*) ;; *) echo "WORK_DIR must lie under $root/out" >&2; exit 1 ;; esac
if [ -n "$baseline" ]; then
  baseline=$(cd "$baseline" && pwd)
  [ -f "$baseline/launcher-console.exe" ] || { echo "BASELINE has no launcher-console.exe" >&2; exit 1; }
fi

# --- tools -----------------------------------------------------------------------------------
# 7-Zip for Windows, from npm's 7zip-bin package (the Windows x64 7za.exe it ships).
sevenza="$work/npm/node_modules/7zip-bin/win/x64/7za.exe"
if [ ! -f "$sevenza" ]; then
  mkdir -p "$work/npm"
  (cd "$work/npm" && npm install --silent --no-audit --no-fund 7zip-bin > /dev/null)
fi

# The bench's main library: with the argument "mem" it prints the peak working set of its own
# process (the child run) and of the parent run, which waits on it with extraction done.
# Wine reports a process's peak resident set (VmHWM) as its peak working set.
cat > "$work/bench_main.c" << 'EOF'
#include <windows.h>
#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
static unsigned long long peak_kib(HANDLE process) {
  PROCESS_MEMORY_COUNTERS counters = {sizeof counters};
  if (!K32GetProcessMemoryInfo(process, &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize / 1024;
}
__declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *main_path) {
  (void)main_path;
  if (argc > 1 && wcscmp(argv[1], L"mem") == 0) {
    const wchar_t *parent_id = _wgetenv(L"TOLVAR_ONEFILE_PARENT");
    HANDLE parent = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                parent_id ? (DWORD)wcstoul(parent_id, NULL, 10) : 0);
    printf("child %llu parent %llu\n", peak_kib(GetCurrentProcess()),
           parent ? peak_kib(parent) : 0ULL);
  }
  return 0;
}
EOF
x86_64-w64-mingw32-gcc -O2 -s -shared "$work/bench_main.c" -o "$work/bench_main.dll"
# A trivial program: the cost of one Wine process start. It is linked as launchers are (the
# runtime's specs, the Universal CRT) and imports the system libraries they import, so that
# its peak memory is what those cost in a Wine process: the base the launcher's own memory is
# measured from. With an argument it prints that peak.
cat > "$work/trivial.c" << 'EOF'
#include <windows.h>
#include <bcrypt.h>
#include <psapi.h>
#include <sddl.h>
#include <stdio.h>
int main(int argc, char **argv) {
  (void)argv;
  if (argc > 2) {  /* never: only so that both libraries are imported */
    BCryptGenRandom(NULL, NULL, 0, 0);
    ConvertStringSecurityDescriptorToSecurityDescriptorW(NULL, 0, NULL, NULL);
  }
  PROCESS_MEMORY_COUNTERS counters = {sizeof counters};
  if (argc > 1 && K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
    printf("%llu\n", (unsigned long long)counters.PeakWorkingSetSize / 1024);
  return 0;
}
EOF
x86_64-w64-mingw32-gcc -O2 -s -D_UCRT -specs="$root/out/lib/stowaway/ucrt.specs" "$work/trivial.c" \
  -o "$work/trivial.exe" -lbcrypt -ladvapi32
# The native walker: reads the archive stream on standard input (UTF-16LE name, 0 unit,
# 64-bit size, data; an empty name ends it) and writes every file below DIR, as the launcher
# does, in 1 MiB writes.
cat > "$work/walker.c" << 'EOF'
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
static unsigned char buf[1 << 20];
static void take(void *dst, size_t n) {
  if (fread(dst, 1, n, stdin) != n) { fprintf(stderr, "walker: short stream\n"); exit(1); }
}
int main(int argc, char **argv) {
  if (argc != 2) return 2;
  setvbuf(stdin, NULL, _IOFBF, 1 << 20);
  mkdir(argv[1], 0700);
  char path[8192];
  for (;;) {
    size_t n = (size_t)snprintf(path, sizeof path, "%s/", argv[1]);
    for (;;) {
      unsigned char u[2];
      take(u, 2);
      unsigned unit = u[0] | u[1] << 8;
      if (unit == 0) break;
      path[n++] = unit == '\\' ? '/' : (char)unit;
      if (n >= sizeof path - 1) return 1;
      if (unit == '\\') { path[n] = 0; mkdir(path, 0700); }
    }
    path[n] = 0;
    if (path[n - 1] == '/') return 0;
    unsigned char s[8];
    take(s, 8);
    uint64_t size = 0;
    for (int i = 7; i >= 0; i--) size = size << 8 | s[i];
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) { perror(path); return 1; }
    while (size > 0) {
      size_t chunk = size > sizeof buf ? sizeof buf : (size_t)size;
      take(buf, chunk);
      if (write(fd, buf, chunk) != (ssize_t)chunk) { perror(path); return 1; }
      size -= chunk;
    }
    close(fd);
  }
}
EOF
gcc -O2 "$work/walker.c" -o "$work/walker"

# --- corpus and its scales ---------------------------------------------------------------------
if [ ! -f "$work/corpus.done" ]; then
  OUT="$work/corpus" "$root/../shared/bench/make_corpus.sh" > "$work/corpus.log"
  touch "$work/corpus.done"
fi
# A tree per scale: 1 is the corpus; 4 is four copies of it in subdirectories (each copy lies
# further back than any window, so it compresses as new data); 1/6 is the corpus's first files
# by name up to a sixth of its bytes. Every tree gets the bench's main.dll first.
scale_name() { echo "x${1/\//of}"; }
scale_tree() {
  local scale=$1 dir="$work/tree-$(scale_name "$1")"
  [ -f "$dir.done" ] && { echo "$dir"; return; }
  rm -rf "$dir"; mkdir -p "$dir"
  case $scale in
    1) cp -a "$work/corpus/." "$dir/" ;;
    4) for i in 1 2 3 4; do mkdir -p "$dir/copy$i" && cp -a "$work/corpus/." "$dir/copy$i/"; done ;;
    1/6)
      local total part=0 f size
      total=$(du -sb --apparent-size "$work/corpus" | cut -f1)
      while IFS= read -r f; do
        size=$(stat -c %s "$work/corpus/$f")
        [ $((part * 6)) -ge "$total" ] && break
        mkdir -p "$dir/$(dirname "$f")" && cp -a "$work/corpus/$f" "$dir/$f"
        part=$((part + size))
      done < <(cd "$work/corpus" && find . -type f | sed 's|^\./||' | sort) ;;
    *) echo "unknown scale $scale" >&2; exit 1 ;;
  esac
  cp "$work/bench_main.dll" "$dir/main.dll"
  touch "$dir.done"
  echo "$dir"
}

# Cuts the bare frame out of a payload file ("QEW", frame, 0-7 zero bytes, 64-bit trailer):
# of the cuts the fill allows, the one that zstd accepts whole.
frame_cut() {
  local payload=$1 frame=$2 trailer a
  trailer=$(od -An -t u8 -j $(($(stat -c %s "$payload") - 8)) -N 8 "$payload" | tr -d ' ')
  for a in 0 1 2 3 4 5 6 7; do
    tail -c +4 "$payload" | head -c $((trailer - 3 - a)) > "$frame"
    zstd -tq "$frame" 2> /dev/null && return 0
  done
  echo "no frame found in $payload" >&2; exit 1
}

# Whether the launcher file is older than the launcher runtime (then it is linked or packed anew).
runtime_newer() {
  local runtime
  for runtime in "$root"/out/lib/stowaway/*; do [ "$1" -ot "$runtime" ] && return 0; done
  return 1
}

# Builds the inputs of one scale: launcher, bare frame, .7z, .zip. Kept between runs.
scale_inputs() {
  local scale=$1 tree name
  tree=$(scale_tree "$scale")
  name=$(scale_name "$scale")
  if [ ! -f "$work/$name.payload" ]; then
    "$pack" -q --window-log "$window" "$tree" -o "$work/$name.exe" --payload-out "$work/$name.payload"
    frame_cut "$work/$name.payload" "$work/$name.zst"
  fi
  # A newer launcher runtime is linked with the payload packed before (packing takes minutes).
  if runtime_newer "$work/$name.exe"; then
    "$pack" -q --link-payload "$work/$name.payload" -o "$work/$name.exe"
  fi
  # The kept-directory launchers: level 3, as a kept start decodes nothing (packing at 19 would
  # take minutes for nothing); packed again whenever the runtime is newer.
  local exe_tree="$work/tree-$name-exe" product=$kept_product
  if [ ! -f "$exe_tree.done" ]; then
    rm -rf "$exe_tree"; cp -al "$tree" "$exe_tree"; cp "$work/trivial.exe" "$exe_tree/"
    touch "$exe_tree.done"
  fi
  local variant
  for variant in cache cache-exe cache-temp; do
    local out="$work/$name-$variant.exe"
    [ -f "$out" ] && ! runtime_newer "$out" && continue
    case $variant in
      cache) "$pack" -q --cache --level 3 --product "$product" "$tree" -o "$out" ;;
      cache-exe) "$pack" -q --cache --level 3 --product "$product" --main trivial.exe "$exe_tree" -o "$out" ;;
      cache-temp) "$pack" -q --cache --level 3 --product "$product" --run-dir "{TEMP}\\$product\\{PAYLOAD_ID}" "$tree" -o "$out" ;;
    esac
  done
  # The windowed launcher with the same payload, made anew every run (linking is cheap).
  "$pack" -q --windowed --link-payload "$work/$name.payload" -o "$work/$name-windowed.exe"
  # The baseline's launchers, made anew every run (the baseline may have changed): the same
  # payload, and the kept ones packed as above.
  if [ -n "$baseline" ]; then
    STOWAWAY_RUNTIME="$baseline" "$pack" -q --link-payload "$work/$name.payload" -o "$work/$name-base.exe"
    STOWAWAY_RUNTIME="$baseline" "$pack" -q --cache --level 3 --product "$product" "$tree" -o "$work/$name-cache-base.exe"
    STOWAWAY_RUNTIME="$baseline" "$pack" -q --cache --level 3 --product "$product" --main trivial.exe "$exe_tree" \
      -o "$work/$name-cache-exe-base.exe"
  fi
  if [ ! -f "$work/$name.7z" ]; then
    (cd "$tree" && 7z a -bd -mx=5 "$work/$name.7z" . > /dev/null)
    (cd "$tree" && 7z a -bd -tzip "$work/$name.zip" . > /dev/null)
  fi
}

# --- timing --------------------------------------------------------------------------------
# Keep one wineserver alive so that every run sees a warm Wine, as a user's second start does.
export WINEPREFIX="${STOWAWAY_WINEPREFIX:-$root/out/wineprefix}"
wineserver -p 120 || true
# Wine takes TMP and TEMP from the prefix's registry, so runs unpack into the prefix's own
# Temp folder; what they leave there is counted against what was there before.
temp_count() { find "$WINEPREFIX"/drive_c/users/*/Temp -mindepth 1 -maxdepth 1 | wc -l; }
# Where the kept launchers keep their run directories: {CACHE_DIR} (the prefix's local
# application data) and {TEMP}, each + "\" + their product name.
kept_dirs_remove() {
  rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Local/"$kept_product" \
         "$WINEPREFIX"/drive_c/users/*/Temp/"$kept_product"
}
kept_dirs_remove
before=$(temp_count)
# wine-run runs programs only from a folder inside out/.
cd "$work"
x7out="$work/x7out" native_out="$work/native-out"

# Wall time of one command in ms (the shell's own clock: no extra process in the measure).
ms_of() {
  local t0=$EPOCHREALTIME
  "$@" > /dev/null
  local t1=$EPOCHREALTIME
  echo $(( (${t1/./} - ${t0/./}) / 1000 ))
}
run_launcher() { "$wine_run" "$work/$1.exe"; }
# Arguments relative to the work directory: Wine maps no Linux path given as an argument.
run_7za() { rm -rf "$x7out"; "$wine_run" "$sevenza" x -y -bd -bso0 -bsp0 -ox7out "$1"; }
run_native() { rm -rf "$native_out"; zstd -dcq "$work/$1.zst" | "$work/walker" "$native_out"; }
run_trivial() { "$wine_run" "$work/trivial.exe"; }
# The native hash of a tree's files, BLAKE3 on one thread as the launcher's check, one process
# for all of them (the file list made before).
run_hash() { b3sum --num-threads 1 "${hash_files[@]}"; }
# The same through reads (b3sum then hashes on one thread whatever --num-threads says).
run_hash_read() { b3sum --num-threads 1 --no-mmap "${hash_files[@]}"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The median over a scale's rounds of column $1, or of expression $1 of the columns; $2 picks the
# rounds file ("" the fresh rounds, "kept-" the kept ones).
col() { awk -v c="$1" '{ print $c }' "$work/rounds-${2-}$name" | median; }
ratio() { awk "{ print $1 }" "$work/rounds-${2-}$name" | median; }

printf '%s\n' "Rounds per scale: $rounds; window 2^$window; medians over rounds." \
  "limit = native decode and write + 2 x trivial Wine start (both measured in the same round)."
results="$work/results.md"
{
  echo "| scale | MB | launcher ms | 7za .7z ms | 7za .zip ms | native ms | trivial ms | L / .7z | L / .zip | L / limit | L ms/MB | native ms/MB | parent MiB | child MiB | trivial MiB | zstd -d MiB | payload MiB |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
} > "$results"
windowed_results="$work/results-windowed.md"
{
  echo "| scale | console fresh ms | windowed fresh ms | windowed / console |"
  echo "|---|---|---|---|"
} > "$windowed_results"
base_results="$work/results-baseline.md"
{
  echo "| scale | fresh ms | baseline fresh ms | fresh / baseline | kept ms | baseline kept ms | kept / baseline | kept, two processes ms | baseline kept, two processes ms | kept two / baseline |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
} > "$base_results"
kept_results="$work/results-kept.md"
{
  echo "| scale | files | kept ms | kept, two processes ms | kept in {TEMP} ms | fresh ms | trivial ms | hash ms | K / (T + H) | K2 / (2T + H) | K / fresh | K2 / fresh | KT / (T + H) | hash, reads ms | K / (T + Hr) |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
} > "$kept_results"
: > "$work/summary"
for scale in $scales; do
  scale_inputs "$scale"
  name=$(scale_name "$scale")
  mb=$(awk -v b="$(du -sb --apparent-size "$work/tree-$name" | cut -f1)" 'BEGIN { printf "%.1f", b / 1e6 }')
  # One warm-up of each, then alternating rounds.
  # The kept launchers' warm-up is their first start, which makes the kept run directory.
  mapfile -d '' hash_files < <(find "$work/tree-$name" -type f -print0)
  run_launcher "$name" > /dev/null; run_7za "$name.7z"; run_7za "$name.zip"; run_native "$name"
  run_hash > /dev/null; run_hash_read > /dev/null
  for variant in cache cache-exe cache-temp; do run_launcher "$name-$variant" > /dev/null; done
  if [ -n "$baseline" ]; then
    for variant in base cache-base cache-exe-base; do run_launcher "$name-$variant" > /dev/null; done
  fi
  run_launcher "$name-windowed" > /dev/null
  : > "$work/rounds-windowed-$name"
  : > "$work/rounds-base-$name"
  : > "$work/rounds-$name"
  : > "$work/rounds-kept-$name"
  for ((r = 0; r < rounds; r++)); do
    # Each baseline start right behind the same start of this runtime, so that a pair sees the
    # same machine.
    l=$(ms_of run_launcher "$name")
    [ -n "$baseline" ] && lb=$(ms_of run_launcher "$name-base")
    w=$(ms_of run_launcher "$name-windowed")
    echo "$l $w" >> "$work/rounds-windowed-$name"
    s=$(ms_of run_7za "$name.7z")
    z=$(ms_of run_7za "$name.zip")
    n=$(ms_of run_native "$name")
    t=$(ms_of run_trivial)
    k=$(ms_of run_launcher "$name-cache")
    [ -n "$baseline" ] && kb=$(ms_of run_launcher "$name-cache-base")
    k2=$(ms_of run_launcher "$name-cache-exe")
    [ -n "$baseline" ] && k2b=$(ms_of run_launcher "$name-cache-exe-base")
    kt=$(ms_of run_launcher "$name-cache-temp")
    h=$(ms_of run_hash)
    hr=$(ms_of run_hash_read)
    echo "$l $s $z $n $t" >> "$work/rounds-$name"
    echo "$k $k2 $kt $l $t $h $hr" >> "$work/rounds-kept-$name"
    [ -n "$baseline" ] && echo "$l $lb $k $kb $k2 $k2b" >> "$work/rounds-base-$name"
  done
  printf '| %s | %s | %s | %.2f |\n' "$scale" "$(col 1 windowed-)" "$(col 2 windowed-)" \
    "$(ratio '$2 / $1' windowed-)" >> "$windowed_results"
  if [ -n "$baseline" ]; then
    printf '| %s | %s | %s | %.2f | %s | %s | %.2f | %s | %s | %.2f |\n' \
      "$scale" "$(col 1 base-)" "$(col 2 base-)" "$(ratio '$1 / $2' base-)" \
      "$(col 3 base-)" "$(col 4 base-)" "$(ratio '$3 / $4' base-)" \
      "$(col 5 base-)" "$(col 6 base-)" "$(ratio '$5 / $6' base-)" >> "$base_results"
  fi
  kcol() { col "$1" kept-; }
  kratio() { ratio "$1" kept-; }
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %s | %.2f |\n' \
    "$scale" "${#hash_files[@]}" "$(kcol 1)" "$(kcol 2)" "$(kcol 3)" "$(kcol 4)" "$(kcol 5)" "$(kcol 6)" \
    "$(kratio '$1 / ($5 + $6)')" "$(kratio '$2 / (2 * $5 + $6)')" "$(kratio '$1 / $4')" \
    "$(kratio '$2 / $4')" "$(kratio '$3 / ($5 + $6)')" "$(kcol 7)" "$(kratio '$1 / ($5 + $7)')" >> "$kept_results"
  kept_dirs_remove
  # Peaks: the bench's main.dll reports both launcher processes; the trivial program its own
  # (what Wine itself takes); zstd -d natively on the same frame.
  read -r _ child _ parent < <("$wine_run" "$work/$name.exe" mem | tr -d '\r')
  trivial_kib=$("$wine_run" "$work/trivial.exe" mem | tr -d '\r')
  zstd_kib=$( { /usr/bin/time -f %M zstd -dcq "$work/$name.zst" > /dev/null; } 2>&1)
  payload_mib=$(awk -v b="$(stat -c %s "$work/$name.payload")" 'BEGIN { printf "%.1f", b / 1048576 }')
  kib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
  printf '| %s | %s | %s | %s | %s | %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %s | %s | %s | %s | %s |\n' \
    "$scale" "$mb" "$(col 1)" "$(col 2)" "$(col 3)" "$(col 4)" "$(col 5)" \
    "$(ratio '$1 / $2')" "$(ratio '$1 / $3')" "$(ratio '$1 / ($4 + 2 * $5)')" \
    "$(ratio "\$1 / $mb")" "$(ratio "\$4 / $mb")" \
    "$(kib "$parent")" "$(kib "$child")" "$(kib "$trivial_kib")" "$(kib "$zstd_kib")" "$payload_mib" >> "$results"
  echo "$scale $mb $(col 1) $(col 4) $parent $trivial_kib $zstd_kib $payload_mib" >> "$work/summary"
  rm -rf "$x7out" "$native_out"
done

# --- 10,000 small files ----------------------------------------------------------------------
# The tree: main.dll and 10 folders of 1,000 files of random bytes, in each folder 100 of each
# of ten sizes from 1 KiB to 4 KiB (one `split` per folder and size: 100 processes, not 10,000).
# Made once and kept.
small_tree() {
  local dir="$work/tree-small" d j size
  [ -f "$dir.done" ] && return
  rm -rf "$dir"; mkdir -p "$dir"
  for ((d = 0; d < 10; d++)); do
    mkdir "$dir/d$d"
    for ((j = 0; j < 10; j++)); do
      size=$((1024 + j * 3072 / 9))
      head -c $((100 * size)) /dev/urandom | split -b "$size" -a 2 -d - "$dir/d$d/s$size-"
    done
  done
  cp "$work/bench_main.dll" "$dir/main.dll"
  touch "$dir.done"
}
small_results="$work/results-small.md"
if [ "$small" != 0 ]; then
  small_tree
  # Plain (a fresh start every time) and with --cache, kept in {CACHE_DIR} and in {TEMP}; all
  # at level 3 (random bytes do not compress); packed again whenever the runtime is newer.
  for variant in plain cache cache-temp; do
    out="$work/small-$variant.exe"
    [ -f "$out" ] && ! runtime_newer "$out" && continue
    case $variant in
      plain) "$pack" -q --level 3 "$work/tree-small" -o "$out" ;;
      cache) "$pack" -q --cache --level 3 --product "$kept_product" "$work/tree-small" -o "$out" ;;
      cache-temp) "$pack" -q --cache --level 3 --product "$kept_product" \
                    --run-dir "{TEMP}\\$kept_product\\{PAYLOAD_ID}" "$work/tree-small" -o "$out" ;;
    esac
  done
  name=small
  mapfile -d '' hash_files < <(find "$work/tree-small" -type f -print0)
  mb=$(awk -v b="$(du -sb --apparent-size "$work/tree-small" | cut -f1)" 'BEGIN { printf "%.1f", b / 1e6 }')
  # Warm-up: one of each; the kept launchers' first start makes their kept directory.
  run_launcher small-plain > /dev/null; run_hash > /dev/null; run_hash_read > /dev/null
  run_trivial > /dev/null
  run_launcher small-cache > /dev/null; run_launcher small-cache-temp > /dev/null
  : > "$work/rounds-kept-small"
  for ((r = 0; r < rounds; r++)); do
    f=$(ms_of run_launcher small-plain)
    k=$(ms_of run_launcher small-cache)
    kt=$(ms_of run_launcher small-cache-temp)
    t=$(ms_of run_trivial)
    h=$(ms_of run_hash)
    hr=$(ms_of run_hash_read)
    echo "$k $kt $f $t $h $hr" >> "$work/rounds-kept-small"
  done
  {
    echo "| files | MB | kept ms | kept in {TEMP} ms | fresh ms | trivial ms | hash ms | hash, reads ms | K / fresh | K / (T + H) | KT / fresh | KT / (T + H) | K / (T + Hr) |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f |\n' \
      "${#hash_files[@]}" "$mb" "$(col 1 kept-)" "$(col 2 kept-)" "$(col 3 kept-)" "$(col 4 kept-)" \
      "$(col 5 kept-)" "$(col 6 kept-)" "$(ratio '$1 / $3' kept-)" "$(ratio '$1 / ($4 + $5)' kept-)" \
      "$(ratio '$2 / $3' kept-)" "$(ratio '$2 / ($4 + $5)' kept-)" "$(ratio '$1 / ($4 + $6)' kept-)"
  } > "$small_results"
  kept_dirs_remove
fi
left=$(($(temp_count) - before))

echo
cat "$results"
echo
echo "Kept run directory, second and later starts (K: library form, one process; K2: console"
echo "program form, two; KT: library form kept under {TEMP}; T: trivial start; H: native hash,"
echo "b3sum --num-threads 1; Hr: the same with --no-mmap, reading the files as the check does):"
cat "$kept_results"
echo
echo "The windowed launcher (GUI subsystem) with the same payload, timed right behind the console"
echo "launcher's fresh start in each round:"
cat "$windowed_results"
echo
if [ -n "$baseline" ]; then
  echo "Against the baseline runtime ($baseline), the same payloads, side by side in each round:"
  cat "$base_results"
  echo
fi
if [ "$small" != 0 ]; then
  echo "10,000 small files (1 to 4 KiB, 10 folders) and main.dll, level 3: fresh start of the plain"
  echo "launcher against a kept start of the --cache one (K: in {CACHE_DIR}, KT: in {TEMP}; T, H and"
  echo "Hr as above):"
  cat "$small_results"
  echo
fi
# Time per MB from one scale to the next: what each further MB costs, fixed costs aside.
awk 'NR > 1 { printf "time per further MB, %s to %s: launcher %.2f ms, native %.2f ms, ratio %.2f\n",
                     s, $1, ($3 - l) / ($2 - m), ($4 - n) / ($2 - m), ($3 - l) / ($4 - n) }
     { s = $1; m = $2; l = $3; n = $4 }' "$work/summary"
# The parent's peak against zstd -d's, both less what their process holds without decoding
# (Wine's own: the trivial program's peak), plus 4 MiB and the payload's pages it maps.
awk '{ extra = ($5 - $6) / 1024; allowed = $7 / 1024 + 4 + $8
       printf "parent memory at %s: %.1f MiB above a trivial program, allowed %.1f (zstd -d %.1f + 4 + payload %.1f): %s\n",
              $1, extra, allowed, $7 / 1024, $8, extra <= allowed ? "within" : "over" }' "$work/summary"
echo
# The stub: what a launcher carries besides its payload.
for scale in $scales; do
  name=$(scale_name "$scale")
  exe=$(stat -c %s "$work/$name.exe") payload=$(stat -c %s "$work/$name.payload")
  echo "stub ($scale): launcher $exe - payload $payload = $((exe - payload)) bytes"
done
echo "entries the runs left in the temporary folder: $left"
