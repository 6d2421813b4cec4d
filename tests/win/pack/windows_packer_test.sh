#!/usr/bin/env bash
# The Windows packer, stowaway-pack.exe, run under Wine, against the Linux packer on the same
# inputs: the launchers it writes are byte-identical and run; it prints what the Linux packer
# prints (paths in Windows form, UTF-8 to a file, UTF-16 to a console, whatever the names hold);
# it finds its runtime in its own folder, or in ../lib/stowaway; and a failed or interrupted pack
# leaves no output and no scratch directory. Each group of cases is a table.
#   windows_packer_test.sh WINE_RUN LINUX_PACK WINDOWS_PACK WORK ICON NAME=APP_DIR...
# WORK is a fresh folder inside out/ (D: in the test prefix); each application directory is
# copied into it as NAME, so both packers read the same files, each by its own form of the path.
set -uo pipefail
wine_run=$1 linux_pack=$2 win_pack=$3 work=$4 icon=$5
shift 5
root=$(cd "$(dirname "$wine_run")/.." && pwd)
out=$(cd -P "$root/out" && pwd)
prefix=${STOWAWAY_WINEPREFIX:-$root/out/wineprefix}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Linux's exit status keeps the low byte of a Windows exit code.
low_byte() { echo $(($1 & 0xFF)); }

rm -rf "$work"
mkdir -p "$work"
work=$(cd -P "$work" && pwd)
cd "$work" || exit 1
case $work/ in "$out"/*) ;; *) echo "WORK must lie inside $out"; exit 1 ;; esac
# D: maps out/ in the test prefix.
wdir=D:\\$(printf '%s' "${work#"$out"/}" | tr / '\\')
for app in "$@"; do cp -r "${app#*=}" "$work/${app%%=*}"; done
cp "$icon" "$work/app.ico"
# The demo application under a name outside ASCII; and with data enough for several zstd jobs
# (of 1 MiB at --window-log 17), which must come out the same whatever the number of threads.
cp -r "$work/hello" "$work/Ωmega-app"
cp -r "$work/hello" "$work/multi"
head -c 3000000 /dev/urandom | base64 >"$work/multi/data/more.txt"

# The prefix's Temp folder, where the Windows packer makes its scratch directory.
temp=$(ls -d "$prefix"/drive_c/users/*/Temp | grep -v /Public/ | head -n 1)
[ -d "$temp" ] || { echo "no Temp folder in $prefix"; exit 1; }
scratch_dirs() { ls -d "$temp"/stowaway-pack.* 2>/dev/null | sort; }
scratch_before=$(scratch_dirs)

# The arguments in TEXT (words as the shell splits them) for one packer, in args: "{dir}/" the
# work folder; for the Windows packer every slash a backslash (the tables hold none but in paths).
packer_args() {
  local form=$1 text=$2
  eval "args=($text)"
  if [ "$form" = linux ]; then
    args=("${args[@]//\{dir\}\//$work/}")
  else
    args=("${args[@]//\//\\}")
    args=("${args[@]//\{dir\}\\/$wdir\\}")
  fi
}
# What the Windows packer says where the Linux one said FILE's text: paths below the work folder
# in the Windows form, up to the quote that ends them.
windows_form() {
  sed -e "s|$work/|${wdir//\\/\\\\}\\\\|g" -e ':a' -e 's|\(D:\\[^"/]*\)/|\1\\|' -e 'ta' "$1"
}
# Runs one packer: linux or windows, then its arguments; output in $form.out and $form.err
# (the summary's time cut, as it differs from run to run), exit status in $form_status.
pack_run() {
  local form=$1
  shift
  if [ "$form" = linux ]; then "$linux_pack" "$@"; else "$wine_run" "$win_pack" "$@"; fi \
    </dev/null >"$work/$form.out" 2>"$work/$form.err"
  printf -v "${form}_status" '%s' $?
  sed -i -E 's/ in [0-9]+\.[0-9] s/ in T s/' "$work/$form.err"
}

