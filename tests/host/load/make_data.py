#!/usr/bin/env python3
"""make_data.py OUT: LOAD.DAT of the 3D load disc, 48 sectors of 2048 bytes
from a 32-bit xorshift (the bytes the guest's CD reads sum)."""
import sys

SECTORS = 48


def data():
    x = 0x9E3779B9
    out = bytearray()
    while len(out) < SECTORS * 2048:
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out += x.to_bytes(4, 'little')
    return bytes(out)


if __name__ == '__main__':
    with open(sys.argv[1], 'wb') as f:
        f.write(data())
