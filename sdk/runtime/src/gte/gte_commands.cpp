// The GTE command set: the register rules of the CPU record's gte_data and
// gte_ctrl arrays, the import/export of the working copy, the 22 commands
// and gte_execute.
#include <cstdio>
#include <cstdlib>

#include "gte_internal.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/core_observers.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/gte/psx_pgxp.h"
#include "brevian/gte/gte_observers.h"

// Emulates the PlayStation's GTE coprocessor on top of two register arrays in the CPU record.
// gte_execute_at looks up the command by its low six bits, imports the arrays into a GTEState,
// runs the command there, exports the result and reports the command's latency. Commands clear
// FLAG, let the shared arithmetic helpers raise bits in it, and call finish() last. Single
// register reads and writes skip the working copy and apply each register's width and sign rules
// to the arrays directly. Outside sandbox mode, hooks and the observers in this table, null at
// start, are told about projections.
GteObservers g_gte_observers = {};

namespace Brevian::GTE {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the matrix pairs are copied as they lie in memory");

namespace {

// ---- the reciprocal table of the projection divide ----
uint8_t s_gte_div_table[257];
// Set by the first divide, which builds the table on demand.
bool s_gte_div_table_built = false;

void build_div_table() {
    for (int i = 0; i <= 256; i++) {
        // Entry 0 is (0x400 + 1) / 2 - 0x101 = 0xFF. The last one, i = 0x100, comes to 0x100 -
        // 0x101 = -1, which is why negative values are raised to 0.
        const int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        s_gte_div_table[i] = (uint8_t)(v > 0 ? v : 0);
    }
    s_gte_div_table_built = true;
}

// H / SZ3 in 1.16 fixed point by the console's Newton-Raphson steps; only
// called when H < 2 * SZ3 (so SZ3 is at least 1).
uint32_t divide(uint32_t h, uint32_t sz3) {
    if (__builtin_expect(!s_gte_div_table_built, 0)) build_div_table();
    // Shifts SZ3 until its top bit is bit 15, and H by the same amount, so the quotient is
    // unchanged. For SZ3 = 0x1000, z is 3 and d is 0x8000. A zero SZ3 must not get here, as
    // __builtin_clz(0) is undefined.
    const int z = __builtin_clz(sz3) - 16;
    const uint32_t d = sz3 << z;
    const uint64_t num = (uint64_t)h << z;
    // The rounded index runs from 0 to 0x100, hence 257 entries. With d = 0x8000, u is 0x200, d1
    // is 0x10000 and d2 is 0x20000; H = 0x800 against SZ3 = 0x1000 then gives n = 0x8000, which is
    // 0.5.
    const uint32_t u = s_gte_div_table[((d & 0x7FC0u) + 0x40u) >> 7] + 0x101u;
    const uint32_t d1 = (0x2000080u - d * u) >> 8;
    const uint32_t d2 = (0x80u + d1 * u) >> 8;
    const uint64_t n = (num * d2 + 0x8000u) >> 16;
    return n > 0x1FFFFu ? 0x1FFFFu : (uint32_t)n;
}

// Bit 19 of the command selects whether results are shifted down by 12 fraction bits or kept
// whole.
inline int shift_of(uint32_t instr) { return (instr & (1u << 19)) ? 12 : 0; }
// Bit 10 raises the lower limit of the IR saturation from -0x8000 to 0.
inline bool lm_of(uint32_t instr) { return (instr & (1u << 10)) != 0; }

inline uint32_t lo16(uint32_t w) { return w & 0xFFFFu; }
inline int32_t sx16(uint32_t w) { return (int32_t)(int16_t)w; }
inline int16_t lo_s(uint32_t w) { return (int16_t)(w & 0xFFFFu); }
inline int16_t hi_s(uint32_t w) { return (int16_t)(w >> 16); }
// The low half goes through uint16_t so that a negative value does not spread its sign into the
// high half: pack(-1, 2) is 0x0002FFFF.
inline uint32_t pack(int16_t lo, int16_t hi) { return (uint16_t)lo | ((uint32_t)(uint16_t)hi << 16); }

// FLAG as a write leaves it: bits 0-11 clear, bit 31 the summary of the
// error bits written.
inline uint32_t flag_word(uint32_t v) {
    v &= 0x7FFFF000u;
    return (v & FLAG_ERROR_MASK) ? v | FLAG_ERROR_BIT : v;
}

// The packed colour of registers 28 and 29 from IR1-IR3.
inline uint32_t pack_irgb(int32_t ir1, int32_t ir2, int32_t ir3) {
    auto c = [](int32_t ir) -> uint32_t {
        if (ir <= 0) return 0;
        // Drops seven bits and caps at five: 0x0F80 gives 31, and 0x1000 would give 32 and is held
        // at 31.
        const int32_t v = ir >> 7;
        return v > 31 ? 31u : (uint32_t)v;
    };
    return c(ir1) | (c(ir2) << 5) | (c(ir3) << 10);
}

// v clamped to lo..hi; flag is raised in FLAG when it had to be.
inline int64_t clamp_flag(GTEState* g, int64_t v, int64_t lo, int64_t hi, uint32_t flag) {
    // One unsigned comparison covers both limits, because a v below lo wraps to a huge number.
    if (__builtin_expect((uint64_t)(v - lo) <= (uint64_t)(hi - lo), 1)) return v;
    g->FLAG |= flag;
    return v < lo ? lo : hi;
}

// A depth clamped to 0..0xFFFF, flagging SZ3/OTZ saturation.
inline uint16_t sat_depth(GTEState* g, int64_t z) { return (uint16_t)clamp_flag(g, z, 0, 0xFFFF, FLAG_SZ3_OTZ); }

// ---- the 44-bit accumulators of MAC1-3 ----
// Every partial sum of MACi is kept in 44 bits: a sum that leaves that range
// raises MACi's overflow flag and wraps.
[[gnu::noinline]] int64_t wrap44_out(GTEState* g, int i, int64_t v) {
    // The flags of MAC1, MAC2 and MAC3 sit in consecutive bits going down, so i - 1 shifts the
    // MAC1 flag to the right one. The sign of v tells which side overflowed.
    g->FLAG |= v > 0 ? FLAG_MAC1_POS >> (i - 1) : FLAG_MAC1_NEG >> (i - 1);
    // Sign-extends from bit 43, so a sum of 2^43 comes back as -2^43.
    return (int64_t)((uint64_t)v << 20) >> 20;
}

inline int64_t wrap44(GTEState* g, int i, int64_t v) {
    // Adding 2^43 maps the valid range onto 0 to 2^44 - 1, so any bit left after the shift means
    // overflow on one side or the other.
    if (__builtin_expect((uint64_t)(v + 0x80000000000ll) >> 44, 0)) return wrap44_out(g, i, v);
    return v;
}

// The slow path checks after each addition, since a partial sum may overflow and raise its flag
// even when the final sum is back in range.
[[gnu::noinline]] int64_t sum44_steps(GTEState* g, int i, int64_t base, int64_t a, int64_t b, int64_t c) {
    const int64_t v = wrap44(g, i, base + a);
    return wrap44(g, i, wrap44(g, i, v + b) + c);
}

// (t << 12) + a + b + c for MACi, added in that order. a, b and c are
// products of two 16-bit values (at most 2^30 each), so while |t| stays
// below 0x7FF40000 no partial sum can leave 44 bits and the sum is formed
// at once.
inline int64_t sum44(GTEState* g, int i, int32_t t, int64_t a, int64_t b, int64_t c) {
    const int64_t base = (int64_t)t * 0x1000;
    // A single unsigned test for t between -0x7FF3FFFF and 0x7FF3FFFF. The bound fits exactly:
    // 0x7FF40000 << 12 plus three products of 2^30 is 2^43, the first value out of range.
    if (__builtin_expect((uint32_t)t + 0x7FF3FFFFu <= 0xFFE7FFFEu, 1)) return base + a + b + c;
    return sum44_steps(g, i, base, a, b, c);
}

// MACi = v >> s and IRi saturated from the shifted value.
inline void mac_ir(GTEState* g, int i, int64_t v, int s, bool lm) {
    v >>= s;
    // MAC keeps the low 32 bits, and IR is saturated from that truncated value rather than from
    // the 64-bit one.
    g->MAC[i] = (int32_t)v;
    g->sat_ir(i, g->MAC[i], lm);
}

// The colour bytes of RGBC.
inline int64_t color_byte(const GTEState* g, int i) { return (int64_t)((g->RGBC >> (8 * (i - 1))) & 0xFFu); }

// ---- the steps shared by the lighting commands ----
// MACi = (L row i . V) >> s. Three 16-bit products never leave 44 bits.
void light_transform(GTEState* g, const int16_t* V, int s, bool lm) {
    for (int i = 0; i < 3; i++) {
        const int64_t v = (int64_t)g->L[i][0] * V[0] + (int64_t)g->L[i][1] * V[1] + (int64_t)g->L[i][2] * V[2];
        mac_ir(g, i + 1, v, s, lm);
    }
}

// MACi = ((BKi << 12) + LC row i . IR) >> s.
void light_color(GTEState* g, int s, bool lm) {
    // The inputs are the IR values of the preceding step or of the program; they are copied
    // because mac_ir replaces them with the results.
    const int64_t ir1 = g->IR1, ir2 = g->IR2, ir3 = g->IR3;
    int64_t v[3];
    for (int i = 0; i < 3; i++)
        v[i] = sum44(g, i + 1, g->BK[i], g->LC[i][0] * ir1, g->LC[i][1] * ir2, g->LC[i][2] * ir3);
    for (int i = 0; i < 3; i++) mac_ir(g, i + 1, v[i], s, lm);
}

// The depth cue of the unshifted values m towards the far colour:
// IRi = ((FCi << 12) - mi) >> s, saturated whatever lm is; then
// MACi = (IRi * IR0 + mi) >> s and IRi saturated from it. The callers' mi
// stay below 2^28, so only the first difference can leave 44 bits.
void interpolate(GTEState* g, const int64_t m[3], int s, bool lm) {
    // IR is overwritten with the difference here, so m has to be computed from the old IR before
    // the call. IR0 is the blend weight: as long as nothing saturates, with s = 12 an IR0 of 0
    // gives m >> 12 and 0x1000 gives FC.
    for (int i = 1; i <= 3; i++) g->sat_ir(i, (int32_t)(wrap44(g, i, (int64_t)g->FC[i - 1] * 0x1000 - m[i - 1]) >> s), false);
    const int64_t ir0 = g->IR0;
    for (int i = 1; i <= 3; i++) mac_ir(g, i, (int64_t)g->IR[i] * ir0 + m[i - 1], s, lm);
}

// mi = (colour byte i * IRi) << 4, the lit colour before its shift.
inline void lit_color(const GTEState* g, int64_t m[3]) {
    for (int i = 1; i <= 3; i++) m[i - 1] = (color_byte(g, i) * g->IR[i]) << 4;
}

// MACi = ((colour byte i * IRi) << 4) >> s, IRi from it, FIFO from MAC.
void color_output(GTEState* g, int s, bool lm) {
    int64_t m[3];
    // All three products are taken before mac_ir starts replacing the IR values they depend on.
    lit_color(g, m);
    for (int i = 1; i <= 3; i++) mac_ir(g, i, m[i - 1], s, lm);
    g->fifo_from_mac();
}

// Depth-cued colour: the lit colour interpolated towards FC, FIFO from MAC.
void depth_cued_output(GTEState* g, int s, bool lm) {
    int64_t m[3];
    lit_color(g, m);
    interpolate(g, m, s, lm);
    g->fifo_from_mac();
}

// DPCS/DPCT: the colour bytes of a packed colour, << 16, through the depth cue.
void depth_cue_color(GTEState* g, uint32_t rgb, int s, bool lm) {
    // A byte of 0xFF becomes 0xFF0000, which the usual shift by 12 turns into 0xFF0, a colour with
    // four fraction bits.
    const int64_t m[3] = {(int64_t)(rgb & 0xFFu) << 16, (int64_t)((rgb >> 8) & 0xFFu) << 16,
                          (int64_t)((rgb >> 16) & 0xFFu) << 16};
    interpolate(g, m, s, lm);
    g->fifo_from_mac();
}

// AVSZ3/AVSZ4: MAC0 = the weighted sum of depths, OTZ = MAC0 >> 12.
void average_z(GTEState* g, int64_t p) {
    g->FLAG = 0;
    g->mac0_flags(p);
    g->MAC0 = (int32_t)p;
    g->OTZ = sat_depth(g, p >> 12);
    g->finish();
}

// One vertex (V0) or three (V0, V1, V2) through a per-vertex command.
template <void (*Step)(GTEState*, int16_t*, uint32_t)>
inline void on_v0(GTEState* g, uint32_t instr) {
    g->FLAG = 0;
    Step(g, g->V0, instr);
    g->finish();
}

template <void (*Step)(GTEState*, int16_t*, uint32_t)>
inline void on_v012(GTEState* g, uint32_t instr) {
    // FLAG is cleared once for the whole command, so it gathers the errors of all three vertices;
    // clearing it per step would lose those of V0 and V1.
    g->FLAG = 0;
    Step(g, g->V0, instr);
    Step(g, g->V1, instr);
    Step(g, g->V2, instr);
    g->finish();
}

}  // namespace

// ---- projection ----
void gte_rtps_internal(GTEState* g, int16_t* V, bool setMac0, uint32_t instr) {
    const int s = shift_of(instr);
    const bool lm = lm_of(instr);
    int64_t S[3];
    for (int i = 0; i < 3; i++) {
        S[i] = sum44(g, i + 1, g->TR[i], (int64_t)g->RT[i][0] * V[0], (int64_t)g->RT[i][1] * V[1],
                     (int64_t)g->RT[i][2] * V[2]);
    }
    mac_ir(g, 1, S[0], s, lm);
    mac_ir(g, 2, S[1], s, lm);
    {
        // IR3 clamps like the others, but its flag follows S3 >> 12.
        g->MAC3 = (int32_t)(S[2] >> s);
        const int64_t v = g->MAC3;
        const int64_t lo = lm ? 0 : -0x8000;
        g->IR3 = (int16_t)(v < lo ? lo : v > 0x7FFF ? 0x7FFF : v);
        // With no shift, IR3 is clamped from the whole S3 while the flag still looks at S3 >> 12,
        // so IR3 can saturate without the flag being raised.
        const int64_t z = S[2] >> 12;
        if (z < -0x8000 || z > 0x7FFF) g->FLAG |= FLAG_IR3_SAT;
    }
    // The queue moves up before the new depth enters at the end. After RTPT, SZ[1] to SZ[3] hold
    // the depths of V0, V1 and V2, the ones AVSZ3 averages.
    g->SZ[0] = g->SZ[1];
    g->SZ[1] = g->SZ[2];
    g->SZ[2] = g->SZ[3];
    g->SZ[3] = sat_depth(g, S[2] >> 12);
    const uint32_t sz3 = g->SZ[3];

    uint32_t n;
    // The test keeps the quotient below 2, and it fails for a depth of 0, so divide never sees a
    // zero. Otherwise the largest quotient is used and the overflow flagged.
    if (g->H < 2 * sz3) {
        n = divide(g->H, sz3);
    } else {
        n = 0x1FFFF;
        g->FLAG |= FLAG_DIV_OVF;
    }

    // X and Y pass through MAC0, with its overflow flags.
    int64_t x = (int64_t)n * g->IR1;
    // The hook gets the product before the screen offset is added, so whatever it changes is
    // relative to the projection centre.
    x = hooks::ws_project_x(x, sz3);
    x += g->OFX;
    g->mac0_flags(x);
    // x is in 16.16 fixed point: 0x00A08000 is 160.5 and gives pixel 160.
    const int32_t sx2 = (int32_t)clamp_flag(g, x >> 16, -0x400, 0x3FF, FLAG_SX2_SAT);
    const int64_t y = (int64_t)n * g->IR2 + g->OFY;
    g->mac0_flags(y);
    const int32_t sy2 = (int32_t)clamp_flag(g, y >> 16, -0x400, 0x3FF, FLAG_SY2_SAT);
    g->SXY[0] = g->SXY[1];
    g->SXY[1] = g->SXY[2];
    const uint32_t packed = ((uint32_t)sy2 << 16) | ((uint32_t)sx2 & 0xFFFFu);
    // SXY[3] mirrors the newest entry, as register 15 reads back the same value as 14.
    g->SXY[2] = g->SXY[3] = (int32_t)packed;

    // Sandbox runs skip the recording of precise positions. The rounded pair is passed along with
    // the unrounded x and y.
    if (!hooks::g_sandbox) {
        auto clamp_precise = [](int64_t v) -> int32_t {
            if (v < -0x10000000ll) return -0x10000000;
            if (v > 0x0FFFFFFFll) return 0x0FFFFFFF;
            return (int32_t)v;
        };
        if (g_pgxp_active) pgxp_gte_push_sxy(clamp_precise(x), clamp_precise(y), sz3, packed);
        hooks::geom_record(sx2, sy2, x, y);
    }

    // The x and y steps only raise MAC0's flags; its value and IR0 come from here, so after RTPT
    // they belong to V2.
    if (setMac0) {
        const int64_t p = (int64_t)g->DQA * n + g->DQB;
        g->mac0_flags(p);
        g->MAC0 = (int32_t)p;
        g->IR0 = (int16_t)clamp_flag(g, p >> 12, 0, 0x1000, FLAG_IR0_SAT);
    }
}

void gte_rtps(GTEState* g, uint32_t instr) {
    g->FLAG = 0;
    gte_rtps_internal(g, g->V0, true, instr);
    g->finish();
}

void gte_rtpt(GTEState* g, uint32_t instr) {
    g->FLAG = 0;
    gte_rtps_internal(g, g->V0, false, instr);
    gte_rtps_internal(g, g->V1, false, instr);
    gte_rtps_internal(g, g->V2, true, instr);
    g->finish();
}

void gte_nclip(GTEState* g, uint32_t) {
    g->FLAG = 0;
    const int64_t x0 = lo_s((uint32_t)g->SXY[0]), y0 = hi_s((uint32_t)g->SXY[0]);
    const int64_t x1 = lo_s((uint32_t)g->SXY[1]), y1 = hi_s((uint32_t)g->SXY[1]);
    const int64_t x2 = lo_s((uint32_t)g->SXY[2]), y2 = hi_s((uint32_t)g->SXY[2]);
    // Twice the signed area of the screen triangle: (0,0), (10,0), (0,10) gives 100, and swapping
    // two corners gives -100. The sum is formed in 64 bits so that mac0_flags sees any excess over
    // 32.
    const int64_t p = x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1);
    g->mac0_flags(p);
    g->MAC0 = (int32_t)p;
    hooks::nclip_note(g);
    g->finish();
}

