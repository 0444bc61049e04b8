// Audio trace taps: four PCM rings of the newest 4 Mi stereo frames, the
// audio event ring, the pump counters and WAV dumps into the diagnostics
// folder.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "brevian/platform/psx_large_block.h"
#include "brevian/spu/audio_trace.h"
#include "brevian/platform/psx_platform.h"

namespace {

struct PcmTap {
    int16_t pcm[AUDIO_TAP_FRAMES * 2];
    std::atomic<uint64_t> head;
    uint64_t nonzero, audible;
    int32_t peak;
};

// Static so that untouched pages cost nothing; init clears heads only.
PcmTap s_taps[AUDIO_TAP_COUNT];
// Written in the steady state: committed when the machine starts.
[[maybe_unused]] const int s_taps_committed = psx_register_committed(s_taps, sizeof s_taps);
uint32_t s_tap_rate[AUDIO_TAP_COUNT] = {44100, 44100, 44100, 44100};
AudioTraceEvent s_events[AUDIO_EVENT_CAP];
// Written in the steady state: committed when the machine starts.
[[maybe_unused]] static const int k_s_events_committed = psx_register_committed(s_events, sizeof s_events);
std::atomic<uint64_t> s_event_head;
std::atomic<uint32_t> s_noted_frame;
uint64_t s_pump_calls, s_pump_skips, s_underruns, s_mute_events, s_unmute_events;
uint32_t s_queue_hiwater, s_queue_lowater = 0xFFFFFFFFu;
std::string s_dump_dir;

inline int32_t magnitude(int16_t l, int16_t r) {
    const int32_t a = l < 0 ? -(int32_t)l : l, b = r < 0 ? -(int32_t)r : r;
    return a > b ? a : b;
}

// A bare file name ending ".wav": no separator, no "..", no control bytes.
bool dump_name_ok(const char* name) {
    const size_t n = std::strlen(name);
    if (n < 5 || n > 255 || std::strcmp(name + n - 4, ".wav") != 0) return false;
    if (std::strstr(name, "..")) return false;
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = (unsigned char)name[i];
        if (c == '/' || c == '\\' || c < 0x20) return false;
    }
    return true;
}

std::string dump_folder() {
    if (!s_dump_dir.empty()) return s_dump_dir;
    return std::string(psx_exe_dir()) + "/diagnostics";
}

inline void put16(uint8_t*& p, uint32_t v) {
    *p++ = (uint8_t)v;
    *p++ = (uint8_t)(v >> 8);
}
inline void put32(uint8_t*& p, uint32_t v) {
    put16(p, v & 0xFFFFu);
    put16(p, v >> 16);
}

}  // namespace

