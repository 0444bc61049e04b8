// The core's control-flow hooks: the native stack guards, the call-entry
// profile, the shadow call stack, the memory-card manager trace, the BIOS
// call and dispatch rings, the cycle watch, the PC probes and this title's
// draw-order fixes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bare_metal.h"
#include "brevian_gen_programs.h"
#include "brevian/core/cpu_state.h"
#include "ps1_exe_parser.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/title/qov_intro_ot.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/diag/psx_diag_hooks.h"
#include "instrument_internal.h"

namespace {

const char kFixedTrip[] = "FATAL: PSX_STACK_GUARD_KB early trip";
const char kAutoTrip[] = "FATAL: native stack guard tripped";

class Hooks : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        memory_init_with_image(nullptr, 0);
        psx_cpu_record_init(&cpu);
        psx_env_reset_cache_for_tests();
        debug_state_reset_for_tests();
        debug_hooks_reset_for_tests();
        ASSERT_EQ(debug_server_rings_start(), 1);
    }
    void TearDown() override {
        for (const char* n : {"PSX_STACK_GUARD_KB", "PSX_DEBUG_FMV_QUIET", "PSX_QOV_WOOD_CLEAR80", "PSX_QOV_SIB_OT_LIFT"})
            unsetenv(n);
        psx_env_reset_cache_for_tests();
        debug_state_reset_for_tests();
        debug_hooks_reset_for_tests();
    }
    void bind() { debug_server_set_cpu(&cpu); }
    void ram_w(uint32_t addr, uint32_t v) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFFu), &v, 4); }
    uint32_t ram_r(uint32_t addr) {
        uint32_t v;
        std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFFu), 4);
        return v;
    }
    // A dispatch as the dispatcher makes it: ra as the guest left it.
    void dispatch(uint32_t target, uint32_t ra) {
        cpu.gpr[31] = ra;
        debug_server_trace_dispatch(target);
    }
};

// Nested native calls that each pass through the call-entry hook and hold
// about 1 KiB of stack: depth 0 returns at once, -1 never stops.
void nest(int depth) {
    volatile char pad[1024];
    pad[0] = (char)depth;
    debug_server_log_call_entry(0x80010000u);
    if (depth != 0) nest(depth < 0 ? depth : depth - 1);
    __asm__ volatile("" : : "r"(pad) : "memory");
}

// ---- native stack guards ----

// The address of brv_halt, from the seeds the packer wrote beside the EXE.
uint32_t halt_pc_of(const std::string& exe_path) {
    std::ifstream in(exe_path.substr(0, exe_path.size() - 4) + ".seeds");
    for (std::string line; std::getline(in, line);)
        if (line.find("# brv_halt") != std::string::npos) return (uint32_t)std::stoul(line, nullptr, 16);
    return 0;
}

// Runs the smoke program's generated code (its first body's call entry starts
// the synthetic recursion when armed); entry receives its entry point.
void run_generated_smoke(CPUState* cpu, uint32_t* entry = nullptr) {
    const BrevianGenProgram* gen = brevian_gen_find("smoke");
    ASSERT_NE(gen, nullptr);
    std::string err;
    auto exe = Brevian::PS1ExeParser::parse_file(BRV_GUEST_SMOKE_EXE, err);
    ASSERT_TRUE(exe) << err;
    if (entry) *entry = exe->header.initial_pc;
    uint64_t cycles = 0;
    EXPECT_EQ(bare_metal_run_exe(cpu, *exe, gen->product, halt_pc_of(BRV_GUEST_SMOKE_EXE), 400000000ull, &cycles,
                                 err),
              BareMetalEnd::Halted)
        << err;
}

TEST_F(Hooks, FixedStackBudgetStopsRunawayRecursionInGeneratedCode) {
    EXPECT_EXIT(
        {
            setenv("PSX_STACK_GUARD_KB", "64", 1);
            debug_server_synth_recurse_arm();
            run_generated_smoke(&cpu);
            std::exit(0);
        },
        testing::ExitedWithCode(1), kFixedTrip);
}

TEST_F(Hooks, StackGuardsStayOnWhileFmvQuiet) {
    EXPECT_EXIT(
        {
            setenv("PSX_STACK_GUARD_KB", "64", 1);
            debug_server_set_fmv_quiet(1);
            if (!debug_server_fmv_quiet()) std::exit(2);
            nest(-1);
            std::exit(0);
        },
        testing::ExitedWithCode(1), kFixedTrip);
    EXPECT_EXIT(
        {
            debug_server_set_fmv_quiet(1);
            nest(-1);
            std::exit(0);
        },
        testing::ExitedWithCode(1), kAutoTrip);
}

