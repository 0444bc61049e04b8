// Cycle clock, batched charging and the load-delay model.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "machine_fixture.h"
#include "brevian/core/psx_cyc.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_memory.h"

namespace {
// The fixture reads time through psx_get_cycle_count(), which counts charges still waiting in a
// batch, so the tests can measure a single load or step without forcing a commit.
class Clock : public Machine {
protected:
    uint64_t mark = 0;
    void start() { mark = psx_get_cycle_count(); }
    // Each call moves the mark, so successive calls measure separate intervals. The subtraction is
    // unsigned: call start() after every reset(), or a clock that went back would give a huge
    // difference.
    uint64_t spent() {
        uint64_t now = psx_get_cycle_count();
        uint64_t d = now - mark;
        mark = now;
        return d;
    }
};
}  // namespace

TEST_F(Clock, RamLoadPaysAtOnceAndTheNextStepsAbsorb) {
    ram_w(0x100, 0x12345678);
    start();
    // The last argument is a register mask with bit r standing for register r, so 1u << 0 names
    // only register 0. Address 0x80000100 reaches the word that ram_w stored at RAM offset 0x100.
    EXPECT_EQ(psx_cyc_load_word(&cpu, 0x80000100, 8, 1u << 0), 0x12345678u);
    EXPECT_EQ(spent(), 1u + 7u);  // base + 5 + 2 (no load retired on this step)
    // Only the 5 wait cycles become credit. The extra 2 are charged but never given back.
    EXPECT_EQ(cpu.ld_absorb, 5u);
    EXPECT_EQ(cpu.ld_which_t, 8);

    // Retiring moves the 5 from ld_absorb into read_absorb[8]. The credit arrives too late for
    // this step, which therefore still pays 1; a ld_which_t of 32 then means that no load is
    // armed.
    psx_cyc_step(&cpu, 0);  // does not read t0: pays its base cycle, retires the load
    EXPECT_EQ(spent(), 1u);
    EXPECT_EQ(cpu.read_absorb[8], 5);
    EXPECT_EQ(cpu.read_absorb_which, 8);
    EXPECT_EQ(cpu.ld_which_t, 32);

    psx_cyc_step(&cpu, 0);  // paid from the credit
    EXPECT_EQ(spent(), 0u);
    EXPECT_EQ(cpu.read_absorb[8], 4);

    psx_cyc_step(&cpu, 1u << 8);  // naming t0 spends the rest of its credit
    EXPECT_EQ(cpu.read_absorb[8], 0);
    psx_cyc_step(&cpu, 0);
    EXPECT_EQ(spent(), 1u);  // the naming step still paid from the credit; after it the base is charged
}

TEST_F(Clock, BackToBackLoadsDropTheFirstCredit) {
    struct Case {
        const char* what;
        uint32_t rt1, rt2;
    } cases[] = {{"same register", 8, 8}, {"different register", 8, 9}};
    for (const Case& c : cases) {
        reset();
        start();
        // Each case starts from reset(), so this load finds nothing armed and pays the full 1 + 5
        // + 2. The second load then leaves no credit behind for rt1, whether or not it targets the
        // same register.
        psx_cyc_load_word(&cpu, 0x80000100, c.rt1, 1);
        EXPECT_EQ(spent(), 8u) << c.what;
        psx_cyc_load_word(&cpu, 0x80000104, c.rt2, 1);
        EXPECT_EQ(spent(), 1u + 5u) << c.what;  // a load retired (or was cancelled) on this step: no +2
        EXPECT_EQ(cpu.read_absorb[c.rt1], 0) << c.what;
        EXPECT_EQ(cpu.read_absorb_which, 0) << c.what;
        EXPECT_EQ(cpu.ld_which_t, c.rt2) << c.what;
    }
}

