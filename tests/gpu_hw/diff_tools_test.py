#!/usr/bin/env python3
"""psxtool vram-diff and png-diff on small fixtures with known differences."""
import os
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvscratch  # noqa: E402

psxtool = sys.argv[1]
passed = []
tmp = brvscratch.folder("diff_tools_", lambda: not passed)


def vram(words):
    data = bytearray(1024 * 512 * 2)
    for (x, y), w in words.items():
        struct.pack_into("<H", data, 2 * (y * 1024 + x), w)
    return bytes(data)


def png(w, h, pixels):
    raw = b"".join(b"\0" + bytes(c for x in range(w) for c in pixels(x, y)) for y in range(h))
    chunk = lambda k, d: struct.pack(">I", len(d)) + k + d + struct.pack(">I", zlib.crc32(k + d) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def put(name, data):
    path = os.path.join(tmp, name)
    open(path, "wb").write(data)
    return path


def tool(*args):
    p = subprocess.run([psxtool, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return p.returncode, dict(l.split("=", 1) for l in p.stdout.splitlines() if "=" in l), p.stdout


bg = 0x2C63
a = put("a.vram", vram({(x, 0): bg for x in range(4)} | {(5, 2): 0x7FFF, (9, 3): 0x1234}))
# (5,2) one channel off by 1; (9,3) mask bit, green off by 16 and blue by 1; (0,0) drawn by b only.
b = put("b.vram", vram({(x, 0): bg for x in range(4)} | {(0, 0): 0x0001, (5, 2): 0x7FFE, (9, 3): 0x8000 | 0x0C34}))
rc, f, out = tool("vram-diff", a, b, "--background", "2C63")
assert rc == 0, out
want = {"differing_words": "3", "max_channel_delta": "16", "mask_differences": "1",
        "first_difference": "0,0 A=0x2C63 B=0x0001", "drawn_words": str(1024 * 512 - 3), "differing_drawn_words": "3",
        "max_channel_delta_both_drawn": "16"}
bad = {k: (f.get(k), v) for k, v in want.items() if f.get(k) != v}
assert not bad, (bad, out)
rc, f, out = tool("vram-diff", a, a)
assert rc == 0 and f["differing_words"] == "0" and f["first_difference"] == "none", out
rc, _, out = tool("vram-diff", a, put("short.vram", b"\0" * 100))
assert rc == 1 and "not a VRAM dump (100 bytes" in out, out

# 248 against 255 agrees on 5 bits and not on 8; a real difference shows at both.
p1 = put("p1.png", png(4, 2, lambda x, y: (248, 0, 16) if x < 3 else (10, 20, 30)))
p2 = put("p2.png", png(4, 2, lambda x, y: (255, 7, 16) if x < 3 else (10, 20, 30) if y == 0 else (200, 20, 30)))
rc, f, out = tool("png-diff", p1, p2, "--bits", "5", "--background", "10,20,30")
assert rc == 0 and f["differing_pixels"] == "1" and f["first_difference"] == "3,1 A=0A141E B=C8141E", out
assert f["max_channel_delta"] == str((200 >> 3) - (10 >> 3)) and f["drawn_pixels"] == "7", out
rc, f, out = tool("png-diff", p1, p2)
assert rc == 0 and f["differing_pixels"] == "7" and f["first_difference"] == "0,0 A=F80010 B=FF0710", out
rc, _, out = tool("png-diff", p1, put("p3.png", png(3, 2, lambda x, y: (0, 0, 0))))
assert rc == 1 and "sizes differ" in out, out
rc, _, out = tool("png-diff", p1, put("bad.png", b"not a png"))
assert rc == 1 and "not a readable PNG" in out, out
passed.append(True)
print("diff tools: all checks passed")
