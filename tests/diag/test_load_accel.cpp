// The native vertical-blank counter query against the guest routine it
// replaces: run interpreted and natively from one state they leave the same
// machine; the skip to the next device event, the site lists and the
// fallbacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bare_metal.h"
#include "brevian/core/cpu_state.h"
#include "mips_asm.h"
#include "brevian/core/psx_bios_backend.h"
#include "brevian/diag/psx_bus_hooks.h"
#include "brevian/diag/psx_diag_hooks.h"
#include "brevian/diag/psx_event_log.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_interp.h"
#include "brevian/diag/psx_load_accel.h"
#include "brevian/core/psx_memory.h"

namespace {

// These are guest addresses. The RAM helpers below mask them to a 2 MiB offset, so kFunc lands at
// 0xA0000.
constexpr uint32_t kFunc = 0x800A0000u, kRet = 0x80001230u, kSp = 0x801FFF00u;
constexpr uint32_t kGpuStatPtr = 0x80090010u, kTimer1Ptr = 0x80090014u, kCache = 0x80090018u,
                   kCounter = 0x8009001Cu;

// Loads the guest routine's machine code. A file that cannot be opened gives an empty vector,
// which the size check in start() reports.
std::vector<uint8_t> routine() {
    std::vector<uint8_t> b;
    if (FILE* f = std::fopen(VSYNC_QUERY_BIN, "rb")) {
        // An int, so that EOF stays distinct from a byte of 0xFF.
        int c;
        while ((c = std::fgetc(f)) != EOF) b.push_back((uint8_t)c);
        std::fclose(f);
    }
    return b;
}

// Writes straight into the RAM array and not through the bus, so arranging a test adds nothing to
// the store count or fingerprints that state() compares. The mask would fold a device address into
// RAM, so use this for RAM addresses only.
void ram_w(uint32_t addr, uint32_t v) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), &v, 4); }
uint32_t ram_r(uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFF), 4);
    return v;
}

