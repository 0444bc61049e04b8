// The debug server's picture commands on the OpenGL renderer (SDL's
// offscreen driver with the system's GL): the scaled display shot, the wide
// compositor's whole surface, the wide shot's refusal while native-wide is
// off and the wide shot of a native-wide frame. Without a GL context the program says so and exits 77 (skipped).
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "capture_png.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/host/psx_host.h"
#include "brevian/widescreen/psx_widescreen.h"
#include "scratch_dir.h"

void configure_core_gl_context_attributes(void);

namespace {

using namespace capture_test;

SDL_Window* g_window;

int open_gl(int scale) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_Init(SDL_INIT_VIDEO)) return -1;
    gr_set_backend(GR_BACKEND_OPENGL);
    gpu_init();
    gr_set_scale(scale);
    configure_core_gl_context_attributes();
    g_window = SDL_CreateWindow("debug capture", 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!g_window) return -1;
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_init_context(g_window);
    testing::internal::GetCapturedStdout();
    return ok;
}

void close_gl() {
    gl_renderer_shutdown();
    if (g_window) SDL_DestroyWindow(g_window);
    g_window = nullptr;
    gr_set_backend(GR_BACKEND_SOFTWARE);
}

class DebugCaptureGl : public ::testing::Test {
protected:
    ScratchDir dir;
    char cwd[4096] = "";
    void SetUp() override {
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);  // shots go inside the working directory
        ASSERT_EQ(open_gl(2), 1);
        gpu_write_gp1(0x08000001u);                          // 320 wide, NTSC
        gpu_write_gp1(0x06000000u | 0xC60u << 12 | 0x260u);  // horizontal range
        gpu_write_gp1(0x07000000u | 256u << 10 | 16u);       // 240 lines
        gpu_write_gp1(0x03000000u);                          // display on
    }
    void TearDown() override {
        close_gl();
        if (cwd[0]) {
            EXPECT_EQ(chdir(cwd), 0);
        }
    }
};

TEST_F(DebugCaptureGl, HiresShotIsTheDisplayAtTheInternalScale) {
    gr_fill_rect(0, 0, 320, 240, 0x7C00);  // blue
    gr_fill_rect(16, 32, 16, 16, 0x001F);  // a red square
    EXPECT_EQ(ask(R"({"cmd":"screenshot_hires","id":1,"path":"hires.png"})"),
              R"({"id":1,"ok":true,"path":"hires.png","width":640,"height":480,"scale":2})");
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(read_png("hires.png", &w, &h, &rgb));
    ASSERT_EQ(w, 640u);
    ASSERT_EQ(h, 480u);
    // Each display pixel is 2 x 2: the square covers 32..63 by 64..95.
    const struct {
        uint32_t x, y, rgb;
    } points[] = {{0, 0, 0x0000F8}, {639, 479, 0x0000F8}, {32, 64, 0xF80000}, {63, 95, 0xF80000},
                  {31, 64, 0x0000F8}, {64, 95, 0x0000F8}, {32, 96, 0x0000F8}};
    // The scaled surface holds the renderer's own 8-bit colour: a full
    // 5-bit channel reads 0xF8 or 0xFF.
    for (const auto& p : points) {
        const uint32_t got = px(rgb, w, p.x, p.y);
        for (int shift : {16, 8, 0})
            EXPECT_NEAR((int)(got >> shift & 0xFF), (int)(p.rgb >> shift & 0xFF), 7)
                << p.x << "," << p.y << " got " << std::hex << got;
    }

    // The plain shot of the same display is the 320 x 240 picture.
    EXPECT_EQ(ask(R"({"cmd":"screenshot_file","id":2,"path":"plain.png"})"),
              R"({"id":2,"ok":true,"path":"plain.png","width":320,"height":240})");
    ASSERT_TRUE(read_png("plain.png", &w, &h, &rgb));
    EXPECT_EQ(px(rgb, w, 16, 32), 0xF80000u);
    EXPECT_EQ(px(rgb, w, 15, 32), 0x0000F8u);
}

TEST_F(DebugCaptureGl, WideSurfaceAndTheWideShotsRefusal) {
    // No wide surface configured yet.
    EXPECT_EQ(ask(R"({"cmd":"wide_full","id":1,"path":"wide.png"})"),
              R"x({"id":1,"ok":false,"error":"no wide surface (SW backend? native-wide engaged?)"})x");
    gr_wide_configure(400, 40);
    gr_wide_set_target(0);
    gr_fill_rect(0, 0, 320, 240, 0x03E0);  // green
    EXPECT_EQ(ask(R"({"cmd":"wide_full","id":2,"path":"wide.png"})"),
              R"({"id":2,"ok":true,"path":"wide.png","width":800,"height":1024})");
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(read_png("wide.png", &w, &h, &rgb));
    EXPECT_EQ(w, 800u);
    EXPECT_EQ(h, 1024u);
    // The OpenGL renderer has a wide compositor, but native-wide is off.
    EXPECT_EQ(ask(R"({"cmd":"wide_shot","id":3,"path":"w.png"})"),
              R"x({"id":3,"ok":false,"error":"native-wide not engaged (extra=0; need a wide game frame)"})x");
    EXPECT_FALSE(std::ifstream("w.png").good());
    gr_wide_configure(0, 0);
}

