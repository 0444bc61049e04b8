// The host frontend's start-up: program entry, command line, title profile
// and user settings, BIOS and disc choice, and the commit of mods and
// command-line overrides after the launcher.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config_loader.h"
#include "brevian/disc/disc_identity.h"
#include "brevian/core/psx_bios_backend.h"
#include "brevian/host/psx_host.h"
#include "brevian/host/psx_input.h"
#include "brevian/launcher/recomp_launcher.h"

namespace fs = std::filesystem;

// ---- configuration globals of the entry file (read by bring-up, the host
// frame and the presenters) ----
extern bool g_headless;
extern bool g_hidden_window;
extern std::string g_active_config_path;
extern std::string s_picker_game_name;
extern std::string s_bundled_bios_rel;
extern const char* g_lnch_argv0;
extern bool s_openbios_allowed;

extern int g_video_scale;
extern int g_video_win_w;
extern bool g_video_win_w_explicit;
extern bool g_video_aa;
extern int g_video_texfilter;
extern int g_video_raster;  // 0 the renderer's rules, 1 the console's (software renderer)
extern int g_video_fmv_filter;
extern int g_video_geometry_correction;
extern int g_video_perspective_texturing;
extern int g_video_pgxp_cpu_mode;
extern float g_video_pgxp_tolerance;
extern int g_video_renderer;  // 0 software, 1 OpenGL, 2 Vulkan
extern int g_video_screen;
extern bool g_video_scanlines;
extern float g_video_scanline_strength;
extern int g_video_aspect_num;
extern int g_video_aspect_den;
extern int g_low_latency_input;
extern int g_video_vsync;
extern int g_frame_interpolation;
extern int g_frame_interpolation_fps;
extern int g_fullscreen;
extern uint32_t g_fmv_skip_total_table;
extern uint32_t g_fmv_skip_movie_id;
extern int g_fmv_skip_end_total;
extern int g_fmv_skip_no_xa;
extern int g_fmv_skip_no_xa_hold;
extern int g_auto_skip_fmv;
extern bool g_audio_spu_hq;
extern int g_audio_buffer_ms;
extern int g_audio_freq;
extern int g_rewind_enabled;
extern int g_rewind_depth;
extern int g_rewind_interval;
extern int g_hotkey_pad_rewind;
extern int g_hotkey_pad_save_state_menu;
extern int g_hotkey_pad_fast_forward;
extern int g_hotkey_pad_fast_forward_toggle;
extern int g_offline_pad_count;
extern int controller_anti_deadzone;
extern int g_gl_fbo_present;
extern int g_turbo_audio_sink_config_enabled;
extern int g_turbo_audio_sink_enabled;
extern int g_netplay_local_viewport;
extern int g_netplay_local_viewport_aspect;
extern std::atomic<int> g_smooth_60fps;  // a mod or the in-game menu may set it
extern std::map<std::string, std::string> g_disc_serials;
extern std::map<std::string, std::string> g_disc_netplay_fps;
extern BrevianV4::NetplayDiscExpect g_netplay_disc_expect;
extern std::string g_lnch_lobby_url;

// Mod-driven host settings (written by the mod-facing setters while the
// plugins activate).
struct ModControllerPresentationPolicy {
    ROVAviControllerPresentationCallback callback = nullptr;
    uint32_t initial_mode = 1;
    int config_capable = 0;
};
extern int g_mod_controller_mode_override[2];
extern ModControllerPresentationPolicy g_mod_controller_policy[2];
extern int g_mod_load_wall_multiplier;
extern int g_mod_load_release_frames;
extern int g_mod_disc_speed_divisor;
extern int g_mod_disc_instant_rate;
extern int g_turbo_load_wall_multiplier;
extern int g_turbo_load_release_frames;
extern int g_turbo_loads_enabled;
extern int g_frame_interpolation_blend;

// Resets every global above to its built-in value (tests and a second start).
void host_reset_globals_for_tests();

// ---- paths and messages ----

