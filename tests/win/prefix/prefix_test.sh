#!/usr/bin/env bash
# Guards the Wine prefix that launchers run in. A launcher bug once emptied a folder through
# Wine's default drives (Z: is /, profile folders are the home); tests that attack removal put
# canary files in the current folder and at S:\, so the prefix must reach nothing but out/.
#   prefix_test.sh WINE_RUN PROBE_EXE      (run by ctest from the build tree, inside out/)
set -u
wine_run=$1
probe=$(readlink -f "$2")
out=$(cd -P "$(dirname "$wine_run")/../out" && pwd)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Windows spelling on D: (which is out/) of a Linux path inside out/.
on_d() { local rel=${1#"$out"}; echo "D:${rel//\//\\}"; }

# --- what a program sees in the project's prefix ---------------------------------------------

unset STOWAWAY_WINEPREFIX
report=$("$wine_run" "$probe" | tr -d '\r')
expected="drives: C:\\ D:\\ S:\\
z: absent
program: $(on_d "$probe")
current: $(on_d "$(pwd -P)")
window: created"
[ "$report" = "$expected" ] || fail "the probe saw
$report
instead of
$expected"
scratch=$(readlink -f "$out/wineprefix/dosdevices/s:")
[ "$scratch" = "$out/wine-scratch/s" ] || fail "S: is $scratch, not $out/wine-scratch/s"

# --- wine-run refuses a prefix that leads outside out/, before Wine starts --------------------

fake=$(pwd -P)/fake-prefix
# Makes the fake prefix from "path=target" (a link) and "path/" (a folder) entries.
fake_make() {
  rm -rf "$fake"
  mkdir -p "$fake/drive_c/users/tester"
  local entry
  for entry in "$@"; do
    case $entry in
      *=*) mkdir -p "$(dirname "$fake/${entry%%=*}")"; ln -s "${entry#*=}" "$fake/${entry%%=*}" ;;
      */) mkdir -p "$fake/$entry" ;;
    esac
  done
}

# Each case: what the prefix holds beyond the usual c: and com1.
refused_cases=(
  "dosdevices/z:=/"
  "dosdevices/d:=$HOME"
  "dosdevices/e:=$out/.."
  "dosdevices/Y:=$(realpath -m --relative-to="$fake/dosdevices" "$out/..")"
  "drive_c/users/tester/Desktop=$HOME"
  "drive_c/users/tester/Documents=/"
  "drive_c/users/tester/Downloads=$out/.."
  "drive_c/users/other=/root"
)
for case in "${refused_cases[@]}"; do
  fake_make dosdevices/c:=../drive_c dosdevices/com1=/dev/ttyS0 "$case"
  STOWAWAY_WINEPREFIX=$fake "$wine_run" "$probe" >stdout.txt 2>stderr.txt
  code=$?
  [ $code = 125 ] || fail "$case: exit code $code, not 125"
  [ -s stdout.txt ] && fail "$case: the program ran: $(head -c 200 stdout.txt)"
  [ "$(wc -l <stderr.txt)" = 1 ] && grep -q '^wine-run: refusing ' stderr.txt ||
    fail "$case: not one refusal line: $(head -c 400 stderr.txt)"
done

# Without a dosdevices folder Wine would make one with z: -> /.
fake_make drive_c/users/tester/Desktop/
STOWAWAY_WINEPREFIX=$fake "$wine_run" --check-prefix 2>/dev/null
code=$?
[ $code = 125 ] || fail "no dosdevices: exit code $code, not 125"

# Device links, drives and profile folders inside out/ pass.
fake_make dosdevices/c:=../drive_c dosdevices/com1=/dev/ttyS0 dosdevices/d::=/dev/sr0 \
  "dosdevices/d:=$out" dosdevices/s:=../drive_c/users drive_c/users/tester/Desktop/ \
  drive_c/users/tester/Music=../../..
STOWAWAY_WINEPREFIX=$fake "$wine_run" --check-prefix 2>stderr.txt
code=$?
[ $code = 0 ] || fail "a prefix inside out/: exit code $code: $(cat stderr.txt)"

# A current folder outside out/ (here the source tree) would be the program's current folder.
(cd "$out/.." && "$wine_run" "$probe") >stdout.txt 2>stderr.txt
code=$?
[ $code = 125 ] || fail "run from the source tree: exit code $code, not 125"
[ -s stdout.txt ] && fail "run from the source tree: the program ran: $(head -c 200 stdout.txt)"

rm -rf "$fake" stdout.txt stderr.txt
[ $failures = 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "prefix: drives C: D: S:, no Z:, hidden window made; wine-run refused ${#refused_cases[@]} unsafe prefixes and a folder outside out/"
