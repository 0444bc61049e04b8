// The edge cases of the generated form, run through the code generated at
// build time from a hand-assembled executable (tools/recomp_fixture), and the
// register masks the generator passes to the cycle functions.
#include <gtest/gtest.h>

#include <cstdio>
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
    // JAL whose slot writes ra: the link is written as the jump runs, so the
    // callee sees the slot's value (as on the console), and the caller
    // resumes after the call through its continuation stub.
    cpu.gpr[2] = 0;
    call(edge::kJalSlotRa);
    EXPECT_EQ(cpu.gpr[2], edge::kJalSlotValue);
    EXPECT_EQ(cpu.gpr[31], edge::kJalSlotValue);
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

// ---- discovery on hand-made executables ----------------------------------------

using Brevian::Codegen::NoteKind;
constexpr uint32_t kBase = 0x80010000u;

struct Gen {
    bool ok = false;
    std::string err;
    Brevian::Codegen::Output out;
    // The records of a kind, as image addresses.
    std::vector<uint32_t> at(NoteKind k) const {
        std::vector<uint32_t> v;
        for (const auto& n : out.notes)
            if (n.kind == k) v.push_back(n.address);
        return v;
    }
    // The text of every unit of the normal form.
    std::string code() const {
        std::string t;
        for (const auto& u : out.units) t += u.text;
        return t;
    }
    bool body(uint32_t run) const {
        char b[64];
        std::snprintf(b, sizeof b, "void PSXG(func_%08X)(CPUState* cpu) {", run & 0x1FFFFFu);
        return code().find(b) != std::string::npos;
    }
};

// Generates an executable loaded at kBase whose entry is its first word, in
// strict mode with whole-image discovery.
Gen generate_exe(const std::vector<uint32_t>& words, const std::vector<uint32_t>& learned = {},
                 std::vector<uint32_t> seeds = {kBase}) {
    Brevian::Codegen::Input in;
    in.source = "t.exe";
    for (uint32_t w : words)
        for (int k = 0; k < 4; k++) in.bytes.push_back((uint8_t)(w >> (8 * k)));
    in.image_base = kBase;
    Brevian::Codegen::Region r;
    r.off_hi = (uint32_t)in.bytes.size();
    r.run_lo = kBase;
    r.key_lo = kBase & 0x1FFFFFu;
    in.regions.push_back(r);
    in.exe = true;
    in.seeds = std::move(seeds);
    in.learned_seeds = learned;
    in.image_id = "t";
    Gen g;
    g.ok = Brevian::Codegen::generate(in, "t", g.out, g.err);
    return g;
}

constexpr uint32_t A(uint32_t word_index) { return kBase + 4 * word_index; }

