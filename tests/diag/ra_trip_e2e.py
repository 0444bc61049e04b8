"""psxtool interp on ra_trip.exe, whose code sets ra to 1 at two sites: the
return-address tripwire latches the first site once, with the ra before it
and the stack pointer of that moment; a program that never does so prints no
tripwire line. The freeze dump's interpreter-block file is one JSON array of
the block log, oldest first."""
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvscratch  # noqa: E402
import brvtime  # noqa: E402

PSXTOOL, GUEST_DIR, NM = sys.argv[1], sys.argv[2], sys.argv[3]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def symbols(elf):
    out = {}
    for line in subprocess.run([NM, elf], capture_output=True, text=True, check=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            out[parts[2]] = int(parts[0], 16) & 0xFFFFFFFF
    return out


def interp(exe, *extra):
    return subprocess.run([PSXTOOL, "interp", "--exe", os.path.join(GUEST_DIR, exe)] + list(extra),
                          capture_output=True, text=True, timeout=brvtime.seconds(300))


sym = symbols(os.path.join(GUEST_DIR, "ra_trip.elf"))
d = brvscratch.folder("brevian_ra_trip_", lambda: bool(failures))
p = interp("ra_trip.exe", "--freeze-dump", d)
check(p.returncode == 0, "ra_trip: exit %d: %s" % (p.returncode, p.stderr[-300:]))
check(re.search(r"mailbox=DONE exit=0 checks=1 failures=0", p.stdout), "ra_trip: mailbox: %s" % p.stdout[-300:])
trips = re.findall(r"^ra_tripwire site=(\d+) pc=0x([0-9A-F]{8}) prev_ra=0x([0-9A-F]{8}) frame=(\d+) in_exc=(\d+) "
                   r"sp=0x([0-9A-F]{8})$", p.stderr, re.M)
check(len(trips) == 1, "ra_trip: tripwire lines %r" % trips)
if trips:
    site, pc, prev_ra, frame, in_exc, sp = trips[0]
    check(int(pc, 16) == sym["ra_site"], "ra_trip: pc 0x%s, ra_site 0x%08X, ra_again 0x%08X" %
          (pc, sym["ra_site"], sym["ra_again"]))
    check(prev_ra == "12340000", "ra_trip: prev_ra %s" % prev_ra)
    check(site == "0" and in_exc == "0", "ra_trip: site %s in_exc %s" % (site, in_exc))
    check(sp == "801FC0D0", "ra_trip: sp %s" % sp)

# The interpreter-block file: every entry of the run, oldest first, in the
# block log's own order of fields.
path = os.path.join(d, "dirty_block.json")
check(os.path.isfile(path), "dirty_block.json missing in %r" % os.listdir(d))
if os.path.isfile(path):
    with open(path) as f:
        text = f.read()
    check(not text.endswith("\n"), "dirty_block.json ends with a newline")
    blocks = json.loads(text)
    check(len(blocks) >= 1, "dirty_block: empty")
    check([b["seq"] for b in blocks] == list(range(len(blocks))), "dirty_block: seqs %r" % [b["seq"] for b in blocks][:8])
    keys = ["seq", "target", "ra", "a0", "a1", "a2", "a3", "t0", "t1", "sp", "frame"]
    check(all(list(b.keys()) == keys for b in blocks), "dirty_block: keys %r" % list(blocks[0].keys()))
    # The first entry is the program's entry point, as the EXE header has it.
    with open(os.path.join(GUEST_DIR, "ra_trip.exe"), "rb") as f:
        head = f.read(0x14)
    entry = int.from_bytes(head[0x10:0x14], "little")
    check(blocks and blocks[0]["target"] == "0x%08X" % entry, "dirty_block: first %r, entry 0x%08X" %
          (blocks[0] if blocks else None, entry))

# A program whose ra never becomes 1 prints no tripwire line.
p = interp("load_delay.exe")
check(p.returncode == 0 and "ra_tripwire" not in p.stderr, "load_delay: %d %s" % (p.returncode, p.stderr[-300:]))

if failures:
    print("%d failed" % len(failures))
    sys.exit(1)
print("ra tripwire and interpreter-block dump: ok")
