// The launcher model's initialisation from the host's records, the commit
// back, the view switch and the display names.
#include <cstdio>
#include <cstring>
#include <string>
#include <initializer_list>

#include "brevian/launcher/launcher_model.h"
#include "lm_text.h"

namespace {

// Builds the launcher model from the host's game record and settings, brings the settings into
// range and copies them back on commit. launcher_model_init depends on its order: the record's
// facts come before the clamps that use them, the system profile before pad modes and video, and
// the ROM and BIOS state before the decision to open the setup wizard. The model keeps pointers
// into the record, and launcher_model_create_project reads the record again, so it must outlive
// the model.
int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
bool one_of(int v, std::initializer_list<int> set) {
    for (int x : set)
        if (v == x) return true;
    return false;
}

// A label list with a null pointer or a count below 1 is no list.
void take_list(const char* const* in, int n, const char* const*& out, int& out_n) {
    // The list itself isn't copied: the model keeps the host's pointer, and the count is 0 exactly
    // when that pointer is null.
    if (in && n > 0) {
        out = in;
        out_n = n;
    } else {
        out = nullptr;
        out_n = 0;
    }
}

const char* const kViewNames[] = {"Dashboard", "Settings", "Controller", "Netplay",
                                  "Mods",      "Assist Tools", "Credits", "Lobby"};
const char* const kButtonNames[] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
const char* const kHotkeyNames[] = {"Fullscreen",     "Reset",          "Pause",           "Pause (dimmed)",
                                    "Fast-forward",   "Window bigger",  "Window smaller",  "Volume up",
                                    "Volume down",    "FPS readout",    "Toggle renderer", "Solar level up",
                                    "Solar level down", "Resume live solar", "Rewind",      "Save states menu",
                                    "Scanlines",      "Fast-forward on/off", "In-game settings"};
// Only the count is checked. The order has to follow the hotkey numbering by hand, or rows would
// show another hotkey's name.
static_assert(sizeof kHotkeyNames / sizeof kHotkeyNames[0] == LNG_HK_COUNT, "a name for every hotkey row");
// Player 1's keyboard defaults for the first twelve inputs.
const char* const kP1Defaults[] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};
const char* const kUnbound = "(unbound)";

template <size_t N>
const char* name_at(const char* const (&table)[N], unsigned i) {
    // The index is unsigned, so a negative number turned into one is huge and gives an empty text
    // like any other index past the end.
    return i < N ? table[i] : "";
}

// The setup wizard's members of the record (read at start and again once the
// host has wired Generate & rebuild for a project made in the window).
void copy_setup_members(LauncherModel* m, const RecompLauncherCGameInfo* g) {
    // Without the setup wizard its callbacks, texts and flags stay off.
    if (g->setup_wizard_supported) {
        m->prepare_disc_cb = g->prepare_disc;
        m->prepare_with_progress_cb = g->prepare_with_progress;
        m->rebuild_with_progress_cb = g->rebuild_with_progress;
        m->learned_seeds_new = g->learned_seeds_new;
        m->prepare_disc_label = g->prepare_disc_label;
        m->prepare_disc_note = g->prepare_disc_note;
        m->prepare_section_title = g->prepare_section_title;
        m->prepare_busy_status = g->prepare_busy_status;
        m->prepare_success_status = g->prepare_success_status;
        m->rebuild_busy_status = g->rebuild_busy_status;
        m->rebuild_success_status = g->rebuild_success_status;
        m->prepare_use_selected_rom = g->prepare_use_selected_rom;
        m->rebuild_after_prepare = g->rebuild_after_prepare;
        m->relaunch_after_rebuild = g->relaunch_after_rebuild;
        m->prepare_required_before_continue = g->prepare_required_before_continue;
        m->setup_needs_toolchain = g->setup_needs_toolchain;
        m->toolchain_is_ready_cb = g->toolchain_is_ready;
        m->ensure_toolchain_with_progress_cb = g->ensure_toolchain_with_progress;
        m->toolchain_update_available_cb = g->toolchain_update_available;
        m->create_project_cb = g->create_project;
        m->rebuild_in_window_cb = g->rebuild_in_window;
        m->rebuild_in_window_note = g->rebuild_in_window_note;
        // The rebuild runs in the window: its own note replaces the one that
        // tells of a helper after the launcher closes.
        if (m->rebuild_in_window_cb && m->rebuild_with_progress_cb && g->rebuild_in_window_note &&
            g->rebuild_in_window_note[0])
            m->prepare_disc_note = g->rebuild_in_window_note;
    }
}

