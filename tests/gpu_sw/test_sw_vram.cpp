// VRAM access, transfers, display conversion and the native-wide surfaces of
// the software rasteriser.
#include "sw_fixture.h"
#include "sw_internal.h"
#include "brevian/gpu_sw/gpu_sw.h"

namespace {

// Checks what the rasteriser leaves in the 1024 x 512 VRAM array, what its display conversion
// makes of it as 32-bit pixels, and what reaches the separate wide surfaces. The VRAM cases write
// through transfers or single pixels, then compare against px and against the native and hi-res
// conversions. The wide cases follow an order: configure a width and margin, select a base as
// target, draw, then read the rows back through wide_rows. A surface belongs to its base and comes
// into being by drawing to a selected target or by a clear.
class SwVram : public SwTest {};

TEST_F(SwVram, TransfersWrapAndReadBackUnchanged) {
    // The third case wraps on both axes: 1022, 511 with size 4 x 3 touches columns 1022, 1023, 0,
    // 1 and rows 511, 0, 1.
    struct Case {
        int x, y, w, h;
    } cases[] = {{1020, 5, 8, 2}, {10, 510, 3, 4}, {1022, 511, 4, 3}, {100, 100, 7, 5}};
    // The native pixels must come out the same whether or not a hi-res copy is kept beside them.
    for (int scale : {1, 2}) {
        sw_renderer_set_scale(scale);
        for (const Case& c : cases) {
            // Each case starts from empty VRAM, because the total below would otherwise include
            // pixels of the case before.
            std::fill(vram.begin(), vram.end(), 0);
            std::vector<uint16_t> in(size_t(c.w) * size_t(c.h));
            // Bit 15 plus a running number makes each value distinct and non-zero, so swapped
            // pixels and a lost bit 15 both show.
            for (size_t i = 0; i < in.size(); ++i) in[i] = uint16_t(0x8000 | (i + 1));
            sw_vram_transfer_in(c.x, c.y, c.w, c.h, in.data());
            for (int j = 0; j < c.h; ++j)
                for (int i = 0; i < c.w; ++i)
                    EXPECT_EQ(px((c.x + i) & 1023, (c.y + j) & 511), in[size_t(j * c.w + i)]) << c.x << "," << c.y;
            // The loop above proves the wanted pixels are there; the total proves that nothing
            // else was written.
            EXPECT_EQ(total_count(), c.w * c.h);
            std::vector<uint16_t> out(in.size(), 0);
            sw_vram_transfer_out(c.x, c.y, c.w, c.h, out.data());
            EXPECT_EQ(out, in);
        }
    }
    // Single pixels wrap the same way.
    px(3, 7) = 0x4321;
    EXPECT_EQ(sw_vram_read(3 + 1024, 7 + 512), 0x4321);
    EXPECT_EQ(sw_vram_read(3 - 1024, 7 - 512), 0x4321);
    sw_vram_write(-1, -1, 0x1111);
    EXPECT_EQ(px(1023, 511), 0x1111);
}

TEST_F(SwVram, UploadsKeepTheHiresShadowConsistent) {
    sw_renderer_set_scale(2);
    std::vector<uint16_t> full(1024 * 512);
    // The multiplication scatters neighbouring indices, so a shifted row or column is very
    // unlikely to match by chance.
    for (size_t i = 0; i < full.size(); ++i) full[i] = uint16_t((i * 2654435761u) >> 17);
    sw_vram_transfer_in(0, 0, 1024, 512, full.data());
    EXPECT_EQ(vram, full);
    std::vector<uint32_t> lo(1024 * 512), hi(2048 * 1024);
    EXPECT_EQ(sw_render_display(lo.data(), 1024 * 4, 0, 0, 1024, 512), 1024 * 512);
    EXPECT_EQ(sw_render_display_hires(hi.data(), 2048 * 4, 0, 0, 1024, 512), 2048 * 1024);
    int bad = 0;
    // At scale 2 each native pixel covers a 2 x 2 block, so hi-res 2047, 1023 must equal native
    // 1023, 511. Mismatches are summed to give one failure instead of up to two million.
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 2048; ++x) bad += hi[size_t(y) * 2048 + size_t(x)] != lo[size_t(y / 2) * 1024 + size_t(x / 2)];
    EXPECT_EQ(bad, 0);
    // Single pixels and wrapping rectangles update their hi-res blocks too.
    sw_vram_write(1023 + 1024, 0, 0x7FFF);
    const uint16_t rect[2] = {0x001F, 0x03E0};
    sw_vram_transfer_in(1023, 10, 2, 1, rect);
    std::vector<uint32_t> h = hires(1023, 0, 1, 1);
    for (uint32_t p : h) EXPECT_EQ(p, 0xFFFFFFFFu);
    // Two native pixels give 4 x 2 hi-res ones: index 0 is the first of column 1023, index 7 the
    // last of the pixel wrapped to column 0.
    h = hires(1023, 10, 2, 1);
    EXPECT_EQ(h[0], 0xFFFF0000u);
    EXPECT_EQ(h[7], 0xFF00FF00u);
}

