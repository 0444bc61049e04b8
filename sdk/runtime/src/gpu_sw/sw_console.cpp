// Software rasteriser: the console GPU's own rules for the VRAM copy.
//
// Triangles: a pixel is drawn when its centre lies inside the triangle, with
// the top-left rule on the edges (pixels whose centre lies exactly on a left
// or top edge are drawn, on a right or bottom edge they are not), so two
// triangles sharing an edge never draw a pixel twice. Vertex positions are
// pixel centres. Colours (8 bits per channel) and texture coordinates get one
// pair of 16.16 fixed-point gradients per triangle, set up from the three
// vertices and stepped across the rows and spans; the value of a pixel is the
// stepped value rounded to the nearest integer.
//
// Dither: with GP0(E1h) bit 9 set, Gouraud-shaded and modulated textured
// triangles and Gouraud lines add the ordered 4 x 4 offset of the pixel's
// (y & 3, x & 3) to each 8-bit channel, clamp to 0..255 and keep the top five
// bits. Flat untextured and raw-textured triangles, flat lines, rectangles
// and fills are not dithered.
//
// Lines: both end points are drawn; the major axis steps by one pixel, the
// minor coordinate is the exact one rounded to the nearest pixel, halves away
// from the start point. Gouraud lines step each 8-bit channel by a 16.16
// slope from the start colour plus one half.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "brevian/gpu/gpu_raster.h"
#include "sw_internal.h"
#include "sw_span.h"

namespace swr {

namespace {

constexpr int kDither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

constexpr int kFrac = 16;

inline int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Floor of a / b for b > 0.
inline int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// One attribute of a triangle: value at the first vertex and its gradients.
struct Grad {
    int64_t base;  // value at vertex 0, 16.16, with the rounding half added
    int64_t dx, dy;
};

// The gradients are those of the triangle's plane (the same whatever the
// vertex order); values start from vertex o.
Grad grad_of(const Vtx p[3], const int f[3], int64_t area, int o) {
    const int64_t fx1 = f[1] - f[0], fx2 = f[2] - f[0];
    const int64_t x1 = p[1].x - p[0].x, y1 = p[1].y - p[0].y;
    const int64_t x2 = p[2].x - p[0].x, y2 = p[2].y - p[0].y;
    Grad g;
    g.dx = floor_div((fx1 * y2 - fx2 * y1) * (int64_t(1) << kFrac), area);
    g.dy = floor_div((fx2 * x1 - fx1 * x2) * (int64_t(1) << kFrac), area);
    g.base = (int64_t(f[o]) << kFrac) + (int64_t(1) << (kFrac - 1));
    return g;
}

inline int64_t grad_at(const Grad& g, const Vtx& v0, int x, int y) {
    return g.base + g.dx * (x - v0.x) + g.dy * (y - v0.y);
}

// An edge a -> b of a triangle wound so that its inside is where
// E(x, y) = dx * (y - ay) - dy * (x - ax) is positive.
struct Edge {
    int64_t ax, ay, dx, dy;
};

enum Attr { AR, AG, AB, AU, AV, ACOUNT };

struct ClutCache;

struct ConTri {
    Vtx p[3];
    int a[3][ACOUNT];  // per vertex: r, g, b (8-bit), u, v
    bool shaded;
    int depth;  // -1 untextured, else 0 4-bit, 1 8-bit, 2 15-bit
    bool raw;
    bool dither;
    uint16_t flat;  // untextured flat colour, 15-bit
    TexSource ts;
    Vtx origin;  // the vertex the values start from
    ClutCache* clut;  // the CLUT's colours (textured triangles)
};

struct PixelWrite {
    bool semi;
    int mode;
    bool check;
    uint16_t mor;
};

inline void write_px(uint16_t* d, uint16_t c, bool blend, const PixelWrite& w) {
    const uint16_t back = *d;
    if (w.check && (back & 0x8000)) return;
    if (blend) c = blend_pixels(back, c, w.mode);
    *d = uint16_t(c | w.mor);
}

#if defined(__SSE2__)
// Eight Gouraud pixels at a time, for spans that neither blend nor test the
// mask bit; the same arithmetic as the scalar loop below. Returns the pixels
// done; c[] has advanced past them.
template <bool Dither>
int gouraud_run_sse2(uint16_t* d, int xs, int n, int32_t* c, const int32_t* step, const int* dith, uint16_t mor) {
    if (n < 8) return 0;
    __m128i lo[3], hi[3], st8[3];
    for (int k = 0; k < 3; ++k) {
        const int32_t b = c[k], sp = step[k];
        lo[k] = _mm_setr_epi32(b, int32_t(uint32_t(b) + uint32_t(sp)), int32_t(uint32_t(b) + 2u * uint32_t(sp)),
                               int32_t(uint32_t(b) + 3u * uint32_t(sp)));
        hi[k] = _mm_add_epi32(lo[k], _mm_set1_epi32(int32_t(4u * uint32_t(sp))));
        st8[k] = _mm_set1_epi32(int32_t(8u * uint32_t(sp)));
    }
    // The channels are clamped to 0..255 as bytes, red and green in one
    // register, and dithered there with saturation: + max(d, 0) - max(-d, 0).
    __m128i dpos = _mm_setzero_si128(), dneg = _mm_setzero_si128();
    if constexpr (Dither) {
        const __m128i dv = _mm_setr_epi16(int16_t(dith[xs & 3]), int16_t(dith[(xs + 1) & 3]), int16_t(dith[(xs + 2) & 3]),
                                          int16_t(dith[(xs + 3) & 3]), int16_t(dith[xs & 3]), int16_t(dith[(xs + 1) & 3]),
                                          int16_t(dith[(xs + 2) & 3]), int16_t(dith[(xs + 3) & 3]));
        const __m128i d8 = _mm_packs_epi16(dv, dv), z = _mm_setzero_si128();
        dpos = _mm_and_si128(d8, _mm_cmpgt_epi8(d8, z));
        dneg = _mm_sub_epi8(z, _mm_and_si128(d8, _mm_cmplt_epi8(d8, z)));
    }
    const __m128i zero = _mm_setzero_si128(), five = _mm_set1_epi8(31), morv = _mm_set1_epi16(int16_t(mor));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i v[3];
        for (int k = 0; k < 3; ++k) {
            v[k] = _mm_packs_epi32(_mm_srai_epi32(lo[k], kFrac), _mm_srai_epi32(hi[k], kFrac));
            lo[k] = _mm_add_epi32(lo[k], st8[k]);
            hi[k] = _mm_add_epi32(hi[k], st8[k]);
        }
        __m128i rg = _mm_packus_epi16(v[0], v[1]), bb = _mm_packus_epi16(v[2], v[2]);
        if constexpr (Dither) {
            rg = _mm_subs_epu8(_mm_adds_epu8(rg, dpos), dneg);
            bb = _mm_subs_epu8(_mm_adds_epu8(bb, dpos), dneg);
        }
        rg = _mm_and_si128(_mm_srli_epi16(rg, 3), five);
        bb = _mm_and_si128(_mm_srli_epi16(bb, 3), five);
        const __m128i r = _mm_unpacklo_epi8(rg, zero), g = _mm_unpackhi_epi8(rg, zero), b = _mm_unpacklo_epi8(bb, zero);
        const __m128i out = _mm_or_si128(_mm_or_si128(r, _mm_slli_epi16(g, 5)), _mm_or_si128(_mm_slli_epi16(b, 10), morv));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), out);
    }
    for (int k = 0; k < 3; ++k) c[k] = int32_t(uint32_t(c[k]) + uint32_t(i) * uint32_t(step[k]));
    return i;
}
#endif

