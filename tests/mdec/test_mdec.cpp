// The decoder's arithmetic and its register protocol: the rounding figures
// of the dequantiser, the 9-bit wrap, the colour formats, the status word
// through a decode, the drain and the activity window.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "mdec_fixture.h"
#include "mdec_internal.h"

using namespace mdectest;
using namespace mdec_detail;

namespace {

std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> s(mdec_snapshot_bytes());
    mdec_snapshot_write(s.data());
    return s;
}

int16_t stored_scale(const std::vector<uint8_t>& snap, int i) { return (int16_t)(snap[196 + 2 * i] | snap[197 + 2 * i] << 8); }

TEST(MdecDequant, DcAndAcRoundingTable) {
    struct Row {
        const char* what;
        uint8_t q0, qk;         // quant[0] and quant[1]
        uint16_t dc, ac;        // stream halfwords (ac: run 0, so k = 1)
        int16_t want_dc, want_ac;
    };
    // DC word: q_scale in bits 10..15, value in bits 0..9. AC product m * v
    // with m = quant[1] * q_scale.
    const Row rows[] = {
        {"dc 0 nonzero quant stores 0", 5, 1, 0x0400, 0x0000, 0, 0},
        {"dc quant 0 gives v*32", 0, 1, 0x0400 | 3, 0x0000, 96, 0},
        {"dc positive -8", 2, 1, 0x0400 | 3, 0x0000, 2 * 3 * 16 - 8, 0},
        {"dc negative +8", 2, 1, 0x0400 | 0x3FD, 0x0000, 2 * -3 * 16 + 8, 0},
        {"ac product 1 -> -8", 1, 1, 0x0400, 0x0001, 0, -8},
        {"ac product 7 -> -8", 1, 7, 0x0400, 0x0001, 0, -8},
        {"ac product -1 -> -8", 1, 1, 0x0400, 0x03FF, 0, -8},
        {"ac product -8 -> -8", 1, 8, 0x0400, 0x03FF, 0, -8},
        {"ac product 8 -> 8", 1, 8, 0x0400, 0x0001, 0, 8},
        {"ac product 15 -> 8", 1, 15, 0x0400, 0x0001, 0, 8},
        {"ac product -9 -> -24", 1, 9, 0x0400, 0x03FF, 0, -24},
        {"ac product -16 -> -24", 1, 16, 0x0400, 0x03FF, 0, -24},
        {"ac m 0 gives v*32", 1, 1, 0x0000, 0x0005, 0, 160},
        {"ac v 0 stores 0", 1, 9, 0x0400, 0x0000, 0, 0},
        {"ac clamps high", 1, 255, 0xFC00, 0x01FF, 0, 16383},
        {"ac clamps low", 1, 255, 0xFC00, 0x0200, 0, -16384},
        {"dc clamps", 255, 1, 0x0400 | 0x1FF, 0x0000, 16383, 0},
        {"dc of scale 0 ignores quant", 2, 1, 0x0000 | 3, 0x0000, 96, 0},
        {"dc of scale 0 does not clamp at 511", 255, 1, 0x0000 | 0x1FF, 0x0000, 511 * 32, 0},
    };
    for (const Row& r : rows) {
        uint8_t q[64];
        std::memset(q, 1, sizeof q);
        q[0] = r.q0;
        q[1] = r.qk;
        const uint16_t in[] = {r.dc, r.ac, 0xFE00};
        uint32_t pos = 0;
        int16_t blk[64];
        rle_coefficients(in, &pos, 3, q, blk);
        EXPECT_EQ(blk[0], r.want_dc) << r.what;
        EXPECT_EQ(blk[8], r.want_ac) << r.what;  // k = 1 sits at block position 8
        EXPECT_EQ(pos, 3u) << r.what;
    }
}

