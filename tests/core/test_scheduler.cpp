// Run loop and guest threads, in both thread modes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "guest_backend.h"
#include "machine_fixture.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/core/psx_traps.h"
#include "brevian/core/psx_bios_backend.h"

namespace {
// Drives the run loop and the thread-switch system call over a thread table built by hand in guest
// RAM. The Threads tests run once with the HLE scheduler and once with fibers: the fixture makes
// thread 0 current and gives thread 1 a resume address, and the checks read the outcome from the
// CPU record, the TCBs and the marks in RAM. The other tests cover context save and restore, the
// fiber stack size and the fiber limit.
constexpr uint32_t kPcb = 0x80000200, kTcbBase = 0x80003000;
constexpr uint32_t tcb(int i) { return kTcbBase + 192u * (uint32_t)i; }

// A missing file gives an empty string, so a report that was not written shows up as a failed
// comparison.
std::string crash_text() {
    std::ifstream f(std::string(psx_exe_dir()) + "/psx_crash.txt");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class Threads : public Machine, public ::testing::WithParamInterface<const char*> {
protected:
    // The mode goes into the environment before the base setup, so that the machine already comes
    // up under it.
    void SetUp() override {
        set_env("PSX_HLE_SCHEDULER", GetParam());
        Machine::SetUp();
        ASSERT_EQ(psx_bios_activate(&TestBIOS_psx_bios_backend), 1);
        ram_w(0x108, kPcb);
        ram_w(0x110, kTcbBase);
        ram_w(0x114, 192u * 40);
        current(tcb(0));
        thread(0, 0x4000, 0x80010500);
        w(tcb(0) + 8 + 4 * 31, 0x80010540);  // A's ra: where it resumes
        thread(1, 0x4000, 0x80010600);
        ram_w(GB_SWITCH_TO, tcb(1));
        cpu.cop0[PSX_COP0_SR] = 0x401;
    }
    void w(uint32_t addr, uint32_t v) { ram_w(addr & 0x1FFFFF, v); }
    uint32_t r(uint32_t addr) { return ram_r(addr & 0x1FFFFF); }
    void current(uint32_t t) { w(kPcb, t); }
    // Saved registers start at offset 8, so the resume pc at 136 follows register 31 (8 + 4 * 32).
    // A restore pops the saved SR: 0x404 becomes 0x401, with interrupts on.
    void thread(int i, uint32_t status, uint32_t resume) {
        w(tcb(i), status);
        w(tcb(i) + 136, resume);
        w(tcb(i) + 148, 0x404);  // saved SR: IEc pushed
    }
    bool hle() { return GetParam()[0] == '1'; }
};
}  // namespace

TEST_P(Threads, YielderResumesAtItsSavedRa) {
    ASSERT_EQ(psx_hle_scheduler_enabled(), hle() ? 1 : 0);
    psx_scheduler_run(&cpu);
    EXPECT_EQ(ram_r(GB_B_MARK), 0xBu);
    EXPECT_EQ(ram_r(GB_A_RESUMED), 0xAu);
    EXPECT_EQ(r(tcb(0) + 136), 0x80010540u);  // A saved with resume = its ra
    EXPECT_EQ(g_sched_escape.reason, PSX_RUN_GUEST_EXIT);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_P(Threads, SwitchToTheRunningThreadReturnsZero) {
    cpu.gpr[4] = 3;
    cpu.gpr[5] = tcb(0);
    cpu.pc = 0x8001050C;
    EXPECT_EQ(psx_syscall(&cpu, 0), 0);
    EXPECT_EQ(cpu.pc, hle() ? 0x8001050Cu : 0u);  // fiber mode also clears pc
    EXPECT_EQ(r(kPcb), tcb(0));
}

TEST_P(Threads, TargetNotInUseDoesNotSwitch) {
    thread(2, 0x1000, 0x80010600);
    // t1 is 0x99 in the TCB and 0x11 in the CPU, so its value after the call tells whether the
    // registers were reloaded from the older save.
    w(tcb(0) + 8 + 4 * 9, 0x99);  // A's t1 as saved
    cpu.gpr[4] = 3;
    cpu.gpr[5] = tcb(2);
    cpu.gpr[9] = 0x11;
    cpu.gpr[31] = 0x80010540;
    EXPECT_EQ(psx_syscall(&cpu, 0), 1);
    EXPECT_EQ(r(kPcb), tcb(0));
    if (hle()) {
        EXPECT_EQ(cpu.pc, 0x80010500u);  // back to the current thread's saved state
        EXPECT_EQ(cpu.gpr[9], 0x99u);
    } else {
        // Fiber mode saves the running thread before it looks at the target:
        // the refused call returns to its ra with the thread's own registers.
        EXPECT_EQ(cpu.pc, 0x80010540u);
        EXPECT_EQ(cpu.gpr[9], 0x11u);
    }
    // Both modes end at the same SR: HLE pops the fixture's 0x404, while fiber mode first saves
    // the live 0x401 as 0x404 and then pops that.
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x401u);
    // An address that is not a TCB at all takes the same path.
    cpu.gpr[4] = 3;
    cpu.gpr[5] = tcb(1) + 4;
    EXPECT_EQ(psx_syscall(&cpu, 0), 1);
    EXPECT_EQ(r(kPcb), tcb(0));
}

TEST_P(Threads, QuitRequestLeavesTheRunLoop) {
    ram_w(0x108, 0);  // no thread table: the loop runs at cpu->pc
    cpu.pc = 0x80010000;
    cpu.gpr[31] = 0;
    // The quit is raised from inside the device service, so the escape skips that service's normal
    // way out. The run loop has to put the in-service flag and the dispatch depth back to 0.
    psx_set_midframe_audio_pump([] { psx_request_tcp_quit(); });
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_sched_escape.reason, PSX_RUN_TCP_QUIT);
    EXPECT_EQ(psx_tcp_quit_requested(), 1);
    EXPECT_EQ(psx_in_device_service, 0);  // repaired after the escape
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    // The pump is global state; left set, it would ask for a quit in later tests too.
    psx_set_midframe_audio_pump(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modes, Threads, ::testing::Values("1", "0"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param[0] == '1' ? "Hle" : "Fibers");
                         });

