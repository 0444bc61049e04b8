/* Rollback determinism self-check: the parts not declared with the core's
 * and the host's neighbours. */
#ifndef PSX_SELFCHECK_H
#define PSX_SELFCHECK_H

#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_overlay_diag.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 while a window is open (snapshot pending, recording or replaying). */
int psx_selfcheck_defer_present(void);
/* Back to off, the snapshot freed (tests only). */
void psx_selfcheck_reset_for_tests(void);

/* The neighbour the check calls after a reload (the overlay loader's
 * switches it sets around a window: psx_overlay_diag.h). */
void psx_frontend_on_rb_snap_loaded(void);

/* What the core's interrupt check asks. */
int psx_selfcheck_enabled(void);
void psx_selfcheck_poll(CPUState* cpu, uint32_t resume_pc);
/* 1 with the mash word written while the self-check mashes input. */
int psx_selfcheck_mash_override(uint16_t* out_buttons);
/* Records the pad state the host applied to a slot. */
void psx_selfcheck_note_pad(int slot, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, uint8_t analog);

#ifdef __cplusplus
}
#endif

#endif
