// The GPU core's register file and command intake, as its own files and the
// widescreen engine read them. The GPU alone writes them (the engine reads
// the packet being executed and the draw area).
#pragma once

#include <stdint.h>

#include "brevian/gpu/gpu.h"

struct GpuRegisters {
    uint32_t texpage_x, texpage_y, semi_transparency, texpage_colors;
    uint32_t dither_enabled, draw_to_display, texture_disable;
    uint32_t texture_window_value;
    uint32_t set_mask_bit, check_mask_bit;
    uint32_t interlace_field, reverse_flag;
    uint32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
    int32_t draw_offset_x, draw_offset_y;
    uint32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace;
    uint32_t display_disabled;
    uint32_t irq1_flag;
    uint32_t dma_direction;
    uint32_t lcf;
    uint32_t display_area_x, display_area_y;
    uint32_t h_display_x1, h_display_x2;
    uint32_t v_display_y1, v_display_y2;
    uint32_t gpuread_latch;
    // GP0(E1h) bits 12 and 13: textured rectangles walk u (v) downwards from
    // their left (top) edge. Not in GPUSTAT and not in the snapshot body.
    uint32_t rect_flip_x, rect_flip_y;
};

struct GpuIntake {
    Gp0State gp0_state;
    uint32_t gp0_cmd_buf[16];
    int gp0_words_collected, gp0_words_needed;
    uint32_t gp0_next_source_addr;
    uint32_t gp0_cmd_source_addr;

    uint16_t polyline_color;
    int32_t polyline_prev_x, polyline_prev_y;
    uint16_t polyline_prev_c;
    int polyline_semi_trans;
    int polyline_has_prev;

    uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
    uint32_t vram_write_remaining;

    int vram_read_active;
    uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
};

extern GpuRegisters g_gpu;
extern GpuIntake g_gp0;

// Signed 11-bit field.
static inline int32_t gpu_sext11(uint32_t v) { return (int32_t)((v & 0x7FF) ^ 0x400) - 0x400; }
