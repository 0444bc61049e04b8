// SSE2 forms of the software rasteriser's span kernels (fills and runs through
// blending and the mask bits, Gouraud spans, span parameters, shaded
// modulation colours, the textured write, whole affine textured spans, plain
// and shaded, textured rectangles and bilinear texels), eight pixels at a
// time (bilinear texels four). They give the scalar kernels' words exactly: the
// same float operations in the same order (division, multiply, add,
// truncation) and the same integer steps, or, for Gouraud colours, integer
// steps shown below to give the same results. A start-up check runs both on
// a set of test spans and keeps the scalar kernels when any word differs.
#include <emmintrin.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "brevian/gpu_sw/gpu_sw.h"
#include "sw_span.h"

namespace swr {

namespace {

inline __m128i select16(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// n < 8 pixels copied with moves of fixed sizes: a span's last pixels, for
// which a library call would cost more than the copy.
inline void copy_tail(uint16_t* dst, const uint16_t* src, int n) {
    int k = 0;
    if (n & 4) {
        std::memcpy(dst, src, 8);
        k = 4;
    }
    if (n & 2) {
        std::memcpy(dst + k, src + k, 4);
        k += 2;
    }
    if (n & 1) dst[k] = src[k];
}

// blend_pixels of eight pixels (bit 15 of the result clear).
template <int B>
inline __m128i blend8(__m128i back, __m128i front) {
    if constexpr (B == 0) {
        // Each channel's (b + f) >> 1 as (b & f) + ((b ^ f) >> 1), the low
        // bit of every channel cleared before the shift so that none moves
        // into the channel below: no sum leaves its channel.
        return _mm_add_epi16(_mm_and_si128(_mm_and_si128(back, front), _mm_set1_epi16(0x7FFF)),
                             _mm_srli_epi16(_mm_and_si128(_mm_xor_si128(back, front), _mm_set1_epi16(0x7BDE)), 1));
    }
    if constexpr (B == 1 || B == 3) {
        // The saturated sum of each channel without unpacking them: the half
        // sum as above has each channel's carry out in its top bit; the whole
        // word's sum less those carries is every channel's sum modulo 32,
        // and a channel that carried is set to 31. (Mode 3 adds a quarter of
        // the front, each channel shifted within its own bits.)
        const __m128i b = _mm_and_si128(back, _mm_set1_epi16(0x7FFF));
        __m128i f = _mm_and_si128(front, _mm_set1_epi16(0x7FFF));
        if constexpr (B == 3) f = _mm_and_si128(_mm_srli_epi16(f, 2), _mm_set1_epi16(0x1CE7));
        const __m128i half = _mm_add_epi16(_mm_and_si128(b, f),
                                           _mm_srli_epi16(_mm_and_si128(_mm_xor_si128(b, f), _mm_set1_epi16(0x7BDE)), 1));
        const __m128i carry = _mm_and_si128(half, _mm_set1_epi16(0x4210));
        const __m128i sum = _mm_sub_epi16(_mm_add_epi16(b, f), _mm_slli_epi16(carry, 1));
        return _mm_or_si128(sum, _mm_sub_epi16(_mm_slli_epi16(carry, 1), _mm_srli_epi16(carry, 4)));
    }
    const __m128i m5 = _mm_set1_epi16(31);
    const __m128i br = _mm_and_si128(back, m5), bg = _mm_and_si128(_mm_srli_epi16(back, 5), m5),
                  bb = _mm_and_si128(_mm_srli_epi16(back, 10), m5);
    __m128i fr = _mm_and_si128(front, m5), fg = _mm_and_si128(_mm_srli_epi16(front, 5), m5),
            fb = _mm_and_si128(_mm_srli_epi16(front, 10), m5);
    __m128i r, g, b;
    if constexpr (B == 0) {
        r = _mm_srli_epi16(_mm_add_epi16(br, fr), 1);
        g = _mm_srli_epi16(_mm_add_epi16(bg, fg), 1);
        b = _mm_srli_epi16(_mm_add_epi16(bb, fb), 1);
    } else if constexpr (B == 1) {
        r = _mm_min_epi16(_mm_add_epi16(br, fr), m5);
        g = _mm_min_epi16(_mm_add_epi16(bg, fg), m5);
        b = _mm_min_epi16(_mm_add_epi16(bb, fb), m5);
    } else if constexpr (B == 2) {
        r = _mm_subs_epu16(br, fr);
        g = _mm_subs_epu16(bg, fg);
        b = _mm_subs_epu16(bb, fb);
    } else {
        fr = _mm_srli_epi16(fr, 2);
        fg = _mm_srli_epi16(fg, 2);
        fb = _mm_srli_epi16(fb, 2);
        r = _mm_min_epi16(_mm_add_epi16(br, fr), m5);
        g = _mm_min_epi16(_mm_add_epi16(bg, fg), m5);
        b = _mm_min_epi16(_mm_add_epi16(bb, fb), m5);
    }
    return _mm_or_si128(r, _mm_or_si128(_mm_slli_epi16(g, 5), _mm_slli_epi16(b, 10)));
}

inline __m128i blend8_mode(__m128i back, __m128i front, int mode) {
    switch (mode & 3) {
        case 0: return blend8<0>(back, front);
        case 1: return blend8<1>(back, front);
        case 2: return blend8<2>(back, front);
        default: return blend8<3>(back, front);
    }
}

// pixel_out of eight pixels.
template <int B, bool C>
inline __m128i out8(__m128i back, __m128i c, __m128i mor) {
    __m128i o = c;
    if constexpr (B >= 0) o = blend8<B>(back, c);
    o = _mm_or_si128(o, mor);
    if constexpr (C) return select16(_mm_srai_epi16(back, 15), back, o);
    return o;
}

template <int B, bool C>
void fill_v(uint16_t* d, uint16_t c, int n, uint16_t mor) {
    if constexpr (B < 0 && !C) {
        // Stores alone: the scalar loop is already what the compiler makes of it.
        return fill_t<B, C>(d, c, n, mor);
    } else {
        const __m128i vc = _mm_set1_epi16(short(c)), vm = _mm_set1_epi16(short(mor));
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            __m128i* p = reinterpret_cast<__m128i*>(d + i);
            _mm_storeu_si128(p, out8<B, C>(_mm_loadu_si128(p), vc, vm));
        }
        fill_t<B, C>(d + i, c, n - i, mor);
    }
}

template <int B, bool C>
void run_v(uint16_t* d, const uint16_t* src, int n, uint16_t mor) {
    const __m128i vm = _mm_set1_epi16(short(mor));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i* p = reinterpret_cast<__m128i*>(d + i);
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(p, out8<B, C>(_mm_loadu_si128(p), s, vm));
    }
    run_t<B, C>(d + i, src + i, n - i, mor);
}

// trunc(t * d) of eight t (two groups of four), as eight int16 (saturated:
// the callers clamp to 0..31 after an add of at most 31).
inline __m128i trunc_mul8(__m128 t0, __m128 t1, __m128 d) {
    return _mm_packs_epi32(_mm_cvttps_epi32(_mm_mul_ps(t0, d)), _mm_cvttps_epi32(_mm_mul_ps(t1, d)));
}

inline __m128i clamp31(__m128i v) { return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(31)); }

inline __m128i pack555(__m128i r, __m128i g, __m128i b) {
    return _mm_or_si128(r, _mm_or_si128(_mm_slli_epi16(g, 5), _mm_slli_epi16(b, 10)));
}

// The float form of the Gouraud kernel, for spans too wide for the exact one.
void gouraud_float_v(uint16_t* out, int x0, int n, int xl, int xr, const int L[3], const int R[3]) {
    const __m128 span = _mm_set1_ps(float(xr - xl));
    const __m128 dr = _mm_set1_ps(float(R[0] - L[0])), dg = _mm_set1_ps(float(R[1] - L[1])),
                 db = _mm_set1_ps(float(R[2] - L[2]));
    const __m128i lr = _mm_set1_epi16(short(L[0])), lg = _mm_set1_epi16(short(L[1])), lb = _mm_set1_epi16(short(L[2]));
    const __m128i step = _mm_set_epi32(3, 2, 1, 0), four = _mm_set1_epi32(4);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i k0 = _mm_add_epi32(_mm_set1_epi32(x0 + i - xl), step);
        const __m128 t0 = _mm_div_ps(_mm_cvtepi32_ps(k0), span);
        const __m128 t1 = _mm_div_ps(_mm_cvtepi32_ps(_mm_add_epi32(k0, four)), span);
        const __m128i r = clamp31(_mm_add_epi16(lr, trunc_mul8(t0, t1, dr)));
        const __m128i g = clamp31(_mm_add_epi16(lg, trunc_mul8(t0, t1, dg)));
        const __m128i b = clamp31(_mm_add_epi16(lb, trunc_mul8(t0, t1, db)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), pack555(r, g, b));
    }
    if (i < n) gouraud_span_scalar(out + i, x0 + i, n - i, xl, xr, L, R);
}

// The Gouraud channels without floats. Channel c of pixel k = x - xl is
// L + trunc(fl(fl(k / s) * d)) with s = xr - xl and |d| <= 31; for k < s and
// s < 2^18 that is L + sign(d) * floor(k * |d| / s) except where k * |d| / s
// is a whole number m, since anywhere else the two float roundings stay
// closer to k * |d| / s than the nearest whole number, 1 / s away. Where it
// is m, k / s equals m / |d|, so the float result depends on m and |d|
// alone: the few pairs whose product rounds below m are listed once. Each
// channel is then a quotient and remainder stepped eight pixels at a time.
constexpr int kExactSpanMax = 16383;  // remainders and steps stay in int16

struct LowPoints {
    uint32_t m[32];  // bit m of m[a]: the float form gives m - 1 at k * a / s = m
};

LowPoints low_points() {
    LowPoints lp{};
    for (int a = 1; a < 32; ++a)
        for (int m = 1; m < a; ++m) {
            const float t = float(m) / float(a);
            if (int(t * float(a)) != m) lp.m[a] |= 1u << m;
        }
    return lp;
}

// Made before main: a span reads it without a guard.
const LowPoints kLowPoints = low_points();
inline const LowPoints& low_table() { return kLowPoints; }

