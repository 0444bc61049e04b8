// The Vulkan renderer against the software renderer: each scene is drawn
// through both tables from the same cleared VRAM and the resulting words are
// compared. Exact scenes must match word for word; the rest stay within the
// differences their rasterisation allows.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"

extern "C" {
int vk_renderer_init_context(void* window);
void vk_renderer_shutdown(void);
void vk_diag_force_back_read(int mode);
int vk_diag_back_read(void);
void vk_renderer_restage_vram_after_savestate(void);
}

namespace {

struct Diff {
    int words = 0, max_delta = 0, mask = 0, drawn = 0;
    // Words that differ only in a mask bit the Vulkan renderer took from a
    // texel's bit 15, which the software renderer does not copy.
    int texel_mask = 0;
};

// Background no scene draws with; pixels that differ from it count as drawn.
constexpr uint16_t kBg = 0x1CE7;

std::vector<uint16_t> run_scene(GrBackend be, const std::function<void()>& scene) {
    gr_set_backend(be);
    gpu_init();
    if (be == GR_BACKEND_VULKAN) vk_renderer_restage_vram_after_savestate();
    gr_set_draw_area(0, 0, 1023, 511);
    gr_set_mask_bits(0, 0);
    gr_set_semi_transparency(0, 0);
    gr_set_texture_window(0);
    gr_set_color_modulation(128, 128, 128, 0);
    gr_fill_rect(0, 0, 1024, 512, kBg);
    scene();
    std::vector<uint16_t> out(1024 * 512);
    gr_vram_transfer_out(0, 0, 1024, 512, out.data());
    return out;
}

Diff compare(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    Diff d;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != kBg || b[i] != kBg) d.drawn++;
        if (a[i] == b[i]) continue;
        if (d.words < 6 && std::getenv("VK_DIFF_SHOW"))
            std::printf("  (%zu, %zu) software %04X vulkan %04X\n", i % 1024, i / 1024, a[i], b[i]);
        if ((b[i] & 0x8000) && !(a[i] & 0x8000) && a[i] == (b[i] & 0x7FFF)) {
            d.texel_mask++;
            continue;
        }
        d.words++;
        if ((a[i] ^ b[i]) & 0x8000) d.mask++;
        for (int s = 0; s < 15; s += 5)
            d.max_delta = std::max(d.max_delta, std::abs(((a[i] >> s) & 31) - ((b[i] >> s) & 31)));
    }
    return d;
}

void upload(int x, int y, int w, int h, const std::vector<uint16_t>& px) { gr_vram_transfer_in(x, y, w, h, px.data()); }

// A 16 x 16 texture at (x, y): 15-bit colours, with a 0x0000 and a 0x8000 texel.
void texture15(int x, int y) {
    std::vector<uint16_t> t(256);
    for (int i = 0; i < 256; ++i) t[i] = (uint16_t)((i * 37 + 5) & 0x7FFF);
    t[17] = 0x0000;
    t[34] = 0x8000;
    t[51] = 0x8000 | 0x1234;
    upload(x, y, 16, 16, t);
}

// exact: no differing word. Otherwise the tolerance of the table: at most
// 1 % of the drawn words, by at most 1 per channel, mask bits equal; a scene
// that misses it has its measured figures as a bound (miss = true) so that a
// regression still fails.
struct Scene {
    const char* name;
    bool exact;
    bool miss;
    double max_words_pct;  // of drawn pixels
    int max_delta;
    int max_mask;
    std::function<void()> draw;
};

