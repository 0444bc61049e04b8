// Untextured primitives, fills, copies, blending, the mask bit and the
// hi-res shadow of the software rasteriser.
#include <algorithm>
#include <random>

#include "sw_fixture.h"
#include "sw_internal.h"
#include "brevian/gpu_sw/gpu_sw.h"

namespace {

class SwRaster : public SwTest {};

TEST_F(SwRaster, TriangleCoversTopRowsAndLeftColumnsOnly) {
    // Every vertex order gives the same pixels.
    const int v[3][2] = {{0, 0}, {4, 0}, {0, 4}};
    const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& p : perms) {
        std::fill(vram.begin(), vram.end(), 0);
        sw_draw_flat_triangle(v[p[0]][0], v[p[0]][1], v[p[1]][0], v[p[1]][1], v[p[2]][0], v[p[2]][1], 0x1F);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x)
                EXPECT_EQ(px(x, y) != 0, y < 4 && x < 4 - y) << "order " << p[0] << p[1] << p[2] << " at " << x
                                                             << "," << y;
    }
}

TEST_F(SwRaster, DegenerateTrianglesDrawNothing) {
    sw_draw_flat_triangle(0, 5, 100, 5, 50, 5, 0x7FFF);      // one row
    sw_draw_flat_triangle(10, 10, 10, 10, 10, 10, 0x7FFF);   // one point
    sw_draw_gouraud_triangle(3, 0, 1, 3, 9, 2, 3, 20, 3);    // zero width
    EXPECT_EQ(total_count(), 0);
}

TEST_F(SwRaster, SharedEdgesAreNeverDrawnTwice) {
    // Additive blending of colour 1 over black: a pixel written twice reads 2.
    sw_set_semi_transparency(1, 1);
    // A square split on its diagonal covers its area exactly once.
    sw_draw_flat_triangle(0, 0, 10, 0, 0, 10, 1);
    sw_draw_flat_triangle(10, 0, 0, 10, 10, 10, 1);
    int ones = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            EXPECT_LE(px(x, y), 1) << x << "," << y;
            ones += px(x, y) == 1;
        }
    EXPECT_EQ(ones, 100);

    // Fans of random triangles around a common centre, sharing every spoke.
    std::mt19937 rng(1234);
    for (int fan = 0; fan < 20; ++fan) {
        std::fill(vram.begin(), vram.end(), 0);
        const int cx = 200, cy = 200;
        const int n = 4 + fan % 6;  // spokes less than half a turn apart
        std::vector<std::pair<int, int>> ring;
        for (int k = 0; k < n; ++k) {
            const double a = 6.283185307 * (k + std::uniform_real_distribution<double>(0.1, 0.9)(rng)) / n;
            const int r = std::uniform_int_distribution<int>(20, 150)(rng);
            ring.push_back({cx + int(r * std::cos(a)), cy + int(r * std::sin(a))});
        }
        for (int k = 0; k < n; ++k) {
            const auto& p = ring[size_t(k)];
            const auto& q = ring[size_t((k + 1) % n)];
            sw_draw_flat_triangle(cx, cy, p.first, p.second, q.first, q.second, 1);
        }
        for (uint16_t v : vram) ASSERT_LE(v, 1) << "fan " << fan;
        // The centre belongs to exactly one triangle.
        EXPECT_EQ(px(cx, cy), 1) << "fan " << fan;
    }
}

TEST_F(SwRaster, TrianglesAreClippedToTheDrawArea) {
    sw_set_draw_area(2, 1, 5, 3);
    sw_draw_flat_triangle(0, 0, 20, 0, 0, 20, 0x1F);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(px(x, y) != 0, x >= 2 && x <= 5 && y >= 1 && y <= 3) << x << "," << y;
    int x1, y1, x2, y2;
    sw_set_draw_area(-5, -1, 4000, 900);
    sw_get_draw_area(&x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 0);
    EXPECT_EQ(y1, 0);
    EXPECT_EQ(x2, 1023);
    EXPECT_EQ(y2, 511);
}

