// psxtool input-files, keymap and pad-probe: the host input files beside an
// executable, the config.ini hotkeys, and a gamepad sampled into the
// controller port.
#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/host/psx_input.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_file_read.h"
#include "psxtool.h"
#include "brevian/sio/sio.h"

// Drives the host input code from the command line, one command per entry point. The first hands a
// directory to the input config loader. The second loads a key map, then prints an action's label
// or tests a typed key combination against it. The third opens a gamepad through SDL, runs the
// per-frame sampling, and prints what the serial port code then holds for slot 0. Bad arguments
// return 2; an unreadable key map file or an SDL failure returns 1.
int cmd_input_files(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: psxtool input-files DIR/\n");
        return 2;
    }
    load_input_config_in_dir(argv[0]);
    return 0;
}

// The limit the runtime's [KeyMap] reader applies.
constexpr uint64_t kMaxConfigIniBytes = 1u << 20;

// Tests for a prefix without regard to case, so "Shift+F1" starts with "shift+". The length check
// keeps the loop inside s, and the casts matter because tolower is undefined for negative char
// values.
static bool istarts(const std::string& s, const char* p) {
    size_t n = std::strlen(p);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower((unsigned char)s[i]) != std::tolower((unsigned char)p[i])) return false;
    return true;
}

int cmd_keymap(int argc, char** argv) {
    const char* use = "usage: psxtool keymap CONFIG.ini --label ACTION | --match ACTION KEYS\n";
    if (argc < 3) {
        std::fprintf(stderr, "%s", use);
        return 2;
    }
    // The runtime falls back to its defaults when config.ini is absent or
    // unreadable; a file named here must be there and be text.
    std::string text, err;
    if (!psx::read_regular_text(argv[0], kMaxConfigIniBytes, text, err)) {
        std::fprintf(stderr, "psxtool keymap: %s\n", err.c_str());
        return 1;
    }
    if (text.find('\0') != std::string::npos) {
        std::fprintf(stderr, "psxtool keymap: %s: holds a NUL byte (not a text file)\n", argv[0]);
        return 1;
    }
    // The text read above serves only as a check: the loader gets the path, not the text. It has
    // to run before the label and match calls, which take only an action and no key map.
    host_keymap_load(argv[0]);
    int action = host_keymap_action_from_name(argv[2]);
    if (action < 0) {
        std::fprintf(stderr, "psxtool keymap: unknown action '%s'\n", argv[2]);
        return 2;
    }
    if (!std::strcmp(argv[1], "--label") && argc == 3) {
        char buf[64];
        std::printf("%s\n", host_keymap_label(action, buf, sizeof buf));
        return 0;
    }
    if (!std::strcmp(argv[1], "--match") && argc == 4) {
        std::string keys = argv[3];
        uint16_t mod = 0;
        // Strips one modifier prefix per pass, in whatever order they were typed, until none is
        // left. "Ctrl+Shift+F5" sets SDL_KMOD_LCTRL, then SDL_KMOD_LSHIFT, and leaves "F5" as the
        // key name. Only the left-hand modifier bits are ever set.
        for (;;) {
            if (istarts(keys, "shift+")) {
                mod |= SDL_KMOD_LSHIFT;
                keys.erase(0, 6);
            } else if (istarts(keys, "ctrl+")) {
                mod |= SDL_KMOD_LCTRL;
                keys.erase(0, 5);
            } else if (istarts(keys, "alt+")) {
                mod |= SDL_KMOD_LALT;
                keys.erase(0, 4);
            } else {
                break;
            }
        }
        SDL_Keycode key = SDL_GetKeyFromName(keys.c_str());
        if (key == SDLK_UNKNOWN) {
            std::fprintf(stderr, "psxtool keymap: unknown key '%s'\n", keys.c_str());
            return 2;
        }
        // The same name is looked up as a scancode too, since the matcher takes both. A name
        // without one passes 0 (SDL_SCANCODE_UNKNOWN) and is not refused.
        int sc = (int)SDL_GetScancodeFromName(keys.c_str());
        // Both answers exit with 0, so a script has to read the printed word.
        std::printf("%s\n", host_keymap_match_event(action, key, sc, mod) ? "match" : "no match");
        return 0;
    }
    std::fprintf(stderr, "%s", use);
    return 2;
}

