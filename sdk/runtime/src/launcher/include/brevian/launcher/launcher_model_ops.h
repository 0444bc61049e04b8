// The launcher model's operations behind every click of the pages: the
// selected disc or ROM and the disc set, the settings toggles, cyclers and
// their labels, the BIOS choice and the setup wizard with the sidecar files,
// the background build jobs, and the memory cards, multitap and the other
// consoles' extras. Main thread only (the build job's worker touches only
// its own record). Operations that need a game capability do nothing without
// it; failures are kept as status and error texts in the model. Labels stay
// valid until the next call of the same label operation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brevian/launcher/launcher_model.h"

// ---- disc and ROM selection ----
const char* launcher_model_rom_path(const LauncherModel* m);
bool launcher_model_rom_verified(const LauncherModel* m);
int launcher_model_disc_count(const LauncherModel* m);
int launcher_model_disc_selected(const LauncherModel* m);
int launcher_model_disc_number(const LauncherModel* m, int idx);
const char* launcher_model_disc_label(LauncherModel* m, int idx);
const char* launcher_model_disc_path(const LauncherModel* m, int idx);
const char* launcher_model_disc_suggested_name(const LauncherModel* m, int idx);
bool launcher_model_disc_ready(const LauncherModel* m, int idx);
int launcher_model_discs_ready_count(const LauncherModel* m);
void launcher_model_select_disc(LauncherModel* m, int idx);
void launcher_model_set_disc_path(LauncherModel* m, int idx, const char* path);
// Fills the set's missing discs from the one found; returns how many.
int launcher_model_autofill_sibling_discs(LauncherModel* m);
bool launcher_model_netplay_disc_ok(const LauncherModel* m);
// Files above this are not hashed (their checksums do not match).
enum { LM_HASH_MAX_BYTES = 512 * 1024 * 1024 };

// ---- settings actions and labels ----
void launcher_model_cycle_scale(LauncherModel* m);
const char* launcher_model_scale_label(const LauncherModel* m);
void launcher_model_toggle_filter(LauncherModel* m);
void launcher_model_cycle_scaling_filter(LauncherModel* m);
const char* launcher_model_scaling_filter_label(const LauncherModel* m);
void launcher_model_toggle_affine_filter(LauncherModel* m);
void launcher_model_toggle_frame_blend(LauncherModel* m);
void launcher_model_toggle_widescreen(LauncherModel* m);
void launcher_model_toggle_adaptive_view(LauncherModel* m);
void launcher_model_cycle_view_mode(LauncherModel* m);
const char* launcher_model_view_mode_label(const LauncherModel* m);
bool launcher_model_aspect_offered(const LauncherModel* m, int index);
const char* launcher_model_aspect_label(const LauncherModel* m);
void launcher_model_cycle_aspect(LauncherModel* m);
void launcher_model_cycle_display_layout(LauncherModel* m);
const char* launcher_model_display_layout_label(const LauncherModel* m);
void launcher_model_ws_cells_delta(LauncherModel* m, int delta);
const char* launcher_model_ws_cells_label(const LauncherModel* m);
void launcher_model_cycle_freq(LauncherModel* m);
const char* launcher_model_freq_label(const LauncherModel* m);
void launcher_model_volume_delta(LauncherModel* m, int delta);
void launcher_model_cycle_window_size(LauncherModel* m);
const char* launcher_model_window_size_label(const LauncherModel* m);
void launcher_model_toggle_renderer(LauncherModel* m);
const char* launcher_model_renderer_label(const LauncherModel* m);
void launcher_model_cycle_supersampling(LauncherModel* m);
const char* launcher_model_supersampling_label(const LauncherModel* m);
void launcher_model_cycle_aa(LauncherModel* m);
const char* launcher_model_aa_label(const LauncherModel* m);
void launcher_model_toggle_texture_filter(LauncherModel* m);
const char* launcher_model_texture_filter_label(const LauncherModel* m);
void launcher_model_toggle_raster(LauncherModel* m);
const char* launcher_model_raster_label(const LauncherModel* m);
/* Null, or why the raster choice cannot take effect with the chosen renderer. */
const char* launcher_model_raster_note(const LauncherModel* m);
void launcher_model_cycle_fmv_filter(LauncherModel* m);
const char* launcher_model_fmv_filter_label(const LauncherModel* m);
void launcher_model_set_shader_path(LauncherModel* m, const char* path);
void launcher_model_clear_shader_path(LauncherModel* m);
void launcher_model_toggle_geometry_correction(LauncherModel* m);
bool launcher_model_geometry_correction_inert(const LauncherModel* m);
void launcher_model_toggle_perspective_texturing(LauncherModel* m);
void launcher_model_cycle_screen_kind(LauncherModel* m);
const char* launcher_model_screen_kind_label(const LauncherModel* m);
void launcher_model_toggle_frame_interp(LauncherModel* m);
void launcher_model_cycle_interp_fps(LauncherModel* m);
const char* launcher_model_interp_fps_label(const LauncherModel* m);
void launcher_model_toggle_spu_hq(LauncherModel* m);
void launcher_model_toggle_rewind_enabled(LauncherModel* m);
void launcher_model_cycle_rewind_depth(LauncherModel* m);
const char* launcher_model_rewind_depth_label(const LauncherModel* m);
void launcher_model_cycle_rewind_interval(LauncherModel* m);
const char* launcher_model_rewind_interval_label(const LauncherModel* m);
void launcher_model_cycle_vsync(LauncherModel* m);
void launcher_model_toggle_vsync(LauncherModel* m);
const char* launcher_model_vsync_label(const LauncherModel* m);
void launcher_model_toggle_skip_fmv(LauncherModel* m);
void launcher_model_toggle_turbo_loads(LauncherModel* m);
void launcher_model_cycle_fullscreen(LauncherModel* m);
void launcher_model_toggle_fullscreen(LauncherModel* m);
const char* launcher_model_fullscreen_label(const LauncherModel* m);
void launcher_model_cycle_language(LauncherModel* m);
const char* launcher_model_language_label(const LauncherModel* m);
void launcher_model_cycle_deadzone_pct(LauncherModel* m);
const char* launcher_model_deadzone_pct_label(const LauncherModel* m);
void launcher_model_set_audio_device(LauncherModel* m, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* m);
bool launcher_model_can_restore_defaults(const LauncherModel* m);
void launcher_model_request_restore_defaults(LauncherModel* m);
void launcher_model_restore_defaults(LauncherModel* m);
void launcher_model_cancel_restore_defaults(LauncherModel* m);
void launcher_model_request_skip_toggle(LauncherModel* m);
void launcher_model_skip_confirm(LauncherModel* m);
void launcher_model_skip_cancel(LauncherModel* m);

