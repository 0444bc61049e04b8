/* The sound processor (SPU): 24 ADPCM voices in 512 KiB of sound RAM with
 * Gaussian interpolation, ADSR envelopes and sweeping volumes, noise, the
 * CD-audio input ring, capture buffers, the sound-RAM interrupt and reverb,
 * mixed into 44,100 Hz signed 16-bit stereo frames when the host's audio
 * pump asks for them (one frame per 768 CPU cycles, at most 2048 frames a
 * call). Also its register file, sound-RAM transfers (FIFO and DMA channel
 * 4), snapshot payload, event ring, debug getters and the optional float
 * shadow mix. C-compatible; everything runs on the emulation thread. */
#ifndef BREVIAN_SPU_H
#define BREVIAN_SPU_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SPU_RAM_BYTES 0x80000u
#define SPU_VOICES 24
#define SPU_MAX_RENDER_FRAMES 2048
#define SPU_CD_RING_FRAMES 352800u
#define SPU_EVENT_CAP 1048576u
#define SPU_SNAPSHOT_BYTES 3249u
#define SPU_CYCLES_PER_FRAME 768u

/* ---- voice engine and mix ---- */
void spu_init(void);
void spu_render(int16_t* out_stereo, int frames);
void spu_cd_audio_push(const int16_t* stereo, int frames);
void spu_cd_audio_reset(void);
void spu_set_reverb_tail_fade_ms(uint32_t milliseconds);
void key_on(uint32_t mask);
void key_off(uint32_t mask);

/* The per-frame voice taps the float shadow re-mixes. */
typedef struct SpuShadowVoiceTap {
    int16_t s[4];
    float frac;
    uint16_t env;
    int16_t vol_l, vol_r;
    uint8_t active;
} SpuShadowVoiceTap;
typedef struct SpuShadowFrameTap {
    SpuShadowVoiceTap voice[SPU_VOICES];
    int16_t main_l, main_r;
    int enabled;
} SpuShadowFrameTap;
typedef SpuShadowVoiceTap SpuShadowVoiceTapPub;
typedef SpuShadowFrameTap SpuShadowFrameTapPub;
const void* spu_shadow_tap_buffer(void);
int spu_shadow_tap_count(void);

/* Reverb-tail fade state (samples, step, gain), for tests and diagnostics. */
void spu_get_tail_fade(uint32_t* samples, uint32_t* step_q15, uint32_t* gain_q15);
/* CD ring counters: queued frames, pushed, overflow, underflow. */
void spu_cd_ring_counters(uint32_t* queued, uint64_t* pushed, uint64_t* overflow, uint64_t* underflow);

/* ---- the audio state a machine snapshot carries beside the SPU payload ----
 * What the next audio frames depend on outside the SPU's own payload: the
 * live audio pump's render position, the CD-audio ring's queued frames and
 * counters, and the reverb-tail fade gain. */
/* The pump reports where it stands: pending() gives the guest cycles it has
 * not rendered as frames yet (the time since its last render plus the
 * remainder it carries), with *valid = 0 before its first call; restore()
 * is handed that figure once a load that carried it is complete, the clock
 * already restored. Null pointers: no pump. */
void spu_set_pump_position(uint64_t (*pending)(int* valid), void (*restore)(uint64_t cycles));
/* The body: 45 bytes plus 4 a queued CD frame. bytes() and write() agree
 * as long as nothing is pushed or rendered in between. */
uint32_t spu_audio_state_bytes(void);
void spu_audio_state_write(uint8_t* p);
/* 1 accepted and applied; 0 refused with nothing changed. */
int spu_audio_state_read(const uint8_t* p, uint32_t len);
/* After a whole load: with the state carried, the pump gets its position;
 * without it (an older snapshot) the ring is emptied, its frames being from
 * another time, and the pump goes on as it would. */
void spu_audio_state_after_load(int carried);

/* ---- registers, transfers, snapshot, diagnostics ---- */
uint32_t spu_read(uint32_t addr);
void spu_write(uint32_t addr, uint32_t value);
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
int spu_dma_ready(void);
const uint8_t* spu_get_ram(void);
uint8_t* spu_get_ram_ptr(void);
uint32_t spu_get_ram_bytes(void);
uint32_t spu_ram_peek(uint32_t addr, uint8_t* out, uint32_t len);
uint16_t spu_ctrl_read(void);

