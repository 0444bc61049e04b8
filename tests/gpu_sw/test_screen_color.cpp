// Screen-colour tables.
#include <gtest/gtest.h>

#include <cmath>

#include "brevian/gpu/screen_color.h"

namespace {

// One mapped colour, its 8-bit channels widened to int so they compare directly with the int
// values in the case tables.
struct Rgb {
    int r, g, b;
};

// Looks up one 15-bit colour. Red sits in bits 0-4, green in 5-9 and blue in 10-14, so 0x001F is
// full red and 0x7C00 full blue.
Rgb map(const ColorLut* lut, uint16_t i) {
    uint8_t r = 0, g = 0, b = 0;
    color_lut_map555(lut, i, &r, &g, &b);
    return Rgb{r, g, b};
}

// The caller owns the table and must pass it to color_lut_destroy. A negative darken picks the
// kind's own default gamma, which differs between kinds (2.4 for SCREEN_CRT, 2.5 for
// SCREEN_COMPOSITE).
ColorLut* make(ScreenKind kind, double darken = -1, DisplayTarget target = DISPLAY_SRGB) {
    const ColorSettings s{kind, darken, target};
    return color_lut_create(&s);
}

TEST(ScreenColor, RawIsBitReplication) {
    ColorLut* lut = make(SCREEN_RAW);
    ASSERT_NE(lut, nullptr);
    EXPECT_TRUE(color_lut_is_passthrough(lut));
    // A 5-bit level v widens to (v << 3) | (v >> 2), so both ends of the range are exact: 1 gives
    // 8, 16 gives 128 + 4 = 132, and 31 gives 248 + 7 = 255.
    struct Case {
        uint16_t i;
        Rgb want;
    } cases[] = {{0x7FFF, {255, 255, 255}}, {0x0001, {8, 0, 0}}, {0x0010, {132, 0, 0}},
                 {0x03E0, {0, 255, 0}},     {0x7C00, {0, 0, 255}}, {0x0000, {0, 0, 0}}};
    for (const Case& c : cases) {
        const Rgb got = map(lut, c.i);
        EXPECT_EQ(got.r, c.want.r) << c.i;
        EXPECT_EQ(got.g, c.want.g) << c.i;
        EXPECT_EQ(got.b, c.want.b) << c.i;
    }
    color_lut_destroy(lut);
    // Null settings give the same table.
    lut = color_lut_create(nullptr);
    EXPECT_TRUE(color_lut_is_passthrough(lut));
    EXPECT_EQ(map(lut, 0x0010).r, 132);
    color_lut_destroy(lut);
    // Null is accepted by both calls: destroying it does nothing, and it does not count as a
    // passthrough table.
    color_lut_destroy(nullptr);
    EXPECT_FALSE(color_lut_is_passthrough(nullptr));
}

TEST(ScreenColor, ScreenKindsLiftBlackAndDimWhite) {
    // A zero in black or white means no exact value is checked here; only the general bounds below
    // apply to that kind.
    struct Case {
        ScreenKind kind;
        int black, white;
    } cases[] = {{SCREEN_CRT, 13, 246}, {SCREEN_COMPOSITE, 0, 0}, {SCREEN_TRINITRON, 0, 0}};
    for (const Case& c : cases) {
        ColorLut* lut = make(c.kind);
        ASSERT_NE(lut, nullptr);
        EXPECT_FALSE(color_lut_is_passthrough(lut));
        const Rgb k = map(lut, 0), w = map(lut, 0x7FFF);
        // Black sits on the floor, white keeps equal channels below 255.
        EXPECT_GT(k.r, 0) << c.kind;
        EXPECT_EQ(k.r, k.g);
        EXPECT_EQ(k.g, k.b);
        EXPECT_EQ(w.r, w.g) << c.kind;
        EXPECT_EQ(w.g, w.b) << c.kind;
        EXPECT_LT(w.r, 255) << c.kind;
        if (c.black) {
            EXPECT_EQ(k.r, c.black);
        }
        if (c.white) {
            EXPECT_EQ(w.r, c.white);
        }
        // The mask bit is ignored; levels rise monotonically along each ramp.
        for (int i = 0; i < 32768; i += 977) {
            // i stays below 0x8000, so the OR changes bit 15 alone. The odd step of 977 samples 34
            // entries with varied low bits instead of walking all 32768.
            const Rgb a = map(lut, uint16_t(i)), b = map(lut, uint16_t(0x8000 | i));
            EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << i;
        }
        for (int ch = 0; ch < 3; ++ch)
            for (int v = 1; v < 32; ++v) {
                // The shift puts the level in one channel and leaves the other two at zero: for ch
                // 1 and v 3 the entries are 0x0040 and 0x0060.
                const Rgb lo = map(lut, uint16_t((v - 1) << (5 * ch))), hi = map(lut, uint16_t(v << (5 * ch)));
                const int l = ch == 0 ? lo.r : ch == 1 ? lo.g : lo.b, h = ch == 0 ? hi.r : ch == 1 ? hi.g : hi.b;
                // Equality is allowed because neighbouring levels may land on the same 8-bit
                // value.
                EXPECT_LE(l, h) << c.kind << " ch " << ch << " v " << v;
            }
        color_lut_destroy(lut);
    }
    // Composite lifts black more than the plain CRT, Trinitron less.
    ColorLut* crt = make(SCREEN_CRT);
    ColorLut* comp = make(SCREEN_COMPOSITE);
    ColorLut* tri = make(SCREEN_TRINITRON);
    EXPECT_GT(map(comp, 0).r, map(crt, 0).r);
    EXPECT_LT(map(tri, 0).r, map(crt, 0).r);
    color_lut_destroy(crt);
    color_lut_destroy(comp);
    color_lut_destroy(tri);
}

TEST(ScreenColor, EntriesMatchAnIndependentConversion) {
    // Computed separately from the chromaticities (panel RGB -> XYZ -> target
    // RGB), the gamma, the luminance, the black floor and the sRGB curve.
    struct Case {
        // 0x3DEF is level 15 in each channel, and 0x1234 is red 20, green 17, blue 4, which
        // exercises unequal channels. A saturated input still has non-zero other channels, as the
        // black floor and the change of primaries both add to them.
        ScreenKind kind;
        DisplayTarget target;
        uint16_t i;
        Rgb want;
    } cases[] = {
        {SCREEN_CRT, DISPLAY_SRGB, 0x001F, {239, 39, 13}},       {SCREEN_CRT, DISPLAY_SRGB, 0x03E0, {63, 242, 13}},
        {SCREEN_CRT, DISPLAY_SRGB, 0x7C00, {31, 38, 246}},       {SCREEN_CRT, DISPLAY_SRGB, 0x3DEF, {113, 113, 113}},
        {SCREEN_CRT, DISPLAY_SRGB, 0x1234, {152, 129, 24}},      {SCREEN_CRT, DISPLAY_P3, 0x001F, {220, 62, 37}},
        {SCREEN_CRT, DISPLAY_P3, 0x03E0, {123, 239, 72}},        {SCREEN_CRT, DISPLAY_P3, 0x1234, {149, 130, 48}},
        {SCREEN_COMPOSITE, DISPLAY_SRGB, 0x0000, {29, 29, 29}},  {SCREEN_COMPOSITE, DISPLAY_SRGB, 0x7FFF, {244, 244, 244}},
        {SCREEN_COMPOSITE, DISPLAY_SRGB, 0x1234, {149, 126, 34}}, {SCREEN_TRINITRON, DISPLAY_SRGB, 0x0000, {7, 7, 7}},
        {SCREEN_TRINITRON, DISPLAY_SRGB, 0x001F, {255, 44, 12}}, {SCREEN_TRINITRON, DISPLAY_SRGB, 0x03E0, {7, 245, 49}},
        {SCREEN_TRINITRON, DISPLAY_SRGB, 0x7FFF, {249, 249, 249}}, {SCREEN_TRINITRON, DISPLAY_P3, 0x1234, {155, 133, 55}},
    };
    for (const Case& c : cases) {
        ColorLut* lut = make(c.kind, -1, c.target);
        const Rgb got = map(lut, c.i);
        EXPECT_EQ(got.r, c.want.r) << c.kind << "/" << c.target << " " << std::hex << c.i;
        EXPECT_EQ(got.g, c.want.g) << c.kind << "/" << c.target << " " << std::hex << c.i;
        EXPECT_EQ(got.b, c.want.b) << c.kind << "/" << c.target << " " << std::hex << c.i;
        color_lut_destroy(lut);
    }
}

TEST(ScreenColor, DisplayP3KeepsWhiteAndNarrowsSaturatedRed) {
    ColorLut* s = make(SCREEN_CRT, -1, DISPLAY_SRGB);
    ColorLut* p = make(SCREEN_CRT, -1, DISPLAY_P3);
    // Comparing red alone is enough, since the white entry has equal channels.
    EXPECT_EQ(map(s, 0x7FFF).r, map(p, 0x7FFF).r);
    // The panel's red lies inside both gamuts; in the wider P3 gamut it needs
    // less of the red primary.
    EXPECT_LT(map(p, 0x001F).r, map(s, 0x001F).r);
    color_lut_destroy(s);
    color_lut_destroy(p);
}

TEST(ScreenColor, GammaFollowsDarken) {
    // From 0 to 1, darken moves gamma linearly from 2.4 to 2.8 and is held at 1 above that: 0.5
    // gives 2.4 + 0.5 * 0.4 = 2.6, while 1.5 and 3 both give 2.8. SCREEN_TRINITRON stays at 2.35
    // with or without a darken value.
    struct Case {
        ScreenKind kind;
        double darken, gamma;
    } cases[] = {{SCREEN_CRT, -1, 2.4},       {SCREEN_CRT, 0.5, 2.6},       {SCREEN_CRT, 3, 2.8},
                 {SCREEN_COMPOSITE, -1, 2.5}, {SCREEN_COMPOSITE, 1.5, 2.8}, {SCREEN_COMPOSITE, 0, 2.4},
                 {SCREEN_TRINITRON, -1, 2.35}, {SCREEN_TRINITRON, 1, 2.35}};
    for (const Case& c : cases) {
        PanelModel pm;
        ASSERT_TRUE(screen_panel_model(c.kind, c.darken, &pm));
        EXPECT_NEAR(pm.gamma, c.gamma, 1e-12) << c.kind << " " << c.darken;
    }
    PanelModel pm;
    // SCREEN_RAW has no panel model, so callers must check the result before they use pm.
    EXPECT_FALSE(screen_panel_model(SCREEN_RAW, -1, &pm));
    // A darker gamma gives a darker mid grey.
    ColorLut* a = make(SCREEN_CRT, 0);
    ColorLut* b = make(SCREEN_CRT, 1);
    EXPECT_GT(map(a, 0x3DEF).r, map(b, 0x3DEF).r);
    color_lut_destroy(a);
    color_lut_destroy(b);
}

TEST(ScreenColor, KindNames) {
    // For rejected names, kind holds the value k was preloaded with, so the comparison proves that
    // a failed lookup leaves the output untouched. Names must match exactly, including case and
    // trailing spaces.
    struct Case {
        const char* name;
        bool ok;
        ScreenKind kind;
    } cases[] = {{"raw", true, SCREEN_RAW},       {"crt", true, SCREEN_CRT},
                 {"composite", true, SCREEN_COMPOSITE}, {"trinitron", true, SCREEN_TRINITRON},
                 {"CRT", false, SCREEN_TRINITRON}, {"", false, SCREEN_TRINITRON},
                 {"crt ", false, SCREEN_TRINITRON}};
    for (const Case& c : cases) {
        ScreenKind k = SCREEN_TRINITRON;
        EXPECT_EQ(screen_kind_from_name(c.name, &k), c.ok) << c.name;
        EXPECT_EQ(k, c.kind) << c.name;
        if (c.ok) {
            EXPECT_STREQ(screen_kind_name(k), c.name);
        }
    }
    // Preloaded with another kind than in the loop, so an output overwritten with SCREEN_TRINITRON
    // would show up.
    ScreenKind k = SCREEN_CRT;
    EXPECT_FALSE(screen_kind_from_name(nullptr, &k));
    EXPECT_EQ(k, SCREEN_CRT);
    // A valid name still fails when there is nowhere to store the kind.
    EXPECT_FALSE(screen_kind_from_name("crt", nullptr));
}

}  // namespace
