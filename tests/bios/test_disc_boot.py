#!/usr/bin/env python3
"""The OpenBIOS boot from CD-ROM, on discs made by mkdisc.

    test_disc_boot.py PSXTOOL MKDISC GUEST_DIR

A table of discs that each boot a guest program to a passing mailbox
(SYSTEM.CNF, PSX.EXE without it, BOOT in a sub-directory, a non-default
STACK, the .iso and CHD forms of a disc), then discs the kernel must refuse
with a TTY line and a stop before anything is loaded.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvtime  # noqa: E402

PSXTOOL, MKDISC, GUEST = sys.argv[1:4]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def mkdisc(out, *args):
    p = subprocess.run([sys.executable, MKDISC, out] + list(args), capture_output=True, text=True, timeout=brvtime.seconds(120))
    if p.returncode != 0:
        raise SystemExit(f"mkdisc {args}: {p.stderr}")


def boot(image, *args, env=None):
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.run([PSXTOOL, "boot", image, "--frames", "600"] + list(args), capture_output=True, text=True,
                       env=e, timeout=brvtime.seconds(120))
    return p.returncode, p.stdout.splitlines(), p.stderr


kernel_exe = os.path.join(GUEST, "bios_kernel.exe")
PASS = "mailbox=DONE exit=0 checks=46 failures=0"

with tempfile.TemporaryDirectory() as d:
    def path(n):
        return os.path.join(d, n)

    # name, mkdisc arguments, image suffix, the booting line, entry sp. The
    # program checks GetConf's stack top against the default: with another
    # STACK that one check fails with the value SYSTEM.CNF set.
    STACK_SEEN = "tty: BRVT fail bios_kernel id=0x0000001D got=0x801FF000 want=0x801FFF00"
    discs = [
        ("cnf", ["--exe", f"{kernel_exe}=BRVT_000.01", "--format", "both"], ".cue", "cdrom:\\BRVT_000.01;1",
         0x801FFF00),
        ("psxexe", ["--exe", f"{kernel_exe}=PSX.EXE", "--no-system-cnf"], ".cue", "cdrom:PSX.EXE;1", 0x801FFF00),
        ("subdir", ["--file", f"{kernel_exe}=GAME/MAIN.EXE", "--boot", "GAME\\MAIN.EXE"], ".cue",
         "cdrom:\\GAME\\MAIN.EXE;1", 0x801FFF00),
        ("stack", ["--exe", f"{kernel_exe}=BRVT_000.01", "--stack", "801FF000"], ".cue", "cdrom:\\BRVT_000.01;1",
         0x801FF000),
    ]
    for name, args, suffix, line, sp in discs:
        mkdisc(path(name), *args)
        rc, out, err = boot(path(name) + suffix)
        check(rc == 0 and f"tty: shell: booting {line}" in out, f"{name}: booting line: {out[:4]} {err}")
        if sp == 0x801FFF00:
            check(PASS in out, f"{name}: mailbox {out[-8:]}")
        else:
            check(STACK_SEEN in out and "mailbox=DONE exit=1 checks=46 failures=1" in out, f"{name}: GetConf")
        check(f"entry sp=0x{sp:08X} a0=0x00000001 a1=0x00000000" in out, f"{name}: entry registers")
    # Every kernel key interpreted: the same mailbox.
    rc, out, err = boot(path("cnf") + ".cue", env={"PSX_KERNEL_BLESS": "0"})
    check(rc == 0 and PASS in out, f"interpreted kernel: {err}")

    # The shell skipped once: one BOOT record, the program's begin line at
    # least 30 frames earlier.
    # Counted to the boot file's entry (the program's own length depends on
    # where in a frame it starts). The shell's 30 vertical blanks begin
    # inside a frame, so whole frames to the entry show 29 or 30 of them.
    def frames(lines):
        return int(next(l for l in lines if l.startswith("bench: boot_entry")).split()[2].split("=")[1])

    # The default start is the product's, the skip; --bios-shell runs the
    # shell as a console does.
    rc, slow, _ = boot(path("cnf") + ".cue", "--bios-shell", "--bench")
    rc2, fast, err = boot(path("cnf") + ".cue", "--fast-boot", "--bench")
    rc3, default, err3 = boot(path("cnf") + ".cue", "--bench")
    check(rc == 0 and PASS in slow and "fast_boot shell_skips" not in " ".join(slow), f"the shell run: {slow[-6:]}")
    check(rc2 == 0 and PASS in fast and "fast_boot shell_skips=1" in fast, f"fast boot: {err}")
    check(frames(slow) - frames(fast) >= 29, f"fast boot saves {frames(slow) - frames(fast)} frames")
    check(rc3 == 0 and PASS in default and frames(default) == frames(fast), f"the default start: {default[-6:]} {err3}")
    def digests(lines):
        return [l for l in lines if l.startswith(("end=", "ram_sha256=", "vram_sha256="))]
    check(digests(default) == digests(fast), f"the default start is the skip: {digests(default)} {digests(fast)}")
    rc, out, err = boot(path("cnf") + ".cue", "--fast-boot", "--bios-shell")
    check(rc == 2 and "opposite" in err, f"--fast-boot with --bios-shell: {rc} {err}")

    rc, out, err = boot(path("cnf") + ".iso")
    check(rc == 0 and PASS in out, f"iso form: {err}")
    if shutil.which("chdman"):
        mkdisc(path("chd"), "--exe", f"{kernel_exe}=BRVT_000.01", "--chd", "cdlz", "--min-sectors", "300")
        rc, out, err = boot(path("chd") + ".cdlz.chd")
        check(rc == 0 and PASS in out, f"CHD form: {err}")

    # An over-long BOOT path: the line, PSX.EXE (absent) as the default, a stop.
    cnf = path("SYSTEM.CNF")
    with open(cnf, "w", newline="") as f:
        f.write("BOOT = cdrom:\\" + "A" * 70 + ".EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n")
    mkdisc(path("longboot"), "--exe", f"{kernel_exe}=BRVT_000.01", "--no-system-cnf", "--file", f"{cnf}=SYSTEM.CNF")
    rc, out, err = boot(path("longboot") + ".cue")
    check("tty: BIOS: SYSTEM.CNF: BOOT path too long" in out, f"long BOOT line: {out}")
    check("tty: BIOS: cdrom:PSX.EXE;1: file not found" in out, f"long BOOT default: {out}")
    check(rc != 0 and "code=0x0038B" in err, f"long BOOT stop: {err}")

    # Values that do not parse or do not fit: each named, each key's default.
    with open(cnf, "w", newline="") as f:
        f.write("BOOT = cdrom:\\BRVT_000.01;1\nTCB = 4G\nEVENT = 900\nSTACK = 80300000\n")
    mkdisc(path("badkeys"), "--exe", f"{kernel_exe}=BRVT_000.01", "--no-system-cnf", "--file", f"{cnf}=SYSTEM.CNF")
    rc, out, err = boot(path("badkeys") + ".cue")
    for problem in ("TCB is not a hexadecimal number", "EVENT beyond the kernel heap", "STACK outside RAM"):
        check(f"tty: BIOS: SYSTEM.CNF: {problem}" in out, f"bad keys: {problem}: {out[:8]}")
    check(rc == 0 and PASS in out and "entry sp=0x801FFF00 a0=0x00000001 a1=0x00000000" in out,
          f"bad keys boot with the defaults: {err}")

    # EXE headers refused before a byte is loaded: each names the file and
    # the problem and stops.
    exe = bytearray(open(kernel_exe, "rb").read())
    bad = [
        ("kernel", 0x18, 0x80001000, "load area outside RAM from 0x10000"),
        ("tsize", 0x1C, 0x801, "t_size is not a multiple of 2048"),
        ("beyond", 0x1C, 0x100000, "t_size runs past the end of the file"),
        ("entry", 0x10, 0x80400000, "entry outside RAM"),
    ]
    for name, off, value, problem in bad:
        b = bytearray(exe)
        struct.pack_into("<I", b, off, value)
        src = path(name + ".exe")
        open(src, "wb").write(b)
        mkdisc(path(name), "--exe", f"{src}=BRVT_000.01")
        rc, out, err = boot(path(name) + ".cue")
        check(f"tty: BIOS: cdrom:\\BRVT_000.01;1: {problem}" in out, f"{name}: {out[:6]}")
        check(rc != 0 and "code=0x0038B" in err, f"{name}: stop {err}")
        check("tty: BRVT begin bios_kernel" not in out, f"{name}: the program ran")

# The services a booted program calls: files on the CD-ROM, the pad, the card.
services_exe = os.path.join(GUEST, "bios_services.exe")
with tempfile.TemporaryDirectory() as d:
    def path(n):
        return os.path.join(d, n)

    pattern = bytes((((i * 31) ^ (i >> 8) ^ 0x5A) & 0xFF) for i in range(5000))
    open(path("pattern.bin"), "wb").write(pattern)
    common = ["--file", path("pattern.bin") + "=DATA/PATTERN.BIN@1000"]
    mkdisc(path("svc"), "--exe", f"{services_exe}=BRVT_000.01", *common)
    card = path("card.mcd")
    rc, out, err = boot(path("svc") + ".cue")
    mb = next((l for l in out if l.startswith("mailbox=")), "")
    check(rc == 0 and out[1:7] == ["tty: OPENBIOS kernel ready", "tty: shell: booting cdrom:\\BRVT_000.01;1",
                                   "tty: BRVT begin bios_services",
                                   "tty: BRVT end bios_services exit=0 " + mb.split(" ", 2)[2],
                                   out[5], mb], f"services boot: {out[:8]} {err}")
    check(out[5].startswith("end=done frames=") and mb.startswith("mailbox=DONE exit=0 checks=")
          and mb.endswith(" failures=0"), f"services mailbox: {out[:8]}")

    # With "report": the file's CRC, pad 1's buttons, the default configuration.
    cnf = path("SYSTEM.CNF")
    with open(cnf, "w", newline="") as f:
        f.write("BOOT = cdrom:\\BRVT_000.01;1 report\r\n")
    mkdisc(path("report"), "--exe", f"{services_exe}=BRVT_000.01", "--no-system-cnf", "--file", f"{cnf}=SYSTEM.CNF",
           *common)
    for img in (".cue", ".iso"):
        if img == ".iso":
            mkdisc(path("report"), "--exe", f"{services_exe}=BRVT_000.01", "--no-system-cnf", "--file",
                   f"{cnf}=SYSTEM.CNF", *common, "--format", "iso")
        rc, out, err = boot(path("report") + img, "--pad0", "0xBFFF", "--card0", card)
        check(rc == 0 and any(l.startswith("mailbox=DONE exit=0") and l.endswith(" failures=0") for l in out),
              f"report {img}: {out[-10:]} {err}")
        check(f"tty: pattern crc32={zlib.crc32(pattern):08x}" in out, f"report {img}: the file's CRC")
        check("tty: pad0 status=00 id=41 buttons=bfff" in out, f"report {img}: pad 1")
        check("tty: conf event=10 tcb=4 stack=801fff00 arg=report" in out, f"report {img}: configuration")
        check("tty: card: tested" in out, f"report {img}: the card part")
        # Card reads running back to back while the pads are read at each
        # vertical blank: the pad's answer still arrives.
        check(any(l.startswith("tty: card async: reads=") and l.endswith(" pad0 status=00 buttons=bfff")
                  for l in out), f"report {img}: pads beside the card")
    rc, out, err = boot(path("report") + ".iso")
    check(rc == 0 and "tty: card: none" in out and "tty: pad0 status=ff id=00 buttons=0000" in out
          and any(l.startswith("mailbox=DONE exit=0") and l.endswith(" failures=0") for l in out),
          f"no pad, no card: {out[-10:]}")

    # TCB, EVENT, STACK and an argument from SYSTEM.CNF, seen by the program.
    with open(cnf, "w", newline="") as f:
        f.write("BOOT = cdrom:\\BRVT_000.01;1 load\nTCB = 6\nEVENT = 20\nSTACK = 801F0000\n")
    mkdisc(path("conf"), "--exe", f"{services_exe}=BRVT_000.01", "--no-system-cnf", "--file", f"{cnf}=SYSTEM.CNF")
    # The argument "load" reads the file the "save" run left on the card.
    with open(cnf, "w", newline="") as f:
        f.write("BOOT = cdrom:\\BRVT_000.01;1 save\r\n")
    mkdisc(path("save"), "--exe", f"{services_exe}=BRVT_000.01", "--no-system-cnf", "--file", f"{cnf}=SYSTEM.CNF")
    card = path("persist.mcd")
    rc, out, err = boot(path("save") + ".cue", "--card0", card)
    check(rc == 0 and "mailbox=DONE exit=0 checks=2 failures=0" in out, f"save run: {out[-6:]} {err}")
    check(os.path.getsize(card) == 131072, "card file size after the first run")
    rc, out, err = boot(path("conf") + ".cue", "--card0", card)
    check("tty: conf event=20 tcb=6 stack=801f0000 arg=load" in out, f"configuration: {out[:6]}")
    check(rc == 0 and "mailbox=DONE exit=0 checks=1 failures=0" in out, f"load run: {out[-6:]} {err}")
    check("entry sp=0x801F0000 a0=0x00000001 a1=0x00000000" in out, "entry sp from STACK")
    check(os.path.getsize(card) == 131072, "card file size after the second run")

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("ok")
