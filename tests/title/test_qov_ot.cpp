// The title's ordering-table hints: the window test, tag priority, and the
// redirect of s2 after an RTPT from the scene's projection sites.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gte_fixture.h"
#include "brevian/title/qov_intro_ot.h"
#include "brevian/common/psx_common.h"

using namespace gtetest;

namespace {

constexpr uint32_t kSite = 0x80069C3Cu;

void settings(const char* batch, const char* avsz, const char* bias, const char* idx) {
    auto set = [](const char* name, const char* v) {
        if (v) setenv(name, v, 1);
        else unsetenv(name);
    };
    set("PSX_QOV_SIB_OT_BATCH", batch);
    set("PSX_QOV_SIB_OT_AVSZ", avsz);
    set("PSX_QOV_SIB_OT_BIAS", bias);
    set("PSX_QOV_SIB_OT_IDX", idx);
    psx_env_reset_cache_for_tests();
    qov_reset_settings_for_tests();
}

// RTPT of three vertices at depth z with ZSF3 = 1024, from caller ra with a3.
uint32_t rtpt_s2(uint32_t ra, uint32_t a3, int32_t z) {
    CPUState c = fresh();
    c.gpr[31] = ra;
    c.gpr[7] = a3;
    c.gpr[18] = 0x5A5A5A5Au;
    projection_setup(&c, z, 100, 0, 0);
    gte_write_ctrl(&c, C_ZSF3, 1024);
    gte_execute(&c, RTPT | SF);
    return c.gpr[18];
}

TEST(QovOt, WindowAndTags) {
    psx_qov_note_wood_batch_ot(0x800F8000u);
    psx_qov_note_wood_batch_ot(0x800F0002u);
    psx_qov_note_sibling_ot_hint(0x800E0000u);
    EXPECT_EQ(psx_qov_wood_batch_ot(), 0u);
    EXPECT_EQ(psx_qov_sibling_ot_hint(), 0u);
    psx_qov_note_wood_batch_ot(0x800F7FFCu);
    EXPECT_EQ(psx_qov_wood_batch_ot(), 0x800F7FFCu);
    psx_qov_note_wood_batch_ot_tagged(0x800F1000u, 0x574F4C47u);  // "GLOW"
    psx_qov_note_wood_batch_ot_tagged(0x800F2000u, 0x12345678u);  // other tag: untagged only
    EXPECT_EQ(psx_qov_wood_batch_ot(), 0x800F1000u);
    psx_qov_note_wood_batch_ot_tagged(0x800F3000u, 0x45444F43u);  // "CODE" wins
    EXPECT_EQ(psx_qov_wood_batch_ot(), 0x800F3000u);
}

TEST(QovOt, RedirectFromA3WithTheDepthSlot) {
    settings(nullptr, "1", nullptr, nullptr);
    testing::internal::CaptureStdout();
    // 3 * 430 * 1024 >> 17 = 10
    EXPECT_EQ(rtpt_s2(kSite, 0x800F0FFCu, 430), 0x800F0028u);
    EXPECT_EQ(rtpt_s2(0x80069CA8u, 0x800F0FFCu, 430), 0x800F0028u);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "brevian: PSX_QOV_SIB_OT_AVSZ enabled (main OTZ>>5, bias=0)\n";
    EXPECT_EQ(out, line);  // once
    // Other callers, a3 below one table, or a base of 0: untouched.
    EXPECT_EQ(rtpt_s2(0x80069C40u, 0x800F0FFCu, 430), 0x5A5A5A5Au);
    EXPECT_EQ(rtpt_s2(kSite, 4000, 430), 0x5A5A5A5Au);
    EXPECT_EQ(rtpt_s2(kSite, 4092, 430), 0x5A5A5A5Au);
    // A slot past the table's end is written as 2047 (672 + 2000 here); a
    // negative one becomes 0.
    settings(nullptr, "1", "2000", nullptr);
    EXPECT_EQ(rtpt_s2(kSite, 0x800F0FFCu, 0x7000), 0x800F0000u + 2047 * 4);
    settings(nullptr, "1", "-50", nullptr);
    EXPECT_EQ(rtpt_s2(kSite, 0x800F0FFCu, 430), 0x800F0000u);
}

TEST(QovOt, FixedSlotAndBatchBase) {
    settings(nullptr, "1", nullptr, "5");
    EXPECT_EQ(rtpt_s2(kSite, 0x800F0FFCu, 430), 0x800F0014u);
    settings(nullptr, "1", nullptr, "5000");
    EXPECT_EQ(rtpt_s2(kSite, 0x800F0FFCu, 430), 0x800F0000u + 2047 * 4);
    // The batch switch takes the noted base (CODE from the test above).
    settings("1", nullptr, "2", nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rtpt_s2(kSite, 0, 430), 0x800F3000u + 12 * 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "brevian: PSX_QOV_SIB_OT_BATCH enabled (bias=2 idx=-1)\n");
    // "0" leaves a switch off: no redirect at all.
    settings("0", nullptr, nullptr, nullptr);
    EXPECT_EQ(rtpt_s2(kSite, 0x800F0FFCu, 430), 0x5A5A5A5Au);
    // Inside the replay sandbox the redirect does not happen.
    settings(nullptr, "1", nullptr, nullptr);
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    EXPECT_EQ(rtpt_s2(kSite, 0x800F0FFCu, 430), 0x5A5A5A5Au);
    gte_replay_side_effects_end();
    settings(nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