void copy_game_facts(LauncherModel* m, const RecompLauncherCGameInfo* g) {
    // Name and region never stay null, so they can be printed without a test; most other texts are
    // copied as they are and may be null.
    m->game_name = g->name ? g->name : "Unknown Game";
    m->region = g->region ? g->region : "";
    m->platform = g->platform;
    m->widescreen_supported = g->widescreen_supported;
    m->msu1_supported = g->msu1_supported;
    m->msu1_note = g->msu1_note;
    m->msu1_patch_path = g->msu1_patch_path;
    // Saves count as supported exactly when the host gives a path for them.
    m->saves_supported = g->sram_path != nullptr;
    m->sram_path = g->sram_path;
    m->has_solar_sensor = g->has_solar_sensor;
    m->has_integer_scale = g->has_integer_scale;
    m->hdpack_supported = g->hdpack_supported;
    m->password = g->password;
    m->zapper = g->zapper;
    m->disc_verify_cb = g->disc_verify;
    m->memcard_inspect_cb = g->memcard_inspect;
    m->bios_verify_cb = g->bios_verify;
    m->persist_setup_cb = g->persist_setup;
    m->persist_setup_discs_cb = g->persist_setup_discs;
    m->persist_setup_ctx = g->persist_setup_ctx;
    m->pgo_optimize_with_progress_cb = g->pgo_optimize_with_progress;
    m->fmv_timing_optimize_with_progress_cb = g->fmv_timing_optimize_with_progress;
    m->pgo_busy_status = g->pgo_busy_status;
    m->pgo_success_status = g->pgo_success_status;
    m->fmv_timing_busy_status = g->fmv_timing_busy_status;
    m->fmv_timing_success_status = g->fmv_timing_success_status;
    m->setup_wizard_supported = g->setup_wizard_supported;
    copy_setup_members(m, g);
    m->boxart_path = g->boxart_path;
    m->tpak_slots = clampi(g->tpak_slots, 0, 4);
    m->tpak_inspect_cb = g->tpak_inspect;
    take_list(g->audio_device_labels, g->num_audio_devices, m->audio_device_labels, m->num_audio_devices);
    take_list(g->renderer_labels, g->num_renderers, m->renderer_labels, m->num_renderers);
    m->hide_rebind = g->hide_rebind;
    m->has_mouse_controls = g->has_mouse_controls;
    m->has_gyro_controls = g->has_gyro_controls;
    m->has_sharp_filter = g->has_sharp_filter;
    m->has_affine_filter = g->has_affine_filter;
    m->has_frame_blend = g->has_frame_blend;
    m->has_shader = g->has_shader;
    // The flag also requires the callbacks, so code that has tested it may use m->netplay without
    // a null test, as resume_lobby does.
    m->netplay_supported = g->netplay_supported && g->netplay;
    m->netplay = g->netplay;
    m->mods = g->mods;
    m->rom_patch_supported = g->rom_patch_supported;
    m->rom_patch_note = g->rom_patch_note;
    m->rom_patch_cache_dir = g->rom_patch_cache_dir;
    m->rom_patch_required_sha1 = g->rom_patch_required_sha1;
    take_list(g->aspect_labels, g->num_aspect_labels, m->aspect_labels, m->num_aspect_labels);
    m->aspect_experimental = g->aspect_experimental;
    m->aspect_setting_label = g->aspect_setting_label;
    m->aspect_setting_help = g->aspect_setting_help;
    m->adaptive_view_supported = g->adaptive_view_supported;
    take_list(g->display_layout_labels, g->num_display_layouts, m->display_layout_labels, m->num_display_layouts);
    m->has_assist_tools = g->has_assist_tools;
    m->assist_tools_note = g->assist_tools_note;
    m->has_virtual_stylus = g->has_virtual_stylus;
    m->settings_bindings = g->settings_bindings;
    // The count is capped at eight before the list is taken because assist_defaults uses it to
    // index the bind arrays.
    take_list(g->assist_binding_labels, clampi(g->assist_binding_count, 0, 8), m->assist_binding_labels,
              m->assist_binding_count);
    m->credits_text = g->credits_text;
    // A minimum below 1 becomes 2, and a maximum not above the minimum becomes equal to it: 0 and
    // 0 give 2 to 2, while 3 and 8 stay.
    m->assist_fast_forward_min = g->assist_fast_forward_min < 1 ? 2 : g->assist_fast_forward_min;
    m->assist_fast_forward_max =
        g->assist_fast_forward_max > m->assist_fast_forward_min ? g->assist_fast_forward_max : m->assist_fast_forward_min;
    // 0 means that the host gave no number and becomes 2; others are held to 1 to 8.
    // launcher_model_init may lower this to the profile's limit.
    m->player_count = g->num_players == 0 ? 2 : clampi(g->num_players, 1, 8);
    m->hashes.expected_crc = g->hashes.expected_crc;
    m->hashes.has_expected_crc = g->hashes.has_expected_crc;
    // Pointer and count are taken together or not at all; otherwise both keep the zero from the
    // initial memset.
    if (g->hashes.known_sha256 && g->hashes.num_known_sha256 > 0) {
        m->hashes.known_sha256 = g->hashes.known_sha256;
        m->hashes.num_known_sha256 = g->hashes.num_known_sha256;
    }
    if (g->hashes.known_sha1_hex && g->hashes.num_known_sha1 > 0) {
        m->hashes.known_sha1_hex = g->hashes.known_sha1_hex;
        m->hashes.num_known_sha1 = g->hashes.num_known_sha1;
    }
    m->pad_mode_supported = g->pad_mode_supported;
    m->pad_mode_selectable = g->pad_mode_selectable;
    m->locked_pad_mode = clampi(g->locked_pad_mode, 0, 2);
    m->lock_device = g->lock_device;
    m->aspect_mask = g->aspect_mask;
    m->has_window_size = g->has_window_size;
    m->has_renderer = g->has_renderer;
    m->has_supersampling = g->has_supersampling;
    m->has_antialiasing = g->has_antialiasing;
    m->has_texture_filter = g->has_texture_filter;
    m->has_raster = g->has_raster;
    m->has_fmv_filter = g->has_fmv_filter;
    m->has_screen_kind = g->has_screen_kind;
    m->has_frame_interp = g->has_frame_interp;
    m->has_spu_hq = g->has_spu_hq;
    m->has_rewind_depth = g->has_rewind_depth;
    m->has_vsync = g->has_vsync;
    m->has_skip_fmv = g->has_skip_fmv;
    m->has_turbo_loads = g->has_turbo_loads;
    m->has_geometry_precision = g->has_geometry_precision;
    m->has_bios = g->has_bios;
    m->has_deadzone_pct = g->has_deadzone_pct;
    m->has_player_name = g->has_player_name;
    m->identity_detail = g->identity_detail;
    m->rom_noun = g->rom_noun ? g->rom_noun : "ROM";
    take_list(g->language_labels, g->num_languages, m->language_labels, m->num_languages);

    // The disc set: the leading entries that name a file, at most eight.
    int n = 0;
    // Counting stops at the first entry without a path: with paths for entries 0, 1 and 3 only two
    // discs are taken, since the set must be contiguous from 0.
    if (g->discs)
        while (n < g->num_discs && n < 8 && g->discs[n].path && g->discs[n].path[0]) n++;
    m->discs = n > 0 ? g->discs : nullptr;
    m->num_discs = n;
}

