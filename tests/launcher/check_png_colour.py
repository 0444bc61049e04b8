#!/usr/bin/env python3
"""check_png_colour.py FILE W H R G B: the PNG is W x H 8-bit RGB and every
pixel lies within 1 of (R, G, B). Prints what differs; exit 0 when it holds."""
import struct
import sys
import zlib


def main():
    path, w, h, r, g, b = sys.argv[1], *map(int, sys.argv[2:7])
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        print('not a PNG'); return 1
    pos, idat, ihdr = 8, b'', None
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b'IHDR':
            ihdr = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        pos += 12 + n
    if not ihdr or ihdr[0] != w or ihdr[1] != h or ihdr[2] != 8 or ihdr[3] != 2:
        print('header', ihdr); return 1
    raw = zlib.decompress(idat)
    stride = 3 * w
    want = (r, g, b)
    prev = bytearray(stride)
    exact = bytes(want) * w
    for y in range(h):
        f = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if f == 0 and row == exact:  # the common case, without the loops
            prev = row
            continue
        for i in range(stride):
            left = row[i - 3] if i >= 3 else 0
            up = prev[i]
            if f == 1: row[i] = (row[i] + left) & 255
            elif f == 2: row[i] = (row[i] + up) & 255
            elif f == 3: row[i] = (row[i] + (left + up) // 2) & 255
            elif f == 4:
                ul = prev[i - 3] if i >= 3 else 0
                p = left + up - ul
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - ul)
                pr = left if pa <= pb and pa <= pc else up if pb <= pc else ul
                row[i] = (row[i] + pr) & 255
        for x in range(w):
            px = tuple(row[3 * x:3 * x + 3])
            if any(abs(px[c] - want[c]) > 1 for c in range(3)):
                print(f'pixel {x},{y} is {px}, not {want}'); return 1
        prev = row
    print('ok')
    return 0


sys.exit(main())
