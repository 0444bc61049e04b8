// The crossing probe's watch list: separators, number bases, unreadable
// tokens, the 32-entry cap and the environment variable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "psx_common.h"
#include "psx_interp_diag.h"

namespace {

std::vector<uint32_t> watched() {
    std::vector<uint32_t> v;
    for (int i = 0; i < dirty_ram_xprobe_watch_count(); i++) {
        uint32_t p = 0;
        EXPECT_EQ(dirty_ram_xprobe_watch_get(i, &p), 1);
        v.push_back(p);
    }
    return v;
}

class XprobeWatch : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        unsetenv("PSX_XPROBE_WATCH");
        reset();
    }
    void reset() {
        psx_env_reset_cache_for_tests();
        interp_diag_reset_for_tests();
    }
};

TEST_F(XprobeWatch, EnvironmentListGivesPhysicalAddresses) {
    setenv("PSX_XPROBE_WATCH", "0x8001A954, 0x80046264;0x80010000", 1);
    reset();
    EXPECT_EQ(watched(), (std::vector<uint32_t>{0x1A954, 0x46264, 0x10000}));
    EXPECT_EQ(g_xprobe_watch(0x8001A954), 1);
    EXPECT_EQ(g_xprobe_watch(0xA001A954), 1);  // any segment
    EXPECT_EQ(g_xprobe_watch(0x8001A958), 0);
    uint32_t p = 7;
    EXPECT_EQ(dirty_ram_xprobe_watch_get(3, &p), 0);
    EXPECT_EQ(dirty_ram_xprobe_watch_get(-1, &p), 0);
    EXPECT_EQ(p, 7u);
}

TEST_F(XprobeWatch, SpecParsing) {
    struct Case {
        const char* spec;
        std::vector<uint32_t> want;
    };
    const Case cases[] = {
        {"16\t020 0x10", {16, 16, 16}},                 // decimal, octal, hexadecimal
        {"junk,0x100;;  0x1zz 0x200,-5,99999999999", {0x100, 0x200}},  // unreadable tokens skipped
        {"", {}},
        {" ,;\t", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        EXPECT_EQ(dirty_ram_xprobe_watch_set(c.spec), (int)c.want.size());
        EXPECT_EQ(watched(), c.want);
    }
    std::string many;
    for (int i = 0; i < 40; i++) many += std::to_string(i + 1) + " ";
    EXPECT_EQ(dirty_ram_xprobe_watch_set(many.c_str()), XPROBE_WATCH_MAX);
    EXPECT_EQ(watched().back(), 32u);
    // A list set by the debug server is not replaced by the environment.
    setenv("PSX_XPROBE_WATCH", "0x80010000", 1);
    psx_env_reset_cache_for_tests();
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), XPROBE_WATCH_MAX);
}

}  // namespace
