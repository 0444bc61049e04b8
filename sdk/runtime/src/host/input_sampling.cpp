// Once per host frame: the keyboard, mouse and gamepads of each local player
// become the pad word, stick bytes and pad type of the emulated controller
// port, with the mods' presentation policy, the post-save-state input guard
// and the debug server's injected words; and the pads' rumble motors are
// driven back to the gamepads.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host.h"
#include "brevian/diag/psx_bus_hooks.h"
#include "brevian/common/psx_common.h"
#include "brevian/host/psx_input.h"
#include "brevian/diag/psx_selfcheck.h"
#include "brevian/sio/sio.h"

// Turns the state of keyboard, mouse and gamepads into what the emulated ports report, and sends
// the ports' rumble back. sample_pad_into_sio() first gives way to an override or self-check word;
// otherwise it works slot by slot, reading sticks, settling digital or analog, applying the input
// guard, merging the sources and handing over the result. Pad words are active-low throughout, so
// sources are merged with AND and 0xFFFF means nothing pressed. The mode has to be settled before
// the final word, since it decides whether stick movement counts as buttons. It relies on the slot
// handles having been opened by refresh_player_devices().
static_assert(sizeof(ROVAviControllerInput) == 48, "the policy record is twelve 32-bit words");

// Both are tick times in milliseconds; a maximum of 0 means the guard is off.
uint64_t g_savestate_input_guard_min_until = 0;
uint64_t g_savestate_input_guard_max_until = 0;

using psx_input::devices;

namespace psx_input {
void sampling_reset_for_tests() { g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0; }
}  // namespace psx_input

namespace {

const uint8_t kCentre = 0x80;

// A player deadzone of zero or less means that the global setting applies.
int threshold_for(int deadzone_raw) { return deadzone_raw > 0 ? deadzone_raw : controller_deadzone; }

bool source_pressed(void* pad, const ControllerSource& s, int threshold) {
    switch (s.kind) {
        case ControllerSource::Button: return devices().button(pad, s.id);
        case ControllerSource::AxisPositive: return devices().axis(pad, s.id) > threshold;
        case ControllerSource::AxisNegative: return devices().axis(pad, s.id) < -threshold;
        default: return false;
    }
}

bool row_pressed(const PsxButtonMap& row, void* pad, int threshold) {
    for (const ControllerSource& s : row.sources)
        if (source_pressed(pad, s, threshold)) return true;
    return false;
}

// Every connected gamepad in SDL's order; one not open yet is opened and
// left open.
std::vector<void*> connected_pads() {
    std::vector<void*> out;
    psx_input::Devices& d = devices();
    for (uint32_t id : d.joystick_ids()) {
        if (id == 0 || !d.is_gamepad(id)) continue;
        // Asks for an open handle first, because opening the same pad on each frame would keep
        // adding references.
        void* pad = d.opened(id);
        if (!pad) pad = d.open(id);
        if (pad) out.push_back(pad);
    }
    return out;
}

// The scratch record carries just the pad's GUID, so the map is looked up for the device and not
// for a player's settings.
const ControllerMap& map_for_pad(void* pad, PlayerInput& tmp) {
    tmp = PlayerInput{};
    std::snprintf(tmp.guid, sizeof tmp.guid, "%s", devices().guid_of(pad).c_str());
    return controller_map_for(tmp);
}

bool left_stick_outside(void* pad, int deadzone) {
    // Doubles are used because the sum of two squared 16-bit axes can exceed a 32-bit int.
    double x = devices().axis(pad, 0), y = devices().axis(pad, 1);
    return std::sqrt(x * x + y * y) > deadzone;
}

bool keybinds_any_held(const bool* keys, int player) {
    if (!keys) return false;
    for (int b = 0; b < PSX_KB_COUNT; b++) {
        for (int code : {psx_keybinds_get_button(player, b), psx_keybinds_get_button_alt(player, b)}) {
            if (code >= 1 && code <= 511 && keys[code]) return true;
            if (code >= 513 && code <= 517 && (devices().mouse_buttons() >> (code - 513) & 1u)) return true;
        }
    }
    return false;
}

// Tells whether something is still held after a state load: a few fixed keys, player 1's bindings,
// or a button on a connected gamepad. Gamepads count whether or not a slot uses them, and
// connected_pads() opens those that are not open yet.
bool resume_input_held(const bool* keys) {
    if (keys && (keys[40] || keys[88] || keys[44] || keys[15])) return true;
    if (keybinds_any_held(keys, 1)) return true;
    for (void* pad : connected_pads())
        for (int b = 0; b < 26; b++)
            if (devices().button(pad, b)) return true;
    return false;
}

bool multitap_digital(int slot) { return sio_pad_on_multitap(slot) && !sio_get_multitap_analog(); }

// Accepts just the two known modes from a mod; another answer is logged and replaced by the
// configured mode.
uint32_t call_policy(ROVAviControllerPresentationCallback cb, ROVAviControllerInput& rec, int configured, int player) {
    uint32_t answer = cb(&rec);
    if (answer == PAD_MODE_ANALOG || answer == PAD_MODE_DIGITAL) return answer;
    std::fprintf(stderr, "brevian: mod controller policy returned invalid mode %u (player %u)\n", answer,
                 (unsigned)player);
    std::fflush(stderr);
    return (uint32_t)configured;
}

void note_and_apply(int slot, uint16_t word, const uint8_t st[4], bool analog) {
    sio_set_pad_state_slot(slot, word);
    sio_set_pad_sticks(slot, st[0], st[1], st[2], st[3]);
    sio_request_pad_type(slot, analog ? 1 : 0);
    psx_selfcheck_note_pad(slot, word, st[0], st[1], st[2], st[3], analog ? 1 : 0);
}

}  // namespace

