/* The emulated GPU: the GP0/GP1 ports and their command intake, GP0 command
 * execution, VRAM, the display state with the vertical blank, and the VRAM
 * dirty-row mask. Everything runs on the emulation thread. C-compatible. */
#ifndef GPU_H
#define GPU_H

#include <stdint.h>

#include "brevian/gpu/gpu_render.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GPU_VRAM_WIDTH 1024
#define GPU_VRAM_HEIGHT 512
#define GPU_VRAM_PIXELS (GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT)
#define GPU_VRAM_BYTES (GPU_VRAM_PIXELS * 2)

/* ---- ports and command intake ---- */

typedef enum Gp0State {
    GP0_IDLE = 0,
    GP0_COLLECTING = 1,
    GP0_VRAM_WRITE = 2,
    GP0_POLYLINE_MONO = 3,
    GP0_POLYLINE_SHADED = 4
} Gp0State;

typedef struct GpuDrawArea {
    uint32_t left, top, right, bottom; /* inclusive */
    int32_t offset_x, offset_y;
} GpuDrawArea;

/* Machine bring-up: gpu_reset_state(1). The back end must be selected first. */
void gpu_init(void);
/* GP1(00h) without clearing VRAM; clear_vram also zero-fills VRAM. */
void gpu_reset_state(int clear_vram);
void gpu_write_gp0(uint32_t val);
void gpu_write_gp1(uint32_t val);
uint32_t gpu_read_gpustat(void);
uint32_t gpu_read_gpuread(void);
/* Guest address of the next GP0 word (0xFFFFFFFF: unknown). */
void gpu_set_gp0_source(uint32_t addr);
/* Words of a GP0 packet by opcode: -1 for polylines, 0 for unknown opcodes. */
int gp0_command_word_count(uint8_t opcode);
const uint16_t* gpu_get_vram(void);
uint16_t* gpu_get_vram_ptr(void);
uint32_t gpu_get_vram_bytes(void);
/* One VRAM pixel through the active back end; 0 outside VRAM. */
uint16_t gpu_vram_peek(int x, int y);
/* out[i] = gpu_vram_peek(x + i, y) for i in 0..n-1, a row at a time. */
void gpu_vram_peek_row(int x, int y, int n, uint16_t* out);
void gpu_get_draw_area(GpuDrawArea* out);
/* The intake state machine (diagnostics and tests). */
Gp0State gpu_gp0_state(void);
/* The most recent distinct display start x positions, oldest first; returns
 * how many (at most 4) were copied into out. */
int gpu_display_bases(uint32_t out[4]);

/* ---- GP0 command execution ---- */

/* Execute the gathered packet (called by the intake). */
void gp0_execute_command(void);
void gpu_texture_correction_set(int enabled);
int gpu_texture_correction_enabled(void);
void prepare_precise_triangle(int i0, int i1, int i2, const int32_t* vx, const int32_t* vy);
void prepare_texture_triangle(int i0, int i1, int i2);
/* The texture-correction counters are in gpu_diag.h. */

/* ---- display state and vertical blank ---- */

typedef struct GpuDisplayInfo {
    uint32_t display_x, display_y;  /* VRAM position of the top-left pixel */
    uint32_t width;                 /* VRAM pixels (16-bit units) */
    uint32_t height;                /* VRAM lines */
    uint32_t screen_height;         /* output canvas lines */
    uint32_t screen_origin_y;       /* canvas line where the picture starts (24-bit) */
    uint32_t screen_source_skip_y;  /* picture lines above the visible window (24-bit) */
    int32_t screen_offset_y;        /* picture centre minus canvas centre, lines */
    int depth24;                    /* 24-bit display mode */
    int disabled;                   /* display off */
} GpuDisplayInfo;

typedef void (*gpu_vblank_cb)(void);

