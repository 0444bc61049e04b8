// The console's rasterisation rules ([video] raster = "console"): display
// lists fed through the GPU core's intake, compared word for word with a
// small model of the hardware rules written here, pixel by pixel (edge
// functions over the bounding box, values evaluated at each pixel directly).
// Every case must also come out differently under the renderer's own rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_raster.h"
#include "brevian/gpu/gpu_render.h"

namespace console_raster_test {

// Each scene function returns GP0 words plus a lambda that repeats the same drawing on a Model, so
// most coordinates and colours are written twice and must be changed together. The parameterised
// test runs the lambda on a zeroed Model, then sends the words through run_gpu once per raster
// mode and counts differing VRAM pixels: none may differ in console mode, some must in the other.
// Backend, raster mode and VRAM are global in the GPU core, so run_gpu sets them up before each
// list and the fixture puts GPU_RASTER_SPEC back afterwards.
uint32_t xy(int x, int y) { return (uint32_t(y & 0x7FF) << 16) | uint32_t(x & 0x7FF); }

// ---- the model ----

const int kDith[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

// C++ division truncates toward zero, so a nonzero remainder with mixed signs needs one step down:
// fdiv(-7, 2) has q = -3, r = -1 and gives -4.
int64_t fdiv(int64_t a, int64_t b) {  // floor, b != 0
    int64_t q = a / b, r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? q - 1 : q;
}
int c255(int v) { return std::clamp(v, 0, 255); }

// The defaults match the state run_gpu sets before a list: draw area 0,0 to 1023,511 and no
// offset. A scene that sends E1h, E3h, E4h or E5h words must set the matching fields in its
// lambda.
struct Model {
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
    int cx1 = 0, cy1 = 0, cx2 = 1023, cy2 = 511, ox = 0, oy = 0;
    bool dither = false;
    bool semi = false;
    int mode = 0;
    // Page position counts in steps of 64 columns and 256 rows. Depth 0 is 4-bit and 1 is 8-bit,
    // both through a CLUT; 2 is direct 15-bit colour.
    int tp_x = 0, tp_y = 0, depth = 0;
    bool set_mask = false, check_mask = false;

    uint16_t& at(int x, int y) { return vram[size_t(y) * 1024 + size_t(x)]; }

    // Works on the three 5-bit channels apart, so a carry cannot reach its neighbour: adding 20
    // and 15 in mode 1 gives 35 and is cut to 31. Bit 15 of both inputs is lost here, which is why
    // plot puts it back.
    uint16_t blend(uint16_t b, uint16_t f) const {
        int out = 0;
        for (int s = 0; s < 15; s += 5) {
            const int B = (b >> s) & 31, F = (f >> s) & 31;
            int r = mode == 0 ? (B + F) / 2 : mode == 1 ? B + F : mode == 2 ? B - F : B + F / 4;
            out |= std::clamp(r, 0, 31) << s;
        }
        return uint16_t(out);
    }
    // bit15: written whatever blending did (a texel's own bit 15).
    void plot(int x, int y, uint16_t c, bool may_blend, uint16_t bit15 = 0) {
        if (x < cx1 || x > cx2 || y < cy1 || y > cy2) return;
        uint16_t& d = at(x, y);
        // Tested on the old pixel before blending and writing, so a protected pixel stays exactly
        // as it was.
        if (check_mask && (d & 0x8000)) return;
        if (may_blend && semi) c = blend(d, c);
        d = uint16_t(c | bit15 | (set_mask ? 0x8000 : 0));
    }
    // A VRAM word packs four 4-bit or two 8-bit texels, lowest bits first. At u = 5 the 4-bit case
    // reads word 1 and shifts by 4, the 8-bit case reads word 2 and shifts by 8. The result is an
    // index along CLUT row cly, not a colour.
    uint16_t texel(int u, int v, int clx, int cly) {
        const int bx = tp_x * 64, by = tp_y * 256;
        if (depth == 2) return at((bx + u) & 1023, (by + v) & 511);
        if (depth == 1) return at((clx + ((at((bx + u / 2) & 1023, (by + v) & 511) >> (8 * (u % 2))) & 0xFF)) & 1023, cly);
        return at((clx + ((at((bx + u / 4) & 1023, (by + v) & 511) >> (4 * (u % 4))) & 0xF)) & 1023, cly);
    }

    struct V {
        int x, y;
        uint32_t c;  // 24-bit colour
        int u, v;
    };
    // kind: 0 flat, 1 Gouraud; tex: textured (raw or modulated).
    void triangle(V a, V b, V c, bool gouraud, bool tex, bool raw, int clx = 0, int cly = 0) {
        // The box is taken before the offset is added. The size test does not depend on the
        // offset, but the pixel loops below must add ox and oy to these bounds themselves.
        const int minx = std::min({a.x, b.x, c.x}), maxx = std::max({a.x, b.x, c.x});
        const int miny = std::min({a.y, b.y, c.y}), maxy = std::max({a.y, b.y, c.y});
        if (maxx - minx > 1023 || maxy - miny > 511) return;
        for (V* p : {&a, &b, &c}) p->x += ox, p->y += oy;
        // Twice the signed area. Zero has to return here because A is the divisor of the
        // gradients.
        int64_t A = int64_t(b.x - a.x) * (c.y - a.y) - int64_t(c.x - a.x) * (b.y - a.y);
        if (A == 0) return;
        // Swapping two vertices makes A positive, so inside points give e >= 0 for each edge
        // below. Vertex a stays in place, which keeps the flat colour that of the first vertex
        // given.
        if (A < 0) std::swap(b, c), A = -A;
        const V* P[3] = {&a, &b, &c};
        // Values start from the topmost vertex (the leftmost of those).
        const V* o = P[0];
        for (const V* p : P)
            if (p->y < o->y || (p->y == o->y && p->x < o->x)) o = p;
        // Channels 0 to 2 are red, green and blue, 3 is u and 4 is v.
        auto val = [&](int ch, int x, int y) -> int {
            auto f = [&](const V* p) -> int64_t {
                if (ch < 3) return (p->c >> (8 * ch)) & 0xFF;
                return ch == 3 ? p->u : p->v;
            };
            const int64_t f1 = f(P[1]) - f(P[0]), f2 = f(P[2]) - f(P[0]);
            // Gradients are 16.16 fixed point and floored, so the error grows with the distance
            // from the start vertex; starting from another vertex could change a pixel. Take
            // corners (0,0), (4,0), (0,4) with values 0, 10, 0: A is 16 and gx is 163840, or 2.5
            // per column.
            const int64_t gx = fdiv((f1 * (c.y - a.y) - f2 * (b.y - a.y)) * 65536, A);
            const int64_t gy = fdiv((f2 * (b.x - a.x) - f1 * (c.x - a.x)) * 65536, A);
            // The added 32768 is one half, so flooring rounds to nearest. With the gradient of 2.5
            // above, x = 1 gives 3 and x = 3 gives 8.
            return int(fdiv(f(o) * 65536 + 32768 + gx * (x - o->x) + gy * (y - o->y), 65536));
        };
        // The bounds are cut to VRAM so that plot is not given a pixel outside it; the draw area
        // is tested later, in plot.
        for (int y = std::max(miny + oy, 0); y <= std::min(maxy + oy, 511); ++y)
            for (int x = std::max(minx + ox, 0); x <= std::min(maxx + ox, 1023); ++x) {
                bool in = true;
                for (int k = 0; k < 3; ++k) {
                    const V& p = *P[k];
                    const V& q = *P[(k + 1) % 3];
                    const int64_t e = int64_t(q.x - p.x) * (y - p.y) - int64_t(q.y - p.y) * (x - p.x);
                    // A pixel exactly on an edge belongs to the triangle if that edge is a left
                    // one (going up) or a horizontal top one (going right). For (0,0), (4,0),
                    // (0,4) the pixels (2,0) and (0,2) are drawn and (2,2) on the diagonal is not.
                    // Two triangles sharing an edge thus draw its pixels once.
                    const bool top_left = (q.y - p.y) < 0 || ((q.y - p.y) == 0 && (q.x - p.x) > 0);
                    if (e < 0 || (e == 0 && !top_left)) in = false;
                }
                if (!in) continue;
                int rgb[3];
                for (int ch = 0; ch < 3; ++ch)
                    rgb[ch] = gouraud ? c255(val(ch, x, y)) : int((a.c >> (8 * ch)) & 0xFF);
                // Flat untextured and raw textured triangles are not dithered. The table is
                // indexed by VRAM position, not by position inside the triangle.
                const int d = dither && ((gouraud && !tex) || (tex && !raw)) ? kDith[y & 3][x & 3] : 0;
                if (!tex) {
                    uint16_t o = 0;
                    // The offset is added at 8 bits and clamped before the cut to 5 bits: 102
                    // becomes 13 with +3 and 12 with -4. This o hides the vertex pointer o, which
                    // val still uses.
                    for (int ch = 0; ch < 3; ++ch) o |= uint16_t((c255(rgb[ch] + d) >> 3) << (5 * ch));
                    plot(x, y, o, true);
                    continue;
                }
                // Coordinates wrap at 256 texels.
                const uint16_t t = texel(val(3, x, y) & 0xFF, val(4, x, y) & 0xFF, clx, cly);
                // Transparency is decided by the fetched texel and not by the final colour, so a
                // texel that modulation turns black is still plotted.
                if (!t) continue;
                uint16_t o = 0;
                if (raw) {
                    // Bit 15 is taken off here and handed to plot separately, because blending
                    // would drop it.
                    o = t & 0x7FFF;
                } else {
                    // A 5-bit texel times an 8-bit colour over 16 lands on the 8-bit scale. Colour
                    // 128 leaves the texel as it is: 31 * 128 / 16 = 248, and 248 >> 3 = 31. At
                    // 255 the product is 494 and is clamped.
                    for (int ch = 0; ch < 3; ++ch)
                        o |= uint16_t((c255(((t >> (5 * ch)) & 31) * rgb[ch] / 16 + d) >> 3) << (5 * ch));
                }
                // The texel's bit 15 is written with the colour.
                plot(x, y, o, (t & 0x8000) != 0, uint16_t(t & 0x8000));
            }
    }
    void line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, bool gouraud) {
        // A line over the limit is dropped whole, not clipped.
        if (std::abs(x1 - x0) > 1023 || std::abs(y1 - y0) > 511) return;
        x0 += ox, x1 += ox, y0 += oy, y1 += oy;
        // One pixel is drawn per step of the longer axis, both ends included, so a line has n + 1
        // pixels.
        const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int i = 0; i <= n; ++i) {
            // Nearest pixel on the exact line, halves away from the start.
            auto coord = [&](int a0, int a1) {
                // A line of a single point has n = 0, which would otherwise be a divisor.
                if (n == 0) return a0;
                const int64_t num = int64_t(i) * (a1 - a0);
                // Rounds the magnitude and restores the sign afterwards, so both directions behave
                // alike. For the line (-40, 20), step 1 has y at 0.5, and (40 + 40) / 80 gives 1.
                const int64_t r = (std::abs(num) * 2 + n) / (2 * int64_t(n));
                return a0 + int(num < 0 ? -r : r);
            };
            const int x = coord(x0, x1), y = coord(y0, y1);
            uint16_t o = 0;
            for (int ch = 0; ch < 3; ++ch) {
                const int a = (c0 >> (8 * ch)) & 0xFF, b = (c1 >> (8 * ch)) & 0xFF;
                int v = a;
                if (gouraud) {
                    // This differs from the triangle gradients, which are floored: going from 250
                    // to 5 over 30 steps gives -535210 here, where flooring would give -535211.
                    const int64_t step = n ? int64_t(b - a) * 65536 / n : 0;  // truncated toward zero
                    v = int(fdiv(int64_t(a) * 65536 + 32768 + i * step, 65536));
                }
                const int d = gouraud && dither ? kDith[y & 3][x & 3] : 0;
                o |= uint16_t((c255(v + d) >> 3) << (5 * ch));
            }
            // Pixels beyond VRAM are dropped and do not wrap to the other side.
            if (x >= 0 && x < 1024 && y >= 0 && y < 512) plot(x, y, o, true);
        }
    }
};

