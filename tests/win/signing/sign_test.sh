#!/usr/bin/env bash
# A packed launcher signed with osslsigncode and a certificate made here: the signature
# verifies, the signed launcher runs, and a byte flipped inside its payload is refused by the
# signature check (the payload is part of the signed image) and by the launcher itself (the
# frame's checksum), with "Error, couldn't decode attached data." on standard output (where
# the launcher reports) and exit code 2.
# The launcher names its run directories signing_*, so they can be told apart in the prefix's
# Temp folder from those of other tests running meanwhile.
#   sign_test.sh WINE_RUN PACKER OSSLSIGNCODE OPENSSL LAUNCHER WORK_DIR
set -uo pipefail
wine_run=$1 packer=$2 osslsigncode=$3 openssl=$4 launcher=$5 work=$6
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
rm -rf "$work" && mkdir -p "$work" || exit 1
cd "$work" || exit 1

"$openssl" req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Stowaway signing test" \
  -addext "extendedKeyUsage=codeSigning" -keyout key.pem -out cert.pem 2>openssl.log ||
  { cat openssl.log; echo "FAIL: no certificate"; exit 1; }
"$osslsigncode" sign -certs cert.pem -key key.pem -n "Stowaway signing test" \
  -in "$launcher" -out signed.exe >sign.log 2>&1 || { cat sign.log; echo "FAIL: signing"; exit 1; }

# The signature is the image's certificate table, after the sections; the payload is inside one.
"$osslsigncode" verify -in signed.exe -CAfile cert.pem >verify.log 2>&1 ||
  { cat verify.log; fail "the signed launcher does not verify"; }

# A program started from Linux takes TEMP from the prefix's registry: the profile's Temp.
root=$(cd "$(dirname "$wine_run")/.." && pwd)
prefix=${STOWAWAY_WINEPREFIX:-$root/out/wineprefix}
temp=$(ls -d "$prefix"/drive_c/users/*/Temp | grep -v /Public/ | head -n 1)
# Run directories that appeared since the start (one left by an earlier, failed run is not new).
before=$(ls -d "$temp"/signing_* 2>/dev/null | sort)
run_dirs() { comm -13 <(echo "$before") <(ls -d "$temp"/signing_* 2>/dev/null | sort) | grep .; }

"$wine_run" ./signed.exe signed >run.out 2>run.err
code=$?
[ "$code" = 0 ] || fail "the signed launcher exited with $code: $(cat run.err)"
grep -q "signed" run.out || fail "the signed launcher's application did not run: $(cat run.out)"
[ -z "$(run_dirs)" ] || fail "the signed run left $(run_dirs)"

# A byte in the middle of the payload's frame: "QEW" and the zstd magic mark its start.
start=$(LC_ALL=C grep -obUaF "$(printf 'QEW\x28\xb5\x2f\xfd')" signed.exe | head -n 1 | cut -d: -f1)
[ -n "$start" ] || { echo "FAIL: no payload found in signed.exe"; exit 1; }
frame=$("$packer" --list signed.exe | sed -n 's/.*frame \([0-9]*\) bytes.*/\1/p')
[ -n "$frame" ] || { echo "FAIL: the signed launcher does not list"; exit 1; }
at=$((start + 3 + frame / 2))
cp signed.exe flipped.exe
byte=$(od -An -tu1 -j "$at" -N 1 flipped.exe | tr -d ' ')
printf "\\x$(printf %02x $((byte ^ 0xff)))" | dd of=flipped.exe bs=1 seek="$at" conv=notrunc status=none
cmp -s signed.exe flipped.exe && fail "the byte was not flipped"

if "$osslsigncode" verify -in flipped.exe -CAfile cert.pem >flipped-verify.log 2>&1; then
  fail "a flipped payload byte still verifies"
fi
"$wine_run" ./flipped.exe >flipped.out 2>flipped.err
code=$?
[ "$code" = 2 ] || fail "the flipped launcher exited with $code, not 2"
[ "$(tr -d '\r' <flipped.out)" = "Error, couldn't decode attached data." ] && [ ! -s flipped.err ] ||
  fail "the flipped launcher said: $(cat flipped.out) $(cat flipped.err)"
[ -z "$(run_dirs)" ] || fail "the flipped run left $(run_dirs)"

[ "$failures" = 0 ] && echo "signing: all checks passed"
exit $((failures > 0))
