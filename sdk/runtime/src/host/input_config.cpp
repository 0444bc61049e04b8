// The gamepad mapping: the 24-row table of PlayStation inputs fed by SDL
// gamepad sources, the source-name grammar, and input.ini (global and
// per-device maps), which the launcher writes too.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "host.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/host/psx_input.h"
#include "brevian/platform/psx_platform.h"

// Turns names of gamepad inputs into the tables that say which SDL buttons and half-axes feed each
// PlayStation input. A fixed row table supplies the defaults; loading resets the maps to them,
// then replaces the rows that input.ini mentions, either in the global map or in a map kept per
// device guid. The start-up defaults and both kinds of mapping section go through the same source
// parser, so they share one grammar. Loading ends by starting the keyboard bindings from the same
// folder. Lookups return references into these shared maps, which the next load rebuilds.
int controller_deadzone = 3277;
// Runs during static initialisation, before main. That works although kRows and the name tables
// stand further down, because they hold only constants and are ready before any dynamic
// initialiser runs.
ControllerMap controller_map = default_controller_map();
std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;
bool controller_enabled = true;

namespace {

// The left-stick rows have no bit of their own and carry the matching d-pad bit in fold instead:
// ls_up has bit 0 and fold 0x0010, the bit of up. The right-stick rows have neither.
struct RowDef {
    const char* name;
    uint16_t bit;
    uint16_t fold;
    const char* def;
};

// The default map and the default input.ini text are both generated from these rows, so a changed
// default reaches both. The loops in default_controller_map and the ControllerMap type fix the
// count at 24.
const RowDef kRows[24] = {
    {"up", 0x0010, 0, "dpup"},
    {"down", 0x0040, 0, "dpdown"},
    {"left", 0x0080, 0, "dpleft"},
    {"right", 0x0020, 0, "dpright"},
    {"cross", 0x4000, 0, "a"},
    {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},
    {"triangle", 0x1000, 0, "y"},
    {"l1", 0x0400, 0, "leftshoulder"},
    {"r1", 0x0800, 0, "rightshoulder"},
    {"l2", 0x0100, 0, "lefttrigger"},
    {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},
    {"r3", 0x0004, 0, "rightstick"},
    {"start", 0x0008, 0, "start"},
    {"select", 0x0001, 0, "back"},
    {"ls_up", 0, 0x0010, "lefty-"},
    {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},
    {"ls_right", 0, 0x0020, "leftx+"},
    {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},
    {"rs_left", 0, 0, "rightx-"},
    {"rs_right", 0, 0, "rightx+"},
};

std::string lower(std::string s) {
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

// Returns false and leaves out untouched for an unrecognised word, so the caller's earlier value
// stands.
bool parse_bool_word(const std::string& v, bool& out) {
    std::string w = lower(trim_copy(v));
    if (w == "1" || w == "true" || w == "yes" || w == "on") {
        out = true;
        return true;
    }
    if (w == "0" || w == "false" || w == "no" || w == "off") {
        out = false;
        return true;
    }
    return false;
}

struct NamedButton {
    const char* name;
    int id;
};

// The ids are SDL's gamepad button numbers, and several spellings share one: back, view and select
// all give 4. Names must be lower case because the piece is lowered before the comparison.
const NamedButton kButtons[] = {
    {"a", 0}, {"b", 1}, {"x", 2}, {"y", 3}, {"back", 4}, {"view", 4}, {"select", 4}, {"guide", 5},
    {"start", 6}, {"menu", 6}, {"leftstick", 7}, {"rightstick", 8}, {"leftshoulder", 9}, {"lb", 9},
    {"l1", 9}, {"rightshoulder", 10}, {"rb", 10}, {"r1", 10}, {"dpup", 11}, {"dpadup", 11}, {"dpdown", 12},
    {"dpaddown", 12}, {"dpleft", 13}, {"dpadleft", 13}, {"dpright", 14}, {"dpadright", 14},
};

struct NamedHalf {
    const char* name;
    ControllerSource::Kind kind;
    int id;
};

// Each name includes its direction, so a trailing sign is not consulted here. In SDL a stick's Y
// axis grows downwards, hence lsdown is the positive half of axis 1, the same source as "lefty+".
const NamedHalf kHalves[] = {
    {"lsright", ControllerSource::AxisPositive, 0}, {"lsleft", ControllerSource::AxisNegative, 0},
    {"lsdown", ControllerSource::AxisPositive, 1},  {"lsup", ControllerSource::AxisNegative, 1},
    {"rsright", ControllerSource::AxisPositive, 2}, {"rsleft", ControllerSource::AxisNegative, 2},
    {"rsdown", ControllerSource::AxisPositive, 3},  {"rsup", ControllerSource::AxisNegative, 3},
};

// Tries the local names first, then SDL's own. False means the piece adds no source, whether it is
// empty, "none" or unknown.
bool parse_one_source(std::string piece, ControllerSource& out) {
    piece = lower(trim_copy(piece));
    if (piece.empty() || piece == "none" || piece == "disabled") return false;
    int dir = 0;
    if (piece.size() >= 2 && (piece.back() == '+' || piece.back() == '-')) {
        unsigned char before = (unsigned char)piece[piece.size() - 2];
        // A sign counts as a direction only directly after a name character: "leftx-" becomes
        // "leftx" with dir -1, while "leftx -" keeps its sign and matches no local name.
        if (std::isalnum(before) || before == '_') {
            dir = piece.back() == '+' ? 1 : -1;
            piece.pop_back();
        }
    }
    for (const NamedButton& b : kButtons) {
        if (piece == b.name) {
            out = {ControllerSource::Button, b.id};
            return true;
        }
    }
    // An unsigned name means the positive half, which suits triggers: "lt" and "lt+" both give
    // AxisPositive 4.
    auto axis = [&](int id) {
        out = {dir < 0 ? ControllerSource::AxisNegative : ControllerSource::AxisPositive, id};
        return true;
    };
    if (piece == "lefttrigger" || piece == "lt" || piece == "l2") return axis(4);
    if (piece == "righttrigger" || piece == "rt" || piece == "r2") return axis(5);
    static const char* kSticks[4] = {"leftx", "lefty", "rightx", "righty"};
    for (int i = 0; i < 4; i++) {
        if (piece == kSticks[i]) {
            // A stick axis rests in the middle, so without a sign the half is ambiguous and the
            // piece is rejected. Returning here also keeps it from reaching the SDL lookup below,
            // where it would become the positive half.
            if (dir == 0) return false;
            return axis(i);
        }
    }
    for (const NamedHalf& h : kHalves) {
        if (piece == h.name) {
            out = {h.kind, h.id};
            return true;
        }
    }
    SDL_GamepadButton b = SDL_GetGamepadButtonFromString(piece.c_str());
    if (b != SDL_GAMEPAD_BUTTON_INVALID) {
        out = {ControllerSource::Button, (int)b};
        return true;
    }
    SDL_GamepadAxis a = SDL_GetGamepadAxisFromString(piece.c_str());
    if (a != SDL_GAMEPAD_AXIS_INVALID) return axis((int)a);
    return false;
}

// Keeps the rows with their names and bits, and empties only what feeds them.
void clear_sources(ControllerMap& m) {
    for (PsxButtonMap& r : m) r.sources.clear();
}

}  // namespace

std::string trim_copy(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace((unsigned char)s[b])) b++;
    while (e > b && std::isspace((unsigned char)s[e - 1])) e--;
    return s.substr(b, e - b);
}

