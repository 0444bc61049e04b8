// Texel fetch, texture windows, modulation, transparency, bilinear filtering
// and the textured primitives of the software rasteriser.
#include "sw_fixture.h"
#include "sw_internal.h"
#include "brevian/gpu_sw/gpu_sw.h"

namespace {

constexpr uint16_t kClutX = 0, kClutY = 480;
constexpr uint16_t kDepth4 = 0 << 7, kDepth8 = 1 << 7, kDepth15 = 2 << 7;

class SwTexture : public SwTest {
protected:
    void SetUp() override {
        SwTest::SetUp();
        for (int i = 0; i < 256; ++i) px(kClutX + i, kClutY) = uint16_t(0x100 + i);
    }
    // One-texel sprite at (x, y) sampling (u, v).
    uint16_t sample(int u, int v, uint16_t texpage, int x = 700, int y = 300) {
        px(x, y) = 0;
        sw_draw_textured_rect(x, y, 1, 1, u, v, kClutX, kClutY, texpage);
        return px(x, y);
    }
};

TEST_F(SwTexture, FetchReadsTheRightNibbleByteOrPixel) {
    struct Case {
        uint16_t texpage;
        int u, v;
        int vx, vy;  // VRAM word holding the texel
        uint16_t word;
        uint16_t want;
    } cases[] = {
        // 4-bit: u 5 is nibble 1 (bits 4..7) of the word at bx + 1.
        {uint16_t(kDepth4 | 1), 5, 3, 64 + 1, 3, 0x00A0, 0x100 + 0xA},
        {uint16_t(kDepth4 | 1), 7, 3, 64 + 1, 3, 0xB000, 0x100 + 0xB},
        {uint16_t(kDepth4 | 1), 4, 3, 64 + 1, 3, 0x000C, 0x100 + 0xC},
        // 8-bit: u 3 is the high byte of the word at bx + 1.
        {uint16_t(kDepth8 | 2), 3, 9, 128 + 1, 9, 0x7F21, 0x100 + 0x7F},
        {uint16_t(kDepth8 | 2), 2, 9, 128 + 1, 9, 0x7F21, 0x100 + 0x21},
        // 15-bit direct, page y base 256.
        {uint16_t(kDepth15 | 0x10 | 3), 17, 2, 192 + 17, 258, 0x1234, 0x1234},
        {uint16_t((3 << 7) | 3), 17, 2, 192 + 17, 2, 0x0421, 0x0421},
    };
    for (const Case& c : cases) {
        px(c.vx, c.vy) = c.word;
        EXPECT_EQ(sample(c.u, c.v, c.texpage), c.want) << "u " << c.u << " page " << c.texpage;
        px(c.vx, c.vy) = 0;
    }
}

TEST_F(SwTexture, TextureWindowMasksAndOffsets) {
    for (int k = 0; k < 32; ++k) {
        px(k, 0) = uint16_t(k + 1);        // u texels on row 0
        px(0, k) = uint16_t(0x400 + k);    // v texels on column 0
    }
    // Mask x 1, offset x 1: u 0 reads texel 8, u 15 reads texel 15.
    sw_set_texture_window(1 | (1 << 10));
    sw_draw_textured_rect(0, 300, 16, 1, 0, 0, 0, 0, kDepth15);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(px(i, 300), ((i & ~8) | 8) + 1) << i;
    EXPECT_EQ(px(0, 300), 9);
    EXPECT_EQ(px(15, 300), 16);
    // Mask y 1, offset y 0: v 8..15 read rows 0..7.
    sw_set_texture_window(1 << 5);
    EXPECT_EQ(sample(0, 12, kDepth15), 0x400 + 4);
    // Mask 0: the offsets alone do nothing.
    sw_set_texture_window((5 << 10) | (3 << 15));
    sw_draw_textured_rect(0, 301, 16, 1, 0, 0, 0, 0, kDepth15);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(px(i, 301), i + 1) << i;
}

TEST_F(SwTexture, TransparentAndSemiTransparentTexels) {
    px(0, 0) = 0x8000;  // black, semi-transparent: drawn
    px(1, 0) = 0x0000;  // transparent: never drawn
    px(2, 0) = 0x0008;
    px(3, 0) = 0x8008;
    // A drawn pixel's bit 15 is the texel's bit 15 ORed with the mask-set
    // bit, whether the texel blends, is modulated or is written raw.
    struct Case {
        int semi, raw, mod, mask_set;
        uint16_t want[4];
    };
    const Case cases[] = {
        {1, 0, 128, 0, {0x8008, 0x0010, 0x0008, 0x800C}},  // (16 + 0) / 2, opaque texels never blend
        {1, 1, 255, 1, {0x8008, 0x0010, 0x8008, 0x800C}},  // raw texels blend too
        {0, 0, 128, 0, {0x8000, 0x0010, 0x0008, 0x8008}},  // no blending: written as they are
        {0, 0, 255, 0, {0x8000, 0x0010, 0x000F, 0x800F}},  // modulation keeps bit 15
        {0, 0, 255, 1, {0x8000, 0x0010, 0x800F, 0x800F}},
    };
    int y = 100;
    for (const Case& c : cases) {
        for (int x = 0; x < 4; ++x) px(100 + x, y) = 0x0010;
        sw_set_semi_transparency(c.semi, 0);
        sw_set_color_modulation(c.mod, c.mod, c.mod, c.raw);
        sw_set_mask_bits(c.mask_set, 0);
        sw_draw_textured_rect(100, y, 4, 1, 0, 0, 0, 0, kDepth15);
        for (int x = 0; x < 4; ++x) EXPECT_EQ(px(100 + x, y), c.want[x]) << "row " << y << " texel " << x;
        ++y;
    }
    sw_set_semi_transparency(0, 0);
    sw_set_mask_bits(0, 0);
    sw_set_color_modulation(128, 128, 128, 0);
}

TEST_F(SwTexture, ModulationScalesEachChannel) {
    px(0, 0) = rgb15(31, 10, 1);
    struct Case {
        int r, g, b;
        uint16_t want;
    } cases[] = {
        {128, 128, 128, rgb15(31, 10, 1)},   // 16: unchanged
        {0, 0, 0, 0},                         // black (drawn: texel is not 0)
        {255, 255, 255, rgb15(31, 19, 1)},   // 31: nearly doubles, saturates
        {192, 64, 255, rgb15(31, 5, 1)},
    };
    for (const Case& c : cases) {
        px(50, 50) = 0x7FFF;
        sw_set_color_modulation(c.r, c.g, c.b, 0);
        sw_draw_textured_rect(50, 50, 1, 1, 0, 0, 0, 0, kDepth15);
        EXPECT_EQ(px(50, 50), c.want) << c.r << "," << c.g << "," << c.b;
    }
    // The same modulation per vertex on a shaded textured triangle.
    for (int k = 0; k < 16; ++k) px(k, 1) = rgb15(31, 10, 1);
    sw_draw_shaded_textured_triangle(100, 100, 0, 1, 0xC040FF, 116, 100, 15, 1, 0xC040FF, 100, 116, 0, 1,
                                     0xC040FF, 0, 0, kDepth15, 0);
    EXPECT_EQ(px(100, 100), rgb15(31, 5, 1));
    EXPECT_EQ(px(110, 102), rgb15(31, 5, 1));
    // Its own raw flag leaves the texels unmodulated.
    sw_draw_shaded_textured_triangle(200, 100, 0, 1, 0, 216, 100, 15, 1, 0, 200, 116, 0, 1, 0, 0, 0, kDepth15,
                                     1);
    EXPECT_EQ(px(205, 101), rgb15(31, 10, 1));
}

TEST_F(SwTexture, TriangleMapsTextureAcrossTheSpan) {
    for (int k = 0; k < 32; ++k) px(k, 0) = uint16_t(k + 1);
    sw_draw_textured_triangle(100, 200, 0, 0, 116, 200, 16, 0, 100, 216, 0, 0, 0, 0, kDepth15);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(px(100 + x, 200), x + 1) << x;
    EXPECT_EQ(px(116, 200), 0);
    // Row 8: the span runs 100..107 with u 0 .. 8 (right end excluded).
    for (int x = 0; x < 8; ++x) EXPECT_EQ(px(100 + x, 208), x + 1) << x;
    EXPECT_EQ(px(108, 208), 0);
}

TEST_F(SwTexture, CollinearTexturedTriangleDrawsNothingAndConsumesTheLatches) {
    px(0, 0) = 0x7FFF;
    sw_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    sw_set_perspective_triangle(1, 1, 1, 1);
    sw_draw_textured_triangle(10, 10, 0, 0, 20, 20, 30, 40, 30, 30, 60, 80, 0, 0, kDepth15);
    int drawn = 0;
    for (int y = 1; y < 64; ++y) drawn += row_count(y);
    EXPECT_EQ(drawn, 0);
    EXPECT_EQ(swr::g_precise_valid, 0);
    EXPECT_EQ(swr::g_perspective_valid, 0);
}

TEST_F(SwTexture, PerspectiveLatchChangesTheMappingOnlyWhenValid) {
    for (int k = 0; k < 256; ++k)
        for (int v = 0; v < 64; ++v) px(k % 64, v) = uint16_t(1 + (k % 64) + 64 * (v % 8));
    auto draw = [&](int latch, float q0, float q1, float q2) {
        for (int y = 100; y < 170; ++y)
            for (int x = 100; x < 170; ++x) px(x, y) = 0;
        if (latch) sw_set_perspective_triangle(1, q0, q1, q2);
        sw_draw_textured_triangle(100, 100, 0, 0, 163, 100, 63, 0, 100, 163, 0, 63, 0, 0, kDepth15);
        std::vector<uint16_t> out;
        for (int y = 100; y < 170; ++y)
            for (int x = 100; x < 170; ++x) out.push_back(px(x, y));
        return out;
    };
    const uint32_t before = sw_perspective_triangle_count();
    const std::vector<uint16_t> affine = draw(0, 0, 0, 0);
    EXPECT_EQ(draw(1, 1, 1, 1), affine);             // equal weights: the same picture
    EXPECT_NE(draw(1, 1.0f, 0.25f, 1.0f), affine);   // a receding vertex bends the mapping
    EXPECT_EQ(sw_perspective_triangle_count(), before + 2);
    EXPECT_EQ(draw(1, 1, 0, 1), affine);             // a weight of 0 is not a valid latch
    EXPECT_EQ(draw(1, 1, -1, 1), affine);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 2);
    // The latch lives for one triangle: the next one is affine again.
    sw_set_perspective_triangle(1, 1.0f, 0.25f, 1.0f);
    draw(0, 0, 0, 0);
    EXPECT_EQ(draw(0, 0, 0, 0), affine);
}

