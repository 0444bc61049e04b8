/* Rollback determinism self-check: a snapshot, a recorded window of frames,
 * a reload and the same frames again, compared. */
#ifndef PSX_SELFCHECK_H
#define PSX_SELFCHECK_H

#include "brevian/core/cpu_state.h"
#include "brevian/overlay/overlay_diag.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Armed at bring-up with the machine's identity (PSX_SELFCHECK). */
void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);
/* The host frame's questions and steps: replaying recorded input, inside a
 * re-simulation, input locked; the end of each frame (defer: the present
 * waits) and a pending reload carried out. */
int psx_selfcheck_replay_input(void);
void psx_selfcheck_finish_frame(int defer);
int psx_selfcheck_resim_active(void);
int psx_selfcheck_input_locked(void);
void psx_selfcheck_flush_load(void);
/* 1 while a window is open (snapshot pending, recording or replaying). */
int psx_selfcheck_defer_present(void);
/* Back to off, the snapshot freed (tests only). */
void psx_selfcheck_reset_for_tests(void);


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
