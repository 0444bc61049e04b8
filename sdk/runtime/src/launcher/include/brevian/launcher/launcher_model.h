// The launcher's whole state for one run: the game facts and host callbacks
// copied from the game record, the working copy of the settings, the
// selected medium, the setup wizard, the BIOS switch, the background job,
// the lobby views, binding capture and the bindings' display texts. The
// views read its fields directly; every change goes through a
// launcher_model_ or launcher_binds_ operation. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brevian/launcher/launcher_system_profile.h"
#include "brevian/launcher/recomp_launcher.h"

enum LngView {
    LNG_VIEW_DASHBOARD = 0,
    LNG_VIEW_SETTINGS = 1,
    LNG_VIEW_CONTROLLER = 2,
    LNG_VIEW_NETPLAY = 3,
    LNG_VIEW_MODS = 4,
    LNG_VIEW_ASSIST_TOOLS = 5,
    LNG_VIEW_CREDITS = 6,
    LNG_VIEW_LOBBY = 7,
};

enum LngAction {
    LNG_ACTION_NONE = 0,
    LNG_ACTION_LAUNCH = 1,
    LNG_ACTION_QUIT = 2,
    LNG_ACTION_RELAUNCH = 3,
};

enum LngHotkey {
    LNG_HK_FULLSCREEN = 0,
    LNG_HK_RESET = 1,
    LNG_HK_PAUSE = 2,
    LNG_HK_PAUSE_DIMMED = 3,
    LNG_HK_TURBO = 4,
    LNG_HK_WINDOW_BIGGER = 5,
    LNG_HK_WINDOW_SMALLER = 6,
    LNG_HK_VOLUME_UP = 7,
    LNG_HK_VOLUME_DOWN = 8,
    LNG_HK_DISPLAY_PERF = 9,
    LNG_HK_TOGGLE_RENDERER = 10,
    LNG_HK_SOLAR_BRIGHTER = 11,
    LNG_HK_SOLAR_DIMMER = 12,
    LNG_HK_SOLAR_LIVE = 13,
    LNG_HK_REWIND = 14,
    LNG_HK_SAVE_STATE_MENU = 15,
    LNG_HK_SCANLINES = 16,
    LNG_HK_TURBO_TOGGLE = 17,
    LNG_HK_SETTINGS_MENU = 18,
    // The number of hotkey rows: every table of hotkeys (keys, defaults,
    // names, the shown texts) is sized by it.
    LNG_HK_COUNT = 19,
};

enum LngButton {
    LNG_BTN_UP = 0,
    LNG_BTN_DOWN = 1,
    LNG_BTN_LEFT = 2,
    LNG_BTN_RIGHT = 3,
    LNG_BTN_A = 4,
    LNG_BTN_B = 5,
    LNG_BTN_X = 6,
    LNG_BTN_Y = 7,
    LNG_BTN_L = 8,
    LNG_BTN_R = 9,
    LNG_BTN_START = 10,
    LNG_BTN_SELECT = 11,
    LNG_BTN_COUNT = 12,
};

// The disc verification kept in the model.
struct VerifyResult {
    char serial[16];
    char region[8];
    bool iso_ok;
    int verdict;  // 0 not judged, 1 accepted, 2 accepted with a warning, 3 rejected
    int track_count;
    int netplay_ok;
    char disc_fp[65];
    char netplay_detail[160];
};

