#!/usr/bin/env bash
# A link above the run directory, as a relocated temporary folder or profile folder is: the
# launchers' templates go through {TEMP}\linked, a symbolic link (made from Linux; Wine can
# make none from the Windows side) to a folder elsewhere. A fresh run leaves nothing behind
# there; a kept run directory is made there once and used again by every later start, in both
# forms, with nothing else left beside it. A link at or below the kept directory is still
# refused (kept_links_test.sh).
#   links_above_test.sh WINE_RUN BIN_DIR
set -uo pipefail
wine_run=$1 bin=$2
root=$(cd "$(dirname "$wine_run")/.." && pwd)
prefix=${STOWAWAY_WINEPREFIX:-$root/out/wineprefix}
work=$(mktemp -d "$PWD/links-above.XXXXXX")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# A program started from Linux takes TEMP from the prefix's registry: the profile's Temp.
temp=$(ls -d "$prefix"/drive_c/users/*/Temp | grep -v /Public/ | head -n 1)
[ -d "$temp" ] || { echo "no Temp folder in $prefix"; exit 1; }
link="$temp/linked"
cleanup() { rm -f "$link"; rm -rf "$work"; }
trap cleanup EXIT
rm -rf "$link"
mkdir -p "$work/real"
ln -s "$work/real" "$link"

run() { "$wine_run" "$bin/$1" "${@:2}" 2>&1 | tr -d '\r'; }
left() { (cd "$work/real" && ls -A); }
# A file's inode and change time: what a second extraction would change.
stamp() { stat -c '%i %Z' "$1" 2>/dev/null || echo missing; }

# A fresh run: unpacked through the link, removed through it, nothing left.
out=$(run e2e_linked.exe where out=fresh)
case $out in
  "main=C:\\users\\"*"\\Temp\\linked\\fresh-"*"\\main.dll"$'\n'fresh) ;;
  *) fail "fresh run through the link: $out" ;;
esac
[ -z "$(left)" ] || fail "a fresh run left behind: $(left)"

# Kept run directories, both forms: the first start makes one, the second uses it as it is.
for form in e2e_linked_kept.exe:main.dll e2e_linked_kept_program.exe:program_app.exe; do
  exe=${form%%:*} main=${form##*:}
  out=$(run "$exe" exit=0)
  kept=$(cd "$work/real" && ls -d kept_* 2>/dev/null)
  [ "$(echo "$kept" | wc -w)" = 1 ] || { fail "$exe: first start left $(left)"; continue; }
  before=$(stamp "$work/real/$kept/$main")
  out=$(run "$exe" exit=0)
  [ "$(stamp "$work/real/$kept/$main")" = "$before" ] || fail "$exe: the second start unpacked again"
  [ "$(left)" = "$kept" ] || fail "$exe: left beside the kept directory: $(left)"
  rm -rf "${work:?}/real/$kept"
done

[ $failures -eq 0 ] && echo "passed" || exit 1
