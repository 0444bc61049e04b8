#!/usr/bin/env python3
"""check_png_points.py FILE W H X,Y,R,G,B[,TOL] ...: the PNG is W x H 8-bit
RGB and each listed pixel (X, Y from the top left) lies within TOL (4 when
not given) of (R, G, B) in every channel. Prints "ok", or each pixel that
differs; exit 0 when all hold."""
import struct
import sys
import zlib


def rows(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise SystemExit('not a PNG')
    pos, idat, ihdr = 8, b'', None
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b'IHDR':
            ihdr = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        pos += 12 + n
    w, h = ihdr[0], ihdr[1]
    if ihdr[2] != 8 or ihdr[3] != 2:
        raise SystemExit(f'header {ihdr}')
    raw = zlib.decompress(idat)
    stride = 3 * w
    out, prev, i = [], bytearray(stride), 0
    for _ in range(h):
        f = raw[i]
        line = bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - 3] if x >= 3 else 0
            b = prev[x]
            c = prev[x - 3] if x >= 3 else 0
            if f == 1:
                line[x] = (line[x] + a) & 0xFF
            elif f == 2:
                line[x] = (line[x] + b) & 0xFF
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pr) & 0xFF
        out.append(bytes(line))
        prev = line
    return w, h, out


def main():
    path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    pw, ph, px = rows(path)
    if (pw, ph) != (w, h):
        print(f'size {pw}x{ph}, not {w}x{h}')
        return 1
    bad = 0
    for spec in sys.argv[4:]:
        v = [int(s) for s in spec.split(',')]
        x, y, want, tol = v[0], v[1], tuple(v[2:5]), v[5] if len(v) > 5 else 4
        got = tuple(px[y][3 * x:3 * x + 3])
        if any(abs(g - e) > tol for g, e in zip(got, want)):
            print(f'pixel {x},{y} is {got}, not {want}')
            bad += 1
    if not bad:
        print('ok')
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