TEST_F(SwTexture, SpritesAndScaledRectanglesAtScale) {
    for (int k = 0; k < 8; ++k) px(k, 0) = uint16_t(0x7FFF - k);
    sw_renderer_set_scale(2);
    sw_draw_textured_rect(300, 300, 4, 1, 0, 0, 0, 0, kDepth15);
    // The hi-res copy samples the same texels, each over 2 x 2 pixels.
    std::vector<uint32_t> h = hires(300, 300, 4, 1);
    for (int x = 0; x < 8; ++x) {
        const uint16_t t = uint16_t(0x7FFF - x / 2);
        uint32_t want;
        sw_render_display(&want, 4, x / 2, 0, 1, 1);
        EXPECT_EQ(h[size_t(x)], want) << x;
        EXPECT_EQ(h[size_t(8 + x)], want) << x;
        EXPECT_EQ(px(300 + x / 2, 300), t);
    }
    // Texture rectangle 0..4 over 8 pixels, and backwards 4..0.
    sw_draw_textured_rect_scaled(300, 310, 8, 1, 0, 0, 4, 1, 0, 0, kDepth15);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(px(300 + i, 310), 0x7FFF - i / 2) << i;
    sw_draw_textured_rect_scaled(300, 311, 8, 1, 4, 0, 0, 1, 0, 0, kDepth15);
    const int back[8] = {4, 4, 3, 3, 2, 2, 1, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(px(300 + i, 311), 0x7FFF - back[i]) << i;
}

class SwBilinear : public SwTexture {
protected:
    swr::TexSource ts{};
    void SetUp() override {
        SwTexture::SetUp();
        sw_set_texture_filter(1);
        ts = swr::tex_source(kDepth15, 0, 0);
        swr::g_uv_lim[0] = swr::g_uv_lim[1] = 0;
        swr::g_uv_lim[2] = swr::g_uv_lim[3] = 255;
    }
    uint16_t fetch(float fu, float fv) { return swr::texel_fetch_bilinear(ts, fu, fv); }
};

TEST_F(SwBilinear, TransparentNeighboursCarryNoWeight) {
    px(10, 10) = 0x7FFF;
    for (float fx : {0.0f, 0.2f, 0.49f, 0.5f, 0.75f, 0.999f})
        for (float fy : {0.0f, 0.3f, 0.5f, 0.9f}) EXPECT_EQ(fetch(10 + fx, 10 + fy), 0x7FFF) << fx << "," << fy;
    // A transparent base texel gives transparent whatever surrounds it.
    px(10, 10) = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy) px(10 + dx, 10 + dy) = 0x7FFF;
    for (float fx : {0.0f, 0.5f, 0.9f}) EXPECT_EQ(fetch(10 + fx, 10.5f), 0) << fx;
}

