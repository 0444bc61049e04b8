// Handlers of the debug commands around the native overlays, the IRQ and
// DMA event ring, the interpreter's watches, the CD-ROM timing and the
// host's load pacing.
#ifndef BREVIAN_DEBUG_COMMANDS_OVERLAY_H
#define BREVIAN_DEBUG_COMMANDS_OVERLAY_H

// Declares the entry points for one group of debug commands, and holds no state or logic of its
// own. They all share one signature, the request's id and its JSON text in and nothing out, so a
// handler cannot report success or failure to its caller through a return value. Switches such as
// the IRQ suppression, the diff and the native overlays come as separate on and off handlers. The
// dump, status and ring commands take the same two parameters as the switches, which lets them all
// be called through one function pointer type.
void handle_overlay_dump(int id, const char* json);
void handle_cd_read_log(int id, const char* json);
void handle_overlay_loader_status(int id, const char* json);
void handle_overlay_candidates(int id, const char* json);
void handle_overlay_native_ring(int id, const char* json);
void handle_overlay_irq_suppress_on(int id, const char* json);
void handle_overlay_irq_suppress_off(int id, const char* json);
void handle_overlay_irq_ratelimit(int id, const char* json);
void handle_overlay_native_event_granularity(int id, const char* json);
void handle_event_ring_dump(int id, const char* json);
void handle_event_ring_tail(int id, const char* json);
void handle_event_ring_clear(int id, const char* json);
// Turning the diff on and turning it off are two commands, so the direction lies in which handler
// is called.
void handle_overlay_diff_on(int id, const char* json);
void handle_overlay_diff_off(int id, const char* json);
void handle_overlay_shadow_dump(int id, const char* json);
void handle_overlay_shadow_detail(int id, const char* json);
void handle_overlay_fp_dump(int id, const char* json);
void handle_dirty_insn_gate(int id, const char* json);
void handle_insn_freeze(int id, const char* json);
void handle_insn_freeze_status(int id, const char* json);
void handle_insn_freeze_target(int id, const char* json);
void handle_s3_smear_watch(int id, const char* json);
void handle_callret_watch(int id, const char* json);
void handle_insn_freeze_snapshot(int id, const char* json);
void handle_ra_load_watch(int id, const char* json);
void handle_overlay_native_on(int id, const char* json);
void handle_overlay_native_off(int id, const char* json);
void handle_overlay_native_block(int id, const char* json);
void handle_overlay_cps_probe(int id, const char* json);
void handle_overlay_capture_dump(int id, const char* json);
void handle_cdrom_instant_rate(int id, const char* json);
void handle_cd_overwrite(int id, const char* json);
void handle_cdrom_bursts(int id, const char* json);
void handle_cdrom_timing(int id, const char* json);
void handle_turbo_loads(int id, const char* json);
void handle_turbo_audio_sink(int id, const char* json);
void handle_load_transitions(int id, const char* json);
void handle_autocompile_status(int id, const char* json);
void handle_autocompile_run(int id, const char* json);
void handle_overlay_rescan(int id, const char* json);


#endif
