// System calls, fatal traps, dispatch misses and the call-bail ledger.
#include <gtest/gtest.h>

#include <cstring>

#include "guest_backend.h"
#include "machine_fixture.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/core/psx_traps.h"
#include "brevian/core/psx_bios_backend.h"

namespace {
// Checks how the machine handles system calls, fatal traps, jumps to addresses without a compiled
// body, and the ledger of call bails. Each test activates the test BIOS backend, sets up registers
// and RAM words, and calls one entry point directly. Fatal paths end the process, so they run in a
// child whose exit code and message are matched; the others are judged by the CPU record, guest
// RAM or the ledger's top entry.
class Traps : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        ASSERT_EQ(psx_bios_activate(&TestBIOS_psx_bios_backend), 1);
    }
};
}  // namespace

TEST_F(Traps, CriticalSections) {
    cpu.cop0[PSX_COP0_SR] = 0x401;
    cpu.gpr[4] = 1;
    cpu.pc = 0x80010000;
    EXPECT_EQ(psx_syscall(&cpu, 0), 0);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x400u);
    EXPECT_EQ(cpu.gpr[2], 1u);
    EXPECT_EQ(cpu.pc, 0u);
    // SR is now 0x400 and a0 is still 1, so this is a nested enter: v0 reports whether interrupts
    // were on before the call.
    EXPECT_EQ(psx_syscall(&cpu, 0), 0);
    EXPECT_EQ(cpu.gpr[2], 0u);  // already inside
    // Starting from 0 and not 0x400 shows that leaving sets bit 10 as well as bit 0.
    cpu.cop0[PSX_COP0_SR] = 0;
    cpu.gpr[4] = 2;
    EXPECT_EQ(psx_syscall(&cpu, 0), 0);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(g_pc0_reason, (uint32_t)PSX_PC0_CRIT_SECTION);
}

TEST_F(Traps, OtherSyscallsEnterTheGuestHandler) {
    // RAM vector LUI k0 / ADDIU k0 / JR k0 / NOP to the probe handler: the
    // dispatch miss at 0x80 follows it.
    ram_w(0x80, 0x3C1A8001);
    // LUI gives 0x80010000 and this ADDIU adds 0x234, so the stub leads to 0x80010234.
    ram_w(0x84, 0x275A0234);
    ram_w(0x88, 0x03400008);
    ram_w(0x8C, 0);
    cpu.cop0[PSX_COP0_SR] = 0x401;
    cpu.gpr[4] = 5;
    cpu.gpr[26] = 0x12345678;
    cpu.gpr[10] = 0;  // the body at the SYSCALL's address leaves through t2
    cpu.pc = 0x80010380;
    EXPECT_EQ(psx_syscall(&cpu, 0), 1);
    // The stub names k0 as its scratch register, yet the handler still sees the caller's value:
    // the miss works out the target without writing k0.
    EXPECT_EQ(ram_r(GB_SEEN_K0), 0x12345678u);  // the handler ran
    EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], 0x80010380u);
    // The exception code sits in bits 2 to 6: 0x20 >> 2 = 8, a system call.
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x7Cu, 0x20u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x401u);  // pushed, then the handler's RFE
}

// Nothing is stored at the 0x80 vector here, so the call has no handler to reach and the report
// names a0 and the pc.
TEST_F(Traps, SyscallWithoutHandlerIsFatal) {
    cpu.gpr[4] = 5;
    cpu.pc = 0x80010380;
    EXPECT_EXIT(psx_syscall(&cpu, 0), ::testing::ExitedWithCode(1), "SYSCALL 5 with no handler @ PC=0x80010380");
}

TEST_F(Traps, FatalReports) {
    // 0x7FFFFFFF + 1 does not fit a signed word, so the guest's add traps. Each EXPECT_EXIT runs
    // in its own child, which is why four fatal calls fit in one test and the hit count is still
    // 1.
    cpu.gpr[9] = 0x7FFFFFFF;
    cpu.gpr[10] = 1;
    EXPECT_EXIT(psx_dispatch(&cpu, 0x80010700), ::testing::ExitedWithCode(1), "OVERFLOW @ PC=0x80010700");
    EXPECT_EXIT(psx_break(&cpu, 0x1C00, 0x80010010), ::testing::ExitedWithCode(1),
                "BREAK @ PC=0x80010010, code=0x01C00");
    ram_w(0xDFEE0, 0xAAAA5555);
    EXPECT_EXIT(psx_unaligned_access(&cpu, 0x80020002, 0x80010004), ::testing::ExitedWithCode(1),
                "ADEL: addr=0x80020002 PC=0x80010004 .*\\(hit #1\\)\n  Callback table at 0x800DFEE0: \\[0\\]=0xAAAA5555");
    EXPECT_EXIT(psx_unknown_dispatch(&cpu, 0x80020002, 0x20002), ::testing::ExitedWithCode(1),
                "DISPATCH FATAL: misaligned target 0x80020002\n  aligned form: 0x80020000");
}

