#!/bin/sh
# cd_commands through psxtool interp on a disc made here, as a cue sheet and
# as a CHD: both runs must end with the program's passing mailbox.
set -e
psxtool=$1 mkdisc=$2 python=$3 exe=$4
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
"$python" -c "
import sys
n = 40 * 2048
sys.stdout.buffer.write(bytes(((i * 31) ^ (i >> 8) ^ (i >> 16)) & 0xFF for i in range(n)))" > "$d/pat.bin"
"$python" "$mkdisc" "$d/disc" --file "$d/pat.bin=PAT.BIN@1000" --chd cdlz > "$d/mkdisc.log" 2>&1 || { cat "$d/mkdisc.log"; exit 1; }
for img in "$d/disc.cue" "$d/disc.cdlz.chd"; do
    "$psxtool" interp --exe "$exe" --disc "$img" > "$d/out.txt" 2>&1 || true
    if ! grep -q '^mailbox=DONE exit=0 checks=[0-9]* failures=0$' "$d/out.txt"; then
        echo "$img:"; cat "$d/out.txt"; exit 1
    fi
    tail -1 "$d/out.txt"
done