// Outside the scratchpad, ld_absorb is the cost less the base cycle and the final 2: a CD-ROM byte
// costs 1 + 2 + 6 + 2 = 11 and leaves 8. The scratchpad costs only the base and leaves no credit,
// yet the load is still armed. The mirrored address 0x00600102 is 3 * 0x200000 + 0x102, so it
// lands in the 2 MB of RAM.
TEST_F(Clock, SlowPathCostsByRegion) {
    struct Case {
        const char* what;
        uint32_t addr;
        int size;
        const char* mmio_wait;
        uint64_t cost;
        uint32_t ld_absorb;
    } cases[] = {
        {"scratchpad word", 0x1F800010, 4, nullptr, 1, 0},
        {"RAM byte", 0x80000101, 1, nullptr, 1 + 2 + 3 + 2, 5},
        {"RAM half", 0x00600102, 2, nullptr, 1 + 5 + 2, 5},  // fast path, mirror
        {"SPU word", 0x1F801C00, 4, nullptr, 1 + 2 + 36 + 2, 38},
        {"SPU half", 0x1F801C02, 2, nullptr, 1 + 2 + 16 + 2, 18},
        {"CD-ROM byte", 0x1F801800, 1, nullptr, 1 + 2 + 6 + 2, 8},
        {"timer word", 0x1F801100, 4, nullptr, 1 + 2 + 1 + 2, 3},
        {"GPU status", 0x1F801814, 4, nullptr, 1 + 2 + 1 + 2, 3},
        {"unlisted I/O", 0x1F801818, 4, nullptr, 1 + 2 + 0 + 2, 2},
        {"BIOS word", 0xBFC00000, 4, nullptr, 1 + 2 + 0 + 2, 2},
        {"SPU word, no I/O waits", 0x1F801C00, 4, "0", 1 + 2 + 2, 2},
    };
    for (const Case& c : cases) {
        // The setting outlives the reset() that follows it, and the loop does not put it back. A
        // case with a null mmio_wait must therefore come before the one that sets it, or it would
        // run with the waits turned off.
        if (c.mmio_wait) set_env("PSX_MMIO_WAIT", c.mmio_wait);
        reset();
        start();
        if (c.size == 4)
            psx_cyc_load_word(&cpu, c.addr, 9, 1);
        else if (c.size == 2)
            psx_cyc_load_half(&cpu, c.addr, 9, 1);
        else
            psx_cyc_load_byte(&cpu, c.addr, 9, 1);
        EXPECT_EQ(spent(), c.cost) << c.what;
        EXPECT_EQ(cpu.ld_absorb, c.ld_absorb) << c.what;
        EXPECT_EQ(cpu.ld_which_t, 9) << c.what;
    }
}

// The total is 6, against 8 for a first RAM word load into a CPU register. The word goes to the
// GTE, so no CPU register is armed and later steps get no credit from it.
TEST_F(Clock, Lwc2PaysNoBaseCycle) {
    start();
    psx_cyc_lwc2_read(&cpu, 0x80000200);
    EXPECT_EQ(spent(), 1u + 3u + 2u);
    EXPECT_EQ(cpu.ld_which_t, 32);
}

TEST_F(Clock, PollProofPadsSlowRamLoads) {
    // The trailing letter checks that the leading number is used and the rest ignored: the RAM
    // byte load goes from 8 to 11 cycles.
    set_env("PSX_POLL_PROOF", "3x");
    reset();
    start();
    psx_cyc_load_byte(&cpu, 0x80000100, 9, 1);
    EXPECT_EQ(spent(), 8u + 3u);
    psx_cyc_load_byte(&cpu, 0x1F800000, 9, 1);  // scratchpad: never padded
    EXPECT_EQ(spent(), 1u);
}

// With the model off, loads still return their data but charge nothing and arm no register. Plain
// steps keep paying their base cycle.
TEST_F(Clock, LoadTimingOffChargesNothingForLoads) {
    set_env("PSX_LOAD_DELAY", "0");
    reset();
    ram_w(0x100, 77);
    start();
    EXPECT_EQ(psx_cyc_load_word(&cpu, 0x80000100, 8, 1), 77u);
    psx_cyc_load_byte(&cpu, 0x1F801C00, 8, 1);
    EXPECT_EQ(spent(), 0u);
    EXPECT_EQ(cpu.ld_which_t, 32);
    psx_cyc_step(&cpu, 0);
    EXPECT_EQ(spent(), 1u);
}

