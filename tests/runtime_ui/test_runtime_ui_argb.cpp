// The in-game menu's software renderer over 32-bit ARGB frames: geometry,
// colours, the 5 x 7 font, value texts, the status countdown and clipping.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_menu.h"
#include "recomp_runtime_ui_internal.h"

namespace {

// The default palette's colours, channels truncated from float x 255.
constexpr uint32_t kAccent = 0xFF9A5CFF;    // 0.604 0.361 1
constexpr uint32_t kMuted = 0xFF8690A8;     // 0.529 0.565 0.659 (rounding would give 0x87..)
constexpr uint32_t kWhite = 0xFFEBEDF6;     // 0.925 0.933 0.965
constexpr uint32_t kSelected = 0xFF242F46;  // control_hovered 0.145 0.188 0.278
constexpr uint32_t kBorder = 0xFF2B3550;    // 0.169 0.208 0.314
constexpr uint32_t kDimmedWhite = 0xFF7D7D7D;
// The panel (0.078 0.102 0.157 = 19 26 40) at alpha 238 over dimmed white.
constexpr uint32_t kPanelOverWhite = 0xFF1A202D;

struct Frame {
    int width, height, pitch_words;
    std::vector<uint32_t> px;
    Frame(int w, int h, uint32_t fill = 0xFFFFFFFF, int extra_cols = 0, int extra_rows = 0)
        : width(w), height(h), pitch_words(w + extra_cols), px((size_t)(w + extra_cols) * (h + extra_rows), fill) {}
    uint32_t at(int x, int y) const { return px[(size_t)y * pitch_words + x]; }
    void render(RecompRuntimeUi* ui) { recomp_runtime_ui_render_argb8888(ui, px.data(), width, height, pitch_words * 4); }
};

// A menu with its own items and fake game.
struct DrawnMenu {
    FakeGame game;
    std::vector<RecompRuntimeUiItem> items;
    RecompRuntimeUi* ui;
    DrawnMenu(std::vector<RecompRuntimeUiItem> list, const char* title = nullptr, const char* subtitle = nullptr)
        : items(std::move(list)) {
        RecompRuntimeUiConfig cfg{};
        cfg.title = title;
        cfg.subtitle = subtitle;
        cfg.items = items.data();
        cfg.item_count = items.size();
        cfg.callbacks = game.callbacks();
        ui = recomp_runtime_ui_create(&cfg);
        recomp_runtime_ui_open(ui);
    }
    ~DrawnMenu() { recomp_runtime_ui_destroy(ui); }
};

DrawnMenu* titled(const char* title) {
    return new DrawnMenu({make_item("a", nullptr, RECOMP_RUNTIME_UI_BOOL)}, title);
}

// The glyph cell at (x, y) drawn in `color` at scale s, as the font's
// 35-bit value (row r in bits 5r..5r+4, bit 4 the leftmost column).
uint64_t cell(const Frame& f, int x, int y, int s, uint32_t color) {
    uint64_t v = 0;
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 5; ++c)
            if (f.at(x + c * s + s / 2, y + r * s + s / 2) == color) v |= 1ull << (5 * r + 4 - c);
    return v;
}

std::vector<uint64_t> cells(const Frame& f, int x, int y, int s, uint32_t color, size_t n) {
    std::vector<uint64_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(cell(f, x + (int)i * 6 * s, y, s, color));
    return out;
}

// What a text looks like: drawn as the title of a 320 x 224 menu.
std::vector<uint64_t> reference(const std::string& text) {
    DrawnMenu m({make_item("a", nullptr, RECOMP_RUNTIME_UI_BOOL)}, text.c_str());
    Frame f(320, 224);
    f.render(m.ui);
    return cells(f, 46, 14, 1, kAccent, text.size());
}

