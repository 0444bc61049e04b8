#!/usr/bin/env python3
"""Build PlayStation-style test discs: an ISO9660 file system in raw
2352-byte Mode 2 Form 1 sectors, with a .cue sheet, optional CD-DA tracks,
an optional .iso (2048-byte) image and optional CHD copies made by chdman.
See tools/disc/README.md for the command line."""
import argparse
import json
import math
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pylib"))
from brvfiles import read_regular, write_atomic  # noqa: E402

RAW = 2352
USER = 2048
PREGAP_LBA = 150          # LBA 0 lies at MSF 00:02:00
FIRST_FREE_LBA = 23       # after the volume descriptors, path tables and root
SUBMODE_DATA = 0x08
SUBMODE_EOR = 0x01
SUBMODE_EOF = 0x80
AUDIO_RATE = 44100
CHD_CODECS = ("cdlz", "cdzl", "cdfl", "none")
DEFAULT_DATE = (2000, 1, 1, 0, 0, 0)


class DiscError(Exception):
    pass


# ---- sector framing ---------------------------------------------------------

def _tables():
    f_lut, b_lut, edc_lut = [0] * 256, [0] * 256, [0] * 256
    for i in range(256):
        j = ((i << 1) ^ (0x11D if i & 0x80 else 0)) & 0xFF
        f_lut[i] = j
        b_lut[i ^ j] = i
        e = i
        for _ in range(8):
            e = (e >> 1) ^ (0xD8018001 if e & 1 else 0)
        edc_lut[i] = e
    return f_lut, b_lut, edc_lut


ECC_F, ECC_B, EDC_LUT = _tables()


def edc(data):
    e = 0
    for b in data:
        e = (e >> 8) ^ EDC_LUT[(e ^ b) & 0xFF]
    return e


def _ecc_block(src, major_count, minor_count, major_mult, minor_inc):
    size = major_count * minor_count
    out = bytearray(major_count * 2)
    for major in range(major_count):
        index = (major >> 1) * major_mult + (major & 1)
        a = b = 0
        for _ in range(minor_count):
            t = src[index]
            index += minor_inc
            if index >= size:
                index -= size
            a ^= t
            b ^= t
            a = ECC_F[a]
        a = ECC_B[ECC_F[a] ^ b]
        out[major] = a
        out[major + major_count] = a ^ b
    return out


