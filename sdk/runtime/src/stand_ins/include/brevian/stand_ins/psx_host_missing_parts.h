/* Entry points of the parts this program does not have yet (overlay
 * capture and the live compiler) that the host and its tools call;
 * brevian_stand_ins answers them until each part exists. The core's and the
 * GPU's calls into those parts are in brevian/core/psx_missing_parts.h.
 * C-compatible. */
#ifndef PSX_HOST_MISSING_PARTS_H
#define PSX_HOST_MISSING_PARTS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the present diagnostics read of the cycle-advance counters. */
extern uint64_t g_plp_adv_calls, g_plp_adv_sum;
extern uint32_t g_plp_adv_max_chunk;

/* The widescreen engine's anchor, HUD-sprite and native-wide settings. */
extern uint32_t g_ws_anchor_addr;
extern int g_ws_hud_sprt;
extern int g_ws_native_wide;

/* Stand-ins report their calls here when a test sets it (name, first
 * integer argument). */
extern void (*g_stand_in_call_hook)(const char* name, long arg);

#ifdef __cplusplus
}
#endif

#endif