// Converts a gamepad to a pad word through its map; one pressed source is enough for a row. With
// suppress_stick_axes set, the stick axes 0 to 3 are ignored and fold bits stay released, so a
// stick reported as analog does not press buttons as well. Axes above 3 still count against the
// threshold. A null gamepad gives 0xFFFF.
uint16_t controller_pad_buttons(const ControllerMap& map, void* gamepad, bool suppress_stick_axes, int deadzone_raw) {
    if (!gamepad) return 0xFFFF;
    int threshold = threshold_for(deadzone_raw);
    uint16_t w = 0xFFFF;
    for (const PsxButtonMap& row : map) {
        for (const ControllerSource& s : row.sources) {
            bool stick_axis = (s.kind == ControllerSource::AxisPositive || s.kind == ControllerSource::AxisNegative) &&
                              s.id >= 0 && s.id <= 3;
            if (suppress_stick_axes && stick_axis) continue;
            if (source_pressed(gamepad, s, threshold)) {
                w &= (uint16_t)~row.bit;
                if (!suppress_stick_axes) w &= (uint16_t)~row.fold_bit;
                break;
            }
        }
    }
    return w;
}

// Fills the stick bytes for one player, starting from the centre so that missing devices read as
// neutral. Map rows 16 to 19 are up, down, left and right of the left stick and 20 to 23 those of
// the right stick, which uses axes 2 and 3.
void pad_sticks_for(const PlayerInput& p, int player, uint8_t out[4]) {
    out[0] = out[1] = out[2] = out[3] = kCentre;
    if (p.kind == 1) {
        psx_keybinds_sticks(devices().keyboard(), player, out);
        return;
    }
    if (p.kind != 2 || !p.handle) return;
    const ControllerMap& map = controller_map_for(p);
    int threshold = threshold_for(p.deadzone);
    for (int stick = 0; stick < 2; stick++) {
        const PsxButtonMap& up = map[16 + stick * 4];
        const PsxButtonMap& down = map[17 + stick * 4];
        const PsxButtonMap& left = map[18 + stick * 4];
        const PsxButtonMap& right = map[19 + stick * 4];
        int ax = stick * 2, ay = stick * 2 + 1;
        auto one = [](const PsxButtonMap& r, ControllerSource::Kind k, int id) {
            return r.sources.size() == 1 && r.sources[0].kind == k && r.sources[0].id == id;
        };
        // Proportional output needs the plain layout, with one source per direction on the stick's
        // own axes; up is negative because SDL's Y axis grows downwards. With another mapping the
        // directions act as switches and give 0 or 255.
        bool native = one(up, ControllerSource::AxisNegative, ay) && one(down, ControllerSource::AxisPositive, ay) &&
                      one(left, ControllerSource::AxisNegative, ax) && one(right, ControllerSource::AxisPositive, ax);
        if (native) {
            psx_stick_to_dualshock(devices().axis(p.handle, ax), devices().axis(p.handle, ay), threshold,
                                   controller_anti_deadzone, &out[ax], &out[ay]);
            continue;
        }
        // With opposite directions pressed the later write stands, so right and down win, as they
        // do for keyboard sticks.
        if (row_pressed(left, p.handle, threshold)) out[ax] = 0;
        if (row_pressed(right, p.handle, threshold)) out[ax] = 255;
        if (row_pressed(up, p.handle, threshold)) out[ay] = 0;
        if (row_pressed(down, p.handle, threshold)) out[ay] = 255;
    }
}

