// The parity and device traces armed from the environment under psxtool
// boot: the kernel's thread switches are yields, dispatches are recorded, and
// a dispatch of the trigger freezes the trace.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tool_run.h"

namespace {

std::string line_starting(const std::string& out, const std::string& prefix) {
    size_t at = out.find("\n" + prefix);
    if (at == std::string::npos) return "";
    at++;
    return out.substr(at, out.find('\n', at) - at);
}

uint32_t exe_entry(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    unsigned char h[0x14] = {};
    const size_t n = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    return n == sizeof h ? (uint32_t)h[0x10] | h[0x11] << 8 | h[0x12] << 16 | (uint32_t)h[0x13] << 24 : 0;
}

const std::string kBoot = std::string(PSXTOOL_PATH) + " boot --frames 600 --exe " BIOS_KERNEL_EXE;

TEST(ParityTraceGuest, KernelThreadSwitchesAreYieldsAndDispatchesAreRecorded) {
    ToolRun r = run_tool("PSX_PARITY_TRACE=1 PSX_PARITY_TCB=0 PSX_PARITY_TRIGGER=0 PSX_PARITY_WATCH=0x80010000 " +
                         kBoot);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("brevian: parity trace ARMED tcb=0x00000000 trigger=0x00000000 (1 watch)\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("brevian: device-event trace ARMED\n"), std::string::npos);
    EXPECT_NE(r.out.find("mailbox=DONE exit=0"), std::string::npos) << r.out;
    const std::string p = line_starting(r.out, "parity_trace ");
    EXPECT_NE(p.find(" frozen=0 dispatch="), std::string::npos) << p;
    // The program switches to its second thread and back, twice.
    EXPECT_NE(p.find(" yield=4"), std::string::npos) << p;
    const std::string y = line_starting(r.out, "parity_last_yield ");
    EXPECT_NE(y.find(" tcb=0x"), std::string::npos) << r.out;
    EXPECT_EQ(y.find(" tcb=0x00000000"), std::string::npos) << y;
    const std::string d = line_starting(r.out, "device_trace ");
    EXPECT_NE(d.find(" vblank="), std::string::npos) << d;
}

TEST(ParityTraceGuest, DispatchOfTheTriggerFreezesTheTrace) {
    const uint32_t entry = exe_entry(BIOS_KERNEL_EXE);
    ASSERT_NE(entry, 0u);
    char env[160];
    std::snprintf(env, sizeof env, "PSX_PARITY_TRACE=1 PSX_PARITY_TCB=0 PSX_PARITY_TRIGGER=0x%08X ", entry);
    ToolRun r = run_tool(env + kBoot);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("(6 watch)"), std::string::npos) << r.out;  // this title's watch list
    const std::string p = line_starting(r.out, "parity_trace ");
    EXPECT_NE(p.find(" frozen=1 "), std::string::npos) << p;
    EXPECT_NE(p.find(" trigger=1"), std::string::npos) << p;
    EXPECT_EQ(p.find(" yield="), std::string::npos) << p;  // the switches come after the entry

    // Only PSX_DEVTRACE: the device trace alone.
    r = run_tool("PSX_DEVTRACE=1 " + kBoot);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("parity"), std::string::npos) << r.out;
    EXPECT_NE(line_starting(r.out, "device_trace ").find(" vblank="), std::string::npos) << r.out;
}

}  // namespace
