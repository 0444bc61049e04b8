#!/bin/bash
# tree_without_tests.sh SRC OUT: a tree configured with BREVIAN_TESTS=OFF
# (what a packager configures) configures, and every target's inputs are
# made by some rule (ninja -n). scripts/test.sh builds such a tree whole.
# Exit 0 passed, 1 failed.
set -u
SRC=$1 OUT=$2
rm -rf "$OUT" "$OUT.log"
if ! cmake -S "$SRC" -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVIAN_TESTS=OFF >"$OUT.log" 2>&1; then
    echo "FAIL: the tree without tests does not configure"
    tail -20 "$OUT.log"
    exit 1
fi
if ! ninja -C "$OUT" -n >"$OUT.log" 2>&1; then
    echo "FAIL: the tree without tests has no complete build graph"
    grep -m5 -i "error\|missing" "$OUT.log"
    exit 1
fi
rm -rf "$OUT" "$OUT.log"
echo "the tree without tests configures and its build graph is complete"
