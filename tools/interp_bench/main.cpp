// interp_bench [SECONDS] [--runs N] [--ws-sites]: runs a CPU-bound guest loop
// (arithmetic, loads and stores of three widths, branches with filled delay
// slots, a call per outer pass) through the interpreter for about SECONDS of
// host time (default 3) and prints guest instructions per second and the
// multiple of real time (guest cycles per host second over the console's
// 33,868,800), once one word at a time and once from decoded blocks, and the
// ratio of the two; with --runs N each path runs the program exactly N times
// instead (a fixed amount of work, for host-instruction counts under
// callgrind); with PSX_INTERP_BLOCKS set only the path it names runs
// (0 one word at a time), for a profile of one path. With --ws-sites the nine widescreen cull-site lists are full
// (64 addresses each, none of them in the loop), so every instruction kind
// that can be a site pays for the site test. With --debug-port P the debug
// server listens on P (idle, no client) for the whole run, so the figure
// shows what its service points cost. With --insn-gate LO HI the
// instruction log's gate is set to the physical range [LO, HI) (hexadecimal)
// for the whole run: over the loop (0x100000 0x100500) every instruction is
// logged; elsewhere the interpreter runs its diagnostic form and logs nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "brevian/core/cpu_state.h"
#include "mips_asm.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_interp.h"
#include "brevian/diag/psx_interp_diag.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/widescreen/psx_ws_hooks.h"

using namespace mips;

namespace {
constexpr uint32_t kCode = 0x80100000, kSub = 0x80100400, kData = 0x80180000;

void put(uint32_t addr, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), &w, 4);
        addr += 4;
    }
}
}  // namespace

int main(int argc, char** argv) {
    double seconds = 3.0;
    long long fixed_runs = 0;
    bool ws_sites = false;
    int debug_port = 0;
    uint32_t gate_lo = 0, gate_hi = 0;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--ws-sites") == 0) ws_sites = true;
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) fixed_runs = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--debug-port") == 0 && i + 1 < argc) debug_port = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--insn-gate") == 0 && i + 2 < argc) {
            gate_lo = (uint32_t)std::strtoul(argv[++i], nullptr, 16);
            gate_hi = (uint32_t)std::strtoul(argv[++i], nullptr, 16);
        }
        else seconds = std::atof(argv[i]);
    }
    memory_init_with_image(nullptr, 0);
    if (debug_port > 0) {
        debug_server_init(debug_port);
        if (!debug_server_listening()) return 1;
        std::printf("debug server listening on %d\n", debug_port);
    }
    CPUState cpu;
    psx_cpu_record_init(&cpu);
    cpu.cop0[PSX_COP0_SR] = 0;

    // Outer: 4096 passes of an inner loop over 256 words, then return.
    put(kCode, {
        or_(s7, ra, zero),
        lui(s0, kData >> 16),
        addiu(s1, zero, 4096),
        // outer:
        addiu(t0, zero, 0),
        addiu(t3, zero, 256),
        // inner:
        sll(t1, t0, 2),
        addu(t1, t1, s0),
        lw(t2, 0, t1),
        addiu(t0, t0, 1),
        addu(t2, t2, t0),
        xor_(t2, t2, s1),
        sw(t2, 0, t1),
        lbu(t4, 1, t1),
        addu(v0, v0, t4),
        sh(t4, 2, t1),
        bne(t0, t3, -11),
        srl(t5, v0, 3),
        jal(kSub),
        addiu(s1, s1, -1),
        bgtz(s1, -17),
        nop(),
        jr(s7),
        nop(),
    });
    put(kSub, {mult(v0, t5), mflo(v1), jr(ra), addu(a0, a0, v1)});

    if (ws_sites) {
        uint32_t sites[64];
        for (uint32_t i = 0; i < 64; i++) sites[i] = 0x80190000u + 4 * i;
        gpu_ws_set_explicit_cull_sites(sites, 64, sites, 64, sites, 64);
        gpu_ws_set_slti_lower_cull_sites(sites, 64);
        gpu_ws_set_negsub_cull_sites(sites, 64);
        gpu_ws_set_vxrange_cull_sites(sites, 64);
        gpu_ws_set_depth_cull_sites(sites, 64);
        gpu_ws_set_plane_nx_sites(sites, 64);
        gpu_ws_set_xclip_load_sites(sites, 64);
        std::printf("widescreen cull-site lists: 9 x 64 addresses\n");
    }

    if (gate_lo < gate_hi) {
        g_insn_gate_lo = gate_lo;
        g_insn_gate_hi = gate_hi;
        std::printf("instruction-log gate: 0x%08X-0x%08X\n", gate_lo, gate_hi);
    }

    // One path for about SECONDS: its multiple of real time, or a negative
    // value when the interpreter refused the loop.
    const auto measure = [&](int blocks) -> double {
        g_interp_blocks = blocks;
        const uint64_t t0 = psx_time_ns();
        const uint64_t c0 = psx_get_cycle_count(), i0 = g_dirty_ram_insns_run, b0 = g_interp_block_ops;
        uint64_t runs = 0;
        double elapsed = 0;
        do {
            cpu.gpr[ra] = 0;
            uint32_t pc = kCode;
            for (;;) {
                if (!dirty_ram_dispatch(&cpu, pc, 0)) {
                    std::fprintf(stderr, "interp_bench: the interpreter refused 0x%08X\n", pc);
                    return -1;
                }
                if (cpu.pc == 0) break;
                pc = cpu.pc;
            }
            runs++;
            elapsed = (double)(psx_time_ns() - t0) / 1e9;
        } while (fixed_runs > 0 ? runs < (uint64_t)fixed_runs : elapsed < seconds);
        const double insns = (double)(g_dirty_ram_insns_run - i0);
        const double cycles = (double)(psx_get_cycle_count() - c0);
        const double multiple = cycles / elapsed / (double)PSX_CPU_HZ;
        std::printf("path=%s\n", blocks ? "blocks" : "steps");
        std::printf("runs=%llu seconds=%.3f\n", (unsigned long long)runs, elapsed);
        std::printf("guest_instructions=%.0f guest_cycles=%.0f cycles_per_instruction=%.3f\n", insns, cycles,
                    cycles / insns);
        std::printf("guest_instructions_per_second=%.0f (%.1f M)\n", insns / elapsed, insns / elapsed / 1e6);
        std::printf("block_instructions=%llu\n", (unsigned long long)(g_interp_block_ops - b0));
        std::printf("realtime_multiple=%.2f\n", multiple);
        return multiple;
    };
    const char* only = std::getenv("PSX_INTERP_BLOCKS");
    if (only) {
        if (measure(only[0] == '0' ? 0 : 1) < 0) return 1;
    } else {
        const double steps = measure(0);
        const double blocks = steps < 0 ? -1 : measure(1);
        if (blocks < 0) return 1;
        std::printf("blocks_over_steps=%.2f\n", blocks / steps);
    }
    if (gate_lo < gate_hi)
        std::printf("instruction_log_records=%llu\n", (unsigned long long)g_dirty_ram_insn_log_seq);
    if (debug_port > 0) debug_server_shutdown();
    return 0;
}