// The stepping state of an exact Gouraud span: per channel the colours of
// the next eight pixels, their remainders less s (-s..-1), and the steps to
// the eight after them; the listed whole-number points by position.
struct GouraudSteps {
    __m128i col[3], rem[3], dr8[3], dc8[3], one[3];
    __m128i vs;
    bool flat_steps;  // every dc8 zero
    int fix_j[8], nfix;
    uint16_t fix_d[8];
};

// The whole quotient and remainder of n by s in each of four lanes, for n
// below 2^24 and s below 2^15: the float quotient of two whole numbers
// below 2^24 is either whole (and exact) or closer to the exact one than
// to the next whole number (1 / s away), so it truncates to the whole
// quotient, which is below 2^15 here and so a 16-bit product with s.
[[gnu::always_inline]] inline void divmod4(__m128i n, __m128 fs, __m128i s32, __m128i& q, __m128i& r) {
    q = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n), fs));
    r = _mm_sub_epi32(n, _mm_madd_epi16(q, s32));
}

// Each channel's quotient and remainder of (k0 + i) * |d| by s at the eight
// pixels i and over a step of eight. A channel that changes by less than
// one per pixel over eight pixels steps from the first pixel's quotient;
// a steeper one has its eight pixels' quotients from vector divisions, with
// no scalar loop.
[[gnu::always_inline]] inline void gouraud_steps_init(GouraudSteps& g, int s, int k0, int n, const int L[3],
                                                      const int R[3]) {
    const __m128i lane = _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0);
    g.vs = _mm_set1_epi16(int16_t(s));
    g.flat_steps = true;
    g.nfix = 0;
    const LowPoints& low = low_table();
    for (int c = 0; c < 3; ++c) {
        const int d = R[c] - L[c], a = d < 0 ? -d : d, sg = d < 0 ? -1 : 1;
        for (uint32_t bits = low.m[a]; bits; bits &= bits - 1) {
            const int m = __builtin_ctz(bits);
            if ((m * s) % a) continue;
            const int j = m * s / a - k0;
            if (j < 0 || j >= n) continue;
            int at = g.nfix++;
            for (; at > 0 && g.fix_j[at - 1] > j; --at) {
                g.fix_j[at] = g.fix_j[at - 1];
                g.fix_d[at] = g.fix_d[at - 1];
            }
            g.fix_j[at] = j;
            g.fix_d[at] = uint16_t(-sg * (1 << (5 * c)));
        }
        g.one[c] = _mm_set1_epi16(int16_t(sg));
        if (8 * a <= s) {
            // One carry at most from pixel k0 to k0 + 7 and over a step of
            // eight (always one when 8a is s).
            const int q0 = k0 ? k0 * a / s : 0, r0 = k0 ? k0 * a % s : 0;
            const __m128i r = _mm_add_epi16(_mm_set1_epi16(int16_t(r0 - s)),
                                            _mm_mullo_epi16(lane, _mm_set1_epi16(int16_t(a))));
            const __m128i no_carry = _mm_srai_epi16(r, 15);
            g.rem[c] = _mm_sub_epi16(r, _mm_andnot_si128(no_carry, g.vs));
            g.col[c] = _mm_add_epi16(_mm_set1_epi16(int16_t(L[c] + sg * q0)), _mm_andnot_si128(no_carry, g.one[c]));
            g.dr8[c] = _mm_set1_epi16(int16_t(8 * a));
            g.dc8[c] = _mm_setzero_si128();
            continue;
        }
        const __m128 fs = _mm_set1_ps(float(s));
        const __m128i s32 = _mm_set1_epi32(s), va = _mm_set1_epi32(a);
        const __m128i n0 = _mm_add_epi32(_mm_set1_epi32(k0 * a), _mm_madd_epi16(_mm_set_epi32(3, 2, 1, 0), va));
        __m128i q0, r0, q1, r1;
        divmod4(n0, fs, s32, q0, r0);
        divmod4(_mm_add_epi32(n0, _mm_slli_epi32(va, 2)), fs, s32, q1, r1);
        g.col[c] = _mm_add_epi16(_mm_set1_epi16(int16_t(L[c])), _mm_mullo_epi16(_mm_packs_epi32(q0, q1), g.one[c]));
        g.rem[c] = _mm_sub_epi16(_mm_packs_epi32(r0, r1), g.vs);
        const int c8 = 8 * a / s;
        g.dr8[c] = _mm_set1_epi16(int16_t(8 * a - c8 * s));
        g.dc8[c] = _mm_set1_epi16(int16_t(sg * c8));
        if (c8) g.flat_steps = false;
    }
    g.fix_j[g.nfix] = n + 8;  // the end marker, past every block
}

template <int B, bool C, bool FlatSteps>
void gouraud_steps_put(GouraudSteps& g, uint16_t* d, int n, uint16_t mor) {
    // The three channels stepped in one packed word: r + 32 g + 1024 b is
    // linear in each channel and every channel stays within 0..31 inside
    // the span, so the sums of the steps give the packed colours exactly.
    __m128i col = pack555(g.col[0], g.col[1], g.col[2]), r0 = g.rem[0], r1 = g.rem[1], r2 = g.rem[2];
    const __m128i dc8 = _mm_add_epi16(g.dc8[0], _mm_add_epi16(_mm_slli_epi16(g.dc8[1], 5), _mm_slli_epi16(g.dc8[2], 10)));
    const __m128i k0 = g.one[0], k1 = _mm_slli_epi16(g.one[1], 5), k2 = _mm_slli_epi16(g.one[2], 10);
    const __m128i vs = g.vs;
    int next_fix = 0;
    auto pixels = [&](int i) {
        __m128i p = col;
        if (g.fix_j[next_fix] < i + 8) {
            alignas(16) uint16_t tmp[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(tmp), p);
            for (; g.fix_j[next_fix] < i + 8; ++next_fix)
                tmp[g.fix_j[next_fix] - i] = uint16_t(tmp[g.fix_j[next_fix] - i] + g.fix_d[next_fix]);
            p = _mm_load_si128(reinterpret_cast<const __m128i*>(tmp));
        }
        return p;
    };
    auto step = [&](__m128i& rem, const __m128i& dr8, const __m128i& k) {
        rem = _mm_add_epi16(rem, dr8);
        const __m128i no_carry = _mm_srai_epi16(rem, 15);
        rem = _mm_sub_epi16(rem, _mm_andnot_si128(no_carry, vs));
        col = _mm_add_epi16(col, _mm_andnot_si128(no_carry, k));
    };
    const __m128i dr0 = g.dr8[0], dr1 = g.dr8[1], dr2 = g.dr8[2];
    const __m128i vm = _mm_set1_epi16(short(mor));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i* q = reinterpret_cast<__m128i*>(d + i);
        _mm_storeu_si128(q, out8<B, C>(_mm_loadu_si128(q), pixels(i), vm));
        if constexpr (!FlatSteps) col = _mm_add_epi16(col, dc8);
        step(r0, dr0, k0);
        step(r1, dr1, k1);
        step(r2, dr2, k2);
    }
    if (i < n) {
        // The lanes past the span's end are computed and dropped.
        alignas(16) uint16_t last[8] = {};
        const int rest = n - i;
        copy_tail(last, d + i, rest);
        __m128i* q = reinterpret_cast<__m128i*>(last);
        _mm_store_si128(q, out8<B, C>(_mm_load_si128(q), pixels(i), vm));
        copy_tail(d + i, last, rest);
    }
}

// Gouraud pixels x0..x0+n-1 written to d[0..n-1] through blending and the
// mask bits (a plain store for B -1, C false and mor 0).
template <int B, bool C>
void gouraud_put_v(uint16_t* d, int x0, int n, int xl, int xr, const int L[3], const int R[3], uint16_t mor) {
    const int s = xr - xl, k0 = x0 - xl;
    if (s > kExactSpanMax || k0 < 0 || k0 + n > s) {
        uint16_t buf[kChunk];
        for (int i = 0; i < n; i += kChunk) {
            const int m = std::min(kChunk, n - i);
            gouraud_float_v(buf, x0 + i, m, xl, xr, L, R);
            run_v<B, C>(d + i, buf, m, mor);
        }
        return;
    }
    GouraudSteps g;
    gouraud_steps_init(g, s, k0, n, L, R);
    if (g.flat_steps)
        gouraud_steps_put<B, C, true>(g, d, n, mor);
    else
        gouraud_steps_put<B, C, false>(g, d, n, mor);
}

void gouraud_v(uint16_t* out, int x0, int n, int xl, int xr, const int L[3], const int R[3]) {
    gouraud_put_v<-1, false>(out, x0, n, xl, xr, L, R, 0);
}

void span_t_v(float* tt, int x, int n, int xl, int xr) {
    if (xr == xl) return span_t_scalar(tt, x, n, xl, xr);
    const __m128 span = _mm_set1_ps(float(xr - xl));
    const __m128i step = _mm_set_epi32(3, 2, 1, 0);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i k = _mm_add_epi32(_mm_set1_epi32(x + i - xl), step);
        _mm_storeu_ps(tt + i, _mm_div_ps(_mm_cvtepi32_ps(k), span));
    }
    if (i < n) span_t_scalar(tt + i, x + i, n - i, xl, xr);
}

void lerp_v(float* out, float a, float b, const float* tt, int n) {
    const __m128 va = _mm_set1_ps(a), vd = _mm_set1_ps(b - a);
    int i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_add_ps(va, _mm_mul_ps(_mm_loadu_ps(tt + i), vd)));
    if (i < n) span_lerp_scalar(out + i, a, b, tt + i, n - i);
}

// int(a + t * (b - a)) of eight t, saturated to int16.
inline __m128i lerp_trunc8(__m128 t0, __m128 t1, __m128 a, __m128 d) {
    return _mm_packs_epi32(_mm_cvttps_epi32(_mm_add_ps(a, _mm_mul_ps(t0, d))),
                           _mm_cvttps_epi32(_mm_add_ps(a, _mm_mul_ps(t1, d))));
}

