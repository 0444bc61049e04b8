// The debug server's picture commands on the Vulkan renderer (lavapipe under
// a virtual X server): the display at the internal scale, also across VRAM's
// right edge, and the wide shot and whole wide surface of a native-wide frame
// drawn through GP0. Without a Vulkan driver the program says so and exits
// 77 (skipped).
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "capture_png.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "brevian/host/psx_host.h"
#include "brevian/widescreen/psx_widescreen.h"
#include "scratch_dir.h"

namespace {

using namespace capture_test;

SDL_Window* g_window;

int open_vk(int scale) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_Init(SDL_INIT_VIDEO)) return -1;
    gr_set_backend(GR_BACKEND_VULKAN);
    gr_set_scale(scale);
    gpu_init();
    g_window = SDL_CreateWindow("debug capture", 640, 480, SDL_WINDOW_VULKAN);
    if (!g_window) return -1;
    testing::internal::CaptureStdout();
    const int ok = vk_renderer_init_context(g_window);
    testing::internal::GetCapturedStdout();
    return ok;
}

void close_vk() {
    vk_renderer_shutdown();
    if (g_window) SDL_DestroyWindow(g_window);
    g_window = nullptr;
    gr_set_backend(GR_BACKEND_SOFTWARE);
}

void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
}

// Each channel of the pixel at (x, y) within 7 of rgb: a full 5-bit channel
// reads 0xF8 or 0xFF from the renderer's 8-bit image.
void expect_px(const std::vector<uint8_t>& img, uint32_t w, uint32_t x, uint32_t y, uint32_t rgb, const char* what) {
    const uint32_t got = px(img, w, x, y);
    for (int shift : {16, 8, 0})
        EXPECT_NEAR((int)(got >> shift & 0xFF), (int)(rgb >> shift & 0xFF), 7)
            << what << " (" << x << ", " << y << ") got " << std::hex << got;
}

class DebugCaptureVk : public ::testing::Test {
protected:
    ScratchDir dir;
    char cwd[4096] = "";
    void SetUp() override {
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);  // shots go inside the working directory
        ASSERT_EQ(open_vk(2), 1);
        gpu_write_gp1(0x08000001u);                          // 320 wide, NTSC
        gpu_write_gp1(0x06000000u | 0xC60u << 12 | 0x260u);  // horizontal range
        gpu_write_gp1(0x07000000u | 256u << 10 | 16u);       // 240 lines
        gpu_write_gp1(0x05000000u);                          // display start (0, 0)
        gpu_write_gp1(0x03000000u);                          // display on
        gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u});
    }
    void TearDown() override {
        ws_reset_for_tests();
        gr_wide_configure(0, 0);
        close_vk();
        if (cwd[0]) {
            EXPECT_EQ(chdir(cwd), 0);
        }
    }
};

TEST_F(DebugCaptureVk, HiresShotIsTheGpuImageAtTheInternalScale) {
    gr_fill_rect(0, 0, 320, 240, 0x7C00);  // blue
    // A red square, drawn (by the GPU) rather than filled.
    gp0({0x280000FFu, 32u << 16 | 16u, 32u << 16 | 32u, 48u << 16 | 16u, 48u << 16 | 32u});
    EXPECT_EQ(ask(R"({"cmd":"screenshot_hires","id":1,"path":"hires.png"})"),
              R"({"id":1,"ok":true,"path":"hires.png","width":640,"height":480,"scale":2})");
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(read_png("hires.png", &w, &h, &rgb));
    ASSERT_EQ(w, 640u);
    ASSERT_EQ(h, 480u);
    const struct {
        uint32_t x, y, rgb;
        const char* what;
    } points[] = {{0, 0, 0x0000F8, "first pixel"},    {639, 479, 0x0000F8, "last pixel"},
                  {32, 64, 0xF80000, "square"},       {63, 95, 0xF80000, "square's last pixel"},
                  {31, 64, 0x0000F8, "left of it"},   {64, 95, 0x0000F8, "right of it"},
                  {32, 96, 0x0000F8, "below it"}};
    for (const auto& p : points) expect_px(rgb, w, p.x, p.y, p.rgb, p.what);

    // A display that starts 128 pixels before VRAM's right edge shows VRAM
    // column 0 at display x 128.
    gr_fill_rect(896, 0, 128, 240, 0x03E0);  // green
    gpu_write_gp1(0x05000000u | 896u);
    EXPECT_EQ(ask(R"({"cmd":"screenshot_hires","id":2,"path":"wrap.png"})"),
              R"({"id":2,"ok":true,"path":"wrap.png","width":640,"height":480,"scale":2})");
    ASSERT_TRUE(read_png("wrap.png", &w, &h, &rgb));
    expect_px(rgb, w, 255, 10, 0x00F800, "last column before the edge");
    expect_px(rgb, w, 256, 10, 0x0000F8, "VRAM column 0");
    expect_px(rgb, w, 2 * (128 + 16), 2 * 32, 0xF80000, "square past the edge");
}

