// Diagnostic records of the OpenGL back end: VRAM-coherence and present
// events in fixed rings indexed by a running total, performance samples,
// batching and upload counters. C-compatible.
#ifndef GL_DIAG_H
#define GL_DIAG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Lets C and C++ callers read the renderer's event and timing history as plain records. A caller
// fetches a running total and then asks for sequence numbers below it; the getter returns 0 for an
// entry not yet written or already overwritten.
typedef struct GlCohEvent {
    uint32_t frame;
    uint8_t kind;
    uint8_t pad;
    int16_t x0, y0, x1, y1;
} GlCohEvent;

typedef struct GlPresEvent {
    uint32_t frame;
    uint32_t t_ms;
    uint8_t path;
    uint8_t px_r, px_g, px_b;
    uint16_t glerr;
    // These four hold the source rectangle of the present, despite the d in dx and dy; lx to lh
    // hold the destination.
    int16_t dx, dy, w, h;
    int16_t lx, ly, lw, lh;
    uint8_t src_r, src_g, src_b, src_valid;
} GlPresEvent;

typedef struct GlPerfSample {
    double total_ms, present_wall_ms, scene_gpu_ms, present_gpu_ms, mirror_gpu_ms, prims, mirror_passes,
        cw_flush_ms, cw_wide_ms, batches, wide_sets, fbo_creates;
    int wide;
    uint64_t frame;
} GlPerfSample;

// Ring sizes must be powers of two, because slots are found by masking with size - 1.
#define GL_COH_RING 65536
#define GL_PRES_RING 4096
#define GL_PERF_RING 256

uint64_t gl_renderer_coh_total(void);
int gl_renderer_coh_get(uint64_t seq, GlCohEvent* out);
uint64_t gl_renderer_pres_total(void);
int gl_renderer_pres_get(uint64_t seq, GlPresEvent* out);
void gl_renderer_batch_diag(uint64_t out[8]);
void gl_renderer_runtime_diag(uint64_t out[6]);
uint64_t gl_renderer_perf_prim_split(double* textured_fraction);
int gl_renderer_perf_aggregate(int wide_filter, double out[18]);
int gl_renderer_vram_diff(uint64_t* count, int bbox[4], int sample_pos[16], uint16_t sample_px[16]);
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out);
void gl_renderer_diag(int* gpu_dirty, int pending[5], int pack[5]);
void gl_renderer_present_probe_reset(void);
void gl_renderer_present_probe_take(uint64_t* skip, uint64_t* swap, uint64_t* dirty_marks, int* forced_remaining);
int gl_renderer_set_ws_ablate(int mode);
int gl_renderer_get_ws_ablate(void);
void gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast(void);

#ifdef __cplusplus
}
// Pins the record layouts, so an added field or changed padding stops a C++ build.
static_assert(sizeof(GlCohEvent) == 16, "GlCohEvent is 16 bytes");
static_assert(sizeof(GlPresEvent) == 36, "GlPresEvent is 36 bytes");
#endif

#endif
