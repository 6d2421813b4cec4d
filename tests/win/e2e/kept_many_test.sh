#!/usr/bin/env bash
# A kept run directory of 20,000 data files (in 20 folders): the second start uses it as it is (nothing is
# unpacked again), however many files a process may hold open (20,000 by default here, which
# the check of every file must not need).
#   kept_many_test.sh WINE_RUN BIN_DIR
set -uo pipefail
wine_run=$1 bin=$2
root=$(cd "$(dirname "$wine_run")/.." && pwd)
prefix=${STOWAWAY_WINEPREFIX:-$root/out/wineprefix}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# A program started from Linux takes TEMP from the prefix's registry: the profile's Temp.
temp=$(ls -d "$prefix"/drive_c/users/*/Temp | grep -v /Public/ | head -n 1)
[ -d "$temp" ] || { echo "no Temp folder in $prefix"; exit 1; }
kept_dirs() { ls -d "$temp"/many_* 2>/dev/null; }
cleanup() { rm -rf $(kept_dirs); }
trap cleanup EXIT
cleanup

run() { "$wine_run" "$bin/e2e_many_kept.exe" "$@" 2>&1 | tr -d '\r'; }
stamp() { stat -c '%i %Z' "$1" 2>/dev/null || echo missing; }

out=$(run out=first)
[ "$out" = first ] || fail "first start: $out"
kept=$(kept_dirs)
[ "$(echo "$kept" | wc -w)" = 1 ] || { echo "FAIL: not one kept directory after the first start: $kept"; exit 1; }
files=$(find "$kept" -type f | wc -l)
[ "$files" = 20002 ] || fail "the kept directory holds $files files"
before=$(stamp "$kept/main.dll") before_data=$(stamp "$kept/assets/19/x999")
out=$(run out=second 'read=assets\07\x042')
[ "$(echo "$out" | head -n 1)" = second ] || fail "second start: $(echo "$out" | head -c 200)"
case $(echo "$out" | sed -n 2p) in "read: "?*) ;; *) fail "no data file read: $(echo "$out" | head -c 200)" ;; esac
[ "$(stamp "$kept/main.dll")" = "$before" ] && [ "$(stamp "$kept/assets/19/x999")" = "$before_data" ] ||
  fail "the second start unpacked again"
[ "$(kept_dirs)" = "$kept" ] || fail "left beside the kept directory: $(kept_dirs)"

[ $failures -eq 0 ] && echo "passed" || exit 1
