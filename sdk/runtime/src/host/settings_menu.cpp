// The in-game settings menu: the shortcut of the host table (F1 by default,
// [KeyMap] SettingsMenu) opens it over the paused game. Its items change the
// running values at once; the scanline choice is also written into
// settings.toml, as the launcher would.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "host.h"
#include "host_video.h"
#include "brevian/host/psx_host.h"
#include "brevian/host/psx_input.h"
#include "brevian/osd/psx_osd.h"
#include "brevian/runtime_ui/recomp_runtime_ui.h"

namespace {

// Drives a settings panel laid over the game. A key event enters through host_settings_menu_key
// and goes to the shared runtime UI, which reaches the host again through the callbacks given to
// it in menu(); the panel is then rendered into s_panel and handed out as an overlay image. The UI
// object is made on the first open and kept in s_ui, while s_open says whether the panel shows;
// key handling and drawing need both. The settings themselves live in the host's volume, the video
// globals and the window, so no copy here can go stale.
constexpr int kW = 640, kH = 480;  // the overlay panel's size, as the save-state menu's
// One buffer serves every frame, so a caller of host_settings_menu_overlay_image sees its pixels
// change with the next call.
uint32_t s_panel[kW * kH];
RecompRuntimeUi* s_ui;
bool s_open;

// The key string ties a row to the callbacks below. A new row needs its key in get_value and
// set_value, or in run_action; an unknown key makes them return 0.
const RecompRuntimeUiItem kItems[] = {
    {"audio.volume", "Audio", "Volume", "Output volume in percent.", RECOMP_RUNTIME_UI_INT, 0, 100, 5, nullptr, 0,
     nullptr},
    {"video.scanlines", "Video", "Scanlines", "Dark lines between the picture's rows (also kept in settings.toml).",
     RECOMP_RUNTIME_UI_BOOL, 0, 1, 1, nullptr, 0, nullptr},
    {"video.fullscreen", "Video", "Full screen", "The window fills the screen.", RECOMP_RUNTIME_UI_BOOL, 0, 1, 1,
     nullptr, 0, nullptr},
    {"game.resume", "Game", "Resume", "Close this menu and go on playing.", RECOMP_RUNTIME_UI_ACTION, 0, 0, 0,
     nullptr, 0, nullptr},
};

bool is(const RecompRuntimeUiItem* item, const char* key) { return item && std::strcmp(item->key, key) == 0; }

// Asks the window and not a stored flag, so a switch made outside this menu shows here too.
bool window_fullscreen() { return sdl_window && (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN) != 0; }

int get_value(void*, const RecompRuntimeUiItem* item, int* out) {
    if (is(item, "audio.volume")) *out = host_volume_get();
    else if (is(item, "video.scanlines")) *out = g_video_scanlines ? 1 : 0;
    else if (is(item, "video.fullscreen")) *out = window_fullscreen() ? 1 : 0;
    else return 0;
    return 1;
}

int set_value(void*, const RecompRuntimeUiItem* item, int value) {
    if (is(item, "audio.volume")) {
        host_volume_set(value);
    } else if (is(item, "video.scanlines")) {
        // The setter takes both values, so the strength in force is passed back unchanged.
        psx_video_set_scanlines(value != 0, g_video_scanline_strength);
    } else if (is(item, "video.fullscreen")) {
        if (!sdl_window) return 0;
        // On some window systems SDL3 completes this request later, so get_value may still report
        // the old state just after it.
        SDL_SetWindowFullscreen(sdl_window, value != 0);
    } else {
        return 0;
    }
    return 1;
}

int run_action(void*, const RecompRuntimeUiItem* item) {
    if (!is(item, "game.resume")) return 0;
    // This runs inside recomp_runtime_ui_handle_input when Resume is chosen, so the UI must still
    // exist afterwards: it is closed here, not destroyed.
    host_settings_menu_close();
    return 1;
}

int is_enabled(void*, const RecompRuntimeUiItem* item) { return !is(item, "video.fullscreen") || sdl_window; }

// The scanline switch goes into settings.toml beside the user's other
// settings; every other key of the file stays as it is.
void save(void*) {
    const fs::path path = host_config_dir(g_lnch_argv0) / "settings.toml";
    BrevianV4::UserSettings us = BrevianV4::load_user_settings(path);
    if (us.parse_error || us.read_error) return;  // start-up said what is wrong with it
    // An entry that already holds this choice costs no write. A file without the entry gets one,
    // whatever the value.
    if (us.has_scanlines && us.scanlines == (g_video_scanlines != 0)) return;
    us.has_scanlines = true;
    us.scanlines = g_video_scanlines != 0;
    if (!host_make_config_dir(path.parent_path())) return;
    if (!BrevianV4::save_user_settings(path, us)) {
        std::fprintf(stderr, "%scannot write %s\n", PSX_LOG_HOST, path.c_str());
        std::fflush(stderr);
    }
}

RecompRuntimeUi* menu() {
    if (s_ui) return s_ui;
    RecompRuntimeUiConfig cfg{};
    cfg.title = "Settings";
    cfg.items = kItems;
    cfg.item_count = sizeof kItems / sizeof kItems[0];
    cfg.callbacks.get_value = get_value;
    cfg.callbacks.set_value = set_value;
    cfg.callbacks.run_action = run_action;
    cfg.callbacks.is_enabled = is_enabled;
    cfg.callbacks.save = save;
    cfg.theme = "psx";
    // A failed creation leaves s_ui null, so the next open tries again.
    s_ui = recomp_runtime_ui_create(&cfg);
    return s_ui;
}

bool key_is(int32_t keycode, SDL_Keycode k) { return keycode == (int32_t)k; }

}  // namespace

