// The title profile (game.toml): its records, the loader and the overlay
// code-generation configuration hash.
//
// load_game_config reads one profile into one GameConfig. Every problem ends
// the load with std::runtime_error (most messages begin with the absolute
// profile path) or with the TOML library's own exception for wrongly typed
// values and missing required keys; a record is only ever returned complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace BrevianV4 {

// Pad modes as stored in the int members of the runtime options.
enum PadMode : int {
    PAD_MODE_ANALOG = 1,
    PAD_MODE_DIGITAL = 2,
};

// One guarded instruction patch of the title executable.
struct RecompilerPatch {
    std::string id;
    uint32_t address = 0;  // guest address of the instruction word, a multiple of 4
    uint32_t expected = 0;  // the word that must be found there
    uint32_t replacement = 0;  // the word that replaces it
    std::string note;
};

// A signed screen-edge constant (LUI, or ADDIU/ORI rt,$zero,imm).
struct WidescreenSignedBoundSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

// A set-on-less-than whose result is forced.
struct WidescreenCullKeepSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t result = 0;
};

// A view-angle constant (ADDI/ADDIU rt,$zero,imm).
struct WidescreenAngleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

// One view-cone comparison (signed SLTI or SLT).
struct WidescreenAspectConeSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t cosine_threshold = 0;
    uint32_t object_reg = 0;
    uint32_t x_reg = 0;
    uint32_t z_reg = 0;
    uint32_t y_reg = 0;
    bool queue_guard = true;
};

struct WidescreenAspectConeConfig {
    std::vector<WidescreenAspectConeSite> sites;
    uint32_t forward_addr = 0;
    uint32_t object_type_offset = 0;
    uint32_t object_reg = 0;
    uint32_t x_reg = 0;
    uint32_t z_reg = 0;
    uint32_t y_reg = 0;
    uint32_t hysteresis_pixels = 0;
    uint32_t queue_reserve = 0;
    uint32_t queue_count_addrs[3] = {0, 0, 0};
    uint32_t queue_capacities[3] = {0, 0, 0};
    uint32_t queue_type_masks[3] = {0, 0, 0};
};

// The title's defaults for running. A has_ flag is true exactly when its key
// was written in the profile (see the notes where that differs), so the host
// can lay settings.toml over these values key by key.
struct RuntimeConfig {
    struct LanguageOption {
        std::string code;
        std::string label;
    };
    struct WarmCdRoute {
        int arm_lba = 0;
        std::vector<int> lbas;
        int instant_max_per_frame = 32;
    };