// ---- display lists, fed to the GPU and to the model alike ----

struct Scene {
    // Complete GP0 packets in sending order; run_gpu adds the draw area and offset commands in
    // front, so a scene may override them.
    std::vector<uint32_t> words;
    std::function<void(Model&)> model;
};

// Comparison with a new Model works only if gpu_init leaves VRAM zeroed. The three words then open
// the draw area to 0,0 .. 1023,511 (0x7FFFF is 511 << 10 | 1023) and clear the offset.
void run_gpu(const std::vector<uint32_t>& words, int raster) {
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_set_raster_mode(raster);
    gpu_init();
    for (uint32_t w : {0xE3000000u, 0xE407FFFFu, 0xE5000000u}) gpu_write_gp0(w);
    for (uint32_t w : words) gpu_write_gp0(w);
}

int mismatches(const Model& m, std::string* first) {
    const uint16_t* v = gpu_get_vram();
    int n = 0;
    for (int i = 0; i < 1024 * 512; ++i)
        if (v[i] != m.vram[size_t(i)]) {
            // The text is written for the first difference only and is left untouched when there
            // is none.
            if (n++ == 0)
                *first = "(" + std::to_string(i % 1024) + "," + std::to_string(i / 1024) + ") vram " +
                         std::to_string(v[i]) + " model " + std::to_string(m.vram[size_t(i)]);
        }
    return n;
}

