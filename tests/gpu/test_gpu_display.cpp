// Display information, the vertical blank and its deferred present, 24-bit
// display rows and split-screen detection.
#include <gtest/gtest.h>

#include <vector>

#include "brevian/gpu/gpu.h"
#include "brevian/core/psx_memory.h"
#include "recording_backend.h"

namespace {

// Drives the GPU with GP1 and GP0 words and checks what the host reads back: picture size and
// position, pixel colours, the vertical blank callback and the ages of the two screen halves. A
// layout test writes a mode or range through the helpers and then calls info() again, because the
// struct is filled at the call and does not follow later writes. The vertical blank tests share
// the g_ variables with on_vblank, and these keep their values from one test to the next. The
// callback and any owed present are cleared before each test so that neither leaks into it.
class Display : public testing::Test {
protected:
    void SetUp() override {
        rec::install_and_reset();
        gpu_set_vblank_callback(nullptr);
        gpu_vblank_clear_deferred_present();
    }
    void TearDown() override {
        gpu_set_vblank_callback(nullptr);
        gr_set_backend_table_for_tests(nullptr, GR_BACKEND_SOFTWARE);
    }
    static GpuDisplayInfo info() {
        GpuDisplayInfo di;
        gpu_get_display_info(&di);
        return di;
    }
    static void mode(uint32_t bits) { gpu_write_gp1(0x08000000u | bits); }
    // The end sits above the 12-bit start, so a start over 0xFFF would spill into it:
    // hrange(0x260, 0xC60) writes 0x06C60260.
    static void hrange(uint32_t x1, uint32_t x2) { gpu_write_gp1(0x06000000u | x2 << 12 | x1); }
    // The vertical end begins at bit 10, not 12: vrange(16, 256) writes 0x07040010.
    static void vrange(uint32_t y1, uint32_t y2) { gpu_write_gp1(0x07000000u | y2 << 10 | y1); }
};

// The range is divided by the clocks per pixel of the mode, then rounded to a multiple of 4: 0xA00
// is 2560, / 8 is 320, + 2 is 322, and clearing the low two bits gives 320. Equal start and end
// give the nominal width of the mode, not 0.
TEST_F(Display, Width) {
    struct Case {
        uint32_t mode_bits, x1, x2, width;
    } cases[] = {
        {0x01, 0x260, 0xC60, 320},  // ((0xA00 / 8) + 2) AND NOT 3
        {0x00, 0x100, 0x100, 256},  {0x01, 0x100, 0x100, 320}, {0x02, 0x100, 0x100, 512},
        {0x03, 0x100, 0x100, 640},  {0x40, 0x100, 0x100, 368}, {0x03, 0x000, 0xFFF, 640},  // clamped
        {0x00, 0x200, 0x201, 4},    // rounds to 0: 4
        {0x00, 0x200, 0xC00, 256},  // reset range
    };
    for (const Case& c : cases) {
        mode(c.mode_bits);
        hrange(c.x1, c.x2);
        EXPECT_EQ(info().width, c.width) << std::hex << c.mode_bits << " " << c.x1 << ".." << c.x2;
    }
}

TEST_F(Display, VerticalLayout) {
    struct Case {
        uint32_t mode_bits, y1, y2;
        uint32_t height;
        int32_t offset;
    } cases[] = {
        {0x00, 16, 256, 240, 0},  {0x00, 20, 260, 236, 2},   {0x00, 300, 200, 240, 0}, {0x08, 300, 200, 240, 0},
        {0x08, 20, 308, 288, 1},  {0x04, 16, 256, 480, 0},   {0x04, 20, 260, 472, 4},  {0x00, 260, 270, 0, 0},
        {0x00, 0, 100, 84, -78},  // start clamped to line 16
    };
    for (const Case& c : cases) {
        mode(c.mode_bits);
        vrange(c.y1, c.y2);
        GpuDisplayInfo di = info();
        EXPECT_EQ(di.height, c.height) << c.mode_bits << " " << c.y1 << ".." << c.y2;
        EXPECT_EQ(di.screen_height, c.height);
        EXPECT_EQ(di.screen_offset_y, c.offset) << c.mode_bits << " " << c.y1 << ".." << c.y2;
        EXPECT_EQ(di.depth24, 0);
    }
}

TEST_F(Display, TwentyFourBitLayoutAndRows) {
    mode(0x10);
    vrange(0, 100);  // starts above the window: 16 lines skipped
    GpuDisplayInfo di = info();
    EXPECT_EQ(di.depth24, 1);
    EXPECT_EQ(di.screen_height, 240u);
    EXPECT_EQ(di.screen_origin_y, 0u);
    EXPECT_EQ(di.screen_source_skip_y, 16u);
    EXPECT_EQ(di.height, 84u);

    // A row whose display starts at x 1000 begins at byte 2000 of the line:
    // 16 pixels, then black.
    uint16_t* v = gpu_get_vram_ptr();
    // Stores in each byte of the line the low 8 bits of its own byte address, so a wrong start or
    // stride shows in the colours. At x 1000 the bytes are 2000 and 2001, giving 0xD1D0.
    for (int x = 1000; x < 1024; x++) v[3 * 1024 + x] = (uint16_t)(((2 * x + 1) & 0xFF) << 8 | ((2 * x) & 0xFF));
    gpu_write_gp1(0x05000000u | 3u << 10 | 1000u);
    di = info();
    // Four entries more than the line can supply, zeroed so that the opaque black expected at the
    // end must come from the call.
    std::vector<uint32_t> row(20, 0);
    gpu_depth24_present_row(&di, 0, row.data(), (uint32_t)row.size());
    for (uint32_t i = 0; i < 16; i++) {
        // Pixels are three packed bytes, red first, so every second one starts in the middle of a
        // halfword. Pixel 0 takes D0 D1 D2 and becomes 0xFFD0D1D2.
        const uint32_t b = 2000 + 3 * i;
        EXPECT_EQ(row[i], 0xFF000000u | (b & 0xFF) << 16 | ((b + 1) & 0xFF) << 8 | ((b + 2) & 0xFF)) << i;
        uint8_t r, g, bb;
        gpu_display_pixel_rgb(&di, i, 0, &r, &g, &bb);
        EXPECT_EQ(r, b & 0xFF);
        EXPECT_EQ(bb, (b + 2) & 0xFF);
    }
    for (uint32_t i = 16; i < 20; i++) EXPECT_EQ(row[i], 0xFF000000u);
    EXPECT_EQ(gpu_display_pixel_argb(&di, 16, 0), 0xFF000000u);
    EXPECT_EQ(gpu_display_pixel_argb(&di, 100000, 0), 0xFF000000u);
}

TEST_F(Display, FifteenBitPixels) {
    // Display start (7, 2) plus pixel (1, 5) is VRAM (8, 7). Red and blue are 31, and 31 << 3 is
    // 0xF8; bit 15 has no effect on the colour.
    gpu_get_vram_ptr()[(5 + 2) * 1024 + (7 + 1)] = 0x7C1F | 0x8000;
    mode(0x00);
    gpu_write_gp1(0x05000000u | 2u << 10 | 7u);
    GpuDisplayInfo di = info();
    EXPECT_EQ(gpu_display_pixel_argb(&di, 1, 5), 0xFFF800F8u);  // no low-bit replication
}

TEST_F(Display, ScreenKindSelectsTheColourTable) {
    // Black through the CRT table is its black floor; kinds outside 0..3
    // select raw colours.
    GpuDisplayInfo di = info();
    struct Case {
        int kind;
        uint32_t black;
    } cases[] = {{1, 0xFF0D0D0Du}, {9, 0xFF000000u}, {1, 0xFF0D0D0Du}, {-1, 0xFF000000u}, {0, 0xFF000000u}};
    // Kind 1 comes back between the two invalid kinds, so each of them has to switch the table off
    // itself. Ending on 0 leaves raw colours selected.
    for (const Case& c : cases) {
        gpu_set_screen_kind(c.kind);
        EXPECT_EQ(gpu_display_pixel_argb(&di, 0, 0), c.black) << c.kind;
    }
}

TEST_F(Display, TwentyFourBitUploadSpanAndHold) {
    mode(0x10);
    vrange(16, 256);                   // height 240 remembered
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0u);  // nothing uploaded yet
    EXPECT_EQ(gpu_display_is_depth24(), 1);
    // A 480-pixel-wide upload at x 0 covers 320 24-bit pixels.
    gp0({0xA0000000u, 0x00000000u, 0x000101E0u});
    // 480 halfwords are 240 words, just enough to finish the upload; 960 bytes / 3 gives the 320
    // pixels.
    for (int i = 0; i < 240; i++) gpu_write_gp0(0);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 400), 320u);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 100), 100u);
    EXPECT_EQ(gpu_depth24_rgb_limit(600, 100), 0u);
    // A new height forgets the span and holds three frames.
    vrange(16, 240);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 400), 0u);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    // One of the three held frames is still left here, so the 0 below comes from the load and not
    // from the count running out.
    gpu_depth24_on_savestate_loaded();
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
    // Outside 24-bit mode the width passes through.
    mode(0x00);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 320u);
}