// A native-wide game frame: 16:9 on a 320-wide display gives 53 columns of
// margin each side. The display is blue with a red square; a green triangle
// drawn left of the framebuffer lands in the wide surface's left margin only.
class DebugCaptureNativeWide : public DebugCaptureGl {
protected:
    void SetUp() override {
        DebugCaptureGl::SetUp();
        ws_reset_for_tests();
        gpu_ws_set_full_2d(1);
        gpu_ws_configure(16, 9, 0, 0, 2);
        for (uint32_t w : {0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u}) gpu_write_gp0(w);
        gr_fill_rect(0, 0, 320, 240, 0x7C00);
        gr_fill_rect(16, 32, 16, 16, 0x001F);
        // Flat triangle, green: (-40, 100), (-10, 100), (-40, 130).
        for (uint32_t w : {0x2000FF00u, 100u << 16 | 0xFFD8u, 100u << 16 | 0xFFF6u, 130u << 16 | 0xFFD8u})
            gpu_write_gp0(w);
    }
    void TearDown() override {
        ws_reset_for_tests();
        gr_wide_configure(0, 0);
        DebugCaptureGl::TearDown();
    }
};

TEST_F(DebugCaptureNativeWide, WideShotIsTheDisplayedFrameWithItsMargins) {
    ASSERT_EQ(ws_nw_extra(), 106);
    // (320 + 106) x 240 at the internal scale 2.
    EXPECT_EQ(ask(R"({"cmd":"wide_shot","id":1,"path":"w.png"})"),
              R"({"id":1,"ok":true,"path":"w.png","width":852,"height":480})");
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(read_png("w.png", &w, &h, &rgb));
    ASSERT_EQ(w, 852u);
    ASSERT_EQ(h, 480u);
    // Surface x = 2 * (53 + display x).
    const struct {
        uint32_t x, y, rgb;
        const char* what;
    } points[] = {
        {2 * (53 + 0), 0, 0x0000F8, "display's first column"},
        {2 * (53 + 319) + 1, 479, 0x0000F8, "display's last column"},
        {2 * (53 + 16), 2 * 32, 0xF80000, "square"},
        {2 * (53 - 35), 2 * 105, 0x00F800, "triangle in the left margin"},
        {2 * (53 - 45), 2 * 105, 0x000000, "margin left of the triangle"},
        {851, 2 * 105, 0x000000, "right margin"},
    };
    for (const auto& p : points) {
        const uint32_t got = px(rgb, w, p.x, p.y);
        for (int shift : {16, 8, 0})
            EXPECT_NEAR((int)(got >> shift & 0xFF), (int)(p.rgb >> shift & 0xFF), 7)
                << p.what << " got " << std::hex << got;
    }
    // The plain screenshot forwards to the wide shot while native-wide is engaged.
    EXPECT_EQ(ask(R"({"cmd":"screenshot","id":2,"path":"s.png"})"),
              R"({"id":2,"ok":true,"path":"s.png","width":852,"height":480})");
    // The whole surface: 426 x 512 at scale 2, the triangle at the same place.
    EXPECT_EQ(ask(R"({"cmd":"wide_full","id":3,"path":"f.png"})"),
              R"({"id":3,"ok":true,"path":"f.png","width":852,"height":1024})");
    ASSERT_TRUE(read_png("f.png", &w, &h, &rgb));
    EXPECT_NEAR((int)(px(rgb, w, 2 * (53 - 35), 2 * 105) >> 8 & 0xFF), 0xF8, 7);
}

TEST_F(DebugCaptureNativeWide, DisplayedBufferWithoutASurfaceIsRefused) {
    gpu_write_gp1(0x05000000u | 512u);  // show x 512, where nothing was drawn
    EXPECT_EQ(ask(R"({"cmd":"wide_shot","id":1,"path":"w.png"})"),
              R"({"id":1,"ok":false,"error":"no wide surface for displayed buffer"})");
    EXPECT_FALSE(std::ifstream("w.png").good());
}

}  // namespace

// Skipped (77) where no OpenGL context can be made.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int ok = open_gl(1);
    close_gl();
    if (ok != 1) {
        std::printf("SKIP: no OpenGL context here (%s)\n", SDL_GetError());
        SDL_Quit();
        return 77;
    }
    const int r = RUN_ALL_TESTS();
    SDL_Quit();
    return r;
}
