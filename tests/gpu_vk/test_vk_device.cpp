// The Vulkan renderer on a real device (lavapipe under a virtual X server):
// context lines, VRAM round trips, read-back counting, the 24-bit band,
// batching, texel limits, native-wide drawing and swapchain handling.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "vk_internal.h"
#include "vk_present.h"

extern "C" {
int vk_renderer_init_context(void* window);
void vk_renderer_shutdown(void);
int vk_renderer_present_vram(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int aa, int force_4_3);
void vk_renderer_present_blank(void);
void vk_renderer_sync_cpu(void);
void vk_renderer_restage_vram_after_savestate(void);
}

using namespace vkr;

namespace {
SDL_Window* g_win;
std::string g_init_out;
int g_init_ok;

bool bring_up(int scale) {
    gr_set_backend(GR_BACKEND_VULKAN);
    gr_set_scale(scale);
    gpu_init();
    testing::internal::CaptureStdout();
    g_init_ok = vk_renderer_init_context(g_win);
    g_init_out = testing::internal::GetCapturedStdout();
    return g_init_ok == 1;
}

class VkBackend : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        g_win = SDL_CreateWindow("vk test", 640, 480, SDL_WINDOW_VULKAN);
        ASSERT_NE(g_win, nullptr) << SDL_GetError();
        bring_up(1);
    }
    static void TearDownTestSuite() {
        vk_renderer_shutdown();
        if (g_win) SDL_DestroyWindow(g_win);
        SDL_Quit();
    }
    void SetUp() override {
        ASSERT_EQ(g_init_ok, 1) << g_init_out;
        gr_set_mask_bits(0, 0);
        gr_set_semi_transparency(0, 0);
        gr_set_draw_area(0, 0, 1023, 511);
        gr_wide_disable_target();
        gr_wide_configure(0, 0);
    }
};

void upload(int x, int y, int w, int h, uint16_t v) {
    std::vector<uint16_t> px((size_t)w * h, v);
    gr_vram_transfer_in(x, y, w, h, px.data());
}

// The GPU copy, read back whatever the CPU copy holds.
uint16_t gpu_word(int x, int y) {
    s_gpu_dirty = true;
    return gr_vram_read(x, y);
}
}  // namespace

// Run with VK_ICD_FILENAMES naming a missing file.
TEST(VkNoDriver, OneFailureLineAndZero) {
    const char* icd = std::getenv("VK_ICD_FILENAMES");
    if (!icd || std::strstr(icd, "nonexistent") == nullptr) GTEST_SKIP() << "needs a missing ICD file";
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    // SDL refuses a Vulkan window outright without a driver; the context still
    // has to fail cleanly on a plain one.
    SDL_Window* w = SDL_CreateWindow("vk test", 320, 240, 0);
    ASSERT_NE(w, nullptr) << SDL_GetError();
    testing::internal::CaptureStdout();
    const int r = vk_renderer_init_context(w);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, 0);
    size_t n = 0;
    for (size_t p = out.find("brevian: vulkan: "); p != std::string::npos; p = out.find("brevian: vulkan: ", p + 1)) n++;
    EXPECT_EQ(n, 1u) << out;
    std::fputs(out.c_str(), stdout);
    SDL_DestroyWindow(w);
    SDL_Quit();
}

TEST_F(VkBackend, InitLines) {
    EXPECT_NE(g_init_out.find("brevian: vulkan: device = llvmpipe"), std::string::npos) << g_init_out;
    EXPECT_NE(g_init_out.find("brevian: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready"),
              std::string::npos)
        << g_init_out;
}

TEST_F(VkBackend, WordsRoundTripExactly) {
    const uint16_t words[] = {0x8000, 0x001F, 0x7FFF, 0x03E0, 0x7C00, 0x0001, 0x8421, 0xFFFF};
    for (int i = 0; i < 8; ++i) upload(100 + i, 50, 1, 1, words[i]);
    flush_cpu_upload();
    // Clear the CPU copy behind the GPU's back: the read-back must bring
    // every word back from the VRAM image through the pack.
    uint16_t* vram = const_cast<uint16_t*>(gpu_get_vram());
    for (int i = 0; i < 8; ++i) vram[50 * 1024 + 100 + i] = 0x1234;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(gpu_word(100 + i, 50), words[i]) << i;
    // A restage after a state load makes the GPU copy equal the CPU copy.
    for (int i = 0; i < 8; ++i) vram[50 * 1024 + 100 + i] = words[7 - i];
    vk_renderer_restage_vram_after_savestate();
    EXPECT_EQ(s_upq.n, 0);
    for (int i = 0; i < 8; ++i) vram[50 * 1024 + 100 + i] = 0x1234;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(gpu_word(100 + i, 50), words[7 - i]) << i;
}