GpuDisplayInfo g_seen;
// Copied inside the callback, since only there can it show that the interrupt was raised before
// the host was called.
uint32_t g_seen_istat;
int g_calls;
// Presents the callback will still arm. It must reach 0, or a flush that serves until nothing is
// owed would not end.
int g_rearm;
void on_vblank() {
    g_calls++;
    gpu_get_display_info(&g_seen);
    g_seen_istat = g_i_stat;
    if (g_rearm > 0) {
        g_rearm--;
        gpu_vblank_arm_deferred_present();
    }
}

TEST_F(Display, VblankRaisesTheInterruptThenCallsTheHost) {
    gpu_write_gp1(0x03000000u);
    mode(0x01);
    hrange(0x260, 0xC60);
    gpu_vblank_tick();  // no callback yet: only the interrupt
    g_calls = 0;
    g_i_stat = 0;
    gpu_set_vblank_callback(on_vblank);
    gpu_vblank_tick();
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_seen_istat & 1, 1u);
    EXPECT_EQ(g_seen.width, 320u);
    EXPECT_EQ(g_seen.height, 240u);
    EXPECT_EQ(g_seen.disabled, 0);
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
}

TEST_F(Display, DeferredPresentIsServedUntilNoneIsOwed) {
    g_calls = 0;
    gpu_vblank_flush_present();  // nothing owed
    EXPECT_EQ(g_calls, 0);
    gpu_set_vblank_callback(on_vblank);
    gpu_vblank_arm_deferred_present();
    EXPECT_EQ(gpu_vblank_present_pending(), 1);
    g_rearm = 2;  // the callback owes two more presents during the flush
    // One armed present plus two armed from within the callback make three calls in a single
    // flush.
    gpu_vblank_flush_present();
    EXPECT_EQ(g_calls, 3);
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    gpu_vblank_arm_deferred_present();
    gpu_vblank_clear_deferred_present();
    gpu_vblank_flush_present();
    EXPECT_EQ(g_calls, 3);
}

