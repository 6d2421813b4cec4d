#!/usr/bin/env bash
# A record whose file cannot be written ends the run with the failure line and the system's
# reason. Windows gives no program a way to make its own writes fail, and this prefix maps no
# device folder; so the host side limits the size of the files the driver may write (16 MiB,
# RLIMIT_FSIZE, inherited by Wine), and the fixture's second record holds 24 MiB. Wine's write
# then fails with EFBIG, which Wine 8 reports as error 31 (ERROR_GEN_FAILURE; a full disk on
# Windows gives 112, ERROR_DISK_FULL), so the code is not pinned down here; the signal that
# comes with it (SIGXFSZ) is ignored here, and an ignored signal stays ignored in the programs
# started. The limit is far above anything else Wine writes (its registry files are under 2 MiB).
#   write_failure_test.sh WINE_RUN DRIVER PAYLOAD WORK_DIR OUT_DIR
# (DRIVER: the payload driver; PAYLOAD: the fixture "large"; both, and WORK_DIR, inside OUT_DIR)
set -euo pipefail
wine_run=$1 driver=$2 payload=$3 work=$4 out=$(cd "$5" && pwd -P)

fail() { echo "FAIL: $*" >&2; exit 1; }

# A path inside OUT_DIR in this prefix's spelling: out/ is drive D:.
windows_path() {
  local relative=${1#"$out"/}
  [ "$relative" != "$1" ] || fail "$1 is not inside $out"
  printf 'D:\\%s' "${relative//\//\\}"
}

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd -P)
run_windows="$(windows_path "$work")\\run"
payload_windows=$(windows_path "$(cd "$(dirname "$payload")" && pwd -P)/$(basename "$payload")")

cd "$work"
set +e
(
  trap '' XFSZ
  ulimit -f $((16 << 10))   # in KiB
  exec "$wine_run" "$driver" extract "$payload_windows" "$run_windows" >stdout.txt 2>stderr.txt
)
code=$?
set -e

expected_start="Error, couldn't unpack file to target path. ([Error "
[ "$code" = 2 ] || fail "exit code $code, expected 2; stderr: $(cat stderr.txt)"
[ ! -s stdout.txt ] || fail "standard output not empty: $(cat stdout.txt)"
[ "$(head -c ${#expected_start} stderr.txt)" = "$expected_start" ] ||
  fail "standard error: $(cat stderr.txt)"
# One line: the code, a space, the system's text (Wine's own wording), the closing parenthesis.
grep -qE '^Error, couldn.t unpack file to target path\. \(\[Error [0-9]+\] .+\)'$'\r''?$' stderr.txt ||
  fail "not one failure line with a code and a text: $(cat stderr.txt)"
[ "$(wc -l <stderr.txt)" = 1 ] || fail "more than one line on standard error: $(cat stderr.txt)"
# The record before was written whole; the failed one stopped at the limit.
[ "$(cat run/main.dll)" = "crafted main" ] || fail "main.dll was not written before the failure"
size=$(stat -c %s run/large.bin)
[ "$size" -lt $((24 << 20)) ] || fail "large.bin has all its $size bytes: the write did not fail"
echo "write failure reported: $(tr -d '\r' <stderr.txt)"
cd "$out"
rm -rf "$work"
