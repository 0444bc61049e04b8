// The binding dispatch: the profile's stores behind the controller views,
// the display texts, and for the PlayStation the gamepad players tied to
// connected controllers and to their entries in input.ini.
#include "brevian/launcher/launcher_binds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brevian/launcher/launcher_console_binds.h"
#include "brevian/launcher/launcher_key_names.h"
#include "brevian/launcher/launcher_keybinds.h"
#include "brevian/launcher/launcher_model_input.h"
#include "brevian/launcher/launcher_pad_binds.h"
#include "brevian/launcher/launcher_system_profile.h"
#include "lm_text.h"

namespace {

// Both pointers are kept as launcher_binds_load received them, without a copy, so the caller's
// strings must outlive later calls here. Null or empty means that a default file name is used
// instead.
const char* g_launcher_config_path = nullptr;
const char* g_launcher_keybinds_path = nullptr;
char g_psx_pad_path[1024];

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool profile_is(const LauncherModel* m, const char* id) {
    return m && m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

const char* config_path() {
    return g_launcher_config_path && g_launcher_config_path[0] ? g_launcher_config_path : "config.ini";
}
const char* psx_kb_path() {
    return g_launcher_keybinds_path && g_launcher_keybinds_path[0] ? g_launcher_keybinds_path : "keybinds.ini";
}
// Rebuilds the path of input.ini from the keyboard file's path on each call, so it follows
// whatever launcher_binds_load last set. The result points to one shared buffer that the next call
// writes again.
const char* psx_pad_path() {
    hkt_pad_binds_sibling_path(psx_kb_path(), "input.ini", g_psx_pad_path, sizeof g_psx_pad_path);
    return g_psx_pad_path;
}

// "Gamepad" is treated as a placeholder, just like a null or empty name. Callers then look for a
// better name in the pad file or build one from the guid.
bool name_counts(const char* n) { return n && n[0] && std::strcmp(n, "Gamepad") != 0; }

// The capacity is fixed at 32, so dst must be a display field of at least 32 bytes. It must not be
// used for the controller names, which are copied with other sizes.
void text(char* dst, const char* src) { lm_copy(dst, 32, src); }

// Rebuilds the display texts of one player, counted from 1, out of the two files. Keyboard texts
// depend on the player's number, pad texts on the guid, so two players with the same guid show the
// same pad buttons.
void refill_psx_player(LauncherModel* m, int player) {
    const int p = player - 1;
    const char* guid = m->s.player_gamepad_guid[p];
    for (int b = 0; b < 24; b++) {
        // Only players 1 to 5 (p 0 to 4) have keyboard columns to read, with slot 0 as the main
        // key and slot 1 as the alternative. For the rest a fixed text is written, so that nothing
        // from an earlier profile or player stays on display.
        if (p < 5) {
            text(m->binds[p][b], launcher_key_code_label(hkt_psx_binds_get_slot(psx_kb_path(), p, b, 0)));
            text(m->binds_alt[p][b], launcher_key_code_label(hkt_psx_binds_get_slot(psx_kb_path(), p, b, 1)));
        } else {
            text(m->binds[p][b], "(unbound)");
            text(m->binds_alt[p][b], "(unbound)");
        }
        hkt_pad_binds_label(&kPsxPadSpec, psx_pad_path(), guid, b, m->pad_binds[p][b], 32);
    }
}

// Takes the player index from 0. Source 2 is a gamepad player; one without a guid yet has no entry
// in the pad file to work with.
bool gamepad_with_guid(const LauncherModel* m, int p) {
    return m->s.player_src[p] == 2 && m->s.player_gamepad_guid[p][0];
}

// Another gamepad player than p uses guid.
bool claimed(const LauncherModel* m, int p, const char* guid) {
    // Without this check an empty guid would equal that of any gamepad player still waiting for a
    // controller, and would count as claimed.
    if (!guid || !guid[0]) return false;
    for (int q = 0; q < 8; q++)
        if (q != p && m->s.player_src[q] == 2 && std::strcmp(m->s.player_gamepad_guid[q], guid) == 0) return true;
    return false;
}

// Finds a connected pad by guid, or gives null if the list is null, the guid is empty or nothing
// matches. The result points into the caller's array and lives no longer than that. Of two pads
// with equal guids the first is taken.
const LauncherPad* polled(const LauncherPad* pads, int n, const char* guid) {
    for (int i = 0; pads && i < n; i++)
        if (guid[0] && std::strcmp(pads[i].guid, guid) == 0) return &pads[i];
    return nullptr;
}

void stored_name(const char* guid, char* out, size_t cap) {
    hkt_pad_binds_name(&kPsxPadSpec, psx_pad_path(), guid, out, cap);
}

// ---- the other consoles ----

const char* kb_path_or(const char* def) {
    return g_launcher_keybinds_path && g_launcher_keybinds_path[0] ? g_launcher_keybinds_path : def;
}
char g_n64_pad_path[1024];
const char* n64_cfg() { return kb_path_or("input.cfg"); }
// As with psx_pad_path, the path is derived anew from the current config path and returned in a
// shared buffer.
const char* n64_pads() {
    hkt_n64_pad_binds_path(n64_cfg(), g_n64_pad_path, sizeof g_n64_pad_path);
    return g_n64_pad_path;
}
const char* nes_path() { return kb_path_or("keybinds.ini"); }
const char* genesis_path() { return kb_path_or("settings.ini"); }
const char* gb_path() { return kb_path_or("runtime_prefs.ini"); }
bool is_gb(const LauncherModel* m) { return profile_is(m, "gb") || profile_is(m, "gbc"); }

// The launcher's inputs of a profile without a store of its own, as
// buttons of the two-player keyboard file.
const int kGbaButtons[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
// The launcher's input is the index and the keyboard file's button the value: input 4 is button 0,
// and input 8 is button 4. The ten-entry table above leaves out buttons 2 and 3, so there input 6
// is already button 4.
const int kOtherButtons[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// Gives -1 for an input the profile doesn't have. launcher_binds_set_button relies on this as its
// range check for the profiles without a store of their own.
int generic_button(const LauncherModel* m, int b) {
    if (profile_is(m, "gba")) return b >= 0 && b < 10 ? kGbaButtons[b] : -1;
    return b >= 0 && b < 12 ? kOtherButtons[b] : -1;
}
// Translates a launcher input to its place in the twelve-token list of the config file. Inputs 0
// to 3 keep their place, input 4 is token 6, and the last two cross over: input 10 is token 5 and
// input 11 is token 4. Reading and writing must both go through this table, or a press would show
// up under another button.
const int kSnesUiToGamepadConfig[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

// launcher_binds_refresh calls this for players 1 to 8 whatever the console, so each branch
// returns early for players its store doesn't hold. Their texts are then left as they were.
void refill_other_player(LauncherModel* m, int player) {
    const int p = player - 1;
    if (profile_is(m, "n64")) {
        for (int b = 0; b < 18; b++) {
            int type = 0, id = -1;
            // Device 0 and slot 0 are read for every player, so all eight show the same keyboard
            // column. Only the pad labels below differ, since they are looked up by the player's
            // guid.
            hkt_n64_binds_get(n64_cfg(), 0, b, 0, &type, &id);
            hkt_n64_binds_label(type, id, m->binds[p][b], 32);
            hkt_pad_binds_label(&kN64PadSpec, n64_pads(), m->s.player_gamepad_guid[p], b, m->pad_binds[p][b], 32);
        }
        return;
    }
    if (profile_is(m, "nes")) {
        if (player > 2) return;
        for (int b = 0; b < 8; b++) text(m->binds[p][b], launcher_key_code_label(hkt_nes_binds_get(nes_path(), p, b)));
        return;
    }
    if (profile_is(m, "genesis")) {
        if (player > 2) return;
        for (int b = 0; b < 12; b++) {
            text(m->binds[p][b], launcher_key_code_label(hkt_genesis_binds_get_key(genesis_path(), p, b)));
            int kind = 0, code = 0, dir = 1;
            // Pad bindings here are stored by player and not by guid, so swapping controllers
            // doesn't change what is shown.
            hkt_genesis_binds_get_pad(genesis_path(), p, b, &kind, &code, &dir);
            genesis_pad_label(kind, code, dir, m->pad_binds[p][b], 32);
        }
        return;
    }
    if (is_gb(m)) {
        if (player > 1) return;
        for (int b = 0; b < 8; b++) text(m->binds[0][b], launcher_key_code_label(hkt_gb_binds_get(gb_path(), b)));
        return;
    }
    if (player > 2) return;
    // Ten or twelve must match the length of the table that generic_button picks. The keyboard
    // calls below take the player counted from 1, unlike the stores above, which take p.
    const int n = profile_is(m, "gba") ? 10 : 12;
    for (int b = 0; b < n; b++)
        text(m->binds[p][b], launcher_key_code_label(kilnworth_keybinds_get_button(player, generic_button(m, b))));
    // The pad tokens come from the config file, separate from the keyboard file just read. The
    // whole list is read once, then each input picks its token through the index table.
    if (profile_is(m, "snes")) {
        char tokens[12][48];
        snes_gamepad_read_config_order(config_path(), player, tokens);
        for (int b = 0; b < 12; b++) snes_gamepad_label(tokens[kSnesUiToGamepadConfig[b]], m->pad_binds[p][b], 32);
    }
}

void refill_player(LauncherModel* m, int player) {
    if (profile_is(m, "psx"))
        refill_psx_player(m, player);
    else
        refill_other_player(m, player);
}

void load_other(LauncherModel* m) {
    if (profile_is(m, "n64")) {
        hkt_n64_binds_init(n64_cfg());
        hkt_pad_binds_init(&kN64PadSpec, n64_pads());
    } else if (profile_is(m, "nes")) {
        hkt_nes_binds_init(nes_path());
        // Both switches start as on, the values that hold if the lookup leaves them untouched.
        int mouse = 1, cross = 1;
        hkt_nes_zapper_get(nes_path(), &mouse, &cross);
        m->zapper_mouse = mouse != 0;
        m->zapper_crosshair = cross != 0;
    } else if (profile_is(m, "genesis")) {
        hkt_genesis_binds_init(genesis_path());
    } else if (is_gb(m)) {
        hkt_gb_binds_init(gb_path());
    } else {
        kilnworth_keybinds_init(nullptr);
    }
}

// A SNES token for a pad press: SDL buttons 0..14, or a trigger pulled.
const char* snes_token(int kind, int code, int axis_dir) {
    static const char* const kTokens[15] = {"A",  "B",  "X",      "Y",        "Back",     "Guide",   "Start", "L3",
                                            "R3", "Lb", "Rb",     "DpadUp",   "DpadDown", "DpadLeft", "DpadRight"};
    if (kind == 1) return code >= 0 && code < 15 ? kTokens[code] : nullptr;
    // SDL's axes 4 and 5 are the left and right trigger, and pulling one gives a positive
    // direction. A stick movement, such as axis 0, has no token here; the null makes
    // launcher_binds_set_pad_button drop the press.
    if (kind == 2 && axis_dir > 0) return code == 4 ? "L2" : code == 5 ? "R2" : nullptr;
    return nullptr;
}

std::string snes_section(const LauncherModel* m, int p) { return std::string("Controller.") + m->s.player_gamepad_guid[p]; }
// The common precondition of the SNES profile functions: player 1 or 2 with a guid. The guid names
// the section, so without one there is nowhere to read or write. The source isn't tested, so a
// remembered guid is enough.
bool snes_player(const LauncherModel* m, int player) {
    return profile_is(m, "snes") && player >= 1 && player <= 2 && m->s.player_gamepad_guid[player - 1][0];
}

}  // namespace

// Builds a name that lets two unnamed controllers be told apart: the guid's last eight characters
// after an ellipsis, or the whole guid if it is shorter. A guid ending in "0011aabb" gives
// "Controller …0011aabb", and a null or empty one just "Controller".
void launcher_binds_fallback_pad_name(const char* guid, char* out, size_t cap) {
    char t[64];
    const size_t n = guid ? std::strlen(guid) : 0;
    if (n == 0)
        lm_copy(t, "Controller");
    else if (n < 8)
        std::snprintf(t, sizeof t, "Controller %s", guid);
    else
        std::snprintf(t, sizeof t, "Controller \xE2\x80\xA6%s", guid + n - 8);
    lm_copy(out, cap, t);
}

void launcher_binds_load(LauncherModel* m, const char* config, const char* keybinds) {
    if (!m || !m->profile || !m->profile->id) return;
    // The paths have to be set before anything else, because the init, read and refresh calls
    // below all find their files through them.
    g_launcher_config_path = config;
    g_launcher_keybinds_path = keybinds;
    if (profile_is(m, "psx")) {
        hkt_psx_binds_init(psx_kb_path());
        hkt_pad_binds_init(&kPsxPadSpec, psx_pad_path());
        // Names are filled in after the pad file is initialised, since they are looked up there by
        // guid.
        launcher_binds_hydrate_psx_pad_names(m);
    } else {
        load_other(m);
    }
    launcher_binds_refresh(m);
    launcher_binds_refresh_camera(m);
    launcher_keymap_read(config_path(), m->hotkeys);
}

void launcher_binds_refresh(LauncherModel* m) {
    if (!m || !m->profile || !m->profile->id) return;
    for (int p = 1; p <= 8; p++) refill_player(m, p);
}

// Sets a keyboard key and routes it to the store of the current profile. PSX and N64 leave first
// because they accept eight players and check their own ranges; the remaining stores hold two
// players at most. Input out of range is dropped without a change.
void launcher_binds_set_button(LauncherModel* m, int player, int b, int scancode) {
    if (!m || !m->profile || !m->profile->id) return;
    if (profile_is(m, "psx")) return launcher_binds_set_button_slot(m, player, b, 0, scancode);
    if (profile_is(m, "n64")) return launcher_binds_set_field(m, player, b, 0, 1, scancode);
    if (player < 1 || player > 2) return;
    const int p = player - 1;
    if (profile_is(m, "nes")) {
        if (b < 0 || b >= 8) return;
        hkt_nes_binds_set(nes_path(), p, b, scancode);
    } else if (profile_is(m, "genesis")) {
        if (b < 0 || b >= 12) return;
        hkt_genesis_binds_set_key(genesis_path(), p, b, scancode);
    } else if (is_gb(m)) {
        if (player != 1 || b < 0 || b >= 8) return;
        hkt_gb_binds_set(gb_path(), b, scancode);
    } else {
        const int k = generic_button(m, b);
        if (k < 0) return;
        kilnworth_keybinds_set_button(player, k, scancode);
        kilnworth_keybinds_save();
    }
    refill_player(m, player);
}

void launcher_binds_set_field(LauncherModel* m, int player, int b, int slot, int type, int id) {
    if (!profile_is(m, "n64") || player < 1 || player > 8 || b < 0 || b >= 18) return;
    // Device 1 holds the gamepad bindings and device 0 the keyboard's. Type 1 is what
    // launcher_binds_set_button passes for a key, so a key goes to device 0 even while the player
    // is on a gamepad. Other types go to device 1 only for a gamepad player.
    const int device = type != 1 && m->s.player_src[player - 1] == 2 ? 1 : 0;
    hkt_n64_binds_set(n64_cfg(), device, b, slot, type, id);
    // The N64 bindings are stored by device, not by player, so one change can alter what several
    // players show and all of them are refreshed.
    launcher_binds_refresh(m);
}

void launcher_binds_set_zapper(LauncherModel* m, int mouse_enabled, int crosshair) {
    if (!profile_is(m, "nes")) return;
    hkt_nes_zapper_set(nes_path(), mouse_enabled, crosshair);
    m->zapper_mouse = mouse_enabled != 0;
    m->zapper_crosshair = crosshair != 0;
}

void launcher_binds_refresh_camera(LauncherModel* m) {
    if (!profile_is(m, "nes")) return;
    // Rereads all twelve actions from the file, so the setters only have to write and then call
    // this.
    for (int a = 0; a < 12; a++) text(m->camera_binds[a], launcher_key_code_label(hkt_nes_camera_bind_get(nes_path(), a)));
}

void launcher_binds_set_camera(LauncherModel* m, int action, int scancode) {
    if (!profile_is(m, "nes") || action < 0 || action >= 12) return;
    hkt_nes_camera_bind_set(nes_path(), action, scancode);
    launcher_binds_refresh_camera(m);
}

void launcher_binds_reset_camera(LauncherModel* m) {
    if (!profile_is(m, "nes")) return;
    hkt_nes_camera_bind_reset(nes_path());
    launcher_binds_refresh_camera(m);
}

// A stored button list or a stored name is enough for a profile to count as existing. The value
// read is thrown away; only the success of the lookup matters.
int launcher_binds_snes_profile_exists(LauncherModel* m, int player) {
    if (!snes_player(m, player)) return 0;
    char v[64];
    const char* guid = m->s.player_gamepad_guid[player - 1];
    return snes_profile_get(config_path(), guid, "Controls", v, sizeof v) ||
                   snes_profile_get(config_path(), guid, "Name", v, sizeof v)
               ? 1
               : 0;
}

// Copies the player's current mapping from the config file into the section of the controller's
// guid, from where launcher_binds_apply_snes_pad_profile can bring it back. The buttons come from
// the file and not from the display texts, while the deadzone and the name come from the model.
void launcher_binds_save_snes_gamepad(LauncherModel* m, int player) {
    if (!snes_player(m, player)) return;
    const int p = player - 1;
    char tokens[12][48];
    snes_gamepad_read_config_order(config_path(), player, tokens);
    std::string list;
    // Joins the twelve tokens in the config file's order, with a comma and a space between them,
    // as in "DpadUp, DpadDown". No index table is used, because source and target share that
    // order.
    for (int i = 0; i < 12; i++) list += (i ? ", " : "") + std::string(tokens[i]);
    const std::string sec = snes_section(m, p);
    launcher_ini_kv_write(config_path(), sec.c_str(), "Controls", list.c_str());
    launcher_ini_kv_write(config_path(), sec.c_str(), "Deadzone", std::to_string(clampi(m->s.deadzone[p], 0, 100)).c_str());
    // An empty name is not written, so saving buttons can't wipe a name stored earlier.
    if (m->player_pad_name[p][0]) launcher_ini_kv_write(config_path(), sec.c_str(), "Name", m->player_pad_name[p]);
}

void launcher_binds_rename_snes_gamepad(LauncherModel* m, int player, const char* name) {
    if (!snes_player(m, player) || !name || !name[0]) return;
    const std::string sec = snes_section(m, player - 1);
    launcher_ini_kv_write(config_path(), sec.c_str(), "Name", name);
    launcher_ini_kv_write(config_path(), sec.c_str(), "NameCustom", "1");
    lm_copy(m->player_pad_name[player - 1], name);
}

// Blanks the stored values and takes back the mark that a rename sets. The player's active mapping
// and the model's name and deadzone stay as they are.
void launcher_binds_delete_snes_gamepad(LauncherModel* m, int player) {
    if (!snes_player(m, player)) return;
    const std::string sec = snes_section(m, player - 1);
    for (const char* k : {"Controls", "Name", "Deadzone"}) launcher_ini_kv_write(config_path(), sec.c_str(), k, "");
    launcher_ini_kv_write(config_path(), sec.c_str(), "NameCustom", "0");
}

void launcher_binds_apply_snes_pad_profile(LauncherModel* m, int player) {
    if (!snes_player(m, player)) return;
    const int p = player - 1;
    const char* guid = m->s.player_gamepad_guid[p];
    // Room for the longest list the save can write: twelve tokens of up to 47 characters plus
    // eleven separators of two make 586 characters.
    char v[768];
    if (snes_profile_get(config_path(), guid, "Controls", v, sizeof v))
        launcher_ini_kv_write(config_path(), "GamepadMap", player == 2 ? "ControlsP2" : "Controls", v);
    // Each value is applied only if the profile has it, so a partial profile leaves the rest of
    // the settings alone. The file may have been edited by hand, so the number is brought into
    // range: 250 becomes 100, and text that isn't a number becomes 0.
    if (snes_profile_get(config_path(), guid, "Deadzone", v, sizeof v)) m->s.deadzone[p] = clampi(std::atoi(v), 0, 100);
    if (snes_profile_get(config_path(), guid, "Name", v, sizeof v)) lm_copy(m->player_pad_name[p], v);
    // The mapping went to the config file only; this rereads it into the display texts.
    refill_player(m, player);
}

// A name stored for the guid wins over the one the connected pad reports. With neither, the
// model's name stays as it is.
void launcher_binds_hydrate_snes_pad_names(LauncherModel* m, const LauncherPad* pads, int pad_count) {
    if (!profile_is(m, "snes")) return;
    for (int p = 0; p < 2; p++) {
        if (m->s.player_src[p] != 2 || !m->s.player_gamepad_guid[p][0]) continue;
        char v[64];
        if (snes_profile_get(config_path(), m->s.player_gamepad_guid[p], "Name", v, sizeof v)) {
            lm_copy(m->player_pad_name[p], v);
        } else if (const LauncherPad* pad = polled(pads, pads ? pad_count : 0, m->s.player_gamepad_guid[p])) {
            lm_copy(m->player_pad_name[p], pad->name);
            m->player_pad_id[p] = pad->id;
        }
    }
}

void launcher_binds_set_button_slot(LauncherModel* m, int player, int b, int slot, int scancode) {
    if (!profile_is(m, "psx") || player < 1 || player > 8 || b < 0 || b >= 24) return;
    // Players 6..8 have no keyboard keys: the store refuses them.
    hkt_psx_binds_set_slot(psx_kb_path(), player - 1, b, slot, scancode);
    refill_psx_player(m, player);
}

// Stores a pad press for one input. The profiles differ in the key they store under: SNES and
// Genesis use the player's number, PSX the controller's guid, and N64 writes both to the guid's
// entry and to the shared device 1. PSX and N64 therefore ignore the press while the player has no
// guid.
void launcher_binds_set_pad_button(LauncherModel* m, int player, int b, int kind, int code, int axis_dir) {
    if (profile_is(m, "snes")) {
        const char* tok = snes_token(kind, code, axis_dir);
        if (player < 1 || player > 2 || b < 0 || b >= 12 || !tok) return;
        char tokens[12][48];
        // The list is written back as a whole, so the current tokens are read first and one is
        // replaced. Input 4, for example, replaces tokens[6] and keeps the other eleven.
        snes_gamepad_read_config_order(config_path(), player, tokens);
        lm_copy(tokens[kSnesUiToGamepadConfig[b]], 48, tok);
        snes_gamepad_write_config_order(config_path(), player, tokens);
        return refill_player(m, player);
    }
    if (profile_is(m, "n64")) {
        if (player < 1 || player > 8 || b < 0 || b >= 18) return;
        const char* guid = m->s.player_gamepad_guid[player - 1];
        if (!guid[0]) return;
        hkt_pad_binds_set(&kN64PadSpec, n64_pads(), guid, b, kind, code, axis_dir);
        hkt_pad_binds_remember(&kN64PadSpec, n64_pads(), guid, m->player_pad_name[player - 1], -1);
        // Translates the press to the N64 store's types: a button is 2, an axis 3 in the positive
        // and 4 in the negative direction. Axis 1 with direction -1 becomes type 4, id 1. Any
        // other kind becomes type 0 with id -1.
        const int type = kind == 1 ? 2 : kind == 2 ? (axis_dir < 0 ? 4 : 3) : 0;
        hkt_n64_binds_set(n64_cfg(), 1, b, 0, type, type ? code : -1);
        return launcher_binds_refresh(m);
    }
    if (profile_is(m, "genesis")) {
        if (player < 1 || player > 2 || b < 0 || b >= 12) return;
        hkt_genesis_binds_set_pad(genesis_path(), player - 1, b, kind, code, axis_dir);
        return refill_player(m, player);
    }
    if (!profile_is(m, "psx") || player < 1 || player > 8 || b < 0 || b >= 24) return;
    const int p = player - 1;
    const char* guid = m->s.player_gamepad_guid[p];
    if (!guid[0]) return;
    hkt_pad_binds_set(&kPsxPadSpec, psx_pad_path(), guid, b, kind, code, axis_dir);
    hkt_pad_binds_remember(&kPsxPadSpec, psx_pad_path(), guid, m->player_pad_name[p], -1);
    // Only one binding of this guid was written, so one label is rebuilt instead of the player's
    // whole set.
    hkt_pad_binds_label(&kPsxPadSpec, psx_pad_path(), guid, b, m->pad_binds[p][b], 32);
}

void launcher_binds_reset_player(LauncherModel* m, int player) {
    if (!m || !m->profile || !m->profile->id || player < 1 || player > 8) return;
    if (!profile_is(m, "psx")) {
        const char* guid = m->s.player_gamepad_guid[player - 1];
        if (profile_is(m, "n64")) {
            // Resets only the device the player is using. For a gamepad both places that
            // launcher_binds_set_pad_button writes have to be reset, or they would disagree.
            if (m->s.player_src[player - 1] == 2 && guid[0]) {
                hkt_pad_binds_reset(&kN64PadSpec, n64_pads(), guid);
                hkt_n64_binds_reset_device(n64_cfg(), 1);
            } else {
                hkt_n64_binds_reset_device(n64_cfg(), 0);
            }
            return launcher_binds_refresh(m);
        }
        if (player > 2) return;
        if (profile_is(m, "nes")) {
            hkt_nes_binds_reset(nes_path(), player - 1);
        } else if (profile_is(m, "genesis")) {
            hkt_genesis_binds_reset(genesis_path(), player - 1);
        } else if (is_gb(m)) {
            if (player != 1) return;
            hkt_gb_binds_reset(gb_path());
        } else {
            // A SNES player has two separate mappings, pad tokens in the config file and keys in
            // the keyboard file, and a reset covers both. The other profiles reaching this branch
            // have only the keys.
            if (profile_is(m, "snes")) {
                char tokens[12][48];
                snes_gamepad_read_config_order(nullptr, player, tokens);  // the defaults
                snes_gamepad_write_config_order(config_path(), player, tokens);
            }
            kilnworth_keybinds_reset_player(player);
            kilnworth_keybinds_save();
        }
        return refill_player(m, player);
    }
    // The guid alone decides here: with one, the controller's entry is reset and the keys are
    // kept; without one, the player's keys are reset.
    const char* guid = m->s.player_gamepad_guid[player - 1];
    if (guid[0])
        hkt_pad_binds_reset(&kPsxPadSpec, psx_pad_path(), guid);
    else
        hkt_psx_binds_reset(psx_kb_path(), player - 1);
    refill_psx_player(m, player);
}

void launcher_binds_set_hotkey(LauncherModel* m, int h, int32_t keycode, uint16_t kmod) {
    if (!m || h < 0 || h >= LNG_HK_COUNT) return;
    char t[64];
    launcher_hotkey_text(keycode, kmod, t, sizeof t);
    launcher_ini_kv_write(config_path(), "KeyMap", launcher_hotkey_key(h), t);
    // A key without a text is stored as an empty value, but shown as "(unbound)" so that the row
    // isn't blank.
    text(m->hotkeys[h], t[0] ? t : "(unbound)");
}

// Gives each gamepad player with a guid a name to show before any controller has been polled. A
// usable name already in the model is kept, then the pad file's is tried, then one is built from
// the guid.
void launcher_binds_hydrate_psx_pad_names(LauncherModel* m) {
    if (!profile_is(m, "psx")) return;
    for (int p = 0; p < 8; p++) {
        if (!gamepad_with_guid(m, p) || name_counts(m->player_pad_name[p])) continue;
        char name[64];
        stored_name(m->s.player_gamepad_guid[p], name, sizeof name);
        if (name_counts(name))
            lm_copy(m->player_pad_name[p], name);
        else
            launcher_binds_fallback_pad_name(m->s.player_gamepad_guid[p], m->player_pad_name[p], 64);
    }
}

// Ties the shown gamepad players to controllers, then updates each one's id and name from the
// connected pads. A player who already has a guid keeps it even while that controller is
// unplugged, so it is recognised when it returns. An unplugged controller gets id 0.
void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherPad* pads, int pad_count) {
    if (!profile_is(m, "psx")) return;
    if (!pads) pad_count = 0;
    const int shown = clampi(launcher_model_visible_player_count(m), 1, 8);
    for (int p = 0; p < shown; p++) {
        if (m->s.player_src[p] != 2) continue;
        if (!m->s.player_gamepad_guid[p][0]) {
            if (pad_count > 0) {
                // Starts from the first pad and prefers one with a guid that no other gamepad
                // player holds. If there is none, the first pad is taken even though another
                // player may have it.
                const LauncherPad* pick = &pads[0];
                for (int i = 0; i < pad_count; i++)
                    if (pads[i].guid[0] && !claimed(m, p, pads[i].guid)) {
                        pick = &pads[i];
                        break;
                    }
                launcher_model_set_source(m, p, 2, pick->id, pick->name, pick->guid);
            } else {
                // With nothing connected, the first remembered controller that nobody else holds
                // is taken, with id 0. The player can then still see and edit its bindings.
                char guid[40], name[64];
                for (int i = 0;
                     hkt_pad_binds_known_at(&kPsxPadSpec, psx_pad_path(), i, guid, sizeof guid, name, sizeof name); i++)
                    if (!claimed(m, p, guid)) {
                        launcher_model_set_source(m, p, 2, 0, name, guid);
                        break;
                    }
            }
            // Neither a connected nor a remembered controller supplied a guid, and the steps below
            // need one for their lookups.
            if (!m->s.player_gamepad_guid[p][0]) continue;
        }
        const char* guid = m->s.player_gamepad_guid[p];
        char saved[64];
        stored_name(guid, saved, sizeof saved);
        const LauncherPad* pad = polled(pads, pad_count, guid);
        if (pad) {
            m->player_pad_id[p] = pad->id;
            // A name the user chose goes before the one the device reports; otherwise each poll
            // would undo the rename.
            if (hkt_pad_binds_name_is_custom(&kPsxPadSpec, psx_pad_path(), guid)) {
                lm_copy(m->player_pad_name[p], saved);
            } else if (name_counts(pad->name)) {
                // The file is written only when a controller's name changes.
                const bool changed = std::strcmp(m->player_pad_name[p], pad->name) != 0;
                // The comparison has to come before this copy, as the two names would match
                // afterwards and a new name would never reach the file.
                lm_copy(m->player_pad_name[p], pad->name);
                if (changed) hkt_pad_binds_remember(&kPsxPadSpec, psx_pad_path(), guid, pad->name, -1);
            }
        } else {
            m->player_pad_id[p] = 0;
            // For an absent controller the stored name comes first, then a usable one already in
            // the model, and only then one built from the guid.
            if (name_counts(saved))
                lm_copy(m->player_pad_name[p], saved);
            else if (!name_counts(m->player_pad_name[p]))
                launcher_binds_fallback_pad_name(guid, m->player_pad_name[p], 64);
        }
    }
}

// Settles the gamepad players just before a start and writes a profile for each one with a guid.
// Unlike the sync above it covers all eight players, shown or not, and doesn't fall back on
// remembered controllers.
void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherPad* pads, int pad_count) {
    if (!profile_is(m, "psx")) return;
    if (!pads) pad_count = 0;
    for (int p = 0; p < 8; p++) {
        if (m->s.player_src[p] != 2) continue;
        if (!m->s.player_gamepad_guid[p][0] && pad_count > 0) {
            const LauncherPad* pick = &pads[0];
            for (int i = 0; i < pad_count; i++) {
                bool used = false;
                for (int q = 0; q < p; q++)
                    used = used || (m->s.player_src[q] == 2 && pads[i].guid[0] &&
                                    std::strcmp(m->s.player_gamepad_guid[q], pads[i].guid) == 0);
                if (!used) {
                    pick = &pads[i];
                    break;
                }
            }
            launcher_model_set_source(m, p, 2, pick->id, pick->name, pick->guid);
        }
        const char* guid = m->s.player_gamepad_guid[p];
        // With no pads connected, a player without a guid gets here still lacking one and has no
        // entry to save.
        if (!guid[0]) continue;
        const int custom = hkt_pad_binds_name_is_custom(&kPsxPadSpec, psx_pad_path(), guid);
        char name[64];
        if (custom) {
            stored_name(guid, name, sizeof name);
            if (!name[0]) launcher_binds_fallback_pad_name(guid, name, sizeof name);
        } else if (name_counts(m->player_pad_name[p])) {
            lm_copy(name, m->player_pad_name[p]);
        } else {
            launcher_binds_fallback_pad_name(guid, name, sizeof name);
        }
        const LauncherPad* pad = polled(pads, pad_count, guid);
        if (pad && pad->name[0]) {
            lm_copy(name, pad->name);
            lm_copy(m->player_pad_name[p], pad->name);
            m->player_pad_id[p] = pad->id;
        }
        hkt_pad_binds_save_profile(&kPsxPadSpec, psx_pad_path(), guid, name, custom, clampi(m->s.deadzone[p], 0, 100));
    }
}

void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int player_index) {
    if (!profile_is(m, "psx")) return;
    // This function counts players from 0 and clamps instead of refusing: 9 becomes 7. The refill
    // at the end counts from 1, hence p + 1.
    const int p = clampi(player_index, 0, 7);
    if (!gamepad_with_guid(m, p)) return;
    const char* guid = m->s.player_gamepad_guid[p];
    char name[64];
    stored_name(guid, name, sizeof name);
    if (name_counts(name)) lm_copy(m->player_pad_name[p], name);
    m->s.deadzone[p] = hkt_pad_binds_deadzone(&kPsxPadSpec, psx_pad_path(), guid);
    refill_psx_player(m, p + 1);
}

// Works for any player with a guid, connected or not, since the name belongs to the guid's entry.
// The model is updated too, so the new name shows without a reload.
void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* name) {
    if (!profile_is(m, "psx") || player < 1 || player > 8 || !name || !name[0]) return;
    const char* guid = m->s.player_gamepad_guid[player - 1];
    if (!guid[0]) return;
    hkt_pad_binds_rename(&kPsxPadSpec, psx_pad_path(), guid, name);
    lm_copy(m->player_pad_name[player - 1], name);
}

