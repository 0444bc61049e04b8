// psxtool interp (--load ADDR FILE --entry ADDR | --exe FILE) [--cycles N]
//
// Runs a guest program through the interpreter on a machine without a BIOS
// and prints the registers. A raw file is copied to ADDR; a PS-X EXE is
// loaded as the BIOS would load it (payload at its load address, BSS
// cleared, gp/sp/fp from the header, a0 = 1, a1 = 0). The loaded range counts
// as code loaded at run time, so it is interpreted wherever it lies; the
// entry is dispatched on a BIOS backend without bodies. The run ends when the
// program returns to address 0, spins in a loop on itself, or the cycle
// budget (default 10 guest seconds) is spent.
#include <cerrno>
#include <csetjmp>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "ps1_exe_parser.h"
#include "psx_common.h"
#include "psx_bios_backend.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_dirty_ram.h"
#include "psx_interp.h"
#include "psx_memory.h"
#include "psxtool.h"

namespace {

const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

int usage() {
    std::fprintf(stderr,
                 "usage: psxtool interp --load ADDR FILE --entry ADDR [--cycles N]\n"
                 "       psxtool interp --exe FILE [--cycles N]\n");
    return 2;
}

// No BIOS: a backend without bodies, so that every dispatch (the calls the
// interpreter hands back included) ends in the interpreter.
const PsxDispatchTable kNoBodies = {nullptr, 0, {0, 0, 0, 0, 0, 0}};
void no_bodies_dispatch(CPUState* cpu, uint32_t addr) { psx_dispatch_run(&kNoBodies, cpu, addr, 0); }
void no_bodies_dispatch_call(CPUState* cpu, uint32_t addr, uint32_t ret) { psx_dispatch_run(&kNoBodies, cpu, addr, ret); }
const PsxBiosImageInfo kNoBiosImage = {0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "NONE", 0};
const PsxBiosBackend kNoBios = {&kNoBiosImage, no_bodies_dispatch, no_bodies_dispatch_call, nullptr, 0};

bool parse_u32(const char* text, uint32_t& out) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (errno || end == text || *end || v > 0xFFFFFFFFull) return false;
    out = (uint32_t)v;
    return true;
}

bool parse_u64(const char* text, uint64_t& out) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (errno || end == text || *end) return false;
    out = v;
    return true;
}

bool read_file(const char* path, std::vector<uint8_t>& out, std::string& err) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        err = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) err = std::string("cannot read ") + path;
    return !bad;
}

// The RAM range [addr, addr + len) must lie inside the 2 MiB of RAM (any
// segment).
bool ram_range_ok(uint32_t addr, uint64_t len) {
    const uint32_t phys = addr & 0x1FFFFFFFu;
    return phys < 0x800000u && (phys & 0x1FFFFFu) + len <= PSX_RAM_SIZE;
}

bool spins_on_itself(uint32_t pc) {
    if ((pc & 0x1FFFFFFFu) >= 0x800000u || (pc & 3)) return false;
    const uint32_t w = fetch_word(pc & 0x1FFFFFFFu);
    const bool j_self = (w >> 26) == 2 && ((w & 0x3FFFFFFu) << 2) == (pc & 0x0FFFFFFFu);
    return j_self || w == 0x1000FFFFu;  // j . / b .
}

// The run ends from inside the dispatcher: its per-dispatch hook leaves by
// longjmp when the program spins on itself or the budget is spent (either
// may happen inside a nested call).
jmp_buf s_stop;
uint64_t s_deadline;
uint32_t s_stop_pc;
int stop_hook(CPUState*, uint32_t phys) {
    if (spins_on_itself(phys | 0x80000000u)) {
        s_stop_pc = phys | 0x80000000u;
        longjmp(s_stop, 1);
    }
    if (psx_get_cycle_count() >= s_deadline) {
        s_stop_pc = phys;
        longjmp(s_stop, 2);
    }
    return 0;
}

}  // namespace

