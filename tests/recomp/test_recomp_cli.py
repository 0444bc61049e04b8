"""brevian_recomp exe on bad programs made here: mostly data, jumping into
its own data, writing its own code, an entry past its payload, a payload of
no whole number of words. Each generates in strict mode with a report of
what it leaves to the runtime; a header whose size the file does not match is
refused in one line naming the file, with nothing written."""
import os
import random
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvscratch  # noqa: E402

RECOMP = sys.argv[1]
BASE = 0x80010000
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


def j(t):
    return (2 << 26) | ((t >> 2) & 0x3FFFFFF)


def jal(t):
    return (3 << 26) | ((t >> 2) & 0x3FFFFFF)


JR_RA = 0x03E00008


def exe(path, words, pc=BASE, size=None, tail=b""):
    payload = b"".join(struct.pack("<I", w & 0xFFFFFFFF) for w in words) + tail
    hdr = bytearray(2048)
    hdr[0:8] = b"PS-X EXE"
    struct.pack_into("<IIII", hdr, 0x10, pc, 0, BASE, len(payload) if size is None else size)
    with open(path, "wb") as f:
        f.write(bytes(hdr) + payload)


d = brvscratch.folder("brevian_recomp_cli_", lambda: bool(failures))
seeds = os.path.join(d, "none.seeds")
with open(seeds, "w") as f:
    f.write("# the entry only\n")

random.seed(84)
noise = [jal(BASE + 0x1000), 0, j(BASE + 0x8000), 0]
for k in range(4, 65536):
    r = random.random()
    noise.append(0 if (k // 700) % 3 == 0 else BASE + 4 * random.randrange(65536) if r < 0.2
                 else jal(BASE + 4 * random.randrange(65536)) if r < 0.3 else random.getrandbits(32))
STRING = [0x63207325, 0x0A646C25]
cases = {
    # name: (words, pc, size, tail, the report line it must hold)
    "mostly_data": (noise, BASE, None, b"", None),
    "into_data": ([j(BASE + 8), 0] + STRING, BASE, None, b"", "0x80010008: the branch at 0x80010000 goes into data"),
    # lui t0, 0x8001; lui t1, 0x2402; sw t1, 0(t0); j BASE; nop
    "writes_code": ([0x3C088001, 0x3C092402, 0xAD090000, j(BASE), 0], BASE, None, b"", "places left to the runtime: 0"),
    "entry_past_payload": ([JR_RA, 0], BASE + 0x100, None, b"", "0x80010100: the entry lies outside the image"),
    "part_word": ([0x24020001, JR_RA], BASE, None, b"\x01\x02", "0x80010004: the delay slot of this transfer lies outside"),
}
for name, (words, pc, size, tail, line) in cases.items():
    path = os.path.join(d, name + ".exe")
    exe(path, words, pc, size, tail)
    out = os.path.join(d, "out_" + name)
    r = subprocess.run([RECOMP, "exe", path, "--seeds", seeds, "--out", out, "--prefix", name],
                       capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "%s: exit %d: %s" % (name, r.returncode, r.stderr))
    report_path = os.path.join(out, name + "_report.txt")
    report = open(report_path).read() if os.path.exists(report_path) else ""
    check(report.startswith("Generation report for %s.exe" % name), "%s: report: %r" % (name, report[:200]))
    if line:
        check(line in report, "%s: no line %r in %r" % (name, line, report[:2000]))
    listed = os.path.join(out, name + "_units.txt")
    units = open(listed).read().split() if os.path.exists(listed) else []
    check(units and units[-1] == name + "_dispatch.c", name + ": units list: %r" % units)
    for unit in units:
        check(os.path.exists(os.path.join(out, unit)), name + ": no " + unit)

# A header whose payload size is not the file's: one line, exit 1, nothing written.
path = os.path.join(d, "lies.exe")
exe(path, [JR_RA, 0], size=0x10000)
out = os.path.join(d, "out_lies")
r = subprocess.run([RECOMP, "exe", path, "--seeds", seeds, "--out", out], capture_output=True, text=True, timeout=60)
check(r.returncode == 1, "lies: exit %d" % r.returncode)
check(r.stderr.startswith("brevian_recomp: %s: File size mismatch" % path) and r.stderr.count("\n") == 1,
      "lies: %r" % r.stderr)
check(not os.path.exists(out), "lies: wrote " + out)

print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
