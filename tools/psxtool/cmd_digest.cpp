// psxtool digest --exe FILE --frames N [--poke-ram ADDR=BYTE] [--dump DIR]
//
// Brings every device up (as the host's bring-up does, with an empty
// CD-ROM drive), runs a PS-X EXE exactly as psxtool interp --frames does,
// and prints the machine state digests, one name=0x%08X line each, then the
// running count of digest components that could not be computed.
// --poke-ram writes one byte straight into RAM after the run (no bus, no
// dirty tracking). --dump DIR writes the bytes the RAM and CPU digests read
// as DIR/ram.bin (2 MiB) and DIR/cpu.bin (gpr, pc, hi, lo, cop0, gte_data,
// gte_ctrl: 131 little-endian words), for checks against an independent
// CRC-32.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bare_metal.h"
#include "brevian/cdrom/cdrom.h"
#include "brevian/mdec/mdec.h"
#include "brevian/netplay/netplay_state_digest.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "psxtool.h"
#include "brevian/sio/sio.h"

namespace {

bool s_poke;
uint32_t s_poke_addr;
uint8_t s_poke_byte;
const char* s_dump_dir;

int usage() {
    std::fprintf(stderr, "usage: psxtool digest --exe FILE --frames N [--poke-ram ADDR=BYTE] [--dump DIR]\n");
    return 2;
}

bool write_file(const std::string& path, const void* data, size_t len) {
    if (!psx_atomic_write_file(path.c_str(), data, len)) {
        std::fprintf(stderr, "psxtool digest: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool dump(const CPUState& cpu) {
    if (::mkdir(s_dump_dir, 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "psxtool digest: cannot create %s: %s\n", s_dump_dir, std::strerror(errno));
        return false;
    }
    std::vector<uint32_t> words;
    words.insert(words.end(), cpu.gpr, cpu.gpr + 32);
    words.push_back(cpu.pc);
    words.push_back(cpu.hi);
    words.push_back(cpu.lo);
    words.insert(words.end(), cpu.cop0, cpu.cop0 + 32);
    words.insert(words.end(), cpu.gte_data, cpu.gte_data + 32);
    words.insert(words.end(), cpu.gte_ctrl, cpu.gte_ctrl + 32);
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int b = 0; b < 4; b++) bytes.push_back((uint8_t)(w >> (8 * b)));
    const std::string dir = s_dump_dir;
    return write_file(dir + "/cpu.bin", bytes.data(), bytes.size()) &&
           write_file(dir + "/ram.bin", memory_get_ram_ptr(), PSX_RAM_SIZE);
}

int after_run(CPUState* cpu) {
    if (s_poke) memory_get_ram_ptr()[s_poke_addr & (PSX_RAM_SIZE - 1)] = s_poke_byte;
    NetplayNamedDigest lines[NETPLAY_NAMED_DIGESTS];
    netplay_named_digests(cpu, lines);
    for (const auto& l : lines) std::printf("%s=0x%08X\n", l.name, l.value);
    std::printf("digest_failures=%" PRIu64 "\n", netplay_digest_failures());
    if (s_dump_dir && !dump(*cpu)) return 1;
    return 0;
}

}  // namespace

int cmd_digest(int argc, char** argv) {
    const char* exe = nullptr;
    const char* frames = nullptr;
    s_poke = false;
    s_dump_dir = nullptr;
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--exe" && i + 1 < argc) {
            exe = argv[++i];
        } else if (a == "--frames" && i + 1 < argc) {
            frames = argv[++i];
        } else if (a == "--dump" && i + 1 < argc) {
            s_dump_dir = argv[++i];
        } else if (a == "--poke-ram" && i + 1 < argc) {
            const std::string v = argv[++i];
            const size_t eq = v.find('=');
            uint32_t addr = 0, byte = 0;
            if (eq == std::string::npos || !psxtool_parse_u32(v.substr(0, eq).c_str(), addr) ||
                !psxtool_parse_u32(v.substr(eq + 1).c_str(), byte) || byte > 0xFF ||
                !bare_metal_ram_range_ok(addr, 1)) {
                std::fprintf(stderr, "psxtool digest: bad --poke-ram '%s' (ADDR=BYTE, ADDR in RAM, BYTE 0..255)\n",
                             v.c_str());
                return 2;
            }
            s_poke = true;
            s_poke_addr = addr;
            s_poke_byte = (uint8_t)byte;
        } else {
            return usage();
        }
    }
    if (!exe || !frames) return usage();
    // The devices psxtool interp does not bring up itself.
    mdec_init();
    sio_init();
    cdrom_init(nullptr);
    char exe_opt[] = "--exe", frames_opt[] = "--frames";
    char* args[] = {exe_opt, const_cast<char*>(exe), frames_opt, const_cast<char*>(frames)};
    g_psxtool_interp_after_run = after_run;
    const int rc = cmd_interp(4, args);
    g_psxtool_interp_after_run = nullptr;
    return rc;
}
