// The CPU CRT filter and its presets.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "brevian/gpu_sw/psx_crt_filter.h"

namespace {

class CrtFilter : public ::testing::Test {
protected:
    void TearDown() override { psx_mod_set_crt_preset(PSX_CRT_PRESET_OFF); }
};

int red(uint32_t p) { return int((p >> 16) & 0xFF); }
int green(uint32_t p) { return int((p >> 8) & 0xFF); }

TEST_F(CrtFilter, PresetSelectionAndNames) {
    EXPECT_EQ(psx_crt_filter_current_preset(), 0u);
    EXPECT_EQ(psx_mod_set_crt_preset(2), 1);
    EXPECT_EQ(psx_mod_set_crt_preset(3), 0);
    EXPECT_EQ(psx_crt_filter_current_preset(), 2u);
    EXPECT_STREQ(psx_crt_filter_preset_name(0), "off");
    EXPECT_STREQ(psx_crt_filter_preset_name(1), "jvc-inspired");
    EXPECT_STREQ(psx_crt_filter_preset_name(2), "trinitron-inspired");
    EXPECT_STREQ(psx_crt_filter_preset_name(99), "off");
    EXPECT_EQ(psx_crt_filter_params(1)->mask_kind, 1);
    EXPECT_EQ(psx_crt_filter_params(2)->midtone_divisor, 720);
}

TEST_F(CrtFilter, OffAndBadArgumentsChangeNothing) {
    std::vector<uint32_t> px(64 * 64, 0xFF808080u);
    int w = 32, h = 32;
    EXPECT_EQ(psx_crt_filter_stage_and_apply(px.data(), 64, 64, &w, &h, 1), 0);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(psx_crt_filter_apply_scaled(px.data(), 64 * 4, 64, 64, 1), 0);
    for (uint32_t p : px) ASSERT_EQ(p, 0xFF808080u);
    psx_mod_set_crt_preset(1);
    EXPECT_EQ(psx_crt_filter_apply_scaled(px.data(), 63 * 4, 64, 64, 1), 0);  // pitch too small
    EXPECT_EQ(psx_crt_filter_apply_scaled(nullptr, 64 * 4, 64, 64, 1), 0);
    EXPECT_EQ(psx_crt_filter_apply_scaled(px.data(), 64 * 4, 0, 64, 1), 0);
    w = 65;
    EXPECT_EQ(psx_crt_filter_stage_and_apply(px.data(), 64, 64, &w, &h, 1), 0);
    for (uint32_t p : px) ASSERT_EQ(p, 0xFF808080u);
}

TEST_F(CrtFilter, WhiteScanlinesKeepThePresetShare) {
    // 640 x 480 takes the row path (no bloom), so a uniform frame stays
    // uniform apart from scanlines and the mask.
    struct Case {
        uint32_t preset;
        int scale;
        std::vector<int> scan_rows;  // of rows 0..7
        int scan_red, lit_red;       // column 0 red channel
    } cases[] = {
        // JVC keeps 82 %: 255 -> 209; the slot mask keeps column 0 but on row 5.
        {1, 1, {1, 3, 5, 7}, 209, 255},
        // Trinitron keeps 74 %: 255 -> 189, then x 276/256 on red at column 0.
        {2, 1, {1, 3, 5, 7}, 204, 255},
        {2, 2, {1, 3, 5, 7}, 204, 255},
        {2, 4, {2, 3, 6, 7}, 204, 255},
    };
    for (const Case& c : cases) {
        psx_mod_set_crt_preset(c.preset);
        std::vector<uint32_t> px(640 * 480, 0x12FFFFFFu);
        ASSERT_EQ(psx_crt_filter_apply_scaled(px.data(), 640 * 4, 640, 480, c.scale), 640 * 480);
        for (int y = 0; y < 8; ++y) {
            if (c.preset == 1 && y == 5) continue;  // the slot mask dims column 0 on row 5
            const bool scan = std::find(c.scan_rows.begin(), c.scan_rows.end(), y) != c.scan_rows.end();
            EXPECT_EQ(red(px[size_t(y) * 640]), scan ? c.scan_red : c.lit_red)
                << "preset " << c.preset << " scale " << c.scale << " row " << y;
        }
        // The top byte is kept.
        for (int i = 0; i < 640 * 480; i += 4099) ASSERT_EQ(px[size_t(i)] >> 24, 0x12u);
    }
    // The aperture grille: green at column 0 is dimmed to 222/256.
    psx_mod_set_crt_preset(2);
    std::vector<uint32_t> px(640 * 480, 0xFFFFFFFFu);
    psx_crt_filter_apply_scaled(px.data(), 640 * 4, 640, 480, 1);
    EXPECT_EQ(green(px[0]), (255 * 222 + 128) >> 8);
    EXPECT_EQ(green(px[1]), 255);
    EXPECT_EQ(green(px[640]), (189 * 222 + 128) >> 8);
}

TEST_F(CrtFilter, SmallFramesGetVerticalGlowAndBloomLargeOnesDoNot) {
    psx_mod_set_crt_preset(1);
    // 100 x 100: two passes; the pixel below a lone white dot lights up.
    std::vector<uint32_t> small(100 * 100, 0xFF000000u);
    small[size_t(50 * 100 + 50)] = 0xFFFFFFFFu;
    psx_crt_filter_apply_scaled(small.data(), 400, 100, 100, 1);
    EXPECT_GT(red(small[size_t(51 * 100 + 50)]), 0);
    EXPECT_GT(red(small[size_t(51 * 100 + 51)]), 0);  // bloom reaches the diagonal
    // 700 x 300: row path; nothing crosses rows.
    std::vector<uint32_t> big(700 * 300, 0xFF000000u);
    big[size_t(50 * 700 + 50)] = 0xFFFFFFFFu;
    psx_crt_filter_apply_scaled(big.data(), 700 * 4, 700, 300, 1);
    EXPECT_EQ(big[size_t(51 * 700 + 50)], 0xFF000000u);
    EXPECT_EQ(big[size_t(49 * 700 + 50)], 0xFF000000u);
    EXPECT_GT(red(big[size_t(50 * 700 + 51)]), 0);  // horizontal smear stays
}

TEST_F(CrtFilter, StagingDoublesSmallFramesThatFit) {
    psx_mod_set_crt_preset(1);
    // Reference: the frame doubled by hand and filtered at source scale 2.
    std::vector<uint32_t> frame(320 * 240);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    std::vector<uint32_t> ref(640 * 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) ref[size_t(y) * 640 + size_t(x)] = frame[size_t(y / 2) * 320 + size_t(x / 2)];
    psx_crt_filter_apply_scaled(ref.data(), 640 * 4, 640, 480, 2);

    std::vector<uint32_t> buf(640 * 480, 0);
    std::copy(frame.begin(), frame.end(), buf.begin());
    int w = 320, h = 240;
    EXPECT_EQ(psx_crt_filter_stage_and_apply(buf.data(), 640, 480, &w, &h, 1), 640 * 480);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(buf, ref);

    // Room for only 639 x 480: filtered as it is at scale 1.
    std::vector<uint32_t> ref1 = frame;
    psx_crt_filter_apply_scaled(ref1.data(), 320 * 4, 320, 240, 1);
    std::vector<uint32_t> buf1(639 * 480, 0);
    std::copy(frame.begin(), frame.end(), buf1.begin());
    w = 320;
    h = 240;
    EXPECT_EQ(psx_crt_filter_stage_and_apply(buf1.data(), 639, 480, &w, &h, 1), 320 * 240);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_TRUE(std::equal(ref1.begin(), ref1.end(), buf1.begin()));
    // An already scaled source is not doubled again.
    w = 320;
    h = 240;
    EXPECT_EQ(psx_crt_filter_stage_and_apply(buf.data(), 640, 480, &w, &h, 2), 320 * 240);
    EXPECT_EQ(w, 320);
}

TEST_F(CrtFilter, SoftEdgesBlendAcrossSourcePixelBorders) {
    // Source scale 4, columns alternating black and white every 4 outputs; the
    // row path (800 x 300). Column 4 starts a white source pixel: composite
    // 204 / 230, lifted to 220 / 238, then blended 22 % toward the black
    // output on its left: 172 / 186. Column 6 (j = s - 2) blends 7 % toward
    // the right neighbour: 205.
    psx_mod_set_crt_preset(1);
    std::vector<uint32_t> px(800 * 300);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 800; ++x) px[size_t(y) * 800 + size_t(x)] = (x / 4) % 2 ? 0xFFFFFFFFu : 0xFF000000u;
    psx_crt_filter_apply_scaled(px.data(), 800 * 4, 800, 300, 4);
    EXPECT_EQ(red(px[4]), 172);
    EXPECT_EQ(green(px[4]), 186);
    EXPECT_EQ(red(px[6]), 205);
    // Column 5 also blends 7 %, then the slot mask dims it: 205 * 202 / 256.
    EXPECT_EQ(red(px[5]), (205 * 202 + 128) >> 8);
}

}  // namespace
