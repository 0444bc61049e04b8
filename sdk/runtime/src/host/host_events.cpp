// The interactive steps of the host frame: the window's events, the
// keyboard and pad hotkeys of the running game, the pause loops that keep
// the window alive while the save-state menu or rewind holds the guest, and
// the FPS readout. Events pass through a small record so that tests can
// script the key table and the menu loop without a window.
#include "host_events.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brevian/cdrom/cdrom.h"
#include "host.h"
#include "host_pacing.h"
#include "host_session.h"
#include "host_video.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/host/psx_host.h"
#include "brevian/host/psx_input.h"
#include "brevian/netplay/psx_rewind.h"
#include "brevian/sio/sio.h"
#include "brevian/diag/psx_crash_trace.h"
#include "brevian/netplay/psx_netplay.h"
#include "brevian/osd/psx_osd.h"

extern "C" {
// Nonzero while the menu holds the guest; host_frame_pause_loops tests it. Both variables have C
// linkage, and the slot stays within 0 to 11 because each change here wraps it.
int savestate_menu_open;
int savestate_menu_slot;
}
// Set when the menu opens, so that a pad button still held from opening it does not close it at
// once. savestate_menu_turn clears it once the button is up.
int savestate_menu_ignore_toggle_release;
// The key that opened the menu, ignored by the menu until it is released. It is 0 after that
// release, or when the pad opened the menu.
int32_t savestate_menu_open_key;

// The save-state menu's two entry points (tests watch them).
static void (*s_menu_set_state)(int open, int slot) = psx_savestate_menu_set_state;
static void (*s_menu_submit)(int save) = savestate_menu_submit;

namespace {

// Ends the process; tests put another function in s_exit so that a quit can return.
void real_exit(int code) { std::exit(code); }
void (*s_exit)(int) = real_exit;

// ---- FPS telemetry state ----
int s_fps_telemetry_enabled = -1;
// A time of 0 means that no measuring interval has begun.
uint64_t s_fps_last_time;
uint64_t s_fps_last_frame;
std::string s_fps_base_title;

// ---- save-state menu navigation ----
bool prev_toggle, prev_load, prev_save, prev_cancel;
// The direction applied last, -1 or 1, or 0 when none is held. With s_last_move_ms it paces the
// repeat while a direction stays down.
int held_dir;
uint64_t s_last_move_ms;

// ---- pad hotkey edges ----
bool s_pad_menu_prev, s_pad_rewind_prev, s_pad_ff_prev;

void menu_close() {
    savestate_menu_open = 0;
    s_menu_set_state(0, savestate_menu_slot);
    host_osd_push("Save states closed", 800);
}

// Arms both guards against the press that opened the menu: the flag for the pad button and the key
// code for the keyboard. Callers without a key pass 0.
void menu_open(int32_t key) {
    savestate_menu_open = 1;
    savestate_menu_ignore_toggle_release = 1;
    savestate_menu_open_key = key;
    s_menu_set_state(1, savestate_menu_slot);
}

void menu_toggle(int32_t key) {
    if (savestate_menu_open)
        menu_close();
    else
        menu_open(key);
}

// Wraps at both ends. The added 12 is needed because the remainder of a negative number is
// negative: -1 gives -1, then 11, and 12 gives 0.
void menu_select(int slot) {
    savestate_menu_slot = ((slot % 12) + 12) % 12;
    s_menu_set_state(savestate_menu_open, savestate_menu_slot);
}

void fast_forward_toggle() {
    g_manual_turbo_latched = !g_manual_turbo_latched;
    char msg[48];
    if (!g_manual_turbo_latched) {
        std::snprintf(msg, sizeof msg, "Fast forward: off");
    } else {
        const int mult = manual_fast_forward_multiplier();
        // A negative multiplier stands for no limit and has no number to show.
        if (mult < 0)
            std::snprintf(msg, sizeof msg, "Fast forward: max (locked)");
        else
            std::snprintf(msg, sizeof msg, "Fast forward: %dx (locked)", mult);
    }
    host_osd_push(msg, 900);
}

// The environment is read once, on first use; -1 marks that this has not happened yet. A later
// toggle writes 0 or 1 and so overrides it.
int fps_enabled() {
    if (s_fps_telemetry_enabled < 0) s_fps_telemetry_enabled = psx_env_flag("PSX_FPS_TELEMETRY") ? 1 : 0;
    return s_fps_telemetry_enabled;
}

}  // namespace

