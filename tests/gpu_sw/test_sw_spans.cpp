// The SSE2 span kernels against the scalar reference: the same scene of
// primitives in every pixel mode (Gouraud, flat and textured 4-, 8- and
// 15-bit, modulated, shaded, the four blending modes, the mask bits), drawn
// once with each, gives the same VRAM and hi-res shadow word for word.
#include <algorithm>
#include <cstring>

#include "sw_fixture.h"
#include "sw_span.h"

namespace {

uint32_t s_x;
int rnd(int n) {
    s_x = s_x * 1664525u + 1013904223u;
    return int((s_x >> 8) % unsigned(n));
}

// A random texture window when on, the open window otherwise; four draws
// from the generator either way, so the cases after it do not move.
swr::Window random_window(bool on) {
    const int mx = rnd(32), my = rnd(32), ox = rnd(32), oy = rnd(32);
    return on ? swr::Window{~(mx * 8) & 0xFF, (ox & mx) * 8, ~(my * 8) & 0xFF, (oy & my) * 8} : swr::Window{0xFF, 0, 0xFF, 0};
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

// The blends of every pixel mode over every pair of channel values: in turn
// each channel of the background and the front runs through all 32 x 32
// pairs while the other two take other values, with the background's mask
// bit and the front's bit 15 set now and then and the mask bit set or not.
TEST_F(SwSpansTest, BlendsOfEveryChannelPair) {
    std::vector<uint16_t> back(1024), front(1024), a, b;
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 1024; ++i) {
            const int x = i & 31, y = i >> 5;
            int bc[3] = {(x * 7 + 3) & 31, 31 - x, (x + y) & 31}, fc[3] = {(y * 5 + 1) & 31, y, 31 - ((x ^ y) & 31)};
            bc[c] = x;
            fc[c] = y;
            back[size_t(i)] = uint16_t(bc[0] | bc[1] << 5 | bc[2] << 10 | (i % 3 == 0 ? 0x8000 : 0));
            front[size_t(i)] = uint16_t(fc[0] | fc[1] << 5 | fc[2] << 10 | (i % 5 == 0 ? 0x8000 : 0));
        }
        for (int mode = 0; mode < 10; ++mode)
            for (uint16_t mor : {uint16_t(0), uint16_t(0x8000)}) {
                a = back;
                b = back;
                swr::kScalarSpans.run[mode](a.data(), front.data(), 1024, mor);
                swr::kVectorSpans.run[mode](b.data(), front.data(), 1024, mor);
                size_t at = 0;
                while (at < a.size() && a[at] == b[at]) ++at;
                EXPECT_EQ(at, a.size()) << "channel " << c << ", mode " << mode << ", mask bit " << mor
                                        << ": first difference at pixel " << at;
            }
    }
}

// The Gouraud kernels on their own: the colour words of one span and the
// same span written through every pixel mode, from both kernel sets.
struct GouraudSpan {
    int x0, n, xl, xr;
    int L[3], R[3];
};

// The first pixel where the two kernel sets' colours differ, or -1.
int gouraud_diff(const GouraudSpan& g) {
    std::vector<uint16_t> a(size_t(g.n) + 1, 0xDEAD), b(size_t(g.n) + 1, 0xDEAD);
    swr::kScalarSpans.gouraud(a.data(), g.x0, g.n, g.xl, g.xr, g.L, g.R);
    swr::kVectorSpans.gouraud(b.data(), g.x0, g.n, g.xl, g.xr, g.L, g.R);
    for (int i = 0; i <= g.n; ++i)
        if (a[size_t(i)] != b[size_t(i)]) return i;  // i == n: written past the end
    return -1;
}

std::string describe(const GouraudSpan& g, int at) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "span %d..%d (width %d) pixels from %d, %d of them: first difference at %d",
                  g.xl, g.xr, g.xr - g.xl, g.x0, g.n, at);
    return buf;
}

// Every channel difference -31..31 over every width up to 600, whole and
// clipped on the left.
TEST_F(SwSpansTest, GouraudColoursOfEveryNarrowSpan) {
    int failures = 0;
    for (int w = 1; w <= 600 && failures < 5; ++w)
        for (int d = 0; d < 32 && failures < 5; ++d) {
            const int xl = 37 - w / 2;
            GouraudSpan g{xl, w, xl, xl + w, {0, 31, 31 - d}, {d, 31 - d, 31}};
            for (int clip : {0, w / 3, w - 1}) {
                g.x0 = xl + clip;
                g.n = w - clip;
                const int at = gouraud_diff(g);
                if (at >= 0) {
                    ADD_FAILURE() << describe(g, at);
                    ++failures;
                }
            }
        }
}

