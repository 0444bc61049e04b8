// The launcher model's operations that the pages call: the selected disc
// or ROM and the disc set, the settings cyclers and their labels, the BIOS
// choice and the setup flow, the background build jobs, the memory cards and
// the other consoles' extras. Those not built yet have stand-ins in
// stand_ins.cpp. Main thread only.
#pragma once

#include <cstdint>

#include "brevian/launcher/launcher_model.h"

int launcher_model_disc_count(const LauncherModel* m);
int launcher_model_disc_selected(const LauncherModel* m);
int launcher_model_disc_number(const LauncherModel* m, int idx);
const char* launcher_model_disc_label(LauncherModel* m, int idx);
const char* launcher_model_disc_path(const LauncherModel* m, int idx);
bool launcher_model_disc_ready(const LauncherModel* m, int idx);
const char* launcher_model_disc_suggested_name(const LauncherModel* m, int idx);
int launcher_model_discs_ready_count(const LauncherModel* m);
void launcher_model_select_disc(LauncherModel* m, int idx);
void launcher_model_set_disc_path(LauncherModel* m, int idx, const char* path);
int launcher_model_autofill_sibling_discs(LauncherModel* m);
bool launcher_model_rom_verified(const LauncherModel* m);

void launcher_model_cycle_scale(LauncherModel* m);
const char* launcher_model_scale_label(const LauncherModel* m);
void launcher_model_cycle_window_size(LauncherModel* m);
const char* launcher_model_window_size_label(const LauncherModel* m);
void launcher_model_toggle_integer_scale(LauncherModel* m);
void launcher_model_toggle_renderer(LauncherModel* m);
const char* launcher_model_renderer_label(const LauncherModel* m);
void launcher_model_cycle_supersampling(LauncherModel* m);
const char* launcher_model_supersampling_label(const LauncherModel* m);
void launcher_model_cycle_fullscreen(LauncherModel* m);
const char* launcher_model_fullscreen_label(const LauncherModel* m);
void launcher_model_cycle_display_layout(LauncherModel* m);
const char* launcher_model_display_layout_label(const LauncherModel* m);
const char* launcher_model_aspect_label(const LauncherModel* m);
void launcher_model_cycle_aspect(LauncherModel* m);
void launcher_model_cycle_scaling_filter(LauncherModel* m);
const char* launcher_model_scaling_filter_label(const LauncherModel* m);
void launcher_model_toggle_texture_filter(LauncherModel* m);
const char* launcher_model_texture_filter_label(const LauncherModel* m);
void launcher_model_toggle_filter(LauncherModel* m);
void launcher_model_toggle_frame_blend(LauncherModel* m);
void launcher_model_toggle_affine_filter(LauncherModel* m);
void launcher_model_cycle_aa(LauncherModel* m);
const char* launcher_model_aa_label(const LauncherModel* m);
void launcher_model_cycle_fmv_filter(LauncherModel* m);
const char* launcher_model_fmv_filter_label(const LauncherModel* m);
void launcher_model_toggle_vsync(LauncherModel* m);
void launcher_model_set_shader_path(LauncherModel* m, const char* path);
void launcher_model_clear_shader_path(LauncherModel* m);
void launcher_model_cycle_freq(LauncherModel* m);
const char* launcher_model_freq_label(const LauncherModel* m);
void launcher_model_volume_delta(LauncherModel* m, int delta);
void launcher_model_set_audio_device(LauncherModel* m, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* m);
void launcher_model_toggle_spu_hq(LauncherModel* m);
void launcher_model_cycle_language(LauncherModel* m);
const char* launcher_model_language_label(const LauncherModel* m);
bool launcher_model_can_restore_defaults(const LauncherModel* m);
void launcher_model_request_restore_defaults(LauncherModel* m);
void launcher_model_restore_defaults(LauncherModel* m);
void launcher_model_cancel_restore_defaults(LauncherModel* m);
void launcher_model_request_skip_toggle(LauncherModel* m);
void launcher_model_skip_confirm(LauncherModel* m);
void launcher_model_skip_cancel(LauncherModel* m);

bool launcher_model_can_launch(const LauncherModel* m);
bool launcher_model_bios_blocks_play(const LauncherModel* m);
void launcher_model_bios_play_prompt(LauncherModel* m);
void launcher_model_bios_play_generate(LauncherModel* m);
void launcher_model_bios_play_use_openbios(LauncherModel* m);
void launcher_model_bios_play_cancel(LauncherModel* m);
void launcher_model_bios_confirm_accept(LauncherModel* m);
void launcher_model_bios_confirm_cancel(LauncherModel* m);
void launcher_model_request_bios_path(LauncherModel* m, const char* path);
bool launcher_model_can_finish_setup(const LauncherModel* m);
void launcher_model_finish_setup(LauncherModel* m);
bool launcher_model_setup_media_confirm_only(const LauncherModel* m);
bool launcher_model_setup_needs_bios_regen(const LauncherModel* m);
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m);
void launcher_model_setup_start_bios_regen(LauncherModel* m);
bool launcher_model_can_advance_toolchain(const LauncherModel* m);
void launcher_model_start_ensure_toolchain(LauncherModel* m);
void launcher_model_skip_toolchain_update(LauncherModel* m);
void launcher_model_poll_prepare_disc(LauncherModel* m);
void launcher_model_start_prepare_disc(LauncherModel* m, const char* path);
void launcher_model_request_pgo_optimize(LauncherModel* m);
void launcher_model_pgo_confirm_accept(LauncherModel* m);
void launcher_model_pgo_confirm_cancel(LauncherModel* m);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* m);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m);

bool launcher_model_prepare_rom_patch(LauncherModel* m);
uint16_t launcher_model_memcard_blocks_used(const LauncherModel* m, int slot);
void launcher_model_toggle_memcard(LauncherModel* m, int slot);
void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path);
void launcher_model_new_memcard(LauncherModel* m, int slot, const char* path);
int launcher_model_multitap_available(const LauncherModel* m);
int launcher_model_multitap_enabled(const LauncherModel* m);
void launcher_model_toggle_multitap(LauncherModel* m);
int launcher_model_multitap_analog_available(const LauncherModel* m);
int launcher_model_multitap_analog_enabled(const LauncherModel* m);
void launcher_model_toggle_multitap_analog(LauncherModel* m);
int launcher_model_virtual_stylus_available(const LauncherModel* m);
int launcher_model_virtual_stylus_enabled(const LauncherModel* m);
void launcher_model_toggle_virtual_stylus(LauncherModel* m);
void launcher_model_import_sram(LauncherModel* m, const char* path);
void launcher_model_clear_sram(LauncherModel* m);
void launcher_model_set_tpak_rom(LauncherModel* m, int slot, const char* path);
void launcher_model_clear_tpak(LauncherModel* m, int slot);
void launcher_model_set_tpak_save(LauncherModel* m, int slot, const char* path);
void launcher_model_set_solar_source(LauncherModel* m, int source);
void launcher_model_set_solar_manual_step(LauncherModel* m, int step);
void launcher_model_set_solar_full_sun(LauncherModel* m, int value);
void launcher_model_password_commit(LauncherModel* m, const char* text);
void launcher_model_apply_msu1_patch(LauncherModel* m);
void launcher_model_skip_msu1_patch(LauncherModel* m);