extern "C" {

int host_settings_menu_is_open(void) { return s_open ? 1 : 0; }

void host_settings_menu_open(void) {
    RecompRuntimeUi* ui = menu();
    if (!ui) return;
    recomp_runtime_ui_open(ui);
    s_open = true;
}

void host_settings_menu_close(void) {
    if (s_ui) recomp_runtime_ui_close(s_ui);
    s_open = false;
}

int host_settings_menu_key(int32_t keycode, int scancode, uint16_t mod, int repeat) {
    if (!s_open || !s_ui) return 0;
    RecompRuntimeUiInput in;
    // Tested first, so a shortcut bound to Escape or an arrow key toggles the menu and loses that
    // key's usual meaning here.
    if (host_keymap_match_event(HOST_KEYMAP_SETTINGS_MENU, keycode, scancode, mod))
        in = RECOMP_RUNTIME_UI_INPUT_TOGGLE;
    else if (key_is(keycode, SDLK_ESCAPE) || key_is(keycode, SDLK_BACKSPACE))
        in = RECOMP_RUNTIME_UI_INPUT_BACK;
    else if (key_is(keycode, SDLK_UP))
        in = RECOMP_RUNTIME_UI_INPUT_UP;
    else if (key_is(keycode, SDLK_DOWN))
        in = RECOMP_RUNTIME_UI_INPUT_DOWN;
    else if (key_is(keycode, SDLK_LEFT))
        in = RECOMP_RUNTIME_UI_INPUT_LEFT;
    else if (key_is(keycode, SDLK_RIGHT))
        in = RECOMP_RUNTIME_UI_INPUT_RIGHT;
    else if (key_is(keycode, SDLK_RETURN) || key_is(keycode, SDLK_KP_ENTER) || key_is(keycode, SDLK_SPACE))
        in = RECOMP_RUNTIME_UI_INPUT_ACCEPT;
    else
        return 0;
    const int used = recomp_runtime_ui_handle_input(s_ui, in, 1, repeat);
    // The input may have closed the UI. Without this line s_open would stay true and
    // host_menu_needs_present would go on asking for presents.
    if (!recomp_runtime_ui_is_open(s_ui)) s_open = false;
    return used;
}

int host_settings_menu_overlay_image(const uint32_t** pixels, int* w, int* h) {
    if (!s_open || !s_ui) return 0;
    // Back to fully transparent, so pixels the renderer leaves alone do not keep the last image.
    std::memset(s_panel, 0, sizeof s_panel);
    recomp_runtime_ui_render_argb8888(s_ui, s_panel, kW, kH, kW * 4);
    if (pixels) *pixels = s_panel;
    if (w) *w = kW;
    if (h) *h = kH;
    return 1;
}

int host_menu_overlay_image(const uint32_t** pixels, int* w, int* h) {
    if (host_settings_menu_overlay_image(pixels, w, h)) return 1;
    return psx_savestate_menu_overlay_image(pixels, w, h);
}

int host_menu_needs_present(void) { return s_open || psx_savestate_menu_needs_present(); }

void host_settings_menu_reset_for_tests(void) {
    host_settings_menu_close();
    if (s_ui) recomp_runtime_ui_destroy(s_ui);
    s_ui = nullptr;
}

}  // extern "C"