int cmd_interp(int argc, char** argv) {
    const char* raw_path = nullptr;
    const char* exe_path = nullptr;
    uint32_t load_addr = 0, entry = 0;
    bool have_entry = false;
    uint64_t budget = 10ull * PSX_CPU_HZ;
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--load" && i + 2 < argc) {
            if (!parse_u32(argv[i + 1], load_addr)) {
                std::fprintf(stderr, "psxtool interp: bad address '%s'\n", argv[i + 1]);
                return 2;
            }
            raw_path = argv[i + 2];
            i += 2;
        } else if (a == "--entry" && i + 1 < argc) {
            if (!parse_u32(argv[++i], entry)) {
                std::fprintf(stderr, "psxtool interp: bad address '%s'\n", argv[i]);
                return 2;
            }
            have_entry = true;
        } else if (a == "--exe" && i + 1 < argc) {
            exe_path = argv[++i];
        } else if (a == "--cycles" && i + 1 < argc) {
            if (!parse_u64(argv[++i], budget) || budget == 0) {
                std::fprintf(stderr, "psxtool interp: bad cycle count '%s'\n", argv[i]);
                return 2;
            }
        } else {
            return usage();
        }
    }
    if (!raw_path == !exe_path || (raw_path && !have_entry)) return usage();

    memory_init_with_image(nullptr, 0);
    psx_bios_activate(&kNoBios);
    CPUState cpu;
    psx_cpu_record_init(&cpu);
    cpu.cop0[PSX_COP0_SR] = 0;  // no BIOS: exceptions use the vector in RAM

    if (raw_path) {
        std::vector<uint8_t> bytes;
        std::string err;
        if (!read_file(raw_path, bytes, err)) {
            std::fprintf(stderr, "psxtool interp: %s\n", err.c_str());
            return 1;
        }
        if (bytes.empty() || !ram_range_ok(load_addr, bytes.size())) {
            std::fprintf(stderr, "psxtool interp: %s (%zu bytes) does not fit in RAM at 0x%08X\n", raw_path,
                         bytes.size(), load_addr);
            return 1;
        }
        std::memcpy(memory_get_ram_ptr() + (load_addr & 0x1FFFFFu), bytes.data(), bytes.size());
        dirty_ram_mark_executable_range(load_addr & 0x1FFFFFu, (uint32_t)bytes.size());
    } else {
        std::string err;
        auto exe = Brevian::PS1ExeParser::parse_file(exe_path, err);
        if (!exe) {
            std::fprintf(stderr, "psxtool interp: %s: %s\n", exe_path, err.c_str());
            return 1;
        }
        const auto& h = exe->header;
        if (exe->code_data.empty() || !ram_range_ok(h.load_address, exe->code_data.size())) {
            std::fprintf(stderr, "psxtool interp: %s: payload does not fit in RAM at 0x%08X\n", exe_path,
                         h.load_address);
            return 1;
        }
        uint8_t* ram = memory_get_ram_ptr();
        std::memcpy(ram + (h.load_address & 0x1FFFFFu), exe->code_data.data(), exe->code_data.size());
        if (h.memfill_size && ram_range_ok(h.memfill_start, h.memfill_size))
            std::memset(ram + (h.memfill_start & 0x1FFFFFu), 0, h.memfill_size);
        dirty_ram_mark_executable_range(h.load_address & 0x1FFFFFu, (uint32_t)exe->code_data.size());
        entry = h.initial_pc;
        cpu.gpr[28] = h.initial_gp;
        if (h.stack_base) {
            cpu.gpr[29] = h.stack_base + h.stack_offset;
            cpu.gpr[30] = cpu.gpr[29];
        }
        cpu.gpr[4] = 1;
        cpu.gpr[5] = 0;
    }
    cpu.gpr[31] = 0;  // returning from the entry ends the run

    const uint64_t c0 = psx_get_cycle_count(), i0 = g_dirty_ram_insns_run;
    s_deadline = c0 + budget;
    g_psx_bios_hle_hook = stop_hook;
    const char* how = "returned";
    int rc = 0;
    const int why = setjmp(s_stop);
    if (why == 0) {
        psx_dispatch(&cpu, entry);
        if (g_unsupported_seen) {
            std::fprintf(stderr, "psxtool interp: unsupported instruction 0x%08X at 0x%08X (%s)\n",
                         g_unsupported_insn, g_unsupported_pc, g_unsupported_reason);
            how = "unsupported";
            rc = 1;
        }
    } else {
        how = why == 1 ? "halted" : "budget";
        cpu.pc = s_stop_pc;
    }
    g_psx_bios_hle_hook = nullptr;
    std::printf("end=%s pc=0x%08X cycles=%" PRIu64 " instructions=%" PRIu64 "\n", how, cpu.pc,
                psx_get_cycle_count() - c0, g_dirty_ram_insns_run - i0);
    for (int r = 0; r < 32; r++) std::printf("%s 0x%08X\n", kRegNames[r], cpu.gpr[r]);
    std::printf("hi 0x%08X\nlo 0x%08X\nsr 0x%08X\ncause 0x%08X\nepc 0x%08X\n", cpu.hi, cpu.lo,
                cpu.cop0[PSX_COP0_SR], cpu.cop0[PSX_COP0_CAUSE], cpu.cop0[PSX_COP0_EPC]);
    return rc;
}
