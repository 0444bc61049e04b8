// Handlers of the debug command table (emulation thread, inside a command).
#ifndef BREVIAN_DEBUG_COMMANDS_H
#define BREVIAN_DEBUG_COMMANDS_H

// Declares the functions that carry out debug commands, so that the files defining them and the
// table naming them share one set of prototypes. Apart from reply_ok_after, every function here
// takes an int id and a read-only JSON string and returns nothing, so a single function-pointer
// type fits them all. With no return value, an outcome has to travel in a reply or in state that
// outlives the call. The handlers run on the emulation thread, so that thread runs no guest code
// until the handler returns. Headings group the commands by subject, and many name the .cpp file
// that holds the definitions.
void handle_not_implemented(int id, const char* json);

// Runs action, then answers ok: the commands that empty a log or switch
// something without a result of their own.
void reply_ok_after(int id, void (*action)(void));

// Liveness and control.
void handle_ping(int id, const char* json);
// Separate from handle_get_frame, which belongs to the frame history further down. The two have
// the same type, so a table entry that names the wrong one still compiles.
void handle_frame(int id, const char* json);
// Returns void like the rest and isn't marked noreturn, so the calling code has to be ready to
// carry on after it.
void handle_quit(int id, const char* json);

// Profiling, switches and component statistics.
void handle_phase_profile(int id, const char* json);
void handle_data_shards(int id, const char* json);
void handle_idle_skip(int id, const char* json);
void handle_ce_profile(int id, const char* json);
// The other xprobe handlers, handle_xprobe and handle_xprobe_arm, are declared with the reports
// from debug_commands_reports.cpp. A change to state they share has to be checked against both
// groups.
void handle_xprobe_watch(int id, const char* json);
void handle_frame_fingerprint(int id, const char* json);
void handle_record_frame(int id, const char* json);
// Neither this handler nor handle_record_frame is given a buffer or context pointer. Anything
// recorded by one command and dumped by a later one must therefore live in storage outside both
// calls.
void handle_record_frame_dump(int id, const char* json);
void handle_starv_ring(int id, const char* json);
void handle_phase_hot(int id, const char* json);
void handle_lockstep(int id, const char* json);
void handle_lockstep_func(int id, const char* json);
void handle_warm_cd_route(int id, const char* json);
void handle_vsync_query_hle(int id, const char* json);
// Only the control handlers of the parity and device traces are in this group. The matching
// handle_parity_dump and handle_devtrace_dump are declared with the reports, so a change to either
// trace touches two sections.
void handle_parity_ctl(int id, const char* json);
void handle_devtrace_ctl(int id, const char* json);
void handle_latency(int id, const char* json);
void handle_record_reads_dump(int id, const char* json);

// Registers and guest memory.
void handle_get_registers(int id, const char* json);
// Apart from id, json is the only input, so an address or length chosen by the client has to be
// parsed from it. The per-frame counterpart, handle_read_frame_ram, is declared with the frame
// history.
void handle_read_ram(int id, const char* json);
// Because the handler occupies the emulation thread, that thread can't be executing a guest
// instruction halfway through the write. Moving the work to another thread would lose this.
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
// A clear has no result of its own, which is the case reply_ok_after covers: it runs the action,
// then answers ok. The action takes no arguments and returns nothing, so it can neither see json
// nor report a failure, and a command that needs either has to build its own reply. The reading
// side, handle_cdrom_sector_history, is declared in the debug_commands_devstate.cpp section.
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
// Dumping and clearing are separate commands. If the emulation runs between them, entries logged
// after the dump are lost to the clear without having been read, so two successive dumps with a
// clear between them may not join up.
void handle_cdrom_trace_dump(int id, const char* json);
void handle_dma_trace_dump(int id, const char* json);
void handle_spu_events(int id, const char* json);
void handle_audio_events(int id, const char* json);

// Device state snapshots and the history rings of the vertical blank,
// CD-ROM, DMA, SPU and audio taps (debug_commands_devstate.cpp).
void handle_vblank_rate(int id, const char* json);
// The definition must repeat this parameter list exactly. In C++ a different list makes a separate
// overload, so the mismatch compiles and surfaces only at link time, when a use of this
// declaration finds no body.
void handle_page_faults(int id, const char* json);
void handle_cycles_to_next_event(int id, const char* json);
void handle_cdrom_state(int id, const char* json);
void handle_cdrom_sector_dump(int id, const char* json);
void handle_cdrom_sector_history(int id, const char* json);
void handle_cdrom_command_history(int id, const char* json);
void handle_dma_state(int id, const char* json);
void handle_dma_cdrom_history(int id, const char* json);
void handle_spu_status(int id, const char* json);
void handle_spu_voices(int id, const char* json);
void handle_audio_stats(int id, const char* json);

