#!/usr/bin/env bash
# Clean-up in every ending, as figures: sequential and concurrent runs, Ctrl+C at three moments,
# a crashing application, a parent killed outright, and long TEMP paths. Each row says how
# many run directories were left behind and whether processes outlived the run. Nothing is
# asserted; the tests assert. Uses the launchers the Windows test build makes (./stowaway build).
#   bench/endings.sh [WORK_DIR]    (default out/bench-endings; SEQUENTIAL=200 BATCHES=4 BATCH=25)
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-$root/out/bench-endings}
sequential=${SEQUENTIAL:-200} batches=${BATCHES:-4} batch=${BATCH:-25}
wine_run=$root/scripts/wine-run
bin=$root/out/win/tests/win/bin
exe=$bin/e2e_endings.exe
prefix=${STOWAWAY_WINEPREFIX:-$root/out/wineprefix}
[ -x "$exe" ] || { echo "no $exe: run ./stowaway build first" >&2; exit 1; }
mkdir -p "$work" && cd "$work" || exit 1   # wine-run runs programs only from under out/
temp=$(ls -d "$prefix"/drive_c/users/*/Temp | grep -v /Public/ | head -n 1)
WINEPREFIX=$prefix wineserver -p60 2>/dev/null || true

# Run directories in a folder, less those that were there before the benchmark began.
run_dirs() { echo $(( $(find "$1" -maxdepth 1 -name 'endings_*' 2>/dev/null | wc -l) - ${base:-0} )); }
alive() { ps -eo stat=,comm= | awk -v n="$1" '$1 !~ /^Z/ && $2 == n' | wc -l; }
now() { date +%s.%N; }
row() { printf '| %s | %s | %s | %s |\n' "$@"; }
# Milliseconds since a now value, times an optional divisor: since START [DIVISOR]
since_ms() { awk -v a="$1" -v b="$(now)" -v d="${2:-1}" 'BEGIN { printf "%.0f", (b - a) * 1000 / d }'; }

base=$(run_dirs "$temp")
echo "| ending | result | run directories left | processes left |"
echo "|---|---|---|---|"

# Sequential runs: each must get a directory of its own, pass its exit code and leave nothing.
rm -f dirs.txt; wrong=0; start=$(now)
for i in $(seq 1 "$sequential"); do
  code=$((i % 7))
  "$wine_run" "$exe" where "exit=$code" </dev/null >out.txt 2>&1; status=$?
  [ "$status" = "$code" ] || wrong=$((wrong + 1))
  sed -n 's/^main=//p' out.txt | tr -d '\r' >>dirs.txt
done
per_run=$(since_ms "$start" "$sequential")
distinct=$(sort -u dirs.txt | wc -l)
row "$sequential sequential runs" "$distinct distinct run directories, $wrong wrong exit codes, $per_run ms a run" "$(run_dirs "$temp")" "$(alive e2e_endings.exe)"

# Concurrent runs: batches of launchers started together.
wrong=0; start=$(now)
for b in $(seq 1 "$batches"); do
  pids=()
  for i in $(seq 1 "$batch"); do
    "$wine_run" "$exe" "exit=$i" </dev/null >/dev/null 2>&1 & pids+=($!)
  done
  i=0
  for p in "${pids[@]}"; do
    i=$((i + 1)); wait "$p"; [ $? = $i ] || wrong=$((wrong + 1))
  done
done
row "$batches x $batch concurrent runs" "$wrong wrong exit codes, $(since_ms "$start") ms in all" "$(run_dirs "$temp")" "$(alive e2e_endings.exe)"

# Ctrl+C at three moments: the endings test script drives each and prints the time to end.
for c in "interrupt-extracting out=started" "interrupt-running end-on-interrupt out=started sleep=60000" \
         "interrupt-ignored ignore-interrupt out=started sleep=60000"; do
  set -- $c
  name=$1; shift
  out=$(bash "$root/tests/win/e2e/endings_test.sh" "$wine_run" "$bin" "$name" "$@" 2>&1)
  verdict=$(echo "$out" | tail -n 1)
  summary=$(echo "$out" | sed -n "s/^case $name: //p")
  row "Ctrl+C, $name" "$summary; $verdict" "$(run_dirs "$temp")" "$(alive e2e_endings.exe) $(alive e2e_big.exe)"
done

# A crashing application: its status passes through and the directory goes.
"$wine_run" "$exe" crash </dev/null >/dev/null 2>&1; status=$?
row "application crashes (0xC0000005)" "exit status $status (low byte of 0xC0000005 is 5)" "$(run_dirs "$temp")" "$(alive e2e_endings.exe)"

# The parent killed outright: how long its child outlives it.
before=$(run_dirs "$temp")
{ sleep 600 | setsid "$wine_run" "$exe" out=started wait >out.txt 2>&1; } 2>/dev/null &
for _ in $(seq 1 600); do grep -q started out.txt 2>/dev/null && break; sleep 0.05; done
parent=$(ps -eo pid=,comm=,args= | awk '$2 == "e2e_endings.exe" && index($0, "/") { print $1; exit }')
kill -KILL "$parent"; start=$(now)
for _ in $(seq 1 1000); do [ "$(alive e2e_endings.exe)" = 0 ] && break; sleep 0.01; done
gone=$(since_ms "$start")
pkill -f "sleep 600" 2>/dev/null
left=$(( $(run_dirs "$temp") - before ))
row "parent killed (SIGKILL)" "child gone ${gone} ms after its parent" "$left (nothing can remove it; removed here)" "$(alive e2e_endings.exe)"
find "$temp" -maxdepth 1 -name 'endings_*' -newer out.txt -exec rm -rf {} + 2>/dev/null
find "$temp" -maxdepth 1 -name 'endings_*' -exec rm -rf {} + 2>/dev/null

# Long TEMP paths, set by a Windows parent (cmd), since Wine takes TEMP from its registry for
# programs started from Linux.
exe_win="D:$(echo "${exe#"$root"/out}" | tr / '\\')"   # D: is out/ in the test prefix
for length in 250 300; do
  long="C:\\users\\Public\\stowaway-bench"
  while [ ${#long} -lt $((length - 41)) ]; do long="$long\\abcdefghijklmnopqrstuvwxyz0123456789ABCD"; done
  while [ ${#long} -lt "$length" ]; do long="${long}x"; done
  unix=$prefix/drive_c/users/Public/stowaway-bench
  rm -rf "$unix"
  # Wine's cmd takes no quotes around a program's path here; the path has no blank.
  "$wine_run" cmd /c "set TEMP=$long&& set TMP=$long&& $exe_win where exit=7" </dev/null >out.txt 2>&1
  status=$?
  dir=$(sed -n 's/^main=//p' out.txt | tr -d '\r')
  # A temporary path the system cannot deliver (Wine: more than 260 units) stops the run with
  # the expansion message before anything is made.
  case $dir in
    "$long"*) where="under it" ;;
    "") where="no run: $(head -c 60 out.txt | tr -d '\r')..." ;;
    *) where="elsewhere: $dir" ;;
  esac
  left=$(( $(find "$unix" -name 'endings_*' 2>/dev/null | wc -l) + $(run_dirs "$temp") ))
  row "TEMP of ${#long} characters" "exit status $status (7 expected; 3 is the abort), main.dll at ${#dir} characters, $where" "$left" "$(alive e2e_endings.exe)"
  rm -rf "$unix"
done
