"""psxtool digest on a guest program.

Two runs print identical digest lines with no failed component; a byte
poked into RAM after the run moves exactly ram, core and master; and ram and
cpu equal zlib's CRC-32 over the bytes the tool dumps (the CPU digest covers
gpr, pc, hi, lo, cop0 12-14, gte_data and gte_ctrl)."""
import os
import re
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvtime  # noqa: E402

ORDER = ["cpu", "clock_irq", "timers", "ram", "dirty", "core", "av", "spu_regs", "spu", "mdec", "aux", "spad",
         "dma", "sio", "sio_regs", "sio_pads", "sio_mc", "sio_pace", "sio_meta", "cdrom", "baseline_ext", "master"]


def run(tool, exe, *extra):
    out = subprocess.run([tool, "digest", "--exe", exe, "--frames", "4", *extra], capture_output=True, text=True,
                         timeout=brvtime.seconds(120))
    if out.returncode != 0:
        sys.exit(f"psxtool digest failed ({out.returncode}): {out.stderr}")
    lines = [l for l in out.stdout.splitlines()
             if re.fullmatch(r"[a-z_]+=0x[0-9A-F]{8}", l) or l.startswith("digest_failures=")]
    names = [l.split("=")[0] for l in lines]
    if names != ORDER + ["digest_failures"]:
        sys.exit(f"unexpected lines: {names}")
    if lines[-1] != "digest_failures=0":
        sys.exit(f"a component failed: {lines[-1]}")
    return dict(l.split("=") for l in lines[:-1])


def main():
    tool, exe = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        a = run(tool, exe, "--dump", tmp)
        ram = open(os.path.join(tmp, "ram.bin"), "rb").read()
        cpu = open(os.path.join(tmp, "cpu.bin"), "rb").read()
    b = run(tool, exe)
    if a != b:
        sys.exit(f"two runs differ: {sorted(k for k in a if a[k] != b[k])}")
    poked = run(tool, exe, "--poke-ram", "0x1234=0x5A")
    moved = sorted(k for k in a if a[k] != poked[k])
    if moved != ["core", "master", "ram"]:
        sys.exit(f"the poke moved {moved}")

    if len(ram) != 2 * 1024 * 1024 or len(cpu) != 131 * 4:
        sys.exit(f"dump sizes {len(ram)} {len(cpu)}")
    want_ram = zlib.crc32(ram)
    # gpr[32], pc, hi, lo (35 words), then cop0[32]: entries 12..14 only,
    # then gte_data and gte_ctrl.
    words = [cpu[i:i + 4] for i in range(0, len(cpu), 4)]
    fed = b"".join(words[:35] + words[35 + 12:35 + 15] + words[67:131])
    want_cpu = zlib.crc32(fed)
    if int(a["ram"], 16) != want_ram:
        sys.exit(f"ram {a['ram']} != zlib {want_ram:#010x}")
    if int(a["cpu"], 16) != want_cpu:
        sys.exit(f"cpu {a['cpu']} != zlib {want_cpu:#010x}")
    poked_ram = bytearray(ram)
    poked_ram[0x1234] = 0x5A
    if int(poked["ram"], 16) != zlib.crc32(bytes(poked_ram)):
        sys.exit("the poked ram digest is not the CRC-32 of the poked RAM")
    print(f"ok ram={a['ram']} cpu={a['cpu']} master={a['master']}")


main()