// GPU display and drawing state, geometry and texture corrections, PGXP,
// the OpenGL back end's rings and switches (debug_commands_render.cpp).
void handle_gpu_state(int id, const char* json);
void handle_geom_correction(int id, const char* json);
void handle_pgxp(int id, const char* json);
// OpenGL back end.
void handle_gl_coh_ring(int id, const char* json);
// Distinct from handle_present_ring, listed under host presentation below; this one is grouped
// with the OpenGL back end.
void handle_gl_present_ring(int id, const char* json);
void handle_frame_perf(int id, const char* json);
void handle_gl_ws_ablate(int id, const char* json);
void handle_gl_interp(int id, const char* json);
void handle_gl_wide_fast(int id, const char* json);
void handle_gl_fbo_peek(int id, const char* json);
// handle_ws_dbg_stretch also concerns backdrop stretch but is defined apart, in
// debug_commands_wsdbg.cpp. Look at both before changing how the stretch is selected.
void handle_ws_backdrop_stretch(int id, const char* json);
void handle_gl_vram_diff(int id, const char* json);
// Widescreen engine.
void handle_ws_aspect_cone_site(int id, const char* json);
void handle_ws_margin(int id, const char* json);
void handle_ws_hud_mode(int id, const char* json);
void handle_ws_backdrop_ring(int id, const char* json);
void handle_ws_ui_groups(int id, const char* json);
void handle_ws_backdrop_margin(int id, const char* json);
void handle_ws_far_threshold(int id, const char* json);
// A separate command from handle_ws_dome, which is declared in the earlier GPU, GTE and widescreen
// group.
void handle_ws_dome_probe(int id, const char* json);
void handle_ws_census(int id, const char* json);
void handle_zelk_freshfix(int id, const char* json);
// Host presentation.
void handle_present_ring(int id, const char* json);
void handle_ws_nw(int id, const char* json);
void handle_scanline(int id, const char* json);

// The parity and device traces, the xprobe recorder and the reports other
// parts register: game options, Vulkan frame costs, text translation, host
// stack profile (debug_commands_reports.cpp).
void handle_parity_dump(int id, const char* json);
void handle_devtrace_dump(int id, const char* json);
void handle_xprobe(int id, const char* json);
// Arming and reading are two commands with no argument passed between them, so the armed setting
// has to persist after this handler returns.
void handle_xprobe_arm(int id, const char* json);
void handle_stack_profile(int id, const char* json);
void handle_game_options(int id, const char* json);
void handle_vk_perf(int id, const char* json);
void handle_xlate(int id, const char* json);

// The widescreen backdrop-stretch selection (debug_commands_wsdbg.cpp).
void handle_ws_dbg_stretch(int id, const char* json);

// The freeze check, CD-ROM sector timing, the core's small rings (title
// store ring, interrupt contexts, stack domains, dispatch tail), the cycle
// watch, the PC probes and the MDEC and movie state
// (debug_commands_freeze.cpp).
void handle_cdrom_timing_dump(int id, const char* json);
// Unrelated by declaration to handle_capture_freeze and the handle_insn_freeze group, which sit in
// other sections. The shared word is no sign of shared state.
void handle_freeze_check(int id, const char* json);
void handle_d44_ring(int id, const char* json);
void handle_irqctx_ring(int id, const char* json);
void handle_sp_ring(int id, const char* json);
void handle_disp_ring(int id, const char* json);
void handle_cyc_watch(int id, const char* json);
void handle_cyc_watch_dump(int id, const char* json);
void handle_cyc_watch_clear(int id, const char* json);
// Guest code can't run on the emulation thread while a handler does. For a dump to show hits from
// a newly armed probe, this command has to finish and the emulation has to run on before
// handle_pc_probe_dump is called.
void handle_pc_probe_arm(int id, const char* json);
void handle_pc_probe_dump(int id, const char* json);
void handle_pc_probe_clear(int id, const char* json);
void handle_mdec_state(int id, const char* json);
void handle_mdec_trace(int id, const char* json);
void handle_fmv_state(int id, const char* json);
// Counterpart of handle_mdec_trace, with handle_fmv_state declared in between.
void handle_mdec_trace_clear(int id, const char* json);

