/* Host input: the gamepad mapping (input.ini), the keyboard bindings
 * (keybinds.ini), the host hotkeys (config.ini [KeyMap]), the gamepads bound
 * to the two local player slots, and the per-frame sampling of all of them
 * into the emulated controller port. The C interface comes first; the
 * mapping tables and the device seam used by tests follow for C++. */
#ifndef PSX_INPUT_H
#define PSX_INPUT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdio.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- pad modes, players and the mod presentation policy ---- */
enum PadMode { PAD_MODE_ANALOG = 1, PAD_MODE_DIGITAL = 2 };

typedef struct PlayerInput {
    int kind; /* 0 none, 1 keyboard, 2 gamepad */
    char guid[40];
    int mode;     /* PadMode */
    int deadzone; /* 0 or less: controller_deadzone */
    void* handle; /* open gamepad, or null */
    int instance; /* joystick id of the open pad, -1 when none */
    uint8_t rumble_small;
    uint8_t rumble_large;
    bool rumble_known;
    bool rumble_warned;
} PlayerInput;

extern PlayerInput g_players[2];

typedef struct ROVAviControllerInput {
    uint32_t struct_size; /* 48 */
    uint32_t player;      /* 1-based */
    uint32_t sio_slot;    /* 0-based */
    uint32_t configured_mode;
    uint32_t current_mode;
    uint32_t stick_active;
    uint32_t dpad_active;
    uint32_t buttons; /* active-low */
    uint32_t lx, ly, rx, ry;
} ROVAviControllerInput;

typedef uint32_t (*ROVAviControllerPresentationCallback)(const ROVAviControllerInput* input);

/* ---- input.ini ---- */
extern int controller_deadzone;      /* 3,277 until configured */
/* Rebuilds the gamepad maps from input.ini beside the executable (writing
 * the default file when none exists), then loads keybinds.ini. */
void load_input_config(const char* argv0);
/* The same for a given folder (psxtool and tests). */
void load_input_config_in_dir(const char* dir);
/* The start-up dead-zone resolution: an override and a value per player,
 * each negative when unset. Sets g_players[].deadzone and
 * controller_deadzone (player 1's value). */
void resolve_controller_deadzones(int override_deadzone, const int player_deadzone[2]);
/* The text written when input.ini is missing. */
const char* default_input_ini_text(void);

/* ---- keyboard bindings (keybinds.ini) ---- */
enum PsxKeybindButton {
    PSX_KB_UP, PSX_KB_DOWN, PSX_KB_LEFT, PSX_KB_RIGHT, PSX_KB_CROSS, PSX_KB_CIRCLE, PSX_KB_SQUARE, PSX_KB_TRIANGLE,
    PSX_KB_L1, PSX_KB_R1, PSX_KB_L2, PSX_KB_R2, PSX_KB_L3, PSX_KB_R3, PSX_KB_START, PSX_KB_SELECT,
    PSX_KB_LS_UP, PSX_KB_LS_DOWN, PSX_KB_LS_LEFT, PSX_KB_LS_RIGHT, PSX_KB_RS_UP, PSX_KB_RS_DOWN, PSX_KB_RS_LEFT,
    PSX_KB_RS_RIGHT, PSX_KB_COUNT
};

typedef struct PsxPlayerBinds {
    int up, down, left, right, cross, circle, square, triangle, l1, r1, l2, r2, l3, r3, start, select;
    int ls_up, ls_down, ls_left, ls_right, rs_up, rs_down, rs_left, rs_right;
} PsxPlayerBinds;

typedef struct PsxKeyBinds {
    PsxPlayerBinds player[5];
} PsxKeyBinds;

void psx_keybinds_init(const char* exe_path);
const PsxKeyBinds* psx_keybinds_get(void);
uint16_t psx_keybinds_pad_word(const bool* keys, int player);
void psx_keybinds_sticks(const bool* keys, int player, uint8_t sticks[4]);
int psx_keybinds_dpad_active(const bool* keys, int player);
int psx_keybinds_button_count(void);
const char* psx_keybinds_button_name(int button);
const char* psx_keybinds_button_label(int button);
int psx_keybinds_get_button(int player, int button);
void psx_keybinds_set_button(int player, int button, int code);
int psx_keybinds_get_button_alt(int player, int button);
void psx_keybinds_set_button_alt(int player, int button, int code);
void psx_keybinds_reset_player(int player);
void psx_keybinds_save(void);
int name_to_scancode(const char* text);
/* The path keybinds.ini is read from and saved to. */
const char* psx_keybinds_path(void);

