// Root counters.
#include <gtest/gtest.h>

#include "machine_fixture.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_timers.h"
#include "brevian/core/psx_devices.h"

namespace {
class Timers : public Machine {
protected:
    // Interrupt events are counted for the whole run: count from here.
    uint64_t base_[3]{};
    void SetUp() override {
        Machine::SetUp();
        for (int t = 0; t < 3; t++) timers_get_debug(t, nullptr, nullptr, nullptr, &base_[t]);
    }
    uint64_t fired(int t) {
        uint64_t n = 0;
        timers_get_debug(t, nullptr, nullptr, nullptr, &n);
        return n - base_[t];
    }
    uint32_t counter(int t) { return timers_read(0x1F801100 + 0x10 * t); }
    void mode(int t, uint32_t m) { timers_write(0x1F801104 + 0x10 * t, m); }
    void target(int t, uint32_t v) { timers_write(0x1F801108 + 0x10 * t, v); }
};
}  // namespace

TEST_F(Timers, ResetOnTargetFiresEveryHundredCycles) {
    target(0, 100);
    mode(0, 0x0058);
    timers_advance(99);
    EXPECT_EQ(counter(0), 99u);
    EXPECT_EQ(g_i_stat & 0x10u, 0u);
    timers_advance(1);
    EXPECT_EQ(counter(0), 0u);
    EXPECT_EQ(fired(0), 1u);
    EXPECT_EQ(g_i_stat & 0x10u, 0x10u);
    uint32_t m = timers_read(0x1F801104);
    EXPECT_TRUE(m & 0x800u);
    EXPECT_TRUE(m & 0x400u);  // pulse: the request line is high again
    EXPECT_FALSE(timers_read(0x1F801104) & 0x800u);  // the read cleared it
    g_i_stat = 0;
    timers_advance(100);
    EXPECT_EQ(fired(0), 2u);
    EXPECT_EQ(g_i_stat & 0x10u, 0x10u);
    timers_advance(1000);  // one step across ten targets
    EXPECT_EQ(fired(0), 12u);
}

TEST_F(Timers, FiresThroughTheDeviceService) {
    target(0, 100);
    mode(0, 0x0058);
    psx_devices_mmio_sync();
    psx_advance_cycles(1000);
    psx_devices_mmio_sync();
    EXPECT_EQ(fired(0), 10u);
}

TEST_F(Timers, ClockSources) {
    struct Case {
        const char* what;
        int t;
        uint32_t mode;
        uint32_t cycles;
        uint32_t ticks;
    } cases[] = {
        {"system clock", 0, 0x0000, 1234, 1234},
        {"dot clock / 5", 0, 0x0100, 1234, 246},
        {"hblank / 2146", 1, 0x0100, 2145, 0},
        {"hblank / 2146, next", 1, 0x0100, 2146 * 3, 3},
        {"system / 8", 2, 0x0200, 1234, 154},
        {"counter 2 bit 8 has no effect", 2, 0x0100, 1234, 1234},
    };
    for (const Case& c : cases) {
        timers_init();
        mode(c.t, c.mode);
        timers_advance(c.cycles);
        EXPECT_EQ(counter(c.t), c.ticks) << c.what;
    }
    // The fraction carries: 2145 + 1 cycles make one horizontal blank.
    timers_init();
    mode(1, 0x0100);
    timers_advance(2145);
    EXPECT_EQ(counter(1), 0u);
    timers_advance(1);
    EXPECT_EQ(counter(1), 1u);
}

TEST_F(Timers, ModeWriteResetsAndModeReadAcknowledges) {
    mode(2, 0x0200);
    timers_advance(13);  // 1 tick, fraction 5
    timers_write(0x1F801120, 0xFFF0);
    mode(2, 0x0230);
    EXPECT_EQ(counter(2), 0u);
    EXPECT_EQ(timers_read(0x1F801124), 0x0630u);  // bit 0x400 set, no flags
    // Wrap and target flags both appear, and one read clears both.
    mode(0, 0);
    target(0, 0xFFFF);
    timers_advance(0x10000);
    uint32_t m = timers_read(0x1F801104);
    EXPECT_EQ(m & 0x1800u, 0x1800u);
    EXPECT_EQ(timers_read(0x1F801104) & 0x1800u, 0u);
    EXPECT_EQ(fired(0), 0u);  // neither interrupt enabled
}

TEST_F(Timers, TargetEqualToCounterWaitsAFullTurn) {
    timers_write(0x1F801100, 0);
    target(0, 0);
    timers_write(0x1F801104, 0x0050);  // counter reset to 0 by the write
    EXPECT_EQ(timers_cycles_to_irq(0x10), 0x10000u);
    timers_advance(0xFFFF);
    EXPECT_EQ(fired(0), 0u);
    timers_advance(1);
    EXPECT_EQ(fired(0), 1u);
}

TEST_F(Timers, OneShotAndToggle) {
    target(0, 10);
    mode(0, 0x0018);  // one-shot, pulse, reset on target
    timers_advance(10);
    EXPECT_EQ(fired(0), 1u);
    EXPECT_EQ(timers_read(0x1F801104) & 0x70u, 0u);  // interrupt bits cleared
    g_i_stat = 0;
    timers_advance(10);
    EXPECT_EQ(fired(0), 1u);
    EXPECT_EQ(g_i_stat, 0u);
    EXPECT_TRUE(timers_read(0x1F801104) & 0x800u);  // the target is still noted

    target(1, 10);
    mode(1, 0x00D8);  // toggle, repeat, reset, irq on target
    timers_advance(10);
    EXPECT_EQ(g_i_stat & 0x20u, 0x20u);
    EXPECT_EQ(timers_read(0x1F801114) & 0x400u, 0u);
    g_i_stat = 0;
    timers_advance(10);
    EXPECT_EQ(g_i_stat & 0x20u, 0u);  // the second event only raises the request line
    EXPECT_EQ(timers_read(0x1F801114) & 0x400u, 0x400u);
    EXPECT_EQ(fired(1), 2u);
}

TEST_F(Timers, CyclesToIrqCountsTheDividedClock) {
    mode(2, 0x0258);  // / 8, interrupt on target
    target(2, 10);
    timers_advance(3);  // fraction 3, counter 0
    EXPECT_EQ(counter(2), 0u);
    EXPECT_EQ(timers_cycles_to_irq(0x40), 77u);
    EXPECT_EQ(timers_cycles_to_irq(0x10), 0xFFFFFFFFu);  // masked out
    mode(0, 0x0060);                                     // wrap interrupt
    EXPECT_EQ(timers_cycles_to_irq(0x70), 77u);
    timers_write(0x1F801100, 0xFFF0);
    EXPECT_EQ(timers_cycles_to_irq(0x10), 16u);
}

TEST_F(Timers, OutOfRangeAccessesAreIgnored) {
    EXPECT_EQ(timers_read(0x1F801130), 0u);
    EXPECT_EQ(timers_read(0x1F80110C), 0u);
    timers_write(0x1F801130, 0x58);
    timers_write(0x1F80110C, 0x58);
    for (int t = 0; t < 3; t++) EXPECT_EQ(timers_read(0x1F801104 + 0x10 * t), 0u);
}

TEST_F(Timers, PerFrameTick) {
    mode(1, 0x0100);
    timers_tick(10);
    EXPECT_EQ(counter(1), 263u);
    EXPECT_EQ(counter(0), 10u);
    mode(2, 0x0200);
    timers_tick(17);
    EXPECT_EQ(counter(2), 2u);
}
