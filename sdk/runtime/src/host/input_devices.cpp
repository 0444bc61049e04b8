// Gamepads bound to the two local player slots: opening and closing them,
// keeping the emulated pads' connection, analog state and configuration
// capability in step, the radial stick conversion, the developer switch that
// lets every gamepad drive player 1, and the SDL side of the device seam.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"
#include "brevian/common/psx_common.h"
#include "brevian/host/psx_input.h"
#include "brevian/sio/sio.h"
#include "brevian/netplay/psx_netplay.h"

// Ties host gamepads to the two local player slots and keeps the emulated ports in agreement with
// them. Device access goes through the object returned by devices(), which is the SDL one unless
// set_devices() has put another in its place. refresh_player_devices() opens or closes a slot's
// pad by its kind (0 nothing, 1 keyboard, 2 gamepad) and, outside netplay, passes connection, pad
// type and configuration capability to the SIO side. The slot records are shared with the sampling
// and rumble code, which uses the handle opened here until the slot is closed.
PlayerInput g_players[2] = {
    {0, "", PAD_MODE_ANALOG, 0, nullptr, -1, 0, 0, false, false},
    {0, "", PAD_MODE_ANALOG, 0, nullptr, -1, 0, 0, false, false},
};

namespace psx_input {
namespace {

struct SdlDevices final : Devices {
    std::vector<uint32_t> joystick_ids() override {
        std::vector<uint32_t> out;
        int n = 0;
        // SDL returns an allocated array that must be freed after the copy; a null result becomes
        // an empty list.
        SDL_JoystickID* ids = SDL_GetJoysticks(&n);
        if (ids) {
            out.assign(ids, ids + n);
            SDL_free(ids);
        }
        return out;
    }
    bool is_gamepad(uint32_t id) override { return SDL_IsGamepad(id); }
    std::string guid_for_id(uint32_t id) override {
        // Room for 32 hex digits and the terminator.
        char buf[33];
        SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), buf, sizeof buf);
        return buf;
    }
    // Finds a pad that is already open without taking a new reference, whereas open() on the same
    // pad adds one that needs its own close().
    void* opened(uint32_t id) override { return SDL_GetGamepadFromID(id); }
    void* open(uint32_t id) override { return SDL_OpenGamepad(id); }
    void close(void* pad) override { SDL_CloseGamepad((SDL_Gamepad*)pad); }
    uint32_t id_of(void* pad) override { return SDL_GetGamepadID((SDL_Gamepad*)pad); }
    std::string guid_of(void* pad) override {
        char buf[33];
        SDL_GUIDToString(SDL_GetJoystickGUID(SDL_GetGamepadJoystick((SDL_Gamepad*)pad)), buf, sizeof buf);
        return buf;
    }
    const char* name_of(void* pad) override { return SDL_GetGamepadName((SDL_Gamepad*)pad); }
    bool button(void* pad, int b) override { return SDL_GetGamepadButton((SDL_Gamepad*)pad, (SDL_GamepadButton)b); }
    int16_t axis(void* pad, int a) override { return SDL_GetGamepadAxis((SDL_Gamepad*)pad, (SDL_GamepadAxis)a); }
    bool rumble(void* pad, uint16_t low, uint16_t high, uint32_t ms) override {
        return SDL_RumbleGamepad((SDL_Gamepad*)pad, low, high, ms);
    }
    std::string error() override { return SDL_GetError(); }
    const bool* keyboard() override { return SDL_GetKeyboardState(nullptr); }
    uint32_t mouse_buttons() override { return SDL_GetMouseState(nullptr, nullptr); }
    uint64_t ticks_ms() override { return SDL_GetTicks(); }
};

SdlDevices s_sdl;
Devices* s_devices = &s_sdl;
int s_dev_input = -1;  // -1 until the environment has been read

}  // namespace

Devices& devices() { return *s_devices; }
// Null restores the SDL devices, so s_devices is never null.
void set_devices(Devices* d) { s_devices = d ? d : &s_sdl; }

void keybinds_reset_for_tests();
void keymap_reset_for_tests();
void sampling_reset_for_tests();

void reset_for_tests() {
    // Handles are forgotten here, not closed, so an open pad has to be released with
    // close_controller() beforehand.
    for (PlayerInput& p : g_players) p = PlayerInput{0, "", PAD_MODE_ANALOG, 0, nullptr, -1, 0, 0, false, false};
    controller_map = default_controller_map();
    controller_maps_by_guid.clear();
    controller_enabled = true;
    controller_deadzone = 3277;
    controller_anti_deadzone = 0;
    g_offline_pad_count = 2;
    for (ModControllerPresentationPolicy& m : g_mod_controller_policy) m = ModControllerPresentationPolicy{};
    s_dev_input = -1;
    keybinds_reset_for_tests();
    keymap_reset_for_tests();
    sampling_reset_for_tests();
}

}  // namespace psx_input

using psx_input::devices;

static void close_player(PlayerInput& p) {
    if (p.handle) {
        // The motors are stopped while the handle still exists; after close() there is nothing to
        // send the stop to.
        if (p.rumble_small || p.rumble_large) devices().rumble(p.handle, 0, 0, 0);
        devices().close(p.handle);
        p.handle = nullptr;
        p.instance = -1;
    }
    p.rumble_small = p.rumble_large = 0;
    p.rumble_known = p.rumble_warned = false;
}

