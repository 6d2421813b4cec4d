#!/usr/bin/env bash
# `./stowaway run` runs a program that lies outside out/ in a prefix of its own, where the
# program's folder is drive P: and its current folder for that run, and nothing else of the
# file system has a drive; P: is gone when the run ends. A folder that is /, the home or holds
# it is never mapped.
#   run_test.sh DRIVER PROBE_LAUNCHER     (the probe packed as a launcher, see CMakeLists.txt)
set -u
driver=$1
launcher=$2
out=$(cd -P "$(dirname "$driver")/out" && pwd)
drive=$out/wineprefix-run/dosdevices/p:
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
scratch=$(mktemp -d /tmp/stowaway-run-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# --- a launcher in a folder of its own, under /tmp ---------------------------------------------

mkdir "$scratch/app folder"
cp "$launcher" "$scratch/app folder/probe launcher.exe"
(cd "$scratch" && "$driver" run "app folder/probe launcher.exe" 7) >"$scratch/stdout" 2>"$scratch/stderr"
code=$?
report=$(tr -d '\r' <"$scratch/stdout")
[ $code = 7 ] || fail "exit code $code, not the program's 7: $(cat "$scratch/stderr")"
for line in 'drives: C:\ P:\' 'z: absent' 'current: P:\' 'window: created'; do
  grep -qxF "$line" <<<"$report" || fail "no line \"$line\" in:
$report"
done
# The launcher's child, the packed probe, runs from the run directory on C:.
grep -q '^program: C:\\.*\\prefix_probe\.exe$' <<<"$report" || fail "the packed program did not run from C: in:
$report"
[ -e "$drive" ] || [ -L "$drive" ] && fail "P: is still there: $(readlink "$drive")"
[ "$(ls -A "$scratch/app folder")" = "probe launcher.exe" ] || fail "the folder holds $(ls -A "$scratch/app folder")"

# --- folders never mapped, refused before Wine starts ------------------------------------------

mkdir -p "$scratch/home/user"
cp "$launcher" "$scratch/home/x.exe"
refused_cases=(
  "$scratch/home|$scratch/home/x.exe|it is the home folder or holds it"
  "$scratch/home/user|$scratch/home/x.exe|it is the home folder or holds it"
  "$scratch/home|/x.exe|it is the root of the file system"
  "$scratch/home|$out/x.exe|it holds the Wine prefix"
)
for case in "${refused_cases[@]}"; do
  IFS='|' read -r home program reason <<<"$case"
  HOME=$home "$driver" run "$program" >"$scratch/stdout" 2>"$scratch/stderr"
  code=$?
  [ $code = 125 ] || fail "$program with home $home: exit code $code, not 125"
  [ -s "$scratch/stdout" ] && fail "$program with home $home: the program ran: $(head -c 200 "$scratch/stdout")"
  grep -q "^wine-run: refusing to map .*: $reason" "$scratch/stderr" ||
    fail "$program with home $home: not refused for \"$reason\": $(cat "$scratch/stderr")"
done

[ $failures = 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "run: a launcher outside out/ ran with its folder as P: and exit code 7; P: removed; ${#refused_cases[@]} folders refused"