TEST_F(Hooks, AutomaticGuardStopsRecursionOnAGuestFiber) {
    // The fiber's own mapping bounds it: without it the recursion would run
    // into the fiber's guard page.
    EXPECT_EXIT(
        {
            psx_fiber_convert_thread();
            void* f = psx_fiber_create(256 * 1024, [](void*) { nest(-1); }, nullptr);
            if (!f) std::exit(2);
            psx_fiber_switch(f);
            std::exit(0);
        },
        testing::ExitedWithCode(1), kAutoTrip);
}

TEST_F(Hooks, StackBudgetOffLeavesOnlyTheAutomaticGuard) {
    // About 300 KiB deep: past a 64 KiB budget, far from the thread's end.
    for (const char* v : {"0", "-5", "", "kb"}) {
        SCOPED_TRACE(v);
        setenv("PSX_STACK_GUARD_KB", v, 1);
        psx_env_reset_cache_for_tests();
        debug_hooks_reset_for_tests();
        nest(300);
        EXPECT_EQ(g_psx_recursion_func, 0u);
    }
    setenv("PSX_STACK_GUARD_KB", "1024", 1);
    psx_env_reset_cache_for_tests();
    debug_hooks_reset_for_tests();
    nest(300);
    EXPECT_EQ(g_psx_recursion_func, 0u);
}