// After a state load the readout starts a new measuring interval.
extern "C" void host_fps_telemetry_restart(void) {
    s_fps_last_time = 0;
    s_fps_last_frame = 0;
}

namespace {

// Switching either way drops the running interval. When switching off, the window title is
// restored before the saved copy is cleared; the empty copy then makes the next start capture the
// title anew.
void fps_toggle() {
    const int on = !fps_enabled();
    s_fps_telemetry_enabled = on;
    s_fps_last_time = 0;
    s_fps_last_frame = 0;
    if (!on) {
        if (sdl_window && !s_fps_base_title.empty()) SDL_SetWindowTitle(sdl_window, s_fps_base_title.c_str());
        host_osd_set_status(nullptr);
        host_osd_push("FPS readout off", 1500);
    } else {
        host_osd_push("FPS readout on", 1500);
    }
    s_fps_base_title.clear();
}

void gamepad_removed(uint32_t which) {
    for (const PlayerInput& p : g_players) {
        // Only a pad that a player holds matters. The test for a negative instance comes before
        // the cast, because -1 would turn into a large unsigned number that could equal an id.
        if (p.handle && p.instance >= 0 && (uint32_t)p.instance == which) {
            close_controller();
            refresh_player_devices();
            return;
        }
    }
}

bool key_is(const HostEvent& e, SDL_Keycode k) { return e.keycode == (int32_t)k; }

}  // namespace

// Returns false for an event the host has no use for. The record is cleared first in any case, so
// no field keeps a value from the event before.
bool host_event_from_sdl(const SDL_Event& ev, HostEvent* out) {
    *out = HostEvent{};
    switch (ev.type) {
        case SDL_EVENT_QUIT: out->type = HOST_EV_QUIT; return true;
        case SDL_EVENT_GAMEPAD_ADDED:
            out->type = HOST_EV_PAD_ADDED;
            out->which = ev.gdevice.which;
            return true;
        case SDL_EVENT_GAMEPAD_REMOVED:
            out->type = HOST_EV_PAD_REMOVED;
            out->which = ev.gdevice.which;
            return true;
        case SDL_EVENT_KEY_DOWN:
        case SDL_EVENT_KEY_UP:
            out->type = ev.type == SDL_EVENT_KEY_DOWN ? HOST_EV_KEY_DOWN : HOST_EV_KEY_UP;
            out->keycode = (int32_t)ev.key.key;
            out->scancode = (int)ev.key.scancode;
            out->mod = (uint16_t)ev.key.mod;
            out->repeat = ev.key.repeat;
            return true;
        default: return false;
    }
}

// The exit origin is recorded before the shutdown begins. With a test's exit function this call
// returns, so callers must cope with going on afterwards.
void host_quit_from_window() {
    psx_crash_trace_set_exit_origin("sdl_window_close");
    shutdown_runtime();
    s_exit(0);
}