void mod_v(uint16_t* mod, const float L[3], const float R[3], const float* tt, int n) {
    const __m128 ar = _mm_set1_ps(L[0]), ag = _mm_set1_ps(L[1]), ab = _mm_set1_ps(L[2]);
    const __m128 dr = _mm_set1_ps(R[0] - L[0]), dg = _mm_set1_ps(R[1] - L[1]), db = _mm_set1_ps(R[2] - L[2]);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128 t0 = _mm_loadu_ps(tt + i), t1 = _mm_loadu_ps(tt + i + 4);
        const __m128i r = clamp31(lerp_trunc8(t0, t1, ar, dr));
        const __m128i g = clamp31(lerp_trunc8(t0, t1, ag, dg));
        const __m128i b = clamp31(lerp_trunc8(t0, t1, ab, db));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(mod + i), pack555(r, g, b));
    }
    if (i < n) span_mod_scalar(mod + i, L, R, tt + i, n - i);
}

// modulate of eight texels by eight colours (channels 0..31 each).
inline __m128i modulate8(__m128i t, __m128i mr, __m128i mg, __m128i mb) {
    const __m128i m5 = _mm_set1_epi16(31);
    const __m128i tr = _mm_and_si128(t, m5), tg = _mm_and_si128(_mm_srli_epi16(t, 5), m5),
                  tb = _mm_and_si128(_mm_srli_epi16(t, 10), m5);
    const __m128i r = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(mr, tr), 4), m5);
    const __m128i g = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(mg, tg), 4), m5);
    const __m128i b = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(mb, tb), 4), m5);
    return pack555(r, g, b);
}

// The textured write for one kind of write: Check the mask-check bit, Semi
// the blending mode of texels with bit 15 set (-1 none), Mod how texels are
// modulated (0 not at all, 1 by one colour, 2 by the colour of each pixel,
// 3 by the colour of each pixel given as rows of r, g and b channels
// kChunk apart).
template <bool Check, int Semi, int Mod>
void tex_put_k(uint16_t* d, const uint16_t* tex, const uint16_t* mod, int n, uint16_t mor, int mr, int mg, int mb) {
    constexpr int mod_stride = kChunk;
    const __m128i zero = _mm_setzero_si128(), bit15 = _mm_set1_epi16(short(0x8000));
    const __m128i low15 = _mm_set1_epi16(0x7FFF), vmor = _mm_set1_epi16(short(mor)), m5 = _mm_set1_epi16(31);
    const __m128i fr = _mm_set1_epi16(short(mr)), fg = _mm_set1_epi16(short(mg)), fb = _mm_set1_epi16(short(mb));
    auto put8 = [&](__m128i* p, const uint16_t* tx, const uint16_t* md) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tx));
        const __m128i back = _mm_loadu_si128(p);
        __m128i keep = _mm_cmpeq_epi16(t, zero);
        if constexpr (Check) keep = _mm_or_si128(keep, _mm_srai_epi16(back, 15));
        __m128i c;
        if constexpr (Mod == 0) {
            c = _mm_and_si128(t, low15);
        } else if constexpr (Mod == 2) {
            const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(md));
            c = modulate8(t, _mm_and_si128(m, m5), _mm_and_si128(_mm_srli_epi16(m, 5), m5),
                          _mm_and_si128(_mm_srli_epi16(m, 10), m5));
        } else if constexpr (Mod == 3) {
            c = modulate8(t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(md)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(md + mod_stride)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(md + 2 * mod_stride)));
        } else {
            c = modulate8(t, fr, fg, fb);
        }
        if constexpr (Semi >= 0) c = select16(_mm_srai_epi16(t, 15), blend8<Semi>(back, c), c);
        const __m128i o = _mm_or_si128(c, _mm_or_si128(_mm_and_si128(t, bit15), vmor));
        _mm_storeu_si128(p, select16(keep, back, o));
    };
    int i = 0;
    for (; i + 8 <= n; i += 8) put8(reinterpret_cast<__m128i*>(d + i), tex + i, Mod >= 2 ? mod + i : nullptr);
    if (i < n) {
        // The last pixels as eight, the lanes past the end transparent (and
        // for rows of channels, their lanes read from the rows as they are).
        const int rest = n - i;
        alignas(16) uint16_t last[8] = {}, lt[8] = {}, lm[8] = {};
        copy_tail(last, d + i, rest);
        copy_tail(lt, tex + i, rest);
        if constexpr (Mod == 2) copy_tail(lm, mod + i, rest);
        put8(reinterpret_cast<__m128i*>(last), lt, Mod == 3 ? mod + i : lm);
        copy_tail(d + i, last, rest);
    }
}

using TexPutFn = void (*)(uint16_t* d, const uint16_t* tex, const uint16_t* mod, int n, uint16_t mor, int mr, int mg,
                          int mb);

#define SW_TEX_PUT_MODS(C, S) {tex_put_k<C, S, 0>, tex_put_k<C, S, 1>, tex_put_k<C, S, 2>}
#define SW_TEX_PUT_SEMI(C)                                                                                 \
    {SW_TEX_PUT_MODS(C, -1), SW_TEX_PUT_MODS(C, 0), SW_TEX_PUT_MODS(C, 1), SW_TEX_PUT_MODS(C, 2), \
     SW_TEX_PUT_MODS(C, 3)}
constexpr TexPutFn kTexPut[2][5][3] = {SW_TEX_PUT_SEMI(false), SW_TEX_PUT_SEMI(true)};
#undef SW_TEX_PUT_SEMI
#undef SW_TEX_PUT_MODS

// The write for w modulated at each pixel by rows of channels (raw texels
// are not modulated).
inline TexPutFn tex_put_channels_for(const TexWrite& w) {
    static constexpr TexPutFn kChannels[2][5] = {
        {tex_put_k<false, -1, 3>, tex_put_k<false, 0, 3>, tex_put_k<false, 1, 3>, tex_put_k<false, 2, 3>,
         tex_put_k<false, 3, 3>},
        {tex_put_k<true, -1, 3>, tex_put_k<true, 0, 3>, tex_put_k<true, 1, 3>, tex_put_k<true, 2, 3>,
         tex_put_k<true, 3, 3>}};
    const int semi = w.semi ? (w.mode & 3) + 1 : 0;
    return w.raw ? kTexPut[w.check][semi][0] : kChannels[w.check][semi];
}

// The write for w, modulated by mod[i] or, without mod, by one colour:
// modulating by 16 in every channel leaves a texel as it is.
inline TexPutFn tex_put_for(const TexWrite& w, bool per_pixel, int mr, int mg, int mb) {
    const bool neutral = w.raw || (!per_pixel && mr == 16 && mg == 16 && mb == 16);
    return kTexPut[w.check][w.semi ? (w.mode & 3) + 1 : 0][neutral ? 0 : (per_pixel ? 2 : 1)];
}

void tex_put_v(uint16_t* d, const uint16_t* tex, const uint16_t* mod, int n, const TexWrite& w, int mr, int mg,
               int mb) {
    tex_put_for(w, mod != nullptr, mr, mg, mb)(d, tex, mod, n, w.mor, mr, mg, mb);
}

// Nearest texels: coordinates, window and VRAM word addresses four at a
// time, then the loads. A 4-bit span's sixteen CLUT entries are read once:
// every texel of a span is fetched before any of its pixels is written, so
// the copy holds what each read would give.
template <int Depth>
void fetch_nearest_v(uint16_t* out, const float* fu, const float* fv, int n, const uint16_t* vram, const TexSource& ts,
                     const Window& w) {
    if (n < 8) return fetch_nearest_t<Depth>(out, fu, fv, n, vram, ts, w);
    const __m128i ff = _mm_set1_epi32(0xFF), uand = _mm_set1_epi32(w.uand), uor = _mm_set1_epi32(w.uor),
                  vand = _mm_set1_epi32(w.vand), vor = _mm_set1_epi32(w.vor), bx = _mm_set1_epi32(ts.bx),
                  by = _mm_set1_epi32(ts.by), m511 = _mm_set1_epi32(511), m1023 = _mm_set1_epi32(1023);
    const uint16_t* clut_row = vram + size_t(ts.clut_y) * 1024;
    uint16_t clut16[16];
    if constexpr (Depth == 0)
        for (int k = 0; k < 16; ++k) clut16[k] = clut_row[(ts.clut_x + k) & 1023];
    alignas(16) int32_t idx[4], sh[4];
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i u = _mm_and_si128(_mm_cvttps_epi32(_mm_loadu_ps(fu + i)), ff);
        __m128i v = _mm_and_si128(_mm_cvttps_epi32(_mm_loadu_ps(fv + i)), ff);
        u = _mm_or_si128(_mm_and_si128(u, uand), uor);
        v = _mm_or_si128(_mm_and_si128(v, vand), vor);
        const __m128i row = _mm_slli_epi32(_mm_and_si128(_mm_add_epi32(by, v), m511), 10);
        __m128i col;
        if constexpr (Depth == 2) {
            col = u;
        } else if constexpr (Depth == 1) {
            col = _mm_srli_epi32(u, 1);
            _mm_store_si128(reinterpret_cast<__m128i*>(sh), _mm_slli_epi32(_mm_and_si128(u, _mm_set1_epi32(1)), 3));
        } else {
            col = _mm_srli_epi32(u, 2);
            _mm_store_si128(reinterpret_cast<__m128i*>(sh), _mm_slli_epi32(_mm_and_si128(u, _mm_set1_epi32(3)), 2));
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(idx),
                        _mm_add_epi32(row, _mm_and_si128(_mm_add_epi32(bx, col), m1023)));
        for (int k = 0; k < 4; ++k) {
            const uint16_t word = vram[idx[k]];
            if constexpr (Depth == 2)
                out[i + k] = word;
            else if constexpr (Depth == 1)
                out[i + k] = clut_row[(ts.clut_x + ((word >> sh[k]) & 0xFF)) & 1023];
            else
                out[i + k] = clut16[(word >> sh[k]) & 0xF];
        }
    }
    if (i < n) fetch_nearest_t<Depth>(out + i, fu + i, fv + i, n - i, vram, ts, w);
}

void fetch_v(uint16_t* out, const float* fu, const float* fv, int n, const uint16_t* vram, const TexSource& ts,
             const Window& w) {
    switch (ts.depth) {
        case 0: return fetch_nearest_v<0>(out, fu, fv, n, vram, ts, w);
        case 1: return fetch_nearest_v<1>(out, fu, fv, n, vram, ts, w);
        default: return fetch_nearest_v<2>(out, fu, fv, n, vram, ts, w);
    }
}

