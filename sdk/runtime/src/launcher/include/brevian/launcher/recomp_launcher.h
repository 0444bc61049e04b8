/* The launcher's call interface: the records the host and the launcher
 * exchange (settings, game facts with the host callbacks, the mod provider
 * table, the netplay table) and the calls that run the launcher window.
 *
 * The records cross a build boundary: the host, the Generate & rebuild host,
 * the mods runtime and the launcher must agree on every field, in this
 * order, with these types. They are plain C (C11 and C++), and the settings
 * record holds no pointers, so a copy is a byte copy. Texts are fixed-size
 * NUL-terminated arrays, cut to the array size minus one when stored. */
#ifndef BREVIAN_LAUNCHER_RECOMP_LAUNCHER_H
#define BREVIAN_LAUNCHER_RECOMP_LAUNCHER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- settings record ---- */

/* How a netplay game starts; written only by the lobby's fill_launch. */
typedef struct RecompLauncherCNetplayLaunch {
    int enabled;              /* non-zero: start as a netplay game */
    int local_slot;           /* this machine's seat */
    int input_player;         /* the player whose input this machine supplies */
    char bind_hostport[64];   /* local endpoint, host and port */
    char peer_hostport[64];   /* remote endpoint, host and port */
    uint32_t session_id;
    int input_delay;          /* frames */
    int input_prediction;     /* frames */
    int max_slots;
    int player_count;
    uint32_t occupied_mask;   /* bit n: seat n is taken */
    int force_input_relay;
    int force_turn;
    int rollback;
    int lobby_kind;
    int is_spectator;
    int spectator_wire_slot;
    int guest_memcard;
    int host_spectates;
    int slot_port_valid;      /* slot_port holds valid ports */
    int slot_port[9];         /* UDP port of each seat */
} RecompLauncherCNetplayLaunch;

/* Every user choice, exchanged whole between the host and the launcher. */
typedef struct RecompLauncherCSettings {
    int output_method;
    int window_scale;         /* 1..6 */
    int fullscreen;           /* 0 windowed, 1 borderless, 2 exclusive */
    int ignore_aspect;
    int linear_filter;
    int widescreen;
    int widescreen_hud;
    int enable_audio;
    int audio_freq;           /* 32000, 44100, 48000 or 32040 Hz */
    int volume;               /* 0..100 */
    int player_src[8];        /* 0 none, 1 keyboard, 2 gamepad */
    int deadzone[8];          /* percent */
    int skip_launcher;
    int msu1_enabled;
    char msu1_dir[512];
    int pad_mode[8];          /* 1 digital, 2 analog without profile modes */
    int aspect_index;
    int window_width;         /* 960, 1280, 1600 or 1920 */
    int renderer;
    int supersampling;        /* 1..4 */
    int antialiasing;         /* 0, 2, 4 or 8 */
    int texture_filter;       /* 0 nearest, 1 bilinear */
    int screen_kind;
    int frame_interp;
    int frame_interp_fps;     /* 0, 90, 120, 144, 165 or 240 */
    int spu_hq;
    int auto_skip_fmv;
    int turbo_loads;
    int language_index;
    char bios_path[512];      /* empty: the built-in OpenBIOS */
    char memcard_path[2][512];
    int memcard_enabled[2];   /* in: >= 0 in use; stored 1 or 0 */
    char audio_device[128];   /* empty: the system default */
    char tpak_rom_path[4][512];
    char tpak_save_path[4][512];
    int tpak_enabled[4];
    int mouse_enabled;
    float mouse_sensitivity;  /* 0.01..0.5 */
    int mouse_invert_x;
    int mouse_invert_y;
    int mouse_bind[3];        /* pad button per mouse button; -1 none */
    int integer_scale;
    int hdpack_enabled;
    char hdpack_dir[512];
    int widescreen_cells;     /* 1..16; 0 reads as 8 */
    int adaptive_view;
    char netplay_player_name[64];
    RecompLauncherCNetplayLaunch netplay_launch; /* zeroed at every launcher start */
    char player_gamepad_guid[8][40];
    float gyro_sensitivity;   /* 0.25..4 */
    int sharp_filter;
    int affine_filter;
    char solar_zip[16];
    char solar_country[8];
    int solar_source;
    int solar_manual_step;    /* 0..8 */
    int solar_full_sun;       /* 300..1200 W/m2 */
    int display_layout;
    int geometry_correction;
    int perspective_texturing;
    int multitap_enabled;
    int multitap_analog;
    int assist_tools;
    int player_key_bind[8][24]; /* SDL scan code; 0 unbound */
    int player_pad_bind[8][24]; /* encoded like assist_pad_bind; 0 unbound */
    int assist_fast_forward_multiplier;
    int assist_key_bind[8];
    int assist_pad_bind[8];   /* 100+2*axis(+1 positive), button+1, 1000+chord mask */
    int rewind_depth;         /* 50, 100, 150 or 200 */
    int rewind_interval;      /* 1, 4, 8, 12 or 15 */
    char player_name[64];
    char shader_path[512];
    int fmv_filter;           /* 1 nearest, 2 bilinear, 3 sharp, 4 bicubic */
    int vsync;                /* 1 on, 2 off, 3 adaptive */
    int rom_patch_enabled;
    char rom_patch_path[512];
    char rom_patch_source_path[512];
    char rom_patch_sha1[41];
    char rom_patch_crc32[9];
    int rewind_enabled;
    int disc_index;           /* the selected disc's number */
    int virtual_stylus;       /* -1 off, >= 0 on */
    int frame_blend;
    int raster;               /* 0 the renderer's own rules, 1 the console's (software renderer) */
} RecompLauncherCSettings;