// Index i of the aspect choices without labels is offered when bit i of the
// mask is set; 0 (4:3) always.
bool aspect_offered(int mask, int i) { return i == 0 || (i > 0 && i < 3 && ((mask >> i) & 1)); }

void clamp_settings(LauncherModel* m) {
    RecompLauncherCSettings& s = m->s;
    // A depth not in the list falls back to 50 and isn't rounded to the nearest: 140 gives 50.
    if (!one_of(s.rewind_depth, {50, 100, 150, 200})) s.rewind_depth = 50;
    // 30 too, although the interval cycler offers it.
    if (!one_of(s.rewind_interval, {1, 4, 8, 12, 15})) s.rewind_interval = 15;

    // A patch survives only if the host supports it, it is enabled and it has a path. If one
    // fails, flag and path are both cleared so that they can't disagree.
    if (!(m->rom_patch_supported && s.rom_patch_enabled && s.rom_patch_path[0])) {
        s.rom_patch_enabled = 0;
        s.rom_patch_path[0] = '\0';
    }
    // A patch is prepared again in every run.
    s.rom_patch_source_path[0] = '\0';
    s.rom_patch_sha1[0] = '\0';
    s.rom_patch_crc32[0] = '\0';

    // Needs the limits set by copy_game_facts. With a range of 2 to 4, a stored 0 becomes 2 and a
    // stored 9 becomes 4.
    if (s.assist_fast_forward_multiplier < 1) s.assist_fast_forward_multiplier = m->assist_fast_forward_min;
    s.assist_fast_forward_multiplier =
        clampi(s.assist_fast_forward_multiplier, m->assist_fast_forward_min, m->assist_fast_forward_max);
}

