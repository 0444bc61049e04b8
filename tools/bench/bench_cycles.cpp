// Cost of the per-instruction cycle helpers that every generated body calls:
// psx_cyc_step (non-load instructions) and the timed RAM load, each with the
// device service running behind them. Prints ns per call and the guest
// instruction rate it allows, as a multiple of the console's 33,868,800 Hz.
#include <cstdio>
#include <cstdlib>

#include "bare_metal.h"
#include "brevian/core/cpu_state.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cyc.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_icache.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/core/psx_timers.h"

static CPUState cpu;

static void boot() { bare_metal_machine_init(&cpu); }

static void report(const char* what, uint64_t calls, uint64_t ns) {
    const double per = (double)ns / (double)calls;
    const double ips = 1e9 / per;
    std::printf("%-34s %7.2f ns/call  %12.0f guest instr/s  %6.1fx %u Hz\n", what, per, ips, ips / PSX_CPU_HZ,
                PSX_CPU_HZ);
}

int main(int argc, char** argv) {
    const uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 50000000ull;
    volatile uint32_t sink = 0;

    // Outside bodies: batches of at most 64 cycles, committed to the clock.
    boot();
    // Generated code passes each instruction's register mask as a constant.
    uint64_t t0 = psx_time_ns();
    for (uint64_t i = 0; i < n; i++) psx_cyc_step(&cpu, (1u << 8) | (1u << 9));
    report("psx_cyc_step", n, psx_time_ns() - t0);

    // Inside a generated body: charges accumulate, one flush per block of 8.
    boot();
    t0 = psx_time_ns();
    psx_cyc_bb_defer_begin();
    for (uint64_t i = 0; i < n; i++) {
        psx_cyc_step(&cpu, (1u << 8) | (1u << 9));
        if ((i & 7) == 7) psx_cyc_bb_defer_flush();
    }
    psx_cyc_bb_defer_end();
    report("psx_cyc_step in a body", n, psx_time_ns() - t0);

    boot();
    uint32_t acc = 0;
    t0 = psx_time_ns();
    for (uint64_t i = 0; i < n; i++) acc += psx_cyc_load_word(&cpu, 0x80010000u + (uint32_t)((i & 0xFF) << 2), 8, 1u << 4);
    report("psx_cyc_load_word (RAM)", n, psx_time_ns() - t0);
    sink = acc;

    boot();
    t0 = psx_time_ns();
    psx_cyc_bb_defer_begin();
    for (uint64_t i = 0; i < n; i++) {
        acc += psx_cyc_load_word(&cpu, 0x80010000u + (uint32_t)((i & 0xFF) << 2), 8, 1u << 4);
        psx_cyc_step(&cpu, 1u << 8);
        if ((i & 3) == 3) psx_cyc_bb_defer_flush();
    }
    psx_cyc_bb_defer_end();
    report("load + dependent step in a body", 2 * n, psx_time_ns() - t0);
    sink = acc;
    (void)sink;
    std::printf("guest cycles advanced in the last run: %llu\n", (unsigned long long)psx_cycle_count);
    return 0;
}