/* ---- game information record: the records its callbacks fill ---- */

/* One disc of a set. */
typedef struct RecompLauncherCDisc {
    int number;               /* <= 0: position + 1 */
    const char* label;        /* null or empty: "Disc %d" */
    const char* path;         /* the disc's default file */
} RecompLauncherCDisc;

/* Filled by disc_verify. */
typedef struct RecompLauncherCDiscVerify {
    char serial[16];
    char region[8];
    int iso_ok;               /* a readable ISO9660 header */
    int verdict;              /* 0 not judged, 1 accepted, 2 with a warning, 3 rejected */
    int track_count;
    int netplay_ok;           /* the disc may be used online */
    char disc_fp[65];         /* fingerprint text; empty when not computed */
    char netplay_detail[160];
} RecompLauncherCDiscVerify;

/* Filled by bios_verify. */
typedef struct RecompLauncherCBiosVerify {
    int ok;                   /* usable as chosen */
    int warn;                 /* usable, with a warning */
    char detail[160];
    int needs_regen;          /* acceptable, but only after Generate & rebuild */
} RecompLauncherCBiosVerify;

/* Filled by memcard_inspect. */
typedef struct RecompLauncherCMemcard {
    int valid;                /* a formatted card image */
    int used_blocks;
    unsigned char block_used[15]; /* non-zero: data block n in use */
} RecompLauncherCMemcard;

/* Filled by tpak_inspect. */
typedef struct RecompLauncherCTpak {
    int valid;
    char cart_label[96];
    char trainer_name[32];
    char trainer_id[16];
    int cart_kind;
} RecompLauncherCTpak;

/* Progress of a long callback: fraction 0..1 (negative: unknown, keep the
 * last), message null or empty keeps the last status text. */
typedef void (*RecompLauncherCPrepareProgressFn)(void* ctx, float fraction, const char* message);

typedef int (*RecompLauncherCDiscVerifyFn)(const char* path, RecompLauncherCDiscVerify* out);
typedef int (*RecompLauncherCMemcardInspectFn)(const char* path, RecompLauncherCMemcard* out);
typedef int (*RecompLauncherCBiosVerifyFn)(const char* path, RecompLauncherCBiosVerify* out);
typedef int (*RecompLauncherCTpakInspectFn)(const char* cart_path, const char* save_path, RecompLauncherCTpak* out);
/* (source, out_path, 512, err, 256) */
typedef int (*RecompLauncherCPrepareDiscFn)(const char* source, char* out_path, size_t out_path_len, char* err,
                                            size_t err_len);
