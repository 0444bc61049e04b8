#!/usr/bin/env python3
"""cd_lib_start (the CD library's start-up, old and new releases) for 1200
frames, twice: booted from a disc it makes the boot file of, and loaded by
`psxtool boot --exe` with the drive empty. Each run goes through every frame,
says on the TTY which drive it found, and its mailbox is DONE with no
failure.

    cd_lib_start_test.py PSXTOOL MKDISC EXE
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvscratch  # noqa: E402
import brvtime  # noqa: E402

PSXTOOL, MKDISC, EXE = sys.argv[1:4]
CHECKS = 26
failed = []
d = brvscratch.folder("cd_lib_start.", lambda: bool(failed))

mk = subprocess.run([sys.executable, MKDISC, os.path.join(d, "disc"), "--exe", EXE + "=BRVT_000.01"],
                    capture_output=True, text=True, timeout=brvtime.seconds(120))
if mk.returncode != 0:
    failed.append("mkdisc")
    sys.exit("mkdisc: " + mk.stdout + mk.stderr)

for what, args, line in ((("disc", [os.path.join(d, "disc.cue")], "tty: cd_lib_start: disc"),
                          ("empty drive", ["--exe", EXE], "tty: cd_lib_start: empty drive"))):
    p = subprocess.run([PSXTOOL, "boot"] + args + ["--frames", "1200", "--all-frames"], capture_output=True, text=True,
                       timeout=brvtime.seconds(600))
    out = p.stdout.splitlines()
    ends = [l for l in out if l.startswith("end=")]
    if p.returncode != 0 or not ends or not ends[0].startswith("end=frames frames=1200"):
        failed.append("%s: run %s rc=%d %s" % (what, ends, p.returncode, p.stderr[-2000:]))
    if line not in out:
        failed.append("%s: no line %r" % (what, line))
    if "mailbox=DONE exit=0 checks=%d failures=0" % CHECKS not in out:
        failed.append("%s: %s" % (what, [l for l in out if l.startswith("mailbox=") or "fail" in l]))
for f in failed:
    print("FAIL:", f)
if failed:
    sys.exit(1)
print("ok")
