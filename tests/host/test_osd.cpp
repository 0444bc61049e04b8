// The on-screen display against an injected millisecond clock: message
// timing and the status line beneath it, the volume bar's geometry, the
// glyphs of the font (bit 0 is the leftmost pixel), the presenters' clearing
// present, and the SDL drawing on SDL's software renderer.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <stdlib.h>

#include <string>

#include "brevian/gpu/gpu_observers.h"
#include "brevian/osd/psx_osd.h"

namespace {

uint32_t g_now;
uint32_t now_ms() { return g_now; }

class Osd : public testing::Test {
protected:
    void SetUp() override {
        g_now = 1000;
        host_osd_set_clock_for_tests(now_ms);
        host_osd_reset_for_tests();
    }
    void TearDown() override {
        host_osd_reset_for_tests();
        host_osd_set_clock_for_tests(nullptr);
    }
};

// The text image as rows of '#' (ink) and '.' (box), columns x0..x0+n-1.
std::string rows(const uint32_t* px, int w, int x0, int n, int y0, int count, int step) {
    std::string out;
    for (int y = y0; y < y0 + count * step; y += step) {
        for (int x = x0; x < x0 + n * step; x += step) out += px[y * w + x] == 0xFFFFFFFFu ? '#' : '.';
        out += '\n';
    }
    return out;
}

TEST_F(Osd, GlyphsAreFont8x8BasicWithBitZeroLeftmost) {
    // Each glyph drawn at 2x: sampling every second pixel gives the 8x8 cell.
    struct Case {
        const char* text;
        const char* cell;
    } cases[] = {
        {"A", "..##....\n.####...\n##..##..\n##..##..\n######..\n##..##..\n##..##..\n........\n"},
        {"?", ".####...\n##..##..\n....##..\n...##...\n..##....\n........\n..##....\n........\n"},
        {"7", "######..\n##..##..\n....##..\n...##...\n..##....\n..##....\n..##....\n........\n"},
        {"g", "........\n........\n.###.##.\n##..##..\n##..##..\n.#####..\n....##..\n#####...\n"},
    };
    for (const Case& c : cases) {
        host_osd_push(c.text, 100);
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        ASSERT_EQ(host_osd_image(&px, &w, &h), 1);
        EXPECT_EQ(w, 24);
        EXPECT_EQ(h, 24);
        EXPECT_EQ(rows(px, w, 4, 8, 4, 8, 2), c.cell) << c.text;
        // The 2x2 blocks are whole and the 4-pixel margin stays box colour.
        for (int y = 4; y < 20; y += 2)
            for (int x = 4; x < 20; x += 2) EXPECT_EQ(px[y * w + x], px[(y + 1) * w + x + 1]);
        for (int x = 0; x < w; x++) EXPECT_EQ(px[x], 0xFF202020u);
    }
    // Bytes outside printable ASCII draw as '?'.
    host_osd_push("\xE9", 100);
    const uint32_t* a = nullptr;
    int w = 0;
    ASSERT_EQ(host_osd_image(&a, &w, nullptr), 1);
    const std::string e9 = rows(a, w, 4, 8, 4, 8, 2);
    host_osd_push("?", 100);
    ASSERT_EQ(host_osd_image(&a, &w, nullptr), 1);
    EXPECT_EQ(e9, rows(a, w, 4, 8, 4, 8, 2));
}

TEST_F(Osd, MessageTimingAndTheStatusLineBeneath) {
    host_osd_push("", 500);
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0) << "an empty text changes nothing";
    host_osd_set_status("60 FPS");
    int w = 0;
    ASSERT_EQ(host_osd_image(nullptr, &w, nullptr), 1);
    EXPECT_EQ(w, 16 * 6 + 8);
    // A push of 0 ms lasts 2,000 ms and hides the status line meanwhile.
    host_osd_push(std::string(70, 'x').c_str(), 0);
    ASSERT_EQ(host_osd_image(nullptr, &w, nullptr), 1);
    EXPECT_EQ(w, 1016) << "cut to 63 characters";
    g_now = 2999;
    ASSERT_EQ(host_osd_image(nullptr, &w, nullptr), 1);
    EXPECT_EQ(w, 1016);
    g_now = 3000;
    ASSERT_EQ(host_osd_image(nullptr, &w, nullptr), 1);
    EXPECT_EQ(w, 104) << "the status line is back without a new set";
    host_osd_set_status(nullptr);
    EXPECT_EQ(host_osd_image(nullptr, &w, nullptr), 0);
    // Expiry is computed in signed 32-bit time, across the wrap.
    g_now = 0xFFFFFF00u;
    host_osd_push("wrap", 1000);
    g_now = 0x000002E0u;
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 1);
    g_now = 0x000002E8u;
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
}