TEST(RuntimeUiArgb, GeometryAt320x224) {
    DrawnMenu m({make_item("a", nullptr, RECOMP_RUNTIME_UI_BOOL)});
    RecompRuntimeUiArgbLayout L;
    recomp_runtime_ui_argb_layout(m.ui, 320, 224, &L);
    EXPECT_EQ(L.scale, 1);
    EXPECT_EQ(L.panel_x, 38);
    EXPECT_EQ(L.panel_y, 6);
    EXPECT_EQ(L.panel_w, 244);
    EXPECT_EQ(L.panel_h, 212);
    EXPECT_EQ(L.visible, 10);
    Frame f(320, 224);
    f.render(m.ui);
    EXPECT_EQ(f.at(0, 0), kDimmedWhite);
    EXPECT_EQ(f.at(37, 100), kDimmedWhite);
    EXPECT_EQ(f.at(282, 100), kDimmedWhite);
    EXPECT_EQ(f.at(100, 5), kDimmedWhite);
    EXPECT_EQ(f.at(100, 218), kDimmedWhite);
    // The outline, one pixel thick, inside the panel's corners.
    EXPECT_EQ(f.at(38, 6), kAccent);
    EXPECT_EQ(f.at(281, 217), kAccent);
    EXPECT_EQ(f.at(39, 100), kPanelOverWhite);
    EXPECT_EQ(f.at(280, 100), kPanelOverWhite);
    // Header rule at 30, footer rule at footer 190 - 4.
    EXPECT_EQ(f.at(46, 30), kBorder);
    EXPECT_EQ(f.at(273, 186), kBorder);
    EXPECT_EQ(f.at(274, 186), kPanelOverWhite);
    // The selected section's bar at (42, 35), 236 x 15.
    EXPECT_EQ(f.at(42, 35), kSelected);
    EXPECT_EQ(f.at(277, 49), kSelected);
    EXPECT_EQ(f.at(41, 35), kPanelOverWhite);
    EXPECT_EQ(f.at(42, 50), kPanelOverWhite);
    for (uint32_t p : f.px) ASSERT_EQ(p >> 24, 0xFFu);
}

TEST(RuntimeUiArgb, DimsEveryChannel) {
    DrawnMenu m({make_item("a", nullptr, RECOMP_RUNTIME_UI_BOOL)});
    Frame f(320, 224, 0x00FF8001);
    f.render(m.ui);
    EXPECT_EQ(f.at(5, 5), 0xFF7D3E00u);  // 255, 128, 1 times 125 / 255
}

TEST(RuntimeUiArgb, DimAndPanelBlendAreExactForEveryColour) {
    // Each channel c becomes c x 125 / 255; on the panel that is then
    // blended as (panel x 238 + c' x 17) / 255. Columns with nothing else
    // drawn on them, at a width whose panel ends in a partial group of four.
    const uint32_t panel[3] = {19, 26, 40};
    auto dim = [](uint32_t c) { return c * 125 / 255; };
    for (int width : {320, 250}) {
        DrawnMenu m({make_item("a", nullptr, RECOMP_RUNTIME_UI_BOOL)});
        Frame f(width, 224);
        uint32_t seed = 12345;
        for (uint32_t& p : f.px) p = seed = seed * 1664525u + 1013904223u;
        const std::vector<uint32_t> before = f.px;
        f.render(m.ui);
        RecompRuntimeUiArgbLayout L;
        recomp_runtime_ui_argb_layout(m.ui, width, 224, &L);
        const int px0 = L.panel_x, px1 = L.panel_x + L.panel_w;
        const int plain_panel[] = {px0 + 1, px0 + 2, px0 + 3, px1 - 4, px1 - 3, px1 - 2};
        for (int y = 7; y < 217; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint32_t p = before[(size_t)y * width + x];
                const uint32_t c[3] = {(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF};
                if (x < px0 || x >= px1) {
                    ASSERT_EQ(f.at(x, y), 0xFF000000u | dim(c[0]) << 16 | dim(c[1]) << 8 | dim(c[2])) << x << "," << y;
                }
            }
            for (int x : plain_panel) {
                const uint32_t p = before[(size_t)y * width + x];
                uint32_t want = 0xFF000000u;
                for (int k = 0; k < 3; ++k) {
                    const uint32_t d = dim((p >> (16 - 8 * k)) & 0xFF);
                    want |= ((panel[k] * 238 + d * 17) / 255) << (16 - 8 * k);
                }
                ASSERT_EQ(f.at(x, y), want) << width << ": " << x << "," << y;
            }
        }
    }
}

TEST(RuntimeUiArgb, GeometryAt1920x1080) {
    DrawnMenu m({make_item("a", nullptr, RECOMP_RUNTIME_UI_BOOL)});
    RecompRuntimeUiArgbLayout L;
    recomp_runtime_ui_argb_layout(m.ui, 1920, 1080, &L);
    EXPECT_EQ(L.scale, 4);
    EXPECT_EQ(L.panel_w, 976);
    EXPECT_EQ(L.panel_x, 472);
    Frame f(1920, 1080);
    f.render(m.ui);
    EXPECT_EQ(f.at(471, 100), kDimmedWhite);
    EXPECT_EQ(f.at(472, 100), kAccent);
    EXPECT_EQ(f.at(475, 100), kAccent);  // four pixels thick
    EXPECT_EQ(f.at(476, 100), kPanelOverWhite);
    EXPECT_EQ(f.at(1447, 100), kAccent);
    EXPECT_EQ(f.at(1448, 100), kDimmedWhite);
    // Narrow frames shrink the panel to width - 12s.
    recomp_runtime_ui_argb_layout(m.ui, 200, 224, &L);
    EXPECT_EQ(L.panel_w, 188);
    EXPECT_EQ(L.panel_x, 6);
    recomp_runtime_ui_argb_layout(m.ui, 320, 100, &L);  // below 224: s = 1
    EXPECT_EQ(L.scale, 1);
    EXPECT_EQ(L.visible, 1);
}

