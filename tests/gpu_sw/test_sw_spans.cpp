// The SSE2 span kernels against the scalar reference: the same scene of
// primitives in every pixel mode (Gouraud, flat and textured 4-, 8- and
// 15-bit, modulated, shaded, the four blending modes, the mask bits), drawn
// once with each, gives the same VRAM and hi-res shadow word for word.
#include <cstring>

#include "sw_fixture.h"

namespace {

uint32_t s_x;
int rnd(int n) {
    s_x = s_x * 1664525u + 1013904223u;
    return int((s_x >> 8) % unsigned(n));
}

// Random primitives over a VRAM of noise (texture pages and CLUTs included).
void draw_scene(std::vector<uint16_t>& vram) {
    s_x = 0xC0DE1234u;
    for (auto& p : vram) p = uint16_t(rnd(0x10000));
    sw_renderer_init(vram.data());
    for (int k = 0; k < 600; ++k) {
        const int semi = rnd(3) == 0;
        sw_set_semi_transparency(semi, rnd(4));
        sw_set_mask_bits(rnd(4) == 0, rnd(4) == 0);
        sw_set_color_modulation(rnd(256), rnd(256), rnd(256), rnd(5) == 0);
        const int x[3] = {rnd(700) - 100, rnd(700) - 100, rnd(700) - 100};
        const int y[3] = {rnd(400) - 60, rnd(400) - 60, rnd(400) - 60};
        const int u[3] = {rnd(256), rnd(256), rnd(256)}, v[3] = {rnd(256), rnd(256), rnd(256)};
        const uint16_t page = uint16_t(rnd(32) | (rnd(3) << 7));
        const uint16_t cx = uint16_t(rnd(64) * 16), cy = uint16_t(rnd(512));
        switch (rnd(6)) {
            case 0:
                sw_draw_gouraud_triangle(x[0], y[0], uint16_t(rnd(0x8000)), x[1], y[1], uint16_t(rnd(0x8000)), x[2],
                                         y[2], uint16_t(rnd(0x8000)));
                break;
            case 1: sw_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], uint16_t(rnd(0x10000))); break;
            case 2:
                sw_draw_textured_triangle(x[0], y[0], u[0], v[0], x[1], y[1], u[1], v[1], x[2], y[2], u[2], v[2], cx, cy,
                                          page);
                break;
            case 3:
                sw_draw_shaded_textured_triangle(x[0], y[0], u[0], v[0], uint32_t(rnd(0x1000000)), x[1], y[1], u[1],
                                                 v[1], uint32_t(rnd(0x1000000)), x[2], y[2], u[2], v[2],
                                                 uint32_t(rnd(0x1000000)), cx, cy, page, rnd(5) == 0);
                break;
            case 4: sw_draw_textured_rect(x[0], y[0], rnd(300), rnd(200), u[0], v[0], cx, cy, page); break;
            default: sw_draw_flat_rect(x[0], y[0], rnd(300), rnd(200), uint16_t(rnd(0x10000))); break;
        }
    }
}

class SwSpansTest : public SwTest {
protected:
    void TearDown() override {
        sw_force_scalar_spans(0);
        SwTest::TearDown();
    }
};

TEST_F(SwSpansTest, VectorKernelsDrawTheScalarWords) {
    EXPECT_STREQ(sw_span_path(), "sse2");  // the start-up check passed
    for (int scale : {1, 2}) {
        std::vector<uint16_t> a(1024 * 512), b(1024 * 512);
        std::vector<uint32_t> ha, hb;
        sw_renderer_set_scale(scale);
        sw_force_scalar_spans(1);
        ASSERT_STREQ(sw_span_path(), "scalar");
        draw_scene(a);
        if (scale > 1) ha = hires(0, 0, 640, 480);
        sw_renderer_set_scale(scale);
        sw_force_scalar_spans(0);
        ASSERT_STREQ(sw_span_path(), "sse2");
        draw_scene(b);
        if (scale > 1) hb = hires(0, 0, 640, 480);
        size_t diff = 0;
        while (diff < a.size() && a[diff] == b[diff]) ++diff;
        EXPECT_EQ(diff, a.size()) << "scale " << scale << ": first difference at x " << diff % 1024 << " y "
                                  << diff / 1024 << ": " << a[diff] << " vs " << b[diff];
        EXPECT_TRUE(ha == hb) << "scale " << scale << ": the hi-res shadow differs";
    }
}

}  // namespace