/* Prepare, rebuild and the two optimisations: as above, with progress. */
typedef int (*RecompLauncherCJobWithProgressFn)(const char* source, char* out_path, size_t out_path_len, char* err,
                                                size_t err_len, RecompLauncherCPrepareProgressFn progress,
                                                void* ctx);
/* download: 1 download and install, 2 download an update, 0 install zip_path. */
typedef int (*RecompLauncherCEnsureToolchainFn)(int download, const char* zip_path, char* err, size_t err_len,
                                                RecompLauncherCPrepareProgressFn progress, void* ctx);
typedef int (*RecompLauncherCToolchainReadyFn)(void);
typedef int (*RecompLauncherCToolchainUpdateFn)(char* local_ver, size_t local_len, char* remote_ver,
                                                size_t remote_len);
typedef const char* (*RecompLauncherCToolchainNoteFn)(void);
typedef int (*RecompLauncherCPersistSetupFn)(void* ctx, const char* rom, const char* bios);
typedef int (*RecompLauncherCPersistSetupDiscsFn)(void* ctx, const char* const* paths, int count,
                                                  const char* bios);

struct RecompLauncherCModProvider;
struct RecompLauncherCNetplayCallbacks;

/* What a good cartridge image hashes to (the model keeps the game's). */
typedef struct RecompLauncherCRomHashes {
    uint32_t expected_crc;
    int has_expected_crc;
    const uint8_t (*known_sha256)[32];
    size_t num_known_sha256;
    const char* const* known_sha1_hex;
    size_t num_known_sha1;
} RecompLauncherCRomHashes;

/* Where a game keeps its password: a text file (save_path), or the digits
 * in a save RAM file (sram_path, at sram_offset of a file of sram_size
 * bytes); the labels name them on the dashboard. */
typedef struct RecompLauncherCPasswordSave {
    const char* save_path;
    const char* save_label;
    const char* sram_path;
    const char* sram_label;
    int sram_size;
    int sram_offset;
} RecompLauncherCPasswordSave;

/* Everything about the game that is not a user choice; read-only for the
 * launcher, and every pointer stays valid for the whole call. */
