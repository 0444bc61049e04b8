// State shared by the SPU's mix (spu.cpp) and its register face
// (spu_regs.cpp). File-static in spirit: only these two files see it.
#ifndef BREVIAN_SPU_INTERNAL_H
#define BREVIAN_SPU_INTERNAL_H

#include <cstdint>

#include "brevian/spu/spu.h"

namespace spu {

struct SpuVoice {
    int active;
    uint32_t cur_addr;
    uint32_t repeat_addr;
    // [0..2]: the previous block's last three samples, [3..30]: this block's
    // 28, so the interpolation reads four neighbours without a branch.
    int16_t decoded[31];
    int sample_idx;
    uint32_t phase;
    int16_t hist1, hist2;
    uint8_t flags;
    uint16_t env_level;
    uint32_t adsr_divider;
    uint8_t adsr_phase;
};

struct SweepEnv {
    int16_t level;
    uint32_t divider;
};

struct State {
    uint16_t regs[256];
    SpuVoice voices[SPU_VOICES];
    SweepEnv sweep_voice[SPU_VOICES][2];
    SweepEnv sweep_main[2];
    uint32_t transfer_addr;
    uint32_t endx_latch, kon_latch, koff_latch, key_on_count;
    uint8_t irq_flag;
    uint16_t noise_lfsr;
    int32_t noise_timer;
    uint32_t rev_cur;
    uint8_t rev_phase;
    int32_t rev_in_hold_l, rev_in_hold_r, rev_out_l, rev_out_r;
    int16_t rev_resample[2][32];
    uint8_t rev_res_pos;
    uint32_t capture_pos;
    uint64_t render_frames, nonzero_frames;
    int32_t last_peak, peak;
};

extern State g;
extern uint8_t g_ram[SPU_RAM_BYTES];

// Register word at a guest address of 0x1F801C00..0x1F801DFF.
inline uint16_t& reg(uint32_t addr) { return g.regs[((addr - 0x1F801C00u) >> 1) & 0xFFu]; }
// R(xx): the global register at 0x1F801Dxx.
inline uint16_t& R(uint32_t xx) { return g.regs[(0x100u + xx) >> 1]; }
inline int16_t Rs(uint32_t xx) { return (int16_t)R(xx); }

void irq_check_enabled(uint32_t addr, uint32_t n);
// Raises the sound-RAM interrupt when an access of n bytes at addr touches the
// IRQ address (only while the interrupt is enabled).
inline void irq_check(uint32_t addr, uint32_t n) {
    if (R(0xAA) & 0x40u) irq_check_enabled(addr, n);
}
void record_event(uint8_t kind, uint8_t voice, uint32_t addr);
// Effective volume: the sweep level in sweep mode, else the register doubled.
inline int16_t effective_volume(uint16_t raw, const SweepEnv& sw) {
    return (raw & 0x8000u) ? sw.level : (int16_t)(uint16_t)(raw << 1);
}
// Renders every stretch frame by frame, never voice by voice (the two must
// give the same samples, state and events; tests compare them).
extern bool g_frame_by_frame;
void events_clear();
void cd_ring_clear();
void shadow_taps_clear();

// Little-endian field streams of the snapshot payloads.
struct LeOut {
    uint8_t* p;
    void u8(uint8_t v) { *p++ = v; }
    void u16(uint16_t v) {
        u8((uint8_t)v);
        u8((uint8_t)(v >> 8));
    }
    void u32(uint32_t v) {
        u16((uint16_t)v);
        u16((uint16_t)(v >> 16));
    }
    void u64(uint64_t v) {
        u32((uint32_t)v);
        u32((uint32_t)(v >> 32));
    }
};
struct LeIn {
    const uint8_t* p;
    uint8_t u8() { return *p++; }
    uint16_t u16() {
        const uint16_t lo = u8();
        return (uint16_t)(lo | (u8() << 8));
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | ((uint32_t)u16() << 16);
    }
    uint64_t u64() {
        const uint64_t lo = u32();
        return lo | ((uint64_t)u32() << 32);
    }
};

}  // namespace spu

#endif