// Each bad place ends its path with one record and generation goes on, in
// strict mode.
TEST(RecompDiscovery, PlacesLeftToTheRuntimeAreRecorded) {
    using namespace mips;
    const uint32_t kTrap = 0x00001770u, kData = 0xDF9F0000u;
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        NoteKind kind;
        uint32_t at;
    } const cases[] = {
        {"a trap word the R3000A does not have",
         {bne(4, 0, 2), nop(), kTrap, jr(31), nop()}, NoteKind::NotInstruction, A(2)},
        {"a branch into data", {beq(4, 5, 3), nop(), jr(31), nop(), kData}, NoteKind::BranchIntoData, A(4)},
        {"a call that does not come back", {jal(A(8)), nop(), 0, 0, 0, 0, 0, 0, jr(31), nop()}, NoteKind::NoReturn,
         A(2)},
        {"a call followed by a string", {jal(A(4)), nop(), 0x63207325u, 0x0A646C25u, jr(31), nop()},
         NoteKind::NoReturn, A(2)},
        {"a transfer in a delay slot", {jr(31), j(A(0)), nop()}, NoteKind::BadDelaySlot, A(0)},
        {"a delay slot that is data", {addiu(2, 0, 1), jr(31), kData}, NoteKind::BadDelaySlot, A(1)},
        {"a delay slot past the end of the image", {addiu(2, 0, 1), jr(31)}, NoteKind::BadDelaySlot, A(1)},
        {"a jump out of the image", {j(0x80100000u), nop()}, NoteKind::OutsideImage, 0x80100000u},
        {"a jump table without a bound check",
         {andi(8, 4, 3), sll(8, 8, 2), lui(9, kBase >> 16), addiu(9, 9, 0x40), addu(8, 8, 9), lw(10, 0, 8), nop(),
          jr(10), nop(), jr(31), addiu(2, 0, 1), jr(31), addiu(2, 0, 2), 0, 0, 0, A(9), A(11), A(9), A(11)},
         NoteKind::UnprovedTable, A(7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Gen g = generate_exe(c.words);
        ASSERT_TRUE(g.ok) << g.err;
        ASSERT_EQ(g.out.notes.size(), 1u);
        EXPECT_EQ(g.out.notes[0].kind, c.kind);
        EXPECT_EQ(g.out.notes[0].address, c.at);
        EXPECT_NE(g.out.notes[0].text.find("the runtime"), std::string::npos) << g.out.notes[0].text;
        char addr[16];
        std::snprintf(addr, sizeof addr, "0x%08X: ", c.at);
        EXPECT_EQ(g.out.notes[0].text.rfind(addr, 0), 0u) << g.out.notes[0].text;
        EXPECT_TRUE(g.out.warnings.empty());
    }
}

// A MIPS II trap word after a division (TEQ divisor, zero) is code a handler
// passes over: the call before it comes back, the word is a record and the
// code after it is generated. Another reserved word there ends the path.
TEST(RecompDiscovery, CodeGoesOnAfterATrapWord) {
    using namespace mips;
    for (const uint32_t w : {0x00A00034u, 0xFC000000u}) {
        SCOPED_TRACE(testing::Message() << std::hex << w);
        const bool trap = w == 0x00A00034u;
        const Gen g = generate_exe({jal(A(7)), nop(), mips::div(4, 5), w, mflo(2), jr(31), nop(), jr(31), nop()});
        ASSERT_TRUE(g.ok) << g.err;
        EXPECT_EQ(g.at(NoteKind::NotInstruction), trap ? std::vector<uint32_t>{A(3)} : std::vector<uint32_t>{});
        EXPECT_EQ(g.at(NoteKind::NoReturn), trap ? std::vector<uint32_t>{} : std::vector<uint32_t>{A(2)});
        char label[32];
        std::snprintf(label, sizeof label, "label_%08X:", A(4));
        EXPECT_EQ(g.code().find(label) != std::string::npos, trap) << g.code();
    }
}

// Data an unconditional branch jumps over is not code; a conditional
// branch's way on is.
TEST(RecompDiscovery, NoWayOnAfterAnUnconditionalBranch) {
    using namespace mips;
    for (uint32_t b : {beq(0, 0, 3), beq(7, 7, 3), bgez(0, 3), blez(0, 3)}) {
        const Gen g = generate_exe({b, nop(), 0x63207325u, 0x0A646C25u, jr(31), nop()});
        ASSERT_TRUE(g.ok) << g.err;
        EXPECT_TRUE(g.out.notes.empty()) << g.out.notes[0].text;
    }
    const Gen g = generate_exe({bne(4, 0, 3), nop(), 0x63207325u, 0x0A646C25u, jr(31), nop()});
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.at(NoteKind::NotInstruction), std::vector<uint32_t>{A(2)});
}