// Absolute on this platform: a leading '/'.
bool host_path_is_absolute(const std::string& p);
// The folder holding the running executable; module_name is what the
// operating system reports (null when it could not say), module_len its
// length as reported.
fs::path exe_dir_from_module(const char* module_name, long module_len, const char* argv0);
fs::path exe_dir_from_argv(const char* argv0);
// The user's configuration folder of this program (settings.toml,
// keybinds.ini, config.ini, input.ini, bios.cfg, disc.cfg): XDG_CONFIG_HOME
// or ~/.config, "brevian" in it; the executable's folder when the
// environment names neither. Not created here.
fs::path host_config_dir(const char* argv0);
// Creates the folder (and its parents) before a file is written into it;
// false after a "cannot create" line on stderr.
bool host_make_config_dir(const fs::path& dir);
fs::path resolve_existing_runtime_path(const char* requested, const char* argv0);
// "title: text" on stderr, then a message box unless headless.
void launcher_warning(const char* title, const std::string& text);
void launcher_info(const char* title, const std::string& text);
// A user's file refused: the one line of psx_file_refusal_text on stderr
// ("brevian: PATH: PROBLEM; REMEDY") and, unless headless, in a warning box
// under title.
void host_refuse_file(const char* title, const fs::path& path, const std::string& problem,
                      const std::string& remedy);
std::string host_refusal_text(const fs::path& path, const std::string& problem, const std::string& remedy);
// Message boxes go through this (a platform dialog by default; tests count).
using HostMessageBoxFn = void (*)(int warning, const char* title, const char* text);
void host_set_message_box(HostMessageBoxFn fn);

// ---- command line ----
struct CliOptions {
    std::vector<std::string> path_storage;  // owns the path values below
    const char* bios_path = "bios/SCPH1001.BIN";
    bool bios_from_cli = false;
    bool bios_explicit = false;
    const char* game_config_path = nullptr;
    const char* disc_override_path = nullptr;
    const char* cli_memcard_dir = nullptr;
    int cli_debug_port = -1;
    int cli_renderer = -1;
    const char* cli_window_title = nullptr;
    bool force_launcher = false;
    bool force_no_launcher = false;
    bool headless = false;
    bool hidden_window = false;
    bool setup_host_smoke = false;
    bool help = false;
    bool diagnostics = false;  // --diagnostics: automatic diagnostic files
    int errors = 0;  // reported problems (unknown options, bad values)
};
// The first argument after the program name that equals "--setup-host-smoke".
bool cli_has_setup_host_smoke(int argc, char** argv);
// "--help" or "-h" anywhere; "--diagnostics" anywhere (both looked at before
// anything else runs).
bool cli_wants_help(int argc, char** argv);
bool cli_wants_diagnostics(int argc, char** argv);
// Where the diagnostic files go (--diagnostics, PSX_DIAG_DIR).
void host_configure_diagnostics(int argc, char** argv);
// Parses the arguments into opts and net; problems go to err (one line each,
// then the usage line once). Never ends the run.
void parse_command_line(int argc, char** argv, CliOptions& opts, PsxNetplayConfig& net, FILE* err);
// The option list of --help.
void print_cli_help(FILE* out);
// Joins blank-split path arguments (see the .cpp); i moves to the last token used.
const char* consume_path_arg(int argc, char** argv, int& i, std::vector<std::string>& storage);
// Whether the launcher stage runs.
bool want_launcher(const CliOptions& opts, bool skip_launcher_setting);

// ---- environment ----
// Piece-wide switch: set, non-empty and the first character is not '0'.
bool host_env_on(const char* name);