TEST(RuntimeUiArgb, ScrollKeepsTheSelectionOnTheLastRow) {
    std::vector<RecompRuntimeUiItem> items;
    for (int i = 0; i < 20; ++i) items.push_back(make_item("n", "S", RECOMP_RUNTIME_UI_BOOL));
    DrawnMenu m(items);
    recomp_runtime_ui_enter_section(m.ui, 0);
    m.ui->row_index = 15;
    RecompRuntimeUiArgbLayout L;
    recomp_runtime_ui_argb_layout(m.ui, 320, 224, &L);
    EXPECT_EQ(L.count, 20u);
    EXPECT_EQ(L.first, 6u);  // rows 6..15
    Frame f(320, 224);
    f.render(m.ui);
    // The bar on the tenth line (row_y 38 + 9 x 15), none on the first.
    EXPECT_EQ(f.at(42, 170), kSelected);
    EXPECT_EQ(f.at(42, 35), kPanelOverWhite);
    m.ui->row_index = 9;
    recomp_runtime_ui_argb_layout(m.ui, 320, 224, &L);
    EXPECT_EQ(L.first, 0u);
}

TEST(RuntimeUiArgb, SubtitleThatDoesNotFitGoesBelow) {
    // 20 + 19 glyphs of 6 pixels and 4 do not fit in 228.
    DrawnMenu stacked({make_item("a", nullptr, RECOMP_RUNTIME_UI_BOOL)}, "TTTTTTTTTTTTTTTTTTTT", "SSSSSSSSSSSSSSSSSSS");
    DrawnMenu inline_({make_item("a", nullptr, RECOMP_RUNTIME_UI_BOOL)}, "TITLE", "SUB");
    RecompRuntimeUiArgbLayout L;
    recomp_runtime_ui_argb_layout(stacked.ui, 320, 224, &L);
    EXPECT_EQ(L.header_extra, 10);
    EXPECT_EQ(L.list_y, 48);
    recomp_runtime_ui_argb_layout(inline_.ui, 320, 224, &L);
    EXPECT_EQ(L.header_extra, 0);
    EXPECT_EQ(L.list_y, 38);

    Frame a(320, 224), b(320, 224);
    a.render(stacked.ui);
    b.render(inline_.ui);
    EXPECT_EQ(a.at(46, 40), kBorder);
    EXPECT_NE(a.at(46, 30), kBorder);
    EXPECT_EQ(a.at(42, 45), kSelected);  // the list 10 lower
    EXPECT_EQ(b.at(46, 30), kBorder);
    // The subtitle right-aligned to 274: below the title when stacked, on its
    // line otherwise.
    const std::vector<uint64_t> s19 = reference(std::string(19, 'S'));
    EXPECT_EQ(cells(a, 274 - 19 * 6, 24, 1, kMuted, 19), s19);
    EXPECT_EQ(cells(b, 274 - 18, 14, 1, kMuted, 3), reference("SUB"));
}

TEST(RuntimeUiArgb, FontGlyphs) {
    const struct {
        const char* text;
        uint64_t glyph;
    } kCases[] = {
        {"A", 0x4631FC62Eull}, {"0", 0x3A39ACE2Eull}, {"Z", 0x7E082083Full}, {"a", 0x4631FC62Eull},
        {"z", 0x7E082083Full}, {"\n", 0x100420A2Eull}, {"`", 0x100420A2Eull}, {"~", 0x100420A2Eull},
        {"\"", 0x100420A2Eull}, {"?", 0x10041062Eull}, {"_", 0x7C0000000ull}, {" ", 0},
    };
    for (const auto& c : kCases) {
        std::unique_ptr<DrawnMenu> m(titled(c.text));
        Frame f(320, 224);
        f.render(m->ui);
        EXPECT_EQ(cell(f, 46, 14, 1, kAccent), c.glyph) << (int)c.text[0];
        // The sixth column is the gap.
        for (int r = 0; r < 7; ++r) EXPECT_NE(f.at(51, 14 + r), kAccent);
    }
    // A UTF-8 sequence is skipped without a gap.
    {
        std::unique_ptr<DrawnMenu> m(titled("\xC3\xA9" "A"));
        Frame f(320, 224);
        f.render(m->ui);
        EXPECT_EQ(cell(f, 46, 14, 1, kAccent), 0x4631FC62Eull);
    }
    // At s = 4 every bit is a solid 4 x 4 block.
    {
        std::unique_ptr<DrawnMenu> m(titled("A"));
        Frame f(1920, 1080);
        f.render(m->ui);
        EXPECT_EQ(cell(f, 472 + 32, 56, 4, kAccent), 0x4631FC62Eull);
        for (int dy = 0; dy < 4; ++dy)
            for (int dx = 0; dx < 4; ++dx) EXPECT_EQ(f.at(504 + 4 + dx, 56 + dy), kAccent);  // row 0, column 1
    }
}