// Whether no VRAM word in columns x..x+n-1 (x + n <= 1024) of rows y0..y1
// is one the texel fetch of ts can read (the page or the CLUT).
bool rows_clear_of_texture(int x, int y0, int y1, int n, const TexSource& ts) {
    // Columns c0..c0+w-1, wrapping at 1024.
    auto hits = [&](int c0, int w) {
        const int e = c0 + w;
        if (x < std::min(e, 1024) && c0 < x + n) return true;
        return e > 1024 && x < e - 1024;
    };
    if (y0 < ts.by + 256 && y1 >= ts.by && hits(ts.bx, 64 << ts.depth)) return false;
    if (ts.depth < 2 && ts.clut_y >= y0 && ts.clut_y <= y1 && hits(ts.clut_x, ts.depth ? 256 : 16)) return false;
    return true;
}

// Whether none of the n pixels at d is a VRAM word the texel fetch of ts can
// read; a span that is not in VRAM at all is clear.
bool clear_of_texture(const uint16_t* d, int n, const uint16_t* vram, const TexSource& ts) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(d), base = reinterpret_cast<uintptr_t>(vram);
    if (at < base || at >= base + 1024 * 512 * sizeof(uint16_t)) return true;
    const size_t off = (at - base) / sizeof(uint16_t);
    const int y = int(off / 1024), x = int(off % 1024);
    if (x + n > 1024) return false;
    return rows_clear_of_texture(x, y, y, n, ts);
}

// Whether an affine span's texels can be read by page word index without a
// wrap: a page's rows never wrap (by + v < 512), nor a 4-bit page's 64
// columns (bx <= 960); an 8-bit or 15-bit page wraps at the VRAM's right
// edge unless it starts far enough from it.
inline bool page_unwrapped(const TexSource& ts) { return ts.bx + (64 << ts.depth) <= 1024; }

// Affine spans a chunk at a time in three passes, each a loop of independent
// steps: coordinates to each texel's page word index and shift (u and v in
// 16-bit lanes, one multiply-add per four indices) with, when shaded, the
// modulation colours from the same span parameters; then one word (and one
// CLUT entry) per texel; then the textured write. Only for spans clear of
// the texture whose page does not wrap; the fetch order cannot change a
// texel.
template <int Depth, bool Win, bool Shaded>
void tex_span_affine_v(uint16_t* d, int x, int n, int xl, int xr, const TexCoords& c, const float* L, const float* R,
                       const uint16_t* vram, const TexSource& ts, const Window& win, const TexWrite& w, int mr, int mg,
                       int mb) {
    const __m128i ff = _mm_set1_epi32(0xFF), zero = _mm_setzero_si128();
    const __m128i uand = _mm_set1_epi16(short(win.uand)), uor = _mm_set1_epi16(short(win.uor)),
                  vand = _mm_set1_epi16(short(win.vand)), vor = _mm_set1_epi16(short(win.vor));
    const __m128i row_col = _mm_set1_epi32(1 | (1024 << 16));
    const __m128 au = _mm_set1_ps(c.lu), du = _mm_set1_ps(c.ru - c.lu), av = _mm_set1_ps(c.lv),
                 dv = _mm_set1_ps(c.rv - c.lv);
    __m128 ar{}, ag{}, ab{}, dr{}, dg{}, db{};
    if constexpr (Shaded) {
        ar = _mm_set1_ps(L[0]);
        ag = _mm_set1_ps(L[1]);
        ab = _mm_set1_ps(L[2]);
        dr = _mm_set1_ps(R[0] - L[0]);
        dg = _mm_set1_ps(R[1] - L[1]);
        db = _mm_set1_ps(R[2] - L[2]);
    }
    const bool flat_t = xr == xl;
    const __m128 span = _mm_set1_ps(float(xr - xl));
    const uint16_t* page = vram + size_t(ts.by) * 1024 + size_t(ts.bx);
    const uint16_t* clut_row = vram + size_t(ts.clut_y) * 1024;
    const int clut_x = ts.clut_x;
    // The CLUT from its first entry, copied where it wraps at the VRAM's
    // right edge.
    constexpr int kClut = Depth == 1 ? 256 : 16;
    alignas(16) uint16_t clut_copy[Depth == 2 ? 1 : kClut];
    const uint16_t* clut = clut_copy;
    if constexpr (Depth == 0) {
        if (clut_x <= 1024 - 16) {
            const __m128i* src = reinterpret_cast<const __m128i*>(clut_row + clut_x);
            _mm_store_si128(reinterpret_cast<__m128i*>(clut_copy), _mm_loadu_si128(src));
            _mm_store_si128(reinterpret_cast<__m128i*>(clut_copy + 8), _mm_loadu_si128(src + 1));
        } else {
            for (int k = 0; k < 16; ++k) clut_copy[k] = clut_row[(clut_x + k) & 1023];
        }
    } else if constexpr (Depth == 1) {
        if (clut_x <= 1024 - 256)
            clut = clut_row + clut_x;
        else
            for (int k = 0; k < 256; ++k) clut_copy[k] = clut_row[(clut_x + k) & 1023];
    }
    auto span_t4 = [&](__m128i k) { return flat_t ? _mm_set1_ps(1.0f) : _mm_div_ps(_mm_cvtepi32_ps(k), span); };
    auto coord8 = [&](__m128 t0, __m128 t1, __m128 a, __m128 dd) {
        return _mm_packs_epi32(_mm_and_si128(_mm_cvttps_epi32(_mm_add_ps(a, _mm_mul_ps(t0, dd))), ff),
                               _mm_and_si128(_mm_cvttps_epi32(_mm_add_ps(a, _mm_mul_ps(t1, dd))), ff));
    };
    const __m128i step = _mm_set_epi32(3, 2, 1, 0), four = _mm_set1_epi32(4);
    alignas(16) int32_t word_at[kChunk];
    alignas(16) uint8_t shift_of[kChunk];
    alignas(16) uint16_t tex[kChunk];
    // Shaded: the modulation colours as three rows of channels, r, g and b,
    // the form the write multiplies by.
    alignas(16) uint16_t mod[Shaded ? 3 * kChunk : 1];
    const TexPutFn put = Shaded ? tex_put_channels_for(w) : tex_put_for(w, false, mr, mg, mb);
    __m128i k0 = _mm_add_epi32(_mm_set1_epi32(x - xl), step);
    const __m128i eight = _mm_set1_epi32(8);
    for (int i0 = 0; i0 < n; i0 += kChunk) {
        const int m = std::min(kChunk, n - i0);
        // Whole groups of eight: the lanes past the span's end are computed
        // and never read.
        for (int i = 0; i < m; i += 8, k0 = _mm_add_epi32(k0, eight)) {
            const __m128 t0 = span_t4(k0), t1 = span_t4(_mm_add_epi32(k0, four));
            __m128i u = coord8(t0, t1, au, du), v = coord8(t0, t1, av, dv);
            if constexpr (Win) {
                u = _mm_or_si128(_mm_and_si128(u, uand), uor);
                v = _mm_or_si128(_mm_and_si128(v, vand), vor);
            }
            __m128i col = u;
            if constexpr (Depth == 0) {
                col = _mm_srli_epi16(u, 2);
                const __m128i sh = _mm_slli_epi16(_mm_and_si128(u, _mm_set1_epi16(3)), 2);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(shift_of + i), _mm_packus_epi16(sh, zero));
            } else if constexpr (Depth == 1) {
                col = _mm_srli_epi16(u, 1);
                const __m128i sh = _mm_slli_epi16(_mm_and_si128(u, _mm_set1_epi16(1)), 3);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(shift_of + i), _mm_packus_epi16(sh, zero));
            }
            _mm_store_si128(reinterpret_cast<__m128i*>(word_at + i),
                            _mm_madd_epi16(_mm_unpacklo_epi16(col, v), row_col));
            _mm_store_si128(reinterpret_cast<__m128i*>(word_at + i + 4),
                            _mm_madd_epi16(_mm_unpackhi_epi16(col, v), row_col));
            if constexpr (Shaded) {
                const __m128i r = clamp31(lerp_trunc8(t0, t1, ar, dr));
                const __m128i g = clamp31(lerp_trunc8(t0, t1, ag, dg));
                const __m128i b = clamp31(lerp_trunc8(t0, t1, ab, db));
                _mm_store_si128(reinterpret_cast<__m128i*>(mod + i), r);
                _mm_store_si128(reinterpret_cast<__m128i*>(mod + kChunk + i), g);
                _mm_store_si128(reinterpret_cast<__m128i*>(mod + 2 * kChunk + i), b);
            }
        }
        if constexpr (Depth == 0)
            for (int i = 0; i < m; ++i) tex[i] = clut[(page[word_at[i]] >> shift_of[i]) & 0xF];
        else if constexpr (Depth == 1)
            for (int i = 0; i < m; ++i) tex[i] = clut[(page[word_at[i]] >> shift_of[i]) & 0xFF];
        else
            for (int i = 0; i < m; ++i) tex[i] = page[word_at[i]];
        put(d + i0, tex, Shaded ? mod : nullptr, m, w.mor, mr, mg, mb);
    }
}

// ---- spans along one page row ----
//
// When v is the same at every pixel of a span (sprites, rectangles drawn as
// quads, any span whose ends share v), every texel comes from one row of the
// page: u alone picks it. The u of each pixel is computed as above; the
// texels are then read by u from a row of texel colours (a 15-bit page row
// as it stands, a 4-bit row decoded over the u the span uses) or through the
// CLUT (8-bit), and eight pixels whose u step by exactly one are one load.

// The 4-bit CLUT as texel pairs by page byte (the low nibble is the even u),
// for the CLUT the last span used: every span compares its sixteen CLUT words
// with the ones the pairs were made from, so no write to VRAM under a CLUT
// can leave stale pairs behind.
struct ClutPairs {
    alignas(16) uint32_t pair[256];
    alignas(16) uint16_t clut[16];
    bool valid;
};
ClutPairs s_pairs;