// Checks every option before SDL starts, so a bad argument needs no cleanup. The order after that
// matters: attach the virtual pad, set up slot 0, let the host code open the device, apply the
// requested buttons and axes, then sample.
int cmd_pad_probe(int argc, char** argv) {
    const char* use =
        "usage: psxtool pad-probe [--virtual] [--digital] [--press BUTTON]... [--axis NAME=VALUE]... [--frames N]\n";
    bool virt = false, digital = false;
    std::vector<SDL_GamepadButton> press;
    std::vector<std::pair<SDL_GamepadAxis, int>> axes;
    uint32_t frames = 1;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--virtual") {
            virt = true;
        } else if (a == "--digital") {
            digital = true;
        } else if (a == "--press" && has_value) {
            SDL_GamepadButton b = SDL_GetGamepadButtonFromString(argv[++i]);
            if (b == SDL_GAMEPAD_BUTTON_INVALID) {
                std::fprintf(stderr, "psxtool pad-probe: unknown button '%s'\n", argv[i]);
                return 2;
            }
            press.push_back(b);
        } else if (a == "--axis" && has_value) {
            std::string v = argv[++i];
            size_t eq = v.find('=');
            SDL_GamepadAxis ax =
                eq == std::string::npos ? SDL_GAMEPAD_AXIS_INVALID : SDL_GetGamepadAxisFromString(v.substr(0, eq).c_str());
            char* end = nullptr;
            // Without '=' the conversion is skipped and end stays null, which the test below
            // rejects. The range is that of int16_t, so the later cast keeps the value.
            long n = eq == std::string::npos ? 0 : std::strtol(v.c_str() + eq + 1, &end, 10);
            if (ax == SDL_GAMEPAD_AXIS_INVALID || !end || *end || n < -32768 || n > 32767) {
                std::fprintf(stderr, "psxtool pad-probe: bad axis '%s' (NAME=-32768..32767)\n", v.c_str());
                return 2;
            }
            axes.emplace_back(ax, (int)n);
        } else if (a == "--frames" && has_value) {
            if (!psxtool_parse_u32(argv[++i], frames) || frames == 0 || frames > 100000) {
                std::fprintf(stderr, "psxtool pad-probe: bad frame count '%s'\n", argv[i]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "%s", use);
            return 2;
        }
    }
    // Set before SDL_Init so that no display is needed; a driver already chosen in the environment
    // is kept.
    if (!std::getenv("SDL_VIDEO_DRIVER")) setenv("SDL_VIDEO_DRIVER", "dummy", 1);
    if (!SDL_Init(SDL_INIT_GAMEPAD)) {
        std::fprintf(stderr, "psxtool pad-probe: SDL: %s\n", SDL_GetError());
        return 1;
    }
    SDL_JoystickID vid = 0;
    SDL_Joystick* vjs = nullptr;
    if (virt) {
        SDL_VirtualJoystickDesc desc;
        // Clears the descriptor and fills in its version, so the fields must be set after it.
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        // With the full gamepad counts, an SDL gamepad button or axis value can be used directly
        // as the joystick index when the state is set below.
        desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
        desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        desc.name = "psxtool virtual gamepad";
        vid = SDL_AttachVirtualJoystick(&desc);
        vjs = vid ? SDL_OpenJoystick(vid) : nullptr;
        if (!vjs) {
            std::fprintf(stderr, "psxtool pad-probe: virtual gamepad: %s\n", SDL_GetError());
            SDL_Quit();
            return 1;
        }
    }
    memory_init_with_image(nullptr, 0);
    sio_init();
    g_players[0].kind = 2;
    g_players[0].mode = digital ? PAD_MODE_DIGITAL : PAD_MODE_ANALOG;
    apply_offline_pad_count(1);
    // Lets SDL process newly attached devices before the host code looks for one.
    SDL_UpdateJoysticks();
    refresh_player_devices();
    // A missing pad is reported but does not stop the run; the slot's values are still printed and
    // the exit code is 0.
    if (!g_players[0].handle) std::fprintf(stderr, "psxtool pad-probe: no gamepad for slot 1\n");
    // The virtual pad's state is set once it is open as a gamepad.
    if (vjs) {
        for (SDL_GamepadButton b : press) SDL_SetJoystickVirtualButton(vjs, b, true);
        for (auto& [ax, v] : axes) SDL_SetJoystickVirtualAxis(vjs, ax, (int16_t)v);
    }
    // Virtual state takes effect only at the next SDL_UpdateJoysticks, so each pass updates before
    // it samples. The frame count is at least 1, so the state set above is always picked up.
    for (uint32_t f = 0; f < frames; f++) {
        SDL_UpdateJoysticks();
        sample_pad_into_sio(-1);
        update_controller_rumble();
    }
    std::printf("slot0_buttons=0x%04X\n", sio_get_pad_buttons_slot(0));
    // The sticks line appears only while the slot reports an analog pad.
    if (sio_get_pad_analog(0)) {
        uint8_t st[4];
        sio_get_pad_sticks(0, st);
        std::printf("slot0_sticks=%u,%u,%u,%u\n", st[0], st[1], st[2], st[3]);
    }
    // The host code lets go of its device first, then this command closes its own handle and
    // detaches the virtual pad, all before SDL_Quit.
    close_controller();
    if (vjs) SDL_CloseJoystick(vjs);
    if (vid) SDL_DetachVirtualJoystick(vid);
    SDL_Quit();
    return 0;
}