void gte_op(GTEState* g, uint32_t instr) {
    g->FLAG = 0;
    const int s = shift_of(instr);
    const bool lm = lm_of(instr);
    const int64_t ir1 = g->IR1, ir2 = g->IR2, ir3 = g->IR3;
    // The cross product of IR with the diagonal of RT; the remaining matrix elements play no part.
    const int64_t d1 = g->RT[0][0], d2 = g->RT[1][1], d3 = g->RT[2][2];
    g->MAC1 = (int32_t)((ir3 * d2 - ir2 * d3) >> s);
    g->MAC2 = (int32_t)((ir1 * d3 - ir3 * d1) >> s);
    g->MAC3 = (int32_t)((ir2 * d1 - ir1 * d2) >> s);
    for (int i = 1; i <= 3; i++) g->sat_ir(i, g->MAC[i], lm);
    g->finish();
}

void gte_dpcs(GTEState* g, uint32_t instr) {
    g->FLAG = 0;
    depth_cue_color(g, g->RGBC, shift_of(instr), lm_of(instr));
    g->finish();
}

void gte_dpct(GTEState* g, uint32_t instr) {
    g->FLAG = 0;
    // Each round takes the oldest FIFO colour and pushes its result, so reading RGB[0] again gets
    // the next one and after three rounds the queue holds only results.
    for (int k = 0; k < 3; k++) depth_cue_color(g, g->RGB[0], shift_of(instr), lm_of(instr));
    g->finish();
}

