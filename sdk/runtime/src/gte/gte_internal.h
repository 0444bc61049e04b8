// The unpacked GTE registers, the flag bits and the command family, shared
// by the command set, its hooks and the tests.
#pragma once

#include <stdint.h>

#include "brevian/core/cpu_state.h"

namespace Brevian::GTE {

enum GTEFlags : uint32_t {
    FLAG_ERROR_BIT = 0x80000000u,
    FLAG_MAC1_POS = 0x40000000u,
    FLAG_MAC2_POS = 0x20000000u,
    FLAG_MAC3_POS = 0x10000000u,
    FLAG_MAC1_NEG = 0x08000000u,
    FLAG_MAC2_NEG = 0x04000000u,
    FLAG_MAC3_NEG = 0x02000000u,
    FLAG_IR1_SAT = 0x01000000u,
    FLAG_IR2_SAT = 0x00800000u,
    FLAG_IR3_SAT = 0x00400000u,
    FLAG_COLOR_R = 0x00200000u,
    FLAG_COLOR_G = 0x00100000u,
    FLAG_COLOR_B = 0x00080000u,
    FLAG_SZ3_OTZ = 0x00040000u,
    FLAG_DIV_OVF = 0x00020000u,
    FLAG_MAC0_POS = 0x00010000u,
    FLAG_MAC0_NEG = 0x00008000u,
    FLAG_SX2_SAT = 0x00004000u,
    FLAG_SY2_SAT = 0x00002000u,
    FLAG_IR0_SAT = 0x00001000u,
    FLAG_ERROR_MASK = 0x7F87E000u,
};

// One working copy of the registers for the length of a command. IR0-IR3
// and MAC0-MAC3 are also reachable as arrays for the per-row steps.
struct GTEState {
    int16_t V0[3], V1[3], V2[3];
    int32_t SXY[4];  // stages 0-2 (2 newest), 3 the SXYP mirror of stage 2
    uint16_t SZ[4];  // 3 newest
    uint32_t RGBC;
    uint32_t RGB[3];  // 2 newest
    int16_t RT[3][3];
    int32_t TR[3];
    int16_t L[3][3];
    int32_t BK[3];
    int16_t LC[3][3];
    int32_t FC[3];
    int32_t OFX, OFY;
    uint16_t H;
    int16_t DQA;
    int32_t DQB;
    int16_t ZSF3, ZSF4;
    union {
        struct {
            int16_t IR0, IR1, IR2, IR3;
        };
        int16_t IR[4];
    };
    union {
        struct {
            int32_t MAC0, MAC1, MAC2, MAC3;
        };
        int32_t MAC[4];
    };
    uint16_t OTZ;
    int32_t LZCS, LZCR;
    uint32_t FLAG;

    GTEState() { __builtin_memset(static_cast<void*>(this), 0, sizeof *this); }
    // A copy whose every field the caller fills at once (gte_import).
    struct Unset {};
    explicit GTEState(Unset) {}

