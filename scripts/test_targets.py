#!/usr/bin/env python3
"""Prints the build outputs that a set of CTest tests needs, one a line.

    test_targets.py BUILD_DIR [CTEST_ARGS...]

Run on a configured (not necessarily built) Ninja tree, it asks CTest for the
tests that CTEST_ARGS select (e.g. -L unit) with their fixtures, and names
every file of the build tree that their commands and properties mention: the
test binaries themselves, the tools and guest programs they are handed, the
folders they scan (every output below such a folder; a test's working folder is not
one of them). Building just those
with `ninja -C BUILD_DIR $(test_targets.py BUILD_DIR -L unit)` builds what the
selected tests run, and through each binary's target dependencies what it
starts by itself. Exits 1 with a message when CTest or Ninja fails or nothing
is selected.
"""
import json
import os
import re
import subprocess
import sys


def fail(msg):
    print(f"test_targets: {msg}", file=sys.stderr)
    sys.exit(1)


def main(argv):
    if len(argv) < 2:
        fail("usage: test_targets.py BUILD_DIR [CTEST_ARGS...]")
    build = os.path.realpath(argv[1])
    try:
        shown = subprocess.run(["ctest", "--show-only=json-v1", *argv[2:]], cwd=build, check=True,
                               capture_output=True, text=True).stdout
        listed = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"], check=True,
                                capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        fail(f"{build}: {e}")
    tests = json.loads(shown).get("tests", [])
    if not tests:
        fail(f"{build}: no test selected by {' '.join(argv[2:]) or 'the default'}")
    outputs = set()
    for line in listed.splitlines():
        out = line.rsplit(": ", 1)[0]
        # CMake's own utility targets (edit_cache, rebuild_cache, ...) and
        # per-target object folders are never what a test is handed.
        if out and "CMakeFiles/" not in out and not out.endswith((".util", "/all")):
            outputs.add(out)

    # CTest leaves out the command of a test whose program is not built yet:
    # the test files CMake wrote name it in any case.
    written = {}
    for folder, _, files in os.walk(build):
        if "CTestTestfile.cmake" not in files:
            continue
        with open(os.path.join(folder, "CTestTestfile.cmake"), encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.match(r"add_test\(\[(=*)\[(.*?)\]\1\](.*)", line)
                if m:
                    written[m.group(2)] = re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(3))

    words = []
    for t in tests:
        words += t.get("command") or written.get(t.get("name"), [])
        for p in t.get("properties", []):
            if p.get("name") == "WORKING_DIRECTORY":
                continue
            v = p.get("value")
            words += v if isinstance(v, list) else [str(v)]
    wanted = set()
    prefix = build + os.sep
    for w in words:
        for part in str(w).replace("=", " ").replace(":", " ").split():
            if not part.startswith(prefix):
                continue
            rel = os.path.relpath(part, build)
            if rel in outputs:
                wanted.add(rel)
            else:
                below = [o for o in outputs if o.startswith(rel + "/")]
                wanted.update(below)
    if not wanted:
        fail(f"{build}: the selected tests name no build output")
    print("\n".join(sorted(wanted)))


if __name__ == "__main__":
    main(sys.argv)
