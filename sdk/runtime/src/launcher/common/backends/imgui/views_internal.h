// What the launcher's view files share: the running theme, the loaded
// pictures, the last gamepad poll, the layout flags, the built-in file
// browser and the pieces of each page that the others (and the view tests)
// call. Main thread only.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_model_ops.h"
#include "brevian/launcher/launcher_platform.h"
#include "brevian/launcher_theme/launcher_theme.h"
#include "imgui.h"
#include "views_pages.h"

namespace lv {

// ---- shared state ----
extern const LauncherTheme* g_th;
extern LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_memcard;
extern LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none;
extern LauncherTexture g_cart[5];
extern LauncherPad g_pads[8];
extern int g_pad_count;
extern bool s_pad_nav_armed;
extern int s_automap_i;
extern int s_automap_player;
extern bool g_game_fill_h;
extern bool g_save_fill_h;
extern int g_tpak_open_req;
extern int g_tpak_modal_slot;
extern int g_disc_slot_target;
// Frames drawn by the running view loop (the smoke limit counts them).
extern int g_frames_drawn;
// Whether the running view loop drew its first frame again because the body
// font lacked a character it asked for.
extern bool g_first_frame_redrawn;

// The held-button mask of a gamepad (the platform's, replaced by tests).
extern uint32_t (*g_pad_button_mask)(uint32_t id);
extern int (*g_pad_at_rest)(uint32_t id);
// The native dialog (the platform's, replaced by tests).
extern bool (*g_native_available)(void);
extern int (*g_native_pick)(const char* title, const char* const* patterns, int n, const char* desc, char* out,
                            size_t cap);
// The native folder dialog (the platform's, replaced by tests).
extern int (*g_pick_folder)(const char* title, char* out, size_t cap);  // 1 picked, 0 cancelled, -1 no dialog

// ---- view loop ----
std::string normalized_path(const char* path);
std::string asset(const char* rel);
// The capture routing of one event while a capture is armed; the event is
// always consumed.
void try_capture(LauncherModel* m, const SDL_Event& e);
bool any_capture(const LauncherModel* m);
bool automap_in_progress(void);
// The code an assist pad capture stores for a gamepad event, or 0 when the
// event gives none.
int assist_pad_code(const SDL_Event& e);
// Installs the launcher style from the theme (fonts are the loop's).
void apply_style(const LauncherTheme& th);
// Whether text drawn since the fonts were built asked for a character none
// of them has (the atlas marks it in each size it was asked at; a back end
// that builds the atlas as it draws is needed for the mark).
bool glyph_missing(void);
// The text of the global-mouse video drivers.
bool global_mouse_driver(const char* name);

// ---- frame ----
struct LauncherPanel {
    const char* id;
    LngView view;
    int slot;
    int (*available)(const LauncherModel*);
    void (*draw)(LauncherModel*, const LauncherTheme*);
};
const LauncherPanel* launcher_panels_all(void);
const LauncherPanel* launcher_panel_find(const char* id);
bool launcher_panel_available(const LauncherPanel* p, const LauncherModel* m);
// Whether a page lists the panel and it can be shown.
bool page_shows(const LauncherModel* m, const char* const* list, const char* id);
void draw_ui(LauncherModel* m, const LauncherTheme& th, int logical_w, int logical_h);
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled);

// How the dashboard places its panels.
struct DashLayout {
    bool stacked;      // narrow window: one column
    bool columns;      // the game column beside the right column
    bool fill;         // the columns take the whole height (no S, no T)
    bool ctrl_child;   // the controller gets its own child (3+ players with S)
};
DashLayout dashboard_layout(int logical_w, bool has_save, bool has_tpak, int players);
float controller_child_height(float avail_h, float spacing);
// PLAY: what a press does, and the tooltip of a disabled PLAY ("" none).
bool play_enabled(const LauncherModel* m);
void play_pressed(LauncherModel* m);
const char* play_disabled_tooltip(const LauncherModel* m);
void play_disabled_clicked(LauncherModel* m);
// The i18n hook.
const char* T(const char* english);