TEST_F(Display, SplitScreenHalvesAge) {
    gpu_write_gp1(0x03000000u);
    mode(0x01);
    hrange(0x260, 0xC60);  // 320 x 240 at x 0
    uint8_t left, right;
    gpu_split_screen_ages(&left, &right);
    EXPECT_EQ(left, 255);
    EXPECT_EQ(right, 255);
    // Left half: x 0..159; right half: 160..319.
    gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 159u});
    gpu_vblank_tick();
    // An age counts vertical blanks since the draw area last matched that half. The area must be
    // set before the tick that samples it, and 255 stays 255 instead of wrapping to 0.
    gpu_split_screen_ages(&left, &right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 255);
    gp0({0xE3000000u | 160u, 0xE4000000u | 239u << 10 | 319u});
    gpu_vblank_tick();
    gpu_split_screen_ages(&left, &right);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(right, 0);
    // A full-screen draw area is neither half.
    gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u});
    gpu_vblank_tick();
    gpu_split_screen_ages(&left, &right);
    EXPECT_EQ(left, 2);
    EXPECT_EQ(right, 1);
}

TEST_F(Display, CrtcDebugCopiesTheRanges) {
    mode(0x42);
    hrange(0x123, 0x456);
    vrange(17, 250);
    uint32_t x1, x2, y1, y2, h1, h2;
    // The ranges come back as written, without clamping or rounding. Mode 0x42 splits into 2 from
    // the low two bits and 1 from bit 6.
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &h1, &h2);
    EXPECT_EQ(x1, 0x123u);
    EXPECT_EQ(x2, 0x456u);
    EXPECT_EQ(y1, 17u);
    EXPECT_EQ(y2, 250u);
    EXPECT_EQ(h1, 2u);
    EXPECT_EQ(h2, 1u);
    gpu_get_crtc_debug(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