TEST_F(SwRaster, GouraudInterpolatesFromTheUnclippedLeftEnd) {
    // Red 0 at x 0 to red 31 at x 32 on row 0: pixel x gets trunc(x * 31 / 32).
    sw_draw_gouraud_triangle(0, 0, 0, 32, 0, 31, 0, 32, 0);
    for (int x = 0; x < 32; ++x) EXPECT_EQ(px(x, 0), (x * 31) / 32) << x;
    EXPECT_EQ(px(32, 0), 0);
    // The same with the left part clipped away: the values do not shift.
    std::vector<uint16_t> ref(vram.begin(), vram.begin() + 1024);
    std::fill(vram.begin(), vram.end(), 0);
    sw_set_draw_area(10, 0, 1023, 511);
    sw_draw_gouraud_triangle(0, 0, 0, 32, 0, 31, 0, 32, 0);
    for (int x = 10; x < 32; ++x) EXPECT_EQ(px(x, 0), ref[size_t(x)]) << x;
    EXPECT_EQ(px(9, 0), 0);
}

TEST_F(SwRaster, GouraudVertexColoursAndChannels) {
    // Each channel on its own: the vertex pixel has the vertex colour.
    const uint16_t c0 = rgb15(31, 0, 5), c1 = rgb15(0, 31, 10), c2 = rgb15(7, 7, 31);
    sw_draw_gouraud_triangle(100, 100, c0, 164, 100, c1, 100, 164, c2);
    EXPECT_EQ(px(100, 100), c0);
    // Down the left edge only c0 -> c2 matters: row 132 is halfway.
    const uint16_t mid = px(100, 132);
    EXPECT_EQ(mid & 31, 31 + int(0.5f * (7 - 31)));
    EXPECT_EQ((mid >> 5) & 31, int(0.5f * 7));
    EXPECT_EQ((mid >> 10) & 31, 5 + int(0.5f * (31 - 5)));
}

TEST_F(SwRaster, BlendModes) {
    struct Case {
        int mode;
        uint16_t back, front, want;
    } cases[] = {
        {0, rgb15(10, 20, 31), rgb15(20, 1, 31), rgb15(15, 10, 31)},
        {1, rgb15(10, 20, 31), rgb15(20, 20, 1), rgb15(30, 31, 31)},
        {2, rgb15(5, 20, 0), rgb15(31, 4, 3), rgb15(0, 16, 0)},   // never wraps below 0
        {3, rgb15(5, 30, 0), rgb15(31, 8, 3), rgb15(12, 31, 0)},  // a quarter of the source
        {0, uint16_t(0x8000 | rgb15(2, 2, 2)), rgb15(4, 4, 4), rgb15(3, 3, 3)},  // bit 15 rebuilt
    };
    for (const Case& c : cases) {
        EXPECT_EQ(swr::blend_pixels(c.back, c.front, c.mode), c.want) << "mode " << c.mode;
        // The same through every primitive kind.
        for (int kind = 0; kind < 4; ++kind) {
            px(50, 50) = c.back;
            sw_set_semi_transparency(1, c.mode);
            switch (kind) {
                case 0: sw_draw_flat_rect(50, 50, 1, 1, c.front); break;
                case 1: sw_draw_flat_triangle(50, 50, 52, 50, 50, 52, c.front); break;
                case 2: sw_draw_line(50, 50, 50, 50, c.front); break;
                case 3: sw_draw_gouraud_triangle(50, 50, c.front, 52, 50, c.front, 50, 52, c.front); break;
            }
            EXPECT_EQ(px(50, 50), c.want) << "mode " << c.mode << " kind " << kind;
        }
    }
}