// Picks a pad in two passes: first one whose GUID equals the slot's, then the first usable one in
// device order. Both passes skip the pad held by the other slot, so two identical pads sharing a
// GUID land in different slots. With no candidate or a failed open the slot stays empty, and the
// next refresh tries again.
static void open_player(int slot, PlayerInput& p, const PlayerInput& other) {
    psx_input::Devices& d = devices();
    std::vector<uint32_t> ids = d.joystick_ids();
    auto eligible = [&](uint32_t id) {
        return id != 0 && d.is_gamepad(id) && !(other.instance >= 0 && (uint32_t)other.instance == id);
    };
    uint32_t chosen = 0;
    if (p.guid[0]) {
        for (uint32_t id : ids) {
            if (eligible(id) && d.guid_for_id(id) == p.guid) {
                chosen = id;
                break;
            }
        }
    }
    if (!chosen) {
        for (uint32_t id : ids) {
            if (eligible(id)) {
                chosen = id;
                break;
            }
        }
    }
    if (!chosen) return;
    void* pad = d.open(chosen);
    if (!pad) return;
    (void)slot;
    p.handle = pad;
    uint32_t inst = d.id_of(pad);
    // SDL reports failure as id 0; storing -1 makes the other slot's eligibility test ignore this
    // instance.
    p.instance = inst ? (int)inst : -1;
    std::string guid = d.guid_of(pad);
    // The slot now records the pad it really got, so after a fallback the GUID asked for is
    // replaced.
    std::snprintf(p.guid, sizeof p.guid, "%s", guid.c_str());
    const char* name = d.name_of(pad);
    std::printf("brevian runtime: opened controller for slot: %s\n", name && *name ? name : "(unnamed)");
    std::fflush(stdout);
    p.rumble_known = p.rumble_warned = false;
}

extern "C" void refresh_player_devices(void) {
    for (int s = 0; s < 2; s++) {
        PlayerInput& p = g_players[s];
        if (p.kind != 2)
            close_player(p);
        else if (!p.handle)
            open_player(s, p, g_players[1 - s]);
        // During netplay pads are still opened and closed, but the emulated ports are left alone.
        if (psx_netplay_active()) continue;
        int mode = ((sio_pad_on_multitap(s) && !sio_get_multitap_analog()) || p.kind == 1) ? PAD_MODE_DIGITAL : p.mode;
        const ModControllerPresentationPolicy& pol = g_mod_controller_policy[s];
        sio_set_pad_connected(s, p.kind != 0);
        // A mod policy's initial mode outranks the configured one, even where a keyboard or
        // multitap would force digital.
        bool analog = pol.callback ? pol.initial_mode == PAD_MODE_ANALOG : mode == PAD_MODE_ANALOG;
        sio_set_pad_analog(s, analog ? 1 : 0, 0x80, 0x80, 0x80, 0x80);
        sio_set_pad_config_capable(s, pol.callback ? (pol.config_capable ? 1 : 0) : (mode != PAD_MODE_DIGITAL));
    }
}

extern "C" void close_controller(void) {
    close_player(g_players[0]);
    close_player(g_players[1]);
}

// Keeps the high byte and shifts it to unsigned: -32768 gives 0, 0 gives 128 and 32767 gives 255.
static uint8_t signed_axis_to_byte(int v) { return (uint8_t)((v >> 8) + 128); }

// Scales the stick by its distance from the centre, not per axis, so the direction is kept. With
// deadzone 3277 and no anti-deadzone, (20000, 0) gives t = 16723 / 29490 = 0.567, then 18581, then
// byte 200. Inside the deadzone both bytes are 128.
extern "C" void psx_stick_to_dualshock(int16_t x, int16_t y, int deadzone, int anti_deadzone, uint8_t* out_x,
                                       uint8_t* out_y) {
    int ad = std::clamp(anti_deadzone, 0, 32767);
    double m = std::sqrt((double)x * x + (double)y * y);
    int dz = std::max(deadzone, 0);
    int vx = 0, vy = 0;
    if (deadzone < 32767 && m != 0.0 && m > dz) {
        // Corners can lie beyond full scale, so the length is capped: (32767, 32767) has length
        // 46340, is scaled to 23170 per axis and yields 218 for both bytes.
        double t = std::clamp((std::min(m, 32767.0) - dz) / (32767.0 - dz), 0.0, 1.0);
        // Output length starts at the anti-deadzone value just past the deadzone and reaches 32767
        // at full tilt.
        double scale = ((32767.0 - ad) * t + ad) / m;
        vx = (int)std::clamp(std::round(x * scale), -32768.0, 32767.0);
        vy = (int)std::clamp(std::round(y * scale), -32768.0, 32767.0);
    }
    if (out_x) *out_x = signed_axis_to_byte(vx);
    if (out_y) *out_y = signed_axis_to_byte(vy);
}

extern "C" bool dev_any_input_enabled(void) {
    // The environment is read on the first call and the answer cached; later changes go unnoticed
    // until reset_for_tests().
    if (psx_input::s_dev_input < 0) {
        const char* v = std::getenv("PSX_DEV_INPUT");
        std::string t = trim_copy(v ? v : "");
        for (char& c : t) c = (char)std::tolower((unsigned char)c);
        psx_input::s_dev_input = (t == "1" || t == "on" || t == "yes" || t == "true") ? 1 : 0;
    }
    return psx_input::s_dev_input == 1;
}

namespace BrevianV4 {
std::string normalize_launcher_device(const std::string& text) {
    std::string t = trim_copy(text);
    for (char& c : t) c = (char)std::tolower((unsigned char)c);
    return t;
}
}  // namespace BrevianV4

// Returns the kind numbers that the player slots are tested against: 0 for null, blank or "none",
// 1 for "keyboard", and 2 for other text, which is not checked to be a real device.
extern "C" int launcher_source_from_device(const char* text) {
    std::string t = BrevianV4::normalize_launcher_device(text ? text : "");
    if (t.empty() || t == "none") return 0;
    if (t == "keyboard") return 1;
    return 2;
}
