// SSE2 forms of the IDCT and the 24-bit row conversion; the scalar ones in
// mdec.cpp are the reference they must match bit for bit.
#include <emmintrin.h>

#include <cstring>

#include "mdec_internal.h"

namespace mdec_detail {

// A seam for the self-test's own test: when set, the vector IDCT is wrong
// on purpose.
int g_mdec_break_vector_idct;

// A constant, with no processor check at run time: whatever runs this code must have SSE2.
bool have_vector_kernels() { return true; }

namespace {

// Sums of row[i] * s[x * 8 + i] for x = 0..3 (lo) and 4..7 (hi).
inline void row_sums(__m128i row, const __m128i* sv, __m128i* lo, __m128i* hi) {
    __m128i p[8];
    // Each madd multiplies eight pairs and adds neighbours, leaving four partial sums per scale
    // row that still have to be added together.
    for (int x = 0; x < 8; x++) p[x] = _mm_madd_epi16(row, sv[x]);
    for (int h = 0; h < 2; h++) {
        const __m128i* q = p + h * 4;
        // Interleaving two rows and adding folds four partial sums to two: a01 holds q0[0]+q0[2],
        // q1[0]+q1[2], q0[1]+q0[3], q1[1]+q1[3]. The 64-bit step below finishes the totals in the
        // order of x.
        __m128i a01 = _mm_add_epi32(_mm_unpacklo_epi32(q[0], q[1]), _mm_unpackhi_epi32(q[0], q[1]));
        __m128i a23 = _mm_add_epi32(_mm_unpacklo_epi32(q[2], q[3]), _mm_unpackhi_epi32(q[2], q[3]));
        __m128i s = _mm_add_epi32(_mm_unpacklo_epi64(a01, a23), _mm_unpackhi_epi64(a01, a23));
        (h ? *hi : *lo) = s;
    }
}

// Adds half of 2^15, then shifts arithmetically, so halves round upward: 0x4000 gives 1, 0x3FFF
// gives 0 and -0x4000 gives 0.
inline __m128i round15(__m128i v) { return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(0x4000)), 15); }

// Truncation to 16 bits of each 32-bit lane, packed to eight int16.
inline __m128i pack_trunc16(__m128i lo, __m128i hi) {
    // The pack instruction saturates, so each lane is first sign-extended from its low 16 bits.
    // 40000 then becomes -25536, as a cast to int16 would give, and not 32767.
    lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
    hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
    return _mm_packs_epi32(lo, hi);
}

// The low 9 bits as signed, clamped to -128..127, packed to eight int16.
inline __m128i pack_clamp_s8(__m128i lo, __m128i hi) {
    // Shifting by 23 leaves 9 bits with their sign, as clamp_s8 does: 300 becomes -212 and clamps
    // to -128, while 200 stays and clamps to 127.
    lo = _mm_srai_epi32(_mm_slli_epi32(lo, 23), 23);
    hi = _mm_srai_epi32(_mm_slli_epi32(hi, 23), 23);
    __m128i v = _mm_packs_epi32(lo, hi);
    v = _mm_max_epi16(v, _mm_set1_epi16(-128));
    return _mm_min_epi16(v, _mm_set1_epi16(127));
}

inline void transpose8(__m128i* r) {
    // Three rounds interleave 16, 32 and then 64 bits. Every input is read into a0 to a7 before r
    // is written, so the transpose works in place.
    __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

inline bool is_zero(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())) == 0xFFFF; }

}  // namespace

void idct_sse2(int16_t* blk, const int16_t* scale) {
    __m128i sv[8], u[8];
    for (int x = 0; x < 8; x++) sv[x] = _mm_loadu_si128((const __m128i*)(scale + x * 8));
    // Pass 1: u[r][x] = t[x * 8 + r]; transposing u gives the rows of t.
    for (int r = 0; r < 8; r++) {
        __m128i row = _mm_loadu_si128((const __m128i*)(blk + r * 8));
        // A zero row gives zero sums, which round to zero, so skipping the work does not change
        // the result.
        if (is_zero(row)) {
            u[r] = _mm_setzero_si128();
            continue;
        }
        __m128i lo, hi;
        row_sums(row, sv, &lo, &hi);
        // Values between the passes wrap to 16 bits; only the second pass clamps.
        u[r] = pack_trunc16(round15(lo), round15(hi));
    }
    // No second transpose follows: output row r is built from the products of scale row r with
    // every input row.
    transpose8(u);
    for (int r = 0; r < 8; r++) {
        __m128i out = _mm_setzero_si128();
        if (!is_zero(u[r])) {
            __m128i lo, hi;
            row_sums(u[r], sv, &lo, &hi);
            out = pack_clamp_s8(round15(lo), round15(hi));
        }
        _mm_storeu_si128((__m128i*)(blk + r * 8), out);
    }
    // The mask keeps the index inside the block: 5 flips the low bit of blk[5], and 64 that of
    // blk[0].
    if (g_mdec_break_vector_idct) blk[g_mdec_break_vector_idct & 63] ^= 1;
}

