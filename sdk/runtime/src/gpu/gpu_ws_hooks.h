// The widescreen engine, the GTE geometry correction and PGXP as the GPU core
// calls them while it executes packets. With the widescreen mode off
// (ws_mode 0, ws_xnum = ws_xden) every transform leaves its coordinates
// alone and every query answers "not engaged".
#pragma once

#include <stdint.h>

extern "C" {
// Configuration (title profile and host).
extern int ws_mode;                 // 0 off, 1 X-squash, 2 native-wide
extern int32_t ws_xnum, ws_xden;    // X-squash factor
extern uint32_t ws_anchor_addr;     // sprite-tag anchor word (0: sprite tagging off)
extern int ws_hud_sprt;             // squash untagged fixed-size sprites
extern int ws_clear_reveal;         // clear wide margins when the display goes off
extern int ws_precise_nclip_cfg;    // precise NCLIP while widened

// Display width W of all widescreen maths (320 when the display reports 0).
int32_t ws_disp_w(void);
// 1 when this frame is shown without widescreen.
int gpu_ws_present_native_43(void);
// Per-side margin of the draw area while it targets a wide surface, else 0.
int32_t draw_area_wide_x_margin(void);
// Local viewport of a vertical split screen; returns 1 when it applies.
int ws_local_viewport_layout(int32_t* base_x, int32_t* source_w, int32_t* wide_w, int32_t* offset);

// Per packet.
void ws_bg_phase_note(uint32_t opcode);
int psx_ws_prim_is_tagged(void);
void ws_note_polygon_overhang(int32_t min_x, int32_t max_x);
int ws_tagged_anchor(int32_t* anchor_x);
int32_t ws_scale_about(int32_t x, int32_t anchor);
int32_t ws_scale_width(int32_t w);

// Transforms on raw coordinates.
int ws_nw_explicit_hud_delta(int32_t* d);
int32_t ws_nw_hud_shift(int32_t x, int32_t w);
void ws_nw_backdrop_stretch_quad(int32_t* vx, int32_t* vy);
void ws_auto_ui_transform_quad(int32_t* vx, int32_t* vy);
int ws_auto_ui_transform_rect(int32_t* x, int32_t y, int32_t* w, int32_t h);
void ws_expand_fullscreen_rect(int32_t* x, int32_t y, int32_t* w, int32_t h);
int32_t ws_sprt_fixed_transform(int32_t* x, int32_t y, int32_t w);
void ws_clear_tagged_rect_reveal(int32_t x, int32_t y, int32_t w, int32_t h);
void ws_repeat_textured_rect_reveal(int32_t x, int32_t y, int32_t w, int32_t h, int u, int v, uint16_t clut_x,
                                    uint16_t clut_y, uint16_t texpage);

// Ordering-table rank of the packet being executed (0xFFFF: none).
uint16_t ws_gp0_ot_rank(void);

// State kept by the engine that a GPU reset or a draw-area change touches.
void ws_nw_sync_target(void);
void ws_hud_tags_clear_used(void);
void ws_fmv_cache_invalidate(void);

// GTE geometry correction and PGXP.
int gte_geometry_correction_enabled(void);
int pgxp_get_precise_vertex(uint32_t addr, uint32_t packet_word, int int_x, int int_y, int32_t* x16, int32_t* y16,
                            int16_t* sz);
int gte_precision_load_word(uint32_t addr, uint32_t packed, int32_t* x16, int32_t* y16, uint16_t* z);
void pgxp_set_enabled(int enabled);
}

// Provided by the executor: the four vertices occupy the four distinct
// corners of their bounding box.
extern "C" int ws_axis_aligned_quad(const int32_t* vx, const int32_t* vy);