void gte_intpl(GTEState* g, uint32_t instr) {
    g->FLAG = 0;
    // Taken before interpolate overwrites IR, and shifted by 12 to match the scale it gives FC.
    const int64_t m[3] = {(int64_t)g->IR1 << 12, (int64_t)g->IR2 << 12, (int64_t)g->IR3 << 12};
    interpolate(g, m, shift_of(instr), lm_of(instr));
    g->fifo_from_mac();
    g->finish();
}

void gte_dpcl(GTEState* g, uint32_t instr) {
    g->FLAG = 0;
    depth_cued_output(g, shift_of(instr), lm_of(instr));
    g->finish();
}

// Command bits 17-18 choose the matrix, 15-16 the vector and 13-14 the translation vector. Matrix
// 3 is the reserved pattern, vector 3 is IR and translation 3 is zero.
void gte_mvmva(GTEState* g, uint32_t instr) {
    g->FLAG = 0;
    const int s = shift_of(instr);
    const bool lm = lm_of(instr);
    const uint32_t mx = (instr >> 17) & 3, v = (instr >> 15) & 3, cv = (instr >> 13) & 3;
    int16_t reserved[3][3];
    if (mx == 3) {
        // The reserved matrix reads -R << 4, R << 4 and IR0, then RT13 and
        // RT22 across a row each.
        const int16_t r = (int16_t)((g->RGBC & 0xFFu) << 4);
        const int16_t row0[3] = {(int16_t)-r, r, g->IR0};
        for (int k = 0; k < 3; k++) {
            reserved[0][k] = row0[k];
            reserved[1][k] = g->RT[0][2];
            reserved[2][k] = g->RT[1][1];
        }
    }
    const int16_t(*M)[3] = mx == 0 ? g->RT : mx == 1 ? g->L : mx == 2 ? g->LC : reserved;
    int64_t x, y, z;
    if (v == 3) {
        x = g->IR1;
        y = g->IR2;
        z = g->IR3;
    } else {
        const int16_t* V = v == 0 ? g->V0 : v == 1 ? g->V1 : g->V2;
        x = V[0];
        y = V[1];
        z = V[2];
    }
    int64_t sum[3];
    if (cv == 2) {
        // With FC the first column's step, (FCi << 12) + Mi1 * x, only
        // raises its flags (IRi's as a saturation without lm); MACi is the
        // sum of the other two columns.
        for (int i = 0; i < 3; i++) {
            const int32_t first = (int32_t)(wrap44(g, i + 1, (int64_t)g->FC[i] * 0x1000 + M[i][0] * x) >> s);
            clamp_flag(g, first, -0x8000, 0x7FFF, FLAG_IR1_SAT >> i);
            sum[i] = M[i][1] * y + M[i][2] * z;
        }
    } else {
        static const int32_t zero_t[3] = {};
        const int32_t* T = cv == 0 ? g->TR : cv == 1 ? g->BK : zero_t;
        for (int i = 0; i < 3; i++) sum[i] = sum44(g, i + 1, T[i], M[i][0] * x, M[i][1] * y, M[i][2] * z);
    }
    for (int i = 0; i < 3; i++) mac_ir(g, i + 1, sum[i], s, lm);
    g->finish();
}