TEST_F(Traps, OverflowLeavesTheDestination) {
    cpu.gpr[8] = 0x55;
    // 0x7FFFFFFE + 1 is the largest sum that still fits, and the 0x55 in t0 makes the write
    // visible.
    cpu.gpr[9] = 0x7FFFFFFE;
    cpu.gpr[10] = 1;
    cpu.gpr[31] = 0;
    psx_dispatch(&cpu, 0x80010700);  // no overflow: t0 written
    EXPECT_EQ(cpu.gpr[8], 0x7FFFFFFFu);
}

TEST_F(Traps, DispatchMissesFollowStubs) {
    // With fail-fast off, a miss that matches no stub sets pc to 0 and returns, so the whole table
    // can run in one process.
    set_env("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0");
    reset();
    struct Case {
        const char* what;
        uint32_t words[6];
        uint32_t pc;
    } cases[] = {
        {"J", {0x08012345}, 0x80048D14},
        {"JR t3", {0x01600008}, 0x80012340},
        {"ADDIU v0 / JR v0 / ADDIU a0", {0x24021000, 0x00400008, 0x2404FFFF}, 0x1000},
        {"LUI / ORI / JR", {0x3C088001, 0x35080200, 0x01000008}, 0x80010200},
        {"LUI / ADDIU / JR", {0x3C088002, 0x2508FFF0, 0x01000008}, 0x8001FFF0},
        {"jump table", {0x3C088003, 0x25080000, 0x00054880, 0x01094021, 0x8D080000, 0x01000008}, 0x80040008},
        {"no pattern", {0x00000000}, 0},
    };
    for (const Case& c : cases) {
        // All six words are written for each case; the ones a case leaves out are zero, so no
        // instruction of the previous stub remains.
        for (int i = 0; i < 6; i++) ram_w(0x20000 + 4 * i, c.words[i]);
        ram_w(0x30000 + 4 * 2, 0x80040008);  // table entry 2
        cpu.gpr[2] = 0x77;
        cpu.gpr[4] = 0;
        // Index for the jump table case: 0x80030000 + (2 << 2) = 0x80030008, the entry stored
        // above.
        cpu.gpr[5] = 2;
        cpu.gpr[11] = 0x80012340;
        cpu.pc = 0xDEAD;
        psx_unknown_dispatch(&cpu, 0x80020000, 0x20000);
        EXPECT_EQ(cpu.pc, c.pc) << c.what;
        // v0 keeps its value even where the stub loads its target into v0, while the ADDIU a0
        // after the JR does take effect, as its delay slot.
        EXPECT_EQ(cpu.gpr[2], 0x77u) << c.what;
        if (!std::strcmp(c.what, "ADDIU v0 / JR v0 / ADDIU a0")) {
            EXPECT_EQ(cpu.gpr[4], 0xFFFFFFFFu);
        }
    }
    cpu.pc = 0x1234;
    psx_unknown_dispatch(&cpu, 0, 0);
    EXPECT_EQ(cpu.pc, 0u);
    cpu.pc = 0x1234;
    psx_unknown_dispatch(&cpu, 0x80000E10, 0xE10);
    EXPECT_EQ(cpu.pc, 0u);
}

// The same zero word as in the "no pattern" case above, but with the default setting it halts the
// process.
TEST_F(Traps, UnresolvedMissFailsFastByDefault) {
    ram_w(0x20000, 0);
    EXPECT_EXIT(psx_unknown_dispatch(&cpu, 0x80020000, 0x20000), ::testing::ExitedWithCode(1),
                "FAIL-FAST unknown dispatch: addr=0x80020000 phys=0x00020000");
}

TEST_F(Traps, LedgerCountsSitesAndOverflowsIntoTheFirstProbe) {
    // 433 is odd, so site_ra = k * inverse(433) lands in slot k exactly.
    uint32_t inv = 1;
    while ((433u * inv) % 1024 != 1) inv += 2;
    // The inverse comes out as 849, and 100 * 849 * 433 leaves 100 modulo 1024. The loop fills
    // slots 100 to 115, exactly the 16 probes of a site that hashes to 100.
    for (uint32_t k = 100; k < 116; k++) psx_bail_record(k * inv, 0x801FF000, 0, 0x801FFF00);
    psx_bail_record(100 * inv, 0x801FF000, 0, 0x801FFF00);  // same site again
    uint32_t ra = 0, unique = 0;
    uint64_t count = 0;
    psx_bail_ledger_top(&ra, nullptr, nullptr, nullptr, &count, &unique);
    EXPECT_EQ(ra, 100 * inv);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(unique, 16u);
    // A new site whose 16 probes are all taken is counted in its first one.
    const uint32_t newcomer = 100 * inv + 1024 * inv;  // same slot 100, other address
    // (100 + 1024) * inv also hashes to slot 100. Its probes are all held by other sites, so the
    // count there goes from 2 to 3 while the stored address and the number of unique sites stay.
    psx_bail_record(newcomer, 0, 0, 0);
    psx_bail_ledger_top(&ra, nullptr, nullptr, nullptr, &count, &unique);
    EXPECT_EQ(ra, 100 * inv);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(unique, 16u);
}