// Asks the slot's mod policy which mode to present, or returns the configured mode if there is
// none. Stick and d-pad activity are gathered from the player's own pad, then from connected pads
// if src.all_pads is set, and for the d-pad finally from the keyboard.
int controller_policy_resolve_mode(int slot, int player, int configured_mode, const PadSources& src,
                                   const PlayerInput& p, uint16_t buttons, const uint8_t sticks[4]) {
    ROVAviControllerPresentationCallback cb = g_mod_controller_policy[slot].callback;
    if (!cb) return configured_mode;
    ROVAviControllerInput rec{};
    rec.struct_size = sizeof rec;
    rec.player = (uint32_t)player;
    rec.sio_slot = (uint32_t)slot;
    rec.configured_mode = rec.current_mode = configured_mode == PAD_MODE_DIGITAL ? PAD_MODE_DIGITAL : PAD_MODE_ANALOG;
    bool own = src.device && p.kind == 2 && p.handle;
    bool stick = own && left_stick_outside(p.handle, threshold_for(p.deadzone));
    // Mask 0x00F0 covers the four direction bits. Right held gives 0xFFDF, which masks to 0xD0 and
    // differs from 0xF0, so the d-pad is active. Stick axes are suppressed to keep a tilted stick
    // from passing as the d-pad.
    bool dpad = own && (controller_pad_buttons(controller_map_for(p), p.handle, true, p.deadzone) & 0x00F0) != 0x00F0;
    if ((!stick || !dpad) && src.all_pads) {
        for (void* pad : connected_pads()) {
            if (!stick) stick = left_stick_outside(pad, controller_deadzone);
            if (!dpad) {
                PlayerInput tmp;
                dpad = (controller_pad_buttons(map_for_pad(pad, tmp), pad, true, controller_deadzone) & 0x00F0) !=
                       0x00F0;
            }
        }
    }
    if (!dpad && src.keybinds) dpad = psx_keybinds_dpad_active(devices().keyboard(), player) != 0;
    rec.stick_active = stick;
    rec.dpad_active = dpad;
    rec.buttons = buttons;
    rec.lx = sticks[0];
    rec.ly = sticks[1];
    rec.rx = sticks[2];
    rec.ry = sticks[3];
    return (int)call_policy(cb, rec, configured_mode, player);
}

// Drives slot 0 from a given word in place of real devices; slot 1 is not touched. Stick bytes
// come from the debug server's axis override when one is set, otherwise from the word's direction
// bits if the mode is analog.
extern "C" void apply_input_override_to_sio(int override_word) {
    uint16_t word = (uint16_t)override_word;
    sio_set_pad_state_slot(0, word);
    uint8_t st[4] = {kCentre, kCentre, kCentre, kCentre};
    uint8_t ov[4] = {kCentre, kCentre, kCentre, kCentre};
    bool axis_active = false;
    if (debug_server_get_axis_override(ov)) {
        // An axis override resting at the centre counts as inactive, which lets the direction bits
        // steer the stick below.
        axis_active = ov[0] != kCentre || ov[1] != kCentre || ov[2] != kCentre || ov[3] != kCentre;
        std::copy(ov, ov + 4, st);
    }
    const PlayerInput& p = g_players[0];
    int mode;
    if (p.kind == 0)
        mode = dev_any_input_enabled() ? PAD_MODE_ANALOG : p.mode;
    else if (p.kind == 1)
        mode = PAD_MODE_DIGITAL;
    else
        mode = p.mode;
    if (ROVAviControllerPresentationCallback cb = g_mod_controller_policy[0].callback) {
        ROVAviControllerInput rec{};
        rec.struct_size = sizeof rec;
        rec.player = 1;
        rec.sio_slot = 0;
        rec.configured_mode = rec.current_mode = mode == PAD_MODE_DIGITAL ? PAD_MODE_DIGITAL : PAD_MODE_ANALOG;
        rec.stick_active = axis_active;
        rec.dpad_active = (word & 0x00F0) != 0x00F0;
        rec.buttons = word;
        rec.lx = st[0];
        rec.ly = st[1];
        rec.rx = st[2];
        rec.ry = st[3];
        mode = (int)call_policy(cb, rec, mode, 1);
    }
    bool analog = mode == PAD_MODE_ANALOG;
    // Mirrors the d-pad onto the left stick: word 0xFFDF (right) sets left X to 255 while its
    // button bit stays pressed. Down wins over up, and right over left.
    if (analog && !axis_active) {
        st[0] = st[1] = st[2] = st[3] = kCentre;
        if (!(word & 0x0010)) st[1] = 0;
        if (!(word & 0x0040)) st[1] = 255;
        if (!(word & 0x0080) || !(word & 0x0020)) st[0] = !(word & 0x0020) ? 255 : 0;
    } else if (!analog) {
        st[0] = st[1] = st[2] = st[3] = kCentre;
    }
    sio_set_pad_sticks(0, st[0], st[1], st[2], st[3]);
    sio_request_pad_type(0, analog ? 1 : 0);
    psx_selfcheck_note_pad(0, word, st[0], st[1], st[2], st[3], analog ? 1 : 0);
}