// One Gouraud span: pixels xs..xe of row y.
template <bool Dither>
void con_span(uint16_t* row, int y, int xs, int xe, const ConTri& t, const Grad* g, const PixelWrite& w,
              const Window&) {
    const Vtx& v0 = t.origin;
    // Inside the triangle the values stay within the vertices' range, so the
    // steps fit 32 bits once the start is known.
    int32_t c[3], step[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = int32_t(std::clamp<int64_t>(grad_at(g[k], v0, xs, y), -(int64_t(1) << 30), int64_t(1) << 30));
        step[k] = int32_t(std::clamp<int64_t>(g[k].dx, -(int64_t(1) << 30), int64_t(1) << 30));
    }
    const int* dith = kDither[y & 3];
    int x = xs;
#if defined(__SSE2__)
    {
        // Eight pixels at a time; the last few are made as eight in a buffer.
        alignas(16) uint16_t buf[kChunk];
        if (!w.semi && !w.check) {
            x += gouraud_run_sse2<Dither>(row + xs, xs, xe - xs + 1, c, step, dith, w.mor);
            if (x <= xe) {
                gouraud_run_sse2<Dither>(buf, x, 8, c, step, dith, w.mor);
                std::copy(buf, buf + (xe - x + 1), row + x);
            }
        } else {
            // The colours of a chunk first, then blending and the mask bits
            // by the span kernels.
            const RunFn run = select_run();
            while (x <= xe) {
                const int n = std::min(kChunk, xe - x + 1);
                gouraud_run_sse2<Dither>(buf, x, (n + 7) & ~7, c, step, dith, 0);
                run(row + x, buf, n, w.mor);
                x += n;
            }
        }
        return;
    }
#endif
    for (; x <= xe; ++x) {
        const int d = Dither ? dith[x & 3] : 0;
        const uint16_t out = uint16_t((clamp255(clamp255(c[AR] >> kFrac) + d) >> 3) |
                                      ((clamp255(clamp255(c[AG] >> kFrac) + d) >> 3) << 5) |
                                      ((clamp255(clamp255(c[AB] >> kFrac) + d) >> 3) << 10));
        write_px(row + x, out, w.semi, w);
        c[AR] += step[AR];
        c[AG] += step[AG];
        c[AB] += step[AB];
    }
}

#if defined(__SSE2__)
// Four 16.16 values from *c by step at a time; *c ends past the n values.
inline __m128i lanes4(int32_t c, int32_t step) {
    const uint32_t b = uint32_t(c), sp = uint32_t(step);
    return _mm_setr_epi32(int32_t(b), int32_t(b + sp), int32_t(b + 2u * sp), int32_t(b + 3u * sp));
}