// Red sits in the low byte. Arguments must lie in 0..255, since nothing is masked and a larger
// value would spill into the next channel or the command byte.
uint32_t rgb(int r, int g, int b) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16; }

// Shaded triangle GP0(30h)/(32h) and the model's call.
void gtri(Scene& s, Model::V a, Model::V b, Model::V c, bool semi = false) {
    // The first vertex colour shares its word with the command, so its top byte must be zero.
    const uint32_t op = semi ? 0x32000000u : 0x30000000u;
    for (uint32_t w : {op | a.c, xy(a.x, a.y), b.c, xy(b.x, b.y), c.c, xy(c.x, c.y)}) s.words.push_back(w);
}

Scene dithered_strip() {
    Scene s;
    // Gouraud quads side by side (each two triangles sharing an edge), dither
    // on, then the same strip with dither off below.
    std::vector<Model::V> q;
    // Bit 9 of the E1h word is dither; the same bit also picks the row, 10 with dither and 60
    // without.
    for (uint32_t e1 : {0xE1000200u, 0xE1000000u}) {
        s.words.push_back(e1);
        const int y = (e1 & 0x200) ? 10 : 60;
        for (int k = 0; k < 4; ++k) {
            const int x = 10 + 40 * k;
            const uint32_t c0 = rgb(20 * k, 200, 30), c1 = rgb(255, 10 * k, 90), c2 = rgb(3, 70, 250),
                           c3 = rgb(128, 128, 128 - 20 * k);
            s.words.insert(s.words.end(), {0x38000000u | c0, xy(x, y), c1, xy(x + 37, y + 3), c2,
                                           xy(x + 2, y + 41), c3, xy(x + 39, y + 44)});
        }
    }
    s.model = [](Model& m) {
        for (int pass = 0; pass < 2; ++pass) {
            m.dither = pass == 0;
            const int y = pass == 0 ? 10 : 60;
            for (int k = 0; k < 4; ++k) {
                const int x = 10 + 40 * k;
                const Model::V v0{x, y, rgb(20 * k, 200, 30), 0, 0}, v1{x + 37, y + 3, rgb(255, 10 * k, 90), 0, 0},
                    v2{x + 2, y + 41, rgb(3, 70, 250), 0, 0}, v3{x + 39, y + 44, rgb(128, 128, 128 - 20 * k), 0, 0};
                // A quad is the triangles 0,1,2 and 1,2,3. The second winds the other way round,
                // which the swap in Model::triangle evens out.
                m.triangle(v0, v1, v2, true, false, false);
                m.triangle(v1, v2, v3, true, false, false);
            }
        }
    };
    return s;
}

