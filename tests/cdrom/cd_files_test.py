#!/usr/bin/env python3
"""A disc of a CD-reading guest program (the boot file) and four files of
known content, booted by the BIOS for 1200 frames: every frame runs and the
program's mailbox says DONE with CHECKS checks and no failure.

    cd_files_test.py PSXTOOL MKDISC EXE CHECKS

The files (their pattern is the guests' pat()): DATA/ALPHA.BIN (21 sectors,
the last one partial), BETA.DAT (37 whole sectors at sector 1000), GAMMA.BIN
(5000 bytes, far away at sector 3000) and DATA/SUB/DELTA.BIN (3 sectors and
one byte). cd_iso_files finds them through the file system, cd_irq_read
reads BETA.DAT at its sector.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvscratch  # noqa: E402
import brvtime  # noqa: E402

PSXTOOL, MKDISC, EXE = sys.argv[1:4]
CHECKS = int(sys.argv[4])
failed = []


def pattern(key, size):
    out = bytearray(size)
    k = key * 0x7F4A7C15
    for i in range(size):
        out[i] = ((((i * 0x9E3779B1 + k) & 0xFFFFFFFF) >> 24) ^ (i >> 11)) & 0xFF
    return bytes(out)


d = brvscratch.folder("cd_files.", lambda: bool(failed))
files = [("alpha.bin", 1, 21 * 2048 - 1748, "DATA/ALPHA.BIN"), ("beta.dat", 2, 37 * 2048, "BETA.DAT@1000"),
         ("gamma.bin", 3, 5000, "GAMMA.BIN@3000"), ("delta.bin", 4, 3 * 2048 + 1, "DATA/SUB/DELTA.BIN")]
args = [sys.executable, MKDISC, os.path.join(d, "disc"), "--exe", EXE + "=BRVT_000.01"]
for src, key, size, name in files:
    with open(os.path.join(d, src), "wb") as f:
        f.write(pattern(key, size))
    args += ["--file", os.path.join(d, src) + "=" + name]
mk = subprocess.run(args, capture_output=True, text=True, timeout=brvtime.seconds(120))
if mk.returncode != 0:
    failed.append("mkdisc")
    sys.exit("mkdisc: " + mk.stdout + mk.stderr)

# --all-frames: the machine runs on after the program's verdict, to frame 1200.
p = subprocess.run([PSXTOOL, "boot", os.path.join(d, "disc.cue"), "--frames", "1200", "--all-frames"],
                   capture_output=True, text=True, timeout=brvtime.seconds(600))
out = p.stdout.splitlines()
ends = [l for l in out if l.startswith("end=")]
if p.returncode != 0 or not ends or not ends[0].startswith("end=frames frames=1200"):
    failed.append("run: %s rc=%d %s" % (ends, p.returncode, p.stderr[-2000:]))
want = "mailbox=DONE exit=0 checks=%d failures=0" % CHECKS
if want not in out:
    failed.append("mailbox: %s" % [l for l in out if l.startswith("mailbox=") or "fail" in l])
for f in failed:
    print("FAIL:", f)
if failed:
    sys.exit(1)
print("ok", [l for l in out if l.startswith("mailbox=")][0])
