// The save-state menu's panel pixel for pixel where it matters (colours,
// the cards shown for a selection, texts read back glyph by glyph), its
// lazy re-rendering, and the submit step.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "brevian/diag/psx_debug_server.h"
#include "brevian/host/psx_input.h"
#include "brevian/osd/psx_osd.h"
#include "brevian/savestate/psx_savestate.h"
#include "host_events.h"
#include "scratch_dir.h"
#include "brevian/host/psx_host.h"

namespace {

// Opens the save-state menu through its state setter, fetches the rendered panel as 640 by 480
// ARGB pixels and checks colours and 8 by 8 glyph cells at fixed positions. The menu, save-state
// and OSD settings are process-wide, so the fixture sets them up before a test and clears them
// after it. A test must call open_at before at or text_at, because those read the panel pointer
// that it stores. Message tests compare whole OSD images: the shown one against one made by
// pushing the expected text, with this frozen clock keeping time out of the comparison.
uint32_t osd_ms() { return 1000; }

class Menu : public testing::Test {
protected:
    ScratchDir dir;
    // Borrowed from the menu and null until open_at has run.
    const uint32_t* panel = nullptr;
    void SetUp() override {
        savestate_reset_for_tests();
        savestate_configure(dir.path.c_str(), 1, 0x80010000u, "openbios", 0);
        host_osd_set_clock_for_tests(osd_ms);
        host_osd_reset_for_tests();
        host_keymap_load(nullptr);
    }
    // savestate_menu_open and the state given to psx_savestate_menu_set_state are separate, so
    // both are cleared; otherwise the next test could start with a menu half open.
    void TearDown() override {
        psx_savestate_menu_set_state(0, 0);
        savestate_menu_open = 0;
        savestate_reset_for_tests();
        host_osd_reset_for_tests();
        host_osd_set_clock_for_tests(nullptr);
    }
    // Uses EXPECT because gtest's ASSERT macros need a function returning void.
    const uint32_t* open_at(int slot) {
        psx_savestate_menu_set_state(1, slot);
        int w = 0, h = 0;
        EXPECT_EQ(psx_savestate_menu_overlay_image(&panel, &w, &h), 1);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 480);
        return panel;
    }
    // Rows lie one after another, 640 pixels each: (611, 279) is element 279 * 640 + 611 = 179171.
    // Nothing checks the range, so callers stay inside the panel.
    uint32_t at(int x, int y) const { return panel[y * 640 + x]; }
    // True when text stands at (x, y) in colour c, glyph cell by glyph cell.
    ::testing::AssertionResult text_at(int x, int y, const char* text, uint32_t c) const {
        for (int i = 0; text[i]; i++) {
            // The cast keeps bytes from 0x80 up from turning negative where char is signed.
            const uint8_t* g = osd_glyph((unsigned char)text[i]);
            for (int r = 0; r < 8; r++)
                for (int col = 0; col < 8; col++) {
                    // Checked both ways: an inked pixel must have colour c and a blank one must
                    // not, so a solid block of c does not pass as text.
                    const bool ink = at(x + 8 * i + col, y + r) == c;
                    // Bit 0 is the leftmost column; a row byte of 0x06 inks columns 1 and 2.
                    if (ink != (bool)(g[r] >> col & 1))
                        return ::testing::AssertionFailure() << "'" << text << "' differs at character " << i
                                                             << " row " << r << " column " << col;
                }
        }
        return ::testing::AssertionSuccess();
    }
    std::string path_of(int slot, const char* ext) {
        char p[512];
        // Any extension other than "pst" yields the thumbnail path.
        if (std::string(ext) == "pst") savestate_slot_path(slot, p, sizeof p);
        else savestate_thumb_path(slot, p, sizeof p);
        return p;
    }
};