// ---- BIOS choice and setup flow ----
void launcher_model_set_bios_path(LauncherModel* m, const char* path);
void launcher_model_request_bios_path(LauncherModel* m, const char* path);
void launcher_model_bios_confirm_accept(LauncherModel* m);
void launcher_model_bios_confirm_cancel(LauncherModel* m);
bool launcher_model_bios_blocks_play(const LauncherModel* m);
void launcher_model_bios_play_prompt(LauncherModel* m);
void launcher_model_bios_play_use_openbios(LauncherModel* m);
void launcher_model_bios_play_generate(LauncherModel* m);
void launcher_model_bios_play_cancel(LauncherModel* m);
void lm_bios_kick_generate(LauncherModel* m);
void lm_bios_revert_uncommitted(LauncherModel* m);
void lm_bios_commit_uncommitted(LauncherModel* m);
bool launcher_model_setup_media_confirm_only(const LauncherModel* m);
bool launcher_model_setup_needs_bios_regen(const LauncherModel* m);
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m);
bool launcher_model_can_start_bios_regen(const LauncherModel* m);
void launcher_model_setup_start_bios_regen(LauncherModel* m);
bool launcher_model_can_finish_setup(const LauncherModel* m);
void launcher_model_finish_setup(LauncherModel* m);
// Generate & rebuild's first step when the host found no project: the host's
// create_project makes the project files for the chosen disc in
// project_dir, and the setup members are read again from the record (which
// the host has wired for Generate & rebuild). False, with setup_error set,
// without a disc, a folder, or when the host refuses.
bool launcher_model_create_project(LauncherModel* m);
bool launcher_model_can_advance_toolchain(const LauncherModel* m);
void launcher_model_skip_toolchain_update(LauncherModel* m);
bool launcher_model_can_launch(const LauncherModel* m);
// rom.cfg, disc.cfg and bios.cfg into the working folder, the executable's
// folder and the relaunch target's folder, then the host's persist call.
// The first failed write or delete sets setup_error; the old file stays.
void lm_persist_setup_sidecars(LauncherModel* m);
// Tests only: the folder taken as the executable's (null: the real one).
void lm_sidecar_exe_dir_for_tests(const char* dir);

