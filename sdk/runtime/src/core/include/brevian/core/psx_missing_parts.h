/* Entry points of parts above the core that the core and the GPU call: the
 * live compiler (answered by brevian_stand_ins until it exists) and the
 * overlay loader and capture (brevian_overlay). */
#ifndef PSX_MISSING_PARTS_H
#define PSX_MISSING_PARTS_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The overlay loader and the live compiler. */
void overlay_loader_shadow_escape_fixup(uint64_t target_epoch);
void overlay_loader_shadow_scheduler_escape_fixup(void);
int overlay_loader_shadow_native_thread_switch_bail(void);
int overlay_backend_resolve(const char* configured, int gcc_available);
int autocompile_configured(void);
int autocompile_request(void);
int autocompile_busy(void);
void autocompile_poll_main(void);
/* Overlay capture: the autocapture switch and counters, the entries
 * captured, and the capture file written now. */
void overlay_autocapture_get_status(int* enabled, uint32_t* triggers, uint64_t* last_delta);
int overlay_capture_count(void);
void overlay_capture_write_json(void);
extern int g_call_unit_depth;
extern int g_idle_note_suppress;

#ifdef __cplusplus
}
#endif

#endif
