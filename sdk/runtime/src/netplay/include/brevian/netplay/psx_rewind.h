/* Rewind: the interface the start-up, the host frame's hotkey, the
 * interrupt check and the presenters call. This program has no rewind: the
 * overlay never opens and the steps do nothing. C-compatible. */
#ifndef PSX_REWIND_H
#define PSX_REWIND_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* No effect. */
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int interval);
void psx_rewind_set_enabled(int enabled);
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
void psx_rewind_shutdown(void);
void psx_rewind_note_frame(void);
void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc);
void psx_rewind_move(int delta);
void psx_rewind_nav_held(int left_down, int right_down, int accept_down, int cancel_down, uint64_t now_ms);
void psx_rewind_present_tick(uint64_t now_ms);

/* 0. */
int psx_rewind_enabled(void);
int psx_rewind_is_open(void);
int psx_rewind_needs_present(void);
int psx_rewind_toggle(void);
int psx_rewind_cancel(void);
int psx_rewind_accept(void);
/* 0, with null, 0, 0 stored through the pointers that are given. */
int psx_rewind_overlay_image(const uint32_t** pixels, int* w, int* h);
/* 0.0. */
float psx_rewind_slide(void);

#ifdef __cplusplus
}
#endif

#endif