    bool has_debug_port = false;
    uint16_t debug_port = 0;
    std::string language = "en";
    std::vector<LanguageOption> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller;  // "digital" or "dualshock"
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;  // absolute
    bool has_disc_speed = false;
    std::string disc_speed;
    bool has_instant_max_per_frame = false;
    int instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;  // relative to the project root
    bool turbo_loads = false;
    bool has_turbo_loads = false;
    bool offer_turbo_loads = false;
    bool has_offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    // Command texts are kept as text; nothing here runs them.
    bool has_overlay_autocompile_cmd = false;  // the text is non-empty
    std::string overlay_autocompile_cmd;
    bool has_overlay_autocompile_cmd_tcc = false;  // the text is non-empty
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    bool has_overlay_region_floor = false;
    uint32_t overlay_region_floor = 0;  // as written, segment prefix included
    std::vector<uint32_t> overlay_native_block;
    bool has_zoravin_timing = false;  // the table exists
    std::string zoravin_timing_mode = "stock";
    int zoravin_timing_extra_early = 0;
    int zoravin_timing_extra_late = 0;
    int video_supersampling = 1;
    int video_window_width = 0;  // 0: not set
    bool video_antialiasing = true;
    int video_texture_filter = 0;
    int video_fmv_filter = 0;
    int video_renderer = 1;  // 0 software, 1 OpenGL, 2 Vulkan
    bool video_geometry_correction = false;
    bool video_perspective_texturing = false;
    bool video_pgxp_cpu_mode = false;
    double video_pgxp_tolerance = 0.5;
    bool video_offer_vulkan = false;
    bool video_low_latency_input = true;
    int video_vsync = 1;  // 1 on, 0 off, -1 adaptive
    bool video_frame_interpolation = false;
    int video_frame_interpolation_fps = 0;
    bool video_offer_frame_interpolation = true;
    int video_screen_kind = 0;
    bool video_scanlines = false;
    double video_scanline_strength = 0.5;
    bool video_auto_skip_fmv = false;
    bool video_offer_skip_fmv = true;
    uint32_t video_fmv_skip_total_table = 0;
    uint32_t video_fmv_skip_movie_id = 0;
    int video_fmv_skip_end_total = 0;
    bool video_fmv_skip_no_xa = false;
    int video_fmv_skip_no_xa_hold = 4;
    int video_aspect_num = 4;
    int video_aspect_den = 3;
    int audio_buffer_ms = 180;
    bool audio_spu_hq = false;
    bool has_default_mode = false;  // any of the six pad-mode keys
    int default_p1_mode = PAD_MODE_ANALOG;
    int default_p2_mode = PAD_MODE_ANALOG;
    bool has_default_p1_device = false;  // the text is non-empty
    bool has_default_p2_device = false;  // the text is non-empty
    std::string default_p1_device;
    std::string default_p2_device;
    bool controller_lock_mode = false;
    bool controller_lock_device = false;
    bool has_deadzone = false;
    int deadzone = 0;
    bool has_multitap_port = false;
    int multitap_port = 1;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool legacy_pad_config = false;
    bool has_anti_deadzone = false;
    int anti_deadzone = 0;
};

// The parsed title profile. Paths are absolute.
struct GameConfig {
    // [game] / [program] and [netplay]
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::string region;
    int players = 1;
    std::filesystem::path exe_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    uint32_t stack_base = 0;
    std::vector<std::filesystem::path> discs;
    std::vector<std::string> disc_serials;  // entry i belongs to discs[i]
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::string disc_sha1;  // lower case
    bool netplay_require_cue = false;
    int netplay_required_tracks = 0;
    bool has_netplay_required_leadout = false;
    uint32_t netplay_required_leadout_lba = 0;
    std::string netplay_required_disc_fp;  // lower case
    std::vector<std::string> netplay_required_disc_fps;  // lower case; entry i belongs to discs[i]
    std::string netplay_local_viewport;  // "" or "vertical_split"
    std::string netplay_local_viewport_aspect;  // "", "16:9", "21:9" or "adaptive"

    // [recompiler]
    std::filesystem::path seeds_path;
    std::filesystem::path bios_thunks_path;
    std::filesystem::path bios_config_path;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string discovery = "whole-image";  // or "reachable"
    std::string out_stem;
    std::vector<RecompilerPatch> recompiler_patches;
    // [recompiler] opt_level: the optimisation level the product build
    // compiles the title's generated code at ("O0", "O1", "O2", "O3", "Os" or
    // "Og", a leading '-' allowed and dropped); empty: the product build's default, -O1.
    std::string opt_level;

    RuntimeConfig runtime;

    // [widescreen] tagged sprites
    std::vector<uint32_t> ws_sprite_tag_funcs;
    uint32_t ws_sprite_anchor_addr = 0;
    bool ws_hud_sprt_squash = false;
    bool ws_auto_ui_squash = false;

    // code generation and load acceleration
    std::vector<uint32_t> data_shard_funcs;
    std::vector<uint32_t> mod_function_entry_funcs;
    std::vector<uint32_t> hot_funcs;
    bool load_charge_batch = false;
    std::vector<uint32_t> load_charge_batch_funcs;
    uint32_t vsync_query_func = 0;
    uint32_t vsync_counter_addr = 0;
    uint32_t vsync_gpustat_ptr_addr = 0;
    uint32_t vsync_timer1_ptr_addr = 0;
    uint32_t vsync_timer1_cache_addr = 0;
    std::vector<uint32_t> vsync_event_horizon_sites;
    std::vector<uint32_t> vsync_event_horizon_extra_sites;
    bool vsync_event_horizon_any = false;