typedef struct RecompLauncherCGameInfo {
    const char* name;                   /* null: "Unknown Game" */
    const char* region;
    RecompLauncherCRomHashes hashes;   /* what a good cartridge image hashes to */
    int widescreen_supported;
    int num_players;                    /* 0 means 2 */
    int msu1_supported;
    const char* msu1_note;
    const char* msu1_patch_path;
    const char* sram_path;
    const char* platform;               /* selects the system profile */
    const char* theme;                  /* palette name */
    const char* config_path;
    const char* keybinds_path;
    int pad_mode_supported;
    int pad_mode_selectable;
    int locked_pad_mode;
    int lock_device;
    int aspect_mask;                    /* bit 1 16:9, bit 2 21:9 */
    int has_window_size;
    int has_renderer;
    int has_supersampling;
    int has_antialiasing;
    int has_texture_filter;
    int has_screen_kind;
    int has_frame_interp;
    int has_spu_hq;
    int has_skip_fmv;
    int has_turbo_loads;
    int has_fullscreen_toggle;
    int has_bios;
    int has_deadzone_pct;
    const char* rom_noun;               /* null: "ROM" */
    const char* const* language_labels;
    int num_languages;
    RecompLauncherCDiscVerifyFn disc_verify;
    RecompLauncherCMemcardInspectFn memcard_inspect;
    const char* boxart_path;
    const char* const* aspect_labels;
    int num_aspect_labels;
    int aspect_experimental;
    const char* const* audio_device_labels;
    int num_audio_devices;
    const char* const* renderer_labels;
    int num_renderers;
    int tpak_slots;
    RecompLauncherCTpakInspectFn tpak_inspect;
    int hide_rebind;
    int has_mouse_controls;
    int has_integer_scale;
    int hdpack_supported;
    RecompLauncherCPasswordSave password;
    int zapper;
    int has_solar_sensor;
    int adaptive_view_supported;
    int netplay_supported;              /* effective only with a netplay table */
    const struct RecompLauncherCNetplayCallbacks* netplay;
    int resume_netplay_room;
    const char* resume_netplay_endpoint;
    int needs_setup;
    RecompLauncherCBiosVerifyFn bios_verify;
    RecompLauncherCPrepareDiscFn prepare_disc;
    const char* prepare_disc_label;
    const char* prepare_disc_note;
    const char* rom_cache_path;
    RecompLauncherCPersistSetupFn persist_setup;
    void* persist_setup_ctx;
    const struct RecompLauncherCModProvider* mods;
    int has_gyro_controls;
    int has_sharp_filter;
    int has_affine_filter;
    const char* const* display_layout_labels;
    int num_display_layouts;
    int prepare_use_selected_rom;
    const char* prepare_section_title;
    const char* prepare_busy_status;
    const char* prepare_success_status;
    RecompLauncherCJobWithProgressFn prepare_with_progress;
    RecompLauncherCJobWithProgressFn rebuild_with_progress;
    int rebuild_after_prepare;
    int relaunch_after_rebuild;
    const char* rebuild_busy_status;
    const char* rebuild_success_status;
    RecompLauncherCJobWithProgressFn pgo_optimize_with_progress;
    const char* pgo_busy_status;
    const char* pgo_success_status;
    RecompLauncherCJobWithProgressFn fmv_timing_optimize_with_progress;
    const char* fmv_timing_busy_status;
    const char* fmv_timing_success_status;
    int prepare_required_before_continue;
    int setup_needs_toolchain;
    RecompLauncherCToolchainReadyFn toolchain_is_ready;
    RecompLauncherCEnsureToolchainFn ensure_toolchain_with_progress;
    int has_geometry_precision;
    int has_rewind_depth;
    int has_vsync;
    int setup_wizard_supported;         /* 0: every setup field is ignored */
    RecompLauncherCToolchainUpdateFn toolchain_update_available;
    RecompLauncherCToolchainNoteFn toolchain_repair_note;
    const char* aspect_setting_label;
    const char* aspect_setting_help;
    const RecompLauncherCSettings* default_settings;
    int has_assist_tools;
    const char* assist_tools_note;
    const char* credits_text;
    int settings_bindings;
    const char* const* assist_binding_labels;
    int assist_binding_count;           /* 0..8 */
    int has_player_name;
    const char* identity_detail;
    int has_shader;
    int has_fmv_filter;
    const int* assist_default_key_bind; /* 8 entries */
    const int* assist_default_pad_bind; /* 8 entries */
    int assist_fast_forward_min;
    int assist_fast_forward_max;
    int rom_patch_supported;
    const char* rom_patch_note;
    const char* rom_patch_cache_dir;
    const char* rom_patch_required_sha1;
    const RecompLauncherCDisc* discs;
    int num_discs;
    const char* window_icon_path;
    RecompLauncherCPersistSetupDiscsFn persist_setup_discs;
    int has_virtual_stylus;
    int has_frame_blend;
    /* Code addresses the last runs had to interpret that the built product
     * does not compile yet (the learned-seeds record has grown): Settings
     * offers a rebuild with them (rebuild_with_progress) when above 0. */
    int learned_seeds_new;
    /* Generate & rebuild's first step when no project is found: makes the
     * project files for the chosen disc in project_dir and wires the record
     * for Generate & rebuild again (the launcher then reads its setup members
     * anew). 1 done; 0 with the file, the problem and what to do in err.
     * Called on the main thread. */
    int (*create_project)(const char* disc_path, const char* project_dir, char* err, size_t err_cap);
    /* With rebuild_with_progress: the rebuild that builds the product while
     * the window stays open (progress per phase and per compiled unit) and
     * returns the product's path; the launcher uses it instead and then
     * offers to run the product (a relaunch). */
    RecompLauncherCJobWithProgressFn rebuild_in_window;
    /* What Generate & rebuild does with rebuild_in_window, naming the
     * project's folders; shown in place of prepare_disc_note. */
    const char* rebuild_in_window_note;
    int has_raster;
} RecompLauncherCGameInfo;

/* ---- mod provider table ---- */

