// The edge cases of the generated form, run through the code generated at
// build time from a hand-assembled executable (tools/recomp_fixture), and the
// register masks the generator passes to the cycle functions.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bare_metal.h"
#include "brevian_gen_programs.h"
#include "brevian/core/cpu_state.h"
#include "brevian_codegen.h"
#include "decode.h"
#include "edge_fixture.h"
#include "mips_asm.h"
#include "ps1_exe_parser.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_bios_backend.h"
#include "brevian/machine/psx_generated.h"

namespace {

constexpr uint32_t kStop = 0x80000F00u;  // no code there: the routines return to it

class RecompEdges : public ::testing::Test {
protected:
    void SetUp() override {
        std::string err;
        auto exe = Brevian::PS1ExeParser::parse_file(BRV_EDGE_EXE, err);
        ASSERT_TRUE(exe) << err;
        const BrevianGenProgram* gen = brevian_gen_find("edge");
        ASSERT_NE(gen, nullptr);
        bare_metal_machine_init(&cpu);
        psx_bios_activate(gen->product);
        ASSERT_TRUE(bare_metal_load_exe(*exe, err)) << err;
        cpu.gpr[29] = 0x801FFF00u;
    }
    // Runs the routine as a nested call returning to kStop.
    void call(uint32_t routine) {
        cpu.gpr[31] = kStop;
        psx_dispatch_call(&cpu, routine, kStop);
    }
    CPUState cpu;
};

TEST_F(RecompEdges, DivideByZeroAndTheOverflowingDivisionGiveTheConsolesValues) {
    struct Case {
        uint32_t routine, n, d, lo, hi;
    } const cases[] = {
        {edge::kDiv, 0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0},
        {edge::kDiv, (uint32_t)-7, 0, 1, (uint32_t)-7},
        {edge::kDiv, 7, 0, 0xFFFFFFFFu, 7},
        {edge::kDiv, (uint32_t)-7, 2, (uint32_t)-3, (uint32_t)-1},
        {edge::kDivu, 7, 0, 0xFFFFFFFFu, 7},
        {edge::kDivu, 0xFFFFFFFFu, 16, 0x0FFFFFFFu, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.n << " / " << c.d);
        cpu.gpr[4] = c.n;
        cpu.gpr[5] = c.d;
        call(c.routine);
        EXPECT_EQ(cpu.gpr[2], c.lo);
        EXPECT_EQ(cpu.gpr[3], c.hi);
        EXPECT_EQ(cpu.pc, 0u);
    }
}

TEST_F(RecompEdges, DelaySlotsSeeTheValuesBeforeThem) {
    // BNE v0, zero whose slot clears v0 branches on the old v0.
    cpu.gpr[2] = 5;
    call(edge::kBneSlot);
    EXPECT_EQ(cpu.gpr[3], 2u);
    EXPECT_EQ(cpu.gpr[2], 0u);
    cpu.gpr[2] = 0;
    call(edge::kBneSlot);
    EXPECT_EQ(cpu.gpr[3], 1u);
    // JAL whose slot writes ra: the callee sees the link value, and the
    // caller resumes after the call through its continuation stub.
    cpu.gpr[2] = 0;
    call(edge::kJalSlotRa);
    EXPECT_EQ(cpu.gpr[2], edge::kJalLink);
    EXPECT_EQ(cpu.gpr[31], edge::kJalLink);
    // JR whose slot overwrites the target register jumps to the old value.
    cpu.gpr[8] = edge::kJrTarget;
    cpu.gpr[2] = 0;
    call(edge::kJrSlot);
    EXPECT_EQ(cpu.gpr[2], 7u);
    EXPECT_EQ(cpu.gpr[8], 0u);
}

TEST_F(RecompEdges, ALoadsDelaySlotReadsTheOldRegister) {
    // LW k0, 0x4C38(k0); OR at, zero, k0: at gets the old k0, k0 the word.
    const uint32_t base = 0x80100000u;
    psx_write_word(base + 0x4C38, 0xCAFEF00Du);
    cpu.gpr[26] = base;
    call(edge::kLoadK0);
    EXPECT_EQ(cpu.gpr[1], base);
    EXPECT_EQ(cpu.gpr[26], 0xCAFEF00Du);
}

TEST_F(RecompEdges, Cop0Writes) {
    cpu.cop0[PSX_COP0_SR] = 0x3C;
    call(edge::kRfe);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x0Fu);
    // Only the software-interrupt bits of CAUSE take a write.
    cpu.cop0[PSX_COP0_SR] = 0;
    cpu.cop0[PSX_COP0_CAUSE] = 0x80000010u;
    cpu.gpr[4] = 0xFFFFFFFFu;
    call(edge::kMtc0Cause);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x80000310u);
}