// A debug-server override word, else the self-check's mash, takes the
// place of every device; true when one did.
static bool apply_override_or_mash(int override_word) {
    // A negative value means that there is no override; the self-check is consulted only then.
    if (override_word >= 0) {
        apply_input_override_to_sio(override_word);
        return true;
    }
    uint16_t mash = 0xFFFF;
    if (psx_selfcheck_mash_override(&mash)) {
        apply_input_override_to_sio(mash);
        return true;
    }
    return false;
}

// Without an override, both ports are told that nothing is pressed; devices are not read.
extern "C" void sample_headless_pad_into_sio(int override_word) {
    if (apply_override_or_mash(override_word)) return;
    sio_set_pad_state_slot(0, 0xFFFF);
    sio_set_pad_state_slot(1, 0xFFFF);
}

extern "C" void sample_pad_into_sio(int override_word) {
    if (apply_override_or_mash(override_word)) return;
    const bool* keys = devices().keyboard();
    int count = std::clamp(g_offline_pad_count, 1, 2);
    for (int s = 0; s < count; s++) {
        PlayerInput& p = g_players[s];
        int player = s + 1;
        bool dev = s == 0 && dev_any_input_enabled();
        // An empty slot is skipped, so nothing is sent to its port in this pass. With the
        // developer switch on, slot 0 carries on even without a device.
        if (p.kind == 0 && !dev) continue;
        PadSources src;
        src.device = p.kind != 0;
        src.keybinds = true;
        src.all_pads = dev;
        int configured = (multitap_digital(s) || p.kind == 1) ? PAD_MODE_DIGITAL : p.mode;
        uint8_t st[4] = {kCentre, kCentre, kCentre, kCentre};
        // A digital pad needs no stick bytes, but a policy does: it is shown them and may switch
        // the pad to analog.
        if (configured == PAD_MODE_ANALOG || g_mod_controller_policy[s].callback) pad_sticks_for(p, player, st);
        // A provisional word for the policy alone. It leaves stick axes out because the mode is
        // not known yet; the real word is built below, once it is.
        uint16_t policy_buttons = 0xFFFF;
        if (p.kind == 2)
            policy_buttons = controller_pad_buttons(controller_map_for(p), p.handle, true, p.deadzone);
        else if (p.kind == 1)
            policy_buttons = psx_keybinds_pad_word(keys, player);
        int resolved = controller_policy_resolve_mode(s, player, configured, src, p, policy_buttons, st);
        bool analog = resolved == PAD_MODE_ANALOG;

        bool guarded = false;
        // After arming at tick 1000, input is blocked outright until 1090, then for as long as
        // something is held, and at 1700 at the latest the guard ends. This keeps the press that
        // loaded a state from reaching the game.
        if (g_savestate_input_guard_max_until != 0) {
            uint64_t now = devices().ticks_ms();
            if (now >= g_savestate_input_guard_max_until) {
                g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
            } else if (now < g_savestate_input_guard_min_until || resume_input_held(keys)) {
                guarded = true;
            } else {
                // Everything was released after the minimum time, so the guard ends for good and a
                // new press counts at once.
                g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
            }
        }

        uint16_t word = 0xFFFF;
        if (guarded) {
            st[0] = st[1] = st[2] = st[3] = kCentre;
        } else {
            if (p.kind == 2) word = controller_pad_buttons(controller_map_for(p), p.handle, analog, p.deadzone);
            // Keyboard bindings work beside a gamepad, not instead of it: 0xFFEF from the pad AND
            // 0xBFFF from the keys gives 0xBFEF, both pressed.
            word &= psx_keybinds_pad_word(keys, player);
            std::vector<void*> pads;
            if (dev) {
                pads = connected_pads();
                for (void* pad : pads) {
                    PlayerInput tmp;
                    word &= controller_pad_buttons(map_for_pad(pad, tmp), pad, analog, controller_deadzone);
                }
            }
            if (analog) {
                // Laid over the gamepad's bytes, so a held key replaces that axis and the other
                // axes keep the pad's value.
                psx_keybinds_sticks(keys, player, st);
                for (void* pad : pads) {
                    for (int stick = 0; stick < 2; stick++) {
                        uint8_t x, y;
                        psx_stick_to_dualshock(devices().axis(pad, stick * 2), devices().axis(pad, stick * 2 + 1),
                                               controller_deadzone, controller_anti_deadzone, &x, &y);
                        // A resting pad must not wipe out another one's movement. Both bytes are
                        // taken together, so a stick's direction comes from a single pad, the last
                        // one deflected.
                        if (x != kCentre || y != kCentre) {
                            st[stick * 2] = x;
                            st[stick * 2 + 1] = y;
                        }
                    }
                }
            } else {
                // Drops stick values that were read for the policy when the outcome is digital.
                st[0] = st[1] = st[2] = st[3] = kCentre;
            }
        }
        if (multitap_digital(s)) sio_set_pad_config_capable(s, 0);
        note_and_apply(s, word, st, analog);
    }
}