TEST_F(VkBackend, OneReadBackPerDraw) {
    gr_draw_flat_rect(10, 10, 4, 4, 0x001F);
    const uint64_t before = s_readbacks;
    EXPECT_EQ(gr_vram_read(11, 11), 0x001F);
    EXPECT_EQ(s_readbacks, before + 1);
    EXPECT_EQ(gr_vram_read(12, 12), 0x001F);
    EXPECT_EQ(s_readbacks, before + 1);
    // Wrapped coordinates are masked before the array is touched.
    EXPECT_EQ(gr_vram_read(11 + 1024, 11 + 512), 0x001F);
}

TEST_F(VkBackend, MaskCheckKeepsProtectedPixels) {
    upload(200, 200, 8, 1, 0x0000);
    upload(202, 200, 1, 1, 0x8000 | 0x7C00);  // protected blue
    gr_set_mask_bits(0, 1);
    gr_draw_flat_rect(200, 200, 8, 1, 0x001F);
    gr_set_mask_bits(1, 0);
    gr_draw_flat_rect(200, 201, 2, 1, 0x03E0);
    gr_set_mask_bits(0, 0);
    EXPECT_EQ(gr_vram_read(201, 200), 0x001F);
    EXPECT_EQ(gr_vram_read(202, 200), 0xFC00);
    EXPECT_EQ(gr_vram_read(200, 201), 0x83E0);
}

TEST_F(VkBackend, FillsAndCopiesWrapAtTheEdges) {
    gr_fill_rect(1020, 510, 8, 4, 0x0421);
    EXPECT_EQ(gpu_word(1023, 511), 0x0421);
    EXPECT_EQ(gpu_word(3, 1), 0x0421);
    EXPECT_EQ(gpu_word(3, 511), 0x0421);
    EXPECT_EQ(gpu_word(1020, 1), 0x0421);
    upload(300, 300, 4, 2, 0x1111);
    gr_copy_rect(300, 300, 1022, 300, 4, 2);
    EXPECT_EQ(gpu_word(1023, 301), 0x1111);
    EXPECT_EQ(gpu_word(1, 301), 0x1111);
    EXPECT_EQ(gr_vram_read(2, 301), 0x0000);
}

TEST_F(VkBackend, MovieBandIsNotQueued) {
    gpu_write_gp1(0x08000011);  // 320 wide, 24-bit colour
    gpu_write_gp1(0x05000000);  // display at (0, 0)
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    ASSERT_EQ(di.depth24, 1);
    ASSERT_GT(di.height, 200u);
    flush_cpu_upload();
    upload(0, 0, 320, 240, 0x1234);
    EXPECT_EQ(s_upq.n, 0);
    EXPECT_TRUE(s_d24_skip_fb.set);
    upload(16, 16, 16, 16, 0x2345);
    EXPECT_EQ(s_upq.n, 1);
    gpu_write_gp1(0x08000001);
    upload(0, 0, 1, 1, 0);  // leaving 24-bit forgets the band
    EXPECT_FALSE(s_d24_skip_fb.set);
    flush_cpu_upload();
}

