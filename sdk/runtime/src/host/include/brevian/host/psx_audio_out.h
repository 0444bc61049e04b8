/* The host's audio output: turns elapsed guest time into SPU frames (one
 * per 768 cycles), applies fades and the user volume, and hands them to
 * the audio rate bridge, from which SDL's audio thread pulls frames at the
 * device's rate; or, in legacy mode (BREVIAN_AUDIO_LEGACY), queues them
 * straight into an SDL audio stream. Below it, a small callback-or-queue
 * wrapper over one SDL3 audio stream. Everything except the data callbacks
 * runs on the main thread. */
#ifndef PSX_AUDIO_OUT_H
#define PSX_AUDIO_OUT_H

#include <stdbool.h>
#include <stdint.h>

#include "brevian/host/recomp_audio_drc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the stream wrapper (one SDL3 audio stream on the default device) ---- */
typedef void (*PsxSdlAudioCallback)(void* userdata, uint8_t* stream, int len);
typedef struct PsxSdlAudioSpec {
    int freq;
    int format; /* an SDL_AudioFormat value (SDL_AUDIO_S16LE) */
    uint8_t channels;
    uint16_t samples;
    int allow_frequency_change;
    PsxSdlAudioCallback callback; /* null: push (queue) mode */
    void* userdata;
} PsxSdlAudioSpec;

/* Device ids are ignored: the wrapper serves exactly one stream. */
uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec* want, PsxSdlAudioSpec* have);
int psx_sdl_audio_resume(uint32_t dev);
void psx_sdl_audio_close(uint32_t dev);
void psx_sdl_audio_clear(uint32_t dev);
uint32_t psx_sdl_audio_queued_size(uint32_t dev);
int psx_sdl_audio_queue(uint32_t dev, const void* data, uint32_t len);
void psx_sdl_audio_lock(uint32_t dev);
void psx_sdl_audio_unlock(uint32_t dev);

/* ---- audio output ---- */
typedef enum AudioGate {
    AUDIO_GATE_NORMAL = 0,
    AUDIO_GATE_MUTED = 1,
    AUDIO_GATE_SINK = 2,
} AudioGate;

#define SDL_AUDIO_FADE_FRAMES 1764 /* 40 ms at 44,100 Hz */
#define SDL_AUDIO_LEGACY_QUEUE_MAX 35280u /* 200 ms of 44,100 Hz stereo 16-bit */

extern uint32_t sdl_audio_device; /* 0: none */
extern rab_bridge s_drc;
extern bool s_drc_ready;
extern int16_t sdl_audio_buf[4096];
extern int sdl_audio_fadein_left;
extern AudioGate s_audio_gate;
extern int g_audio_unmute_resync;
extern bool g_audio_cycle_resync; /* set by state loads: the jumped-over time makes no sound */
extern uint64_t g_legacy_underruns;
extern int g_audio_host_rate;
extern int g_turbo_audio_sink_active;
extern uint64_t g_turbo_audio_sink_frames;

/* Device and bridge set-up, reading g_headless, g_audio_freq and
 * g_audio_buffer_ms; headless runs only reset the trace and register the
 * mid-frame pump. Without a sound device one line says so and the game runs
 * without sound. */
void sdl_audio_startup(void);
/* Standard error to nowhere while SDL starts its audio (the sound
 * libraries' own chatter), and back: begin returns what end takes (-1 when
 * nothing was changed). */
int host_sound_quiet_begin(void);
void host_sound_quiet_end(int saved);
/* Clears and closes the device and frees the bridge (either may be absent). */
void sdl_audio_shutdown(void);

void sdl_audio_pump(bool discard_output);
void sdl_audio_pump_midframe(void);
/* Once per host frame: hard mute (the FMV skip acted), fast-forward sink. */
void sdl_audio_update(int hard_mute_active, int turbo_sink_active);
void sdl_audio_gain_ramp(int16_t* buf, int frames, float g0, float g1);
void sdl_drc_callback(void* userdata, uint8_t* stream, int len);
int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                        double* correction, int* legacy, int* host_rate);

/* BREVIAN_AUDIO_LEGACY and BREVIAN_AUDIO_DIAGNOSTIC_SILENT, read once. */
int audio_legacy_mode(void);
int audio_diagnostic_silent(void);

/* Test seams: the frame source (null: spu_render), the netplay query (null:
 * psx_netplay_active), and a reset of the pump and frame state and of the
 * cached switches. */
void sdl_audio_set_render_for_tests(void (*render)(int16_t* out_stereo, int frames));
void sdl_audio_set_netplay_query_for_tests(int (*active)(void));
void sdl_audio_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