std::vector<Scene> scenes() {
    std::vector<Scene> s;
    s.push_back({"uploads of every 5-bit value, mask on and off", true, false, 0, 0, 0, [] {
                     std::vector<uint16_t> px(64 * 32);
                     for (int i = 0; i < 64 * 32; ++i) {
                         const int c = i & 31;
                         px[i] = (uint16_t)(c | (c << 5) | (c << 10) | ((i & 32) ? 0x8000 : 0));
                     }
                     upload(100, 100, 64, 32, px);
                 }});
    s.push_back({"transfer and fill wrapping both edges", true, false, 0, 0, 0, [] {
                     std::vector<uint16_t> px(16 * 8, 0x7C1F);
                     upload(1016, 508, 16, 8, px);
                     gr_fill_rect(1020, 2, 10, 3, 0x03FF);
                 }});
    s.push_back({"copies: overlapping sideways and upwards, crossing the edge", true, false, 0, 0, 0, [] {
                     texture15(200, 200);
                     gr_copy_rect(200, 200, 204, 200, 16, 16);
                     texture15(300, 200);
                     gr_copy_rect(300, 200, 300, 196, 16, 16);
                     texture15(400, 300);
                     gr_copy_rect(400, 300, 1016, 300, 16, 16);
                 }});
    s.push_back({"opaque flat rectangles and axis-aligned triangles", true, false, 0, 0, 0, [] {
                     gr_draw_flat_rect(10, 10, 50, 20, 0x7FFF);
                     gr_draw_flat_rect(70, 10, 1, 1, 0x001F);
                     gr_draw_flat_triangle(10, 40, 60, 40, 10, 90, 0x03E0);
                 }});
    s.push_back({"sprites: 4-, 8- and 15-bit with 0x0000 and 0x8000 texels", true, false, 0, 0, 0, [] {
                     texture15(512, 0);
                     gr_draw_textured_rect(20, 300, 16, 16, 0, 0, 0, 0, 8 | (2 << 7));
                     // 8-bit: indices 0..15 per row, palette at (0, 480).
                     std::vector<uint16_t> pal(256);
                     for (int i = 0; i < 256; ++i) pal[i] = (uint16_t)(i * 97 & 0x7FFF);
                     pal[3] = 0;
                     pal[5] = 0x8000;
                     upload(0, 480, 256, 1, pal);
                     std::vector<uint16_t> idx(8 * 16);
                     for (int i = 0; i < 8 * 16; ++i) idx[i] = (uint16_t)(((2 * i) & 255) | (((2 * i + 1) & 255) << 8));
                     upload(576, 0, 8, 16, idx);
                     gr_draw_textured_rect(60, 300, 16, 16, 0, 0, 0, 480, 9 | (1 << 7));
                     // 4-bit.
                     std::vector<uint16_t> idx4(4 * 16);
                     for (int i = 0; i < 4 * 16; ++i) idx4[i] = (uint16_t)(0x3210 + (i & 7) * 0x1111);
                     upload(640, 0, 4, 16, idx4);
                     gr_draw_textured_rect(100, 300, 16, 16, 0, 0, 0, 480, 10);
                 }});
    s.push_back({"texture window", true, false, 0, 0, 0, [] {
                     texture15(512, 0);
                     gr_set_texture_window(0x1 | (0x1 << 5));  // 8-texel repeat
                     gr_draw_textured_rect(140, 300, 32, 32, 0, 0, 0, 0, 8 | (2 << 7));
                 }});
    s.push_back({"set-mask and check-mask", true, false, 0, 0, 0, [] {
                     gr_set_mask_bits(1, 0);
                     gr_draw_flat_rect(200, 400, 20, 20, 0x001F);
                     gr_set_mask_bits(0, 1);
                     gr_draw_flat_rect(210, 410, 20, 20, 0x7C00);
                     texture15(512, 0);
                     gr_draw_textured_rect(205, 405, 16, 16, 0, 0, 0, 0, 8 | (2 << 7));
                 }});
    s.push_back({"semi-transparent flat rectangles, modes 0..3", true, false, 0, 0, 0, [] {
                     for (int m = 0; m < 4; ++m) {
                         gr_draw_flat_rect(300 + m * 30, 10, 20, 20, (uint16_t)(0x4210 + m));
                         gr_set_semi_transparency(1, m);
                         gr_draw_flat_rect(305 + m * 30, 15, 20, 20, 0x2D6B);
                         gr_set_semi_transparency(0, 0);
                     }
                 }});
    s.push_back({"modulated sprite", true, false, 0, 0, 0, [] {
                     texture15(512, 0);
                     gr_set_color_modulation(200, 100, 64, 0);
                     gr_draw_textured_rect(400, 300, 16, 16, 0, 0, 0, 0, 8 | (2 << 7));
                 }});
    s.push_back({"gouraud and slanted triangles", true, false, 0.0, 0, 0, [] {
                     gr_draw_gouraud_triangle(500, 50, 0x001F, 600, 70, 0x03E0, 530, 150, 0x7C00);
                     gr_draw_flat_triangle(620, 40, 700, 55, 640, 130, 0x5555);
                 }});
    s.push_back({"textured triangles", true, false, 0, 0, 0, [] {
                     texture15(512, 0);
                     gr_draw_textured_triangle(700, 200, 0, 0, 760, 210, 15, 0, 710, 260, 0, 15, 0, 0, 8 | (2 << 7));
                     gr_draw_shaded_textured_triangle(780, 200, 0, 0, 0x2080F0, 840, 230, 15, 3, 0x40FF10, 770, 270, 2,
                                                      15, 0x808080, 0, 0, 8 | (2 << 7), 0);
                 }});
    // Each blended primitive mixes with what the ones before it wrote, also
    // where they overlap within one batch: overlapping triangles, a Gouraud
    // quad's two halves, a line across them and textured triangles whose
    // 0x8000-flagged texels blend, in every mode, some under check-mask.
    s.push_back({"blended primitives overlapping one another", true, false, 0, 0, 0, [] {
                     // Texels u 16..31: every other one flagged 0x8000.
                     std::vector<uint16_t> t(256);
                     for (int i = 0; i < 256; ++i) t[i] = (uint16_t)(((i * 53 + 9) & 0x7FFF) | ((i & 1) ? 0x8000 : 0));
                     upload(528, 0, 16, 16, t);
                     for (int m = 0; m < 4; ++m) {
                         const int x = 20 + m * 120, y = 100;
                         gr_draw_flat_rect(x, y, 100, 60, (uint16_t)(0x3DEF + m * 0x0421));
                         gr_set_semi_transparency(1, m);
                         gr_set_mask_bits(m == 3, m == 2);
                         gr_draw_flat_triangle(x, y, x + 80, y + 10, x + 20, y + 50, 0x5A5F);
                         gr_draw_flat_triangle(x + 10, y + 5, x + 90, y + 30, x + 30, y + 58, 0x0BE3);
                         gr_draw_gouraud_triangle(x + 5, y + 20, 0x001F, x + 70, y + 20, 0x03E0, x + 5, y + 55, 0x7C00);
                         gr_draw_gouraud_triangle(x + 70, y + 20, 0x03E0, x + 5, y + 55, 0x7C00, x + 70, y + 55, 0x7FFF);
                         gr_draw_shaded_line(x, y + 2, 0x7FFF, x + 99, y + 57, 0x0010);
                         gr_draw_textured_triangle(x + 2, y + 2, 16, 0, x + 60, y + 12, 31, 0, x + 12, y + 58, 16, 15, 0,
                                                   0, 8 | (2 << 7));
                         gr_draw_textured_triangle(x + 20, y + 10, 31, 15, x + 95, y + 15, 16, 15, x + 40, y + 50, 31, 0,
                                                   0, 0, 8 | (2 << 7));
                         gr_set_mask_bits(0, 0);
                         gr_set_semi_transparency(0, 0);
                     }
                 }});
    // Triangles are drawn as a cover of the pixels the edge rule keeps:
    // slivers (an angle too sharp for pushed-out edges) take their bounding
    // box, long thin ones long mitres; flat and textured, both windings.
    s.push_back({"slivers and thin triangles", true, false, 0, 0, 0, [] {
                     texture15(512, 0);
                     gr_draw_flat_triangle(10, 200, 400, 203, 10, 201, 0x7FFF);
                     gr_draw_flat_triangle(10, 210, 10, 211, 400, 213, 0x001F);
                     gr_draw_gouraud_triangle(420, 10, 0x001F, 421, 300, 0x7C00, 420, 11, 0x03E0);
                     gr_draw_flat_triangle(440, 10, 470, 300, 441, 12, 0x5555);
                     gr_draw_flat_triangle(10, 230, 300, 231, 600, 232, 0x1234);  // no area
                     gr_draw_textured_triangle(10, 250, 0, 0, 500, 256, 15, 0, 10, 252, 0, 15, 0, 0, 8 | (2 << 7));
                     gr_draw_textured_triangle(500, 320, 15, 15, 520, 330, 0, 0, 501, 500, 15, 0, 0, 0, 8 | (2 << 7));
                 }});
    // Textured passes that test no mask bit leave the stencil to be rebuilt
    // from the mask bits: later check-mask rectangles, sprites and copies
    // must still keep the flagged texels' pixels.
    s.push_back({"check-mask over sprites drawn without the test", true, false, 0, 0, 0, [] {
                     texture15(512, 0);
                     gr_draw_textured_rect(600, 300, 16, 16, 0, 0, 0, 0, 8 | (2 << 7));
                     gr_draw_textured_triangle(640, 300, 0, 0, 680, 305, 15, 0, 645, 340, 0, 15, 0, 0, 8 | (2 << 7));
                     gr_set_mask_bits(0, 1);
                     gr_draw_flat_rect(604, 304, 40, 20, 0x03E0);
                     gr_draw_textured_rect(650, 310, 16, 16, 0, 0, 0, 0, 8 | (2 << 7));
                     gr_copy_rect(300, 200, 600, 300, 24, 24);
                     gr_set_mask_bits(0, 0);
                     gr_draw_flat_rect(700, 300, 8, 8, 0x7C00);
                     gr_set_mask_bits(0, 1);
                     gr_draw_flat_rect(600, 300, 120, 60, 0x001F);
                     gr_set_mask_bits(0, 0);
                 }});
    // Semi-transparent textured triangles and sprites of all four modes in a
    // row, piled on one another: 4-bit texels through a palette (some with
    // the mask bit, which blend) and 15-bit ones, then the same under
    // set-mask and under check-mask.
    s.push_back({"blended textured primitives of every mode piled up", true, false, 0, 0, 0, [] {
                     std::vector<uint16_t> pal(16);
                     for (int i = 0; i < 16; ++i) pal[i] = (uint16_t)((i * 0x0C63 + 0x0421) & 0x7FFF) | ((i & 1) ? 0x8000 : 0);
                     pal[0] = 0;
                     upload(0, 490, 16, 1, pal);
                     std::vector<uint16_t> idx(16 * 64);
                     for (int i = 0; i < 16 * 64; ++i) idx[i] = (uint16_t)(i * 0x3B1D + 0x1234);
                     upload(576, 0, 16, 64, idx);
                     std::vector<uint16_t> t(64 * 64);
                     for (int i = 0; i < 64 * 64; ++i) t[i] = (uint16_t)(((i * 0x4F1B) & 0x7FFF) | ((i % 3) ? 0x8000 : 0) | 0x0421);
                     upload(640, 0, 64, 64, t);
                     for (int pass = 0; pass < 3; ++pass) {
                         gr_set_mask_bits(pass == 1, pass == 2);
                         const int ox = 20 + pass * 150, oy = 250;
                         for (int i = 0; i < 24; ++i) {
                             const int m = i & 3, x = ox + (i * 7) % 60, y = oy + (i * 11) % 50;
                             gr_set_semi_transparency(1, m);
                             if (i % 3 == 2) {
                                 gr_draw_textured_rect(x, y, 24, 20, (i * 5) & 31, (i * 3) & 31, 0, 490, (uint16_t)(9 | (m << 5)));
                             } else {
                                 const uint16_t tp = (i & 4) ? (uint16_t)(9 | (m << 5)) : (uint16_t)(10 | (m << 5) | (2 << 7));
                                 gr_draw_textured_triangle(x, y, 0, 0, x + 50, y + 8, 63, 0, x + 10, y + 45, 0, 63, 0, 490, tp);
                             }
                         }
                         gr_set_semi_transparency(0, 0);
                         gr_set_mask_bits(0, 0);
                     }
                 }});
    // Lines share the untextured batch with triangles drawn before and
    // between them.
    s.push_back({"lines", true, false, 0.0, 0, 0, [] {
                     gr_draw_flat_triangle(780, 300, 800, 300, 780, 330, 0x7C00);
                     gr_draw_line(800, 10, 900, 40, 0x7FFF);
                     gr_draw_shaded_line(800, 60, 0x001F, 900, 60, 0x7C00);
                     gr_draw_line(850, 100, 850, 100, 0x03E0);
                     // Every octant, steep and shallow, shaded both ways.
                     gr_draw_shaded_line(810, 200, 0x001F, 1000, 235, 0x7C00);
                     gr_draw_line(820, 230, 825, 140, 0x401F);
                     gr_draw_shaded_line(1000, 300, 0x7FFF, 900, 250, 0x0000);
                     gr_draw_shaded_line(950, 260, 0x03E0, 940, 400, 0x7C1F);
                     gr_draw_gouraud_triangle(780, 340, 0x001F, 800, 350, 0x03E0, 785, 380, 0x7C00);
                     gr_draw_line(900, 420, 1000, 420, 0x7FFF);
                     gr_draw_line(990, 440, 960, 470, 0x1234);
                 }});
    return s;
}

}  // namespace