// The pixels where a channel's exact quotient k * |d| / width is a whole
// number, where the float roundings may give one less: every difference,
// widths up to 4200 and at the widest span of the exact form, and wider
// spans (the float form) around the same points.
TEST_F(SwSpansTest, GouraudColoursAtWholeNumberPoints) {
    int failures = 0;
    std::vector<int> widths;
    for (int a = 1; a < 32; ++a) {
        widths.clear();
        for (int w = a; w <= 4200; w += a) widths.push_back(w);
        for (int w : {16383, 16384, 40000}) widths.push_back(w - w % a);
        widths.push_back(40000 + a);
        for (int w : widths)
            for (int m = 1; m < a && failures < 5; ++m) {
                if ((int64_t(m) * w) % a) continue;
                const int k = int(int64_t(m) * w / a);
                const int from = std::max(0, k - 9), to = std::min(w, k + 10);
                for (int sign : {1, -1}) {
                    // The point in each channel in turn, both directions.
                    const int c = m % 3;
                    GouraudSpan g{0, to - from, -300, w - 300, {5, 9, 13}, {5, 9, 13}};
                    g.L[c] = sign > 0 ? 0 : a;
                    g.R[c] = sign > 0 ? a : 0;
                    g.x0 = g.xl + from;
                    const int at = gouraud_diff(g);
                    if (at >= 0) {
                        ADD_FAILURE() << describe(g, at);
                        ++failures;
                    }
                }
            }
    }
}

// The Gouraud write in every pixel mode over a background of noise with and
// without the mask bit: one pixel, less than, exactly and just over a vector
// step, and longer than the scalar kernels' chunk.
TEST_F(SwSpansTest, GouraudWritesThroughEveryPixelMode) {
    s_x = 0x600D5EEDu;
    std::vector<uint16_t> back(700), a, b;
    for (int n : {1, 7, 8, 9, 16, 300, 700}) {
        for (int round = 0; round < 8; ++round) {
            for (auto& p : back) p = uint16_t(rnd(0x10000));
            const int w = n + rnd(50), xl = rnd(200) - 100, x0 = xl + rnd(w - n + 1);
            GouraudSpan g{x0, n, xl, xl + w, {rnd(32), rnd(32), rnd(32)}, {rnd(32), rnd(32), rnd(32)}};
            for (int mode = 0; mode < 10; ++mode)
                for (uint16_t mor : {uint16_t(0), uint16_t(0x8000)}) {
                    a = back;
                    b = back;
                    swr::kScalarSpans.gouraud_put[mode](a.data(), g.x0, n, g.xl, g.xr, g.L, g.R, mor);
                    swr::kVectorSpans.gouraud_put[mode](b.data(), g.x0, n, g.xl, g.xr, g.L, g.R, mor);
                    ASSERT_TRUE(a == b) << "mode " << mode << " mor " << mor << ": " << describe(g, -1);
                }
        }
    }
}

// The affine textured span on its own, both kernel sets over the same VRAM
// of noise. The destination is a separate row, or a VRAM row that the page
// or the CLUT being read lies on (texels then come from what the scalar
// kernels read: a chunk's texels before its pixels are written).
struct TexSpanCase {
    const char* what;
    int depth;
    int page_x;   // VRAM x of the page (64-pixel steps)
    bool window;
    int dest;     // 0 a separate row, 1 a row of the page, 2 the CLUT row
};