// Candidates found by scanning become bodies only where a plausible function
// starts: JAL words into zero padding or through a RAM mirror, and pointers
// to data, name none; a pointer in data and a LUI/ADDIU pair name one each;
// a jump table behind its bound check gets its targets.
TEST(RecompDiscovery, ScannedCandidatesAreVerifiedByDecoding) {
    using namespace mips;
    std::vector<uint32_t> w = {
        jr(31), nop(),                                        // 0: the entry
        addiu(2, 0, 7), jr(31), addiu(2, 2, 1),               // 2: named by a data word only
        addiu(2, 0, 9), jr(31), nop(),                        // 5: named by LUI/ADDIU only (at 20)
        addiu(3, 0, 1), addiu(3, 3, 2), jr(31), nop(),        // 8: the JAL through the mirror names 9
        0, 0, 0, 0, 0, 0, 0, 0,                               // 12: zero padding
        lui(8, kBase >> 16), addiu(8, 8, 20), jr(8), nop(),   // 20: an unreached LUI/ADDIU user
        jal(A(12)), jal(A(9) + 0x200000u), A(2), A(13),       // 24: data: JAL words, pointers
        0x63207325u, kBase + 0x10000u,                        // 28: a string, a pointer past the image
    };
    // 20 is reached from a learned seed, so its pair is scanned.
    const Gen g = generate_exe(w, {A(20)});
    ASSERT_TRUE(g.ok) << g.err;
    EXPECT_TRUE(g.body(A(2)));
    EXPECT_TRUE(g.body(A(5)));
    EXPECT_TRUE(g.body(A(20)));
    EXPECT_FALSE(g.body(A(9)));
    EXPECT_FALSE(g.body(A(12)));
    EXPECT_FALSE(g.body(A(13)));
    EXPECT_EQ(g.out.found.data_pointers, 1u);
    EXPECT_EQ(g.out.found.code_pointers, 1u);
    EXPECT_EQ(g.out.found.learned, 1u);
    EXPECT_GE(g.out.found.dropped, 2u);

    const std::vector<uint32_t> table = {
        sltiu(1, 4, 2), beq(1, 0, 9), sll(8, 4, 2), lui(9, kBase >> 16), addiu(9, 9, 0x40), addu(8, 8, 9),
        lw(10, 0, 8), nop(), jr(10), nop(),
        jr(31), addiu(2, 0, 1),  // 10
        jr(31), addiu(2, 0, 2),  // 12
        jr(31), addiu(2, 0, 3),  // 14: the default
        A(10), A(12), 0, 0,      // 16: the table at +0x40, two entries
    };
    // A switch's function named only by a pointer in data (word 32), its jump
    // table in data too (word 36): the case labels are labels of its body,
    // not entries of their own.
    std::vector<uint32_t> prog(40, 0x63207325u);
    const std::vector<uint32_t> sw_fn = {
        sltiu(1, 4, 2), beq(1, 0, 12), sll(8, 4, 2), lui(9, kBase >> 16), addiu(9, 9, 0x90), addu(8, 8, 9),
        lw(10, 0, 8), nop(), jr(10), nop(),
        jr(31), addiu(2, 0, 1),  // 26
        jr(31), addiu(2, 0, 2),  // 28
        jr(31), addiu(2, 0, 3),  // 30: the default
    };
    prog[0] = jr(31);
    prog[1] = nop();
    std::copy(sw_fn.begin(), sw_fn.end(), prog.begin() + 16);
    prog[32] = A(16);
    prog[36] = A(26);
    prog[37] = A(28);
    const Gen d = generate_exe(prog);
    ASSERT_TRUE(d.ok) << d.err;
    EXPECT_TRUE(d.body(A(16)));
    EXPECT_FALSE(d.body(A(26)));
    EXPECT_FALSE(d.body(A(28)));
    EXPECT_EQ(d.out.found.jump_tables, 1u);
    EXPECT_EQ(d.out.found.data_pointers, 1u);

    // The compiler's two forms: the table's address built by LUI/ADDIU, or
    // by LUI alone with its low half in the load.
    std::vector<uint32_t> lo_in_load = table;
    lo_in_load[3] = lui(1, kBase >> 16);
    lo_in_load[4] = addu(1, 1, 8);
    lo_in_load[5] = lw(10, 0x40, 1);
    lo_in_load[6] = nop();
    for (const auto& form : {table, lo_in_load}) {
        const Gen t = generate_exe(form);
        ASSERT_TRUE(t.ok) << t.err;
        EXPECT_EQ(t.out.found.jump_tables, 1u);
        EXPECT_TRUE(t.at(NoteKind::UnprovedTable).empty());
        EXPECT_NE(t.code().find("case 0x80010028u:"), std::string::npos);  // word 10 through the switch
    }
}