// Slots count from 0, so 5 is the sixth slot, and it lands on the middle card. Cards start at y 58
// and repeat every 114 rows, which puts that card at y 172.
TEST_F(Menu, ColoursCardsAndTheRing) {
    open_at(5);
    EXPECT_EQ(at(0, 300), 0xFF0F1118u);
    EXPECT_EQ(at(639, 479 - 75), 0xFF0F1118u);
    EXPECT_EQ(at(5, 5), 0xFF171B25u);
    EXPECT_EQ(at(5, 470), 0xFF171B25u);
    // Middle card selected: gold outline and fill; the others plain.
    EXPECT_EQ(at(28, 172), 0xFFFFD24Du);
    // The corner opposite (28, 172): the card covers x 28 to 611 and y 172 to 279.
    EXPECT_EQ(at(611, 279), 0xFFFFD24Du);
    EXPECT_EQ(at(40, 200), 0xFF2B2830u);
    EXPECT_EQ(at(28, 58), 0xFF303746u);
    EXPECT_EQ(at(40, 70), 0xFF191D27u);
    // Empty slots: the "NEW" box.
    EXPECT_EQ(at(146, 61), 0xFF3A4352u);
    EXPECT_EQ(at(150, 65), 0xFF242A35u);
    EXPECT_TRUE(text_at(197, 58 + 46, "NEW", 0xFF707887u));
    // The circle glyph at x 328 is a ring around the band colour.
    EXPECT_EQ(at(337 + 7, 433), 0xFFFF6B6Bu);
    // Distances 7 and 8 from the centre hit the stroke while 0 and 9 miss it, so a filled disc or
    // a thicker ring fails.
    EXPECT_EQ(at(337, 433 - 8), 0xFFFF6B6Bu);
    EXPECT_EQ(at(337, 433), 0xFF171B25u);
    EXPECT_EQ(at(337 + 9, 433), 0xFF171B25u);
    EXPECT_EQ(at(132 + 3, 427), 0xFF5FA8FFu);  // cross
    EXPECT_EQ(at(230 + 3, 427), 0xFFFF7EB6u);  // square
    EXPECT_EQ(at(32 + 9, 426), 0xFFD7DCE6u);   // direction pad
    EXPECT_TRUE(text_at(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", 0xFFB8BDC8u));
}

// The expected first card is the selection minus one, held to 0..9 so that three cards always fit.
// Selection 5 gives index 4, "SLOT 05"; 11 gives 10, held to 9, "SLOT 10", with the third card
// selected. Selections outside 0..11 act like the nearest end, as 20 and -3 show.
TEST_F(Menu, CardsAndIndicatorFollowTheSelection) {
    struct Case {
        int set, selected_card;
        const char* indicator;
        const char* first_card;
    } cases[] = {{0, 0, "01-03 / 12", "SLOT 01"},  {5, 1, "05-07 / 12", "SLOT 05"},
                 {11, 2, "10-12 / 12", "SLOT 10"}, {20, 2, "10-12 / 12", "SLOT 10"},
                 {-3, 0, "01-03 / 12", "SLOT 01"}};
    for (const Case& c : cases) {
        open_at(c.set);
        EXPECT_TRUE(text_at(24, 42, c.indicator, 0xFF7F8796u)) << c.set;
        for (int k = 0; k < 3; k++) {
            const int y = 58 + 114 * k;
            const bool sel = k == c.selected_card;
            EXPECT_EQ(at(28, y), sel ? 0xFFFFD24Du : 0xFF303746u) << c.set << " card " << k;
            if (sel) EXPECT_TRUE(text_at(524, y + 82, "SELECT", 0xFFFFD24Du)) << c.set;
        }
        // The first card's texts take the bright colours only when that card is the selected one.
        // Its status reads "NEW SLOT" because the scratch folder is empty.
        const uint32_t title = c.selected_card == 0 ? 0xFFFFD24Du : 0xFFE2E5EBu;
        EXPECT_TRUE(text_at(46, 58 + 18, c.first_card, title)) << c.set;
        EXPECT_TRUE(text_at(306, 58 + 42, "NEW SLOT", c.selected_card == 0 ? 0xFFFFFFFFu : 0xFFB2B8C2u)) << c.set;
    }
}

TEST_F(Menu, SlotFilesThumbnailAndDate) {
    // The temporary stream closes at the end of the statement, so the later utime call has a
    // finished file and no write moves its time again.
    std::ofstream(path_of(0, "pst"), std::ios::binary) << "BXSP";
    struct utimbuf t = {1704164640, 1704164640};  // 2024-01-02 03:04 UTC
    utime(path_of(0, "pst").c_str(), &t);
    // The explicit length keeps the embedded zero bytes. After the tag come width 0x80 = 128 and
    // height 0x60 = 96, both 32-bit little-endian, matching the pixel count below.
    std::string thumb("PSTH\x80\0\0\0\x60\0\0\0", 12);
    // Little-endian 0x00123456 with a zero alpha byte; the panel must show it as 0xFF123456.
    for (int i = 0; i < 128 * 96; i++) thumb += std::string("\x56\x34\x12\x00", 4);
    std::ofstream(path_of(0, "thumb"), std::ios::binary) << thumb;
    open_at(0);
    EXPECT_EQ(at(146, 61), 0xFF123456u) << "thumbnail pixels, alpha forced";
    // The 128 by 96 picture is enlarged to 136 by 102, so this offset is its last pixel. One
    // colour throughout makes the check independent of how the scaling samples.
    EXPECT_EQ(at(146 + 135, 61 + 101), 0xFF123456u);
    EXPECT_TRUE(text_at(306, 58 + 42, "2024-01-02 03:04", 0xFFFFFFFFu));
    EXPECT_TRUE(text_at(197, 172 + 46, "NEW", 0xFF707887u));
}

TEST_F(Menu, RendersOnlyWhenSomethingChanged) {
    open_at(3);
    // Baseline taken after open_at has rendered once; later counts are relative to it.
    const uint64_t reads = psx_savestate_menu_thumb_reads_for_tests();
    const uint32_t* again = nullptr;
    ASSERT_EQ(psx_savestate_menu_overlay_image(&again, nullptr, nullptr), 1);
    EXPECT_EQ(again, panel);
    EXPECT_EQ(psx_savestate_menu_thumb_reads_for_tests(), reads) << "no change, no re-read";
    // Setting the state it already has must not mark the panel as changed.
    psx_savestate_menu_set_state(1, 3);
    psx_savestate_menu_overlay_image(nullptr, nullptr, nullptr);
    EXPECT_EQ(psx_savestate_menu_thumb_reads_for_tests(), reads);
    psx_savestate_menu_note_slots_changed();
    psx_savestate_menu_overlay_image(nullptr, nullptr, nullptr);
    // One read for each of the 12 slots, not just for the three visible cards.
    EXPECT_EQ(psx_savestate_menu_thumb_reads_for_tests(), reads + 12);
    psx_savestate_menu_set_state(0, 3);
    EXPECT_EQ(psx_savestate_menu_overlay_image(&again, nullptr, nullptr), 0);
    // again still held the panel's address, so null here shows that a closed menu overwrites the
    // output pointer.
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
}

// An empty keymap and an explicit None both show F7; only a real binding changes the label, and it
// is shown in capitals.
TEST_F(Menu, KeyLabel) {
    ScratchDir cfg;
    struct Case {
        const char* keymap;
        const char* label;
    } cases[] = {{"", "F7 MENU"}, {"[KeyMap]\nSaveStateMenu=None\n", "F7 MENU"}, {"[KeyMap]\nSaveStateMenu=Ctrl+q\n", "CTRL+Q MENU"}};
    for (const Case& c : cases) {
        std::ofstream(cfg / "config.ini") << c.keymap;
        host_keymap_load((cfg / "config.ini").c_str());
        // Each round opens slot 0 again, which alone would not redraw, so the change is announced
        // to get the new label drawn.
        psx_savestate_menu_note_slots_changed();
        open_at(0);
        EXPECT_TRUE(text_at(432, 18, c.label, 0xFFB8BDC8u)) << c.keymap;
    }
    host_keymap_load(nullptr);
}

// Returns a copy, because the OSD's own pixels may change with the next message. Empty when no
// message is shown.
std::vector<uint32_t> osd_text() {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (!host_osd_image(&px, &w, &h)) return {};
    return std::vector<uint32_t>(px, px + w * h);
}

TEST_F(Menu, SubmitQueuesAndCloses) {
    savestate_menu_open = 1;
    savestate_menu_slot = 2;
    psx_savestate_menu_set_state(1, 2);
    savestate_menu_submit(0);
    const std::vector<uint32_t> shown = osd_text();
    // Slot index 2 is called "Slot 3" in the message.
    host_osd_push("Slot 3 is empty", 1000);
    EXPECT_EQ(shown, osd_text());
    EXPECT_EQ(savestate_menu_open, 1) << "a refused load keeps the menu open";
    EXPECT_EQ(savestate_pending(), 0);
    savestate_menu_submit(1);
    // Submitting queues the request, and savestate_pending reports it.
    EXPECT_EQ(savestate_pending(), 1);
    EXPECT_EQ(savestate_menu_open, 0);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
    // A load of an existing slot arms the input guard first.
    std::ofstream(path_of(2, "pst"), std::ios::binary) << "BXSP";
    // The accepted save closed the menu, so it is reopened. The slot is not set again: the load
    // relies on savestate_menu_slot still being 2, where the file now is.
    savestate_menu_open = 1;
    // Zeroed first, so a nonzero value below must come from this submit.
    g_savestate_input_guard_max_until = 0;
    savestate_menu_submit(0);
    EXPECT_NE(g_savestate_input_guard_max_until, 0u);
    EXPECT_EQ(savestate_menu_open, 0);
}

TEST_F(Menu, NotConfiguredSaysWhy) {
    savestate_reset_for_tests();  // as in a run without a title profile
    savestate_menu_open = 1;
    savestate_menu_slot = 0;
    for (int save = 0; save < 2; save++) {
        // Removes the previous round's message, which would otherwise pass for the save refusal.
        host_osd_reset_for_tests();
        savestate_menu_submit(save);
        const std::vector<uint32_t> shown = osd_text();
        ASSERT_FALSE(shown.empty()) << "a refusal is shown, not only logged";
        host_osd_push("Save states are off: no title profile with an entry PC", 1000);
        EXPECT_EQ(shown, osd_text());
        EXPECT_EQ(savestate_pending(), 0);
        EXPECT_EQ(savestate_menu_open, 1);
    }
}

// Linking the host wires its parts into the tables of the libraries below
// it: the display presents and draws the open menu's panel, and the debug
// server reaches the host's presentation switches (a program without the
// host answers "no host video").
TEST_F(Menu, HostIsWiredIntoTheDisplayAndTheDebugServer) {
    // With the menu closed and no message there is nothing to present, so the 1 below can only
    // come from the menu.
    EXPECT_EQ(host_osd_needs_present(), 0);
    open_at(4);
    EXPECT_EQ(host_osd_needs_present(), 1) << "the open menu must be presented";
    psx_savestate_menu_set_state(0, 4);
    EXPECT_EQ(host_osd_needs_present(), 0);

    auto run = [](const char* line) {
        debug_server_run_request(line);
        size_t n = 0;
        const char* r = debug_server_last_reply(&n);
        // Copied out at its given length, so the text survives the next request.
        return std::string(r, n);
    };
    const std::string off = run(R"({"cmd":"scanline","id":3,"on":0})");
    EXPECT_NE(off.find(R"("ok":true,"scanlines":0)"), std::string::npos) << off;
    const std::string on = run(R"({"cmd":"scanline","id":4,"on":1,"pct":40})");
    EXPECT_NE(on.find(R"("ok":true,"scanlines":1,"strength_pct":40)"), std::string::npos) << on;
    // The scanline switch outlives the test, so it is turned off again for those that follow.
    run(R"({"cmd":"scanline","id":5,"on":0})");
}

}  // namespace
