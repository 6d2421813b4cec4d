#!/usr/bin/env bash
# A kept run directory with links planted in it, made from Linux (Wine can make none from the
# Windows side): a subdirectory replaced by a link to a folder outside that holds a file of the
# same name, and then the kept directory itself replaced by a link to a copy of it holding
# another main library. The next start must trust neither: it sets the kept directory aside and
# extracts afresh; the planted files are never read, loaded or changed. Wine cannot delete a
# symbolic link as a link, nor even open one as itself (the launcher leaves such a link alone
# rather than move or delete what it leads to), so a set-aside directory holding a link may
# stay, and a link in the kept directory's place stays there: the run then uses its own copy,
# as a run directory that goes when it ends. Nothing else may stay.
#   kept_links_test.sh WINE_RUN BIN_DIR PLANT_DLL
set -uo pipefail
wine_run=$1 bin=$2 plant=$3
root=$(cd "$(dirname "$wine_run")/.." && pwd)
prefix=${STOWAWAY_WINEPREFIX:-$root/out/wineprefix}
work=$(mktemp -d "$PWD/kept-links.XXXXXX")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
temp=$(ls -d "$prefix"/drive_c/users/*/Temp | grep -v /Public/ | head -n 1)
kept_dirs() { ls -d "$temp"/kept_* 2>/dev/null; }
cleanup() { rm -rf "$work" $(kept_dirs); }
trap cleanup EXIT
rm -rf $(kept_dirs)

run() { "$wine_run" "$bin/e2e_kept.exe" "$@" 2>&1 | tr -d '\r'; }

out=$(run out=first)
[ "$out" = first ] || fail "first start: $out"
kept=$(kept_dirs)
[ -d "$kept/data" ] || { echo "FAIL: no kept directory after the first start"; exit 1; }

# A subdirectory replaced by a link to a folder outside with a file of the same name.
mkdir -p "$work/outside/sub dir"
echo planted >"$work/outside/sub dir/note.txt"
rm -rf "$kept/data"
ln -s "$work/outside" "$kept/data"
out=$(run 'read=data\sub dir\note.txt')
[ "$out" = "read: packed data, two levels down" ] || fail "a linked subdirectory was used: $out"
[ "$(cat "$work/outside/sub dir/note.txt")" = planted ] || fail "the planted file was changed"
[ -d "$kept/data" ] && ! [ -L "$kept/data" ] || fail "the kept directory was not extracted afresh"

# The kept directory itself replaced by a link to a copy of it holding another main library.
mkdir -p "$work/copy"
cp -r "$kept/." "$work/copy/"
cp "$plant" "$work/copy/main.dll"
rm -rf "$kept"
ln -s "$work/copy" "$kept"
out=$(run out=second)
[ "$out" = second ] || fail "a linked kept directory was used: $out"
cmp -s "$plant" "$work/copy/main.dll" || fail "the planted main library was changed"
[ -d "$work/copy/data" ] || fail "the planted copy was changed"

# What may stay: the kept directory (or the link in its place), and set-aside directories that
# hold nothing but links.
for left in $(kept_dirs); do
  [ "$left" = "$kept" ] && continue
  others=$(find "$left" ! -type l ! -type d)
  [ -z "$others" ] || fail "left in a set-aside directory: $others"
done
[ $failures -eq 0 ] && echo "passed" || exit 1