// out[i] = float((value_i >> 16) & 0xFF): a texture coordinate.
inline void step_coords(float* out, int n, int32_t* c, int32_t step) {
    __m128i v = lanes4(*c, step);
    const __m128i s4 = _mm_set1_epi32(int32_t(4u * uint32_t(step))), m = _mm_set1_epi32(0xFF);
    for (int i = 0; i < n; i += 4) {
        _mm_store_ps(out + i, _mm_cvtepi32_ps(_mm_and_si128(_mm_srai_epi32(v, kFrac), m)));
        v = _mm_add_epi32(v, s4);
    }
    *c = int32_t(uint32_t(*c) + uint32_t(n) * uint32_t(step));
}

// out[i] = value_i >> 16 clamped to 0..255: a colour channel.
inline void step_channel(uint16_t* out, int n, int32_t* c, int32_t step) {
    __m128i lo = lanes4(*c, step);
    const __m128i s4 = _mm_set1_epi32(int32_t(4u * uint32_t(step))), s8 = _mm_set1_epi32(int32_t(8u * uint32_t(step)));
    __m128i hi = _mm_add_epi32(lo, s4);
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(255);
    for (int i = 0; i < n; i += 8) {
        const __m128i v = _mm_packs_epi32(_mm_srai_epi32(lo, kFrac), _mm_srai_epi32(hi, kFrac));
        _mm_store_si128(reinterpret_cast<__m128i*>(out + i), _mm_min_epi16(_mm_max_epi16(v, zero), top));
        lo = _mm_add_epi32(lo, s8);
        hi = _mm_add_epi32(hi, s8);
    }
    *c = int32_t(uint32_t(*c) + uint32_t(n) * uint32_t(step));
}
#endif

// A triangle's CLUT as 16-bit colours, read once when the triangle cannot
// draw over it (else each span reads it afresh): for a 4-bit texture the
// colours of every byte's two texels, for an 8-bit one the 256 entries.
struct ClutCache {
    bool allowed;  // the triangle draws no row of the CLUT
    bool valid;
    alignas(16) uint32_t pair[256];
    alignas(16) uint16_t entry[256];
};

void clut_cache_fill(ClutCache& cc, const TexSource& ts) {
    const uint16_t* clut = g_vram + size_t(ts.clut_y) * 1024;
    const int cx = ts.clut_x;
    if (ts.depth == 0) {
        uint32_t pal[16];
        for (int k = 0; k < 16; ++k) pal[k] = clut[(cx + k) & 1023];
        for (int b = 0; b < 256; ++b) cc.pair[b] = pal[b & 15] | (pal[b >> 4] << 16);
    } else {
        for (int k = 0; k < 256; ++k) cc.entry[k] = clut[(cx + k) & 1023];
    }
    cc.valid = true;
}

// Texture row indices of n pixels: ((u >> 16) & 0xFF & uand) | uor.
inline void row_indices(uint16_t* __restrict idx, int n, int32_t* cu, int32_t su, int uand, int uor) {
    int i = 0;
    int32_t u16 = *cu;
#if defined(__SSE2__)
    __m128i lo = lanes4(u16, su);
    const __m128i s4 = _mm_set1_epi32(int32_t(4u * uint32_t(su))), s8 = _mm_set1_epi32(int32_t(8u * uint32_t(su)));
    __m128i hi = _mm_add_epi32(lo, s4);
    const __m128i m = _mm_set1_epi16(int16_t(0xFF & uand)), o = _mm_set1_epi16(int16_t(uor));
    for (; i + 8 <= n; i += 8) {
        // The low 16 bits of each value's integer part, then its low byte.
        const __m128i v = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 8), 24), _mm_srai_epi32(_mm_slli_epi32(hi, 8), 24));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(idx + i), _mm_or_si128(_mm_and_si128(v, m), o));
        lo = _mm_add_epi32(lo, s8);
        hi = _mm_add_epi32(hi, s8);
    }
    u16 = int32_t(uint32_t(u16) + uint32_t(i) * uint32_t(su));
#endif
    for (; i < n; ++i) {
        idx[i] = uint16_t((((u16 >> kFrac) & 0xFF) & uand) | uor);
        u16 = int32_t(uint32_t(u16) + uint32_t(su));
    }
    *cu = u16;
}

