"""Tests of tools/guest/mkpsexe.py on small hand-made ELF files."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvtime  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PACKER = os.environ.get("MKPSEXE", os.path.join(HERE, "..", "..", "tools", "guest", "mkpsexe.py"))


def elf(segments, entry, machine=8, e_type=2, flags=0x1000, cls=1):
    """segments: (vaddr, bytes, memsz). Program headers follow the ELF
    header; segment data follows them."""
    phoff, phnum = 52, len(segments)
    data_off = phoff + 32 * phnum
    hdr = b"\x7fELF" + bytes((cls, 1, 1)) + bytes(9)
    hdr += struct.pack("<HHIIIIIHHHHHH", e_type, machine, 1, entry, phoff, 0, flags, 52, 32, phnum, 40, 0, 0)
    phs, body = b"", b""
    for vaddr, content, memsz in segments:
        phs += struct.pack("<IIIIIIII", 1, data_off + len(body), vaddr, vaddr, len(content), memsz, 7, 16)
        body += content
    return hdr + phs + body


class PackerTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def pack(self, elf_bytes, *args):
        src = os.path.join(self.tmp.name, "in.elf")
        out = os.path.join(self.tmp.name, "out.exe")
        with open(src, "wb") as f:
            f.write(elf_bytes)
        r = subprocess.run([sys.executable, PACKER, src, out, *args], capture_output=True, text=True, timeout=brvtime.seconds(60))
        if not os.path.exists(out):
            return r, None
        with open(out, "rb") as f:
            return r, f.read()

    def test_header_payload_and_zero_filled_area(self):
        code = bytes(range(1, 101))
        data = b"\xAA" * 12
        r, exe = self.pack(elf([(0x80010000, code, 100), (0x80010064, data, 12 + 0x40)], 0x80010010),
                           "--stack", "0x801FFF00", "--region", "europe")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(exe[:8], b"PS-X EXE")
        pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size, base = struct.unpack_from(
            "<11I", exe, 0x10)
        self.assertEqual((pc0, gp0, t_addr, t_size), (0x80010010, 0, 0x80010000, 2048))
        self.assertEqual((d_addr, d_size, b_addr, b_size), (0, 0, 0x80010070, 0x40))
        self.assertEqual((s_addr, s_size, base), (0x801FFF00, 0, 0x801FFF00))
        self.assertEqual(exe[0x4C:0x4C + 49], b"Sony Computer Entertainment Inc. for Europe area\0")
        self.assertEqual(len(exe), 2048 + 2048)
        self.assertEqual(exe[2048:2048 + 112], code + data)
        self.assertEqual(exe[2048 + 112:], bytes(2048 - 112))
        self.assertEqual(exe[0x7E0:0x800], bytes(32), "the guard trailer bytes stay zero")

    def test_gaps_between_segments_are_zero_and_sizes_round_to_sectors(self):
        r, exe = self.pack(elf([(0x80010000, b"\x11" * 8, 8), (0x80010800, b"\x22" * 4, 4)], 0x80010000))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(struct.unpack_from("<I", exe, 0x1C)[0], 4096)
        self.assertEqual(exe[2048:2048 + 0x804], b"\x11" * 8 + bytes(0x7F8) + b"\x22" * 4)
        self.assertEqual(struct.unpack_from("<II", exe, 0x28), (0, 0))

    def test_refusals(self):
        ok = [(0x80010000, b"\0" * 16, 16)]
        cases = [
            (b"not an elf at all, just text.............................", "not an ELF file"),
            (elf(ok, 0x80010000, cls=2), "not a 32-bit little-endian ELF file"),
            (elf(ok, 0x80010000, machine=3), "not a MIPS executable (machine 3)"),
            (elf(ok, 0x80010000, e_type=3), "not a static executable"),
            (elf(ok, 0x80010000, flags=0x70001000), "code is not MIPS I (ELF flags 0x70001000)"),
            (elf([(0x00400000, b"\0" * 16, 16)], 0x00400000), "lies outside KSEG0 RAM"),
            (elf([(0x801FFFF0, b"\0" * 16, 0x20)], 0x801FFFF0), "lies outside KSEG0 RAM"),
            (elf(ok, 0x80020000), "entry point 0x80020000 lies outside the stored image"),
            (elf([(0x80010000, b"\0" * 16, 16), (0x80010008, b"\0" * 8, 8)], 0x80010000), "overlap"),
            (elf([(0x801FFC00, b"\0" * 0x100, 0x100)], 0x801FFC00), "padded to whole sectors ends at 0x80200400"),
            (elf([(0x80010000, b"\0" * 6, 6)], 0x80010000), "word boundaries"),
            (elf([(0x80010000, b"", 16)], 0x80010000), "no loadable bytes"),
        ]
        for content, message in cases:
            with self.subTest(message=message):
                r, exe = self.pack(content)
                self.assertEqual(r.returncode, 1)
                self.assertIn("mkpsexe: error: ", r.stderr)
                self.assertIn("in.elf: ", r.stderr)
                self.assertIn(message, r.stderr)
                self.assertIsNone(exe, "nothing is written on a refusal")


if __name__ == "__main__":
    unittest.main()