    // [widescreen.cull], [widescreen.backdrop], [widescreen.dome] and the
    // presentation switches of [widescreen]
    std::vector<uint32_t> ws_cull_bias_sites;
    std::vector<uint32_t> ws_cull_range_sites;
    std::vector<uint32_t> ws_cull_a1_sites;
    std::vector<uint32_t> ws_cull_screen_x_sites;
    std::vector<uint32_t> ws_cull_slti_sites;
    std::vector<uint32_t> ws_cull_slti_lower_sites;
    std::vector<uint32_t> ws_cull_bltz_sites;
    std::vector<uint32_t> ws_cull_negsub_sites;
    std::vector<uint32_t> ws_cull_vxrange_sites;
    std::vector<uint32_t> ws_cull_depth_sites;
    std::vector<uint32_t> ws_cull_plane_nx_sites;
    std::vector<uint32_t> ws_cull_xclip_load_sites;
    std::vector<uint32_t> ws_cull_nclip_keep_sites;
    std::vector<uint32_t> ws_cull_nclip_exact_sites;
    std::vector<uint32_t> ws_cull_branch_keep_sites;
    std::vector<WidescreenCullKeepSite> ws_cull_keep_sites;
    std::vector<WidescreenAngleSite> ws_cull_angle_sites;
    WidescreenAspectConeConfig ws_aspect_cone;
    int ws_cull_guard_pixels = 0;
    int ws_cull_activation_guard_pixels = 0;
    std::vector<uint32_t> ws_cull_w_imms = {0x140, 0x141};
    std::vector<uint32_t> ws_cull_h_imms = {0xE0, 0xF1};
    std::vector<uint32_t> ws_backdrop_x_sites;
    std::vector<uint32_t> ws_backdrop_unsquash_funcs;
    std::vector<uint32_t> ws_dome_call_sites;
    bool ws_auto_screen_x_cull = false;
    bool ws_auto_backdrop_preload = false;
    bool ws_full_2d = false;
    bool ws_gte_game_mode = false;
    bool ws_precise_nclip = false;
    uint32_t ws_gameplay_state_addr = 0;
    std::vector<uint32_t> ws_gameplay_state_values;
    bool ws_native_wide = true;
    bool ws_nw_hud_corners = false;
    uint32_t ws_nw_left_hud_packet_lo = 0;
    uint32_t ws_nw_left_hud_packet_hi = 0;
    bool ws_nw_backdrop = false;
    bool ws_clear_reveal = false;
    bool ws_nw_flat_backdrop = false;
    bool ws_nw_phase_backdrop = false;
    bool ws_nw_textured_edges = false;
    int ws_nw_textured_edge_scale = 0;
    bool ws_nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> ws_signed_x_bound_sites;
    bool ws_offered = true;

    bool vulkan_offered = false;

    // [widescreen] view switches and [widescreen.bg2d]
    bool ws_adaptive_view = false;
    bool ws_ultrawide_offered = false;
    uint32_t ws_bg2d_count_site = 0;
    uint32_t ws_bg2d_startcol_site = 0;
    uint32_t ws_bg2d_startx_site = 0;
    uint32_t ws_bg2d_stream_left_site = 0;
    uint32_t ws_bg2d_stream_right_site = 0;
    uint32_t ws_bg2d_bufbase_site = 0;
    uint32_t ws_bg2d_cap_site = 0;
    uint32_t ws_bg2d_layer_base = 0x800971F8;
    uint32_t ws_bg2d_ring_base = 0x800A21B8;
    uint32_t ws_bg2d_map_size_addr = 0x800CD338;
    uint32_t ws_bg2d_layer_stride_addr = 0x8008EC10;
    uint32_t ws_bg2d_ring_cols = 64;
    uint32_t ws_bg2d_layer_count = 3;
    uint32_t ws_bg2d_layer_struct_stride = 84;
    uint32_t ws_bg2d_init_func = 0;
    uint32_t ws_bg2d_packet_cap = 1000;
};

