#!/usr/bin/env python3
"""Pack the linked OpenBIOS ELF into the 512 KiB ROM image and write the BIOS
profile and seeds the code generator reads, all from the same ELF so that
they cannot drift apart.

    mkbios.py IN.elf OUT.bin PROFILE.toml OUT.seeds

The image holds every loadable section at its load address minus
0xBFC00000, the rest zero: no date, path or build detail goes in. The pack
stops, naming the section, when a section leaves the ROM, the kernel code
window or the kernel's RAM, or the kernel has more keys than the
dispatcher's limit.
"""
import hashlib
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "pylib"))
from brvfiles import read_regular, write_atomic  # noqa: E402

ROM_BASE = 0xBFC00000
ROM_SIZE = 0x80000
KERNEL_RAM_LO = 0x500
KERNEL_WINDOW_END = 0x10000     # the kernel window ends inside the first 64 KiB
KERNEL_DATA_END = 0xDF80        # 0xDF80-0xDFFF is programs' patch area, the heap follows
MAX_KERNEL_KEYS = 4096
TABLES = (("A", 0xA0, "k_a_table_rom", 0xC0, 0x200),
          ("C", 0xC0, "k_cb_table", 0x80, None),
          ("B", 0xB0, "k_cb_table", 0x100, None))

SHF_ALLOC = 2
SHT_PROGBITS = 1
SHT_NOBITS = 8
STT_FUNC = 2
STT_OBJECT = 1
SHT_SYMTAB = 2


class PackError(Exception):
    pass