// Learned seeds are kept where code starts and dropped, with a record, where
// it does not; a seed or entry outside the image is a record too.
TEST(RecompDiscovery, LearnedSeedsAreVerified) {
    using namespace mips;
    const std::vector<uint32_t> w = {jr(31), nop(), addiu(2, 0, 3), jr(31), nop(), 0, 0, 0, 0, 0, 0x63207325u};
    const Gen g = generate_exe(w, {A(2), A(5), A(10), 0x80180000u});
    ASSERT_TRUE(g.ok) << g.err;
    EXPECT_TRUE(g.body(A(2)));
    EXPECT_EQ(g.out.found.learned, 1u);
    EXPECT_EQ(g.at(NoteKind::DroppedSeed), (std::vector<uint32_t>{A(5), A(10), 0x80180000u}));
    // Where a call was taken not to come back, code the program ran there
    // (a learned seed) is kept though it starts with NOPs.
    const std::vector<uint32_t> nr = {jal(A(10)), nop(), 0, 0, 0, 0, addiu(2, 0, 1), jr(31), nop(), 0, beq(0, 0, -1), nop()};
    const Gen before = generate_exe(nr);
    ASSERT_TRUE(before.ok) << before.err;
    EXPECT_EQ(before.at(NoteKind::NoReturn), std::vector<uint32_t>{A(2)});
    const Gen after = generate_exe(nr, {A(2)});
    ASSERT_TRUE(after.ok) << after.err;
    EXPECT_TRUE(after.body(A(2)));
    EXPECT_EQ(after.out.found.learned, 1u);
    const Gen e = generate_exe(w, {}, {0x80400000u});
    ASSERT_TRUE(e.ok) << e.err;
    EXPECT_EQ(e.at(NoteKind::OutsideImage), std::vector<uint32_t>{0x80400000u});
}

// Bad programs: mostly data (pseudo-random words and zero runs), jumping
// into their own data, writing their own code. Generation finishes with a
// report each time.
TEST(RecompDiscovery, BadProgramsGenerateWithAReport) {
    using namespace mips;
    std::vector<uint32_t> noise(1u << 16);
    uint32_t x = 0x12345678u;
    for (size_t k = 0; k < noise.size(); k++) {
        x = x * 1664525u + 1013904223u;
        noise[k] = (k / 512) % 3 == 0 ? 0 : (x >> 8) % 5 == 0 ? (kBase + (x & 0x3FFFCu)) : x;
    }
    noise[0] = jal(A(600));
    noise[1] = nop();
    noise[2] = j(A(777));
    noise[3] = nop();
    const Gen data = generate_exe(noise);
    ASSERT_TRUE(data.ok) << data.err;
    EXPECT_FALSE(data.out.notes.empty());

    // j into a string; then stores over its own first word and jumps back.
    const Gen into = generate_exe({j(A(2)), nop(), 0x63207325u});
    ASSERT_TRUE(into.ok) << into.err;
    EXPECT_EQ(into.at(NoteKind::BranchIntoData), std::vector<uint32_t>{A(2)});
    const Gen self = generate_exe({lui(8, kBase >> 16), lui(9, 0x2402), sw(9, 0, 8), j(kBase), nop()});
    ASSERT_TRUE(self.ok) << self.err;
    EXPECT_TRUE(self.out.notes.empty());
}

}  // namespace