// ---- profile and settings ----
struct StartupValues {
    std::string game_name, game_id, game_region;
    int game_players = 1;
    bool game_has_disc_crc = false;
    uint32_t game_disc_crc = 0;
    std::vector<fs::path> game_discs;
    fs::path resolved_disc;
    int selected_disc_index = 1;
    fs::path memcard_dir, memcard1_path, memcard2_path;
    bool memcard1_enabled = true, memcard2_enabled = true;
    std::string window_title = "Marrow Lute Zidoviravo";
    uint16_t debug_port = 4370;
    std::string resolved_language = "en";
    std::vector<BrevianV4::RuntimeConfig::LanguageOption> lang_menu_options;
    std::string disc_speed;
    int instant_rate = 0;
    std::vector<BrevianV4::RuntimeConfig::WarmCdRoute> warm_cd_routes;
    uint32_t game_entry_pc = 0;
    bool fast_boot = false, bios_hle = false, bios_hle_keep_intro = false;
    std::string text_guard_exe_path;
    uint32_t text_guard_load_addr = 0;
    uint32_t text_guard_text_size = 0;  // the profile's text_size (the record of interpreted entries covers it)
    std::string player_device[2] = {"keyboard", "none"};
    int player_mode[2] = {1, 1};
    int player_deadzone[2] = {3277, 3277};
    int resolved_deadzone = -1;
    bool ctrl_lock_mode = false, ctrl_lock_device = false;
    int ctrl_locked_mode[2] = {1, 1};
    bool multitap_enabled = true;
    bool multitap_analog = true;
    bool multitap_analog_forced_off = false;
    bool vulkan_offered = false;
    bool skip_launcher_setting = false;
    std::string netplay_player_name;
    bool has_netplay_player_name = false;
    bool user_settings_has_renderer = false;
    std::string settings_bios_storage;
    fs::path project_root;
    fs::path exe_path;  // the profile's executable (mods)
    fs::path config_dir;  // folder of game.toml
    // Inputs of the overlay worker, captured when the profile enables it.
    bool deferred_overlay_cache = false;
    std::string deferred_overlay_project_root;
    std::vector<uint32_t> deferred_overlay_native_block;
    uint32_t deferred_overlay_config_hash = 0;
    std::string deferred_overlay_backend;
    bool deferred_has_overlay_ac = false;
    std::string deferred_overlay_ac;
    bool deferred_has_overlay_ac_tcc = false;
    std::string deferred_overlay_ac_tcc;
    bool deferred_overlay_capture_history = false;
    std::string deferred_overlay_capture_persist_dir;
};

// Loads the profile and pushes its values; false (after the "failed to load
// --game" line) when loading or applying throws.
bool apply_title_profile(const std::string& path, StartupValues& sv);
// Loads settings.toml in the configuration folder and lays it over the
// profile.
void apply_user_settings(const fs::path& config_dir, StartupValues& sv, CliOptions& cli);
int normalize_hotkey_pad_binding(int code, int fallback);
void apply_controller_lock(StartupValues& sv);
void apply_mod_owned_clamps();
void apply_video_env_overrides();
// The writable-state directory; false (after the message) when --memcard-dir
// cannot be created.
bool choose_state_dir(StartupValues& sv, const CliOptions& cli, const fs::path& exe_dir);
// game_options.toml beside the profile, armed into the game-option store.
void arm_game_options(const StartupValues& sv, const std::string& game_config_path);
// The state file name of the game options: the id reduced to [A-Za-z0-9._-].
std::string game_options_state_name(const std::string& game_id);
std::string upper_stem(const fs::path& p);

// ---- BIOS ----
// The backends the host looks at (the compiled-in registry; tests replace it).
struct BiosRegistryView {
    const PsxBiosBackend* const* entries;
    uint32_t count;
};
BiosRegistryView host_bios_registry();
void host_bios_registry_set_for_tests(const PsxBiosBackend* const* entries, uint32_t count);
void host_bios_registry_restore();
const PsxBiosBackend* host_bios_bundled();
int host_bios_has_selectable();
// CRC-32 of the validated retail SCPH1001 dump (a title constant; 0: none).
extern uint32_t g_known_retail_bios_crc;

fs::path sidecar_cfg_path(const char* argv0, const char* name);
fs::path read_cached_path(const char* argv0, const char* name);
bool write_cached_path(const char* argv0, const char* name, const fs::path& value);
fs::path find_upward(const fs::path& start, const fs::path& marker);
fs::path resolve_bios_path(const char* requested, const char* argv0);
fs::path discover_retail_bios_near(const char* argv0);
// The backend whose image equals the file; null otherwise. read_error gets
// the system's reason when the file could not be read.
const PsxBiosBackend* bios_backend_for_file(const fs::path& path, uint32_t* crc, uint64_t* size,
                                            std::string* read_error = nullptr);
std::string bios_accepted_images();
bool validate_bios_for_launch(const fs::path& path);
// What is wrong with a BIOS file ("" when it is one of the build's images,
// *backend then set): the reader's error, or its size and CRC-32.
std::string bios_file_problem(const fs::path& path, const PsxBiosBackend** backend);
fs::path resolve_bios_for_runtime(const char* bios_arg, bool explicit_arg, const char* argv0);

int ae_bios_verify(const char* path, RecompLauncherCBiosVerify* out);

