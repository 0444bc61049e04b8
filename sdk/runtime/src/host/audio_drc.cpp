// The audio rate bridge: ring, polyphase resampler, fill controller and
// fades. Self-contained (C maths library and the heap only).
#include "brevian/host/recomp_audio_drc.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Joins a producer running at source_rate to a consumer running at host_rate. rab_push converts
// samples to float in a ring, and rab_pull reads them at the fractional position out_pos through a
// filter table built by rab_init. Each pull first lets the controller bend the reading step
// slightly, according to how full the ring is. in_count and out_pos count frames from the start
// and are wrapped only for indexing. Both calls may move out_pos and nothing here locks, so the
// caller must keep them from overlapping.
const double kPi = 3.14159265358979323846;

double rab__blackman(double t, int half) {
    const double x = t / (double)half;
    if (std::fabs(x) >= 1.0) return 0.0;
    // Shifts the window so that its centre is at a = pi, where the terms give 0.42 + 0.5 + 0.08 =
    // 1.
    const double a = kPi * (x + 1.0);
    return 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a);
}

double rab__sinc(double t, double fc) {
    const double y = t * fc;
    // The limit at zero, where the quotient below would be 0/0.
    if (std::fabs(y) < 1e-9) return 1.0;
    return std::sin(kPi * y) / (kPi * y);
}

void rab__update_controller(rab_bridge* b, int frames, double fill_ms) {
    const rab_config& c = b->cfg;
    // Time covered by this pull: 1024 frames at 48000 Hz are 21.3 ms. The clamp keeps odd request
    // sizes from freezing or jolting the loop.
    double dt_ms = (double)frames * 1000.0 / c.host_rate;
    if (dt_ms < 0.1) dt_ms = 0.1;
    if (dt_ms > 100.0) dt_ms = 100.0;

    double e = 0.0;
    // The error is relative to the target: a fill of 198 ms against 180 gives 0.1. Inside the dead
    // band it counts as zero.
    if (!(fill_ms > c.target_ms - c.deadband_ms && fill_ms < c.target_ms + c.deadband_ms))
        e = (fill_ms - c.target_ms) / c.target_ms;
    // Scaling by the elapsed time makes the smoothing largely independent of the pull size; 21.3
    // ms against 75 gives about 0.22.
    const double alpha = dt_ms / (c.err_lp_ms + dt_ms);
    b->err_lp += (e - b->err_lp) * alpha;

    const double mc = c.max_correction;
    const double u = c.kp * b->err_lp + b->corr_i;
    // Anti-windup: the integral grows only while the demand is inside the
    // limit or the error pulls it back in.
    if ((u >= -mc && u <= mc) || (u > mc && b->err_lp < 0.0) || (u < -mc && b->err_lp > 0.0)) {
        b->corr_i += c.ki_per_s * (dt_ms / 1000.0) * b->err_lp;
        if (b->corr_i > mc) b->corr_i = mc;
        if (b->corr_i < -mc) b->corr_i = -mc;
    }
    double target = u;
    if (target > mc) target = mc;
    if (target < -mc) target = -mc;
    // The limit is in percentage points per second, so 0.75 allows a change of about 0.00016 over
    // 21.3 ms.
    const double s = c.slew_pp_per_s / 100.0 * dt_ms / 1000.0;
    const double d = target - b->corr;
    if (d > s) b->corr += s;
    else if (d < -s) b->corr -= s;
    else b->corr = target;

    // A ring that is too full gives a positive correction and a longer step, which drains it
    // faster.
    b->cur_step = (1.0 + b->corr) * c.source_rate / c.host_rate;
    b->stats.last_correction = b->corr;
}

inline int16_t rab__to_s16(double v) {
    if (v > 32767.0) v = 32767.0;
    if (v < -32768.0) v = -32768.0;
    // The default rounding mode: to nearest, ties to even.
    return (int16_t)std::lrint(v);
}

