#!/usr/bin/env bash
# psxtool gpu-replay of the committed scene: the PNG of the displayed area
# shows each primitive kind with the colours the console draws.
set -euo pipefail
psxtool=$1
scene=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out=$("$psxtool" gpu-replay "$scene" --vram "$dir/scene.vram" --png "$dir/scene.png")
echo "$out"
# Every pixel of the scene's VRAM: a change here is a change in what is drawn
# (look at the PNG before taking the new value).
echo "$out" | grep -qx "vram_crc32=0xA1413558" || { echo "scene VRAM changed"; exit 1; }
# A 24-bit display shows the uploaded bytes as RGB triplets.
cat > "$dir/rgb24.gpu" <<'SCRIPT'
GP1 03000000
GP1 08000011
GP0 A0000000
GP0 00000000
GP0 00010003
GP0 44332211
GP0 00006655
SCRIPT
"$psxtool" gpu-replay "$dir/rgb24.gpu" --vram "$dir/rgb24.vram" --png "$dir/rgb24.png"
python3 - "$dir/scene.png" "$dir/rgb24.png" <<'PY'
import struct, sys, zlib

def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 2), "expected 8-bit RGB"
        elif kind == b"IDAT":
            idat += body
    raw, rows, prev, at = zlib.decompress(idat), [], bytearray(w * 3), 0
    for _ in range(h):
        f, line = raw[at], bytearray(raw[at + 1:at + 1 + w * 3])
        at += 1 + w * 3
        for i in range(w * 3):
            a = line[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + ((a + b) >> 1)) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return w, h, rows

w, h, rows = read_png(sys.argv[1])
assert (w, h) == (320, 240), (w, h)
px = lambda x, y: tuple(rows[y][3 * x:3 * x + 3])
# Displayed colours are the 5-bit channels shifted up by 3.
checks = {
    "background fill": ((5, 5), (16, 32, 64)),
    "flat triangle": ((30, 30), (248, 0, 0)),
    "flat triangle, outside its hypotenuse": ((50, 80), (16, 32, 64)),
    "Gouraud triangle, red corner": ((120, 20), (248, 0, 0)),
    "textured quad, white texel": ((241, 21), (248, 248, 248)),
    "textured quad, yellow texel": ((299, 79), (248, 248, 0)),
    "average-blended rectangle over the background": ((65, 65), (128, 136, 152)),
    "additive triangle": ((160, 150), (112, 128, 64)),
    "subtractive triangle": ((240, 150), (16, 0, 0)),
    "flat line start": ((10, 230), (248, 248, 248)),
}
bad = [f"{name}: {px(*xy)} at {xy}, want {want}" for name, (xy, want) in checks.items() if px(*xy) != want]
assert not bad, "\n".join(bad)
if len(sys.argv) > 2:
    w, h, rows = read_png(sys.argv[2])
    assert (w, h) == (320, 240), (w, h)
    got = [tuple(rows[0][3 * x:3 * x + 3]) for x in range(3)]
    assert got == [(0x11, 0x22, 0x33), (0x44, 0x55, 0x66), (0, 0, 0)], got
print("scene: all checks passed")
PY