// The lighting commands' last stage: the colour FIFO straight from MAC
// (NCS), through the colour (NCCS, CC) or through the depth cue (NCDS, CDP).
using LightOutput = void (*)(GTEState*, int, bool);
// Takes the unused shift and lm arguments to fit the LightOutput signature.
inline void fifo_output(GTEState* g, int, bool) { g->fifo_from_mac(); }

// Normal lighting of vector V, then the last stage.
template <LightOutput Out>
inline void normal_lighting(GTEState* g, int16_t* V, uint32_t instr) {
    const int s = shift_of(instr);
    const bool lm = lm_of(instr);
    // The order is a chain through IR: light_transform leaves the light intensities there,
    // light_color reads them and leaves the lit colour, and Out reads that.
    light_transform(g, V, s, lm);
    light_color(g, s, lm);
    Out(g, s, lm);
}

void gte_ncs_internal(GTEState* g, int16_t* V, uint32_t instr) { normal_lighting<fifo_output>(g, V, instr); }
void gte_nccs_internal(GTEState* g, int16_t* V, uint32_t instr) { normal_lighting<color_output>(g, V, instr); }
void gte_ncds_internal(GTEState* g, int16_t* V, uint32_t instr) { normal_lighting<depth_cued_output>(g, V, instr); }