TEST(RuntimeUiArgb, LongTextsStopAtTheRightLimit) {
    const std::string title(60, 'W');  // the menu keeps the caller's strings
    std::unique_ptr<DrawnMenu> m(titled(title.c_str()));
    Frame f(320, 224);
    f.render(m->ui);
    // 38 glyphs end at 46 + 37 x 6 + 5 = 273 <= 274; the 39th would pass it.
    EXPECT_NE(cell(f, 46 + 37 * 6, 14, 1, kAccent), 0u);
    EXPECT_EQ(cell(f, 46 + 38 * 6, 14, 1, kAccent), 0u);
}

TEST(RuntimeUiArgb, ValueTexts) {
    static const char* const kLabels[] = {"LOW", "HIGH"};
    static const int kValues[] = {10, 20};
    RecompRuntimeUiItem valued = make_item("valued", "S", RECOMP_RUNTIME_UI_CHOICE, 0, 1);
    valued.choices = kLabels;
    valued.choice_count = 2;
    valued.choice_values = kValues;
    RecompRuntimeUiItem indexed = make_item("indexed", "S", RECOMP_RUNTIME_UI_CHOICE, 3, 4);
    indexed.choices = kLabels;
    DrawnMenu m({make_item("action", "S", RECOMP_RUNTIME_UI_ACTION), make_item("missing", "S", RECOMP_RUNTIME_UI_INT),
            make_item("on", "S", RECOMP_RUNTIME_UI_BOOL), make_item("off", "S", RECOMP_RUNTIME_UI_BOOL),
            valued, indexed, make_item("lost", "S", RECOMP_RUNTIME_UI_CHOICE, 0, 0),
            make_item("number", "S", RECOMP_RUNTIME_UI_INT, -100, 100), make_item("plain", "S", RECOMP_RUNTIME_UI_CHOICE, 0, 9)});
    m.items[6].choices = kLabels;  // "lost": value 5 has no label
    m.items[6].choice_count = 2;
    m.game.values = {{"on", 3}, {"off", 0}, {"valued", 20}, {"indexed", 3}, {"lost", 5}, {"number", -42}, {"plain", 7}};
    recomp_runtime_ui_enter_section(m.ui, 0);
    m.ui->row_index = 8;  // the selected row shows its value in accent
    Frame f(320, 224);
    f.render(m.ui);
    const std::vector<std::string> kShown = {">", "?", "ON", "OFF", "HIGH", "LOW", "?", "-42", "7"};
    for (size_t row = 0; row < kShown.size(); ++row) {
        const std::string& t = kShown[row];
        const uint32_t color = row == 8 ? kAccent : kMuted;
        EXPECT_EQ(cells(f, 274 - 6 * (int)t.size(), 38 + 15 * (int)row, 1, color, t.size()), reference(t)) << row;
    }
    // Labels: white on the selected row, muted elsewhere.
    EXPECT_EQ(cells(f, 46, 38 + 15 * 8, 1, kWhite, 5), reference("PLAIN"));
    EXPECT_EQ(cells(f, 46, 38, 1, kMuted, 6), reference("ACTION"));
    // The help line is the selected item's description, else the key guide.
    EXPECT_EQ(cells(f, 46, 193, 1, kMuted, 7), reference("UP/DOWN"));
    m.items[8].description = "Pick one";
    f = Frame(320, 224);
    f.render(m.ui);
    EXPECT_EQ(cells(f, 46, 193, 1, kMuted, 8), reference("PICK ONE"));
    // A disabled selected row is drawn muted.
    m.game.disabled["plain"] = 1;
    f = Frame(320, 224);
    f.render(m.ui);
    EXPECT_EQ(cells(f, 274 - 6, 38 + 15 * 8, 1, kMuted, 1), reference("7"));
    EXPECT_EQ(cells(f, 46, 38 + 15 * 8, 1, kMuted, 5), reference("PLAIN"));
}