const uint32_t* clut_pairs(const uint16_t* clut16) {
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(clut16)),
                  b = _mm_load_si128(reinterpret_cast<const __m128i*>(clut16 + 8));
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi16(a, _mm_load_si128(reinterpret_cast<const __m128i*>(s_pairs.clut))),
                                       _mm_cmpeq_epi16(b, _mm_load_si128(reinterpret_cast<const __m128i*>(s_pairs.clut + 8))));
    if (s_pairs.valid && _mm_movemask_epi8(same) == 0xFFFF) return s_pairs.pair;
    _mm_store_si128(reinterpret_cast<__m128i*>(s_pairs.clut), a);
    _mm_store_si128(reinterpret_cast<__m128i*>(s_pairs.clut + 8), b);
    for (int h = 0; h < 16; ++h) {
        const __m128i hi = _mm_set1_epi16(short(clut16[h]));
        __m128i* p = reinterpret_cast<__m128i*>(s_pairs.pair + h * 16);
        _mm_store_si128(p, _mm_unpacklo_epi16(a, hi));
        _mm_store_si128(p + 1, _mm_unpackhi_epi16(a, hi));
        _mm_store_si128(p + 2, _mm_unpacklo_epi16(b, hi));
        _mm_store_si128(p + 3, _mm_unpackhi_epi16(b, hi));
    }
    s_pairs.valid = true;
    return s_pairs.pair;
}

// Eight texels f(u) of eight u.
template <class F>
[[gnu::always_inline]] inline __m128i gather8(__m128i u, F f) {
    __m128i t = _mm_cvtsi32_si128(f(_mm_extract_epi16(u, 0)));
    t = _mm_insert_epi16(t, f(_mm_extract_epi16(u, 1)), 1);
    t = _mm_insert_epi16(t, f(_mm_extract_epi16(u, 2)), 2);
    t = _mm_insert_epi16(t, f(_mm_extract_epi16(u, 3)), 3);
    t = _mm_insert_epi16(t, f(_mm_extract_epi16(u, 4)), 4);
    t = _mm_insert_epi16(t, f(_mm_extract_epi16(u, 5)), 5);
    t = _mm_insert_epi16(t, f(_mm_extract_epi16(u, 6)), 6);
    return _mm_insert_epi16(t, f(_mm_extract_epi16(u, 7)), 7);
}

// The u of each pixel before the wrap to the page: only growing or only
// shrinking along a span, so its first and last pixel bound every other.
struct RowReach {
    bool known;  // false: anywhere in the page (a texture window)
    int first, last;
};

// The CLUT as a span along a page row reads it: 8-bit from its first entry
// (copied where it wraps at the VRAM's right edge), 4-bit as sixteen words
// and their pairs. Taken again after anything may have written over it.
template <int Depth>
struct RowClut {
    const uint16_t* clut;
    const uint32_t* pairs;
    alignas(16) uint16_t copy[Depth == 1 ? 256 : 16];

    void take(const uint16_t* vram, const TexSource& ts) {
        const uint16_t* clut_row = vram + size_t(ts.clut_y) * 1024;
        clut = clut_row + ts.clut_x;
        if constexpr (Depth == 1) {
            if (ts.clut_x > 1024 - 256) {
                for (int k = 0; k < 256; ++k) copy[k] = clut_row[(ts.clut_x + k) & 1023];
                clut = copy;
            }
        } else if constexpr (Depth == 0) {
            if (ts.clut_x <= 1024 - 16) {
                const __m128i* from = reinterpret_cast<const __m128i*>(clut);
                _mm_store_si128(reinterpret_cast<__m128i*>(copy), _mm_loadu_si128(from));
                _mm_store_si128(reinterpret_cast<__m128i*>(copy + 8), _mm_loadu_si128(from + 1));
            } else {
                for (int k = 0; k < 16; ++k) copy[k] = clut_row[(ts.clut_x + k) & 1023];
            }
            pairs = clut_pairs(copy);
        }
    }
};

// The texels of a span along page row v (after the window), for spans clear
// of the texture, as the 4-bit kernel above. u8(i) gives the final u of
// pixels i..i+7 (whole groups of eight: the lanes past the span's end are
// computed and their texels dropped). Plain: texels written as they are (raw
// or modulated by 16, opaque, no mask check), with the write done here eight
// pixels at a time; otherwise the texels of a chunk go through the textured
// write.
template <int Depth, bool Plain, class U>
[[gnu::always_inline]] inline void row_span(uint16_t* d, int n, U&& u8, const RowReach& reach, bool try_run, int v,
                                            const uint16_t* vram, const TexSource& ts, const RowClut<Depth>& rc,
                                            const TexWrite& w, int mr, int mg, int mb) {
    const uint16_t* row = vram + size_t((ts.by + v) & 511) * 1024;
    // The page row from its first word, copied where it wraps at the VRAM's
    // right edge.
    constexpr int kWords = 64 << Depth;
    alignas(16) uint16_t wrapped[kWords];
    const uint16_t* page = row + ts.bx;
    if (ts.bx + kWords > 1024) {
        for (int k = 0; k < kWords; ++k) wrapped[k] = row[(ts.bx + k) & 1023];
        page = wrapped;
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(page);
    [[maybe_unused]] const uint16_t* clut = rc.clut;
    [[maybe_unused]] const uint16_t* clut_copy = rc.copy;
    // 4-bit: the texels of the u the span reaches, decoded by page byte into
    // a row of colours, unless there are far more of them than pixels.
    alignas(16) uint16_t decoded[Depth == 0 ? 256 : 8];
    const uint16_t* src = page;
    [[maybe_unused]] bool direct4 = false;
    if constexpr (Depth == 0) {
        int lo = 0, hi = 255;
        if (reach.known) {
            const int u0 = std::min(reach.first, reach.last), u1 = std::max(reach.first, reach.last);
            if (u0 > -(1 << 24) && u1 < (1 << 24) && u1 - u0 < 255) {
                lo = u0 & 0xFF;
                hi = u1 & 0xFF;
            }
        }
        const int texels = hi >= lo ? hi - lo + 1 : 257 + hi - lo;
        direct4 = texels > 2 * n + 32;
        if (!direct4) {
            const uint32_t* pairs = rc.pairs;
            auto decode = [&](int b0, int b1) {
                for (int j = b0 >> 1; j <= b1 >> 1; ++j) std::memcpy(decoded + 2 * j, pairs + bytes[j], 4);
            };
            if (hi >= lo) {
                decode(lo, hi);
            } else {
                decode(lo, 255);
                decode(0, hi);
            }
            src = decoded;
        }
    }
    const __m128i lane = _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0);
    auto texels8 = [&](__m128i u) {
        if constexpr (Depth == 1) {
            return gather8(u, [&](int k) { return int(clut[bytes[k]]); });
        } else {
            if constexpr (Depth == 0) {
                if (direct4)
                    return gather8(u, [&](int k) { return int(clut_copy[(page[k >> 2] >> ((k & 3) * 4)) & 0xF]); });
            }
            const int u0 = _mm_cvtsi128_si32(u) & 0xFFFF;
            if (try_run &&
                _mm_movemask_epi8(_mm_cmpeq_epi16(u, _mm_add_epi16(_mm_set1_epi16(short(u0)), lane))) == 0xFFFF)
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + u0));
            return gather8(u, [&](int k) { return int(src[k]); });
        }
    };
    // The u of the last group with the lanes past the end set to the first
    // lane's, which the decoded row holds.
    auto last_u8 = [&](int i, int rest) {
        const __m128i u = u8(i);
        return select16(_mm_cmpgt_epi16(_mm_set1_epi16(short(rest)), lane), u,
                        _mm_shuffle_epi32(_mm_shufflelo_epi16(u, 0), 0));
    };
    if constexpr (Plain) {
        const __m128i vmor = _mm_set1_epi16(short(w.mor)), zero = _mm_setzero_si128();
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            __m128i* p = reinterpret_cast<__m128i*>(d + i);
            const __m128i t = texels8(u8(i)), back = _mm_loadu_si128(p);
            _mm_storeu_si128(p, select16(_mm_cmpeq_epi16(t, zero), back, _mm_or_si128(t, vmor)));
        }
        if (i < n) {
            const int rest = n - i;
            alignas(16) uint16_t last[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(last), texels8(last_u8(i, rest)));
            for (int k = 0; k < rest; ++k)
                if (last[k]) d[i + k] = uint16_t(last[k] | w.mor);
        }
    } else {
        alignas(16) uint16_t tex[kChunk];
        for (int i0 = 0; i0 < n; i0 += kChunk) {
            const int m = std::min(kChunk, n - i0);
            for (int i = 0; i < m; i += 8)
                _mm_store_si128(reinterpret_cast<__m128i*>(tex + i),
                                texels8(i + 8 > m ? last_u8(i0 + i, m - i) : u8(i0 + i)));
            tex_put_v(d + i0, tex, nullptr, m, w, mr, mg, mb);
        }
    }
}

// An affine span whose v is the same at every pixel.
template <int Depth, bool Win, bool Plain>
void tex_span_row_v(uint16_t* d, int x, int n, int xl, int xr, const TexCoords& c, const uint16_t* vram,
                    const TexSource& ts, const Window& win, const TexWrite& w, int mr, int mg, int mb) {
    const __m128i ff = _mm_set1_epi32(0xFF);
    const __m128i uand = _mm_set1_epi16(short(win.uand)), uor = _mm_set1_epi16(short(win.uor));
    const __m128 au = _mm_set1_ps(c.lu), du = _mm_set1_ps(c.ru - c.lu);
    const bool flat_t = xr == xl;
    const __m128 span = _mm_set1_ps(float(xr - xl));
    // v = lv + t * (rv - lv): rv - lv is 0 unless t is 1 everywhere.
    int v = _mm_cvtt_ss2si(_mm_add_ss(_mm_set_ss(c.lv), _mm_mul_ss(_mm_set_ss(flat_t ? 1.0f : 0.0f),
                                                                    _mm_set_ss(c.rv - c.lv)))) & 0xFF;
    if constexpr (Win) v = (v & win.vand) | win.vor;
    auto span_t4 = [&](__m128i k) { return flat_t ? _mm_set1_ps(1.0f) : _mm_div_ps(_mm_cvtepi32_ps(k), span); };
    const __m128i step = _mm_set_epi32(3, 2, 1, 0), four = _mm_set1_epi32(4);
    auto raw_u8 = [&](int i, __m128i& a, __m128i& b) {
        const __m128i k0 = _mm_add_epi32(_mm_set1_epi32(x + i - xl), step);
        a = _mm_cvttps_epi32(_mm_add_ps(au, _mm_mul_ps(span_t4(k0), du)));
        b = _mm_cvttps_epi32(_mm_add_ps(au, _mm_mul_ps(span_t4(_mm_add_epi32(k0, four)), du)));
    };
    auto u8 = [&](int i) {
        __m128i a, b;
        raw_u8(i, a, b);
        __m128i u = _mm_packs_epi32(_mm_and_si128(a, ff), _mm_and_si128(b, ff));
        if constexpr (Win) u = _mm_or_si128(_mm_and_si128(u, uand), uor);
        return u;
    };
    RowReach reach{!Win, 0, 0};
    if (!Win && Depth == 0) {
        __m128i a, b;
        raw_u8(0, a, b);
        reach.first = _mm_cvtsi128_si32(a);
        raw_u8(n - 1, a, b);
        reach.last = _mm_cvtsi128_si32(a);
    }
    // Eight u one apart are looked for only where u steps by about one.
    const float du_span = c.ru - c.lu, span_f = float(xr - xl);
    const bool try_run = !flat_t && std::fabs(du_span - span_f) * 16.0f <= span_f;
    RowClut<Depth> rc;
    rc.take(vram, ts);
    row_span<Depth, Plain>(d, n, u8, reach, try_run, v, vram, ts, rc, w, mr, mg, mb);
}

