// Device service: order, event boundaries, deadline, replay clock, idle skip.
#include <gtest/gtest.h>

#include <vector>

#include "machine_fixture.h"
#include "brevian/core/psx_cyc.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_timers.h"
#include "brevian/core/psx_devices.h"

namespace {
std::vector<uint64_t> g_pump_cycles;
void record_pump() { g_pump_cycles.push_back(psx_cycle_count); }

class Service : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        g_pump_cycles.clear();
    }
};
}  // namespace

TEST_F(Service, DeadlineIsCappedAndFollowsTheNextEvent) {
    psx_devices_service_to_now();
    EXPECT_EQ(psx_next_service_cycle, 0x4000u);  // no event within 0x4000 cycles

    // A timer interrupt 100 cycles ahead pulls the deadline in.
    timers_write(0x1F801108, 100);
    timers_write(0x1F801104, 0x0058);
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + 100);

    // Any commit that reaches the deadline services, and the next deadline
    // is never more than 0x4000 away.
    for (int i = 0; i < 5000; i++) {
        psx_cyc_charge(37);
        ASSERT_LE(psx_next_service_cycle, psx_cycle_count + 0x4000u);
        ASSERT_LE(psx_cycle_count, psx_next_service_cycle) << "a batch passed the deadline";
    }
}

TEST_F(Service, TheEventCycleIsSteppedAlone) {
    // The audio pump runs after every vertical-blank edge: it sees the exact
    // edge cycle although the catch-up is far larger than the distance.
    psx_set_midframe_audio_pump(record_pump);
    psx_devices_service_to_now();
    interrupts_set_cycles_since_vblank(PSX_VBLANK_CYCLES - 100);
    psx_cycle_count += 1000;  // 1,000 cycles to catch up, the edge 100 away
    psx_devices_service_to_now();
    ASSERT_EQ(g_pump_cycles.size(), 1u);
    EXPECT_EQ(g_pump_cycles[0], 100u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 900u);
    EXPECT_EQ(g_i_stat & 1u, 1u);
    EXPECT_EQ(psx_devices_synced_cycle(), 1000u);
}

TEST_F(Service, NestedServiceChangesNothing) {
    psx_cycle_count = 500;
    psx_in_device_service = 1;
    psx_devices_service_to_now();
    EXPECT_EQ(psx_devices_synced_cycle(), 0u);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    psx_in_device_service = 0;
}

TEST_F(Service, MmioSyncInSyncOnlyRecomputesTheDeadline) {
    psx_devices_service_to_now();
    psx_next_service_cycle = 7;  // stale
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_devices_synced_cycle(), 0u);
    EXPECT_EQ(psx_next_service_cycle, 0x4000u);
    // An I/O access commits the batch and brings the devices up to date.
    psx_cyc_charge(10);
    ASSERT_EQ(psx_cycle_count, 0u);
    psx_read_word(0x1F801100);
    EXPECT_EQ(psx_cycle_count, 10u);
    EXPECT_EQ(psx_devices_synced_cycle(), 10u);
}

TEST_F(Service, OverdueVblanksFireBackToBack) {
    psx_devices_service_to_now();
    psx_cycle_count = 2 * PSX_VBLANK_CYCLES + 5;
    uint64_t before = g_vblank_raise_count;
    psx_devices_service_to_now();
    EXPECT_EQ(g_vblank_raise_count, before + 2);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 5u);
}

TEST_F(Service, ExactSteppingReachesTheSameState) {
    g_event_step_conservative = 1;
    timers_write(0x1F801108, 100);
    timers_write(0x1F801104, 0x0058);
    psx_advance_cycles(250);
    EXPECT_EQ(psx_cycle_count, 250u);
    EXPECT_EQ(timers_read(0x1F801100), 50u);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_EQ(psx_devices_synced_cycle(), 250u);
    g_event_step_conservative = 0;
}

