// Audio output: the pump that turns elapsed guest time into SPU frames,
// the per-frame gate (hard mute, fast-forward sink, fades), the audio-thread
// callback that pulls from the rate bridge, statistics, start-up and
// shutdown.
#include <SDL3/SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <atomic>
#include <cstring>

#include "brevian/spu/audio_trace.h"
#include "host.h"
#include "brevian/host/psx_audio_out.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/spu/spu.h"
#include "brevian/netplay/psx_netplay.h"
#include "brevian/osd/psx_osd.h"

uint32_t sdl_audio_device;
rab_bridge s_drc;
bool s_drc_ready;
int16_t sdl_audio_buf[4096];
int sdl_audio_fadein_left;
AudioGate s_audio_gate = AUDIO_GATE_NORMAL;
int g_audio_unmute_resync;
bool g_audio_cycle_resync;
uint64_t g_legacy_underruns;
int g_audio_host_rate;
int g_turbo_audio_sink_active;
uint64_t g_turbo_audio_sink_frames;

namespace {

constexpr uint32_t kCyclesPerFrame = SPU_CYCLES_PER_FRAME;  // 33,868,800 / 44,100
constexpr int kChunkFrames = SPU_MAX_RENDER_FRAMES;
constexpr int kFade = SDL_AUDIO_FADE_FRAMES;
constexpr int kMuteHangover = 8;

// Pump state.
bool s_have_last;  // a pump has recorded the cycle count
uint64_t s_last_cycles;
uint64_t s_cycle_carry;
// A loaded snapshot gave back the pump's position: the resync after the
// load keeps it instead of re-basing on the clock.
bool s_position_restored;
bool s_had_audio;
uint64_t s_prev_underruns;
// Frame-update state.
bool s_muted;
int s_hangover;
bool s_sink_was_active;

void (*s_render)(int16_t*, int) = spu_render;
int (*s_netplay_active)(void) = psx_netplay_active;

// Switches, read once (before the device starts, so the audio thread only
// ever sees the cached values).
std::atomic<int> s_legacy{-1}, s_silent{-1};

int cached_switch(std::atomic<int>& slot, const char* name) {
    int v = slot.load(std::memory_order_acquire);
    if (v < 0) {
        v = psx_env_on(name) ? 1 : 0;
        slot.store(v, std::memory_order_release);
    }
    return v;
}

bool bridge_live() { return sdl_audio_device && !audio_legacy_mode() && s_drc_ready; }

// Hands frames of sdl_audio_buf to the device: the legacy queue (and its
// tap) or the bridge under the stream lock.
void deliver(int frames) {
    if (audio_legacy_mode()) {
        audio_trace_pcm(AUDIO_TAP_HOST, sdl_audio_buf, frames);
        psx_sdl_audio_queue(sdl_audio_device, sdl_audio_buf, (uint32_t)frames * 4u);
        s_had_audio = true;
    } else if (s_drc_ready) {
        psx_sdl_audio_lock(sdl_audio_device);
        rab_push(&s_drc, sdl_audio_buf, frames);
        psx_sdl_audio_unlock(sdl_audio_device);
    }
}

int volume_percent() {
    const int v = host_volume_get();
    return v < 0 ? 0 : v;
}

// Fade-in and volume on a chunk about to be delivered.
void shape(int frames) {
    if (sdl_audio_fadein_left > 0) {
        const int left = sdl_audio_fadein_left;
        const int ramp = left < frames ? left : frames;
        sdl_audio_gain_ramp(sdl_audio_buf, ramp, 1.0f - (float)left / (float)kFade,
                            1.0f - (float)(left - ramp) / (float)kFade);
        sdl_audio_fadein_left = left - ramp;
    }
    const int v = volume_percent();
    if (v <= 99) {
        const float g = (float)v / 100.0f;
        sdl_audio_gain_ramp(sdl_audio_buf, frames, g, g);
    }
}

}  // namespace