typedef enum RecompLauncherCModOptionType {
    RECOMP_MOD_OPTION_BOOLEAN = 0,
    RECOMP_MOD_OPTION_CHOICE = 1,
    RECOMP_MOD_OPTION_INTEGER = 2,
    RECOMP_MOD_OPTION_TEXT = 3
} RecompLauncherCModOptionType;

typedef enum RecompLauncherCModChannel {
    RECOMP_MOD_CHANNEL_STABLE = 0,
    RECOMP_MOD_CHANNEL_EXPERIMENTAL = 1,
    RECOMP_MOD_CHANNEL_DEVELOPER = 2
} RecompLauncherCModChannel;

typedef enum RecompLauncherCModDiagnosticSeverity {
    RECOMP_MOD_DIAGNOSTIC_INFO = 0,
    RECOMP_MOD_DIAGNOSTIC_WARNING = 1,
    RECOMP_MOD_DIAGNOSTIC_ERROR = 2
} RecompLauncherCModDiagnosticSeverity;

typedef struct RecompLauncherCModAuthorLink {
    char name[64];
    char url[256];
} RecompLauncherCModAuthorLink;

typedef struct RecompLauncherCModPackage {
    char id[96];
    char version[32];
    char name[128];
    char author[96];
    RecompLauncherCModAuthorLink author_links[8];
    int author_link_count;
    char description[512];
    char license[64];
    char source_name[128];
    char source_url[256];
    char status[256];
    int enabled;
    int option_count;
    int removable;
    int has_error;
} RecompLauncherCModPackage;

typedef struct RecompLauncherCModOption {
    char id[96];
    char label[128];
    char description[512];
    char group[96];
    char value[128];          /* current value as text */
    char default_value[128];
    int type;                 /* RecompLauncherCModOptionType */
    int64_t min_value;
    int64_t max_value;
    int64_t step;
    int choice_count;
    int disabled;
} RecompLauncherCModOption;

typedef struct RecompLauncherCModChoice {
    char value[128];
    char label[128];
} RecompLauncherCModChoice;

typedef struct RecompLauncherCModVersion {
    char version[32];
    int selected;
    int removable;
} RecompLauncherCModVersion;

typedef struct RecompLauncherCModFeature {
    char id[96];
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char name[128];
    char author[96];
    RecompLauncherCModAuthorLink author_links[8];
    int author_link_count;
    char description[512];
    char source_name[128];
    char source_url[256];
    char group[96];
    char status[256];
    int enabled;
    int option_count;
    int has_error;
    int camera_controls;
    int hidden;
    int channel;              /* RecompLauncherCModChannel */
} RecompLauncherCModFeature;

typedef struct RecompLauncherCModDiagnostic {
    int severity;             /* RecompLauncherCModDiagnosticSeverity */
    char resource[192];
    char message[512];
    char related_package_id[96];
    char related_feature_id[96];
} RecompLauncherCModDiagnostic;

typedef struct RecompLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];
    char status[256];
    char file_patterns[128];
    char file_description[128];
    int required;
    int verified;
    char format[64];
} RecompLauncherCModResource;

/* The mod operations. Every operation gets ctx first; any member may be
 * null. Counts are >= 0, other results non-zero on success, _get fills the
 * record for a 0-based index and answers whether the entry exists. */