enum {
    SPU_EV_KEYON = 1,
    SPU_EV_KEYOFF = 2,
    SPU_EV_END_STOP = 3,
    SPU_EV_END_LOOP = 4,
    SPU_EV_IRQ = 5,
};
typedef struct SpuEvent {
    uint64_t seq;
    uint32_t frame;
    uint8_t kind;
    uint8_t voice;
    uint16_t pitch;
    uint32_t addr;
    uint16_t adsr_lo, adsr_hi, vol_l, vol_r;
} SpuEvent;

typedef struct SpuDebugInfo {
    uint32_t ctrl;
    uint32_t active_mask;
    int16_t main_l, main_r;
    int16_t cd_l, cd_r;
    uint32_t key_on_count;
    uint64_t render_frames, nonzero_frames;
    int32_t last_peak, peak;
    uint32_t cd_frames;
    uint64_t cd_push_frames, cd_overflow_frames, cd_underflow_frames;
} SpuDebugInfo;

typedef struct SpuVoiceState {
    int active;
    uint16_t vol_ctrl_l, vol_ctrl_r, pitch, start_lo, adsr_lo, adsr_hi, loop_lo;
    uint32_t cur_addr, repeat_addr;
    uint8_t last_flags, sample_idx;
    uint16_t phase, env_level;
    uint8_t adsr_phase;
    int16_t vol_cur_l, vol_cur_r;
} SpuVoiceState;

typedef struct SpuGlobalState {
    uint16_t ctrl, main_vol_l, main_vol_r;
    uint32_t kon_latch, koff_latch, pmon, non, eon, endx, active_mask;
    uint16_t irq_flag, reverb_on;
    uint32_t irq_addr, reverb_mbase, reverb_cur, capture_pos;
    uint16_t noise_lfsr, noise_pad;
    uint32_t sweep_l_mask, sweep_r_mask, sweep_main;
} SpuGlobalState;

typedef struct SpuSnapPartDigests {
    uint32_t regs, voices, tail;
} SpuSnapPartDigests;

void spu_debug_info(SpuDebugInfo* out);
void spu_get_voice_state(int voice, SpuVoiceState* out);
void spu_get_global_state(SpuGlobalState* out);
uint64_t spu_event_total(void);
uint32_t spu_event_get(SpuEvent* out, uint32_t max_count);
void spu_event_reset(void);
uint32_t spu_snapshot_bytes(void);
void spu_snapshot_write(uint8_t* p);
int spu_snapshot_read(const uint8_t* p, uint32_t len);
void spu_snapshot_part_digests(SpuSnapPartDigests* out);

/* ---- float shadow mix ---- */
typedef enum ShadowJudgement {
    SHADOW_JUDGE_NONE = 0,
    SHADOW_JUDGE_PASS = 1,
    SHADOW_JUDGE_FAIL = 2,
} ShadowJudgement;

typedef struct ShadowSelfCheck {
    float lp_x[2], lp_y[2];
    float ex[1024][2], ey[1024][2];
    uint32_t count, phase, strikes;
} ShadowSelfCheck;

typedef struct ShadowVerifier {
    ShadowSelfCheck check;
    float gain;
    bool calibrated;
    float ratio_hist[3];
    uint32_t ratio_n;
    bool proven;
    uint32_t prove_need, consec_pass;
    uint64_t pauses;
    char reverted[160];
    float last_r, last_ratio;
    bool fail_structural;
} ShadowVerifier;

typedef struct SpuShadowInfo {
    int enabled, proven;
    uint64_t pauses;
    float last_r, last_ratio, gain;
    char last_revert[160];
} SpuShadowInfo;

void spu_shadow_set_enabled(int on);
bool spu_shadow_enabled(void);
void spu_shadow_reset(void);
void spu_shadow_process(int16_t* canon, int frames);
void spu_shadow_get_info(SpuShadowInfo* out);
void shadow_verifier_init(ShadowVerifier* v);
ShadowJudgement shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float chk_l, float chk_r);

#ifdef __cplusplus
}
#endif

#endif
