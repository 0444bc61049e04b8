// Coherence and present event rings, performance samples read three frames
// late from rotating timer-query sets, and the diagnostic getters.
#include "gl_diag.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_internal.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_debug_state.h"

namespace {

// Collects event rings, counters and frame timings while the renderer runs, and hands them out
// through the C getters at the end. A writer stores at the running total masked by the ring size
// and then raises the total, so a sequence number alone tells a reader whether its entry is still
// held. Frame timing starts in gl_perf_init and then alternates gl_perf_present_enter and
// gl_perf_present_exit: one elapsed-time query spans the drawing, another the present. s_q_cur
// names the set of four that both calls fill, and a set's GPU results are fetched just before the
// set is reused.
GlCohEvent s_coh_ring[GL_COH_RING];
uint64_t s_coh_seq;
GlPresEvent s_pres_ring[GL_PRES_RING];
uint64_t s_pres_seq;
GlPerfSample s_pf_ring[GL_PERF_RING];
uint64_t s_pf_ring_seq;

uint64_t s_batch_total, s_batch_reason[7];
uint64_t s_rt_up_diag[6];
uint64_t s_scene_prims, s_scene_prims_tex;
uint64_t s_probe_skip, s_probe_swap;
// gl_perf_present_enter moves these into the current set and zeroes them while timing is on. The
// s_scene_ and s_batch_ totals above are not cleared and keep running.
uint64_t s_frame_prims, s_frame_batches;
// This frame's wide-target sets and the time spent flushing textured
// batches and in wide-surface work (milliseconds).
uint64_t s_frame_wide_sets, s_frame_creates_base;
double s_frame_flush_ms, s_frame_wide_ms;

int s_perf_on;
GLuint s_q_scene[4], s_q_present[4];
int s_q_cur;
uint64_t s_perf_frames;
// Values measured on the CPU wait here, one slot per query set, until the GPU times of the same
// frame are read.
double s_set_total[4], s_set_wall[4], s_set_prims[4], s_set_batches[4];
double s_set_flush_ms[4], s_set_wide_ms[4], s_set_wide_sets[4], s_set_creates[4];
int s_set_wide[4];
uint64_t s_set_frame[4];
double s_last_enter_ms, s_enter_ms;
bool s_scene_open;
// Timestamp pairs around the native-wide mirror draws, one set per frame
// of the rotation.
constexpr int kMirrorPairs = 1024;
int s_ts_on;
// Pair k of a set uses query 2k for its start and 2k + 1 for its end.
GLuint s_q_ts[4][2 * kMirrorPairs];
int s_ts_pairs[4], s_ts_overflow[4];
bool s_ts_open;

// Saturates instead of wrapping: 100000 is stored as 32767, where a plain cast would give -31072.
int16_t c16(int v) { return int16_t(std::clamp(v, -32768, 32767)); }

// Uses the steady clock, so a change of the system time cannot make an interval negative.
double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

bool probes_on() {
    // The environment is read once, on the first call; a later change of the variable has no
    // effect.
    static const int on = [] {
        const char* v = std::getenv("PSX_GL_PRESENT_PROBE");
        return v && v[0] == '1';
    }();
    return on;
}

}  // namespace

void coh_record(int kind, int x0, int y0, int x1, int y1) {
    // Masking works because the ring size is a power of two: event 65536 lands in slot 0 and
    // replaces event 0.
    GlCohEvent& e = s_coh_ring[s_coh_seq & (GL_COH_RING - 1)];
    e.frame = uint32_t(s_frame_count);
    e.kind = uint8_t(kind);
    e.pad = 0;
    e.x0 = c16(x0);
    e.y0 = c16(y0);
    e.x1 = c16(x1);
    e.y1 = c16(y1);
    s_coh_seq++;
}