def bcd(v):
    return ((v // 10) << 4) | (v % 10)


def msf(lba):
    """Absolute MSF of a logical block (LBA 0 = 00:02:00)."""
    n = lba + PREGAP_LBA
    return n // 4500, (n // 75) % 60, n % 75


def cue_time(frames):
    return f"{frames // 4500:02d}:{(frames // 75) % 60:02d}:{frames % 75:02d}"


def mode2_form1(lba, user, submode=SUBMODE_DATA):
    """One raw sector: sync, BCD MSF header with mode 2, the subheader twice,
    2048 user bytes, EDC over subheader and data, and P/Q parity computed
    with the header taken as zero (as Mode 2 does)."""
    assert len(user) == USER
    s = bytearray(RAW)
    s[0:12] = b"\x00" + b"\xFF" * 10 + b"\x00"
    m, sec, f = msf(lba)
    sub = bytes((0, 0, submode, 0))
    s[16:24] = sub + sub
    s[24:24 + USER] = user
    struct.pack_into("<I", s, 2072, edc(s[16:2072]))
    body = bytes(4) + bytes(s[16:2076])           # header zeroed for the parity
    p = _ecc_block(body, 86, 24, 2, 86)
    s[2076:2076 + 172] = p
    q = _ecc_block(body + bytes(p), 52, 43, 86, 88)
    s[2248:2248 + 104] = q
    s[12:16] = bytes((bcd(m), bcd(sec), bcd(f), 2))
    return bytes(s)


# ---- ISO9660 ----------------------------------------------------------------

D_CHARS = re.compile(r"^[A-Z0-9_]+$")


def check_name(name, is_dir, where):
    if is_dir:
        ok = 1 <= len(name) <= 31 and D_CHARS.match(name)
    else:
        base, dot, ext = name.partition(".")
        ok = dot and base and len(name) <= 30 and D_CHARS.match(base) and (not ext or D_CHARS.match(ext))
    if not ok:
        kind = "directory" if is_dir else "file"
        raise DiscError(f"{where}: '{name}' is not a valid ISO9660 {kind} name "
                        f"(upper-case A-Z, 0-9 and _{'' if is_dir else ', with one dot'})")


def both16(v):
    return struct.pack("<H", v) + struct.pack(">H", v)


def both32(v):
    return struct.pack("<I", v) + struct.pack(">I", v)


def dir_date(d):
    y, mo, day, h, mi, s = d
    return bytes((y - 1900, mo, day, h, mi, s, 0))


def vol_date(d):
    y, mo, day, h, mi, s = d
    return f"{y:04d}{mo:02d}{day:02d}{h:02d}{mi:02d}{s:02d}00".encode() + b"\0"


def dir_record(name_bytes, lba, size, is_dir, date, file_no=0):
    attrs = 0x8D55 if is_dir else 0x0D55
    xa = struct.pack(">HHH", 0, 0, attrs) + b"XA" + bytes((file_no,)) + bytes(5)
    pad = b"\0" if len(name_bytes) % 2 == 0 else b""
    length = 33 + len(name_bytes) + len(pad) + len(xa)
    rec = bytes((length, 0)) + both32(lba) + both32(size) + dir_date(date)
    rec += bytes((0x02 if is_dir else 0x00, 0, 0)) + both16(1) + bytes((len(name_bytes),))
    return rec + name_bytes + pad + xa


class Node:
    def __init__(self, name, parent=None):
        self.name = name
        self.parent = parent
        self.dirs = {}
        self.files = {}   # name -> FileEntry
        self.lba = None
        self.size = USER

    def path(self):
        return "/" if self.parent is None else (self.parent.path().rstrip("/") + "/" + self.name)


class FileEntry:
    def __init__(self, name, data, lba=None, source=None):
        self.name = name
        self.data = data
        self.lba = lba
        self.source = source

    @property
    def sectors(self):
        return max(1, math.ceil(len(self.data) / USER))


def directory_extent(node, date):
    """Records of a directory ('.', '..', then the children sorted), laid out
    so that no record crosses a sector boundary."""
    parent = node.parent or node
    recs = [dir_record(b"\0", node.lba, node.size, True, date),
            dir_record(b"\1", parent.lba, parent.size, True, date)]
    children = [(n, True, d) for n, d in node.dirs.items()] + [(n + ";1", False, f) for n, f in node.files.items()]
    for name, is_dir, obj in sorted(children, key=lambda c: c[0]):
        size = obj.size if is_dir else len(obj.data)
        recs.append(dir_record(name.encode(), obj.lba or 0, size, is_dir, date))
    sectors, cur = [], b""
    for r in recs:
        if len(cur) + len(r) > USER:
            sectors.append(cur.ljust(USER, b"\0"))
            cur = b""
        cur += r
    sectors.append(cur.ljust(USER, b"\0"))
    return sectors


def all_dirs(root):
    """Directories in path-table order: by level, then by parent number, then name."""
    order, level = [root], [root]
    while level:
        nxt = []
        for d in level:
            nxt.extend(d.dirs[n] for n in sorted(d.dirs))
        order.extend(nxt)
        level = nxt
    return order


def path_table(dirs, big_endian):
    number = {id(d): i + 1 for i, d in enumerate(dirs)}
    out = b""
    fmt = ">" if big_endian else "<"
    for d in dirs:
        name = b"\0" if d.parent is None else d.name.encode()
        parent = number[id(d.parent or d)]
        out += bytes((len(name), 0)) + struct.pack(fmt + "IH", d.lba, parent) + name
        if len(name) % 2:
            out += b"\0"
    return out


def pad_text(s, n):
    return s.encode().ljust(n, b" ")[:n]


def build_data_track(files, volume_id, date, min_sectors=0):
    """Returns (list of 2048-byte user blocks, list of submodes, facts)."""
    root = Node("")
    entries = []
    for iso_path, data, lba, source in files:
        if source != iso_path:
            source = f"{source} (as {iso_path})"
        parts = [p for p in iso_path.strip("/").split("/") if p]
        if not parts:
            raise DiscError(f"{source}: empty disc path")
        node = root
        for p in parts[:-1]:
            check_name(p, True, source)
            node = node.dirs.setdefault(p, Node(p, node))
        name = parts[-1]
        check_name(name, False, source)
        if name in node.files or name in node.dirs:
            raise DiscError(f"{source}: {iso_path} is given twice")
        e = FileEntry(name, data, lba, source)
        node.files[name] = e
        entries.append((iso_path, e))

    dirs = all_dirs(root)
    # Directory sizes depend only on their records, so lay them out first.
    for d in dirs:
        d.lba = 0
    for d in dirs:
        d.size = len(directory_extent(d, date)) * USER
    used = {}  # lba -> owner

    def claim(start, count, owner):
        for l in range(start, start + count):
            if l in used:
                raise DiscError(f"{owner}: sector {l} is already taken by {used[l]}")
            used[l] = owner

    claim(0, 16, "the system area")
    claim(16, 2, "the volume descriptors")
    pt_size = len(path_table(dirs, False))
    pt_sectors = max(1, math.ceil(pt_size / USER))
    claim(18, pt_sectors, "the little-endian path table")
    claim(18 + pt_sectors, pt_sectors, "the big-endian path table")
    next_lba = 18 + 2 * pt_sectors
    root.lba = max(next_lba, 22)
    claim(root.lba, root.size // USER, "the root directory")
    next_lba = root.lba + root.size // USER
    # Files with a chosen sector first, so that the rest flows around them.
    for _, e in entries:
        if e.lba is not None:
            if e.lba < 16:
                raise DiscError(f"{e.source}: sector {e.lba} lies in the system area (below 16)")
            claim(e.lba, e.sectors, e.source)

    def place(count):
        nonlocal next_lba
        lba = next_lba
        while any(l in used for l in range(lba, lba + count)):
            lba += 1
        next_lba = lba + count
        return lba

    for d in dirs[1:]:
        d.lba = place(d.size // USER)
        claim(d.lba, d.size // USER, "directory " + d.path())
    for _, e in entries:
        if e.lba is None:
            e.lba = place(e.sectors)
            claim(e.lba, e.sectors, e.source)

    total = max(max(used) + 1, min_sectors)
    blocks = [bytes(USER)] * total
    submodes = [SUBMODE_DATA] * total

    def put(lba, data, count):
        for i in range(count):
            blocks[lba + i] = data[i * USER:(i + 1) * USER].ljust(USER, b"\0")
            submodes[lba + i] = SUBMODE_DATA
        submodes[lba + count - 1] = SUBMODE_DATA | SUBMODE_EOF | SUBMODE_EOR

    for d in dirs:
        ext = b"".join(directory_extent(d, date))
        put(d.lba, ext, d.size // USER)
    for _, e in entries:
        put(e.lba, e.data, e.sectors)
    lpt, mpt = path_table(dirs, False), path_table(dirs, True)
    put(18, lpt, pt_sectors)
    put(18 + pt_sectors, mpt, pt_sectors)

    pvd = bytearray(USER)
    pvd[0:7] = b"\x01CD001\x01"
    pvd[8:40] = pad_text("PLAYSTATION", 32)
    pvd[40:72] = pad_text(volume_id, 32)
    pvd[80:88] = both32(total)
    pvd[120:124] = both16(1)
    pvd[124:128] = both16(1)
    pvd[128:132] = both16(USER)
    pvd[132:140] = both32(pt_size)
    struct.pack_into("<I", pvd, 140, 18)
    struct.pack_into(">I", pvd, 148, 18 + pt_sectors)
    pvd[156:190] = dir_record(b"\0", root.lba, root.size, True, date)[:34]
    pvd[190:318] = pad_text("", 128)
    pvd[318:446] = pad_text("", 128)
    pvd[446:574] = pad_text("", 128)
    pvd[574:702] = pad_text("PLAYSTATION", 128)
    pvd[702:813] = pad_text("", 111)
    pvd[813:830] = vol_date(date)
    pvd[830:847] = vol_date(date)
    pvd[847:864] = b"0" * 16 + b"\0"
    pvd[864:881] = b"0" * 16 + b"\0"
    pvd[881] = 1
    pvd[1024:1032] = b"CD-XA001"
    blocks[16] = bytes(pvd)
    submodes[16] = SUBMODE_DATA | SUBMODE_EOR
    blocks[17] = b"\xFFCD001\x01".ljust(USER, b"\0")
    submodes[17] = SUBMODE_DATA | SUBMODE_EOR | SUBMODE_EOF

    facts = {
        "sectors": total,
        "pvd_lba": 16,
        "root_lba": root.lba,
        "files": [{"path": "/" + p.strip("/"), "lba": e.lba, "size": len(e.data)} for p, e in entries],
        "directories": [{"path": d.path(), "lba": d.lba, "size": d.size} for d in dirs],
    }
    return blocks, submodes, facts


# ---- audio ------------------------------------------------------------------

def tone(seconds, hz):
    n = int(round(seconds * AUDIO_RATE))
    out = bytearray()
    for i in range(n):
        v = int(round(12000 * math.sin(2 * math.pi * hz * i / AUDIO_RATE)))
        out += struct.pack("<hh", v, v)
    return bytes(out)


def read_audio(spec):
    """tone:SECONDS[:HZ], a .wav file (44100 Hz, 16-bit, stereo PCM) or raw
    16-bit little-endian stereo PCM. Returns the PCM bytes."""
    if spec.startswith("tone:"):
        parts = spec.split(":")
        try:
            secs = float(parts[1])
            hz = float(parts[2]) if len(parts) > 2 else 440.0
        except (IndexError, ValueError):
            raise DiscError(f"{spec}: expected tone:SECONDS[:HZ]")
        if not 0 < secs <= 600:
            raise DiscError(f"{spec}: tone length must be above 0 and at most 600 seconds")
        return tone(secs, hz)
    try:
        data = read_regular(spec, 1 << 30)  # a 74-minute CD holds about 780 MiB of audio
    except OSError as e:
        raise DiscError(f"{spec}: {e.strerror}")
    if data[:4] == b"RIFF" and data[8:12] == b"WAVE":
        pos, fmt, pcm = 12, None, None
        while pos + 8 <= len(data):
            cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
            body = data[pos + 8:pos + 8 + size]
            if cid == b"fmt ":
                fmt = struct.unpack_from("<HHIIHH", body)
            elif cid == b"data":
                pcm = body
            pos += 8 + size + (size & 1)
        if not fmt or pcm is None:
            raise DiscError(f"{spec}: WAV file without fmt or data chunk")
        tag, ch, rate, _, _, bits = fmt
        if (tag, ch, rate, bits) != (1, 2, AUDIO_RATE, 16):
            raise DiscError(f"{spec}: WAV must be PCM, 2 channels, 44100 Hz, 16-bit "
                            f"(is format {tag}, {ch} channels, {rate} Hz, {bits}-bit)")
        return pcm
    if len(data) % 4:
        raise DiscError(f"{spec}: raw audio must be whole 16-bit stereo frames (size {len(data)} is not a multiple of 4)")
    return data


# ---- output -----------------------------------------------------------------



def system_cnf(boot, tcb, event, stack):
    lines = [f"BOOT = cdrom:\\{boot};1", f"TCB = {tcb}", f"EVENT = {event}", f"STACK = {stack}"]
    return ("\r\n".join(lines) + "\r\n").encode()


def parse_file_spec(spec):
    """SRC[=DISC/PATH][@LBA]"""
    lba = None
    m = re.match(r"^(.*)@(\d+)$", spec)
    if m:
        spec, lba = m.group(1), int(m.group(2))
    src, eq, dest = spec.partition("=")
    if not eq:
        dest = os.path.basename(src).upper()
    return src, dest, lba


def build(args):
    out = args.output
    base = os.path.basename(out)
    outdir = os.path.dirname(os.path.abspath(out))
    files = []
    boot = args.boot
    for spec in args.exe or []:
        src, dest, lba = parse_file_spec(spec)
        files.append((dest, src, lba))
        if boot is None:
            boot = dest.replace("/", "\\")
    for spec in args.file or []:
        src, dest, lba = parse_file_spec(spec)
        files.append((dest, src, lba))
    loaded = []
    if boot is not None and not args.no_system_cnf:
        if not re.match(r"^[A-Z0-9_\\]+\.[A-Z0-9_]+$", boot):
            raise DiscError(f"--boot: '{boot}' is not an upper-case ISO9660 file name")
        loaded.append(("SYSTEM.CNF", system_cnf(boot, args.tcb, args.event, args.stack), args.system_cnf_lba,
                       "SYSTEM.CNF"))
    for dest, src, lba in files:
        try:
            data = read_regular(src, 1 << 30)
        except OSError as e:
            raise DiscError(f"{src}: {e.strerror}")
        loaded.append((dest, data, lba, src))
    date = DEFAULT_DATE
    blocks, submodes, facts = build_data_track(loaded, args.volume_id, date, args.min_sectors)
    raw_data = b"".join(mode2_form1(l, b, sm) for l, (b, sm) in enumerate(zip(blocks, submodes)))

    audio = [read_audio(a) for a in args.audio or []]
    audio = [a + bytes(-len(a) % RAW) for a in audio]
    pregap = args.pregap
    stored = args.pregap_mode == "index00"

    outputs = []
    manifest = {"data": facts, "tracks": []}
    if args.format in ("cue", "both"):
        cue = []
        track_files = []
        if args.multi_file and audio:
            names = [f"{base} (Track {i + 1}).bin" for i in range(1 + len(audio))]
        else:
            names = [f"{base}.bin"]
        pos = 0
        bins = {n: bytearray() for n in names}
        cur = names[0]
        cue.append(f'FILE "{cur}" BINARY')
        cue.append("  TRACK 01 MODE2/2352")
        cue.append("    INDEX 01 00:00:00")
        bins[cur] += raw_data
        manifest["tracks"].append({"number": 1, "type": "MODE2/2352", "file": cur, "index01": 0,
                                   "sectors": len(blocks)})
        for i, pcm in enumerate(audio):
            num = i + 2
            if len(names) > 1:
                cur = names[i + 1]
                cue.append(f'FILE "{cur}" BINARY')
            cue.append(f"  TRACK {num:02d} AUDIO")
            start = len(bins[cur]) // RAW
            t = {"number": num, "type": "AUDIO", "file": cur, "sectors": len(pcm) // RAW}
            if pregap and stored:
                cue.append(f"    INDEX 00 {cue_time(start)}")
                bins[cur] += bytes(pregap * RAW)
                t["index00"] = start
                start += pregap
            elif pregap:
                cue.append(f"    PREGAP {cue_time(pregap)}")
                t["pregap"] = pregap
            cue.append(f"    INDEX 01 {cue_time(start)}")
            t["index01"] = start
            bins[cur] += pcm
            manifest["tracks"].append(t)
        for n, data in bins.items():
            path = os.path.join(outdir, n)
            write_atomic(path, bytes(data))
            outputs.append(path)
        cue_path = out + ".cue"
        write_atomic(cue_path, ("\r\n".join(cue) + "\r\n").encode())
        outputs.append(cue_path)
        manifest["cue"] = cue_path
        for codec in args.chd or []:
            chd_path = f"{out}.{codec}.chd"
            make_chd(cue_path, chd_path, codec)
            outputs.append(chd_path)
    if args.format in ("iso", "both"):
        if audio and args.format == "iso":
            raise DiscError("--audio needs a cue sheet: use --format cue or both")
        iso_path = out + ".iso"
        write_atomic(iso_path, b"".join(blocks))
        outputs.append(iso_path)
        manifest["iso"] = iso_path
    manifest["outputs"] = outputs
    if args.manifest:
        write_atomic(args.manifest, (json.dumps(manifest, indent=2) + "\n").encode())
    return manifest


def make_chd(cue_path, chd_path, codec):
    if codec not in CHD_CODECS:
        raise DiscError(f"--chd: unknown codec '{codec}' (one of {', '.join(CHD_CODECS)})")
    cmd = ["chdman", "createcd", "-f", "-i", cue_path, "-o", chd_path, "-c", codec]
    try:
        # chdman can spin forever on bad input.
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    except FileNotFoundError:
        raise DiscError("chdman not found (Debian package mame-tools)")
    except subprocess.TimeoutExpired:
        raise DiscError(f"{chd_path}: chdman createcd did not finish within 60 s")
    if r.returncode != 0:
        tail = (r.stderr or r.stdout).strip().splitlines()[-1:] or ["no output"]
        raise DiscError(f"{chd_path}: chdman createcd failed ({r.returncode}): {tail[0]}")


def main(argv=None):
    ap = argparse.ArgumentParser(description="Build a PlayStation-style test disc.")
    ap.add_argument("output", help="output path without extension (writes OUTPUT.cue, OUTPUT.bin, ...)")
    ap.add_argument("--exe", action="append", metavar="SRC[=NAME][@LBA]",
                    help="add a program; the first one becomes SYSTEM.CNF's BOOT unless --boot is given")
    ap.add_argument("--file", action="append", metavar="SRC[=DIR/NAME][@LBA]",
                    help="add a file (default name: the source's upper-cased base name)")
    ap.add_argument("--boot", help="BOOT file name for SYSTEM.CNF, e.g. SLUS_000.01")
    ap.add_argument("--tcb", default="4")
    ap.add_argument("--event", default="10")
    ap.add_argument("--stack", default="801FFF00")
    ap.add_argument("--no-system-cnf", action="store_true", help="write no SYSTEM.CNF")
    ap.add_argument("--system-cnf-lba", type=int, default=None, help="sector for SYSTEM.CNF")
    ap.add_argument("--volume-id", default="BREVIAN_TEST")
    ap.add_argument("--min-sectors", type=int, default=0, help="pad the data track to this many sectors")
    ap.add_argument("--audio", action="append", metavar="tone:SECONDS[:HZ]|FILE.wav|FILE.raw",
                    help="add a CD-DA track")
    ap.add_argument("--pregap", type=int, default=150, help="pregap of each audio track in sectors (default 150)")
    ap.add_argument("--pregap-mode", choices=("index00", "pregap"), default="index00",
                    help="store the pregap as silence with INDEX 00 (default) or write a PREGAP line")
    ap.add_argument("--multi-file", action="store_true", help="one .bin per track")
    ap.add_argument("--format", choices=("cue", "iso", "both"), default="cue")
    ap.add_argument("--chd", action="append", choices=CHD_CODECS,
                    help="also make OUTPUT.CODEC.chd with chdman createcd (repeatable)")
    ap.add_argument("--manifest", help="write the layout (tracks, files and their sectors) as JSON")
    ap.add_argument("-v", "--verbose", action="store_true")
    args = ap.parse_args(argv)
    for n in ("tcb", "event", "stack"):
        if not re.match(r"^[0-9A-Fa-f]{1,8}$", getattr(args, n)):
            ap.error(f"--{n} must be a hexadecimal number")
    if not re.match(r"^[A-Z0-9_]{1,32}$", args.volume_id):
        ap.error("--volume-id must be 1 to 32 characters of A-Z, 0-9 and _")
    if args.pregap < 0:
        ap.error("--pregap must not be negative")
    try:
        m = build(args)
    except DiscError as e:
        print(f"mkdisc: error: {e}", file=sys.stderr)
        return 1
    if args.verbose:
        for f in m["data"]["files"]:
            print(f"{f['path']}: sector {f['lba']}, {f['size']} bytes")
        for p in m["outputs"]:
            print(f"wrote {p}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