void gte_ncs(GTEState* g, uint32_t instr) { on_v0<gte_ncs_internal>(g, instr); }
void gte_nct(GTEState* g, uint32_t instr) { on_v012<gte_ncs_internal>(g, instr); }

void gte_nccs(GTEState* g, uint32_t instr) { on_v0<gte_nccs_internal>(g, instr); }
void gte_ncct(GTEState* g, uint32_t instr) { on_v012<gte_nccs_internal>(g, instr); }

void gte_ncds(GTEState* g, uint32_t instr) { on_v0<gte_ncds_internal>(g, instr); }
void gte_ncdt(GTEState* g, uint32_t instr) { on_v012<gte_ncds_internal>(g, instr); }

// The colour of IR lit (CC, CDP), then the last stage.
template <LightOutput Out>
inline void color_lighting(GTEState* g, uint32_t instr) {
    // Unlike normal_lighting, this clears FLAG and calls finish() itself, because CC and CDP have
    // no vertex wrapper around them.
    g->FLAG = 0;
    light_color(g, shift_of(instr), lm_of(instr));
    Out(g, shift_of(instr), lm_of(instr));
    g->finish();
}

void gte_cc(GTEState* g, uint32_t instr) { color_lighting<color_output>(g, instr); }
void gte_cdp(GTEState* g, uint32_t instr) { color_lighting<depth_cued_output>(g, instr); }

void gte_sqr(GTEState* g, uint32_t instr) {
    g->FLAG = 0;
    const int s = shift_of(instr);
    for (int i = 1; i <= 3; i++) {
        g->MAC[i] = (int32_t)(((int64_t)g->IR[i] * g->IR[i]) >> s);
        g->sat_ir(i, g->MAC[i], lm_of(instr));
    }
    g->finish();
}

void gte_avsz3(GTEState* g, uint32_t) {
    average_z(g, (int64_t)g->ZSF3 * ((int64_t)g->SZ[1] + g->SZ[2] + g->SZ[3]));
}

void gte_avsz4(GTEState* g, uint32_t) {
    average_z(g, (int64_t)g->ZSF4 * ((int64_t)g->SZ[0] + g->SZ[1] + g->SZ[2] + g->SZ[3]));
}

void gte_gpf(GTEState* g, uint32_t instr) {
    g->FLAG = 0;
    const int s = shift_of(instr);
    for (int i = 1; i <= 3; i++) {
        g->MAC[i] = (int32_t)(((int64_t)g->IR0 * g->IR[i]) >> s);
        g->sat_ir(i, g->MAC[i], lm_of(instr));
    }
    g->fifo_from_mac();
    g->finish();
}

void gte_gpl(GTEState* g, uint32_t instr) {
    g->FLAG = 0;
    const int s = shift_of(instr);
    for (int i = 1; i <= 3; i++) {
        // MAC is shifted up again so that it adds at the product's scale: with s = 12, MAC =
        // 0x100, IR0 = 0x1000 and IR = 0x20 the result is 0x120.
        g->MAC[i] = (int32_t)((((int64_t)g->MAC[i] << s) + (int64_t)g->IR0 * g->IR[i]) >> s);
        g->sat_ir(i, g->MAC[i], lm_of(instr));
    }
    g->fifo_from_mac();
    g->finish();
}

// ---- register moves on a working copy ----
uint32_t gte_mfc2(const GTEState* g, uint32_t reg) {
    switch (reg) {
    case 0: return pack(g->V0[0], g->V0[1]);
    case 1: return (uint32_t)(int32_t)g->V0[2];
    case 2: return pack(g->V1[0], g->V1[1]);
    case 3: return (uint32_t)(int32_t)g->V1[2];
    case 4: return pack(g->V2[0], g->V2[1]);
    case 5: return (uint32_t)(int32_t)g->V2[2];
    case 6: return g->RGBC;
    case 7: return g->OTZ;
    case 8: case 9: case 10: case 11: return (uint32_t)(int32_t)g->IR[reg - 8];
    case 12: case 13: case 14: return (uint32_t)g->SXY[reg - 12];
    case 15: return (uint32_t)g->SXY[3];
    case 16: case 17: case 18: case 19: return g->SZ[reg - 16];
    case 20: case 21: case 22: return g->RGB[reg - 20];
    case 24: case 25: case 26: case 27: return (uint32_t)g->MAC[reg - 24];
    case 28: case 29: return pack_irgb(g->IR1, g->IR2, g->IR3);
    case 30: return (uint32_t)g->LZCS;
    case 31: return (uint32_t)g->LZCR;
    default: return 0;
    }
}

void gte_mtc2(GTEState* g, uint32_t reg, uint32_t v) {
    switch (reg) {
    case 0: g->V0[0] = lo_s(v); g->V0[1] = hi_s(v); break;
    case 1: g->V0[2] = lo_s(v); break;
    case 2: g->V1[0] = lo_s(v); g->V1[1] = hi_s(v); break;
    case 3: g->V1[2] = lo_s(v); break;
    case 4: g->V2[0] = lo_s(v); g->V2[1] = hi_s(v); break;
    case 5: g->V2[2] = lo_s(v); break;
    case 6: g->RGBC = v; break;
    case 7: g->OTZ = (uint16_t)v; break;
    case 8: case 9: case 10: case 11: g->IR[reg - 8] = lo_s(v); break;
    case 12: case 13: g->SXY[reg - 12] = (int32_t)v; break;
    case 14: g->SXY[2] = g->SXY[3] = (int32_t)v; break;
    // A write to 15 pushes the queue, while a write to 14 replaces its newest entry in place.
    case 15:
        g->SXY[0] = g->SXY[1];
        g->SXY[1] = g->SXY[2];
        g->SXY[2] = g->SXY[3] = (int32_t)v;
        break;
    case 16: case 17: case 18: case 19: g->SZ[reg - 16] = (uint16_t)v; break;
    case 20: case 21: case 22: g->RGB[reg - 20] = v; break;
    case 24: case 25: case 26: case 27: g->MAC[reg - 24] = (int32_t)v; break;
    case 28:
        // Each five-bit field lands in IR bits 7 to 11, the place pack_irgb reads it back from.
        g->IR1 = (int16_t)((v & 0x1Fu) << 7);
        g->IR2 = (int16_t)(((v >> 5) & 0x1Fu) << 7);
        g->IR3 = (int16_t)(((v >> 10) & 0x1Fu) << 7);
        break;
    case 30:
        g->LZCS = (int32_t)v;
        g->LZCR = leading_count(v);
        break;
    default: break;  // 23 has no working copy, 29 and 31 are computed
    }
}