typedef struct RecompLauncherCModProvider {
    void* ctx;
    int (*package_count)(void* ctx);
    int (*package_get)(void* ctx, int index, RecompLauncherCModPackage* out);
    int (*option_get)(void* ctx, const char* package_id, int index, RecompLauncherCModOption* out);
    int (*choice_get)(void* ctx, const char* package_id, const char* option_id, int index,
                      RecompLauncherCModChoice* out);
    int (*version_count)(void* ctx, const char* package_id);
    int (*version_get)(void* ctx, const char* package_id, int index, RecompLauncherCModVersion* out);
    int (*install_archive)(void* ctx, const char* path);
    int (*remove_package)(void* ctx, const char* id, const char* version);
    int (*set_enabled)(void* ctx, const char* id, int enabled);
    int (*select_version)(void* ctx, const char* id, const char* version);
    int (*set_option)(void* ctx, const char* id, const char* option, const char* value);
    int (*commit)(void* ctx, const char* image_path);
    const char* (*last_error)(void* ctx);
    int (*feature_count)(void* ctx);
    int (*feature_get)(void* ctx, int index, RecompLauncherCModFeature* out);
    int (*feature_option_get)(void* ctx, const char* package_id, const char* feature_id, int index,
                              RecompLauncherCModOption* out);
    int (*feature_choice_get)(void* ctx, const char* package_id, const char* feature_id, const char* option_id,
                              int index, RecompLauncherCModChoice* out);
    int (*feature_enable)(void* ctx, const char* package_id, const char* feature_id, int enabled);
    int (*feature_set_option)(void* ctx, const char* package_id, const char* feature_id, const char* option_id,
                              const char* value);
    int (*diagnostic_count)(void* ctx, const char* package_id, const char* feature_id);
    int (*diagnostic_get)(void* ctx, const char* package_id, const char* feature_id, int index,
                          RecompLauncherCModDiagnostic* out);
    const char* archive_extension;   /* file-name pattern of mod archives; null: none */
    const char* archive_description; /* that file type's description; null: none */
    int (*commit_netplay)(void* ctx, const char* image_path);
    int (*feature_resource_count)(void* ctx, const char* package_id, const char* feature_id);
    int (*feature_resource_get)(void* ctx, const char* package_id, const char* feature_id, int index,
                                RecompLauncherCModResource* out);
    int (*feature_resource_set_path)(void* ctx, const char* package_id, const char* feature_id,
                                     const char* resource_id, const char* path);
    int (*catalog_diagnostic_count)(void* ctx);
    int (*catalog_diagnostic_get)(void* ctx, int index, RecompLauncherCModDiagnostic* out);
} RecompLauncherCModProvider;

/* ---- netplay table ---- */

typedef struct RecompLauncherCNetplayLobby {
    char lobby_id[40];
    char name[64];
    char game_name[64];
    char game_version[32];
    int player_count;
    int max_slots;
    int has_password;
    int latency_ms;
    int lobby_kind;
    char host_country[4];
    int allow_spectators;
    int max_spectators;
    int spectator_count;
} RecompLauncherCNetplayLobby;

typedef struct RecompLauncherCNetplayMember {
    int slot;
    char display_name[64];
    int ready;
    int is_host;
    int latency_ms;
    int is_local;
    int bios_offer_valid;
    int bios_can_scph1001;
    int bios_prefer_openbios;
    int is_spectator;
    int memcard_offer_valid;
    int memcard_has_card;
    int memcard_share;
    char country[4];
} RecompLauncherCNetplayMember;

typedef struct RecompLauncherCNetplayOnlinePlayer {
    char display_name[64];
    char country[4];
    char lobby_name[64];
    int in_lobby;
    int hosting;
    int is_local;
} RecompLauncherCNetplayOnlinePlayer;

typedef struct RecompLauncherCNetplayNeedMod {
    char id[96];
    char version[32];
    char name[64];
    int builtin;
    uint32_t size;
} RecompLauncherCNetplayNeedMod;

typedef struct RecompLauncherCNetplayLobbyMod {
    char id[96];
    char version[32];
    char name[64];
    int installed;
    char reason[96];
    int builtin;
    uint32_t size;
    char options[192];
} RecompLauncherCNetplayLobbyMod;

typedef struct RecompLauncherCNetplayChatMessage {
    char from[64];
    char text[256];
    int is_local;
    int is_system;
    uint32_t seq;             /* increasing message number */
} RecompLauncherCNetplayChatMessage;

typedef struct RecompLauncherCNetplayLocalAddress {
    char address[64];
    char label[64];
} RecompLauncherCNetplayLocalAddress;

/* The lobby operations. Every operation gets ctx first; any member may be
 * null. */