void encode_row24_sse2(uint8_t* out, const int16_t* y, const int16_t* cr, const int16_t* cb, int is_signed) {
    const __m128i vy = _mm_loadu_si128((const __m128i*)y);
    const __m128i vcr = _mm_loadu_si128((const __m128i*)cr);
    const __m128i vcb = _mm_loadu_si128((const __m128i*)cb);
    const __m128i one = _mm_set1_epi16(1), zero = _mm_setzero_si128();
    // Each cr is paired with a 1, so one madd gives cr * 359 + 128, where 128 is the rounding half
    // for the shift by 8. A cr of 100 gives 36028, then 140.
    const __m128i kr = _mm_set1_epi32(128 << 16 | 359);
    // The cast through uint16_t keeps the sign bits of -183 from overwriting the 128 in the upper
    // half.
    const __m128i kgr = _mm_set1_epi32(128 << 16 | (uint16_t)(int16_t)-183);
    // No rounding term here: the cr part of green already carries it, and it must count once.
    const __m128i kgb = _mm_set1_epi32((uint16_t)(int16_t)-88);
    const __m128i kb = _mm_set1_epi32(128 << 16 | 454);
    const __m128i mask = _mm_set1_epi32(~31);
    __m128i ch[3][2];
    for (int h = 0; h < 2; h++) {
        const __m128i cr1 = h ? _mm_unpackhi_epi16(vcr, one) : _mm_unpacklo_epi16(vcr, one);
        const __m128i cb1 = h ? _mm_unpackhi_epi16(vcb, one) : _mm_unpacklo_epi16(vcb, one);
        const __m128i cb0 = h ? _mm_unpackhi_epi16(vcb, zero) : _mm_unpacklo_epi16(vcb, zero);
        // Doubling each y into a 32-bit lane and shifting right by 16 sign-extends it.
        __m128i y32 = h ? _mm_unpackhi_epi16(vy, vy) : _mm_unpacklo_epi16(vy, vy);
        y32 = _mm_srai_epi32(y32, 16);
        ch[0][h] = _mm_add_epi32(y32, _mm_srai_epi32(_mm_madd_epi16(cr1, kr), 8));
        // The cb product loses its low five bits before the sum, so the order matters for exact
        // results: a cb of 3 gives -264, which becomes -288.
        __m128i g = _mm_add_epi32(_mm_and_si128(_mm_madd_epi16(cb0, kgb), mask), _mm_madd_epi16(cr1, kgr));
        ch[1][h] = _mm_add_epi32(y32, _mm_srai_epi32(g, 8));
        ch[2][h] = _mm_add_epi32(y32, _mm_srai_epi32(_mm_madd_epi16(cb1, kb), 8));
    }
    // Flipping the top bit moves -128..127 to 0..255, so -128 becomes 0 and 0 becomes 128; signed
    // output is left as it is.
    const __m128i flip = _mm_set1_epi8(is_signed ? 0 : (char)0x80);
    alignas(16) uint8_t c[3][16];
    for (int k = 0; k < 3; k++) {
        __m128i v = pack_clamp_s8(ch[k][0], ch[k][1]);
        _mm_store_si128((__m128i*)c[k], _mm_xor_si128(_mm_packs_epi16(v, v), flip));
    }
    // Exactly 24 bytes are written, so the last group of a row needs no spare room behind it.
    for (int i = 0; i < 8; i++) {
        out[i * 3] = c[0][i];
        out[i * 3 + 1] = c[1][i];
        out[i * 3 + 2] = c[2][i];
    }
}

}  // namespace mdec_detail