TEST_F(VkBackend, OpaqueTexturedTrianglesShareOneFlushAndUseTheirLimits) {
    flush_batches();
    const uint32_t before = s_perf_cur.tex_flushes;
    // 15-bit page at (512, 0).
    for (int i = 0; i < 100; ++i)
        gr_draw_textured_triangle(i, 0, 0, 0, i + 10, 0, 10, 0, i, 10, 0, 10, 0, 0, 8 | (2 << 7));
    flush_batches();
    EXPECT_EQ(s_perf_cur.tex_flushes, before + 1);

    // (0,0) (10,0) (10,10) with u 20, 10, 10: limits 11..20, drawn as 21, 11, 11.
    gr_draw_textured_triangle(0, 0, 20, 0, 10, 0, 10, 0, 10, 10, 10, 10, 0, 0, 8 | (2 << 7));
    ASSERT_EQ(s_tcount, 3u);
    const TexVert* t = s_tmap + s_tbase;
    EXPECT_EQ(t[0].v[2], 21.0f);
    EXPECT_EQ(t[1].v[2], 11.0f);
    EXPECT_EQ(t[2].v[2], 11.0f);
    EXPECT_EQ(t[0].v[14], 11.0f);
    EXPECT_EQ(t[0].v[16], 20.0f);
    flush_batches();
    gr_draw_textured_triangle(0, 0, 10, 0, 10, 0, 20, 0, 10, 10, 20, 10, 0, 0, 8 | (2 << 7));
    t = s_tmap + s_tbase;
    EXPECT_EQ(t[0].v[2], 10.0f);
    EXPECT_EQ(t[0].v[14], 10.0f);
    EXPECT_EQ(t[0].v[16], 19.0f);
    flush_batches();
    // Semi-transparent textured triangles, of one mode or not, share a flush
    // only where the pass reads the target itself (in rasterization order or
    // with barriers between overlapping ones) and tests no mask bit.
    for (int check = 0; check < 2; ++check) {
        const uint32_t b2 = s_perf_cur.tex_flushes;
        gr_set_semi_transparency(1, 0);
        gr_set_mask_bits(0, check);
        gr_draw_textured_triangle(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10, 0, 0, 8 | (2 << 7));
        gr_draw_textured_triangle(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10, 0, 0, 8 | (2 << 7));
        gr_set_semi_transparency(1, 2);
        gr_draw_textured_triangle(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10, 0, 0, 8 | (2 << 7));
        flush_batches();
        EXPECT_EQ(s_perf_cur.tex_flushes, b2 + (back_read_input() && !check ? 1 : 3)) << check;
        gr_set_mask_bits(0, 0);
        gr_set_semi_transparency(0, 0);
    }
}

TEST_F(VkBackend, TexturedSpriteMatchesTheSoftwareRenderer) {
    // 15-bit texels with 0x0000 (transparent) and 0x8000 (opaque black with
    // the mask bit) over a known background.
    upload(640, 0, 4, 1, 0x001F);
    upload(641, 0, 1, 1, 0x0000);
    upload(642, 0, 1, 1, 0x8000);
    upload(400, 400, 4, 1, 0x03E0);
    gr_set_color_modulation(128, 128, 128, 1);
    gr_draw_textured_rect(400, 400, 4, 1, 0, 0, 0, 0, 10 | (2 << 7));
    EXPECT_EQ(gr_vram_read(400, 400), 0x001F);
    EXPECT_EQ(gr_vram_read(401, 400), 0x03E0);
    EXPECT_EQ(gr_vram_read(402, 400), 0x8000);
    EXPECT_EQ(gr_vram_read(403, 400), 0x001F);
}

TEST_F(VkBackend, WideTriangleLandsInTheLeftMargin) {
    gr_wide_configure(1024, 128);
    gr_wide_set_target(0);
    ASSERT_GE(s_wide_cur, 0);
    gr_wide_clear(0, 0, 512, 0x0000);
    upload(970, 20, 10, 10, 0x0000);
    gr_draw_flat_triangle(-52, 20, -46, 20, -52, 26, 0x7C00);
    // A line in the margin and into the 4:3 area: its pixels at x + 128.
    gr_draw_line(-60, 40, 20, 40, 0x03E0);
    gr_wide_disable_target();
    std::vector<uint32_t> row((size_t)1024 * 512);
    ASSERT_EQ(gr_render_wide_display(row.data(), 1024 * 4, 0, 0, 512), 1024 * 512);
    EXPECT_EQ(row[(size_t)21 * 1024 + 78], 0xFF0000FFu);
    EXPECT_EQ(row[(size_t)21 * 1024 + 60], 0xFF000000u);
    for (int x : {68, 100, 148}) EXPECT_EQ(row[(size_t)40 * 1024 + x], 0xFF00FF00u) << x;
    EXPECT_EQ(row[(size_t)40 * 1024 + 67], 0xFF000000u);
    EXPECT_EQ(row[(size_t)40 * 1024 + 149], 0xFF000000u);
    EXPECT_EQ(row[(size_t)41 * 1024 + 100], 0xFF000000u);
    // Nothing in VRAM: not at the wrapped column, not at column 0.
    EXPECT_EQ(gr_vram_read((-50) & 1023, 21), 0x0000);
    EXPECT_EQ(gr_vram_read(0, 21), 0x0000);
    // A pitch below one surface row is refused.
    EXPECT_EQ(gr_render_wide_display(row.data(), 1024 * 4 - 4, 0, 0, 512), 0);
    // A base without a surface reads nothing.
    EXPECT_EQ(gr_render_wide_display(row.data(), 1024 * 4, 640, 0, 512), 0);
}

