"""psxtool mdec against the reference model: streams of DC-only, sparse and
dense blocks, padding and cut-off macroblocks, decoded in every output
mode, must give byte-identical output; and the reference's integer IDCT
must agree with a double-precision one, so that a mistake both integer
decoders share does not pass."""
import os
import random
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import mdec_ref as ref  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvtime  # noqa: E402

PSXTOOL = None


def run_tool(words_list):
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "stream.bin")
        out = os.path.join(d, "out.bin")
        with open(src, "wb") as f:
            f.write(ref.stream_bytes(words_list))
        p = subprocess.run([PSXTOOL, "mdec", src, "--out", out], capture_output=True, text=True, timeout=brvtime.seconds(60))
        if p.returncode != 0:
            raise AssertionError("psxtool mdec failed: %s" % p.stderr)
        with open(out, "rb") as f:
            return p.stdout, f.read()


def expected_text(results):
    lines = ["decode=%d macroblocks=%d stop_reason=%d bytes=%d" % (i, m, r, len(b))
             for i, (m, r, b) in enumerate(results)]
    allb = b"".join(b for _, _, b in results)
    lines.append("output_bytes=%d crc32=0x%08X" % (len(allb), zlib.crc32(allb)))
    return "\n".join(lines) + "\n", allb


def sample_macroblock(rng, kind):
    hw = []
    for b in range(6):
        if kind == "dc":
            hw += ref.block(rng.randint(-300, 300), q_scale=rng.randint(0, 8))
        elif kind == "sparse":
            acs = [(rng.randint(0, 9), rng.randint(-40, 40)) for _ in range(rng.randint(1, 5))]
            hw += ref.block(rng.randint(-200, 200), acs, q_scale=rng.randint(1, 12), pad=rng.randint(0, 2))
        else:  # dense: runs of 0, up to the end of the block (and one past it)
            acs = [(0, rng.randint(-120, 120)) for _ in range(rng.randint(40, 66))]
            hw += ref.block(rng.randint(-500, 500), acs, q_scale=rng.randint(1, 40))
    return hw


MODES = [
    ("15-bit", 3, False, False),
    ("15-bit signed", 3, True, False),
    ("15-bit bit15", 3, False, True),
    ("24-bit", 2, False, False),
    ("24-bit signed", 2, True, False),
    ("4-bit", 0, False, False),
    ("4-bit signed", 0, True, False),
    ("8-bit", 1, False, False),
    ("8-bit signed", 1, True, False),
]


class AgainstReference(unittest.TestCase):
    def setUp(self):
        self.prefix = ref.cmd_quant(ref.LUMA_QUANT, ref.CHROMA_QUANT) + ref.cmd_scale(ref.basis_q15())

    def check(self, stream):
        dec = ref.Decoder()
        want_text, want_bytes = expected_text(dec.run(stream))
        text, got = run_tool(stream)
        self.assertEqual(text, want_text)
        self.assertEqual(got, want_bytes)
        return dec

    def test_every_mode_byte_identical(self):
        rng = random.Random(25)
        stream = list(self.prefix)
        for _, depth, signed, bit15 in MODES:
            hw = []
            for kind in ("dc", "sparse", "dense", "sparse"):
                hw += sample_macroblock(rng, kind)
            stream += ref.cmd_decode(hw, depth, signed, bit15)
        # Luma-only quant (chroma copied) before one more colour decode.
        stream += ref.cmd_quant(ref.LUMA_QUANT)
        stream += ref.cmd_decode(sample_macroblock(rng, "sparse") + sample_macroblock(rng, "dense"), 3)
        dec = self.check(stream)
        self.assertGreater(len(dec.blocks_int), 100)

    def test_cut_streams_give_each_stop_reason(self):
        rng = random.Random(7)
        stream = list(self.prefix)
        want = []
        for cut_block in range(6):
            whole = sample_macroblock(rng, "sparse")
            nxt = []
            for b in range(cut_block):
                nxt += ref.block(rng.randint(-50, 50), [(1, 3)])
            # The cut lands after the blocks before cut_block: that block
            # has no input left to start. (An odd count gets its padding
            # in front, where it is skipped, not at the end, where it
            # would start a block.)
            hw = whole + nxt
            if len(hw) % 2:
                hw = [ref.PAD] + hw
            stream += ref.cmd_decode(hw, 3)
            want.append(2 + cut_block if cut_block else 1)
        text, _ = run_tool(stream)
        reasons = [int(l.split("stop_reason=")[1].split()[0]) for l in text.splitlines() if l.startswith("decode=")]
        # A cut at the macroblock boundary is a clean end (1).
        self.assertEqual(reasons, want)
        self.check(stream)
        # Cut inside each block: the cut block still decodes what it has.
        stream = list(self.prefix)
        for cut_block in range(6):
            hw = sample_macroblock(rng, "dense")
            mb2 = sample_macroblock(rng, "dense")
            starts = []
            pos = 0
            for b in range(6):  # block starts within mb2
                starts.append(pos)
                pos = mb2.index(ref.PAD, pos) + 1
            stream += ref.cmd_decode(hw + mb2[:starts[cut_block] + 3], 2)
        self.check(stream)

    def test_float_idct_agrees_within_two(self):
        rng = random.Random(3)
        stream = list(self.prefix)
        hw = []
        for kind in ("dc", "sparse", "dense", "sparse", "dc"):
            hw += sample_macroblock(rng, kind)
        stream += ref.cmd_decode(hw, 1, True)
        dec = self.check(stream)
        checked = 0
        for blk, out in zip(dec.blocks_float, dec.blocks_int):
            f = dec.idct_float(blk)
            for a, b in zip(f, out):
                if -128 <= a <= 127:
                    self.assertLessEqual(abs(a - b), 2, (a, b))
                    checked += 1
        self.assertGreater(checked, 1000)


class SelfTest(unittest.TestCase):
    def test_selftest_line(self):
        p = subprocess.run([PSXTOOL, "mdec", "--selftest"], capture_output=True, text=True, timeout=brvtime.seconds(60))
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stdout, "selftest=ok path=sse2\n")

    def test_bad_streams_named(self):
        with tempfile.TemporaryDirectory() as d:
            odd = os.path.join(d, "odd.bin")
            with open(odd, "wb") as f:
                f.write(b"\x00\x00\x00")
            p = subprocess.run([PSXTOOL, "mdec", odd], capture_output=True, text=True, timeout=brvtime.seconds(60))
            self.assertEqual(p.returncode, 1)
            self.assertIn(odd, p.stderr)
            p = subprocess.run([PSXTOOL, "mdec", d], capture_output=True, text=True, timeout=brvtime.seconds(60))
            self.assertEqual(p.returncode, 1)
            self.assertIn(d, p.stderr)


if __name__ == "__main__":
    PSXTOOL = sys.argv.pop(1)
    unittest.main()
