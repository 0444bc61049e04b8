// The latency ring: four time stamps per presented frame (input sampled,
// pacing done, swap begun, swap ended) and JSON summaries of them.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "brevian/platform/psx_large_block.h"
#include "brevian/common/psx_text_append.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/sio/sio.h"

namespace {

// Time stamps go into a fixed ring that is read back as text. latency_ring_frame_begin opens a
// slot, and the mark and restamp calls write into the slot opened last, so they have an effect
// only after a frame has begun. The summary and dump functions walk frame numbers
// backwards-bounded by a window and skip slots that have since been reused. Everything shares
// s_head, the ring and the clock without a lock.
struct LatSlot {
    uint64_t ts[LAT_STAGE_COUNT];
    uint64_t frame;
};

constexpr uint64_t kCap = 4096;
LatSlot s_ring[kCap];
// Written in the steady state: committed when the machine starts.
[[maybe_unused]] const int s_ring_committed = psx_register_committed(s_ring, sizeof s_ring);
// Frames begun so far, which is also the number of the next frame; the newest frame is s_head - 1.
uint64_t s_head;
char s_backend[16] = "?";
int s_present_mode = 1;
double s_sort_buf[kCap];  // the two JSON functions must not run at once

uint64_t host_clock() { return psx_time_ns(); }
uint64_t (*s_clock)(void) = host_clock;
uint64_t s_freq = 1000000000ull;

// A slot is reused every 4096 frames, so the stored number must match too. With s_head at 5000,
// frame 904 is still held, but slot 903 now belongs to frame 4999 and frame 903 is gone.
bool usable(uint64_t f) { return f < s_head && s_ring[f % kCap].frame == f; }

// The subtraction is unsigned, so callers must pass a <= b. At the host clock's rate, 16,700,000
// ticks give 16700.0 us.
double to_us(uint64_t a, uint64_t b) {
    const double d = (double)(b - a);
    return s_freq ? d * 1000000.0 / (double)s_freq : d * 1000000.0;
}

int dcmp(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y ? 1 : 0;
}

void metric(std::string& out, const char* name, int n) {
    double mean = 0, mn = 0, mx = 0, p50 = 0, p95 = 0;
    if (n > 0) {
        qsort(s_sort_buf, (size_t)n, sizeof(double), dcmp);
        double sum = 0;
        for (int i = 0; i < n; i++) sum += s_sort_buf[i];
        mean = sum / n;
        mn = s_sort_buf[0];
        mx = s_sort_buf[n - 1];
        // Percentiles are picked by truncated index without interpolation: ten samples use sorted
        // entries 5 and 9.
        p50 = s_sort_buf[(int)(n * 0.5)];
        p95 = s_sort_buf[n == 1 ? 0 : (int)(n * 0.95)];
    }
    psx::append_format(out, ",\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
            name, mean, mn, mx, p50, p95, n);
}

// Returns the full text length even when the copy was cut or buf is null, so a caller can detect
// truncation or measure first.
int finish(const std::string& s, char* buf, int size) {
    if (buf && size > 0) {
        const size_t n = s.size() < (size_t)size - 1 ? s.size() : (size_t)size - 1;
        memcpy(buf, s.data(), n);
        buf[n] = 0;
    }
    return (int)s.size();
}

}  // namespace

extern "C" void latency_ring_frame_begin(void) {
    LatSlot& s = s_ring[s_head % kCap];
    // Zero means "not stamped"; without the clear, a skipped stage would show the time from 4096
    // frames earlier.
    memset(s.ts, 0, sizeof s.ts);
    s.frame = s_head;
    s.ts[LAT_INPUT] = s_clock();
    s_head++;
}

extern "C" void latency_ring_mark(LatencyStage stage) {
    // With no frame begun, s_head - 1 would wrap. The input stage is refused here and is changed
    // through latency_ring_restamp_input.
    if (stage < LAT_PACED || stage > LAT_SWAP_END || !s_head) return;
    s_ring[(s_head - 1) % kCap].ts[stage] = s_clock();
}

extern "C" void latency_ring_restamp_input(void) {
    if (s_head) s_ring[(s_head - 1) % kCap].ts[LAT_INPUT] = s_clock();
}

extern "C" void latency_ring_set_backend(const char* name) {
    if (!name) return;
    snprintf(s_backend, sizeof s_backend, "%s", name);
}

extern "C" void latency_ring_set_present_mode(int mode) { s_present_mode = mode; }

