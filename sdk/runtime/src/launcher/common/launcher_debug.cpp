// The scripted launcher driver: one command a frame from LNG_SCRIPT.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brevian/common/psx_common.h"
#include "brevian/launcher/launcher_debug.h"
#include "brevian/launcher/launcher_model.h"

namespace {
// Splits the LNG_SCRIPT text into commands and plays them against the launcher, at most one for
// each call of launcher_debug_step. launcher_debug_init must run first; the step then finishes
// what earlier commands left pending (a layout dump, a label search, a wait) before it starts the
// next command. Mouse, key and text commands go into SDL's event queue, while others change the
// model or the window directly. All state sits in these file-level variables, so one script runs
// at a time.
char g_script[2048];
// These point into g_script, which strtok_r cuts up in place, so that buffer must stay untouched
// while the script runs.
char* g_cmds[64];
int g_cmd_count;
int g_cmd_index;
int g_wait_frames;
bool g_active;
// SDL keeps a pointer to the text of a pushed text event: it stays here.
char g_text[256];
void (*g_layout_arm)(void);
bool (*g_layout_write)(const char*);
// A non-empty path means that a dump is pending. The next step clears it after the write, whether
// or not the write succeeded.
char g_layout_path[512];
bool (*g_find)(const char*, float*, float*);
// A "press:", "hover:" or "waitfor:" under way: the label, and the frames
// left.
char g_seek[256];
bool g_seek_press, g_seek_hover;
int g_seek_frames;

// rest is set only on a match, so a chain of tests can share one pointer: "key:tab" tested for
// "key:" leaves it at "tab".
bool starts(const char* s, const char* prefix, const char** rest) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(s, prefix, n) != 0) return false;
    *rest = s + n;
    return true;
}

SDL_WindowID window_id(const LauncherPlatform* p) { return p && p->window ? SDL_GetWindowID(p->window) : 0; }

void set_view(LauncherModel* m, const char* name) {
    static const struct {
        const char* name;
        LngView view;
    } views[] = {
        {"dashboard", LNG_VIEW_DASHBOARD}, {"settings", LNG_VIEW_SETTINGS},         {"controller", LNG_VIEW_CONTROLLER},
        {"netplay", LNG_VIEW_NETPLAY},     {"assist_tools", LNG_VIEW_ASSIST_TOOLS}, {"credits", LNG_VIEW_CREDITS},
        {"lobby", LNG_VIEW_LOBBY},
    };
    for (const auto& v : views)
        if (!std::strcmp(name, v.name)) {
            launcher_model_set_view(m, v.view);
            // Entering the netplay view by script clears the flag too; launcher_model_set_view
            // clears it only on leaving that view.
            if (v.view == LNG_VIEW_NETPLAY) m->netplay_list_fresh = false;
            return;
        }
}

// Both events carry no modifiers, so this sends single keys and not chords such as Ctrl+R.
void press_key(const LauncherPlatform* p, SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.windowID = window_id(p);
    e.key.key = key;
    e.key.scancode = SDL_GetScancodeFromKey(key, nullptr);
    e.key.mod = SDL_KMOD_NONE;
    e.key.down = true;
    SDL_PushEvent(&e);
    e.type = SDL_EVENT_KEY_UP;
    e.key.down = false;
    SDL_PushEvent(&e);
}

// The warp moves the real pointer; the pushed event reports the position even when the pointer was
// already there.
void hover(const LauncherPlatform* p, float x, float y) {
    if (!p || !p->window) return;
    SDL_WarpMouseInWindow(p->window, x, y);
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_MOTION;
    e.motion.windowID = window_id(p);
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
}

// The pointer moved to x, y, then the left button pressed and let go there.
void click(const LauncherPlatform* p, float x, float y) {
    if (!p || !p->window) return;
    hover(p, x, y);
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
    e.button.windowID = window_id(p);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.down = true;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
    e.type = SDL_EVENT_MOUSE_BUTTON_UP;
    e.button.down = false;
    SDL_PushEvent(&e);
}