TEST_F(SwSpansTest, TexturedSpansWriteTheScalarWords) {
    const TexSpanCase cases[] = {
        {"4-bit", 0, 640, false, 0},
        {"8-bit", 1, 128, false, 0},
        {"15-bit", 2, 256, false, 0},
        {"8-bit page wrapping at the VRAM edge", 1, 960, false, 0},
        {"15-bit page wrapping at the VRAM edge", 2, 832, false, 0},
        {"4-bit, texture window", 0, 320, true, 0},
        {"15-bit, texture window", 2, 896, true, 0},
        {"4-bit, drawn over its own page", 0, 64, false, 1},
        {"15-bit, drawn over its own page", 2, 0, false, 1},
        {"4-bit, drawn over its CLUT", 0, 640, false, 2},
        {"8-bit, drawn over its CLUT", 1, 640, false, 2},
    };
    s_x = 0x7E575EEDu;
    std::vector<uint16_t> va(1024 * 512), vb, row_a(1024), row_b(1024), back(1024);
    for (const TexSpanCase& tc : cases) {
        for (int round = 0; round < 48; ++round) {
            for (auto& p : va) p = uint16_t(rnd(0x10000));
            for (auto& p : back) p = uint16_t(rnd(0x10000));
            vb = va;
            const swr::TexSource ts{tc.page_x, 0, tc.depth, rnd(64) * 16, tc.dest == 2 ? 100 : 300, tc.window};
            const swr::Window win = random_window(tc.window);
            // One pixel, around a vector step, longer than a chunk.
            static const int kLengths[] = {1, 7, 8, 9, 100, 300, 700};
            const int n = kLengths[round % 7];
            const int width = n + rnd(60), xl = rnd(1024 - width + 1), x = xl + rnd(width - n + 1);
            // Coordinates running past the page and backwards now and then.
            const swr::TexCoords c{float(rnd(256)), float(rnd(600) - 150), float(rnd(256)) + 0.5f,
                                   float(rnd(600) - 150)};
            const swr::TexWrite w{round % 5 == 0, (round & 1) != 0, rnd(4), (round & 2) != 0,
                                  uint16_t((round & 4) ? 0x8000 : 0)};
            const int mr = (round & 8) ? 16 : rnd(32), mg = (round & 8) ? 16 : rnd(32), mb = (round & 8) ? 16 : rnd(32);
            uint16_t *da = row_a.data() + (x - xl), *db = row_b.data() + (x - xl);
            row_a = back;
            row_b = back;
            if (tc.dest) {
                const int y = tc.dest == 2 ? ts.clut_y : ts.by + rnd(256);
                da = va.data() + size_t(y) * 1024 + size_t(x);
                db = vb.data() + size_t(y) * 1024 + size_t(x);
            }
            swr::kScalarSpans.tex_span(da, x, n, xl, xl + width, c, va.data(), ts, win, w, mr, mg, mb);
            swr::kVectorSpans.tex_span(db, x, n, xl, xl + width, c, vb.data(), ts, win, w, mr, mg, mb);
            ASSERT_TRUE(row_a == row_b && va == vb)
                << tc.what << ", round " << round << ": " << n << " pixels from " << x << " of " << xl << ".."
                << xl + width;
        }
    }
}