// ---- wizard ----
enum SetupPlatKind { SETUP_PLAT_GENERIC = 0, SETUP_PLAT_PSX = 1, SETUP_PLAT_GBA = 2, SETUP_PLAT_SNES = 3 };
SetupPlatKind setup_platform_kind(const char* platform);
// The longest prefix of text (cut at a UTF-8 boundary) that, followed by
// "…", is at most max_h high by measure; the text itself when it fits.
std::string fit_lines(const std::string& text, float max_h, float (*measure)(const char* text, void* ctx), void* ctx);
void draw_setup(LauncherModel* m, const LauncherTheme& th);
// After a rebuild in the window: where the product is, and "Run" (a relaunch).
void draw_rebuild_done(LauncherModel* m, const LauncherTheme& th);
void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme& th);
const char* setup_continue_tooltip(const LauncherModel* m);
void setup_url_link(const char* label, const char* url);
// Opens only http:// and https:// addresses.
bool open_url(const char* url);

// ---- tooltips ----
// A tooltip for the item just drawn, placed beside that item (below it, or
// above it in the lower part of the window; from its left edge, or its right
// edge in the right part) so that it never covers the control it explains.
void item_tooltip(const char* fmt, ...) IM_FMTARGS(1);
// As ImGui::BeginTooltip, placed the same way; end with ImGui::EndTooltip.
bool begin_item_tooltip();

// ---- layout dump (the scripted driver's "layout:") ----
void layout_dump_register();
// Before each NewFrame: turns ImGui's item hooks on for an armed frame only.
void layout_dump_frame_begin();
// The rectangle of the control a tooltip of this frame explains.
void layout_dump_note_tooltip(const ImVec2& min, const ImVec2& max);
// The text item just drawn, a status line the scripted driver may wait for
// and the layout dump lists (only while a frame is recorded).
void layout_dump_note_text(const char* text);

// ---- file picking ----
// PICK_OTHER hands the path to the picker's `done`; its mode says whether a
// file, a folder or the name of a file to create is asked for.
enum BuiltinPickerKind { PICK_ROM = 0, PICK_BIOS = 1, PICK_TOOLCHAIN_ZIP = 2, PICK_DISC_SLOT = 3, PICK_OTHER = 4 };
enum BuiltinPickerMode { PICK_MODE_OPEN = 0, PICK_MODE_FOLDER = 1, PICK_MODE_SAVE = 2 };
using PickDone = std::function<void(LauncherModel*, const char*)>;
struct BuiltinRomPicker {
    bool active;
    bool from_setup;
    bool focus_path;
    BuiltinPickerKind kind;
    BuiltinPickerMode mode;
    PickDone done;
    char title[96];
    char directory[1024];
    char selected[1024];
    char error[256];
    std::vector<std::string> patterns;
    std::string description;
};
struct PickerEntry {
    std::string path;
    std::string name;
    bool directory;
};
extern BuiltinRomPicker g_rom_picker;
void request_file_picker(LauncherModel* m, BuiltinPickerKind kind, const char* title, const char* const* patterns,
                         int pattern_count, const char* description, bool from_setup);
void apply_picked_path(LauncherModel* m, BuiltinPickerKind kind, const char* path);
// A file, a folder or a file to create for `done`: the desktop dialog when
// there is one, else the built-in browser with a typed path (its own modal).
void pick_file_then(LauncherModel* m, const char* title, const char* const* patterns, int pattern_count,
                    const char* description, PickDone done, bool from_setup = false);
void pick_folder_then(LauncherModel* m, const char* title, PickDone done);
void pick_save_file_then(LauncherModel* m, const char* title, const char* const* patterns, int pattern_count,
                         const char* description, PickDone done);
bool builtin_picker_matches(const char* path);
// Lists a folder as the browser does; false (and nothing listed) when the
// folder cannot be read.
bool picker_list(const char* dir, std::vector<PickerEntry>* out);
// "Use selected file": true when the selection was applied.
bool picker_use_selected(LauncherModel* m);
void draw_builtin_rom_picker_contents(LauncherModel* m, const LauncherTheme& th, bool standalone_popup);
void draw_builtin_picker_modal(LauncherModel* m, const LauncherTheme& th);

