#!/usr/bin/env bash
# Endings of a run that only the system can cause, driven from Linux: Ctrl+C (SIGINT to the
# Wine process group, which Wine delivers to the console handlers as a Ctrl+C event) during
# extraction, during the run and with an application that ignores it; the end of the session
# (wineboot --end-session, which sends the session-end messages to top-level windows); links
# planted in a live run directory; and a launcher at a path of some 1,200 characters, whose own
# process creation faults inside Wine's system library. After each, nothing of the run may be
# left: no run directory in the prefix's Temp folder, no launcher process, and every canary in
# place.
#   endings_test.sh WINE_RUN BIN_DIR CASE      CASE: interrupt-extracting | interrupt-running |
#                                                    interrupt-ignored | session-end |
#                                                    session-end-windowed (the same through
#                                                    the windowed launcher) | links |
#                                                    long-path | program-interrupt (Ctrl+C
#                                                    while a packed console program runs) |
#                                                    kept-interrupt (Ctrl+C while a launcher
#                                                    that keeps its run directory fills the
#                                                    first one: no kept directory may be left) |
#                                                    interrupt-before-child (Ctrl+C once the
#                                                    run is unpacked and confirmed, right before
#                                                    its child's start: no process is created)
#   Further arguments go to the launcher.
set -uo pipefail
wine_run=$1 bin=$2 case=$3
shift 3
root=$(cd "$(dirname "$wine_run")/.." && pwd)
prefix=${STOWAWAY_WINEPREFIX:-$root/out/wineprefix}
work=$(mktemp -d "$PWD/endings-$case.XXXXXX")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cleanup() { [ -n "${fifo_fd:-}" ] && exec 3>&-; rm -rf "$work"; }
trap cleanup EXIT