// Texels of a span along which v does not change: one texture row.
template <int Depth>
void fetch_row(uint16_t* __restrict out, int n, int32_t* cu, int32_t su, int v, const TexSource& ts, const Window& w,
               ClutCache& cc) {
    if constexpr (Depth < 2)
        if (!cc.valid && cc.allowed && n >= 48) clut_cache_fill(cc, ts);
    v = (v & w.vand) | w.vor;
    const uint16_t* row = g_vram + size_t((ts.by + v) & 511) * 1024;
    const uint16_t* clut = g_vram + size_t(ts.clut_y) * 1024;
    const int cx = ts.clut_x, bx = ts.bx, uand = w.uand, uor = w.uor;
    // The sixteen entries of a 4-bit CLUT, held close.
    uint16_t pal[16];
    if constexpr (Depth == 0)
        if (!cc.valid)
            for (int k = 0; k < 16; ++k) pal[k] = clut[(cx + k) & 1023];
    int32_t u16 = *cu;
    if constexpr (Depth == 1) {
        // A page row that does not wrap at the edge of VRAM: its bytes are
        // the texels' indices.
        if (cc.valid && bx + 128 <= 1024) {
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(row + bx);
            alignas(16) uint16_t idx[kChunk + 8];
            row_indices(idx, n, cu, su, uand, uor);
            int i = 0;
            for (; i + 4 <= n; i += 4) {
                const uint16_t t0 = cc.entry[bytes[idx[i + 0]]], t1 = cc.entry[bytes[idx[i + 1]]];
                const uint16_t t2 = cc.entry[bytes[idx[i + 2]]], t3 = cc.entry[bytes[idx[i + 3]]];
                out[i] = t0;
                out[i + 1] = t1;
                out[i + 2] = t2;
                out[i + 3] = t3;
            }
            for (; i < n; ++i) out[i] = cc.entry[bytes[idx[i]]];
            return;
        }
    }
    if constexpr (Depth < 2) {
        // A long span: the whole texture row decoded once, one load a pixel.
        // The texels a span of a 4-bit texture can reach without a window:
        // the words between its end points when neither leaves 0..255.
        int klo = 0, khi = 63;
        if (Depth == 0 && cc.valid && uand == 0xFF && uor == 0 && n > 0) {
            const int64_t ea = u16, eb = int64_t(u16) + int64_t(n - 1) * su;
            if (std::min(ea, eb) >= 0 && std::max(ea, eb) < (int64_t(256) << kFrac)) {
                klo = int(std::min(ea, eb) >> kFrac) >> 2;
                khi = int(std::max(ea, eb) >> kFrac) >> 2;
            }
        }
        if (n >= (cc.valid ? 48 : 96) || (Depth == 0 && cc.valid && n >= 8 && (khi - klo + 1) * 4 <= 2 * n)) {
            alignas(16) uint16_t texels[256];
            if constexpr (Depth == 0) {
                if (cc.valid) {
                    for (int k = klo; k <= khi; ++k) {
                        const uint16_t word = row[(bx + k) & 1023];
                        const uint32_t lo = cc.pair[word & 0xFF], hi = cc.pair[word >> 8];
                        std::memcpy(texels + 4 * k, &lo, 4);
                        std::memcpy(texels + 4 * k + 2, &hi, 4);
                    }
                } else {
                    for (int k = 0; k < 64; ++k) {
                        const uint16_t word = row[(bx + k) & 1023];
                        for (int j = 0; j < 4; ++j) texels[4 * k + j] = pal[(word >> (4 * j)) & 0xF];
                    }
                }
            } else {
                if (cc.valid) {
                    for (int k = 0; k < 128; ++k) {
                        const uint16_t word = row[(bx + k) & 1023];
                        texels[2 * k] = cc.entry[word & 0xFF];
                        texels[2 * k + 1] = cc.entry[word >> 8];
                    }
                } else {
                    for (int k = 0; k < 128; ++k) {
                        const uint16_t word = row[(bx + k) & 1023];
                        texels[2 * k] = clut[(cx + (word & 0xFF)) & 1023];
                        texels[2 * k + 1] = clut[(cx + (word >> 8)) & 1023];
                    }
                }
            }
            alignas(16) uint16_t idx[kChunk + 8];
            row_indices(idx, n, cu, su, uand, uor);
            int i = 0;
            for (; i + 4 <= n; i += 4) {
                const uint16_t t0 = texels[idx[i + 0]], t1 = texels[idx[i + 1]];
                const uint16_t t2 = texels[idx[i + 2]], t3 = texels[idx[i + 3]];
                out[i] = t0;
                out[i + 1] = t1;
                out[i + 2] = t2;
                out[i + 3] = t3;
            }
            for (; i < n; ++i) out[i] = texels[idx[i]];
            return;
        }
    }
    for (int i = 0; i < n; ++i) {
        const int u = (((u16 >> kFrac) & 0xFF) & uand) | uor;
        u16 = int32_t(uint32_t(u16) + uint32_t(su));
        if constexpr (Depth == 2) {
            out[i] = row[(bx + u) & 1023];
        } else if constexpr (Depth == 1) {
            const int index = (row[(bx + (u >> 1)) & 1023] >> ((u & 1) * 8)) & 0xFF;
            out[i] = cc.valid ? cc.entry[index] : clut[(cx + index) & 1023];
        } else {
            const int nib = (row[(bx + (u >> 2)) & 1023] >> ((u & 3) * 4)) & 0xF;
            out[i] = cc.valid ? uint16_t(cc.pair[nib]) : pal[nib];
        }
    }
    *cu = u16;
}

