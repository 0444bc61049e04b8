/* What the GTE asks of the widescreen engine while it projects and winds
 * vertices, tells the GPU core when its geometry correction switches, and
 * lets this title's fixes see after an RTPT. The GTE owns the table; the widescreen engine fills it at
 * start-up. Empty slots answer "not engaged" (a 4:3 picture, no precise
 * winding) and record nothing. C-compatible. */
#ifndef GTE_OBSERVERS_H
#define GTE_OBSERVERS_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GteObservers {
    /* Non-zero while the widened picture is shown at 4:3 (no squash). */
    int (*ws_present_native_43)(void);
    /* Non-zero when NCLIP should also test the precise winding. */
    int (*ws_precise_nclip_enabled)(void);
    /* RTPS (1) or RTPT (3) projected this many vertices, outside a replay
     * sandbox. */
    void (*ws_note_project)(int nverts);
    /* The geometry correction switch changed: PGXP's switch, which the GPU
     * core derives from it and its own corrections, is derived again. */
    void (*pgxp_rederive)(void);
    /* After an RTPT outside a replay sandbox, with the registers written
     * back: the caller's return address at the command's start, ZSF3 and
     * the three newest SZ values. The title's fixes may adjust registers. */
    void (*after_rtpt)(CPUState* cpu, uint32_t caller_ra, int16_t zsf3, uint16_t sz1, uint16_t sz2, uint16_t sz3);
} GteObservers;

extern GteObservers g_gte_observers;

#ifdef __cplusplus
}
#endif

#endif
