#!/usr/bin/env python3
"""Pack a statically linked MIPS R3000A ELF into a PS-X EXE.

    mkpsexe.py [--stack ADDR] [--region NAME] [--seeds OUT.seeds [--seed-names N,...]] [-v] IN.elf OUT.exe

The loadable segments become one payload at the lowest segment address,
padded to whole 2048-byte sectors; the memory after the last stored byte
(.bss) becomes the zero-filled area of the header. Only MIPS I little-endian
executables that fit in the console's 2 MiB of KSEG0 RAM are accepted.

With --seeds the function symbols of the ELF file are also written, one
hexadecimal address a line with the name as a comment: the function entries
the code generator starts from. --seed-names keeps only the named ones (for a
program whose other functions the code generator must find by itself).
"""
import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pylib"))
from brvfiles import read_regular, write_atomic  # noqa: E402

HEADER_SIZE = 2048
SECTOR = 2048
RAM_START = 0x80000000
RAM_END = 0x80200000
KSEG0_END = 0xA0000000
DEFAULT_STACK = 0x801FFFF0

REGIONS = {
    "america": b"Sony Computer Entertainment Inc. for North America area",
    "europe": b"Sony Computer Entertainment Inc. for Europe area",
    "japan": b"Sony Computer Entertainment Inc. for Japan area",
    "none": b"",
}

PT_LOAD = 1
EM_MIPS = 8
ET_EXEC = 2
EF_MIPS_ARCH = 0xF0000000  # 0 = MIPS I


class PackError(Exception):
    pass


def read_elf(data):
    """Returns (entry, [(vaddr, bytes, memsz)]) of the loadable segments."""
    if len(data) < 52 or data[:4] != b"\x7fELF":
        raise PackError("not an ELF file")
    if data[4] != 1 or data[5] != 1:
        raise PackError("not a 32-bit little-endian ELF file")
    e_type, e_machine = struct.unpack_from("<HH", data, 0x10)
    entry, phoff = struct.unpack_from("<II", data, 0x18)[0], struct.unpack_from("<I", data, 0x1C)[0]
    flags = struct.unpack_from("<I", data, 0x24)[0]
    phentsize, phnum = struct.unpack_from("<HH", data, 0x2A)
    if e_machine != EM_MIPS:
        raise PackError(f"not a MIPS executable (machine {e_machine})")
    if e_type != ET_EXEC:
        raise PackError(f"not a static executable (ELF type {e_type}); link with -static -no-pie")
    if flags & EF_MIPS_ARCH:
        raise PackError(f"code is not MIPS I (ELF flags 0x{flags:08X}); build with -march=r3000")
    if phentsize < 32 or phoff + phnum * phentsize > len(data):
        raise PackError("program header table lies outside the file")
    segments = []
    for i in range(phnum):
        p_type, p_offset, p_vaddr, _paddr, p_filesz, p_memsz = struct.unpack_from(
            "<IIIIII", data, phoff + i * phentsize)
        if p_type != PT_LOAD or p_memsz == 0:
            continue
        if p_filesz > p_memsz or p_offset + p_filesz > len(data):
            raise PackError(f"segment at 0x{p_vaddr:08X} is damaged")
        segments.append((p_vaddr, data[p_offset:p_offset + p_filesz], p_memsz))
    if not any(len(s[1]) for s in segments):
        raise PackError("no loadable bytes")
    return entry, sorted(segments, key=lambda s: s[0])