TEST_F(RecompEdges, UnalignedWordLoadsMergeOnlyThroughLwlAndLwr) {
    const uint32_t addr = 0x80100002u;
    psx_write_word(0x80100000u, 0x44332211u);
    psx_write_word(0x80100004u, 0x88776655u);
    // LWL v0, 3(a0) then LWR v0, 0(a0) load the unaligned word at a0.
    cpu.gpr[4] = addr;
    cpu.gpr[2] = 0;
    call(edge::kLwlLwr);
    EXPECT_EQ(cpu.gpr[2], 0x66554433u);
    cpu.gpr[4] = addr;
    EXPECT_EXIT(call(edge::kLwMisaligned), ::testing::ExitedWithCode(1), "0x80100002");
}

TEST_F(RecompEdges, AddOverflowStopsAtTheInstruction) {
    cpu.gpr[4] = 0x7FFFFFFFu;
    cpu.gpr[5] = 1;
    EXPECT_EXIT(call(edge::kAddOverflow), ::testing::ExitedWithCode(1), "OVERFLOW @ PC=0x800102C0");
    cpu.gpr[4] = 0x7FFFFFFEu;
    call(edge::kAddOverflow);
    EXPECT_EQ(cpu.gpr[2], 0x7FFFFFFFu);
}

TEST_F(RecompEdges, FallThroughAndBackwardLoops) {
    // A body that runs off its end leaves with the next instruction's
    // address; the dispatcher continues in the next body.
    call(edge::kFallA);
    EXPECT_EQ(cpu.gpr[3], 2u);
    // A loop inside one body, every round through its interrupt check.
    cpu.gpr[2] = 100;
    cpu.gpr[3] = 0;
    call(edge::kLoop);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(cpu.gpr[3], 100u);
}

// A loop's exit to a leader of its body on the known-state path (the clock
// state read into the path's local, psx_gen_z_exit, the local written back)
// leaves the machine as the exit's flush, its interrupt check and the
// leader's observation and fetch would, when those would only commit and
// count; otherwise it changes nothing and the exit takes the long way.
TEST_F(RecompEdges, KnownStateExitIsTheQuietFlushCheckAndLeader) {
    constexpr uint32_t kKey = 0x00010094u, kRun = 0x80010094u, kTag = (kRun & 0xFFCu) >> 2;
    struct Case {
        const char* what;
        uint32_t key;
        void (*change)(CPUState&);
        bool taken;
    } const cases[] = {
        {"all quiet", kKey, [](CPUState&) {}, true},
        {"a batch begun outside the body", kKey, [](CPUState&) { g_psx_cyc_batch_limit = 40; }, true},
        {"nothing charged", kKey, [](CPUState&) { g_psx_cyc_batch = 0; }, false},
        {"a device due at the commit", kKey,
         [](CPUState&) { psx_next_service_cycle = psx_cycle_count + g_psx_cyc_batch; }, false},
        {"a device due one cycle after the commit", kKey,
         [](CPUState&) { psx_next_service_cycle = psx_cycle_count + g_psx_cyc_batch + 1; }, true},
        {"a device already due", kKey, [](CPUState&) { psx_next_service_cycle = psx_cycle_count - 1; }, false},
        {"a device due beyond 2^32 cycles", kKey,
         [](CPUState&) { psx_next_service_cycle = psx_cycle_count + 0x300000010ull; }, true},
        {"the last quiet check", kKey, [](CPUState&) { g_psx_irq_quiet_left = 1; }, true},
        {"a line pending", kKey, [](CPUState&) { g_i_stat = g_i_mask = 0x4u; }, false},
        {"a software interrupt", kKey,
         [](CPUState& c) {
             c.cop0[PSX_COP0_SR] |= 0x200u;
             c.cop0[PSX_COP0_CAUSE] |= 0x200u;
         },
         false},
        {"the quiet checks used up", kKey, [](CPUState&) { g_psx_irq_quiet_left = 0; }, false},
        {"a verifier window open", kKey, [](CPUState&) { g_ls_window_on = 1; }, false},
        {"a leader among the draw-order fixes", PSX_DRAW_ORDER_LEADER_LO, [](CPUState&) {}, false},
        {"the leader's line not cached", kKey, [](CPUState&) { g_psx_icache_tv[kTag] = 1; }, false},
    };
    struct State {
        uint64_t count;
        uint32_t batch, limit, left, tag;
        bool operator==(const State&) const = default;
    };
    auto snap = [] {
        return State{psx_cycle_count, g_psx_cyc_batch, g_psx_cyc_batch_limit, g_psx_irq_quiet_left, g_psx_icache_tv[kTag]};
    };
    const int icache = g_psx_icache_active;
    const uint32_t sr = cpu.cop0[PSX_COP0_SR] & ~0x300u, cause = cpu.cop0[PSX_COP0_CAUSE] & ~0x300u;
    auto setup = [&](const Case& c) {
        cpu.cop0[PSX_COP0_SR] = sr;
        cpu.cop0[PSX_COP0_CAUSE] = cause;
        psx_cycle_count = 100000;
        psx_next_service_cycle = 200000;
        g_psx_cyc_batch = 23;
        g_psx_cyc_batch_limit = 0;
        g_psx_irq_quiet_left = 5;
        g_i_stat = g_i_mask = 0;
        g_ls_window_on = 0;
        g_psx_icache_active = 1;
        g_psx_icache_tv[kTag] = kRun;
        c.change(cpu);
    };
    for (const Case& c : cases) {
        setup(c);
        const State before = snap();
        PsxGenZ z;
        EXPECT_EQ(psx_gen_z_load(&cpu, &z), 1) << c.what;
        const bool taken = psx_gen_z_exit(&z, c.key, kRun) != 0;
        psx_gen_z_store(&z);
        EXPECT_EQ(taken, c.taken) << c.what;
        if (!taken) {
            EXPECT_TRUE(snap() == before) << c.what << ": changed the machine";
            continue;
        }
        const State shortcut = snap();
        setup(c);
        psx_cyc_bb_defer_flush();
        psx_check_interrupts_inline(&cpu, kRun);
        (void)psx_gen_leader(&cpu, c.key, kRun);
        EXPECT_TRUE(snap() == shortcut) << c.what << ": not what the flush, check and leader leave";
        EXPECT_EQ(shortcut.count, 100023u) << c.what;
    }
    g_i_stat = g_i_mask = 0;
    g_ls_window_on = 0;
    g_psx_icache_active = icache;
}