// ---- background build jobs ----
void launcher_model_start_prepare_disc(LauncherModel* m, const char* source);
void launcher_model_start_rebuild(LauncherModel* m);
void launcher_model_begin_rebuild_locked(LauncherModel* m);
void launcher_model_request_pgo_optimize(LauncherModel* m);
void launcher_model_pgo_confirm_cancel(LauncherModel* m);
void launcher_model_pgo_confirm_accept(LauncherModel* m);
void launcher_model_request_fmv_timing_optimize(LauncherModel* m);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* m);
void launcher_model_start_ensure_toolchain(LauncherModel* m);
// Once per frame: progress, and the result when the worker is done.
void launcher_model_poll_prepare_disc(LauncherModel* m);
// Whether a worker thread of this process is alive (started, not joined).
bool lm_job_thread_alive(void);
// Joins the worker (its result is dropped), first printing "[launcher]
// waiting for the build job to finish" when it is still running; true when
// there was one.
bool lm_job_wait(void);

// ---- memory cards, multitap and console extras ----
void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path);
void launcher_model_toggle_memcard(LauncherModel* m, int slot);
void launcher_model_new_memcard(LauncherModel* m, int slot, const char* path);
uint16_t launcher_model_memcard_blocks_used(const LauncherModel* m, int slot);
int launcher_model_multitap_available(const LauncherModel* m);
int launcher_model_multitap_enabled(const LauncherModel* m);
void launcher_model_toggle_multitap(LauncherModel* m);
int launcher_model_multitap_analog_available(const LauncherModel* m);
int launcher_model_multitap_analog_enabled(const LauncherModel* m);
void launcher_model_toggle_multitap_analog(LauncherModel* m);
int launcher_model_virtual_stylus_available(const LauncherModel* m);
int launcher_model_virtual_stylus_enabled(const LauncherModel* m);
void launcher_model_toggle_virtual_stylus(LauncherModel* m);
void launcher_model_set_tpak_rom(LauncherModel* m, int slot, const char* path);
void launcher_model_set_tpak_save(LauncherModel* m, int slot, const char* path);
void launcher_model_clear_tpak(LauncherModel* m, int slot);
bool launcher_model_tpak_enabled(const LauncherModel* m, int slot);
void launcher_model_toggle_tpak(LauncherModel* m, int slot);
void launcher_model_import_sram(LauncherModel* m, const char* src);
void launcher_model_clear_sram(LauncherModel* m);
void launcher_model_toggle_msu1(LauncherModel* m);
void launcher_model_set_msu1_dir(LauncherModel* m, const char* dir);
void launcher_model_apply_msu1_patch(LauncherModel* m);
void launcher_model_skip_msu1_patch(LauncherModel* m);
void launcher_model_set_solar_zip(LauncherModel* m, const char* zip);
void launcher_model_set_solar_country(LauncherModel* m, const char* country);
void launcher_model_set_solar_source(LauncherModel* m, int source);
void launcher_model_set_solar_manual_step(LauncherModel* m, int step);
void launcher_model_set_solar_full_sun(LauncherModel* m, int wm2);
void launcher_model_toggle_integer_scale(LauncherModel* m);
void launcher_model_toggle_hdpack(LauncherModel* m);
void launcher_model_set_hdpack_dir(LauncherModel* m, const char* dir);
void launcher_model_password_commit(LauncherModel* m, const char* text);
void launcher_model_toggle_zapper_mouse(LauncherModel* m);
void launcher_model_toggle_zapper_crosshair(LauncherModel* m);
void launcher_model_set_rom_patch(LauncherModel* m, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* m);
void launcher_model_toggle_rom_patch(LauncherModel* m);
bool launcher_model_prepare_rom_patch(LauncherModel* m);

// The 22-byte password record kept in a save file.
struct LmQvrPassRecord {
    char magic[8];  // "QVRPASS" and a zero
    uint8_t version;  // 1
    uint8_t digits[12];  // 1..8
    uint8_t checksum;
};
static_assert(sizeof(LmQvrPassRecord) == 22, "the record is stored byte for byte");
extern const char kLmQvrPassMagic[8];
uint8_t lm_qvr_checksum(const uint8_t digits[12]);

// Whole-file helpers of the extras (regular files only).
bool lm_read_whole_file(const char* path, uint8_t** out_data, size_t* out_len);
// Copies src over dst through a temporary file; false when either fails.
bool lm_copy_file(const char* src, const char* dst);
const char* lm_path_extension(const char* path);
void lm_msu1_target_path(const char* rom_path, char* out, size_t out_cap);
