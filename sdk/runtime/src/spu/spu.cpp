// SPU voice engine and mix: ADPCM decode, Gaussian interpolation, ADSR and
// sweep envelopes, noise, the CD-audio ring, capture, the sound-RAM
// interrupt and the 22,050 Hz reverb, rendered frame by frame on request.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "brevian/platform/psx_large_block.h"
#include "brevian/spu/audio_trace.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/spu/spu.h"
#include "spu_internal.h"

extern uint64_t s_frame_count;

namespace spu {

State g;
alignas(64) uint8_t g_ram[SPU_RAM_BYTES];
// The machine's memory: committed when the machine starts, so that the
// game's first touch of a page costs no fault while it runs.
[[maybe_unused]] static const int k_g_ram_committed = psx_register_committed(g_ram, sizeof g_ram);
bool g_frame_by_frame;

namespace {

const int16_t kGauss[512] = {
#include "spu_gauss_table.inc"
};

// The four weights of each phase step in the order of the samples they
// multiply (oldest first), so one 8-byte row meets four adjacent samples.
struct alignas(8) GaussRow {
    int16_t w[4];
};
struct GaussRows {
    GaussRow row[256];
    GaussRows() {
        for (int i = 0; i < 256; i++) row[i] = {{kGauss[255 - i], kGauss[511 - i], kGauss[256 + i], kGauss[i]}};
    }
};
const GaussRows kGaussRows;

const int kFilterPos[5] = {0, 60, 115, 98, 122};
const int kFilterNeg[5] = {0, 0, -52, -55, -60};
const int32_t kRevFir[20] = {-1,    2,     -10, 35,   -103, 266, -616, 1332, -2960, 10246,
                             10246, -2960, 1332, -616, 266,  -103, 35,  -10,  2,     -1};

// CD-audio ring.
int16_t s_cd_ring[SPU_CD_RING_FRAMES * 2];
uint32_t s_cd_read_pos, s_cd_write_pos, s_cd_frame_count;
uint64_t s_cd_push_frames, s_cd_overflow_frames, s_cd_underflow_frames;

// Reverb-tail fade.
uint32_t s_tail_samples, s_tail_step_q15, s_tail_gain_q15 = 0x8000;

// Shadow taps of the current call.
SpuShadowFrameTap s_taps[SPU_MAX_RENDER_FRAMES];
int s_tap_frame, s_tap_on;

// Dry voice frames for audio tap 3, and silence.
int16_t s_dry[SPU_MAX_RENDER_FRAMES * 2];
const int16_t kSilence[SPU_MAX_RENDER_FRAMES * 2] = {};

inline int32_t clamp16(int32_t x) { return x < -32768 ? -32768 : (x > 32767 ? 32767 : x); }
// The signed product, shifted: in 64 bits, as reverb terms exceed 16 bits
// and their products 32.
inline int32_t mul15(int32_t a, int32_t b) { return (int32_t)(((int64_t)a * b) >> 15); }

inline uint16_t ram16(uint32_t a) {
    a &= 0x7FFFEu;
    return (uint16_t)(g_ram[a] | (g_ram[a + 1] << 8));
}
inline void ram_w16(uint32_t a, int32_t v) {
    a &= 0x7FFFEu;
    g_ram[a] = (uint8_t)(v & 0xFF);
    g_ram[a + 1] = (uint8_t)((v >> 8) & 0xFF);
}

struct Delta {
    int32_t inc;
    uint32_t divinco;
};

// Envelope increment and rate for one step. `bits` are the two step bits.
Delta calc_vc_delta(int limit, int speed, bool exponential, bool decreasing, bool inverted, int bits, int32_t current) {
    const int32_t step = inverted ? -8 + bits : 7 - bits;
    int32_t inc = speed < 44 ? step * (1 << ((47 - speed) >> 2)) : step;
    uint32_t divinco = speed >= 48 ? 0x8000u >> ((speed - 44) >> 2) : 0x8000u;
    bool skip_zero_rule = false;
    if (exponential) {
        if (decreasing) {
            inc = (current * inc) >> 15;
        } else if (current >= 0x6000) {
            if (speed < 40) {
                inc >>= 2;
            } else if (speed >= 44) {
                divinco >>= 2;
            } else {
                inc >>= 1;
                divinco = 0x4000;
                skip_zero_rule = true;
            }
        }
    }
    if (!skip_zero_rule && divinco == 0 && speed != limit) divinco = 1;
    return {inc, divinco};
}

// The step of an envelope as a function of its level. Everything but the
// level comes from registers that stay put for a whole render call, so the
// rate is worked out once per register value and only the level-dependent
// part runs per step: a linear envelope has a fixed step, an exponential
// decrease scales it by the level, an exponential increase has one step
// below level 0x6000 and another from there on.
struct EnvRate {
    uint32_t regs;   // the register value(s) it was worked out for
    uint8_t filled;  // 0: not worked out; ADSR: the phase + 1; sweep: 1
    int32_t inc, inc_hi;
    uint32_t div, div_hi;
    uint8_t mode;  // 0 linear, 1 exponential decrease, 2 exponential increase
    bool decreasing;
};

void env_rate_fill(EnvRate& c, int limit, int speed, bool exponential, bool decreasing, bool inverted, int bits) {
    c.decreasing = decreasing;
    const Delta lin = calc_vc_delta(limit, speed, false, decreasing, inverted, bits, 0);
    c.inc = c.inc_hi = lin.inc;
    c.div = c.div_hi = lin.divinco;
    c.mode = 0;
    if (!exponential) return;
    if (decreasing) {
        c.mode = 1;
        return;
    }
    c.mode = 2;
    const Delta lo = calc_vc_delta(limit, speed, true, false, inverted, bits, 0);
    const Delta hi = calc_vc_delta(limit, speed, true, false, inverted, bits, 0x6000);
    c.inc = lo.inc;
    c.div = lo.divinco;
    c.inc_hi = hi.inc;
    c.div_hi = hi.divinco;
}

// The step at `current`: the same as calc_vc_delta with the cached inputs.
inline Delta env_rate_at(const EnvRate& c, int32_t current) {
    if (c.mode == 1) return {(current * c.inc) >> 15, c.div};
    if (c.mode == 2 && current >= 0x6000) return {c.inc_hi, c.div_hi};
    return {c.inc, c.div};
}

// Worked-out rates: each voice's ADSR for its current phase, and each
// volume's sweep. spu_render drops the ones whose registers changed.
EnvRate s_adsr_rate[SPU_VOICES];
// Sweep slots: voice v left 2v, right 2v + 1; main left 48, right 49.
EnvRate s_sweep_rate[2 * SPU_VOICES + 2];

void sweep_rate_fill(EnvRate& c, uint16_t raw) {
    const bool decrease = raw & 0x2000u;
    env_rate_fill(c, 127, raw & 0x7F, raw & 0x4000u, decrease, decrease, raw & 3);
    c.regs = raw;
    c.filled = 1;
}

// The rate `c` is that of `raw` (sweep_rate_fill).
[[gnu::always_inline]] inline void sweep_env_run(SweepEnv& sw, uint16_t raw, const EnvRate& c) {
    const bool negative = raw & 0x1000u;
    int32_t working = negative ? -(int32_t)sw.level : sw.level;
    working = std::clamp(working, 0, 0x7FFF);
    const Delta d = env_rate_at(c, working);
    sw.divider += d.divinco;
    if (sw.divider & 0x8000u) {
        sw.divider = 0;
        working = std::clamp(working + d.inc, 0, 0x7FFF);
        sw.level = (int16_t)(negative ? -working : working);
    }
}

void adsr_rate_fill(EnvRate& c, uint8_t phase, uint16_t lo, uint16_t hi) {
    switch (phase) {
    case 0: env_rate_fill(c, 127, (lo >> 8) & 0x7F, lo & 0x8000u, false, false, (lo >> 8) & 3); break;
    case 1: env_rate_fill(c, -1, ((lo >> 4) & 0xF) * 4, true, true, true, 0); break;
    case 2: {
        const bool dec = hi & 0x4000u;
        env_rate_fill(c, 127, (hi >> 6) & 0x7F, hi & 0x8000u, dec, dec, (hi >> 6) & 3);
        break;
    }
    default: env_rate_fill(c, 124, (hi & 0x1F) * 4, hi & 0x20u, true, true, 0); break;
    }
    c.regs = lo | ((uint32_t)hi << 16);
    c.filled = (uint8_t)(phase + 1);
}

// One envelope evaluation of a voice; `c` was worked out for lo and hi.
[[gnu::always_inline]] inline void adsr_run(SpuVoice& v, uint16_t lo, uint16_t hi, EnvRate& c) {
    if (v.adsr_phase == 0 && v.env_level == 0x7FFF) v.adsr_phase = 1;
    if (v.adsr_phase > 3) return;
    if (c.filled != v.adsr_phase + 1) adsr_rate_fill(c, v.adsr_phase, lo, hi);
    const Delta d = env_rate_at(c, v.env_level);
    v.adsr_divider += d.divinco;
    if (!(v.adsr_divider & 0x8000u)) return;
    v.adsr_divider = 0;
    const uint16_t old = v.env_level;
    uint16_t lvl = (uint16_t)(old + d.inc);
    if (c.decreasing) {
        if (lvl & 0x8000u) lvl = 0;
    } else if ((lvl & 0x8000u) && !(old & 0x8000u)) {
        lvl = 0x7FFF;
    }
    v.env_level = lvl;
    if (v.adsr_phase == 1 && lvl < (uint32_t)(((lo & 0xF) + 1) * 0x800)) v.adsr_phase = 2;
}

// Voice by voice rendering (spu_render): the voices of a stretch of frames
// run one after the other before the frames are mixed in order, so what a
// voice's block fetch does to the rest of the machine waits in this list
// until its frame comes: its events and a sound-RAM interrupt it would
// raise. A fetch of a block that capture or reverb writes during the stretch
// (`s_hazard_*`) would read sound RAM too early: it marks the stretch for
// rendering frame by frame.
struct DeferredVoiceEvent {
    uint16_t frame;
    uint8_t kind;  // SPU_EV_*; SPU_EV_IRQ: the interrupt, raised if not latched
    uint8_t voice;
    uint32_t addr;
};
constexpr uint32_t kDeferredCap = 2u * SPU_VOICES * SPU_MAX_RENDER_FRAMES;
DeferredVoiceEvent s_deferred[kDeferredCap];
uint32_t s_deferred_n;
bool s_defer, s_hazard;
int s_defer_frame;
uint32_t s_hazard_rev_base;  // 0x80000: no reverb writes
inline void voice_event(uint8_t kind, int vi, uint32_t addr) {
    if (s_defer) s_deferred[s_deferred_n++] = {(uint16_t)s_defer_frame, kind, (uint8_t)vi, addr};
    else record_event(kind, (uint8_t)vi, addr);
}

void decode_block(int vi, SpuVoice& v) {
    const uint32_t base = 0x1F801C00u + 16u * (uint32_t)vi;
    uint32_t addr;
    if (v.flags & 1u) {
        addr = v.repeat_addr & 0x7FFFFu;
        v.cur_addr = addr;
        if (v.flags & 2u) {
            voice_event(SPU_EV_END_LOOP, vi, addr);
        } else {
            voice_event(SPU_EV_END_STOP, vi, addr);
            v.adsr_phase = 3;
            v.env_level = 0;
            v.adsr_divider = 0;
        }
    } else {
        addr = v.cur_addr & 0x7FFFFu;
    }
    if (addr > 0x7FFF0u) addr = 0;
    if (!s_defer) {
        irq_check(addr, 16);
    } else {
        // Capture writes 0..0xFFF every frame.
        if (addr < 0x1000u || addr + 16u > s_hazard_rev_base) s_hazard = true;
        if ((R(0xAA) & 0x40u) && !g.irq_flag) {
            const uint16_t target = R(0xA4);
            for (uint32_t u = addr >> 3; u <= (addr + 15) >> 3; u++) {
                if ((uint16_t)u != target) continue;
                voice_event(SPU_EV_IRQ, vi, u * 8);
                break;
            }
        }
    }
    const uint8_t* b = &g_ram[addr];
    int shift = b[0] & 0xF;
    if (shift > 12) shift = 12;
    int filter = b[0] >> 4;
    if (filter > 4) filter = 0;
    const uint8_t fl = b[1];
    v.decoded[0] = v.decoded[28];
    v.decoded[1] = v.decoded[29];
    v.decoded[2] = v.decoded[30];
    const int k0 = kFilterPos[filter], k1 = kFilterNeg[filter];
    int32_t h1 = v.hist1, h2 = v.hist2;
    // Two samples a byte, the low nibble first.
    for (int j = 0; j < 14; j++) {
        const uint32_t byte = b[2 + j];
        const int32_t t0 = (int16_t)(uint16_t)(byte << 12), t1 = (int16_t)(uint16_t)((byte & 0xF0u) << 8);
        const int32_t s0 = clamp16((t0 >> shift) + ((h1 * k0 + h2 * k1 + 32) >> 6));
        const int32_t s1 = clamp16((t1 >> shift) + ((s0 * k0 + h1 * k1 + 32) >> 6));
        v.decoded[3 + 2 * j] = (int16_t)s0;
        v.decoded[4 + 2 * j] = (int16_t)s1;
        h2 = s0;
        h1 = s1;
    }
    v.hist1 = (int16_t)h1;
    v.hist2 = (int16_t)h2;
    if (fl & 4u) {
        v.repeat_addr = addr;
        reg(base + 0xE) = (uint16_t)(addr >> 3);
    }
    v.flags = fl;
    v.sample_idx = 0;
    v.cur_addr = (addr + 16) & 0x7FFFFu;
    if (fl & 1u) g.endx_latch |= 1u << vi;
}

// The current sample and the three before it (sample_idx is 0..27 here).
inline int32_t gaussian(const SpuVoice& v) {
    const GaussRow& g4 = kGaussRows.row[(v.phase >> 4) & 0xFF];
    const int16_t* p = &v.decoded[v.sample_idx];  // p[0..3]: s3, s2, s1, s0
#if defined(__SSE2__)
    // No weight is -32768, so each pair sum is exact in 32 bits.
    const __m128i m = _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(g4.w)));
    const int32_t sum = _mm_cvtsi128_si32(m) + _mm_cvtsi128_si32(_mm_srli_si128(m, 4));
#else
    const int32_t sum = g4.w[0] * p[0] + g4.w[1] * p[1] + g4.w[2] * p[2] + g4.w[3] * p[3];
#endif
    return (int16_t)(uint16_t)(sum >> 15);
}

