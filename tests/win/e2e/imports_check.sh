#!/usr/bin/env bash
# What a packed launcher imports: kernel32 and the C runtime's forwarders, never the shell
# (shell32) or the window libraries (user32, gdi32). Usage: imports_check.sh OBJDUMP EXE
set -euo pipefail
imports=$("$1" -p "$2" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "$imports"
grep -qix 'kernel32.dll' <<<"$imports" || { echo "no kernel32.dll: not an import table?"; exit 1; }
if grep -Eix '(shell32|user32|gdi32)\.dll' <<<"$imports"; then
  echo "the launcher must not import these"
  exit 1
fi