// Two exits of the known-state path in a row, the block between them
// charging more cycles: the second is taken only while the first left a
// quiet check and the device deadline lies beyond its commit, and the local
// written back after them leaves the clock as the long ways would (a commit
// for each exit taken, the batch of the one not taken still open).
TEST_F(RecompEdges, KnownStateExitsInARowCommitWhatTheirChecksAllow) {
    constexpr uint32_t kKey = 0x00010094u, kRun = 0x80010094u, kTag = (kRun & 0xFFCu) >> 2;
    constexpr uint64_t kCount = 100000;
    constexpr uint32_t kFirst = 23, kSecond = 7;
    struct Case {
        const char* what;
        uint32_t quiet;
        uint64_t due;  // cycles from the start
        bool second;
    } const cases[] = {
        {"quiet checks and time left", 5, 1000, true},
        {"one quiet check left", 1, 1000, false},
        {"two quiet checks left", 2, 1000, true},
        {"the device due at the second commit", 5, kFirst + kSecond, false},
        {"the device due one cycle after it", 5, kFirst + kSecond + 1, true},
    };
    const int icache = g_psx_icache_active;
    for (const Case& c : cases) {
        psx_cycle_count = kCount;
        psx_next_service_cycle = kCount + c.due;
        g_psx_cyc_batch = kFirst;
        g_psx_cyc_batch_limit = 0;
        g_psx_irq_quiet_left = c.quiet;
        g_i_stat = g_i_mask = 0;
        g_psx_icache_active = 1;
        g_psx_icache_tv[kTag] = kRun;
        PsxGenZ z;
        ASSERT_EQ(psx_gen_z_load(&cpu, &z), 1) << c.what;
        EXPECT_EQ(psx_gen_z_exit(&z, kKey, kRun), 1) << c.what;
        z.b += kSecond;
        EXPECT_EQ(psx_gen_z_exit(&z, kKey, kRun) != 0, c.second) << c.what;
        psx_gen_z_store(&z);
        const uint32_t taken = c.second ? 2 : 1;
        EXPECT_EQ(psx_cycle_count, kCount + kFirst + (c.second ? kSecond : 0)) << c.what;
        EXPECT_EQ(g_psx_cyc_batch, c.second ? 0u : kSecond) << c.what;
        EXPECT_EQ(g_psx_irq_quiet_left, c.quiet - taken) << c.what;
        EXPECT_EQ(g_psx_cyc_batch_limit, 0u) << c.what;
    }
    g_psx_icache_active = icache;
}