TEST(RuntimeUiArgb, SectionListColours) {
    DrawnMenu m({make_item("a", "ONE", RECOMP_RUNTIME_UI_BOOL), make_item("b", "TWO", RECOMP_RUNTIME_UI_BOOL)});
    Frame f(320, 224);
    f.render(m.ui);
    EXPECT_EQ(cells(f, 46, 38, 1, kWhite, 3), reference("ONE"));
    EXPECT_EQ(cells(f, 46, 53, 1, kMuted, 3), reference("TWO"));
    EXPECT_EQ(cells(f, 269, 38, 1, kAccent, 1), reference(">"));
    EXPECT_EQ(cells(f, 269, 53, 1, kMuted, 1), reference(">"));
}

TEST(RuntimeUiArgb, StatusShowsForNinetyDrawnFrames) {
    DrawnMenu m({make_item("n", nullptr, RECOMP_RUNTIME_UI_INT, 0, 10)});
    m.game.values["n"] = 0;
    recomp_runtime_ui_enter_section(m.ui, 0);
    recomp_runtime_ui_handle_input(m.ui, RECOMP_RUNTIME_UI_INPUT_RIGHT, 1, 0);
    ASSERT_STREQ(m.ui->status, "Saved");
    const std::vector<uint64_t> saved = reference("SAVED");
    auto shown = [&] {
        Frame f(320, 224);
        f.render(m.ui);
        return cells(f, 274 - 30, 206, 1, kAccent, 5) == saved;
    };
    for (int i = 0; i < 45; ++i) ASSERT_TRUE(shown()) << i;
    // Frames of a closed menu draw nothing and count nothing.
    recomp_runtime_ui_close(m.ui);
    Frame closed(320, 224);
    for (int i = 0; i < 10; ++i) closed.render(m.ui);
    EXPECT_EQ(closed.at(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(m.ui->status_frames, 45u);
    recomp_runtime_ui_open(m.ui);
    for (int i = 45; i < 90; ++i) ASSERT_TRUE(shown()) << i;
    EXPECT_FALSE(shown());
    EXPECT_EQ(m.ui->status_frames, 0u);
}

TEST(RuntimeUiArgb, NothingOutsideTheFrame) {
    // Small frames with a guard band right of and below them.
    const int kSizes[][2] = {{100, 50}, {1, 1}, {12, 300}, {300, 3}, {7, 7}};
    for (const auto& sz : kSizes) {
        DrawnMenu m({make_item("a", "A LONG SECTION NAME", RECOMP_RUNTIME_UI_BOOL)}, "A TITLE", "SUBTITLE");
        recomp_runtime_ui_set_status(m.ui, "Saved");
        Frame f(sz[0], sz[1], 0x12345678, 16, 4);
        f.render(m.ui);
        for (int y = 0; y < sz[1] + 4; ++y)
            for (int x = 0; x < sz[0] + 16; ++x) {
                const bool inside = x < sz[0] && y < sz[1];
                if (inside)
                    ASSERT_EQ(f.at(x, y) >> 24, 0xFFu) << sz[0] << "x" << sz[1] << " " << x << "," << y;
                else
                    ASSERT_EQ(f.at(x, y), 0x12345678u) << sz[0] << "x" << sz[1] << " " << x << "," << y;
            }
    }
}

TEST(RuntimeUiArgb, RefusedFrames) {
    DrawnMenu m({make_item("a", nullptr, RECOMP_RUNTIME_UI_BOOL)});
    Frame f(64, 64, 0x11223344);
    recomp_runtime_ui_render_argb8888(nullptr, f.px.data(), 64, 64, 256);
    recomp_runtime_ui_render_argb8888(m.ui, nullptr, 64, 64, 256);
    recomp_runtime_ui_render_argb8888(m.ui, f.px.data(), 0, 64, 256);
    recomp_runtime_ui_render_argb8888(m.ui, f.px.data(), 64, -1, 256);
    recomp_runtime_ui_render_argb8888(m.ui, f.px.data(), 64, 64, 255);  // pitch below width x 4
    recomp_runtime_ui_close(m.ui);
    recomp_runtime_ui_render_argb8888(m.ui, f.px.data(), 64, 64, 256);
    for (uint32_t p : f.px) ASSERT_EQ(p, 0x11223344u);
}

}  // namespace