// Each comparison follows one pattern: start() builds the machine, one path runs the call, state()
// copies the result, and start() builds the same machine again for the other path. Anything a run
// can change and state() records must therefore be put back by start(), or the second run would
// differ for reasons unrelated to the call.
class VsyncQuery : public ::testing::Test {
protected:
    CPUState cpu;
    void SetUp() override { start(); }
    void TearDown() override {
        psx_vsync_query_hle_reset_for_tests();
        bus_hooks_reset_for_tests();
    }
    // One machine state: the routine in RAM (run in the interpreter), its
    // words, and the registers of a call from kRet.
    void start(uint32_t a0 = 0xFFFFFFFFu) {
        psx_vsync_query_hle_reset_for_tests();
        bare_metal_machine_init(&cpu);
        bus_hooks_reset_for_tests();  // fingerprints from the basis in every run
        // state() includes this count, so it has to begin at zero in every run.
        g_guest_store_count = 0;
        ASSERT_TRUE(psx_bios_activate(bare_metal_backend()));
        const std::vector<uint8_t> code = routine();
        // The ASSERT macros return from the enclosing function, which is why start() is void and
        // hands nothing back.
        ASSERT_GE(code.size(), 328u) << VSYNC_QUERY_BIN;  // the section is padded to 16 bytes
        std::memcpy(memory_get_ram_ptr() + (kFunc & 0x1FFFFF), code.data(), code.size());
        dirty_ram_mark_executable_range(kFunc & 0x1FFFFF, (uint32_t)code.size());
        // The routine finds the hardware registers through pointer words in RAM. These two must
        // hold the GPU status and timer 1 addresses, since any other value makes the native path
        // fall back.
        ram_w(kGpuStatPtr, 0x1F801814u);
        ram_w(kTimer1Ptr, 0x1F801110u);
        ram_w(kCache, 0x1234u);
        ram_w(kCounter, 77);
        // Every register gets its own value, so a save in the wrong slot shows up: s0 (register
        // 16) holds 0x10000055 and s1 (register 17) holds 0x11000055. Register 0 is left out, and
        // a0, sp and ra are overwritten just below.
        for (uint32_t r = 1; r < 32; r++) cpu.gpr[r] = 0x01000000u * r + 0x55;
        cpu.gpr[4] = a0;
        cpu.gpr[29] = kSp;
        cpu.gpr[31] = kRet;
        cpu.hi = 0x4848;
        cpu.lo = 0x4C4C;
        cpu.cop0[PSX_COP0_SR] = 0;
        psx_vsync_query_hle_configure(kFunc, kCounter, kGpuStatPtr, kTimer1Ptr, kCache);
    }
    // Flattens what a call can leave behind into bytes, so two runs compare with one equality. The
    // absolute cycle count is part of it, so equal states also mean equal timing. RAM comes first,
    // which makes a differing index below PSX_RAM_SIZE a RAM offset.
    std::vector<uint8_t> state() {
        std::vector<uint8_t> s(memory_get_ram_ptr(), memory_get_ram_ptr() + PSX_RAM_SIZE);
        // Starts at register 1 and takes 31 words, leaving out the constant zero register.
        const uint8_t* g = (const uint8_t*)&cpu.gpr[1];
        s.insert(s.end(), g, g + 31 * 4);
        const uint32_t more[3] = {cpu.hi, cpu.lo, cpu.pc};
        s.insert(s.end(), (const uint8_t*)more, (const uint8_t*)more + sizeof more);
        const uint64_t c = psx_get_cycle_count();
        s.insert(s.end(), (const uint8_t*)&c, (const uint8_t*)&c + 8);
        // The load-delay state the next instructions start from, and the
        // interrupt lines.
        s.insert(s.end(), cpu.read_absorb, cpu.read_absorb + sizeof cpu.read_absorb);
        s.insert(s.end(), {cpu.read_absorb_which, cpu.read_fudge, cpu.ld_which_t});
        const uint32_t words[3] = {cpu.ld_absorb, g_i_stat, g_debug_last_store_pc};
        s.insert(s.end(), (const uint8_t*)words, (const uint8_t*)words + sizeof words);
        // What the stores leave beside the bytes: their order, addresses,
        // values and store pcs in the fingerprints, and their count.
        const uint64_t stores[4] = {g_fp_wr_hash, g_fp_pc_hash, g_fp_write_count, g_guest_store_count};
        s.insert(s.end(), (const uint8_t*)stores, (const uint8_t*)stores + sizeof stores);
        return s;
    }
    // A RAM exception handler that acknowledges every line and returns, and
    // the clock lead cycles before the vertical blank.
    void vblank_during_call(uint32_t lead) {
        // The two words at the exception vector set k0 to 0x80005000, where the handler is placed.
        ram_w(0x80000080u, mips::lui(mips::k0, 0x8000));
        ram_w(0x80000084u, mips::addiu(mips::k0, mips::k0, 0x5000));
        // Storing zero to 0x1F801070 clears every pending line, without which the interrupt would
        // be taken again on return. Coprocessor register 14 is the return address, the nop covers
        // the delay of mfc0, and rfe sits in the delay slot of jr. Only k0 is changed, so the
        // interrupted routine keeps its registers.
        const uint32_t handler[] = {mips::lui(mips::k0, 0x1F80), mips::sw(mips::zero, 0x1070, mips::k0),
                                    mips::mfc0(mips::k0, 14),   mips::nop(),
                                    mips::jr(mips::k0),         mips::rfe()};
        for (uint32_t i = 0; i < 6; i++) ram_w(0x80005000u + 4 * i, handler[i]);
        dirty_ram_mark_executable_range(0x5000u, sizeof handler);
        psx_write_word(0x1F801074u, 1);  // I_MASK: vertical blank
        // Bit 0 enables interrupts and bit 10 unmasks the hardware interrupt line.
        cpu.cop0[PSX_COP0_SR] = 0x401u;
        // The clock must not yet have passed the target: the difference is unsigned and would wrap
        // to a huge advance.
        psx_advance_cycles((uint32_t)(PSX_VBLANK_CYCLES - lead - psx_get_cycle_count()));
    }
    // Cycles charged by one native call. A call that falls back fails the test, so a result is not
    // mistaken for a cheap call.
    uint64_t hle_call_cycles() {
        const uint64_t c0 = psx_get_cycle_count();
        EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 1);
        return psx_get_cycle_count() - c0;
    }
};

