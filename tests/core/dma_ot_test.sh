#!/usr/bin/env bash
# The dma_ot guest program: its checks pass under psxtool interp, and a
# picture taken at the 2nd vertical blank shows the primitives it sent by
# DMA (a blue rectangle under a red triangle from the ordering table, a
# green rectangle from a block transfer).
set -euo pipefail
psxtool=$1
exe=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out=$("$psxtool" interp --exe "$exe")
echo "$out" | tail -1
echo "$out" | grep -qx "mailbox=DONE exit=0 checks=13 failures=0"
out=$("$psxtool" interp --exe "$exe" --frames 2 --png "$dir/f.png" --vram "$dir/f.vram")
echo "$out" | grep -qx "frames=2"
python3 - "$dir/f.png" "$dir/f.vram" <<'PY'
import struct, sys
png = open(sys.argv[1], "rb").read()
assert png[:8] == b"\x89PNG\r\n\x1a\n"
assert struct.unpack(">II", png[16:24]) == (320, 240)
vram = open(sys.argv[2], "rb").read()
px = lambda x, y: struct.unpack_from("<H", vram, 2 * (y * 1024 + x))[0]
want = {(20, 20): 0x6102, (50, 45): 0x001F, (120, 100): 0, (210, 155): 0x03E0}
for (x, y), v in want.items():
    assert px(x, y) == v, ((x, y), hex(px(x, y)), hex(v))
PY
echo "dma_ot: all checks passed"