Scene fan_thin_degenerate() {
    // A fan of semi-transparent additive triangles around one centre (a
    // pixel drawn twice would show doubled), thin slivers, a one-row
    // triangle, a zero-area and an inverted (clockwise) one, dither on.
    Scene s;
    s.words = {0xE1000220u};  // dither, additive blending
    const int cx = 300, cy = 120;
    // The seventh point repeats the first, so the sixth triangle closes the fan.
    const int px[7] = {300, 350, 340, 290, 250, 260, 300}, py[7] = {60, 90, 160, 175, 140, 80, 60};
    std::vector<Model::V> tris;
    for (int k = 0; k < 6; ++k) {
        tris.push_back({cx, cy, rgb(40, 10, 10), 0, 0});
        tris.push_back({px[k], py[k], rgb(10, 40 + 5 * k, 10), 0, 0});
        tris.push_back({px[k + 1], py[k + 1], rgb(10, 10, 60), 0, 0});
    }
    // Drawn opaque after the fan. The collinear triple has area 20 * 40 - 40 * 20 = 0, so the
    // model draws nothing for it.
    const Model::V extra[] = {
        {400, 20, rgb(255, 0, 0), 0, 0},  {402, 200, rgb(0, 255, 0), 0, 0}, {401, 21, rgb(0, 0, 255), 0, 0},  // sliver
        {420, 30, rgb(9, 99, 199), 0, 0}, {520, 33, rgb(200, 50, 5), 0, 0}, {470, 34, rgb(60, 60, 60), 0, 0},  // flat
        {430, 50, rgb(255, 255, 255), 0, 0}, {450, 70, rgb(0, 0, 0), 0, 0}, {470, 90, rgb(9, 9, 9), 0, 0},  // collinear
        {600, 10, rgb(250, 20, 20), 0, 0}, {560, 90, rgb(20, 250, 20), 0, 0}, {640, 70, rgb(20, 20, 250), 0, 0},
        {600, 100, rgb(250, 20, 20), 0, 0}, {640, 160, rgb(20, 20, 250), 0, 0}, {560, 180, rgb(20, 250, 20), 0, 0},
    };
    for (const Model::V& v : extra) tris.push_back(v);
    // The fan fills the first 18 entries, six triangles of three vertices, and these alone are
    // semi-transparent. The lambda below repeats the 18, so both must change if the fan does.
    for (size_t k = 0; k < tris.size(); k += 3) gtri(s, tris[k], tris[k + 1], tris[k + 2], k < 18);
    // The list is captured by value because the lambda runs after this function has returned.
    s.model = [tris](Model& m) {
        m.dither = true;
        m.mode = 1;
        for (size_t k = 0; k < tris.size(); k += 3) {
            m.semi = k < 18;
            m.triangle(tris[k], tris[k + 1], tris[k + 2], true, false, false);
        }
    };
    return s;
}