TEST_F(Clock, BatchFlushesAt64Cycles) {
    // Servicing first moves the deadline far beyond the 128 cycles used here, so only the 64-cycle
    // limit can cause a commit. With the deadline left at 0, every charge would commit at once.
    psx_devices_service_to_now();  // deadline 0x4000 away
    ASSERT_EQ(psx_next_service_cycle, 0x4000u);
    for (int i = 0; i < 63; i++) psx_cyc_charge(1);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(g_psx_cyc_batch, 63u);
    EXPECT_EQ(psx_get_cycle_count(), 63u);  // reading commits nothing
    EXPECT_EQ(psx_cycle_count, 0u);
    psx_cyc_charge(1);
    EXPECT_EQ(psx_cycle_count, 64u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    psx_cyc_charge(64);  // a new batch reaching its limit commits at once
    EXPECT_EQ(psx_cycle_count, 128u);
}

TEST_F(Clock, BatchNeverPassesTheDeadline) {
    psx_devices_service_to_now();
    // A deadline nearer than the 64-cycle limit cuts the batch short: nine charges stay pending,
    // and the tenth brings the total to 10 and commits.
    psx_next_service_cycle = 10;
    for (int i = 0; i < 9; i++) psx_cyc_charge(1);
    EXPECT_EQ(psx_cycle_count, 0u);
    psx_cyc_charge(1);
    EXPECT_EQ(psx_cycle_count, 10u);
    EXPECT_EQ(psx_devices_synced_cycle(), 10u);  // the commit reached the deadline and serviced
}

TEST_F(Clock, UnsetDeadlineCommitsEveryCharge) {
    // No service has run yet, so the deadline is still 0 and any charge has already reached it.
    // Even 3 cycles cannot wait in the batch.
    ASSERT_EQ(psx_next_service_cycle, 0u);
    psx_cyc_charge(3);
    EXPECT_EQ(psx_cycle_count, 3u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

// Bodies nest by a counter. While it is above zero the 64-cycle limit does not flush, so all 100
// charges stay in the batch until the second end brings the counter to 0.
TEST_F(Clock, BodiesDeferUntilTheOutermostExit) {
    psx_devices_service_to_now();
    psx_cyc_bb_defer_begin();
    psx_cyc_bb_defer_begin();
    for (int i = 0; i < 100; i++) psx_cyc_charge(1);
    psx_cyc_bb_defer_end();
    EXPECT_EQ(psx_cycle_count, 0u);  // an inner body's exit does not flush
    EXPECT_EQ(g_psx_cyc_batch, 100u);
    psx_cyc_bb_defer_end();
    EXPECT_EQ(psx_cycle_count, 100u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST_F(Clock, LocalAccumulatorCollectsAndPublishes) {
    psx_devices_service_to_now();
    uint32_t acc = 0;
    // While this pointer is set, charges go to acc and not to the shared batch, and
    // psx_get_cycle_count() adds them in. Publishing commits and zeroes acc but leaves the pointer
    // installed.
    g_psx_cyc_local_acc = &acc;
    psx_cyc_charge(5);
    EXPECT_EQ(acc, 5u);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(psx_get_cycle_count(), 5u);
    psx_cyc_local_publish();
    EXPECT_EQ(acc, 0u);
    EXPECT_EQ(psx_cycle_count, 5u);
    EXPECT_EQ(g_psx_cyc_local_acc, &acc);
    acc = PSX_CYC_LOCAL_ACC_CAP - 1;
    psx_cyc_charge(5);  // would pass the cap: the old value is committed first
    EXPECT_EQ(psx_cycle_count, 5u + PSX_CYC_LOCAL_ACC_CAP - 1);
    EXPECT_EQ(acc, 5u);
    // acc lives on this test's stack, so the pointer must be cleared before returning, or a later
    // charge would write through a dangling address.
    g_psx_cyc_local_acc = nullptr;
}

// Latency follows the number of significant bits: up to 11 give 7, 12 to 20 give 10, and 21 or
// more give 14. Signed negatives are complemented first, so 0xFFFFFFFF gives 7 signed but 14
// unsigned.
TEST_F(Clock, MultiplyLatencyByOperandBits) {
    struct Case {
        bool is_signed;
        uint32_t x;
        uint32_t latency;
    } cases[] = {
        {true, 0xFFFFFFFFu, 7},   // -1: ones' complement 0
        {true, 0x00100000u, 14},  // 21 bits
        {false, 0x000FFFFFu, 10}, // 20 bits
        {true, 0x000007FFu, 7},   // 11 bits
        {true, 0x00000800u, 10},  // 12 bits
        {true, 0xFFFFF7FFu, 10},  // -0x801: complement 0x800
        {true, 0x80000000u, 14},
        {false, 0xFFFFFFFFu, 14},
        {false, 0u, 7},
    };
    for (const Case& c : cases) {
        uint32_t got = c.is_signed ? psx_mult_latency_s((int32_t)c.x) : psx_mult_latency_u(c.x);
        EXPECT_EQ(got, c.latency) << std::hex << c.x << (c.is_signed ? " signed" : " unsigned");
    }
}

TEST_F(Clock, MuldivStall) {
    psx_devices_service_to_now();
    psx_muldiv_set(&cpu, 1);
    psx_muldiv_stall(&cpu);  // a one-cycle wait is never charged
    EXPECT_EQ(psx_get_cycle_count(), 0u);
    EXPECT_EQ(cpu.muldiv_ts_done, 0u);

    // The result is due at cycle 14 and the clock stands at 4, so the stall charges 10. The wait
    // also uses up the 3 cycles of credit in slot 0, but that does not shorten it.
    psx_muldiv_set(&cpu, 14);
    psx_advance_cycles(4);
    cpu.read_absorb[0] = 3;
    psx_muldiv_stall(&cpu);
    EXPECT_EQ(psx_cycle_count, 14u);
    EXPECT_EQ(cpu.read_absorb[0], 0);
    psx_muldiv_stall(&cpu);  // ready: nothing more
    EXPECT_EQ(psx_cycle_count, 14u);
}

TEST_F(Clock, GteLatencyAndRead) {
    psx_devices_service_to_now();
    EXPECT_EQ(psx_gte_cmd_latency(0x0280030), 22);  // RTPT
    EXPECT_EQ(psx_gte_cmd_latency(0x3F), 38);
    EXPECT_EQ(psx_gte_cmd_latency(0x02), 0);
    // The first command is due at cycle 22. The second is issued at 2, waits 20 cycles, and is
    // then due at 22 + 4 = 26.
    psx_gte_set(&cpu, 22);
    psx_advance_cycles(2);
    psx_gte_set(&cpu, 4);  // waits for the previous command first
    EXPECT_EQ(psx_cycle_count, 22u);
    // The read waits the remaining 4 cycles and arms register 5 with those 4 as credit. The next
    // read finds the result ready, so it leaves no credit.
    psx_gte_read(&cpu, 5);
    EXPECT_EQ(psx_cycle_count, 26u);
    EXPECT_EQ(cpu.ld_absorb, 4u);
    EXPECT_EQ(cpu.ld_which_t, 5);
    psx_gte_read(&cpu, 6);
    EXPECT_EQ(cpu.ld_absorb, 0u);
}

// A run of plain instructions charged at once leaves the clock and the absorb
// state exactly as its steps one by one would, whenever psx_cyc_run_ok lets
// the fold happen; where it would not match, psx_cyc_run_ok refuses. The
// general fold (psx_cyc_fold, the credited register named anywhere or not)
// must match wherever psx_cyc_fold_ok lets it: with no load armed, in a body.
TEST_F(Clock, FoldedRunMatchesItsSteps) {
    struct Case {
        const char* what;
        uint8_t which, credit;  // register holding absorb credit and its amount
        uint8_t armed;          // armed load register (32 = none)
        bool in_body;
        // One mask per step, in order. The foldable flag below is the answer expected from
        // psx_cyc_run_ok alone; the general fold has its own condition, worked out in the loop.
        std::vector<uint32_t> masks;
        bool foldable;
    } cases[] = {
        {"no credit", 0, 0, 32, true, {1u << 2, 1u << 3 | 1u << 4, 1u << 2}, true},
        {"credit covers part", 8, 2, 32, true, {1u << 2, 1u << 3, 1u << 5, 1u << 6}, true},
        {"credit covers all", 8, 5, 32, true, {1u << 2, 1u << 3}, true},
        {"credit equals run", 9, 3, 32, true, {1u << 1, 1u << 2, 1u << 3}, true},
        {"register 0 named with credit in slot 0", 0, 4, 32, true, {1u, 1u | 1u << 7}, true},
        {"run names the credited register", 8, 5, 32, true, {1u << 2, 1u << 8}, false},
        {"credited register named by the first step", 8, 5, 32, true, {1u << 8, 1u << 2, 1u << 3}, false},
        {"named by the second step, credit larger", 8, 5, 32, true, {1u << 2, 1u << 8 | 1u << 3, 1u << 4}, false},
        {"named by the third step, credit smaller", 8, 1, 32, true, {1u << 2, 1u << 3, 1u << 8}, false},
        {"named twice", 12, 3, 32, true, {1u << 12, 1u << 3, 1u << 12 | 1u << 5}, false},
        {"a load is armed", 0, 0, 8, true, {1u << 2, 1u << 3}, false},
        {"outside a body", 0, 0, 32, false, {1u << 2, 1u << 3}, false},
    };
    struct State {
        // The 33 slots are registers 0 to 31 plus index 32, the value that stands for no load. The
        // memcpy below relies on cpu.read_absorb holding at least that many bytes.
        uint8_t absorb[33];
        uint8_t which, fudge, ld;
        uint64_t clock;
    };
    // Every form of a case must start from this same state. The batch starts at 7 so that a fold
    // has to add to pending cycles, not overwrite them.
    auto setup = [&](const Case& c) {
        reset();
        psx_devices_service_to_now();
        if (c.in_body) psx_cyc_bb_defer_begin();
        g_psx_cyc_batch = 7;
        for (int r = 1; r < 32; r++) cpu.read_absorb[r] = (uint8_t)(r % 3);  // stale credit elsewhere
        cpu.read_absorb_which = c.which;
        // This has to follow the loop above, which would otherwise replace the case's credit with
        // a stale value, such as 8 % 3 = 2 for register 8.
        cpu.read_absorb[c.which] = c.credit;
        cpu.ld_which_t = c.armed;
        cpu.ld_absorb = 5;
        cpu.read_fudge = 3;
    };
    auto state = [&]() {
        State s{};
        std::memcpy(s.absorb, cpu.read_absorb, sizeof s.absorb);
        s.which = cpu.read_absorb_which;
        s.fudge = cpu.read_fudge;
        s.ld = cpu.ld_which_t;
        s.clock = psx_get_cycle_count();
        return s;
    };
    auto same = [&](const State& folded, const State& stepped, const char* what, const char* form) {
        EXPECT_EQ(std::memcmp(folded.absorb, stepped.absorb, sizeof folded.absorb), 0) << what << form;
        EXPECT_EQ(folded.which, stepped.which) << what << form;
        EXPECT_EQ(folded.fudge, stepped.fudge) << what << form;
        EXPECT_EQ(folded.ld, stepped.ld) << what << form;
        EXPECT_EQ(folded.clock, stepped.clock) << what << form;
    };
    for (const Case& c : cases) {
        uint32_t all = 0;
        // Steps count from 1, so 0 means never named, and register 0 is left out. For masks {1u <<
        // 2, 1u << 8 | 1u << 3, 1u << 4}, k[2] is 1, k[3] and k[8] are 2, and k[4] is 3. The
        // uint8_t entries limit a run to 255 steps.
        uint8_t k[32] = {};  // first step naming each register
        for (size_t j = 0; j < c.masks.size(); j++) {
            all |= c.masks[j];
            for (int r = 1; r < 32; r++)
                if (!k[r] && (c.masks[j] >> r & 1)) k[r] = (uint8_t)(j + 1);
        }
        const uint32_t n = (uint32_t)c.masks.size();
        const bool general = c.armed == 32 && c.in_body;
        setup(c);
        // Both questions are asked before stepping, because the steps change the credit and the
        // armed load that the answers depend on.
        EXPECT_EQ(psx_cyc_run_ok(&cpu, all, n) != 0, c.foldable) << c.what;
        EXPECT_EQ(psx_cyc_fold_ok(&cpu, n) != 0, general) << c.what;
        for (uint32_t m : c.masks) psx_cyc_step(&cpu, m);
        const State stepped = state();
        if (c.foldable) {
            setup(c);
            psx_cyc_run(&cpu, n, all);
            same(state(), stepped, c.what, " (run)");
        }
        if (general) {
            setup(c);
            psx_cyc_fold(&cpu, n, all, k);
            same(state(), stepped, c.what, " (general fold)");
        }
        // setup() may have opened a body up to three times. Zeroing the counter closes them all
        // without flushing, so the next case does not start inside a body.
        if (c.in_body) g_psx_cyc_bb_defer = 0;
    }
}