TEST_F(VsyncQuery, NativeCallLeavesTheMachineAsTheRoutineDoes) {
    // The load-delay state the caller's last instructions leave.
    struct Case {
        const char* what;
        void (*arrange)(CPUState*);
    } cases[] = {
        {"nothing pending", [](CPUState*) {}},
        {"a load into t0 still armed",
         [](CPUState* c) {
             // Register 8 is t0. The armed load affects the timing of the instructions after it,
             // so the native path has to account for what the caller left behind.
             c->ld_which_t = 8;
             c->ld_absorb = 5;
         }},
        {"a load into v0 still armed",
         [](CPUState* c) {
             c->ld_which_t = 2;
             c->ld_absorb = 5;
         }},
        {"absorb credit left on t1",
         [](CPUState* c) {
             c->read_absorb_which = 9;
             c->read_absorb[9] = 3;
             c->read_fudge = 9;
         }},
    };
    for (const Case& k : cases) {
        start();
        k.arrange(&cpu);
        // This reading serves both runs, because start() returns the clock to the same point
        // before the native one.
        const uint64_t c0 = psx_get_cycle_count();
        ASSERT_EQ(dirty_ram_dispatch(&cpu, kFunc, 0), 1) << k.what;
        ASSERT_EQ(cpu.pc, kRet) << k.what;
        const uint64_t interp_cycles = psx_get_cycle_count() - c0;
        const std::vector<uint8_t> interpreted = state();
        EXPECT_EQ(cpu.gpr[2], 77u);
        EXPECT_EQ(cpu.gpr[3], 0x1234u);
        EXPECT_EQ(cpu.gpr[29], kSp);
        // Register 16 was filled with 0x01000000 * 16 + 0x55. The saves lie below the caller's sp,
        // which is itself restored by the time the call returns.
        EXPECT_EQ(ram_r(kSp - 16), 0x10000055u);  // s0
        EXPECT_EQ(ram_r(kSp - 12), 0x11000055u);  // s1
        EXPECT_EQ(ram_r(kSp - 8), kRet);          // ra

        start();
        k.arrange(&cpu);
        ASSERT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 1) << k.what;
        const std::vector<uint8_t> native = state();
        ASSERT_EQ(interpreted.size(), native.size());
        // Finds the first differing byte, so a failure says where the machines part and not only
        // that they do.
        size_t diff = 0;
        while (diff < native.size() && native[diff] == interpreted[diff]) diff++;
        EXPECT_EQ(diff, native.size()) << k.what << ": first difference at byte " << diff
                                       << " (RAM is the first 2 MiB)";
        EXPECT_EQ(psx_get_cycle_count() - c0, interp_cycles) << k.what;
        EXPECT_EQ(psx_vsync_query_hle_stats().handled, 1u);
    }
}

// The vertical blank raised in each stretch of the routine between two of
// its interrupt checks (and past its end) is taken at the same check, at
// the same cycle, in the interpreter and natively.
TEST_F(VsyncQuery, AnInterruptDuringTheCallIsTakenAtTheSameCheck) {
    // The first five leads fall inside the call. With 400 the routine has returned before the
    // blank, so no interrupt is expected.
    for (uint32_t lead : {2u, 20u, 45u, 60u, 75u, 400u}) {
        struct Run {
            std::vector<uint8_t> state;
            uint64_t delivered, cycle;
            uint32_t epc;
        };
        auto run = [&](bool native) {
            start();
            vblank_during_call(lead);
            // Both counters are compared with their values before the call, so only an interrupt
            // of this call is counted.
            const uint64_t d0 = g_irq_deliver_count, s0 = g_irqctx_seq;
            if (native) EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 1);
            else EXPECT_EQ(dirty_ram_dispatch(&cpu, kFunc, 0), 1);
            // The newest entry sits one before the sequence number, wrapped by the mask. Its
            // fields are used only if the sequence moved, since otherwise it is not from this
            // call.
            const IrqCtxEntry& e = g_irqctx_ring[(g_irqctx_seq - 1) & (PSX_IRQCTX_RING_SIZE - 1)];
            const bool took = g_irqctx_seq != s0;
            return Run{state(), g_irq_deliver_count - d0, took ? e.cycle : 0, took ? e.real_epc : 0};
        };
        const Run interp = run(false), native = run(true);
        EXPECT_EQ(interp.delivered, lead < 400 ? 1u : 0u) << "lead " << lead;
        EXPECT_EQ(native.delivered, interp.delivered) << "lead " << lead;
        EXPECT_EQ(native.cycle, interp.cycle) << "lead " << lead;
        EXPECT_EQ(native.epc, interp.epc) << "lead " << lead;
        EXPECT_TRUE(native.state == interp.state) << "lead " << lead;
    }
}