// Texels of a span of a 4-bit or 8-bit texture through the triangle's CLUT
// colours, u and v both stepped.
template <int Depth>
void fetch_clut(uint16_t* __restrict out, int n, int32_t* cu, int32_t su, int32_t* cv, int32_t sv, const TexSource& ts,
                const Window& w, const ClutCache& cc) {
    // Each pixel's VRAM word and the shift of its index in it, four at a time.
    alignas(16) int32_t off[kChunk + 8], sh[kChunk + 8];
    constexpr int kShift = Depth == 1 ? 1 : 2;
    __m128i u = lanes4(*cu, su), v = lanes4(*cv, sv);
    const __m128i su4 = _mm_set1_epi32(int32_t(4u * uint32_t(su))), sv4 = _mm_set1_epi32(int32_t(4u * uint32_t(sv)));
    const __m128i um = _mm_set1_epi32(0xFF & w.uand), uo = _mm_set1_epi32(w.uor);
    const __m128i vm = _mm_set1_epi32(0xFF & w.vand), vo = _mm_set1_epi32(w.vor);
    const __m128i bx = _mm_set1_epi32(ts.bx), by = _mm_set1_epi32(ts.by);
    const __m128i m1023 = _mm_set1_epi32(1023), m511 = _mm_set1_epi32(511), sub = _mm_set1_epi32((1 << kShift) - 1);
    for (int i = 0; i < n; i += 4) {
        const __m128i iu = _mm_or_si128(_mm_and_si128(_mm_srai_epi32(u, kFrac), um), uo);
        const __m128i iv = _mm_or_si128(_mm_and_si128(_mm_srai_epi32(v, kFrac), vm), vo);
        const __m128i o = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(_mm_add_epi32(by, iv), m511), 10),
                                       _mm_and_si128(_mm_add_epi32(bx, _mm_srli_epi32(iu, kShift)), m1023));
        _mm_store_si128(reinterpret_cast<__m128i*>(off + i), o);
        _mm_store_si128(reinterpret_cast<__m128i*>(sh + i), _mm_slli_epi32(_mm_and_si128(iu, sub), kShift == 1 ? 3 : 2));
        u = _mm_add_epi32(u, su4);
        v = _mm_add_epi32(v, sv4);
    }
    *cu = int32_t(uint32_t(*cu) + uint32_t(n) * uint32_t(su));
    *cv = int32_t(uint32_t(*cv) + uint32_t(n) * uint32_t(sv));
    for (int i = 0; i < n; ++i) {
        const unsigned index = unsigned(g_vram[off[i]] >> sh[i]);
        if constexpr (Depth == 1)
            out[i] = cc.entry[index & 0xFF];
        else
            out[i] = uint16_t(cc.pair[index & 0xF]);
    }
}

