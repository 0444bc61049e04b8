#!/usr/bin/env python3
"""The overlay worker's thread and join through brevian headless:

  * the executable copied into a folder whose path is over 767 bytes: the
    capture path is refused twice, start-up ends with
    "brevian: overlay cache init failed: overlay capture path exceeds runtime
    limit" and exit code 1;
  * a profile with the overlay cache off starts no worker (no capture store
    line) and the run goes on to the disc.

usage: overlay_worker_e2e.py BREVIAN GAME_TOML DISC"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvtime  # noqa: E402


def main():
    brevian, toml, disc = sys.argv[1:4]
    failures = []

    def check(cond, what):
        print(("ok: " if cond else "FAIL: ") + what)
        if not cond:
            failures.append(what)

    env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_OVERLAY_")}
    work = tempfile.mkdtemp(prefix="brevian_ovw_")
    try:
        deep = work
        while len(deep) < 790:
            deep = os.path.join(deep, "d" * 60)
        os.makedirs(deep)
        exe = os.path.join(deep, "brevian")
        shutil.copy2(brevian, exe)
        bios = os.path.join(os.path.dirname(brevian), "bios")
        if os.path.isdir(bios):
            shutil.copytree(bios, os.path.join(deep, "bios"))
        r = subprocess.run([exe, "--headless", "--disc", disc, "--game", toml], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, env=env, timeout=brvtime.seconds(120))
        line = "brevian: overlay cache init failed: overlay capture path exceeds runtime limit\n"
        check(r.returncode == 1, "a refused capture path ends start-up with 1 (rc %d)" % r.returncode)
        check(line in r.stderr, "the failure line on stderr:\n" + r.stderr[-800:])
        check("additive overlay capture store" not in r.stdout, "no store was configured")

        off = os.path.join(work, "off.toml")
        with open(toml) as f:
            text = f.read().replace("overlay_cache = true", "overlay_cache = false")
        with open(off, "w") as f:
            f.write(text)
        # Read up to the demo's first frame line (or the end), then SIGTERM.
        p = subprocess.Popen([exe, "--headless", "--disc", disc, "--game", off], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, env=env, errors="replace")
        timer = threading.Timer(brvtime.seconds(120), p.kill)
        timer.start()
        out = []
        for line in p.stdout:
            out.append(line)
            if "overlay_demo: frame 60 " in line:
                p.send_signal(signal.SIGTERM)
        rc = p.wait()
        timer.cancel()
        text = "".join(out)
        check("overlay_demo: frame 60 " in text, "overlay cache off: the demo ran (rc %d)\n%s" % (rc, text[-800:]))
        check("additive overlay capture store" not in text and "overlay cache init failed" not in text,
              "overlay cache off: no worker ran")
        check("overlay autocompile" not in text, "overlay cache off: nothing of the compiler was configured")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