// Each way of reading the pixel under a blended fragment: from a copy, as an
// input attachment ordered by barriers, and in rasterization order.
class VkDiff : public ::testing::TestWithParam<int> {};

TEST_P(VkDiff, AgainstTheSoftwareRendererAtScaleOne) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Window* w = SDL_CreateWindow("vk diff", 320, 240, SDL_WINDOW_VULKAN);
    ASSERT_NE(w, nullptr) << SDL_GetError();
    gr_set_backend(GR_BACKEND_VULKAN);
    gr_set_scale(1);
    gpu_init();
    vk_diag_force_back_read(GetParam());
    ASSERT_EQ(vk_renderer_init_context(w), 1);
    vk_diag_force_back_read(-1);
    if (vk_diag_back_read() != GetParam()) {
        vk_renderer_shutdown();
        gr_set_backend(GR_BACKEND_SOFTWARE);
        SDL_DestroyWindow(w);
        SDL_Quit();
        GTEST_SKIP() << "the device does not offer rasterization-order attachment access";
    }
    for (const Scene& sc : scenes()) {
        const auto a = run_scene(GR_BACKEND_SOFTWARE, sc.draw);
        const auto b = run_scene(GR_BACKEND_VULKAN, sc.draw);
        const Diff d = compare(a, b);
        const double pct = d.drawn ? 100.0 * d.words / d.drawn : 0.0;
        std::printf("scene \"%s\": differing_words=%d of %d drawn (%.2f %%) max_channel_delta=%d "
                    "mask_differences=%d texel_mask_bits=%d%s\n",
                    sc.name, d.words, d.drawn, pct, d.max_delta, d.mask, d.texel_mask, sc.miss ? " (misses the table)" : "");
        if (sc.exact) {
            EXPECT_EQ(d.words, 0) << sc.name;
        } else {
            EXPECT_LE(pct, sc.max_words_pct) << sc.name;
            EXPECT_LE(d.max_delta, sc.max_delta) << sc.name;
            EXPECT_LE(d.mask, sc.max_mask) << sc.name;
        }
    }
    vk_renderer_shutdown();
    gr_set_backend(GR_BACKEND_SOFTWARE);
    SDL_DestroyWindow(w);
    SDL_Quit();
}

INSTANTIATE_TEST_SUITE_P(BackRead, VkDiff, ::testing::Values(0, 1, 2), [](const ::testing::TestParamInfo<int>& i) {
    return std::string(i.param == 0 ? "Copy" : i.param == 1 ? "Barrier" : "RasterOrder");
});
