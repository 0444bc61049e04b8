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



# ---- XA-ADPCM ---------------------------------------------------------------

XA_K0 = (0, 60, 115, 98)
XA_K1 = (0, 0, -52, -55)
XA_SUBMODE = 0x64          # real time, audio, Form 2
XA_EOR_EOF = 0x81
XA_FILLER_CHANNEL = 0xFF   # gaps between a file's streams: silence no filter selects
XA_RATES = (37800, 18900)


def _clamp16(v):
    return -32768 if v < -32768 else 32767 if v > 32767 else v


def _xa_try_unit(target, f, e, h0, h1):
    """Encodes 28 samples with filter f and left shift e from history
    (h0, h1) exactly as the decoder will decode them. Returns (squared
    error, nibbles, decoded samples, h0, h1)."""
    k0, k1 = XA_K0[f], XA_K1[f]
    half = (1 << (e - 1)) if e else 0
    err, nib, out = 0, [], []
    for t in target:
        p = (h0 * k0 + h1 * k1 + 32) >> 6
        n = (t - p + half) >> e
        n = -8 if n < -8 else 7 if n > 7 else n
        y = _clamp16((n << e) + p)
        err += (y - t) * (y - t)
        nib.append(n & 0xF)
        out.append(y)
        h1, h0 = h0, y
    return err, nib, out, h0, h1


def xa_encode_unit(target, hist):
    """Picks filter and shift for one sound unit (28 samples) by decoding
    every candidate; returns (parameter byte, nibbles, decoded samples) and
    updates hist = [h0, h1]."""
    h0, h1 = hist
    best = None
    for f in range(4):
        k0, k1 = XA_K0[f], XA_K1[f]
        a, b, peak = h0, h1, 0
        for t in target:
            r = abs(t - ((a * k0 + b * k1 + 32) >> 6))
            peak = max(peak, r)
            a, b = t, a
        e = 0
        while e < 12 and (7 << e) < peak:
            e += 1
        for cand in (e - 1, e, e + 1):
            if 0 <= cand <= 12:
                res = _xa_try_unit(target, f, cand, h0, h1)
                if best is None or res[0] < best[0][0]:
                    best = (res, f, cand)
    (err, nib, out, n0, n1), f, e = best
    hist[0], hist[1] = n0, n1
    return (f << 4) | (12 - e), nib, out


def xa_sector_audio(samples, stereo, hist_l, hist_r):
    """2304 bytes of 18 sound groups from one sector's samples (stereo:
    2016 (l, r) frames; mono: 4032 values). Returns (bytes, decoded
    stereo frames)."""
    out = bytearray(2304)
    decoded = []
    for g in range(18):
        grp = memoryview(out)[g * 128:(g + 1) * 128]
        params = [0] * 8
        if stereo:
            frames = [(0, 0)] * 112
            for b in range(4):
                base = g * 112 + b * 28
                left = [samples[base + i][0] for i in range(28)]
                right = [samples[base + i][1] for i in range(28)]
                pl, nl, dl = xa_encode_unit(left, hist_l)
                pr, nr, dr = xa_encode_unit(right, hist_r)
                params[2 * b], params[2 * b + 1] = pl, pr
                for i in range(28):
                    grp[16 + 4 * i + b] = nl[i] | (nr[i] << 4)
                    frames[b * 28 + i] = (dl[i], dr[i])
            decoded.extend(frames)
        else:
            for u in range(8):
                base = g * 224 + u * 28
                p, nib, dec = xa_encode_unit(samples[base:base + 28], hist_l)
                params[u] = p
                j = u >> 1
                for k in range(28):
                    i = 16 + j + 4 * k
                    grp[i] = (grp[i] | (nib[k] << 4)) if u & 1 else (grp[i] | nib[k])
                decoded.extend((v, v) for v in dec)
        grp[0:4] = bytes(params[0:4])
        grp[4:8] = bytes(params[0:4])
        grp[8:12] = bytes(params[4:8])
        grp[12:16] = bytes(params[4:8])
    return bytes(out), decoded


def mode2_form2(lba, file_no, channel, submode, coding, data):
    """One raw Form 2 sector: sync, BCD MSF header with mode 2, the
    subheader twice, 2324 data bytes, EDC over subheader and data at 2348."""
    assert len(data) <= 2324
    s = bytearray(RAW)
    s[0:12] = b"\x00" + b"\xFF" * 10 + b"\x00"
    m, sec, f = msf(lba)
    s[12:16] = bytes((bcd(m), bcd(sec), bcd(f), 2))
    sub = bytes((file_no, channel, submode, coding))
    s[16:24] = sub + sub
    s[24:24 + len(data)] = data
    struct.pack_into("<I", s, 2348, edc(s[16:2348]))
    return bytes(s)


