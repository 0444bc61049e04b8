#!/usr/bin/env python3
"""Programs built the way the public SDKs build them, booted from mkdisc
discs by the OpenBIOS kernel for 1200 frames each.

    test_sdk_programs.py PSXTOOL MKDISC GUEST_DIR [HOST_DEMO_DISC]

bios_sdk_start, bios_pad_bare, bios_slots, bios_sdk_patches, bios_rom_id
(which prints the ROM's version line as "BIOS found: [...]"), bios_pad_lib (a
pad library's start-up with the card's beside it, a digital pad in port 1),
bios_irq_chains (the interrupt chains; it ends inside a chain element that
never returns), bios_rcnt_events (root-counter events) and bios_card_start
(the card library's start, with a pad and a card) run all 1200 frames
(end=frames frames=1200) and their mailboxes say DONE with no failure
(the kernel code the patches rewrite, and the B(54h) function
bios_sdk_patches rewrites in the kernel in RAM, are named on stderr);
bios_dummy_slot reaches a console empty slot (B(1Ah)): the slot is named on
the TTY, no BREAK stops the machine and the frames run to the end; a slot
past the console's tables still names itself and stops on its BREAK.
The default test disc's program, which waits for the vertical-blank event,
counts one frame per emulated frame: its "frame N" lines stay behind the
frames run.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvtime  # noqa: E402

PSXTOOL, MKDISC, GUEST = sys.argv[1:4]
DEMO = sys.argv[4] if len(sys.argv) > 4 else None
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def boot(image, *args):
    p = subprocess.run([PSXTOOL, "boot", image, "--frames", "1200"] + list(args), capture_output=True, text=True,
                       timeout=brvtime.seconds(600))
    return p.returncode, p.stdout.splitlines(), p.stderr


def disc(d, name):
    out = os.path.join(d, name)
    p = subprocess.run([sys.executable, MKDISC, out, "--exe", os.path.join(GUEST, name + ".exe") + "=BRVT_000.01"],
                       capture_output=True, text=True, timeout=brvtime.seconds(120))
    if p.returncode != 0:
        raise SystemExit(f"mkdisc {name}: {p.stderr}")
    return out + ".cue"


with tempfile.TemporaryDirectory() as d:
    card = os.path.join(d, "card0.mcd")
    p = subprocess.run([PSXTOOL, "card", "format", card], capture_output=True, text=True, timeout=brvtime.seconds(60))
    check(p.returncode == 0, f"card format: {p.stderr}")
    # bios_pad_lib runs with a digital pad in port 1; bios_card_start with a
    # digital pad in port 1 and a new card in slot 1.
    for name, checks, more in (("bios_sdk_start", 11, []), ("bios_pad_bare", 7, []), ("bios_slots", 46, []),
                               ("bios_sdk_patches", 21, []), ("bios_rom_id", 10, []),
                               ("bios_pad_lib", 7, ["--pad0", "0xFFBE"]), ("bios_irq_chains", 18, []),
                               ("bios_rcnt_events", 28, []), ("bios_card_start", 10, ["--pad0", "0", "--card0", card])):
        rc, out, err = boot(disc(d, name), "--all-frames", *more)
        ends = [l for l in out if l.startswith("end=")]
        check(rc == 0 and ends and ends[0].startswith("end=frames frames=1200 "), f"{name}: {ends} {err}")
        check(f"mailbox=DONE exit=0 checks={checks} failures=0" in out,
              f"{name}: {[l for l in out if l.startswith('mailbox=') or 'fail' in l]}")
        if name == "bios_sdk_start":
            check(any(l.startswith("tty: sdk_start: ") for l in out), f"{name}: its line")
        if name == "bios_rom_id":
            found = [l for l in out if l.startswith("tty: BIOS found: [")]
            check(found and found[0].startswith("tty: BIOS found: [System ROM Version ") and "OPENBIOS" in found[0],
                  f"{name}: the version line: {found}")
        if name == "bios_pad_lib":
            check("tty: pad_lib: PAD PORT-1 CONNECTED" in out, f"{name}: {[l for l in out if 'port' in l]}")
        if name == "bios_sdk_patches":
            # The handler's prologue and light-gun slot rewritten: named once
            # each, not a stop.
            check("BIOS: kernel code at 0x00C" in err and " rewritten by the store at pc 0x" in err, f"{name}: the warning: {err}")
            # The rewritten B(54h), named by the address the program
            # printed, once.
            said = [l.split(" at ")[-1] for l in out if l.startswith("tty: sdk_patches: B(54h) at ")]
            warned = [l for l in err.splitlines() if said and l.startswith(f"BIOS: kernel code at {said[0]} rewritten")]
            check(len(said) == 1 and len(warned) == 1 and warned[0].endswith("; it runs interpreted"),
                  f"{name}: the warning for {said}: {err}")

    rc, out, err = boot(disc(d, "bios_dummy_slot"))
    check("tty: BIOS: B(1Ah) has no function: stopped" in out, f"dummy slot message: {out[-6:]}")
    check(rc == 0 and any(l.startswith("end=frames frames=1200 ") for l in out) and "BREAK" not in err,
          f"dummy slot keeps running: {err}")

if DEMO:
    check(os.path.exists(DEMO), f"no default test disc {DEMO}")
    p = subprocess.run([PSXTOOL, "boot", DEMO, "--frames", "700"], capture_output=True, text=True,
                       timeout=brvtime.seconds(600))
    counted = [int(l.split()[-1]) for l in p.stdout.splitlines() if l.startswith("tty: host_demo: frame ")]
    check(p.returncode == 0 and counted and 600 <= counted[-1] <= 700, f"host_demo frames: {counted[-3:]}")

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("ok")