// Reads the profile at config_path_in. Throws std::runtime_error (and lets the
// TOML library's exceptions through); never returns a partial record.
GameConfig load_game_config(const std::filesystem::path& config_path_in);

// The file that marks the root folder of a title's project tree.
inline constexpr const char* kProjectMarker = ".brevian-project";

// The project root of a profile: the nearest of the profile's folder and its
// seven closest ancestors that holds kProjectMarker (file or folder); the
// profile's own folder when none does. Never throws.
std::filesystem::path find_project_root(const std::filesystem::path& config_path);

// A hexadecimal string (leading blanks, a sign and a 0x prefix allowed,
// trailing text ignored) as a 32-bit word. Throws std::runtime_error naming
// field when the text holds no digit or the value does not fit 32 bits.
uint32_t parse_hex(const std::string& s, const std::string& field);

// The default output stem for an executable file name: the name without one
// ".bin" or ".exe" suffix (any case).
std::string derive_out_stem(const std::string& rom_basename);

// parse_runtime_block, which reads the runtime tables of a parsed document,
// is declared in config_toml.h (it takes the TOML library's document type).

// "digital" 2, "analog" 1 (any case); "hybrid" throws; anything else gives
// fallback.
int pad_mode_from_string(const std::string& s, int fallback);
// The same, but "hybrid" gives analog.
int pad_mode_from_settings_string(const std::string& s, int fallback);
// "digital" for 2, "analog" otherwise.
const char* pad_mode_to_string(int mode);

// "W:H" with W and H in 1..99 and the ratio between 4:3 and 32:9 inclusive.
// On failure the out-parameters are left untouched.
bool parse_aspect_ratio(const std::string& s, int& width, int& height);

// The 32-bit digest of the profile fields that decide how overlay code is
// translated; tags the native overlay library cache.
uint32_t overlay_codegen_config_hash(const GameConfig& cfg);

// ---- BIOS profiles: the SDK tools' description of one BIOS image ----

// One BIOS call vector (for example A0): the table of functions it indexes.
struct BiosVectorTable {
    uint32_t ram_addr = 0;  // the vector's address
    int index_reg = 0;  // the register holding the function number
    uint32_t table_rom_addr = 0;  // the function table in the image
    uint32_t table_count = 0;
    uint32_t table_ram_addr = 0;  // where the table runs from; 0 when not copied
};

// A RAM address whose code is the body keyed target_key.
struct BiosAlias {
    uint32_t ram_addr = 0;
    uint32_t target_key = 0;
};

// One ROM-to-RAM copy of the address model: ROM [rom_lo, rom_hi) runs at
// RAM ram_lo onwards.
struct BiosAddrCopy {
    std::string name;
    uint32_t rom_lo = 0;
    uint32_t rom_hi = 0;  // one past the last byte
    uint32_t ram_lo = 0;
    uint32_t runtime_base = 0;
    bool key_is_ram = false;  // dispatch keys are the RAM addresses (else the ROM ones)
    bool kernel_bless = false;
    uint32_t len() const { return rom_hi - rom_lo; }
    uint32_t ram_hi() const { return ram_lo + len(); }
};

// A parsed BIOS profile. Paths are absolute.
struct BiosConfig {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::filesystem::path rom_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    std::string image_sha256;  // as written
    bool image_redistributable = false;
    std::filesystem::path seeds_path;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVectorTable> bios_vectors;
    std::vector<BiosAlias> bios_aliases;
    std::vector<BiosAddrCopy> address_copies;
    std::vector<uint32_t> install_slots;
    uint32_t shell_entry_phys = 0;  // 0: no boot skip
    uint32_t deliver_event_ret = 0;  // 0: no kernel-call HLE tier
};

