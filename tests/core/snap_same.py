"""snap_same.py A B: whether two machine snapshots hold the same machine.

Compares the 36-byte headers byte for byte, then every section's tag, flags
and body, a compressed body (flags 1: a uint32 raw length and a zlib stream)
compared after inflating it: two compressors write different streams of the
same bytes. Prints the first difference and exits 1; exits 0 when the
machines are the same."""
import struct
import sys
import zlib

HEADER = 36


def sections(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < HEADER or data[:4] != b"BXSP":
        raise ValueError("%s: not a machine snapshot" % path)
    out, at = [], HEADER
    while at < len(data):
        if len(data) - at < 16:
            raise ValueError("%s: section header cut short at %d" % (path, at))
        tag, flags, stored = struct.unpack_from("<IIQ", data, at)
        at += 16
        payload = data[at:at + stored]
        if len(payload) != stored:
            raise ValueError("%s: section tag %d cut short" % (path, tag))
        at += stored
        if flags == 1:
            raw = struct.unpack_from("<I", payload)[0]
            body = zlib.decompress(payload[4:])
            if len(body) != raw:
                raise ValueError("%s: section tag %d inflates to %d bytes, expected %d" % (path, tag, len(body), raw))
        else:
            body = payload
        out.append((tag, flags, body))
    return data[:HEADER], out


def main(a, b):
    ha, sa = sections(a)
    hb, sb = sections(b)
    if ha != hb:
        print("header differs")
        return 1
    if len(sa) != len(sb):
        print("%d sections against %d" % (len(sa), len(sb)))
        return 1
    for i, (x, y) in enumerate(zip(sa, sb)):
        if x != y:
            what = "flags" if x[:2] != y[:2] else "body"
            print("section %d (tag %d): %s differs" % (i + 1, x[0], what))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