TEST_F(Service, ReplayClock) {
    EXPECT_EQ(psx_cycle_replay_begin(100), 0);  // outside a replay
    psx_advance_cycles(20);
    g_ls_replay_active = 1;
    psx_advance_cycles(5);  // no replay clock: lost
    EXPECT_EQ(psx_cycle_count, 20u);
    EXPECT_EQ(psx_cycle_replay_begin(1000), 1);
    EXPECT_EQ(psx_cycle_replay_begin(2000), 0);  // one at a time
    psx_advance_cycles(7);
    EXPECT_EQ(psx_cycle_count, 1007u);
    EXPECT_EQ(psx_cycle_replay_end(), 1007u);
    EXPECT_EQ(psx_cycle_count, 20u);
    g_ls_replay_active = 0;
}

namespace {
class Idle : public Service {
protected:
    void SetUp() override {
        Service::SetUp();
        g_idle_skip_enabled = 1;
        psx_devices_service_to_now();
    }
    // One round of a polling loop: `quantum` cycles, then the loop's check.
    void round(uint32_t pc, uint32_t quantum) {
        psx_advance_cycles(quantum);
        psx_idle_note_check(&cpu, pc);
    }
};
}  // namespace

TEST_F(Idle, SteadyPollIsSkippedOnTheSixthCheck) {
    const uint64_t skips = g_idle_skip_count;
    for (int i = 1; i <= 5; i++) {
        round(0x80010000, 40);
        EXPECT_EQ(g_idle_skip_count, skips) << "check " << i;
    }
    const uint64_t before = psx_cycle_count;
    const uint32_t h = devices_cycles_to_next_idle_event();  // as the sixth check sees it
    round(0x80010000, 40);
    ASSERT_EQ(g_idle_skip_count, skips + 1);
    const uint64_t skip = psx_cycle_count - before - 40;
    EXPECT_EQ(skip, (uint64_t)((h + 39) / 40) * 40);
    EXPECT_LE(skip, PSX_IDLE_SKIP_MAX_CYCLES);
}

TEST_F(Idle, CountDownCounterStopsAtOne) {
    cpu.gpr[9] = 11;
    for (int i = 0; i < 5; i++) {
        cpu.gpr[9]--;
        round(0x80010000, 40);
    }
    ASSERT_EQ(cpu.gpr[9], 6u);
    const uint64_t skips = g_idle_skip_count;
    const uint64_t t0 = psx_cycle_count;
    cpu.gpr[9]--;  // the sixth check sees 5
    round(0x80010000, 40);
    ASSERT_EQ(g_idle_skip_count, skips + 1);
    EXPECT_EQ(cpu.gpr[9], 1u);                     // at most 4 iterations
    EXPECT_EQ(psx_cycle_count - t0 - 40, 4u * 40);
}

TEST_F(Idle, NeverSkipsALoopThatStores) {
    struct Case {
        const char* what;
        bool store;
        bool disabled;
    } cases[] = {{"stores every round", true, false}, {"skip switched off", false, true}};
    for (const Case& c : cases) {
        reset();
        g_idle_skip_enabled = c.disabled ? 0 : 1;
        psx_devices_service_to_now();
        const uint64_t skips = g_idle_skip_count;
        for (int i = 0; i < 20; i++) {
            if (c.store) psx_write_word(0x80001000, (uint32_t)i);
            round(0x80010000, 40);
        }
        EXPECT_EQ(g_idle_skip_count, skips) << c.what;
    }
    // A pc of 0 forgets the loop: the count starts over.
    reset();
    g_idle_skip_enabled = 1;
    psx_devices_service_to_now();
    const uint64_t skips = g_idle_skip_count;
    for (int i = 0; i < 5; i++) round(0x80010000, 40);
    psx_idle_note_check(&cpu, 0);
    for (int i = 0; i < 5; i++) round(0x80010000, 40);
    EXPECT_EQ(g_idle_skip_count, skips);
}

TEST_F(Service, ResyncAfterRestore) {
    psx_cycle_count = 12345;
    g_psx_cyc_batch = 9;
    g_psx_cyc_bb_defer = 2;
    cpu.read_absorb[4] = 3;
    cpu.ld_which_t = 4;
    psx_cycles_resync_after_restore(&cpu);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(psx_devices_synced_cycle(), 12345u);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_EQ(cpu.muldiv_ts_done, 12345u);
    EXPECT_EQ(cpu.gte_ts_done, 12345u);
    EXPECT_EQ(cpu.read_absorb[4], 0);
    EXPECT_EQ(cpu.read_fudge, 32);
    EXPECT_EQ(cpu.ld_which_t, 32);
}
