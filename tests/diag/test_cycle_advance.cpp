// The pacing diagnostics' cycle-advance counters over a guest run, compiled
// and interpreted: nothing counted while the switch is off; while it is on,
// every commit of cycles to the clock. The interpreter commits every cycle it
// charges; generated code also moves the clock in windows of its own, which
// are not commits.
#include <gtest/gtest.h>

#include <string>

#include "bare_metal.h"
#include "brevian_gen_programs.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_cycles.h"
#include "ps1_exe_parser.h"

namespace {

struct Counts {
    uint64_t calls, sum;
    uint32_t max;
};

// Runs bench_loop for budget cycles on the backend; the counters' change
// and the cycles the run took.
Counts run(const PsxBiosBackend* backend, uint64_t budget, uint64_t* cycles) {
    std::string err;
    auto exe = Brevian::PS1ExeParser::parse_file(BRV_GUEST_BENCH_EXE, err);
    EXPECT_TRUE(exe) << err;
    if (!exe) return {};
    CPUState cpu{};
    EXPECT_TRUE(bare_metal_prepare_exe(&cpu, *exe, backend, err)) << err;
    g_plp_adv_calls = g_plp_adv_sum = 0;
    g_plp_adv_max_chunk = 0;
    const uint64_t c0 = psx_cycle_count;
    bare_metal_run_prepared(&cpu, *exe, 0, budget, cycles);
    psx_cyc_batch_flush();
    *cycles = psx_cycle_count - c0;
    return {g_plp_adv_calls, g_plp_adv_sum, g_plp_adv_max_chunk};
}

TEST(CycleAdvance, CountedWhileTheSwitchIsOn) {
    const BrevianGenProgram* gen = brevian_gen_find("bench_loop");
    ASSERT_NE(gen, nullptr);
    const struct {
        const char* name;
        const PsxBiosBackend* backend;
        bool all_committed;
    } backends[] = {{"compiled", gen->product, false}, {"interpreted", bare_metal_backend(), true}};
    for (const auto& b : backends) {
        SCOPED_TRACE(b.name);
        uint64_t cycles = 0;
        g_plp_cycle_diag = 0;
        const Counts off = run(b.backend, 2000000ull, &cycles);
        EXPECT_GT(cycles, 1000000u);
        EXPECT_EQ(off.calls, 0u);
        EXPECT_EQ(off.sum, 0u);
        EXPECT_EQ(off.max, 0u);

        g_plp_cycle_diag = 1;
        const Counts on = run(b.backend, 2000000ull, &cycles);
        g_plp_cycle_diag = 0;
        EXPECT_GT(on.calls, 1000u);
        if (b.all_committed) {
            EXPECT_EQ(on.sum, cycles) << "every cycle the clock took came through a counted commit";
        } else {
            EXPECT_LT(on.sum, cycles);
        }
        EXPECT_GT(on.max, 0u);
        EXPECT_GE((uint64_t)on.max * on.calls, on.sum);
        EXPECT_LE(on.max, on.sum);
    }
}

}  // namespace
