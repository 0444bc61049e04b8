#!/usr/bin/env python3
"""Mod package archives for the installer's tests and fuzzer.

    make_mod_archives.py OUTDIR [CASE ...]

Writes OUTDIR/CASE.zip for each named case (every case when none is named),
built with zipfile and, where zipfile cannot say it, patched byte by byte.
"""

import hashlib
import io
import os
import struct
import sys
import zipfile
import zlib

MANIFEST = b'''format_version = 1
id = "sample-pack"
version = "1.0.0"
name = "Sample"

[[target]]
game_id = "*"
'''

DEV_MANIFEST = b'''format_version = 6
id = "dev-pack"
version = "0.1.0"
name = "Developer tools"
channel = "developer"

[[target]]
game_id = "*"

[[feature]]
id = "tools"
name = "Tools"
'''


PAYLOAD = b'overlay payload bytes'
OVERLAY_MANIFEST = ('''format_version = 4
id = "overlay-pack"
version = "2.1.0"
name = "Overlay"

[[target]]
game_id = "*"
disc_sha256 = "%s"

[[feature]]
id = "art"
name = "Art"

[[overlay]]
feature = "art"
target = "disc_raw"
offset = 4704
file = "assets/payload.bin"
sha256 = "%s"
''' % ('a' * 64, hashlib.sha256(PAYLOAD).hexdigest())).encode()


def manifest_with_version(version):
    return MANIFEST.replace(b'"1.0.0"', b'"' + version.encode() + b'"')


class Unseekable(io.RawIOBase):
    """A write-only stream, so that zipfile writes data descriptors."""

    def __init__(self):
        self.buf = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.buf += b
        return len(b)


def build(entries, comment=b'', stream=False):
    """entries: (name, data, method) or (ZipInfo, data)."""
    if stream:
        out = Unseekable()
        target = out
    else:
        out = io.BytesIO()
        target = out
    with zipfile.ZipFile(target, 'w') as z:
        for e in entries:
            if isinstance(e[0], zipfile.ZipInfo):
                z.writestr(e[0], e[1])
            else:
                name, data, method = e
                info = zipfile.ZipInfo(name)
                info.compress_type = method
                info.external_attr = (0o40755 << 16) | 0x10 if name.endswith('/') else 0o100644 << 16
                z.writestr(info, data)
        z.comment = comment
    return bytes(out.buf if stream else out.getvalue())


def central_records(data):
    """Offsets of the central-directory records, in order."""
    eocd = data.rfind(b'PK\x05\x06')
    count, _size, offset = struct.unpack_from('<HII', data, eocd + 10)
    out = []
    at = offset
    for _ in range(count):
        assert data[at:at + 4] == b'PK\x01\x02'
        out.append(at)
        n, e, c = struct.unpack_from('<HHH', data, at + 28)
        at += 46 + n + e + c
    return out


def local_of(data, central):
    return struct.unpack_from('<I', data, central + 42)[0]


def patch(data, at, fmt, value):
    b = bytearray(data)
    struct.pack_into(fmt, b, at, value)
    return bytes(b)


def set_method(data, index, method):
    c = central_records(data)[index]
    data = patch(data, c + 10, '<H', method)
    return patch(data, local_of(data, c) + 8, '<H', method)


def set_sizes(data, index, comp=None, size=None, crc=None):
    c = central_records(data)[index]
    local = local_of(data, c)
    if crc is not None:
        data = patch(data, c + 16, '<I', crc)
        data = patch(data, local + 14, '<I', crc)
    if comp is not None:
        data = patch(data, c + 20, '<I', comp)
        data = patch(data, local + 18, '<I', comp)
    if size is not None:
        data = patch(data, c + 24, '<I', size)
        data = patch(data, local + 22, '<I', size)
    return data


def raw_entry(name, payload, method, size, crc):
    """An archive of one entry whose compressed bytes are given as they are."""
    local = struct.pack('<IHHHHHIIIHH', 0x04034B50, 20, 0, method, 0, 0, crc, len(payload), size, len(name), 0) + name + payload
    central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 0x0314, 20, 0, method, 0, 0, crc, len(payload), size,
                          len(name), 0, 0, 0, 0, 0o100644 << 16, 0) + name
    return local, central