extern "C" int latency_ring_summary_json(char* buf, int size, int window) {
    if (window <= 0) window = 240;
    // With 1000 frames begun and a window of 240, this covers frames 760 to 999.
    const uint64_t first = s_head > (uint64_t)window ? s_head - (uint64_t)window : 0;
    std::string out;
    std::string backend;
    // Dropping quotes, backslashes and non-printable bytes lets the name go into the JSON without
    // escaping.
    for (const char* c = s_backend; *c; c++)
        if (*c >= 0x20 && *c < 0x7F && *c != '"' && *c != '\\') backend += *c;
    psx::append_format(out, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu", backend.c_str(), s_present_mode,
            (unsigned long long)s_head);
    struct Pair {
        const char* name;
        int from, to;  // stages; from -1: the previous frame's input
    };
    static const Pair kMetrics[4] = {{"frame_period", -1, LAT_INPUT},
                                     {"input_to_swap", LAT_INPUT, LAT_SWAP_BEGIN},
                                     {"swap_block", LAT_SWAP_BEGIN, LAT_SWAP_END},
                                     {"input_to_paced", LAT_INPUT, LAT_PACED}};
    for (const Pair& m : kMetrics) {
        int n = 0;
        for (uint64_t f = first; f < s_head && n < (int)kCap; f++) {
            if (!usable(f)) continue;
            uint64_t a, b;
            if (m.from < 0) {
                // Frame 0 has no predecessor, and the oldest frame still held has lost its own to
                // reuse.
                if (f < 1 || !usable(f - 1)) continue;
                a = s_ring[(f - 1) % kCap].ts[LAT_INPUT];
                b = s_ring[f % kCap].ts[LAT_INPUT];
            } else {
                a = s_ring[f % kCap].ts[m.from];
                b = s_ring[f % kCap].ts[m.to];
            }
            // A late input restamp can land after the pacing stamp; such a pair is skipped, as its
            // unsigned difference would wrap.
            if (!a || !b || b < a) continue;
            s_sort_buf[n++] = to_us(a, b);
        }
        metric(out, m.name, n);
    }
    out += "}";
    return finish(out, buf, size);
}

extern "C" int latency_ring_dump_json(char* buf, int size, int max_frames) {
    if (max_frames <= 0) max_frames = 120;
    const uint64_t first = s_head > (uint64_t)max_frames ? s_head - (uint64_t)max_frames : 0;
    if (!buf || size <= 0) return 0;
    int pos = 0;
    auto put = [&](const char* fmt, auto... args) {
        if (pos >= size - 1) return;
        const int n = snprintf(buf + pos, (size_t)(size - pos), fmt, args...);
        // snprintf reports the untruncated length, so pos is clamped to the terminator: size 64,
        // pos 60 and n 10 give 63, and later puts do nothing.
        if (n > 0) pos = pos + n < size ? pos + n : size - 1;
    };
    put("[");
    bool have_base = false;
    uint64_t base = 0;
    for (uint64_t f = first; f < s_head; f++) {
        if (!usable(f)) continue;
        const LatSlot& s = s_ring[f % kCap];
        if (!have_base) {
            // All times in the dump are relative to the input stamp of the first frame listed.
            base = s.ts[LAT_INPUT];
            put("{");
            have_base = true;
        } else {
            put(",{");
        }
        put("\"f\":%llu", (unsigned long long)f);
        static const char* const kNames[4] = {"input", "paced", "swap_begin", "swap_end"};
        for (int st = 0; st < LAT_STAGE_COUNT; st++) {
            const uint64_t t = s.ts[st];
            // An unstamped stage prints as -1.0; a stamp earlier than the base is subtracted the
            // other way round to give a negative time.
            const double us = t ? (t >= base ? to_us(base, t) : -to_us(t, base)) : -1.0;
            put(",\"%s\":%.1f", kNames[st], us);
        }
        put("}");
        if (size - pos < 128) break;
    }
    put("]");
    // Unlike the summary, this is the length actually written, not the length needed.
    return pos;
}

extern "C" void latency_ring_reset_for_tests(uint64_t (*clock)(void), uint64_t freq) {
    memset(s_ring, 0, sizeof s_ring);
    s_head = 0;
    snprintf(s_backend, sizeof s_backend, "?");
    s_present_mode = 1;
    s_clock = clock ? clock : host_clock;
    // freq counts only together with a supplied clock; a null clock restores host time in
    // nanoseconds.
    s_freq = clock ? freq : 1000000000ull;
}