// The rows of a textured rectangle, each clear of the texture or drawn as
// the scalar kernel draws it.
template <int Depth, bool Win, bool Plain>
void rect_v(const RectRows& rr, const uint16_t* vram, const TexSource& ts, const Window& win, const TexWrite& w,
            int mr, int mg, int mb) {
    const int n = rr.n, col = rr.col, u = rr.u, s = rr.s;
    const __m128i ff = _mm_set1_epi32(0xFF), ff16 = _mm_set1_epi16(0xFF);
    const __m128i uand = _mm_set1_epi16(short(win.uand)), uor = _mm_set1_epi16(short(win.uor));
    const __m128i lane = _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i step = _mm_set_epi32(3, 2, 1, 0), four = _mm_set1_epi32(4), vu = _mm_set1_epi32(u);
    // A whole number below 2^24 divided by s in floats and truncated is the
    // whole quotient.
    const __m128 fs = _mm_set1_ps(float(s));
    auto u8 = [&](int i) {
        __m128i uu;
        if (s == 1) {
            uu = _mm_and_si128(_mm_add_epi16(_mm_set1_epi16(short(u + col + i)), lane), ff16);
        } else {
            const __m128i k0 = _mm_add_epi32(_mm_set1_epi32(col + i), step);
            const __m128i a = _mm_add_epi32(vu, _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(k0), fs)));
            const __m128i b =
                _mm_add_epi32(vu, _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_add_epi32(k0, four)), fs)));
            uu = _mm_packs_epi32(_mm_and_si128(a, ff), _mm_and_si128(b, ff));
        }
        if constexpr (Win) uu = _mm_or_si128(_mm_and_si128(uu, uand), uor);
        return uu;
    };
    const RowReach reach{!Win, u + col / s, u + (col + n - 1) / s};
    // Rows that all miss the page and the CLUT need no check of their own.
    const uintptr_t at = reinterpret_cast<uintptr_t>(rr.d), base = reinterpret_cast<uintptr_t>(vram);
    bool all_clear = at < base || at >= base + 1024 * 512 * sizeof(uint16_t);
    if (!all_clear && rr.stride == 1024) {
        const size_t off = (at - base) / sizeof(uint16_t);
        const int y0 = int(off / 1024), x0 = int(off % 1024);
        all_clear = x0 + n <= 1024 && y0 + rr.rows <= 512 && rows_clear_of_texture(x0, y0, y0 + rr.rows - 1, n, ts);
    }
    RowClut<Depth> rc;
    bool taken = false;
    uint16_t tex[kChunk];
    for (int r = 0; r < rr.rows; ++r) {
        uint16_t* d = rr.d + size_t(r) * rr.stride;
        int v = (rr.v + (rr.row0 + r) / s) & 0xFF;
        if (!all_clear && !clear_of_texture(d, n, vram, ts)) {
            for (int i = 0; i < n; i += kChunk) {
                const int m = std::min(kChunk, n - i);
                rect_fetch_scalar(tex, col + i, m, u, s, v, vram, ts, win);
                tex_put_v(d + i, tex, nullptr, m, w, mr, mg, mb);
            }
            taken = false;  // the row may have written over the CLUT
            continue;
        }
        if (!taken) {
            rc.take(vram, ts);
            taken = true;
        }
        if constexpr (Win) v = (v & win.vand) | win.vor;
        row_span<Depth, Plain>(d, n, u8, reach, s == 1, v, vram, ts, rc, w, mr, mg, mb);
    }
}

// The affine kernels by texture depth, window and shading.
using AffineFn = void (*)(uint16_t*, int, int, int, int, const TexCoords&, const float*, const float*,
                          const uint16_t*, const TexSource&, const Window&, const TexWrite&, int, int, int);
// A kernel template's instances by texture depth, window and its last switch.
#define SWR_KERNEL_TABLE(k)                                                                     \
    {{{k<0, false, false>, k<0, false, true>}, {k<0, true, false>, k<0, true, true>}},          \
     {{k<1, false, false>, k<1, false, true>}, {k<1, true, false>, k<1, true, true>}},          \
     {{k<2, false, false>, k<2, false, true>}, {k<2, true, false>, k<2, true, true>}}}
constexpr AffineFn kAffine[3][2][2] = SWR_KERNEL_TABLE(tex_span_affine_v);

void tex_span_v(uint16_t* d, int x, int n, int xl, int xr, const TexCoords& c, const uint16_t* vram,
                const TexSource& ts, const Window& win, const TexWrite& w, int mr, int mg, int mb) {
    const bool clear = clear_of_texture(d, n, vram, ts);
    const bool windowed = win.uand != 0xFF || win.uor || win.vand != 0xFF || win.vor;
    if (clear && (xr == xl || c.lv == c.rv)) {
        static constexpr TexSpanFn kRow[3][2][2] = SWR_KERNEL_TABLE(tex_span_row_v);
        const bool plain = (w.raw || (mr == 16 && mg == 16 && mb == 16)) && !w.semi && !w.check;
        return kRow[ts.depth][windowed][plain](d, x, n, xl, xr, c, vram, ts, win, w, mr, mg, mb);
    }
    if (clear && page_unwrapped(ts)) {
        return kAffine[ts.depth][windowed][0](d, x, n, xl, xr, c, nullptr, nullptr, vram, ts, win, w, mr, mg, mb);
    }
    // The separate kernels a chunk at a time, each chunk's texels first as
    // the scalar kernels read them (the span may lie on its own texture).
    tex_span_chunks<span_t_v, lerp_v, fetch_v, mod_v, tex_put_v, false>(d, x, n, xl, xr, c, nullptr, nullptr, vram, ts,
                                                                         win, w, mr, mg, mb);
}
#undef SWR_KERNEL_TABLE

void tex_shaded_v(uint16_t* d, int x, int n, int xl, int xr, const TexCoords& c, const float L[3], const float R[3],
                  const uint16_t* vram, const TexSource& ts, const Window& win, const TexWrite& w) {
    if (page_unwrapped(ts) && clear_of_texture(d, n, vram, ts)) {
        const bool windowed = win.uand != 0xFF || win.uor || win.vand != 0xFF || win.vor;
        return kAffine[ts.depth][windowed][1](d, x, n, xl, xr, c, L, R, vram, ts, win, w, 0, 0, 0);
    }
    // The separate kernels a chunk at a time, each chunk's texels first.
    tex_span_chunks<span_t_v, lerp_v, fetch_v, mod_v, tex_put_v, true>(d, x, n, xl, xr, c, L, R, vram, ts, win, w, 0, 0,
                                                                        0);
}

void rect_rows_v(const RectRows& rr, const uint16_t* vram, const TexSource& ts, const Window& win, const TexWrite& w,
                 int mr, int mg, int mb) {
    static constexpr RectFn kRect[3][2][2] = {
        {{rect_v<0, false, false>, rect_v<0, false, true>}, {rect_v<0, true, false>, rect_v<0, true, true>}},
        {{rect_v<1, false, false>, rect_v<1, false, true>}, {rect_v<1, true, false>, rect_v<1, true, true>}},
        {{rect_v<2, false, false>, rect_v<2, false, true>}, {rect_v<2, true, false>, rect_v<2, true, true>}}};
    const bool windowed = win.uand != 0xFF || win.uor || win.vand != 0xFF || win.vor;
    const bool plain = (w.raw || (mr == 16 && mg == 16 && mb == 16)) && !w.semi && !w.check;
    kRect[ts.depth][windowed][plain](rr, vram, ts, win, w, mr, mg, mb);
}

// ---- bilinear texels ----

// Products of 32-bit lanes whose values lie in 0..32767.
inline __m128i mul_small(__m128i a, __m128i b) { return _mm_madd_epi16(a, b); }

// x < lo ? lo : (x > hi ? hi : x) of four lanes.
inline __m128i clamp4(__m128i x, __m128i lo, __m128i hi) {
    const __m128i below = _mm_cmplt_epi32(x, lo);
    return select16(below, lo, select16(_mm_cmpgt_epi32(x, hi), hi, x));
}

// Four texels at (u, v) (wrapped to the page, before the window).
template <int Depth>
[[gnu::always_inline]] inline __m128i fetch4(__m128i u, __m128i v, const uint16_t* vram, const TexSource& ts,
                                             const Window& w, const uint16_t* clut_row) {
    u = _mm_or_si128(_mm_and_si128(u, _mm_set1_epi32(w.uand)), _mm_set1_epi32(w.uor));
    v = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi32(w.vand)), _mm_set1_epi32(w.vor));
    const __m128i row = _mm_slli_epi32(_mm_and_si128(_mm_add_epi32(_mm_set1_epi32(ts.by), v), _mm_set1_epi32(511)), 10);
    __m128i col = u, sh = _mm_setzero_si128();
    if constexpr (Depth == 1) {
        col = _mm_srli_epi32(u, 1);
        sh = _mm_slli_epi32(_mm_and_si128(u, _mm_set1_epi32(1)), 3);
    } else if constexpr (Depth == 0) {
        col = _mm_srli_epi32(u, 2);
        sh = _mm_slli_epi32(_mm_and_si128(u, _mm_set1_epi32(3)), 2);
    }
    alignas(16) int32_t idx[4], shift[4], t[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(idx),
                    _mm_add_epi32(row, _mm_and_si128(_mm_add_epi32(_mm_set1_epi32(ts.bx), col), _mm_set1_epi32(1023))));
    _mm_store_si128(reinterpret_cast<__m128i*>(shift), sh);
    for (int k = 0; k < 4; ++k) {
        const uint16_t word = vram[idx[k]];
        if constexpr (Depth == 2)
            t[k] = word;
        else
            t[k] = clut_row[(ts.clut_x + ((word >> shift[k]) & (Depth ? 0xFF : 0xF))) & 1023];
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(t));
}