// One output sample of a voice; its envelope and play position move on.
// `pitch` is the pitch register.
template <bool kTap>
[[gnu::always_inline]] inline int32_t voice_next_sample(int vi, SpuVoice& v, bool noise, uint16_t noise_lfsr,
                                                        uint16_t pitch, SpuShadowVoiceTap* tap, uint16_t adsr_lo,
                                                        uint16_t adsr_hi, EnvRate& adsr_rate) {
    if (v.sample_idx > 27) decode_block(vi, v);
    const int32_t raw = noise ? (int16_t)noise_lfsr : gaussian(v);
    const uint16_t env = v.env_level;
    const int32_t s = clamp16((raw * (int32_t)env) >> 15);
    if constexpr (kTap) {
        const int idx = std::min(v.sample_idx, 27);
        const int16_t* cur = &v.decoded[3];
        tap->s[0] = cur[std::max(idx - 1, 0)];
        tap->s[1] = cur[idx];
        tap->s[2] = cur[std::min(idx, 26) + 1];
        tap->s[3] = cur[std::min(idx, 25) + 2];
        tap->frac = (float)v.phase / 4096.0f;
        tap->env = env;
        tap->active = 1;
    }
    adsr_run(v, adsr_lo, adsr_hi, adsr_rate);
    if (v.adsr_phase == 3 && v.env_level == 0) v.active = 0;
    // Whole samples stepped, at most to the end of the block.
    v.phase += pitch & 0x3FFFu;
    const uint32_t step = std::min<uint32_t>(v.phase >> 12, (uint32_t)(28 - v.sample_idx));
    v.phase -= step << 12;
    v.sample_idx += (int)step;
    return s;
}

