/* What the diagnostics ask the host for: screenshots of the presented frame,
 * the audio bridge's state, the present and load-transition records, the
 * presentation switches the debug server drives, the movie settings, the
 * host stack profile, the notification after the self-check reloaded a
 * snapshot, and the load pacing and presenter counters. The host fills the table at start-up; in binaries without the
 * host every entry stays null and the callers answer as if nothing was
 * presented. C-compatible. */
#ifndef DIAG_HOST_SERVICES_H
#define DIAG_HOST_SERVICES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One record of the present ring. path: 0 blank, 1 native43, 2 wide,
 * 3 canonical. */
typedef struct PresRingEntry {
    uint32_t frame;      /* widescreen engine frame number, low 32 bits */
    uint16_t disp_w;
    uint16_t disp_h;     /* presented height */
    uint16_t present_w;  /* 0 for a blank record */
    uint16_t nw_extra;   /* native-wide extra width, never negative */
    uint8_t path;
    uint8_t wide_fellback;
    uint8_t game_mode;
    uint8_t native_43;
    int32_t tag_delta;   /* frames since the last widescreen tag; 0x7FFFFFFF when it does not fit */
    uint16_t gte_verts;  /* saturated at 0xFFFF */
    uint16_t ovh_prims;  /* saturated at 0xFFFF */
} PresRingEntry;

/* One record of the load-transition ring. */
typedef struct LoadTransitionEntry {
    uint32_t frame;    /* debug frame counter */
    uint32_t host_ms;  /* SDL_GetTicks */
    uint16_t load_run; /* consecutive loading frames, saturated */
    uint8_t read_active;
    uint8_t load_active;
    uint8_t turbo_active;
    uint8_t pad[3];
} LoadTransitionEntry;

typedef struct DiagHostServices {
    /* Screenshots: queue a shot of the next present (1 accepted), the number
     * of shots finished, and whether the last one was written. */
    int (*present_shot_request)(const char* path);
    int (*present_shot_seq)(void);
    int (*present_shot_ok)(void);
    /* The audio bridge: 1 while the output stream is open. */
    int (*audio_out_stats)(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                           double* correction, int* legacy, int* host_rate);
    /* The rings: records ever appended, and a copy of record seq (1) while
     * the ring still holds it. */
    uint64_t (*present_ring_total)(void);
    int (*present_ring_get)(uint64_t seq, PresRingEntry* out);
    uint64_t (*load_transition_total)(void);
    int (*load_transition_get)(uint64_t seq, LoadTransitionEntry* out);
    /* Presentation switches. */
    void (*ws_set_native_wide)(int on);
    int (*ws_get_native_wide)(void);
    void (*video_set_scanlines)(int on, float strength);
    int (*video_get_scanlines)(float* strength);
    /* The movie settings of the active title profile. */
    void (*fmv_config)(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold,
                       const char** cfg_path);
    /* The host stack profile as JSON; the characters written (0: none). */
    int (*stack_profile_json)(char* out, int cap);
    /* The self-check restored one of its own snapshots. */
    void (*on_rb_snap_loaded)(void);
    /* Load pacing: the host's switches the debug server flips (null: the
     * command keeps a switch of its own), the frames run fast during loads,
     * the audio sink's state and the SPU frames it discarded. */
    int* turbo_loads_enabled;
    int* turbo_audio_sink_enabled;
    const uint64_t* turbo_loads_frames;
    const int* turbo_audio_sink_active;
    const uint64_t* turbo_audio_sink_frames;
    /* The presenter's slow presents and whether it turned vsync off. */
    const uint32_t* present_slow_count;
    const int* present_vsync_disabled;
} DiagHostServices;

extern DiagHostServices g_diag_host_services;

#ifdef __cplusplus
}
#endif

#endif
