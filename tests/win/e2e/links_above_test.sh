#!/usr/bin/env bash
# Links on the way to the run directory, made from Linux (Wine can make none from the Windows
# side). A link above the template's base, as a relocated temporary folder is, serves: a fresh
# run unpacks through it and leaves nothing behind; a kept run directory is made through it once
# and used again by every later start, in both forms. A link below the base, in a folder that
# launchers make, does not: whoever put it there could turn it elsewhere once the kept directory
# has passed its check. A kept directory reached through one, even an exact copy of one that
# passes, is neither used nor touched; the start unpacks afresh and leaves nothing. (A link at or
# below the kept directory: kept_links_test.sh.)
#   links_above_test.sh WINE_RUN BIN_DIR
# The launchers' templates go through {TEMP}\linked. Started from Linux, TEMP is the profile's
# Temp (from the prefix's registry), where the test makes linked a link to a folder elsewhere:
# below the base. Started by cmd with TEMP set to that link, the link is the base itself.
set -uo pipefail
wine_run=$1 bin=$2
root=$(cd "$(dirname "$wine_run")/.." && pwd)
out=$(cd -P "$root/out" && pwd)
prefix=${STOWAWAY_WINEPREFIX:-$root/out/wineprefix}
work=$(mktemp -d "$PWD/links-above.XXXXXX")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
temp=$(ls -d "$prefix"/drive_c/users/*/Temp | grep -v /Public/ | head -n 1)
[ -d "$temp" ] || { echo "no Temp folder in $prefix"; exit 1; }
link="$temp/linked"
cleanup() { rm -f "$link"; rm -rf "$work"; }
trap cleanup EXIT
rm -rf "$link"
mkdir -p "$work/real"
ln -s "$work/real" "$link"
# The link as Windows names it, and the launchers' folder (D: maps out/ in the test prefix).
link_windows="C:\\users\\$(basename "$(dirname "$temp")")\\Temp\\linked"
bin_windows=D:\\$(cd -P "$bin" && pwd | sed "s|^$out/||" | tr / '\\')

run() { "$wine_run" "$bin/$1" "${@:2}" 2>&1 | tr -d '\r'; }
# A launcher started by cmd with TEMP and TMP at the link.
run_relocated() {
  "$wine_run" cmd /c "set TEMP=$link_windows&& set TMP=$link_windows&& $bin_windows\\$1 ${*:2}" 2>&1 | tr -d '\r'
}
left() { (cd "$work/real" && find . -mindepth 1 | sort); }
# A file's inode and change time: what a second extraction would change.
stamp() { stat -c '%i %Z' "$1" 2>/dev/null || echo missing; }

# A fresh run: unpacked through the link, removed through it, nothing left.
out=$(run e2e_linked.exe where out=fresh)
case $out in
  "main=C:\\users\\"*"\\Temp\\linked\\fresh-"*"\\main.dll"$'\n'fresh) ;;
  *) fail "fresh run through the link: $out" ;;
esac
[ -z "$(left)" ] || fail "a fresh run left behind: $(left)"

# Kept run directories, both forms, TEMP relocated through the link: the first start makes one
# (in the linked folder that its template names below TEMP), the second uses it as it is. Then
# an exact copy of it where the template leads with TEMP as the profile has it, through the link
# below the base: not used (its main file keeps its inode and change time), nothing new left.
for form in e2e_linked_kept.exe:main.dll e2e_linked_kept_program.exe:program_app.exe; do
  exe=${form%%:*} main=${form##*:}
  out=$(run_relocated "$exe" exit=0)
  kept=$(cd "$work/real/linked" 2>/dev/null && ls -d kept_* 2>/dev/null)
  [ "$(echo "$kept" | wc -w)" = 1 ] || { fail "$exe: first start left $(left)"; continue; }
  before=$(stamp "$work/real/linked/$kept/$main")
  out=$(run_relocated "$exe" exit=0)
  [ "$(stamp "$work/real/linked/$kept/$main")" = "$before" ] || fail "$exe: the second start unpacked again"
  [ "$(cd "$work/real/linked" && ls -A)" = "$kept" ] || fail "$exe: left beside the kept directory: $(left)"

  cp -a "$work/real/linked/$kept" "$work/real/$kept"
  listed=$(left)
  copied=$(stamp "$work/real/$kept/$main")
  out=$(run "$exe" where exit=0)
  case $out in
    *"\\Temp\\linked\\$kept\\$main"*) fail "$exe: the copy through the link below the base was used: $out" ;;
    *"\\Temp\\linked\\$kept."*"\\$main"*) ;;
    *) fail "$exe: no fresh run directory beside the copy: $out" ;;
  esac
  [ "$(stamp "$work/real/$kept/$main")" = "$copied" ] || fail "$exe: the copy through the link below the base was changed"
  [ "$(left)" = "$listed" ] || fail "$exe: a start through the link below the base left: $(left)"
  rm -rf "${work:?}/real/$kept" "${work:?}/real/linked"
done

[ $failures -eq 0 ] && echo "passed" || exit 1
