"""The drive-and-capture commands end to end: psxtool interp runs a guest at
the console's pace with the debug server on a free port, in a scratch
working directory. A client injects pad words and a route and reads back
what the guest's own pad reads saw, takes a screenshot, a display-ring
frame as PNG (decoded here) and its raw VRAM copy, saves and reloads a
state, and quits."""
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "pylib"))
import brvdbg  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvtime  # noqa: E402

PNG_SIG = b"\x89PNG\r\n\x1a\n"



def png_rgb(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB PNG without filters."""
    data = open(path, "rb").read()
    assert data[:8] == PNG_SIG, data[:8]
    o, idat, w, h = 8, b"", 0, 0
    while o < len(data):
        n, kind = struct.unpack(">I4s", data[o:o + 8])
        body = data[o + 8:o + 8 + n]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 2), (depth, colour)
        elif kind == b"IDAT":
            idat += body
        o += 12 + n
    raw = zlib.decompress(idat)
    row = 1 + 3 * w
    assert len(raw) == row * h
    rows = []
    for y in range(h):
        line = raw[y * row:(y + 1) * row]
        assert line[0] == 0
        rows.append([tuple(line[1 + 3 * x:4 + 3 * x]) for x in range(w)])
    return w, h, rows


class Run:
    def __init__(self, psxtool, exe, cwd, extra=()):
        self.port = brvdbg.free_port()
        self.p = subprocess.Popen([psxtool, "interp", "--exe", exe, "--debug-port", str(self.port), "--realtime"]
                                  + list(extra), cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.p.stdout.readline()
        assert line == "brevian: debug server LISTENING on 127.0.0.1:%d\n" % self.port, line

    def __call__(self, cmd, **fields):
        return brvdbg.request(cmd, self.port, **fields)

    def wait(self, what, test, timeout=30.0):
        end = brvtime.deadline(timeout)
        while True:
            got = what()
            if test(got):
                return got
            assert time.monotonic() < end, "timed out; last %r" % (got,)
            time.sleep(0.02)

    def wait_frame(self, n):
        return self.wait(lambda: self("frame")["frame"], lambda f: f >= n)

    def quit(self):
        assert self("quit")["ok"]
        assert self.p.wait(timeout=brvtime.seconds(30)) == 0

    def kill(self):
        if self.p.poll() is None:
            self.p.kill()
            self.p.wait()


def pad_word(r):
    return int.from_bytes(bytes.fromhex(r("read_ram", addr="80097500", len=2)["hex"]), "little")


def check_input(r):
    # Nothing injected: the connected pad's own word.
    r.wait(lambda: pad_word(r), lambda w: w == 0xFFFF)
    assert r("set_input", buttons="BFFF")["ok"]  # X held (active low)
    r.wait(lambda: pad_word(r), lambda w: w == 0xBFFF)
    st = r("pad_status")
    assert st["override"] == 0xBFFF and st["override_frames"] == 0 and st["slot0"]["buttons"] == "0xBFFF", st
    assert r("clear_input")["ok"]
    r.wait(lambda: pad_word(r), lambda w: w == 0xFFFF)
    # A route: up for 30 frames, then right for 30, then the pad's own word.
    # The word of every frame is read back from the frame ring afterwards,
    # so no frame is missed however slowly this client polls.
    assert r("set_snapshot", slot=0, addr="80097500")["ok"]
    for frames, buttons in ((30, 0xFFEF), (30, 0xFFDF)):
        assert r("input_route_append", frames=frames, buttons=buttons)["ok"]
    first = r("frame")["frame"] + 1
    r.wait_frame(first)
    assert r("input_route_start")["steps"] == 2
    r.wait(lambda: r("input_route_status"), lambda st: not st["active"], timeout=60)
    last = r.wait_frame(r("frame")["frame"] + 3)
    seen, runs = [], []
    for f in range(first, last):
        got = r("read_frame_ram", frame=f, addr="80097500", len=2)
        assert got["ok"], (f, got)
        w = int.from_bytes(bytes.fromhex(got["hex"]), "little")
        if not seen or seen[-1] != w:
            seen.append(w)
            runs.append(0)
        runs[-1] += 1
    assert seen[-3:] == [0xFFEF, 0xFFDF, 0xFFFF], [hex(x) for x in seen]
    assert runs[-3:-1] == [30, 30], runs
    st = r("input_route_status")
    assert (st["active"], st["index"], st["remaining"]) == (False, 2, 0), st


def check_pictures(r, cwd):
    r.wait_frame(8)
    shot = r("screenshot_file", path="s.png")
    assert shot["ok"], shot
    with open(os.path.join(cwd, "s.png"), "rb") as f:
        assert f.read(8) == PNG_SIG
    w, h, rows = png_rgb(os.path.join(cwd, "s.png"))
    assert (w, h) == (shot["width"], shot["height"]) == (320, 240), shot
    assert rows[0][0] == (248, 0, 0) and rows[h - 1][w - 1] == (248, 0, 0), rows[0][0]

    stats = r("display_ring_stats")
    assert stats["capacity"] == 64 and stats["valid"] > 0, stats
    frame = stats["newest_frame"]
    got = r("display_ring_get", frame=frame, path="ring.png")
    assert got["ok"] and (got["width"], got["height"]) == (320, 240), got
    _, _, rows = png_rgb(os.path.join(cwd, "ring.png"))
    assert {px for row in rows for px in row} == {(248, 0, 0)}

    aux = r("display_ring_aux", frame=frame, path="aux.bin")
    assert aux["ok"] and aux["vram_words"] == 524288, aux
    data = open(os.path.join(cwd, "aux.bin"), "rb").read()
    assert len(data) == 1048576 and data[:2] == b"\x1f\x00", data[:2]

    refused = r("screenshot_file", path="../escape.png")
    assert refused["error"] == "path must be a relative name inside the working directory", refused
    assert not os.path.exists(os.path.join(cwd, "..", "escape.png"))
    # The software renderer composes wide frames, but this program shows none.
    assert r("wide_shot")["error"] == "native-wide not engaged (extra=0; need a wide game frame)"
    assert r("present_shot")["error"] == (
        "present_shot unavailable (headless, or the Vulkan backend which has no present readback)")


def check_states(r):
    # A marker in RAM survives a save and comes back with the load.
    assert r("write_ram", addr="80097600", val="AA")["ok"]
    g0 = r("savestate_status")["generation"]
    assert r("savestate", slot=0, op="save") == {"id": 0, "ok": True, "op": "save", "slot": 0}
    st = r.wait(lambda: r("savestate_status"), lambda s: s["generation"] > g0 and not s["pending"])
    assert (st["last_op"], st["last_ok"], st["last_slot"]) == ("save", 1, 0), st
    assert r("write_ram", addr="80097600", val="BB")["ok"]
    assert r("savestate", slot=0, op="load")["ok"]
    st = r.wait(lambda: r("savestate_status"), lambda s: s["generation"] > g0 + 1 and not s["pending"])
    assert (st["last_op"], st["last_ok"]) == ("load", 1), st
    assert r("read_ram", addr="80097600", len=1)["hex"] == "aa"


def main(psxtool, pad_echo, diag_loop):
    with tempfile.TemporaryDirectory() as cwd:
        os.mkdir(os.path.join(cwd, "states"))
        r = Run(psxtool, pad_echo, cwd, ["--pad0", "0xFFFF", "--states", "states"])
        try:
            check_input(r)
            check_pictures(r, cwd)
            check_states(r)
            assert r("turbo", enabled=1)["enabled"] == 1 and r("turbo_state")["enabled"] == 1
            r.quit()
        finally:
            r.kill()
        # The debug server's own loop program never turns its display on:
        # its frames are shown blank, so the ring holds none of them.
        r = Run(psxtool, diag_loop, cwd)
        try:
            r.wait_frame(8)
            assert r("display_ring_aux", frame=5, path="aux5.bin")["error"] == "frame not in display ring"
            assert r("screenshot_file", path="d.png")["error"] == "display disabled"
            assert r("display_ring_stats")["valid"] == 0
            assert not os.path.exists(os.path.join(cwd, "aux5.bin")) and not os.path.exists(os.path.join(cwd, "d.png"))
            r.quit()
        finally:
            r.kill()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3]))
