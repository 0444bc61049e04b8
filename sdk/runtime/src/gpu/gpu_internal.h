// State shared by the GPU core's files (intake, executor, display). Not part
// of the GPU's interface.
#pragma once

#include <stdint.h>

#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_state.h"
#include "brevian/gpu/gpu_widescreen.h"


// 24-bit display span state.
extern uint32_t s_d24_upload_x1;
extern int s_d24_present_hold;
extern uint32_t s_d24_prev_disp_h;

// GP0(A0h)/GP0(C0h) set-up, called by the executor with the packet words.
void gp0_begin_cpu_to_vram(uint32_t pos_word, uint32_t size_word);
void gp0_begin_vram_to_cpu(uint32_t pos_word, uint32_t size_word);

// Display-side pieces the intake and the executor call.
void gpu_reset_poll_count(void);       // every vertical blank
void gpu_display_reset(void);           // split-screen trace and ages
void split_trace_note_draw_area(void);  // on GP0(E3h) / GP0(E4h)

// 15-bit colour from a 24-bit command colour.
static inline uint16_t gpu_color15(uint32_t c) {
    return (uint16_t)(((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10));
}
