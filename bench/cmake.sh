#!/usr/bin/env bash
# CMake benchmark: a project that packs a console program and 20,000 small data files with the
# installed package (stowaway_add_executable(... DIRECTORY assets LEVEL 3)), built with Ninja,
# beside the packer alone packing the same list in the same rounds. Per round: configure (and,
# as its peer, the same project configured without the packing), the first build, a build with
# nothing changed, then a build after each of: a one-line edit of a source file, a data file
# rewritten, a data file added, a data file renamed. Prints wall and CPU times (medians over
# the rounds) and ratios to the packer alone (medians of per-round ratios: the machine is
# shared and noisy, only figures taken side by side compare); asserts nothing.
#
# Usage: bench/cmake.sh [WORK_DIR]   (default out/bench-cmake; the project and its data are
# made once and kept there, in project-FILESxFOLDERS)
# Settings: ROUNDS (default 3), FILES (default 20000 data files), FOLDERS (default 20; the files
# are spread evenly over them, ten sizes from 1 to 4 KiB of random bytes in each), PREFIX (an
# installed Stowaway; default WORK_DIR/prefix, installed there from out/host and out/win).
# The packer alone is `stowaway-pack --level 3 --main app.exe --file-list LIST -o ...` with the
# list the build wrote (the build's own command also has --dll-path folders, which cost nothing
# when no DLL is missing). The build's columns come from Ninja's log: the packer's step (at every
# build; it packs only when something has changed), CMake run again.
# Needs: the packer and the launcher runtime built (./stowaway build), MinGW-w64, Ninja, GNU
# time and python3.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-$root/out/bench-cmake}
rounds=${ROUNDS:-3}
files=${FILES:-20000}
folders=${FOLDERS:-20}
prefix=${PREFIX:-}
command -v ninja >/dev/null || { echo "cmake.sh: needs Ninja" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "cmake.sh: needs GNU time (/usr/bin/time)" >&2; exit 1; }
mkdir -p "$work"
work=$(cd "$work" && pwd)

# The package as a project finds it: installed from this tree's two configurations (cmake
# --install copies only what changed), unless PREFIX names an installed one.
if [ -z "$prefix" ]; then
  prefix=$work/prefix
  [ -x "$root/out/bin/stowaway-pack" ] || { echo "cmake.sh: build the packer first (./stowaway build)" >&2; exit 1; }
  [ -f "$root/out/lib/stowaway/launcher-console.exe" ] ||
    { echo "cmake.sh: build the launcher runtime first (./stowaway build)" >&2; exit 1; }
  cmake --install "$root/out/host" --prefix "$prefix" >/dev/null
  cmake --install "$root/out/win" --prefix "$prefix" >/dev/null
fi
packer=$prefix/bin/stowaway-pack
toolchain=$prefix/share/stowaway/mingw-w64-x86_64.cmake
[ -x "$packer" ] || { echo "cmake.sh: no installed Stowaway in $prefix" >&2; exit 1; }
[ -f "$toolchain" ] || { echo "cmake.sh: no toolchain file $toolchain" >&2; exit 1; }

# The project: a console program of two C files, and the data. BENCH_PACK=OFF leaves the
# package out, the configure's peer.
src=$work/project-${files}x$folders
mkdir -p "$src"
cat >"$src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.21)
project(stowaway_bench LANGUAGES C)
add_executable(app main.c count.c)
option(BENCH_PACK "Pack app.exe and assets with stowaway_add_executable" ON)
if(BENCH_PACK)
  find_package(Stowaway REQUIRED)
  stowaway_add_executable(bench MAIN_EXECUTABLE app DIRECTORY assets LEVEL 3)
endif()
EOF
cat >"$src/main.c" <<'EOF'
#include <stdio.h>
int count(int argc);
int main(int argc, char **argv) {
  (void)argv;
  printf("%d\n", count(argc));
  return 0;
}
EOF
count_c() { printf 'int count(int argc) {\n  return argc + %s;\n}\n' "$1" >"$src/count.c"; }
count_c 1
# Each folder's files of one size come out of one split, so making 20,000 files takes seconds.
if [ ! -f "$src/assets.done" ]; then
  rm -rf "$src/assets"
  echo "making $files data files in $folders folders under $src/assets" >&2
  per_folder=$((files / folders)) extra=$((files % folders))
  for f in $(seq 0 $((folders - 1))); do
    dir=$src/assets/$(printf '%02d' "$f")
    mkdir -p "$dir"
    in_folder=$((per_folder + (f < extra ? 1 : 0)))
    for i in $(seq 0 9); do
      size=$((1024 + i * 3072 / 9))
      n=$((in_folder / 10 + (i < in_folder % 10 ? 1 : 0)))
      [ "$n" -gt 0 ] || continue
      head -c $((n * size)) /dev/urandom | split -b "$size" -d -a 5 - "$dir/s${size}_"
    done
  done
  touch "$src/assets.done"