TEST_F(Osd, VolumeBarGeometry) {
    struct Case {
        int start, delta, volume, fill;
    } cases[] = {{95, 10, 100, 232}, {50, 0, 50, 116}, {30, -200, 0, 0}, {0, 1, 1, 2}};
    for (const Case& c : cases) {
        host_volume_set(c.start);
        EXPECT_EQ(host_volume_adjust(c.delta), c.volume);
        EXPECT_EQ(host_volume_get(), c.volume);
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        ASSERT_EQ(host_osd_volume_image(&px, &w, &h), 1);
        ASSERT_EQ(w, 32);
        ASSERT_EQ(h, 240);
        int filled = 0;
        for (int y = 4; y < 236; y++) filled += px[y * 32 + 16] == 0xFFFFFFFFu;
        EXPECT_EQ(filled, c.fill) << c.start << " + " << c.delta;
        if (c.fill) EXPECT_EQ(px[235 * 32 + 4], 0xFFFFFFFFu) << "grows from the bottom";
        EXPECT_EQ(px[4 * 32 + 16], c.fill == 232 ? 0xFFFFFFFFu : 0xFF202020u);
        for (int y : {0, 3, 120, 236, 239}) EXPECT_EQ(px[y * 32 + 0], 0xFFE0E0E0u);
        EXPECT_EQ(px[120 * 32 + 31], 0xFFE0E0E0u);
        EXPECT_EQ(px[1 * 32 + 16], 0xFFE0E0E0u);
    }
    host_volume_set(250);
    EXPECT_EQ(host_volume_get(), 100);
    g_now += 2000;
    EXPECT_EQ(host_osd_volume_image(nullptr, nullptr, nullptr), 0);
}

TEST_F(Osd, NeedsPresentUntilAPresenterClears) {
    EXPECT_EQ(host_osd_needs_present(), 0);
    host_osd_push("Saved slot 1", 100);
    EXPECT_EQ(host_osd_needs_present(), 1);
    g_now += 100;
    EXPECT_EQ(host_osd_needs_present(), 1) << "the expiry asks for one clearing present";
    EXPECT_EQ(host_osd_needs_present(), 1);
    host_osd_present_done();
    EXPECT_EQ(host_osd_needs_present(), 0);
    // The bar: visible, then once more at the call that expires it.
    host_osd_show_volume(40, 50);
    EXPECT_EQ(host_osd_needs_present(), 1);
    g_now += 50;
    EXPECT_EQ(host_osd_needs_present(), 1);
    host_osd_present_done();
    EXPECT_EQ(host_osd_needs_present(), 0);
    // Removing a shown status line asks for a clearing present too.
    host_osd_set_status("x");
    host_osd_set_status("");
    EXPECT_EQ(host_osd_needs_present(), 1);
    host_osd_present_done();
    EXPECT_EQ(host_osd_needs_present(), 0);
}