void assist_defaults(LauncherModel* m, const RecompLauncherCGameInfo* g) {
    RecompLauncherCSettings& s = m->s;
    // The host's defaults are used only if it gives both key and pad bindings.
    if (g && g->assist_default_key_bind && g->assist_default_pad_bind) {
        // The whole array is copied whatever the number of labels, so the host's arrays must be at
        // least as long as the model's.
        std::memcpy(m->default_assist_key_bind, g->assist_default_key_bind, sizeof m->default_assist_key_bind);
        std::memcpy(m->default_assist_pad_bind, g->assist_default_pad_bind, sizeof m->default_assist_pad_bind);
        for (int i = 0; i < m->assist_binding_count; i++) {
            // A binding of 0 counts as unset and takes the default; other stored bindings are
            // kept.
            if (s.assist_key_bind[i] == 0) s.assist_key_bind[i] = m->default_assist_key_bind[i];
            if (s.assist_pad_bind[i] == 0) s.assist_pad_bind[i] = m->default_assist_pad_bind[i];
        }
    } else {
        // Without defaults from the host, the bindings loaded at start serve as the defaults.
        std::memcpy(m->default_assist_key_bind, s.assist_key_bind, sizeof m->default_assist_key_bind);
        std::memcpy(m->default_assist_pad_bind, s.assist_pad_bind, sizeof m->default_assist_pad_bind);
    }
}

void netplay_defaults(LauncherModel* m) {
    RecompLauncherCSettings& s = m->s;
    const RecompLauncherCNetplayCallbacks* np = m->netplay;
    // A stored name wins; the host's callback is asked only when there is none.
    if (!s.netplay_player_name[0] && np && np->player_name) lm_copy(s.netplay_player_name, np->player_name(np->ctx));
    lm_copy(m->netplay_name_edit, s.netplay_player_name);
    if (np && np->default_url) lm_copy(m->netplay_lobby_url, np->default_url(np->ctx));
    // "P1" gives "P1's Lobby". Without a name the lobby name stays empty instead of beginning with
    // "'s".
    if (s.netplay_player_name[0])
        std::snprintf(m->netplay_host_name, sizeof m->netplay_host_name, "%s's Lobby", s.netplay_player_name);
    lm_copy(m->netplay_host_port, "7777");
    lm_copy(m->netplay_host_ip, "Detecting...");
    m->netplay_host_local_ip[0] = '\0';
    m->netplay_local_address_count = 0;
    lm_copy(m->netplay_direct_ip, "127.0.0.1");
    lm_copy(m->netplay_direct_port, "7777");
    // -1 means no lobby is selected, as 0 is a valid row.
    m->netplay_selected_lobby = -1;
    m->netplay_lobby_input_delay = 6;
    m->netplay_lobby_input_prediction = 10;
    m->netplay_rollback = true;
    // At least two, even for a game with one player.
    m->netplay_host_max_players = clampi(m->player_count, 2, 8);
    m->netplay_lobby_max_slots = 0;
    m->mod_selected = 0;
    m->mod_package_selected = 0;
    m->mod_show_packages = false;
}

// Needs m->profile. A locked mode overrides the setting for all eight players; otherwise the
// profile's list of modes decides, and only without such a list is an unset mode filled in by the
// player's input source.
void pad_modes(LauncherModel* m) {
    if (!m->pad_mode_supported) return;
    RecompLauncherCSettings& s = m->s;
    const ControllerSpec& c = m->profile->controller;
    for (int p = 0; p < 8; p++) {
        if (!m->pad_mode_selectable) {
            s.pad_mode[p] = m->locked_pad_mode;
        } else if (c.modes && c.mode_count > 0) {
            bool listed = false;
            for (int i = 0; i < c.mode_count; i++) listed = listed || c.modes[i].mode == s.pad_mode[p];
            // A stored mode the controller doesn't list is replaced by the first listed one.
            if (!listed) s.pad_mode[p] = c.modes[0].mode;
        } else if (s.pad_mode[p] == 0) {
            // Unset: digital, or analog for a keyboard player (the sticks
            // are keys then).
            s.pad_mode[p] = s.player_src[p] == 1 ? 2 : 1;
        }
    }
}

