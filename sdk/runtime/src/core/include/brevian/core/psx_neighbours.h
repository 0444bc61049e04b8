/* What the machine core calls in its neighbours: device steps and horizons,
 * the host's polls, the overlay loader's and the interpreter's state, the
 * diagnostics' rings and logs. Each neighbour's own header adds the rest of
 * its interface; these declarations must match it. */
#ifndef PSX_NEIGHBOURS_H
#define PSX_NEIGHBOURS_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Device steps (cycles) and cycles until the next event, 0xFFFFFFFF for
 * none. */
void sio_advance(uint32_t cycles);
uint32_t sio_cycles_to_irq(uint32_t i_mask);
uint32_t sio_get_seq(void);
int sio_card_protocol_active(void);
void starvation_watchdog_check(void);
void starvation_ring_pc_sample(void);

/* Rollback self-check. */
int psx_selfcheck_enabled(void);
void psx_selfcheck_poll(CPUState* cpu, uint32_t resume_pc);
/* 1 with the mash word written while the self-check mashes input. */
int psx_selfcheck_mash_override(uint16_t* out_buttons);
/* Records the pad state the host applied to a slot. */
void psx_selfcheck_note_pad(int slot, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, uint8_t analog);

/* Overlay loader. */
void overlay_loader_shadow_escape_fixup(uint64_t target_epoch);
void overlay_loader_shadow_scheduler_escape_fixup(void);
int overlay_loader_shadow_native_thread_switch_bail(void);
int overlay_backend_resolve(const char* configured, int gcc_available);
int autocompile_configured(void);
int autocompile_request(void);
int autocompile_busy(void);
void autocompile_poll_main(void);
extern int g_call_unit_depth;
extern int g_idle_note_suppress;
extern int g_psx_cps_mode;

/* Code coherence and the fallback interpreter. */
extern uint32_t g_dirty_safe_resume_pc;
extern uint32_t g_cosim_dirty_pump_site;
extern int g_dirty_interp_active;
extern int g_exec_phase;
extern int g_precise_mode;
extern uint32_t g_async_rfe_resume_pc;
extern int g_insn_log_frozen;

#ifdef __cplusplus
}
#endif

#endif
