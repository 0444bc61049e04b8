// psxtool run --null-bios --cycles N: brings the machine up the way the host
// does, with no BIOS backend, and advances the guest clock by N cycles while
// the devices run (vertical blanks, root counters). Reports what happened.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bare_metal.h"
#include "brevian/core/cpu_state.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cyc.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_icache.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/core/psx_timers.h"
#include "psxtool.h"

static int run_usage() {
    std::fprintf(stderr, "usage: psxtool run --null-bios --cycles N\n"
                         "       psxtool run --exe FILE [--read-masks] [--cycles N] [--frames N] [--png OUT] [--vram OUT]\n");
    return 2;
}

int cmd_run(int argc, char** argv) {
    for (int i = 0; i < argc; i++)
        if (!std::strcmp(argv[i], "--exe")) return cmd_run_exe(argc, argv);
    bool null_bios = false;
    uint64_t cycles = 0;
    bool have_cycles = false;
    for (int i = 0; i < argc; i++) {
        if (!std::strcmp(argv[i], "--null-bios")) {
            null_bios = true;
        } else if (!std::strcmp(argv[i], "--cycles") && i + 1 < argc) {
            const char* text = argv[++i];
            if (!psxtool_parse_u64(text, cycles)) {
                std::fprintf(stderr, "psxtool run: --cycles wants a non-negative number, got '%s'\n", text);
                return 2;
            }
            have_cycles = true;
        } else {
            std::fprintf(stderr, "psxtool run: unknown argument '%s'\n", argv[i]);
            return run_usage();
        }
    }
    if (!have_cycles) return run_usage();
    if (!null_bios) {
        std::fprintf(stderr, "psxtool run: no BIOS backend is compiled into this build; use --null-bios\n");
        return 2;
    }

    static CPUState cpu;
    bare_metal_machine_init(&cpu);
    psx_event_step_conservative_env_init();

    // With no backend every dispatch does nothing; the clock is advanced in
    // instruction-sized charges with an interrupt check per 64 cycles, as a
    // guest wait loop would.
    const uint64_t t0 = psx_time_ns();
    uint64_t since_check = 0;
    while (psx_get_cycle_count() < cycles) {
        const uint64_t left = cycles - psx_get_cycle_count();
        const uint32_t n = left < 8 ? (uint32_t)left : 8;
        psx_cyc_charge(n);
        since_check += n;
        if (since_check >= 64) {
            since_check = 0;
            psx_check_interrupts_at(&cpu, 0xBFC00000u);
        }
    }
    psx_cyc_batch_flush();
    psx_devices_mmio_sync();
    const uint64_t ns = psx_time_ns() - t0;
    psx_dispatch(&cpu, cpu.pc);  // no backend: returns at once

    std::printf("cycles=%" PRIu64 "\n", psx_cycle_count);
    std::printf("guest_seconds=%.6f\n", (double)psx_cycle_count / PSX_CPU_HZ);
    std::printf("vblank_irqs_raised=%" PRIu64 "\n", g_vblank_raise_count);
    std::printf("i_stat=0x%03X\n", g_i_stat);
    std::printf("host_ms=%.3f\n", ns / 1e6);
    return 0;
}
