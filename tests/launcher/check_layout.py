#!/usr/bin/env python3
"""Checks the launcher's layout dump (the scripted driver's "layout:").

    check_layout.py DUMP WxH

The window must be W x H; every window must lie inside its parent (top-level
windows inside the window), every control inside its window, unless that
window scrolls on the axis in question; no two controls of a window may
overlap, and no tooltip may cover the control it explains. Prints "ok" or one line per fault (the window, the control's label
and both rectangles), and exits 1 on a fault.
"""
import shlex
import sys

TOL = 1.0


def parse(path):
    windows, items, viewport, tips = {}, [], None, []
    with open(path) as f:
        for line in f:
            t = shlex.split(line)
            if not t:
                continue
            if t[0] == 'viewport':
                viewport = (float(t[1]), float(t[2]))
            elif t[0] == 'window':
                kv = dict(x.split('=', 1) for x in t[6:])
                windows[t[1]] = {'rect': tuple(map(float, t[2:6])), 'parent': kv['parent'],
                                 'sx': kv['scroll_x'] == '1', 'sy': kv['scroll_y'] == '1', 'popup': kv['popup'] == '1'}
            elif t[0] == 'tooltip_for':
                tips.append(tuple(map(float, t[1:5])))
            elif t[0] == 'item':
                items.append({'window': t[1], 'id': t[2], 'rect': tuple(map(float, t[3:7])), 'label': t[7]})
    return viewport, windows, items, tips


def inside(inner, outer, sx, sy):
    x, y, w, h = inner
    X, Y, W, H = outer
    ok_x = sx or (x >= X - TOL and x + w <= X + W + TOL)
    ok_y = sy or (y >= Y - TOL and y + h <= Y + H + TOL)
    return ok_x and ok_y


def overlap(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    ix = min(ax + aw, bx + bw) - max(ax, bx)
    iy = min(ay + ah, by + bh) - max(ay, by)
    return ix > TOL and iy > TOL


def fmt(r):
    return '(%g,%g %gx%g)' % r


def main():
    dump, size = sys.argv[1], sys.argv[2]
    want = tuple(float(v) for v in size.split('x'))
    viewport, windows, items, tips = parse(dump)
    faults = []
    if viewport != want:
        faults.append('viewport %s, not %s' % (viewport, want))
    screen = (0.0, 0.0) + (viewport or want)
    for name, w in windows.items():
        parent = windows.get(w['parent'])
        if w['parent'] and parent and not w['popup']:
            if not inside(w['rect'], parent['rect'], parent['sx'], parent['sy']):
                faults.append('window %s %s leaves its parent %s %s' % (name, fmt(w['rect']), w['parent'],
                                                                         fmt(parent['rect'])))
        elif not inside(w['rect'], screen, False, False):
            faults.append('window %s %s leaves the window %s' % (name, fmt(w['rect']), fmt(screen)))
    for name, w in windows.items():
        if name.startswith('##Tooltip'):
            for r in tips:
                if overlap(w['rect'], r):
                    faults.append('tooltip %s %s covers its control %s' % (name, fmt(w['rect']), fmt(r)))
    by_window = {}
    for it in items:
        w = windows.get(it['window'])
        if w is None:
            continue
        by_window.setdefault(it['window'], []).append(it)
        if it['rect'][2] <= 0 or it['rect'][3] <= 0:
            continue
        if not inside(it['rect'], w['rect'], w['sx'], w['sy']):
            faults.append('control %r %s leaves its window %s %s' % (it['label'] or it['id'], fmt(it['rect']),
                                                                      it['window'], fmt(w['rect'])))
    for name, its in by_window.items():
        seen = {}
        for it in its:
            seen.setdefault(it['id'], it)  # an id added twice in a frame is one control
        its = [i for i in seen.values() if i['rect'][2] > 0 and i['rect'][3] > 0]
        for i in range(len(its)):
            for j in range(i + 1, len(its)):
                if overlap(its[i]['rect'], its[j]['rect']):
                    faults.append('controls %r %s and %r %s overlap in %s' % (
                        its[i]['label'] or its[i]['id'], fmt(its[i]['rect']), its[j]['label'] or its[j]['id'],
                        fmt(its[j]['rect']), name))
    for f in faults:
        print(f)
    if not faults:
        print('ok')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