extern "C" {

int audio_legacy_mode(void) { return cached_switch(s_legacy, "BREVIAN_AUDIO_LEGACY"); }
int audio_diagnostic_silent(void) { return cached_switch(s_silent, "BREVIAN_AUDIO_DIAGNOSTIC_SILENT"); }

void sdl_audio_gain_ramp(int16_t* buf, int frames, float g0, float g1) {
    if (!buf || frames <= 0) return;
    const float step = (g1 - g0) / (float)frames;
    float g = g0;
    for (int f = 0; f < frames; f++) {
        for (int c = 0; c < 2; c++) {
            float v = (float)buf[2 * f + c] * g;
            if (v > 32767.0f) v = 32767.0f;
            if (v < -32768.0f) v = -32768.0f;
            buf[2 * f + c] = (int16_t)v;  // toward zero
        }
        g += step;
    }
}

void sdl_audio_pump(bool discard_output) {
    bool push = false;
    uint32_t reported = 0;
    if (!discard_output) {
        if (audio_legacy_mode() && sdl_audio_device) {
            const uint32_t queued = psx_sdl_audio_queued_size(sdl_audio_device);
            reported = queued;
            if (queued == 0 && s_had_audio) {
                g_legacy_underruns++;
                audio_trace_event(AUDIO_EV_UNDERRUN, 0, 0);
                push = true;
            } else if (queued > SDL_AUDIO_LEGACY_QUEUE_MAX) {
                audio_trace_event(AUDIO_EV_PUMP_SKIP, queued, 0);
            } else {
                push = true;
            }
        } else if (bridge_live()) {
            rab_stats st;
            psx_sdl_audio_lock(sdl_audio_device);
            rab_get_stats(&s_drc, &st);
            psx_sdl_audio_unlock(sdl_audio_device);
            if (g_audio_unmute_resync) {
                s_prev_underruns = st.underrun_events;
                g_audio_unmute_resync = 0;
            } else if (st.underrun_events > s_prev_underruns) {
                audio_trace_event(AUDIO_EV_UNDERRUN, (uint32_t)(st.underrun_events - s_prev_underruns), 1);
                s_prev_underruns = st.underrun_events;
            }
            reported = st.last_fill_ms > 0.0 ? (uint32_t)st.last_fill_ms : 0u;
            push = true;
        }
    }

    const uint64_t now = psx_cycle_count;
    if (g_audio_cycle_resync) {
        g_audio_cycle_resync = false;
        if (audio_legacy_mode() && sdl_audio_device) psx_sdl_audio_clear(sdl_audio_device);
        else g_audio_unmute_resync = 1;
        if (!s_position_restored) {
            s_have_last = true;
            s_last_cycles = now;
            s_cycle_carry = 0;
            return;
        }
        // The frames owed since the snapshot's last render come out as they
        // would have.
        s_position_restored = false;
    }
    // The first pump only records where guest time stands (a count of 0 is
    // a real position, not "none yet"); so does one that finds the clock
    // moved back (a reset), which would otherwise read as ages of audio.
    if (s_have_last && now < s_last_cycles) {
        s_last_cycles = now;
        s_cycle_carry = 0;
        return;
    }
    const uint64_t total = (s_have_last ? now - s_last_cycles : 0) + s_cycle_carry;
    s_have_last = true;
    s_last_cycles = now;
    uint64_t frames = total / kCyclesPerFrame;
    s_cycle_carry = total % kCyclesPerFrame;
    if (frames < 1) return;
    if (frames > (uint64_t)kChunkFrames && !s_netplay_active()) {
        frames = (uint64_t)kChunkFrames;  // a stall: the excess is forgotten
        s_cycle_carry = 0;
    }
    audio_trace_event(AUDIO_EV_RENDER, (uint32_t)frames, reported);

    // Each chunk is delivered before the next is rendered into the buffer.
    for (uint64_t left = frames; left > 0;) {
        const int n = left < (uint64_t)kChunkFrames ? (int)left : kChunkFrames;
        s_render(sdl_audio_buf, n);
        left -= (uint64_t)n;
        if (discard_output) {
            g_turbo_audio_sink_frames += (uint64_t)n;
            audio_trace_event(AUDIO_EV_SINK_DROP, (uint32_t)n, 0);
            continue;
        }
        if (!push || !sdl_audio_device) continue;  // the SPU advanced; the frames are dropped
        shape(n);
        deliver(n);
    }
}

// The position a machine snapshot carries: the cycles not yet rendered.
static uint64_t pump_pending(int* valid) {
    *valid = s_have_last ? 1 : 0;
    if (!s_have_last) return 0;
    const uint64_t now = psx_cycle_count;
    return (now > s_last_cycles ? now - s_last_cycles : 0) + s_cycle_carry;
}

static void pump_restore(uint64_t pending) {
    s_have_last = true;
    s_last_cycles = psx_cycle_count;
    s_cycle_carry = pending;
    s_position_restored = true;
}

void sdl_audio_pump_midframe(void) {
    switch (s_audio_gate) {
    case AUDIO_GATE_MUTED: return;
    case AUDIO_GATE_SINK: sdl_audio_pump(true); return;
    default: sdl_audio_pump(false); return;
    }
}

void sdl_audio_update(int hard_mute_active, int turbo_sink_active) {
    audio_trace_note_frame((uint32_t)debug_server_frame_count());
    if (hard_mute_active) {
        if (!s_muted) {
            const float g0 = (1.0f - (float)sdl_audio_fadein_left / (float)kFade) * (float)volume_percent() / 100.0f;
            sdl_audio_fadein_left = 0;
            s_render(sdl_audio_buf, kFade);
            sdl_audio_gain_ramp(sdl_audio_buf, kFade, g0, 0.0f);
            audio_trace_event(AUDIO_EV_MUTE, (uint32_t)kFade, 0);
            if (sdl_audio_device) deliver(kFade);
            s_muted = true;
        }
        s_audio_gate = AUDIO_GATE_MUTED;
        s_hangover = kMuteHangover;
        return;
    }
    if (s_muted) {
        if (s_hangover > 0) {
            s_hangover--;
            return;
        }
        s_muted = false;
        sdl_audio_fadein_left = kFade;
        audio_trace_event(AUDIO_EV_UNMUTE, (uint32_t)kFade, 0);
        g_audio_unmute_resync = 1;
    }
    if (turbo_sink_active) {
        s_audio_gate = AUDIO_GATE_SINK;
        g_turbo_audio_sink_active = 1;
        if (!s_sink_was_active) {
            s_sink_was_active = true;
            audio_trace_event(AUDIO_EV_MUTE, 0, 2);
        }
    } else {
        g_turbo_audio_sink_active = 0;
        s_audio_gate = AUDIO_GATE_NORMAL;
        if (s_sink_was_active) {
            s_sink_was_active = false;
            sdl_audio_fadein_left = kFade;
            audio_trace_event(AUDIO_EV_UNMUTE, (uint32_t)kFade, 2);
            g_audio_unmute_resync = 1;
        }
    }
    sdl_audio_pump(turbo_sink_active != 0);
}

// Audio thread; SDL holds the stream lock around this call.
void sdl_drc_callback(void*, uint8_t* stream, int len) {
    if (!stream || len <= 0) return;
    const int frames = len / 4;
    if (s_drc_ready && frames > 0) {
        int16_t* out = reinterpret_cast<int16_t*>(stream);
        rab_pull(&s_drc, out, frames);
        audio_trace_pcm(AUDIO_TAP_HOST, out, frames);
        if (audio_diagnostic_silent()) std::memset(stream, 0, (size_t)frames * 4);
    } else {
        std::memset(stream, 0, (size_t)frames * 4);
    }
    if (len % 4) std::memset(stream + frames * 4, 0, (size_t)(len % 4));
}

int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                        double* correction, int* legacy, int* host_rate) {
    if (legacy) *legacy = audio_legacy_mode();
    if (host_rate) *host_rate = g_audio_host_rate;
    if (bridge_live()) {
        rab_stats st;
        psx_sdl_audio_lock(sdl_audio_device);
        rab_get_stats(&s_drc, &st);
        const double target = s_drc.cfg.target_ms;
        psx_sdl_audio_unlock(sdl_audio_device);
        if (fill_ms) *fill_ms = st.last_fill_ms;
        if (target_ms) *target_ms = target;
        if (underruns) *underruns = st.underrun_events;
        if (overflow_drops) *overflow_drops = st.overflow_drops;
        if (correction) *correction = st.last_correction;
        return 1;
    }
    if (fill_ms)
        *fill_ms = sdl_audio_device ? (double)psx_sdl_audio_queued_size(sdl_audio_device) / 176400.0 * 1000.0 : 0.0;
    if (target_ms) *target_ms = 0.0;
    if (underruns) *underruns = g_legacy_underruns;
    if (overflow_drops) *overflow_drops = 0;
    if (correction) *correction = 0.0;
    return sdl_audio_device ? 1 : 0;
}

