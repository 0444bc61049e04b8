// psxtool launcher-binds DIR [--key P INPUT NAME] [--pad GUID INPUT SOURCE] [--hotkey ACTION KEYS] [--labels P]
//
// Loads DIR/keybinds.ini, DIR/input.ini and DIR/config.ini through the
// launcher's binding stores (creating the binding files that are missing),
// applies the changes in the order given and prints one
// "INPUT key=... alt=... pad=..." line per input of player P (1 unless
// --labels names another). --key binds a key name ("none" clears) for
// player P 1..5; --pad binds an SDL source ("a", "lefty-", "none") for the
// controller GUID, and player P's gamepad column then shows that
// controller; --hotkey writes a combination such as "Ctrl+Shift+Return"
// for a [KeyMap] key such as Fullscreen.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "brevian/launcher/launcher_binds.h"
#include "brevian/launcher/launcher_key_names.h"
#include "brevian/launcher/launcher_keybinds.h"
#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_model_input.h"
#include "launcher_records.h"
#include "psxtool.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: psxtool launcher-binds DIR [--key P INPUT NAME] [--pad GUID INPUT SOURCE] "
                 "[--hotkey ACTION KEYS] [--labels P]\n");
    return 2;
}

int input_index(const char* name) {
    for (int b = 0; b < 24; b++)
        if (std::strcmp(hkt_psx_binds_key_name(b), name) == 0) return b;
    return -1;
}

bool player_arg(const char* text, int lo, int hi, int& out) {
    uint32_t v = 0;
    if (!psxtool_parse_u32(text, v) || v < (uint32_t)lo || v > (uint32_t)hi) return false;
    out = (int)v;
    return true;
}

// An SDL gamepad source as the store's kind, code and direction.
bool pad_source(std::string s, int& kind, int& code, int& dir) {
    kind = code = 0;
    dir = 1;
    if (s == "none") return true;
    const LauncherNameTable& n = launcher_names();
    for (int b = 0; b < 32; b++)
        if (n.pad_button_name(b) && s == n.pad_button_name(b)) {
            kind = 1;
            code = b;
            return true;
        }
    if (!s.empty() && (s.back() == '+' || s.back() == '-')) {
        dir = s.back() == '-' ? -1 : 1;
        s.pop_back();
    }
    for (int a = 0; a < 8; a++)
        if (n.pad_axis_name(a) && s == n.pad_axis_name(a)) {
            kind = 2;
            code = a;
            return true;
        }
    return false;
}

// "Ctrl+Alt+Shift+Key" as an SDL key code and modifier mask.
bool hotkey_keys(std::string s, int32_t& key, uint16_t& mod) {
    mod = 0;
    struct Prefix {
        const char* text;
        uint16_t bit;
    } const prefixes[] = {{"Ctrl+", SDL_KMOD_LCTRL}, {"Alt+", SDL_KMOD_LALT}, {"Shift+", SDL_KMOD_LSHIFT}};
    for (const Prefix& p : prefixes)
        if (s.rfind(p.text, 0) == 0 && s.size() > std::strlen(p.text)) {
            mod |= p.bit;
            s = s.substr(std::strlen(p.text));
        }
    key = (int32_t)SDL_GetKeyFromName(s.c_str());
    return key != SDLK_UNKNOWN || s.empty();
}

}  // namespace

int cmd_launcher_binds(int argc, char** argv) {
    if (argc < 1 || argv[0][0] == '-') return usage();
    const std::string dir = argv[0];
    const std::string cfg = dir + "/config.ini", kb = dir + "/keybinds.ini";

    RecompLauncherCSettings s{};
    psxtool_launcher_host_settings(s, 0);
    RecompLauncherCGameInfo g{};
    psxtool_launcher_host_game(g, 8, false);
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), &s, &g, nullptr);
    launcher_binds_load(m.get(), cfg.c_str(), kb.c_str());

    int shown = 1;
    std::string shown_guid;
    int rc = 0;
    for (int i = 1; i < argc && rc == 0; i++) {
        const std::string a = argv[i];
        if (a == "--key" && i + 3 < argc) {
            int p = 0;
            const int b = input_index(argv[i + 2]);
            const int code = std::strcmp(argv[i + 3], "none") == 0 ? 0 : launcher_key_code_from_name(argv[i + 3], true);
            if (!player_arg(argv[i + 1], 1, 5, p) || b < 0 || (code == 0 && std::strcmp(argv[i + 3], "none") != 0)) {
                std::fprintf(stderr, "launcher-binds: --key %s %s %s: no such player, input or key\n", argv[i + 1],
                             argv[i + 2], argv[i + 3]);
                rc = 1;
                break;
            }
            launcher_binds_set_button(m.get(), p, b, code);
            i += 3;
        } else if (a == "--pad" && i + 3 < argc) {
            int kind, code, dir_;
            const int b = input_index(argv[i + 2]);
            if (!argv[i + 1][0] || b < 0 || !pad_source(argv[i + 3], kind, code, dir_)) {
                std::fprintf(stderr, "launcher-binds: --pad %s %s %s: no such input or source\n", argv[i + 1],
                             argv[i + 2], argv[i + 3]);
                rc = 1;
                break;
            }
            shown_guid = argv[i + 1];
            launcher_model_set_source(m.get(), shown - 1, 2, 0, nullptr, shown_guid.c_str());
            launcher_binds_set_pad_button(m.get(), shown, b, kind, code, dir_);
            i += 3;
        } else if (a == "--hotkey" && i + 2 < argc) {
            int h = -1;
            for (int k = 0; k < 16; k++)
                if (std::strcmp(launcher_hotkey_key(k), argv[i + 1]) == 0) h = k;
            int32_t key = 0;
            uint16_t mod = 0;
            if (h < 0 || !hotkey_keys(argv[i + 2], key, mod)) {
                std::fprintf(stderr, "launcher-binds: --hotkey %s %s: no such action or key\n", argv[i + 1],
                             argv[i + 2]);
                rc = 1;
                break;
            }
            launcher_binds_set_hotkey(m.get(), h, key, mod);
            i += 2;
        } else if (a == "--labels" && i + 1 < argc) {
            if (!player_arg(argv[i + 1], 1, 8, shown)) return usage();
            if (!shown_guid.empty()) launcher_model_set_source(m.get(), shown - 1, 2, 0, nullptr, shown_guid.c_str());
            i += 1;
        } else {
            return usage();
        }
    }
    if (rc) return rc;
    launcher_binds_refresh(m.get());
    const int p = shown - 1;
    for (int b = 0; b < 24; b++)
        std::printf("%s key=%s alt=%s pad=%s\n", hkt_psx_binds_key_name(b), m->binds[p][b], m->binds_alt[p][b],
                    m->pad_binds[p][b]);
    const char* err = launcher_binds_write_error();
    if (err[0]) {
        std::fprintf(stderr, "launcher-binds: %s\n", err);
        return 1;
    }
    return 0;
}
