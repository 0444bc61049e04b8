// recomp_fixture OUT.exe OUT.seeds: writes the hand-assembled PS-X EXE of
// the code generator's edge-case test and its seeds (one per routine).
// recomp_fixture bios DIR: writes the fixture BIOS (bios.bin, bios.seeds,
// bios.toml) into DIR, marked as a project folder.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bios_fixture.h"
#include "edge_fixture.h"
#include "mips_asm.h"
#include "brevian/platform/psx_platform.h"

using namespace mips;

namespace {
int write_bios(const std::string& dir) {
    const std::vector<uint8_t> img = biosfix::image();
    const std::string seeds = biosfix::seeds(), prof = biosfix::profile(biosfix::copies());
    if (!psx_atomic_write_file((dir + "/bios.bin").c_str(), img.data(), img.size()) ||
        !psx_atomic_write_file((dir + "/bios.seeds").c_str(), seeds.data(), seeds.size()) ||
        !psx_atomic_write_file((dir + "/bios.toml").c_str(), prof.data(), prof.size()) ||
        !psx_atomic_write_file((dir + "/.brevian-project").c_str(), "", 0)) {
        std::perror("recomp_fixture");
        return 1;
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "bios") return write_bios(argv[2]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: recomp_fixture OUT.exe OUT.seeds\n");
        return 2;
    }
    std::vector<uint32_t> w((edge::kEnd - edge::kLoad) / 4, 0);
    std::string seeds = "# Edge-case routines\n";
    auto put = [&](uint32_t at, std::initializer_list<uint32_t> code) {
        uint32_t i = (at - edge::kLoad) / 4;
        for (uint32_t c : code) w[i++] = c;
        char line[32];
        std::snprintf(line, sizeof line, "%08X\n", at);
        seeds += line;
    };
    put(edge::kDiv, {div(a0, a1), mflo(v0), mfhi(v1), jr(ra), nop()});
    put(edge::kDivu, {divu(a0, a1), mflo(v0), mfhi(v1), jr(ra), nop()});
    // bne v0, zero, +4 (to T); addiu v0, zero, 0; v1 = 1; jr ra; nop; T: v1 = 2; jr ra; nop
    put(edge::kBneSlot, {bne(v0, zero, 4), addiu(v0, zero, 0), addiu(v1, zero, 1), jr(ra), nop(),
                         addiu(v1, zero, 2), jr(ra), nop()});
    put(edge::kJalSlotRa, {or_(s0, ra, zero), jal(edge::kJalCallee), addiu(ra, zero, 0x1234), jr(s0), nop()});
    // The callee goes back to the link address itself (ra holds the slot's value).
    put(edge::kJalCallee, {or_(v0, ra, zero), lui(t9, edge::kJalLink >> 16), ori(t9, t9, edge::kJalLink & 0xFFFFu),
                           jr(t9), nop()});
    put(edge::kLoadK0, {lw(k0, 0x4C38, k0), or_(at, zero, k0), jr(ra), nop()});
    put(edge::kJrSlot, {jr(t0), addiu(t0, zero, 0)});
    put(edge::kJrTarget, {addiu(v0, zero, 7), jr(ra), nop()});
    put(edge::kRfe, {rfe(), jr(ra), nop()});
    put(edge::kAddOverflow, {add(v0, a0, a1), jr(ra), nop()});
    put(edge::kLwMisaligned, {lw(v0, 0, a0), nop(), jr(ra), nop()});
    put(edge::kLwlLwr, {lwl(v0, 3, a0), lwr(v0, 0, a0), nop(), jr(ra), nop()});
    put(edge::kMtc0Cause, {mtc0(a0, 13), jr(ra), nop()});
    put(edge::kFallA, {addiu(v0, zero, 1), nop()});
    put(edge::kFallB, {addiu(v1, v0, 1), jr(ra), nop()});
    // loop: addiu v0, v0, -1; bne v0, zero, loop; addiu v1, v1, 1; jr ra; nop
    put(edge::kLoop, {addiu(v0, v0, -1), bne(v0, zero, -2), addiu(v1, v1, 1), jr(ra), nop()});
    // loop: lw t1, 0(a0); nop; addu a1, a1, t1; addiu v0, v0, -1; bne v0, zero, loop; nop; jr ra; nop
    put(edge::kLoadLoop,
        {lw(t1, 0, a0), nop(), addu(a1, a1, t1), addiu(v0, v0, -1), bne(v0, zero, -5), nop(), jr(ra), nop()});

    std::vector<uint8_t> file(2048 + w.size() * 4, 0);
    std::memcpy(file.data(), "PS-X EXE", 8);
    auto put32 = [&](size_t off, uint32_t v) {
        for (int b = 0; b < 4; b++) file[off + b] = (uint8_t)(v >> (8 * b));
    };
    put32(0x10, edge::kDiv);
    put32(0x18, edge::kLoad);
    put32(0x1C, (uint32_t)(w.size() * 4));
    put32(0x30, 0x801FFFF0u);
    for (size_t i = 0; i < w.size(); i++) put32(2048 + 4 * i, w[i]);
    if (!psx_atomic_write_file(argv[1], file.data(), file.size()) ||
        !psx_atomic_write_file(argv[2], seeds.data(), seeds.size())) {
        std::perror("recomp_fixture");
        return 1;
    }
    return 0;
}
