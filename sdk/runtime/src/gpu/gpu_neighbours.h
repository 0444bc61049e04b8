// What the GPU core calls in other subsystems: the interrupt controller, the
// event ring and the fatal halt, the mod runtime and text translation, the
// memory-card port, the host's netplay queries, the fallback interpreter's
// execution phase, the screen-colour tables and the GPU diagnostic records.
#pragma once

#include <stdint.h>

#include "brevian/core/cpu_state.h"
#include "brevian/diag/psx_debug_state.h"
#include "brevian/gpu_sw/screen_color.h"

extern "C" {

// Mods and text translation.
void mod_runtime_on_vblank(void);
void text_xlate_vram_upload(int x, int y, int w, int h);

// Controller and memory-card port.
void sio_kestrin_card_unstick_pump(void);

// Fallback interpreter: what the main thread is executing.
extern int g_exec_phase;

// GPU diagnostic records (gpu_diag.cpp): GP0 traffic counters and ring, the
// transfer histories, the primitive census and the shaded-quad capture.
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
}
