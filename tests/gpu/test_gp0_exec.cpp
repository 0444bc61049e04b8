// GP0 command execution through a recording back end.
#include <gtest/gtest.h>

#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_diag.h"
#include "recording_backend.h"

namespace {

using Calls = std::vector<std::string>;

// Each test starts from a reset GPU, a draw area covering all of VRAM, an empty call list and
// state recording off; a test that wants state lines turns record_state on itself.
class Exec : public testing::Test {
protected:
    void SetUp() override { rec::install_and_reset(); }
    void TearDown() override { gr_set_backend_table_for_tests(nullptr, GR_BACKEND_SOFTWARE); }
};

// Packs a vertex as two 11-bit two's complement fields, y in the upper half. -600 becomes 0x5A8
// and -1024 becomes 0x400; values outside -1024..1023 wrap to another coordinate.
uint32_t xy(int x, int y) { return ((uint32_t)(y & 0x7FF) << 16) | (uint32_t)(x & 0x7FF); }

TEST_F(Exec, TrianglesWiderThanTheConsoleAllowsAreDropped) {
    struct Case {
        int x0, x1;
        // The widths are 1200, 1023, 1024 and 1023, which puts the limit between 1023 and 1024
        // wherever the triangle starts.
        bool drawn;
    } cases[] = {{-600, 600, false}, {0, 1023, true}, {0, 1024, false}, {-512, 511, true}};
    for (const Case& c : cases) {
        rec::clear();
        // With state lines recorded too, the empty check below also proves that a dropped triangle
        // sets no renderer state.
        rec::record_state = true;
        gp0({0x200000FFu, xy(c.x0, 0), xy(c.x1, 0), xy(0, 20)});
        if (c.drawn) {
            ASSERT_EQ(rec::draws().size(), 1u) << c.x0 << ".." << c.x1;
        } else {
            // The message is built only when the check fails, and then calls has a first element
            // to print.
            EXPECT_TRUE(rec::calls.empty()) << c.x0 << ".." << c.x1 << ": " << rec::calls[0];
        }
    }
}

TEST_F(Exec, TallTrianglesAndOffsetsAndTheDrawArea) {
    gp0({0x200000FFu, xy(0, 0), xy(10, 512), xy(0, 20)});  // 512 high
    EXPECT_TRUE(rec::draws().empty());
    // The offset is added after the size test; the coarse test uses the
    // offset coordinates against the inclusive draw area.
    gp0({0xE3000000u | (100u << 10) | 100u, 0xE4000000u | (200u << 10) | 200u});
    // Offset (50, 50), with y starting at bit 11, while the draw area corners above keep y at bit
    // 10.
    gp0({0xE5000000u | (50u << 11) | 50u});
    struct Case {
        int x, y;
        bool drawn;
    } cases[] = {{40, 40, true}, {41, 41, true}, {-21, 0, false}, {151, 100, false}, {150, 150, true}};
    // With the offset, 40 gives a box of 90..100 that touches the left and top edge at 100, and
    // 150 starts on the right and bottom edge at 200; both are drawn. -21 ends at x 39 and 151
    // starts at x 201, so those are dropped.
    for (const Case& c : cases) {
        rec::clear();
        gp0({0x20000000u, xy(c.x, c.y), xy(c.x + 10, c.y), xy(c.x, c.y + 10)});
        EXPECT_EQ(rec::draws().size(), c.drawn ? 1u : 0u) << c.x << "," << c.y;
    }
    rec::clear();
    gp0({0x20000000u, xy(40, 40), xy(50, 40), xy(40, 50)});
    // The renderer receives coordinates with the offset already added: 40 + 50 = 90.
    EXPECT_EQ(rec::draws(), Calls({"flat_triangle 90 90 100 90 90 100 c=0000"}));
}

TEST_F(Exec, SemiTransparentAxisAlignedQuadIsOneRectangle) {
    rec::record_state = true;
    gp0({0x2A0000FFu, xy(0, 0), xy(10, 0), xy(0, 10), xy(10, 10)});
    // Red 0xFF is reduced to five bits, 0x1F, in the low bits of the 16-bit colour.
    EXPECT_EQ(rec::draws(), Calls({"flat_rect 0 0 10 10 c=001f"}));
    // The blend state has to come before the rectangle, or the renderer would draw it with the old
    // setting.
    EXPECT_EQ(rec::calls.front(), "semi 1 0");

    rec::clear();
    gp0({0x280000FFu, xy(0, 0), xy(10, 0), xy(0, 10), xy(10, 10)});
    // The same corners without the semi-transparent bit stay two triangles. The second is sent as
    // P2, P1, P3, an order the other quad tests expect too.
    EXPECT_EQ(rec::draws(), Calls({"flat_triangle 0 0 10 0 0 10 c=001f", "flat_triangle 0 10 10 0 10 10 c=001f"}));

    // A semi-transparent quad that is not a rectangle stays two triangles.
    rec::clear();
    gp0({0x2A0000FFu, xy(0, 0), xy(10, 0), xy(0, 10), xy(12, 10)});
    EXPECT_EQ(rec::draws().size(), 2u);
}

TEST_F(Exec, QuadHalvesAreTestedApart) {
    // Triangle A (P0, P1, P2) spans 1100 pixels; B (P1, P2, P3) fits.
    gp0({0x28000000u, xy(-600, 0), xy(400, 0), xy(500, 10), xy(420, 10)});
    EXPECT_EQ(rec::draws(), Calls({"flat_triangle 500 10 400 0 420 10 c=0000"}));
    // Both halves too wide: nothing.
    rec::clear();
    gp0({0x28000000u, xy(-600, 0), xy(600, 0), xy(-600, 10), xy(600, 10)});
    EXPECT_TRUE(rec::draws().empty());
}

TEST_F(Exec, FullScreenQuadIgnoresTheDrawArea) {
    gpu_write_gp1(0x08000001u);  // 320 wide
    // The horizontal display range is 0xC60 - 0x260 = 2560 clocks, which at 8 clocks per pixel is
    // 320 pixels.
    gpu_write_gp1(0x06000000u | (0xC60u << 12) | 0x260u);
    // The draw area is just the 2 x 2 pixels from (5, 5) to (6, 6), and the offset is (2, 1).
    gp0({0xE3000000u | (5u << 10) | 5u, 0xE4000000u | (6u << 10) | 6u, 0xE5000000u | (1u << 11) | 2u});
    gp0({0x28000000u | 0x7F7F7Fu, xy(0, 0), xy(320, 0), xy(0, 240), xy(320, 240)});
    // The rectangle keeps its full 320 x 240 size and moves by the offset only. Each 0x7F
    // component becomes 15, which packs to 0x3DEF.
    EXPECT_EQ(rec::draws(), Calls({"flat_rect 2 1 320 240 c=3def"}));
}

TEST_F(Exec, UprightSpriteQuadBecomesOneRectangle) {
    // Word 2: uv (0,0) and CLUT (x 2*16, y 3); word 4: uv (16,0) and page 0x085.
    const uint32_t clut = (3u << 6 | 2u) << 16, page = 0x085u << 16;
    // Texture words hold u in the low byte and v in the next, so 0x1010 is (16, 16); the upper
    // half carries the CLUT in the first one and the page in the second.
    gp0({0x2C808080u, xy(0, 0), clut | 0x0000u, xy(16, 0), page | 0x0010u, xy(0, 16), 0x1000u, xy(16, 16), 0x1010u});
    EXPECT_EQ(rec::draws(), Calls({"textured_rect 0 0 16 16 uv=0,0 clut=32,3 page=085"}));
    // The polygon's page field became the draw mode.
    EXPECT_EQ(gpu_read_gpustat() & 0x1FF, 0x085u);

    // Mirrored: u runs 16..0.
    rec::clear();
    gp0({0x2C808080u, xy(0, 0), clut | 0x0010u, xy(16, 0), page | 0x0000u, xy(0, 16), 0x1010u, xy(16, 16), 0x1000u});
    // Because u falls from 16 to 0 the plain rectangle cannot express it, so the scaled slot gets
    // the texture corners of P0 and P3.
    EXPECT_EQ(rec::draws(), Calls({"textured_rect_scaled 0 0 16 16 uv=16,0..0,16 clut=32,3 page=085"}));

    // Not a sprite (P3 moved): two triangles, A then B.
    rec::clear();
    // P3 moves to x 17 but keeps its uv of (16, 16), so position and texture no longer step
    // together.
    gp0({0x2C808080u, xy(0, 0), clut | 0x0000u, xy(16, 0), page | 0x0010u, xy(0, 16), 0x1000u, xy(17, 16), 0x1010u});
    EXPECT_EQ(rec::draws(), Calls({"textured_triangle 0 0 0 0 16 0 16 0 0 16 0 16 clut=32,3 page=085",
                                   "textured_triangle 0 16 0 16 16 0 16 0 17 16 16 16 clut=32,3 page=085"}));
}

TEST_F(Exec, DroppedTexturedTriangleStillSetsTheDrawMode) {
    const uint32_t page = (0x1u << 7 | 0x2u << 5 | 0x1u << 4 | 0x7u) << 16;
    // 1200 pixels wide, so nothing is drawn, yet the page in the second texture word, 0x0D7, must
    // still reach GPUSTAT.
    gp0({0x24000000u, xy(-600, 0), 0, xy(600, 0), page, xy(0, 10), 0});
    EXPECT_TRUE(rec::draws().empty());
    EXPECT_EQ(gpu_read_gpustat() & 0x1FF, 0x1u << 7 | 0x2u << 5 | 0x1u << 4 | 0x7u);
}

TEST_F(Exec, RectangleSizes) {
    struct Case {
        std::vector<uint32_t> words;
        std::string draw;
    } cases[] = {
        {{0x600000FFu, xy(1, 2), 0x03000500u}, "flat_rect 1 2 1023 511 c=001f"},
        {{0x64808080u, xy(1, 2), 0x00000000u, 0x03000500u}, "textured_rect 1 2 256 256 uv=0,0 clut=0,0 page=000"},
        {{0x680000FFu, xy(3, 4)}, "flat_rect 3 4 1 1 c=001f"},
        {{0x6C808080u, xy(3, 4), 0x00410201u}, "textured_rect 3 4 1 1 uv=1,2 clut=16,1 page=000"},
        {{0x700000FFu, xy(5, 6)}, "flat_rect 5 6 8 8 c=001f"},
        {{0x74808080u, xy(5, 6), 0x00000304u}, "textured_rect 5 6 8 8 uv=4,3 clut=0,0 page=000"},
        {{0x780000FFu, xy(7, 8)}, "flat_rect 7 8 16 16 c=001f"},
        {{0x7C808080u, xy(7, 8), 0x00000000u}, "textured_rect 7 8 16 16 uv=0,0 clut=0,0 page=000"},
    };
    // Size 0x03000500 asks for 1280 x 768. Clamping gives 1023 x 511 flat and 256 x 256 textured;
    // masking the width to ten bits would have given 256 instead of 1023. CLUT 0x0041 is x 1 * 16
    // and y 1.
    for (const Case& c : cases) {
        rec::clear();
        for (uint32_t w : c.words) gpu_write_gp0(w);
        EXPECT_EQ(rec::draws(), Calls({c.draw})) << std::hex << c.words[0];
    }
    // Zero-sized rectangles are dropped.
    rec::clear();
    // Two packets in one list: the first has width 0 and height 5, the second width 5 and height
    // 0.
    gp0({0x60000000u, xy(0, 0), 0x00050000u, 0x64000000u, xy(0, 0), 0, 0x00000005u});
    EXPECT_TRUE(rec::draws().empty());
}

TEST_F(Exec, RectanglesUseTheCurrentDrawModeAndModulation) {
    rec::record_state = true;
    // The fields combine to 0x80 | 0x60 | 0x09 = 0x0E9, and the 3 in bits 5-6 is the blend mode
    // expected in the semi line.
    gp0({0xE1000000u | 0x1u << 7 | 0x3u << 5 | 0x9u});
    gp0({0x67102030u, xy(0, 0), 0x7FC00000u /* CLUT x 0, y 511 */, 0x00020002u});
    // Compares all the calls, so the order counts: modulation and blending are set before the
    // draw. Colour 0x102030 is blue, green, red from the top, hence 48 32 16.
    EXPECT_EQ(rec::calls, Calls({"modulation 48 32 16 raw=1", "semi 1 3",
                                 "textured_rect 0 0 2 2 uv=0,0 clut=0,511 page=0e9"}));
}

TEST_F(Exec, FillAndCopy) {
    gp0({0x020000FFu, 0x000503FFu, 0x00020001u});
    gp0({0x80000000u, 0x00010002u, 0x00030004u, 0x00000000u});
    // The fill works in steps of 16 pixels: x 1023 goes down to 1008 and width 1 goes up to 16. A
    // copy size of zero means the full 1024 x 512.
    EXPECT_EQ(rec::draws(), Calls({"fill 1008 5 16 2 c=001f", "copy 2 1 4 3 1024 512"}));
}

TEST_F(Exec, EnvironmentCommands) {
    rec::record_state = true;
    gp0({0xE2012345u, 0xE3000000u | (7u << 10) | 9u, 0xE4000000u | (300u << 10) | 400u,
         0xE5000000u | (0x7FFu << 11) | 0x400u, 0xE6000002u, 0xE0FFFFFFu, 0xE7FFFFFFu});
    // Each corner command reports the whole area, so the first line still shows the 1023, 511 set
    // by the fixture. E0 and E7 add no line.
    EXPECT_EQ(rec::calls, Calls({"texture_window 12345", "draw_area 9 7 1023 511", "draw_area 9 7 400 300",
                                 "offset -1024 -1", "mask 0 1"}));
    GpuDrawArea a;
    gpu_get_draw_area(&a);
    EXPECT_EQ(a.left, 9u);
    EXPECT_EQ(a.top, 7u);
    EXPECT_EQ(a.right, 400u);
    EXPECT_EQ(a.bottom, 300u);
    // The 11-bit offset fields are signed: 0x400 is -1024 and 0x7FF is -1.
    EXPECT_EQ(a.offset_x, -1024);
    EXPECT_EQ(a.offset_y, -1);
}

TEST_F(Exec, LinesAndShadedPrimitives) {
    gp0({0x400000FFu, xy(0, 0), xy(1023, 511)});
    // The step of 1024 is one past the longest horizontal line, which the line before reaches with
    // 1023.
    gp0({0x400000FFu, xy(0, 0), xy(-1024, 0)});  // too long
    gp0({0x500000FFu, xy(0, 0), 0x0000FF00u, xy(5, 5)});
    gp0({0x300000FFu, xy(0, 0), 0x0000FF00u, xy(5, 0), 0x00FF0000u, xy(0, 5)});
    gp0({0x380000FFu, xy(0, 0), 0x0000FF00u, xy(5, 0), 0x00FF0000u, xy(0, 5), 0x00FFFFFFu, xy(5, 5)});
    // Shaded textured vertices keep their 24-bit colours, unlike the plain shaded ones, which
    // arrive as 16-bit values.
    gp0({0x34123456u, xy(0, 0), 0x00000000u, 0x00654321u, xy(5, 0), 0x01FF0000u, 0x00ABCDEFu, xy(0, 5), 0});
    EXPECT_EQ(rec::draws(), Calls({
                                "line 0 0 1023 511 c=001f",
                                "shaded_line 0 0 001f 5 5 03e0",
                                "gouraud_triangle 0 0 001f 5 0 03e0 0 5 7c00",
                                "gouraud_triangle 0 0 001f 5 0 03e0 0 5 7c00",
                                "gouraud_triangle 0 5 7c00 5 0 03e0 5 5 7fff",
                                "shaded_textured_triangle 0 0 0 0 123456 5 0 0 0 654321 0 5 0 0 abcdef clut=0,0 "
                                "page=1ff raw=0",
                            }));
}

TEST_F(Exec, PerspectiveLatchWithoutCorrectionOrSource) {
    uint64_t attempts0, no_corr0, no_src0;
    // The counters carry over from earlier tests, so these three are compared as differences;
    // armed is compared with zero directly.
    gpu_texture_correction_stats(&attempts0, nullptr, &no_corr0, &no_src0, nullptr);
    rec::record_state = true;
    // Correction off: counted as no_correction, latch cleared.
    gp0({0x24808080u, xy(0, 0), 0, xy(5, 0), 0, xy(0, 5), 0});
    // Correction on, words from the port with an unknown source.
    gpu_texture_correction_set(1);
    gpu_set_gp0_source(0xFFFFFFFFu);
    gp0({0x24808080u, xy(0, 0), 0, xy(5, 0), 0, xy(0, 5), 0});
    // Switched off again so the setting does not carry over into later tests.
    gpu_texture_correction_set(0);
    uint64_t attempts, armed, no_corr, no_src, no_depth;
    gpu_texture_correction_stats(&attempts, &armed, &no_corr, &no_src, &no_depth);
    EXPECT_EQ(attempts - attempts0, 2u);
    EXPECT_EQ(no_corr - no_corr0, 1u);
    EXPECT_EQ(no_src - no_src0, 1u);
    EXPECT_EQ(armed, 0u);
    for (const std::string& s : rec::calls) {
        if (s.rfind("perspective", 0) == 0) {
            // Any perspective line has to be the cleared latch: disabled, with all three factors
            // zero.
            EXPECT_EQ(s, "perspective 0 0.000 0.000 0.000");
        }
    }
}

}  // namespace
