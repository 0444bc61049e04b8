#!/usr/bin/env python3
"""ws_hud_scene end to end: the plain 4:3 picture, the native-wide picture
with the HUD at the wide edges, and the X-squash VRAM with the sprite
squashed about the right third."""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvtime  # noqa: E402

PSXTOOL, EXE, SRC = sys.argv[1:4]


def png_pixels(path):
    """Width, height and RGB rows of an 8-bit RGB PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat = 8, b""
    while pos < len(data):
        n, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, _, ctype = struct.unpack_from(">IIBB", body)
            assert ctype == 2, "RGB expected"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw, stride, bpp = zlib.decompress(idat), w * 3, 3
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * 3:x * 3 + 3]) for x in range(w)])
        prev = line
    return w, h, rows


def channel(v):
    if v >= 248: return 1
    if v == 0: return 0
    return None


COLOURS = {"red": (1, 0, 0), "green": (0, 1, 0), "blue": (0, 0, 1), "yellow": (1, 1, 0), "white": (1, 1, 1),
           "magenta": (1, 0, 1)}
failures = []


def expect(rows, x, y, name, what):
    got = tuple(channel(c) for c in rows[y][x])
    if got != COLOURS[name]:
        failures.append(f"{what}: ({x},{y}) is {rows[y][x]}, not {name}")


def run(args):
    p = subprocess.run([PSXTOOL, "interp", "--exe", EXE, "--frames", "3"] + args, capture_output=True, text=True,
                       timeout=brvtime.seconds(100))
    if p.returncode != 0:
        print(p.stdout, p.stderr)
        sys.exit(f"psxtool interp {' '.join(args)} failed ({p.returncode})")
    return p.stdout


with tempfile.TemporaryDirectory() as tmp:
    plain = os.path.join(tmp, "plain.png")
    run(["--png", plain])
    w, h, rows = png_pixels(plain)
    assert (w, h) == (320, 240), (w, h)
    for x0, x1, y, name in [(8, 39, 12, "red"), (280, 311, 12, "yellow"), (144, 175, 204, "white"),
                            (300, 315, 64, "magenta"), (0, 319, 120, "green")]:
        for x in (x0, x1):
            expect(rows, x, y, name, "plain")
    expect(rows, 7, 12, "blue", "plain")
    expect(rows, 40, 12, "blue", "plain")

    wide = os.path.join(tmp, "wide.png")
    out = run(["--profile", os.path.join(SRC, "native_16x9.toml"), "--png", wide])
    if "widescreen mode=2 aspect=16:9 offset=53 present_width=426" not in out:
        failures.append("native-wide report missing: " + out)
    w, h, rows = png_pixels(wide)
    assert (w, h) == (426, 240), (w, h)
    for x, y in [(2, 60), (213, 60), (423, 60)]:
        expect(rows, x, y, "blue", "wide margins")
    for x, y in [(2, 120), (423, 120)]:
        expect(rows, x, y, "green", "wide margins")
    for x, y in [(8, 8), (39, 8), (8, 23), (39, 23)]:
        expect(rows, x, y, "red", "red box")
    for x in (7, 40, 71):
        expect(rows, x, 12, "blue", "beside the red box")
    red_row = sum(1 for p in rows[12] if tuple(channel(c) for c in p) == COLOURS["red"])
    if red_row != 32:
        failures.append(f"row 12 holds {red_row} red pixels, not 32")
    for x in (386, 417):
        expect(rows, x, 12, "yellow", "yellow box")
    for x in (385, 418):
        expect(rows, x, 12, "blue", "beside the yellow box")
    for x in (197, 228):
        expect(rows, x, 204, "white", "white box")
    for x, y in [(406, 60), (421, 60), (406, 75), (421, 75)]:
        expect(rows, x, y, "magenta", "sprite")
    expect(rows, 406, 76, "blue", "below the sprite")

    vram = os.path.join(tmp, "sq.vram")
    out = run(["--profile", os.path.join(SRC, "squash_16x9.toml"), "--vram", vram])
    if "widescreen mode=1 aspect=16:9 offset=0 present_width=320" not in out:
        failures.append("squash report missing: " + out)
    data = open(vram, "rb").read()
    for y in range(60, 76):
        for x in range(300, 320):
            v = struct.unpack_from("<H", data, (y * 1024 + x) * 2)[0]
            want = 0x7C1F if 305 <= x <= 316 else 0x7C00
            if v != want:
                failures.append(f"squash VRAM ({x},{y}) = 0x{v:04X}, not 0x{want:04X}")
                break

if failures:
    print("\n".join(failures[:40]))
    sys.exit(1)
print("ws_hud_scene: plain, native-wide and squash pictures as expected")
