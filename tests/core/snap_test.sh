#!/usr/bin/env bash
# psxtool snap: a snapshot saved after a guest run loads into a fresh bare
# machine with the digests the round trip reports; a cut file and a damaged
# section are refused with their reject lines and exit code 1.
set -euo pipefail
psxtool=$1
exe=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
save=$("$psxtool" snap save s.bxsp --exe "$exe")
echo "$save" | grep -qE "^snapshot=s.bxsp bytes=$(stat -c %s s.bxsp)$"
test "$(echo "$save" | grep -c '^tag=')" = 18
echo "$save" | grep -qx "tag=12 flags=1 stored=[0-9]* raw=391"
info=$("$psxtool" snap info s.bxsp)
echo "$info" | grep -q "^magic=50535842 version=7 .* sections=18$"
load=$("$psxtool" snap load s.bxsp 2>/dev/null)
trip=$("$psxtool" snap roundtrip --exe "$exe" 2>/dev/null)
echo "$trip" | grep -q "^roundtrip=identical bytes="
test "$(echo "$trip" | grep -E '_sha256=|cpu_crc32=')" = "$load"
echo "$load" | grep -q "^cpu_crc32="

head -c 35 s.bxsp > t.bxsp
code=0
err=$("$psxtool" snap load t.bxsp 2>&1) || code=$?
test "$code" = 1
test "$err" = "boot_state: reject — bad size 35 for t.bxsp"
# Flags 2 on the first section (offset 36 + 4).
cp s.bxsp d.bxsp
printf '\x02' | dd of=d.bxsp bs=1 seek=40 conv=notrunc status=none
for sub in info load; do
  code=0
  err=$("$psxtool" snap $sub d.bxsp 2>&1) || code=$?
  test "$code" = 1
  test "$err" = "boot_state: reject — d.bxsp: section 1 (tag 1): flags 2"
done
echo "psxtool snap: all checks passed"
