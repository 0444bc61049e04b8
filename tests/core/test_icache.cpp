// Instruction-cache timing.
#include <gtest/gtest.h>

#include "machine_fixture.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_icache.h"

namespace {
// Measures a fetch by the cycles it adds to the global count, and looks at the tags directly to
// see what a fill left behind.
class ICache : public Machine {
protected:
    uint64_t fetch(uint32_t addr) {
        uint64_t before = psx_get_cycle_count();
        psx_icache_fetch(&cpu, addr);
        return psx_get_cycle_count() - before;
    }
    // Each word has its own entry, picked by address bits 2 to 11 and tagged with the full
    // address: 0x80010008 and 0x80011008 share entry 2.
    bool valid(uint32_t addr) { return g_psx_icache_tv[(addr & 0xFFC) >> 2] == addr; }
};
}  // namespace

TEST_F(ICache, MissFillsFromTheFetchedWordOn) {
    // A miss costs 3 cycles plus one per word filled up to the end of the 16-byte line: 5 from
    // word 2, 7 from word 0, 4 from word 3.
    EXPECT_EQ(fetch(0x80010008), 5u);
    EXPECT_TRUE(valid(0x80010008));
    EXPECT_TRUE(valid(0x8001000C));
    EXPECT_FALSE(valid(0x80010000));
    EXPECT_FALSE(valid(0x80010004));
    EXPECT_EQ(fetch(0x8001000C), 0u);  // hit
    EXPECT_EQ(fetch(0x80010000), 7u);  // earlier words were left invalid
    EXPECT_EQ(fetch(0x80010004), 0u);
    EXPECT_EQ(fetch(0x80011008), 5u);  // same entry, other tag
    EXPECT_EQ(fetch(0x8001000C), 4u);  // evicted by the line above
}

TEST_F(ICache, UncachedFetchesAlwaysCostFour) {
    // Repeats cost the same because the fetch leaves no tag behind.
    for (int i = 0; i < 3; i++) EXPECT_EQ(fetch(0xBFC00000), 4u);
    EXPECT_FALSE(valid(0xBFC00000));
}

TEST_F(ICache, MissEndsTheAbsorbChain) {
    cpu.read_absorb_which = 8;
    cpu.read_absorb[8] = 5;
    fetch(0x80020000);
    EXPECT_EQ(cpu.read_absorb[8], 0);
    EXPECT_EQ(cpu.read_absorb_which, 0);
}

TEST_F(ICache, SwitchedOffNeverCharges) {
    set_env("PSX_ICACHE", "0");
    reset();
    EXPECT_EQ(fetch(0x80010008), 0u);
    EXPECT_EQ(fetch(0xBFC00000), 0u);
    uint64_t before = psx_get_cycle_count();
    // The interpreter has its own fetch function, which the helper does not call, so the count is
    // compared by hand.
    psx_icache_fetch_interp(&cpu, 0x80010000);
    EXPECT_EQ(psx_get_cycle_count(), before);
}

TEST_F(ICache, ShadowRecordAndReplay) {
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0);  // nothing recorded
    psx_icache_shadow_abort();                       // outside a replay: only the state resets
    EXPECT_EQ(psx_icache_shadow_state(), 0);
    // Both addresses of this test map to entry 0, so that one tag tells the recorded state from
    // the live one.
    fetch(0x80010000);
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    fetch(0x80020000);  // live state moves on
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    EXPECT_TRUE(valid(0x80010000));
    EXPECT_FALSE(valid(0x80020000));  // replaying the recorded tags
    psx_icache_shadow_replay_end();
    EXPECT_TRUE(valid(0x80020000));  // live tags are back
    EXPECT_EQ(psx_icache_shadow_state(), 0);
}