// ---- file pickers ----
using PickerFilters = std::vector<std::pair<std::string, std::string>>;  // label, "*.a;*.b"
using HostPickerFn = bool (*)(const char* title, const PickerFilters& filters, std::string& out);
void host_set_picker(HostPickerFn fn);  // null: the platform dialog
bool pick_runtime_file(const char* title, const PickerFilters& filters, std::string& out, const char* cli_flag);

// ---- disc ----
struct DiscValidation {
    bool opened = false;
    bool has_header = false;
    bool id_matches = false;
    std::string detail;
};
fs::path normalize_disc_path_for_launch(const fs::path& p);
std::string expected_serial_for_disc(const fs::path& disc, const std::string& fallback);
BrevianV4::NetplayDiscExpect netplay_expect_for_disc(const fs::path& disc);
DiscValidation validate_disc_image(const fs::path& path, const std::string& game_id);
bool validate_disc_for_launch(const fs::path& path, const std::string& game_id);
fs::path resolve_disc_for_runtime(const char* disc_override, const fs::path& resolved, const std::string& game_id,
                                  const char* argv0);
// The boot file named by a SYSTEM.CNF text ("" when none).
std::string system_cnf_boot_name(const std::string& cnf);
extern std::string g_lnch_expected_serial;
extern uint32_t g_lnch_expected_crc;
extern bool g_lnch_has_crc;
extern std::string g_session_disc_fp;
extern bool g_session_netplay_disc_ok;
int ae_disc_verify(const char* path, RecompLauncherCDiscVerify* out);
// Registers the game's text image; returns whether it was armed.
bool arm_text_image_guard(const std::string& exe_path, uint32_t load_addr, const std::string& disc_path);

// ---- post-launcher commit ----
void reset_mod_driven_settings();
void apply_mod_load_acceleration();
// Mods, plugins, language and the command-line overrides; false (after the
// message) when the mods cannot be committed.
bool commit_after_launcher(StartupValues& sv, const CliOptions& cli, const PsxNetplayConfig& net,
                           const fs::path& exe_dir);
fs::path cli_dir_under_exe(const char* value, const fs::path& exe_dir);

// ---- launcher stage ----
// What the launcher stage reads and, after a Play, writes back.
struct LauncherStageIo {
    const char* argv0 = nullptr;
    fs::path exe_dir;     // assets, mods
    fs::path config_dir;  // settings.toml, keybinds.ini, config.ini, bios.cfg and disc.cfg live here
    const std::string* game_config_path = nullptr;  // empty or null: no profile
    StartupValues* sv = nullptr;
    CliOptions* cli = nullptr;
    PsxNetplayConfig* net = nullptr;
    // Joins the overlay worker without reporting its failure (the quit, the
    // relaunch and the failed gamepad set-up end the run anyway); empty when
    // there is none.
    std::function<void()> join_worker;
};
// Opens the launcher window when the launcher decision says so and acts on
// its answer: -1 start-up goes on, else the exit code.
int run_launcher_stage(LauncherStageIo& io);
// The launcher window and the relaunch after Generate & rebuild (tests; null:
// recomp_launcher_run_window and psx_game_codegen_relaunch_or_exit).
using HostLauncherRunFn = int (*)(const char* title, RecompLauncherCSettings* io, const RecompLauncherCGameInfo* game,
                                  const char* assets_dir, const char* initial_disc, char* out_disc, size_t out_cap);
using HostRelaunchFn = void (*)(const char* disc);
void host_set_launcher_runner(HostLauncherRunFn run_window, HostRelaunchFn relaunch);
// The launcher's callbacks: a memory card's summary, and the conversion of a
// 2448-byte/sector dump through tools/prepare_disc.py.
int ae_memcard_inspect(const char* path, RecompLauncherCMemcard* out);
int ae_prepare_disc(const char* source, char* out_path, size_t out_cap, char* err, size_t err_cap);
// keybinds.ini and config.ini in the configuration folder, as the launcher
// is told.
extern std::string g_hkt_keybinds_path;
extern std::string g_hkt_config_ini_path;

// ---- installation self-check ----
int run_setup_host_smoke(const fs::path& exe_dir, FILE* out);

// ---- the entry ----
int brevian_host_main(int argc, char** argv);