// Reads a BIOS profile. Throws std::runtime_error (messages begin with the
// absolute profile path) and lets the TOML library's and parse_hex's
// exceptions through; never returns a partial record.
BiosConfig load_bios_config(const std::filesystem::path& config_path);

// The upper-case model token of a BIOS file name: the stem, after its last
// '-' when it has one (scph1001.bin: SCPH1001, SCPH-1001.BIN: 1001).
std::string bios_model_token(const std::filesystem::path& path);
// The candidate is a .bin or .rom file (any case) whose model token is wanted.
bool bios_name_matches(const std::filesystem::path& candidate, const std::string& wanted);
// The configured BIOS file when it exists (or the path is empty); otherwise
// the first regular file of the same model in its folder, then in that
// folder's "bios" subfolder (candidates taken in name order); otherwise the
// configured path. Never throws.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& configured);

// ---- settings.toml: the user's own choices, laid over game.toml ----

// Every value travels with a has_ flag that is set exactly when the file gave
// an accepted value for it, so the host can apply the file key by key.
struct UserSettings {
    bool parse_error = false;  // a regular file that is not valid TOML
    // The path exists but is no regular file within the size limit (a
    // folder, FIFO, device, link loop, too large) or could not be opened.
    bool read_error = false;
    bool has_renderer = false;
    int32_t renderer = 1;  // 0 software, 1 OpenGL, 2 Vulkan
    bool has_supersampling = false;
    int32_t supersampling = 1;
    bool has_window_width = false;
    int32_t window_width = 1280;
    bool has_antialiasing = false;
    bool antialiasing = true;
    bool has_texture_filter = false;
    int32_t texture_filter = 0;
    bool has_raster = false;
    int32_t raster = 0;  // 0 the renderer's own rules, 1 the console's
    bool has_fmv_filter = false;
    int32_t fmv_filter = 0;
    bool has_geometry_correction = false;
    bool geometry_correction = false;
    bool has_perspective_texturing = false;
    bool perspective_texturing = false;
    bool has_screen_kind = false;
    int32_t screen_kind = 0;
    bool has_scanlines = false;
    bool scanlines = false;
    bool has_scanline_strength = false;
    double scanline_strength = 0.5;
    bool has_auto_skip_fmv = false;
    bool auto_skip_fmv = false;
    bool has_turbo_loads = false;  // read so the host can warn; never written
    bool turbo_loads = false;
    bool has_fast_boot = false;
    bool fast_boot = false;
    bool has_bios_hle = false;
    bool bios_hle = false;
    bool has_fullscreen = false;
    int32_t fullscreen = 0;  // 0 windowed, 1 borderless, 2 exclusive
    bool has_low_latency_input = false;
    bool low_latency_input = true;
    bool has_vsync = false;
    int32_t vsync = 1;  // 1 on, 0 off, -1 adaptive
    bool has_frame_interpolation = false;
    bool frame_interpolation = false;
    bool has_frame_interpolation_fps = false;
    int32_t frame_interpolation_fps = 0;
    bool has_skip_launcher = false;
    bool skip_launcher = false;
    bool has_netplay_player_name = false;
    std::string netplay_player_name;
    bool has_netplay_lobby_url = false;
    std::string netplay_lobby_url;
    bool has_aspect_ratio = false;
    int32_t aspect_num = 4;
    int32_t aspect_den = 3;
    bool has_adaptive_view = false;
    bool adaptive_view = false;
    bool has_rewind = false;
    bool rewind = false;
    bool has_rewind_depth = false;
    int32_t rewind_depth = 50;
    bool has_rewind_interval = false;
    int32_t rewind_interval = 15;
    bool has_hotkey_pad_rewind = false;
    int32_t hotkey_pad_rewind = 1272;
    bool has_hotkey_pad_save_state_menu = false;
    int32_t hotkey_pad_save_state_menu = 2040;
    bool has_hotkey_pad_fast_forward = false;
    int32_t hotkey_pad_fast_forward = 1528;
    bool has_hotkey_pad_fast_forward_toggle = false;
    int32_t hotkey_pad_fast_forward_toggle = 0;
    bool has_spu_hq = false;
    bool spu_hq = false;
    bool has_audio_freq = false;
    int32_t audio_freq = 44100;
    bool has_bios_path = false;
    std::filesystem::path bios_path;
    bool has_disc_path = false;
    std::filesystem::path disc_path;
    bool has_disc_index = false;
    int32_t disc_index = 1;  // 1-based
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_memcard1_path = false;
    std::filesystem::path memcard1_path;
    bool has_memcard2_path = false;
    std::filesystem::path memcard2_path;
    bool has_memcard1_enabled = false;
    bool memcard1_enabled = true;
    bool has_memcard2_enabled = false;
    bool memcard2_enabled = true;
    static constexpr int kMaxControllerPlayers = 5;
    bool has_p_device[kMaxControllerPlayers] = {};
    std::string p_device[kMaxControllerPlayers] = {"keyboard", "none", "none", "none", "none"};
    bool has_p_mode[kMaxControllerPlayers] = {};
    int32_t p_mode[kMaxControllerPlayers] = {PAD_MODE_ANALOG, PAD_MODE_ANALOG, PAD_MODE_ANALOG, PAD_MODE_ANALOG,
                                             PAD_MODE_ANALOG};
    bool has_p_deadzone[kMaxControllerPlayers] = {};
    int32_t p_deadzone[kMaxControllerPlayers] = {3277, 3277, 3277, 3277, 3277};
    bool has_deadzone = false;
    int32_t deadzone = 3277;
    bool has_multitap_enabled = false;
    bool multitap_enabled = true;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_language = false;
    std::string language = "en";
    bool has_zoravin_timing_mode = false;
    std::string zoravin_timing_mode = "stock";
    bool has_zoravin_timing_extra_early = false;
    int32_t zoravin_timing_extra_early = 0;
    bool has_zoravin_timing_extra_late = false;
    int32_t zoravin_timing_extra_late = 0;
    // One line per value passed over, changed or not understood, and for an
    // unreadable file, each naming the file, table and key; the host shows them.
    std::vector<std::string> notes;
};