TEST_F(SwRaster, MaskBitProtectsPixelsFromEverythingButFills) {
    auto reset = [&] {
        std::fill(vram.begin(), vram.end(), 0);
        px(10, 10) = 0x8123;
        px(11, 10) = 0x0123;
        px(0, 100) = 0x8001;  // copy source row
        px(1, 100) = 0x0002;
    };
    struct Draw {
        const char* name;
        void (*fn)();
    } draws[] = {
        {"rect", [] { sw_draw_flat_rect(5, 5, 20, 20, 0x7C00); }},
        {"triangle", [] { sw_draw_flat_triangle(0, 0, 40, 0, 0, 40, 0x7C00); }},
        {"gouraud", [] { sw_draw_gouraud_triangle(0, 0, 0x7C00, 40, 0, 0x7C00, 0, 40, 0x7C00); }},
        {"line", [] { sw_draw_line(0, 10, 20, 10, 0x7C00); }},
        {"shaded line", [] { sw_draw_shaded_line(0, 10, 0x7C00, 20, 10, 0x7C00); }},
        {"copy", [] { sw_copy_rect(0, 100, 10, 10, 2, 1); }},
    };
    for (const Draw& d : draws) {
        reset();
        sw_set_mask_bits(0, 1);
        d.fn();
        EXPECT_EQ(px(10, 10), 0x8123) << d.name;
        EXPECT_NE(px(11, 10), 0x0123) << d.name;
        EXPECT_EQ(px(11, 10) & 0x8000, 0) << d.name;
    }
    reset();
    sw_fill_rect(0, 0, 32, 32, 0x0042);
    EXPECT_EQ(px(10, 10), 0x0042);
    // The set bit marks what is written, copies included.
    reset();
    sw_set_mask_bits(1, 0);
    sw_draw_flat_rect(20, 20, 1, 1, 0x0001);
    sw_copy_rect(1, 100, 30, 30, 1, 1);
    EXPECT_EQ(px(20, 20), 0x8001);
    EXPECT_EQ(px(30, 30), 0x8002);
    sw_fill_rect(40, 40, 16, 1, 0x0003);
    EXPECT_EQ(px(40, 40), 0x0003);
}

TEST_F(SwRaster, FillWrapsAtBothEdgesAndIgnoresDrawState) {
    sw_set_draw_area(100, 100, 200, 200);
    sw_set_semi_transparency(1, 1);
    px(1021, 510) = 0x8000;
    sw_set_mask_bits(1, 1);
    sw_fill_rect(1020, 510, 8, 4, 0x1234);
    for (int y : {510, 511, 0, 1})
        for (int x = 1016; x < 1024 + 8; ++x)
            EXPECT_EQ(px(x & 1023, y) == 0x1234, (x >= 1020 && x < 1028)) << x << "," << y;
    EXPECT_EQ(px(0, 2), 0);
    EXPECT_EQ(row_count(509), 0);
    // Filled rows are marked dirty, wrapping too.
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    sw_fill_rect(0, 511, 16, 2, 1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 2u);
    const uint64_t* m = gpu_vram_dirty_mask();
    EXPECT_TRUE(m[0] & 1);
    EXPECT_TRUE(m[7] >> 63);
}

TEST_F(SwRaster, FlatRectanglesAreClipped) {
    sw_set_draw_area(4, 4, 7, 7);
    sw_draw_flat_rect(0, 0, 6, 100, 0x7FFF);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(px(x, y) != 0, x >= 4 && x <= 5 && y >= 4 && y <= 7) << x << "," << y;
    sw_draw_flat_rect(5, 5, 0, 3, 0x7FFF);
    sw_draw_flat_rect(5, 5, 3, -1, 0x7FFF);
    EXPECT_EQ(px(6, 5), 0);
}

TEST_F(SwRaster, CopyDownwardOntoItselfRepeatsTheFirstRow) {
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 5; ++y) px(x, y) = uint16_t(1 + x + 10 * y);
    sw_copy_rect(0, 0, 0, 1, 4, 4);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(px(x, y), 1 + x) << x << "," << y;
}

TEST_F(SwRaster, CopyWrapsSourceAndDestination) {
    px(1023, 511) = 7;
    px(0, 511) = 8;
    px(1023, 0) = 9;
    sw_copy_rect(1023, 511, 1022, 510, 2, 2);
    EXPECT_EQ(px(1022, 510), 7);
    EXPECT_EQ(px(1023, 510), 8);
    EXPECT_EQ(px(1022, 511), 9);
    // Oversized copies stay inside VRAM.
    sw_copy_rect(0, 0, 5, 5, 5000, 5000);
}