extern "C" {

void audio_trace_init(void) {
    for (PcmTap& t : s_taps) {
        t.head.store(0);
        t.nonzero = t.audible = 0;
        t.peak = 0;
    }
    s_event_head.store(0);
    s_noted_frame.store(0);
    s_pump_calls = s_pump_skips = s_underruns = s_mute_events = s_unmute_events = 0;
    s_queue_hiwater = 0;
    s_queue_lowater = 0xFFFFFFFFu;
}

void audio_trace_pcm(int tap, const int16_t* stereo, int frames) {
    if (tap < 0 || tap >= AUDIO_TAP_COUNT || !stereo || frames < 1) return;
    PcmTap& t = s_taps[tap];
    const uint64_t head = t.head.load(std::memory_order_relaxed);
    uint64_t nonzero = 0, audible = 0;
    int32_t peak = t.peak;
    for (int i = 0; i < frames; i++) {
        const int16_t l = stereo[2 * i], r = stereo[2 * i + 1];
        const int32_t m = magnitude(l, r);
        if (m) {
            nonzero++;
            if (m > 256) audible++;
        }
        if (m > peak) peak = m;
    }
    uint64_t idx = head % AUDIO_TAP_FRAMES;
    for (uint64_t done = 0; done < (uint64_t)frames;) {
        const uint64_t k = std::min<uint64_t>(AUDIO_TAP_FRAMES - idx, (uint64_t)frames - done);
        std::memcpy(&t.pcm[2 * idx], stereo + 2 * done, k * 4);
        done += k;
        idx = 0;
    }
    t.nonzero += nonzero;
    t.audible += audible;
    t.peak = peak;
    t.head.store(head + (uint64_t)frames, std::memory_order_release);
}

void audio_trace_event(uint16_t kind, uint32_t a, uint32_t b) {
    const uint64_t h = s_event_head.load(std::memory_order_relaxed);
    AudioTraceEvent& e = s_events[h & (AUDIO_EVENT_CAP - 1)];
    e.seq = h;
    e.sample_idx = s_taps[AUDIO_TAP_SPU_OUT].head.load(std::memory_order_acquire);
    e.frame = s_noted_frame.load(std::memory_order_acquire);
    e.kind = kind;
    e.reserved = 0;
    e.a = a;
    e.b = b;
    s_event_head.store(h + 1, std::memory_order_release);
    switch (kind) {
    case AUDIO_EV_RENDER:
        s_pump_calls++;
        if (b > s_queue_hiwater) s_queue_hiwater = b;
        if (b < s_queue_lowater) s_queue_lowater = b;
        break;
    case AUDIO_EV_PUMP_SKIP: s_pump_skips++; break;
    case AUDIO_EV_UNDERRUN: s_underruns++; break;
    case AUDIO_EV_MUTE: s_mute_events++; break;
    case AUDIO_EV_UNMUTE: s_unmute_events++; break;
    default: break;
    }
}

void audio_trace_note_frame(uint32_t frame) { s_noted_frame.store(frame, std::memory_order_release); }

void audio_trace_set_tap_rate(int tap, uint32_t rate) {
    if (tap >= 0 && tap < AUDIO_TAP_COUNT && rate) s_tap_rate[tap] = rate;
}

uint32_t audio_trace_tap_rate(int tap) { return tap >= 0 && tap < AUDIO_TAP_COUNT ? s_tap_rate[tap] : 44100u; }

void audio_trace_get_stats(AudioTraceStats* o) {
    if (!o) return;
    std::memset(o, 0, sizeof *o);
    for (int i = 0; i < AUDIO_TAP_COUNT; i++) {
        o->tap_frames[i] = s_taps[i].head.load(std::memory_order_acquire);
        o->tap_nonzero[i] = s_taps[i].nonzero;
        o->tap_audible[i] = s_taps[i].audible;
        o->tap_peak[i] = s_taps[i].peak;
    }
    o->pump_calls = s_pump_calls;
    o->pump_skips = s_pump_skips;
    o->underruns = s_underruns;
    o->queue_hiwater = s_queue_hiwater;
    o->queue_lowater = s_queue_lowater == 0xFFFFFFFFu ? 0 : s_queue_lowater;
    o->mute_events = s_mute_events;
    o->unmute_events = s_unmute_events;
    o->events_total = s_event_head.load(std::memory_order_acquire);
}

uint64_t audio_trace_tap_total(int tap) {
    return tap >= 0 && tap < AUDIO_TAP_COUNT ? s_taps[tap].head.load(std::memory_order_acquire) : 0;
}

uint64_t audio_trace_events_total(void) { return s_event_head.load(std::memory_order_acquire); }

uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t max) {
    const uint64_t total = s_event_head.load(std::memory_order_acquire);
    if (!out || !max || !total) return 0;
    uint64_t n = std::min<uint64_t>(std::min<uint64_t>(max, total), AUDIO_EVENT_CAP);
    for (uint64_t i = 0; i < n; i++) out[i] = s_events[(total - n + i) & (AUDIO_EVENT_CAP - 1)];
    return (uint32_t)n;
}

void audio_trace_set_dump_dir(const char* dir) { s_dump_dir = dir ? dir : ""; }

int64_t audio_trace_dump_wav(int tap, const char* name, int64_t start, uint64_t count) {
    if (tap < 0 || tap >= AUDIO_TAP_COUNT || !name || !name[0] || !dump_name_ok(name)) return -1;
    const PcmTap& t = s_taps[tap];
    const uint64_t head = t.head.load(std::memory_order_acquire);
    if (!head) return -1;
    uint64_t first = head - std::min<uint64_t>(head, AUDIO_TAP_FRAMES);
    if (start >= 0) {
        first = std::max<uint64_t>(first, (uint64_t)start);
        if (first >= head) return -1;
    }
    uint64_t n = head - first;
    if (count >= 1 && count < n) n = count;
    if (n > AUDIO_TAP_FRAMES) n = AUDIO_TAP_FRAMES;
    const std::string folder = dump_folder();
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    std::vector<uint8_t> file(44 + n * 4);
    uint8_t* p = file.data();
    const uint32_t rate = s_tap_rate[tap];
    std::memcpy(p, "RIFF", 4), p += 4;
    put32(p, (uint32_t)(n * 4 + 36));
    std::memcpy(p, "WAVEfmt ", 8), p += 8;
    put32(p, 16);
    put16(p, 1);
    put16(p, 2);
    put32(p, rate);
    put32(p, rate * 4);
    put16(p, 4);
    put16(p, 16);
    std::memcpy(p, "data", 4), p += 4;
    put32(p, (uint32_t)(n * 4));
    uint64_t idx = first % AUDIO_TAP_FRAMES;
    for (uint64_t done = 0; done < n;) {
        const uint64_t k = std::min<uint64_t>(AUDIO_TAP_FRAMES - idx, n - done);
        for (uint64_t i = 0; i < k; i++) {
            put16(p, (uint16_t)t.pcm[2 * (idx + i)]);
            put16(p, (uint16_t)t.pcm[2 * (idx + i) + 1]);
        }
        done += k;
        idx = 0;
    }
    if (!psx_atomic_write_below(folder.c_str(), name, 0, file.data(), file.size())) return -1;
    return (int64_t)n;
}

}  // extern "C"