# Launchers: both packers, the same options (the Linux one with the extra options of its column,
# which must not change a byte), the files compared; then the Windows packer's launcher runs. An
# output in a folder of its own has that folder made by the packer.
#   name | output | options | Linux packer's extra options | run arguments | exit code | in the output
while IFS='|' read -r -u 3 name output options extra arguments code expected; do
  [ -n "$name" ] || continue
  mkdir -p "$work/linux/$name" "$work/windows/$name"
  packer_args linux "$options $extra -o {dir}/linux/$name/$output"
  pack_run linux "${args[@]}"
  packer_args windows "$options -o {dir}/windows/$name/$output"
  pack_run windows "${args[@]}"
  [ "$linux_status" = 0 ] || fail "$name: the Linux packer failed: $(cat "$work/linux.err")"
  [ "$windows_status" = 0 ] || fail "$name: the Windows packer failed ($windows_status): $(cat "$work/windows.err")"
  cmp -s "$work/linux/$name/$output" "$work/windows/$name/$output" || fail "$name: the launchers differ"
  cmp -s "$work/linux.err" "$work/windows.err" ||
    fail "$name: the summaries differ: $(cat "$work/linux.err") / $(cat "$work/windows.err")"
  eval "run_args=($arguments)"
  run_out=$("$wine_run" "$work/windows/$name/$output" "${run_args[@]}" 2>&1 </dev/null)
  run_status=$?
  [ "$run_status" = "$(low_byte "$code")" ] || fail "$name: the launcher ended with $run_status, not $code: $run_out"
  [[ $run_out == *"$expected"* ]] || fail "$name: the launcher's output lacks \"$expected\": $run_out"
  echo "launcher $name: packed alike, ran with exit code $run_status"
done 3<<'EOF'
demo|hello.exe|--company "Stellwick Labs" --product Pellamont --version 3.198.0 --description "Stowaway demo" {dir}/hello||one "two words"|0|argument 2: two words
library|probe.exe|--run-dir "{TEMP}\\winpack-{PID}-{RANDOM}" --version 2.1 {dir}/probe||out=library helper exit=7|7|library
program|program.exe|--company "Stellwick Labs" {dir}/program||dep data exit=5|5|data=packed beside the program
window|window.exe|--product "Pellamont Window" {dir}/window||after=10 exit=3|3|
cache|kept.exe|--cache --run-dir "{TEMP}\\winpack_kept_{PAYLOAD_ID}" {dir}/probe||out=kept|0|kept
icon|icon.exe|--icon {dir}/app.ico --execution-level asInvoker {dir}/hello|||0|Hello from the demo application.
level|level.exe|--execution-level highestavailable {dir}/probe||out=level|0|level
code-page|utf8.exe|--code-page utf8 --execution-level asInvoker {dir}/utf8_app||é|42|acp 65001
threads|multi.exe|--level 1 --window-log 17 {dir}/multi|--threads 1||0|Hello from the demo application.
non-ascii|Ωmega-folder/café.exe|{dir}/Ωmega-app|||0|Hello from the demo application.
EOF
rm -rf "$temp"/winpack_kept_*
# The last row's summary, as a file or pipe gets it.
grep -qx 'stowaway-pack: café.exe: 3 files, [0-9]* bytes -> payload [0-9]* bytes ([0-9.]*%), launcher [0-9]* bytes, in T s' "$work/windows.err" ||
  fail "summary of café.exe: $(cat "$work/windows.err")"

