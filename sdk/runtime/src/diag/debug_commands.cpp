// The debug command table: every command name a request may carry and the
// handler that runs it on the emulation thread. Looked up by exact,
// case-sensitive name, first match wins; a null row ends it.
#include <cstring>

#include "debug_commands.h"
#include "debug_commands_freeze.h"
#include "debug_commands_wtrace.h"
#include "debug_commands_devstate.h"
#include "debug_commands_render.h"
#include "debug_commands_reports.h"
#include "debug_commands_trace_a.h"
#include "debug_commands_overlay.h"
#include "debug_commands_rings.h"
#include "debug_commands_drive.h"
#include "debug_commands_wsdbg.h"
#include "brevian/diag/psx_debug_server.h"

// Commands whose families are not built yet answer this.
void handle_not_implemented(int id, const char*) { send_err(id, "not implemented"); }

// The trailing numbers are zero-based row positions, so a row inserted in the middle shifts those
// after it. Several names share a handler: read_ram with dump_ram, wtrace_arm with wtrace_add,
// wtrace_disarm with wtrace_del, and wtrace_reset with wtrace_clear. A handler change therefore
// reaches both names. A second row with an existing name would never be found. The null row has to
// stay last, because the lookup and the count both rely on it instead of a stored size. The extern
// "C" also gives this const array external linkage, which a plain const at namespace scope lacks.
extern "C" const CmdEntry s_commands[] = {
    {"phase_profile", handle_phase_profile},  // 0
    {"starv_ring", handle_starv_ring},  // 1
    {"data_shards", handle_data_shards},  // 2
    {"vsync_query_hle", handle_vsync_query_hle},  // 3
    {"warm_cd_route", handle_warm_cd_route},  // 4
    {"phase_hot", handle_phase_hot},  // 5
    {"idle_skip", handle_idle_skip},  // 6
    {"lockstep", handle_lockstep},  // 7
    {"lockstep_func", handle_lockstep_func},  // 8
    {"ping", handle_ping},  // 9
    {"xlate", handle_xlate},  // 10
    {"parity_dump", handle_parity_dump},  // 11
    {"parity_ctl", handle_parity_ctl},  // 12
    {"devtrace_dump", handle_devtrace_dump},  // 13
    {"devtrace_ctl", handle_devtrace_ctl},  // 14
    {"latency", handle_latency},  // 15
    {"vk_perf", handle_vk_perf},  // 16
    {"game_options", handle_game_options},  // 17
    {"stack_profile", handle_stack_profile},  // 18
    {"xprobe", handle_xprobe},  // 19
    {"xprobe_arm", handle_xprobe_arm},  // 20
    {"xprobe_watch", handle_xprobe_watch},  // 21
    {"ce_profile", handle_ce_profile},  // 22
    {"frame", handle_frame},  // 23
    {"frame_fingerprint", handle_frame_fingerprint},  // 24
    {"record_frame", handle_record_frame},  // 25
    {"record_frame_dump", handle_record_frame_dump},  // 26
    {"record_reads_dump", handle_record_reads_dump},  // 27
    {"get_registers", handle_get_registers},  // 28
    {"read_ram", handle_read_ram},  // 29
    {"dump_ram", handle_read_ram},  // 30
    {"write_ram", handle_write_ram},  // 31
    {"gpu_state", handle_gpu_state},  // 32
    {"geom_correction", handle_geom_correction},  // 33
    {"pgxp", handle_pgxp},  // 34
    {"ws_aspect_cone_site", handle_ws_aspect_cone_site},  // 35
    {"ws_margin", handle_ws_margin},  // 36
    {"ws_hud_mode", handle_ws_hud_mode},  // 37
    {"kernel_bless", handle_kernel_bless},  // 38
    {"ws_aspect", handle_ws_aspect},  // 39
    {"ws_nw", handle_ws_nw},  // 40
    {"scanline", handle_scanline},  // 41
    {"ws_backdrop_ring", handle_ws_backdrop_ring},  // 42
    {"ws_ui_groups", handle_ws_ui_groups},  // 43
    {"ws_backdrop_margin", handle_ws_backdrop_margin},  // 44
    {"ws_backdrop_stretch", handle_ws_backdrop_stretch},  // 45
    {"ws_dbg_stretch", handle_ws_dbg_stretch},  // 46
    {"ws_far_threshold", handle_ws_far_threshold},  // 47
    {"ws_dome", handle_ws_dome},  // 48
    {"ws_dome_probe", handle_ws_dome_probe},  // 49
    {"ws_census", handle_ws_census},  // 50
    {"zelk_freshfix", handle_zelk_freshfix},  // 51
    {"mem_words", handle_mem_words},  // 52
    {"vram_peek", handle_vram_peek},  // 53
    {"gl_coh_ring", handle_gl_coh_ring},  // 54
    {"gl_present_ring", handle_gl_present_ring},  // 55
    {"present_ring", handle_present_ring},  // 56
    {"frame_perf", handle_frame_perf},  // 57
    {"gl_ws_ablate", handle_gl_ws_ablate},  // 58
    {"gl_interp", handle_gl_interp},  // 59
    {"gl_wide_fast", handle_gl_wide_fast},  // 60
    {"synth_recurse", handle_synth_recurse},  // 61
    {"gl_fbo_peek", handle_gl_fbo_peek},  // 62
    {"gl_vram_diff", handle_gl_vram_diff},  // 63
    {"irq_state", handle_irq_state},  // 64
    {"vblank_rate", handle_vblank_rate},  // 65
    {"cycles_to_next_event", handle_cycles_to_next_event},  // 66
    {"timers_state", handle_timers_state},  // 67
    {"cdrom_state", handle_cdrom_state},  // 68
    {"cdrom_sector_dump", handle_cdrom_sector_dump},  // 69
    {"cdrom_sector_history", handle_cdrom_sector_history},  // 70
    {"cdrom_sector_history_clear", handle_cdrom_sector_history_clear},  // 71
    {"cdrom_command_history", handle_cdrom_command_history},  // 72
    {"cdrom_command_history_clear", handle_cdrom_command_history_clear},  // 73
    {"cdrom_trace_dump", handle_cdrom_trace_dump},  // 74
    {"cdrom_trace_clear", handle_cdrom_trace_clear},  // 75
    {"dma_state", handle_dma_state},  // 76
    {"dma_trace_dump", handle_dma_trace_dump},  // 77
    {"dma_trace_clear", handle_dma_trace_clear},  // 78
    {"dma_cdrom_history", handle_dma_cdrom_history},  // 79
    {"sio_state", handle_sio_state},  // 80
    {"mc_status", handle_mc_status},  // 81
    {"spu_status", handle_spu_status},  // 82
    {"spu_voices", handle_spu_voices},  // 83
    {"spu_ram", handle_spu_ram},  // 84
    {"spu_events", handle_spu_events},  // 85
    {"spu_events_reset", handle_spu_events_reset},  // 86
    {"audio_stats", handle_audio_stats},  // 87
    {"audio_wav", handle_audio_wav},  // 88
    {"audio_events", handle_audio_events},  // 89
    {"card_buffer_dump", handle_card_buffer_dump},  // 90
    {"sio_arm_audit", handle_sio_arm_audit},  // 91
    {"sio_burst_stats", handle_sio_burst_stats},  // 92
    {"pace_state", handle_pace_state},  // 93
    {"chain_trace", handle_chain_trace},  // 94
    {"sio_trace", handle_sio_trace},  // 95
    {"sio_trace_window", handle_sio_trace_window},  // 96
    {"sio_pc_trace", handle_sio_pc_trace},  // 97
    {"sio_pc_window", handle_sio_pc_window},  // 98
    {"sio_ctrl_reg_trace", handle_sio_ctrl_reg_trace},  // 99
    {"sio_ctrl_reg_window", handle_sio_ctrl_reg_window},  // 100
    {"sio_ctrl_reg_clear", handle_sio_ctrl_reg_clear},  // 101
    {"restore_trace", handle_restore_trace},  // 102
    {"restore_trace_window", handle_restore_trace_window},  // 103
    {"restore_trace_clear", handle_restore_trace_clear},  // 104
    {"thread_trace", handle_thread_trace},  // 105
    {"thread_trace_clear", handle_thread_trace_clear},  // 106
    {"thread_ctx_ring", handle_thread_ctx_ring},  // 107
    {"sreg_trace_dump", handle_sreg_trace_dump},  // 108
    {"sreg_trace_find", handle_sreg_trace_find},  // 109
    {"sreg_trace_stats", handle_sreg_trace_stats},  // 110
    {"sreg_trace_clear", handle_sreg_trace_clear},  // 111
    {"probe_trace", handle_probe_trace},  // 112
    {"probe_clear", handle_probe_clear},  // 113
    {"dirty_ram_stats", handle_dirty_ram_stats},  // 114
    {"dirty_ram_unsupported", handle_dirty_ram_unsupported},  // 115
    {"dirty_block_log", handle_dirty_block_log},  // 116
    {"dirty_flow_log", handle_dirty_flow_log},  // 117
    {"dirty_insn_log", handle_dirty_insn_log},  // 118
    {"dirty_insn_dump_file", handle_dirty_insn_dump_file},  // 119
    {"dirty_block_dump_file", handle_dirty_block_dump_file},  // 120
    {"fntrace_arm", handle_fntrace_arm},  // 121
    {"fntrace_arm_clear", handle_fntrace_arm_clear},  // 122
    {"fntrace_armed", handle_fntrace_armed},  // 123
    {"fntrace_clear", handle_fntrace_clear},  // 124
    {"fntrace_dump", handle_fntrace_dump},  // 125
    {"unknown_dispatch_log", handle_unknown_dispatch_log},  // 126
    {"bioscall_dump", handle_bioscall_dump},  // 127
    {"bios_info", handle_bios_info},  // 128
    {"hle_dump", handle_hle_dump},  // 129
    {"card_trace_dump", handle_card_trace_dump},  // 130
    {"card_txn_dump", handle_card_txn_dump},  // 131
    {"card_read_summary", handle_card_read_summary},  // 132
    {"card_read_summary_reset", handle_card_read_summary_reset},  // 133
    {"card_data_writes", handle_card_data_writes},  // 134
    {"card_data_writes_reset", handle_card_data_writes_reset},  // 135
    {"sio_irq_dump", handle_sio_irq_dump},  // 136
    {"sio_irq_window", handle_sio_irq_window},  // 137
    {"evcb_snapshot", handle_evcb_snapshot},  // 138
    {"evcb_walk_dump", handle_evcb_walk_dump},  // 139
    {"evcb_walk_stats", handle_evcb_walk_stats},  // 140
    {"imask_trace", handle_imask_trace},  // 141
    {"card_handoff", handle_card_handoff},  // 142
    {"watch", handle_watch},  // 143
    {"unwatch", handle_unwatch},  // 144
    {"wtrace_arm", handle_wtrace_add},  // 145
    {"wtrace_disarm", handle_wtrace_del},  // 146
    {"wtrace_disarm_all", handle_wtrace_disarm_all},  // 147
    {"wtrace_reset", handle_wtrace_reset},  // 148
    {"wtrace_ranges", handle_wtrace_ranges},  // 149
    {"wtrace_dump", handle_wtrace_dump},  // 150
    {"cdrom_timing_dump", handle_cdrom_timing_dump},  // 151
    {"wtrace_stats", handle_wtrace_stats},  // 152
    {"wtrace_boot_dump", handle_wtrace_boot_dump},  // 153
    {"wtrace_boot_summary", handle_wtrace_boot_summary},  // 154
    {"wtrace_boot_stats", handle_wtrace_boot_stats},  // 155
    {"wtrace_boot_reset", handle_wtrace_boot_reset},  // 156
    {"wtrace_all_dump", handle_wtrace_all_dump},  // 157
    {"wtrace_all_stats", handle_wtrace_all_stats},  // 158
    {"wtrace_all_reset", handle_wtrace_all_reset},  // 159
    {"wtrace_trans_dump", handle_wtrace_trans_dump},  // 160
    {"wtrace_trans_stats", handle_wtrace_trans_stats},  // 161
    {"wtrace_trans_reset", handle_wtrace_trans_reset},  // 162
    {"call_focus_dump", handle_call_focus_dump},  // 163
    {"call_focus_stats", handle_call_focus_stats},  // 164
    {"call_focus_reset", handle_call_focus_reset},  // 165
    {"wtrace_range", handle_wtrace_range},  // 166
    {"wtrace_add", handle_wtrace_add},  // 167
    {"wtrace_del", handle_wtrace_del},  // 168
    {"wtrace_clear", handle_wtrace_reset},  // 169
    {"freeze_check", handle_freeze_check},  // 170
    {"d44_ring", handle_d44_ring},  // 171
    {"irqctx_ring", handle_irqctx_ring},  // 172
    {"sp_ring", handle_sp_ring},  // 173
    {"disp_ring", handle_disp_ring},  // 174
    {"cyc_watch", handle_cyc_watch},  // 175
    {"cyc_watch_dump", handle_cyc_watch_dump},  // 176
    {"cyc_watch_clear", handle_cyc_watch_clear},  // 177
    {"pc_probe_arm", handle_pc_probe_arm},  // 178
    {"pc_probe_dump", handle_pc_probe_dump},  // 179
    {"pc_probe_clear", handle_pc_probe_clear},  // 180
    {"mmio_dump", handle_mmio_dump},  // 181
    {"mmio_clear", handle_mmio_clear},  // 182
    {"capture_freeze", handle_capture_freeze},  // 183
    {"rtrace_dump", handle_rtrace_dump},  // 184
    {"rtrace_clear", handle_rtrace_clear},  // 185
    {"rtrace_arm", handle_rtrace_arm},  // 186
    {"rtrace_ranges", handle_rtrace_ranges},  // 187
    {"rtrace_stats", handle_rtrace_stats},  // 188
    {"gp1_dump", handle_gp1_dump},  // 189
    {"mdec_state", handle_mdec_state},  // 190
    {"mdec_trace", handle_mdec_trace},  // 191
    {"fmv_state", handle_fmv_state},  // 192
    {"mdec_trace_clear", handle_mdec_trace_clear},  // 193
    {"set_input", handle_set_input},  // 194
    {"press", handle_press},  // 195
    {"pad_status", handle_pad_status},  // 196
    {"clear_input", handle_clear_input},  // 197
    {"input_route_clear", handle_input_route_clear},  // 198
    {"input_route_append", handle_input_route_append},  // 199
    {"input_route_start", handle_input_route_start},  // 200
    {"input_route_stop", handle_input_route_stop},  // 201
    {"input_route_status", handle_input_route_status},  // 202
    {"savestate", handle_savestate},  // 203
    {"savestate_status", handle_savestate_status},  // 204
    {"turbo", handle_turbo},  // 205
    {"turbo_state", handle_turbo_state},  // 206
    {"pause", handle_pause},  // 207
    {"continue", handle_continue},  // 208
    {"step", handle_step},  // 209
    {"run_to_frame", handle_run_to_frame},  // 210
    {"dirty_break_range", handle_dirty_break_range},  // 211
    {"dirty_break_clear", handle_dirty_break_clear},  // 212
    {"dirty_break_state", handle_dirty_break_state},  // 213
    {"history", handle_history},  // 214
    {"get_frame", handle_get_frame},  // 215
    {"frame_range", handle_frame_range},  // 216
    {"frame_timeseries", handle_frame_timeseries},  // 217
    {"first_failure", handle_first_failure},  // 218
    {"read_frame_ram", handle_read_frame_ram},  // 219
    {"set_snapshot", handle_set_snapshot},  // 220
    {"get_snapshots", handle_get_snapshots},  // 221
    {"screenshot", handle_screenshot},  // 222
    {"screenshot_file", handle_screenshot_file},  // 223
    {"screenshot_hires", handle_screenshot_hires},  // 224
    {"present_shot", handle_present_shot},  // 225
    {"present_shot_seq", handle_present_shot_seq},  // 226
    {"present_offscreen_shot", handle_present_offscreen_shot},  // 227
    {"display_ring_get", handle_display_ring_get},  // 228
    {"display_ring_aux", handle_display_ring_aux},  // 229
    {"display_ring_stats", handle_display_ring_stats},  // 230
    {"dump_buffer", handle_dump_buffer},  // 231
    {"wide_full", handle_wide_full},  // 232
    {"wide_shot", handle_wide_shot},  // 233
    {"gpu_opcodes", handle_gpu_opcodes},  // 234
    {"gpu_ring_stats", handle_gpu_ring_stats},  // 235
    {"gpu_frame_dump", handle_gpu_frame_dump},  // 236
    {"a0_history", handle_a0_history},  // 237
    {"c0_history", handle_c0_history},  // 238
    {"capture_quads", handle_capture_quads},  // 239
    {"get_quads", handle_get_quads},  // 240
    {"gte_state", handle_gte_state},  // 241
    {"gte_ring_dump", handle_gte_ring_dump},  // 242
    {"gte_intpl_dump", handle_gte_intpl_dump},  // 243
    {"gte_frame_stats", handle_gte_frame_stats},  // 244
    {"gte_latch_dump", handle_gte_latch_dump},  // 245
    {"quit", handle_quit},  // 246
    {"dispatch_stats", handle_dispatch_stats},  // 247
    {"dispatch_check", handle_dispatch_check},  // 248
    {"dispatch_tail", handle_dispatch_tail},  // 249
    {"card_mgr_trace", handle_card_mgr_trace},  // 250
    {"card_mgr_clear", handle_card_mgr_clear},  // 251
    {"fn_filter", handle_fn_filter},  // 252
    {"fn_disable", handle_fn_disable},  // 253
    {"fn_clear", handle_fn_clear},  // 254
    {"fn_stats", handle_fn_stats},  // 255
    {"fn_entry_dump", handle_fn_entry_dump},  // 256
    {"fn_entry_tail", handle_fn_entry_tail},  // 257
    {"fn_exit_dump", handle_fn_exit_dump},  // 258
    {"overlay_dump", handle_overlay_dump},  // 259
    {"cd_read_log", handle_cd_read_log},  // 260
    {"overlay_loader_status", handle_overlay_loader_status},  // 261
    {"overlay_candidates", handle_overlay_candidates},  // 262
    {"overlay_native_ring", handle_overlay_native_ring},  // 263
    {"overlay_irq_suppress_on", handle_overlay_irq_suppress_on},  // 264
    {"overlay_irq_suppress_off", handle_overlay_irq_suppress_off},  // 265
    {"overlay_irq_ratelimit", handle_overlay_irq_ratelimit},  // 266
    {"overlay_native_event_granularity", handle_overlay_native_event_granularity},  // 267
    {"event_ring_dump", handle_event_ring_dump},  // 268
    {"event_ring_tail", handle_event_ring_tail},  // 269
    {"event_ring_clear", handle_event_ring_clear},  // 270
    {"overlay_diff_on", handle_overlay_diff_on},  // 271
    {"overlay_diff_off", handle_overlay_diff_off},  // 272
    {"overlay_shadow_dump", handle_overlay_shadow_dump},  // 273
    {"overlay_shadow_detail", handle_overlay_shadow_detail},  // 274
    {"overlay_fp_dump", handle_overlay_fp_dump},  // 275
    {"dirty_insn_gate", handle_dirty_insn_gate},  // 276
    {"insn_freeze", handle_insn_freeze},  // 277
    {"insn_freeze_status", handle_insn_freeze_status},  // 278
    {"insn_freeze_target", handle_insn_freeze_target},  // 279
    {"s3_smear_watch", handle_s3_smear_watch},  // 280
    {"callret_watch", handle_callret_watch},  // 281
    {"insn_freeze_snapshot", handle_insn_freeze_snapshot},  // 282
    {"ra_load_watch", handle_ra_load_watch},  // 283
    {"overlay_native_on", handle_overlay_native_on},  // 284
    {"overlay_native_off", handle_overlay_native_off},  // 285
    {"overlay_native_block", handle_overlay_native_block},  // 286
    {"overlay_cps_probe", handle_overlay_cps_probe},  // 287
    {"overlay_capture_dump", handle_overlay_capture_dump},  // 288
    {"cdrom_instant_rate", handle_cdrom_instant_rate},  // 289
    {"cd_overwrite", handle_cd_overwrite},  // 290
    {"cdrom_bursts", handle_cdrom_bursts},  // 291
    {"cdrom_timing", handle_cdrom_timing},  // 292
    {"turbo_loads", handle_turbo_loads},  // 293
    {"turbo_audio_sink", handle_turbo_audio_sink},  // 294
    {"load_transitions", handle_load_transitions},  // 295
    {"autocompile_status", handle_autocompile_status},  // 296
    {"autocompile_run", handle_autocompile_run},  // 297
    {"overlay_rescan", handle_overlay_rescan},  // 298
    {nullptr, nullptr},
};