// The shaded affine span on its own, over the same cases: every length from
// 1 to 17 and a few long ones from odd and even x, colours held at 0 or 31,
// ramps between them (where a truncation one off would show) or anywhere
// between, every blending mode, the mask bits and raw texels.
TEST_F(SwSpansTest, ShadedTexturedSpansWriteTheScalarWords) {
    const TexSpanCase cases[] = {
        {"4-bit", 0, 640, false, 0},
        {"8-bit", 1, 128, false, 0},
        {"15-bit", 2, 256, false, 0},
        {"8-bit page wrapping at the VRAM edge", 1, 960, false, 0},
        {"15-bit page wrapping at the VRAM edge", 2, 832, false, 0},
        {"4-bit, texture window", 0, 320, true, 0},
        {"8-bit, texture window", 1, 448, true, 0},
        {"15-bit, texture window", 2, 512, true, 0},
        {"4-bit, drawn over its own page", 0, 64, false, 1},
        {"15-bit, drawn over its own page", 2, 0, false, 1},
        {"8-bit, drawn over its CLUT", 1, 640, false, 2},
    };
    s_x = 0x5AADEDu;
    std::vector<uint16_t> va(1024 * 512), vb, row_a(1024), row_b(1024), back(1024);
    static const int kLong[] = {64, 255, 256, 257, 700};
    for (const TexSpanCase& tc : cases) {
        for (int round = 0; round < 44; ++round) {
            for (auto& p : va) p = rnd(8) ? uint16_t(rnd(0x10000)) : 0;
            for (auto& p : back) p = uint16_t(rnd(0x10000));
            vb = va;
            const swr::TexSource ts{tc.page_x, rnd(2) * 256, tc.depth, rnd(64) * 16 + (round & 1) * 8,
                                    tc.dest == 2 ? 100 : 300, tc.window};
            const swr::Window win = random_window(tc.window);
            const int n = round < 34 ? 1 + round % 17 : kLong[round % 5];
            const int width = (round % 13 == 12) ? 0 : n + rnd(40);
            const int xl = rnd(1024 - std::max(width, n) + 1);
            const int x = width ? xl + rnd(width - n + 1) : xl;
            const int xr = width ? xl + width : x;
            const swr::TexCoords c{float(rnd(256)), float(rnd(600) - 150), float(rnd(256)) + 0.5f,
                                   float(rnd(600) - 150)};
            float L[3], R[3];
            for (int k = 0; k < 3; ++k) {
                static const int kEnds[][2] = {{0, 31}, {31, 0}, {31, 31}, {0, 0}, {-1, -1}};
                const int* e = kEnds[rnd(5)];
                L[k] = float(e[0] < 0 ? rnd(32) : e[0]);
                R[k] = float(e[1] < 0 ? rnd(32) : e[1]);
            }
            const swr::TexWrite w{round % 7 == 3, (round & 1) != 0, (round >> 1) & 3, (round & 8) != 0,
                                  uint16_t((round & 4) ? 0x8000 : 0)};
            uint16_t *da = row_a.data() + (x - xl), *db = row_b.data() + (x - xl);
            row_a = back;
            row_b = back;
            if (tc.dest) {
                const int y = tc.dest == 2 ? ts.clut_y : ts.by + rnd(256);
                da = va.data() + size_t(y) * 1024 + size_t(x);
                db = vb.data() + size_t(y) * 1024 + size_t(x);
            }
            swr::kScalarSpans.tex_shaded(da, x, n, xl, xr, c, L, R, va.data(), ts, win, w);
            swr::kVectorSpans.tex_shaded(db, x, n, xl, xr, c, L, R, vb.data(), ts, win, w);
            ASSERT_TRUE(row_a == row_b && va == vb)
                << tc.what << ", round " << round << ": " << n << " pixels from " << x << " of " << xl << ".." << xr;
        }
    }
}

}  // namespace

// Spans whose v is the same at every pixel (sprites drawn as quads) read one
// page row. Every case runs the coordinate forms below over span lengths 1
// to 17 and a few long ones from odd and even x, with a pixel write picked
// in turn from every blending mode, the mask bits, raw, neutral and coloured
// modulation.
struct RowSpanCase {
    const char* what;
    int depth;
    int page_x;
    int clut_x;
    bool window;
    int dest;  // 0 a separate row, 1 a row of the page, 2 the CLUT row
};

enum RowCoords { kStepOne, kStepOneWrapping, kMagnified, kMinified, kBackwards, kZeroWidth, kCoordForms };

const RowSpanCase kRowCases[] = {
    {"4-bit", 0, 640, 32, false, 0},
    {"4-bit, CLUT wrapping at the VRAM edge", 0, 640, 1016, false, 0},
    {"8-bit", 1, 128, 256, false, 0},
    {"8-bit, page and CLUT wrapping at the VRAM edge", 1, 960, 900, false, 0},
    {"15-bit", 2, 256, 0, false, 0},
    {"15-bit, page wrapping at the VRAM edge", 2, 832, 0, false, 0},
    {"4-bit, texture window", 0, 320, 48, true, 0},
    {"8-bit, texture window", 1, 320, 0, true, 0},
    {"15-bit, texture window", 2, 896, 0, true, 0},
    {"4-bit, drawn over its own page", 0, 64, 16, false, 1},
    {"8-bit, drawn over its own page", 1, 64, 512, false, 1},
    {"15-bit, drawn over its own page", 2, 0, 0, false, 1},
    {"4-bit, drawn over its CLUT", 0, 640, 128, false, 2},
    {"8-bit, drawn over its CLUT", 1, 640, 128, false, 2},
};

std::vector<int> row_lengths() {
    std::vector<int> lengths;
    for (int n = 1; n <= 17; ++n) lengths.push_back(n);
    for (int n : {64, 255, 300, 700}) lengths.push_back(n);
    return lengths;
}