// Textured spans in chunks: the texels first, then the colours (modulated
// and dithered, eight at a time where SSE2 is there), then the writes.
template <int Depth, bool Shaded, bool Dither>
void con_tex_span(uint16_t* row, int y, int xs, int xe, const ConTri& t, const Grad* g, const PixelWrite& w,
                  const Window& win) {
    const Vtx& v0 = t.origin;
    int32_t c[ACOUNT] = {}, step[ACOUNT] = {};
    for (int k = Shaded ? 0 : AU; k < ACOUNT; ++k) {
        c[k] = int32_t(std::clamp<int64_t>(grad_at(g[k], v0, xs, y), -(int64_t(1) << 30), int64_t(1) << 30));
        step[k] = int32_t(std::clamp<int64_t>(g[k].dx, -(int64_t(1) << 30), int64_t(1) << 30));
    }
    const int* dith = kDither[y & 3];
    alignas(16) uint16_t tex[kChunk + 8];
    alignas(16) uint16_t col[kChunk + 8];
    alignas(16) uint16_t mr[kChunk + 8], mg[kChunk + 8], mb[kChunk + 8];
    for (int x0 = xs; x0 <= xe; x0 += kChunk) {
        const int n = std::min(kChunk, xe - x0 + 1);
#if defined(__SSE2__)
        // Whole texel coordinates as floats for the span kernels' fetch
        // (exact: they are integers 0..255).
        ClutCache& cc = *t.clut;
        if constexpr (Depth < 2)
            if (step[AV] != 0 && !cc.valid && cc.allowed && n >= 48) clut_cache_fill(cc, t.ts);
        if (step[AV] == 0) {
            fetch_row<Depth>(tex, n, &c[AU], step[AU], (c[AV] >> kFrac) & 0xFF, t.ts, win, cc);
        } else if (Depth < 2 && cc.valid) {
            if constexpr (Depth < 2) fetch_clut<Depth>(tex, n, &c[AU], step[AU], &c[AV], step[AV], t.ts, win, cc);
        } else {
            alignas(16) float fu[kChunk + 8], fv[kChunk + 8];
            step_coords(fu, n, &c[AU], step[AU]);
            step_coords(fv, n, &c[AV], step[AV]);
            g_span->fetch(tex, fu, fv, n, g_vram, t.ts, win);
        }
        if constexpr (Shaded) {
            step_channel(mr, n, &c[AR], step[AR]);
            step_channel(mg, n, &c[AG], step[AG]);
            step_channel(mb, n, &c[AB], step[AB]);
        }
#else
        for (int i = 0; i < n; ++i) {
            tex[i] = fetch_t<Depth>(g_vram, t.ts, win, (c[AU] >> kFrac) & 0xFF, (c[AV] >> kFrac) & 0xFF);
            c[AU] += step[AU];
            c[AV] += step[AV];
            if constexpr (Shaded) {
                mr[i] = uint16_t(clamp255(c[AR] >> kFrac));
                mg[i] = uint16_t(clamp255(c[AG] >> kFrac));
                mb[i] = uint16_t(clamp255(c[AB] >> kFrac));
                c[AR] += step[AR];
                c[AG] += step[AG];
                c[AB] += step[AB];
            }
        }
#endif
        int i = 0;
        if (t.raw) {
            for (; i < n; ++i) col[i] = uint16_t(tex[i] & 0x7FFF);
        } else {
#if defined(__SSE2__)
            const int d0 = dith[x0 & 3], d1 = dith[(x0 + 1) & 3], d2 = dith[(x0 + 2) & 3], d3 = dith[(x0 + 3) & 3];
            const __m128i dv = Dither ? _mm_setr_epi16(int16_t(d0), int16_t(d1), int16_t(d2), int16_t(d3),
                                                       int16_t(d0), int16_t(d1), int16_t(d2), int16_t(d3))
                                      : _mm_setzero_si128();
            const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(255), five = _mm_set1_epi16(31);
            const __m128i fr = _mm_set1_epi16(int16_t(t.a[0][AR])), fg = _mm_set1_epi16(int16_t(t.a[0][AG])),
                          fb = _mm_set1_epi16(int16_t(t.a[0][AB]));
            for (; i + 8 <= n; i += 8) {
                const __m128i tv = _mm_load_si128(reinterpret_cast<const __m128i*>(tex + i));
                __m128i m[3] = {fr, fg, fb};
                if constexpr (Shaded) {
                    m[0] = _mm_load_si128(reinterpret_cast<const __m128i*>(mr + i));
                    m[1] = _mm_load_si128(reinterpret_cast<const __m128i*>(mg + i));
                    m[2] = _mm_load_si128(reinterpret_cast<const __m128i*>(mb + i));
                }
                __m128i out = _mm_setzero_si128();
                for (int k = 0; k < 3; ++k) {
                    const __m128i t5 = _mm_and_si128(_mm_srli_epi16(tv, 5 * k), five);
                    __m128i v = _mm_srli_epi16(_mm_mullo_epi16(t5, m[k]), 4);
                    if constexpr (Dither) v = _mm_add_epi16(v, dv);
                    v = _mm_min_epi16(_mm_max_epi16(v, zero), top);
                    out = _mm_or_si128(out, _mm_slli_epi16(_mm_srli_epi16(v, 3), 5 * k));
                }
                _mm_store_si128(reinterpret_cast<__m128i*>(col + i), out);
            }
#endif
            for (; i < n; ++i) {
                const int x = x0 + i;
                const int d = Dither ? dith[x & 3] : 0;
                const int r8 = Shaded ? mr[i] : t.a[0][AR], g8 = Shaded ? mg[i] : t.a[0][AG],
                          b8 = Shaded ? mb[i] : t.a[0][AB];
                const uint16_t tx = tex[i];
                col[i] = uint16_t((clamp255((((tx & 31) * r8) >> 4) + d) >> 3) |
                                  ((clamp255(((((tx >> 5) & 31) * g8) >> 4) + d) >> 3) << 5) |
                                  ((clamp255(((((tx >> 10) & 31) * b8) >> 4) + d) >> 3) << 10));
            }
        }
        uint16_t* dst = row + x0;
        i = 0;
        if (!w.semi && !w.check) {
#if defined(__SSE2__)
            const __m128i morv = _mm_set1_epi16(int16_t(w.mor)), zero = _mm_setzero_si128();
            for (; i + 8 <= n; i += 8) {
                const __m128i tv = _mm_load_si128(reinterpret_cast<const __m128i*>(tex + i));
                const __m128i cv = _mm_or_si128(_mm_or_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(col + i)), morv),
                                                _mm_and_si128(tv, _mm_set1_epi16(int16_t(0x8000))));
                const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
                const __m128i keep = _mm_cmpeq_epi16(tv, zero);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                                 _mm_or_si128(_mm_and_si128(keep, dv), _mm_andnot_si128(keep, cv)));
            }
#endif
            for (; i < n; ++i)
                if (tex[i]) dst[i] = uint16_t(col[i] | (tex[i] & 0x8000) | w.mor);
        } else {
            // The colours as raw texels (bit 15 from the texel, which decides
            // blending) through the span kernels; a texel that came out as
            // 0x0000 would read as transparent there and is written after.
            alignas(16) uint16_t raw[kChunk + 8];
            int k = 0;
            bool black = false;  // a drawn texel made 0x0000
#if defined(__SSE2__)
            const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(int16_t(0x8000));
            for (; k + 8 <= n; k += 8) {
                const __m128i tv = _mm_load_si128(reinterpret_cast<const __m128i*>(tex + k));
                const __m128i cv = _mm_load_si128(reinterpret_cast<const __m128i*>(col + k));
                const __m128i gone = _mm_cmpeq_epi16(tv, zero);
                const __m128i rv = _mm_andnot_si128(gone, _mm_or_si128(cv, _mm_and_si128(tv, top)));
                _mm_store_si128(reinterpret_cast<__m128i*>(raw + k), rv);
                black |= _mm_movemask_epi8(_mm_andnot_si128(gone, _mm_cmpeq_epi16(rv, zero))) != 0;
            }
#endif
            for (; k < n; ++k) {
                raw[k] = tex[k] ? uint16_t(col[k] | (tex[k] & 0x8000)) : 0;
                black |= tex[k] && !raw[k];
            }
            const TexWrite tw{true, w.semi, w.mode, w.check, w.mor};
            g_span->tex_put(dst, raw, nullptr, n, tw, 16, 16, 16);
            if (black)
                for (k = 0; k < n; ++k)
                    if (tex[k] && !raw[k]) write_px(dst + k, 0, false, w);
        }
    }
}