void gpu_get_display_info(GpuDisplayInfo* out);
void gpu_set_vblank_callback(gpu_vblank_cb cb);
/* The GPU's vertical blank, once per vertical-blank period. */
void gpu_vblank_tick(void);
/* Run an owed present when it is safe now (every interrupt check). */
void gpu_vblank_flush_present(void);
void gpu_vblank_clear_deferred_present(void);
void gpu_vblank_arm_deferred_present(void);
int gpu_vblank_present_pending(void);
void gpu_vblank_release_present_flush_guard(void);
int gpu_display_is_depth24(void);
/* Presentable width of a 24-bit picture that is still being uploaded. */
uint32_t gpu_depth24_rgb_limit(uint32_t display_x, uint32_t crtc_w);
void gpu_depth24_upload_span_reset(void);
int gpu_depth24_present_hold_tick(void);
void gpu_depth24_on_savestate_loaded(void);
/* One 24-bit display row as 0xFFRRGGBB pixels. */
void gpu_depth24_present_row(const GpuDisplayInfo* di, uint32_t y, uint32_t* out, uint32_t count);
void gpu_display_pixel_rgb(const GpuDisplayInfo* di, uint32_t x, uint32_t y, uint8_t* r, uint8_t* g, uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* di, uint32_t x, uint32_t y);
/* Screen-colour kind 0..3 (others select 0, raw). */
void gpu_set_screen_kind(int kind);
void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* hres1_out,
                        uint32_t* hres2_out);

/* Vertical split-screen detection, read by the widescreen engine. */
typedef struct GpuVerticalSplitTrace {
    uint8_t left_seen, right_seen;
    uint16_t display_w, display_h;
} GpuVerticalSplitTrace;
/* Frames since a left / right half-screen draw area was seen (255: never or
 * too long ago). */
void gpu_split_screen_ages(uint8_t* left_age, uint8_t* right_age);

/* ---- snapshot body and co-simulation dump ---- */

/* The machine snapshot's GPU section: 288 bytes, little-endian, packed.
 * gpu_snapshot_bytes/write/read are declared with the snapshot
 * (psx_boot_state.h); gpu_snapshot_read refuses (0, nothing changed) a
 * body of the wrong length and values no run of this GPU produces. */
struct PstW;
int gpu_snap_emit(struct PstW* w);
/* Writes the body into p (cap bytes); returns the bytes written, which is
 * less than gpu_snapshot_bytes() when cap is too small. */
uint32_t gpu_snapshot_write_checked(uint8_t* p, uint32_t cap);
/* Why the last gpu_snapshot_read refused its body ("" after a success). */
const char* gpu_snapshot_last_refusal(void);
uint32_t gpu_cosim_snapshot_bytes(void);
void gpu_cosim_snapshot_write(uint8_t* p);
/* The fields as text, " name value" each (hexadecimal); cut to cap. */
void gpu_cosim_dump(char* out, int cap);

/* ---- VRAM dirty rows ---- */

/* Tracking on; while off every query answers "all dirty". */
extern int g_psx_vram_dirty_tracking;

void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking(void);
void gpu_vram_dirty_mark_row_impl(uint32_t y);
void gpu_vram_dirty_mark_rows_impl(uint32_t y0, uint32_t h);
void gpu_vram_dirty_mark_all(void);
void gpu_vram_dirty_clear(void);
int gpu_vram_dirty_any(void);
uint32_t gpu_vram_dirty_row_count(void);
const uint64_t* gpu_vram_dirty_mask(void);
int gpu_vram_dirty_verify_enabled(void);

/* Marking helpers for the VRAM writers: one global test while tracking is
 * off. Rows wrap modulo 512. */
static inline void gpu_vram_dirty_mark_row(uint32_t y) {
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y);
}
static inline void gpu_vram_dirty_mark_rows(uint32_t y0, uint32_t h) {
    if (h && g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_rows_impl(y0, h);
}
/* x and w only gate: nothing is marked for an empty rectangle. */
static inline void gpu_vram_dirty_mark_rect(int x, int y, int w, int h) {
    (void)x;
    if (w > 0 && h > 0 && g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_rows_impl((uint32_t)y, (uint32_t)h);
}

#ifdef __cplusplus
}
#endif

#endif