// Tries the rows from top to bottom; the first match takes the key and no later row sees it. The
// return value names the action done. HOST_ROW_NONE covers both an unmatched key and one that
// matched but was held back, such as a key repeat on a toggle.
HostKeyRow host_key_table(const HostEvent& e) {
    const int32_t k = e.keycode;
    const int sc = e.scancode;
    const uint16_t mod = e.mod;
    auto match = [&](int action) { return host_keymap_match_event(action, k, sc, mod) != 0; };
    // Tested before the key map, so Escape leaves a netplay session whatever it is bound to.
    // Outside netplay it goes on to the rows below.
    if (key_is(e, SDLK_ESCAPE) && psx_netplay_active()) {
        netplay_soft_exit("netplay_escape");
        return HOST_ROW_NETPLAY_ESCAPE;
    }
    if (match(HOST_KEYMAP_REWIND)) {
        if (e.repeat) return HOST_ROW_NONE;
        psx_rewind_toggle();
        return HOST_ROW_REWIND;
    }
    if (match(HOST_KEYMAP_SETTINGS_MENU)) {
        // Only one of these screens is to hold the guest, so the settings menu stays shut while
        // rewind or the save-state menu is open.
        if (e.repeat || psx_rewind_is_open() || savestate_menu_open) return HOST_ROW_NONE;
        host_settings_menu_open();
        return HOST_ROW_SETTINGS_MENU;
    }
    if (match(HOST_KEYMAP_SAVE_STATE_MENU)) {
        if (e.repeat || psx_rewind_is_open()) return HOST_ROW_NONE;
        menu_toggle(k);
        return HOST_ROW_SAVE_STATE_MENU;
    }
    if (key_is(e, SDLK_C) && (mod & SDL_KMOD_CTRL)) {
        std::printf("[DEBUG] Forzando reinserci\xC3\xB3n de CD...\n");
        std::fflush(stdout);
        debug_force_cd_reinsert();
        host_osd_push("CD reinsert", 1500);
        return HOST_ROW_CD_REINSERT;
    }
    if (match(HOST_KEYMAP_TURBO_TOGGLE)) {
        if (e.repeat) return HOST_ROW_NONE;
        fast_forward_toggle();
        return HOST_ROW_FAST_FORWARD_TOGGLE;
    }
    if (match(HOST_KEYMAP_DISPLAY_PERF)) {
        if (e.repeat) return HOST_ROW_NONE;
        fps_toggle();
        return HOST_ROW_FPS_READOUT;
    }
    if (match(HOST_KEYMAP_SCANLINES)) {
        if (e.repeat) return HOST_ROW_NONE;
        psx_video_set_scanlines(!g_video_scanlines, g_video_scanline_strength);
        // The message reads the variable after the call, so it tells the state then in force.
        host_osd_push(g_video_scanlines ? "Scanlines on" : "Scanlines off", 1200);
        return HOST_ROW_SCANLINES;
    }
    // The volume rows do not filter repeats, so a held key keeps stepping by 5.
    if (match(HOST_KEYMAP_VOLUME_UP)) {
        host_volume_adjust(+5);
        return HOST_ROW_VOLUME;
    }
    if (match(HOST_KEYMAP_VOLUME_DOWN)) {
        host_volume_adjust(-5);
        return HOST_ROW_VOLUME;
    }
    if (match(HOST_KEYMAP_FULLSCREEN)) {
        if (e.repeat) return HOST_ROW_NONE;
        if (sdl_window) {
            // This is the state before the switch, which is why the message for true says
            // "Windowed".
            const bool full = (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN) != 0;
            SDL_SetWindowFullscreen(sdl_window, !full);
            host_osd_push(full ? "Windowed" : "Fullscreen", 1500);
        }
        return HOST_ROW_FULLSCREEN;
    }
    return HOST_ROW_NONE;
}

void host_handle_event(const HostEvent& e) {
    switch (e.type) {
        case HOST_EV_QUIT:
            // In netplay a closed window takes the session's soft exit instead of ending the
            // process here.
            if (psx_netplay_active())
                netplay_soft_exit("sdl_window_close");
            else
                host_quit_from_window();
            break;
        case HOST_EV_PAD_ADDED: refresh_player_devices(); break;
        case HOST_EV_PAD_REMOVED: gamepad_removed(e.which); break;
        case HOST_EV_KEY_DOWN: host_key_table(e); break;
        case HOST_EV_KEY_UP:
            // Released in the same batch that opened the menu.
            if (savestate_menu_open && savestate_menu_open_key && e.keycode == savestate_menu_open_key)
                savestate_menu_open_key = 0;
            break;
        default: break;
    }
}

// Acts on the change from up to down, so a held button fires once. The previous states are stored
// even when an action was blocked: a menu button held while rewind is open does not fire when
// rewind closes, and needs a new press.
void host_pad_hotkeys(bool menu_down, bool rewind_down, bool ff_toggle_down) {
    if (menu_down && !s_pad_menu_prev && !psx_rewind_is_open()) menu_toggle(0);
    if (rewind_down && !s_pad_rewind_prev && !psx_rewind_is_open()) psx_rewind_toggle();
    if (ff_toggle_down && !s_pad_ff_prev) fast_forward_toggle();
    s_pad_menu_prev = menu_down;
    s_pad_rewind_prev = rewind_down;
    s_pad_ff_prev = ff_toggle_down;
}