void inspect_tpaks(LauncherModel* m) {
    RecompLauncherCSettings& s = m->s;
    for (int i = 0; i < m->tpak_slots; i++) {
        // The slot is cleared before the inspection, so a slot with no path or a failed inspection
        // shows no facts from an earlier one.
        m->tpak_info[i] = RecompLauncherCTpak{};
        m->tpak_inspected[i] = false;
        if (!m->tpak_inspect_cb || !s.tpak_rom_path[i][0]) continue;
        // The callback fills a local record, which is copied only on success; a half-filled one
        // never reaches the model.
        RecompLauncherCTpak out{};
        if (m->tpak_inspect_cb(s.tpak_rom_path[i], s.tpak_save_path[i][0] ? s.tpak_save_path[i] : nullptr, &out)) {
            m->tpak_info[i] = out;
            m->tpak_inspected[i] = true;
        }
    }
}

// Options behind a has_ flag aren't touched when the flag is off, so their stored values go back
// to the host unchanged on commit. The profile must be set before this runs.
void clamp_video(LauncherModel* m) {
    RecompLauncherCSettings& s = m->s;
    if (m->num_aspect_labels > 0) {
        s.aspect_index = clampi(s.aspect_index, 0, m->num_aspect_labels - 1);
    } else if (m->aspect_mask) {
        // An aspect that isn't offered falls to the next narrower index that is. With only bit 1
        // set, index 2 becomes 1; with only bit 2 set, index 1 becomes 0 and index 5 is first
        // clamped to 2 and kept.
        const int in = s.aspect_index;
        s.aspect_index = clampi(in, 0, 2);
        if (in > 0 && !aspect_offered(m->aspect_mask, s.aspect_index))
            s.aspect_index = in >= 2 && aspect_offered(m->aspect_mask, 1) ? 1 : 0;
    }
    s.display_layout = m->num_display_layouts > 0 ? clampi(s.display_layout, 0, m->num_display_layouts - 1) : 0;
    if (m->has_window_size && !one_of(s.window_width, {960, 1280, 1600, 1920})) s.window_width = 960;
    // An unset 0 becomes 1, and larger values stop at 4.
    if (m->has_supersampling) s.supersampling = clampi(s.supersampling == 0 ? 1 : s.supersampling, 1, 4);
    if (m->has_screen_kind) {
        const SystemProfile* p = m->profile;
        // The profile's own list sets the number of screen kinds; without one there are four, so
        // the highest index is 3.
        const int kinds = p->screen_kind_names && p->screen_kind_count >= 1 ? p->screen_kind_count : 4;
        s.screen_kind = clampi(s.screen_kind, 0, kinds - 1);
    }
    // The two switches treat odd values differently: a texture filter of 2 becomes 1, while a
    // raster of 2 becomes 0.
    if (m->has_texture_filter) s.texture_filter = s.texture_filter != 0;
    if (m->has_raster) s.raster = s.raster == 1;
    if (m->has_fmv_filter && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
    if (m->has_renderer) {
        if (m->num_renderers > 0) {
            // A valid index is kept. Otherwise the first label containing "OpenGL" is chosen, or
            // entry 0 if none does; null labels are skipped.
            if (s.renderer < 0 || s.renderer >= m->num_renderers) {
                s.renderer = 0;
                for (int i = 0; i < m->num_renderers; i++)
                    if (m->renderer_labels[i] && std::strstr(m->renderer_labels[i], "OpenGL")) {
                        s.renderer = i;
                        break;
                    }
            }
        } else {
            s.renderer = s.renderer != 0;
        }
    }
    // A rate not in the list becomes 0 and isn't moved to a neighbour: 100 gives 0.
    if (m->has_frame_interp && !one_of(s.frame_interp_fps, {0, 90, 120, 144, 165, 240})) s.frame_interp_fps = 0;
    if (m->has_vsync && (s.vsync < 1 || s.vsync > 3)) s.vsync = 1;
    if (m->num_languages > 0) s.language_index = clampi(s.language_index, 0, m->num_languages - 1);
    // Integer division rounds down to a step of 5, so 23 becomes 20, and the result stops at 50.
    // The second entry always takes the first one's value.
    if (m->has_deadzone_pct) s.deadzone[0] = s.deadzone[1] = clampi(s.deadzone[0] / 5 * 5, 0, 50);
    if (m->has_mouse_controls) {
        // A sensitivity of 0 or less marks settings never made. The clamp below keeps later values
        // at 0.01 or more, so these defaults don't overwrite a choice once it has been saved.
        if (s.mouse_sensitivity <= 0.0f) {
            // First use.
            s.player_src[0] = 1;
            s.mouse_enabled = 1;
            s.mouse_sensitivity = 0.06f;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_bind[0] = 0;
            s.mouse_bind[1] = 2;
            s.mouse_bind[2] = -1;
        } else {
            s.mouse_sensitivity = clampf(s.mouse_sensitivity, 0.01f, 0.5f);
        }
    }
    // 0 or less is taken as unset and gives 1.0; a small positive value such as 0.1 is raised to
    // 0.25.
    if (m->has_gyro_controls)
        s.gyro_sensitivity = s.gyro_sensitivity <= 0.0f ? 1.0f : clampf(s.gyro_sensitivity, 0.25f, 4.0f);
    // An unset 0 becomes 8, and other values are held to 1 to 16.
    if (m->profile->video.widescreen_cells)
        s.widescreen_cells = s.widescreen_cells == 0 ? 8 : clampi(s.widescreen_cells, 1, 16);
}

void resume_lobby(LauncherModel* m, const RecompLauncherCGameInfo* g) {
    const RecompLauncherCNetplayCallbacks* np = m->netplay;
    // np is used only after netplay_supported, which implies that it isn't null. The room is
    // resumed only if the record asks for it and the host confirms that it is still in a lobby.
    if (!g || !g->resume_netplay_room || !m->netplay_supported || !np->in_lobby || !np->in_lobby(np->ctx)) return;
    m->view = LNG_VIEW_NETPLAY;
    m->netplay_list_fresh = true;
    // An endpoint in the record marks the room as a local one; without it the lobby is resumed
    // with that flag unset.
    if (g->resume_netplay_endpoint && g->resume_netplay_endpoint[0]) {
        m->netplay_local_room = true;
        lm_copy(m->netplay_host_endpoint, g->resume_netplay_endpoint);
    }
    if (np->rollback_get) m->netplay_rollback = np->rollback_get(np->ctx) != 0;
    if (np->input_delay_get) {
        const int d = np->input_delay_get(np->ctx);
        // Runs after netplay_defaults and overrides it. A reported delay of 0 or 1 becomes 6,
        // while 2 and above are kept.
        m->netplay_lobby_input_delay = d < 2 ? 6 : d;
    }
}

void toolchain_state(LauncherModel* m, const RecompLauncherCGameInfo* g) {
    // Without a toolchain requirement, it counts as ready and the wizard starts at page 1. This
    // return also protects the use of g below: launcher_model_init clears the requirement when
    // there is no record.
    if (!m->setup_needs_toolchain) {
        m->setup_page = 1;
        m->setup_tc_ready = true;
        return;
    }
    // A missing callback counts as not ready.
    m->setup_tc_ready = m->toolchain_is_ready_cb && m->toolchain_is_ready_cb();
    m->setup_tc_update_available = false;
    m->setup_tc_local_ver[0] = m->setup_tc_remote_ver[0] = '\0';
    if (!m->setup_tc_ready) {
        const char* note = g->toolchain_repair_note ? g->toolchain_repair_note() : nullptr;
        if (note && note[0]) lm_copy(m->setup_status, note);
    } else if (m->toolchain_update_available_cb) {
        char local[64] = "", remote[64] = "";
        const int newer = m->toolchain_update_available_cb(local, sizeof local, remote, sizeof remote);
        // Ends both texts even if the callback filled its buffers to the last byte.
        local[63] = remote[63] = '\0';
        if (newer) {
            m->setup_tc_update_available = true;
            lm_copy(m->setup_tc_local_ver, local);
            lm_copy(m->setup_tc_remote_ver, remote);
        } else {
            // With no update on offer, the versions that were reported are still kept.
            if (local[0]) lm_copy(m->setup_tc_local_ver, local);
            if (remote[0]) lm_copy(m->setup_tc_remote_ver, remote);
        }
    }
    // Page 0 is used only with the wizard open and either no ready toolchain or an update on
    // offer. The wizard flag must therefore be settled before this is called.
    if (m->setup_wizard_open)
        m->setup_page = !m->setup_tc_ready || m->setup_tc_update_available ? 0 : 1;
    else
        m->setup_page = 1;
}

void binding_labels(LauncherModel* m) {
    // At most 24 inputs are filled. Player 1 gets keyboard names for the first twelve and
    // "(unbound)" after that; player 2 and both pads start unbound.
    const int inputs = m->profile ? clampi(m->profile->controller.button_count, 0, 24) : 12;
    for (int b = 0; b < inputs; b++) {
        lm_copy(m->binds[0][b], b < 12 ? kP1Defaults[b] : kUnbound);
        lm_copy(m->binds[1][b], kUnbound);
        lm_copy(m->pad_binds[0][b], kUnbound);
        lm_copy(m->pad_binds[1][b], kUnbound);
    }
    for (auto& h : m->hotkeys) h[0] = '\0';
}

}  // namespace