Scene clipped_and_limits() {
    // Draw area 100,100 .. 200,180 with offset (20, 10): triangles across
    // each of its edges; then vertices at the coordinate limits, and
    // triangles 1024 wide or 512 tall that the console does not draw.
    Scene s;
    // The area corners pack y from bit 10, but the offset packs it from bit 11.
    s.words = {0xE1000200u, 0xE3000000u | (100u << 10) | 100u, 0xE4000000u | (180u << 10) | 200u,
               0xE5000000u | (10u << 11) | 20u};
    // Widths sit on both sides of the limit: -900 to 123 is 1023 and may be drawn, -30 to 994 is
    // 1024 and is dropped, as is -400 to 112, which is 512 rows. Negative values also test the
    // sign of the 11-bit fields.
    const Model::V t[] = {
        {60, 120, rgb(200, 0, 0), 0, 0},   {110, 100, rgb(0, 200, 0), 0, 0},  {100, 150, rgb(0, 0, 200), 0, 0},
        {150, 70, rgb(200, 200, 0), 0, 0}, {200, 60, rgb(0, 200, 200), 0, 0}, {170, 120, rgb(9, 9, 9), 0, 0},
        {170, 100, rgb(255, 128, 0), 0, 0}, {230, 130, rgb(0, 128, 255), 0, 0}, {160, 150, rgb(128, 0, 255), 0, 0},
        {90, 150, rgb(255, 255, 255), 0, 0}, {160, 200, rgb(30, 30, 30), 0, 0}, {120, 165, rgb(130, 60, 30), 0, 0},
        {-900, 90, rgb(255, 0, 0), 0, 0},  {123, 140, rgb(0, 255, 0), 0, 0}, {110, 170, rgb(0, 0, 255), 0, 0},
        {1023, 130, rgb(255, 0, 0), 0, 0}, {150, 175, rgb(0, 255, 0), 0, 0}, {1000, 110, rgb(0, 0, 255), 0, 0},
        {-1024, 100, rgb(255, 0, 0), 0, 0}, {-1, 105, rgb(0, 255, 0), 0, 0}, {-900, 140, rgb(0, 0, 255), 0, 0},
        {-30, 100, rgb(255, 0, 0), 0, 0},  {994, 120, rgb(0, 255, 0), 0, 0}, {60, 160, rgb(0, 0, 255), 0, 0},
        {90, -400, rgb(255, 0, 0), 0, 0},  {120, 112, rgb(0, 255, 0), 0, 0}, {140, 100, rgb(0, 0, 255), 0, 0},
    };
    for (size_t k = 0; k < std::size(t); k += 3) gtri(s, t[k], t[k + 1], t[k + 2]);
    std::vector<Model::V> tv(std::begin(t), std::end(t));
    s.model = [tv](Model& m) {
        m.dither = true;
        m.cx1 = 100, m.cy1 = 100, m.cx2 = 200, m.cy2 = 180, m.ox = 20, m.oy = 10;
        for (size_t k = 0; k < tv.size(); k += 3) m.triangle(tv[k], tv[k + 1], tv[k + 2], true, false, false);
    };
    return s;
}

