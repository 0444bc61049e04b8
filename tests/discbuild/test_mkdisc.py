"""Tests of tools/disc/mkdisc.py. The disc images are read back with the small
ISO9660 reader below, written independently of the builder."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvtime  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
MKDISC = os.environ.get("MKDISC", os.path.join(HERE, "..", "..", "tools", "disc", "mkdisc.py"))
GUEST_EXE = os.environ.get("GUEST_EXE", "")
RAW, USER = 2352, 2048


def run(*args, ok=True):
    r = subprocess.run([sys.executable, MKDISC, *args], capture_output=True, text=True, timeout=brvtime.seconds(120))
    if ok and r.returncode != 0:
        raise AssertionError(f"mkdisc failed: {r.stderr}")
    return r


def user_block(bin_data, lba):
    return bin_data[lba * RAW + 24:lba * RAW + 24 + USER]


def crc_edc(data):
    """EDC, bit by bit: CRC-32 with polynomial x^32+x^31+x^16+x^15+x^4+x^3+x+1."""
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xD8018001 if crc & 1 else crc >> 1
    return crc


def records(extent):
    """(name, lba, size, is_dir) of every record in a directory extent."""
    out = []
    for s in range(0, len(extent), USER):
        sec, pos = extent[s:s + USER], 0
        while pos < USER and sec[pos]:
            n = sec[pos]
            lba_le, lba_be = struct.unpack_from("<I", sec, pos + 2)[0], struct.unpack_from(">I", sec, pos + 6)[0]
            size = struct.unpack_from("<I", sec, pos + 10)[0]
            assert lba_le == lba_be and size == struct.unpack_from(">I", sec, pos + 14)[0]
            name = sec[pos + 33:pos + 33 + sec[pos + 32]]
            out.append((name, lba_le, size, bool(sec[pos + 25] & 2)))
            pos += n
    return out


class Disc:
    def __init__(self, bin_data):
        self.bin = bin_data
        self.pvd = user_block(bin_data, 16)

    def extent(self, lba, size):
        return b"".join(user_block(self.bin, lba + i) for i in range((size + USER - 1) // USER))

    def root(self):
        r = self.pvd[156:190]
        return struct.unpack_from("<I", r, 2)[0], struct.unpack_from("<I", r, 10)[0]

    def lookup(self, path):
        lba, size = self.root()
        parts = path.strip("/").split("/")
        for i, p in enumerate(parts):
            hit = [r for r in records(self.extent(lba, size))
                   if r[0] == (p.encode() if r[3] else p.encode() + b";1")]
            if i < len(parts) - 1:
                hit = [r for r in hit if r[3]]
            if not hit:
                return None
            _, lba, size, _ = hit[0]
        return lba, size

    def read(self, path):
        lba, size = self.lookup(path)
        return self.extent(lba, size)[:size]


def msf_bcd(lba):
    n = lba + 150
    m, s, f = n // 4500, (n // 75) % 60, n % 75
    return bytes(int(str(v), 16) for v in (m, s, f))


class MkdiscTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name
        if GUEST_EXE and os.path.exists(GUEST_EXE):
            self.exe = GUEST_EXE
        else:
            self.exe = self.path("PROG.EXE", b"PS-X EXE" + bytes(range(256)) * 20)
        self.data = self.path("data.bin", bytes((i * 7) & 0xFF for i in range(5000)))

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name, content=None):
        p = os.path.join(self.d, name)
        if content is not None:
            with open(p, "wb") as f:
                f.write(content)
        return p

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_directory_records_say_where_the_files_are(self):
        run(self.path("disc"), "--exe", self.exe + "=SLUS_000.01", "--file", self.data + "=DATA/TABLE.BIN@300",
            "--stack", "801FFFF0", "--event", "20", "--volume-id", "MY_DISC")
        disc = Disc(self.read("disc.bin"))
        self.assertEqual(disc.pvd[0:8], b"\x01CD001\x01\x00")
        self.assertEqual(disc.pvd[8:40].rstrip(), b"PLAYSTATION")
        self.assertEqual(disc.pvd[40:72].rstrip(), b"MY_DISC")
        self.assertEqual(disc.pvd[1024:1032], b"CD-XA001")
        self.assertEqual(user_block(disc.bin, 17)[0:6], b"\xFFCD001")
        self.assertEqual(struct.unpack_from("<I", disc.pvd, 80)[0], len(disc.bin) // RAW)

        self.assertEqual(disc.read("SYSTEM.CNF"),
                         b"BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\nEVENT = 20\r\nSTACK = 801FFFF0\r\n")
        with open(self.exe, "rb") as f:
            self.assertEqual(disc.read("SLUS_000.01"), f.read())
        with open(self.data, "rb") as f:
            self.assertEqual(disc.read("DATA/TABLE.BIN"), f.read())
        self.assertEqual(disc.lookup("DATA/TABLE.BIN")[0], 300)
        self.assertIsNone(disc.lookup("DATA/MISSING.BIN"))

        # "." and ".." first, then names in order; the path tables name DATA.
        root_lba, root_size = disc.root()
        names = [r[0] for r in records(disc.extent(root_lba, root_size))]
        self.assertEqual(names[:2], [b"\0", b"\1"])
        self.assertEqual(names[2:], sorted(names[2:]))
        data_lba = disc.lookup("DATA")
        l_table = user_block(disc.bin, struct.unpack_from("<I", disc.pvd, 140)[0])
        m_table = user_block(disc.bin, struct.unpack_from(">I", disc.pvd, 148)[0])
        self.assertEqual(l_table[:10], bytes((1, 0)) + struct.pack("<IH", root_lba, 1) + b"\0\0")
        self.assertEqual(l_table[10:22], bytes((4, 0)) + struct.pack("<IH", data_lba[0], 1) + b"DATA")
        self.assertEqual(m_table[10:22], bytes((4, 0)) + struct.pack(">IH", data_lba[0], 1) + b"DATA")

    def test_sectors_are_mode2_form1_with_header_subheader_and_edc(self):
        run(self.path("disc"), "--exe", self.exe + "=GAME.EXE", "--min-sectors", "4600")
        data = self.read("disc.bin")
        self.assertEqual(len(data), 4600 * RAW)
        eof_sectors = set()
        disc = Disc(data)
        for name in ("SYSTEM.CNF", "GAME.EXE"):
            lba, size = disc.lookup(name)
            eof_sectors.add(lba + (size - 1) // USER)
        for lba in list(range(0, 40)) + [4499, 4500, 4599]:
            s = data[lba * RAW:(lba + 1) * RAW]
            self.assertEqual(s[0:12], b"\x00" + b"\xFF" * 10 + b"\x00", lba)
            self.assertEqual(s[12:15], msf_bcd(lba), lba)
            self.assertEqual(s[15], 2, lba)
            self.assertEqual(s[16:20], s[20:24], lba)
            self.assertEqual(struct.unpack_from("<I", s, 2072)[0], crc_edc(s[16:2072]), lba)
            if lba in eof_sectors:
                self.assertEqual(s[18] & 0x89, 0x89, lba)
        self.assertEqual(data[4500 * RAW + 12:4500 * RAW + 15], b"\x01\x02\x00")  # LBA 4500 = 01:02:00

    def test_audio_tracks_with_index00_pregaps(self):
        pcm = bytes((i * 13) & 0xFF for i in range(RAW * 3 + 100))  # not a whole sector
        raw = self.path("a.raw", pcm)
        frames = bytes((i * 5) & 0xFF for i in range(RAW * 2))
        wav = self.path("b.wav", b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVEfmt "
                        + struct.pack("<IHHIIHH", 16, 1, 2, 44100, 44100 * 4, 4, 16)
                        + b"data" + struct.pack("<I", len(frames)) + frames)
        run(self.path("disc"), "--exe", self.exe, "--audio", raw, "--audio", wav)
        data = self.read("disc.bin")
        data_sectors = Disc(data).pvd and struct.unpack_from("<I", Disc(data).pvd, 80)[0]
        t2 = data_sectors + 150
        t3 = t2 + 4 + 150
        def t(n):
            return f"{n // 4500:02d}:{(n // 75) % 60:02d}:{n % 75:02d}"
        self.assertEqual(self.read("disc.cue").decode(),
                         'FILE "disc.bin" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n'
                         f"  TRACK 02 AUDIO\r\n    INDEX 00 {t(data_sectors)}\r\n    INDEX 01 {t(t2)}\r\n"
                         f"  TRACK 03 AUDIO\r\n    INDEX 00 {t(t2 + 4)}\r\n    INDEX 01 {t(t3)}\r\n")
        self.assertEqual(data[data_sectors * RAW:t2 * RAW], bytes(150 * RAW))
        self.assertEqual(data[t2 * RAW:(t2 + 4) * RAW], pcm + bytes(4 * RAW - len(pcm)))
        self.assertEqual(data[t3 * RAW:], frames)

    def test_pregap_line_and_multi_file(self):
        run(self.path("one"), "--exe", self.exe, "--audio", "tone:0.5", "--pregap-mode", "pregap")
        cue = self.read("one.cue").decode()
        self.assertIn("  TRACK 02 AUDIO\r\n    PREGAP 00:02:00\r\n    INDEX 01 ", cue)
        self.assertNotIn("INDEX 00", cue)

        run(self.path("two"), "--exe", self.exe, "--audio", "tone:0.5:1000", "--multi-file", "--chd", "cdlz")
        cue = self.read("two.cue").decode()
        self.assertEqual(cue, 'FILE "two (Track 1).bin" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n'
                              'FILE "two (Track 2).bin" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n'
                              "    INDEX 01 00:02:00\r\n")
        t1, t2 = self.read("two (Track 1).bin"), self.read("two (Track 2).bin")
        self.assertEqual(t1, self.read("one.bin")[:len(t1)])
        self.assertEqual(len(t2), (150 + 38) * RAW)  # 22050 frames, 37.5 sectors
        self.assertEqual(t2[:150 * RAW], bytes(150 * RAW))
        self.assertNotEqual(t2[150 * RAW:151 * RAW], bytes(RAW))
        # chdman takes the multi-file cue; extracted as one file it is both tracks in a row
        r = subprocess.run(["timeout", brvtime.seconds_arg(60), "chdman", "extractcd", "-f", "-i", self.path("two.cdlz.chd"),
                            "-o", self.path("rt.cue"), "-ob", self.path("rt.bin")], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("rt.bin"), t1 + t2)

    def test_iso_image_holds_the_user_data(self):
        run(self.path("d"), "--exe", self.exe, "--file", self.data, "--format", "both")
        bin_data, iso = self.read("d.bin"), self.read("d.iso")
        self.assertEqual(len(iso) % USER, 0)
        self.assertEqual(len(iso) // USER, len(bin_data) // RAW)
        for lba in range(len(iso) // USER):
            self.assertEqual(iso[lba * USER:(lba + 1) * USER], user_block(bin_data, lba))
        run(self.path("only"), "--exe", self.exe, "--file", self.data, "--format", "iso")
        self.assertFalse(os.path.exists(self.path("only.cue")))
        self.assertFalse(os.path.exists(self.path("only.bin")))
        self.assertEqual(self.read("only.iso"), iso)

    def test_chdman_accepts_the_cue_and_gives_the_tracks_back(self):
        run(self.path("disc"), "--exe", self.exe, "--audio", "tone:1", "--audio", "tone:0.3:660",
            "--chd", "cdlz", "--chd", "cdzl", "--chd", "cdfl", "--chd", "none")
        original = self.read("disc.bin")
        for codec in ("cdlz", "cdzl", "cdfl", "none"):
            with self.subTest(codec=codec):
                chd = self.path(f"disc.{codec}.chd")
                self.assertTrue(os.path.getsize(chd) > 0)
                out_cue, out_bin = self.path(f"rt_{codec}.cue"), self.path(f"rt_{codec}.bin")
                r = subprocess.run(["timeout", brvtime.seconds_arg(60), "chdman", "extractcd", "-f", "-i", chd, "-o", out_cue,
                                    "-ob", out_bin], capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.read(f"rt_{codec}.bin"), original)
                self.assertEqual(self.read(f"rt_{codec}.cue").decode().replace("\r\n", "\n").replace(
                    f"rt_{codec}.bin", "disc.bin"), self.read("disc.cue").decode().replace("\r\n", "\n"))

    def test_refusals_name_the_file_and_the_problem(self):
        cases = [
            (["--exe", self.exe, "--file", self.data + "=A.BIN@100", "--file", self.data + "=B.BIN@101"],
             "data.bin (as B.BIN): sector 101 is already taken by", "data.bin (as A.BIN)"),
            (["--file", self.data + "=lower.bin"], "data.bin", "'lower.bin' is not a valid ISO9660 file name"),
            (["--file", self.data + "=NODOT"], "data.bin", "is not a valid ISO9660 file name"),
            (["--file", self.data + "=X.BIN@10"], "data.bin (as X.BIN)", "sector 10 lies in the system area"),
            (["--file", self.path("absent.bin")], "absent.bin", "No such file or directory"),
            (["--file", self.data + "=A.BIN", "--file", self.data + "=A.BIN"], "data.bin", "given twice"),
            (["--exe", self.exe, "--audio", "tone:1", "--format", "iso"], "", "--audio needs a cue sheet"),
            (["--audio", self.path("odd.raw", b"\0" * 6)], "odd.raw", "not a multiple of 4"),
            (["--boot", "game.exe"], "", "not an upper-case ISO9660 file name"),
        ]
        for args, who, what in cases:
            with self.subTest(args=args):
                r = run(self.path("bad"), *args, ok=False)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("mkdisc: error: ", r.stderr)
                self.assertIn(who, r.stderr)
                self.assertIn(what, r.stderr)
                self.assertFalse(os.path.exists(self.path("bad.cue")))


if __name__ == "__main__":
    unittest.main()