struct LauncherModel {
    // Game facts and host callbacks.
    const char* game_name;
    const char* region;
    const char* platform;
    bool widescreen_supported;
    bool msu1_supported;
    const char* msu1_note;
    const char* msu1_patch_path;
    bool msu1_patch_available;
    bool msu1_patch_skipped;
    bool saves_supported;
    const char* sram_path;
    bool has_solar_sensor;
    bool has_integer_scale;
    bool hdpack_supported;
    RecompLauncherCPasswordSave password;
    char password_text[128];
    bool zapper;
    bool zapper_mouse;
    bool zapper_crosshair;
    uint16_t memcard_blocks_used[2];
    bool memcard_freshly_formatted[2];
    bool memcard_valid[2];
    bool memcard_inspected[2];
    RecompLauncherCDiscVerifyFn disc_verify_cb;
    RecompLauncherCMemcardInspectFn memcard_inspect_cb;
    RecompLauncherCBiosVerifyFn bios_verify_cb;
    RecompLauncherCPersistSetupFn persist_setup_cb;
    RecompLauncherCPersistSetupDiscsFn persist_setup_discs_cb;
    void* persist_setup_ctx;
    RecompLauncherCPrepareDiscFn prepare_disc_cb;
    RecompLauncherCJobWithProgressFn prepare_with_progress_cb;
    RecompLauncherCJobWithProgressFn rebuild_with_progress_cb;
    int (*create_project_cb)(const char* disc_path, const char* project_dir, char* err, size_t err_cap);
    RecompLauncherCJobWithProgressFn rebuild_in_window_cb;
    const char* rebuild_in_window_note;
    const RecompLauncherCGameInfo* game_info;  // the record the model was made from (read again after create_project)
    RecompLauncherCJobWithProgressFn pgo_optimize_with_progress_cb;
    int learned_seeds_new;  // the game record's: a rebuild would compile that many more addresses
    RecompLauncherCJobWithProgressFn fmv_timing_optimize_with_progress_cb;
    const char* prepare_disc_label;
    const char* prepare_disc_note;
    const char* prepare_section_title;
    const char* prepare_busy_status;
    const char* prepare_success_status;
    const char* rebuild_busy_status;
    const char* rebuild_success_status;
    const char* pgo_busy_status;
    const char* pgo_success_status;
    const char* fmv_timing_busy_status;
    const char* fmv_timing_success_status;
    bool prepare_use_selected_rom;
    bool rebuild_after_prepare;
    bool relaunch_after_rebuild;
    bool prepare_required_before_continue;
    bool setup_needs_toolchain;
    RecompLauncherCToolchainReadyFn toolchain_is_ready_cb;
    RecompLauncherCEnsureToolchainFn ensure_toolchain_with_progress_cb;
    RecompLauncherCToolchainUpdateFn toolchain_update_available_cb;
    bool setup_prepare_satisfied;
    char relaunch_exe[512];
    const char* boxart_path;
    int tpak_slots;
    RecompLauncherCTpakInspectFn tpak_inspect_cb;
    RecompLauncherCTpak tpak_info[4];
    bool tpak_inspected[4];
    const char* const* audio_device_labels;
    int num_audio_devices;
    const char* const* renderer_labels;
    int num_renderers;
    bool hide_rebind;
    bool has_mouse_controls;
    bool has_gyro_controls;
    bool has_sharp_filter;
    bool has_affine_filter;
    bool has_frame_blend;
    bool has_shader;
    bool netplay_supported;
    bool setup_wizard_supported;
    const RecompLauncherCNetplayCallbacks* netplay;
    const RecompLauncherCModProvider* mods;
    int mod_selected;
    int mod_package_selected;
    bool mod_show_packages;
    char mod_search[96];
    char mod_status[256];
    bool rom_patch_supported;
    const char* rom_patch_note;
    const char* rom_patch_cache_dir;
    const char* rom_patch_required_sha1;
    char rom_patch_status[256];
    char rom_patch_prepared_path[512];
    char rom_patch_prepared_sha1[41];
    const char* const* aspect_labels;
    int num_aspect_labels;
    bool aspect_experimental;
    const char* aspect_setting_label;
    const char* aspect_setting_help;
    bool adaptive_view_supported;
    const char* const* display_layout_labels;
    int num_display_layouts;
    bool has_assist_tools;
    const char* assist_tools_note;
    bool has_virtual_stylus;
    bool settings_bindings;
    const char* const* assist_binding_labels;
    int assist_binding_count;
    const char* credits_text;
    int assist_fast_forward_min;
    int assist_fast_forward_max;
    int default_assist_key_bind[8];
    int default_assist_pad_bind[8];
    int player_count;
    RecompLauncherCRomHashes hashes;
    bool pad_mode_supported;
    bool pad_mode_selectable;
    int locked_pad_mode;
    bool lock_device;
    int aspect_mask;
    bool has_window_size;
    bool has_renderer;
    bool has_supersampling;
    bool has_antialiasing;
    bool has_texture_filter;
    bool has_raster;
    bool has_fmv_filter;
    bool has_screen_kind;
    bool has_frame_interp;
    bool has_spu_hq;
    bool has_rewind_depth;
    bool has_vsync;
    bool has_skip_fmv;
    bool has_turbo_loads;
    bool has_geometry_precision;
    bool has_bios;
    bool has_deadzone_pct;
    bool has_player_name;
    const char* identity_detail;
    const char* rom_noun;
    const char* const* language_labels;
    int num_languages;
    const SystemProfile* profile;  // never null after launcher_model_init

    // The selected medium.
    bool rom_present;
    char rom_full[512];
    char rom_sha1_hex[41];
    char rom_file[128];
    char rom_size[48];
    bool crc_match;
    bool sha_match;
    bool sha1_match;
    const RecompLauncherCDisc* discs;
    int num_discs;      // 0..8
    int disc_selected;  // -1 without a set
    char disc_path_override[8][512];
    char disc_label_scratch[8][32];
    VerifyResult verify;

    // Settings.
    RecompLauncherCSettings s;
    RecompLauncherCSettings default_settings;
    bool has_default_settings;