// One stereo frame of the filter: taps weighted frames from absolute index
// first on. Contiguous windows run in SSE2, two coefficients per vector.
inline void rab__filter2(const rab_bridge* b, const float* row, uint64_t first, float* out) {
    const int taps = b->cfg.taps;
    const uint64_t cap = (uint64_t)b->cap;
    const uint64_t slot = first % cap;
    if (slot + (uint64_t)taps <= cap) {
        const float* r = b->ring + 2 * slot;
        __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps();
        int k = 0;
        for (; k + 4 <= taps; k += 4) {
            const __m128 c4 = _mm_loadu_ps(row + k);
            // Each coefficient is doubled to c0 c0 c1 c1 to line up with the interleaved L0 R0 L1
            // R1.
            acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_unpacklo_ps(c4, c4), _mm_loadu_ps(r + 2 * k)));
            acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_unpackhi_ps(c4, c4), _mm_loadu_ps(r + 2 * k + 4)));
        }
        // taps is even, so at most one pair is left; the 8-byte load reads exactly those two
        // coefficients.
        for (; k < taps; k += 2) {
            const __m128 c2 = _mm_castpd_ps(_mm_load_sd((const double*)(row + k)));
            acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_unpacklo_ps(c2, c2), _mm_loadu_ps(r + 2 * k)));
        }
        const __m128 acc = _mm_add_ps(acc0, acc1);
        alignas(16) float v[4];
        _mm_store_ps(v, acc);
        out[0] = v[0] + v[2];
        out[1] = v[1] + v[3];
        return;
    }
    // The window crosses the end of the ring, so each frame is wrapped on its own.
    float l = 0.0f, rr = 0.0f;
    for (int k = 0; k < taps; k++) {
        const uint64_t s = (first + (uint64_t)k) % cap;
        l += row[k] * b->ring[2 * s];
        rr += row[k] * b->ring[2 * s + 1];
    }
    out[0] = l;
    out[1] = rr;
}

inline float rab__filter1(const rab_bridge* b, const float* row, uint64_t first) {
    const int taps = b->cfg.taps;
    const uint64_t cap = (uint64_t)b->cap;
    const uint64_t slot = first % cap;
    float acc = 0.0f;
    if (slot + (uint64_t)taps <= cap) {
        const float* r = b->ring + slot;
        for (int k = 0; k < taps; k++) acc += row[k] * r[k];
    } else {
        for (int k = 0; k < taps; k++) acc += row[k] * b->ring[(first + (uint64_t)k) % cap];
    }
    return acc;
}

}  // namespace