// Unusable pieces are dropped without spoiling the rest: "a, ,leftx-" yields button 0 and the
// negative half of axis 0. Empty text yields an empty list.
std::vector<ControllerSource> parse_source_list(const std::string& text) {
    std::vector<ControllerSource> out;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        ControllerSource src;
        if (parse_one_source(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), src))
            out.push_back(src);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Replaces the row's whole list rather than adding to it, so "cross = none" unbinds cross. The
// name must already be lower case; an unknown one changes nothing.
void apply_sources_to_map(ControllerMap& map, const std::string& ini_name, const std::string& sources) {
    for (PsxButtonMap& r : map) {
        if (ini_name == r.ini_name) {
            r.sources = parse_source_list(sources);
            return;
        }
    }
}

ControllerMap default_controller_map() {
    ControllerMap m;
    for (int i = 0; i < 24; i++) m[i] = PsxButtonMap{kRows[i].bit, kRows[i].name, {}, kRows[i].fold};
    for (int i = 0; i < 24; i++) apply_sources_to_map(m, kRows[i].name, kRows[i].def);
    return m;
}

// The guid is compared exactly, and a device without its own map gets the global one. The
// reference points into shared state, so don't hold it across a reload, which clears the
// per-device maps.
const ControllerMap& controller_map_for(const PlayerInput& p) {
    if (p.guid[0]) {
        auto it = controller_maps_by_guid.find(std::string(p.guid));
        if (it != controller_maps_by_guid.end()) return it->second;
    }
    return controller_map;
}

// Built once on first use; the static string keeps the returned pointer valid for later callers.
extern "C" const char* default_input_ini_text(void) {
    static const std::string text = [] {
        std::string t =
            "; Brevian input mapping. PSX buttons are active when any listed source is pressed.\n"
            "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
            "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
            "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
            "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
            "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
            "\n"
            "[controller]\n"
            "enabled = true\n"
            "device = 0\n"
            "deadzone = 3277\n"
            "\n"
            "[mapping]\n";
        for (const RowDef& r : kRows) t += std::string(r.name) + " = " + r.def + "\n";
        return t;
    }();
    return text.c_str();
}

