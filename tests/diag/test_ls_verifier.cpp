// Load/store shadow verifier: the hooks and the overlay loader's shadow API
// on the bus, the block verifier and the per-function verifier on
// hand-written bodies against their RAM code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "brevian/core/cpu_state.h"
#include "ls_body.h"
#include "mips_asm.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/diag/psx_ls_verifier.h"
#include "brevian/core/psx_gen_store.h"
#include "brevian/core/psx_memory.h"

namespace {

using namespace mips;

// Drives the load/store verifier through its shadow record and replay calls, its block check and
// its per-function check. A test puts data or MIPS words straight into RAM, runs bus accesses or a
// hand-written body, then reads the verdict from return values, globals or the JSON text. The
// shadow calls go in a fixed order: begin record, accesses, end record, begin replay, the same
// accesses, end replay. The block check is driven by leaders instead, and the function check by
// entry and exit. The verifier's state is global, so it is reset both before and after each test.
class LsVerifier : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        memory_init_with_image(nullptr, 0);
        psx_cpu_record_init(&cpu);
        psx_env_reset_cache_for_tests();
        debug_state_reset_for_tests();
        debug_hooks_reset_for_tests();
        ls_reset_for_tests();
        debug_server_set_cpu(&cpu);
        // Frame 5 lies inside the window 0 to 10 that most tests set and outside the 10 to 20 one,
        // so the window alone decides whether a check runs.
        s_frame_count = 5;
    }
    void TearDown() override {
        ls_reset_for_tests();
        debug_state_reset_for_tests();
        debug_hooks_reset_for_tests();
    }
    // Copies straight into the RAM array, so the write is no bus operation and never enters a
    // record. The mask keeps the offset within 2 MB: 0x80030000 and 0x30000 both reach offset
    // 0x30000.
    void ram_w(uint32_t addr, uint32_t v) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFFu), &v, 4); }
    uint32_t ram_r(uint32_t addr) {
        uint32_t v;
        std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFFu), 4);
        return v;
    }
    // Lays the words out one after another, 4 bytes apart, from addr upwards.
    void code(uint32_t addr, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            ram_w(addr, w);
            addr += 4;
        }
    }
    std::string diverge() {
        char b[4096];
        ls_get_diverge_json(b, sizeof b);
        return b;
    }
    std::string func() {
        char b[4096];
        ls_get_func_json(b, sizeof b);
        return b;
    }
};

// ---- hooks and the shadow API ----