class XaStream:
    def __init__(self, spec, name, lba, pcm, rate, stereo, file_no, channel):
        self.spec, self.name, self.lba = spec, name, lba
        self.rate, self.stereo, self.file_no, self.channel = rate, stereo, file_no, channel
        per = 2016 if stereo else 4032
        if stereo:
            frames = [(pcm[i], pcm[i + 1]) for i in range(0, len(pcm) - 1, 2)]
            frames += [(0, 0)] * (-len(frames) % per)
            self.samples = frames
        else:
            self.samples = list(pcm) + [0] * (-len(pcm) % per)
        self.sectors = len(self.samples) // per
        self.per = per

    @property
    def coding(self):
        return (1 if self.stereo else 0) | (0 if self.rate == 37800 else 4)

    @property
    def stride(self):
        return {(37800, True): 8, (37800, False): 16, (18900, True): 16, (18900, False): 32}[(self.rate, self.stereo)]


def parse_xa_spec(spec):
    """SRC[=NAME][@LBA] with SRC tone:SECONDS[:HZ[:RATE[:mono|stereo[:FILE[:CHANNEL]]]]]
    or FILE.wav[:FILE[:CHANNEL]] (37800 or 18900 Hz, 16-bit, mono or stereo)."""
    src, name, lba = parse_file_spec(spec)
    if "=" not in spec.split("@")[0]:
        name = "AUDIO.XA" if src.startswith("tone:") else os.path.splitext(os.path.basename(src.split(":")[0]))[0].upper() + ".XA"
    parts = src.split(":")
    try:
        if parts[0] == "tone":
            secs = float(parts[1])
            hz = float(parts[2]) if len(parts) > 2 else 440.0
            rate = int(parts[3]) if len(parts) > 3 else 37800
            layout = parts[4] if len(parts) > 4 else "stereo"
            file_no = int(parts[5]) if len(parts) > 5 else 1
            channel = int(parts[6]) if len(parts) > 6 else 0
            if layout not in ("mono", "stereo") or len(parts) > 7:
                raise ValueError
            if not 0 < secs <= 60:
                raise DiscError(f"--xa {spec}: tone length must be above 0 and at most 60 seconds")
            stereo = layout == "stereo"
            n = int(round(secs * rate))
            pcm = []
            for i in range(n):
                v = int(round(12000 * math.sin(2 * math.pi * hz * i / rate)))
                pcm.extend((v, v) if stereo else (v,))
        else:
            path = parts[0]
            file_no = int(parts[1]) if len(parts) > 1 else 1
            channel = int(parts[2]) if len(parts) > 2 else 0
            if len(parts) > 3:
                raise ValueError
            pcm, rate, stereo = read_xa_wav(path)
    except (IndexError, ValueError):
        raise DiscError(f"--xa {spec}: expected tone:SECONDS[:HZ[:RATE[:mono|stereo[:FILE[:CHANNEL]]]]] "
                        "or FILE.wav[:FILE[:CHANNEL]]")
    if rate not in XA_RATES:
        raise DiscError(f"--xa {spec}: rate {rate} Hz is not 37800 or 18900")
    if not 0 <= file_no <= 255 or not 0 <= channel <= 31:
        raise DiscError(f"--xa {spec}: file number must be 0..255 and channel 0..31")
    return XaStream(spec, name, lba, pcm, rate, stereo, file_no, channel)


def read_xa_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise DiscError(f"{path}: not a WAV file")
    pos, fmt, pcm = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt " and len(body) >= 16:
            fmt = struct.unpack_from("<HHIIHH", body)
        elif cid == b"data":
            pcm = body
        pos += 8 + size + (size & 1)
    if not fmt or pcm is None:
        raise DiscError(f"{path}: WAV file without fmt or data chunk")
    tag, ch, rate, _, _, bits = fmt
    if tag != 1 or ch not in (1, 2) or bits != 16 or rate not in XA_RATES:
        raise DiscError(f"{path}: XA source must be PCM, 1 or 2 channels, 37800 or 18900 Hz, 16-bit "
                        f"(is format {tag}, {ch} channels, {rate} Hz, {bits}-bit)")
    n = len(pcm) // 2
    return list(struct.unpack_from(f"<{n}h", pcm)), rate, ch == 2


