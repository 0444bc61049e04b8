// A small BIOS image for the code generator's BIOS tests: ROM code, a shell
// copied to RAM 0x30000 and keyed by its ROM address, a kernel copied to RAM
// 0x500 (image offset 0x1E4D4, as in the console's layout) and keyed by its
// RAM address, one call-vector table and one alias. The profile text takes
// its copies as parameters so tests can break them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mips_asm.h"

namespace biosfix {

constexpr uint32_t kSize = 524288;
constexpr uint32_t kRomEntry = 0xBFC00000u;   // v0 = 1
constexpr uint32_t kTextSize = 0x1000;
constexpr uint32_t kShellRom = 0xBFC01000u;   // copied to 0x30000
constexpr uint32_t kShellRun = 0x80030000u;   // v0 = 9
constexpr uint32_t kKernelRom = 0xBFC1E4D4u;  // copied to 0x500
constexpr uint32_t kKernelLen = 0x100;
constexpr uint32_t kFallA = 0x500;            // v0 = 5, v1 = 6, runs into kFallB
constexpr uint32_t kFallB = 0x508;            // a0 = v0 + v1
constexpr uint32_t kVecA = 0x520;             // v0 = 0x11 (vector table entry 0)
constexpr uint32_t kVecB = 0x530;             // v0 = 0x22 (vector table entry 1)
constexpr uint32_t kRestore = 0x540;          // leaves through a saved register set
constexpr uint32_t kCall = 0x560;             // calls kVecA, then v1 = v0 + 1
constexpr uint32_t kLoop = 0x5A0;             // counts v0 down to 0
constexpr uint32_t kAlias = 0xF000;           // alias of kVecA
constexpr uint32_t kTableRom = 0xBFC02000u;   // the vector table: kVecA, kVecB

inline uint32_t kernel_off(uint32_t run) { return (kKernelRom - 0xBFC00000u) + (run - 0x500); }

inline std::vector<uint8_t> image() {
    using namespace mips;
    std::vector<uint8_t> img(kSize, 0);
    auto put = [&](uint32_t off, std::initializer_list<uint32_t> code) {
        for (uint32_t c : code) {
            for (int b = 0; b < 4; b++) img[off + b] = (uint8_t)(c >> (8 * b));
            off += 4;
        }
    };
    put(0, {addiu(v0, zero, 1), jr(ra), nop()});
    put(kShellRom - 0xBFC00000u, {addiu(v0, zero, 9), jr(ra), nop()});
    put(kernel_off(kFallA), {addiu(v0, zero, 5), addiu(v1, zero, 6)});
    put(kernel_off(kFallB), {addu(a0, v0, v1), jr(ra), nop()});
    put(kernel_off(kVecA), {addiu(v0, zero, 0x11), jr(ra), nop()});
    put(kernel_off(kVecB), {addiu(v0, zero, 0x22), jr(ra), nop()});
    put(kernel_off(kRestore), {lw(ra, 0, a0), jr(ra), nop()});
    put(kernel_off(kCall), {or_(s0, ra, zero), jal(kVecA), nop(), addiu(v1, v0, 1), jr(s0), nop()});
    put(kernel_off(kLoop), {addiu(v0, v0, -1), bne(v0, zero, -2), nop(), jr(ra), nop()});
    put(kTableRom - 0xBFC00000u, {kVecA, kVecB});
    return img;
}

inline std::string seeds() {
    char b[128];
    std::snprintf(b, sizeof b, "# kernel routines\n%X\n%X\n%X restore_escape\n%X\n%X\n", kFallB, kFallA, kRestore, kCall,
                  kLoop);
    return b;
}

struct Copy {
    std::string name;
    uint32_t rom_lo, rom_hi, ram_lo, runtime_base;
    const char* key;
    bool kernel;
};

inline std::vector<Copy> copies() {
    return {{"shell", kShellRom, kShellRom + 0x100, 0x30000, kShellRun, "rom", false},
            {"kernel", kKernelRom, kKernelRom + kKernelLen, 0x500, 0x500, "ram", true}};
}

// The profile: image bios.bin and seeds bios.seeds beside it.
inline std::string profile(const std::vector<Copy>& cs, const std::string& extra = "") {
    std::string t = "[program]\nname = \"Fixture BIOS\"\nid = \"FIXTURE\"\nrom = \"bios.bin\"\n"
                    "load_address = \"0xBFC00000\"\ntext_size = \"0x1000\"\n\n"
                    "[recompiler]\nseeds = \"bios.seeds\"\nout_stem = \"fixbios\"\n\n";
    char b[512];
    for (const Copy& c : cs) {
        std::snprintf(b, sizeof b,
                      "[[recompiler.address_model.copy]]\nname = \"%s\"\nrom_lo = \"0x%08X\"\nrom_hi = \"0x%08X\"\n"
                      "ram_lo = \"0x%X\"\nruntime_base = \"0x%08X\"\ndispatch_key = \"%s\"\nkernel_bless = %s\n\n",
                      c.name.c_str(), c.rom_lo, c.rom_hi, c.ram_lo, c.runtime_base, c.key, c.kernel ? "true" : "false");
        t += b;
    }
    std::snprintf(b, sizeof b,
                  "[[recompiler.bios_vectors]]\nram_addr = \"0xA0\"\nindex_reg = 9\ntable_rom_addr = \"0x%08X\"\n"
                  "table_count = 2\n\n[[recompiler.bios_aliases]]\nram_addr = \"0x%X\"\ntarget_key = \"0x%X\"\n\n"
                  "[recompiler.runtime_exports]\nshell_entry_phys = \"0x30000\"\n",
                  kTableRom, kAlias, kVecA);
    return t + b + extra;
}

}  // namespace biosfix