// Textured quads (modulated and dithered, raw, shaded) at a depth.
Scene textured(int depth) {
    Scene s;
    // Texture page at x 640 (page 10), CLUT at (0, 480); texels a pattern.
    const int tp_x = 10;
    const int words_per_row = depth == 2 ? 32 : depth == 1 ? 16 : 8;  // 32 texels per row
    s.words = {0xA0000000u, xy(tp_x * 64, 0), xy(words_per_row, 32)};
    // Each GP0 word carries two pixels, the left one in the low half, hence the steps of 2 and the
    // need for an even row length.
    for (int y = 0; y < 32; ++y)
        for (int i = 0; i < words_per_row; i += 2) {
            uint32_t w = 0;
            for (int h = 0; h < 2; ++h) {
                uint16_t pix;
                if (depth == 2) {
                    const int u = i + h;
                    pix = uint16_t(((u * 3 + y) & 31) | ((y * 2 & 31) << 5) | (((u ^ y) & 31) << 10));
                    // Texels with bit 15 blend when the quad is semi-transparent. The next line
                    // runs later, so a texel picked by both tests ends up 0 and transparent.
                    if ((u + y) % 7 == 0) pix |= 0x8000;
                    if ((u * y) % 11 == 5) pix = 0;
                } else {
                    pix = uint16_t((i + h) * 0x3B1D + y * 0x1F3);
                }
                w |= uint32_t(pix) << (16 * h);
            }
            s.words.push_back(w);
        }
    // CLUT of 256 entries, one transparent and some semi-transparent.
    s.words.insert(s.words.end(), {0xA0000000u, xy(0, 480), xy(256, 1)});
    for (int i = 0; i < 256; i += 2) {
        auto ent = [](int k) -> uint32_t {
            if (k == 3) return 0;
            return uint32_t(((k * 7) & 31) | (((k * 3 + 5) & 31) << 5) | (((31 - k) & 31) << 10) |
                            (k % 5 == 0 ? 0x8000 : 0));
        };
        s.words.push_back(ent(i) | ent(i + 1) << 16);
    }
    // The CLUT word holds the row from bit 6 up, with the column, here 0, below it.
    const uint32_t clut = (480u << 6) | 0u;
    const uint32_t page = uint32_t(tp_x) | uint32_t(depth) << 7;
    s.words.push_back(0xE1000200u | page);  // dither
    // Modulated quad (GP0 2Ch), raw quad (2Dh) and shaded quad (3Ch), each
    // slanted so that coordinates step fractionally; the last semi (2Eh).
    struct Q {
        int x, y;
    };
    const Q base[4] = {{700, 300}, {760, 300}, {820, 300}, {880, 300}};
    const uint32_t cols[4] = {rgb(128, 128, 128), rgb(200, 90, 40), rgb(255, 255, 255), rgb(60, 160, 250)};
    // The high half carries the CLUT in the first vertex and the texture page in the second; the
    // other two vertices pass 0.
    auto uvw = [](int u, int v, uint32_t hi) { return uint32_t(u) | uint32_t(v) << 8 | hi << 16; };
    for (int k = 0; k < 4; ++k) {
        const int x = base[k].x, y = base[k].y;
        const uint32_t op = k == 1 ? 0x2D000000u : k == 3 ? 0x2E000000u : 0x2C000000u;
        if (k == 2) {
            // The shaded form has a colour word in front of each vertex, while the flat form
            // further down sends one colour for the whole quad.
            s.words.insert(s.words.end(),
                           {0x3C000000u | rgb(255, 0, 40), xy(x, y), uvw(0, 0, clut), rgb(20, 255, 30), xy(x + 45, y + 4),
                            uvw(31, 2, page), rgb(40, 40, 255), xy(x + 3, y + 50), uvw(1, 31, 0), rgb(128, 128, 128),
                            xy(x + 50, y + 47), uvw(30, 30, 0)});
            continue;
        }
        s.words.insert(s.words.end(), {op | cols[k], xy(x, y), uvw(0, 0, clut), xy(x + 45, y + 4), uvw(31, 2, page),
                                       xy(x + 3, y + 50), uvw(1, 31, 0), xy(x + 50, y + 47), uvw(30, 30, 0)});
    }
    // An upright quad scaling the texture: v does not change along a row.
    s.words.insert(s.words.end(), {0x2C000000u | rgb(150, 120, 90), xy(700, 400), uvw(0, 0, clut), xy(841, 400),
                                   uvw(31, 0, page), xy(700, 437), uvw(0, 31, 0), xy(841, 437), uvw(31, 31, 0)});
    // Semi-transparent and modulated to black: opaque texels come out as
    // 0x0000 and are still drawn.
    s.words.insert(s.words.end(), {0x2E000000u, xy(880, 400), uvw(0, 0, clut), xy(925, 404), uvw(31, 2, page),
                                   xy(883, 450), uvw(1, 31, 0), xy(930, 447), uvw(30, 30, 0)});
    // A wide quad with the texture turned and slanted: u and v both change
    // along every row.
    s.words.insert(s.words.end(), {0x2C000000u | rgb(110, 140, 200), xy(300, 300), uvw(0, 0, clut), xy(420, 310),
                                   uvw(3, 31, page), xy(290, 370), uvw(31, 1, 0), xy(415, 385), uvw(29, 30, 0)});
    // This copies s with the words pushed so far, so the line must stay after the last insert. The
    // lambda reads the uploads from that copy, which saves computing the patterns a second time.
    s.model = [depth, tp_x, words_per_row, base, cols, clut, s](Model& m) {
        // Uploads land as given.
        size_t i = 3;
        // i starts at 3 to step over the upload command, its position and its size, and runs on
        // across both uploads.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < words_per_row; x += 2, ++i) {
                m.at(tp_x * 64 + x, y) = uint16_t(s.words[i]);
                m.at(tp_x * 64 + x + 1, y) = uint16_t(s.words[i] >> 16);
            }
        // Steps over the three header words of the CLUT upload.
        i += 3;
        for (int k = 0; k < 256; k += 2, ++i) {
            m.at(k, 480) = uint16_t(s.words[i]);
            m.at(k + 1, 480) = uint16_t(s.words[i] >> 16);
        }
        m.dither = true;
        m.tp_x = tp_x;
        m.depth = depth;
        m.mode = 0;
        for (int k = 0; k < 4; ++k) {
            const int x = base[k].x, y = base[k].y;
            const bool shaded = k == 2;
            Model::V v[4] = {{x, y, shaded ? rgb(255, 0, 40) : cols[k], 0, 0},
                             {x + 45, y + 4, shaded ? rgb(20, 255, 30) : cols[k], 31, 2},
                             {x + 3, y + 50, shaded ? rgb(40, 40, 255) : cols[k], 1, 31},
                             {x + 50, y + 47, shaded ? rgb(128, 128, 128) : cols[k], 30, 30}};
            // Semi-transparency goes with command 2Eh, raw texels with 2Dh; both must follow the
            // op chosen for the same k in the word list.
            m.semi = k == 3;
            m.triangle(v[0], v[1], v[2], shaded, true, k == 1, 0, 480);
            m.triangle(v[1], v[2], v[3], shaded, true, k == 1, 0, 480);
        }
        m.semi = false;
        const uint32_t c = rgb(150, 120, 90);
        const Model::V q[4] = {{700, 400, c, 0, 0}, {841, 400, c, 31, 0}, {700, 437, c, 0, 31}, {841, 437, c, 31, 31}};
        m.triangle(q[0], q[1], q[2], false, true, false, 0, 480);
        m.triangle(q[1], q[2], q[3], false, true, false, 0, 480);
        const uint32_t tc = rgb(110, 140, 200);
        // The words send this quad after the black one, and the model draws it before. The order
        // makes no difference because the two do not overlap: x 290..420 against 880..930.
        const Model::V r[4] = {{300, 300, tc, 0, 0}, {420, 310, tc, 3, 31}, {290, 370, tc, 31, 1}, {415, 385, tc, 29, 30}};
        m.triangle(r[0], r[1], r[2], false, true, false, 0, 480);
        m.triangle(r[1], r[2], r[3], false, true, false, 0, 480);
        m.semi = true;
        const Model::V b[4] = {{880, 400, 0, 0, 0}, {925, 404, 0, 31, 2}, {883, 450, 0, 1, 31}, {930, 447, 0, 30, 30}};
        m.triangle(b[0], b[1], b[2], false, true, false, 0, 480);
        m.triangle(b[1], b[2], b[3], false, true, false, 0, 480);
    };
    return s;
}