struct VoiceMix {
    int32_t dry_l, dry_r, send_l, send_r, v1, v3;
};

// Every active voice's sample of one frame into the dry and reverb-send
// sums; with kTap, each voice's shadow tap of the frame too (zero for the
// silent ones).
template <bool kTap>
inline void mix_voices(uint32_t non, uint32_t eon, SpuShadowFrameTap* ft, VoiceMix& m) {
    for (int vi = 0; vi < SPU_VOICES; vi++) {
        SpuVoice& v = g.voices[vi];
        if (!v.active) {
            if constexpr (kTap) std::memset(&ft->voice[vi], 0, sizeof ft->voice[vi]);
            continue;
        }
        const uint16_t* vr = &g.regs[vi * 8];
        SpuShadowVoiceTap* vt = kTap ? &ft->voice[vi] : nullptr;
        const int32_t s = voice_next_sample<kTap>(vi, v, (non >> vi) & 1u, g.noise_lfsr, vr[2], vt, vr[4], vr[5],
                                                  s_adsr_rate[vi]);
        const int32_t vl = effective_volume(vr[0], g.sweep_voice[vi][0]);
        const int32_t vrt = effective_volume(vr[1], g.sweep_voice[vi][1]);
        if constexpr (kTap) {
            vt->vol_l = (int16_t)(vl >> 1);
            vt->vol_r = (int16_t)(vrt >> 1);
        }
        if (s) {
            const int32_t l = mul15(vl, s), r = mul15(vrt, s);
            m.dry_l += l;
            m.dry_r += r;
            if ((eon >> vi) & 1u) {
                m.send_l += l;
                m.send_r += r;
            }
        }
        if (vi == 1) m.v1 = s;
        if (vi == 3) m.v3 = s;
    }
}

bool cd_audio_pop(int32_t& l, int32_t& r) {
    if (!s_cd_frame_count) return false;
    l = s_cd_ring[2 * s_cd_read_pos];
    r = s_cd_ring[2 * s_cd_read_pos + 1];
    if (++s_cd_read_pos == SPU_CD_RING_FRAMES) s_cd_read_pos = 0;
    s_cd_frame_count--;
    return true;
}

void capture_write(int32_t cd_l, int32_t cd_r, int32_t v1, int32_t v3) {
    const int32_t vals[4] = {cd_l, cd_r, v1, v3};
    for (uint32_t k = 0; k < 4; k++) {
        const uint32_t a = (g.capture_pos + 0x400u * k) & 0x7FFFFu;
        irq_check(a, 2);
        ram_w16(a, vals[k]);
    }
    g.capture_pos = (g.capture_pos + 2) & 0x3FFu;
}