void sdl_audio_startup(void) {
    const bool legacy = audio_legacy_mode() != 0;
    (void)audio_diagnostic_silent();
    audio_trace_init();
    int quiet = g_headless ? -1 : host_sound_quiet_begin();
    const bool audio_up = !g_headless && SDL_InitSubSystem(SDL_INIT_AUDIO);
    if (!g_headless && !audio_up) {
        host_sound_quiet_end(quiet);
        quiet = -1;
        std::fprintf(stderr, "%sno sound output (%s); the game runs without sound\n", PSX_LOG_HOST, SDL_GetError());
        std::fflush(stderr);
    }
    if (audio_up) {
        // Legacy mode queues the SPU's own 44,100 Hz frames, so its stream
        // takes them at that rate and SDL converts to the device, whatever
        // output rate is configured.
        PsxSdlAudioSpec want;
        std::memset(&want, 0, sizeof want);
        want.freq = legacy ? 44100 : g_audio_freq;
        want.format = SDL_AUDIO_S16LE;
        want.channels = 2;
        want.samples = 1024;
        want.allow_frequency_change = legacy ? 0 : 1;
        want.callback = legacy ? nullptr : sdl_drc_callback;
        PsxSdlAudioSpec have;
        sdl_audio_device = psx_sdl_audio_open(&want, &have);
        host_sound_quiet_end(quiet);
        quiet = -1;
        if (sdl_audio_device) {
            if (!legacy) {
                rab_config cfg;
                rab_config_defaults(&cfg);
                cfg.channels = 2;
                cfg.source_rate = 44100.0;
                cfg.host_rate = (double)have.freq;
                cfg.target_ms = (double)g_audio_buffer_ms;
                s_drc_ready = rab_init(&s_drc, &cfg) == 0;
            }
            g_audio_host_rate = have.freq;
            audio_trace_set_tap_rate(AUDIO_TAP_HOST, (uint32_t)have.freq);
            psx_sdl_audio_resume(sdl_audio_device);
        } else {
            std::fprintf(stderr, "%sno sound device (%s: %s); the game runs without sound\n", PSX_LOG_HOST,
                         SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "no driver", SDL_GetError());
            std::fflush(stderr);
        }
    }
    // The first pump of a session records the clock and renders nothing.
    s_have_last = false;
    s_cycle_carry = 0;
    s_position_restored = false;
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    spu_set_pump_position(pump_pending, pump_restore);
    sdl_audio_pump_midframe();
}