using SpanFn = void (*)(uint16_t*, int, int, int, const ConTri&, const Grad*, const PixelWrite&, const Window&);

template <int Depth>
SpanFn pick_tex_span(bool shaded, bool dither) {
    if (shaded) return dither ? con_tex_span<Depth, true, true> : con_tex_span<Depth, true, false>;
    return dither ? con_tex_span<Depth, false, true> : con_tex_span<Depth, false, false>;
}

void con_triangle(const RTarget& tg, ConTri t) {
    if (!tg.buf) return;
    int64_t area = (int64_t(t.p[1].x) - t.p[0].x) * (int64_t(t.p[2].y) - t.p[0].y) -
                   (int64_t(t.p[2].x) - t.p[0].x) * (int64_t(t.p[1].y) - t.p[0].y);
    if (area == 0) return;
    if (area < 0) {
        std::swap(t.p[1], t.p[2]);
        for (int k = 0; k < ACOUNT; ++k) std::swap(t.a[1][k], t.a[2][k]);
        area = -area;
    }
    Edge e[3];
    for (int k = 0; k < 3; ++k) {
        const Vtx& a = t.p[k];
        const Vtx& b = t.p[(k + 1) % 3];
        e[k] = Edge{a.x, a.y, int64_t(b.x) - a.x, int64_t(b.y) - a.y};
    }
    // Values start from the topmost vertex (the leftmost of those), so that
    // the order the vertices come in does not change a pixel.
    int o = 0;
    for (int k = 1; k < 3; ++k)
        if (t.p[k].y < t.p[o].y || (t.p[k].y == t.p[o].y && t.p[k].x < t.p[o].x)) o = k;
    // Only the values the triangle uses: colours when shaded, texture
    // coordinates when textured.
    Grad g[ACOUNT] = {};
    for (int k = 0; k < ACOUNT; ++k) {
        if (k < AU ? !t.shaded : t.depth < 0) continue;
        const int f[3] = {t.a[0][k], t.a[1][k], t.a[2][k]};
        g[k] = grad_of(t.p, f, area, o);
    }
    t.origin = t.p[o];
    const int ymin = std::min({t.p[0].y, t.p[1].y, t.p[2].y});
    const int ymax = std::max({t.p[0].y, t.p[1].y, t.p[2].y});
    const int y0 = std::max({ymin, tg.cy1, 0});
    const int y1 = std::min({ymax, tg.cy2, tg.h - 1});
    const int cx0 = std::max(tg.cx1, 0), cx1 = std::min(tg.cx2, tg.w - 1);
    const PixelWrite w{g_semi_trans_enabled != 0, g_semi_trans_mode & 3, g_mask_check_bit != 0,
                       uint16_t(g_mask_set_bit ? 0x8000 : 0)};
    const Window win = window_now();
    const bool dither = t.dither && (t.shaded || (t.depth >= 0 && !t.raw));
    SpanFn span = nullptr;
    FillFn fill = nullptr;
    ClutCache cc;
    cc.allowed = !(tg.vram && t.ts.clut_y >= y0 && t.ts.clut_y <= y1);
    cc.valid = false;
    t.clut = &cc;
    switch (t.depth) {
        case 0: span = pick_tex_span<0>(t.shaded, dither); break;
        case 1: span = pick_tex_span<1>(t.shaded, dither); break;
        case 2: span = pick_tex_span<2>(t.shaded, dither); break;
        default:
            if (t.shaded) span = dither ? con_span<true> : con_span<false>;
            else fill = select_fill();
            break;
    }
    // A horizontal edge lies on the top or the bottom row: a top edge
    // (inside below it, dx > 0) keeps its row, a bottom edge drops it.
    int y_end = y1;
    for (const Edge& ed : e)
        if (ed.dy == 0 && ed.dx <= 0) y_end = std::min<int64_t>(y_end, ed.ay - 1);
    // Each sloped edge bounds the row: with E = c - dy * x and c growing by
    // dx per row, a left edge (dy < 0) gives x >= ceil(-c / -dy) =
    // -floor(c / -dy), a right edge (dy > 0) x <= floor((c - 1) / dy). The
    // floors are stepped from row to row as quotient and remainder.
    struct Bound {
        int64_t q, r, qd, rd, den;
        bool left;
    } bd[3];
    int nb = 0;
    for (const Edge& ed : e) {
        if (ed.dy == 0) continue;
        Bound& b = bd[nb++];
        b.left = ed.dy < 0;
        b.den = b.left ? -ed.dy : ed.dy;
        const int64_t num = ed.dx * (y0 - ed.ay) + ed.dy * ed.ax - (b.left ? 0 : 1);
        b.q = floor_div(num, b.den);
        b.r = num - b.q * b.den;
        b.qd = floor_div(ed.dx, b.den);
        b.rd = ed.dx - b.qd * b.den;
    }
    for (int y = y0; y <= y_end; ++y) {
        int64_t lo = cx0, hi = cx1;
        for (int k = 0; k < nb; ++k) {
            Bound& b = bd[k];
            if (b.left)
                lo = std::max(lo, -b.q);
            else
                hi = std::min(hi, b.q);
            b.q += b.qd;
            b.r += b.rd;
            if (b.r >= b.den) {
                b.r -= b.den;
                ++b.q;
            }
        }

        if (lo > hi) continue;
        uint16_t* row = tg.buf + size_t(y) * size_t(tg.w);
        if (fill)
            fill(row + lo, t.flat, int(hi - lo + 1), w.mor);
        else
            span(row, y, int(lo), int(hi), t, g, w, win);
        if (tg.vram) dirty_row(y);
    }
}