// Reads settings.toml. Never throws: a missing file gives the defaults, an
// unreadable one sets read_error and an invalid one parse_error (each with a
// note) and gives the defaults, a bad value is passed over with a note.
UserSettings load_user_settings(const std::filesystem::path& path);
// Writes the record as a fresh file (through a temporary file and a rename,
// so a failure leaves the old file as it was). False when it was not written.
bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings);

// Sets KEY = true|false in the first [controller] table of a title profile by
// editing its text (comments, order and other lines stay). False, with the
// reason in error (naming the file), when the key is empty, the file is
// missing or cannot be read, the edit would not give a profile with
// [controller] KEY = value, or the file could not be written.
bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const char* key, bool value,
                                      std::string& error);

// ---- game_options.toml: values the game keeps in RAM, carried across runs ----

struct GameOption {
    std::string name;  // its key in the state file
    uint32_t addr = 0;  // guest address of the value
    int size = 1;  // 1 or 2 bytes
    uint32_t init_store_pc = 0;  // the game's initial store, for the code generator
    bool has_range = false;  // max was given
    int64_t vmin = 0;
    int64_t vmax = 0;
};

struct GameOptions {
    std::vector<GameOption> options;  // in file order
};

// Reads the [[option]] tables of game_options.toml; an empty path or a
// missing file gives no options. Throws std::runtime_error (messages without
// the path: callers name the file) and lets the TOML library's and
// parse_hex's exceptions through.
GameOptions load_game_options(const std::filesystem::path& path);

}  // namespace BrevianV4