// Watch slots, the store traces with their range tables, the focused-call
// trace, the device register traces and the capture freeze
// (debug_commands_wtrace.cpp).
void handle_watch(int id, const char* json);
void handle_unwatch(int id, const char* json);
// Adding and deleting ranges are separate commands, so the range tables must keep their contents
// from one call to the next. The order of commands matters: a range added after
// handle_wtrace_disarm_all isn't touched by that earlier call.
void handle_wtrace_add(int id, const char* json);
void handle_wtrace_del(int id, const char* json);
void handle_wtrace_disarm_all(int id, const char* json);
void handle_wtrace_reset(int id, const char* json);
void handle_wtrace_ranges(int id, const char* json);
void handle_wtrace_dump(int id, const char* json);
void handle_wtrace_stats(int id, const char* json);
// The plain, boot, all and trans groups of wtrace handlers each have their own dump, stats and
// reset. Pair a dump with the reset of the same group; boot alone also has a summary.
void handle_wtrace_boot_dump(int id, const char* json);
void handle_wtrace_boot_summary(int id, const char* json);
void handle_wtrace_boot_stats(int id, const char* json);
void handle_wtrace_boot_reset(int id, const char* json);
void handle_wtrace_all_dump(int id, const char* json);
void handle_wtrace_all_stats(int id, const char* json);
void handle_wtrace_all_reset(int id, const char* json);
void handle_wtrace_trans_dump(int id, const char* json);
void handle_wtrace_trans_stats(int id, const char* json);
void handle_wtrace_trans_reset(int id, const char* json);
void handle_call_focus_dump(int id, const char* json);
void handle_call_focus_stats(int id, const char* json);
void handle_call_focus_reset(int id, const char* json);
// One letter away from handle_wtrace_ranges above. Both exist with the same type, so a slip in the
// table compiles and links, and the command then runs the wrong handler.
void handle_wtrace_range(int id, const char* json);
void handle_mmio_dump(int id, const char* json);
void handle_mmio_clear(int id, const char* json);
void handle_capture_freeze(int id, const char* json);
void handle_rtrace_dump(int id, const char* json);
void handle_rtrace_clear(int id, const char* json);
// Reads have their own arm, ranges, dump, stats and clear handlers, apart from the wtrace ones.
// Code that changes one family's ranges shouldn't be assumed to change the other's.
void handle_rtrace_arm(int id, const char* json);
void handle_rtrace_ranges(int id, const char* json);
void handle_rtrace_stats(int id, const char* json);
void handle_gp1_dump(int id, const char* json);

// The serial-port, context and interpreter traces (debug_commands_sio.cpp)
// and the function, BIOS-call, memory-card and interrupt-mask traces
// (debug_commands_fntrace.cpp).

// Serial port, contexts, threads, callee-saved registers, probes and the
// interpreter's logs.
void handle_sio_arm_audit(int id, const char* json);
void handle_sio_burst_stats(int id, const char* json);
void handle_pace_state(int id, const char* json);
void handle_chain_trace(int id, const char* json);
void handle_sio_trace(int id, const char* json);
void handle_sio_trace_window(int id, const char* json);
void handle_sio_pc_trace(int id, const char* json);
void handle_sio_pc_window(int id, const char* json);
void handle_sio_ctrl_reg_trace(int id, const char* json);
// The trace and window forms are separate handlers for this log, as they are for handle_sio_trace,
// handle_sio_pc_trace and handle_restore_trace. A change to the entry layout has to be carried
// through both forms.
void handle_sio_ctrl_reg_window(int id, const char* json);
void handle_sio_ctrl_reg_clear(int id, const char* json);
void handle_restore_trace(int id, const char* json);
void handle_restore_trace_window(int id, const char* json);
void handle_restore_trace_clear(int id, const char* json);
void handle_thread_trace(int id, const char* json);
void handle_thread_trace_clear(int id, const char* json);
void handle_thread_ctx_ring(int id, const char* json);
void handle_sreg_trace_dump(int id, const char* json);
void handle_sreg_trace_find(int id, const char* json);
void handle_sreg_trace_stats(int id, const char* json);
void handle_sreg_trace_clear(int id, const char* json);
void handle_probe_trace(int id, const char* json);
void handle_probe_clear(int id, const char* json);
void handle_dirty_ram_stats(int id, const char* json);
void handle_dirty_ram_unsupported(int id, const char* json);
void handle_dirty_block_log(int id, const char* json);
void handle_dirty_flow_log(int id, const char* json);
void handle_dirty_insn_log(int id, const char* json);
void handle_dirty_insn_dump_file(int id, const char* json);
void handle_dirty_block_dump_file(int id, const char* json);