// 16:9 on a 320-wide display: 53 columns of margin each side at scale 2.
TEST_F(DebugCaptureVk, WideShotOfANativeWideFrame) {
    ws_reset_for_tests();
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u});  // draw area again: the wide target
    ASSERT_EQ(ws_nw_extra(), 106);
    // A fill of the displayed buffer clears the whole surface (blue); the
    // red square and a green triangle left of the framebuffer are mirrored.
    gp0({0x02FF0000u, 0u, 240u << 16 | 320u});
    gp0({0x280000FFu, 32u << 16 | 16u, 32u << 16 | 32u, 48u << 16 | 16u, 48u << 16 | 32u});
    gp0({0x2000FF00u, 100u << 16 | 0xFFD8u, 100u << 16 | 0xFFF6u, 130u << 16 | 0xFFD8u});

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
        {2 * 53, 0, 0x0000F8, "display's first column"},
        {2 * (53 + 16), 2 * 32, 0xF80000, "square"},
        {2 * (53 + 16) - 1, 2 * 32, 0x0000F8, "left of the square"},
        {2 * (53 - 35), 2 * 105, 0x00F800, "triangle in the left margin"},
        {2 * (53 - 45), 2 * 105, 0x0000F8, "margin left of the triangle"},
        {851, 479, 0x0000F8, "right margin"},
    };
    for (const auto& p : points) expect_px(rgb, w, p.x, p.y, p.rgb, p.what);
    // Nothing of the triangle reached VRAM.
    EXPECT_EQ(gr_vram_read(1024 - 35, 105), 0x0000);

    // The plain screenshot forwards to the wide shot.
    EXPECT_EQ(ask(R"({"cmd":"screenshot","id":2,"path":"s.png"})"),
              R"({"id":2,"ok":true,"path":"s.png","width":852,"height":480})");
    // The whole surface: all 512 lines.
    EXPECT_EQ(ask(R"({"cmd":"wide_full","id":3,"path":"f.png"})"),
              R"({"id":3,"ok":true,"path":"f.png","width":852,"height":1024})");
    ASSERT_TRUE(read_png("f.png", &w, &h, &rgb));
    expect_px(rgb, w, 2 * (53 - 35), 2 * 105, 0x00F800, "triangle in the whole surface");
    expect_px(rgb, w, 0, 1023, 0x000000, "below the fill");

    // A displayed buffer that has no surface.
    gpu_write_gp1(0x05000000u | 512u);
    EXPECT_EQ(ask(R"({"cmd":"wide_shot","id":4,"path":"none.png"})"),
              R"({"id":4,"ok":false,"error":"no wide surface for displayed buffer"})");
    EXPECT_FALSE(std::ifstream("none.png").good());
}

}  // namespace

// Skipped (77) where no Vulkan device can be had.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int ok = open_vk(1);
    close_vk();
    if (ok != 1) {
        std::printf("SKIP: no Vulkan device here (%s)\n", SDL_GetError());
        SDL_Quit();
        return 77;
    }
    const int r = RUN_ALL_TESTS();
    SDL_Quit();
    return r;
}