TEST_F(SwRaster, LinesDrawBothEndPointsInEveryOctant) {
    struct Case {
        int x0, y0, x1, y1, pixels;
    } cases[] = {{0, 0, 3, 1, 4}, {5, 5, 5, 5, 1}, {10, 10, 20, 10, 11}, {10, 10, 10, 0, 11},
                 {50, 50, 40, 45, 11}, {50, 50, 45, 60, 11}, {50, 50, 60, 40, 11}, {50, 50, 57, 57, 8}};
    for (const Case& c : cases) {
        std::fill(vram.begin(), vram.end(), 0);
        sw_draw_line(c.x0, c.y0, c.x1, c.y1, 0x1F);
        EXPECT_EQ(total_count(), c.pixels) << c.x0 << "," << c.y0 << "-" << c.x1 << "," << c.y1;
        EXPECT_NE(px(c.x0, c.y0), 0);
        EXPECT_NE(px(c.x1, c.y1), 0);
    }
    // (0,0)-(3,1): the Bresenham walk.
    std::fill(vram.begin(), vram.end(), 0);
    sw_draw_line(0, 0, 3, 1, 0x1F);
    EXPECT_TRUE(px(0, 0) && px(1, 0) && px(2, 1) && px(3, 1));
    // Points outside VRAM or the draw area are dropped.
    std::fill(vram.begin(), vram.end(), 0);
    sw_set_draw_area(0, 0, 9, 9);
    sw_draw_line(-5, 5, 15, 5, 0x1F);
    EXPECT_EQ(total_count(), 10);
}

TEST_F(SwRaster, ShadedLineEndsOnTheExactColours) {
    sw_draw_shaded_line(0, 0, rgb15(0, 31, 3), 7, 0, rgb15(21, 0, 3));
    EXPECT_EQ(px(0, 0), rgb15(0, 31, 3));
    EXPECT_EQ(px(7, 0), rgb15(21, 0, 3));
    // Point k gets c0 + k * (c1 - c0) / 7, truncating toward zero.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(px(k, 0), rgb15(k * 21 / 7, 31 + k * -31 / 7, 3)) << k;
    sw_draw_shaded_line(0, 5, rgb15(9, 9, 9), 0, 5, rgb15(1, 1, 1));
    EXPECT_EQ(px(0, 5), rgb15(9, 9, 9));
}

TEST_F(SwRaster, ScaleClampsAndTheHiresCopyIsRasterisedAtScale) {
    sw_renderer_set_scale(7);
    EXPECT_EQ(sw_renderer_scale(), 4);
    sw_renderer_set_scale(0);
    EXPECT_EQ(sw_renderer_scale(), 1);
    sw_renderer_set_scale(3);
    EXPECT_EQ(sw_renderer_scale(), 3);
    sw_draw_flat_rect(10, 10, 2, 2, 0x7FFF);
    // Native pixels 9..12 are hi-res 27..38; the rectangle fills 30..35.
    const std::vector<uint32_t> h = hires(9, 9, 4, 4);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(h[size_t(y) * 12 + size_t(x)] == 0xFFFFFFFFu, x >= 3 && x < 9 && y >= 3 && y < 9)
                << 27 + x << "," << 27 + y;
    // A triangle is rasterised again at the scaled size, not enlarged:
    // (0,0),(3,0),(0,3) becomes (0,0),(9,0),(0,9): 9 pixels on hi-res row 0
    // and 1 on hi-res row 8, where an enlarged native copy would have 3.
    sw_draw_flat_triangle(100, 100, 103, 100, 100, 103, 0x7FFF);
    const std::vector<uint32_t> t = hires(100, 100, 4, 4);
    int row0 = 0, row8 = 0;
    for (int x = 0; x < 12; ++x) {
        row0 += t[size_t(x)] == 0xFFFFFFFFu;
        row8 += t[size_t(8) * 12 + size_t(x)] == 0xFFFFFFFFu;
    }
    EXPECT_EQ(row0, 9);
    EXPECT_EQ(row8, 1);
}