void sdl_audio_shutdown(void) {
    if (sdl_audio_device) {
        psx_sdl_audio_clear(sdl_audio_device);
        psx_sdl_audio_close(sdl_audio_device);
        sdl_audio_device = 0;
    }
    if (s_drc_ready) {
        rab_free(&s_drc);
        s_drc_ready = false;
    }
}

// The sound libraries SDL loads print their own errors while they look for
// a device (ALSA's "cannot find card", PipeWire's missing client.conf);
// without a sound device that is a screenful on every start. While SDL
// starts its audio, standard error goes nowhere; sdl_audio_startup's one
// line says what happened.
int host_sound_quiet_begin(void) {
    std::fflush(stderr);
    const int saved = dup(2);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || null_fd < 0 || dup2(null_fd, 2) < 0) {
        if (null_fd >= 0) close(null_fd);
        if (saved >= 0) close(saved);
        return -1;
    }
    close(null_fd);
    return saved;
}

void host_sound_quiet_end(int saved) {
    if (saved < 0) return;
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
}

void sdl_audio_set_render_for_tests(void (*render)(int16_t*, int)) { s_render = render ? render : spu_render; }
void sdl_audio_set_netplay_query_for_tests(int (*active)(void)) {
    s_netplay_active = active ? active : psx_netplay_active;
}

void sdl_audio_reset_for_tests(void) {
    s_have_last = false;
    s_last_cycles = s_cycle_carry = 0;
    s_position_restored = false;
    s_had_audio = false;
    s_prev_underruns = 0;
    s_muted = false;
    s_hangover = 0;
    s_sink_was_active = false;
    sdl_audio_fadein_left = 0;
    s_audio_gate = AUDIO_GATE_NORMAL;
    g_audio_unmute_resync = 0;
    g_audio_cycle_resync = false;
    g_legacy_underruns = 0;
    g_turbo_audio_sink_active = 0;
    g_turbo_audio_sink_frames = 0;
    s_legacy.store(-1);
    s_silent.store(-1);
}

}  // extern "C"
