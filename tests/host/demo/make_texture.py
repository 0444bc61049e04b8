#!/usr/bin/env python3
"""Writes host_demo's texture: a 15-bit TIM of 32x32 texels (four quadrants of
checkers in four colours) for VRAM (640, 0), padded to two sectors."""
import struct
import sys


def rgb15(r, g, b):
    return (r >> 3) | (g >> 3) << 5 | (b >> 3) << 10


def main():
    out = sys.argv[1]
    colours = [rgb15(240, 240, 240), rgb15(32, 160, 240), rgb15(240, 64, 64), rgb15(64, 200, 64)]
    px = []
    for y in range(32):
        for x in range(32):
            quadrant = (y >= 16) * 2 + (x >= 16)
            dark = ((x >> 2) + (y >> 2)) & 1
            c = colours[quadrant]
            px.append(c if not dark else (c >> 1) & 0x3DEF)
    body = struct.pack("<IHHHH", 12 + 32 * 32 * 2, 640, 0, 32, 32) + struct.pack("<1024H", *px)
    data = struct.pack("<II", 0x10, 2) + body
    data += bytes(4096 - len(data))
    tmp = out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    import os
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