// Each matrix takes five registers: four pairs and the ninth element alone. The pairs run across
// row ends, so register 1 holds RT[0][2] and RT[1][0].
uint32_t gte_cfc2(const GTEState* g, uint32_t reg) {
    if (reg < 4) {
        const int16_t* m = &g->RT[0][0];
        return pack(m[reg * 2], m[reg * 2 + 1]);
    }
    if (reg >= 8 && reg < 12) {
        const int16_t* m = &g->L[0][0];
        return pack(m[(reg - 8) * 2], m[(reg - 8) * 2 + 1]);
    }
    if (reg >= 16 && reg < 20) {
        const int16_t* m = &g->LC[0][0];
        return pack(m[(reg - 16) * 2], m[(reg - 16) * 2 + 1]);
    }
    switch (reg) {
    case 4: return (uint32_t)(int32_t)g->RT[2][2];
    case 5: case 6: case 7: return (uint32_t)g->TR[reg - 5];
    case 12: return (uint32_t)(int32_t)g->L[2][2];
    case 13: case 14: case 15: return (uint32_t)g->BK[reg - 13];
    case 20: return (uint32_t)(int32_t)g->LC[2][2];
    case 21: case 22: case 23: return (uint32_t)g->FC[reg - 21];
    case 24: return (uint32_t)g->OFX;
    case 25: return (uint32_t)g->OFY;
    case 26: return (uint32_t)sx16(g->H);  // H reads back sign-extended, though it divides unsigned
    case 27: return (uint32_t)(int32_t)g->DQA;
    case 28: return (uint32_t)g->DQB;
    case 29: return (uint32_t)(int32_t)g->ZSF3;
    case 30: return (uint32_t)(int32_t)g->ZSF4;
    case 31: return g->FLAG;
    default: return 0;
    }
}

// The inverse of gte_cfc2 except for FLAG, where flag_word drops the unwritable bits and
// recomputes the summary bit.
void gte_ctc2(GTEState* g, uint32_t reg, uint32_t v) {
    auto pair = [&](int16_t* m, uint32_t k) {
        m[k * 2] = lo_s(v);
        m[k * 2 + 1] = hi_s(v);
    };
    if (reg < 4) return pair(&g->RT[0][0], reg);
    if (reg >= 8 && reg < 12) return pair(&g->L[0][0], reg - 8);
    if (reg >= 16 && reg < 20) return pair(&g->LC[0][0], reg - 16);
    switch (reg) {
    case 4: g->RT[2][2] = lo_s(v); break;
    case 5: case 6: case 7: g->TR[reg - 5] = (int32_t)v; break;
    case 12: g->L[2][2] = lo_s(v); break;
    case 13: case 14: case 15: g->BK[reg - 13] = (int32_t)v; break;
    case 20: g->LC[2][2] = lo_s(v); break;
    case 21: case 22: case 23: g->FC[reg - 21] = (int32_t)v; break;
    case 24: g->OFX = (int32_t)v; break;
    case 25: g->OFY = (int32_t)v; break;
    case 26: g->H = (uint16_t)v; break;
    case 27: g->DQA = lo_s(v); break;
    case 28: g->DQB = (int32_t)v; break;
    case 29: g->ZSF3 = lo_s(v); break;
    case 30: g->ZSF4 = lo_s(v); break;
    case 31: g->FLAG = flag_word(v); break;
    default: break;
    }
}

// ---- import and export ----
void gte_import(GTEState* g, const CPUState* cpu) {
    const uint32_t* d = cpu->gte_data;
    const uint32_t* c = cpu->gte_ctrl;
    g->V0[0] = lo_s(d[0]); g->V0[1] = hi_s(d[0]); g->V0[2] = lo_s(d[1]);
    g->V1[0] = lo_s(d[2]); g->V1[1] = hi_s(d[2]); g->V1[2] = lo_s(d[3]);
    g->V2[0] = lo_s(d[4]); g->V2[1] = hi_s(d[4]); g->V2[2] = lo_s(d[5]);
    g->RGBC = d[6];
    g->OTZ = (uint16_t)d[7];
    for (int i = 0; i < 4; i++) g->IR[i] = lo_s(d[8 + i]);
    g->SXY[0] = (int32_t)d[12];
    g->SXY[1] = (int32_t)d[13];
    g->SXY[2] = (int32_t)d[14];
    g->SXY[3] = (int32_t)d[14];
    for (int i = 0; i < 4; i++) g->SZ[i] = (uint16_t)d[16 + i];
    for (int i = 0; i < 3; i++) g->RGB[i] = d[20 + i];
    for (int i = 0; i < 4; i++) g->MAC[i] = (int32_t)d[24 + i];
    g->LZCS = (int32_t)d[30];
    g->LZCR = leading_count(d[30]);

    // The first eight elements of a matrix are its four pair registers,
    // low half first, as they lie in memory.
    __builtin_memcpy(&g->RT[0][0], &c[0], 16);
    __builtin_memcpy(&g->L[0][0], &c[8], 16);
    __builtin_memcpy(&g->LC[0][0], &c[16], 16);
    g->RT[2][2] = lo_s(c[4]);
    g->L[2][2] = lo_s(c[12]);
    g->LC[2][2] = lo_s(c[20]);
    for (int i = 0; i < 3; i++) {
        g->TR[i] = (int32_t)c[5 + i];
        g->BK[i] = (int32_t)c[13 + i];
        g->FC[i] = (int32_t)c[21 + i];
    }
    g->OFX = (int32_t)c[24];
    g->OFY = (int32_t)c[25];
    g->H = (uint16_t)c[26];
    g->DQA = lo_s(c[27]);
    g->DQB = (int32_t)c[28];
    g->ZSF3 = lo_s(c[29]);
    g->ZSF4 = lo_s(c[30]);
    g->FLAG = c[31] & 0x7FFFF000u;
}