TEST(MdecDequant, RunsPaddingAndBlockEnd) {
    uint8_t q[64];
    std::memset(q, 1, sizeof q);
    int16_t blk[64];
    // Padding before the DC is skipped; k = 62 (block position 55) is
    // stored; a run past 63 ends the block without storing and consumes
    // only that halfword.
    const uint16_t in[] = {0xFE00, 0xFE00, 0x0401, (uint16_t)(61 << 10 | 1), (uint16_t)(1 << 10 | 2), 0x0402};
    uint32_t pos = 0;
    EXPECT_TRUE(rle_coefficients(in, &pos, 6, q, blk));
    EXPECT_EQ(pos, 5u);
    EXPECT_EQ(blk[0], 8);
    EXPECT_EQ(blk[55], -8);
    for (int i = 0; i < 64; i++) {
        if (i != 0 && i != 55) {
            EXPECT_EQ(blk[i], 0) << i;
        }
    }

    // A block that stores k = 63 ends there; the 0xFE00 after it is
    // padding that the next block skips.
    const uint16_t full[] = {0x0401, (uint16_t)(62 << 10 | 1), 0xFE00, 0x0402, 0xFE00};
    pos = 0;
    rle_coefficients(full, &pos, 5, q, blk);
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(blk[63], -8);
    rle_coefficients(full, &pos, 5, q, blk);
    EXPECT_EQ(blk[0], 2 * 16 - 8);
    EXPECT_EQ(pos, 5u);

    // The last halfword is taken as the DC even when it is 0xFE00
    // (q_scale 63, value -512).
    const uint16_t only_pad[] = {0xFE00, 0xFE00};
    pos = 0;
    EXPECT_FALSE(rle_coefficients(only_pad, &pos, 2, q, blk));
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(blk[0], -512 * 16 + 8);
}

TEST(MdecIdct, NineBitWrapAndClamp) {
    const struct {
        int in, want;
    } rows[] = {{300, -128}, {255, 127}, {127, 127}, {128, 127}, {-129, -128}, {-300, 127},
                {-128, -128}, {511, -1}, {512, 0}, {-212, -128}};
    for (auto r : rows) EXPECT_EQ(clamp_s8(r.in), r.want) << r.in;
    // Through the IDCT, on a table with only the DC basis column at 4095:
    // a flat result of 150 clamps to 127, one of 300 wraps to -212 and
    // clamps to -128.
    int16_t s[64] = {};
    for (int x = 0; x < 8; x++) s[x * 8] = 4095;
    const struct {
        int16_t dc;
        int want;
    } dcs[] = {{9613, 127}, {19226, -128}, {-9613, -128}, {4000, 62}};
    for (auto d : dcs) {
        int16_t blk[64] = {};
        blk[0] = d.dc;
        idct_scalar(blk, s);
        for (int i = 0; i < 64; i++) ASSERT_EQ(blk[i], d.want) << d.dc << " at " << i;
    }
}

TEST(MdecIdct, DcShortcutEqualsFullPathAndZeroBlockGivesZero) {
    int16_t s[64];
    for (int i = 0; i < 64; i++) s[i] = (int16_t)((i * 97) % 8191 - 4095);
    for (int dc : {-16384, -1000, -1, 1, 77, 5000, 16383}) {
        int16_t a[64] = {}, b[64] = {};
        a[0] = b[0] = (int16_t)dc;
        idct_dc_only(a, s);
        idct_scalar(b, s);
        EXPECT_EQ(0, std::memcmp(a, b, sizeof a)) << dc;
    }
    int16_t z[64] = {};
    idct_scalar(z, s);
    for (int v : z) EXPECT_EQ(v, 0);
}

