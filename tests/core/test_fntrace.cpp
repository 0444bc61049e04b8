// Function trace, its rings and the game-start signal.
#include <gtest/gtest.h>

#include "machine_fixture.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_interp_watch.h"
#include "brevian/core/psx_dispatch.h"

// A record at the entry sets the started flag and zeroes the first 16 bytes of RAM; a record at
// another target does neither.
TEST_F(Machine, GameStartsOnceAtTheEntry) {
    fntrace_set_game_range(0x80010000, 0);
    // Non-zero filler, so the zeroing at the entry can be told from RAM that was clear already.
    for (uint32_t i = 0; i < 16; i += 4) ram_w(i, 0xFFFFFFFF);
    fntrace_record(&cpu, 0x80020000);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    EXPECT_EQ(ram_r(0), 0xFFFFFFFFu);
    fntrace_record(&cpu, 0x00010000);  // the entry through another segment
    EXPECT_EQ(fntrace_is_game_started(), 1);
    for (uint32_t i = 0; i < 16; i += 4) EXPECT_EQ(ram_r(i), 0u);
    // A marker inside the cleared range: a second zeroing would wipe it.
    ram_w(4, 0x1234);
    fntrace_record(&cpu, 0x80010000);  // side effects do not repeat
    EXPECT_EQ(ram_r(4), 0x1234u);
    // An entry of 0 also drops the started flag, which was 1 until here.
    fntrace_set_game_range(0, 0);  // detection off
    fntrace_record(&cpu, 0x80010000);
    EXPECT_EQ(fntrace_is_game_started(), 0);
}

TEST_F(Machine, ArmListFromTheEnvironment) {
    // The address stands in the list twice, yet the count below is 1, and "alloc" adds no target.
    set_env("PSX_TEST_ARM", "0x80012345, all;alloc 0x80012345");
    reset();
    fntrace_arm_from_env("PSX_TEST_ARM");
    EXPECT_EQ(fntrace_arm_count(), 1u);
    EXPECT_EQ(fntrace_arm_get(0), 0x80012345u);
    // This target is not in the list, so the arm list alone would not let it through.
    fntrace_record(&cpu, 0x80099999);
    EXPECT_EQ(g_fntrace_seq, 1u);  // record-all was set
    set_env("PSX_TEST_ARM2", "0");
    reset();
    // Armed first, so that the count of 0 shows "0" emptied the list and did not merely add
    // nothing.
    fntrace_arm(5);
    fntrace_arm_from_env("PSX_TEST_ARM2");
    EXPECT_EQ(fntrace_arm_count(), 0u);
    // The list holds 32 targets: arms 33 to 40 are dropped, and index 32, one past the end, reads
    // 0.
    for (uint32_t i = 1; i <= 40; i++) fntrace_arm(i);
    EXPECT_EQ(fntrace_arm_count(), 32u);
    EXPECT_EQ(fntrace_arm_get(32), 0u);
}

TEST_F(Machine, ArmedTargetsAndTheInstructionLogFreeze) {
    fntrace_arm(0x80010000);
    fntrace_record(&cpu, 0x80010000);
    fntrace_record(&cpu, 0x80010004);
    EXPECT_EQ(g_fntrace_seq, 1u);
    // After this arm even target 0, which was not armed by itself, is recorded.
    fntrace_arm(0xFFFFFFFF);
    g_insn_log_frozen = 0;
    fntrace_record(&cpu, 0x00000000);  // freezes the log; still recorded
    EXPECT_EQ(g_fntrace_seq, 2u);
    // An armed target, but the frozen log keeps the sequence at 2.
    fntrace_record(&cpu, 0x80010000);
    EXPECT_EQ(g_fntrace_seq, 2u);
    g_insn_log_frozen = 0;
}

// The dispatch tail and the stack-domain ring record once armed; unarmed,
// dispatches and jumps of the stack pointer leave them as they were, and
// only the latest target is kept.
TEST_F(Machine, DispatchTailAndStackDomainWaitForArming) {
    // The checks are relative to these starting values, so the counters need not be 0 here.
    const uint64_t s0 = g_spdom_seq, t0 = g_disp_tail_seq;
    ASSERT_EQ(fntrace_records_armed(), 0);
    uint32_t target = 0x80010000;
    // The stack pointer jumps by 0x10000 and then 0xF0000, no less than the jump that makes a ring
    // entry once armed.
    for (uint32_t sp : {0x801FFF00u, 0x801EFF00u, 0x800FFF00u}) {
        cpu.gpr[29] = sp;
        fntrace_record(&cpu, target += 4);
        EXPECT_EQ(g_disp_last_target, target);
    }
    EXPECT_EQ(g_spdom_seq, s0);
    EXPECT_EQ(g_disp_tail_seq, t0);
    fntrace_records_arm(1);
    cpu.gpr[29] = 0x801FFF00;
    cpu.gpr[31] = 0x80012340;
    fntrace_record(&cpu, 0x80020000);
    EXPECT_EQ(g_disp_tail_seq, t0 + 1);
    // The sequence before the record is the new entry's index, wrapped by the mask.
    const DispTailEntry& e = g_disp_tail[t0 & (PSX_DISP_TAIL_SIZE - 1)];
    EXPECT_EQ(e.target, 0x80020000u);
    EXPECT_EQ(e.ra, 0x80012340u);
    EXPECT_EQ(e.sp, 0x801FFF00u);
    cpu.gpr[29] = 0x801FF000;
    // A move of 0xF00 bytes makes no ring entry.
    fntrace_record(&cpu, 2);
    EXPECT_EQ(g_spdom_seq, s0);  // first sp, then a small move
    cpu.gpr[29] = 0x801EFF00;
    fntrace_record(&cpu, 3);
    EXPECT_EQ(g_spdom_seq, s0 + 1);
    // The previous value is 0x801FFF00, not the 0x801FF000 of the record just before: a small move
    // does not shift the reference, so the jump measures 0x10000.
    EXPECT_EQ(g_spdom_ring[s0 & 511].prev_sp, 0x801FFF00u);
    // The tail takes an entry for each armed dispatch, whatever the stack pointer does.
    EXPECT_EQ(g_disp_tail_seq, t0 + 3);
    fntrace_records_arm(0);
    cpu.gpr[29] = 0x800FFF00;
    fntrace_record(&cpu, 4);
    EXPECT_EQ(g_spdom_seq, s0 + 1);
    EXPECT_EQ(g_disp_tail_seq, t0 + 3);
    EXPECT_EQ(g_disp_last_target, 4u);
}

TEST(TraceRanges, Parse) {
    PSXDebugTraceRange r[4];
    EXPECT_EQ(psx_debug_parse_trace_ranges("0x1000,0x2000; 0x80003000 , 0x80004000", r, 4), 2);
    EXPECT_EQ(r[1].lo, 0x3000u);
    EXPECT_EQ(r[1].hi, 0x4000u);
    // A result is the number of ranges, -1 for a malformed list or -2 for more ranges than the
    // cap. An empty range and a trailing semicolon are malformed; a blank list is just 0 ranges.
    struct Case {
        const char* spec;
        int cap, result;
    } cases[] = {{"0x1000,0x1000", 4, -1}, {"0x1000,0x2000;", 4, -1}, {"1,2;3,4", 1, -2},
                 {"  ", 4, 0},            {"-1,2", 4, -1},           {"010,020", 4, 1},
                 {"1;2", 4, -1}};
    for (const Case& c : cases) EXPECT_EQ(psx_debug_parse_trace_ranges(c.spec, r, c.cap), c.result) << c.spec;
    EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, r, 4), -1);
}