# A program started from Linux takes TEMP from the prefix's registry: the profile's Temp.
temp=$(ls -d "$prefix"/drive_c/users/*/Temp | grep -v /Public/ | head -n 1)
[ -d "$temp" ] || { echo "no Temp folder in $prefix"; exit 1; }
# Each case runs a launcher of its own name, so its processes can be told from other tests'.
exe_name=e2e_endings.exe
[ "$case" = interrupt-extracting ] && exe_name=e2e_big.exe
# The second form: a packed console program that the parent run starts as its child.
[ "$case" = program-interrupt ] && exe_name=e2e_endings_program.exe
# The windowed launcher, which hears of the session's end only through its window.
[ "$case" = session-end-windowed ] && exe_name=e2e_endings_windowed.exe
# A launcher that keeps its run directory, stopped while it fills its first one.
[ "$case" = kept-interrupt ] && exe_name=e2e_big_kept.exe
# A launcher that waits right before its child's start for the interrupt (gate_wait.cpp).
[ "$case" = interrupt-before-child ] && exe_name=e2e_gate.exe
exe="$bin/$exe_name"
if [ "$case" = long-path ]; then
  # Started from Linux, the launcher's own name is its full path (Windows form, on the drive
  # that maps out/); its folders of 200 characters stay within what Linux allows a name.
  deep=$work
  while [ ${#deep} -lt 1200 ]; do deep=$deep/$(printf 'p%.0s' $(seq 200)); done
  mkdir -p "$deep"
  cp "$exe" "$deep/"
  exe=$deep/$exe_name
fi

# The server runs outside the launcher's process group, so the signal reaches only the run.
WINEPREFIX=$prefix wineserver -p30 2>/dev/null || true

# The endings launchers name their run directories "endings_..."; other tests' launchers, which
# may run meanwhile, make "onefile_..." ones in the same folder.
run_dirs() { ls -d "$temp"/endings_* 2>/dev/null | sort; }
# Processes by command name (Wine names them after the executable); exited ones that nobody has
# reaped yet (zombies) do not count.
launcher_processes() { ps -eo pid=,stat=,comm= | awk -v name="$exe_name" '$2 !~ /^Z/ && $3 == name { print $1 }'; }
before=$(run_dirs)

# Starts the launcher in a process group of its own, output into files, input from a FIFO that
# this script holds open until it lets the application go.
mkfifo "$work/in"
exec 3<>"$work/in"
fifo_fd=1
start=$(date +%s.%N)
setsid "$wine_run" "$exe" "$@" <"$work/in" >"$work/out" 2>"$work/err" 3>&- &
pid=$!

wait_for() {  # wait_for SECONDS COMMAND...: polls until the command succeeds
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.05
  done
}
new_run_dir() { comm -13 <(echo "$before") <(run_dirs) | grep -q .; }
said() { grep -q "$1" "$work/out"; }

case $case in
  interrupt-extracting|kept-interrupt)
    wait_for 30 new_run_dir || fail "no run directory appeared"
    kill -INT -- "-$pid"
    ;;
  interrupt-before-child)
    waiting() { grep -q "waiting for the interrupt" "$work/err"; }
    wait_for 30 waiting || fail "the launcher did not reach its child's start"
    kill -INT -- "-$pid"
    ;;
  interrupt-running|interrupt-ignored|program-interrupt)
    wait_for 30 said started || fail "the application did not start"
    kill -INT -- "-$pid"
    ;;
  session-end|session-end-windowed)
    wait_for 30 said started || fail "the application did not start"
    "$wine_run" wineboot --end-session >/dev/null 2>&1 || true
    ;;
  long-path) ;;
  links)
    wait_for 30 said "main=" || fail "the application did not say where it runs"
    main=$(sed -n 's/^main=//p' "$work/out" | tr -d '\r')
    dir_win=${main%\\*}
    drive=$(echo "${dir_win:0:1}" | tr 'A-Z' 'a-z')
    dir=$(readlink -f "$prefix/dosdevices/$drive:")/$(echo "${dir_win:3}" | tr '\\' '/')
    [ -d "$dir" ] || fail "run directory $dir not found from Linux"
    mkdir -p "$work/outside/sub"
    echo canary >"$work/outside/keep.txt"
    echo canary >"$work/outside/sub/deeper.txt"
    ln -s "$work/outside" "$dir/link-to-dir"
    ln -s "$work/outside/keep.txt" "$dir/link-to-file"
    mkdir -p "$dir/nested"
    ln -s "$work/outside" "$dir/nested/link-below"
    exec 3>&-; fifo_fd=
    ;;
esac

# The launcher must end by itself; a hung one is stopped and counted as a failure.
if ! wait_for 60 eval '! kill -0 $pid 2>/dev/null'; then
  fail "the launcher did not end"
  kill -KILL -- "-$pid" 2>/dev/null
fi
wait "$pid"; status=$?
elapsed=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
echo "case $case: exit status $status after ${elapsed}s"
sed 's/^/  out: /' "$work/out" | head -5
sed 's/^/  err: /' "$work/err" | head -5

# A process ended by its job or by TerminateProcess goes a moment after the call returns (the
# system ends it asynchronously), longer on a loaded machine: gone within 10 s is gone.
no_launcher_processes() { [ -z "$(launcher_processes)" ]; }
wait_for 10 no_launcher_processes || fail "launcher processes left: $(launcher_processes | tr '\n' ' ')"
left=$(comm -13 <(echo "$before") <(run_dirs))
if [ "$case" = links ] && [ -n "$left" ]; then
  # Wine cannot delete a symbolic link (deleting one deletes its target, so the launcher
  # leaves it alone) nor remove a directory that still holds one; on Windows the links go as
  # links. What may stay is the links and the directories that hold them, nothing else.
  others=$(find $left ! -type l ! -type d)
  [ -z "$others" ] || fail "left beside the links: $others"
  rm -rf $left
  left=
fi
[ -z "$left" ] || fail "run directory left behind: $left"

case $case in
  interrupt-extracting|kept-interrupt)
    said started && fail "the application started after the interrupt"
    # An interrupted run says nothing: no message from reading on past the abandoned file.
    [ -s "$work/out" ] && fail "standard output: $(head -c 200 "$work/out")"
    [ -s "$work/err" ] && fail "standard error: $(head -c 200 "$work/err")"
    ;;&
  interrupt-before-child)
    # The shutdown began before the child's start: the launcher parks there, creates nothing,
    # and says nothing else.
    said started && fail "the application started after the interrupt"
    grep -q "creating a process" "$work/err" && fail "a process was created after the interrupt"
    [ "$(tr -d '\r' <"$work/err")" = "waiting for the interrupt" ] || fail "standard error: $(head -c 200 "$work/err")"
    ;;&
  interrupt-*|session-end*|program-interrupt|kept-interrupt)
    # Ended by Ctrl+C: STATUS_CONTROL_C_EXIT, of which a Linux exit status keeps the low byte.
    [ "$status" = $((0xC000013A & 0xFF)) ] || fail "exit status $status, not STATUS_CONTROL_C_EXIT's"
    ;;
  long-path)
    # A run that did not finish never reports success: it ends with the status of the fault
    # (of which a Linux exit status keeps the low byte), or runs the application.
    [ "$status" != 0 ] || said started || fail "exit status 0, yet the application never ran"
    ;;
  links)
    for f in keep.txt sub/deeper.txt; do
      [ "$(cat "$work/outside/$f" 2>/dev/null)" = canary ] || fail "the removal reached outside: $f"
    done
    [ "$status" = 0 ] || fail "exit status $status"
    ;;
esac
[ $failures -eq 0 ] && echo "passed" || exit 1