TEST(MdecColour, ChannelFormats) {
    uint8_t o[3];
    auto half = [&o]() { return (uint32_t)(o[0] | o[1] << 8); };
    struct Row {
        int y, cr, cb, depth, sgn, b15;
        uint32_t want;
    };
    // No chroma: every channel is y.
    const Row rows[] = {
        {127, 0, 0, 3, 0, 0, 0x7FFF},                    // 127 gives 31
        {-128, 0, 0, 3, 0, 0, 0x0000},                   // -128 gives 0
        {-128, 0, 0, 3, 1, 0, 0x4210},                   // signed flips bit 4 of each channel
        {-128, 0, 0, 3, 0, 1, 0x8000},                   // bit 15
        {0, 0, 0, 3, 0, 0, 16 | 16 << 5 | 16 << 10},     // (0x80 + 4) >> 3
        {-5, 0, 0, 3, 0, 0, 15 | 15 << 5 | 15 << 10},    // 0x7B & 0xFC = 0x78, + 4 >> 3 = 15
    };
    for (const Row& r : rows) {
        emit_rgb_pixel(o, r.y, r.cr, r.cb, r.depth, r.sgn, r.b15);
        EXPECT_EQ(half(), r.want) << r.y << " " << r.sgn << " " << r.b15;
    }
    // Green: the -88 * cb product with its low 5 bits cleared. cb 2, cr 0:
    // (-192 + 128) >> 8 = -1; cb -2: (160 + 128) >> 8 = 1; uncleared cb -1
    // would give (88 + 128) >> 8 = 0 as cleared does, but cb -3 cleared
    // gives (256 + 128) >> 8 = 1 where uncleared (264 + 128) >> 8 = 1 too;
    // cb 11: -968 -> -992: (-864) >> 8 = -4, uncleared (-840) >> 8 = -4;
    // cb 13: -1144 -> -1152: (-1024) >> 8 = -4, uncleared (-1016) >> 8 = -4;
    // cb 7: -616 -> -640: (-512) >> 8 = -2, uncleared (-488) >> 8 = -2;
    // cb 3: -264 -> -288: (-160) >> 8 = -1, uncleared (-136) >> 8 = -1.
    // Where it shows: cb 1, cr 1: -88 -> -96, -183: (-96 - 183 + 128) >> 8 = -1,
    // uncleared (-88 - 183 + 128) = -143 >> 8 = -1; cb -1, cr 1: 88 -> 64:
    // (64 - 183 + 128) = 9 >> 8 = 0, uncleared (88 - 55) = 33 >> 8 = 0;
    // cb -3, cr -1: 264 -> 256, +183 + 128 = 567 >> 8 = 2, uncleared 575 >> 8 = 2;
    // cb -4, cr 1: 352 -> 352: 297 >> 8 = 1; cb 1, cr -1: -96 + 183 + 128 = 215 >> 8 = 0,
    // uncleared -88 + 311 = 223 >> 8 = 0; cb -3, cr 0: 256 + 128 = 384 >> 8 = 1 vs
    // 392 >> 8 = 1; cb -1, cr -1: 64 + 311 = 375 >> 8 = 1 vs 88 + 311 = 399 >> 8 = 1;
    // cb 1, cr -2: -96 + 366 + 128 = 398 >> 8 = 1 vs 406 >> 8 = 1; cb -2, cr 2:
    // 160 - 366 + 128 = -78 >> 8 = -1 vs 176 - 238 = -62 >> 8 = -1; cb -5, cr 0:
    // 440 -> 416: 544 >> 8 = 2 vs 568 >> 8 = 2; cb 5, cr 0: -440 -> -448: -320 >> 8
    // = -2 vs -312 >> 8 = -2; cb -6, cr 0: 528 -> 512: 640 >> 8 = 2 vs 656 >> 8 = 2.
    const struct {
        int cr, cb, want_g;
    } green[] = {{0, 2, -1}, {0, -2, 1}, {1, 1, -1}, {-1, -3, 2}, {0, 5, -2}, {0, -6, 2}, {0, 3, -1}, {-1, 1, 0}};
    for (auto g : green) {
        emit_rgb_pixel(o, 0, g.cr, g.cb, 2, 1, 0);
        EXPECT_EQ((int8_t)o[1], g.want_g) << g.cr << " " << g.cb;
    }
    // cb -3 with cr 0 sets apart the cleared product in one place: -88 * -3
    // = 264 -> 256, G = (256 + 128) >> 8 = 1; and cb -9, cr 0: 792 -> 768,
    // (896) >> 8 = 3 where uncleared (920) >> 8 = 3; cb -11: 968 -> 960:
    // 1088 >> 8 = 4 where uncleared 1096 >> 8 = 4; cb -8: 704 -> 704.
    // cb 16, cr -1: -1408 -> -1408, + 183 + 128 = -1097 >> 8 = -5.
    // cb 3, cr -3: -264 -> -288, + 549 + 128 = 389 >> 8 = 1; uncleared 413 >> 8 = 1.
    // cb 1, cr -3: -88 -> -96: -96 + 549 + 128 = 581 >> 8 = 2; uncleared 589 >> 8 = 2.
    // cb 3, cr 2: -288 - 366 + 128 = -526 >> 8 = -3; uncleared -502 >> 8 = -2.
    emit_rgb_pixel(o, 0, 2, 3, 2, 1, 0);
    EXPECT_EQ((int8_t)o[1], -3);
    // 24-bit bytes: XOR 0x80 unsigned, plain when signed; channels clamp.
    emit_rgb_pixel(o, 10, 0, 0, 2, 0, 0);
    EXPECT_EQ(o[0], 0x8A);
    emit_rgb_pixel(o, 10, 0, 0, 2, 1, 0);
    EXPECT_EQ(o[0], 0x0A);
    emit_rgb_pixel(o, 0, 100, 0, 2, 1, 0);  // R = (35900 + 128) >> 8 = 140, clamped
    EXPECT_EQ((int8_t)o[0], 127);
}

struct MdecRegs : Fresh {};

