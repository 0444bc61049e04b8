// The title's memory-card hand-off fix, driven through the port: the gate,
// the refused I_MASK clears, the pulses and the edge after a torn read; and
// the tables it fills.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "brevian/core/core_tables.h"
#include "brevian/core/cpu_state.h"
#include "brevian/gpu/gpu_observers.h"
#include "brevian/sio/sio_observers.h"
#include "brevian/title/card_unstick.h"
#include "sio_fixture.h"

namespace {
// Plays the guest's part against the fix: bytes go through the port, I_MASK writes go over the
// bus, and the words at kA, kB and kC are set directly in RAM. Results are read from the interrupt
// globals and the hand-off log, where a test notes handoff_count() before it acts and
// handoffs_since() then returns the records added. The fixture leaves the title unconfirmed, so a
// test that wants the fix active confirms it first.
constexpr uint32_t kA = 0x800A6C10u, kB = 0x800B4E30u, kC = 0x800B4E38u;

// Masks the address down to an offset in the 2 MB of main RAM, so 0x800A6C10 becomes 0x0A6C10, and
// bypasses the bus.
void set_word(uint32_t addr, uint32_t v) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFFu), &v, 4); }

// The count keeps growing while the ring wraps, so this is right only while no more than
// SIO_HANDOFF_CAP records were added since count_before.
std::vector<SioCardHandoffEntry> handoffs_since(int count_before) {
    int idx = 0, count = 0;
    const SioCardHandoffEntry* ring = sio_get_card_handoff(&idx, &count);
    std::vector<SioCardHandoffEntry> out;
    for (int n = count_before; n < count; n++) out.push_back(ring[n % SIO_HANDOFF_CAP]);
    return out;
}
int handoff_count() {
    int count = 0;
    sio_get_card_handoff(nullptr, &count);
    return count;
}

class CardUnstick : public SioPort {
protected:
    // The base fixture goes first, as the rest changes the state it sets up. Bit 7 of I_MASK
    // starts enabled, and step_wanted is cleared because it is a global that outlives a test.
    void SetUp() override {
        SioPort::SetUp();
        g_i_mask = 0x80;
        g_sio_card_observers.step_wanted = 0;
        sio_connect_pad(0);
        bind_card1();
        title_card_unstick_set_title_match(0);
    }
    void TearDown() override {
        title_card_unstick_set_title_match(0);
        SioPort::TearDown();
    }
    // Arms the hand-off trace (a 0x81 written while selected).
    void arm() {
        // A failed ASSERT in a helper only returns from the helper; the calling test carries on.
        xchg({0x81, 0x53, 0, 0, 0, 0, 0, 0});
        ASSERT_EQ(sio_card_handoff_armed(), 1);
    }
    // A guest attempt to clear I_MASK bit 7 through the bus: 1 when it held.
    static int clear_attempt_held() {
        // Setting the bit first makes each attempt a real change from 1 to 0, whatever the
        // previous attempt left behind.
        psx_write_word(0xBF801074u, 0x80);
        psx_write_word(0xBF801074u, 0x00);
        return (g_i_mask & 0x80u) ? 1 : 0;
    }
};
}  // namespace

// Uses no fixture, so the slots must be filled without any setup by the test.
TEST(CardUnstickTables, TheFixFillsThePortsTheGpusAndTheCoresSlots) {
    EXPECT_EQ(g_sio_card_observers.txn_closed, &title_card_txn_closed);
    EXPECT_EQ(g_sio_card_observers.step, &title_card_unstick_step);
    EXPECT_EQ(g_sio_card_observers.handoff_words, &title_card_handoff_words);
    EXPECT_EQ(g_gpu_observers.vblank_card_pump, &title_card_unstick_pump);
    EXPECT_EQ(g_core_machine_hooks.card_unstick_pump, &title_card_unstick_pump);
    EXPECT_EQ(g_core_bus_routes.hold_imask_bit7, &title_card_hold_imask_bit7);
}

TEST_F(CardUnstick, MaskHoldIsOffUntilTheTitleIsConfirmed) {
    arm();
    EXPECT_EQ(title_card_unstick_enabled(), 0);
    for (int i = 0; i < 5; i++) EXPECT_EQ(clear_attempt_held(), 0);
    title_card_unstick_set_title_match(1);
    EXPECT_EQ(title_card_unstick_enabled(), 1);
    int held = 0;
    while (clear_attempt_held()) held++;
    EXPECT_EQ(held, 32) << "32 refusals, then the 33rd clear succeeds";
    EXPECT_EQ(clear_attempt_held(), 0) << "the budget stays spent while the wait lasts";
    set_word(kA, 0xFFFFFFFFu);  // the title's wait is over
    // This attempt gives the hook a look at kA while the wait is over; without it the word would
    // return to 0 before any clear was tried.
    EXPECT_EQ(clear_attempt_held(), 0);
    set_word(kA, 0);
    held = 0;
    while (clear_attempt_held()) held++;
    EXPECT_EQ(held, 32) << "a new wait gets a new budget";
}

