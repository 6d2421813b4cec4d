#!/usr/bin/env bash
# Packs the demo application (examples/hello, built by the Windows configuration) into a
# launcher and runs it under Wine with the arguments given to `./stowaway demo`.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
app="$root/out/win/examples/hello/app"
exe="$root/out/demo/hello.exe"
mkdir -p "$(dirname "$exe")"
"$root/out/bin/stowaway-pack" --company "Stellwick Labs" --product "Pellamont" \
  --version "3.198.0" --description "Stowaway demo" "$app" -o "$exe"
echo "packed $app into $exe ($(stat -c %s "$exe") bytes); running it:" >&2
# Run from out/demo: wine-run runs programs only from a folder inside out/ (D:\demo).
cd "$(dirname "$exe")"
set +e
"$root/scripts/wine-run" "$exe" "$@"
code=$?
set -e
echo "exit code: $code" >&2
exit "$code"