TEST_F(SwBilinear, WeightsAndTheSemiTransparencyVote) {
    px(9, 10) = rgb15(20, 0, 0);
    px(10, 10) = rgb15(10, 0, 0);
    px(11, 10) = rgb15(31, 31, 31);
    // At the centre of the texel (fraction 128) the neighbour has weight 0.
    EXPECT_EQ(fetch(10.5f, 10.5f), rgb15(10, 0, 0));
    // At fraction 0 the left neighbour weighs as much as the base.
    EXPECT_EQ(fetch(10.0f, 10.5f), rgb15(15, 0, 0));
    // A quarter in: 64 of 256 from the left.
    EXPECT_EQ(fetch(10.25f, 10.5f), rgb15((10 * 192 + 20 * 64) / 256, 0, 0));
    // Bit 15 is set when at least half of the weight is semi-transparent.
    px(10, 10) = uint16_t(0x8000 | rgb15(10, 0, 0));
    EXPECT_EQ(fetch(10.0f, 10.5f) & 0x8000, 0x8000);
    px(10, 10) = rgb15(10, 0, 0);
    px(9, 10) = uint16_t(0x8000 | rgb15(20, 0, 0));
    EXPECT_EQ(fetch(10.0f, 10.5f) & 0x8000, 0x8000);
    EXPECT_EQ(fetch(10.25f, 10.5f) & 0x8000, 0);
}

