// The per-frame display ring under the OpenGL renderer: the displayed
// rectangle and the VRAM copy come from the GPU's own VRAM target, which
// holds draws the CPU-side copy has not seen. Exits 77 (skipped) where no
// OpenGL driver can be opened.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <vector>

#include "brevian/core/cpu_state.h"
#include "gl_diag.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "brevian/diag/psx_bus_hooks.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/host/psx_host.h"

void configure_core_gl_context_attributes(void);

namespace {

SDL_Window* g_window;

uint32_t xy(int x, int y) { return ((uint32_t)(y & 0x7FF) << 16) | (uint32_t)(x & 0x7FF); }

bool open_gl() {
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_Init(SDL_INIT_VIDEO)) return false;
    gr_set_backend(GR_BACKEND_OPENGL);
    gpu_init();
    gr_set_scale(2);
    configure_core_gl_context_attributes();
    g_window = SDL_CreateWindow("display ring", 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    return g_window && gl_renderer_init_context(g_window) == 1;
}

void close_gl() {
    gl_renderer_shutdown();
    if (g_window) SDL_DestroyWindow(g_window);
    g_window = nullptr;
    gr_set_backend(GR_BACKEND_SOFTWARE);
}

TEST(DisplayRingGl, PixelsAndVramComeFromTheGpu) {
    static CPUState cpu{};
    debug_server_set_cpu(&cpu);
    ASSERT_TRUE(debug_server_bus_rings_start());
    // A 320x240 display at (64, 32) and a fill inside it that only the GPU
    // has drawn so far.
    gpu_write_gp1(0x03000000u);                        // display on
    gpu_write_gp1(0x05000000u | 32u << 10 | 64u);      // display start
    gpu_write_gp1(0x06000000u | 0xC60u << 12 | 0x260u);
    gpu_write_gp1(0x07000000u | 256u << 10 | 16u);
    gpu_write_gp1(0x08000001u);                        // 320 wide
    gpu_write_gp0(0x02FF0000u);                        // fill, blue
    gpu_write_gp0(xy(64 + 16, 32 + 8));
    gpu_write_gp0(xy(32, 4));
    const uint16_t blue = 0x7C00;
    ASSERT_NE(gpu_get_vram()[(32 + 8) * 1024 + 64 + 16], blue) << "the CPU copy already has it: nothing to show";

    const uint64_t f = debug_server_frame_count();
    debug_server_record_frame();
    const DispRingEntry& e = s_disp_ring[f & (PSX_DISP_RING_SIZE - 1)];
    ASSERT_EQ(e.valid, 1);
    ASSERT_EQ(e.w, 320);
    ASSERT_EQ(e.h, 240);
    // The fill at display pixel (16, 8)..(47, 11); its neighbours untouched.
    EXPECT_EQ(e.px[8 * 320 + 16], blue);
    EXPECT_EQ(e.px[11 * 320 + 47], blue);
    EXPECT_NE(e.px[8 * 320 + 48], blue);
    EXPECT_NE(e.px[7 * 320 + 16], blue);
    EXPECT_EQ(e.vram[(32 + 8) * 1024 + 64 + 16], blue);
    // Both copies are exactly what the GPU holds.
    std::vector<uint16_t> gpu(1024 * 512), rect(320 * 240);
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, gpu.data()), 1);
    ASSERT_EQ(gl_renderer_fbo_peek(64, 32, 320, 240, rect.data()), 1);
    EXPECT_EQ(std::vector<uint16_t>(e.vram, e.vram + 1024 * 512), gpu);
    EXPECT_EQ(std::vector<uint16_t>(e.px, e.px + 320 * 240), rect);
    debug_server_set_cpu(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!open_gl()) {
        std::printf("no OpenGL driver: skipped\n");
        close_gl();
        return 77;
    }
    const int rc = RUN_ALL_TESTS();
    close_gl();
    return rc;
}
