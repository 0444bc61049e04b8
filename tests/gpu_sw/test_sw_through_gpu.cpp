// GP0 commands through the GPU core's intake and executor into the software
// back end: what a guest's display list leaves in VRAM.
#include <gtest/gtest.h>

#include <initializer_list>

#include "brevian/gpu/gpu.h"

namespace {

void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
}
uint32_t xy(int x, int y) { return (uint32_t(y & 0x7FF) << 16) | uint32_t(x & 0x7FF); }
uint16_t at(int x, int y) { return gpu_get_vram()[size_t(y) * 1024 + size_t(x)]; }

class ThroughGpu : public testing::Test {
protected:
    void SetUp() override {
        gr_set_backend(GR_BACKEND_SOFTWARE);
        gpu_init();
        gp0({0xE3000000u, 0xE407FFFFu, 0xE5000000u});  // draw area 0,0..1023,511, no offset
    }
};

TEST_F(ThroughGpu, PrimitivesLandInVram) {
    gp0({0x020000FFu, xy(0, 0), xy(16, 16)});                       // fill, red
    gp0({0x2000FF00u, xy(100, 100), xy(110, 100), xy(100, 110)});   // flat triangle, green
    gp0({0x40FF0000u, xy(200, 0), xy(203, 1)});                     // line, blue
    gp0({0x60808080u, xy(300, 0), xy(2, 2)});                       // rectangle, grey
    gp0({0x300000FFu, xy(0, 300), 0x0000FF00u, xy(32, 300), 0x00FF0000u, xy(0, 332)});  // Gouraud
    EXPECT_EQ(at(15, 15), 0x001F);
    EXPECT_EQ(at(16, 0), 0);
    EXPECT_EQ(at(100, 100), 0x03E0);
    EXPECT_EQ(at(109, 100), 0x03E0);
    EXPECT_EQ(at(110, 100), 0);
    EXPECT_EQ(at(200, 0), 0x7C00);
    EXPECT_EQ(at(201, 0), 0x7C00);
    EXPECT_EQ(at(202, 1), 0x7C00);
    EXPECT_EQ(at(203, 1), 0x7C00);
    EXPECT_EQ(at(301, 1), 0x4210);
    EXPECT_EQ(at(0, 300), 0x001F);
    EXPECT_NE(at(16, 300), 0);
    EXPECT_EQ(at(16, 300) & 0x7C00, 0);  // blue only starts below row 300
}

TEST_F(ThroughGpu, UploadedTextureIsSampledBySprites) {
    // Four 15-bit texels at (512, 0), the page at x 512 in 15-bit depth.
    gp0({0xA0000000u, xy(512, 0), xy(4, 1), 0x03E0001Fu, 0x80007C00u});
    gp0({0xE1000108u});
    gp0({0x02F0F0F0u, xy(400, 10), xy(16, 1)});  // light grey under the sprite
    gp0({0x65000000u, xy(400, 10), 0x00000000u, xy(4, 1)});  // raw sprite
    EXPECT_EQ(at(400, 10), 0x001F);
    EXPECT_EQ(at(401, 10), 0x03E0);
    EXPECT_EQ(at(402, 10), 0x7C00);
    EXPECT_EQ(at(403, 10), 0x8000);  // semi-transparent black, drawn with its bit 15
    EXPECT_EQ(at(404, 10), 0x7BDE);
    // A copy moves them, and reading VRAM back through GPUREAD sees the copy.
    gp0({0x80000000u, xy(400, 10), xy(600, 20), xy(4, 1)});
    EXPECT_EQ(at(601, 20), 0x03E0);
    gp0({0xC0000000u, xy(600, 20), xy(2, 1)});
    EXPECT_EQ(gpu_read_gpuread(), 0x03E0001Fu);
}

TEST_F(ThroughGpu, GuestResetKeepsTheHostsScaleAndFilter) {
    gr_set_scale(2);
    gr_set_texture_filter(1);
    gpu_write_gp1(0x00000000);  // GP1(00h): reset, re-initialising the back end
    EXPECT_EQ(gr_texture_filter(), 1);
    EXPECT_EQ(gr_scale(), 2);
    gr_set_texture_filter(0);
    gr_set_scale(1);
}

}  // namespace

namespace {

// A 16 x 16 15-bit texture at (640, 0) with a distinct texel per column and
// row, drawn as a rectangle and as a 16 x 16 sprite with each combination of
// the rectangle flips of GP0(E1h); a flipped axis walks its texture
// coordinate downwards from the edge given in the command.
TEST_F(ThroughGpu, RectangleFlipsMirrorTheTexels) {
    auto texel = [](int c, int r) { return uint16_t((c + 1) | (r + 1) << 5); };
    gp0({0xA0000000u, xy(640, 0), xy(16, 16)});
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c += 2) gpu_write_gp0(uint32_t(texel(c + 1, r)) << 16 | texel(c, r));
    for (int fx = 0; fx < 2; fx++)
        for (int fy = 0; fy < 2; fy++)
            for (int sprite = 0; sprite < 2; sprite++) {
                SCOPED_TRACE(testing::Message() << "flip x " << fx << " flip y " << fy << " sprite " << sprite);
                gp0({0x02000000u, xy(0, 0), xy(32, 32)});
                // Texture page (640, 0), 15-bit, and the flips.
                gp0({0xE100010Au | uint32_t(fx) << 12 | uint32_t(fy) << 13});
                const uint32_t uv = uint32_t(fy ? 15 : 0) << 8 | uint32_t(fx ? 15 : 0);
                if (sprite) gp0({0x7D000000u, xy(4, 4), uv});
                else gp0({0x65000000u, xy(4, 4), uv, xy(16, 16)});
                int bad = 0;
                for (int r = 0; r < 16; r++)
                    for (int c = 0; c < 16; c++)
                        if (at(4 + c, 4 + r) != texel(fx ? 15 - c : c, fy ? 15 - r : r)) bad++;
                EXPECT_EQ(bad, 0);
                EXPECT_EQ(at(3, 4), 0);
                EXPECT_EQ(at(20, 4), 0);
            }
    // Polygons are not mirrored by the rectangle flips.
    gp0({0x02000000u, xy(0, 0), xy(32, 32)});
    gp0({0xE100310Au});
    gp0({0x2D000000u, xy(4, 4), 0x00000000u, xy(20, 4), 0x010A0010u, xy(4, 20), 0x00001000u, xy(20, 20),
         0x00001010u});
    EXPECT_EQ(at(4, 4), texel(0, 0));
    EXPECT_EQ(at(19, 19), texel(15, 15));
}

}  // namespace