TEST_F(MdecRegs, StatusWordThroughTwoWordDecode) {
    mdec_write(CTRL, 0x60000000u);  // both DMA requests enabled
    const uint32_t idle = status();
    EXPECT_EQ(idle & 0xFFFFu, 0xFFFFu);
    EXPECT_EQ(idle >> 29, 0x4u);  // empty, not full, not busy
    EXPECT_TRUE(idle & (1u << 28));
    EXPECT_FALSE(idle & (1u << 27));
    EXPECT_EQ((idle >> 16) & 7, 4u);
    EXPECT_EQ((idle >> 25) & 3, 3u);

    put(0x20000002u | 2u << 27 | 1u << 26);  // decode, 24-bit signed, two words
    uint32_t s = status();
    EXPECT_EQ(s & 0xFFFFu, 1u);  // two words to send, minus one
    EXPECT_EQ(s >> 29, 0x5u);    // empty and busy
    EXPECT_TRUE(s & (1u << 28));
    EXPECT_EQ((s >> 24) & 1, 1u);
    EXPECT_EQ((s >> 25) & 3, 2u);
    EXPECT_TRUE(mdec_dma_write_ready());

    put(0x00000000u);
    s = status();
    EXPECT_EQ(s & 0xFFFFu, 0u);
    EXPECT_EQ(s >> 29, 0x5u);

    // The Cr block ends with the input; no Cb, nothing to read.
    put(0xFE000000u);
    s = status();
    EXPECT_EQ(s & 0xFFFFu, 0xFFFFu);
    EXPECT_EQ(s >> 29, 0x4u);
    MDECDebugState st;
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.last_status, s);
    EXPECT_EQ(st.decode_stop_reason, (uint32_t)MDEC_STOP_CB);
    EXPECT_EQ(st.output_size, 0u);

    // A monochrome decode of two words leaves output pending.
    put(0x20000002u);
    put(0x00000000u);
    put(0xFE000000u);
    s = status();
    EXPECT_EQ(s & 0xFFFFu, 0xFFFFu);
    EXPECT_EQ(s >> 29, 0x2u);  // not busy, full, output pending
    EXPECT_TRUE(s & (1u << 27));
    EXPECT_FALSE(s & (1u << 28));
    EXPECT_FALSE(mdec_dma_write_ready());
    EXPECT_TRUE(mdec_dma_read_ready());
    // Input is refused while output is pending.
    const uint32_t cmd = 0x60000000u;
    EXPECT_EQ(mdec_dma_write_words(&cmd, 1), 0u);
}

TEST_F(MdecRegs, ZeroWordDecodeAndOtherCommandsFinishAtOnce) {
    const uint32_t decodes = mdec_get_decode_count();
    for (uint32_t cmd : {0x20000000u, 0x00000000u, 0x80000000u, 0xE0000000u}) {
        put(cmd);
        EXPECT_EQ(status() & (1u << 29), 0u) << std::hex << cmd;
        EXPECT_FALSE(mdec_dma_read_ready());
    }
    EXPECT_EQ(mdec_get_decode_count(), decodes);  // a decode of 0 words never ran
}

TEST_F(MdecRegs, QuantWithoutColourBitCopiesLuma) {
    std::vector<uint16_t> q(32);
    for (int i = 0; i < 32; i++) q[i] = (uint16_t)((2 * i + 1) | (2 * i + 2) << 8);
    send(0x40000000u, q);
    std::vector<uint8_t> snap = snapshot();
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(snap[68 + i], i + 1);
        EXPECT_EQ(snap[132 + i], i + 1);
    }
    std::vector<uint16_t> q2(64, 0x0303);
    for (int i = 32; i < 64; i++) q2[i] = 0x0909;
    send(0x40000001u, q2);
    snap = snapshot();
    EXPECT_EQ(snap[68], 3);
    EXPECT_EQ(snap[132], 9);
}

TEST_F(MdecRegs, ScaleStoredTransposedAndShifted) {
    std::vector<uint16_t> s(64, 0);
    s[0] = 0x8000;          // -32768 -> -4096
    s[1] = 0x7FFF;          // k = 1 goes to (1 mod 8) * 8 + 0 = 8
    s[8] = (uint16_t)-9;    // k = 8 goes to 1; -9 >> 3 = -2
    send(0x60000000u, s);
    std::vector<uint8_t> snap = snapshot();
    EXPECT_EQ(stored_scale(snap, 0), -4096);
    EXPECT_EQ(stored_scale(snap, 8), 4095);
    EXPECT_EQ(stored_scale(snap, 1), -2);
}