TEST_F(SwRaster, FillsAndCopiesReachTheHiresShadow) {
    sw_renderer_set_scale(2);
    sw_fill_rect(1020, 0, 8, 1, 0x7FFF);
    std::vector<uint32_t> h = hires(1016, 0, 16, 1);  // wraps to columns 0..7
    for (int x = 0; x < 32; ++x) EXPECT_EQ(h[size_t(x)] == 0xFFFFFFFFu, x >= 8 && x < 24) << x;
    EXPECT_EQ(h[size_t(32) + 8], 0xFFFFFFFFu);  // second hi-res row
    sw_copy_rect(1020, 0, 100, 50, 2, 1);
    h = hires(100, 50, 2, 1);
    for (uint32_t p : h) EXPECT_EQ(p, 0xFFFFFFFFu);
    // The mask-check bit protects the hi-res block of a protected pixel too.
    px(200, 60) = 0x8000;
    sw_set_mask_bits(0, 1);
    sw_copy_rect(1020, 0, 200, 60, 1, 1);
    h = hires(200, 60, 1, 1);
    for (uint32_t p : h) EXPECT_EQ(p, 0xFF000000u);
}

TEST_F(SwRaster, PreciseLatchLivesForExactlyOneTriangle) {
    sw_renderer_set_scale(2);
    auto lit = [&](int hx, int hy) {
        std::vector<uint32_t> row = hires(0, hy / 2, 64, 1);
        return row[size_t(hy % 2) * 128 + size_t(hx)] == 0xFFFFFFFFu;
    };
    // Native (0,0),(10,0),(0,10) latched at (0,0),(10.75,0),(0,10.75): hi-res
    // x 21.5 rounds half away from zero to 22, so hi-res row 0 covers 0..21.
    const int32_t f = 0x10000;
    sw_set_precise_triangle(1, 0, 0, 10 * f + 0xC000, 0, 0, 10 * f + 0xC000);
    sw_draw_flat_rect(500, 500, 2, 2, 0x7FFF);  // rectangles and lines do not consume it
    sw_draw_line(500, 505, 502, 505, 0x7FFF);
    sw_draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x7FFF);
    EXPECT_TRUE(lit(21, 0));
    EXPECT_FALSE(lit(22, 0));
    // The native copy never uses the latch.
    EXPECT_EQ(row_count(0, 0, 20), 10);
    // The latch is gone: the next triangle is scaled from its native vertices.
    sw_draw_flat_triangle(0, 20, 10, 20, 0, 30, 0x7FFF);
    EXPECT_TRUE(lit(19, 40));
    EXPECT_FALSE(lit(20, 40));
}

TEST_F(SwRaster, PrimitivesFarBeyondVramAreDropped) {
    // No GPU command produces such coordinates; they must neither overflow
    // the edge arithmetic nor walk a line for billions of steps.
    sw_renderer_set_scale(4);
    const int big = 2000000000;
    sw_draw_line(0, 0, big, 1, 0x7FFF);
    sw_draw_shaded_line(-big, 0, 1, big, 0, 2);
    sw_draw_flat_triangle(-big, 0, big, 0, 0, big, 0x7FFF);
    sw_draw_gouraud_triangle(0, -big, 1, 10, 10, 2, 0, 10, 3);
    sw_draw_flat_rect(-big, -big, big, big, 0x7FFF);
    sw_draw_textured_triangle(-big, 0, 0, 0, big, 0, 0, 0, 0, big, 0, 0, 0, 0, 0);
    sw_draw_textured_rect(0, 0, 4, 4, big, 0, 0, 0, 0);
    sw_draw_textured_rect_scaled(0, 0, big, 4, 0, 0, 4, 4, 0, 0, 0);
    EXPECT_EQ(total_count(), 0);
    // Within reach, a long line is still drawn.
    sw_draw_line(-5000, 3, 5000, 3, 0x7FFF);
    EXPECT_EQ(row_count(3), 1024);
}

TEST_F(SwRaster, DirtyRowsFollowPrimitives) {
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    sw_draw_flat_triangle(0, 10, 10, 10, 0, 13, 1);
    sw_draw_line(0, 100, 0, 101, 1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 5u);
    gpu_vram_dirty_set_tracking(0);
}

}  // namespace
