#!/usr/bin/env python3
"""Checks the R3000A objects of the BIOS library: every global symbol they
define starts with k_, and the only outside function they call is the
kernel's k_putchar (so no memcpy/memset the compiler slipped in)."""
import subprocess
import sys

ALLOWED_OUTSIDE = {"k_putchar"}


def main():
    nm, objs = sys.argv[1], sys.argv[2:]
    defined, undefined, bad = set(), set(), []
    for obj in objs:
        out = subprocess.run([nm, obj], check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if len(parts) == 2 and parts[0] == "U":
                undefined.add(parts[1])
            elif len(parts) == 3 and parts[1].isupper():
                defined.add(parts[2])
                if not parts[2].startswith("k_"):
                    bad.append(f"{obj}: global symbol {parts[2]} lacks the k_ prefix")
    for name in sorted(undefined - defined - ALLOWED_OUTSIDE):
        bad.append(f"calls {name}, which the library does not define")
    for msg in bad:
        print(msg)
    print(f"objects={len(objs)} globals={len(defined)} problems={len(bad)}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