TEST_F(MdecRegs, MonochromeDrainThenUnderflow) {
    send(0x60000000u, flat_scale());
    // DC 64 and DC -64 with quant[0] 1 and scale 1: coefficients 1016 and -1016.
    std::vector<uint16_t> h = {0x0440, 0xFE00, 0x07C0, 0xFE00};
    auto flat = [](int c) { return (uint8_t)(((((c * 2896 + 0x4000) >> 15) * 2896 + 0x4000) >> 15) ^ 0x80); };
    // 4-bit: 32 bytes a block, both nibbles the top nibble of the 8-bit level.
    send(decode_cmd(h.size(), 0), h);
    std::vector<uint8_t> px = drain();
    ASSERT_EQ(px.size(), 64u);
    auto nib2 = [](uint8_t b) { return (uint8_t)((b >> 4) * 0x11); };
    for (int i = 0; i < 32; i++) EXPECT_EQ(px[i], nib2(flat(1016))) << i;
    for (int i = 32; i < 64; i++) EXPECT_EQ(px[i], nib2(flat(-1016))) << i;
    // 8-bit: 64 bytes a block.
    send(decode_cmd(h.size(), 1), h);
    px = drain();
    ASSERT_EQ(px.size(), 128u);
    for (int i = 0; i < 64; i++) EXPECT_EQ(px[i], flat(1016)) << i;
    for (int i = 64; i < 128; i++) EXPECT_EQ(px[i], flat(-1016)) << i;
    MDECDebugState st;
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.output_size, 0u);
    EXPECT_EQ(st.output_pos, 0u);
    EXPECT_EQ(st.dma_read_underflows, 0u);
    EXPECT_EQ(st.decode_macroblocks, 2u);
    EXPECT_EQ(mdec_read(DATA), 0u);
    EXPECT_EQ(mdec_dma_read_word(), 0u);
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.dma_read_underflows, 2u);
    static MDECDebugEvent ev[MDEC_TRACE_CAP];
    const uint32_t n = mdec_debug_copy_events(0, ~0ull, ev, MDEC_TRACE_CAP);
    int underflow_events = 0, drained = 0;
    for (uint32_t i = 0; i < n; i++) {
        underflow_events += ev[i].kind == MDEC_EVT_READ_UNDERFLOW;
        drained += ev[i].kind == MDEC_EVT_OUTPUT_DRAINED;
    }
    EXPECT_EQ(underflow_events, 1);
    EXPECT_EQ(drained, 2);  // one per decode
}

// Monochrome output against the console's decode as it is documented,
// modelled here apart from the decoder: the stream's k-th coefficient goes
// to the block position that the (usual) zigzag gives it, so k = 1 is
// horizontal frequency 1 and k = 2 vertical frequency 1, unless the
// block's scale is 0, when values are taken as given (times 32, no table)
// and in row order; the two IDCT passes as the console runs them on the
// scale table as sent; then each level clamped to -128..127, +128 unless
// signed output is asked for, one byte a pixel (8-bit) or the top nibbles
// of two pixels a byte, left one low (4-bit), row by row.
namespace monoref {

constexpr uint8_t ZIGZAG[64] = {  // block position (row * 8 + column) -> k
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

int position_of(int k) {
    for (int p = 0; p < 64; p++)
        if (ZIGZAG[p] == k) return p;
    return -1;
}

int s10(uint16_t w) { return (w & 0x200) ? (int)(w & 0x3FF) - 0x400 : (int)(w & 0x3FF); }
int lim(int c) { return std::max(-16384, std::min(16383, c)); }
int toward_zero8(int c, int v) { return v < 0 ? c + 8 : (v > 0 ? c - 8 : c); }

// Levels (row order) of the block starting at h[pos].
std::array<int, 64> levels(const std::vector<uint16_t>& h, size_t& pos, const uint8_t* q, const int16_t* sent_scale) {
    std::array<int, 64> f{};  // f[row * 8 + column], row = vertical frequency
    while (h[pos] == 0xFE00) pos++;
    const uint16_t first = h[pos++];
    const int qs = first >> 10;
    const bool raw = qs == 0;
    int v = s10(first);
    f[0] = lim(raw || q[0] == 0 ? v * 32 : toward_zero8(q[0] * v * 16, v));
    for (int k = 0; pos < h.size();) {
        const uint16_t w = h[pos++];
        if (w == 0xFE00) break;
        k += (w >> 10) + 1;
        if (k > 63) break;
        v = s10(w);
        const int m = q[k] * qs;
        f[raw ? k : position_of(k)] = lim(m == 0 ? v * 32 : toward_zero8(((m * v) & ~7) * 2, v));
        if (k == 63) break;
    }
    int s[64];
    for (int i = 0; i < 64; i++) s[i] = sent_scale[i] >> 3;  // s[u * 8 + x]
    // Each pass: dst[y][x] = sum over z of src[z][y] * s[z][x].
    int a[64], b[64];
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            int sum = 0;
            for (int z = 0; z < 8; z++) sum += f[z * 8 + y] * s[z * 8 + x];
            a[y * 8 + x] = (int16_t)((sum + 0x4000) >> 15);
        }
    std::array<int, 64> out{};
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            int sum = 0;
            for (int z = 0; z < 8; z++) sum += a[z * 8 + y] * s[z * 8 + x];
            b[y * 8 + x] = (sum + 0x4000) >> 15;
            int w9 = b[y * 8 + x] & 0x1FF;
            if (w9 & 0x100) w9 -= 0x200;
            out[y * 8 + x] = std::max(-128, std::min(127, w9));
        }
    return out;
}