def group_xa_files(streams):
    """Streams by file name, in the order given; checks that a file's
    streams interleave."""
    files = {}
    for st in streams:
        files.setdefault(st.name, []).append(st)
    for name, group in files.items():
        stride = group[0].stride
        if any(g.stride != stride for g in group):
            raise DiscError(f"--xa {name}: streams of one file must share rate and layout (one sector in {stride})")
        if len(group) > stride:
            raise DiscError(f"--xa {name}: at most {stride} streams interleave at this rate")
        keys = [(g.file_no, g.channel) for g in group]
        if len(set(keys)) != len(keys):
            raise DiscError(f"--xa {name}: two streams with the same file and channel numbers")
        lbas = {g.lba for g in group if g.lba is not None}
        if len(lbas) > 1:
            raise DiscError(f"--xa {name}: streams of one file give different sectors")
    return files


def xa_file_sectors(group, first_lba, pcm_base):
    """The raw sectors of one interleaved XA file starting at first_lba, and
    its manifest entry. Writes each stream's decoded PCM beside the image."""
    stride = group[0].stride
    count = stride * max(g.sectors for g in group)
    raws = [None] * count
    entry = {"lba": first_lba, "sectors": count, "stride": stride, "streams": []}
    for k, st in enumerate(group):
        hist_l, hist_r = [0, 0], [0, 0]
        decoded = []
        lbas = []
        for i in range(st.sectors):
            chunk = st.samples[i * st.per:(i + 1) * st.per]
            audio, dec = xa_sector_audio(chunk, st.stereo, hist_l, hist_r)
            decoded.extend(dec)
            slot = k + i * stride
            sub = XA_SUBMODE | (XA_EOR_EOF if i == st.sectors - 1 else 0)
            raws[slot] = mode2_form2(first_lba + slot, st.file_no, st.channel, sub, st.coding, audio)
            lbas.append(first_lba + slot)
        pcm_path = f"{pcm_base}.{st.name}.f{st.file_no}c{st.channel}.pcm"
        write_atomic(pcm_path, b"".join(struct.pack("<hh", l, r) for l, r in decoded))
        entry["streams"].append({"file": st.file_no, "channel": st.channel, "rate": st.rate, "stereo": st.stereo,
                                 "coding": st.coding, "sectors": lbas, "frames": len(decoded), "pcm": pcm_path})
    for slot in range(count):
        if raws[slot] is None:
            raws[slot] = mode2_form2(first_lba + slot, group[0].file_no, XA_FILLER_CHANNEL, XA_SUBMODE,
                                     group[0].coding, bytes(2304))
    return raws, entry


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
    xa_files = group_xa_files([parse_xa_spec(x) for x in args.xa or []])
    if xa_files and args.format != "cue":
        raise DiscError("--xa needs --format cue (an .iso cannot hold Form 2 sectors)")
    for name, group in xa_files.items():
        count = group[0].stride * max(g.sectors for g in group)
        lba = next((g.lba for g in group if g.lba is not None), None)
        loaded.append((name, bytes(count * USER), lba, f"--xa {name}"))
    date = DEFAULT_DATE
    blocks, submodes, facts = build_data_track(loaded, args.volume_id, date, args.min_sectors)
    raw_sectors = [mode2_form1(l, b, sm) for l, (b, sm) in enumerate(zip(blocks, submodes))]
    xa_manifest = []
    for name, group in xa_files.items():
        first = next(f["lba"] for f in facts["files"] if f["path"] == "/" + name.strip("/"))
        raws, entry = xa_file_sectors(group, first, out)
        raw_sectors[first:first + len(raws)] = raws
        entry["path"] = "/" + name.strip("/")
        xa_manifest.append(entry)
    raw_data = b"".join(raw_sectors)

    audio = [read_audio(a) for a in args.audio or []]
    audio = [a + bytes(-len(a) % RAW) for a in audio]
    pregap = args.pregap
    stored = args.pregap_mode == "index00"

    outputs = []
    manifest = {"data": facts, "tracks": [], "xa": xa_manifest}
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
    ap.add_argument("--xa", action="append", metavar="SRC[=NAME][@LBA]",
                    help="add an XA-ADPCM stream (repeatable; streams of one NAME interleave): "
                         "tone:SECONDS[:HZ[:RATE[:mono|stereo[:FILE[:CHANNEL]]]]] or FILE.wav[:FILE[:CHANNEL]]")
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
