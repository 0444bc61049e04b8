"""Runs brevian headless on a disc and drives it over its debug port: waits
for a frame (the `frame` counter), writes a screenshot of the display with
`screenshot_file`, ends the run with `quit` and says what the picture shows.

    python3 tools/pylib/brvdemo.py --brevian build/bin/brevian \\
        --disc build/discs/host_demo.cue --out build/run/frame.png \\
        [--frames 600] [--table tests/host/demo/scene.tsv] [--log FILE] \\
        [--memcard-dir DIR] [-- BREVIAN-OPTIONS...]

The screenshot path is relative to the current folder (the debug server
writes only inside its working directory, which is this one). With --table,
the picture's pixels are compared with the table's points (x, y, r, g, b and
a name per line, tab-separated; each channel within 12).

Exit 0 when the run went as asked (and every point matched), 1 when not,
77 when this build cannot run it (no bundled BIOS image, or a BIOS without a
service the program calls)."""
import argparse
import json
import os
import socket
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import brvdbg  # noqa: E402

SKIP = 77
REPORT = "psx_last_run_report.json"
TOLERANCE = 12


class RunFailed(Exception):
    pass


def read_png_rgb(path):
    """Width, height and rows of (r, g, b) of an 8-bit RGB PNG whose rows
    use filter 0 (the runtime's own writer)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise RunFailed("%s is not a PNG" % path)
    pos, idat, w, h = 8, b"", 0, 0
    while pos + 8 <= len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
            if (depth, colour) != (8, 2):
                raise RunFailed("%s: not 8-bit RGB" % path)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = 1 + 3 * w
    if len(raw) != h * stride:
        raise RunFailed("%s: %d bytes of pixels for %d x %d" % (path, len(raw), w, h))
    rows = []
    for y in range(h):
        row = raw[y * stride:(y + 1) * stride]
        if row[0] != 0:
            raise RunFailed("%s: row %d uses filter %d" % (path, y, row[0]))
        rows.append([tuple(row[1 + 3 * x:4 + 3 * x]) for x in range(w)])
    return w, h, rows


def read_table(path):
    points = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            x, y, r, g, b, what = line.rstrip("\n").split("\t", 5)
            points.append((int(x), int(y), (int(r), int(g), int(b)), what))
    return points


def compare(rows, points):
    """The points whose colour is off, as lines."""
    bad = []
    for x, y, want, what in points:
        if y >= len(rows) or x >= len(rows[y]):
            bad.append("%s (%d, %d): outside the picture" % (what, x, y))
            continue
        got = rows[y][x]
        if any(abs(a - b) > TOLERANCE for a, b in zip(got, want)):
            bad.append("%s (%d, %d): %s, expected %s" % (what, x, y, got, want))
    return bad


def log_tail(path, n=30):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-n:])
    except OSError:
        return ""


def drive(args, port, proc):
    deadline = time.monotonic() + args.timeout

    def ask(cmd, **fields):
        while True:
            if proc.poll() is not None:
                raise RunFailed("brevian exited (%d) before '%s' was answered" % (proc.returncode, cmd))
            try:
                return brvdbg.request(cmd, port, timeout=10.0, **fields)
            except brvdbg.DebugError:
                if time.monotonic() > deadline:
                    raise RunFailed("no answer to '%s' on port %d within %d s" % (cmd, port, args.timeout))
                time.sleep(0.1)

    while True:
        frame = ask("frame", id=1)["frame"]
        if frame >= args.frames:
            break
        if time.monotonic() > deadline:
            raise RunFailed("frame %d after %d s, waiting for %d" % (frame, args.timeout, args.frames))
        time.sleep(0.05)
    shot = ask("screenshot_file", id=2, path=args.out)
    if not shot.get("ok"):
        raise RunFailed("screenshot_file: %s" % shot.get("error"))
    bye = ask("quit", id=3)
    if not bye.get("ok"):
        raise RunFailed("quit: %s" % bye)
    try:
        rc = proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        raise RunFailed("brevian still running 15 s after quit")
    if rc != 0:
        raise RunFailed("brevian exited %d after quit" % rc)
    # The last-run report (asked for in the working folder, PSX_DIAG_DIR)
    # names what ended the run.
    try:
        with open(REPORT) as f:
            origin = json.load(f).get("exit_origin")
    except (OSError, ValueError) as e:
        raise RunFailed("no readable %s after quit: %s" % (REPORT, e))
    if origin != "tcp_quit":
        raise RunFailed("%s says exit_origin %r, not 'tcp_quit'" % (REPORT, origin))
    return frame, shot


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--brevian", required=True)
    ap.add_argument("--disc", required=True)
    ap.add_argument("--out", required=True, help="screenshot path, relative to this folder")
    ap.add_argument("--frames", type=int, default=600)
    ap.add_argument("--table", help="points and colours the picture must show")
    ap.add_argument("--log", help="brevian's output (default: beside the screenshot)")
    ap.add_argument("--memcard-dir")
    ap.add_argument("--timeout", type=int, default=90, help="seconds for the whole run")
    ap.add_argument("extra", nargs="*", help="more brevian options, after --")
    args = ap.parse_args(argv)

    if os.path.isabs(args.out) or ".." in args.out.split("/"):
        sys.stderr.write("brvdemo: --out must be a path inside this folder: %s\n" % args.out)
        return 1
    bios = os.path.join(os.path.dirname(os.path.abspath(args.brevian)), "bios", "openbios.bin")
    if not os.path.isfile(bios):
        print("SKIP: no bundled BIOS image at %s" % bios)
        return SKIP
    if not os.path.isfile(args.disc):
        sys.stderr.write("brvdemo: no disc image %s\n" % args.disc)
        return 1
    out_dir = os.path.dirname(args.out)
    if out_dir:
        os.makedirs(out_dir, exist_ok=True)
    for stale in (args.out, REPORT):
        if os.path.exists(stale):
            os.remove(stale)
    log = args.log or os.path.join(out_dir, "brevian.log")
    port = brvdbg.free_port()
    cmd = [args.brevian, "--headless", "--disc", args.disc, "--debug-port", str(port)]
    if args.memcard_dir:
        cmd += ["--memcard-dir", os.path.abspath(args.memcard_dir)]
    cmd += args.extra
    print("brvdemo: %s (output in %s)" % (" ".join(cmd), log))
    sys.stdout.flush()
    with open(log, "wb") as logf:
        env = dict(os.environ, PSX_DIAG_DIR=os.getcwd())
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=logf, stderr=subprocess.STDOUT, env=env)
        try:
            frame, shot = drive(args, port, proc)
        except RunFailed as e:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            tail = log_tail(log)
            if " is not available" in tail:
                print("SKIP: the BIOS lacks a service the program calls")
                return SKIP
            sys.stderr.write("brvdemo: %s\n--- last lines of %s\n%s" % (e, log, tail))
            return 1
    w, h, rows = read_png_rgb(args.out)
    print("brvdemo: frame %d of %s: a %d x %d picture at %s" % (frame, args.disc, w, h, os.path.abspath(args.out)))
    if (w, h) != (shot["width"], shot["height"]):
        sys.stderr.write("brvdemo: the file is %d x %d, the reply said %d x %d\n" % (w, h, shot["width"],
                                                                                    shot["height"]))
        return 1
    if not args.table:
        return 0
    points = read_table(args.table)
    bad = compare(rows, points)
    shown = "; ".join(p[3] for p in points)
    if bad:
        sys.stderr.write("brvdemo: %d of %d points differ from %s:\n  %s\n" % (len(bad), len(points), args.table,
                                                                              "\n  ".join(bad)))
        return 1
    print("brvdemo: it shows what %s lists (%d points: %s)" % (os.path.basename(args.table), len(points), shown))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