// Writes each word in the form canonicalize would give it, including the derived colour and
// leading-count words. Data word 23 has no field in the working copy and is left as it is.
void gte_export(const GTEState* g, CPUState* cpu) {
    uint32_t* d = cpu->gte_data;
    uint32_t* c = cpu->gte_ctrl;
    d[0] = pack(g->V0[0], g->V0[1]);
    d[1] = (uint32_t)(int32_t)g->V0[2];
    d[2] = pack(g->V1[0], g->V1[1]);
    d[3] = (uint32_t)(int32_t)g->V1[2];
    d[4] = pack(g->V2[0], g->V2[1]);
    d[5] = (uint32_t)(int32_t)g->V2[2];
    d[6] = g->RGBC;
    d[7] = g->OTZ;
    for (int i = 0; i < 4; i++) d[8 + i] = (uint32_t)(int32_t)g->IR[i];
    d[12] = (uint32_t)g->SXY[0];
    d[13] = (uint32_t)g->SXY[1];
    d[14] = (uint32_t)g->SXY[2];
    d[15] = (uint32_t)g->SXY[3];
    for (int i = 0; i < 4; i++) d[16 + i] = g->SZ[i];
    for (int i = 0; i < 3; i++) d[20 + i] = g->RGB[i];
    for (int i = 0; i < 4; i++) d[24 + i] = (uint32_t)g->MAC[i];
    d[28] = d[29] = pack_irgb(g->IR1, g->IR2, g->IR3);
    d[30] = (uint32_t)g->LZCS;
    d[31] = (uint32_t)g->LZCR;

    __builtin_memcpy(&c[0], &g->RT[0][0], 16);
    __builtin_memcpy(&c[8], &g->L[0][0], 16);
    __builtin_memcpy(&c[16], &g->LC[0][0], 16);
    c[4] = (uint32_t)(int32_t)g->RT[2][2];
    c[12] = (uint32_t)(int32_t)g->L[2][2];
    c[20] = (uint32_t)(int32_t)g->LC[2][2];
    for (int i = 0; i < 3; i++) {
        c[5 + i] = (uint32_t)g->TR[i];
        c[13 + i] = (uint32_t)g->BK[i];
        c[21 + i] = (uint32_t)g->FC[i];
    }
    c[24] = (uint32_t)g->OFX;
    c[25] = (uint32_t)g->OFY;
    // H is extended as signed here to match what a register read returns; import takes the low 16
    // bits, so the divide still gets the unsigned value.
    c[26] = (uint32_t)sx16(g->H);
    c[27] = (uint32_t)(int32_t)g->DQA;
    c[28] = (uint32_t)g->DQB;
    c[29] = (uint32_t)(int32_t)g->ZSF3;
    c[30] = (uint32_t)(int32_t)g->ZSF4;
    c[31] = g->FLAG;
}

}  // namespace Brevian::GTE

using namespace Brevian::GTE;

namespace {

uint64_t s_exec_count = 0;

// Every word of both arrays in the form its register keeps.
void canonicalize(CPUState* cpu) {
    uint32_t* d = cpu->gte_data;
    uint32_t* c = cpu->gte_ctrl;
    d[1] = (uint32_t)sx16(d[1]);
    d[3] = (uint32_t)sx16(d[3]);
    d[5] = (uint32_t)sx16(d[5]);
    d[7] = lo16(d[7]);
    for (int r = 8; r <= 11; r++) d[r] = (uint32_t)sx16(d[r]);
    d[15] = d[14];
    for (int r = 16; r <= 19; r++) d[r] = lo16(d[r]);
    // Has to follow the narrowing of words 9 to 11, and rebuilds both copies of the packed colour
    // from them.
    d[28] = d[29] = pack_irgb(sx16(d[9]), sx16(d[10]), sx16(d[11]));
    d[31] = (uint32_t)leading_count(d[30]);
    for (int r = 26; r <= 27; r++) c[r] = (uint32_t)sx16(c[r]);
    // Steps through registers 4, 12 and 20, the lone ninth elements of the three matrices.
    for (int r = 4; r <= 20; r += 8) c[r] = (uint32_t)sx16(c[r]);
    c[29] = (uint32_t)sx16(c[29]);
    c[30] = (uint32_t)sx16(c[30]);
    c[31] = flag_word(c[31]);
}

typedef void (*CommandFn)(GTEState*, uint32_t);

// Has 64 entries, so any six-bit index is in bounds. Opcodes not set here stay null, which
// gte_execute_at treats as fatal.
struct CommandTable {
    CommandFn fn[64] = {};
    CommandTable() {
        fn[0x01] = gte_rtps;
        fn[0x06] = gte_nclip;
        fn[0x0C] = gte_op;
        fn[0x10] = gte_dpcs;
        fn[0x11] = gte_intpl;
        fn[0x12] = gte_mvmva;
        fn[0x13] = gte_ncds;
        fn[0x14] = gte_cdp;
        fn[0x16] = gte_ncdt;
        fn[0x1B] = gte_nccs;
        fn[0x1C] = gte_cc;
        fn[0x1E] = gte_ncs;
        fn[0x20] = gte_nct;
        fn[0x28] = gte_sqr;
        fn[0x29] = gte_dpcl;
        fn[0x2A] = gte_dpct;
        fn[0x2D] = gte_avsz3;
        fn[0x2E] = gte_avsz4;
        fn[0x30] = gte_rtpt;
        fn[0x3D] = gte_gpf;
        fn[0x3E] = gte_gpl;
        fn[0x3F] = gte_ncct;
    }
};
const CommandTable s_commands;

}  // namespace


extern "C" [[noreturn]] void gte_unknown_command(uint32_t cmd, uint32_t pc) {
    // Flushed first so that ordinary output printed before the failure is not left in the buffer
    // behind the error message.
    std::fflush(stdout);
    std::fprintf(stderr, "FATAL: unknown GTE command 0x%02X at pc 0x%08X\n", cmd & 0x3Fu, pc);
    std::fflush(stderr);
    std::exit(1);
}