TEST_F(SwSpansTest, RowSpansWriteTheScalarWords) {
    const std::vector<int> lengths = row_lengths();
    s_x = 0x50A7E5EDu;
    std::vector<uint16_t> va(1024 * 512), vb, row_a(1024), row_b(1024);
    int span = 0;
    for (const RowSpanCase& tc : kRowCases) {
        // Transparent texels and CLUT entries now and then.
        for (auto& p : va) p = rnd(8) ? uint16_t(rnd(0x10000)) : 0;
        vb = va;
        const swr::TexSource ts{tc.page_x, 256, tc.depth, tc.clut_x, tc.dest == 2 ? 100 : 300, tc.window};
        for (int n : lengths)
            for (int form = 0; form < kCoordForms; ++form, ++span) {
                const swr::Window win = random_window(tc.window);
                const int width = form == kZeroWidth ? 0 : n + (span % 3 ? rnd(9) : 0);
                const int xl = 1 + 2 * rnd(150) + (span & 1), x = xl + (width > n ? rnd(width - n + 1) : 0);
                const float v = float(rnd(256)) + (span % 4 ? 0.0f : 0.75f);
                const float u0 = form == kStepOneWrapping ? float(250 - rnd(4)) : float(rnd(256));
                float u1 = u0 + float(width);
                if (form == kMagnified) u1 = u0 + float(width) * 0.37f;
                if (form == kMinified) u1 = u0 + float(width) * 5.0f + 0.5f;
                if (form == kBackwards) u1 = u0 - float(width) * 1.5f;
                const swr::TexCoords c{u0, u1, v, v};
                const int k = span % 32;
                const swr::TexWrite w{(k & 1) != 0, (k & 2) != 0, (k >> 2) & 3, (k & 16) != 0,
                                      uint16_t(span % 3 == 0 ? 0x8000 : 0)};
                const bool neutral = span % 5 != 4;
                const int mr = neutral ? 16 : rnd(32), mg = neutral ? 16 : rnd(32), mb = neutral ? 16 : rnd(32);
                for (auto& p : row_a) p = uint16_t(rnd(0x10000));
                row_b = row_a;
                uint16_t *da = row_a.data() + x, *db = row_b.data() + x;
                int y = -1;
                if (tc.dest) {
                    y = tc.dest == 2 ? ts.clut_y : ts.by + int(v);
                    da = va.data() + size_t(y) * 1024 + size_t(x);
                    db = vb.data() + size_t(y) * 1024 + size_t(x);
                }
                swr::kScalarSpans.tex_span(da, x, n, xl, xl + width, c, va.data(), ts, win, w, mr, mg, mb);
                swr::kVectorSpans.tex_span(db, x, n, xl, xl + width, c, vb.data(), ts, win, w, mr, mg, mb);
                const bool same = y < 0 ? row_a == row_b
                                        : std::equal(va.begin() + y * 1024, va.begin() + y * 1024 + 1024,
                                                     vb.begin() + y * 1024);
                ASSERT_TRUE(same) << tc.what << ": " << n << " pixels from " << x << " of " << xl << ".."
                                  << xl + width << ", u " << u0 << ".." << u1 << ", v " << v << ", write " << k;
            }
        EXPECT_TRUE(va == vb) << tc.what << ": VRAM outside the spans differs";
    }
}