// The window in which the hook tests nothing but the stack pointer holds no
// point where a guard trips, and ends where one starts: checked at and
// around both of its ends and across it, for stacks of every kind.
TEST(StackGuardWindow, HoldsNoTripAndEndsWhereOneStarts) {
    constexpr uintptr_t kMiB = 1u << 20;
    const struct Case {
        const char* what;
        uintptr_t base, bottom;
        int budget_kb;
    } cases[] = {
        {"a thread's 8 MiB, no budget", 0x7FFF00000000u, 0x7FFF00000000u - 8 * kMiB, 0},
        {"a thread's 8 MiB, 64 KiB budget", 0x7FFF00000000u, 0x7FFF00000000u - 8 * kMiB, 64},
        {"a budget deeper than the automatic guard", 0x7FFF00000000u, 0x7FFF00000000u - 8 * kMiB, 7 * 1024},
        {"an unaligned 256 KiB fiber, 100 KiB budget", 0x5555AB123FF0u, 0x5555AB123FF0u - 256 * 1024, 100},
        {"a fiber smaller than the automatic guard's 128 KiB", 0x5555AB100000u, 0x5555AB100000u - 96 * 1024, 0},
        {"a stack that cannot be told, 64 KiB budget", 0x7FFE12345678u, 0, 64},
        {"a stack that cannot be told, no budget", 0x7FFE12345678u, 0, 0},
        {"a budget past the address space's start", 0x30000u, 0, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const diag::GuardSpan w = diag::guard_window(c.base, c.bottom, c.budget_kb);
        ASSERT_LE(w.lo, w.hi);
        ASSERT_LE(w.hi, c.base);
        // Inside: at both ends, a little in from them and at 64 points across.
        std::vector<uintptr_t> inside;
        if (w.lo < w.hi) {
            for (uintptr_t d : {(uintptr_t)0, (uintptr_t)1, (uintptr_t)1023, (uintptr_t)1024, (uintptr_t)1025})
                if (d < w.hi - w.lo) inside.insert(inside.end(), {w.lo + d, w.hi - 1 - d});
            for (uintptr_t k = 0; k < 64; k++) inside.push_back(w.lo + (w.hi - w.lo) / 64 * k);
        }
        for (uintptr_t sp : inside) EXPECT_EQ(diag::guard_trips(c.base, c.bottom, c.budget_kb, sp), 0) << sp;
        // Just below: a guard trips, unless nothing can (no guard, or the
        // window reaches the address space's start).
        const bool guarded = c.budget_kb > 0 || c.bottom != 0;
        if (guarded && w.lo > 0 && w.lo > c.bottom) {
            EXPECT_NE(diag::guard_trips(c.base, c.bottom, c.budget_kb, w.lo - 1), 0) << "below " << w.lo;
        }
        if (!guarded) {
            EXPECT_EQ(w.lo, 0u);
        }
    }
}

// ---- recent functions and the call-entry profile ----

TEST_F(Hooks, RecentFunctionsAndProfileAreKeptWhileFmvQuiet) {
    bind();
    debug_server_set_fmv_quiet(1);
    for (uint32_t i = 0; i < 70; i++) debug_server_log_call_entry(0x80010000u + 4 * i);
    EXPECT_EQ(g_psx_last_fn_entry, 0x80010000u + 4 * 69);
    EXPECT_EQ(g_psx_recent_fn_i, 70u);
    EXPECT_EQ(g_psx_recent_fn[69 & 63], 0x80010000u + 4 * 69);
    EXPECT_EQ(g_psx_recent_fn[6], 0x80010000u + 4 * 6);  // not yet overwritten
    // Nothing that records per call or per dispatch ran.
    EXPECT_EQ(s_fn_direct_seen, 0u);
    debug_server_trace_dispatch(0x80010000u);
    EXPECT_EQ(crash_trace_dispatch_seq_get(), 0u);

    debug_server_set_fmv_quiet(0);
    debug_server_log_call_entry(0x80020000u);
    EXPECT_EQ(s_fn_direct_seen, 1u);
    EXPECT_EQ(s_fn_direct_no_cpu, 0u);
}

TEST_F(Hooks, ProfileSummarisesEachFrame) {
    s_frame_count = 5;
    for (int i = 0; i < 3; i++) debug_server_log_call_entry(0x80010000u);
    s_frame_count = 6;
    nest(40);  // 41 entries, ~40 KiB deeper than the rest
    char buf[4096];
    const int n = ce_profile_json(buf, sizeof buf);
    ASSERT_EQ(n, (int)std::strlen(buf));
    const std::string j(buf);
    EXPECT_EQ(j.rfind("{\"cur_frame\":6,\"cur_entries\":41,\"cur_max_kb\":", 0), 0u) << j;
    EXPECT_NE(j.find("\"frames\":[{\"f\":5,\"e\":3,\"mkb\":"), std::string::npos) << j;
    EXPECT_NE(j.find("},{\"f\":6,\"e\":41,\"mkb\":"), std::string::npos) << j;
    EXPECT_NE(j.find("\"mf\":\"0x80010000\"}]}"), std::string::npos) << j;
    EXPECT_EQ(s_ce_seq, 1u);  // the frame in progress is not pushed
    EXPECT_GE(s_ce[1].max_kb, s_ce[0].max_kb + 30);
}

TEST_F(Hooks, ProfileJsonKeepsWithinItsCapacity) {
    s_frame_count = 1;
    debug_server_log_call_entry(0x80010000u);
    s_frame_count = 2;
    debug_server_log_call_entry(0x80010000u);
    char full[2048];
    const int whole = ce_profile_json(full, sizeof full);
    const std::string j(full);
    const size_t header = j.find('[') + 1;
    ASSERT_NE(header, std::string::npos);

    // A header that leaves fewer than 96 bytes gets no frame object.
    char tiny[1024];
    std::memset(tiny, 0x55, sizeof tiny);
    const int cap = (int)header + 95;
    const int n = ce_profile_json(tiny, cap);
    EXPECT_EQ(std::string(tiny, (size_t)n), j.substr(0, header) + "]}");
    EXPECT_EQ(tiny[n], 0);
    EXPECT_GT(whole, n);
    // Too small even for the header: cut, terminated, nothing past cap.
    std::memset(tiny, 0x55, sizeof tiny);
    const int m = ce_profile_json(tiny, 20);
    EXPECT_EQ(m, 19);
    EXPECT_EQ(tiny[19], 0);
    EXPECT_EQ((unsigned char)tiny[20], 0x55);
    EXPECT_EQ(ce_profile_json(tiny, 0), 0);
}

// ---- shadow call stack ----

class ShadowStack : public Hooks {
protected:
    void SetUp() override {
        Hooks::SetUp();
        bind();
        s_fn_trace_active = 1;
    }
};

TEST_F(ShadowStack, ReturnToAFrameThreeLevelsDownPopsThree) {
    // Keys are physical, return addresses KSEG0: they still meet.
    dispatch(0x00010000u, 0x80001008u);  // A
    dispatch(0x00011000u, 0x80010108u);  // B, called from A
    dispatch(0x00012000u, 0x80011108u);  // C, from B
    dispatch(0x00013000u, 0x80012108u);  // D, from C
    ASSERT_EQ(s_fn_stack_top, 4);
    ASSERT_EQ(s_fn_entry_seq, 4u);
    cpu.gpr[2] = 0x1234u;
    dispatch(0x00010108u, 0x80012108u);  // back in A, past B's call
    EXPECT_EQ(s_fn_stack_top, 1);
    EXPECT_EQ(s_fn_entry_seq, 4u);  // a return is no entry
    ASSERT_EQ(s_fn_exit_seq, 3u);
    const uint32_t want_func[3] = {0x13000u, 0x12000u, 0x11000u};
    for (uint32_t i = 0; i < 3; i++) {
        const FnExitEntry& x = s_fn_exit[i];
        EXPECT_EQ(x.func_addr, want_func[i]);
        EXPECT_EQ(x.depth, 3 - i);
        EXPECT_EQ(x.entry_seq, 3u - i);
        EXPECT_EQ(x.v0, 0x1234u);
        EXPECT_EQ(s_fn_entry[3 - i].paired_exit_seq, i);
    }
    EXPECT_EQ(s_fn_stack[0].func_addr, 0x10000u);
}

TEST_F(ShadowStack, SameReturnAddressTwiceIsATailCall) {
    dispatch(0x00010000u, 0x80001008u);
    dispatch(0x00011000u, 0x80010108u);
    dispatch(0x00012000u, 0x80010108u);  // B jumped to C: ra unchanged
    EXPECT_EQ(s_fn_tail_calls, 1u);
    EXPECT_EQ(s_fn_stack_top, 2);
    EXPECT_EQ(s_fn_stack[1].func_addr, 0x12000u);
    EXPECT_EQ(s_fn_stack[1].ra, 0x80010108u);
    EXPECT_EQ(s_fn_stack[1].entry_seq, 2u);
    ASSERT_EQ(s_fn_exit_seq, 1u);
    EXPECT_EQ(s_fn_exit[0].func_addr, 0x11000u);
    EXPECT_EQ(s_fn_exit[0].depth, 2u);
    ASSERT_EQ(s_fn_entry_seq, 3u);
    EXPECT_EQ(s_fn_entry[2].func_addr, 0x12000u);
    EXPECT_EQ(s_fn_entry[2].depth, 2u);
    // C's return still finds the frame by B's return address.
    dispatch(0x00010108u, 0x80010108u);
    EXPECT_EQ(s_fn_stack_top, 1);
    EXPECT_EQ(s_fn_exit[1].func_addr, 0x12000u);
}

TEST_F(ShadowStack, The4097thNestedCallDropsTheBottomFrame) {
    for (uint32_t i = 0; i < 4097; i++) dispatch(0x00200000u + 4 * i, 0x80100000u + 8 * i);
    EXPECT_EQ(s_fn_stack_top, 4096);
    EXPECT_EQ(s_fn_stack_overflows, 1u);
    EXPECT_EQ(s_fn_stack[0].func_addr, 0x00200004u);
    EXPECT_EQ(s_fn_stack[4095].func_addr, 0x00200000u + 4 * 4096);
    EXPECT_EQ(s_fn_entry[4096].depth, 4096u);
}

TEST_F(ShadowStack, FilterAndSwitchDecideWhatIsRecorded) {
    s_fn_trace_filter_lo = 0x11000u;
    s_fn_trace_filter_hi = 0x12000u;
    dispatch(0x00010000u, 0x80001008u);
    dispatch(0x00011000u, 0x80010108u);
    dispatch(0x00012000u, 0x80011108u);
    EXPECT_EQ(s_fn_stack_top, 3);  // the stack follows every call
    ASSERT_EQ(s_fn_entry_seq, 1u);
    EXPECT_EQ(s_fn_entry[0].func_addr, 0x11000u);
    dispatch(0x00010108u, 0x80011108u);
    ASSERT_EQ(s_fn_exit_seq, 1u);
    EXPECT_EQ(s_fn_exit[0].func_addr, 0x11000u);

    s_fn_trace_active = 0;
    dispatch(0x00011000u, 0x80010200u);
    EXPECT_EQ(s_fn_stack_top, 1);
    EXPECT_EQ(s_fn_entry_seq, 1u);
}

// ---- memory-card manager ----

TEST_F(Hooks, CardManagerFoldsRepeatedEntries) {
    bind();
    ram_w(0x9F20u, 0xCAFE0001u);
    ram_w(0x756Cu, 0xCAFE0002u);
    struct Step {
        uint32_t target, ra;
        bool by_dispatch;
        uint64_t records;  // after the step
        uint32_t repeat;   // of the newest record
    };
    const Step steps[] = {
        {0x80001EC8u, 0x80001000u, true, 1, 0},  // polling entry
        {0x80001EC8u, 0x80001000u, true, 1, 1},
        {0x80001F04u, 0x80001234u, false, 1, 2},  // another polling entry, other ra and source
        {0x0000641Cu, 0x80005678u, true, 1, 3},
        {0x80003000u, 0x80001000u, true, 2, 0},   // manager code, not polling
        {0x80003000u, 0x80001000u, true, 2, 1},   // same target, source and ra
        {0x80003000u, 0x80001000u, false, 3, 0},  // other source
        {0x80003000u, 0x80001004u, false, 4, 0},  // other ra
        {0xBFC08600u, 0x80001004u, false, 5, 0},  // the ROM half
        {0x80007000u, 0x80001004u, false, 5, 0},  // outside the manager: nothing
        {0x80020000u, 0x80001004u, true, 5, 0},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
        const Step& s = steps[i];
        SCOPED_TRACE(i);
        cpu.gpr[31] = s.ra;
        cpu.gpr[2] = 0x100u + (uint32_t)i;
        s_frame_count = 10 + i;
        if (s.by_dispatch)
            debug_server_trace_dispatch(s.target);
        else
            debug_server_log_call_entry(s.target);
        ASSERT_EQ(s_card_mgr_trace_seq, s.records);
        const CardMgrTraceEntry& e = s_card_mgr_trace[s.records - 1];
        EXPECT_EQ(e.repeat, s.repeat);
    }
    const CardMgrTraceEntry& poll = s_card_mgr_trace[0];
    EXPECT_EQ(poll.func_addr, 0x1EC8u);
    EXPECT_EQ(poll.source, 1);
    EXPECT_EQ(poll.v0, 0x103u);  // refreshed by the last fold
    EXPECT_EQ(poll.frame, 13u);
    EXPECT_EQ(poll.state_9f20, 0xCAFE0001u);
    EXPECT_EQ(poll.state_756c, 0xCAFE0002u);
    EXPECT_EQ(s_card_mgr_trace[4].func_addr, 0x1FC08600u);
}

TEST_F(Hooks, CardManagerNeedsABoundCpu) {
    debug_server_trace_dispatch(0x80001EC8u);
    debug_server_log_call_entry(0x80001EC8u);
    EXPECT_EQ(s_card_mgr_trace_seq, 0u);
    EXPECT_EQ(s_fn_direct_no_cpu, 1u);
}

// Unarmed, the on-request records and the call-entry profile stay empty
// while the dispatch ring, the recent-function ring (the crash report's) and
// the last function entered go on; arming resumes them from the next event.
TEST_F(Hooks, OnRequestRecordsWaitForArming) {
    bind();
    debug_server_records_arm(0);
    ASSERT_EQ(debug_server_records_armed(), 0);
    const uint32_t recent = g_psx_recent_fn_i;
    cpu.gpr[9] = 0x17u;
    for (uint32_t target : {0xB0u, 0x80003000u, 0x80001EC8u, 0x5B54u, 0x56E8u}) {
        debug_server_trace_dispatch(target);
        debug_server_log_call_entry(target);
    }
    EXPECT_EQ(s_card_mgr_trace_seq, 0u);
    EXPECT_EQ(s_bioscall_seq, 0u);
    EXPECT_EQ(s_chain_trace_seq, 0u);
    EXPECT_EQ(crash_trace_dispatch_seq_get(), 5u);
    EXPECT_EQ(g_psx_recent_fn_i, recent + 5);
    EXPECT_EQ(dispatch_trace_contains(0xB0u), 0);
    char ce[512];
    ce_profile_json(ce, sizeof ce);
    EXPECT_NE(std::string(ce).find("\"cur_entries\":0,"), std::string::npos) << ce;
    EXPECT_EQ(s_fn_direct_seen, 0u);
    EXPECT_EQ(g_psx_last_fn_entry, 0x56E8u);

    debug_server_records_arm(1);
    EXPECT_EQ(debug_server_records_armed(), 1);
    debug_server_trace_dispatch(0xB0u);
    debug_server_log_call_entry(0x80003000u);
    EXPECT_EQ(s_bioscall_seq, 1u);
    EXPECT_EQ(s_card_mgr_trace_seq, 1u);
    EXPECT_EQ(crash_trace_dispatch_seq_get(), 6u);
    EXPECT_EQ(g_psx_recent_fn_i, recent + 6);
    EXPECT_EQ(g_psx_recent_fn[(recent + 5) & 63u], 0x80003000u);
    EXPECT_EQ(dispatch_trace_contains(0xB0u), 1);
    EXPECT_EQ(s_fn_direct_seen, 1u);
    ce_profile_json(ce, sizeof ce);
    EXPECT_NE(std::string(ce).find("\"cur_entries\":1,"), std::string::npos) << ce;
}

// ---- BIOS calls and the dispatch ring ----

TEST_F(Hooks, BiosCallsAndDispatchTargetsAreCountedOnce) {
    bind();
    struct Call {
        uint32_t target, t1;
    };
    const Call calls[] = {{0xB0u, 0x17u}, {0xA0u, 0x03u}, {0x800000B0u, 0x17u}, {0xC0u, 0x03u}, {0x1B44u, 0}};
    for (const Call& c : calls) {
        cpu.gpr[9] = c.t1;
        cpu.gpr[4] = 0xA0A0u;
        debug_server_trace_dispatch(c.target);
    }
    ASSERT_EQ(s_bioscall_seq, 4u);  // the event function only while armed
    EXPECT_EQ(s_bioscall_unique_count, 3u);
    EXPECT_EQ(s_bioscall_ring[2].table_base, 0xB0u);
    EXPECT_EQ(s_bioscall_ring[2].index, 0x17u);
    EXPECT_EQ(s_bioscall_ring[2].a0, 0xA0A0u);
    uint64_t b0_17 = 0;
    for (const BiosCallUnique& u : s_bioscall_unique)
        if (u.table_base == 0xB0u && u.index == 0x17u) b0_17 = u.count;
    EXPECT_EQ(b0_17, 2u);
    g_event_hook_armed = 1;
    debug_server_trace_dispatch(0x1D8Cu);
    ASSERT_EQ(s_bioscall_seq, 5u);
    EXPECT_EQ(s_bioscall_ring[4].table_base, 0xB0u);
    EXPECT_EQ(s_bioscall_ring[4].index, 8u);
    EXPECT_EQ(s_bioscall_ring[4].func_ptr, 0x1D8Cu);

    // Six dispatches of six distinct targets (addresses are kept whole).
    EXPECT_EQ(crash_trace_dispatch_seq_get(), 6u);
    EXPECT_EQ(s_dispatch_unique_count, 6u);
    EXPECT_TRUE(dispatch_trace_contains(0x1B44u));
    EXPECT_FALSE(dispatch_trace_contains(0x1B48u));
    EXPECT_EQ(crash_trace_dispatch_ring_get(1), 0xA0u);
    EXPECT_EQ(crash_trace_dispatch_ring_get(65536 + 1), 0xA0u);
}

TEST_F(Hooks, DispatchUniqueTableProbesPastCollisions) {
    // 4096 apart: the same first slot.
    for (uint32_t a : {0x10000u, 0x14000u, 0x18000u, 0x10000u}) debug_server_trace_dispatch(a);
    EXPECT_EQ(s_dispatch_unique_count, 3u);
    for (uint32_t a : {0x10000u, 0x14000u, 0x18000u}) EXPECT_TRUE(dispatch_trace_contains(a));
    EXPECT_FALSE(dispatch_trace_contains(0x1C000u));
}

TEST_F(Hooks, KernelEventDeliveryIsSnapshotAtEntryAndExit) {
    bind();
    // Two event control blocks at 0x80009000.
    ram_w(0x120u, 0x80009000u);
    ram_w(0x124u, 56u);
    for (uint32_t i = 0; i < 14; i++) ram_w(0x9000u + 4 * i, 0xE0000000u + i);
    ram_w(0x7514u, 77u);
    cpu.gpr[2] = 5;
    dispatch(0x00001B44u, 0x80012340u);
    dispatch(0x00002000u, 0x80001B50u);  // something inside
    dispatch(0x00012340u, 0x80001B50u);  // back at the caller
    ASSERT_EQ(s_evcb_ring_seq, 2u);
    EXPECT_EQ(s_evcb_ring_entry_count, 1u);
    EXPECT_EQ(s_evcb_ring_exit_count, 1u);
    const EvCBSnapshot& in = s_evcb_ring[0];
    EXPECT_EQ(in.tag, EVCB_TAG_ENTRY);
    EXPECT_EQ(in.entry_count, 2u);
    EXPECT_EQ(in.entries[1].cls, 0xE0000007u);
    EXPECT_EQ(in.entries[1].pad2, 0xE000000Du);
    EXPECT_EQ(in.entries[2].cls, 0u);
    EXPECT_EQ(in.counter_7514, 77u);
    EXPECT_EQ(s_evcb_ring[1].tag, EVCB_TAG_EXIT);
    EXPECT_EQ(s_evcb_pending_active, 0);
}

// ---- cycle watch ----

TEST_F(Hooks, CycleWatchPointModeRecordsTheFirstVisits) {
    cyc_watch_arm(0x80012340u, 0, 3);
    const uint64_t c0 = psx_get_cycle_count();
    for (uint64_t i = 0; i < 5; i++) {
        psx_cycle_count += 100;
        debug_server_cyc_observe(0x12340u);
        debug_server_cyc_observe(0x12340u);  // the same block at the same cycle counts once
        debug_server_cyc_observe(0x12344u);
    }
    EXPECT_EQ(s_cyc_watch_hits, 3u);
    EXPECT_EQ(s_cyc_watch_armed, 0);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(s_cyc_watch_ring[i].hit_index, i);
        EXPECT_EQ(s_cyc_watch_ring[i].pc, 0x80012340u);
        EXPECT_EQ(s_cyc_watch_ring[i].psx_cycle_count, c0 + 100 * (i + 1));
    }
    EXPECT_EQ(s_cyc_watch_ring[3].pc, 0u);
}

