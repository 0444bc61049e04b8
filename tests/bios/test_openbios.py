#!/usr/bin/env python3
"""The OpenBIOS image and its boot.

    test_openbios.py PSXTOOL IMAGE ELF PROFILE GUEST_DIR

- the image is 524,288 bytes, the build accepts it as OPENBIOS, and the
  digests the tool and the profile report equal Python's zlib and hashlib;
- packing the ELF again gives the same bytes, with no build path inside;
- a 60-frame boot prints exactly its lines, and the PNG shows the shell;
- the boot with every kernel key interpreted (read-mask units) ends with
  the same registers, memory digests and cycle count;
- the guest program bios_kernel, started by the kernel's Exec, passes all
  its checks and prints its printf line, also with the kernel interpreted;
  an empty B slot names itself and stops on its BREAK code, also when it
  is reached at the ROM copy of its stub;
- bios_tty reads the console input psxtool boot --tty-in feeds the TTY
  port (getchar, gets with its echo and editing) and calls the drivers'
  entry points.
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvtime  # noqa: E402

PSXTOOL, IMAGE, ELF, PROFILE, GUEST = sys.argv[1:6]
HERE = os.path.dirname(os.path.abspath(__file__))
MKBIOS = os.path.join(HERE, "..", "..", "bios", "mkbios.py")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(args, env=None):
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.run([PSXTOOL] + args, capture_output=True, text=True, env=e, timeout=brvtime.seconds(120))
    return p.returncode, p.stdout, p.stderr


def png_pixels(path):
    """RGB rows of an 8-bit RGB or RGBA PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, w = 8, b"", 0
    while pos < len(data):
        n, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, ctype = struct.unpack_from(">IIBB", body)
            bpp = {2: 3, 6: 4}[ctype]
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(w)])
        prev = line
    return rows


image = open(IMAGE, "rb").read()
check(len(image) == 524288, f"image is {len(image)} bytes")

# Accepted, with the digests Python computes.
rc, out, err = run(["bios", IMAGE])
facts = dict(l.split("=", 1) for l in out.splitlines() if "=" in l)
check(rc == 0 and facts.get("accepted") == "1" and facts.get("backend") == "OPENBIOS", f"bios: {out} {err}")
check(facts.get("crc32") == f"0x{zlib.crc32(image):08X}", "CRC-32 differs from zlib's")
wsum = sum(struct.unpack(f"<{len(image) // 4}I", image)) & 0xFFFFFFFF
check(facts.get("wordsum") == f"0x{wsum:08X}", "word sum differs")
check(f'sha256 = "{hashlib.sha256(image).hexdigest()}"' in open(PROFILE).read(), "profile SHA-256 differs from hashlib's")

# Packed again from the same ELF: the same bytes, nothing of the build tree.
with tempfile.TemporaryDirectory() as d:
    outs = [os.path.join(d, n) for n in ("a.bin", "a.toml", "a.seeds")]
    p = subprocess.run([sys.executable, MKBIOS, ELF] + outs, capture_output=True, text=True)
    check(p.returncode == 0 and open(outs[0], "rb").read() == image, "repacking changes the image")
    seeds = open(outs[2]).read()
    check(sum("restore_escape" in l for l in seeds.splitlines()) == 1, "one exit routine marked restore_escape")
build_root = os.path.dirname(os.path.dirname(os.path.abspath(IMAGE))).encode()
check(build_root not in image and b"/work" not in image, "a build path is inside the image")

