/* What the GPU core asks of a widescreen engine while it executes packets,
 * and the widescreen state the GPU itself keeps.
 *
 * The GPU owns the table; the engine fills it before main. An empty slot
 * answers as a 4:3 console would: a transform leaves its coordinates alone,
 * a query answers "not engaged", a note is dropped. Emulation thread only.
 * C-compatible. */
#ifndef GPU_WIDESCREEN_H
#define GPU_WIDESCREEN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GpuWidescreenHooks {
    /* ---- per packet ---- */
    /* The opcode of each executed command (backdrop phase). */
    void (*bg_phase_note)(uint32_t opcode);
    /* 1 with the HUD tag's anchor x in *anchor_x when the packet is tagged. */
    int (*tagged_anchor)(int32_t* anchor_x);
    /* x squashed about anchor, and a squashed width. */
    int32_t (*scale_about)(int32_t x, int32_t anchor);
    int32_t (*scale_width)(int32_t w);
    /* 1 with the native-wide shift of an explicitly tagged HUD packet in *d. */
    int (*nw_explicit_hud_delta)(int32_t* d);
    /* The native-wide shift of a HUD element at x, width w. */
    int32_t (*nw_hud_shift)(int32_t x, int32_t w);
    /* Transforms of four vertices in place. */
    void (*nw_backdrop_stretch_quad)(int32_t* vx, int32_t* vy);
    void (*auto_ui_transform_quad)(int32_t* vx, int32_t* vy);
    /* 1 when the rectangle was moved or resized. */
    int (*auto_ui_transform_rect)(int32_t* x, int32_t y, int32_t* w, int32_t h);
    void (*expand_fullscreen_rect)(int32_t* x, int32_t y, int32_t* w, int32_t h);
    /* The squashed width of a fixed-size sprite at *x (moved), or 0. */
    int32_t (*sprt_fixed_transform)(int32_t* x, int32_t y, int32_t w);
    void (*clear_tagged_rect_reveal)(int32_t x, int32_t y, int32_t w, int32_t h);
    void (*repeat_textured_rect_reveal)(int32_t x, int32_t y, int32_t w, int32_t h, int u, int v,
                                        uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
    /* 1 while the packet being executed carries a HUD tag. */
    int (*prim_is_tagged)(void);
    /* The x extent of a flat polygon (evidence of a widened scene). */
    void (*note_polygon_overhang)(int32_t min_x, int32_t max_x);
    /* Ordering-table rank of the packet being executed (0xFFFF: none). */
    uint16_t (*gp0_ot_rank)(void);

    /* ---- geometry ---- */
    /* Per-side margin of the draw area while it targets a wide surface. */
    int32_t (*draw_area_wide_x_margin)(void);
    /* W of the widescreen maths (empty: the display width, 320 for 0). */
    int32_t (*disp_w)(void);
    /* Half-screen layout of a vertical split screen; 1 when it applies. */
    int (*local_viewport_layout)(int32_t* base_x, int32_t* source_w, int32_t* wide_w, int32_t* offset);
    /* 1: show this frame without widescreen. */
    int (*present_native_43)(void);
    /* Points the back end's wide target at the framebuffer being drawn. */
    void (*nw_sync_target)(void);

    /* ---- resets ---- */
    /* A GPU reset or a snapshot read forgets which explicit tags are used. */
    void (*hud_tags_clear_used)(void);
    /* A GPU reset forgets the cached FMV test. */
    void (*fmv_cache_invalidate)(void);
    /* Non-zero when the engine wants precise vertices (PGXP) kept. */
    int (*wants_pgxp)(void);
} GpuWidescreenHooks;

extern GpuWidescreenHooks g_gpu_widescreen;

/* The widescreen mode the GPU executes in, set by the engine (initial
 * values in brackets). */
extern int ws_mode;             /* [0] 0 off, 1 X-squash, 2 native-wide */
extern int32_t ws_xnum, ws_xden; /* [1, 1] X-squash factor */
extern uint32_t ws_anchor_addr; /* [0] word holding the sprite-tag anchor x (0: off) */
extern int ws_hud_sprt;         /* [0] squash untagged fixed-size sprites */
extern int ws_clear_reveal;     /* [0] clear the wide margins when the display goes off */

/* The most recent distinct display start x positions, oldest first. */
extern uint32_t ws_fb_base[4];
extern int ws_fb_n;

/* The four vertices occupy the four distinct corners of their bounding box. */
int ws_axis_aligned_quad(const int32_t* vx, const int32_t* vy);

/* Turns precise vertices on while texture correction, the GTE's geometry
 * correction or the widescreen engine wants them. */
void gpu_pgxp_rederive_enable(void);
/* Fills the GTE's PGXP slot (run before main in every binary that links the
 * GPU core). */
void brevian_gpu_register(void);

#ifdef __cplusplus
}
#endif

#endif
