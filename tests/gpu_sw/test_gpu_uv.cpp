// Texel limits and mirror offsets shared by all renderers.
#include <gtest/gtest.h>

#include "brevian/gpu/gpu_uv.h"

TEST(GpuUv, TriangleLimitsFollowTheTextureDirection) {
    struct Case {
        int x[3], y[3], u[3], v[3];
        PsxUvLimits want;
        bool u_shift, v_shift;
    };
    const Case cases[] = {
        // u runs with x, v with y (counter-clockwise on screen): far edges pulled in.
        {{0, 16, 0}, {0, 0, 16}, {0, 16, 0}, {0, 0, 16}, {0, 0, 15, 15}, false, false},
        // u runs against x: the low edge moves up and the coordinates shift by one.
        {{0, 16, 0}, {0, 0, 16}, {16, 0, 16}, {0, 0, 16}, {1, 0, 16, 15}, true, false},
        // Clockwise winding flips the direction sign, not the outcome.
        {{0, 0, 16}, {0, 16, 0}, {0, 0, 16}, {0, 16, 0}, {0, 0, 15, 15}, false, false},
        // Skewed gradient (both parts non-zero): no direction, full span.
        {{0, 16, 0}, {0, 0, 16}, {0, 16, 16}, {0, 0, 16}, {0, 0, 16, 15}, false, false},
        // Degenerate triangle: no direction.
        {{0, 8, 16}, {0, 0, 0}, {0, 8, 16}, {0, 0, 0}, {0, 0, 16, 0}, false, false},
        // A span crossing a 256-texel page gives the whole page.
        {{0, 16, 0}, {0, 0, 16}, {250, 266, 250}, {0, 0, 16}, {0, 0, 255, 15}, false, false},
    };
    for (const Case& c : cases) {
        const PsxUvLimits l = psx_uv_tri_limits(c.x, c.y, c.u, c.v);
        EXPECT_EQ(l.u_lo, c.want.u_lo);
        EXPECT_EQ(l.v_lo, c.want.v_lo);
        EXPECT_EQ(l.u_hi, c.want.u_hi);
        EXPECT_EQ(l.v_hi, c.want.v_hi);
        int u[3] = {c.u[0], c.u[1], c.u[2]}, v[3] = {c.v[0], c.v[1], c.v[2]};
        psx_uv_tri_mirror_offset(c.x, c.y, u, v);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(u[i], c.u[i] + (c.u_shift ? 1 : 0));
            EXPECT_EQ(v[i], c.v[i] + (c.v_shift ? 1 : 0));
        }
    }
}

TEST(GpuUv, MirroredSpriteSamplesDownToOnePastItsEnd) {
    // Forward sprite 0..16: texels 0..15.
    PsxUvLimits l = psx_uv_rect_limits(0, 0, 16, 8);
    EXPECT_EQ(l.u_lo, 0);
    EXPECT_EQ(l.u_hi, 15);
    EXPECT_EQ(l.v_hi, 7);
    // Mirrored in u, 16 down to 0: texels 16..1.
    l = psx_uv_rect_limits(16, 0, 0, 8);
    EXPECT_EQ(l.u_lo, 1);
    EXPECT_EQ(l.u_hi, 16);
    int u0 = 16, v0 = 0, u1 = 0, v1 = 8;
    psx_uv_rect_mirror_offset(&u0, &v0, &u1, &v1);
    EXPECT_EQ(u0, 17);
    EXPECT_EQ(u1, 1);
    EXPECT_EQ(v0, 0);
    EXPECT_EQ(v1, 8);
    // Zero-width sprite keeps its single texel.
    l = psx_uv_rect_limits(5, 5, 5, 5);
    EXPECT_EQ(l.u_lo, 5);
    EXPECT_EQ(l.u_hi, 5);
}