// Function trace, unknown dispatches, BIOS calls and image, the high-level
// BIOS layer, memory cards, SIO interrupts, event control blocks, interrupt
// mask writes and card hand-offs.
void handle_fntrace_arm(int id, const char* json);
// There are two clears here: this one carries arm in its name, while handle_fntrace_clear doesn't.
// They are separate table targets with the same type, so the compiler won't notice if they are
// exchanged.
void handle_fntrace_arm_clear(int id, const char* json);
void handle_fntrace_armed(int id, const char* json);
void handle_fntrace_clear(int id, const char* json);
// The handle_fntrace functions are defined in debug_commands_fntrace.cpp, whereas the handle_fn
// functions near the gpu and gte rings are defined in debug_commands_rings.cpp. Both headings
// speak of a function trace, so check which family a command uses.
void handle_fntrace_dump(int id, const char* json);
void handle_unknown_dispatch_log(int id, const char* json);
void handle_bioscall_dump(int id, const char* json);
void handle_bios_info(int id, const char* json);
void handle_hle_dump(int id, const char* json);
void handle_card_trace_dump(int id, const char* json);
void handle_card_txn_dump(int id, const char* json);
void handle_card_read_summary(int id, const char* json);
void handle_card_read_summary_reset(int id, const char* json);
void handle_card_data_writes(int id, const char* json);
void handle_card_data_writes_reset(int id, const char* json);
void handle_sio_irq_dump(int id, const char* json);
void handle_sio_irq_window(int id, const char* json);
void handle_evcb_snapshot(int id, const char* json);
void handle_evcb_walk_dump(int id, const char* json);
void handle_evcb_walk_stats(int id, const char* json);
void handle_imask_trace(int id, const char* json);
void handle_card_handoff(int id, const char* json);

// The native overlays, the IRQ and DMA event ring, the interpreter's
// watches, the CD-ROM timing and the host's load pacing
// (debug_commands_overlay.cpp).
void handle_overlay_dump(int id, const char* json);
void handle_cd_read_log(int id, const char* json);
void handle_overlay_loader_status(int id, const char* json);
void handle_overlay_candidates(int id, const char* json);
void handle_overlay_native_ring(int id, const char* json);
void handle_overlay_irq_suppress_on(int id, const char* json);
// On and off are two handlers here, as they are for overlay_diff and overlay_native, so the choice
// lies in which function the table names. Swapping the two entries would invert the commands with
// no compiler error.
void handle_overlay_irq_suppress_off(int id, const char* json);
void handle_overlay_irq_ratelimit(int id, const char* json);
void handle_overlay_native_event_granularity(int id, const char* json);
void handle_event_ring_dump(int id, const char* json);
void handle_event_ring_tail(int id, const char* json);
void handle_event_ring_clear(int id, const char* json);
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
// Belongs with the other handle_insn_freeze functions above, though two watch handlers stand
// between them.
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
// Not the same command as handle_cdrom_timing_dump, which is defined in debug_commands_freeze.cpp.
void handle_cdrom_timing(int id, const char* json);
// Separate from handle_turbo, which is declared with input and pacing, so work on load pacing may
// have to consider both.
void handle_turbo_loads(int id, const char* json);
void handle_turbo_audio_sink(int id, const char* json);
void handle_load_transitions(int id, const char* json);
void handle_autocompile_status(int id, const char* json);
void handle_autocompile_run(int id, const char* json);
void handle_overlay_rescan(int id, const char* json);