# Failures: exit code and message as the Linux packer's, with "{dir}/" in the Windows form
# (D:\...\) where a path is shown. "before" puts a launcher at the output first, which a failed
# pack must leave as it was. A folder the packer made for its output is gone again.
#   name | arguments | exit code | before
mkdir -p "$work/kept-output"
while IFS='|' read -r -u 3 name arguments code before; do
  [ -n "$name" ] || continue
  [ -n "$before" ] && printf 'the launcher before' >"$work/kept-output/café.exe"
  packer_args linux "$arguments"
  pack_run linux "${args[@]}"
  packer_args windows "$arguments"
  pack_run windows "${args[@]}"
  expected=$(windows_form "$work/linux.err")
  [ "$linux_status" = "$code" ] || fail "$name: the Linux packer ended with $linux_status, not $code"
  [ "$windows_status" = "$code" ] || fail "$name: the Windows packer ended with $windows_status, not $code"
  [ "$(cat "$work/windows.err")" = "$expected" ] ||
    fail "$name: the Windows packer said: $(cat "$work/windows.err") (expected: $expected)"
  [ "$(wc -l <"$work/windows.err")" = 1 ] || fail "$name: not one line: $(cat "$work/windows.err")"
  if [ -n "$before" ]; then
    [ "$(cat "$work/kept-output/café.exe")" = 'the launcher before' ] || fail "$name: the output before was changed"
    leftovers=$(ls -A "$work/kept-output" | grep -v '^café\.exe$')
    [ -z "$leftovers" ] || fail "$name: left beside the output: $leftovers"
  fi
  [ ! -e "$work/nowhere" ] || { fail "$name: left the folder made for its output"; rm -rf "$work/nowhere"; }
  echo "failure $name: exit code $windows_status, $(cat "$work/windows.err")"
done 3<<'EOF'
missing application directory|{dir}/Ωmega-missing -o {dir}/café.exe|1|
no output|{dir}/Ωmega-app|2|
output folder missing, made, then removed as the main library is refused|{dir}/no_export -o {dir}/nowhere/Ωmega/café.exe|1|
output inside the application|{dir}/Ωmega-app -o {dir}/Ωmega-app/café.exe|2|
runtime given without the image|--runtime {dir}/Ωmega-app {dir}/Ωmega-app -o {dir}/café.exe|1|
main library without run_code|{dir}/no_export -o {dir}/kept-output/café.exe|1|yes
option without its value|{dir}/Ωmega-app -o {dir}/café.exe --company|2|
value for an option that takes none|--cache=yes {dir}/Ωmega-app -o {dir}/café.exe|2|
unknown option|--frobnicate=3 {dir}/Ωmega-app|2|
level out of range|--level 23 {dir}/Ωmega-app -o {dir}/café.exe|2|
EOF

# The runtime: the packer's own folder when the launcher image is there (every case above),
# else ../lib/stowaway; without either, an error naming the path it looked for.
runtime_dir=$(dirname "$win_pack")
mkdir -p "$work/installed/bin" "$work/installed/lib/stowaway" "$work/installed/linux" "$work/alone"
cp "$win_pack" "$work/installed/bin/"
cp "$runtime_dir/launcher-console.exe" "$runtime_dir/launcher-windowed.exe" "$work/installed/lib/stowaway/"
"$wine_run" "$work/installed/bin/stowaway-pack.exe" -q "$wdir\\hello" -o "$wdir\\installed\\hello.exe" </dev/null
"$linux_pack" -q "$work/hello" -o "$work/installed/linux/hello.exe"
cmp -s "$work/installed/hello.exe" "$work/installed/linux/hello.exe" ||
  fail "the packer in bin/ did not pack alike with ../lib/stowaway"
cp "$win_pack" "$work/alone/"
alone_err=$("$wine_run" "$work/alone/stowaway-pack.exe" "$wdir\\hello" -o "$wdir\\alone.exe" 2>&1 </dev/null)
alone_status=$?
[ "$alone_status" = 1 ] &&
  [ "$alone_err" = "stowaway-pack: error: launcher runtime incomplete: \"$wdir\\alone\\..\\lib\\stowaway\\launcher-console.exe\" is missing (build the Windows side, or give --runtime)" ] ||
  fail "a packer without a runtime said ($alone_status): $alone_err"

