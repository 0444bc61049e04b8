// The crossing probe's watch list: separators, number bases, unreadable
// tokens, the 32-entry cap and the environment variable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/common/psx_common.h"
#include "brevian/diag/psx_interp_diag.h"
#include "brevian/core/psx_debug_state.h"

namespace {

// Reads the list back through the index getter. A refused index fails the test but does not end
// it, and leaves a 0 in that place because p starts at 0.
std::vector<uint32_t> watched() {
    std::vector<uint32_t> v;
    for (int i = 0; i < dirty_ram_xprobe_watch_count(); i++) {
        uint32_t p = 0;
        EXPECT_EQ(dirty_ram_xprobe_watch_get(i, &p), 1);
        v.push_back(p);
    }
    return v;
}

// The list and the cached environment are process-wide, so each test starts and ends with a reset.
// TearDown removes the variable before it resets, so the next test cannot pick up this one's list.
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
    // SetUp has already reset once, before the variable was set. A second reset is needed for the
    // new value to be read.
    reset();
    EXPECT_EQ(watched(), (std::vector<uint32_t>{0x1A954, 0x46264, 0x10000}));
    EXPECT_EQ(g_xprobe_watch(0x8001A954), 1);
    EXPECT_EQ(g_xprobe_watch(0xA001A954), 1);  // any segment
    EXPECT_EQ(g_xprobe_watch(0x8001A958), 0);
    // Index 3 is the first past the three entries. The odd starting value 7 shows that a refused
    // read leaves the output untouched.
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
    // The first case also shows that duplicates stay: 16, 020 and 0x10 are the same number and
    // give three entries. A token is taken whole or not at all, so 0x1zz does not become 1, and
    // 99999999999 is dropped because it does not fit 32 bits.
    const Case cases[] = {
        {"16\t020 0x10", {16, 16, 16}},                 // decimal, octal, hexadecimal
        {"junk,0x100;;  0x1zz 0x200,-5,99999999999", {0x100, 0x200}},  // unreadable tokens skipped
        {"", {}},
        {" ,;\t", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        // The return value is the number of entries kept. Each call replaces the list of the case
        // before it.
        EXPECT_EQ(dirty_ram_xprobe_watch_set(c.spec), (int)c.want.size());
        EXPECT_EQ(watched(), c.want);
    }
    std::string many;
    for (int i = 0; i < 40; i++) many += std::to_string(i + 1) + " ";
    // Of the tokens 1 to 40 the first 32 stay and the rest are dropped, so the last entry is 32.
    EXPECT_EQ(dirty_ram_xprobe_watch_set(many.c_str()), XPROBE_WATCH_MAX);
    EXPECT_EQ(watched().back(), 32u);
    // A list set by the debug server is not replaced by the environment.
    setenv("PSX_XPROBE_WATCH", "0x80010000", 1);
    // With the cache cleared the variable could be read afresh. A count of 32 and not 1 proves
    // that the explicit list wins.
    psx_env_reset_cache_for_tests();
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), XPROBE_WATCH_MAX);
}

}  // namespace

namespace {

// The per-frame site counters and their JSON members.
TEST(SiteCounters, CountPerFrameAndKeepTheHistory) {
    interp_diag_reset_for_tests();
    // The frame counter is a global shared with other tests, so it is saved here and put back at
    // the end.
    const uint64_t f0 = s_frame_count;
    s_frame_count = 10;
    interp_diag_site_entry(0x8001A954);
    interp_diag_site_entry(0xA001A954);  // any segment
    interp_diag_site_entry(0x8001A958);  // not a site
    interp_diag_site_entry(0x80046264);
    s_frame_count = 11;
    for (int i = 0; i < 5; i++) interp_diag_site_entry(0x8001A954);
    s_frame_count = 12;
    interp_diag_site_entry(0x8001A954);
    // A frame moves into the ring when the first entry of a later frame arrives. Frames 10 and 11
    // are closed with counts 2 and 5, while frame 12 is still open with its single entry in cur.
    EXPECT_EQ(g_site_dd954.seq, 2u);
    EXPECT_EQ(g_site_dd954.ring[0].frame, 10u);
    EXPECT_EQ(g_site_dd954.ring[0].count, 2u);
    EXPECT_EQ(g_site_dd954.ring[1].count, 5u);
    EXPECT_EQ(g_site_dd954.maxf, 5u);
    EXPECT_EQ(g_site_dd954.cur, 1u);
    EXPECT_EQ(g_site_dd264.cur, 1u);
    EXPECT_EQ(g_site_dd264.seq, 0u);

    char buf[4096];
    const int n = dirty_ram_re954_json(buf, sizeof buf);
    EXPECT_EQ(n, (int)std::strlen(buf));
    const std::string text = buf;
    // A counter that was never hit reports 4294967295 (0xFFFFFFFF) as its current frame.
    EXPECT_NE(text.find("  \"reentry_interp_8001A954\": {\"max_per_frame\":0,\"cur_frame\":4294967295,\"cur_count\":0,"
                        "\"history\":[]},\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  \"dispatch_8001A954\": {\"max_per_frame\":5,\"cur_frame\":12,\"cur_count\":1,\"history\":["
                        "{\"f\":10,\"n\":2,\"cyc\":"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("},{\"f\":11,\"n\":5,\"cyc\":"), std::string::npos) << text;
    // The open frame counts towards the maximum, which is why it is 1 with an empty history. The
    // current frame stays at 10, the frame of the last hit, though the global counter is at 12.
    EXPECT_NE(text.find("  \"dispatch_80046264\": {\"max_per_frame\":1,\"cur_frame\":10,\"cur_count\":1,\"history\":[]},\n"),
              std::string::npos)
        << text;

    // Only the last 32 frames are kept, and a small buffer cuts the history
    // but still closes the member.
    for (uint32_t f = 13; f < 60; f++) {
        s_frame_count = f;
        interp_diag_site_entry(0x8001A954);
    }
    char one[4096];
    site_json(one, sizeof one, "x", &g_site_dd954);
    // Frame 59 is still open, so the newest closed frame is 58 and the 32 kept are 27 to 58.
    EXPECT_EQ(std::string(one).find("{\"f\":12,"), std::string::npos);
    EXPECT_NE(std::string(one).find("{\"f\":27,"), std::string::npos);
    char small[200];
    const int m = site_json(small, sizeof small, "x", &g_site_dd954);
    EXPECT_LT(m, (int)sizeof small);
    EXPECT_EQ(std::string(small).substr(std::strlen(small) - 4), "]},\n");
    char tiny[8];
    // The result is the length written, not the length needed: 8 bytes hold 7 characters and the
    // terminator.
    EXPECT_EQ(site_json(tiny, sizeof tiny, "x", &g_site_dd954), 7);
    s_frame_count = f0;
    interp_diag_reset_for_tests();
}

}  // namespace