def assemble(parts):
    """parts: (local, central) pairs, local offsets fixed up here."""
    body = b''
    cdir = b''
    for local, central in parts:
        c = bytearray(central)
        struct.pack_into('<I', c, 42, len(body))
        body += local
        cdir += bytes(c)
    eocd = struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, len(parts), len(parts), len(cdir), len(body), 0)
    return body + cdir + eocd


def deflate(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def good_entries():
    return [('manifest.toml', MANIFEST, zipfile.ZIP_DEFLATED), ('data/', b'', zipfile.ZIP_STORED),
            ('data/a.bin', bytes(range(256)) * 16, zipfile.ZIP_DEFLATED),
            ('data/b.txt', b'stored text\n', zipfile.ZIP_STORED)]


def with_manifest(*extra):
    return [('manifest.toml', MANIFEST, zipfile.ZIP_DEFLATED)] + list(extra)


def bomb(mib=1024):
    """A deflated entry of mib MiB of zeros whose records say 1,000 bytes."""
    # One MiB of zeros as a self-contained, byte-aligned run of blocks
    # (a full flush forgets the window), repeated, then an empty final block.
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = c.compress(bytes(1 << 20)) + c.flush(zlib.Z_FULL_FLUSH)
    payload = chunk * mib + b'\x03\x00'
    assert len(zlib.decompress(payload[:len(chunk) * 2] + b'\x03\x00', -15)) == 2 << 20
    m = raw_entry(b'manifest.toml', MANIFEST, 0, len(MANIFEST), zlib.crc32(MANIFEST))
    b = raw_entry(b'big.bin', payload, 8, 1000, zlib.crc32(bytes(1000)))
    return assemble([m, b])


def far_distance():
    """A fixed-code block whose first symbol copies from before the start."""
    bits = []

    def put(value, count, reverse=False):
        seq = [(value >> i) & 1 for i in range(count)]
        bits.extend(reversed(seq) if reverse else seq)

    put(1, 1)           # final block
    put(1, 2)           # fixed codes
    put(0b0000001, 7, reverse=True)   # symbol 257: length 3
    put(0, 5, reverse=True)           # distance code 0: distance 1, nothing before it
    put(0, 7, reverse=True)           # end of block
    while len(bits) % 8:
        bits.append(0)
    payload = bytes(sum(bits[i + k] << k for k in range(8)) for i in range(0, len(bits), 8))
    m = raw_entry(b'manifest.toml', MANIFEST, 0, len(MANIFEST), zlib.crc32(MANIFEST))
    x = raw_entry(b'x.bin', payload, 8, 3, 0)
    return assemble([m, x])


def cases():
    c = {}
    c['good'] = lambda: build(good_entries())
    c['nodirs'] = lambda: build(with_manifest(('data/sub/deep.bin', b'deep', zipfile.ZIP_DEFLATED),
                                              ('top.bin', b'top', zipfile.ZIP_STORED)))
    c['backslash'] = lambda: build(with_manifest(('data\\win.bin', b'windows', zipfile.ZIP_DEFLATED)))
    c['descriptor'] = lambda: build(good_entries(), stream=True)
    c['comment'] = lambda: build(good_entries(), comment=b'c' * 65535)
    c['short21'] = lambda: build(good_entries())[:21]
    c['empty22'] = lambda: build([])
    c['many4097'] = lambda: build(with_manifest(*[('f%d' % i, b'', zipfile.ZIP_STORED) for i in range(4096)]))
    c['many4096'] = lambda: build(with_manifest(*[('f%d' % i, b'', zipfile.ZIP_STORED) for i in range(4095)]))
    c['method9'] = lambda: set_method(build(with_manifest(('x.bin', b'x' * 100, zipfile.ZIP_STORED))), 1, 9)
    c['method12'] = lambda: build(with_manifest(('x.bin', b'x' * 100, zipfile.ZIP_BZIP2)))
    c['method14'] = lambda: build(with_manifest(('x.bin', b'x' * 100, zipfile.ZIP_LZMA)))
    for tag, name in (('dotdot', '../x'), ('absolute', '/x'), ('drive', 'C:x'), ('escape', 'a/../../x'),
                      ('emptyname', ''), ('control', 'a\x01b'), ('nul', 'a\x00b')):
        c['unsafe_' + tag] = (lambda name=name: unsafe(name))
    c['packonly'] = lambda: build([('pack/manifest.toml', MANIFEST, zipfile.ZIP_DEFLATED)])
    c['declared'] = lambda: set_sizes(build(with_manifest(('big.bin', b'x', zipfile.ZIP_STORED))), 1,
                                      size=268435457 - len(MANIFEST))
    c['stored_sizes'] = lambda: set_sizes(build(with_manifest(('x.bin', b'abcdef', zipfile.ZIP_STORED))), 1, size=5)
    c['deflate_short'] = lambda: set_sizes(build(with_manifest(('x.bin', b'abcdef' * 50, zipfile.ZIP_DEFLATED))), 1,
                                           size=301)
    c['deflate_long'] = lambda: set_sizes(build(with_manifest(('x.bin', b'abcdef' * 50, zipfile.ZIP_DEFLATED))), 1,
                                          size=299)
    c['far_distance'] = far_distance
    c['crc'] = lambda: set_sizes(build(with_manifest(('x.bin', b'abcdef' * 50, zipfile.ZIP_DEFLATED))), 1,
                                 crc=zlib.crc32(b'abcdef' * 50) ^ 1)
    c['developer'] = lambda: build([('manifest.toml', DEV_MANIFEST, zipfile.ZIP_DEFLATED)])
    c['dup_normal'] = lambda: build(with_manifest(('b', b'1', zipfile.ZIP_STORED), ('a/../b', b'2', zipfile.ZIP_STORED)))
    c['dup_file_dir'] = lambda: build(with_manifest(('x', b'1', zipfile.ZIP_STORED), ('x/', b'', zipfile.ZIP_STORED)))
    c['dup_file_parent'] = lambda: build(with_manifest(('x', b'1', zipfile.ZIP_STORED), ('x/y', b'', zipfile.ZIP_STORED)))
    c['link'] = lambda: build(with_manifest((link_info('evil'), b'/etc/passwd')))
    c['fifo'] = lambda: build(with_manifest((mode_info('pipe', 0o010644), b'')))
    c['slash_version'] = lambda: build([('manifest.toml', manifest_with_version('1.0.0-x/../../../y'), zipfile.ZIP_DEFLATED)])
    c['bad_manifest'] = lambda: build([('manifest.toml', b'format_version = 9\n', zipfile.ZIP_DEFLATED)])
    c['bomb'] = bomb
    c['bomb_small'] = lambda: bomb(64)
    c['overlay'] = lambda: build([('manifest.toml', OVERLAY_MANIFEST, zipfile.ZIP_DEFLATED),
                                  ('assets/payload.bin', PAYLOAD, zipfile.ZIP_DEFLATED)])
    c['deep'] = lambda: build(with_manifest(('/'.join(['d'] * 200) + '/f', b'deep', zipfile.ZIP_STORED)))
    return c


def link_info(name):
    return mode_info(name, 0o120777)


def mode_info(name, mode):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = mode << 16
    return info


def unsafe(name):
    """An archive whose second entry has exactly this name (zipfile cuts
    names at NUL, so the name is written after the fact)."""
    placeholder = 'P' * max(1, len(name))
    data = build(with_manifest((placeholder, b'x', zipfile.ZIP_STORED)))
    raw = name.encode('latin-1')
    if len(raw) == len(placeholder):
        return data.replace(placeholder.encode(), raw)
    # The empty name: rebuild with a zero name length.
    m = raw_entry(b'manifest.toml', MANIFEST, 0, len(MANIFEST), zlib.crc32(MANIFEST))
    e = raw_entry(raw, b'x', 0, 1, zlib.crc32(b'x'))
    return assemble([m, e])


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    table = cases()
    names = sys.argv[2:] or sorted(table)
    for name in names:
        with open(os.path.join(out, name + '.zip'), 'wb') as f:
            f.write(table[name]())
    return 0


if __name__ == '__main__':
    sys.exit(main())
