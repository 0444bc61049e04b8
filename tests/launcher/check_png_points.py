#!/usr/bin/env python3
"""check_png_points.py FILE W H SPEC ...: the PNG is W x H 8-bit RGB, decoded
once for every check:
  X,Y,R,G,B[,TOL]             the pixel (X, Y from the top left) lies within
                              TOL (4 when not given) of (R, G, B) in every
                              channel;
  X0,Y0,X1,Y1,R,G,B,MIN,MAX   between MIN and MAX pixels of the box
                              [X0, X1) x [Y0, Y1) lie within 8 of (R, G, B),
                              as the solid strokes of text or a mark drawn in
                              that colour do.
Prints "ok", or each check that fails; exit 0 when all hold."""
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


def near(p, want, tol):
    return all(abs(a - b) <= tol for a, b in zip(p, want))


def main():
    path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    pw, ph, px = rows(path)
    if (pw, ph) != (w, h):
        print(f'size {pw}x{ph}, not {w}x{h}')
        return 1
    bad = 0
    for spec in sys.argv[4:]:
        v = [int(s) for s in spec.split(',')]
        if len(v) in (5, 6):
            x, y, want, tol = v[0], v[1], tuple(v[2:5]), v[5] if len(v) > 5 else 4
            got = tuple(px[y][3 * x:3 * x + 3])
            if not near(got, want, tol):
                print(f'pixel {x},{y} is {got}, not {want}')
                bad += 1
        elif len(v) == 9:
            x0, y0, x1, y1, want, lo, hi = v[0], v[1], v[2], v[3], tuple(v[4:7]), v[7], v[8]
            n = sum(1 for y in range(max(0, y0), min(h, y1)) for x in range(max(0, x0), min(w, x1))
                    if near(px[y][3 * x:3 * x + 3], want, 8))
            if not lo <= n <= hi:
                print(f'{n} pixels near {want} in {x0},{y0}-{x1},{y1}, not {lo} to {hi}')
                bad += 1
        else:
            print(f'bad check {spec}')
            bad += 1
    if not bad:
        print('ok')
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