TEST_F(LsVerifier, ShadowReplayMatchingTheRecordSucceeds) {
    ram_w(0x30004, 0x1234);
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    psx_write_word(0x80030000, 0xAB);
    EXPECT_EQ(psx_read_word(0x80030004), 0x1234u);
    psx_write_half(0x80030008, 0x55);
    uint32_t ops = 0;
    int exc = -1;
    EXPECT_EQ(ls_shadow_record_end(&ops, &exc), 1);
    // Two writes and one read: an access counts as one operation whatever its size.
    EXPECT_EQ(ops, 3u);
    EXPECT_EQ(exc, 0);

    // Clears what the recorded write left behind, so that a replayed write reaching RAM would show
    // up as 0xAB in the last check.
    ram_w(0x30000, 0);
    ram_w(0x30004, 0x9999);  // the replay is served by the record, not the bus
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    psx_write_word(0x80030000, 0xAB);
    EXPECT_EQ(psx_read_word(0x80030004), 0x1234u);
    psx_write_half(0x80030008, 0x55);
    int kind = -1;
    EXPECT_EQ(ls_shadow_replay_end(&ops, &kind, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ops, 3u);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(ram_r(0x30000), 0u);  // replayed writes are compared, never stored
}

// Generated code's store entries while the shadow records and replays: the
// verifier's mode sends them to the bus like the interpreter's, so each is
// an operation of the record and a replayed one is compared, never stored.
TEST_F(LsVerifier, GeneratedCodeStoresGoThroughTheShadow) {
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    psx_gen_store_word(&cpu, 0x80030000, 0xAB, 0x80012000);
    psx_gen_store_half(&cpu, 0x80030008, 0x55, 0x80012004);
    uint32_t ops = 0;
    int exc = -1;
    EXPECT_EQ(ls_shadow_record_end(&ops, &exc), 1);
    EXPECT_EQ(ops, 2u);
    // Recording only observes: the store still reaches RAM. The replay below must leave the
    // cleared word at 0.
    EXPECT_EQ(ram_r(0x30000), 0xABu);

    ram_w(0x30000, 0);
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    psx_gen_store_word(&cpu, 0x80030000, 0xAB, 0x80012000);
    psx_gen_store_half(&cpu, 0x80030008, 0x55, 0x80012004);
    int kind = -1;
    EXPECT_EQ(ls_shadow_replay_end(&ops, &kind, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ops, 2u);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(ram_r(0x30000), 0u);
    // With the shadow ended the store lands again.
    psx_gen_store_word(&cpu, 0x80030000, 0xCD, 0x80012000);
    EXPECT_EQ(ram_r(0x30000), 0xCDu);
}

// Every case replays against the same record, a word read at 0x80030000 followed by a word write
// of 0x66 to 0x80030004. Kind 1 is a read that differs in address, 2 a write that differs in
// address or size, 3 a write that differs in value. The expected column holds what the replay did
// and the actual column what was recorded, so replaying 0x77 gives expected 0x77 and actual 0x66.
TEST_F(LsVerifier, ShadowMismatchesKeepTheFirstOnly) {
    struct Case {
        const char* name;
        void (*replay)();
        int kind;
        uint32_t addr, expected, actual;
        bool ok;
    };
    const Case cases[] = {
        {"read of another address", [] { (void)psx_read_word(0x80030010); }, 1, 0x80030010, 0x80030010, 0x80030000,
         false},
        {"write of another value",
         [] {
             (void)psx_read_word(0x80030000);
             psx_write_word(0x80030004, 0x77);
             psx_write_word(0x80030040, 0x1);  // a later mismatch is not kept
         },
         3, 0x80030004, 0x77, 0x66, false},
        {"write of another address",
         [] {
             (void)psx_read_word(0x80030000);
             psx_write_word(0x80030008, 0x66);
         },
         2, 0x80030008, 0x80030008, 0x80030004, false},
        {"write of another size",
         [] {
             (void)psx_read_word(0x80030000);
             // Only the size differs here, so kind 2 comes with expected and actual holding the
             // same address; the two numbers alone don't show the mismatch.
             psx_write_half(0x80030004, 0x66);
         },
         2, 0x80030004, 0x80030004, 0x80030004, false},
        {"asked past the end",
         [] {
             (void)psx_read_word(0x80030000);
             // Both recorded operations match up to here, and the read after them has no entry
             // left to compare with. The replay fails but kind stays 0, as it does when operations
             // are left over, so a caller must test the return value and not just kind.
             psx_write_word(0x80030004, 0x66);
             (void)psx_read_word(0x80030000);
         },
         0, 0, 0, 0, false},
        {"operations left over", [] { (void)psx_read_word(0x80030000); }, 0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ls_reset_for_tests();
        ASSERT_EQ(ls_shadow_record_begin(), 1);
        (void)psx_read_word(0x80030000);
        psx_write_word(0x80030004, 0x66);
        ASSERT_EQ(ls_shadow_record_end(nullptr, nullptr), 1);
        ASSERT_EQ(ls_shadow_replay_begin(), 1);
        // The verifier doesn't work out a pc for shadow accesses: whoever drives the replay sets
        // it, and a mismatch reports that value back.
        ls_set_replay_pc(0x80012345);
        c.replay();
        int kind = -1;
        uint32_t pc = 0, addr = 0, exp = 0, act = 0;
        EXPECT_EQ(ls_shadow_replay_end(nullptr, &kind, &pc, &addr, &exp, &act), c.ok ? 1 : 0);
        EXPECT_EQ(kind, c.kind);
        // With kind 0 there is no mismatching access to describe, so the pc, address and values
        // are left unchecked.
        if (c.kind) {
            EXPECT_EQ(pc, 0x80012345u);
            EXPECT_EQ(addr, c.addr);
            EXPECT_EQ(exp, c.expected);
            EXPECT_EQ(act, c.actual);
        }
    }
}

TEST_F(LsVerifier, ShadowOverflowFailsTheRecordAndBlocksTheReplay) {
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    // One read more than the trace can hold. The mask cycles through 256 words, 0x80030000 to
    // 0x800303FC, so the count can grow without the addresses running on through memory.
    for (int i = 0; i < LS_TRACE_CAP + 1; i++) (void)psx_read_word(0x80030000 + 4 * (i & 0xFF));
    uint32_t ops = 0;
    EXPECT_EQ(ls_shadow_record_end(&ops, nullptr), 0);
    // The count stops at the capacity and doesn't include the read that overflowed; the 0 returned
    // by the end call is what tells a full trace from an overflowed one.
    EXPECT_EQ(ops, (uint32_t)LS_TRACE_CAP);
    EXPECT_EQ(ls_shadow_replay_begin(), 0);
    EXPECT_EQ(g_ls_mode, 0);
}

// Each case brings the verifier into a state with arrange, then expects call to return 0. The
// lambdas capture nothing because they are stored as plain function pointers, which is why the CPU
// is passed in as an argument.
TEST_F(LsVerifier, ShadowApiRefusals) {
    struct Case {
        const char* name;
        void (*arrange)(CPUState*);
        int (*call)();
    };
    const Case cases[] = {
        {"record while recording", [](CPUState*) { ls_shadow_record_begin(); }, ls_shadow_record_begin},
        {"replay while recording", [](CPUState*) { ls_shadow_record_begin(); }, ls_shadow_replay_begin},
        {"record while replaying",
         [](CPUState*) {
             ls_shadow_record_begin();
             ls_shadow_record_end(nullptr, nullptr);
             ls_shadow_replay_begin();
         },
         ls_shadow_record_begin},
        {"record with the mode set", [](CPUState*) { g_ls_mode = 1; }, ls_shadow_record_begin},
        {"record with a replay active", [](CPUState*) { g_ls_replay_active = 1; }, ls_shadow_record_begin},
        {"record inside a per-function check",
         [](CPUState* c) {
             // The window has to contain frame 5, or the entry would open no check and the record
             // would have nothing to collide with.
             ls_func_set_window(0, 100);
             ls_func_enter(0x80012200, c);
         },
         ls_shadow_record_begin},
        {"record while a block is recorded",
         [](CPUState* c) {
             ls_set_window(0, 100);
             ls_at_leader(0x12000, c);
         },
         ls_shadow_record_begin},
        {"record end without a record", [](CPUState*) {}, [] { return ls_shadow_record_end(nullptr, nullptr); }},
        {"replay end without a replay",
         [](CPUState*) { ls_shadow_record_begin(); },
         [] { return ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a case could be refused because of the state an earlier one left, and pass
        // for the wrong reason.
        ls_reset_for_tests();
        c.arrange(&cpu);
        EXPECT_EQ(c.call(), 0);
    }
    // Abort clears any of it.
    ls_reset_for_tests();
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ls_shadow_abort();
    EXPECT_EQ(g_ls_mode, 0);
    // A new record is accepted straight after the abort, with no end call in between.
    EXPECT_EQ(ls_shadow_record_begin(), 1);
}

TEST_F(LsVerifier, ShadowRecordNotesExceptionsAndSkipsSuppressedAccesses) {
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ls_suppress_begin();
    (void)psx_read_word(0x80030000);
    ls_suppress_end();
    ls_suppress_end();  // never below 0
    // The second end above had no matching begin. The counter stays at 0, so the read that follows
    // is recorded normally.
    EXPECT_EQ(g_ls_suppress_record, 0);
    (void)psx_read_word(0x80030000);
    ls_note_exception_entry();
    uint32_t ops = 0;
    int exc = 0;
    EXPECT_EQ(ls_shadow_record_end(&ops, &exc), 1);
    // Two reads were made, but the one between the suppress calls left no entry.
    EXPECT_EQ(ops, 1u);
    // The exception is reported through its own flag; it neither adds an operation nor makes the
    // record fail.
    EXPECT_EQ(exc, 1);
}

// ---- block verifier ----

constexpr uint32_t kStoreCode[] = {lui(t0, 0x8003), addiu(t1, zero, 5), sw(t1, 0, t0), lw(t2, 4, t0),
                                   j(0x80012100), nop()};

// The RAM code stores 5 at 0x80030000 and loads from 0x80030004, while the body is told to store
// 6. The body's accesses are recorded, then the interpreter runs the RAM code against that record,
// so 5 is the expected value and 6 the compiled one.
TEST_F(LsVerifier, BlockVerifierFindsABodyStoringAnotherValue) {
    for (uint32_t i = 0; i < 6; i++) ram_w(0x12000 + 4 * i, kStoreCode[i]);
    ls_set_window(0, 10);
    ls_body_store(&cpu, 6);
    const std::string j = diverge();
    // The pc is that of the sw, the third word of the block: 0x80012000 + 8. The trace lists what
    // the body did, including the load after the divergence.
    EXPECT_NE(j.find("{\"found\":1,\"kind\":\"write-val\",\"frame\":5,\"block\":\"0x80012000\","
                     "\"pc\":\"0x80012008\",\"addr\":\"0x80030000\",\"interp_expected\":\"0x00000005\","
                     "\"compiled_actual\":\"0x00000006\",\"reg\":0,\"blocks_checked\":1,\"window\":[0,10],"
                     "\"div_idx\":1,\"trace\":[\"W4:80030000=00000006\",\"R4:80030004=00000000\"]}"),
              std::string::npos)
        << j;
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_EQ(g_ls_replay_active, 0);
    // A found divergence stops the checking.
    ls_body_store(&cpu, 5);
    // This body was faithful, yet the count stays at 1: the first divergence is kept and later
    // blocks aren't even counted.
    EXPECT_NE(diverge().find("\"blocks_checked\":1,"), std::string::npos);
}

TEST_F(LsVerifier, BlockVerifierPassesAFaithfulBodyAndLeavesTheMachineAlone) {
    for (uint32_t i = 0; i < 6; i++) ram_w(0x12000 + 4 * i, kStoreCode[i]);
    // Gives the load a value of its own, so that register 10 (t2) shows the body really read it.
    ram_w(0x30004, 0xCAFE);
    ls_set_window(0, 10);
    ls_body_store(&cpu, 5);
    EXPECT_EQ(cpu.gpr[10], 0xCAFEu);
    EXPECT_EQ(ram_r(0x30000), 5u);
    const std::string j = diverge();
    EXPECT_EQ(j.rfind("{\"found\":0,\"kind\":\"none\"", 0), 0u) << j;
    EXPECT_NE(j.find("\"blocks_checked\":1,"), std::string::npos) << j;
    // The replay leaves the clock and the CPU as they were (the body's last
    // leader had begun a block of its own: it is checked here too).
    ls_at_leader(0x12000, &cpu);
    // Performs by hand the two accesses the code at 0x12000 makes, in its order, so the block
    // opened by the leader above matches its RAM code.
    psx_write_word(0x80030000, 5);
    (void)psx_read_word(0x80030004);
    // Taken after the accesses and before the closing leader, so the comparison covers only what
    // the check itself does to the CPU and the clock.
    const CPUState before = cpu;
    const uint64_t c0 = psx_cycle_count;
    ls_at_leader(0x12100, &cpu);
    EXPECT_EQ(psx_cycle_count, c0);
    EXPECT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0);
    EXPECT_NE(diverge().find("{\"found\":0,"), std::string::npos);
    // One block from the body, one that its last leader had opened, and the one made by hand.
    EXPECT_NE(diverge().find("\"blocks_checked\":3,"), std::string::npos);
}

TEST_F(LsVerifier, BlockVerifierWindowAndLeaderLimits) {
    for (uint32_t i = 0; i < 6; i++) ram_w(0x12000 + 4 * i, kStoreCode[i]);
    ls_set_window(10, 20);  // frame 5 lies outside
    // Storing 6 would be a divergence if the block were checked, so a clean result shows that the
    // window kept it out.
    ls_body_store(&cpu, 6);
    EXPECT_NE(diverge().find("{\"found\":0,"), std::string::npos);
    EXPECT_NE(diverge().find("\"blocks_checked\":0,"), std::string::npos);
    // Leaders below 0x10000 and the interpreter's own observations are not recorded.
    s_frame_count = 15;
    ls_at_leader(0xFFF0, &cpu);
    EXPECT_EQ(g_ls_mode, 0);
    g_ls_dirty_observe = 1;
    ls_at_leader(0x12000, &cpu);
    g_ls_dirty_observe = 0;
    EXPECT_EQ(g_ls_mode, 0);
    // The first address past the 2 MB of RAM.
    ls_at_leader(0x200000, &cpu);
    EXPECT_EQ(g_ls_mode, 0);
    // Record-only counts the block without replaying it.
    ls_set_record_only(1);
    ls_body_store(&cpu, 6);
    EXPECT_NE(diverge().find("{\"found\":0,"), std::string::npos);
    // The wrong value 6 goes unreported, because only a replay could find it.
    EXPECT_NE(diverge().find("\"blocks_checked\":1,"), std::string::npos);
}

// ---- per-function verifier ----

TEST_F(LsVerifier, FunctionVerifierComparesRegistersAtTheExit) {
    code(0x12200, {addiu(v0, zero, 7), jr(ra), nop()});
    // Register 31 is ra, the target of the function's jr, so it must be set before the body runs.
    cpu.gpr[31] = 0x80013000;
    ls_func_set_window(0, 10);
    ls_body_func(&cpu, 7, 0, 0x80012200);
    std::string j = func();
    EXPECT_NE(j.find("{\"found\":0,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"segments_checked\":1,"), std::string::npos) << j;
    ls_body_func(&cpu, 8, 0, 0x80012200);
    j = func();
    EXPECT_NE(j.find("{\"found\":1,\"kind\":\"gpr\",\"frame\":5,\"entry\":\"0x80012200\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"interp_expected\":\"0x00000007\",\"compiled_actual\":\"0x00000008\",\"reg\":2,"
                     "\"segments_checked\":2,"),
              std::string::npos)
        << j;
    EXPECT_EQ(g_ls_mode, 0);
}

// All three bodies return 8 where the RAM code gives 7, so any comparison would report a
// divergence. Each skip has its own counter: the interrupt goes to skipped_irq, the foreign exit
// to skipped_conflict and the frame outside the window to skipped_disabled.
TEST_F(LsVerifier, FunctionVerifierSkipCounters) {
    code(0x12200, {addiu(v0, zero, 7), jr(ra), nop()});
    cpu.gpr[31] = 0x80013000;
    ls_func_set_window(0, 10);
    ls_body_func(&cpu, 8, 1, 0x80012200);  // an interrupt inside: not compared
    ls_body_func(&cpu, 8, 0, 0x80012300);  // a foreign exit
    s_frame_count = 11;
    ls_body_func(&cpu, 8, 0, 0x80012200);  // outside the window
    const std::string j = func();
    EXPECT_NE(j.find("{\"found\":0,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"segments_checked\":0,\"skipped_irq\":1,\"skipped_overflow\":0,\"skipped_unhandled\":0,"
                     "\"skipped_conflict\":1,\"skipped_disabled\":1,"),
              std::string::npos)
        << j;
}

TEST_F(LsVerifier, JsonTextsStayInsideTheirBuffer) {
    for (uint32_t i = 0; i < 6; i++) ram_w(0x12000 + 4 * i, kStoreCode[i]);
    ls_set_window(0, 10);
    ls_body_store(&cpu, 6);
    char b[64];
    // Fills the array with a marker; only 40 of its 64 bytes are offered below, so a write past
    // the limit would overwrite the marker at index 40.
    std::memset(b, 'x', sizeof b);
    const int n = ls_get_diverge_json(b, 40);
    // The text is longer than 40 characters and gets cut. The return value is the length actually
    // written, unlike snprintf, which returns the length it would have needed.
    EXPECT_LT(n, 40);
    EXPECT_EQ(std::strlen(b), (size_t)n);
    EXPECT_EQ(b[40], 'x');
}

}  // namespace
