// BIOS call interception.
#include <gtest/gtest.h>

#include <string>

#include "guest_backend.h"
#include "machine_fixture.h"
#include "brevian/core/psx_bios_hle.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_bios_backend.h"

// Each row pairs a request with the plan it must give. A denied flag is set when something was
// asked for but its anchor is missing; the second row, which only lacks a game entry, sets none.
TEST(BiosHlePlan, FromRequestFlags) {
    struct Case {
        PsxBiosHleRequest req;
        PsxBiosHlePlan plan;
    } cases[] = {
        {{1, 0, 0, 0, 1, 1}, {0, 1, 1, 0}},  // no DeliverEvent anchor: calls denied, shell skipped
        {{0, 0, 1, 0, 0, 0}, {0, 0, 0, 0}},  // fast boot without a game entry: nothing
        {{1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}},  // keep the intro
        {{0, 0, 1, 0, 0, 1}, {0, 0, 0, 1}},  // no shell entry anchor
        {{1, 0, 0, 1, 1, 1}, {1, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        PsxBiosHlePlan p = psx_bios_hle_plan(c.req);
        EXPECT_EQ(p.call_hle, c.plan.call_hle);
        EXPECT_EQ(p.boot_skip, c.plan.boot_skip);
        EXPECT_EQ(p.call_hle_denied, c.plan.call_hle_denied);
        EXPECT_EQ(p.boot_skip_denied, c.plan.boot_skip_denied);
    }
}

namespace {
constexpr uint32_t kTable = 0x4000;  // RAM offset of the event blocks
// Machine with kernel-call interception on and an empty table of four event blocks. A handle is
// 0xF1000000 plus the block's index.
class Events : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        ASSERT_EQ(psx_bios_activate(&TestBIOS_psx_bios_backend), 1);
        // Set before configuring, because without this anchor the call tier is denied, as in the
        // first row of the plan test.
        psx_bios_image.deliver_event_ret = 0x80010380;  // an image with the return anchor
        psx_bios_hle_configure(1, 0);
        ASSERT_EQ(psx_bios_hle_enabled(), 1);
        ram_w(0x120, 0x80000000 | kTable);
        // The table size is in bytes: 28 * 4 = 112 makes four blocks of 28.
        ram_w(0x124, 28 * 4);
    }
    // Refers to live RAM, so each use sees what the last call wrote: 0 free, 0x1000 disabled,
    // 0x2000 enabled, 0x4000 delivered.
    uint32_t& status(int i) { return *(uint32_t*)(memory_get_ram_ptr() + kTable + 28 * i + 4); }
    // Makes a B0 call as a guest would: function number in t1, arguments in a0 to a3, result in
    // v0.
    uint32_t call(uint32_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        cpu.gpr[9] = fn;
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[7] = a3;
        // A junk value, so that a handler that forgets to set v0 cannot pass by luck.
        cpu.gpr[2] = 0xDEAD;
        EXPECT_EQ(bios_hle_dispatch(&cpu, 0xB0), 1) << "fn " << fn;
        return cpu.gpr[2];
    }
};
}  // namespace

TEST_F(Events, OpenUntilFull) {
    uint64_t before = psx_get_cycle_count();
    EXPECT_EQ(call(8, 0xF0000011, 0x20, 0x2000, 0), 0xF1000000u);
    // The cost is 6 cycles for each block looked at plus 40: 46 when the first block is free, 64
    // when all four are searched in vain.
    EXPECT_EQ(psx_get_cycle_count() - before, 6u * 1 + 40);
    EXPECT_EQ(status(0), 0x1000u);
    for (int i = 1; i < 4; i++) EXPECT_EQ(call(8, 0xF0000011, 0x20, 0x2000, 0), 0xF1000000u | i);
    before = psx_get_cycle_count();
    EXPECT_EQ(call(8, 0xF0000011, 0x20, 0x2000, 0), 0xFFFFFFFFu);
    EXPECT_EQ(psx_get_cycle_count() - before, 6u * 4 + 40);
    EXPECT_EQ(call(9, 0xF1000002), 1u);
    EXPECT_EQ(status(2), 0u);
}

// Walks one event through open, enable, deliver, test and disable. Mode 0x2000 has no handler, so
// delivery only marks the block, and the first successful test uses the mark up.
TEST_F(Events, DeliverThenTestOnce) {
    EXPECT_EQ(call(8, 0xF0000011, 0x20, 0x2000, 0), 0xF1000000u);
    EXPECT_EQ(call(12, 0xF1000000), 1u);
    EXPECT_EQ(status(0), 0x2000u);
    EXPECT_EQ(call(11, 0xF1000000), 0u);  // not delivered yet
    EXPECT_EQ(call(7, 0xF0000011, 0x21), 0u);  // other spec
    EXPECT_EQ(status(0), 0x2000u);
    EXPECT_EQ(call(7, 0xF0000011, 0x20), 0u);
    EXPECT_EQ(status(0), 0x4000u);
    EXPECT_EQ(call(11, 0xF1000000), 1u);
    EXPECT_EQ(call(11, 0xF1000000), 0u);
    EXPECT_EQ(call(13, 0xF1000000), 1u);
    EXPECT_EQ(status(0), 0x1000u);
}