// The GPU and GTE rings, the dispatch statistics, the memory-card manager
// trace and the function trace (debug_commands_rings.cpp).
void handle_gpu_opcodes(int id, const char* json);
void handle_gpu_ring_stats(int id, const char* json);
void handle_gpu_frame_dump(int id, const char* json);
void handle_a0_history(int id, const char* json);
void handle_c0_history(int id, const char* json);
void handle_capture_quads(int id, const char* json);
// Receives nothing from handle_capture_quads directly. Quads captured for this command have to be
// held in storage that lasts beyond the capturing call.
void handle_get_quads(int id, const char* json);
void handle_gte_state(int id, const char* json);
void handle_gte_ring_dump(int id, const char* json);
void handle_gte_intpl_dump(int id, const char* json);
void handle_gte_frame_stats(int id, const char* json);
void handle_gte_latch_dump(int id, const char* json);
void handle_dispatch_stats(int id, const char* json);
void handle_dispatch_check(int id, const char* json);
// The heading for debug_commands_freeze.cpp lists a dispatch tail too, among the core's small
// rings. This handler is defined in debug_commands_rings.cpp instead.
void handle_dispatch_tail(int id, const char* json);
void handle_card_mgr_trace(int id, const char* json);
void handle_card_mgr_clear(int id, const char* json);
void handle_fn_filter(int id, const char* json);
void handle_fn_disable(int id, const char* json);
void handle_fn_clear(int id, const char* json);
void handle_fn_stats(int id, const char* json);
void handle_fn_entry_dump(int id, const char* json);
void handle_fn_entry_tail(int id, const char* json);
void handle_fn_exit_dump(int id, const char* json);

// Drive and capture: input injection, save states, turbo, the dirty break,
// the frame history and its snapshots, screenshots and the display ring
// (debug_commands_drive.cpp, debug_commands_capture.cpp).

// Input and pacing.
void handle_set_input(int id, const char* json);
void handle_press(int id, const char* json);
void handle_pad_status(int id, const char* json);
void handle_clear_input(int id, const char* json);
void handle_input_route_clear(int id, const char* json);
// A route is built over several commands, so its steps have to be kept between calls. Clearing
// before the first append keeps steps left from an earlier route from staying in front of the new
// ones, and appending should be finished before the start.
void handle_input_route_append(int id, const char* json);
void handle_input_route_start(int id, const char* json);
void handle_input_route_stop(int id, const char* json);
void handle_input_route_status(int id, const char* json);
void handle_turbo(int id, const char* json);
void handle_turbo_state(int id, const char* json);

// Save states and the removed stepping commands.
void handle_savestate(int id, const char* json);
void handle_savestate_status(int id, const char* json);
void handle_pause(int id, const char* json);
// The heading calls the stepping commands removed, yet their handlers are still declared. Drop a
// declaration only together with the table entry that names it, or the table no longer compiles.
void handle_continue(int id, const char* json);
void handle_step(int id, const char* json);
void handle_run_to_frame(int id, const char* json);

// The interpreter's one-shot block break.
void handle_dirty_break_range(int id, const char* json);
// The break is one-shot, so after it has fired it has to be set again with
// handle_dirty_break_range to catch another block. Clearing serves to withdraw one that is still
// waiting.
void handle_dirty_break_clear(int id, const char* json);
void handle_dirty_break_state(int id, const char* json);

// Frame history and snapshots.
void handle_history(int id, const char* json);
void handle_get_frame(int id, const char* json);
void handle_frame_range(int id, const char* json);
void handle_frame_timeseries(int id, const char* json);
void handle_first_failure(int id, const char* json);
// Concerns memory kept for a frame in the history, unlike handle_read_ram, which is grouped with
// the live registers and guest memory. The frame wanted can reach the handler only through json.
void handle_read_frame_ram(int id, const char* json);
void handle_set_snapshot(int id, const char* json);
void handle_get_snapshots(int id, const char* json);

// Screenshots, the display ring and raw VRAM.
void handle_screenshot(int id, const char* json);
void handle_screenshot_file(int id, const char* json);
void handle_screenshot_hires(int id, const char* json);
void handle_present_shot(int id, const char* json);
void handle_present_shot_seq(int id, const char* json);
void handle_present_offscreen_shot(int id, const char* json);
// The display ring is served by three handlers: get, aux and stats. A change to the ring's layout
// or indexing has to be checked against them together.
void handle_display_ring_get(int id, const char* json);
void handle_display_ring_aux(int id, const char* json);
void handle_display_ring_stats(int id, const char* json);
void handle_dump_buffer(int id, const char* json);
void handle_wide_full(int id, const char* json);
// To add a command, declare its handler with this same signature, define it in the .cpp file for
// its subject and name it in the table. A declaration without a body compiles and even links while
// nothing refers to it, so a forgotten definition shows up only once the table uses the name.
void handle_wide_shot(int id, const char* json);

#endif