// The event queue is emptied before the pad bindings are read, so that the bindings see the
// devices as the connect and disconnect events left them.
extern "C" void host_frame_events(void) {
    SDL_Event ev;
    HostEvent e;
    while (SDL_PollEvent(&ev))
        if (host_event_from_sdl(ev, &e)) host_handle_event(e);
    host_pad_hotkeys(hotkey_pad_binding_down(g_hotkey_pad_save_state_menu) != 0,
                     hotkey_pad_binding_down(g_hotkey_pad_rewind) != 0,
                     hotkey_pad_binding_down(g_hotkey_pad_fast_forward_toggle) != 0);
}

// ---- the save-state menu pause loop ----

// What every pause loop does with the window's and the pads' events: a quit
// ends the run, a pad that comes or goes is taken or let go. True when e
// was one of those.
static bool pause_loop_window_event(const HostEvent& e) {
    switch (e.type) {
    case HOST_EV_QUIT: host_quit_from_window(); return true;
    case HOST_EV_PAD_REMOVED:
        // Unlike gamepad_removed, this does not check whether a player holds the pad; each removal
        // closes and refreshes.
        close_controller();
        refresh_player_devices();
        return true;
    case HOST_EV_PAD_ADDED: refresh_player_devices(); return true;
    default: return false;
    }
}

// One turn of the menu, keys first and then the pad. Returns true while the menu stays open.
// Events, pad state and time all come in as arguments, so the turn reads no device and no clock
// itself.
bool savestate_menu_turn(const HostEvent* events, int count, const MenuPadInput& pad, uint64_t now_ms) {
    for (int i = 0; i < count && savestate_menu_open; i++) {
        const HostEvent& e = events[i];
        if (pause_loop_window_event(e)) {
            // Reached only when the exit function returns; the loop must still end.
            if (e.type == HOST_EV_QUIT) return false;
            continue;
        }
        if (e.type == HOST_EV_KEY_UP) {
            if (savestate_menu_open_key && e.keycode == savestate_menu_open_key) savestate_menu_open_key = 0;
            continue;
        }
        if (e.type != HOST_EV_KEY_DOWN || e.repeat) continue;
        // The opening key may still arrive as a press; without this it would match the menu's own
        // hotkey below and close it.
        if (savestate_menu_open_key && e.keycode == savestate_menu_open_key) continue;
        const uint32_t k = (uint32_t)e.keycode;
        // The keys 1 to 9, then 0, minus and equals pick slots 0 to 11 in keyboard order: 3 gives
        // slot 2 and equals gives slot 11.
        if (k >= SDLK_1 && k <= SDLK_9) {
            menu_select((int)(k - SDLK_1));
        } else if (k == SDLK_0) {
            menu_select(9);
        } else if (k == SDLK_MINUS) {
            menu_select(10);
        } else if (k == SDLK_EQUALS) {
            menu_select(11);
        } else if (host_keymap_match_event(HOST_KEYMAP_SAVE_STATE_MENU, e.keycode, e.scancode, e.mod) || k == SDLK_ESCAPE ||
                   k == SDLK_BACKSPACE) {
            menu_close();
        } else if (k == SDLK_LEFT || k == SDLK_UP) {
            menu_select(savestate_menu_slot - 1);
        } else if (k == SDLK_RIGHT || k == SDLK_DOWN) {
            menu_select(savestate_menu_slot + 1);
        } else if (k == SDLK_RETURN || k == SDLK_SPACE) {
            // Enter and Space load, and with Shift they save.
            s_menu_submit((e.mod & SDL_KMOD_SHIFT) ? 1 : 0);
        } else if (k == SDLK_L) {
            s_menu_submit(0);
        } else if (k == SDLK_S) {
            s_menu_submit(1);
        }
    }
    // A key may have closed the menu; the pad is then not read, and its stored states stay as they
    // were.
    if (!savestate_menu_open) return false;

    bool load = false, save = false, cancel = false;
    int dir = 0;
    if (pad.present) {
        dir = pad.right ? 1 : pad.left ? -1 : 0;
        load = pad.load;
        save = pad.save;
        cancel = pad.cancel;
    }
    bool toggle_cancel = false;
    // The button that opened the menu must first be seen up. Held for three turns, it does nothing
    // in each; the turn that finds it up clears the flag, and the next press counts as cancel.
    if (savestate_menu_ignore_toggle_release) {
        if (!pad.toggle_down) savestate_menu_ignore_toggle_release = 0;
    } else if (pad.toggle_down && !prev_toggle) {
        toggle_cancel = true;
    }
    prev_toggle = pad.toggle_down;
    // Load, save and cancel act on the press only. A button held over several turns submits once.
    const bool load_edge = load && !prev_load, save_edge = save && !prev_save;
    const bool cancel_edge = (cancel && !prev_cancel) || toggle_cancel;
    prev_load = load;
    prev_save = save;
    prev_cancel = cancel;
    if (load_edge) s_menu_submit(0);
    // Submitting may close the menu, so the flag is tested again before each further action.
    if (save_edge && savestate_menu_open) s_menu_submit(1);
    if (cancel_edge && savestate_menu_open) menu_close();
    if (!savestate_menu_open) return false;

    if (dir == 0) {
        // Letting go clears the direction, so the next press moves at once without waiting out the
        // interval.
        held_dir = 0;
    } else if (dir != held_dir || now_ms - s_last_move_ms >= 160) {
        held_dir = dir;
        s_last_move_ms = now_ms;
        savestate_menu_slot = ((savestate_menu_slot + dir) % 12 + 12) % 12;
        s_menu_set_state(1, savestate_menu_slot);
    }
    return true;
}