std::vector<uint8_t> output(const std::array<int, 64>& lv, bool four, bool sgn) {
    std::vector<uint8_t> o;
    for (int i = 0; i < 64; i++) {
        const uint8_t byte = (uint8_t)(sgn ? lv[i] : lv[i] + 128);
        if (!four) o.push_back(byte);
        else if (i & 1) o.back() |= byte & 0xF0;
        else o.push_back(byte >> 4);
    }
    return o;
}

std::vector<int16_t> dct_table() {  // entry u * 8 + x, Q15
    std::vector<int16_t> t(64);
    for (int u = 0; u < 8; u++)
        for (int x = 0; x < 8; x++) {
            const double c = u == 0 ? std::sqrt(0.5) : 1.0;
            t[u * 8 + x] = (int16_t)std::lround(std::min(32767.0, 32768 * c * std::cos((2 * x + 1) * u * M_PI / 16)));
        }
    return t;
}

uint16_t ac(int run, int v) { return (uint16_t)(run << 10 | (v & 0x3FF)); }

}  // namespace monoref

TEST_F(MdecRegs, MonochromeMatchesTheDocumentedDecode) {
    using namespace monoref;
    const std::vector<int16_t> table = dct_table();
    send(0x60000000u, std::vector<uint16_t>(table.begin(), table.end()));
    uint8_t q[64];
    for (int k = 0; k < 64; k++) q[k] = (uint8_t)(k == 0 ? 2 : 8 + k / 2);
    std::vector<uint16_t> qp;
    for (int i = 0; i < 64; i += 2) qp.push_back((uint16_t)(q[i] | q[i + 1] << 8));
    send(0x40000000u, qp);
    struct Case {
        const char* what;
        std::vector<uint16_t> h;
    };
    const Case cases[] = {
        {"zigzag, scale 3", {0x0C00 | 0x3E0, ac(0, 60), ac(0, -35), ac(1, 20), ac(3, -14), ac(7, 9), ac(40, -6), 0xFE00}},
        {"zigzag, leading padding, to coefficient 63", {0xFE00, 0xFE00, 0x1400 | 25, ac(0, 7), ac(20, -9), ac(40, 5)}},
        {"scale 0: values as given, row order", {0x0000 | 40, ac(0, 50), ac(6, -45), ac(0, 30), ac(8, 25), ac(20, -12), ac(2, 9), 0xFE00}},
        {"scale 0: bright flat block", {0x0000 | 0x1F0, 0xFE00}},
        {"scale 0: clamps both ends", {0x0000 | 0x080, ac(0, 300), ac(6, 300), 0xFE00}},
    };
    for (const Case& c : cases) {
        for (int mode = 0; mode < 4; mode++) {
            const bool four = mode < 2, sgn = mode & 1;
            size_t pos = 0;
            const std::vector<uint8_t> want = output(levels(c.h, pos, q, table.data()), four, sgn);
            ASSERT_EQ(c.h.size() % 2, 0u) << c.what;  // no padding halfword that would start a block
            send(decode_cmd(c.h.size(), four ? 0 : 1, sgn), c.h);
            const std::vector<uint8_t> got = drain();
            EXPECT_EQ(got, want) << c.what << (four ? " 4-bit" : " 8-bit") << (sgn ? " signed" : "");
        }
    }
}