void launcher_binds_save_psx_gamepad(LauncherModel* m, int player) {
    if (!profile_is(m, "psx") || player < 1 || player > 8) return;
    const int p = player - 1;
    if (!gamepad_with_guid(m, p)) return;
    const char* guid = m->s.player_gamepad_guid[p];
    char name[64];
    if (name_counts(m->player_pad_name[p]))
        lm_copy(name, m->player_pad_name[p]);
    else
        launcher_binds_fallback_pad_name(guid, name, sizeof name);
    // The custom mark is read back and passed on unchanged, so saving the profile doesn't turn a
    // chosen name into a reported one or the reverse.
    hkt_pad_binds_save_profile(&kPsxPadSpec, psx_pad_path(), guid, name,
                               hkt_pad_binds_name_is_custom(&kPsxPadSpec, psx_pad_path(), guid),
                               clampi(m->s.deadzone[p], 0, 100));
    // The name may have just been built from the guid; copying it back keeps the model in step
    // with the file.
    lm_copy(m->player_pad_name[p], name);
    refill_psx_player(m, player);
}

void launcher_binds_save_psx_keyboard(LauncherModel* m, int player) {
    if (!profile_is(m, "psx") || player < 1 || player > 8) return;
    // The save takes no player, only the file. The player argument just decides whose texts are
    // rebuilt.
    hkt_psx_binds_save(psx_kb_path());
    refill_psx_player(m, player);
}