void run(LauncherPlatform* p, LauncherModel* m, const char* cmd) {
    const char* a = nullptr;
    if (starts(cmd, "view:", &a)) {
        set_view(m, a);
    } else if (starts(cmd, "player:", &a)) {
        int v = std::atoi(a);
        // "player:9" gives 7 and "player:-1" gives 0; text without a number also gives 0 through
        // atoi.
        m->cfg_player = v < 0 ? 0 : v > 7 ? 7 : v;
    } else if (starts(cmd, "capbtn:", &a)) {
        launcher_model_begin_capture(m, std::atoi(a));
    } else if (starts(cmd, "caphk:", &a)) {
        launcher_model_begin_hk_capture(m, std::atoi(a));
    } else if (starts(cmd, "size:", &a)) {
        int w = 0, h = 0;
        if (std::sscanf(a, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && p && p->window) {
            SDL_SetWindowSize(p->window, w, h);
            // A window system may apply the new size later: the sync waits for it so that the
            // metrics are refreshed from the new size.
            SDL_SyncWindow(p->window);
            launcher_platform_refresh_metrics(p);
        }
    } else if (starts(cmd, "click:", &a)) {
        float x = 0, y = 0;
        if (std::sscanf(a, "%f,%f", &x, &y) == 2) click(p, x, y);
    } else if (starts(cmd, "key:", &a)) {
        const SDL_Keycode k = !std::strcmp(a, "escape") ? SDLK_ESCAPE : SDL_GetKeyFromName(a);
        if (k == SDLK_UNKNOWN) std::fprintf(stderr, "[dbg] unknown key: %s\n", a);
        else press_key(p, k);
    } else if (starts(cmd, "text:", &a)) {
        std::snprintf(g_text, sizeof g_text, "%s", a);
        SDL_Event e{};
        e.type = SDL_EVENT_TEXT_INPUT;
        e.text.windowID = window_id(p);
        e.text.text = g_text;
        SDL_PushEvent(&e);
    } else if (starts(cmd, "wait:", &a)) {
        // After "wait:3" the next three steps only count down, and the fourth runs the following
        // command.
        g_wait_frames = std::atoi(a);
    } else if (starts(cmd, "shot:", &a)) {
        // Without a platform the size is 0 x 0, which launcher_capture_png refuses.
        launcher_capture_png(a, p ? p->pixel_w : 0, p ? p->pixel_h : 0);
    } else if (starts(cmd, "layout:", &a)) {
        if (!g_layout_arm || !g_layout_write) {
            std::fprintf(stderr, "[dbg] no layout dump in this window\n");
        } else {
            std::snprintf(g_layout_path, sizeof g_layout_path, "%s", a);
            // Armed now, written at the start of the next step, when a frame has been drawn in
            // between.
            g_layout_arm();
        }
    } else if (starts(cmd, "press:", &a) || starts(cmd, "hover:", &a) || starts(cmd, "waitfor:", &a)) {
        // True for "hover:" as well: both look at one frame only and let the script go on when the
        // label isn't found. g_seek_hover tells them apart.
        const bool press = cmd[0] == 'p' || cmd[0] == 'h';
        g_seek_hover = cmd[0] == 'h';
        int frames = 1;
        if (!press) {
            char* end = nullptr;
            // "waitfor:30:Play" gives 30 frames and the label "Play". Only the first colon after
            // the number is consumed, so the label may hold further colons.
            frames = static_cast<int>(std::strtol(a, &end, 10));
            if (!end || *end != ':' || frames <= 0) {
                std::fprintf(stderr, "[dbg] waitfor needs FRAMES:LABEL: %s\n", cmd);
                return;
            }
            a = end + 1;
        }
        if (!g_find || !g_layout_arm) {
            std::fprintf(stderr, "[dbg] no control finder in this window\n");
            return;
        }
        std::snprintf(g_seek, sizeof g_seek, "%s", a);
        g_seek_press = press;
        g_seek_frames = frames;
        g_layout_arm();
    } else if (!std::strcmp(cmd, "quit")) {
        m->action = LNG_ACTION_QUIT;
    } else {
        std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
    }
}
}  // namespace

void launcher_debug_init(void) {
    g_cmd_count = g_cmd_index = g_wait_frames = 0;
    g_active = false;
    const char* s = psx_env_text("LNG_SCRIPT");
    if (!s || !s[0]) return;
    std::snprintf(g_script, sizeof g_script, "%s", s);
    char* save = nullptr;
    // strtok_r skips empty pieces and the loop drops leading spaces, so " view:settings;; quit"
    // gives two commands. Trailing spaces stay part of a command.
    for (char* piece = strtok_r(g_script, ";", &save); piece; piece = strtok_r(nullptr, ";", &save)) {
        while (*piece == ' ') piece++;
        if (!*piece) continue;
        // Commands after the 64th are dropped.
        if (g_cmd_count == 64) break;
        g_cmds[g_cmd_count++] = piece;
    }
    g_active = g_cmd_count > 0;
    if (g_active) std::fprintf(stderr, "[dbg] script: %d commands\n", g_cmd_count);
}

bool launcher_debug_active(void) { return g_active; }

void launcher_debug_set_layout_dump(void (*arm)(void), bool (*write)(const char* path)) {
    g_layout_arm = arm;
    g_layout_write = write;
}

void launcher_debug_set_control_finder(bool (*find)(const char* label, float* x, float* y)) { g_find = find; }

void launcher_debug_step(LauncherPlatform* p, LauncherModel* m) {
    if (!g_active || !m) return;
    // The frame just drawn was recorded: save it before anything else runs.
    if (g_layout_path[0] && g_layout_write) {
        if (g_layout_write(g_layout_path)) std::fprintf(stderr, "[dbg] layout -> %s\n", g_layout_path);
        else std::fprintf(stderr, "[dbg] layout FAILED -> %s\n", g_layout_path);
        g_layout_path[0] = 0;
    }
    // An action already set, such as a quit, holds the script where it is, though the pending
    // layout above has been saved.
    if (m->action != LNG_ACTION_NONE) return;
    if (g_seek[0]) {
        // The frame just drawn was recorded: look for the control in it.
        float x = 0, y = 0;
        if (g_find && g_find(g_seek, &x, &y)) {
            // Hover is tested first because g_seek_press is set for it too.
            if (g_seek_hover) hover(p, x, y);
            else if (g_seek_press) click(p, x, y);
            else std::fprintf(stderr, "[dbg] found: %s\n", g_seek);
            g_seek[0] = 0;
        } else if (--g_seek_frames > 0) {
            // Each retry arms again, so that the next step searches a newly recorded frame.
            g_layout_arm();
        } else {
            std::fprintf(stderr, "[dbg] %s gave up: %s\n", g_seek_hover ? "hover" : g_seek_press ? "press" : "waitfor",
                         g_seek);
            g_seek[0] = 0;
            // A failed "waitfor:" ends the run; a failed "press:" or "hover:" goes on to the next
            // command.
            if (!g_seek_press) m->action = LNG_ACTION_QUIT;
        }
        return;
    }
    if (g_wait_frames > 0) {
        g_wait_frames--;
        return;
    }
    // Pending searches and waits return before this point, so a script that ends in one completes
    // it before quitting.
    if (g_cmd_index >= g_cmd_count) {
        m->action = LNG_ACTION_QUIT;
        return;
    }
    run(p, m, g_cmds[g_cmd_index++]);
}