// Rows the file doesn't mention keep their defaults, and a file that can't be read leaves all of
// them in place.
extern "C" void load_input_config_in_dir(const char* dir) {
    controller_map = default_controller_map();
    controller_maps_by_guid.clear();
    controller_enabled = true;

    std::string folder = dir ? dir : "";
    std::filesystem::path path = folder.empty() ? std::filesystem::path("input.ini")
                                                : std::filesystem::path(folder) / "input.ini";
    std::error_code ec;
    std::filesystem::file_status st = std::filesystem::symlink_status(path, ec);
    std::string text, error;
    bool have_text = false;
    // The type is tested before ec because a missing file may set ec as well. symlink_status
    // doesn't follow links, so a dangling link counts as existing and isn't replaced.
    if (st.type() == std::filesystem::file_type::not_found) {
        // Only a missing file is created; one that exists is never rewritten.
        const char* def = default_input_ini_text();
        psx_atomic_write_file(path.string().c_str(), def, std::strlen(def));
    } else if (!ec) {
        have_text = psx::read_regular_text(path.string(), 1u << 20, text, error);
    }

    if (have_text) {
        ControllerMap* device_map = nullptr;
        std::string section;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            pos = nl == std::string::npos ? text.size() : nl + 1;
            // Comments may follow a value, so "cross = a ; jump" is read as "cross = a". Neither
            // character can therefore be part of a value.
            size_t cut = line.find_first_of("#;");
            if (cut != std::string::npos) line.resize(cut);
            line = trim_copy(line);
            if (line.empty()) continue;
            if (line.front() == '[' && line.back() == ']') {
                // Lowering the section name lowers the guid in it too, which matches the
                // lower-case hex that SDL writes.
                section = lower(trim_copy(line.substr(1, line.size() - 2)));
                device_map = nullptr;
                if (section.rfind("mapping.", 0) == 0 && section.size() > 8) {
                    std::string guid = section.substr(8);
                    auto it = controller_maps_by_guid.find(guid);
                    // A new device map starts as a copy of the global map as read so far. If
                    // [mapping] has already set cross to b, the device inherits b; [mapping] lines
                    // further down don't reach it. A repeated section continues the existing map.
                    if (it == controller_maps_by_guid.end())
                        it = controller_maps_by_guid.emplace(guid, controller_map).first;
                    // The pointer survives later insertions, since an unordered_map doesn't move
                    // its elements when it rehashes.
                    device_map = &it->second;
                }
                continue;
            }
            size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string key = lower(trim_copy(line.substr(0, eq)));
            std::string value = trim_copy(line.substr(eq + 1));
            if (device_map) {
                apply_sources_to_map(*device_map, key, value);
            } else if (section == "controller") {
                if (key == "enabled") {
                    parse_bool_word(value, controller_enabled);
                } else if (key == "deadzone") {
                    // Text that isn't a number becomes 0, and 40000 becomes 32767, the largest
                    // positive axis value.
                    controller_deadzone = std::clamp(std::atoi(value.c_str()), 0, 32767);
                }
            } else if (section == "mapping") {
                apply_sources_to_map(controller_map, key, value);
            }
        }
        // Waits until the whole file is read, because mapping lines after "enabled = false" would
        // otherwise fill the rows again.
        if (!controller_enabled) {
            clear_sources(controller_map);
            for (auto& kv : controller_maps_by_guid) clear_sources(kv.second);
        }
    }

    std::string kb_dir = folder;
    // The trailing separator marks the path as a folder, since the parameter is otherwise an
    // executable's path. An empty folder is passed as null.
    if (!kb_dir.empty() && kb_dir.back() != '/' && kb_dir.back() != '\\') kb_dir += '/';
    psx_keybinds_init(kb_dir.empty() ? nullptr : kb_dir.c_str());
}

extern "C" void load_input_config(const char* argv0) {
    // input.ini and keybinds.ini are the user's: the configuration folder.
    const fs::path dir = host_config_dir(argv0);
    // Must come before the load, which may write the default input.ini into this folder.
    host_make_config_dir(dir);
    load_input_config_in_dir(dir.string().c_str());
}

// The override fills in only for players without a value of their own: override 5000 with players
// -1 and 8000 gives 5000 and 8000, and controller_deadzone becomes 5000. With nothing set, or a
// null array and a negative override, both get 3277. Zero counts as set.
extern "C" void resolve_controller_deadzones(int override_deadzone, const int player_deadzone[2]) {
    int global = override_deadzone < 0 ? 3277 : std::min(override_deadzone, 32767);
    for (int p = 0; p < 2; p++) {
        int v = player_deadzone ? player_deadzone[p] : -1;
        g_players[p].deadzone = v < 0 ? global : std::min(v, 32767);
    }
    controller_deadzone = g_players[0].deadzone;
}
