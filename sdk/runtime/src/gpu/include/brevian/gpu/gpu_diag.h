/* The GPU's diagnostic records, read by the debug server: GP0 traffic
 * counters, the ring of the last 1,048,576 executed GP0 packets with the
 * guest context that sent them, the primitive census, the histories of
 * CPU-to-VRAM and VRAM-to-CPU transfers, the shaded-quad capture and the
 * texture-correction counters. None of it is saved in snapshots and a GPU
 * reset clears none of it. Emulation thread only; no locks. C-compatible. */
#ifndef GPU_DIAG_H
#define GPU_DIAG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GPU_GP0_RING_CAPACITY 1048576u
#define GPU_GP0_RING_MAX_WORDS 12
#define GPU_WS_CENSUS_CAPACITY 2097152u
#define GPU_A0_HISTORY_MAX 128
#define GPU_C0_HISTORY_MAX 32
#define GPU_SQ_CAPTURE_MAX 32

typedef struct GpuGp0RingEntry {
    uint32_t frame;    /* low 32 bits of the debug frame counter */
    uint32_t seq;      /* low 32 bits of the running packet number */
    uint32_t src_addr; /* guest address of the command word (0xFFFFFFFF: unknown) */
    uint32_t pc;       /* guest pc of the last store */
    uint32_t func;     /* guest function being run */
    uint32_t ra;       /* guest r31 */
    uint8_t opcode;
    uint8_t n_words;   /* packet length, 1 for a polyline start */
    uint16_t ot_rank;  /* ordering-table rank (0xFFFF: none) */
    uint32_t cmd[GPU_GP0_RING_MAX_WORDS];
    uint32_t bld[6];   /* return addresses on the guest stack (opcode 80h only) */
    uint32_t csp;      /* guest sp at that capture (opcode 80h only) */
} GpuGp0RingEntry;

typedef struct WsCensusEntry {
    uint32_t frame, src_addr;
    int16_t cam_x, cam_y; /* the title's camera position (scratchpad) */
    int16_t x, y;         /* first vertex, raw */
    int16_t xmin, xmax;   /* raw x extent of a polygon; else the first x */
    int16_t base_x;       /* draw_area_left */
    uint8_t opcode, tagged;
} WsCensusEntry;

typedef struct GpuSqCapEntry {
    int32_t vx[4], vy[4]; /* after offset and transforms */
    uint32_t color[4];    /* 24-bit colour words */
} GpuSqCapEntry;

/* ---- counters ---- */
uint64_t gpu_get_gp0_count(void);
/* All five pointers are written. */
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);
uint32_t gpu_get_opcode_count(uint8_t op);

/* ---- packet ring ---- */
uint64_t gpu_gp0_ring_total(void);
uint32_t gpu_gp0_ring_capacity(void);
int gpu_gp0_ring_max_words(void);
/* Entries of one frame, oldest first; returns how many were copied. */
int gpu_gp0_ring_dump_frame(uint32_t frame, GpuGp0RingEntry* out, int max_out);
/* Frames of the oldest and newest entries (both 0 while empty). */
void gpu_gp0_ring_frame_span(uint32_t* out_oldest, uint32_t* out_newest);

/* ---- primitive census (off at start) ---- */
void gpu_ws_census_set(int on);
uint64_t gpu_ws_census_seq(void);
/* Writes the entries of frames f0..f1 as CSV into the diagnostics folder
 * beside the executable. name must be a bare file name (no '/', '\\' or
 * ".."). Returns the rows written, or -1 (nothing written) for a refused
 * name or a failed write. */
int gpu_ws_census_dump(uint32_t f0, uint32_t f1, const char* name);

/* ---- transfer histories ---- */
int gpu_get_a0_count(void);
int gpu_get_c0_count(void);
/* 1, or 0 for an index outside 0..count-1. */
int gpu_get_a0_history(int index, int* x, int* y, int* w, int* h, uint32_t* fw0, uint32_t* fw1, int* wcount);
int gpu_get_a0_extra(int index, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1, uint32_t* stack10);
int gpu_get_a0_src(int index, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame);
int gpu_get_c0_history(int index, int* x, int* y, int* w, int* h, uint32_t* func, uint32_t* sp, uint32_t* s1,
                       uint32_t* fw0, uint32_t* fw1, int* rcount);

/* ---- shaded-quad capture ---- */
void gpu_arm_shaded_quad_capture(void);
/* Disarms; *out = the buffer; returns the count. */
int gpu_get_shaded_quad_capture(const GpuSqCapEntry** out);

/* ---- texture correction ---- */
/* Null pointers are skipped. */
void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction, uint64_t* no_source,
                                  uint64_t* no_depth);

/* ---- vertical-blank workaround and drawing offsets ---- */
/* Vertical blanks faked by the status-poll workaround (PSX_POLLHACK_VBLANK:
 * every 1000th GPUSTAT read without a real blank in between). */
extern uint64_t g_pollhack_vblank_count;
/* The drawing offsets (GP0(E5h)) the last finished frame set: the smallest
 * and largest x and how many were set; 0, 0, 0 for a frame that set none.
 * A frame ends at each vertical blank. */
extern int32_t g_doff_min_last, g_doff_max_last;
extern uint32_t g_doff_cnt_last;

/* ---- recording (the GPU core calls these) ---- */
/* GP0 traffic counters and ring, the transfer histories, the primitive
 * census and the shaded-quad capture. */
void gpu_diag_note_gp0_word(void);
void gpu_diag_note_packet(const uint32_t* words, int n);
void gpu_diag_count_class(uint8_t opcode);
void gpu_diag_note_polyline_start(uint32_t word);
void gpu_diag_census_packet(const uint32_t* words);
void gpu_diag_a0_begin(int x, int y, int w, int h);
void gpu_diag_a0_word(uint32_t word);
void gpu_diag_c0_begin(int x, int y, int w, int h);
void gpu_diag_c0_read(uint32_t value);
void gpu_diag_c0_done(void);
void gpu_diag_shaded_quad(const int32_t* vx, const int32_t* vy, const uint32_t* colors);
/* A GP0(E5h) drawing offset with this x; the end of a frame (a vertical
 * blank), which makes the frame's offsets the last frame's. */
void gpu_diag_note_draw_offset(int32_t x);
void gpu_diag_frame_end(void);

/* ---- tests ---- */
/* Replaces the allocator of the ring and the census (null: calloc). */
void gpu_diag_set_allocator_for_tests(void* (*alloc)(size_t count, size_t size));

#ifdef __cplusplus
}
#endif

#endif