void noise_clock(uint16_t ctrl) {
    g.noise_timer -= ((ctrl >> 8) & 3) + 4;
    if (g.noise_timer < 0) {
        const uint16_t n = g.noise_lfsr;
        const uint16_t bit = (uint16_t)(((n >> 15) ^ (n >> 12) ^ (n >> 11) ^ (n >> 10) ^ 1u) & 1u);
        g.noise_lfsr = (uint16_t)((n << 1) | bit);
        g.noise_timer += 0x20000 >> ((ctrl >> 10) & 0xF);
        if (g.noise_timer < 0) g.noise_timer += 0x20000 >> ((ctrl >> 10) & 0xF);
    }
}

// ---- voice by voice ----
// The voices' part of each frame of a stretch, summed.
struct VoiceSums {
    int32_t dry_l[SPU_MAX_RENDER_FRAMES], dry_r[SPU_MAX_RENDER_FRAMES];
    int32_t send_l[SPU_MAX_RENDER_FRAMES], send_r[SPU_MAX_RENDER_FRAMES];
    int32_t v1[SPU_MAX_RENDER_FRAMES], v3[SPU_MAX_RENDER_FRAMES];
};
VoiceSums s_sums;
// The noise generator's output in each frame of the stretch.
uint16_t s_noise[SPU_MAX_RENDER_FRAMES];
DeferredVoiceEvent s_deferred_sorted[kDeferredCap];
uint32_t s_frame_events[SPU_MAX_RENDER_FRAMES + 1];

// Voice vi over n frames from f0 (its sweeps, sample, envelope and play
// position, as the frame-by-frame mix runs them), into s_sums.
template <bool kTap>
void run_voice(int vi, int f0, int n, bool noise, bool send, bool swl, bool swr) {
    // The voice's state in locals for the loop: stores to the sums cannot
    // alias it, so it stays in registers.
    SpuVoice v = g.voices[vi];
    SweepEnv sw_l = g.sweep_voice[vi][0], sw_r = g.sweep_voice[vi][1];
    EnvRate adsr = s_adsr_rate[vi];
    const uint16_t* vr = &g.regs[vi * 8];
    const uint16_t raw_l = vr[0], raw_r = vr[1], pitch = vr[2], adsr_lo = vr[4], adsr_hi = vr[5];
    const EnvRate rate_l = s_sweep_rate[2 * vi], rate_r = s_sweep_rate[2 * vi + 1];
    const int32_t fixed_l = effective_volume(raw_l, sw_l), fixed_r = effective_volume(raw_r, sw_r);
    int32_t* const tap_v = vi == 1 ? s_sums.v1 : (vi == 3 ? s_sums.v3 : nullptr);
    int32_t *const dry_l = s_sums.dry_l, *const dry_r = s_sums.dry_r;
    int32_t *const send_l = s_sums.send_l, *const send_r = s_sums.send_r;
    for (int i = 0; i < n; i++) {
        if (swl) sweep_env_run(sw_l, raw_l, rate_l);
        if (swr) sweep_env_run(sw_r, raw_r, rate_r);
        if (!v.active) {
            if constexpr (kTap) std::memset(&s_taps[f0 + i].voice[vi], 0, sizeof(SpuShadowVoiceTap));
            continue;
        }
        s_defer_frame = i;
        SpuShadowVoiceTap* vt = kTap ? &s_taps[f0 + i].voice[vi] : nullptr;
        const int32_t smp =
            voice_next_sample<kTap>(vi, v, noise, s_noise[i], pitch, vt, adsr_lo, adsr_hi, adsr);
        const int32_t vl = swl ? sw_l.level : fixed_l;
        const int32_t vrt = swr ? sw_r.level : fixed_r;
        if constexpr (kTap) {
            vt->vol_l = (int16_t)(vl >> 1);
            vt->vol_r = (int16_t)(vrt >> 1);
        }
        const int32_t l = mul15(vl, smp), r = mul15(vrt, smp);
        dry_l[i] += l;
        dry_r[i] += r;
        if (send) {
            send_l[i] += l;
            send_r[i] += r;
        }
        if (tap_v) tap_v[i] = smp;
    }
    g.voices[vi] = v;
    g.sweep_voice[vi][0] = sw_l;
    g.sweep_voice[vi][1] = sw_r;
    s_adsr_rate[vi] = adsr;
}

// The voices of n frames from f0 one after the other, with the noise
// generator run ahead for them; false (and the voices as they were) when a
// voice fetched a block capture or reverb writes meanwhile.
bool render_voices(int f0, int n, uint32_t non, uint32_t eon, uint32_t sweep_l, uint32_t sweep_r, uint16_t ctrl) {
    static SpuVoice saved_voices[SPU_VOICES];
    static SweepEnv saved_sweeps[SPU_VOICES][2];
    static uint16_t saved_regs[256];
    std::memcpy(saved_voices, g.voices, sizeof saved_voices);
    std::memcpy(saved_sweeps, g.sweep_voice, sizeof saved_sweeps);
    std::memcpy(saved_regs, g.regs, sizeof saved_regs);
    const uint32_t saved_endx = g.endx_latch;
    const uint16_t saved_lfsr = g.noise_lfsr;
    const int32_t saved_timer = g.noise_timer;
    for (int i = 0; i < n; i++) {
        s_noise[i] = g.noise_lfsr;
        noise_clock(ctrl);
    }
    const size_t bytes = sizeof(int32_t) * (size_t)n;
    std::memset(s_sums.dry_l, 0, bytes);
    std::memset(s_sums.dry_r, 0, bytes);
    std::memset(s_sums.send_l, 0, bytes);
    std::memset(s_sums.send_r, 0, bytes);
    std::memset(s_sums.v1, 0, bytes);
    std::memset(s_sums.v3, 0, bytes);
    s_defer = true;
    s_hazard = false;
    s_deferred_n = 0;
    s_hazard_rev_base = (ctrl & 0x80u) ? (uint32_t)R(0xA2) * 8u : SPU_RAM_BYTES;
    const bool tap = s_tap_on && f0 < SPU_MAX_RENDER_FRAMES;
    for (int vi = 0; vi < SPU_VOICES && !s_hazard; vi++) {
        const bool swl = (sweep_l >> vi) & 1u, swr = (sweep_r >> vi) & 1u;
        if (!g.voices[vi].active && !swl && !swr) {
            if (tap)
                for (int i = 0; i < n; i++) std::memset(&s_taps[f0 + i].voice[vi], 0, sizeof(SpuShadowVoiceTap));
            continue;
        }
        const bool noise = (non >> vi) & 1u, send = (eon >> vi) & 1u;
        if (tap) run_voice<true>(vi, f0, n, noise, send, swl, swr);
        else run_voice<false>(vi, f0, n, noise, send, swl, swr);
    }
    s_defer = false;
    if (s_hazard) {
        std::memcpy(g.voices, saved_voices, sizeof saved_voices);
        std::memcpy(g.sweep_voice, saved_sweeps, sizeof saved_sweeps);
        std::memcpy(g.regs, saved_regs, sizeof saved_regs);
        g.endx_latch = saved_endx;
        g.noise_lfsr = saved_lfsr;
        g.noise_timer = saved_timer;
        return false;
    }
    // The deferred events in frame order, each frame's in voice order (the
    // order of the frame-by-frame mix): a stable counting sort.
    std::memset(s_frame_events, 0, sizeof(uint32_t) * (size_t)(n + 1));
    if (s_deferred_n) {
        for (uint32_t k = 0; k < s_deferred_n; k++) s_frame_events[s_deferred[k].frame + 1]++;
        for (int i = 0; i < n; i++) s_frame_events[i + 1] += s_frame_events[i];
        static uint32_t at[SPU_MAX_RENDER_FRAMES];
        std::memcpy(at, s_frame_events, sizeof(uint32_t) * (size_t)n);
        for (uint32_t k = 0; k < s_deferred_n; k++) s_deferred_sorted[at[s_deferred[k].frame]++] = s_deferred[k];
    }
    return true;
}