typedef struct RecompLauncherCNetplayCallbacks {
    void* ctx;
    const char* (*default_url)(void* ctx);
    void (*set_lobby_url)(void* ctx, const char* url);
    int (*connect)(void* ctx);
    int (*connected)(void* ctx);
    void (*pump)(void* ctx);
    void (*set_player_name)(void* ctx, const char* name);
    const char* (*player_name)(void* ctx);
    void (*request_list)(void* ctx);
    int (*list_count)(void* ctx);
    int (*list_get)(void* ctx, int index, RecompLauncherCNetplayLobby* out);
    int (*local_ip)(void* ctx, char* out, size_t cap);
    int (*external_ip)(void* ctx, char* out, size_t cap);
    int (*create)(void* ctx, const char* name, char* bind_endpoint, const char* password,
                  const RecompLauncherCSettings* settings, int max_players, int lan_only);
    int (*join)(void* ctx, const char* lobby_id, const char* password, char* bind_endpoint);
    int (*leave)(void* ctx);
    int (*in_lobby)(void* ctx);
    int (*is_host)(void* ctx);
    int (*member_count)(void* ctx);
    int (*member_get)(void* ctx, int index, RecompLauncherCNetplayMember* out);
    int (*move_member)(void* ctx, int from_slot, int to_slot);
    int (*local_ready)(void* ctx);
    int (*all_ready)(void* ctx);
    int (*set_ready)(void* ctx, int ready);
    int (*request_start)(void* ctx, const RecompLauncherCSettings* settings);
    int (*launch_pending)(void* ctx);
    void (*clear_launch_pending)(void* ctx);
    int (*fill_launch)(void* ctx, RecompLauncherCNetplayLaunch* out);
    int (*local_address_get)(void* ctx, int index, RecompLauncherCNetplayLocalAddress* out);
    int (*kick_member)(void* ctx, int slot);
    const char* (*last_error)(void* ctx);
    void (*clear_last_error)(void* ctx);
    int (*input_delay_get)(void* ctx);
    int (*input_delay_set)(void* ctx, int frames);
    int (*force_input_relay_get)(void* ctx);
    int (*force_input_relay_set)(void* ctx, int on);
    int (*lobby_max_slots)(void* ctx);
    int (*force_turn_get)(void* ctx);
    int (*force_turn_set)(void* ctx, int on);
    int (*rollback_get)(void* ctx);
    int (*rollback_set)(void* ctx, int on);
    int (*input_prediction_get)(void* ctx);
    int (*input_prediction_set)(void* ctx, int frames);
    int (*multitap_analog_get)(void* ctx);
    int (*multitap_analog_set)(void* ctx, int on);
    int (*connecting)(void* ctx);
    int (*need_mods_count)(void* ctx);
    int (*need_mods_get)(void* ctx, int index, RecompLauncherCNetplayNeedMod* out);
    int (*need_mods_can_transfer)(void* ctx);
    int (*mod_xfer_start)(void* ctx);
    void (*mod_xfer_cancel)(void* ctx);
    int (*mod_xfer_progress)(void* ctx);
    int (*mod_xfer_failed)(void* ctx, char* out, size_t cap);
    int (*link_lobby_supported)(void* ctx);
    int (*lobby_kind_get)(void* ctx);
    int (*lobby_kind_set)(void* ctx, int kind);
    void (*push_match_caps)(void* ctx);
    int (*lobby_mods_count)(void* ctx);
    int (*lobby_mods_get)(void* ctx, int index, RecompLauncherCNetplayLobbyMod* out);
    int (*lobby_mods_missing)(void* ctx);
    int (*lobby_mods_download)(void* ctx);
    int (*lobby_mods_can_download)(void* ctx);
    int (*lobby_mods_download_one)(void* ctx, int index);
    int (*lobby_mods_progress_one)(void* ctx, int index);
    int (*seat_move_self)(void* ctx, int slot);
    int (*seat_swap_request)(void* ctx, int slot);
    int (*seat_swap_incoming)(void* ctx, char* name, size_t cap, int* slot);
    int (*seat_swap_respond)(void* ctx, int accept);
    int (*seat_swap_outgoing)(void* ctx);
    void (*seat_swap_clear)(void* ctx);
    int (*allow_spectators_get)(void* ctx);
    int (*allow_spectators_set)(void* ctx, int on);
    int (*lobby_allow_spectators)(void* ctx);
    int (*lobby_max_spectators)(void* ctx);
    int (*lobby_spectator_count)(void* ctx);
    int (*local_is_spectator)(void* ctx);
    int (*spectator_slot)(void* ctx, int index);
    int (*memcard_offer_set)(void* ctx, int has_card, int share);
    int (*guest_memcard_get)(void* ctx);
    int (*guest_memcard_set)(void* ctx, int choice);
    int (*chat_send)(void* ctx, const char* text);
    int (*chat_count)(void* ctx);
    int (*chat_get)(void* ctx, int index, RecompLauncherCNetplayChatMessage* out);
    int (*host_can_spectate)(void* ctx);
    int (*online_count)(void* ctx);
    int (*online_get)(void* ctx, int index, RecompLauncherCNetplayOnlinePlayer* out);
    int (*server_chat_send)(void* ctx, const char* text);
    int (*server_chat_count)(void* ctx);
    int (*server_chat_get)(void* ctx, int index, RecompLauncherCNetplayChatMessage* out);
    int (*name_rejected)(void* ctx, const char* name);
} RecompLauncherCNetplayCallbacks;