# Boot to the 60th vertical blank.
with tempfile.TemporaryDirectory() as d:
    png = os.path.join(d, "shell.png")
    rc, out, err = run(["boot", "--frames", "60", "--png", png])
    lines = out.splitlines()
    check(rc == 0, f"boot rc={rc}: {err}")
    check(lines[0] == f"bios=OPENBIOS crc32=0x{zlib.crc32(image):08X} bundled=1", lines[0])
    check(lines[1:3] == ["tty: OPENBIOS kernel ready", "tty: shell: no disc"], str(lines[1:3]))
    check(lines[3].startswith("end=frames frames=60 cycles=33868800 pc=0x"), lines[3])
    check([l.split("=")[0] for l in lines[4:7]] == ["ram_sha256", "spad_sha256", "vram_sha256"], str(lines[4:7]))
    px = png_pixels(png)
    bg, white, amber = px[5][5], px[220][160], px[100][270]
    check(bg[2] > 0x50 and bg[0] < 0x20, f"background {bg}")
    check(min(white) > 0xE0, f"bar {white}")
    check(amber[0] > 0xE0 and 0xA0 < amber[1] < 0xD0 and amber[2] < 0x10, f"square {amber}")
    tip = px[52][80]
    check(tip[0] > 0xA0 and tip[1] < 0x40 and tip[2] < 0x40, f"red corner {tip}")
    ram = dict(l.split("=", 1) for l in lines[4:7])

# Every kernel key interpreted: the same end state.
rc_a, a, _ = run(["boot", "--read-masks"])
rc_b, b, _ = run(["boot", "--read-masks"], {"PSX_KERNEL_BLESS": "0"})
keep = lambda t: [l if not l.startswith("end=") else l.rsplit(" pc=", 1)[0] for l in t.splitlines()
                  if not l.startswith("reg sr")]
check(rc_a == 0 and rc_b == 0 and keep(a) == keep(b), "interpreted kernel ends in another state")
check(a.splitlines()[4] == f"ram_sha256={ram['ram_sha256']}", "read-mask units end with other RAM")

# The kernel under a program.
for env in ({}, {"PSX_KERNEL_BLESS": "0"}):
    rc, out, err = run(["boot", "--exe", os.path.join(GUEST, "bios_kernel.exe"), "--frames", "600"], env)
    check(rc == 0 and "tty: bios_kernel 42-ok-ff-z" in out.splitlines(), f"bios_kernel {env}: {err}")
    check("mailbox=DONE exit=0 checks=46 failures=0" in out.splitlines(), f"bios_kernel {env} mailbox")
rc, out, err = run(["boot", "--exe", os.path.join(GUEST, "bios_empty_slot.exe"), "--frames", "600"])
check("tty: BIOS: B(5Eh) is not available" in out.splitlines(), "empty slot message")
check(rc != 0 and "code=0xB005E" in err and "BREAK @ PC=0x" in err, f"empty slot stop: {err}")

# The same slot reached at the ROM copy of its stub.
rc, out, err = run(["boot", "--exe", os.path.join(GUEST, "bios_empty_rom.exe"), "--frames", "600"])
check("tty: BIOS: B(5Eh) is not available" in out.splitlines(), f"empty slot in ROM message: {out}")
check(rc != 0 and "BREAK @ PC=0xBFC1" in err and "code=0xB005E" in err, f"empty slot in ROM stop: {err}")

# Console input through the TTY port, and the drivers' entry points.
TTY_IN = (b"\xe1Z" + b"ab\x08c\tX\x16\x01y\x02z\r" + b"q" * 200 + b"\n" + b"\x08\n" + b"w\n")
for env in ({}, {"PSX_KERNEL_BLESS": "0"}):
    e = dict(os.environ)
    e.update(env)
    p = subprocess.run([PSXTOOL.encode(), b"boot", b"--exe", os.path.join(GUEST, "bios_tty.exe").encode(),
                        b"--frames", b"600", b"--tty-in", TTY_IN], capture_output=True, env=e, timeout=brvtime.seconds(120))
    lines = p.stdout.split(b"\n")
    check(p.returncode == 0 and b"mailbox=DONE exit=0 checks=27 failures=0" in lines,
          f"bios_tty {env}: {lines[-12:]} {p.stderr}")
    # gets echoes what it keeps, takes back with BS SPC BS, rings BEL.
    check(b"tty: ab\x08 \x08c X\x01y\x07z" in lines, f"bios_tty {env}: line echo")
    check(b"tty: " + b"q" * 127 + b"\x07" * 73 in lines, f"bios_tty {env}: full-buffer echo")
    check(b"tty: \x07" in lines and b"tty: w" in lines and b"tty: driver out" in lines, f"bios_tty {env}: echoes")

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("ok")