Scene lines() {
    // Gouraud lines in all eight octants and on both axes, dither on, mono
    // lines beside them, a shaded polyline, and lines longer than the
    // console draws.
    Scene s;
    s.words = {0xE1000200u};
    const int cx = 512, cy = 256;
    struct L {
        int dx, dy;
    };
    // The slopes of one half, (-40, 20) and (20, -40), put pixels exactly between two positions
    // and so test the rounding of halves.
    const L ls[] = {{40, 13}, {13, 40}, {-13, 40}, {-40, 13}, {-40, -13}, {-13, -40}, {13, -40},
                    {40, -13}, {40, 0},  {0, 40},   {-40, 20},  {20, -40}, {30, 30},   {-7, 3}};
    for (const L& l : ls)
        s.words.insert(s.words.end(),
                       {0x50000000u | rgb(250, 10, 100), xy(cx, cy), rgb(5, 240, 30), xy(cx + l.dx, cy + l.dy)});
    // Shifted right by 100 so that the mono lines, from x 572 on, stay clear of the shaded ones,
    // which end at 552.
    for (const L& l : ls) s.words.insert(s.words.end(), {0x40000000u | rgb(90, 180, 230), xy(cx + 100, cy), xy(cx + 100 + l.dx, cy + l.dy)});
    // Polyline (GP0 58h): three segments.
    s.words.insert(s.words.end(), {0x58000000u | rgb(255, 255, 0), xy(300, 400), rgb(0, 255, 255), xy(340, 420),
                                   rgb(255, 0, 255), xy(330, 470), rgb(10, 10, 10), xy(290, 430), 0x55555555u});
    // One line spans 1024 columns and the other 512 rows, each one over the limit. As a signed
    // 11-bit number 1024 reads as -1024, which is just as far from 0.
    s.words.insert(s.words.end(), {0x40FFFFFFu, xy(0, 10), xy(1024, 12), 0x40FFFFFFu, xy(5, 0), xy(7, 512)});
    std::vector<L> lv(std::begin(ls), std::end(ls));
    s.model = [lv](Model& m) {
        m.dither = true;
        for (const L& l : lv) m.line(512, 256, rgb(250, 10, 100), 512 + l.dx, 256 + l.dy, rgb(5, 240, 30), true);
        for (const L& l : lv)
            m.line(612, 256, rgb(90, 180, 230), 612 + l.dx, 256 + l.dy, rgb(90, 180, 230), false);
        // Each inner corner is plotted by two segments; with blending off the second write simply
        // replaces the first.
        m.line(300, 400, rgb(255, 255, 0), 340, 420, rgb(0, 255, 255), true);
        m.line(340, 420, rgb(0, 255, 255), 330, 470, rgb(255, 0, 255), true);
        m.line(330, 470, rgb(255, 0, 255), 290, 430, rgb(10, 10, 10), true);
        m.line(0, 10, 0xFFFFFF, 1024, 12, 0xFFFFFF, false);
        m.line(5, 0, 0xFFFFFF, 7, 512, 0xFFFFFF, false);
    };
    return s;
}