/* ---- host hotkeys (config.ini [KeyMap]) ---- */
enum HostKeymapAction {
    HOST_KEYMAP_FULLSCREEN, HOST_KEYMAP_TURBO, HOST_KEYMAP_VOLUME_UP, HOST_KEYMAP_VOLUME_DOWN,
    HOST_KEYMAP_DISPLAY_PERF, HOST_KEYMAP_REWIND, HOST_KEYMAP_SAVE_STATE_MENU, HOST_KEYMAP_SCANLINES,
    HOST_KEYMAP_TURBO_TOGGLE, HOST_KEYMAP_SETTINGS_MENU, HOST_KEYMAP_ACTION_COUNT
};
void host_keymap_load(const char* config_ini_path);
int host_keymap_match_event(int action, int32_t keycode, int scancode, uint16_t mod);
int host_keymap_match(int action, int32_t keycode, uint16_t mod);
int host_keymap_down(int action, const bool* keys, uint16_t mod);
const char* host_keymap_label(int action, char* out, size_t capacity);
/* The action for a [KeyMap] key (any case), -1 when none. */
int host_keymap_action_from_name(const char* name);
/* The text of an action's default key as the launcher shows keys
 * ("Alt+Return", "Tab", "Keypad +"; "" when it has none), null for a
 * [KeyMap] key that is no action of the host. The launcher's Settings takes
 * its defaults from this table. */
const char* host_keymap_default_text(const char* keymap_key);
/* The shortcut table as text, one "  KEYS  what it does" line a row, for --help. */
void host_hotkeys_print(FILE* out);
/* Pad hotkeys on player 1's gamepad. */
int hotkey_pad_binding_down(int binding);

/* ---- gamepads ---- */
void refresh_player_devices(void);
void close_controller(void);
void psx_stick_to_dualshock(int16_t x, int16_t y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y);
bool dev_any_input_enabled(void);
int launcher_source_from_device(const char* text);

/* ---- sampling ---- */
void sample_pad_into_sio(int override_word);
void sample_headless_pad_into_sio(int override_word);
void apply_input_override_to_sio(int override_word);
void update_controller_rumble(void);
void savestate_input_guard_arm(void);
void apply_offline_pad_count(int count);
extern uint64_t g_savestate_input_guard_min_until;
extern uint64_t g_savestate_input_guard_max_until;

#ifdef __cplusplus
}

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

struct ControllerSource {
    enum Kind { None = 0, Button = 1, AxisPositive = 2, AxisNegative = 3 };
    Kind kind = None;
    int id = 0;
    bool operator==(const ControllerSource& o) const { return kind == o.kind && id == o.id; }
};

struct PsxButtonMap {
    uint16_t bit;
    const char* ini_name;
    std::vector<ControllerSource> sources;
    uint16_t fold_bit;
};

using ControllerMap = std::array<PsxButtonMap, 24>;

extern int controller_anti_deadzone;  // from the title profile
extern ControllerMap controller_map;
extern std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;
extern bool controller_enabled;

std::vector<ControllerSource> parse_source_list(const std::string& text);
void apply_sources_to_map(ControllerMap& map, const std::string& ini_name, const std::string& sources);
const ControllerMap& controller_map_for(const PlayerInput& p);
std::string trim_copy(const std::string& s);
ControllerMap default_controller_map();
uint16_t controller_pad_buttons(const ControllerMap& map, void* gamepad, bool suppress_stick_axes, int deadzone_raw);
void pad_sticks_for(const PlayerInput& p, int player, uint8_t out[4]);

struct PadSources {
    bool device = false;
    bool keybinds = true;
    bool all_pads = false;
};
int controller_policy_resolve_mode(int slot, int player, int configured_mode, const PadSources& src,
                                   const PlayerInput& p, uint16_t buttons, const uint8_t sticks[4]);

namespace BrevianV4 {
std::string normalize_launcher_device(const std::string& text);
}

namespace psx_input {
// Everything the input code asks of SDL beyond name lookups: the joystick
// list, gamepads, the keyboard and mouse state and the millisecond clock.
// Tests install a fake; the default talks to SDL.
struct Devices {
    virtual ~Devices() = default;
    virtual std::vector<uint32_t> joystick_ids() = 0;
    virtual bool is_gamepad(uint32_t id) = 0;
    virtual std::string guid_for_id(uint32_t id) = 0;
    virtual void* opened(uint32_t id) = 0;  // an already open gamepad, or null
    virtual void* open(uint32_t id) = 0;
    virtual void close(void* pad) = 0;
    virtual uint32_t id_of(void* pad) = 0;  // 0 when unavailable
    virtual std::string guid_of(void* pad) = 0;
    virtual const char* name_of(void* pad) = 0;
    virtual bool button(void* pad, int button) = 0;
    virtual int16_t axis(void* pad, int axis) = 0;
    virtual bool rumble(void* pad, uint16_t low, uint16_t high, uint32_t ms) = 0;
    virtual std::string error() = 0;
    virtual const bool* keyboard() = 0;
    virtual uint32_t mouse_buttons() = 0;
    virtual uint64_t ticks_ms() = 0;
};
Devices& devices();
// Null restores the SDL devices.
void set_devices(Devices* d);
// Back to the start-up state: maps, binds, hotkeys, players, guard, caches.
void reset_for_tests();
}  // namespace psx_input
#endif

#endif