TEST_F(SwBilinear, CoordinateLimitsKeepTapsInsideThePrimitive) {
    px(10, 0) = rgb15(8, 0, 0);
    px(9, 0) = rgb15(24, 0, 0);
    // Limited to u 10..19, the left tap of u 10 is clamped onto itself.
    swr::g_uv_lim[0] = 10;
    swr::g_uv_lim[2] = 19;
    EXPECT_EQ(fetch(10.0f, 0.5f), rgb15(8, 0, 0));
    // Sprites set the limits from their own texture rectangle.
    struct Case {
        int u, w, v, h;
        int lim[4];
    } sprites[] = {
        {10, 10, 5, 4, {10, 5, 19, 8}},
        {250, 10, 0, 1, {0, 0, 255, 0}},  // crosses 255: free
        {0, 256, 0, 256, {0, 0, 255, 255}},
    };
    for (const Case& c : sprites) {
        sw_draw_textured_rect(500, 400, c.w, c.h, c.u, c.v, 0, 0, kDepth15);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(swr::g_uv_lim[k], c.lim[k]) << "u " << c.u << " k " << k;
    }
    // A scaled rectangle running backwards.
    sw_draw_textured_rect_scaled(500, 400, 8, 8, 20, 7, 10, 3, 0, 0, kDepth15);
    const int want[4] = {11, 4, 20, 7};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(swr::g_uv_lim[k], want[k]) << k;
    // Triangles: u grows along x, so its top value is excluded; v is flat.
    sw_draw_textured_triangle(500, 400, 0, 0, 516, 400, 16, 0, 500, 416, 0, 0, 0, 0, kDepth15);
    const int tri[4] = {0, 0, 15, 0};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(swr::g_uv_lim[k], tri[k]) << k;
    // With nearest filtering the limits are left alone.
    sw_set_texture_filter(0);
    sw_draw_textured_rect(500, 400, 4, 4, 100, 100, 0, 0, kDepth15);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(swr::g_uv_lim[k], tri[k]) << k;
}

TEST_F(SwBilinear, FilteredPrimitivesKeepAUniformTextureUniform) {
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u) px(u, v) = 0x1234;
    sw_renderer_set_scale(2);
    sw_draw_textured_rect(300, 300, 16, 16, 8, 8, 0, 0, kDepth15);
    sw_draw_textured_rect_scaled(320, 300, 30, 20, 4, 4, 40, 40, 0, 0, kDepth15);
    sw_draw_textured_triangle(300, 330, 4, 4, 340, 330, 50, 4, 300, 370, 4, 50, 0, 0, kDepth15);
    for (int y = 300; y < 316; ++y)
        for (int x = 300; x < 316; ++x) ASSERT_EQ(px(x, y), 0x1234) << x << "," << y;
    for (int y = 300; y < 320; ++y)
        for (int x = 320; x < 350; ++x) ASSERT_EQ(px(x, y), 0x1234) << x << "," << y;
    EXPECT_EQ(px(305, 335), 0x1234);
    uint32_t want;
    sw_render_display(&want, 4, 0, 0, 1, 1);
    for (uint32_t p : hires(300, 300, 16, 16)) ASSERT_EQ(p, want);
    for (uint32_t p : hires(320, 300, 30, 20)) ASSERT_EQ(p, want);
}

}  // namespace