// Calls in a row: the query called again from where the last one returned,
// with a vertical blank raised during the last call or not, leaves the
// machine as the routine does after every call.
TEST_F(VsyncQuery, CallsInARowStayExact) {
    void (*const entries[])(CPUState*) = {
        [](CPUState*) {},
        [](CPUState* c) {
            c->ld_which_t = 8;
            c->ld_absorb = 5;
        },
        [](CPUState* c) {
            c->read_absorb_which = 9;
            c->read_absorb[9] = 3;
            c->read_fudge = 9;
        },
    };
    for (size_t e = 0; e < sizeof entries / sizeof entries[0]; e++) {
        for (uint32_t lead : {0u, 2u, 20u, 45u, 60u, 75u, 400u}) {
            auto run = [&](bool native) {
                start();
                // Applied before the first call only. The later calls start from the load-delay
                // state the previous one left, which is what this test adds to the single-call
                // one.
                entries[e](&cpu);
                std::vector<std::vector<uint8_t>> after;
                for (int call = 0; call < 4; call++) {
                    // Lead 0 stands for no blank at all. Otherwise the blank is set up just before
                    // the fourth call, after three undisturbed ones.
                    if (call == 3 && lead) vblank_during_call(lead);
                    const uint64_t d0 = g_irq_deliver_count;
                    if (native) EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 1);
                    else EXPECT_EQ(dirty_ram_dispatch(&cpu, kFunc, 0), 1);
                    after.push_back(state());
                    // The number of interrupts delivered is added as one more byte, so the state
                    // comparison covers it too.
                    after.back().push_back((uint8_t)(g_irq_deliver_count - d0));
                }
                return after;
            };
            const auto interp = run(false), native = run(true);
            for (size_t call = 0; call < interp.size(); call++)
                EXPECT_TRUE(native[call] == interp[call]) << "entry " << e << ", lead " << lead << ", call " << call;
        }
    }
}

// A test seam for the questions the skip asks.
int g_load;
uint32_t g_next, g_irq;
// The table takes plain function pointers, and lambdas convert to those only without captures,
// hence the globals. The order is load, interrupt, next event, which differs from the order of the
// declarations above.
const VsyncQueryHleSources kSources = {[] { return g_load; }, [](uint32_t) { return g_irq; }, [] { return g_next; }};