// bilinear_t of four pixels at a time: the same coordinate steps in floats,
// and the weighted sums as bv * (bu * c00 + au * c10) + av * (bu * c01 +
// au * c11), the scalar sum regrouped. A channel sum r is at most 31 times
// the weight total w <= 65536, so r / w in floats truncates to the whole
// quotient (r / w is either whole or at least 1 / w from the next whole
// number, far more than its rounding error), which is r >> 16 when w is
// 65536.
template <int Depth>
void bilinear_v_t(uint16_t* out, const float* fu, const float* fv, int n, const uint16_t* vram, const TexSource& ts,
                  const Window& w, const int lim[4], float shift) {
    const bool limit = !ts.window;
    const __m128 vshift = _mm_set1_ps(shift), k256 = _mm_set1_ps(256.0f);
    const __m128i ff = _mm_set1_epi32(0xFF), c128 = _mm_set1_epi32(128), c256 = _mm_set1_epi32(256),
                  one = _mm_set1_epi32(1), m5 = _mm_set1_epi32(31), zero = _mm_setzero_si128();
    const __m128i ulo = _mm_set1_epi32(lim[0]), vlo = _mm_set1_epi32(lim[1]), uhi = _mm_set1_epi32(lim[2]),
                  vhi = _mm_set1_epi32(lim[3]);
    const uint16_t* clut_row = vram + size_t(ts.clut_y) * 1024;
    auto floor4 = [&](__m128 f, __m128i& whole, __m128i& frac) {
        const __m128i i = _mm_cvttps_epi32(f);
        whole = _mm_add_epi32(i, _mm_castps_si128(_mm_cmplt_ps(f, _mm_cvtepi32_ps(i))));
        frac = _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(f, _mm_cvtepi32_ps(whole)), k256));
    };
    auto weight = [&](__m128i frac) {
        __m128i a = _mm_sub_epi32(frac, c128);
        const __m128i sign = _mm_srai_epi32(a, 31);
        a = _mm_sub_epi32(_mm_xor_si128(a, sign), sign);
        return select16(_mm_cmpgt_epi32(a, c128), c128, a);
    };
    auto neighbour = [&](__m128i at, __m128i frac) {
        const __m128i down = _mm_cmplt_epi32(frac, c128);
        return _mm_and_si128(_mm_add_epi32(at, select16(down, _mm_set1_epi32(-1), one)), ff);
    };
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i iu, iv, fx, fy;
        floor4(_mm_add_ps(_mm_loadu_ps(fu + i), vshift), iu, fx);
        floor4(_mm_add_ps(_mm_loadu_ps(fv + i), vshift), iv, fy);
        __m128i u = _mm_and_si128(iu, ff), v = _mm_and_si128(iv, ff);
        if (limit) {
            u = clamp4(u, ulo, uhi);
            v = clamp4(v, vlo, vhi);
        }
        __m128i un = neighbour(u, fx), vn = neighbour(v, fy);
        if (limit) {
            un = clamp4(un, ulo, uhi);
            vn = clamp4(vn, vlo, vhi);
        }
        const __m128i c00 = fetch4<Depth>(u, v, vram, ts, w, clut_row);
        const __m128i c10 = fetch4<Depth>(un, v, vram, ts, w, clut_row);
        const __m128i c01 = fetch4<Depth>(u, vn, vram, ts, w, clut_row);
        const __m128i c11 = fetch4<Depth>(un, vn, vram, ts, w, clut_row);
        const __m128i au = weight(fx), av = weight(fy);
        const __m128i bu = _mm_sub_epi32(c256, au), bv = _mm_sub_epi32(c256, av);
        auto sum = [&](__m128i x00, __m128i x10, __m128i x01, __m128i x11) {
            return _mm_add_epi32(mul_small(bv, _mm_add_epi32(mul_small(bu, x00), mul_small(au, x10))),
                                 mul_small(av, _mm_add_epi32(mul_small(bu, x01), mul_small(au, x11))));
        };
        auto nonzero = [&](__m128i c) { return _mm_andnot_si128(_mm_cmpeq_epi32(c, zero), one); };
        const __m128i total = sum(one, nonzero(c10), nonzero(c01), nonzero(c11));
        auto bit15 = [&](__m128i c) { return _mm_srli_epi32(c, 15); };
        const __m128i semi = sum(bit15(c00), bit15(c10), bit15(c01), bit15(c11));
        const __m128 ftotal = _mm_cvtepi32_ps(total);
        auto channel = [&](int at) {
            auto ch = [&](__m128i c) { return _mm_and_si128(_mm_srli_epi32(c, at), m5); };
            const __m128i s = sum(ch(c00), ch(c10), ch(c01), ch(c11));
            return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(s), ftotal));
        };
        __m128i o = _mm_or_si128(channel(0), _mm_or_si128(_mm_slli_epi32(channel(5), 5), _mm_slli_epi32(channel(10), 10)));
        // 2 * semi >= total: the bit-15 texels hold at least half the weight.
        o = _mm_or_si128(o, _mm_andnot_si128(_mm_cmpgt_epi32(total, _mm_slli_epi32(semi, 1)), _mm_set1_epi32(0x8000)));
        o = _mm_andnot_si128(_mm_cmpeq_epi32(c00, zero), o);
        // Sign-extended from 16 bits so that the signed pack keeps every word.
        o = _mm_srai_epi32(_mm_slli_epi32(o, 16), 16);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(o, o));
    }
    if (i < n) bilinear_run_t<Depth>(out + i, fu + i, fv + i, n - i, vram, ts, w, lim, shift);
}

void bilinear_v(uint16_t* out, const float* fu, const float* fv, int n, const uint16_t* vram, const TexSource& ts,
                const Window& w, const int lim[4], float shift) {
    switch (ts.depth) {
        case 0: return bilinear_v_t<0>(out, fu, fv, n, vram, ts, w, lim, shift);
        case 1: return bilinear_v_t<1>(out, fu, fv, n, vram, ts, w, lim, shift);
        default: return bilinear_v_t<2>(out, fu, fv, n, vram, ts, w, lim, shift);
    }
}

bool s_force_scalar = false;

// ---- the start-up check ----

uint32_t s_rng;
uint32_t next_rand() {
    s_rng = s_rng * 1664525u + 1013904223u;
    return s_rng >> 8;
}