# --stamp: the Windows packer, looking at files through its own calls, packs exactly when
# something has changed: when it packs, the summary line says so; when not, it says nothing and
# the launcher is the same file.
#   change made before the run | packs
mkdir -p "$work/stamped"
launcher_state() { stat -c '%i %y' "$work/stamped/hello.exe" 2>/dev/null; }
while IFS='|' read -r -u 3 change packs; do
  [ -n "$change" ] || continue
  case $change in
    "a data file added") printf 'first bytes' >"$work/hello/data/stamp-probe.txt" ;;
    "a data file rewritten") printf 'other bytes' >"$work/hello/data/stamp-probe.txt" ;;
    "the launcher removed") rm "$work/stamped/hello.exe" ;;
  esac
  before=$(launcher_state)
  "$wine_run" "$win_pack" "$wdir\\hello" -o "$wdir\\stamped\\hello.exe" --stamp "$wdir\\stamped\\hello.stamp" \
    </dev/null >"$work/stamp.out" 2>"$work/stamp.err" || fail "stamp, $change: the packer failed: $(cat "$work/stamp.err")"
  if [ "$packs" = yes ]; then
    grep -q '^stowaway-pack: hello.exe: ' "$work/stamp.err" || fail "stamp, $change: did not pack: $(cat "$work/stamp.err")"
    [ "$(launcher_state)" != "$before" ] || fail "stamp, $change: the launcher was not written"
  else
    [ ! -s "$work/stamp.err" ] && [ ! -s "$work/stamp.out" ] || fail "stamp, $change: said $(cat "$work/stamp.err")"
    [ "$(launcher_state)" = "$before" ] || fail "stamp, $change: the launcher was written again"
  fi
  echo "stamp: $change: packs $packs"
done 3<<'EOF'
nothing before the first pack|yes
nothing|no
a data file added|yes
a data file rewritten|yes
nothing, after those|no
the launcher removed|yes
EOF

# A console gets UTF-16: run in a terminal (script(1)), Wine's console shows what the packer
# wrote with WriteConsoleW, which bytes of UTF-8 written to it would not be. (It draws the text
# with cursor movements, which stand for some blanks; the line is checked from its path on.)
console=$(LANG=C.UTF-8 script -qec "stty cols 500; $(printf '%q ' "$wine_run" "$win_pack" "$wdir\\Ωmega-missing" -o x.exe)" /dev/null |
  sed -E 's/\x1b\[[?0-9;]*[A-Za-z]//g' | tr -d '\r')
[[ $console == *"application directory \"$wdir\\Ωmega-missing\" does not exist"* ]] ||
  fail "the console showed: $console"

# Ctrl+C while compressing (SIGINT to Wine's process group, which Wine delivers to the console
# handler): the packer unwinds, ends with STATUS_CONTROL_C_EXIT and leaves none of its outputs,
# nor the files it was writing. The payload is written as it is compressed, so its file shows
# that compression is under way. The server runs outside the group.
WINEPREFIX=$prefix wineserver -p30 2>/dev/null || true
mkdir -p "$work/interrupted"
head -c 40000000 /dev/urandom | base64 >"$work/multi/data/more.txt"
setsid "$wine_run" "$win_pack" "$wdir\\multi" -o "$wdir\\interrupted\\café.exe" \
  --payload-out "$wdir\\interrupted\\café.bin" </dev/null >"$work/int.out" 2>"$work/int.err" &
pid=$!
wait_for() {  # wait_for SECONDS COMMAND...: polls until the command succeeds
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.05
  done
}
writing() { ls -A "$work/interrupted" | grep -q .; }
wait_for 30 writing || fail "the packer did not start writing"
sleep 0.5
kill -INT -- "-$pid"
ended() { ! kill -0 "$pid" 2>/dev/null; }
wait_for 60 ended || { fail "the interrupted packer did not end"; kill -KILL -- "-$pid"; }
wait "$pid"
status=$?
[ "$status" = "$(low_byte 0xC000013A)" ] || fail "interrupted: exit status $status, not STATUS_CONTROL_C_EXIT's"
[ "$(cat "$work/int.err")" = "stowaway-pack: error: interrupted" ] || fail "interrupted: said $(cat "$work/int.err")"
[ -z "$(ls -A "$work/interrupted")" ] || fail "interrupted: left $(ls -A "$work/interrupted")"

# Nothing of any run above stays in the Temp folder.
left=$(comm -13 <(echo "$scratch_before") <(scratch_dirs))
[ -z "$left" ] || fail "scratch directories left: $left"

[ $failures -eq 0 ] && { echo "passed"; rm -rf "$work"; } || exit 1