TEST_F(VsyncQuery, SkipToTheNextEvent) {
    // The cost without a skip, measured while no site is registered. Every case below is judged
    // against it.
    const uint64_t plain = hle_call_cycles();
    // The cases mark the limits of the skip. A distance of 64 is still too near, and then the CD
    // interrupt's distance is tried instead: 500 is taken, another 64 is not. At the upper end
    // 1200000 is skipped and 1200001 is not.
    struct Case {
        const char* what;
        int load;
        uint32_t next, irq, ra;
        int any, extra_on, horizon_on;
        // Cycles expected on top of the plain call, with 0 for no skip.
        uint64_t skip;
        // Which counter the hit belongs to. A hit through horizon_any counts as an ordinary one.
        bool extra;
    } cases[] = {
        {"next event near: the CD interrupt", 1, 64, 500, 0x80002000, 0, 1, 1, 500, false},
        {"CD interrupt too near as well", 1, 64, 64, 0x80002000, 0, 1, 1, 0, false},
        {"no CD interrupt", 1, 64, 0xFFFFFFFF, 0x80002000, 0, 1, 1, 0, false},
        {"the longest skip", 1, 1200000, 0, 0x80002000, 0, 1, 1, 1200000, false},
        {"one cycle too far", 1, 1200001, 0, 0x80002000, 0, 1, 1, 0, false},
        {"no CD load", 0, 5000, 0, 0x80002000, 0, 1, 1, 0, false},
        {"not a site", 1, 5000, 0, 0x80002100, 0, 1, 1, 0, false},
        {"horizon_any", 1, 5000, 0, 0x80002100, 1, 1, 1, 5000, false},
        {"extra site", 1, 5000, 0, 0x80003000, 0, 1, 1, 5000, true},
        {"extra site, extra skipping off", 1, 5000, 0, 0x80003000, 0, 0, 1, 0, false},
        {"skipping off", 1, 5000, 0, 0x80002000, 1, 1, 0, 0, false},
    };
    for (const Case& c : cases) {
        start();
        // start() clears the sites and statistics, so they are registered again for each case and
        // the counts below belong to one call.
        psx_vsync_query_hle_add_event_horizon_site(0x80002000);
        psx_vsync_query_hle_add_extra_event_horizon_site(0x80003000);
        psx_vsync_query_hle_set_horizon_any(c.any);
        psx_vsync_query_hle_set_extra_horizon_enabled(c.extra_on);
        psx_vsync_query_hle_set_horizon_enabled(c.horizon_on);
        g_load = c.load;
        g_next = c.next;
        g_irq = c.irq;
        psx_vsync_query_hle_set_sources_for_tests(&kSources);
        // The site is recognised by the return address of the call, so changing ra selects the
        // caller.
        cpu.gpr[31] = c.ra;
        EXPECT_EQ(hle_call_cycles(), plain + c.skip) << c.what;
        const VsyncQueryHleStats st = psx_vsync_query_hle_stats();
        const bool hit = c.skip != 0;
        EXPECT_EQ(st.horizon_hits, hit && !c.extra ? 1u : 0u) << c.what;
        EXPECT_EQ(st.extra_horizon_hits, hit && c.extra ? 1u : 0u) << c.what;
        EXPECT_EQ(st.horizon_cycles + st.extra_horizon_cycles, c.skip) << c.what;
        uint64_t hits, cycles;
        // The totals join both kinds of hit, which the statistics keep apart.
        psx_vsync_query_hle_horizon_totals(&hits, &cycles);
        EXPECT_EQ(hits, hit ? 1u : 0u) << c.what;
        EXPECT_EQ(cycles, c.skip) << c.what;
        EXPECT_EQ(cpu.pc, c.ra) << c.what;
    }
}

TEST_F(VsyncQuery, UnmetConditionsRunTheRoutineAndCountTheirKind) {
    struct Case {
        const char* what;
        void (*arrange)(CPUState*);
        // Pointer to the one counter this case is expected to raise, read further down with
        // st.*(c.kind).
        uint64_t VsyncQueryHleStats::*kind;
    } cases[] = {
        {"a0 = 0 (not a query)", [](CPUState* c) { c->gpr[4] = 0; }, &VsyncQueryHleStats::fallback_mode},
        {"HLE off", [](CPUState*) { psx_vsync_query_hle_set_enabled(0); }, &VsyncQueryHleStats::fallback_mode},
        {"precise interpretation", [](CPUState*) { g_precise_mode = 1; }, &VsyncQueryHleStats::fallback_diagnostic},
        {"GPU status pointer word", [](CPUState*) { ram_w(kGpuStatPtr, 0x1F801810u); },
         &VsyncQueryHleStats::fallback_layout},
        {"counter pointer word", [](CPUState*) { ram_w(kTimer1Ptr, 0x1F801100u); },
         &VsyncQueryHleStats::fallback_layout},
    };
    for (const Case& c : cases) {
        start();
        c.arrange(&cpu);
        // Taken after the arrangement, so only changes made by the refused call can show.
        const std::vector<uint8_t> before = state();
        EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 0) << c.what;
        // Cleared by hand after each case, so precise mode does not carry over to the next one.
        g_precise_mode = 0;
        // A refused call must leave no trace, because the guest routine then runs from this very
        // state. A partial save or a charged cycle would be applied twice.
        EXPECT_TRUE(state() == before) << c.what << ": a fallback changed the machine";
        const VsyncQueryHleStats st = psx_vsync_query_hle_stats();
        EXPECT_EQ(st.*(c.kind), 1u) << c.what;
        // A fallback still counts as a call, but not as a handled one.
        EXPECT_EQ(st.calls, 1u) << c.what;
        EXPECT_EQ(st.handled, 0u) << c.what;
    }
    // Another address, or no configuration, is not this routine at all.
    start();
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc + 4), 0);
    psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
    // With everything configured as zero, address 0 equals the configured function address and
    // must still not match.
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, 0), 0);
    EXPECT_EQ(psx_vsync_query_hle_stats().calls, 0u);
}

