#!/usr/bin/env python3
"""ws_gen_scene both ways: the interpreter and the code generated through its
title profile draw the same 16:9 pictures at frames 300 and 600, and each
differs from the 4:3 picture of the same frame (the profile's cull, bias and
backdrop sites widen what the scene draws)."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvtime  # noqa: E402

PSXTOOL, EXE, PROFILE = sys.argv[1:4]
failures = []


def picture(mode, frames, tmp, profile):
    out = os.path.join(tmp, f"{mode}_{frames}_{'wide' if profile else 'plain'}.png")
    args = [PSXTOOL, mode, "--exe", EXE, "--frames", str(frames), "--png", out]
    if profile:
        args += ["--profile", PROFILE]
    p = subprocess.run(args, capture_output=True, text=True, timeout=brvtime.seconds(200))
    if p.returncode != 0:
        print(p.stdout, p.stderr)
        sys.exit(f"psxtool {' '.join(args[1:])} failed ({p.returncode})")
    if profile and "widescreen mode=1 aspect=16:9" not in p.stdout:
        print(p.stdout)
        sys.exit(f"psxtool {mode}: the profile's widescreen mode is not engaged")
    with open(out, "rb") as f:
        return f.read()


with tempfile.TemporaryDirectory() as tmp:
    for frames in (300, 600):
        wide = {m: picture(m, frames, tmp, True) for m in ("interp", "run")}
        plain = {m: picture(m, frames, tmp, False) for m in ("interp", "run")}
        if wide["interp"] != wide["run"]:
            failures.append(f"frame {frames}: the generated code's 16:9 picture differs from the interpreter's")
        if plain["interp"] != plain["run"]:
            failures.append(f"frame {frames}: the generated code's 4:3 picture differs from the interpreter's")
        for m in ("interp", "run"):
            if wide[m] == plain[m]:
                failures.append(f"frame {frames}: psxtool {m}'s 16:9 picture is the 4:3 one")
        if frames == 600 and wide["interp"] == wide_300:
            failures.append("frames 300 and 600 show the same 16:9 picture: the scene does not move")
        wide_300 = wide["interp"]

for f in failures:
    print("FAIL: " + f)
if failures:
    sys.exit(1)
print("ws_gen_scene: 16:9 pictures at frames 300 and 600 equal both ways")