TEST_F(Hooks, CycleWatchRegionMeasuresAnchorToEnd) {
    cyc_watch_arm(0x80012340u, 0x80012400u, 2);
    const uint64_t c0 = psx_get_cycle_count();
    auto at = [&](uint64_t c, uint32_t p) {
        psx_cycle_count = c0 + c;
        debug_server_cyc_observe(p);
    };
    at(10, 0x12400u);  // an end before any anchor: nothing
    at(100, 0x12340u);
    at(150, 0x12340u);  // inside the region: still open from 100
    at(350, 0x12400u);
    at(400, 0x12400u);  // closed: nothing
    at(500, 0x12340u);
    debug_server_trace_dispatch(0x80012400u);  // dispatches are observed too
    EXPECT_EQ(s_cyc_watch_hits, 2u);
    EXPECT_EQ(s_cyc_watch_armed, 0);
    EXPECT_EQ(s_cyc_watch_ring[0].psx_cycle_count, 250u);
    EXPECT_EQ(s_cyc_watch_ring[0].pc, 0x80012400u);
    EXPECT_EQ(s_cyc_watch_ring[1].psx_cycle_count, 0u);  // opened at 500, closed at 500
}

// ---- PC probes ----

TEST_F(Hooks, PcProbeCountsEveryArrivalAndSamplesUpToItsMaximum) {
    bind();
    s_pc_probe_n = 1;
    s_pc_probe[0].pc = 0x23094u;
    s_pc_probe_sample_max = 2;
    s_pc_probe_armed = 1;
    // Game object G with its ordering table: base word at G + 0x18C8 + 4 * 1.
    ram_w(0x8008D2ACu, 0x80050000u);
    ram_w(0x8005000Cu, 1u);
    ram_w(0x800518CCu, 0x800F0000u);
    cpu.gpr[28] = 0x80060000u;
    ram_w(0x800604D4u, 3u);
    ram_w(0x800604D8u, 0x1234FFFEu);
    const uint32_t fps[] = {0x800F0010u, 0x800F0012u, 0};
    for (uint32_t fp : fps) {
        cpu.gpr[30] = fp;
        cpu.gpr[2] = 0;
        cpu.gpr[8] = fp ? 0 : 7;
        debug_server_cyc_observe(0x80023094u);
    }
    const PcProbeSlot& s = s_pc_probe[0];
    EXPECT_EQ(s.count, 3u);
    EXPECT_EQ(s.t0_zero, 2u);
    EXPECT_EQ(s.t0_nonzero, 1u);
    EXPECT_EQ(s_pc_probe_sample_n, 2);
    EXPECT_EQ(s_pc_probe_samples[0].ot_base, 0x800F0000u);
    EXPECT_EQ(s_pc_probe_samples[0].ot_index, 4u);
    EXPECT_EQ(s_pc_probe_samples[0].mode, 3u);
    EXPECT_EQ(s_pc_probe_samples[0].depth, 0xFFFFFFFEu);  // sign-extended
    EXPECT_EQ(s_pc_probe_samples[1].ot_index, 0xFFFFFFFFu);  // not a multiple of 4
    EXPECT_EQ(s.last_ot_index, 0xFFFFFFFFu);                  // no pointer
    debug_server_cyc_observe(0x80023098u);
    EXPECT_EQ(s.count, 3u);
}