fi
data_files=$(find "$src/assets" -type f | wc -l)
data_bytes=$(du -sb --apparent-size "$src/assets" | cut -f1)
# The files the rounds change, put back first in case an earlier run stopped half-way.
changed=$(find "$src/assets" -type f -name 's*' | sort | sed -n 1p)
moved=$(find "$src/assets" -type f -name 's*' | sort | sed -n 2p)
rm -f "$src"/assets/*/added-by-bench
[ ! -e "$moved.renamed" ] || mv "$moved.renamed" "$moved"

build=$work/build
plain=$work/build-plain
list=$build/bench.stowaway/files-Release.txt
times=$work/times.tsv
: >"$times"

# Runs a command, its output to WORK/last.log; sets wall and cpu, in ms (CPU: user and system
# of the command and of every process under it).
timed() { # COMMAND...
  local start end
  start=$(date +%s%N)
  if ! /usr/bin/time -f '%U %S' -o "$work/cpu.txt" "$@" >"$work/last.log" 2>&1; then
    cat "$work/last.log" >&2
    echo "cmake.sh: failed: $*" >&2
    exit 1
  fi
  end=$(date +%s%N)
  wall=$(((end - start) / 1000000))
  cpu=$(awk '{ printf "%d", ($1 + $2) * 1000 }' "$work/cpu.txt")
}
record() { printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$wall" "$cpu" "${3:-}" >>"$times"; } # ROUND STEP [NOTE]

configure() { # ROUND STEP BUILD_DIR [CMAKE_ARGS...]
  local round=$1 step=$2 dir=$3; shift 3
  timed cmake -S "$src" -B "$dir" -G Ninja "-DCMAKE_TOOLCHAIN_FILE=$toolchain" -DCMAKE_BUILD_TYPE=Release "$@"
  record "$round" "$step"
}
# A build, and what it did: whether the packer packed and CMake ran (their outputs' times
# changed) and, from Ninja's log, how long the packer's step (run at every build: a look at every
# file, and a pack when something changed) and CMake took. Ninja rewrites its log when CMake has
# run, so the last entry of each is taken, not the new lines.
stamp() { stat -c %y "$build/$1" 2>/dev/null || true; }
build_step() { # ROUND STEP
  local exe_before ninja_before packed=1 reconfigured=1
  exe_before=$(stamp bench.exe) ninja_before=$(stamp build.ninja)
  timed cmake --build "$build"
  [ "$(stamp bench.exe)" != "$exe_before" ] || packed=0
  [ "$(stamp build.ninja)" != "$ninja_before" ] || reconfigured=0
  record "$1" "$2" "$(awk -F'\t' -v packed=$packed -v reconfigured=$reconfigured '
    $4 == "bench.exe" { pack = $2 - $1 }
    $4 == "build.ninja" { cmake = $2 - $1 }
    END { printf "packs=%d pack_ms=%d cmake_runs=%d cmake_ms=%d", packed, pack, reconfigured,
                 reconfigured ? cmake : 0 }' "$build/.ninja_log")"
}
# The same files packed by the packer alone, from the list the build wrote, at the same level.
packer_alone() { # ROUND STEP
  timed "$packer" --level 3 --main app.exe --file-list "$list" -o "$work/alone.exe"
  record "$1" "$2"
}

for round in $(seq 1 "$rounds"); do
  echo "round $round of $rounds" >&2
  rm -rf "$build" "$plain"
  configure "$round" configure-plain "$plain" -DBENCH_PACK=OFF
  configure "$round" configure "$build"
  build_step "$round" first
  packer_alone "$round" alone-1
  build_step "$round" no-change
  count_c $((round + 1))
  build_step "$round" edit
  packer_alone "$round" alone-2
  size=$(stat -c %s "$changed")
  head -c "$size" /dev/urandom >"$changed"
  build_step "$round" data-changed
  head -c 2048 /dev/urandom >"$(dirname "$changed")/added-by-bench"
  build_step "$round" data-added
  mv "$moved" "$moved.renamed"
  build_step "$round" data-renamed
  build_step "$round" no-change-2
  # Back as the round found it (the rewritten file keeps its new bytes, of the same size).
  rm "$(dirname "$changed")/added-by-bench"
  mv "$moved.renamed" "$moved"
  count_c 1
done

launcher_bytes=$(stat -c %s "$build/bench.exe")
python3 - "$times" "$rounds" "$data_files" "$data_bytes" "$launcher_bytes" "$(nproc)" <<'EOF'
import statistics, sys
path, rounds, data_files, data_bytes, launcher_bytes, cpus = sys.argv[1:]
rows = [line.rstrip('\n').split('\t') for line in open(path)]
t = {}  # (round, step) -> (wall, cpu, note)
for r, step, wall, cpu, note in rows:
    fields = dict(f.split('=') for f in note.split()) if note else {}
    t[(int(r), step)] = (int(wall), int(cpu), {k: int(v) for k, v in fields.items()})
rs = range(1, int(rounds) + 1)
med = lambda xs: statistics.median(xs)

print(f"CMake route: {int(data_files):,} data files ({int(data_bytes):,} bytes) and app.exe, LEVEL 3, "
      f"Ninja, {cpus} CPUs; launcher {int(launcher_bytes):,} bytes; {rounds} rounds, medians")
print()
print("| step | wall ms | CPU ms | packer step ms | CMake re-run ms | packer packed | CMake re-ran |")
print("|---|---|---|---|---|---|---|")
steps = ["configure-plain", "configure", "first", "alone-1", "no-change", "edit", "alone-2",
         "data-changed", "data-added", "data-renamed", "no-change-2"]
names = {"configure-plain": "configure without the packing", "configure": "configure",
         "alone-1": "packer alone", "first": "first build", "no-change": "no-change build",
         "edit": "one-line source edit, build", "alone-2": "packer alone (again)",
         "data-changed": "data file rewritten, build", "data-added": "data file added, build",
         "data-renamed": "data file renamed, build", "no-change-2": "no-change build (after those)"}
for s in steps:
    wall = med([t[(r, s)][0] for r in rs])
    cpu = med([t[(r, s)][1] for r in rs])
    notes = [t[(r, s)][2] for r in rs]
    if notes[0]:
        pack = med([n["pack_ms"] for n in notes])
        cmake = med([n["cmake_ms"] for n in notes])
        ran = lambda key: "%d of %d" % (sum(1 for n in notes if n[key]), len(notes))
        print(f"| {names[s]} | {wall:.0f} | {cpu:.0f} | {pack:.0f} | {cmake:.0f} | {ran('packs')} | {ran('cmake_runs')} |")
    else:
        print(f"| {names[s]} | {wall:.0f} | {cpu:.0f} | | | | |")

def ratio(a, b, i):  # median over the rounds of a's time over b's (i: 0 wall, 1 CPU)
    return med([t[(r, a)][i] / t[(r, b)][i] for r in rs])
print()
print("| ratio (medians of per-round ratios) | wall | CPU |")
print("|---|---|---|")
for label, a, b in [("configure / configure without the packing", "configure", "configure-plain"),
                    ("first build / packer alone", "first", "alone-1"),
                    ("edit build / packer alone", "edit", "alone-2"),
                    ("data-rewritten build / packer alone", "data-changed", "alone-2"),
                    ("data-added build / packer alone", "data-added", "alone-2"),
                    ("data-renamed build / packer alone", "data-renamed", "alone-2")]:
    print(f"| {label} | {ratio(a, b, 0):.2f} | {ratio(a, b, 1):.2f} |")
print()
print("no-change build ms: %.0f (wall), %.0f (CPU); rounds where it ran the packer: %d of %s" % (
    med([t[(r, "no-change")][0] for r in rs]), med([t[(r, "no-change")][1] for r in rs]),
    sum(1 for r in rs if t[(r, "no-change")][2]["packs"]), rounds))
print()
print()
print("per round, wall ms:")
short = ["plain configure", "configure", "first", "alone", "no-change", "edit", "alone", "rewritten",
         "added", "renamed", "no-change"]
print("| round | " + " | ".join(short) + " |")
print("|---" * (len(short) + 1) + "|")
for r in rs:
    print("| %d | %s |" % (r, " | ".join(str(t[(r, s)][0]) for s in steps)))
EOF