void pres_record(int path, int sx, int sy, int sw, int sh, int lx, int ly, int lw, int lh) {
    GlPresEvent& e = s_pres_ring[s_pres_seq & (GL_PRES_RING - 1)];
    // Clearing first leaves the pixel, error and src_valid fields at zero when the probes below do
    // not run.
    std::memset(&e, 0, sizeof e);
    e.frame = uint32_t(s_frame_count);
    e.t_ms = uint32_t(SDL_GetTicks());
    e.path = uint8_t(path);
    e.dx = c16(sx);
    e.dy = c16(sy);
    e.w = c16(sw);
    e.h = c16(sh);
    e.lx = c16(lx);
    e.ly = c16(ly);
    e.lw = c16(lw);
    e.lh = c16(lh);
    if (probes_on() && s_ctx) {
        // glGetError also clears the flag it returns, so an error recorded here is no longer seen
        // by a later check.
        e.glerr = uint16_t(glGetError());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (lw > 0 && lh > 0) {
            uint8_t px[3] = {0, 0, 0};
            // Samples the centre of the destination rectangle from the framebuffer bound for
            // reading: lx 0 and lw 640 read column 320.
            glReadPixels(lx + lw / 2, ly + lh / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
            e.px_r = px[0];
            e.px_g = px[1];
            e.px_b = px[2];
        }
        // Path 0 also samples the centre of the source in the hi-res target, so native coordinates
        // are multiplied by the scale: sx 0, sw 320 at scale 2 reads column 320. The read binding
        // is left at framebuffer 0 afterwards.
        if (path == 0 && s_hr_fbo && sw > 0 && sh > 0) {
            uint8_t px[3] = {0, 0, 0};
            g.BindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
            glReadPixels((sx + sw / 2) * s_scale, (sy + sh / 2) * s_scale, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
            g.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            e.src_r = px[0];
            e.src_g = px[1];
            e.src_b = px[2];
            // Tells a source pixel that really is black from one that was not read.
            e.src_valid = 1;
        }
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
    }
    s_pres_seq++;
}

void gl_perf_count_prim(int textured) {
    s_scene_prims++;
    s_frame_prims++;
    if (textured) s_scene_prims_tex++;
}

void gl_perf_count_flush(int reason) {
    // Seven reasons are accepted and other values are ignored. Slot 7 of s_counters.flushes is
    // raised by flush_flat_tris itself.
    if (reason >= 0 && reason < 7) {
        s_batch_reason[reason]++;
        s_counters.flushes[reason]++;
    }
}

void gl_perf_count_batch() {
    s_batch_total++;
    s_frame_batches++;
}

void gl_perf_init() {
    const char* v = std::getenv("PSX_GL_PERF");
    // Timing is on unless PSX_GL_PERF starts with 0, and it needs all four query entry points.
    s_perf_on = !(v && v[0] == '0') && g.GenQueries && g.BeginQuery && g.EndQuery && g.GetQueryObjectui64v;
    s_q_cur = 0;
    s_perf_frames = 0;
    s_scene_open = false;
    s_last_enter_ms = now_ms();
    s_ts_open = false;
    // Forgets pairs counted earlier, so the first frames do not read timestamps that were not
    // issued for them.
    for (int i = 0; i < 4; i++) s_ts_pairs[i] = s_ts_overflow[i] = 0;
    // Samples of an earlier context describe its frames, not this one's.
    s_pf_ring_seq = 0;
    if (!s_perf_on) return;
    g.GenQueries(4, s_q_scene);
    g.GenQueries(4, s_q_present);
    // Timestamps are optional: without QueryCounter the mirror passes are still counted, as
    // overflow, but not timed.
    s_ts_on = g.QueryCounter != nullptr;
    if (s_ts_on)
        for (auto& set : s_q_ts) g.GenQueries(2 * kMirrorPairs, set);
    // Opens the scene query for the first frame; gl_perf_present_enter expects to close it.
    g.BeginQuery(GL_TIME_ELAPSED, s_q_scene[0]);
    s_scene_open = true;
}

void gl_perf_present_enter() {
    // Stands before the early return, so the latch happens even with timing off.
    wide_bd_latch_frame();
    if (!s_perf_on || !s_ctx) return;
    s_enter_ms = now_ms();
    // A frame's total runs from one present entry to the next: entries at 100.0 and 116.7 ms give
    // 16.7. The first one counts from gl_perf_init.
    s_set_total[s_q_cur] = s_enter_ms - s_last_enter_ms;
    s_last_enter_ms = s_enter_ms;
    s_set_prims[s_q_cur] = double(s_frame_prims);
    s_set_batches[s_q_cur] = double(s_frame_batches);
    s_frame_prims = s_frame_batches = 0;
    s_set_flush_ms[s_q_cur] = s_frame_flush_ms;
    s_set_wide_ms[s_q_cur] = s_frame_wide_ms;
    s_set_wide_sets[s_q_cur] = double(s_frame_wide_sets);
    s_set_creates[s_q_cur] = double(s_wide_creates - s_frame_creates_base);
    s_frame_flush_ms = s_frame_wide_ms = 0;
    s_frame_wide_sets = 0;
    s_frame_creates_base = s_wide_creates;
    // OpenGL allows one active GL_TIME_ELAPSED query at a time, so the scene query has to end
    // before the present query begins.
    if (s_scene_open) g.EndQuery(GL_TIME_ELAPSED);
    s_scene_open = false;
    g.BeginQuery(GL_TIME_ELAPSED, s_q_present[s_q_cur]);
}

void gl_perf_present_exit(int wide) {
    if (!s_perf_on || !s_ctx) return;
    g.EndQuery(GL_TIME_ELAPSED);
    s_set_wall[s_q_cur] = now_ms() - s_enter_ms;
    s_set_wide[s_q_cur] = wide;
    s_set_frame[s_q_cur] = s_frame_count;
    // The next set in the rotation was filled three frames ago: with set 2 current, the oldest is
    // set 3.
    const int oldest = (s_q_cur + 1) & 3;
    // The first sample comes at the fifth present, when the count is 4 and the oldest set holds
    // the second frame. The first frame, measured from initialisation, is left out.
    if (s_perf_frames > 3) {
        GLuint64 scene = 0, present = 0;
        // GL_QUERY_RESULT blocks until the result exists; three frames of delay give the GPU time
        // to finish first.
        g.GetQueryObjectui64v(s_q_scene[oldest], GL_QUERY_RESULT, &scene);
        g.GetQueryObjectui64v(s_q_present[oldest], GL_QUERY_RESULT, &present);
        GlPerfSample& p = s_pf_ring[s_pf_ring_seq & (GL_PERF_RING - 1)];
        p = GlPerfSample{};
        p.total_ms = s_set_total[oldest];
        p.present_wall_ms = s_set_wall[oldest];
        p.scene_gpu_ms = double(scene) / 1e6;
        p.present_gpu_ms = double(present) / 1e6;
        double mirror_ns = 0;
        for (int k = 0; k < s_ts_pairs[oldest]; k++) {
            GLuint64 b = 0, e = 0;
            g.GetQueryObjectui64v(s_q_ts[oldest][2 * k], GL_QUERY_RESULT, &b);
            g.GetQueryObjectui64v(s_q_ts[oldest][2 * k + 1], GL_QUERY_RESULT, &e);
            // The values are unsigned, so an end that is not later than its start is skipped
            // rather than wrapping to a huge time.
            if (e > b) mirror_ns += double(e - b);
        }
        p.mirror_gpu_ms = mirror_ns / 1e6;
        // Counts untimed passes too: 1030 mirror draws give 1030 passes, but mirror_gpu_ms covers
        // the first 1024.
        p.mirror_passes = double(s_ts_pairs[oldest] + s_ts_overflow[oldest]);
        p.prims = s_set_prims[oldest];
        p.batches = s_set_batches[oldest];
        p.cw_flush_ms = s_set_flush_ms[oldest];
        p.cw_wide_ms = s_set_wide_ms[oldest];
        p.wide_sets = s_set_wide_sets[oldest];
        p.fbo_creates = s_set_creates[oldest];
        p.wide = s_set_wide[oldest];
        p.frame = s_set_frame[oldest];
        s_pf_ring_seq++;
    }
    // Runs even when no sample was taken, because this set becomes the current one and gathers the
    // next frame's pairs from zero.
    s_ts_pairs[oldest] = s_ts_overflow[oldest] = 0;
    s_perf_frames++;
    s_q_cur = oldest;
    g.BeginQuery(GL_TIME_ELAPSED, s_q_scene[s_q_cur]);
    s_scene_open = true;
}

void gl_perf_count_wide_set() { s_frame_wide_sets++; }
void gl_perf_add_flush_ms(double ms) { s_frame_flush_ms += ms; }
void gl_perf_add_wide_ms(double ms) { s_frame_wide_ms += ms; }
double gl_perf_now_ms() { return now_ms(); }

// Starts timing one mirror draw. If no query is available or the set is full, s_ts_open stays
// false and the matching end call does nothing. Begin and end must fall in the same frame, since
// each takes its set from s_q_cur.
void gl_perf_mirror_begin() {
    s_ts_open = false;
    if (!s_perf_on || !s_ctx) return;
    const int c = s_q_cur;
    if (!s_ts_on || s_ts_pairs[c] >= kMirrorPairs) {
        s_ts_overflow[c]++;
        return;
    }
    g.QueryCounter(s_q_ts[c][2 * s_ts_pairs[c]], GL_TIMESTAMP);
    s_ts_open = true;
}

void gl_perf_mirror_end() {
    if (!s_ts_open) return;
    const int c = s_q_cur;
    g.QueryCounter(s_q_ts[c][2 * s_ts_pairs[c] + 1], GL_TIMESTAMP);
    // The pair is counted once both stamps are issued, so a half-written pair is not read back.
    s_ts_pairs[c]++;
    s_ts_open = false;
}

void gl_probe_count_swap() { s_probe_swap++; }
void gl_probe_count_skip() { s_probe_skip++; }

extern "C" {

uint64_t gl_renderer_coh_total(void) { return s_coh_seq; }

int gl_renderer_coh_get(uint64_t seq, GlCohEvent* out) {
    // Rejects numbers not yet written and those already overwritten: with a total of 70000, the
    // oldest event still held is 4464. A null out merely tests for presence.
    if (seq >= s_coh_seq || s_coh_seq - seq > GL_COH_RING) return 0;
    if (out) *out = s_coh_ring[seq & (GL_COH_RING - 1)];
    return 1;
}

uint64_t gl_renderer_pres_total(void) { return s_pres_seq; }

int gl_renderer_pres_get(uint64_t seq, GlPresEvent* out) {
    // Same window rule with 4096 slots: at a total of 5000 the oldest entry left is 904.
    if (seq >= s_pres_seq || s_pres_seq - seq > GL_PRES_RING) return 0;
    if (out) *out = s_pres_ring[seq & (GL_PRES_RING - 1)];
    return 1;
}

// Slot 0 is the number of textured batches drawn, slots 1 to 7 the flush reasons 0 to 6. The total
// can exceed their sum, since flushes forced from elsewhere carry no reason.
void gl_renderer_batch_diag(uint64_t out[8]) {
    out[0] = s_batch_total;
    for (int i = 0; i < 7; i++) out[i + 1] = s_batch_reason[i];
}

void gl_renderer_runtime_diag(uint64_t out[6]) { std::memcpy(out, s_rt_up_diag, sizeof s_rt_up_diag); }

uint64_t gl_renderer_perf_prim_split(double* textured_fraction) {
    if (textured_fraction)
        *textured_fraction = s_scene_prims ? double(s_scene_prims_tex) / double(s_scene_prims) : 0.0;
    return s_scene_prims;
}

// Averages the held samples whose wide value equals wide_filter; a negative filter takes them all.
// Slot 0 is the number of samples, slots 2, 6, 8 and 11 are maxima and the rest are means. With
// timing off or no match it returns 0 and leaves out zeroed.
int gl_renderer_perf_aggregate(int wide_filter, double out[18]) {
    std::memset(out, 0, sizeof(double) * 18);
    if (!s_perf_on) return 0;
    const uint64_t n = std::min<uint64_t>(s_pf_ring_seq, GL_PERF_RING);
    int count = 0;
    for (uint64_t k = 0; k < n; k++) {
        // Walks from the newest backwards: with 300 samples written, k 0 reads slot 299 & 255 =
        // 43.
        const GlPerfSample& p = s_pf_ring[(s_pf_ring_seq - 1 - k) & (GL_PERF_RING - 1)];
        if (wide_filter >= 0 && p.wide != wide_filter) continue;
        count++;
        out[1] += p.total_ms;
        out[2] = std::max(out[2], p.total_ms);
        // The present time belongs to the present that followed the interval, so it can be the
        // longer one: total 5 and present 8 add 0, not -3.
        out[3] += std::max(0.0, p.total_ms - p.present_wall_ms);
        out[4] += p.present_wall_ms;
        out[5] += p.scene_gpu_ms;
        out[6] = std::max(out[6], p.scene_gpu_ms);
        out[7] += p.present_gpu_ms;
        out[8] = std::max(out[8], p.present_gpu_ms);
        out[9] += p.mirror_gpu_ms;
        out[10] += p.prims;
        out[11] = std::max(out[11], p.mirror_gpu_ms);
        out[12] += p.mirror_passes;
        out[13] += p.cw_flush_ms;
        out[14] += p.cw_wide_ms;
        out[15] += p.batches;
        out[16] += p.wide_sets;
        out[17] += p.fbo_creates;
    }
    if (!count) return 0;
    out[0] = count;
    // Divides the sums and leaves the maxima as they are.
    for (int i : {1, 3, 4, 5, 7, 9, 10, 12, 13, 14, 15, 16, 17}) out[i] /= count;
    return count;
}

// Compares the GPU's picture of VRAM with the CPU copy. Returns 0 if it could not run, otherwise
// one more than the samples taken, so 1 means no difference.
int gl_renderer_vram_diff(uint64_t* count, int bbox[4], int sample_pos[16], uint16_t sample_px[16]) {
    if (!s_raster_ok || !s_ctx || !s_vram) return 0;
    std::vector<uint16_t> gpu;
    try {
        gpu.resize(1024 * 512);
    } catch (...) {
        // Reports a failed allocation as 0, so no exception leaves a function meant for C callers.
        return 0;
    }
    // Order matters: pending draws and uploads must reach the hi-res target before the whole of it
    // is packed into the raw target read below.
    flush_batches();
    flush_cpu_upload();
    rect_add(s_pack_dirty, 0, 0, 1023, 511);
    pack_flush();
    coh_record(GL_COH_DIFF, 0, 0, 1023, 511);
    g.BindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, gpu.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    g.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    uint64_t n = 0;
    // Starts inverted so the first difference sets all four sides; with none, the caller receives
    // 1024, 512, -1, -1.
    int box[4] = {1024, 512, -1, -1};
    int samples = 0;
    for (int i = 0; i < 1024 * 512; i++) {
        if (gpu[size_t(i)] == s_vram[i]) continue;
        // Rows are 1024 wide: index 2053 is x 5, y 2.
        const int x = i & 1023, y = i >> 10;
        // Takes differences 1, 978, 1955 and so on, up to eight, so the samples spread beyond the
        // first damaged spot.
        if (n % 977 == 0 && samples < 8) {
            if (sample_pos) {
                sample_pos[samples * 2] = x;
                sample_pos[samples * 2 + 1] = y;
            }
            if (sample_px) {
                // Each sample is a pair, the GPU value first and the CPU value second.
                sample_px[samples * 2] = gpu[size_t(i)];
                sample_px[samples * 2 + 1] = s_vram[i];
            }
            samples++;
        }
        n++;
        box[0] = std::min(box[0], x);
        box[1] = std::min(box[1], y);
        box[2] = std::max(box[2], x);
        box[3] = std::max(box[3], y);
    }
    if (count) *count = n;
    if (bbox) std::memcpy(bbox, box, sizeof box);
    return samples + 1;
}

int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out) {
    if (!s_raster_ok || !s_ctx || !out) return 0;
    // The rectangle must lie wholly inside VRAM; nothing is wrapped or clipped.
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512) return 0;
    flush_batches();
    flush_cpu_upload();
    // Marks the rectangle for packing even if it was up to date, so the values come from the
    // hi-res target as it is now. The dirty bounds are inclusive, hence the - 1.
    rect_add(s_pack_dirty, x, y, x + w - 1, y + h - 1);
    pack_flush();
    coh_record(GL_COH_PEEK, x, y, x + w - 1, y + h - 1);
    g.BindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    g.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return 1;
}

void gl_renderer_diag(int* gpu_dirty, int pending[5], int pack[5]) {
    if (gpu_dirty) *gpu_dirty = s_gpu_dirty;
    if (pending) {
        // Merges the waiting upload rectangles into one bounding box, which may cover pixels no
        // upload touches.
        DirtyRect box{0, 0, 0, 0, 0};
        for (int i = 0; i < s_up_nrects; i++) rect_add(box, s_up_rects[i].x0, s_up_rects[i].y0, s_up_rects[i].x1, s_up_rects[i].y1);
        pending[0] = s_up_nrects;
        pending[1] = box.set ? box.x0 : 0;
        pending[2] = box.set ? box.y0 : 0;
        pending[3] = box.set ? box.x1 : 0;
        pending[4] = box.set ? box.y1 : 0;
    }
    if (pack) {
        pack[0] = s_pack_dirty.set;
        pack[1] = s_pack_dirty.set ? s_pack_dirty.x0 : 0;
        pack[2] = s_pack_dirty.set ? s_pack_dirty.y0 : 0;
        pack[3] = s_pack_dirty.set ? s_pack_dirty.x1 : 0;
        pack[4] = s_pack_dirty.set ? s_pack_dirty.y1 : 0;
    }
}

void gl_renderer_present_probe_reset(void) {
    s_probe_skip = s_probe_swap = 0;
    s_probe_dirty_marks = 0;
}

// Reads and clears in one call, so successive calls report separate intervals.
// s_force_present_remaining is reported but not reset, and any pointer may be null.
void gl_renderer_present_probe_take(uint64_t* skip, uint64_t* swap, uint64_t* dirty_marks, int* forced_remaining) {
    if (skip) *skip = s_probe_skip;
    if (swap) *swap = s_probe_swap;
    if (dirty_marks) *dirty_marks = s_probe_dirty_marks;
    if (forced_remaining) *forced_remaining = s_force_present_remaining;
    s_probe_skip = s_probe_swap = 0;
    s_probe_dirty_marks = 0;
}

}  // extern "C"
