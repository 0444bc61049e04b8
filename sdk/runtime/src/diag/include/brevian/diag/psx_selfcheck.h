/* Rollback determinism self-check: the parts not declared with the core's
 * and the host's neighbours. */
#ifndef PSX_SELFCHECK_H
#define PSX_SELFCHECK_H

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 while a window is open (snapshot pending, recording or replaying). */
int psx_selfcheck_defer_present(void);
/* Back to off, the snapshot freed (tests only). */
void psx_selfcheck_reset_for_tests(void);

/* Neighbours the check calls around a window and a reload. */
void overlay_loader_set_load_freeze(int on);
void overlay_loader_clear_lazy_miss(void);
void psx_frontend_on_rb_snap_loaded(void);

#ifdef __cplusplus
}
#endif

#endif