// A loop entered with load-delay fields its own passes never leave (credit
// in a register the loop names but not in the current slot, another current
// slot, ld_absorb and slot 32 of no load of the loop's): the generated code
// (the read-mask form, whose charges are the interpreter's) leaves the
// record and the clock as the interpreter does.
TEST_F(RecompEdges, LoopEnteredInAnotherLoadDelayStateEndsWithTheInterpretersFields) {
    std::string err;
    auto exe = Brevian::PS1ExeParser::parse_file(BRV_EDGE_EXE, err);
    ASSERT_TRUE(exe) << err;
    const int delay = g_psx_load_delay, icache = g_psx_icache_active;
    struct Run {
        uint8_t fields[PSX_CYC_STATE_BYTES];
        uint64_t cycles;
        uint32_t a1;
    };
    auto run = [&](const PsxBiosBackend* backend) {
        bare_metal_machine_init(&cpu);
        psx_bios_activate(backend);
        EXPECT_TRUE(bare_metal_load_exe(*exe, err)) << err;
        g_psx_load_delay = 1;
        g_psx_icache_active = 1;
        const uint32_t data = 0x80020000u;
        const uint32_t v = 0x11u;
        std::memcpy(g_psx_ram + (data & 0x1FFFFFu), &v, 4);
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[2] = 6;
        cpu.gpr[4] = data;
        cpu.gpr[5] = 0;
        cpu.read_absorb[5] = 3;
        cpu.read_absorb[32] = 1;
        cpu.read_absorb_which = 0;
        cpu.read_fudge = 7;
        cpu.ld_which_t = 32;
        cpu.ld_absorb = 0x77;
        const uint64_t start = psx_get_cycle_count();
        call(edge::kLoadLoop);
        Run r;
        std::memcpy(r.fields, cpu.read_absorb, sizeof r.fields);
        r.cycles = psx_get_cycle_count() - start;
        r.a1 = cpu.gpr[5];
        return r;
    };
    const BrevianGenProgram* gen = brevian_gen_find("edge");
    ASSERT_NE(gen, nullptr);
    const Run want = run(bare_metal_backend()), got = run(gen->read_masks);
    g_psx_load_delay = delay;
    g_psx_icache_active = icache;
    EXPECT_EQ(got.a1, 6u * 0x11u);
    EXPECT_EQ(want.a1, got.a1);
    EXPECT_EQ(want.cycles, got.cycles);
    for (uint32_t i = 0; i < PSX_CYC_STATE_BYTES; i++) EXPECT_EQ(want.fields[i], got.fields[i]) << "byte " << i;
}

TEST(RecompMasks, FieldMasksAndReadMasks) {
    using namespace mips;
    using Brevian::Codegen::decode;
    struct Case {
        uint32_t word, field, read;
    } const cases[] = {
        {addu(s1, s1, s0), 0x00030000u, 0x00030000u},
        {jr(ra), 0x80000001u, 0x80000000u},
        {addiu(s2, zero, 0x2000), 0x00040001u, 0x00000001u},
        {lw(ra, 0x1C, sp), 0x20000000u, 0x20000000u},
        {sll(v0, a1, 2), 0x00000025u, 0x00000020u},
        {jal(0x80010000u), 0x80000000u, 0},
        {lui(a0, 0x8001), 0x00000011u, 0},
        {mtc0(a0, 12), 0, 0x10u},
        {lwl(v0, 3, a0), 0x10u, 0x14u},
        {bgezal(a0, 4), 0x00020010u, 0x80000010u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        EXPECT_EQ(decode(c.word).field_mask(), c.field);
        EXPECT_EQ(decode(c.word).read_mask(), c.read);
    }
}

// A bad seed line is quoted in the refusal with its control bytes, NULs and
// broken UTF-8 escaped, and only its first 32 bytes when it is longer (a
// binary file handed as seeds).
TEST(RecompSeeds, BadSeedIsQuotedEscaped) {
    const std::string tail = " (one word-aligned hexadecimal address, optionally followed by restore_escape)";
    struct Case {
        std::string text, err;
    } const cases[] = {
        {"80010000\nzz12\n", "line 2: bad seed 'zz12'"},
        {"\x1b[2J\n", "line 1: bad seed '\\x1b[2J'"},
        {std::string("8001\0zz", 7), "line 1: bad seed '8001\\x00zz'"},
        {"\xc2\x9b" "31m\xff\n", "line 1: bad seed '\\xc2\\x9b31m\\xff'"},
        {"\xc3\xa9t\xc3\xa9", "line 1: bad seed '\xc3\xa9t\xc3\xa9'"},  // valid UTF-8 as it is
        {std::string(40, 'g'), "line 1: bad seed '" + std::string(32, 'g') + "...'"},
        {"80010000 \x1b[2J\n", "line 1: bad seed '80010000'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        std::vector<uint32_t> seeds;
        std::set<uint32_t> escape;
        std::string err;
        EXPECT_FALSE(Brevian::Codegen::parse_seeds(c.text, seeds, escape, err));
        EXPECT_EQ(err, c.err + tail);
    }
}

}  // namespace