namespace {
int g_done, g_text;
uint32_t g_px[16 * 16];
int text_img(const uint32_t** p, int* w, int* h) {
    g_text++;
    *p = g_px;
    *w = 16;
    *h = 16;
    return 1;
}
int no_img(const uint32_t** p, int* w, int* h) {
    *p = nullptr;
    *w = *h = 0;
    return 0;
}
float no_slide() { return 0; }
void done() { g_done++; }
}  // namespace

TEST_F(VkBackend, OverlaysOnlyForBgraAndDoneAlways) {
    const VkOverlaySources src{text_img, no_img, no_img, no_slide, no_img, done};
    vk_present_set_overlay_sources_for_tests(&src);
    g_done = g_text = 0;
    const VkFormat real = s_sc_format;
    ASSERT_TRUE(real == VK_FORMAT_B8G8R8A8_UNORM || real == VK_FORMAT_B8G8R8A8_SRGB);
    vk_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(g_done, 1);
    EXPECT_GE(s_osd_cap, 16u * 16 * 4);
    present_free_all();
    s_sc_format = VK_FORMAT_R8G8B8A8_UNORM;
    vk_renderer_present_blank();
    s_sc_format = real;
    EXPECT_EQ(g_done, 2);
    EXPECT_EQ(s_osd_cap, 0u);
    vk_present_set_overlay_sources_for_tests(nullptr);
}

TEST_F(VkBackend, ResizeRecreatesTheSwapchainAndSkipsOneFrame) {
    vk_renderer_present_vram(0, 0, 320, 240, 0, 0);
    const uint32_t shown = s_present_idx;
    const uint64_t skipped = vk_present_frames_skipped();
    SDL_SetWindowSize(g_win, 800, 600);
    SDL_SyncWindow(g_win);
    for (int i = 0; i < 20; ++i) SDL_PumpEvents();
    vk_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(vk_present_frames_skipped(), skipped + 1);
    EXPECT_EQ(s_present_idx, shown);
    vk_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(s_present_idx, shown + 1);
    EXPECT_EQ(s_sc_extent.width, 800u);
    EXPECT_EQ(s_sc_extent.height, 600u);
}

TEST_F(VkBackend, RoundTripAtScaleFour) {
    vk_renderer_shutdown();
    ASSERT_TRUE(bring_up(4)) << g_init_out;
    const uint16_t words[] = {0x8000, 0x001F, 0x7FFF, 0x4210};
    for (int i = 0; i < 4; ++i) upload(10 + i, 7, 1, 1, words[i]);
    flush_cpu_upload();
    rect_add(&s_pack_dirty, 0, 0, 1023, 511);
    uint16_t* vram = const_cast<uint16_t*>(gpu_get_vram());
    for (int i = 0; i < 4; ++i) vram[7 * 1024 + 10 + i] = 0x1234;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(gpu_word(10 + i, 7), words[i]) << i;
    gr_draw_flat_rect(20, 20, 3, 3, 0x7FFF);
    EXPECT_EQ(gr_vram_read(22, 22), 0x7FFF);
    EXPECT_EQ(gr_vram_read(23, 22), 0x0000);
    // The tools' hi-res read: 3 x 3 pixels are 12 x 12 at scale 4.
    std::vector<uint32_t> hi(16 * 16, 0);
    ASSERT_EQ(vk_diag_read_hires(hi.data(), 16 * 4, 20, 20, 4, 4), 256);
    EXPECT_EQ(hi[0], 0xFFFFFFFFu);
    EXPECT_EQ(hi[11 * 16 + 11], 0xFFFFFFFFu);
    EXPECT_EQ(hi[12 * 16 + 11], 0xFF000000u);
    EXPECT_EQ(hi[11 * 16 + 12], 0xFF000000u);
    vk_renderer_shutdown();
    ASSERT_TRUE(bring_up(1)) << g_init_out;
}
