// diag_bench: host time of a data-shard replay against the real call of the
// memoised function (1 KiB read, 2 KiB written), and of the native
// vertical-blank counter query against its routine in the interpreter.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bare_metal.h"
#include "brevian/core/cpu_state.h"
#include "brevian/common/psx_common.h"
#include "brevian/diag/psx_datashard.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_interp.h"
#include "brevian/diag/psx_load_accel.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "shard_body.h"

namespace {

constexpr uint32_t kRet = 0x80001230u, kSp = 0x801FFF00u;

void ram_w(uint32_t addr, uint32_t v) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), &v, 4); }

void call_shard(CPUState& cpu) {
    cpu.gpr[4] = 0x80030000u;
    cpu.gpr[5] = 0x80040000u;
    cpu.gpr[6] = 5;
    cpu.gpr[7] = 0;
    cpu.gpr[29] = kSp;
    cpu.gpr[31] = kRet;
    shard_func_80012340(&cpu);
}

// Separate functions for the two loops, so that an instruction profile
// (callgrind) tells the real calls from the replays.
__attribute__((noipa)) double shard_real_ns(CPUState& cpu, int n) {
    const uint64_t t0 = psx_time_ns();
    for (int i = 0; i < n; i++) call_shard(cpu);
    return (double)(psx_time_ns() - t0) / n;
}

__attribute__((noipa)) double shard_replay_ns(CPUState& cpu, int n) {
    const uint64_t t0 = psx_time_ns();
    for (int i = 0; i < n; i++) call_shard(cpu);
    return (double)(psx_time_ns() - t0) / n;
}

void vq_setup(CPUState& cpu, const std::vector<uint8_t>& code) {
    std::memcpy(memory_get_ram_ptr() + 0xA0000, code.data(), code.size());
    ram_w(0x80090010u, 0x1F801814u);
    ram_w(0x80090014u, 0x1F801110u);
    ram_w(0x80090018u, 0x1234u);
    ram_w(0x8009001Cu, 77);
    cpu.gpr[4] = 0xFFFFFFFFu;
    cpu.gpr[29] = kSp;
    cpu.gpr[31] = kRet;
    cpu.cop0[PSX_COP0_SR] = 0;
}

}  // namespace

int main(int argc, char** argv) {
    // diag_bench [--scale-down N] [vsync_query.bin]: N divides both loops
    // (1 = 20,000 shard calls and 200,000 queries), for instruction counts
    // under callgrind.
    int scale_div = 1;
    const char* bin = VSYNC_QUERY_BIN;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--scale-down") == 0 && i + 1 < argc) scale_div = std::atoi(argv[++i]);
        else bin = argv[i];
    }
    if (scale_div < 1) scale_div = 1;
    setenv("PSX_ICACHE", "0", 1);
    CPUState cpu;
    bare_metal_machine_init(&cpu);
    psx_bios_activate(bare_metal_backend());
    cpu.cop0[PSX_COP0_SR] = 0;
    for (uint32_t i = 0; i < 256; i++) ram_w(0x80030000u + 4 * i, i * 0x01010101u + 7);

    const int kShardCalls = 20000 / scale_div > 0 ? 20000 / scale_div : 1;
    const double real = shard_real_ns(cpu, kShardCalls);
    ds_set_enabled(1);
    call_shard(cpu);  // capture
    const double replay = shard_replay_ns(cpu, kShardCalls);
    std::printf("shard: real call %.0f ns, replay %.0f ns, %.1fx faster (%llu replays)\n", real, replay,
                real / replay, (unsigned long long)psx::ds_stats().replays);
    ds_set_enabled(0);

    std::vector<uint8_t> code;
    if (FILE* f = std::fopen(bin, "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) code.push_back((uint8_t)c);
        std::fclose(f);
    }
    if (code.size() < 328) {
        std::fprintf(stderr, "diag_bench: %s: not the vsync_query routine\n", bin);
        return 1;
    }
    vq_setup(cpu, code);
    dirty_ram_mark_executable_range(0xA0000, (uint32_t)code.size());
    psx_vsync_query_hle_configure(0x800A0000u, 0x8009001Cu, 0x80090010u, 0x80090014u, 0x80090018u);
    const int kQueries = 200000 / scale_div > 0 ? 200000 / scale_div : 1;
    uint64_t t0 = psx_time_ns();
    for (int i = 0; i < kQueries; i++) {
        vq_setup(cpu, code);
        dirty_ram_dispatch(&cpu, 0x800A0000u, 0);
    }
    const double interp = (double)(psx_time_ns() - t0) / kQueries;
    t0 = psx_time_ns();
    for (int i = 0; i < kQueries; i++) {
        vq_setup(cpu, code);
        psx_vsync_query_hle_try(&cpu, 0x800A0000u);
    }
    const double hle = (double)(psx_time_ns() - t0) / kQueries;
    // The set-up copy is in both loops; measure it alone and take it out.
    t0 = psx_time_ns();
    for (int i = 0; i < kQueries; i++) vq_setup(cpu, code);
    const double setup = (double)(psx_time_ns() - t0) / kQueries;
    std::printf("vsync query: interpreted %.0f ns, native %.0f ns, %.1fx faster\n", interp - setup, hle - setup,
                (interp - setup) / (hle - setup));
    return 0;
}