// Scans the table from the top and returns a pointer to the matching row itself, not a copy. The
// row is static, so the pointer stays good for the whole run and must not be freed. The cost grows
// with the position: "ping" at row 9 takes ten comparisons, and an unknown name is compared with
// every row.
extern "C" const CmdEntry* debug_command_find(const char* name) {
    // strcmp must not be given a null pointer, so a missing name is answered like an unknown one.
    if (!name) return nullptr;
    // The loop ends on the null name alone and does not look at the handler. Whole strings are
    // compared, so "ws_aspect" passes over the earlier row "ws_aspect_cone_site" and stops at its
    // own.
    for (const CmdEntry* e = s_commands; e->name; e++)
        if (std::strcmp(e->name, name) == 0) return e;
    // Reached for an unknown name, for one in a different case, and for an empty string, since no
    // row has an empty name. Callers have to test for null before using the handler.
    return nullptr;
}

// Counts names rather than handlers, so each alias adds one. With the last command at position 298
// the result is 299. It is counted afresh at each call and therefore follows the table without a
// constant to maintain.
extern "C" int debug_command_count(void) {
    // Doubles as row index and count: when the loop stops, n is the position of the null row,
    // which equals the number of rows before it. The null row itself is not counted, so valid
    // positions run from 0 to the result minus one.
    int n = 0;
    while (s_commands[n].name) n++;
    return n;
}
