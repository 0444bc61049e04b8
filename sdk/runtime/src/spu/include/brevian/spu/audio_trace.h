/* Audio trace taps: the newest 4 Mi stereo frames at four points of the
 * audio chain, an event ring of audio happenings stamped with the SPU output
 * position, the host pump's counters, and WAV dumps of any tap into the
 * diagnostics folder. Always on; recording is a bounded copy. */
#ifndef BREVIAN_AUDIO_TRACE_H
#define BREVIAN_AUDIO_TRACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    AUDIO_TAP_SPU_OUT = 0,
    AUDIO_TAP_CD_IN = 1,
    AUDIO_TAP_HOST = 2,
    AUDIO_TAP_VOICES = 3,
    AUDIO_TAP_COUNT = 4,
};
#define AUDIO_TAP_FRAMES 4194304u
#define AUDIO_EVENT_CAP 524288u

enum {
    AUDIO_EV_NONE = 0,
    AUDIO_EV_REG_WRITE = 1,
    AUDIO_EV_RENDER = 2,
    AUDIO_EV_PUMP_SKIP = 3,
    AUDIO_EV_UNDERRUN = 4,
    AUDIO_EV_MUTE = 5,
    AUDIO_EV_UNMUTE = 6,
    AUDIO_EV_CD_PUSH = 7,
#ifndef AUDIO_EV_DMA_WRITE
    AUDIO_EV_DMA_WRITE = 8,
#endif
    AUDIO_EV_XA_ZERO = 9,
    AUDIO_EV_SINK_DROP = 10,
#ifndef AUDIO_EV_DMA_READ
    AUDIO_EV_DMA_READ = 11,
#endif
};

typedef struct AudioTraceEvent {
    uint64_t seq;
    uint64_t sample_idx;
    uint32_t frame;
    uint16_t kind;
    uint16_t reserved;
    uint32_t a, b;
} AudioTraceEvent;

typedef struct AudioTraceStats {
    uint64_t tap_frames[AUDIO_TAP_COUNT], tap_nonzero[AUDIO_TAP_COUNT], tap_audible[AUDIO_TAP_COUNT];
    int32_t tap_peak[AUDIO_TAP_COUNT];
    uint64_t pump_calls, pump_skips, underruns;
    uint32_t queue_hiwater, queue_lowater;
    uint64_t mute_events, unmute_events, events_total;
} AudioTraceStats;

void audio_trace_init(void);
void audio_trace_pcm(int tap, const int16_t* stereo, int frames);
void audio_trace_event(uint16_t kind, uint32_t a, uint32_t b);
void audio_trace_note_frame(uint32_t frame);
void audio_trace_set_tap_rate(int tap, uint32_t rate);
uint32_t audio_trace_tap_rate(int tap);
void audio_trace_get_stats(AudioTraceStats* out);
uint64_t audio_trace_tap_total(int tap);
uint64_t audio_trace_events_total(void);
uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t max);
/* Writes frames of a tap as a 16-bit stereo WAV named `name` (a bare file
 * name ending ".wav": no folder separator, no "..") in the dump folder.
 * Returns the frames written, or -1. */
int64_t audio_trace_dump_wav(int tap, const char* name, int64_t start, uint64_t count);
/* The dump folder (default "diagnostics" beside the executable, created on
 * demand); null or empty restores the default. */
void audio_trace_set_dump_dir(const char* dir);

#ifdef __cplusplus
}
#endif

#endif