extern "C" {

void rab_config_defaults(rab_config* c) {
    if (!c) return;
    c->channels = 2;
    c->source_rate = 48000.0;
    c->host_rate = 48000.0;
    c->taps = 32;
    c->phases = 512;
    c->target_ms = 180.0;
    c->ring_ms = 280.0;
    c->kp = 0.02;
    c->ki_per_s = 0.0;
    c->max_correction = 0.005;
    c->err_lp_ms = 75.0;
    c->slew_pp_per_s = 0.75;
    c->deadband_ms = 1.0;
    c->em_low_ms = 12.0;
    c->em_high_ms = 235.0;
}

// Returns 0 or a code for the first failure. Codes 1 to 5 leave *b untouched, and 6 and 7 leave no
// buffer held. A live bridge must go through rab_free first, as the memset forgets its pointers.
int rab_init(rab_bridge* b, const rab_config* cfg) {
    if (!b || !cfg) return 1;
    if (cfg->channels != 1 && cfg->channels != 2) return 2;
    if (cfg->taps < 4 || (cfg->taps & 1)) return 3;
    if (cfg->phases < 16) return 4;
    if (!(cfg->source_rate > 0.0) || !(cfg->host_rate > 0.0)) return 5;

    std::memset(b, 0, sizeof *b);
    b->cfg = *cfg;
    const int taps = cfg->taps, phases = cfg->phases, half = taps / 2;
    b->half = half;

    b->coeffs = (float*)std::malloc(sizeof(float) * (size_t)taps * (size_t)phases);
    if (!b->coeffs) return 6;
    // When the host rate is lower the cutoff drops with it, so content the output cannot represent
    // is filtered out instead of aliasing.
    const double fc = cfg->host_rate < cfg->source_rate ? 0.92 * cfg->host_rate / cfg->source_rate : 0.92;
    for (int p = 0; p < phases; p++) {
        float* row = b->coeffs + (size_t)p * (size_t)taps;
        double sum = 0.0;
        for (int k = 0; k < taps; k++) {
            // Tap half - 1 sits on the frame at or just before the reading position, and p /
            // phases is the fraction beyond it.
            const double t = (double)(k - half + 1) - (double)p / (double)phases;
            const double h = rab__blackman(t, half) * rab__sinc(t, fc) * fc;
            row[k] = (float)h;
            sum += h;
        }
        // Scaling each row to a sum of 1 keeps the level the same at every phase.
        if (sum > 1e-12) {
            const float inv = (float)(1.0 / sum);
            for (int k = 0; k < taps; k++) row[k] *= inv;
        }
    }

    // The ring must have room above the target or priming could never be reached. The defaults
    // give max(220, 280) ms, or 13440 + 34 frames.
    const double span_ms = cfg->target_ms + 40.0 > cfg->ring_ms ? cfg->target_ms + 40.0 : cfg->ring_ms;
    b->cap = (int64_t)std::trunc(span_ms * cfg->source_rate / 1000.0) + taps + 2;
    b->ring = b->cap > 0 ? (float*)std::calloc((size_t)b->cap * (size_t)cfg->channels, sizeof(float)) : nullptr;
    if (!b->ring) {
        std::free(b->coeffs);
        b->coeffs = nullptr;
        return 7;
    }
    b->in_count = 0;
    // The first position whose filter window starts at frame 0.
    b->out_pos = (double)(half - 1);
    b->cur_step = cfg->source_rate / cfg->host_rate;
    b->gain = 0.0;
    b->primed = 0;
    return 0;
}

void rab_free(rab_bridge* b) {
    if (!b) return;
    std::free(b->coeffs);
    std::free(b->ring);
    b->coeffs = nullptr;
    b->ring = nullptr;
}

double rab_fill_ms(const rab_bridge* b) {
    if (!b || !(b->cfg.source_rate > 0.0)) return 0.0;
    const double fill = (double)b->in_count - b->out_pos;
    return (fill > 0.0 ? fill : 0.0) * 1000.0 / b->cfg.source_rate;
}

void rab_push(rab_bridge* b, const int16_t* in, int frames) {
    if (!b || !b->ring || !in || frames <= 0) return;
    const int ch = b->cfg.channels;
    const double full = (double)(b->cap - 1);
    const uint64_t cap = (uint64_t)b->cap;
    const float scale = 1.0f / 32768.0f;
    uint64_t slot = b->in_count % cap;
    for (int f = 0; f < frames; f++) {
        // When full, the oldest frame is given up by moving the reader one whole frame, which
        // keeps its fraction and so its filter phase.
        if ((double)b->in_count - b->out_pos >= full) {
            b->out_pos += 1.0;
            b->stats.overflow_drops++;
        }
        float* dst = b->ring + slot * (uint64_t)ch;
        const int16_t* src = in + (size_t)f * (size_t)ch;
        dst[0] = (float)src[0] * scale;
        if (ch == 2) dst[1] = (float)src[1] * scale;
        b->in_count++;
        if (++slot == cap) slot = 0;
    }
    b->stats.pushed_frames += (uint64_t)frames;
}

void rab_pull(rab_bridge* b, int16_t* out, int frames) {
    if (!b || !b->ring || !out || frames <= 0) return;
    const double fill_ms = rab_fill_ms(b);
    b->stats.last_fill_ms = fill_ms;
    // Output stays silent until the target fill is first reached. A later shortage does not clear
    // the flag, so playback resumes as soon as a full window is available.
    if (!b->primed && fill_ms >= b->cfg.target_ms) b->primed = 1;
    rab__update_controller(b, frames, fill_ms);

    const int ch = b->cfg.channels, half = b->half, phases = b->cfg.phases, taps = b->cfg.taps;
    // Gain change per frame for a 3 ms fade, 1/144 at 48000 Hz.
    const double fade = 1.0 / (b->cfg.host_rate * 0.003);
    const int64_t in_count = (int64_t)b->in_count;
    double pos = b->out_pos, gain = b->gain;
    const double step = b->cur_step;
    // The last filtered frame is repeated while input is short, so the fade starts from the
    // current level instead of jumping to zero.
    float held[2] = {b->last_out[0], b->last_out[1]};
    uint64_t starved = 0;
    for (int f = 0; f < frames; f++) {
        const int64_t i = (int64_t)std::floor(pos);
        double target;
        // The whole window, from i - half + 1 to i + half, must exist.
        if (b->primed && i + half < in_count && i - half >= -1) {
            int ph = (int)((double)phases * (pos - (double)i));
            // Rounding in the product could reach phases, one row past the table. Normally a
            // fraction of 0.25 with 512 phases picks row 128.
            if (ph > phases - 1) ph = phases - 1;
            const float* row = b->coeffs + (size_t)ph * (size_t)taps;
            const uint64_t first = (uint64_t)(i - half + 1);
            if (ch == 2) rab__filter2(b, row, first, held);
            else held[0] = rab__filter1(b, row, first);
            pos += step;
            target = 1.0;
        } else {
            // Counts output frames, not separate gaps; the position stays put meanwhile, so no
            // input is skipped.
            if (b->primed && i + half >= in_count) starved++;
            target = 0.0;
        }
        if (gain < target) gain = gain + fade > target ? target : gain + fade;
        else if (gain > target) gain = gain - fade < target ? target : gain - fade;
        int16_t* o = out + (size_t)f * (size_t)ch;
        o[0] = rab__to_s16((double)held[0] * gain * 32768.0);
        if (ch == 2) o[1] = rab__to_s16((double)held[1] * gain * 32768.0);
    }
    b->out_pos = pos;
    b->gain = gain;
    b->last_out[0] = held[0];
    b->last_out[1] = held[1];
    b->stats.underrun_events += starved;
    b->stats.pulled_frames += (uint64_t)frames;
}

void rab_get_stats(const rab_bridge* b, rab_stats* out) {
    if (!b || !out) return;
    *out = b->stats;
}

}  // extern "C"