inline void split24(uint32_t c, int* out) {
    out[AR] = int(c & 0xFF);
    out[AG] = int((c >> 8) & 0xFF);
    out[AB] = int((c >> 16) & 0xFF);
}

}  // namespace

bool console_raster() { return gpu_raster_console_active() != 0; }

void console_flat_triangle(const Vtx v[3], uint16_t color) {
    ConTri t{};
    for (int k = 0; k < 3; ++k) t.p[k] = v[k];
    t.depth = -1;
    t.flat = color;
    con_triangle(rt_native(), t);
}

void console_gouraud_triangle(const Vtx v[3], const uint16_t c[3]) {
    ConTri t{};
    for (int k = 0; k < 3; ++k) {
        t.p[k] = v[k];
        split24(gpu_raster_color24(k, c[k]), t.a[k]);
    }
    t.depth = -1;
    t.shaded = true;
    t.dither = gpu_raster_dither() != 0;
    con_triangle(rt_native(), t);
}

void console_textured_triangle(const Vtx v[3], const int u[3], const int vv[3], const uint32_t* colors,
                               const TexSource& ts, bool raw) {
    ConTri t{};
    for (int k = 0; k < 3; ++k) {
        t.p[k] = v[k];
        if (colors)
            split24(colors[k], t.a[k]);
        else {
            t.a[k][AR] = g_mod8[0];
            t.a[k][AG] = g_mod8[1];
            t.a[k][AB] = g_mod8[2];
        }
        t.a[k][AU] = u[k];
        t.a[k][AV] = vv[k];
    }
    t.shaded = colors != nullptr && !raw;
    t.depth = ts.depth;
    t.raw = raw;
    t.ts = ts;
    t.dither = gpu_raster_dither() != 0;
    con_triangle(rt_native(), t);
}

void console_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, bool shaded) {
    if (!g_vram) return;
    const RTarget t = rt_native();
    const int dx = x1 - x0, dy = y1 - y0;
    const int adx = std::abs(dx), ady = std::abs(dy);
    const int n = std::max(adx, ady);
    const bool xmajor = adx >= ady;
    const int dm = xmajor ? dy : dx;   // minor-axis distance
    const int sj = xmajor ? (dx < 0 ? -1 : 1) : (dy < 0 ? -1 : 1);
    const int m0 = xmajor ? y0 : x0;
    const int64_t adm = std::abs(dm);
    const int sm = dm < 0 ? -1 : 1;
    int major = xmajor ? x0 : y0;
    int col[3] = {0, 0, 0}, cstep[3] = {0, 0, 0};
    bool dither = false;
    if (shaded) {
        int a[ACOUNT], b[ACOUNT];
        split24(gpu_raster_color24(0, c0), a);
        split24(gpu_raster_color24(1, c1), b);
        for (int k = 0; k < 3; ++k) {
            col[k] = (a[k] << kFrac) + (1 << (kFrac - 1));
            cstep[k] = n ? ((b[k] - a[k]) * (1 << kFrac)) / n : 0;
        }
        dither = gpu_raster_dither() != 0;
    }
    for (int i = 0; i <= n; ++i) {
        // The minor coordinate rounded to the nearest pixel, halves away
        // from the start point.
        const int m = n ? m0 + sm * int((2 * int64_t(i) * adm + n) / (2 * int64_t(n))) : m0;
        const int x = xmajor ? major : m, y = xmajor ? m : major;
        uint16_t c = c0;
        if (shaded) {
            const int d = dither ? kDither[y & 3][x & 3] : 0;
            c = uint16_t((clamp255((col[0] >> kFrac) + d) >> 3) | ((clamp255((col[1] >> kFrac) + d) >> 3) << 5) |
                         ((clamp255((col[2] >> kFrac) + d) >> 3) << 10));
            for (int k = 0; k < 3; ++k) col[k] += cstep[k];
        }
        if (x >= 0 && x <= 1023 && y >= 0 && y <= 511) put_opaque(t, x, y, c);
        major += sj;
    }
}

}  // namespace swr