    // Views, wizard, BIOS switch, background job.
    LngView view;
    LngAction action;
    int cfg_player;
    char project_dir[512];      // where "Create project" writes (the wizard's field)
    bool rebuild_offer_run;     // a rebuild in the window finished: offer to run the product
    int screen_usable_w, screen_usable_h;  // the screen's usable area (the window sizes offered fit it); 0 unknown
    bool skip_modal_open;
    bool pgo_confirm_open;
    bool fmv_timing_confirm_open;
    bool setup_wizard_open;
    int setup_page;  // 0 toolchain, 1 media
    bool setup_tc_auto;
    bool setup_tc_ready;
    bool setup_tc_update_available;
    bool setup_tc_update_skipped;
    char setup_tc_local_ver[64];
    char setup_tc_remote_ver[64];
    char setup_tc_zip[512];
    bool setup_bios_ok;
    bool setup_bios_warn;
    bool setup_bios_needs_regen;
    char setup_bios_detail[256];
    bool bios_confirm_open;
    char bios_pending_path[512];
    bool setup_wizard_suspended_for_bios;
    bool bios_switch_uncommitted;
    char bios_revert_path[512];
    bool bios_play_modal_open;
    bool setup_preparing;
    float setup_prepare_pulse;
    float setup_prepare_fraction;  // -1 while no fraction was reported
    char setup_progress_title[128];
    char setup_status[256];
    char setup_error[256];

    // Lobby views.
    bool netplay_name_modal_open;
    bool netplay_name_prompted;
    char netplay_name_error[128];
    char netplay_host_name_error[128];
    bool netplay_host_modal_open;
    bool netplay_network_modal_open;
    bool netplay_password_modal_open;
    bool netplay_local_room;
    int netplay_selected_lobby;  // -1 none
    char netplay_name_edit[64];
    char netplay_lobby_url[256];
    char netplay_host_name[96];
    char netplay_host_password[64];
    char netplay_host_port[16];
    char netplay_host_ip[64];
    char netplay_host_local_ip[64];
    int netplay_local_address_count;
    RecompLauncherCNetplayLocalAddress netplay_local_addresses[8];
    char netplay_host_endpoint[96];
    bool netplay_lan_only;
    bool netplay_list_fresh;
    bool netplay_direct_modal_open;
    char netplay_direct_ip[64];
    char netplay_direct_port[16];
    char netplay_password[64];
    char netplay_status[160];
    bool netplay_lobby_settings_open;
    bool netplay_lobby_mods_open;
    int netplay_lobby_input_delay;
    bool netplay_manual_input_delay;
    int netplay_lobby_input_prediction;
    bool netplay_manual_input_prediction;
    char netplay_public_ip[64];
    bool netplay_public_ip_resolved;
    bool netplay_force_input_relay;
    bool netplay_force_turn;
    bool netplay_rollback;
    int netplay_host_max_players;
    int netplay_lobby_max_slots;
    char netplay_chat_edit[256];
    uint32_t netplay_chat_seen_seq;
    bool netplay_chat_focus;
    char netplay_schat_edit[256];
    uint32_t netplay_schat_seen_seq;
    bool netplay_schat_focus;
    bool defaults_modal_open;

    // Gamepads and binding capture.
    uint32_t player_pad_id[8];
    char player_pad_name[8][64];
    bool capturing;
    int capture_btn;
    int capture_slot;  // 0 primary, 1 alternate
    bool capture_pad;
    bool map_all_active;
    bool map_all_wait_release;
    int map_all_step;
    bool capture_mouse_armed;
    bool camera_capturing;
    int capture_camera;
    bool capture_assist;
    bool hk_capturing;
    LngHotkey capture_hk;

    // Display texts of the bindings.
    char binds[8][24][32];
    char binds_alt[8][24][32];
    char pad_binds[8][24][32];
    char camera_binds[12][32];
    char hotkeys[LNG_HK_COUNT][32];
};

// Fills the model from the host's records and brings every setting into the
// range the game offers. io, game and initial_rom may be null.
void launcher_model_init(LauncherModel* m, const RecompLauncherCSettings* io, const RecompLauncherCGameInfo* game,
                         const char* initial_rom);
// Copies the working settings whole into io (nothing for a null io).
void launcher_model_commit(const LauncherModel* m, RecompLauncherCSettings* io);
// Views above LNG_VIEW_LOBBY are ignored.
void launcher_model_set_view(LauncherModel* m, LngView v);
// The controller view for player (clamped to 0..7).
void launcher_model_open_config(LauncherModel* m, int player);
// The players the views show: 1..8; on the PlayStation with more than two,
// two unless the multitap is on (1 for a null model).
int launcher_model_visible_player_count(const LauncherModel* m);
// Arms a key capture of input b (primary slot).
void launcher_model_begin_capture(LauncherModel* m, int b);
// Arms a capture of hotkey h (0..15).
void launcher_model_begin_hk_capture(LauncherModel* m, int h);

// Display names; an index out of range gives "".
const char* launcher_view_name(unsigned v);
const char* launcher_button_name(unsigned b);
const char* launcher_hotkey_name(unsigned h);

// Selects a disc or ROM (null or empty: none), judges it and keeps a disc
// set in step.
void launcher_model_set_rom(LauncherModel* m, const char* path);
// The medium to start: the prepared patched ROM when there is one, else the
// selected path; "" for a null model.
const char* launcher_model_effective_rom_path(const LauncherModel* m);
// Recomputes the BIOS status fields.
void launcher_model_refresh_bios_status(LauncherModel* m);
// Reads the game's password record into password_text.
void launcher_model_password_reload(LauncherModel* m);
// Asks the host about the card of a memory-card slot (0 or 1).
void lm_inspect_memcard(LauncherModel* m, int slot);