// ---- draw-order fixes ----

TEST_F(Hooks, WoodClearFixClearsBit7OnlyWhenSwitchedOn) {
    bind();
    cpu.gpr[6] = 0x80040000u;
    ram_w(0x400B8u, 0x000000C1u);
    debug_server_cyc_observe(0x8006AB3Cu);
    EXPECT_EQ(ram_r(0x400B8u), 0xC1u);  // off by default

    setenv("PSX_QOV_WOOD_CLEAR80", "1", 1);
    psx_env_reset_cache_for_tests();
    debug_hooks_reset_for_tests();
    testing::internal::CaptureStdout();
    debug_server_cyc_observe(0x8006AB3Cu);
    debug_server_cyc_observe(0x8006AB3Cu);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "brevian: PSX_QOV_WOOD_CLEAR80 enabled\n");
    EXPECT_EQ(ram_r(0x400B8u), 0x41u);
    cpu.gpr[6] = 0;  // no object: nothing
    debug_server_cyc_observe(0x8006AB3Cu);
    EXPECT_EQ(ram_r(0x400B8u), 0x41u);
}

TEST_F(Hooks, SiblingLiftNeverLiftsTheSamePointerTwice) {
    bind();
    setenv("PSX_QOV_SIB_OT_LIFT", "-3x", 1);
    psx_env_reset_cache_for_tests();
    debug_hooks_reset_for_tests();
    cpu.gpr[7] = 0x800F1000u;
    testing::internal::CaptureStdout();
    debug_server_cyc_observe(0x80069CC4u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "brevian: PSX_QOV_SIB_OT_LIFT=-3\n");
    EXPECT_EQ(cpu.gpr[7], 0x800F1000u - 12);
    debug_server_cyc_observe(0x80069CC4u);  // the pointer this fix wrote
    EXPECT_EQ(cpu.gpr[7], 0x800F1000u - 12);
    cpu.gpr[7] = 0x800F2000u;
    debug_server_cyc_observe(0x80069CC4u);
    EXPECT_EQ(cpu.gpr[7], 0x800F2000u - 12);
}