    // IRi (i = 1..3) clamped to [lm ? 0 : -0x8000, 0x7FFF], its flag on a clamp.
    void sat_ir(int i, int64_t v, bool lm) {
        const int64_t lo = lm ? 0 : -0x8000;
        if (__builtin_expect((uint64_t)(v - lo) > (uint64_t)(0x7FFF - lo), 0)) {
            v = v < lo ? lo : 0x7FFF;
            FLAG |= FLAG_IR1_SAT >> (i - 1);
        }
        IR[i] = (int16_t)v;
    }
    // MAC0 overflow flags of a 64-bit value.
    void mac0_flags(int64_t p) {
        if (__builtin_expect((uint64_t)(p + 0x80000000ll) >> 32, 0)) FLAG |= p > 0 ? FLAG_MAC0_POS : FLAG_MAC0_NEG;
    }
    // Colour FIFO push of (r, g, b) with RGBC's code byte.
    void push_color(uint32_t r, uint32_t g, uint32_t b) {
        RGB[0] = RGB[1];
        RGB[1] = RGB[2];
        RGB[2] = (RGBC & 0xFF000000u) | (b << 16) | (g << 8) | r;
    }
    // A colour component from MACi: 0..255 with its flag on a clamp.
    uint32_t color_from_mac(int i) {
        const int32_t m = MAC[i];
        if (__builtin_expect((uint32_t)m > 4095u, 0)) {
            FLAG |= FLAG_COLOR_R >> (i - 1);
            return m < 0 ? 0 : 255;
        }
        return (uint32_t)(m >> 4);
    }
    void fifo_from_mac() {
        const uint32_t r = color_from_mac(1), g = color_from_mac(2), b = color_from_mac(3);
        push_color(r, g, b);
    }
    void finish() {
        if (FLAG & FLAG_ERROR_MASK) FLAG |= FLAG_ERROR_BIT;
    }
};

// Leading bits equal to bit 31 (32 for 0 and 0xFFFFFFFF).
inline int32_t leading_count(uint32_t v) {
    if (v & 0x80000000u) v = ~v;
    return v ? __builtin_clz(v) : 32;
}

void gte_rtps(GTEState* g, uint32_t instr);
void gte_rtpt(GTEState* g, uint32_t instr);
void gte_nclip(GTEState* g, uint32_t instr);
void gte_op(GTEState* g, uint32_t instr);
void gte_dpcs(GTEState* g, uint32_t instr);
void gte_intpl(GTEState* g, uint32_t instr);
void gte_mvmva(GTEState* g, uint32_t instr);
void gte_ncds(GTEState* g, uint32_t instr);
void gte_cdp(GTEState* g, uint32_t instr);
void gte_ncdt(GTEState* g, uint32_t instr);
void gte_nccs(GTEState* g, uint32_t instr);
void gte_cc(GTEState* g, uint32_t instr);
void gte_ncs(GTEState* g, uint32_t instr);
void gte_nct(GTEState* g, uint32_t instr);
void gte_sqr(GTEState* g, uint32_t instr);
void gte_dpcl(GTEState* g, uint32_t instr);
void gte_dpct(GTEState* g, uint32_t instr);
void gte_avsz3(GTEState* g, uint32_t instr);
void gte_avsz4(GTEState* g, uint32_t instr);
void gte_gpf(GTEState* g, uint32_t instr);
void gte_gpl(GTEState* g, uint32_t instr);
void gte_ncct(GTEState* g, uint32_t instr);
void gte_rtps_internal(GTEState* g, int16_t* V, bool setMac0, uint32_t instr);
void gte_ncs_internal(GTEState* g, int16_t* V, uint32_t instr);
void gte_nccs_internal(GTEState* g, int16_t* V, uint32_t instr);
void gte_ncds_internal(GTEState* g, int16_t* V, uint32_t instr);

// Register moves on a working copy (register 29 is computed on read; no
// PGXP resets).
void gte_mtc2(GTEState* g, uint32_t reg, uint32_t val);
uint32_t gte_mfc2(const GTEState* g, uint32_t reg);
void gte_ctc2(GTEState* g, uint32_t reg, uint32_t val);
uint32_t gte_cfc2(const GTEState* g, uint32_t reg);

// Import from and canonical export to the CPU record.
void gte_import(GTEState* g, const CPUState* cpu);
void gte_export(const GTEState* g, CPUState* cpu);

}  // namespace Brevian::GTE

// ---- hooks between the command set and the rest of the GTE module ----
namespace Brevian::GTE::hooks {

extern bool g_sandbox;        // replay sandbox open
extern uint32_t g_caller_ra;  // gpr[31] at the start of the current command
extern uint32_t g_speculative_depth;

// Widescreen step of one projected vertex: may rescale X (before OFX).
int64_t ws_project_x(int64_t x, uint32_t sz3);
// Geometry cache record of a projected vertex (X, Y with the offsets).
void geom_record(int32_t sx2, int32_t sy2, int64_t x, int64_t y);
// Precise winding beside NCLIP.
void nclip_note(const GTEState* g);
// Rings after RTPS/RTPT and INTPL (in: IR0-IR3 before the command).
void record_rtp(const GTEState* g, uint32_t cmd);
void record_intpl(const GTEState* g, const int16_t in[4]);
// Geometry-cache generation + 1 (a wrap clears the cache).
void geom_generation_advance();
// Ordering-table redirect after RTPT; its settings are read at the first
// call (the reset makes the next call read them again, for tests).

}  // namespace Brevian::GTE::hooks