void launcher_model_init(LauncherModel* m, const RecompLauncherCSettings* io, const RecompLauncherCGameInfo* game,
                         const char* initial_rom) {
    if (!m) return;
    // Drops whatever the model held before. Members not set below rely on this zero, so the struct
    // must remain one that memset may clear.
    std::memset(m, 0, sizeof *m);
    m->game_info = game;
    if (game) {
        copy_game_facts(m, game);
    } else {
        m->game_name = "Unknown Game";
        m->region = "";
        m->player_count = 2;
        m->rom_noun = "ROM";
    }
    // Without stored settings the record stays all zero, and the steps below turn zeros into
    // defaults where they treat 0 as unset.
    if (io) m->s = *io;
    RecompLauncherCSettings& s = m->s;

    // The stored disc number counts from 1 and the model's from 0: disc 2 of 3 selects entry 1,
    // and an unset 0 selects entry 0. With no discs it is -1.
    m->disc_selected = m->num_discs > 0 ? clampi(s.disc_index, 1, m->num_discs) - 1 : -1;
    clamp_settings(m);
    assist_defaults(m, game);
    if (m->has_sharp_filter) {
        s.linear_filter = s.linear_filter != 0;
        // The two filters exclude each other and the linear one wins: if both are set, sharp
        // becomes 0.
        s.sharp_filter = s.sharp_filter && !s.linear_filter;
    }
    if (m->has_frame_blend) s.frame_blend = s.frame_blend != 0;
    // A launch request left in the stored settings is dropped, so that it isn't acted on again.
    s.netplay_launch = RecompLauncherCNetplayLaunch{};
    netplay_defaults(m);
    if (game && game->default_settings) {
        m->default_settings = *game->default_settings;
        m->has_default_settings = true;
    }
    s.adaptive_view = m->adaptive_view_supported && s.adaptive_view ? 1 : 0;
    // Only a negative value turns a card off: -1 gives 0, while 0 and above give 1.
    for (int& e : s.memcard_enabled) e = e >= 0 ? 1 : 0;

    // The profile has to be known before the player limit, the pad modes and the video clamps,
    // which read it.
    m->profile = launcher_system_infer(game);
    if (m->profile->controller.max_players > 0)
        m->player_count = clampi(m->player_count, 1, m->profile->controller.max_players);
    pad_modes(m);
    inspect_tpaks(m);
    clamp_video(m);

    launcher_model_set_rom(m, initial_rom);
    launcher_model_password_reload(m);
    lm_inspect_memcard(m, 0);
    lm_inspect_memcard(m, 1);

    // Set before resume_lobby, which may switch to the netplay view.
    m->view = LNG_VIEW_DASHBOARD;
    m->action = LNG_ACTION_NONE;
    m->cfg_player = 0;
    m->setup_wizard_open = false;
    m->setup_page = 1;
    m->setup_tc_auto = true;
    m->setup_tc_ready = m->setup_tc_update_available = m->setup_tc_update_skipped = false;
    m->setup_tc_local_ver[0] = m->setup_tc_remote_ver[0] = m->setup_tc_zip[0] = '\0';
    m->setup_bios_ok = m->setup_bios_warn = m->setup_bios_needs_regen = false;
    m->setup_bios_detail[0] = '\0';
    m->bios_confirm_open = m->bios_switch_uncommitted = m->bios_play_modal_open = false;
    m->setup_wizard_suspended_for_bios = false;
    m->bios_pending_path[0] = m->bios_revert_path[0] = '\0';
    m->setup_preparing = false;
    m->setup_prepare_pulse = 0.0f;
    m->setup_prepare_fraction = -1.0f;
    // Cleared before toolchain_state runs, since that may put a repair note into setup_status.
    m->setup_progress_title[0] = m->setup_status[0] = m->setup_error[0] = '\0';
    m->setup_prepare_satisfied = false;
    m->relaunch_exe[0] = '\0';

    // Without the requirement the callbacks go too, even if the record supplies them, so the
    // toolchain isn't queried.
    if (!game || !game->setup_needs_toolchain) {
        m->setup_needs_toolchain = false;
        m->toolchain_is_ready_cb = nullptr;
        m->ensure_toolchain_with_progress_cb = nullptr;
        m->toolchain_update_available_cb = nullptr;
    }
    // Refreshes the BIOS flags, which the wizard condition below reads.
    launcher_model_refresh_bios_status(m);
    resume_lobby(m, game);
    if (m->setup_wizard_supported) {
        // A BIOS that only needs regenerating doesn't open the wizard by itself.
        const bool bios_unusable = m->has_bios && !m->setup_bios_ok && !m->setup_bios_needs_regen;
        // Any one reason is enough: the host asks for setup, no ROM is present, its size text is
        // "--", or the BIOS is unusable.
        m->setup_wizard_open = (game && game->needs_setup) || !m->rom_present || std::strcmp(m->rom_size, "--") == 0 ||
                               bios_unusable;
    }
    toolchain_state(m, game);
    binding_labels(m);
}

