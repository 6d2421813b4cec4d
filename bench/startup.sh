#!/usr/bin/env bash
# Start-up benchmark of whole launchers under Wine: a launcher carrying the shared corpus
# (about 68 MB, 57 files plus the demo's main.dll and greet.dll) runs from start to end, that
# is extract, start the child, call run_code, remove the run directory, at the packer's default
# 2^23 window and at 2^27; beside it the small demo launcher and a trivial program, which show
# what Wine costs by itself. Prints figures only; it asserts nothing.
#
# Usage: bench/startup.sh [WORK_DIR]   (default out/bench-startup; the corpus is kept there)
# Needs: ./stowaway build done, the corpus recipe's packages, hyperfine.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-$root/out/bench-startup}
runs=${RUNS:-5}
pack="$root/out/bin/stowaway-pack"
app="$root/out/win/examples/hello/app"
wine_run="$root/scripts/wine-run"
[ -x "$pack" ] && [ -f "$app/main.dll" ] || { echo "run ./stowaway build first" >&2; exit 1; }
mkdir -p "$work"
work=$(cd "$work" && pwd)

if [ ! -f "$work/corpus.done" ]; then
  OUT="$work/corpus" "$root/../shared/bench/make_corpus.sh" > "$work/corpus.log"
  cp "$app/main.dll" "$app/greet.dll" "$work/corpus/"
  touch "$work/corpus.done"
fi

for w in 23 27; do
  [ -f "$work/corpus-w$w.exe" ] ||
    "$pack" --window-log "$w" "$work/corpus" -o "$work/corpus-w$w.exe"
done
"$pack" "$app" -o "$work/hello.exe"
printf '#include <windows.h>\nint main(void) { return 0; }\n' > "$work/trivial.c"
x86_64-w64-mingw32-gcc -O2 -s "$work/trivial.c" -o "$work/trivial.exe"

# Keep one wineserver alive so that every run sees a warm Wine, as a user's second start does.
export WINEPREFIX="${STOWAWAY_WINEPREFIX:-$root/out/wineprefix}"
wineserver -p 60 || true

# Wine takes a program's TMP and TEMP from the prefix's registry, not from the Linux
# environment, so the runs unpack into the prefix's own temporary folder; what they leave there
# is counted against what was there before.
temp_count() { find "$WINEPREFIX"/drive_c/users/*/Temp -mindepth 1 -maxdepth 1 | wc -l; }
before=$(temp_count)
# wine-run runs programs only from a folder inside out/.
cd "$work"
hyperfine --warmup 1 --runs "$runs" --export-markdown "$work/startup.md" \
  -n "trivial program" "$wine_run $work/trivial.exe" \
  -n "demo launcher (3 files, 212 KB)" "$wine_run $work/hello.exe > /dev/null" \
  -n "corpus launcher, 2^23 window" "$wine_run $work/corpus-w23.exe > /dev/null" \
  -n "corpus launcher, 2^27 window" "$wine_run $work/corpus-w27.exe > /dev/null"
left=$(($(temp_count) - before))

echo
echo "launcher sizes:"
for f in hello corpus-w23 corpus-w27; do
  printf '  %-12s %12s bytes\n' "$f" "$(stat -c %s "$work/$f.exe")"
done
echo "entries the runs left in the temporary folder: $left"
cat "$work/startup.md"