// A 5-bit channel v becomes (v << 3) | (v >> 2), so 31 reaches 255 and 16 gives 128 + 4 = 0x84.
// Red moves from the low bits to bits 16..23, alpha is 0xFF, and bit 15 has no effect.
TEST_F(SwVram, DisplayConversionReplicatesTheLowBits) {
    struct Case {
        uint16_t in;
        uint32_t out;
    } cases[] = {{0x7FFF, 0xFFFFFFFF}, {0x8000, 0xFF000000}, {0x001F, 0xFFFF0000}, {0x03E0, 0xFF00FF00},
                 {0x7C00, 0xFF0000FF}, {0x0001, 0xFF080000}, {0x0010, 0xFF840000}, {0xFFFF, 0xFFFFFFFF}};
    for (size_t i = 0; i < std::size(cases); ++i) px(int(i), 7) = cases[i].in;
    uint32_t out[std::size(cases)];
    EXPECT_EQ(sw_render_display(out, sizeof out, 0, 7, int(std::size(cases)), 1), int(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(out[i], cases[i].out) << std::hex << cases[i].in;
    // Wrapping source, output pitch in bytes, empty rectangles.
    px(1023, 511) = 0x001F;
    px(0, 0) = 0x7C00;
    uint32_t two[2][4] = {};
    // A pitch of 16 bytes is four pixels per row while two are written, so two[0][2] keeps its 0.
    // The source wraps to 0, 0 at two[1][1].
    EXPECT_EQ(sw_render_display(&two[0][0], 16, 1023, 511, 2, 2), 4);
    EXPECT_EQ(two[0][0], 0xFFFF0000u);
    EXPECT_EQ(two[1][1], 0xFF0000FFu);
    EXPECT_EQ(two[0][2], 0u);
    EXPECT_EQ(sw_render_display(out, 4, 0, 0, 0, 1), 0);
    EXPECT_EQ(sw_render_display(out, 4, 0, 0, 1, -1), 0);
    EXPECT_EQ(sw_render_display_hires(out, 4, 0, 0, 0, 1), 0);
}

class SwWide : public SwTest {
protected:
    // The displayed rows of a base's wide surface.
    std::vector<uint32_t> wide_rows(int base, int y, int h) {
        const int s = sw_renderer_scale(), w = s * sw_wide_width();
        // The filler is no colour these tests expect, so a pixel the call leaves unwritten cannot
        // pass for a drawn one.
        std::vector<uint32_t> out(size_t(w) * size_t(h * s), 0xDEADBEEF);
        const int n = sw_render_wide_display(out.data(), w * 4, base, y, h);
        // An incomplete count gives an empty vector, which is how the tests recognise a base
        // without a surface.
        if (n != w * h * s) out.clear();
        return out;
    }
};

TEST_F(SwWide, PrimitivesLandShiftedByTheMargin) {
    // 320-pixel display at base 0 with 40-pixel margins: native x maps to
    // wide column x + 40.
    sw_wide_configure(400, 40);
    sw_wide_set_target(0);
    sw_draw_flat_rect(0, 0, 10, 2, 0x7FFF);
    sw_draw_line(-30, 5, -30, 5, 0x001F);   // outside VRAM, inside the left margin
    sw_draw_flat_triangle(-20, 8, -10, 8, -20, 9, 0x03E0);
    std::vector<uint32_t> r = wide_rows(0, 0, 10);
    ASSERT_FALSE(r.empty());
    for (int x = 0; x < 400; ++x) EXPECT_EQ(r[size_t(x)] == 0xFFFFFFFFu, x >= 40 && x < 50) << x;
    // Native x -30 plus the margin of 40 is column 10.
    EXPECT_EQ(r[size_t(5 * 400 + 10)], 0xFFFF0000u);
    EXPECT_EQ(r[size_t(8 * 400 + 20)], 0xFF00FF00u);
    // Column 30 is native x -10, the triangle's right end, which is excluded; undrawn surface
    // reads as opaque black.
    EXPECT_EQ(r[size_t(8 * 400 + 30)], 0xFF000000u);
    // VRAM got only the part inside it.
    EXPECT_EQ(row_count(5), 0);
    EXPECT_EQ(row_count(0), 10);
    // A rectangle that covers the whole native span fills the whole width.
    sw_draw_flat_rect(0, 20, 320, 1, 0x7C00);
    r = wide_rows(0, 20, 1);
    for (int x = 0; x < 400; ++x) EXPECT_EQ(r[size_t(x)], 0xFF0000FFu) << x;
    // Fills and copies stay in VRAM.
    sw_fill_rect(0, 30, 16, 1, 0x7FFF);
    r = wide_rows(0, 30, 1);
    EXPECT_EQ(r[size_t(40)], 0xFF000000u);
}

TEST_F(SwWide, ScaledWideSurfaceAndASecondBase) {
    sw_renderer_set_scale(2);
    sw_wide_configure(400, 40);
    sw_wide_set_target(320);  // second framebuffer at x 320
    sw_draw_flat_rect(320, 0, 1, 1, 0x7FFF);
    std::vector<uint32_t> r = wide_rows(320, 0, 1);
    ASSERT_EQ(r.size(), size_t(800 * 2));
    // The base is subtracted before the margin is added: (320 - 320 + 40) * 2 = 80, and the pixel
    // is two columns wide.
    for (int x = 0; x < 800; ++x) EXPECT_EQ(r[size_t(x)] == 0xFFFFFFFFu, x == 80 || x == 81) << x;
    EXPECT_EQ(r[size_t(800 + 80)], 0xFFFFFFFFu);
    EXPECT_TRUE(wide_rows(0, 0, 1).empty());  // base 0 has no surface
}

TEST_F(SwWide, FourSurfacesAtMostAndConfigureRules) {
    sw_wide_configure(400, 40);
    for (int b = 0; b < 4; ++b) {
        sw_wide_set_target(b * 100);
        sw_draw_flat_rect(b * 100, 0, 1, 1, 0x7FFF);
    }
    // A fifth base gets no surface; drawing still reaches VRAM.
    sw_wide_set_target(900);
    sw_draw_flat_rect(900, 3, 1, 1, 0x7FFF);
    EXPECT_EQ(px(900, 3), 0x7FFF);
    EXPECT_TRUE(wide_rows(900, 0, 1).empty());
    // The same width with a new offset keeps surfaces and pixels.
    sw_wide_configure(400, 20);
    std::vector<uint32_t> r = wide_rows(200, 0, 1);
    ASSERT_FALSE(r.empty());
    // The pixel stays at column 40, where the old offset put it; changing the offset does not move
    // what is already drawn.
    EXPECT_EQ(r[size_t(40)], 0xFFFFFFFFu);
    // A new width discards them.
    sw_wide_configure(480, 80);
    EXPECT_TRUE(wide_rows(200, 0, 1).empty());
    EXPECT_EQ(sw_wide_width(), 480);
    sw_wide_configure(0, 0);
    EXPECT_EQ(sw_wide_width(), 0);
    uint32_t p;
    EXPECT_EQ(sw_render_wide_display(&p, 4, 200, 0, 1), 0);
}

TEST_F(SwWide, ClearsAndMargins) {
    sw_wide_configure(400, 40);
    sw_wide_clear(0, 2, 2, 0x7FFF);  // creates the surface
    // The last argument picks the side: 1 clears columns 0..39, 2 clears columns 360..399.
    sw_wide_clear_margins(0, 2, 1, 0x001F, 1);
    sw_wide_clear_margins(0, 3, 1, 0x03E0, 2);
    std::vector<uint32_t> r = wide_rows(0, 1, 3);
    for (int x = 0; x < 400; ++x) {
        EXPECT_EQ(r[size_t(x)], 0xFF000000u) << x;
        EXPECT_EQ(r[size_t(400 + x)], x < 40 ? 0xFFFF0000u : 0xFFFFFFFFu) << x;
        EXPECT_EQ(r[size_t(800 + x)], x >= 360 ? 0xFF00FF00u : 0xFFFFFFFFu) << x;
    }
    // Margins of 0, or margins that would meet, change nothing.
    sw_wide_configure(400, 0);
    sw_wide_clear_margins(0, 0, 10, 0x7C00, 3);
    sw_wide_configure(400, 200);
    sw_wide_clear_margins(0, 0, 10, 0x7C00, 3);
    r = wide_rows(0, 2, 1);
    for (int x = 0; x < 400; ++x) EXPECT_NE(r[size_t(x)], 0xFF0000FFu) << x;
    // Rows are clamped to the surface.
    sw_wide_clear(0, 500, 100, 0x7C00);
    // Rows -100..0 leave just row 0 after clamping, as rows 500..599 above leave 500..511.
    sw_wide_clear(0, -100, 101, 0x7C00);
    r = wide_rows(0, 0, 1);
    EXPECT_EQ(r[0], 0xFF0000FFu);
    r = wide_rows(0, 511, 1);
    EXPECT_EQ(r[0], 0xFF0000FFu);
}

TEST_F(SwWide, DumpNeedsRoomForTheWholeSurface) {
    sw_wide_configure(400, 40);
    sw_wide_set_target(0);
    sw_draw_flat_rect(0, 511, 1, 1, 0x7FFF);
    std::vector<uint32_t> out(400 * 512, 0x12345678);
    int w = 0, h = 0;
    // The capacity counts pixels, not bytes. One too few returns 0 and leaves the buffer
    // untouched, with no partial dump.
    EXPECT_EQ(sw_wide_dump_full(out.data(), 400 * 512 - 1, &w, &h, 0), 0);
    EXPECT_EQ(out[0], 0x12345678u);
    EXPECT_EQ(sw_wide_dump_full(out.data(), 400 * 512, &w, &h, 0), 400 * 512);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 512);
    EXPECT_EQ(out[size_t(511 * 400 + 40)], 0xFFFFFFFFu);
    // Base 7 never got a surface, so even a large enough buffer yields 0.
    EXPECT_EQ(sw_wide_dump_full(out.data(), 400 * 512, nullptr, nullptr, 7), 0);
}

TEST_F(SwWide, TileDrawsIntoTheWideSurfaceOnly) {
    for (int k = 0; k < 16; ++k)
        for (int v = 0; v < 16; ++v) px(k, 400 + v) = uint16_t(0x0421 * (1 + (k + v) % 30));
    // The factor runs from 1 to 30, so no texel is 0, which would be transparent, and no channel
    // carries into the next.
    sw_wide_configure(400, 40);
    sw_wide_set_target(0);
    // Neutral modulation (0x808080); the band clips rows 0..239.
    sw_wide_emit_tile(0, -20, 232, 0, 144, 0, 0, 2 << 7 | 0x10, 0x808080, 0, 0, 0);
    EXPECT_EQ(px(0, 232), 0);
    std::vector<uint32_t> r = wide_rows(0, 232, 16);
    uint32_t want;
    // The page starts at y 256 and v is 144, so the tile's first texel is at row 400. Converting
    // that texel gives the expected colour at column -20 + 40 = 20.
    sw_render_display(&want, 4, 0, 400, 1, 1);
    EXPECT_EQ(r[size_t(20)], want);
    EXPECT_EQ(r[size_t(7 * 400 + 20)] != 0xFF000000u, true);
    EXPECT_EQ(r[size_t(8 * 400 + 20)], 0xFF000000u);  // row 240: outside the band
}

TEST_F(SwWide, BackdropStretchRoundsHalfAwayFromZero) {
    // Stretch by 1.25 about x 160: x' = (x - 160) * 1.25 + 160.
    const swr::Stretch st{1.25f, 160.0f};
    // For x 2, -158 * 1.25 + 160 = -37.5 becomes -38, where adding a half and rounding down would
    // give -37. On the positive side 318 gives 357.5 and becomes 358.
    struct Case {
        int x, want;
    } cases[] = {{160, 160}, {0, -40}, {1, -39}, {2, -38}, {3, -36}, {320, 360}, {318, 358}, {317, 356}, {-2, -43}};
    for (const Case& c : cases) EXPECT_EQ(swr::wide_bd_x(st, c.x), c.want) << c.x;
    // Nothing is stretched while no primitive is classified as backdrop.
    sw_wide_configure(400, 40);
    swr::Stretch got;
    EXPECT_FALSE(swr::wide_bd_get(&got));
}

}  // namespace