// ---- modals and side pages ----
void draw_flag_modals_a(LauncherModel* m, const LauncherTheme& th);  // BIOS and job confirmations
void draw_skip_modal(LauncherModel* m, const LauncherTheme& th);
void draw_defaults_modal(LauncherModel* m, const LauncherTheme& th);
void draw_tpak_modal(LauncherModel* m, const LauncherTheme& th);
void draw_assist_tools_page(LauncherModel* m, const LauncherTheme& th);
void draw_credits_page(LauncherModel* m, const LauncherTheme& th);

// ---- shared panel helpers ----
bool begin_panel(const char* id, bool fill, float width = 0.0f);
void end_panel(void);
void begin_container(const char* id, float width);
void end_container(void);
void eyebrow(const char* text);
void state_mark(bool ok, const LauncherTheme* th);
void kv_row(const char* key, const char* value, const LauncherTheme* th, bool show_mark, bool ok);
void image_fit_centered(const LauncherTexture& t, float box_w, float box_h, float avail_w);
const char* elide_left(const char* text, float max_w, char* out, size_t cap);
// The same cut with a width measure of the caller's (the views measure
// with the current font).
const char* elide_left_with(const char* text, float max_w, char* out, size_t cap,
                            float (*measure)(const char* text, void* ctx), void* ctx);
void draw_dot(bool connected, const LauncherTheme* th);
ImVec4 col(const LngColor& c, float alpha_mul = 1.0f);
ImU32 col32(const LngColor& c, float alpha_mul = 1.0f);
void text_col(const LngColor& c, const char* text);
void text_wrapped_col(const LngColor& c, const char* text);

// ---- dashboard ----
float hero_height(const LauncherModel* m, float avail_h);
ImVec2 boxart_size(int tex_w, int tex_h, float hero_h, float avail_w);
int card_columns(float avail_w, float gap, int n);
// Places card i of a grid of cols columns: beside the card before it, or
// gap below the row before.
void card_cell(int i, int cols, float gap);
int memcard_used_count(uint16_t mask);
void draw_verdict_block(LauncherModel* m, const LauncherTheme* th, float avail_w);
void draw_source_selectables(LauncherModel* m, int player);
// This machine's seat in a netplay game (0 when nothing says otherwise) and
// the heading of player card i.
int netplay_local_seat(const LauncherModel* m);
const char* player_card_heading(const LauncherModel* m, int i, char* out, size_t cap);
void draw_tpak_tile(LauncherModel* m, const LauncherTheme* th, int slot);
void panel_game_draw(LauncherModel* m, const LauncherTheme* th);
void panel_controller_draw(LauncherModel* m, const LauncherTheme* th);
void panel_identity_draw(LauncherModel* m, const LauncherTheme* th);
void panel_save_draw(LauncherModel* m, const LauncherTheme* th);
void panel_tpak_draw(LauncherModel* m, const LauncherTheme* th);

// ---- settings ----
struct ShaderPresetEntry {
    std::string label;
    std::string path;
};
extern std::vector<ShaderPresetEntry> g_shader_presets;
// The shader folder: assets/shaders beside the executable.
std::string shader_root(void);
void refresh_shader_presets_in(const std::string& root);
void refresh_shader_presets(void);
int hotkey_columns(float avail_w);
uint32_t hotkeys_shown(const LauncherModel* m);
bool video_offers_any(const LauncherModel* m);
bool audio_offers_any(const LauncherModel* m);
void row_label(const char* text, const LauncherTheme* th, float col_w);
bool stepper(const char* id, int value, const char* suffix, int* out_delta);
void panel_video_draw(LauncherModel* m, const LauncherTheme* th);
void panel_audio_draw(LauncherModel* m, const LauncherTheme* th);
void panel_input_draw(LauncherModel* m, const LauncherTheme* th);
void panel_system_draw(LauncherModel* m, const LauncherTheme* th);
void panel_solar_draw(LauncherModel* m, const LauncherTheme* th);
void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* th);

// ---- controller view ----
const char* settings_pad_button_label(int button);
const char* settings_pad_label(int code, char* out, size_t cap);
// Row and column (from 1) of a PlayStation input in the bindings grid.
bool psx_grid_cell(int button, int* row, int* col);
// The first enabled feature of the mod provider that offers camera controls.
bool camera_mod_feature(const LauncherModel* m, RecompLauncherCModFeature* out);
void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* th);

}  // namespace lv