// What frame i of a voice-by-voice stretch's voices did beyond the mix.
void emit_frame_events(int i) {
    for (uint32_t k = s_frame_events[i]; k < s_frame_events[i + 1]; k++) {
        const DeferredVoiceEvent& e = s_deferred_sorted[k];
        if (e.kind != SPU_EV_IRQ) {
            record_event(e.kind, e.voice, e.addr);
        } else if (!g.irq_flag) {
            g.irq_flag = 1;
            psx_irq_raise(9, e.addr);
            record_event(SPU_EV_IRQ, 255, e.addr);
        }
    }
}

// ---- reverb ----
// The work area's addressing for one step: register offsets are relative
// to the current address, modulo the area's size. kIrq: the sound-RAM
// interrupt is armed and not latched, so every access is checked.
template <bool kIrq>
struct RevArea {
    int32_t base, size, cur;
    RevArea() : base((int32_t)R(0xA2) * 8), size(std::max<int32_t>(0x80000 - base, 8)), cur((int32_t)g.rev_cur - base) {}
    [[gnu::always_inline]] uint32_t addr(uint16_t regval, int32_t bias) const {
        // Every term is below 2^20 in magnitude, so 32 bits hold the sum.
        int32_t off = cur + (int32_t)regval * 8 + bias;
        // Mostly already inside the work area: the division only for the rest.
        if ((uint32_t)off >= (uint32_t)size) {
            off %= size;
            if (off < 0) off += size;
        }
        return (uint32_t)(base + off) & 0x7FFFEu;
    }
    [[gnu::always_inline]] int32_t M(uint32_t xx, int32_t bias = 0) const {
        const uint32_t a = addr(R(xx), bias);
        if constexpr (kIrq) irq_check_enabled(a, 2);
        return (int16_t)ram16(a);
    }
    [[gnu::always_inline]] void W(uint32_t xx, int32_t value, bool we) const {
        const uint32_t a = addr(R(xx), 0);
        if constexpr (kIrq) irq_check_enabled(a, 2);
        if (we) ram_w16(a, clamp16(value));
    }
};

template <bool kIrq>
void reverb_step_in(int32_t in_l, int32_t in_r, bool we) {
    const RevArea<kIrq> ra;
    const auto M = [&ra](uint32_t xx, int32_t bias = 0) { return ra.M(xx, bias); };
    const auto W = [&ra](uint32_t xx, int32_t value, bool w) { ra.W(xx, value, w); };
    const int32_t vIIR = Rs(0xC4), vWALL = Rs(0xCE), vAPF1 = Rs(0xD0), vAPF2 = Rs(0xD2);
    const int32_t Lin = mul15(in_l, Rs(0xFC)), Rin = mul15(in_r, Rs(0xFE));
    {
        const int32_t p = M(0xD4, -2), w = M(0xE0);
        W(0xD4, mul15((Lin - p) + mul15(w, vWALL), vIIR) + p, we);
    }
    {
        const int32_t p = M(0xD6, -2), w = M(0xE2);
        W(0xD6, mul15((Rin - p) + mul15(w, vWALL), vIIR) + p, we);
    }
    {
        const int32_t p = M(0xE4, -2), w = M(0xF2);
        W(0xE4, mul15((Lin - p) + mul15(w, vWALL), vIIR) + p, we);
    }
    {
        const int32_t p = M(0xE6, -2), w = M(0xF0);
        W(0xE6, mul15((Rin - p) + mul15(w, vWALL), vIIR) + p, we);
    }
    const int32_t c1 = Rs(0xC6), c2 = Rs(0xC8), c3 = Rs(0xCA), c4 = Rs(0xCC);
    int32_t L = mul15(c1, M(0xD8));
    L += mul15(c2, M(0xDC));
    L += mul15(c3, M(0xE8));
    L += mul15(c4, M(0xEC));
    int32_t Rr = mul15(c1, M(0xDA));
    Rr += mul15(c2, M(0xDE));
    Rr += mul15(c3, M(0xEA));
    Rr += mul15(c4, M(0xEE));
    const int32_t d1 = (int32_t)R(0xC0) * 8, d2 = (int32_t)R(0xC2) * 8;
    const int32_t a = M(0xF4, -d1);
    int32_t L1 = L - mul15(a, vAPF1);
    W(0xF4, L1, we);
    L1 = clamp16(L1);
    const int32_t a2 = M(0xF4, -d1);
    const int32_t b = M(0xF6, -d1);
    int32_t R1 = Rr - mul15(b, vAPF1);
    W(0xF6, R1, we);
    R1 = clamp16(R1);
    const int32_t b2 = M(0xF6, -d1);
    const int32_t c = M(0xF8, -d2);
    int32_t L2 = a2 + mul15(L1, vAPF1) - mul15(c, vAPF2);
    W(0xF8, L2, we);
    L2 = clamp16(L2);
    const int32_t cc = M(0xF8, -d2);
    const int32_t Lout = cc + mul15(L2, vAPF2);
    const int32_t e = M(0xFA, -d2);
    int32_t R2 = b2 + mul15(R1, vAPF1) - mul15(e, vAPF2);
    W(0xFA, R2, we);
    R2 = clamp16(R2);
    const int32_t ee = M(0xFA, -d2);
    const int32_t Rout = ee + mul15(R2, vAPF2);
    g.rev_out_l = clamp16(Lout);
    g.rev_out_r = clamp16(Rout);
    const uint32_t base = (uint32_t)R(0xA2) * 8u;
    g.rev_cur = (g.rev_cur + 2) & 0x7FFFEu;
    if (g.rev_cur <= base) g.rev_cur = base;
}

