// The launcher's palettes: which palette a console family name chooses, and
// the metrics every palette shares.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "brevian/launcher_theme/launcher_theme.h"

namespace {

// One row per palette: make returns a theme by value, name labels failures and is the string
// palette_of returns, and scanlines is the flag the theme must carry.
struct Palette {
    const char* name;
    LauncherTheme (*make)();
    int scanlines;
};

// palette_of searches only these rows, so a palette without a row here comes back as "?" and the
// tests below never look at it.
const Palette kPalettes[] = {
    {"default", launcher_theme_default, 1}, {"psx", launcher_theme_psx, 0},
    {"gba", launcher_theme_gba, 0},         {"nds", launcher_theme_nds, 0},
    {"n64", launcher_theme_n64, 0},         {"nes", launcher_theme_nes, 1},
    {"gbc", launcher_theme_gbc, 0},         {"gb", launcher_theme_gb, 0},
    {"genesis", launcher_theme_genesis, 1},
};

// The palette a theme equals byte for byte ("?" when none).
std::string palette_of(const LauncherTheme& t) {
    for (const Palette& p : kPalettes) {
        LauncherTheme q = p.make();
        // The comparison covers the whole object, any padding included, so it relies on a maker
        // giving the same bytes on each call.
        if (std::memcmp(&t, &q, sizeof t) == 0) return p.name;
    }
    return "?";
}

// palette_of returns the first match, so two equal palettes would make the later one unreachable
// and blur the name tests.
TEST(LauncherTheme, PalettesAreDistinct) {
    // The choice below is told apart by comparing whole themes.
    for (const Palette& a : kPalettes)
        for (const Palette& b : kPalettes) {
            // Rows are told apart by address, which skips only a row paired with itself; each
            // other pair is compared in both orders.
            if (&a == &b) continue;
            LauncherTheme ta = a.make(), tb = b.make();
            EXPECT_NE(std::memcmp(&ta, &tb, sizeof ta), 0) << a.name << " " << b.name;
        }
}

// Matching ignores case and starts at the first character, so "snes" and " psx" fall to the
// default. "GE" is enough for genesis, while "n6" and "N6X" miss n64. An unknown third letter
// after "gb" still gives gb, as "GBX" shows.
TEST(LauncherTheme, ChosenByLeadingCharacters) {
    const struct {
        const char* name;
        const char* palette;
    } kCases[] = {
        {"PSX", "psx"},         {"ps1", "psx"},         {"psx", "psx"},
        {"p", "default"},       {"PlayStation", "default"},  // "pl" is not "ps"
        {"GBA", "gba"},         {"gBa", "gba"},         {"GBC", "gbc"},
        {"gb", "gb"},           {"GBX", "gb"},          {"nds", "nds"},
        {"NDS lite", "nds"},    {"N64", "n64"},         {"n6", "default"},
        {"N6X", "default"},     {"nes", "nes"},         {"NESx", "nes"},
        {"n", "default"},       {"Genesis", "genesis"}, {"gen", "genesis"},
        {"GE", "genesis"},      {"g", "default"},       {"", "default"},
        {"snes", "default"},    {" psx", "default"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(palette_of(launcher_theme_by_name(c.name)), c.palette) << '"' << c.name << '"';
    // Null is checked apart from kCases because the loop streams c.name into its failure message,
    // which needs a real string.
    EXPECT_EQ(palette_of(launcher_theme_by_name(nullptr)), "default");
    EXPECT_EQ(launcher_theme_by_name("").scanlines, 1);
}

TEST(LauncherTheme, MetricsEqualInEveryPalette) {
    for (const Palette& p : kPalettes) {
        LauncherTheme t = p.make();
        EXPECT_EQ(t.spacing_xs, 4.0f) << p.name;
        EXPECT_EQ(t.spacing_sm, 8.0f) << p.name;
        EXPECT_EQ(t.spacing_md, 16.0f) << p.name;
        EXPECT_EQ(t.spacing_lg, 24.0f) << p.name;
        EXPECT_EQ(t.radius_sm, 6.0f) << p.name;
        EXPECT_EQ(t.radius_lg, 14.0f) << p.name;
        EXPECT_EQ(t.row_height, 44.0f) << p.name;
        EXPECT_EQ(t.font_body, 18.0f) << p.name;
        EXPECT_EQ(t.font_title, 34.0f) << p.name;
        EXPECT_EQ(t.font_small, 13.0f) << p.name;
        EXPECT_EQ(t.focus_ring_width, 2.5f) << p.name;
        EXPECT_EQ(t.scanlines, p.scanlines) << p.name;
        // The roles every palette shares.
        EXPECT_FLOAT_EQ(t.good.g, 0.89f) << p.name;
        EXPECT_FLOAT_EQ(t.warn.r, 0.961f) << p.name;
        EXPECT_FLOAT_EQ(t.focus_ring.b, 0.902f) << p.name;
        EXPECT_EQ(t.scanline.r + t.scanline.g + t.scanline.b, 0.0f) << p.name;
        EXPECT_FLOAT_EQ(t.scanline.a, 0.18f) << p.name;
        EXPECT_EQ(t.accent.a, 1.0f) << p.name;
    }
}

// palette_of calls the same makers it identifies, so it would not notice two makers with swapped
// contents. These fixed values, one for each of the nine palettes, tie each maker to its own
// colours.
TEST(LauncherTheme, PaletteColours) {
    // A few colours against the table, one from each palette's own roles.
    EXPECT_FLOAT_EQ(launcher_theme_psx().accent.g, 0.49f);
    EXPECT_FLOAT_EQ(launcher_theme_default().accent.r, 0.604f);
    EXPECT_FLOAT_EQ(launcher_theme_nds().accent_text.b, 0.055f);
    EXPECT_FLOAT_EQ(launcher_theme_n64().accent2.b, 0.878f);
    EXPECT_FLOAT_EQ(launcher_theme_gbc().accent2.r, 0.604f);
    EXPECT_FLOAT_EQ(launcher_theme_gb().border.g, 0.22f);
    EXPECT_FLOAT_EQ(launcher_theme_genesis().background2.b, 0.129f);
    EXPECT_FLOAT_EQ(launcher_theme_gba().text_muted.b, 0.647f);
    EXPECT_FLOAT_EQ(launcher_theme_nes().panel_hovered.b, 0.18f);
}

}  // namespace