struct Case {
    const char* name;
    // A function and not a finished Scene, so the words are built when the test runs.
    Scene (*make)();
};

class ConsoleRaster : public testing::TestWithParam<Case> {
protected:
    // The raster mode is global and would otherwise carry over into later tests.
    void TearDown() override { gpu_set_raster_mode(GPU_RASTER_SPEC); }
};

TEST_P(ConsoleRaster, MatchesTheHardwareModelAndDiffersFromTheRenderersRules) {
    const Scene s = GetParam().make();
    Model m;
    s.model(m);
    std::string first;
    run_gpu(s.words, GPU_RASTER_CONSOLE);
    EXPECT_EQ(mismatches(m, &first), 0) << "first " << first;
    run_gpu(s.words, GPU_RASTER_SPEC);
    // Guards against a scene too plain to tell the two modes apart, which would pass above without
    // testing the console rules.
    EXPECT_GT(mismatches(m, &first), 0) << "the renderer's own rules give the same picture";
}

// Case::make takes no arguments, so each depth needs its own wrapper.
Scene tex4() { return textured(0); }
Scene tex8() { return textured(1); }
Scene tex15() { return textured(2); }

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ConsoleRaster,
                         testing::Values(Case{"dithered_strip", dithered_strip},
                                         Case{"fan_thin_degenerate", fan_thin_degenerate},
                                         Case{"clipped_and_limits", clipped_and_limits}, Case{"textured4", tex4},
                                         Case{"textured8", tex8}, Case{"textured15", tex15}, Case{"lines", lines}),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(ConsoleRasterSetting, ReportsAndNeedsTheSoftwareRenderer) {
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_set_raster_mode(GPU_RASTER_CONSOLE);
    EXPECT_EQ(gpu_raster_mode(), GPU_RASTER_CONSOLE);
    EXPECT_EQ(gpu_raster_console_active(), 1);
    EXPECT_EQ(gpu_raster_note(), nullptr);
    EXPECT_STREQ(gpu_raster_mode_name(gpu_raster_mode()), "console");
    // This also leaves the mode at GPU_RASTER_SPEC for later tests, since this test has no fixture
    // to restore it.
    gpu_set_raster_mode(7);  // anything else is the renderer's own rules
    EXPECT_EQ(gpu_raster_mode(), GPU_RASTER_SPEC);
    EXPECT_EQ(gpu_raster_console_active(), 0);
    // Dither follows GP0(E1h) bit 9.
    gpu_init();
    gpu_write_gp0(0xE1000200u);
    EXPECT_EQ(gpu_raster_dither(), 1);
    gpu_write_gp0(0xE1000000u);
    EXPECT_EQ(gpu_raster_dither(), 0);
}

}  // namespace console_raster_test