// Textured rectangles of a few rows, natively and scaled, over the same
// cases: columns from anywhere in the rectangle, u running past the page's
// edge, rows on both sides of the page's first row and of the CLUT's.
TEST_F(SwSpansTest, RectanglesWriteTheScalarWords) {
    const std::vector<int> lengths = row_lengths();
    s_x = 0x2EC75EEDu;
    std::vector<uint16_t> va(1024 * 512), vb, rows_a(4 * 1024), rows_b(4 * 1024);
    int span = 0;
    for (const RowSpanCase& tc : kRowCases) {
        for (auto& p : va) p = rnd(8) ? uint16_t(rnd(0x10000)) : 0;
        vb = va;
        const swr::TexSource ts{tc.page_x, 256, tc.depth, tc.clut_x, tc.dest == 2 ? 100 : 300, tc.window};
        for (int n : lengths)
            for (int s = 1; s <= 4; ++s, ++span) {
                const swr::Window win = random_window(tc.window);
                const int x = 1 + rnd(310), rows = 1 + rnd(4);
                const int col = span % 3 ? rnd(40) : rnd(1000), row0 = rnd(3 * s), v = rnd(256);
                const int u = span % 4 ? rnd(256) : 250 - rnd(8);
                const int k = span % 32;
                const swr::TexWrite w{(k & 1) != 0, (k & 2) != 0, (k >> 2) & 3, (k & 16) != 0,
                                      uint16_t(span % 3 == 0 ? 0x8000 : 0)};
                const bool neutral = span % 5 != 4;
                const int mr = neutral ? 16 : rnd(32), mg = neutral ? 16 : rnd(32), mb = neutral ? 16 : rnd(32);
                for (auto& p : rows_a) p = uint16_t(rnd(0x10000));
                rows_b = rows_a;
                swr::RectRows ra{rows_a.data() + x, 1024, rows, n, col, row0, u, v, s}, rb = ra;
                rb.d = rows_b.data() + x;
                int y = -1;
                if (tc.dest) {
                    y = (tc.dest == 2 ? ts.clut_y : ts.by) - rnd(rows);
                    ra.d = va.data() + size_t(y) * 1024 + size_t(x);
                    rb.d = vb.data() + size_t(y) * 1024 + size_t(x);
                }
                swr::kScalarSpans.rect(ra, va.data(), ts, win, w, mr, mg, mb);
                swr::kVectorSpans.rect(rb, vb.data(), ts, win, w, mr, mg, mb);
                const bool same = y < 0 ? rows_a == rows_b
                                        : std::equal(va.begin() + y * 1024, va.begin() + (y + rows) * 1024,
                                                     vb.begin() + y * 1024);
                ASSERT_TRUE(same) << tc.what << ": " << rows << " rows of " << n << " pixels from column " << col
                                  << " row " << row0 << " at x " << x << ", scale " << s << ", u " << u << ", v " << v
                                  << ", write " << k;
            }
        EXPECT_TRUE(va == vb) << tc.what << ": VRAM outside the rectangles differs";
    }
}

// The 4-bit row spans keep their CLUT's colours between spans: a CLUT word
// changed in VRAM between two spans of the same CLUT shows in the second.
TEST_F(SwSpansTest, RowSpansSeeTheirClutChange) {
    std::vector<uint16_t> va(1024 * 512), vb, row_a(64), row_b(64);
    s_x = 0xC1075EEDu;
    for (auto& p : va) p = uint16_t(rnd(0x10000) | 1);
    const swr::TexSource ts{640, 0, 0, 96, 480, false};
    const swr::Window win{0xFF, 0, 0xFF, 0};
    const swr::TexWrite w{true, false, 0, false, 0};
    const swr::TexCoords c{0.0f, 64.0f, 10.0f, 10.0f};
    for (int entry = 0; entry < 16; ++entry) {
        for (uint16_t colour : {uint16_t(0), uint16_t(0x7FFF), uint16_t(0x8421)}) {
            va[480 * 1024 + 96 + size_t(entry)] = colour;
            vb = va;
            swr::kScalarSpans.tex_span(row_a.data(), 0, 64, 0, 64, c, va.data(), ts, win, w, 16, 16, 16);
            swr::kVectorSpans.tex_span(row_b.data(), 0, 64, 0, 64, c, vb.data(), ts, win, w, 16, 16, 16);
            ASSERT_TRUE(row_a == row_b) << "CLUT entry " << entry << " set to " << colour;
        }
    }
}

// Axis-aligned textured quads and rectangles through the whole drawing path
// in every depth, window, mask and blending state, natively and at twice the
// resolution, from both kernel sets.
void draw_sprites(std::vector<uint16_t>& vram) {
    s_x = 0x5B417E5Du;
    for (auto& p : vram) p = rnd(8) ? uint16_t(rnd(0x10000)) : 0;
    sw_renderer_init(vram.data());
    for (int k = 0; k < 300; ++k) {
        sw_set_semi_transparency(rnd(3) == 0, rnd(4));
        sw_set_mask_bits(rnd(4) == 0, rnd(4) == 0);
        sw_set_color_modulation(rnd(3) ? 128 : rnd(256), rnd(3) ? 128 : rnd(256), rnd(3) ? 128 : rnd(256),
                                rnd(5) == 0);
        sw_set_texture_window(rnd(4) == 0 ? uint32_t(rnd(1 << 20)) : 0);
        const int x = rnd(700) - 100, y = rnd(500) - 50, w = 1 + rnd(k % 4 ? 40 : 300), h = 1 + rnd(60);
        const int u = rnd(256), v = rnd(256), du = k % 3 ? w : rnd(300), dv = rnd(200);
        const uint16_t page = uint16_t(rnd(32) | (rnd(3) << 7));
        const uint16_t cx = uint16_t(rnd(64) * 16), cy = uint16_t(rnd(512));
        sw_draw_textured_triangle(x, y, u, v, x + w, y, u + du, v, x, y + h, u, v + dv, cx, cy, page);
        sw_draw_textured_triangle(x + w, y, u + du, v, x, y + h, u, v + dv, x + w, y + h, u + du, v + dv, cx, cy,
                                  page);
        sw_draw_textured_rect(rnd(700) - 100, rnd(500) - 50, 1 + rnd(k % 4 ? 40 : 300), 1 + rnd(60), u, v, cx, cy,
                              page);
    }
    sw_set_texture_window(0);
}