/* ---- calls ---- */

/* Runs the launcher window once. Results: 0 play, 1 quit, 2 the window
 * could not be opened (nothing else done), 3 relaunch after a rebuild. On 0
 * and 3 the settings come back in io (when non-null) and out_rom_path gets
 * the path to start (when non-null and out_rom_path_len > 0); on 1 and 2
 * neither is touched. Every pointer may be null; assets_dir is not used. */
int recomp_launcher_run_window(const char* window_title, RecompLauncherCSettings* io,
                               const RecompLauncherCGameInfo* game, const char* assets_dir, const char* initial_rom,
                               char* out_rom_path, size_t out_rom_path_len);
/* The executable a run that ended in a relaunch asks for: copied (cut to
 * out_cap - 1) with result 1; 0 with out untouched when there is none. */
int recomp_launcher_relaunch_exe(char* out, size_t out_cap);
/* Asks the running window to close as its close button would (SIGTERM and
 * SIGINT while the launcher is up); safe to call from a signal handler. */
void recomp_launcher_request_quit(void);
int recomp_launcher_quit_requested(void);
/* Non-zero: closing the launcher window leaves SDL running. */
void recomp_launcher_set_preserve_sdl(int preserve);

/* One sidecar file (rom.cfg, disc.cfg, bios.cfg): value and a line feed
 * written to dir/name ("/" added unless dir ends in "/" or "\\"; name
 * alone for a null or empty dir) through a temporary file and a rename, or
 * the file deleted for a null or empty value (a missing file is no error).
 * Nothing for an empty name; a path above 1099 characters is skipped.
 * Returns 1 on success (or nothing to do), 0 on failure with errno set, and
 * then the old file stays whole. */
int lm_write_sidecar_in_dir(const char* dir, const char* name, const char* value);
/* The folder a product reads its sidecar files from, into out: the user's
 * configuration folder ($XDG_CONFIG_HOME/brevian, else
 * $HOME/.config/brevian), else, when neither names one, the folder of
 * near_exe (the running program's own for a null or empty near_exe). With
 * create set the folder is made when missing. Returns 1 with the folder;
 * 0 with errno set when it cannot be made (out then names it) or does not
 * fit. Never the folder the program was started from. */
int lm_sidecar_dir(const char* near_exe, int create, char* out, size_t cap);

/* One "[boot-timing]" line on stderr when PSX_LAUNCHER_BOOT_TIMING (or,
 * when that is unset or empty, LNG_BOOT_TIMING) starts with anything other
 * than "0"; decided on the first call. */
void launcher_boot_timing_mark(const char* phase);
/* Forget that decision and the first mark (tests only). */
void launcher_boot_timing_reset_for_tests(void);

/* The hook every launcher label passes through: the text unchanged ("" for
 * null); there is no translation table. */
const char* launcher_i18n_text(const char* english);
/* Always "en". */
const char* launcher_i18n_language(void);

#ifdef __cplusplus
}
#endif

#endif