namespace {

MenuPadInput read_menu_pad() {
    MenuPadInput in{};
    // Read before the test for player 1's pad, so the menu button is reported even when that
    // player has none.
    in.toggle_down = hotkey_pad_binding_down(g_hotkey_pad_save_state_menu) != 0;
    void* pad = g_players[0].handle;
    if (!pad) return in;
    psx_input::Devices& d = psx_input::devices();
    in.present = true;
    const int16_t lx = d.axis(pad, SDL_GAMEPAD_AXIS_LEFTX);
    // The stick counts past 16000, roughly half of its range. Up and down act like left and right,
    // because the slots form a single ring.
    in.left = lx < -16000 || d.button(pad, SDL_GAMEPAD_BUTTON_DPAD_LEFT) || d.button(pad, SDL_GAMEPAD_BUTTON_DPAD_UP);
    in.right =
        lx > 16000 || d.button(pad, SDL_GAMEPAD_BUTTON_DPAD_RIGHT) || d.button(pad, SDL_GAMEPAD_BUTTON_DPAD_DOWN);
    in.load = d.button(pad, SDL_GAMEPAD_BUTTON_SOUTH);
    in.save = d.button(pad, SDL_GAMEPAD_BUTTON_WEST);
    in.cancel = d.button(pad, SDL_GAMEPAD_BUTTON_EAST);
    return in;
}

// Drains SDL's queue into records (at most 64 a turn; the rest wait).
int drain_events(HostEvent* out, int cap) {
    int n = 0;
    SDL_Event ev;
    // A record is kept only if the event was wanted; otherwise the same place is filled again.
    // When the array is full, no further event is taken from SDL, so none is lost.
    while (n < cap && SDL_PollEvent(&ev))
        if (host_event_from_sdl(ev, &out[n])) n++;
    return n;
}

// Both pause loops end here, so the paused mark set on entry is taken back and the input guard is
// armed however the loop was left.
void leave_pause_loop() {
    freeze_heartbeat_set_paused(0);
    savestate_input_guard_arm();
}

void savestate_menu_pause_loop() {
    freeze_heartbeat_set_paused(1);
    HostEvent events[64];
    for (;;) {
        // The turn runs even without events, since the pad is polled and its repeat depends on the
        // time.
        const int n = drain_events(events, 64);
        if (!savestate_menu_turn(events, n, read_menu_pad(), SDL_GetTicks())) break;
        rewind_pause_present();
        starvation_watchdog_heartbeat();
        SDL_Delay(8);
    }
    leave_pause_loop();
}

// The guest held while open() says so: each turn the window's events, then
// on_event with each other event, then (still open) the turn's own work, the
// held picture and the watchdog's heartbeat.
template <class Open, class OnEvent, class Turn>
void hold_while_open(Open open, OnEvent on_event, Turn turn) {
    freeze_heartbeat_set_paused(1);
    HostEvent events[64];
    while (open()) {
        const int n = drain_events(events, 64);
        for (int i = 0; i < n; i++) {
            const HostEvent& e = events[i];
            if (pause_loop_window_event(e)) continue;
            on_event(e);
        }
        // An event may just have closed the screen; its own work and the held picture are then
        // skipped.
        if (!open()) break;
        turn();
        rewind_pause_present();
        starvation_watchdog_heartbeat();
        SDL_Delay(8);
    }
    leave_pause_loop();
}

// The settings menu holds the guest like the save-state menu: keys go to
// the menu until it closes.
void settings_menu_pause_loop() {
    // Key repeats are passed on with a flag rather than dropped, and there is no extra work per
    // turn, so the third function is empty.
    hold_while_open(
        host_settings_menu_is_open,
        [](const HostEvent& e) {
            if (e.type == HOST_EV_KEY_DOWN) host_settings_menu_key(e.keycode, e.scancode, e.mod, e.repeat ? 1 : 0);
        },
        [] {});
}

// The rewind strip's navigation from the keyboard and player 1's pad.
void rewind_nav_turn() {
    // Gathers what is held, not what was pressed, from three sources: the raw keyboard, player 1's
    // mapped pad word and the physical pad. One source is enough for each of the four actions, and
    // psx_rewind_nav_held gets the time along with them.
    const bool* keys = SDL_GetKeyboardState(nullptr);
    bool left = keys && keys[SDL_SCANCODE_LEFT];
    bool right = keys && keys[SDL_SCANCODE_RIGHT];
    bool accept = keys && (keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_SPACE] || keys[SDL_SCANCODE_Z] ||
                           keys[SDL_SCANCODE_A]);
    bool cancel = keys && (keys[SDL_SCANCODE_ESCAPE] || keys[SDL_SCANCODE_BACKSPACE] || keys[SDL_SCANCODE_X] ||
                           keys[SDL_SCANCODE_B]);
    const PlayerInput& p1 = g_players[0];
    // In the pad word a cleared bit means pressed, so all ones is the state with nothing held,
    // kept when player 1 has no usable device.
    uint16_t word = 0xFFFF;
    if (p1.kind == 2 && p1.handle)
        word = controller_pad_buttons(controller_map_for(p1), p1.handle, false, p1.deadzone);
    else if (p1.kind == 1 && keys)
        word = psx_keybinds_pad_word(keys, 0);
    left |= !(word & 0x0080);
    right |= !(word & 0x0020);
    accept |= !(word & 0x4000);
    // One cleared bit out of the three is enough. With 0xDFFF the masked value is 0x0005, which
    // differs from 0x2005, so cancel is set.
    cancel |= (word & 0x2005) != 0x2005;
    // The physical buttons are read as well, whatever the player's mapping or device kind, so the
    // strip can be worked even with an unusual mapping.
    if (void* pad = p1.handle) {
        psx_input::Devices& d = psx_input::devices();
        const int16_t lx = d.axis(pad, SDL_GAMEPAD_AXIS_LEFTX);
        left |= lx < -16000 || d.button(pad, SDL_GAMEPAD_BUTTON_DPAD_LEFT);
        right |= lx > 16000 || d.button(pad, SDL_GAMEPAD_BUTTON_DPAD_RIGHT);
        accept |= d.button(pad, SDL_GAMEPAD_BUTTON_SOUTH);
        cancel |= d.button(pad, SDL_GAMEPAD_BUTTON_EAST) || d.button(pad, SDL_GAMEPAD_BUTTON_BACK) ||
                  d.button(pad, SDL_GAMEPAD_BUTTON_RIGHT_STICK);
    }
    psx_rewind_nav_held(left, right, accept, cancel, SDL_GetTicks());
}