void reverb_step(int32_t in_l, int32_t in_r, bool we) {
    // Once the interrupt is latched the checks change nothing.
    if ((R(0xAA) & 0x40u) && !g.irq_flag) reverb_step_in<true>(in_l, in_r, we);
    else reverb_step_in<false>(in_l, in_r, we);
}

void reverb_frame(int32_t send_l, int32_t send_r, uint16_t ctrl, int32_t& wet_l, int32_t& wet_r) {
    const int32_t vol_l = Rs(0x84), vol_r = Rs(0x86);
    if (g.rev_phase == 0) {
        g.rev_in_hold_l = send_l;
        g.rev_in_hold_r = send_r;
        const int k = (g.rev_res_pos + 22) & 31;
        wet_l = mul15(g.rev_resample[0][k], vol_l);
        wet_r = mul15(g.rev_resample[1][k], vol_r);
        g.rev_phase = 1;
        return;
    }
    reverb_step(clamp16((send_l + g.rev_in_hold_l) >> 1), clamp16((send_r + g.rev_in_hold_r) >> 1), ctrl & 0x80u);
    const int pos = g.rev_res_pos;
    g.rev_resample[0][pos] = (int16_t)clamp16(g.rev_out_l);
    g.rev_resample[1][pos] = (int16_t)clamp16(g.rev_out_r);
    int32_t acc_l = 0, acc_r = 0;
    for (int k = 0; k < 20; k++) {
        acc_l += g.rev_resample[0][(pos - k) & 31] * kRevFir[k];
        acc_r += g.rev_resample[1][(pos - k) & 31] * kRevFir[k];
    }
    wet_l = mul15(clamp16(acc_l >> 14), vol_l);
    wet_r = mul15(clamp16(acc_r >> 14), vol_r);
    g.rev_res_pos = (uint8_t)((pos + 1) & 31);
    g.rev_phase = 0;
}

void push_tap_pieces(int tap, const int16_t* frames_src, int frames, int piece) {
    for (int done = 0; done < frames;) {
        const int n = std::min(piece, frames - done);
        audio_trace_pcm(tap, frames_src ? frames_src + 2 * done : kSilence, n);
        done += n;
    }
}

}  // namespace

void irq_check_enabled(uint32_t addr, uint32_t n) {
    if (n == 0) return;
    const uint16_t target = R(0xA4);
    for (uint32_t u = addr >> 3; u <= (addr + n - 1) >> 3; u++) {
        if ((uint16_t)u != target) continue;
        if (!g.irq_flag) {
            g.irq_flag = 1;
            psx_irq_raise(9, u * 8);
            record_event(SPU_EV_IRQ, 255, u * 8);
        }
        return;
    }
}

void cd_ring_clear() {
    std::memset(s_cd_ring, 0, sizeof s_cd_ring);
    s_cd_read_pos = s_cd_write_pos = s_cd_frame_count = 0;
    s_cd_push_frames = s_cd_overflow_frames = s_cd_underflow_frames = 0;
}

void shadow_taps_clear() {
    s_tap_frame = 0;
    s_tap_on = 0;
}

}  // namespace spu

using namespace spu;