// The hardware presenters reach the display through their own table, which
// the display fills when it is linked.
TEST_F(Osd, PresentersReachItThroughTheirTable) {
    const GpuPresentObservers& p = g_gpu_present_observers;
    ASSERT_TRUE(p.osd_image && p.osd_volume_image && p.osd_needs_present && p.osd_present_done);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(p.osd_image(&px, &w, &h), 0);
    host_osd_push("Loaded slot 2", 100);
    host_osd_show_volume(70, 100);
    ASSERT_EQ(p.osd_image(&px, &w, &h), 1);
    const uint32_t* direct = nullptr;
    host_osd_image(&direct, nullptr, nullptr);
    EXPECT_EQ(px, direct);
    EXPECT_EQ(h, 24);
    ASSERT_EQ(p.osd_volume_image(&px, &w, &h), 1);
    EXPECT_EQ(w * 1000 + h, 32 * 1000 + 240);
    g_now += 100;
    EXPECT_EQ(p.osd_needs_present(), 1);
    p.osd_present_done();
    EXPECT_EQ(p.osd_needs_present(), 0);
}

class OsdSdl : public Osd {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEO_DRIVER", "offscreen", 0);
        setenv("SDL_RENDER_DRIVER", "software", 0);
        static char xdg[] = "/tmp/brevian_xdg_XXXXXX";
        if (!getenv("XDG_RUNTIME_DIR") && mkdtemp(xdg)) setenv("XDG_RUNTIME_DIR", xdg, 1);
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }
};

uint32_t pixel_at(SDL_Surface* s, int x, int y) {
    uint8_t r, g, b, a;
    SDL_ReadSurfacePixel(s, x, y, &r, &g, &b, &a);
    return (uint32_t)a << 24 | (uint32_t)r << 16 | (uint32_t)g << 8 | b;
}

TEST_F(OsdSdl, DrawsAtTheMarginForTheOutputHeight) {
    // ui = clamp(logical height / 480, 1, 8), margin 8 ui.
    struct Case {
        int lh, ui;
    } cases[] = {{300, 1}, {1080, 2}, {4320, 8}, {8000, 8}};
    for (const Case& c : cases) {
        // Without a logical presentation the output size is the logical size.
        SDL_Window* win = SDL_CreateWindow("osd", 640, c.lh, SDL_WINDOW_HIDDEN);
        ASSERT_TRUE(win) << SDL_GetError();
        SDL_Renderer* ren = SDL_CreateRenderer(win, "software");
        ASSERT_TRUE(ren) << SDL_GetError();
        int ow = 0, oh = 0;
        SDL_GetRenderOutputSize(ren, &ow, &oh);
        ASSERT_EQ(oh, c.lh);
        SDL_SetRenderDrawColor(ren, 0, 0, 255, 255);
        SDL_RenderClear(ren);
        host_osd_push("A", 1000);
        host_osd_draw_sdl(ren);
        SDL_Surface* s = SDL_RenderReadPixels(ren, nullptr);
        ASSERT_TRUE(s) << SDL_GetError();
        const int m = 8 * c.ui;
        EXPECT_EQ(pixel_at(s, m, m), 0xFF202020u) << c.lh;
        EXPECT_EQ(pixel_at(s, m - 1, m), 0xFF0000FFu) << c.lh;
        EXPECT_EQ(pixel_at(s, m, m - 1), 0xFF0000FFu) << c.lh;
        // 'A' row 0 has columns 2 and 3 set: image x 8, y 4, scaled by ui.
        EXPECT_EQ(pixel_at(s, m + 8 * c.ui, m + 4 * c.ui), 0xFFFFFFFFu) << c.lh;
        EXPECT_EQ(pixel_at(s, m + 24 * c.ui - 1, m + 24 * c.ui - 1), 0xFF202020u) << c.lh;
        EXPECT_EQ(pixel_at(s, m + 24 * c.ui, m), 0xFF0000FFu) << c.lh;
        SDL_DestroySurface(s);
        SDL_DestroyRenderer(ren);
        SDL_DestroyWindow(win);
        host_osd_reset_for_tests();
    }
}

}  // namespace