TEST_F(MdecRegs, MonochromeOrientationLevelsAndColourAgree) {
    using namespace monoref;
    const std::vector<int16_t> table = dct_table();
    send(0x60000000u, std::vector<uint16_t>(table.begin(), table.end()));
    send(0x40000000u, std::vector<uint16_t>(32, 0x0101));  // quant all 1
    auto mono8 = [](const std::vector<uint16_t>& h) {
        EXPECT_EQ(h.size() % 2, 0u);
        send(decode_cmd(h.size(), 1), h);
        return drain();
    };
    auto rows_equal = [](const std::vector<uint8_t>& p) {
        for (int i = 8; i < 64; i++)
            if (p[i] != p[i % 8]) return false;
        return true;
    };
    auto columns_equal = [](const std::vector<uint8_t>& p) {
        for (int i = 0; i < 64; i++)
            if (p[i] != p[i - i % 8]) return false;
        return true;
    };
    // The first coefficient after the DC is horizontal frequency 1 and the
    // second vertical frequency 1; with scale 0 the coefficient at 1 is
    // horizontal and the one at 8 (row 1, column 0) vertical.
    struct Dir {
        const char* what;
        std::vector<uint16_t> h;
        bool horizontal;
    };
    const Dir dirs[] = {
        {"zigzag k 1", {0x0400, ac(0, 200)}, true},
        {"zigzag k 2", {0x0400, ac(1, 200)}, false},
        {"scale 0 k 1", {0x0000, ac(0, 200)}, true},
        {"scale 0 k 8", {0x0000, ac(7, 200)}, false},
        {"scale 0 k 2", {0x0000, ac(1, 200)}, true},
    };
    for (const Dir& d : dirs) {
        const std::vector<uint8_t> p = mono8(d.h);
        ASSERT_EQ(p.size(), 64u) << d.what;
        EXPECT_EQ(columns_equal(p), !d.horizontal) << d.what;
        EXPECT_EQ(rows_equal(p), d.horizontal) << d.what;
        EXPECT_NE(p[0], d.horizontal ? p[3] : p[24]) << d.what;  // and it does vary
    }
    // Levels: a flat block of DC 64 is 64 * 32 / 128 = 16 above mid-grey
    // with scale 0 (the table is not used), and (64 * 16 - 8) / 128, about
    // 8, with scale 1 and quant[0] 1.
    EXPECT_EQ(mono8({0x0040, 0xFE00}), std::vector<uint8_t>(64, 0x80 + 16));
    EXPECT_EQ(mono8({0x0440, 0xFE00}), std::vector<uint8_t>(64, 0x80 + 8));
    // The monochrome levels of a block are the luma of the same block in a
    // colour macroblock with zero chroma, at the same place.
    const std::vector<uint16_t> y = {0x0000 | 20, ac(0, 90), ac(3, -70), ac(1, 40), ac(9, -33), 0xFE00};
    const std::vector<uint8_t> p = mono8(y);
    std::vector<uint16_t> mb = {0x0000, 0xFE00, 0x0000, 0xFE00};
    for (int b = 0; b < 4; b++) mb.insert(mb.end(), y.begin(), y.end());
    send(decode_cmd(mb.size(), 2), mb);
    const std::vector<uint8_t> rgb = drain();
    ASSERT_EQ(rgb.size(), 768u);
    for (int py = 0; py < 16; py++)
        for (int px = 0; px < 16; px++)
            for (int ch = 0; ch < 3; ch++)
                ASSERT_EQ(rgb[(py * 16 + px) * 3 + ch], p[(py % 8) * 8 + px % 8]) << px << "," << py;
}

TEST_F(MdecRegs, PartialMacroblockDroppedEarlierPixelsStay) {
    // One whole 15-bit macroblock of DC-only blocks, then a cut after Y1.
    std::vector<uint16_t> h;
    for (int b = 0; b < 6 + 4; b++) h.insert(h.end(), {0x0000, 0xFE00});
    send(decode_cmd(h.size(), 3), h);
    MDECDebugState st;
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.decode_macroblocks, 1u);
    EXPECT_EQ(st.decode_stop_reason, (uint32_t)MDEC_STOP_Y2);
    EXPECT_EQ(st.output_size, 512u);
    std::vector<uint8_t> px = drain();
    ASSERT_EQ(px.size(), 512u);
    for (size_t i = 0; i < px.size(); i += 2) EXPECT_EQ(px[i] | px[i + 1] << 8, 0x4210) << i;
}

TEST_F(MdecRegs, RecentlyActiveWindowAndColourAge) {
    EXPECT_EQ(mdec_color_age_cycles(), ~0ull);
    EXPECT_FALSE(mdec_recently_active(30));
    std::vector<uint16_t> h = {0x0000, 0xFE00};
    send(decode_cmd(h.size(), 3), h);  // a colour decode, stopped at Cb
    psx_cycle_count = 10329984;
    EXPECT_TRUE(mdec_recently_active(30));
    EXPECT_EQ(mdec_color_age_cycles(), 10329984u);
    psx_cycle_count = 10329985;
    EXPECT_FALSE(mdec_recently_active(30));
    psx_cycle_count = 0;
}