// Runs one command from import to export. pc serves only the message for an unknown opcode, which
// ends the process.
extern "C" void gte_execute_at(CPUState* cpu, uint32_t cmd, uint32_t pc) {
    const uint32_t op = cmd & 0x3Fu;
    const CommandFn fn = s_commands.fn[op];
    if (__builtin_expect(!fn, 0)) gte_unknown_command(cmd, pc);
    const bool sandbox = hooks::g_sandbox;
    if (!sandbox) s_exec_count++;
    hooks::g_caller_ra = cpu->gpr[31];
    // The state starts out unset, so gte_import has to fill whatever a command may read.
    GTEState g{GTEState::Unset{}};
    gte_import(&g, cpu);
    if (!sandbox && (op == 0x01 || op == 0x30) && g_gte_observers.ws_note_project)
        g_gte_observers.ws_note_project(op == 0x01 ? 1 : 3);
    int16_t intpl_in[4];
    // INTPL overwrites IR1 to IR3, so its inputs are saved for record_intpl before the command
    // runs.
    if (op == 0x11) __builtin_memcpy(intpl_in, g.IR, sizeof intpl_in);
    fn(&g, cmd);
    // The recording hooks get the working copy with the command's results, before these are
    // written back to the CPU record.
    if (!sandbox) {
        if (op == 0x01 || op == 0x30) hooks::record_rtp(&g, cmd);
        else if (op == 0x11) hooks::record_intpl(&g, intpl_in);
    }
    gte_export(&g, cpu);
    // Runs after the export, so an observer reading the CPU record finds the new register values
    // there.
    if (!sandbox && op == 0x30 && g_gte_observers.after_rtpt)
        g_gte_observers.after_rtpt(cpu, hooks::g_caller_ra, g.ZSF3, g.SZ[1], g.SZ[2], g.SZ[3]);
    psx_gte_set(cpu, (uint32_t)psx_gte_cmd_latency(cmd));
}

// For callers without an exact pc: the address of the current function stands in for it in the
// error message.
extern "C" void gte_execute(CPUState* cpu, uint32_t cmd) { gte_execute_at(cpu, cmd, g_debug_current_func_addr); }

extern "C" uint64_t gte_get_exec_count(void) { return s_exec_count; }

// Applies the register rules while reading and leaves the array untouched, so words that were
// stored raw still read back correctly. Numbers of 32 and above read as 0.
extern "C" uint32_t gte_read_data(CPUState* cpu, uint8_t reg) {
    if (reg >= 32) return 0;
    const uint32_t* d = cpu->gte_data;
    switch (reg) {
    case 7: case 16: case 17: case 18: case 19: return lo16(d[reg]);
    case 1: case 3: case 5: case 8: case 9: case 10: case 11: return (uint32_t)sx16(d[reg]);
    case 15: return d[14];
    case 28: case 29: return pack_irgb(sx16(d[9]), sx16(d[10]), sx16(d[11]));
    case 31: return (uint32_t)leading_count(d[30]);
    default: return d[reg];
    }
}

extern "C" uint32_t gte_read_ctrl(CPUState* cpu, uint8_t reg) {
    if (reg >= 32) return 0;
    const uint32_t* c = cpu->gte_ctrl;
    switch (reg) {
    case 4: case 12: case 20: case 26: case 27: case 29: case 30: return (uint32_t)sx16(c[reg]);
    default: return c[reg];
    }
}

extern "C" void gte_write_data(CPUState* cpu, uint8_t reg, uint32_t v) {
    if (reg >= 32) return;
    // Brings the other words into register form first, so that the array is consistent as a whole
    // after the write.
    canonicalize(cpu);
    uint32_t* d = cpu->gte_data;
    switch (reg) {
    case 7: case 16: case 17: case 18: case 19: d[reg] = lo16(v); break;
    case 1: case 3: case 5: case 8: d[reg] = (uint32_t)sx16(v); break;
    case 9: case 10: case 11:
        d[reg] = (uint32_t)sx16(v);
        // The packed colour depends on IR1 to IR3, so it is rebuilt with each of them; register 8,
        // IR0, has no share in it.
        d[28] = d[29] = pack_irgb(sx16(d[9]), sx16(d[10]), sx16(d[11]));
        break;
    case 12: case 13:
        d[reg] = v;
        if (!hooks::g_sandbox) pgxp_gte_reg_written(reg, v);
        break;
    case 14: case 15:
        if (reg == 15) {  // SXYP pushes the screen XY FIFO first
            d[12] = d[13];
            d[13] = d[14];
        }
        d[14] = d[15] = v;
        if (!hooks::g_sandbox) {
            pgxp_gte_reg_written(14, v);
            pgxp_gte_reg_written(15, v);
        }
        break;
    case 28:
        d[9] = (v & 0x1Fu) << 7;
        d[10] = ((v >> 5) & 0x1Fu) << 7;
        d[11] = ((v >> 10) & 0x1Fu) << 7;
        // Masking gives the same result as pack_irgb would, since shifting a five-bit field up by
        // 7 and down again returns it unchanged.
        d[28] = d[29] = v & 0x7FFFu;
        break;
    // Both registers are computed from others, so writes to them are ignored.
    case 29: case 31: break;
    case 30:
        d[30] = v;
        d[31] = (uint32_t)leading_count(v);
        break;
    default: d[reg] = v; break;
    }
}

// Stores v in the form gte_read_ctrl returns: the 16-bit registers sign-extended, FLAG masked with
// its summary bit recomputed, and the rest unchanged. Numbers of 32 and above are ignored.
extern "C" void gte_write_ctrl(CPUState* cpu, uint8_t reg, uint32_t v) {
    if (reg >= 32) return;
    canonicalize(cpu);
    uint32_t* c = cpu->gte_ctrl;
    switch (reg) {
    case 4: case 12: case 20: case 26: case 27: case 29: case 30: c[reg] = (uint32_t)sx16(v); break;
    case 31: c[31] = flag_word(v); break;
    default: c[reg] = v; break;
    }
}

// Besides bringing the arrays into register form, it invalidates the PGXP data and advances the
// geometry generation, whether or not sandbox mode is on.
extern "C" void gte_canonicalize_cpu_state(CPUState* cpu) {
    canonicalize(cpu);
    pgxp_invalidate_all();
    hooks::geom_generation_advance();
}