void rewind_pause_loop() {
    hold_while_open(
        psx_rewind_is_open,
        [](const HostEvent& e) {
            if (e.type == HOST_EV_KEY_DOWN && !e.repeat &&
                host_keymap_match_event(HOST_KEYMAP_REWIND, e.keycode, e.scancode, e.mod))
                psx_rewind_toggle();
        },
        rewind_nav_turn);
}

}  // namespace

// Each loop returns only when its screen is closed. The flags are tested one after the other, so a
// later screen opened during an earlier loop is still held in this same call.
extern "C" void host_frame_pause_loops(void) {
    if (host_settings_menu_is_open()) settings_menu_pause_loop();
    if (savestate_menu_open) savestate_menu_pause_loop();
    if (psx_rewind_is_open()) rewind_pause_loop();
}

// ---- FPS telemetry ----

void host_fps_telemetry_step(uint64_t now, uint64_t freq, uint64_t frame) {
    if (!fps_enabled()) return;
    if (s_fps_last_time == 0) {
        s_fps_last_time = now;
        s_fps_last_frame = frame;
        // The title is saved before the readout first writes to it; otherwise the figures would be
        // appended to older figures.
        if (sdl_window && s_fps_base_title.empty()) {
            const char* t = SDL_GetWindowTitle(sdl_window);
            s_fps_base_title = t ? t : "";
        }
        return;
    }
    // A frequency of 0 would lead to a division by zero below. The subtraction is unsigned, so now
    // must not lie before the stored time.
    if (freq == 0 || now - s_fps_last_time < freq) return;
    const double secs = (double)(now - s_fps_last_time) / (double)freq;
    const double fps = (double)(frame - s_fps_last_frame) / secs;
    // Speed is relative to 59.94 frames a second: 120 frames in 2 seconds give 60 fps and about
    // 1.00x, and 30 fps gives 0.50x.
    const double speed = fps / 59.94;
    double display = 0;
    // The display rate differs from the game's only with interpolation under OpenGL. A chosen rate
    // comes first, then the host's refresh rate; 0 leaves the display part out of the texts.
    if (g_frame_interpolation && g_gl_active)
        display = g_frame_interpolation_fps > 0 ? (double)g_frame_interpolation_fps : g_host_refresh_hz;
    if (!g_headless && sdl_window) {
        char title[256];
        if (display > 0)
            std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", s_fps_base_title.c_str(),
                          fps, speed, display);
        else
            std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx]", s_fps_base_title.c_str(), fps, speed);
        SDL_SetWindowTitle(sdl_window, title);
    }
    if (!g_headless) {
        char status[96];
        if (display > 0)
            std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx | Display %.0f FPS", fps, speed, display);
        else
            std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", fps, speed);
        host_osd_set_status(status);
    }
    std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", fps, speed, (unsigned long long)frame);
    std::fflush(stderr);
    s_fps_last_time = now;
    s_fps_last_frame = frame;
}