TEST_F(MdecRegs, SoftResetKeepsTablesClearsTheRest) {
    std::vector<uint16_t> s(64, 0x0800);
    send(0x60000000u, s);
    put(0x20000010u);  // a decode waiting for parameters
    mdec_write(CTRL, 0x80000000u);
    const uint32_t st = status();
    EXPECT_EQ(st & 0xFFFFu, 0xFFFFu);
    EXPECT_EQ(st >> 29, 0x4u);
    std::vector<uint8_t> snap = snapshot();
    EXPECT_EQ(stored_scale(snap, 0), 0x100);
    EXPECT_EQ(snap[68], 1);
    EXPECT_EQ(snap[62], 3);
}

TEST(MdecSelfTest, VectorMatchesScalarAndBrokenVectorFallsBack) {
    mdec_init();
    EXPECT_STREQ(mdec_idct_path(), "sse2");
    // A wider sample than the start-up proof, on tables the game can load.
    std::mt19937 rng(7);
    int16_t s[64];
    for (int i = 0; i < 64; i++) s[i] = (int16_t)((int)(rng() % 8192) - 4096);
    for (int n = 0; n < 2000; n++) {
        alignas(16) int16_t a[64], b[64];
        for (int i = 0; i < 64; i++) a[i] = (rng() % 4) ? 0 : (int16_t)((int)(rng() % 32768) - 16384);
        std::memcpy(b, a, sizeof a);
        idct_scalar(a, s);
        idct_sse2(b, s);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << n;
        int16_t y[8], cr[8], cb[8];
        for (int i = 0; i < 8; i++) {
            y[i] = (int16_t)((int)(rng() % 256) - 128);
            cr[i] = (int16_t)((int)(rng() % 256) - 128);
            cb[i] = (int16_t)((int)(rng() % 256) - 128);
        }
        uint8_t ra[24], rb[24];
        encode_row24_scalar(ra, y, cr, cb, n & 1);
        encode_row24_sse2(rb, y, cr, cb, n & 1);
        ASSERT_EQ(0, std::memcmp(ra, rb, sizeof ra)) << n;
    }
    g_mdec_break_vector_idct = 9;
    ::testing::internal::CaptureStderr();
    mdec_init();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "brevian: MDEC vector IDCT disagrees with the scalar reference (block 0); using the scalar path\n");
    EXPECT_STREQ(mdec_idct_path(), "scalar");
    // With the vector IDCT still broken, a dense block decodes as the
    // scalar reference does.
    send(0x60000000u, flat_scale());
    const std::vector<uint16_t> h = {0x0440, 0x0005, 0x0403, 0xFE00};
    send(decode_cmd(h.size(), 1, true), h);  // 8-bit signed: the levels as they are
    std::vector<uint8_t> px = drain();
    g_mdec_break_vector_idct = 0;
    ASSERT_EQ(px.size(), 64u);
    uint8_t q[64];
    std::memset(q, 1, sizeof q);
    uint32_t pos = 0;
    int16_t blk[64];
    rle_coefficients(h.data(), &pos, 4, q, blk);
    int16_t sc[64] = {};
    for (int x = 0; x < 8; x++) sc[x * 8] = 0x5A82 >> 3;
    idct_scalar(blk, sc);
    for (int i = 0; i < 64; i++) EXPECT_EQ((int8_t)px[i], blk[i]) << i;
    mdec_init();
    EXPECT_STREQ(mdec_idct_path(), "sse2");
}

TEST(MdecRobustness, RandomWordStreamsStaySafe) {
    std::mt19937 rng(0x5EED);
    mdec_init();
    for (int round = 0; round < 400; round++) {
        switch (rng() % 8) {
        case 0: mdec_write(CTRL, rng()); break;
        case 1: (void)mdec_read(CTRL); break;
        case 2: (void)mdec_read(DATA); break;
        case 3: {
            put((rng() & 0xFFFF0000u) | (rng() % 300));
            const int n = (int)(rng() % 400);
            for (int i = 0; i < n; i++) put(rng());
            break;
        }
        case 4: {
            uint32_t buf[64];
            mdec_dma_read_words(buf, 64);
            break;
        }
        default: {
            uint32_t buf[97];
            for (uint32_t& w : buf) w = (rng() % 5) ? rng() : 0xFE00FE00u;
            mdec_dma_write_words(buf, 97);
        }
        }
        MDECDebugState st;
        mdec_debug_get_state(&st);
        ASSERT_LE(st.output_pos, st.output_size);
        ASSERT_LE(st.input_count, st.expected_halfwords);
    }
}

}  // namespace