TEST_F(Hooks, WoodBatchBlocksReportTheirOrderingTables) {
    bind();
    cpu.gpr[5] = 0x800F4000u;
    debug_server_cyc_observe(0x8006AD08u);
    EXPECT_EQ(psx_qov_wood_batch_ot(), 0x800F4000u);
    cpu.gpr[6] = 0x80040000u;
    ram_w(0x400E4u, 0x800F5000u);
    debug_server_cyc_observe(0x8006ACFCu);
    EXPECT_EQ(psx_qov_wood_batch_ot(), 0x800F5000u);
}

// ---- this title's register trace ----

TEST_F(Hooks, CalleeSavedRegistersAreComparedPerThread) {
    bind();
    ram_w(0x108u, 0x80000200u);  // process control block
    ram_w(0x200u, 0x8000E040u);  // current TCB
    for (int i = 0; i < 8; i++) cpu.gpr[16 + i] = 0x50u + (uint32_t)i;
    debug_server_log_call_entry(0x800171D4u);
    debug_server_log_call_entry(0x800171D4u);
    cpu.gpr[17] = 0x99u;
    debug_server_log_call_entry(0x8001A51Cu);
    debug_server_log_call_entry(0x80017000u);  // not traced
    ram_w(0x200u, 0x8000F000u);                // a TCB outside the kernel's table
    debug_server_log_call_entry(0x800171D4u);
    ASSERT_EQ(s_sreg_trace_seq, 3u);
    EXPECT_EQ(s_sreg_trace[0].reason, 6);  // first sight of the thread
    EXPECT_EQ(s_sreg_trace[1].reason, 4);
    EXPECT_EQ(s_sreg_trace[1].prev_s[1], 0x51u);
    EXPECT_EQ(s_sreg_trace[2].reason, 6);
    EXPECT_EQ(s_sreg_trace[2].tcb, 0x8000E040u);
    EXPECT_EQ(s_sreg_trace[2].s[1], 0x99u);
}

