// The state the diagnostic hooks share: guarded guest reads, the bound CPU,
// the FMV-quiet gate and the heap rings' start-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "brevian/common/psx_common.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/core/psx_memory.h"

namespace {

// The fixture gives each test an empty machine image, a fresh environment cache and reset debug
// state. These are process-wide, so a bound CPU, a frame count or a gate setting left by one test
// would otherwise reach the next. Tests then act on the shared state directly and read it back
// through the diagnostic functions.
class DebugState : public ::testing::Test {
protected:
    void SetUp() override {
        memory_init_with_image(nullptr, 0);
        psx_env_reset_cache_for_tests();
        debug_state_reset_for_tests();
    }
    void TearDown() override {
        // The variable goes before the cache reset, so that no value read from the finished test's
        // environment can be cached again for the next one.
        unsetenv("PSX_DEBUG_FMV_QUIET");
        psx_env_reset_cache_for_tests();
        debug_state_reset_for_tests();
    }
};

// Whether a read fits depends on its own width. At 0x801FFFFD two bytes lie inside RAM but four do
// not, so the half is read and the word is 0.
TEST_F(DebugState, GuardedReadsStopAtTheEndsOfRamAndScratchpad) {
    uint8_t* ram = memory_get_ram_ptr();
    uint8_t* sp = memory_get_scratchpad_ptr();
    // Both ends of each memory get a rising pattern, so an expected value names the bytes it came
    // from. The word at RAM offset 1 takes 11, 12, 13, 14, which is 0x14131211 in little-endian
    // order.
    for (uint32_t i = 0; i < 8; i++) {
        ram[i] = (uint8_t)(0x10 + i);
        ram[PSX_RAM_SIZE - 8 + i] = (uint8_t)(0xA0 + i);
        sp[i] = (uint8_t)(0x50 + i);
        sp[PSX_SCRATCHPAD_SIZE - 8 + i] = (uint8_t)(0xC0 + i);
    }
    struct Case {
        uint32_t addr, word;
        uint16_t half;
        uint8_t byte;
    };
    const Case cases[] = {
        {0x00000000u, 0x13121110u, 0x1110u, 0x10},  // physical
        {0x80000001u, 0x14131211u, 0x1211u, 0x11},  // KSEG0, unaligned
        {0xA0000000u, 0x13121110u, 0x1110u, 0x10},  // KSEG1
        {0x801FFFFCu, 0xA7A6A5A4u, 0xA5A4u, 0xA4},  // the last word of RAM
        {0x801FFFFDu, 0, 0xA6A5u, 0xA5},            // a word crossing the end
        {0x801FFFFFu, 0, 0, 0xA7},                  // only the byte fits
        {0x00200000u, 0, 0, 0},                     // the first mirror reads nothing
        {0x1F800000u, 0x53525150u, 0x5150u, 0x50},
        {0x9F8003FCu, 0xC7C6C5C4u, 0xC5C4u, 0xC4},  // the last scratchpad word
        {0x1F8003FEu, 0, 0xC7C6u, 0xC6},
        {0x1F800400u, 0, 0, 0},                     // past the scratchpad
        {0x1F7FFFFCu, 0, 0, 0},
        {0x1F801070u, 0, 0, 0},                     // I/O is never read
        {0xBFC00000u, 0, 0, 0},                     // nor the BIOS
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "addr 0x" << c.addr);
        EXPECT_EQ(debug_read_guest_word(c.addr), c.word);
        EXPECT_EQ(debug_read_guest_half(c.addr), c.half);
        EXPECT_EQ(debug_read_guest_byte(c.addr), c.byte);
    }
}

TEST_F(DebugState, GuardedReadsLeaveNoBusTrace) {
    // A diagnostic read counts as no guest access.
    const uint64_t mmio = g_mmio_access_count;
    (void)debug_read_guest_word(0x1F801070u);
    (void)debug_read_guest_word(0x80001000u);
    // The comparison is with a count taken before both reads, because the counter itself need not
    // start at 0.
    EXPECT_EQ(g_mmio_access_count, mmio);
}

TEST_F(DebugState, RegistersComeFromTheBoundCpuOnly) {
    EXPECT_EQ(debug_guest_ra(), 0u);
    EXPECT_EQ(debug_guest_sp(), 0u);
    CPUState cpu{};
    // On MIPS, register 31 is ra and register 29 is sp.
    cpu.gpr[31] = 0x80012345u;
    cpu.gpr[29] = 0x801FFF00u;
    debug_server_set_cpu(&cpu);
    EXPECT_EQ(debug_cpu_ptr, &cpu);
    EXPECT_EQ(debug_guest_ra(), 0x80012345u);
    EXPECT_EQ(debug_guest_sp(), 0x801FFF00u);
}

TEST_F(DebugState, FrameCounterReadsTheSharedWord) {
    // The value needs more than 32 bits: cut to a 32-bit word it would read back as 7.
    s_frame_count = 0x100000007ull;
    EXPECT_EQ(debug_server_frame_count(), 0x100000007ull);
}

TEST_F(DebugState, FmvQuietGateFollowsTheFlagWhileEnabled) {
    struct Case {
        const char* env;  // null: unset
        int enabled;
    };
    // Unset, empty, "1" and "yes" leave the gate enabled, while the three values that begin with 0
    // disable it, "0x1" among them.
    const Case cases[] = {{nullptr, 1}, {"", 1}, {"1", 1}, {"yes", 1}, {"0", 0}, {"0x1", 0}, {"00", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        if (c.env)
            setenv("PSX_DEBUG_FMV_QUIET", c.env, 1);
        else
            unsetenv("PSX_DEBUG_FMV_QUIET");
        psx_env_reset_cache_for_tests();
        debug_state_reset_for_tests();
        // The flag is raised in each case, so a 0 from the next check can only come from the
        // environment setting.
        debug_server_set_fmv_quiet(1);
        EXPECT_EQ(debug_server_fmv_quiet(), c.enabled);
        debug_server_set_fmv_quiet(0);
        EXPECT_EQ(debug_server_fmv_quiet(), 0);
    }
}

TEST_F(DebugState, RingsExistOnlyAfterStartAndStartTwiceKeepsThem) {
    // This binary starts the rings here only: before, they are absent.
    EXPECT_EQ(s_fn_entry, nullptr);
    EXPECT_EQ(s_call_focus, nullptr);
    // This must come after the null checks above. It is an assertion because the lines below index
    // the rings.
    ASSERT_EQ(debug_server_rings_start(), 1);
    ASSERT_NE(s_fn_entry, nullptr);
    ASSERT_NE(s_fn_exit, nullptr);
    ASSERT_NE(s_call_focus, nullptr);
    ASSERT_NE(s_evcb_ring, nullptr);
    EXPECT_EQ(s_fn_entry[PSX_FN_ENTRY_RING_SIZE - 1].seq, 0u);  // zeroed
    // The mark would be lost if the second start zeroed or replaced the ring, so both the pointer
    // and this value are checked afterwards.
    s_fn_entry[0].func_addr = 0x80010000u;
    FnEntryEntry* const entry = s_fn_entry;
    EXPECT_EQ(debug_server_rings_start(), 1);
    EXPECT_EQ(s_fn_entry, entry);
    EXPECT_EQ(s_fn_entry[0].func_addr, 0x80010000u);
}

}  // namespace