extern "C" {

void spu_init(void) {
    std::memset(g_ram, 0, sizeof g_ram);
    std::memset(&g, 0, sizeof g);
    events_clear();
    cd_ring_clear();
    s_tail_gain_q15 = 0x8000;
    shadow_taps_clear();
    spu_shadow_reset();
}

void key_on(uint32_t mask) {
    for (int vi = 0; vi < SPU_VOICES; vi++) {
        if (!(mask & (1u << vi))) continue;
        const uint32_t base = 0x1F801C00u + 16u * (uint32_t)vi;
        SpuVoice& v = g.voices[vi];
        std::memset(&v, 0, sizeof v);
        v.active = 1;
        v.cur_addr = (uint32_t)(reg(base + 6) & 0xFFFEu) * 8u;
        v.repeat_addr = (uint32_t)(reg(base + 0xE) & 0xFFFEu) * 8u;
        v.sample_idx = 28;
        g.key_on_count++;
        g.endx_latch &= ~(1u << vi);
        record_event(SPU_EV_KEYON, (uint8_t)vi, v.cur_addr);
    }
}

void key_off(uint32_t mask) {
    for (int vi = 0; vi < SPU_VOICES; vi++) {
        if (!(mask & (1u << vi))) continue;
        SpuVoice& v = g.voices[vi];
        if (!v.active) continue;
        record_event(SPU_EV_KEYOFF, (uint8_t)vi, v.cur_addr);
        v.adsr_phase = 3;
        v.adsr_divider = 0;
    }
}

void spu_render(int16_t* out, int frames) {
    if (frames < 1 || !out) return;
    const uint16_t ctrl = R(0xAA);
    const bool enabled = ctrl & 0x8000u;
    const uint32_t eon = R(0x98) | ((uint32_t)R(0x9A) << 16);
    const uint32_t non = R(0x94) | ((uint32_t)R(0x96) << 16);
    const int32_t cd_vol_l = Rs(0xB0), cd_vol_r = Rs(0xB2);
    bool any_active = false;
    for (const SpuVoice& v : g.voices) any_active |= v.active != 0;
    const bool playing = enabled && any_active;
    const bool shadow = spu_shadow_enabled();
    s_tap_on = shadow;
    s_tap_frame = 0;
    const int tapped = std::min(frames, SPU_MAX_RENDER_FRAMES);
    // Volumes in sweep mode and the rates of the envelopes (the registers
    // stay put during the call).
    uint32_t sweep_l = 0, sweep_r = 0;
    for (int vi = 0; vi < SPU_VOICES; vi++) {
        const uint16_t* vr = &g.regs[vi * 8];
        for (int side = 0; side < 2; side++) {
            if (!(vr[side] & 0x8000u)) continue;
            (side ? sweep_r : sweep_l) |= 1u << vi;
            EnvRate& c = s_sweep_rate[2 * vi + side];
            if (!c.filled || c.regs != vr[side]) sweep_rate_fill(c, vr[side]);
        }
        EnvRate& a = s_adsr_rate[vi];
        if (a.regs != (vr[4] | ((uint32_t)vr[5] << 16))) a.filled = 0;
    }
    for (int side = 0; side < 2; side++) {
        const uint16_t raw = R(0x80 + 2 * side);
        EnvRate& c = s_sweep_rate[2 * SPU_VOICES + side];
        if ((raw & 0x8000u) && (!c.filled || c.regs != raw)) sweep_rate_fill(c, raw);
    }
    const bool silent_voices = !shadow && enabled && !any_active;
    if (silent_voices) push_tap_pieces(AUDIO_TAP_VOICES, nullptr, frames, SPU_MAX_RENDER_FRAMES);
    int32_t call_peak = 0;
    // In stretches of at most SPU_MAX_RENDER_FRAMES: the voices of a stretch
    // one after the other (each one's loop stays in registers), then its
    // frames in order; frame by frame where a voice reads what capture or
    // reverb write meanwhile.
    for (int f0 = 0; f0 < frames; f0 += SPU_MAX_RENDER_FRAMES) {
    const int fn = std::min(frames - f0, SPU_MAX_RENDER_FRAMES);
    const bool by_voice = playing && !g_frame_by_frame && render_voices(f0, fn, non, eon, sweep_l, sweep_r, ctrl);
    for (int f = f0; f < f0 + fn; f++) {
        const int16_t main_l = effective_volume(R(0x80), g.sweep_main[0]);
        const int16_t main_r = effective_volume(R(0x82), g.sweep_main[1]);
        int32_t out_l = 0, out_r = 0;
        if (!enabled && s_tap_on && f < SPU_MAX_RENDER_FRAMES) std::memset(s_taps[f].voice, 0, sizeof s_taps[f].voice);
        if (enabled) {
            if (R(0x80) & 0x8000u) sweep_env_run(g.sweep_main[0], R(0x80), s_sweep_rate[2 * SPU_VOICES]);
            if (R(0x82) & 0x8000u) sweep_env_run(g.sweep_main[1], R(0x82), s_sweep_rate[2 * SPU_VOICES + 1]);
            VoiceMix vm{};
            if (by_voice) {
                const int i = f - f0;
                vm = {s_sums.dry_l[i], s_sums.dry_r[i], s_sums.send_l[i], s_sums.send_r[i], s_sums.v1[i], s_sums.v3[i]};
                emit_frame_events(i);
            } else {
                for (uint32_t m = sweep_l; m; m &= m - 1) {
                    const int vi = __builtin_ctz(m);
                    sweep_env_run(g.sweep_voice[vi][0], g.regs[vi * 8], s_sweep_rate[2 * vi]);
                }
                for (uint32_t m = sweep_r; m; m &= m - 1) {
                    const int vi = __builtin_ctz(m);
                    sweep_env_run(g.sweep_voice[vi][1], g.regs[vi * 8 + 1], s_sweep_rate[2 * vi + 1]);
                }
                SpuShadowFrameTap* ft = (s_tap_on && f < SPU_MAX_RENDER_FRAMES) ? &s_taps[f] : nullptr;
                if (playing) {
                    if (ft) mix_voices<true>(non, eon, ft, vm);
                    else mix_voices<false>(non, eon, nullptr, vm);
                } else if (ft) {
                    std::memset(ft->voice, 0, sizeof ft->voice);
                }
            }
            int32_t dry_l = vm.dry_l, dry_r = vm.dry_r, send_l = vm.send_l, send_r = vm.send_r;
            const int32_t v1 = vm.v1, v3 = vm.v3;
            if (f < SPU_MAX_RENDER_FRAMES) {
                s_dry[2 * f] = (int16_t)clamp16(dry_l);
                s_dry[2 * f + 1] = (int16_t)clamp16(dry_r);
            }
            int32_t cd_l = 0, cd_r = 0;
            const bool cd_taken = cd_audio_pop(cd_l, cd_r);
            if (!cd_taken && (ctrl & 1u) && s_cd_push_frames) s_cd_underflow_frames++;
            if (ctrl & 1u) {
                const int32_t l = mul15(cd_l, cd_vol_l), r = mul15(cd_r, cd_vol_r);
                dry_l += l;
                dry_r += r;
                if (ctrl & 4u) {
                    send_l += l;
                    send_r += r;
                }
            }
            capture_write(cd_l, cd_r, v1, v3);
            if (!by_voice) noise_clock(ctrl);  // else run ahead for the voices
            int32_t wet_l = 0, wet_r = 0;
            reverb_frame(send_l, send_r, ctrl, wet_l, wet_r);
            if (s_tail_samples) {
                const bool live = any_active || cd_taken || (ctrl & 0x80u);
                if (live) s_tail_gain_q15 = std::min<uint32_t>(s_tail_gain_q15 + s_tail_step_q15, 0x8000u);
                else s_tail_gain_q15 = s_tail_gain_q15 > s_tail_step_q15 ? s_tail_gain_q15 - s_tail_step_q15 : 0;
                wet_l = (int32_t)(((int64_t)wet_l * s_tail_gain_q15) >> 15);
                wet_r = (int32_t)(((int64_t)wet_r * s_tail_gain_q15) >> 15);
            }
            const int32_t l = clamp16(dry_l + wet_l), r = clamp16(dry_r + wet_r);
            out_l = std::min(mul15(main_l, l), 32767);
            out_r = std::min(mul15(main_r, r), 32767);
        }
        out[2 * f] = (int16_t)out_l;
        out[2 * f + 1] = (int16_t)out_r;
        const int32_t mag = std::max(std::abs(out_l), std::abs(out_r));
        if (mag) g.nonzero_frames++;
        call_peak = std::max(call_peak, mag);
        if (s_tap_on && f < SPU_MAX_RENDER_FRAMES) {
            s_taps[f].main_l = (int16_t)(main_l >> 1);
            s_taps[f].main_r = (int16_t)(main_r >> 1);
            s_taps[f].enabled = enabled ? 1 : 0;
            s_tap_frame = f + 1;
        }
    }
    }
    if (enabled && !silent_voices) {
        push_tap_pieces(AUDIO_TAP_VOICES, s_dry, tapped, 256);
        if (frames > tapped) push_tap_pieces(AUDIO_TAP_VOICES, nullptr, frames - tapped, 256);
    }
    g.render_frames += (uint64_t)frames;
    g.last_peak = call_peak;
    if (call_peak > g.peak) g.peak = call_peak;
    spu_shadow_process(out, frames);
    audio_trace_pcm(AUDIO_TAP_SPU_OUT, out, frames);
}

void spu_cd_audio_push(const int16_t* stereo, int frames) {
    if (frames < 1 || !stereo) return;
    uint32_t n = (uint32_t)frames;
    if (n > SPU_CD_RING_FRAMES) {
        s_cd_overflow_frames += n - SPU_CD_RING_FRAMES;
        stereo += 2u * (n - SPU_CD_RING_FRAMES);
        n = SPU_CD_RING_FRAMES;
    }
    if (s_cd_frame_count + n > SPU_CD_RING_FRAMES) {
        const uint32_t drop = s_cd_frame_count + n - SPU_CD_RING_FRAMES;
        s_cd_read_pos = (s_cd_read_pos + drop) % SPU_CD_RING_FRAMES;
        s_cd_frame_count -= drop;
        s_cd_overflow_frames += drop;
    }
    const int16_t* src = stereo;
    for (uint32_t left = n; left;) {
        const uint32_t room = SPU_CD_RING_FRAMES - s_cd_write_pos;
        const uint32_t k = std::min(room, left);
        std::memcpy(&s_cd_ring[2 * s_cd_write_pos], src, k * 4u);
        s_cd_write_pos = (s_cd_write_pos + k) % SPU_CD_RING_FRAMES;
        src += 2 * k;
        left -= k;
    }
    s_cd_frame_count += n;
    s_cd_push_frames += n;
    audio_trace_pcm(AUDIO_TAP_CD_IN, stereo, (int)n);
    audio_trace_event(AUDIO_EV_CD_PUSH, (uint32_t)psx_get_cycle_count(), s_cd_frame_count);
}

void spu_cd_audio_reset(void) { cd_ring_clear(); }

void spu_set_reverb_tail_fade_ms(uint32_t ms) {
    if (ms == 0) {
        s_tail_samples = s_tail_step_q15 = 0;
    } else {
        const uint64_t samples = ((uint64_t)ms * 44100u + 999u) / 1000u;
        s_tail_samples = (uint32_t)std::min<uint64_t>(samples, 0xFFFFFFFFu);
        s_tail_step_q15 = (32768u + s_tail_samples - 1) / s_tail_samples;
    }
    s_tail_gain_q15 = 0x8000;
}

void spu_get_tail_fade(uint32_t* samples, uint32_t* step, uint32_t* gain) {
    if (samples) *samples = s_tail_samples;
    if (step) *step = s_tail_step_q15;
    if (gain) *gain = s_tail_gain_q15;
}

void spu_cd_ring_counters(uint32_t* queued, uint64_t* pushed, uint64_t* overflow, uint64_t* underflow) {
    if (queued) *queued = s_cd_frame_count;
    if (pushed) *pushed = s_cd_push_frames;
    if (overflow) *overflow = s_cd_overflow_frames;
    if (underflow) *underflow = s_cd_underflow_frames;
}

const void* spu_shadow_tap_buffer(void) { return s_taps; }
int spu_shadow_tap_count(void) { return s_tap_frame; }

}  // extern "C"

