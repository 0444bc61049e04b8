// The widescreen engine's answers to the GPU core's table
// (brevian/gpu/gpu_widescreen.h), which widescreen_register.cpp puts in its
// slots; configuration and queries are in psx_widescreen.h. With the
// widescreen mode off
// (ws_mode 0, ws_xnum = ws_xden) every transform leaves its coordinates
// alone and every query answers "not engaged".
#pragma once

#include <stdint.h>

#include "brevian/widescreen/psx_widescreen.h"

extern "C" {
// Per packet.
void ws_bg_phase_note(uint32_t opcode);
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

// A GPU reset or a snapshot read forgets which explicit tags are in use.
void ws_hud_tags_clear_used(void);

// Non-zero while precise NCLIP is configured (it needs PGXP's vertices).
int ws_wants_pgxp(void);
}