void launcher_model_commit(const LauncherModel* m, RecompLauncherCSettings* io) {
    // The whole settings record is copied, including values that were clamped or cleared at start;
    // with either pointer null nothing happens.
    if (m && io) *io = m->s;
}

void launcher_model_set_view(LauncherModel* m, LngView v) {
    // The cast turns a negative view into a large number, so one comparison rejects both ends.
    if (!m || (unsigned)v > LNG_VIEW_LOBBY) return;
    // Only leaving the netplay view clears the flag; choosing it again while it is shown keeps the
    // flag.
    if (m->view == LNG_VIEW_NETPLAY && v != LNG_VIEW_NETPLAY) m->netplay_list_fresh = false;
    m->view = v;
}

void launcher_model_open_config(LauncherModel* m, int player) {
    if (!m) return;
    // The player index is held to 0 to 7, whatever the game's player count.
    m->cfg_player = clampi(player, 0, 7);
    m->view = LNG_VIEW_CONTROLLER;
}

const char* launcher_model_effective_rom_path(const LauncherModel* m) {
    if (!m) return "";
    // A prepared, patched image takes precedence over the chosen ROM. The pointer leads into the
    // model, so it changes with it.
    return m->rom_patch_prepared_path[0] ? m->rom_patch_prepared_path : m->rom_full;
}