// ---- the audio state beside the SPU payload ----
namespace {

uint64_t (*s_pump_pending)(int*);
void (*s_pump_restore)(uint64_t);
// A loaded pump position waiting for the load to complete.
bool s_pump_restore_due;
uint64_t s_pump_restore_cycles;

constexpr uint32_t kAudioStateVersion = 1;
constexpr uint32_t kAudioStateFixed = 45;


}  // namespace

extern "C" {

void spu_set_pump_position(uint64_t (*pending)(int* valid), void (*restore)(uint64_t cycles)) {
    s_pump_pending = pending;
    s_pump_restore = restore;
    s_pump_restore_due = false;
}

uint32_t spu_audio_state_bytes(void) { return kAudioStateFixed + 4u * s_cd_frame_count; }

void spu_audio_state_write(uint8_t* p) {
    if (!p) return;
    int valid = 0;
    const uint64_t pending = s_pump_pending ? s_pump_pending(&valid) : 0;
    spu::LeOut w{p};
    w.u32(kAudioStateVersion);
    w.u8(valid ? 1 : 0);
    w.u64(valid ? pending : 0);
    w.u32(s_tail_gain_q15);
    w.u64(s_cd_push_frames);
    w.u64(s_cd_overflow_frames);
    w.u64(s_cd_underflow_frames);
    w.u32(s_cd_frame_count);
    // The queued frames oldest first, whatever the ring's positions.
    for (uint32_t i = 0, at = s_cd_read_pos; i < s_cd_frame_count; i++, at = (at + 1) % SPU_CD_RING_FRAMES) {
        w.u16((uint16_t)s_cd_ring[2 * at]);
        w.u16((uint16_t)s_cd_ring[2 * at + 1]);
    }
}

int spu_audio_state_read(const uint8_t* p, uint32_t len) {
    if (!p || len < kAudioStateFixed) return 0;
    spu::LeIn r{p};
    if (r.u32() != kAudioStateVersion) return 0;
    const uint8_t valid = r.u8();
    const uint64_t pending = r.u64();
    const uint32_t gain = r.u32();
    const uint64_t pushed = r.u64(), overflow = r.u64(), underflow = r.u64();
    const uint32_t n = r.u32();
    if (valid > 1 || gain > 0x8000u || n > SPU_CD_RING_FRAMES || len != kAudioStateFixed + 4u * n) return 0;
    for (uint32_t i = 0; i < n; i++) {
        s_cd_ring[2 * i] = (int16_t)r.u16();
        s_cd_ring[2 * i + 1] = (int16_t)r.u16();
    }
    s_cd_read_pos = 0;
    s_cd_frame_count = n;
    s_cd_write_pos = n % SPU_CD_RING_FRAMES;
    s_cd_push_frames = pushed;
    s_cd_overflow_frames = overflow;
    s_cd_underflow_frames = underflow;
    s_tail_gain_q15 = gain;
    s_pump_restore_due = valid != 0;
    s_pump_restore_cycles = pending;
    return 1;
}

void spu_audio_state_after_load(int carried) {
    if (!carried) {
        cd_ring_clear();
        s_pump_restore_due = false;
        return;
    }
    if (s_pump_restore_due && s_pump_restore) s_pump_restore(s_pump_restore_cycles);
    s_pump_restore_due = false;
}

}  // extern "C"