TEST_F(Events, HandlesOutsideTheTableTouchNothing) {
    // Index 0x64 is 100, far past the four blocks. The word where its status would lie is made to
    // look delivered, so an unchecked index would make the test call answer 1, and enable or close
    // would overwrite it.
    const uint32_t beyond = kTable + 28 * 100 + 4;
    ram_w(beyond, 0x4000);
    EXPECT_EQ(call(11, 0xF1000064), 0u);
    // Enable and close answer 1 even for a handle they ignore.
    EXPECT_EQ(call(12, 0xF1000064), 1u);
    EXPECT_EQ(call(9, 0xF1000064), 1u);
    EXPECT_EQ(ram_r(beyond), 0x4000u);
}

TEST_F(Events, UnservedCallsGoToTheRecompiledBios) {
    cpu.gpr[9] = 0x0A;  // WaitEvent
    // 0 means the call was not served here and the recompiled BIOS must run it.
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0xB0), 0);
    // 27 is not a multiple of the 28-byte block, so even an open call is passed on.
    ram_w(0x124, 27);  // bad table size
    cpu.gpr[9] = 8;
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0xB0), 0);
    // The sequence number counts records from 0, so the newest is at seq - 1.
    const PsxHleCallEntry* e = psx_hle_ring_entry(psx_hle_ring_seq() - 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->route, PSX_HLE_ROUTE_LLE);
}

// No backend is active here: calls are recorded even when nothing intercepts them. A repeat of the
// last call only raises its count.
TEST_F(Machine, IdenticalCallsFoldIntoOneRecord) {
    cpu.gpr[9] = 0x3F;
    for (int i = 0; i < 1000; i++) EXPECT_EQ(bios_hle_dispatch(&cpu, 0xA0), 0);
    ASSERT_EQ(psx_hle_ring_seq(), 1u);
    EXPECT_EQ(psx_hle_ring_entry(0)->repeat, 1000u);
    EXPECT_EQ(psx_hle_ring_entry(0)->vector, 0xA0u);
    cpu.gpr[4] = 1;  // other arguments: a new record
    bios_hle_dispatch(&cpu, 0xA0);
    EXPECT_EQ(psx_hle_ring_seq(), 2u);
    // Only records 0 and 1 exist so far.
    EXPECT_EQ(psx_hle_ring_entry(5), nullptr);
}

TEST_F(Machine, ShellIsSkippedOnce) {
    ASSERT_EQ(psx_bios_activate(&TestBIOS_psx_bios_backend), 1);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);  // activation switches interception off
    // Kernel calls stay off and only the shell skip is on, which is why the backend name checked
    // at the end is still LLE.
    psx_bios_hle_configure(0, 1);
    ASSERT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
    cpu.gpr[31] = 0;
    psx_dispatch(&cpu, 0x80030000);
    EXPECT_EQ(ram_r(GB_SHELL_MARK), 0u);  // returned at once
    EXPECT_EQ(psx_hle_ring_entry(psx_hle_ring_seq() - 1)->route, PSX_HLE_ROUTE_BOOT);
    psx_dispatch(&cpu, 0x80030000);
    EXPECT_EQ(ram_r(GB_SHELL_MARK), 5u);  // the second call runs the real shell
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
}

// Mode 0x1000 runs a handler on delivery instead of marking the block. The handler runs inside the
// guest's own call, so the guest's return address must survive it.
TEST_F(Events, DeliverCallsTheHandlerAsANestedCall) {
    EXPECT_EQ(call(8, 0xF0000011, 0x20, 0x1000, 0x80010100), 0xF1000000u);  // handler: the callee body
    EXPECT_EQ(call(12, 0xF1000000), 1u);
    cpu.gpr[31] = 0x80012345;
    cpu.gpr[29] = 0x801FFF00;
    EXPECT_EQ(call(7, 0xF0000011, 0x20), 0u);
    EXPECT_EQ(ram_r(GB_CALLEE_MARK), 7u);
    EXPECT_EQ(cpu.gpr[31], 0x80012345u);  // restored after the call
    EXPECT_EQ(status(0), 0x2000u);        // a handler event stays enabled
}

TEST_F(Machine, StartUpMessages) {
    ASSERT_EQ(psx_bios_activate(&TestBIOS_psx_bios_backend), 1);
    testing::internal::CaptureStdout();
    // The same request as the first row of the plan test: kernel calls are denied, the shell skip
    // is granted, and each outcome gets its own line.
    PsxBiosHlePlan p = psx_bios_hle_apply_request({1, 0, 0, 0, 1, 1}, "TESTBIOS");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(p.call_hle_denied, 1);
    EXPECT_EQ(out,
              "brevian: bios_hle kernel-call tier unavailable on TESTBIOS (no DeliverEvent anchor); kernel calls stay "
              "LLE\n"
              "brevian: bios_backend=LLE (recompiled BIOS)  bios_boot=HLE (shell skipped)  image=TESTBIOS\n");
}
