#!/usr/bin/env python3
"""overlay_demo booted with a capture store: the shutdown snapshot holds
OVL2.BIN where the demo runs it, the history holds the preserved OVL1.BIN,
and every content-addressed copy is named by its own signature.

usage: capture_demo_e2e.py PSXTOOL DISC OVL1.BIN OVL2.BIN"""
import base64
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvtime  # noqa: E402


def fnv1a64(data):
    h = 0x14650FB0739D0383
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def object_at(snapshot, addr):
    for o in snapshot:
        if o["load_addr"] == addr:
            return o
    return None


def main():
    psxtool, disc, ovl1_path, ovl2_path = sys.argv[1:5]
    ovl1 = open(ovl1_path, "rb").read()
    ovl2 = open(ovl2_path, "rb").read()
    failures = []

    def check(cond, what):
        print(("ok: " if cond else "FAIL: ") + what)
        if not cond:
            failures.append(what)

    with tempfile.TemporaryDirectory() as d:
        cap = os.path.join(d, "store", "overlay_captures.json")
        hist = os.path.join(d, "hist")
        os.makedirs(os.path.dirname(cap))
        os.makedirs(hist)
        run = subprocess.run([psxtool, "boot", disc, "--frames", "700", "--captures", cap,
                              "--capture-history", hist, "--game-id", "OVDEMO"],
                             capture_output=True, text=True, timeout=brvtime.seconds(280))
        out = run.stdout
        check(run.returncode == 0, "psxtool boot exits 0 (rc %d: %s)" % (run.returncode, run.stderr[-400:]))
        check("tty: overlay_demo: frame 600 sum 0x" in out, "the demo reached frame 600")
        check("brevian: additive overlay capture store = %s (+ .d history)" % cap in out, "the store line")

        latest = json.load(open(cap))
        o = object_at(latest, "0x80100000")
        check(o is not None, "the shutdown snapshot has an object at 0x80100000")
        if o:
            b = base64.b64decode(o["bytes_b64"])
            check(b.startswith(ovl2), "its bytes begin with OVL2.BIN")
            check("0x80100000" in o["executed_pcs"], "its executed pcs hold OVL2's entry")

        addendum = os.path.join(os.path.dirname(cap), "overlay_captures.addendum.jsonl")
        records = [json.loads(line) for line in open(addendum)]
        preserved = [r for r in records if r["reason"] == "preserve-outgoing"]
        check(len(preserved) >= 1, "the addendum has a preserve-outgoing record")
        held_ovl1 = False
        for r in preserved:
            snap = json.load(open(r["snapshot"]))
            p = object_at(snap, "0x80100000")
            if p and base64.b64decode(p["bytes_b64"]).startswith(ovl1):
                held_ovl1 = True
        check(held_ovl1, "a preserve-outgoing snapshot holds OVL1.BIN")
        check(any(r["reason"] == "shutdown-or-manual" for r in records), "the shutdown snapshot is recorded")

        store = cap + ".d"
        names = sorted(os.listdir(store))
        check(len(names) >= 2, "the store holds the copies (%d)" % len(names))
        for n in names:
            data = open(os.path.join(store, n), "rb").read()
            check(n == "%016X.json" % fnv1a64(data), "%s is named by its signature" % n)

    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