def pack(elf_bytes, stack=DEFAULT_STACK, region="america"):
    """Returns (exe_bytes, facts)."""
    entry, segments = read_elf(elf_bytes)
    for vaddr, body, memsz in segments:
        if not (RAM_START <= vaddr and vaddr + memsz <= RAM_END):
            raise PackError(f"segment 0x{vaddr:08X}+0x{memsz:X} lies outside KSEG0 RAM "
                            f"(0x{RAM_START:08X}-0x{RAM_END:08X})")
    for (a, _, asz), (b, _, _) in zip(segments, segments[1:]):
        if a + asz > b:
            raise PackError(f"segments at 0x{a:08X} and 0x{b:08X} overlap")
    # Memory a segment reserves beyond its stored bytes is zero in the image
    # when stored bytes follow, and the header's zero-filled area after them.
    t_addr = min(v for v, b, _ in segments if len(b))
    end_file = max(v + len(b) for v, b, _ in segments if len(b))
    end_mem = max(v + m for v, _, m in segments)
    if segments[0][0] < t_addr:
        raise PackError(f"memory at 0x{segments[0][0]:08X} without stored bytes lies before the image")
    if not (t_addr <= entry < end_file):
        raise PackError(f"entry point 0x{entry:08X} lies outside the stored image "
                        f"[0x{t_addr:08X}, 0x{end_file:08X})")
    if t_addr % 4 or end_file % 4 or end_mem % 4:
        raise PackError("image and zero-filled area must start and end on word boundaries")
    body = bytearray(end_file - t_addr)
    for vaddr, seg, _ in segments:
        body[vaddr - t_addr:vaddr - t_addr + len(seg)] = seg
    body += b"\0" * (-len(body) % SECTOR)
    if t_addr + len(body) > RAM_END:
        raise PackError(f"image padded to whole sectors ends at 0x{t_addr + len(body):08X}, "
                        f"beyond 0x{RAM_END:08X}")
    if not (RAM_START <= stack < KSEG0_END) or stack % 4:
        raise PackError(f"stack address 0x{stack:08X} is not a word-aligned KSEG0 address")

    hdr = bytearray(HEADER_SIZE)
    hdr[0:8] = b"PS-X EXE"
    # pc0, gp0 (programs are built with -G0), t_addr, t_size (whole sectors).
    struct.pack_into("<IIII", hdr, 0x10, entry, 0, t_addr, len(body))
    # d_addr, d_size (informational), b_addr, b_size (zero-filled by Exec).
    b_size = end_mem - end_file
    struct.pack_into("<IIII", hdr, 0x20, 0, 0, end_file if b_size else 0, b_size)
    # The console's stack base and offset, and the stack word the title
    # profile reads at 0x38 (part of Exec's save area, so harmless).
    struct.pack_into("<III", hdr, 0x30, stack, 0, stack)
    text = REGIONS[region]
    hdr[0x4C:0x4C + len(text)] = text
    facts = dict(pc0=entry, t_addr=t_addr, t_size=len(body), b_addr=end_file, b_size=b_size, stack=stack)
    return bytes(hdr) + bytes(body), facts




STT_FUNC = 2
SHT_SYMTAB = 2


def function_symbols(data):
    """Returns sorted [(address, name)] of the ELF's function symbols."""
    shoff = struct.unpack_from("<I", data, 0x20)[0]
    shentsize, shnum = struct.unpack_from("<HH", data, 0x2E)
    if shoff == 0 or shnum == 0:
        return []
    if shentsize < 40 or shoff + shnum * shentsize > len(data):
        raise PackError("section header table lies outside the file")
    sections = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize) for i in range(shnum)]
    out = {}
    for sh in sections:
        if sh[1] != SHT_SYMTAB:
            continue
        off, size, link, entsize = sh[4], sh[5], sh[6], sh[9] or 16
        if off + size > len(data) or link >= len(sections):
            raise PackError("symbol table lies outside the file")
        stroff, strsize = sections[link][4], sections[link][5]
        for k in range(size // entsize):
            name_off, value, _size, info = struct.unpack_from("<IIIB", data, off + k * entsize)
            if info & 0xF != STT_FUNC or value == 0 or value % 4:
                continue
            end = data.find(b"\0", stroff + name_off, stroff + strsize)
            name = data[stroff + name_off:end].decode("ascii", "replace")
            out.setdefault(value, name)
    return sorted(out.items())


def seeds_text(elf_bytes, names=None):
    lines = ["# Function entries of the program (from its ELF symbols)."]
    lines += [f"{addr:08X}  # {name}" for addr, name in function_symbols(elf_bytes)
              if names is None or name in names]
    return "\n".join(lines) + "\n"


def main(argv=None):
    ap = argparse.ArgumentParser(description="Pack a MIPS R3000A ELF into a PS-X EXE.")
    ap.add_argument("elf")
    ap.add_argument("exe")
    ap.add_argument("--stack", type=lambda s: int(s, 0), default=DEFAULT_STACK,
                    help="stack base written to the header (default 0x801FFFF0)")
    ap.add_argument("--region", choices=sorted(REGIONS), default="america",
                    help="region text at 0x4C (default america)")
    ap.add_argument("--seeds", help="also write the function entries of the ELF file here")
    ap.add_argument("--seed-names", help="comma-separated: write only these function entries")
    ap.add_argument("-v", "--verbose", action="store_true")
    args = ap.parse_args(argv)
    try:
        elf = read_regular(args.elf, 64 << 20)
        exe, facts = pack(elf, args.stack, args.region)
        names = set(args.seed_names.split(",")) if args.seed_names else None
        seeds = seeds_text(elf, names) if args.seeds else None
        write_atomic(args.exe, exe)
        if seeds is not None:
            write_atomic(args.seeds, seeds.encode("ascii"))
    except (OSError, PackError) as e:
        msg = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
        print(f"mkpsexe: error: {args.elf}: {msg}", file=sys.stderr)
        return 1
    if args.verbose:
        print(f"{args.exe}: pc0=0x{facts['pc0']:08X} t_addr=0x{facts['t_addr']:08X} "
              f"t_size=0x{facts['t_size']:X} bss=0x{facts['b_addr']:08X}+0x{facts['b_size']:X} "
              f"sp=0x{facts['stack']:08X}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
