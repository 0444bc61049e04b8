#!/usr/bin/env python3
"""check_png_saturated.py FILE X0 Y0 X1 Y1 MIN: at least MIN pixels of the box
[X0, X1) x [Y0, Y1) are strongly coloured (their largest and smallest channel
at least 120 apart), as a colour glyph is and grey text never is. Prints
"coloured ok" or the count found; exit 0 when it holds."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_png_points import rows  # noqa: E402


def main():
    path = sys.argv[1]
    x0, y0, x1, y1, need = map(int, sys.argv[2:7])
    w, h, px = rows(path)
    n = 0
    for y in range(max(0, y0), min(h, y1)):
        line = px[y]
        for x in range(max(0, x0), min(w, x1)):
            r, g, b = line[3 * x], line[3 * x + 1], line[3 * x + 2]
            if max(r, g, b) - min(r, g, b) >= 120:
                n += 1
    if n >= need:
        print('coloured ok')
        return 0
    print(f'coloured {n} of {need}')
    return 1


if __name__ == '__main__':
    sys.exit(main())
