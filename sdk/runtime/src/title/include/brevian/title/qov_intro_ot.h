/* Ordering-table hints for one 2D scene of this title: the scene's batch and
 * sibling ordering-table bases (noted by the block-leader hook), and the
 * optional redirect after an RTPT from the scene's four projection sites
 * (PSX_QOV_SIB_OT_BATCH or PSX_QOV_SIB_OT_AVSZ, with PSX_QOV_SIB_OT_BIAS and
 * PSX_QOV_SIB_OT_IDX). C-compatible. */
#ifndef BREVIAN_QOV_INTRO_OT_H
#define BREVIAN_QOV_INTRO_OT_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bases outside 0x800F0000..0x800F7FFC are ignored. A tagged base ("CODE",
 * "GLOW", "BOX_") is preferred in that order over the last untagged one. */
void psx_qov_note_wood_batch_ot(uint32_t base);
void psx_qov_note_wood_batch_ot_tagged(uint32_t base, uint32_t tag);
uint32_t psx_qov_wood_batch_ot(void);
void psx_qov_note_sibling_ot_hint(uint32_t base);
uint32_t psx_qov_sibling_ot_hint(void);

/* The GTE's after-RTPT observer: with a redirect switched on and caller_ra
 * one of the scene's projection sites, s2 is pointed at a depth-sorted slot
 * of the remembered ordering table. */
void qov_after_rtpt(CPUState* cpu, uint32_t caller_ra, int16_t zsf3, uint16_t sz1, uint16_t sz2, uint16_t sz3);
/* The switches are read again from the environment at the next RTPT. */
void qov_reset_settings_for_tests(void);

/* Fills the GTE's, the port's, the GPU's and the core's tables with this
 * title's fixes (run before main). */
void brevian_title_register(void);

#ifdef __cplusplus
}
#endif

#endif