TEST_F(SwSpansTest, SpriteQuadsDrawTheScalarWords) {
    for (int filter : {0, 1})
        for (int scale : {1, 2}) {
            std::vector<uint16_t> a(1024 * 512), b(1024 * 512);
            std::vector<uint32_t> ha, hb;
            sw_set_texture_filter(filter);
            sw_renderer_set_scale(scale);
            sw_force_scalar_spans(1);
            draw_sprites(a);
            if (scale > 1) ha = hires(0, 0, 640, 480);
            sw_renderer_set_scale(scale);
            sw_force_scalar_spans(0);
            draw_sprites(b);
            if (scale > 1) hb = hires(0, 0, 640, 480);
            sw_set_texture_filter(0);
            size_t diff = 0;
            while (diff < a.size() && a[diff] == b[diff]) ++diff;
            EXPECT_EQ(diff, a.size()) << "filter " << filter << ", scale " << scale << ": first difference at x "
                                      << diff % 1024 << " y " << diff / 1024 << ": " << a[diff] << " vs " << b[diff];
            EXPECT_TRUE(ha == hb) << "filter " << filter << ", scale " << scale << ": the hi-res shadow differs";
        }
}

// Filtered texels of both kernel sets over a VRAM of noise with transparent
// texels: every depth, limits held, crossed or unused (a window), and sample
// points below zero, past the page, on whole and half texels and far out.
TEST_F(SwSpansTest, BilinearTexelsAreTheScalarOnes) {
    struct Case {
        const char* what;
        int depth;
        bool window;
        int lim[4];
    };
    const Case cases[] = {
        {"4-bit", 0, false, {0, 0, 255, 255}},
        {"8-bit, narrow limits", 1, false, {40, 60, 47, 70}},
        {"15-bit", 2, false, {0, 0, 255, 255}},
        {"4-bit, crossed limits", 0, false, {200, 150, 100, 50}},
        {"8-bit, texture window", 1, true, {0, 0, 0, 0}},
        {"15-bit, texture window", 2, true, {0, 0, 0, 0}},
    };
    s_x = 0xB11E5EEDu;
    std::vector<uint16_t> vram(1024 * 512);
    for (auto& p : vram) p = rnd(6) ? uint16_t(rnd(0x10000)) : 0;
    for (const Case& c : cases)
        for (int round = 0; round < 40; ++round) {
            const int n = 1 + round % 19;
            float fu[32], fv[32];
            for (int i = 0; i < n; ++i) {
                switch ((round + i) % 4) {
                    case 0: fu[i] = float(rnd(700) - 200) * 0.37f, fv[i] = float(rnd(700) - 200) * 0.41f; break;
                    case 1: fu[i] = float(rnd(256)), fv[i] = float(rnd(256)) + 0.5f; break;
                    case 2: fu[i] = float(rnd(256)) - 0.5f, fv[i] = -float(rnd(4)); break;
                    default: fu[i] = 1.5e7f + float(rnd(9)), fv[i] = -9.5e6f; break;
                }
            }
            const swr::TexSource ts{rnd(16) * 64, rnd(2) * 256, c.depth, rnd(1024), rnd(512), c.window};
            const swr::Window win = random_window(c.window);
            const float shift = round % 2 ? 0.484375f : 0.109375f;
            std::vector<uint16_t> a(size_t(n) + 1, 0xDEAD), b(size_t(n) + 1, 0xDEAD);
            swr::kScalarSpans.bilinear(a.data(), fu, fv, n, vram.data(), ts, win, c.lim, shift);
            swr::kVectorSpans.bilinear(b.data(), fu, fv, n, vram.data(), ts, win, c.lim, shift);
            ASSERT_TRUE(a == b) << c.what << ", round " << round << ", " << n << " texels";
        }
}