// The minimum of 90 ms holds regardless of input; the maximum of 700 ms keeps a stuck key from
// blocking the player indefinitely.
extern "C" void savestate_input_guard_arm(void) {
    uint64_t now = devices().ticks_ms();
    g_savestate_input_guard_min_until = now + 90;
    g_savestate_input_guard_max_until = now + 700;
}

extern "C" void apply_offline_pad_count(int count) { g_offline_pad_count = std::clamp(count, 1, 2); }

// Meant to run repeatedly: running motors get a fresh 100 ms command on each call, so they fall
// silent by themselves if the calls stop. A stop is sent once, when known values change to zero.
extern "C" void update_controller_rumble(void) {
    static const bool trace = psx_env_on("PSX_RUMBLE_TRACE") != 0;
    for (int s = 0; s < 2; s++) {
        PlayerInput& p = g_players[s];
        uint8_t small = 0, large = 0;
        sio_get_pad_rumble(s, &small, &large);
        bool changed = !p.rumble_known || small != p.rumble_small || large != p.rumble_large;
        if (p.handle) {
            bool running = small != 0 || large != 0;
            // For a newly opened pad rumble_known is false, so an idle state sends no needless
            // stop command.
            if (running || (changed && p.rumble_known)) {
                // Multiplying by 257 stretches a byte over 16 bits: 255 becomes 65535 and 128
                // becomes 32896. The small motor is treated as on or off.
                uint16_t low = (uint16_t)(large * 257u);
                uint16_t high = small ? 0xFFFF : 0;
                // The warning appears once per opened pad; opening or closing the slot clears the
                // flag.
                if (!devices().rumble(p.handle, low, high, running ? 100 : 0) && !p.rumble_warned) {
                    std::fprintf(stderr, "brevian runtime: controller for slot %d rejected rumble: %s\n", s + 1,
                                 devices().error().c_str());
                    std::fflush(stderr);
                    p.rumble_warned = true;
                }
            }
            if (trace && changed) {
                std::printf("brevian rumble: slot=%d small=%u large=%u\n", s + 1, (unsigned)small, (unsigned)large);
                std::fflush(stdout);
            }
        }
        // Recorded even without a handle, so the next call compares against the latest values from
        // the port.
        p.rumble_small = small;
        p.rumble_large = large;
        p.rumble_known = true;
    }
}
