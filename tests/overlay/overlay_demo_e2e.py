#!/usr/bin/env python3
"""brevian headless on the overlay_demo disc in a copy of build/bin, with the
capture store under PSX_OVERLAY_CAPTURE_ROOT and SIGTERM after frame 600:

  1. autocompile off: the capture store holds OVL2.BIN at 0x80100000 with its
     entry executed, every ".d" copy is named by its own signature;
  2. autocompile on (the built command, gcc): the compile run ends good with
     at least one library, the loader dispatches natively, and the demo's TTY
     lines equal those of run 1;
  3. a second run on that cache: native from the first calls, and its compile
     run skips what is already there.

usage: overlay_demo_e2e.py BIN_DIR DISC GAME_TOML OVL2.BIN"""
import base64
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "pylib"))
import brvdbg  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvtime  # noqa: E402


def fnv1a64(data):
    h = 0x14650FB0739D0383
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h



class Run:
    """brevian started in the background; its output collected line by line."""

    def __init__(self, exe, disc, toml, env, port=None):
        args = [exe, "--headless", "--disc", disc, "--game", toml]
        if port:
            args += ["--debug-port", str(port)]
        self.lines = []
        self.cv = threading.Condition()
        self.p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env,
                                  errors="replace")
        self.t = threading.Thread(target=self._read, daemon=True)
        self.t.start()

    def _read(self):
        for line in self.p.stdout:
            with self.cv:
                self.lines.append(line.rstrip("\n"))
                self.cv.notify_all()
        with self.cv:
            self.cv.notify_all()

    def wait_line(self, pattern, seconds):
        rx = re.compile(pattern)
        with self.cv:
            ok = self.cv.wait_for(lambda: any(rx.search(l) for l in self.lines) or self.p.poll() is not None,
                                  timeout=brvtime.seconds(seconds))
            return ok and any(rx.search(l) for l in self.lines)

    def stop(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
        try:
            rc = self.p.wait(timeout=brvtime.seconds(60))
        except subprocess.TimeoutExpired:
            self.p.kill()
            rc = self.p.wait()
        self.t.join(timeout=10)
        return rc

    def text(self):
        return "\n".join(self.lines)


def tty_lines(run):
    return [l for l in run.lines if "overlay_demo: frame" in l]


def main():
    bin_dir, disc, toml, ovl2_path = sys.argv[1:5]
    ovl2 = open(ovl2_path, "rb").read()
    failures = []

    def check(cond, what):
        print(("ok: " if cond else "FAIL: ") + what)
        if not cond:
            failures.append(what)

    work = tempfile.mkdtemp(prefix="brevian_ovdemo_")
    try:
        copy = os.path.join(work, "bin")
        os.makedirs(copy)
        for name in ("brevian", "bios", "overlay_toolchain", "assets"):
            src = os.path.join(bin_dir, name)
            if os.path.isdir(src):
                shutil.copytree(src, os.path.join(copy, name), symlinks=True)
            elif os.path.exists(src):
                shutil.copy2(src, os.path.join(copy, name))
        os.chmod(copy, 0o700)
        exe = os.path.join(copy, "brevian")
        caps_root = os.path.join(work, "caps")
        base_env = dict(os.environ)
        for k in list(base_env):
            if k.startswith("PSX_OVERLAY_"):
                del base_env[k]
        base_env["PSX_OVERLAY_CAPTURE_ROOT"] = caps_root

        # 1. Autocompile off.
        env = dict(base_env, PSX_OVERLAY_AUTOCOMPILE_OFF="1")
        r1 = Run(exe, disc, toml, env)
        reached = r1.wait_line(r"overlay_demo: frame 600 ", 240)
        rc = r1.stop()
        check(reached, "run 1 reached frame 600:\n" + r1.text()[-1500:])
        check(rc == 0, "run 1 ends with 0 on SIGTERM (rc %s)" % rc)
        m = re.search(r"^brevian: additive overlay capture store = (%s/([^/]+)/overlay_captures\.json) \(\+ \.d history\)$"
                      % re.escape(caps_root), r1.text(), re.M)
        check(m is not None, "the store line names <root>/<id>/overlay_captures.json")
        check("brevian: overlay autocompile disabled by environment" in r1.text(), "autocompile off by environment")
        if m:
            store = m.group(1)
            latest = json.load(open(store))
            o = [x for x in latest if x["load_addr"] == "0x80100000"]
            check(len(o) == 1 and base64.b64decode(o[0]["bytes_b64"]).startswith(ovl2) and
                  "0x80100000" in o[0]["executed_pcs"], "the latest store holds OVL2.BIN at 0x80100000, executed")
            d = store + ".d"
            names = sorted(os.listdir(d)) if os.path.isdir(d) else []
            check(names and all(re.match(r"^[0-9A-F]{16}(-\d+)?\.json$", n) for n in names), ".d copies: %s" % names)
            for n in names:
                data = open(os.path.join(d, n), "rb").read()
                check(n.split("-")[0].split(".")[0] == "%016X" % fnv1a64(data), "%s is named by its signature" % n)
        tty1 = tty_lines(r1)
        check(len(tty1) >= 10, "run 1 printed the demo's lines")

        # 2. Autocompile on, the built command.
        def compiled_run(label, ask):
            port = brvdbg.free_port()
            r = Run(exe, disc, toml, dict(base_env), port)
            ok = r.wait_line(r"LISTENING on 127\.0\.0\.1:%d" % port, 60)
            check(ok, "%s: the debug server listens" % label)
            if ask:
                # Everything runs natively: no snapshot asks for a run, the
                # debug port does.
                r.wait_line(r"overlay_demo: frame 360 ", 240)
                started = brvdbg.request("autocompile_run", port)
                check(started.get("started") == 1, "%s: autocompile_run started a run: %s" % (label, started))

            def poll(command, done, limit, what):
                """The debug server's reply to `command` once `done` holds for
                it (the last reply and a failed check if the limit passes)."""
                got = {}

                def ready():
                    nonlocal got
                    try:
                        got = brvdbg.request(command, port)
                    except Exception:  # noqa: BLE001 - the server may be busy
                        return False
                    return done(got)
                try:
                    brvtime.wait_until(ready, limit, "%s: %s" % (label, what))
                except Exception as e:  # noqa: BLE001
                    check(False, "%s: %s; %s %s\n%s" % (label, e, command, got, r.text()[-2000:]))
                return got

            status = poll("autocompile_status",
                          lambda s: (s.get("compile") or {}).get("runs", 0) >= 1 and
                          (s.get("compile") or {}).get("state") == "idle", 240, "a compile run to end")
            # The run is idle once its last library is committed; the guest's
            # next call into that library is what a native dispatch counts,
            # and on a slow machine it may come some frames later.
            loader = poll("overlay_loader_status", lambda l: l.get("dispatch_native", 0) > 0, 120,
                          "a native dispatch")
            reached = r.wait_line(r"overlay_demo: frame 600 ", 240)
            rc = r.stop()
            check(reached, "%s reached frame 600" % label)
            check(rc == 0, "%s ends with 0 on SIGTERM (rc %s)" % (label, rc))
            return r, status.get("compile") or {}, loader

        r2, c2, l2 = compiled_run("run 2", False)
        out2 = r2.text()
        check(re.search(r"^brevian: overlay autocompile enabled \(gcc\); cache=%s/cache; captures=%s/[^/]+/overlay_"
                        r"captures\.json$" % (re.escape(copy), re.escape(caps_root)), out2, re.M) is not None,
              "the enabling line names the copy's cache and the store")
        check(c2.get("runs") == 1 and c2.get("shard_ok", 0) >= 1 and c2.get("consecutive_fails") == 0,
              "run 2: one good compile run with a library: %s" % json.dumps(c2)[:1500])
        check(l2.get("dispatch_native", 0) > 0, "run 2: native dispatches (%s)" % l2)
        check(tty_lines(r2)[:len(tty1)] == tty1[:len(tty_lines(r2))] and len(tty_lines(r2)) >= 10,
              "run 2's TTY lines equal run 1's")

        # The compile command run again on run 2's store skips what it built.
        cm = re.search(r"^brevian: overlay autocompile command: (.*)$", out2, re.M)
        check(cm is not None, "run 2 printed its compile command")
        cache_dir = os.path.join(copy, "cache")
        if cm:
            # Once to build what run 2's last snapshot holds beyond its run,
            # then again: everything is skipped.
            for k in range(2):
                again = subprocess.run(shlex.split(cm.group(1)), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       text=True, timeout=brvtime.seconds(300))
                last = (again.stdout.splitlines()[-1:] or [""])[0]
                want = r"^PSX_SHARD_RESULT ok=\d+ failed=0 skipped=\d+$" if k == 0 else \
                    r"^PSX_SHARD_RESULT ok=0 failed=0 skipped=[1-9]\d*$"
                check(again.returncode == 0 and re.match(want, last) is not None,
                      "the compile command on run 2's store (%d): %s %s" % (k + 1, last, again.stderr[-500:]))
        before = {}
        for dp, _, fs in os.walk(cache_dir):
            for f in fs:
                if f.endswith(".so"):
                    before[os.path.join(dp, f)] = os.stat(os.path.join(dp, f)).st_mtime_ns
        check(len(before) >= 2, "libraries in the cache: %s" % sorted(before))

        # 3. Again on that cache.
        r3, c3, l3 = compiled_run("run 3", True)
        check(c3.get("runs") == 1 and c3.get("consecutive_fails") == 0 and c3.get("shard_fail") == 0,
              "run 3: its compile run is good: %s" % json.dumps(c3)[:800])
        for path, mtime in before.items():
            check(os.path.exists(path) and os.stat(path).st_mtime_ns == mtime, "run 3 kept %s as it was" % path)
        check(l3.get("dispatch_native", 0) > 0 and l3.get("loads", 0) >= 1, "run 3: native from the cache (%s)" % l3)
        check(tty_lines(r3)[:len(tty1)] == tty1[:len(tty_lines(r3))], "run 3's TTY lines equal run 1's")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
