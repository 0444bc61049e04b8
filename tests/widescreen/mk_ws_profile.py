#!/usr/bin/env python3
"""Writes a title profile from a template: @EXE@ and @SEEDS@ become the
given paths, every other @NAME@ the address of the ELF symbol NAME."""
import os
import re
import subprocess
import sys

nm, elf, template, out, exe, seeds = sys.argv[1:7]
symbols = {}
for line in subprocess.run([nm, elf], capture_output=True, text=True, check=True).stdout.splitlines():
    parts = line.split()
    if len(parts) == 3:
        symbols[parts[2]] = int(parts[0], 16) & 0xFFFFFFFF


def value(m):
    name = m.group(1)
    if name == "EXE":
        return exe
    if name == "SEEDS":
        return seeds
    if name not in symbols:
        sys.exit(f"mk_ws_profile: {elf}: no symbol {name}")
    return f"0x{symbols[name]:08X}"


text = re.sub(r"@([A-Za-z_][A-Za-z0-9_]*)@", value, open(template).read())
with open(out + ".tmp", "w") as f:
    f.write(text)
os.replace(out + ".tmp", out)