class Elf:
    def __init__(self, data):
        if len(data) < 52 or data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
            raise PackError("not a 32-bit little-endian ELF file")
        if struct.unpack_from("<H", data, 0x12)[0] != 8:
            raise PackError("not a MIPS ELF file")
        self.data = data
        self.entry = struct.unpack_from("<I", data, 0x18)[0]
        phoff, shoff = struct.unpack_from("<II", data, 0x1C)
        phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from("<HHHHH", data, 0x2A)
        if shoff + shnum * shentsize > len(data) or phoff + phnum * phentsize > len(data):
            raise PackError("header tables lie outside the file")
        raw = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize) for i in range(shnum)]
        strtab = raw[shstrndx] if shstrndx < len(raw) else None

        def name_at(tab, off):
            start = tab[4] + off
            end = data.find(b"\0", start, tab[4] + tab[5])
            return data[start:end].decode("ascii", "replace")
        # (vaddr, offset, size) of each load segment, to find load addresses.
        self.segments = []
        for i in range(phnum):
            p = struct.unpack_from("<IIIIII", data, phoff + i * phentsize)
            if p[0] == 1:
                self.segments.append(p)
        self.sections = []
        for sh in raw:
            name = name_at(strtab, sh[0]) if strtab else ""
            self.sections.append(dict(name=name, type=sh[1], flags=sh[2], addr=sh[3], offset=sh[4],
                                      size=sh[5], link=sh[6]))
        self.symbols = {}
        self.functions = {}
        for i, sh in enumerate(raw):
            if sh[1] != SHT_SYMTAB:
                continue
            strsec = raw[sh[6]]
            for k in range(sh[5] // 16):
                name_off, value, size, info = struct.unpack_from("<IIIB", data, sh[4] + k * 16)
                name = name_at(strsec, name_off)
                if not name:
                    continue
                self.symbols.setdefault(name, value)
                if info & 0xF == STT_FUNC:
                    self.functions.setdefault(value, name)

    def lma(self, sec):
        """Load address of a section (its file offset inside a segment that
        holds file bytes: a zeroed segment may start at the same offset)."""
        for p_type, p_off, p_vaddr, p_paddr, p_filesz, _ in self.segments:
            if sec["type"] == SHT_PROGBITS and p_filesz and p_off <= sec["offset"] < p_off + p_filesz:
                return p_paddr + (sec["offset"] - p_off)
        return sec["addr"]

    def section(self, name):
        for s in self.sections:
            if s["name"] == name:
                return s
        raise PackError(f"section {name} is missing")

    def sym(self, name):
        if name not in self.symbols:
            raise PackError(f"symbol {name} is missing")
        return self.symbols[name]


def alloc_sections(elf):
    return [s for s in elf.sections if s["flags"] & SHF_ALLOC and s["size"]]


def build_image(elf):
    image = bytearray(ROM_SIZE)
    used = []
    for s in alloc_sections(elf):
        if s["type"] == SHT_NOBITS:
            continue
        lma = elf.lma(s)
        lo, hi = lma - ROM_BASE, lma - ROM_BASE + s["size"]
        if lo < 0 or hi > ROM_SIZE:
            raise PackError(f"section {s['name']} (0x{lma:08X}+0x{s['size']:X}) does not fit in the "
                            f"{ROM_SIZE // 1024} KiB ROM at 0x{ROM_BASE:08X}")
        for name, a, b in used:
            if lo < b and a < hi:
                raise PackError(f"section {s['name']} overlaps section {name} in the ROM")
        used.append((s["name"], lo, hi))
        image[lo:hi] = elf.data[s["offset"]:s["offset"] + s["size"]]
    return bytes(image)


def kernel_facts(elf):
    ktext = elf.section(".ktext")
    if ktext["addr"] != KERNEL_RAM_LO:
        raise PackError(f"section .ktext runs at 0x{ktext['addr']:X}, not 0x{KERNEL_RAM_LO:X}")
    window_hi = ktext["addr"] + ktext["size"]
    if window_hi > KERNEL_WINDOW_END:
        raise PackError(f"section .ktext ends at 0x{window_hi:X}, past the kernel window's end "
                        f"0x{KERNEL_WINDOW_END:X}")
    for name in (".kdata", ".kbss"):
        s = elf.section(name)
        if s["addr"] + s["size"] > KERNEL_DATA_END:
            raise PackError(f"section {name} ends at 0x{s['addr'] + s['size']:X}, past 0x{KERNEL_DATA_END:X} "
                            f"(programs' patch area and the kernel heap)")
    return ktext, window_hi


def word_at(elf, image, addr):
    """The word the ROM holds for a run address (ROM, or kernel RAM)."""
    if ROM_BASE <= addr < ROM_BASE + ROM_SIZE:
        return struct.unpack_from("<I", image, addr - ROM_BASE)[0]
    for s in alloc_sections(elf):
        if s["type"] != SHT_NOBITS and s["addr"] <= addr < s["addr"] + s["size"]:
            return struct.unpack_from("<I", image, elf.lma(s) - ROM_BASE + addr - s["addr"])[0]
    raise PackError(f"address 0x{addr:08X} lies in no stored section")


def table_entries(elf, image):
    out = []
    for letter, vec, sym, count, ram in TABLES:
        base = elf.sym(sym) + (0x200 if letter == "B" else 0)
        out.append((letter, vec, base, count, ram, [word_at(elf, image, base + 4 * i) for i in range(count)]))
    return out


def kernel_keys(elf, image, ktext, window_hi, seeds):
    """Seeds in the window plus the return points after its JAL/JALR: the
    least the generator makes keys of."""
    keys = {s for s in seeds if KERNEL_RAM_LO <= s < window_hi}
    for a in range(ktext["addr"], window_hi, 4):
        w = word_at(elf, image, a)
        if (w >> 26) == 3 or ((w >> 26) == 0 and (w & 0x3F) == 9):
            keys.add(a + 8)
    return keys


def main(argv):
    if len(argv) != 4:
        print("usage: mkbios.py IN.elf OUT.bin PROFILE.toml OUT.seeds", file=sys.stderr)
        return 2
    elf_path, bin_path, profile_path, seeds_path = argv
    try:
        elf = Elf(read_regular(elf_path, 64 << 20))
        image = build_image(elf)
        ktext, window_hi = kernel_facts(elf)
        tables = table_entries(elf, image)
        # The empty-slot stubs are one symbol; only the table entries into
        # them are entries.
        seeds = {a for a, n in elf.functions.items() if n != "k_unavail_stubs"}
        for _, _, _, _, _, entries in tables:
            seeds.update(e for e in entries if e and e % 4 == 0)
        restore = elf.sym("k_exc_exit")
        keys = kernel_keys(elf, image, ktext, window_hi, seeds)
        if len(keys) > MAX_KERNEL_KEYS:
            raise PackError(f"section .ktext has {len(keys)} kernel keys, more than {MAX_KERNEL_KEYS}")
        kernel_lma = elf.lma(ktext)
        shell = elf.sym("shell_main")
        sha = hashlib.sha256(image).hexdigest()

        names = {}
        for a, n in elf.functions.items():
            names.setdefault(a, n)
        lines = ["# Function entries of the OpenBIOS image: its function symbols and the",
                 "# entries of its A, B and C tables (kernel code by its RAM address)."]
        for a in sorted(seeds):
            tail = "  restore_escape" if a == restore else ""
            lines.append(f"{a:08X}{tail}  # {names.get(a, 'table entry')}")
        seeds_text = "\n".join(lines) + "\n"

        p = ["# BIOS profile of the OpenBIOS image, written from its linked ELF.",
             "[program]",
             'name = "OpenBIOS"',
             'id = "OPENBIOS"',
             f'rom = "{os.path.basename(bin_path)}"',
             f'load_address = "0x{ROM_BASE:08X}"',
             f'entry_pc = "0x{elf.entry:08X}"',
             f'text_size = "0x{ROM_SIZE:X}"',
             "",
             "[program.image]",
             f'sha256 = "{sha}"',
             "redistributable = true",
             "",
             "[recompiler]",
             f'seeds = "{os.path.basename(seeds_path)}"',
             'out_dir = "generated"',
             'out_stem = "OpenBIOS"',
             ""]
        for letter, vec, base, count, ram, _ in tables:
            sec_lma = None
            for s in alloc_sections(elf):
                if s["type"] != SHT_NOBITS and s["addr"] <= base < s["addr"] + s["size"]:
                    sec_lma = elf.lma(s) + base - s["addr"]
            p += ["[[recompiler.bios_vectors]]",
                  f'ram_addr = "0x{vec:X}"',
                  "index_reg = 9",
                  f'table_rom_addr = "0x{sec_lma:08X}"',
                  f"table_count = {count}",
                  f'table_ram_addr = "0x{(ram if ram is not None else base):X}"',
                  ""]
        p += ["[recompiler.address_model]",
              'normalize_mask = "0x1FFFFFFF"',
              "",
              "[[recompiler.address_model.copy]]",
              'name = "kernel"',
              f'rom_lo = "0x{kernel_lma:08X}"',
              f'rom_hi = "0x{kernel_lma + window_hi - KERNEL_RAM_LO:08X}"',
              f'ram_lo = "0x{KERNEL_RAM_LO:X}"',
              f'runtime_base = "0x{KERNEL_RAM_LO:08X}"',  # the kernel runs from KUSEG
              'dispatch_key = "ram"',
              "kernel_bless = true",
              ""]
        for slot in (0x80000080, 0x80000000, 0xA0, 0xB0, 0xC0):
            p += ["[[recompiler.install_slots]]", f'ram_addr = "0x{slot:X}"']
        p += ["",
              "[recompiler.runtime_exports]",
              f'shell_entry_phys = "0x{shell & 0x1FFFFFFF:08X}"',
              'deliver_event_ret = "0x0"',
              ""]
        write_atomic(bin_path, image)
        write_atomic(seeds_path, seeds_text.encode("ascii"))
        write_atomic(profile_path, "\n".join(p).encode("ascii"))
        print(f"openbios: {len(image)} bytes crc32=0x{zlib.crc32(image):08X} kernel window "
              f"0x{KERNEL_RAM_LO:X}-0x{window_hi:X} ({len(keys)} kernel keys at least), {len(seeds)} seeds")
    except (OSError, PackError) as e:
        msg = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
        print(f"mkbios: error: {elf_path}: {msg}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
