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
void sio_kestrin_card_unstick_pump(void);
void cdrom_advance(uint32_t cycles);
uint32_t cdrom_cycles_to_irq(uint32_t i_mask);
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_internal_event(void);
uint32_t dma_cycles_to_deliverable_irq(uint32_t i_mask);
uint32_t dma_cycles_to_irq(uint32_t i_mask);
int dma_cdrom_transfer_active(void);
uint16_t spu_ctrl_read(void);
void starvation_watchdog_check(void);
void starvation_ring_pc_sample(void);

/* GPU vertical blank and the deferred present. */
void gpu_vblank_tick(void);
void gpu_vblank_flush_present(void);
void gpu_vblank_clear_deferred_present(void);

/* Host services (save states, netplay, rewind: inactive ones report so). */
void savestate_poll(CPUState* cpu, uint32_t resume_pc);
int psx_netplay_active(void);
void psx_netplay_poll_snap(CPUState* cpu, uint32_t resume_pc);
void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc);

int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* out_pc);
void cdrom_notify_game_started(void);

/* Machine snapshot: the one-shot boot-state capture. */
void boot_state_trigger_capture(CPUState* cpu);

/* Mods and text translation. */
void mod_runtime_on_dispatch(uint32_t target);
void text_xlate_on_dispatch(CPUState* cpu, uint32_t target);

/* Crash report and the dispatch ring it reads. */
void psx_crash_trace_dump(const char* reason, void* exception_info);
uint64_t crash_trace_dispatch_seq_get(void);
uint32_t crash_trace_dispatch_ring_get(uint64_t index);
void psx_unknown_dispatch_record(uint32_t addr, uint32_t key, uint32_t ra, uint32_t a0, uint32_t a1);

/* Data shards. */
void ds_note_thread_switch(void);

/* Rollback self-check. */
int psx_selfcheck_enabled(void);
void psx_selfcheck_poll(CPUState* cpu, uint32_t resume_pc);
/* 1 with the mash word written while the self-check mashes input. */
int psx_selfcheck_mash_override(uint16_t* out_buttons);
/* Records the pad state the host applied to a slot. */
void psx_selfcheck_note_pad(int slot, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, uint8_t analog);

/* Debug server and event logs. */
void debug_server_poll(void);
void event_ring_record(uint16_t kind, uint8_t detail);
void event_ring_record_aux(uint16_t kind, uint8_t detail, uint32_t aux);
void debug_server_log_restore_event(int kind, uint32_t pc, int code);
void debug_server_log_thread_event(int kind, CPUState* cpu, uint32_t from_tcb, uint32_t to_tcb, uint32_t pc);
void device_trace_note(uint32_t bit, uint32_t detail);

/* Load/store verifier. */
void ls_note_exception_entry(void);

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
int psx_kernel_bless_dispatchable(uint32_t key);
int dirty_ram_dispatch(CPUState* cpu, uint32_t addr, uint32_t stop_addr);
void dirty_ram_ld_delay_discard(void);
void dirty_ram_irq_ambient_resync_after_restore(void);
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