bool launcher_model_create_project(LauncherModel* m) {
    // This refusal sets no message; the failures below explain themselves in setup_error.
    if (!m || !m->create_project_cb || !m->game_info) return false;
    m->setup_status[0] = m->setup_error[0] = '\0';
    if (!m->rom_full[0]) {
        lm_copy(m->setup_error, "Choose the disc first: the project is made for that disc.");
        return false;
    }
    if (!m->project_dir[0]) {
        lm_copy(m->setup_error, "Choose the folder for the project first.");
        return false;
    }
    // Made as large as setup_error, so a full message from the host fits.
    char err[sizeof m->setup_error] = "";
    if (!m->create_project_cb(m->rom_full, m->project_dir, err, sizeof err)) {
        // The host may fail without a text; a general one is then shown.
        lm_copy(m->setup_error, err[0] ? err : "The project files could not be written.");
        return false;
    }
    // The host has wired the record for Generate & rebuild: read it again.
    const RecompLauncherCGameInfo* g = m->game_info;
    copy_setup_members(m, g);
    // The same clearing as in launcher_model_init, needed again because copy_setup_members has
    // just restored the callbacks from the record.
    if (!g->setup_needs_toolchain) {
        m->setup_needs_toolchain = false;
        m->toolchain_is_ready_cb = nullptr;
        m->ensure_toolchain_with_progress_cb = nullptr;
        m->toolchain_update_available_cb = nullptr;
    }
    // An earlier preparation doesn't count for the new project.
    m->setup_prepare_satisfied = false;
    toolchain_state(m, g);
    m->setup_page = 1;  // the disc stays chosen; the build tools are checked when the build starts
    // Written last because toolchain_state may have put its repair note into the same field.
    lm_copy(m->setup_status, (std::string("Project created in ") + m->project_dir + ".").c_str());
    return true;
}

const char* launcher_view_name(unsigned v) { return name_at(kViewNames, v); }
const char* launcher_button_name(unsigned b) { return name_at(kButtonNames, b); }
const char* launcher_hotkey_name(unsigned h) { return name_at(kHotkeyNames, h); }