TEST_F(VsyncQuery, SiteListsIgnoreZeroDuplicatesAndA49thSite) {
    psx_vsync_query_hle_add_event_horizon_site(0);
    for (uint32_t i = 0; i < 60; i++) {
        // Each address is added twice. If duplicates used up slots, the 48 places would be full
        // after 24 addresses and the 48th, checked at the end, would not be a site.
        psx_vsync_query_hle_add_event_horizon_site(0x80002000u + 4 * i);
        psx_vsync_query_hle_add_event_horizon_site(0x80002000u + 4 * i);
    }
    psx_vsync_query_hle_add_extra_event_horizon_site(0x80003000u);
    char buf[1024];
    psx_vsync_query_hle_stats_json(buf, sizeof buf);
    const std::string j = buf;
    EXPECT_NE(j.find("\"horizon_sites\":48,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"extra_horizon_sites\":1,"), std::string::npos) << j;
    // rfind with position 0 matches only at the start, so this checks that the text begins with
    // these members.
    EXPECT_EQ(j.rfind("\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":1,\"horizon_any\":0,", 0), 0u)
        << j;
    // The 49th address is not a site: no skip there.
    g_load = 1;
    g_next = 5000;
    psx_vsync_query_hle_set_sources_for_tests(&kSources);
    // Index 48 gives 0x800020C0, the first address past the cap. Index 47 below gives 0x800020BC,
    // the last one kept.
    cpu.gpr[31] = 0x80002000u + 4 * 48;
    hle_call_cycles();
    EXPECT_EQ(psx_vsync_query_hle_stats().horizon_hits, 0u);
    cpu.gpr[31] = 0x80002000u + 4 * 47;
    // This second call runs without a new start(), so its stack pointer and its query argument are
    // set again by hand.
    cpu.gpr[29] = kSp;
    cpu.gpr[4] = 0xFFFFFFFFu;
    hle_call_cycles();
    EXPECT_EQ(psx_vsync_query_hle_stats().horizon_hits, 1u);
}

// Last in this file: the store records, once started, stay for the rest of
// the process. With them the saves go through the bus one by one, and the
// records show them as the routine makes them.
TEST_F(VsyncQuery, TheStoreRecordsSeeTheThreeSaves) {
    ASSERT_EQ(debug_server_store_rings_start(), 1);
    std::vector<uint8_t> after[2];
    for (int native = 0; native < 2; native++) {
        start();
        if (native) ASSERT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 1);
        else ASSERT_EQ(dirty_ram_dispatch(&cpu, kFunc, 0), 1);
        // Copied before the records are examined, for the comparison of both paths after the loop.
        after[native] = state();
        // ra, s1, s0 from the highest address down, each with its pc.
        ASSERT_EQ(s_wtrace_all_seq, 3u);
        for (uint32_t i = 0; i < 3; i++) {
            // With sp at 0x801FFF00 the RAM offsets are 0x1FFEF8, 0x1FFEF4 and 0x1FFEF0. The
            // stores are consecutive instructions, so their pcs run 0x800A0014, 0x800A0018 and
            // 0x800A001C, and the native path must report those same guest pcs.
            EXPECT_EQ(s_wtrace_all[i].addr, (kSp - 8 - 4 * i) & 0x1FFFFFu);
            EXPECT_EQ(s_wtrace_all[i].pc, kFunc + 20 + 4 * i);
        }
    }
    // Recording the stores must not alter the result either: both paths still leave equal
    // machines.
    EXPECT_TRUE(after[0] == after[1]);
}

}  // namespace