// The first failing kernel's name, or nullptr when every test span agrees.
const char* vector_mismatch() {
    constexpr int kN = 75;  // several vector steps and a scalar tail
    uint16_t back[kN], src[kN], mod[kN], a[kN], b[kN];
    float tt[kN], fa[kN], fb[kN];
    s_rng = 0x5EED5EEDu;
    for (int round = 0; round < 64; ++round) {
        for (int i = 0; i < kN; ++i) {
            back[i] = uint16_t(next_rand());
            src[i] = uint16_t(next_rand());
            mod[i] = uint16_t(next_rand() & 0x7FFF);
            // Transparent texels now and then; the extreme channels often.
            if (next_rand() % 7 == 0) src[i] = 0;
            if (next_rand() % 5 == 0) src[i] |= 0x7C1F;
        }
        const uint16_t c = uint16_t(next_rand());
        const uint16_t mor = (round & 1) ? 0x8000 : 0;
        const int n = 1 + int(next_rand() % kN);
        for (int m = 0; m < 10; ++m) {
            std::memcpy(a, back, sizeof a);
            std::memcpy(b, back, sizeof b);
            kScalarSpans.fill[m](a, c, n, mor);
            kVectorSpans.fill[m](b, c, n, mor);
            if (std::memcmp(a, b, sizeof a)) return "fill";
            std::memcpy(a, back, sizeof a);
            std::memcpy(b, back, sizeof b);
            kScalarSpans.run[m](a, src, n, mor);
            kVectorSpans.run[m](b, src, n, mor);
            if (std::memcmp(a, b, sizeof a)) return "run";
        }
        // Spans from a few pixels to a whole VRAM row, clipped anywhere.
        const int xl = int(next_rand() % 2048) - 1024;
        const int len = 1 + int(next_rand() % (round < 32 ? 64 : 1100));
        const int x0 = xl + int(next_rand() % unsigned(len));
        const int cnt = std::min(n, xl + len - x0);
        int L[3], R[3];
        for (int k = 0; k < 3; ++k) {
            L[k] = int(next_rand() % 32);
            R[k] = int(next_rand() % 32);
        }
        std::memset(a, 0, sizeof a);
        std::memset(b, 0, sizeof b);
        kScalarSpans.gouraud(a, x0, cnt, xl, xl + len, L, R);
        kVectorSpans.gouraud(b, x0, cnt, xl, xl + len, L, R);
        if (std::memcmp(a, b, sizeof a)) return "gouraud";
        for (int m = 0; m < 10; ++m) {
            std::memcpy(a, back, sizeof a);
            std::memcpy(b, back, sizeof b);
            kScalarSpans.gouraud_put[m](a, x0, cnt, xl, xl + len, L, R, mor);
            kVectorSpans.gouraud_put[m](b, x0, cnt, xl, xl + len, L, R, mor);
            if (std::memcmp(a, b, sizeof a)) return "gouraud write";
        }
        const int xr = (round % 9 == 0) ? xl : xl + len;  // zero width now and then
        std::memset(tt, 0, sizeof tt);
        std::memset(fa, 0, sizeof fa);
        kScalarSpans.span_t(fa, x0, cnt, xl, xr);
        kVectorSpans.span_t(tt, x0, cnt, xl, xr);
        if (std::memcmp(fa, tt, sizeof tt)) return "span parameter";
        const float ua = float(next_rand() % 256), ub = float(next_rand() % 256);
        std::memset(fb, 0, sizeof fb);
        kScalarSpans.lerp(fa, ua, ub, tt, cnt);
        kVectorSpans.lerp(fb, ua, ub, tt, cnt);
        if (std::memcmp(fa, fb, sizeof(float) * size_t(cnt))) return "interpolation";
        const float Lf[3] = {float(L[0]), float(L[1]), float(L[2])}, Rf[3] = {float(R[0]), float(R[1]), float(R[2])};
        std::memset(a, 0, sizeof a);
        std::memset(b, 0, sizeof b);
        kScalarSpans.mod(a, Lf, Rf, tt, cnt);
        kVectorSpans.mod(b, Lf, Rf, tt, cnt);
        if (std::memcmp(a, b, sizeof a)) return "shading";
        for (int k = 0; k < 16; ++k) {
            const TexWrite w{(k & 1) != 0, (k & 2) != 0, int(next_rand() & 3), (k & 4) != 0, mor};
            const int mr = (k & 8) ? 16 : int(next_rand() % 32), mg = (k & 8) ? 16 : int(next_rand() % 32),
                      mb = (k & 8) ? 16 : int(next_rand() % 32);
            for (int with_mod = 0; with_mod < 2; ++with_mod) {
                std::memcpy(a, back, sizeof a);
                std::memcpy(b, back, sizeof b);
                kScalarSpans.tex_put(a, src, with_mod ? mod : nullptr, n, w, mr, mg, mb);
                kVectorSpans.tex_put(b, src, with_mod ? mod : nullptr, n, w, mr, mg, mb);
                if (std::memcmp(a, b, sizeof a)) return "textured write";
            }
        }
    }
    // Gouraud spans through the points where the float roundings give one
    // less than the exact quotient.
    for (int d = 1; d < 32; ++d) {
        if (!low_table().m[d]) continue;
        const int L[3] = {0, d, 3}, R[3] = {d, 0, 3 + d};
        for (int w = d; w <= 8 * d && w <= kN; w += d) {
            std::memset(a, 0, sizeof a);
            std::memset(b, 0, sizeof b);
            kScalarSpans.gouraud(a, 0, w, 0, w, L, R);
            kVectorSpans.gouraud(b, 0, w, 0, w, L, R);
            if (std::memcmp(a, b, sizeof a)) return "gouraud";
        }
    }
    // Texels from a VRAM of noise with transparent words now and then: every
    // depth, windows, coordinates beyond the page and below zero.
    static uint16_t vram[1024 * 512];
    for (auto& p : vram) p = next_rand() % 8 ? uint16_t(next_rand()) : 0;
    for (int round = 0; round < 96; ++round) {
        float fu[kN], fv[kN];
        for (int i = 0; i < kN; ++i) {
            fu[i] = float(int(next_rand() % 1200) - 400) * 0.37f;
            fv[i] = float(int(next_rand() % 1200) - 400) * 0.41f;
        }
        TexSource ts{int(next_rand() % 16) * 64, (next_rand() & 1) ? 256 : 0, round % 3, int(next_rand() % 1024),
                     int(next_rand() % 512), (round & 4) != 0};
        const int mx = ts.window ? int(next_rand() % 32) : 0, my = ts.window ? int(next_rand() % 32) : 0;
        const int ox = int(next_rand() % 32), oy = int(next_rand() % 32);
        const Window w = ts.window ? Window{~(mx * 8) & 0xFF, (ox & mx) * 8, ~(my * 8) & 0xFF, (oy & my) * 8}
                                   : Window{0xFF, 0, 0xFF, 0};
        const int n = 1 + int(next_rand() % kN);
        std::memset(a, 0, sizeof a);
        std::memset(b, 0, sizeof b);
        kScalarSpans.fetch(a, fu, fv, n, vram, ts, w);
        kVectorSpans.fetch(b, fu, fv, n, vram, ts, w);
        if (std::memcmp(a, b, sizeof a)) return "texel fetch";
        // Filtered texels, held to limits (some of them crossed) or windowed.
        const int lim[4] = {int(next_rand() % 256), int(next_rand() % 256), int(next_rand() % 256),
                            int(next_rand() % 256)};
        const float shift = (round & 1) ? 0.484375f : 0.234375f;
        std::memset(a, 0, sizeof a);
        std::memset(b, 0, sizeof b);
        kScalarSpans.bilinear(a, fu, fv, n, vram, ts, w, lim, shift);
        kVectorSpans.bilinear(b, fu, fv, n, vram, ts, w, lim, shift);
        if (std::memcmp(a, b, sizeof a)) return "bilinear texel";
        // Whole textured spans, some of them zero wide.
        const int xl = int(next_rand() % 64) - 32, width = (round % 11 == 0) ? 0 : n + int(next_rand() % 40);
        const int x = xl + int(next_rand() % unsigned(width - n + 1 > 0 ? width - n + 1 : 1));
        const TexCoords tc{fu[0], fu[1] + 300.0f, fv[0], fv[1]};
        const TexWrite tw{(round & 8) != 0, (round & 16) != 0, round & 3, (round & 32) != 0,
                          uint16_t((round & 64) ? 0x8000 : 0)};
        const int mr = (round & 1) ? 16 : int(next_rand() % 32), mg = int(next_rand() % 32), mb = int(next_rand() % 32);
        std::memcpy(a, back, sizeof a);
        std::memcpy(b, back, sizeof b);
        kScalarSpans.tex_span(a, x, n, xl, width ? xl + width : x, tc, vram, ts, w, tw, mr, mg, mb);
        kVectorSpans.tex_span(b, x, n, xl, width ? xl + width : x, tc, vram, ts, w, tw, mr, mg, mb);
        if (std::memcmp(a, b, sizeof a)) return "textured span";
        const float Ls[3] = {float(next_rand() % 32), 0.0f, 31.0f}, Rs[3] = {float(next_rand() % 32), 31.0f, 0.0f};
        std::memcpy(a, back, sizeof a);
        std::memcpy(b, back, sizeof b);
        kScalarSpans.tex_shaded(a, x, n, xl, width ? xl + width : x, tc, Ls, Rs, vram, ts, w, tw);
        kVectorSpans.tex_shaded(b, x, n, xl, width ? xl + width : x, tc, Ls, Rs, vram, ts, w, tw);
        if (std::memcmp(a, b, sizeof a)) return "shaded textured span";
        // Spans along one page row: u one apart per pixel from anywhere in
        // the page, and any other step; plain and blended writes.
        const float u0 = float(next_rand() % 256);
        const TexCoords rows[2] = {{u0, u0 + float(width), fv[2], fv[2]}, {fu[2], fu[3] * 2.0f, fv[3], fv[3]}};
        const TexWrite plain{(round & 8) != 0, false, 0, false, tw.mor};
        for (const TexCoords& rc : rows)
            for (int p = 0; p < 2; ++p) {
                const TexWrite& rw = p ? plain : tw;
                const int r = p ? 16 : mr, g = p ? 16 : mg, bl = p ? 16 : mb;
                std::memcpy(a, back, sizeof a);
                std::memcpy(b, back, sizeof b);
                kScalarSpans.tex_span(a, x, n, xl, width ? xl + width : x, rc, vram, ts, w, rw, r, g, bl);
                kVectorSpans.tex_span(b, x, n, xl, width ? xl + width : x, rc, vram, ts, w, rw, r, g, bl);
                if (std::memcmp(a, b, sizeof a)) return "textured row span";
            }
        // Rectangle rows at every scale, from anywhere in the rectangle.
        for (int sc = 1; sc <= 4; ++sc) {
            const int col = int(next_rand() % 700), ru = int(next_rand() % 256), rv = int(next_rand() % 256);
            for (int p = 0; p < 2; ++p) {
                const TexWrite& rw = p ? plain : tw;
                const int r = p ? 16 : mr, g = p ? 16 : mg, bl = p ? 16 : mb;
                std::memcpy(a, back, sizeof a);
                std::memcpy(b, back, sizeof b);
                const RectRows ra{a, 0, 1, n, col, int(next_rand() % 9), ru, rv, sc};
                RectRows rb = ra;
                rb.d = b;
                kScalarSpans.rect(ra, vram, ts, w, rw, r, g, bl);
                kVectorSpans.rect(rb, vram, ts, w, rw, r, g, bl);
                if (std::memcmp(a, b, sizeof a)) return "textured rectangle row";
            }
        }
    }
    return nullptr;
}

bool s_checked = false, s_vector_ok = false;

}  // namespace

#define SW_MODES(K)                                                                                       \
    {K<-1, false>, K<-1, true>, K<0, false>, K<0, true>, K<1, false>, K<1, true>, K<2, false>, K<2, true>, \
     K<3, false>, K<3, true>}

const SpanKernels kScalarSpans = {SW_MODES(fill_t),  SW_MODES(run_t),   SW_MODES(gouraud_put_t), gouraud_span_scalar,
                                  span_t_scalar,    span_lerp_scalar, span_mod_scalar,         tex_put_scalar,
                                  fetch_nearest_scalar, tex_span_scalar,  tex_shaded_scalar, rect_scalar, bilinear_scalar};
const SpanKernels kVectorSpans = {SW_MODES(fill_v), SW_MODES(run_v), SW_MODES(gouraud_put_v), gouraud_v, span_t_v,
                                  lerp_v,           mod_v,           tex_put_v,               fetch_v,
                                  tex_span_v,       tex_shaded_v,    rect_rows_v, bilinear_v};
const SpanKernels* g_span = &kScalarSpans;

void span_kernels_select() {
    if (!s_checked) {
        s_checked = true;
        const char* bad = vector_mismatch();
        s_vector_ok = bad == nullptr;
        if (bad)
            std::fprintf(stderr,
                         "brevian: software rasteriser: the SSE2 %s kernel disagrees with the scalar one; using "
                         "the scalar kernels\n",
                         bad);
    }
    g_span = s_vector_ok && !s_force_scalar ? &kVectorSpans : &kScalarSpans;
}

}  // namespace swr

extern "C" {

void sw_force_scalar_spans(int on) {
    swr::s_force_scalar = on != 0;
    swr::span_kernels_select();
}

const char* sw_span_path(void) { return swr::g_span == &swr::kVectorSpans ? "sse2" : "scalar"; }

}  // extern "C"