// The body runs in a child process, so the variable and the reset switches do not leak into other
// tests. Its findings gather in ok and come back as the exit code.
TEST_F(CardUnstick, EnvironmentSwitchZeroKeepsTheFixOff) {
    EXPECT_EXIT(
        {
            setenv("PSX_KESTRIN_CARD_UNSTICK", "0", 1);
            psx_env_reset_cache_for_tests();
            title_card_unstick_reset_switches_for_tests();
            title_card_unstick_set_title_match(1);
            xchg({0x81, 0x53, 0, 0, 0, 0, 0, 0});
            const int before = handoff_count();
            bool ok = title_card_unstick_enabled() == 0 && !clear_attempt_held();
            ctrl(0x1003);
            xchg({0x81, 0x52, 0x00});
            g_i_stat = 0;
            ctrl(0);
            ok = ok && !(g_i_stat & 0x80u) && !g_sio_card_observers.step_wanted;
            for (const SioCardHandoffEntry& e : handoffs_since(before)) ok = ok && e.kind != 6 && e.kind != 9;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CardUnstick, PulsesAreSpacedAndBoundedPerWait) {
    title_card_unstick_set_title_match(1);
    set_word(kB, 1);
    // Counted before arming, so that a pulse raised during the transaction itself is included.
    const int before = handoff_count();
    arm();  // the transaction's close makes the fix pending
    EXPECT_NE(g_sio_card_observers.step_wanted, 0) << "the port steps the fix at every tick";
    // Steps of 1,000 cycles stretch the 17,640 minimum to 18,000 per pulse. Four million cycles
    // leave room for over 200 pulses, so it is the budget of 128 that stops them and not the time.
    for (uint64_t c = psx_cycle_count; c < psx_cycle_count + 4000000; c += 1000) {
        // The clock is put back after each call because the loop's bound is computed from it;
        // otherwise the bound would move along with c and the loop would not end.
        const uint64_t saved = psx_cycle_count;
        psx_cycle_count = c;
        title_card_unstick_pump();
        psx_cycle_count = saved;
    }
    std::vector<uint64_t> pulses;
    for (const SioCardHandoffEntry& e : handoffs_since(before))
        if (e.kind == 6) pulses.push_back(e.cyc);
    ASSERT_EQ(pulses.size(), 128u);
    for (size_t i = 1; i < pulses.size(); i++) EXPECT_GE(pulses[i] - pulses[i - 1], 17640u) << i;
    EXPECT_EQ(g_sio_card_observers.step_wanted, 0) << "the 128th pulse ends the wait's pulses";
}

TEST_F(CardUnstick, HandoffRecordsHoldTheTitleWords) {
    // Three different values, so that swapped fields in a record would show.
    set_word(kA, 0x11);
    set_word(kB, 0x22);
    set_word(kC, 0x33);
    const int before = handoff_count();
    arm();
    std::vector<SioCardHandoffEntry> log = handoffs_since(before);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().a6c10, 0x11u);
    EXPECT_EQ(log.back().b4e30, 0x22u);
    EXPECT_EQ(log.back().b4e38, 0x33u);
}

TEST_F(CardUnstick, ReadCutAfterThreeBytesRaisesIrq7AtOnce) {
    for (int title : {0, 1}) {
        // Runs the setup again so that each title value starts from a fresh port.
        SetUp();
        title_card_unstick_set_title_match(title);
        const int before = handoff_count();
        ctrl(0x1003);
        xchg({0x81, 0x52, 0x00});
        // Cleared just before the deselect, so bit 7 can only come from cutting the read short.
        g_i_stat = 0;
        ctrl(0);
        EXPECT_EQ((g_i_stat & 0x80u) != 0, title == 1) << "title " << title;
        std::vector<int> kinds;
        for (const SioCardHandoffEntry& e : handoffs_since(before)) kinds.push_back(e.kind);
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), 1), kinds.end()) << "torn read logged";
        EXPECT_EQ(std::find(kinds.begin(), kinds.end(), 9) != kinds.end(), title == 1);
        // Holds for both title values: the guard and the torn-read record do not depend on the
        // fix, unlike the interrupt and record kind 9.
        EXPECT_EQ(sio_should_defer_thread_switch(), 1) << "thread-switch guard raised";
    }
}