void launcher_binds_delete_psx_gamepad(LauncherModel* m, int player) {
    if (!profile_is(m, "psx") || player < 1 || player > 8) return;
    char guid[40];
    // A copy is needed, not a pointer into the model: the loop below changes the source of this
    // player too, and later players are still compared with the guid.
    lm_copy(guid, m->s.player_gamepad_guid[player - 1]);
    if (!guid[0]) return;
    hkt_pad_binds_delete(&kPsxPadSpec, psx_pad_path(), guid);
    for (int q = 0; q < 8; q++)
        if (m->s.player_src[q] == 2 && std::strcmp(m->s.player_gamepad_guid[q], guid) == 0)
            launcher_model_set_source(m, q, 1, 0, nullptr, nullptr);
    // Other players may have used the deleted entry as well, so all texts are rebuilt and not just
    // this player's.
    launcher_binds_refresh(m);
}

// This and the two functions below take no model and don't check the profile; they go straight to
// the PSX pad file beside the current keyboard file.
int launcher_binds_psx_known_count(void) { return hkt_pad_binds_known_count(&kPsxPadSpec, psx_pad_path()); }

int launcher_binds_psx_known_at(int index, char* guid, size_t guid_cap, char* name, size_t name_cap) {
    return hkt_pad_binds_known_at(&kPsxPadSpec, psx_pad_path(), index, guid, guid_cap, name, name_cap);
}

int launcher_binds_psx_name_is_custom(const char* guid) {
    if (!guid || !guid[0]) return 0;
    return hkt_pad_binds_name_is_custom(&kPsxPadSpec, psx_pad_path(), guid);
}
