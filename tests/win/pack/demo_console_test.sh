#!/usr/bin/env bash
# The demo application on a console: run in a terminal (script(1)), its arguments show as typed,
# which only WriteConsoleW gives (UTF-8 bytes written to a console show in its code page, and the
# C runtime's wide output stops at the first character outside ASCII). Through a pipe they come
# as UTF-8, which pack_test checks.
#   demo_console_test.sh WINE_RUN LAUNCHER
set -uo pipefail
wine_run=$1 launcher=$2

# Wine's console draws with escape sequences (the cursor hidden and shown around each write),
# removed here with the carriage returns. Wine 8 shows a character outside the BMP (a surrogate
# pair) as two U+FFFD where Windows shows the character itself, so the arguments keep to the BMP.
shown=$(LANG=C.UTF-8 script -qec "stty cols 500; $(printf '%q ' "$wine_run" "$launcher" 'Ωmega' 'été 日本')" /dev/null |
  sed -E 's/\x1b\[[?0-9;]*[A-Za-z]//g' | tr -d '\r')
failures=0
for line in 'Hello from the demo application.' 'argument 1: Ωmega' 'argument 2: été 日本'; do
  grep -qxF -- "$line" <<<"$shown" || { echo "FAIL: the console lacks the line \"$line\""; failures=$((failures + 1)); }
done
[ $failures -eq 0 ] && echo "passed" || { echo "the console showed:"; echo "$shown"; exit 1; }