// A record written over an earlier lap's slot keeps nothing of it: what the
// record leaves out (no task, no object, blocks past the end of RAM) reads
// zero.
TEST_F(Hooks, RecordsOverAnEarlierLapKeepNothingOfIt) {
    bind();
    ram_w(0x108u, 0x80000200u);  // process control block
    ram_w(0x200u, 0x8000E040u);  // current TCB; no task at 0x1F8000D4
    // Three event control blocks, the last one running past the end of RAM.
    ram_w(0x120u, 0x801FFFC0u);
    ram_w(0x124u, 84u);
    ram_w(0x1FFFC0u, 0xE1000000u);
    ram_w(0x1FFFDCu, 0xE2000000u);
    std::memset(&s_sreg_trace[0], 0xFF, sizeof s_sreg_trace[0]);
    std::memset(&s_call_focus[0], 0xFF, sizeof s_call_focus[0]);
    std::memset(&s_evcb_ring[0], 0xFF, sizeof s_evcb_ring[0]);

    debug_server_log_call_entry(0x800171D4u);  // a register snapshot
    cpu.gpr[4] = 0;
    debug_server_log_call_entry(0x800694FCu);  // a focus function with no object
    dispatch(0x00001B44u, 0x80012340u);        // a kernel event delivery
    ASSERT_EQ(s_sreg_trace_seq, 1u);
    ASSERT_EQ(s_call_focus_seq, 1u);
    ASSERT_EQ(s_evcb_ring_seq, 1u);

    const SregTraceEntry& r = s_sreg_trace[0];
    EXPECT_EQ(r.tcb, 0x8000E040u);
    for (uint32_t v : {r.task_ptr, r.task_state, r.task_mode, r.task_submode}) EXPECT_EQ(v, 0u);
    const CallFocusEntry& f = s_call_focus[0];
    EXPECT_EQ(f.func_addr, 0x800694FCu);
    for (uint32_t v : {f.obj, f.obj_10, f.obj_30, f.obj_30_0, f.obj_30_1, f.obj_44, f.obj_e6, f.obj_ea})
        EXPECT_EQ(v, 0u);
    const EvCBSnapshot& e = s_evcb_ring[0];
    ASSERT_EQ(e.entry_count, 3u);
    EXPECT_EQ(e.entries[0].cls, 0xE1000000u);
    EXPECT_EQ(e.entries[1].cls, 0xE2000000u);
    const EvCBRec& past = e.entries[2];
    for (uint32_t v : {past.cls, past.status, past.spec, past.mode, past.fhandler, past.pad1, past.pad2})
        EXPECT_EQ(v, 0u);
}

// ---- generated code drives the hooks ----

TEST_F(Hooks, GeneratedCodeReportsCallsDispatchesAndLeaders) {
    bind();
    std::string err;
    auto exe = Brevian::PS1ExeParser::parse_file(BRV_GUEST_SMOKE_EXE, err);
    ASSERT_TRUE(exe) << err;
    cyc_watch_arm(exe->header.initial_pc, 0, 1024);  // the entry's leader
    uint32_t entry = 0;
    run_generated_smoke(&cpu, &entry);
    EXPECT_EQ(entry, exe->header.initial_pc);
    EXPECT_GT(s_fn_direct_seen, 0u);
    EXPECT_GT(crash_trace_dispatch_seq_get(), 0u);
    EXPECT_NE(g_psx_last_fn_entry, 0u);
    EXPECT_GT(s_cyc_watch_hits, 0u);
}

}  // namespace
