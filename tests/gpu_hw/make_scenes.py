#!/usr/bin/env python3
"""Writes the GP0 scripts of scenes/ (run it again after changing a scene).

Every scene shows a 320 x 240 15-bit display at VRAM (0, 0) and starts with a
fill of the background word BG, a colour no primitive of any scene uses, so
the differential test can tell drawn words from untouched ones."""
import os

BG = 0x2C63  # r 3, g 3, b 11
BG_RGB = ((BG & 31) << 3, ((BG >> 5) & 31) << 3, ((BG >> 10) & 31) << 3)


def rgb(r, g, b):
    return (b << 16) | (g << 8) | r


def xy(x, y):
    return ((y & 0xFFFF) << 16) | (x & 0xFFFF)


def clut(x, y):
    return (y << 6) | (x >> 4)


def page(px, py, depth, semi=0):
    return (px // 64) | ((py // 256) << 4) | (semi << 5) | (depth << 7)


def uv(u, v):
    return (v << 8) | u


class Scene:
    def __init__(self, name, title):
        self.name, self.lines = name, [f"# {title}", f"# background 0x{BG:04X}"]
        self.gp1(0x00000000, 0x03000000, 0x05000000, 0x06C60260, 0x07040010, 0x08000001)
        self.gp0(0xE1000000, 0xE2000000, 0xE3000000, 0xE4000000 | (511 << 10) | 1023, 0xE5000000, 0xE6000000)
        # A fill's width and height wrap at 1024 and 512: four fills cover VRAM.
        for x, w in ((0, 1008), (1008, 16)):
            for y in (0, 256):
                self.gp0(0x02000000 | rgb(*BG_RGB), xy(x, y), xy(w, 256))

    def note(self, text):
        self.lines.append("# " + text)

    def gp0(self, *words):
        self.lines += [f"GP0 {w & 0xFFFFFFFF:08X}" for w in words]

    def gp1(self, *words):
        self.lines += [f"GP1 {w & 0xFFFFFFFF:08X}" for w in words]

    def upload(self, x, y, w, h, pixels):
        assert len(pixels) == w * h
        if len(pixels) % 2:
            pixels = pixels + [0]
        self.gp0(0xA0000000, xy(x, y), xy(w, h))
        self.gp0(*[pixels[i] | (pixels[i + 1] << 16) for i in range(0, len(pixels), 2)])

    def write(self, folder):
        with open(os.path.join(folder, self.name), "w") as f:
            f.write("\n".join(self.lines) + "\n")


def pal(n, seed):
    # n distinct non-background 15-bit colours; entry 0 stays transparent and
    # entry 1 is black with bit 15.
    out = [0x0000, 0x8000]
    i = 0
    while len(out) < n:
        i += 1
        c = ((i * seed) * 2654435761 >> 7) & 0x7FFF
        if c not in (BG, 0) and c not in out:
            out.append(c | (0x8000 if i % 5 == 0 else 0))
    return out


def scenes():
    out = []

    s = Scene("upload_5bit.gpu", "CPU uploads of every 5-bit channel value, bit 15 clear and set")
    words = []
    for stp in (0, 0x8000):
        for v in range(32):
            words.append(stp | v | ((31 - v) << 5) | (((v * 7) & 31) << 10))
    s.upload(8, 8, 64, 1, words)
    s.upload(8, 9, 32, 2, words)
    s.upload(200, 30, 3, 3, [0x7FFF, 0x8000, 0x0000, 0xFFFF, 0x001F, 0x03E0, 0x7C00, 0x801F, 0x83E0])
    out.append(s)

    s = Scene("wrap_transfer_fill.gpu", "a transfer and a fill that wrap past the right and bottom edges")
    s.upload(1020, 508, 16, 16, [(0x0421 * (i % 29 + 1)) & 0x7FFF | (0x8000 if i % 3 == 0 else 0)
                                 for i in range(256)])
    s.gp0(0x02000000 | rgb(0x80, 0x40, 0xF8), xy(1000 & ~15, 500), xy(48, 24))
    s.gp0(0x02000000 | rgb(0xF8, 0xF8, 0x00), xy(16, 200), xy(32, 16))
    s.note("bring the wrapped corners into the display")
    s.gp0(0x80000000, xy(1008, 496), xy(100, 100), xy(16, 16))
    s.gp0(0x80000000, xy(0, 0), xy(120, 100), xy(24, 16))
    out.append(s)

    s = Scene("copies.gpu", "horizontally overlapping, upward-overlapping and edge-crossing copies")
    s.upload(20, 20, 32, 16, [(0x1234 * (i + 1)) & 0xFFFF for i in range(512)])
    s.gp0(0x80000000, xy(20, 20), xy(28, 20), xy(32, 16))
    s.upload(100, 60, 24, 24, [(0x0F0F + 37 * i) & 0xFFFF for i in range(576)])
    s.gp0(0x80000000, xy(100, 60), xy(100, 52), xy(24, 24))
    s.upload(1010, 120, 14, 8, [(0x5555 + 101 * i) & 0xFFFF for i in range(112)])
    s.upload(0, 120, 10, 8, [(0x2AAA + 57 * i) & 0xFFFF for i in range(80)])
    s.gp0(0x80000000, xy(1010, 120), xy(200, 120), xy(24, 8))
    s.gp0(0x80000000, xy(180, 160), xy(1012, 500), xy(20, 20))
    s.gp0(0x80000000, xy(1012, 500), xy(240, 160), xy(20, 20))
    out.append(s)

    s = Scene("copy_down.gpu", "a copy whose destination overlaps its source further down")
    s.upload(60, 40, 16, 32, [(0x0842 + 71 * i) & 0xFFFF for i in range(512)])
    s.gp0(0x80000000, xy(60, 40), xy(60, 48), xy(16, 32))
    out.append(s)

    s = Scene("flat_opaque.gpu", "opaque flat triangles, quads and rectangles")
    s.gp0(0x20000000 | rgb(0xF8, 0, 0), xy(10, 10), xy(90, 20), xy(30, 70))
    s.gp0(0x20000000 | rgb(0, 0xF8, 0), xy(100, 10), xy(100, 60), xy(150, 10))
    s.gp0(0x28000000 | rgb(0x40, 0x80, 0xC0), xy(160, 10), xy(220, 10), xy(160, 50), xy(220, 50))
    s.gp0(0x60000000 | rgb(0xF8, 0xF8, 0xF8), xy(10, 100), xy(37, 13))
    s.gp0(0x68000000 | rgb(0xF8, 0, 0xF8), xy(60, 100))
    s.gp0(0x70000000 | rgb(0x10, 0x20, 0x30), xy(70, 100))
    s.gp0(0x78000000 | rgb(0xA8, 0x58, 0x08), xy(90, 100))
    s.gp0(0xE3000000 | (120 << 10) | 120, 0xE4000000 | (180 << 10) | 180)
    s.gp0(0x60000000 | rgb(0x88, 0x88, 0x00), xy(100, 100), xy(100, 100))
    s.gp0(0x20000000 | rgb(0, 0x88, 0x88), xy(110, 110), xy(300, 130), xy(130, 220))
    out.append(s)

    s = Scene("sprites.gpu", "4-, 8- and 15-bit sprites with texels 0x0000 and 0x8000")
    c4 = pal(16, 3)
    c8 = pal(256, 5)
    s.upload(0, 480, 16, 1, c4)
    s.upload(0, 481, 256, 1, c8)
    s.upload(640, 0, 8, 32, [((i * 0x1357) & 0xFFFF) for i in range(256)])
    s.upload(704, 0, 16, 32, [((i * 0x9E37) & 0xFFFF) for i in range(512)])
    t15 = [0x0000, 0x8000] + [((i * 0x4F1B) & 0x7FFF) | (0x8000 if i % 7 == 0 else 0) for i in range(1022)]
    t15 = [t if t not in (BG, BG | 0x8000) else 0x1111 for t in t15]
    s.upload(768, 0, 32, 32, t15)
    s.gp0(0xE1000000 | page(640, 0, 0))
    s.gp0(0x65808080, xy(10, 10), (clut(0, 480) << 16) | uv(0, 0), xy(32, 32))
    s.gp0(0xE1000000 | page(704, 0, 1))
    s.gp0(0x65808080, xy(50, 10), (clut(0, 481) << 16) | uv(0, 0), xy(32, 32))
    s.gp0(0xE1000000 | page(768, 0, 2))
    s.gp0(0x65808080, xy(90, 10), uv(0, 0), xy(32, 32))
    s.gp0(0x7D808080, xy(130, 10), uv(8, 8))
    s.gp0(0x75808080, xy(150, 10), uv(3, 5))
    s.note("modulated by a neutral colour, and the same sprite in the 4-bit page at an odd u")
    s.gp0(0x64808080, xy(90, 50), uv(0, 0), xy(32, 32))
    s.gp0(0xE1000000 | page(640, 0, 0))
    s.gp0(0x65808080, xy(10, 50), (clut(0, 480) << 16) | uv(5, 3), xy(27, 29))
    out.append(s)

    s = Scene("texture_window.gpu", "a sprite and a triangle through a texture window")
    s.upload(768, 0, 32, 32, [((i * 0x2F1B) & 0x7FFF) | 0x0421 for i in range(1024)])
    s.gp0(0xE1000000 | page(768, 0, 2))
    s.gp0(0xE2000000 | (0x1C) | (0x1C << 5) | (1 << 10) | (2 << 15))
    s.gp0(0x65808080, xy(10, 10), uv(0, 0), xy(64, 48))
    s.gp0(0x25808080, xy(100, 10), uv(0, 0), xy(180, 10), (page(768, 0, 2) << 16) | uv(80, 0), xy(100, 90),
          uv(0, 80))
    out.append(s)

    s = Scene("mask_bits.gpu", "set-mask drawing, then check-mask drawing over it")
    s.upload(768, 0, 16, 16, [0x8000 | (i * 0x0421 & 0x7FFF) if i % 2 else (i * 0x0843 & 0x7FFF) | 1
                              for i in range(256)])
    s.gp0(0xE6000001)
    s.gp0(0x60000000 | rgb(0xF8, 0, 0), xy(10, 10), xy(40, 40))
    s.gp0(0x20000000 | rgb(0, 0xF8, 0), xy(60, 10), xy(120, 10), xy(60, 60))
    s.gp0(0xE6000000)
    s.gp0(0xE1000000 | page(768, 0, 2))
    s.gp0(0x7D808080, xy(140, 10), uv(0, 0))
    s.gp0(0xE6000002)
    s.gp0(0x60000000 | rgb(0, 0, 0xF8), xy(20, 20), xy(60, 60))
    s.gp0(0x20000000 | rgb(0xF8, 0xF8, 0), xy(50, 5), xy(130, 30), xy(70, 70))
    s.gp0(0x60000000 | rgb(0xF8, 0x80, 0x40), xy(130, 5), xy(40, 40))
    s.gp0(0x80000000, xy(140, 10), xy(10, 80), xy(16, 16))
    s.gp0(0x80000000, xy(10, 80), xy(150, 20), xy(16, 16))
    s.upload(14, 14, 8, 8, [0x7C00 | i for i in range(64)])
    s.gp0(0xE6000003)
    s.gp0(0x60000000 | rgb(0x80, 0x80, 0x80), xy(30, 100), xy(30, 30))
    s.gp0(0x60000000 | rgb(0x08, 0x80, 0x08), xy(40, 110), xy(30, 30))
    s.gp0(0xE6000000)
    s.gp0(0x02000000 | rgb(0xF8, 0xF8, 0xF8), xy(16, 16), xy(16, 8))
    out.append(s)

    s = Scene("gouraud_lines.gpu", "Gouraud triangles and quads, flat, shaded and poly lines")
    s.gp0(0x30F80000, xy(10, 10), 0x0000F800, xy(150, 30), 0x00F80000, xy(40, 120))
    s.gp0(0x38102030, xy(160, 10), 0x00F0E0D0, xy(300, 10), 0x00408020, xy(160, 100), 0x00805010, xy(310, 110))
    s.gp0(0x40F8F8F8, xy(10, 150), xy(300, 170))
    s.gp0(0x40F80080, xy(20, 230), xy(25, 140))
    s.gp0(0x50F80000, xy(10, 200), 0x000000F8, xy(200, 235))
    s.gp0(0x4800F8F8, xy(200, 140), xy(250, 150), xy(240, 200), xy(300, 230), 0x55555555)
    s.gp0(0x58F80000, xy(50, 135), 0x0000F800, xy(150, 135), 0x00F80000, xy(150, 139), 0x55555555)
    out.append(s)

    s = Scene("textured_tris.gpu", "modulated and shaded textured triangles from 4-, 8- and 15-bit pages")
    s.upload(0, 480, 16, 1, pal(16, 11))
    s.upload(0, 481, 256, 1, pal(256, 13))
    s.upload(640, 0, 16, 64, [((i * 0x3A5B) & 0xFFFF) for i in range(1024)])
    s.upload(704, 0, 32, 64, [((i * 0x1D2F) & 0xFFFF) for i in range(2048)])
    s.upload(768, 0, 64, 64, [((i * 0x4F1B) & 0x7FFF) | 0x0421 for i in range(4096)])
    s.gp0(0x24C08040, xy(10, 10), (clut(0, 480) << 16) | uv(0, 0), xy(120, 20), (page(640, 0, 0) << 16) | uv(63, 0),
          xy(30, 110), uv(10, 63))
    s.gp0(0x34F0F0F0, xy(130, 10), (clut(0, 481) << 16) | uv(0, 0), 0x00204080, xy(250, 15),
          (page(704, 0, 1) << 16) | uv(60, 4), 0x00808000, xy(140, 100), uv(3, 60))
    s.gp0(0x2C808080, xy(10, 130), (clut(0, 480) << 16) | uv(0, 0), xy(90, 130), (page(768, 0, 2) << 16) | uv(63, 0),
          xy(10, 200), uv(0, 63), xy(90, 200), uv(63, 63))
    s.gp0(0x3C4080F0, xy(130, 120), 0, 0x0080F040, xy(300, 140), (page(768, 0, 2) << 16) | uv(40, 2), 0x00F04080,
          xy(150, 230), uv(5, 50), 0x00FFFFFF, xy(290, 220), uv(60, 60))
    out.append(s)

    s = Scene("blend_modes.gpu", "the four semi-transparency modes, flat and textured")
    s.gp0(0x60000000 | rgb(0x80, 0x40, 0xC0), xy(0, 0), xy(320, 120))
    s.gp0(0x60000000 | rgb(0x20, 0xF0, 0x60), xy(0, 120), xy(320, 120))
    s.upload(768, 0, 32, 32, [((i * 0x4F1B) & 0x7FFF) | (0x8000 if i % 3 else 0) | 0x0421 for i in range(1024)])
    for m in range(4):
        s.gp0(0xE1000000 | page(768, 0, 2, m))
        x = 10 + 76 * m
        s.gp0(0x62000000 | rgb(0xF0, 0x70, 0x30), xy(x, 10), xy(60, 40))
        s.gp0(0x22000000 | rgb(0x30, 0x90, 0xF0), xy(x, 60), xy(x + 60, 70), xy(x + 10, 110))
        s.gp0(0x32F00000, xy(x, 130), 0x0000F000, xy(x + 60, 140), 0x000000F0, xy(x + 20, 180))
        s.gp0(0x67808080, xy(x, 190), uv(0, 0), xy(32, 32))
        s.gp0(0x26606060, xy(x + 34, 190), uv(0, 0), xy(x + 66, 195), (page(768, 0, 2, m) << 16) | uv(31, 0),
              xy(x + 40, 235), uv(0, 31))
    out.append(s)

    s = Scene("mirrored.gpu", "mirrored sprites (rectangle flip bits) and a triangle with UVs running backwards")
    s.upload(768, 0, 32, 32, [((i * 0x4F1B) & 0x7FFF) | 0x0421 for i in range(1024)])
    s.gp0(0xE1000000 | page(768, 0, 2) | (1 << 12))
    s.gp0(0x65808080, xy(10, 10), uv(31, 0), xy(32, 32))
    s.gp0(0xE1000000 | page(768, 0, 2) | (1 << 13))
    s.gp0(0x65808080, xy(50, 10), uv(0, 31), xy(32, 32))
    s.gp0(0x25808080, xy(100, 10), uv(31, 31), xy(180, 10), (page(768, 0, 2) << 16) | uv(0, 31), xy(100, 90),
          uv(31, 0))
    out.append(s)
    return out


def heavy_frame():
    """The benchmark's frame: about 3,000 sprites, 1,500 Gouraud and 500
    semi-transparent textured triangles, 200 lines and two 64 x 64 uploads."""
    s = Scene("heavy_frame.gpu", "benchmark frame: sprites, Gouraud and semi-transparent textured triangles, lines")
    rnd = 12345

    def r(n):
        nonlocal rnd
        rnd = (rnd * 1103515245 + 12345) & 0x7FFFFFFF
        return (rnd >> 8) % n

    s.upload(0, 480, 16, 1, pal(16, 3))
    s.upload(640, 0, 64, 64, [((i * 0x1357) & 0xFFFF) for i in range(4096)])
    s.upload(768, 0, 64, 64, [((i * 0x4F1B) & 0x7FFF) | (0x8000 if i % 3 else 0) | 0x0421 for i in range(4096)])
    s.gp0(0xE1000000 | page(640, 0, 0))
    for _ in range(3000):
        s.gp0(0x65808080, xy(r(300), r(224)), (clut(0, 480) << 16) | uv(r(200), r(200)), xy(16, 16))
    for _ in range(1500):
        x, y = r(290), r(210)
        s.gp0(0x30000000 | r(0xFFFFFF), xy(x, y), r(0xFFFFFF), xy(x + 30, y + r(30)), r(0xFFFFFF),
              xy(x + r(30), y + 30))
    for i in range(500):
        x, y = r(280), r(200)
        s.gp0(0xE1000000 | page(768, 0, 2, i & 3))
        s.gp0(0x26808080, xy(x, y), uv(0, 0), xy(x + 40, y + 5), (page(768, 0, 2, i & 3) << 16) | uv(63, 0),
              xy(x + 8, y + 40), uv(0, 63))
    for _ in range(200):
        s.gp0(0x40000000 | r(0xFFFFFF), xy(r(320), r(240)), xy(r(320), r(240)))
    return s


if __name__ == "__main__":
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenes")
    for sc in scenes():
        sc.write(here)
        print(sc.name)
    heavy_frame().write(os.path.dirname(os.path.abspath(__file__)))
    print("heavy_frame.gpu")
