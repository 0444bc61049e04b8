#!/usr/bin/env bash
# psxtool interp --frames: a bare-metal program runs through the interpreter
# with the GPU, interrupts and timers for N vertical blanks; the PNG of the
# displayed area and the raw VRAM show what it drew by then.
set -euo pipefail
psxtool=$1
exe=$2
halting_exe=$3  # a program that stops before any vertical blank
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out=$("$psxtool" interp --exe "$exe" --frames 4 --png "$dir/f.png" --vram "$dir/f.vram")
echo "$out" | head -2
echo "$out" | grep -q "^end=frames " || { echo "run did not end at the 4th frame"; exit 1; }
echo "$out" | grep -qx "frames=4"
echo "$out" | grep -q " cycles=2257920 "   # 4 x 564,480
python3 - "$dir/f.png" "$dir/f.vram" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n"
pos, idat = 8, b""
while pos < len(data):
    n, kind = struct.unpack(">I4s", data[pos:pos + 8])
    if kind == b"IHDR":
        w, h = struct.unpack(">II", data[pos + 8:pos + 16])
    elif kind == b"IDAT":
        idat += data[pos + 8:pos + 8 + n]
    pos += 12 + n
assert (w, h) == (320, 240), (w, h)
raw = zlib.decompress(idat)
# stb writes filter bytes per row; undo the filters.
rows, prev, at = [], bytearray(w * 3), 0
for _ in range(h):
    f, line = raw[at], bytearray(raw[at + 1:at + 1 + w * 3])
    at += 1 + w * 3
    for i in range(w * 3):
        a = line[i - 3] if i >= 3 else 0
        b, c = prev[i], (prev[i - 3] if i >= 3 else 0)
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + ((a + b) >> 1)) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line)
    prev = line
px = lambda x, y: tuple(rows[y][3 * x:3 * x + 3])
assert px(30, 30) == (248, 0, 0), px(30, 30)
assert px(5, 5) == (16, 32, 64), px(5, 5)
# Blanks 1..3 were seen by the program, the 4th ended the run.
for k, drawn in ((1, True), (2, True), (3, True), (4, False)):
    got = px(20 * k + 5, 155)
    assert (got == (0, 248, 0)) == drawn, (k, got)
vram = open(sys.argv[2], "rb").read()
assert len(vram) == 1048576, len(vram)
assert struct.unpack_from("<H", vram, 2 * (155 * 1024 + 65))[0] == 0x03E0
PY
# A program that ends first is reported, with the frames it got.
exit_code=0
err=$("$psxtool" interp --exe "$halting_exe" --frames 3 2>&1 >/dev/null) || exit_code=$?
test "$exit_code" = 1
echo "$err" | grep -E "the run ended \(halted\) after [0-2] of 3 frames"
if "$psxtool" interp --exe "$exe" --frames 0 2>/dev/null; then echo "--frames 0 accepted"; exit 1; fi
echo "interp frames: all checks passed"
