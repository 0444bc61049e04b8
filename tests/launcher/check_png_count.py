#!/usr/bin/env python3
"""check_png_count.py FILE X0 Y0 X1 Y1 R G B MIN [TOL]: at least MIN pixels
of the box [X0, X1) x [Y0, Y1) lie within TOL (8 when not given) of
(R, G, B) in every channel, as the solid strokes of text or a mark drawn in
that colour do. Prints "count ok" or the count found; exit 0 when it holds."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_png_points import rows  # noqa: E402


def main():
    path = sys.argv[1]
    x0, y0, x1, y1, r, g, b, need = map(int, sys.argv[2:10])
    tol = int(sys.argv[10]) if len(sys.argv) > 10 else 8
    w, h, px = rows(path)
    n = 0
    for y in range(max(0, y0), min(h, y1)):
        line = px[y]
        for x in range(max(0, x0), min(w, x1)):
            p = line[3 * x:3 * x + 3]
            if abs(p[0] - r) <= tol and abs(p[1] - g) <= tol and abs(p[2] - b) <= tol:
                n += 1
    if n >= need:
        print("count ok")
        return 0
    print(f"{n} pixels near ({r}, {g}, {b}) in {x0},{y0}-{x1},{y1}, fewer than {need}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
