// Host events, hotkeys and pause loops over a small event record, so that
// the key table and one turn of the save-state menu loop can be scripted.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>

enum HostEventType { HOST_EV_NONE, HOST_EV_QUIT, HOST_EV_PAD_ADDED, HOST_EV_PAD_REMOVED, HOST_EV_KEY_DOWN, HOST_EV_KEY_UP };

struct HostEvent {
    int type = HOST_EV_NONE;
    int32_t keycode = 0;  // SDL keycode
    int scancode = 0;
    uint16_t mod = 0;
    bool repeat = false;
    uint32_t which = 0;  // joystick id of a gamepad event
};

// The row of the key table that acted on a key-down.
enum HostKeyRow {
    HOST_ROW_NONE,
    HOST_ROW_NETPLAY_ESCAPE,
    HOST_ROW_REWIND,
    HOST_ROW_SAVE_STATE_MENU,
    HOST_ROW_CD_REINSERT,
    HOST_ROW_FAST_FORWARD_TOGGLE,
    HOST_ROW_FPS_READOUT,
    HOST_ROW_SCANLINES,
    HOST_ROW_VOLUME,
    HOST_ROW_FULLSCREEN,
    HOST_ROW_SETTINGS_MENU,
};

// Player 1's gamepad and the save-state-menu pad binding, for one turn.
struct MenuPadInput {
    bool present = false;
    bool left = false, right = false;
    bool load = false, save = false, cancel = false;
    bool toggle_down = false;  // the pad binding that opens the menu
};

// The host's record of the save-state menu (the menu's panel reads it).
extern "C" int savestate_menu_open;
extern "C" int savestate_menu_slot;
extern int savestate_menu_ignore_toggle_release;
extern int32_t savestate_menu_open_key;

// False for SDL events the host does not handle.
bool host_event_from_sdl(const SDL_Event& ev, HostEvent* out);
// The key table for one key-down, first match wins.
HostKeyRow host_key_table(const HostEvent& e);
// One event of the running game (quit, gamepads, keys).
void host_handle_event(const HostEvent& e);
// Edge-triggered pad hotkeys from the bindings' pressed states.
void host_pad_hotkeys(bool menu_down, bool rewind_down, bool ff_toggle_down);
// One turn of the save-state menu loop: false once the menu closed.
bool savestate_menu_turn(const HostEvent* events, int count, const MenuPadInput& pad, uint64_t now_ms);
// A quit from the window: exit origin, runtime shutdown, exit code 0.
void host_quit_from_window();
// One FPS telemetry tick at counter now (freq ticks per second).
void host_fps_telemetry_step(uint64_t now, uint64_t freq, uint64_t frame);

// Tests: the process exit (null restores it), and every static back to start.
void host_events_set_exit_for_tests(void (*exit_fn)(int));
// Tests: the save-state menu's set-state and submit calls (null: the real ones).
void host_events_set_menu_calls_for_tests(void (*set_state)(int, int), void (*submit)(int));
void host_events_reset_for_tests();