TEST_F(Machine, ContextSaveAndRestore) {
    ram_w(0x110, kTcbBase);
    ram_w(0x114, 192u * 4);
    for (uint32_t i = 1; i < 32; i++) cpu.gpr[i] = 0x100 + i;
    cpu.hi = 7;
    cpu.lo = 8;
    cpu.cop0[PSX_COP0_SR] = 0x3D;
    cpu.cop0[PSX_COP0_CAUSE] = 0x20;
    psx_save_context_to_tcb(&cpu, tcb(1), 0x80010600);
    EXPECT_EQ(ram_r((tcb(1) + 8 + 4 * 26) & 0x1FFFFF), 0u);  // k0 is not saved
    EXPECT_EQ(ram_r((tcb(1) + 148) & 0x1FFFFF), (0x3Du & ~0x3Fu) | ((0x3Du & 0xF) << 2));
    // With the registers cleared, the values checked below can only come from the TCB.
    for (uint32_t i = 1; i < 32; i++) cpu.gpr[i] = 0;
    EXPECT_EQ(psx_restore_context_from_tcb(&cpu, tcb(1)), 0x80010600u);
    EXPECT_EQ(cpu.gpr[26], 0x80010600u);  // k0 = the resume pc
    EXPECT_EQ(cpu.gpr[31], 0x11Fu);
    EXPECT_EQ(cpu.hi, 7u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x0Du);  // bits 4-5 cleared by the restore's pop
    EXPECT_EQ(psx_tcb_valid(&cpu, tcb(3)), 1);
    // The table holds slots 0 to 3 and ends at 0x80003300, which is tcb(4). The next address lies
    // inside the table but not on a 192-byte boundary.
    EXPECT_EQ(psx_tcb_valid(&cpu, tcb(4)), 0);
    EXPECT_EQ(psx_tcb_valid(&cpu, tcb(1) + 8), 0);
}

TEST_F(Machine, FiberStackSize) {
    // Unset and empty both give the default of 1024 KiB. A number below 256, even 0, is raised to
    // 256, and 257 shows that larger sizes are not rounded.
    struct Case {
        const char* value;
        size_t kib;
    } cases[] = {{nullptr, 1024}, {"", 1024}, {"100", 256}, {"0", 256}, {"257", 257}, {"2048", 2048}};
    for (const Case& c : cases) {
        if (c.value)
            set_env("PSX_FIBER_STACK_KB", c.value);
        else
            unsetenv("PSX_FIBER_STACK_KB");
        reset();
        EXPECT_EQ(psx_fiber_stack_bytes(), c.kib * 1024) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(Machine, ThirtyThirdFiberHalts) {
    set_env("PSX_HLE_SCHEDULER", "0");
    reset();
    // The child process writes the report to disk, where the parent can read it; an old file must
    // not pass for the new one.
    std::remove((std::string(psx_exe_dir()) + "/psx_crash.txt").c_str());
    ram_w(0x108, kPcb);
    ram_w(0x110, kTcbBase);
    ram_w(0x114, 192u * 40);
    for (int i = 0; i < 40; i++) ram_w((tcb(i) & 0x1FFFFF), 0x4000);
    EXPECT_EXIT(
        {
            for (int i = 1; i < 40; i++) {
                // Thread 0 is made current again before each call, so every pass switches to a
                // thread that has not run yet and needs a fiber of its own. Reaching exit(0) would
                // fail the test.
                ram_w(kPcb & 0x1FFFFF, tcb(0));
                cpu.gpr[4] = 3;
                cpu.gpr[5] = tcb(i);
                psx_syscall(&cpu, 0);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "BIOS thread fiber table full");
    EXPECT_EQ(crash_text(), "BIOS thread fiber table full\n");
}