// Tests the switch before asking for the counters, so a disabled readout costs next to nothing per
// frame.
extern "C" void host_fps_telemetry_tick(void) {
    if (!fps_enabled()) return;
    host_fps_telemetry_step(SDL_GetPerformanceCounter(), SDL_GetPerformanceFrequency(), debug_server_frame_count());
}

void host_events_set_exit_for_tests(void (*exit_fn)(int)) { s_exit = exit_fn ? exit_fn : real_exit; }
// A null argument puts the real function back, for each of the two separately.
void host_events_set_menu_calls_for_tests(void (*set_state)(int, int), void (*submit)(int)) {
    s_menu_set_state = set_state ? set_state : psx_savestate_menu_set_state;
    s_menu_submit = submit ? submit : savestate_menu_submit;
}

// Returns this code's state to its start-up values, with -1 so that the environment is read again.
// The replaced exit and menu functions stay in place; only their own setters change them.
void host_events_reset_for_tests() {
    savestate_menu_open = 0;
    savestate_menu_slot = 0;
    savestate_menu_ignore_toggle_release = 0;
    savestate_menu_open_key = 0;
    prev_toggle = prev_load = prev_save = prev_cancel = false;
    held_dir = 0;
    s_last_move_ms = 0;
    s_pad_menu_prev = s_pad_rewind_prev = s_pad_ff_prev = false;
    s_fps_telemetry_enabled = -1;
    s_fps_last_time = s_fps_last_frame = 0;
    s_fps_base_title.clear();
}
