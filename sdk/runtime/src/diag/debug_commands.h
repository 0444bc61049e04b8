// Handlers of the debug command table (emulation thread, inside a command).
#ifndef BREVIAN_DEBUG_COMMANDS_H
#define BREVIAN_DEBUG_COMMANDS_H

void handle_not_implemented(int id, const char* json);

// Liveness and control.
void handle_ping(int id, const char* json);
void handle_frame(int id, const char* json);
void handle_quit(int id, const char* json);

// Profiling, switches and component statistics.
void handle_phase_profile(int id, const char* json);
void handle_data_shards(int id, const char* json);
void handle_idle_skip(int id, const char* json);
void handle_ce_profile(int id, const char* json);
void handle_xprobe_watch(int id, const char* json);
void handle_frame_fingerprint(int id, const char* json);
void handle_record_frame(int id, const char* json);
void handle_record_frame_dump(int id, const char* json);
void handle_starv_ring(int id, const char* json);
void handle_phase_hot(int id, const char* json);
void handle_lockstep(int id, const char* json);
void handle_lockstep_func(int id, const char* json);
void handle_warm_cd_route(int id, const char* json);
void handle_vsync_query_hle(int id, const char* json);
void handle_parity_ctl(int id, const char* json);
void handle_devtrace_ctl(int id, const char* json);
void handle_latency(int id, const char* json);
void handle_record_reads_dump(int id, const char* json);

// Registers and guest memory.
void handle_get_registers(int id, const char* json);
void handle_read_ram(int id, const char* json);
void handle_write_ram(int id, const char* json);

// GPU, GTE and widescreen.
void handle_kernel_bless(int id, const char* json);
void handle_ws_aspect(int id, const char* json);
void handle_ws_dome(int id, const char* json);
void handle_mem_words(int id, const char* json);
void handle_vram_peek(int id, const char* json);
void handle_synth_recurse(int id, const char* json);

// Devices: interrupts, timers, CD-ROM, DMA, memory cards and sound.
void handle_irq_state(int id, const char* json);
void handle_timers_state(int id, const char* json);
void handle_cdrom_sector_history_clear(int id, const char* json);
void handle_cdrom_command_history_clear(int id, const char* json);
void handle_cdrom_trace_clear(int id, const char* json);
void handle_dma_trace_clear(int id, const char* json);
void handle_spu_events_reset(int id, const char* json);
void handle_spu_ram(int id, const char* json);
void handle_card_buffer_dump(int id, const char* json);
void handle_audio_wav(int id, const char* json);
void handle_sio_state(int id, const char* json);
void handle_mc_status(int id, const char* json);
void handle_cdrom_trace_dump(int id, const char* json);
void handle_dma_trace_dump(int id, const char* json);
void handle_spu_events(int id, const char* json);
void handle_audio_events(int id, const char* json);

#endif
