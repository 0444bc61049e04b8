// The netplay page's, the lobby room's and their windows' rules over the
// host's netplay table.
#include "brevian/launcher/launcher_netplay_page.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "brevian/launcher/launcher_emoji_sprites.h"
#include "brevian/launcher/launcher_mods_page.h"
#include "brevian/launcher/launcher_net.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/platform/psx_platform.h"
#include "lm_text.h"
#include "brevian/launcher/launcher_model_ops.h"

namespace {

// np_page_frame recognises this message by its first word, "Connecting", so that start must stay
// the same.
constexpr const char* kConnecting = "Connecting to lobby server\xE2\x80\xA6";
constexpr const char* kSettingsRel = "saves/netplay/network settings";
constexpr size_t kSettingsLineMax = 319;

// The settings file is read once per process, not once per model; np_page_frame sets this.
bool g_settings_read = false;
// While set, np_lobby_settings_take leaves the host's values alone. np_lobby_redirect clears it on
// entering and leaving the room, so each room starts with a fresh read.
bool g_lobby_settings_synced = false;
// Uses the same clock as the now argument of np_swap_poll and np_swap_answer.
double s_swap_decline_until = 0.0;

// The common gate of the page's actions: it gives null for a null model, unsupported netplay or an
// absent table, and callers then do nothing.
const RecompLauncherCNetplayCallbacks* table(const LauncherModel* m) {
    return m && m->netplay_supported && m->netplay ? m->netplay : nullptr;
}

// Calls an optional callback with its ctx and answers 0 when it is absent. np must not be null and
// is evaluated more than once, so pass a plain variable. The ## drops the comma when there are no
// further arguments.
#define NP_Q(np, op, ...) ((np)->op ? (np)->op((np)->ctx, ##__VA_ARGS__) : 0)

bool starts_with(const char* s, const char* p) { return s && std::strncmp(s, p, std::strlen(p)) == 0; }

// For a format with exactly one %s. The size comes from the array itself, and longer text is cut.
template <size_t N>
void fmt(char (&dst)[N], const char* f, const char* a) {
    std::snprintf(dst, N, f, a);
}

// The host's in_lobby decides when it exists; the local flag counts only without it.
bool seated(const LauncherModel* m, const RecompLauncherCNetplayCallbacks* np) {
    return np && np->in_lobby ? np->in_lobby(np->ctx) != 0 : m->netplay_local_room;
}

void set_lobby_max_from_game(LauncherModel* m) { m->netplay_lobby_max_slots = np_game_player_limit(m); }

}  // namespace

// ---- connecting, addresses, joining, errors, the start ----

void np_connect_and_list(LauncherModel* m) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np) return;
    // The name is handed over before connect, so it is already known when the connection starts.
    if (m->s.netplay_player_name[0] && np->set_player_name) np->set_player_name(np->ctx, m->s.netplay_player_name);
    // Both states are read before connect is called, so the call that starts a connection also
    // shows the connecting message.
    const bool c = NP_Q(np, connected) != 0;
    const bool k = NP_Q(np, connecting) != 0;
    if (!c && !k && np->connect) np->connect(np->ctx);
    if (np->request_list) np->request_list(np->ctx);
    // Means that a list has been asked for, not that it has arrived. It stops np_page_frame from
    // asking again every frame.
    m->netplay_list_fresh = true;
    if (!c) lm_copy(m->netplay_status, kConnecting);
}

void np_refresh_list(LauncherModel* m) {
    if (!table(m)) return;
    np_connect_and_list(m);
    // The selection is an index into the old list and could name another lobby in the new one.
    m->netplay_selected_lobby = -1;
}

// Fills the address list from the enumerated addresses, then from local_ip if none came, then
// picks one to host on. With no address at all, the host IP becomes a marker text.
void np_refresh_host_ip(LauncherModel* m) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np) return;
    m->netplay_local_address_count = 0;
    // Blank and repeated addresses are dropped, and the list stops at 8 entries.
    const auto add = [&](const char* addr, const char* label) {
        if (!addr[0] || m->netplay_local_address_count >= 8) return;
        for (int i = 0; i < m->netplay_local_address_count; ++i)
            if (std::strcmp(m->netplay_local_addresses[i].address, addr) == 0) return;
        RecompLauncherCNetplayLocalAddress& e = m->netplay_local_addresses[m->netplay_local_address_count++];
        lm_copy(e.address, addr);
        lm_copy(e.label, label);
    };
    if (np->local_address_get) {
        for (int i = 0; i < 8; ++i) {
            RecompLauncherCNetplayLocalAddress a{};
            // The first index without an answer ends the enumeration.
            if (!np->local_address_get(np->ctx, i, &a)) break;
            // The host filled these buffers, so both are terminated before they are read as
            // strings.
            a.address[63] = a.label[63] = 0;
            add(a.address, a.label);
        }
    }
    if (m->netplay_local_address_count == 0 && np->local_ip) {
        char buf[64] = {0};
        if (np->local_ip(np->ctx, buf, sizeof buf)) {
            buf[63] = 0;
            add(buf, "Local network");
        }
    }
    if (m->netplay_local_address_count == 0) {
        // np_create_lobby_enabled compares against this exact text to keep the create button off.
        lm_copy(m->netplay_host_ip, "Unavailable");
        return;
    }
    // A remembered address is preferred over the one now shown. If it is not among the machine's
    // addresses, the first entry is taken and becomes the remembered one below.
    const char* pref = m->netplay_host_local_ip[0] ? m->netplay_host_local_ip : m->netplay_host_ip;
    int pick = 0;
    for (int i = 0; i < m->netplay_local_address_count; ++i)
        if (std::strcmp(m->netplay_local_addresses[i].address, pref) == 0) {
            pick = i;
            break;
        }
    char chosen[64];
    lm_copy(chosen, m->netplay_local_addresses[pick].address);
    lm_copy(m->netplay_host_ip, chosen);
    lm_copy(m->netplay_host_local_ip, chosen);
}

namespace {

// A join answer 0: a "lan:" lobby is a local room at the rest of the id.
void joined(LauncherModel* m, const char* lobby_id, int max_slots) {
    if (starts_with(lobby_id, "lan:")) {
        m->netplay_local_room = true;
        lm_copy(m->netplay_host_endpoint, lobby_id + 4);
    } else {
        m->netplay_local_room = false;
        // A server lobby has no direct endpoint here, so one left from an earlier LAN room is
        // cleared.
        m->netplay_host_endpoint[0] = 0;
    }
    // A seat count of 1 or less does not describe a usable room, so the game's own player limit is
    // used instead.
    if (max_slots > 1) m->netplay_lobby_max_slots = max_slots;
    else set_lobby_max_from_game(m);
}

}  // namespace

// Joins the selected lobby at once if it is open. For one with a password it only opens the
// dialog, and np_join_with_password does the join later.
void np_join_selected(LauncherModel* m) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np) return;
    if (m->netplay_selected_lobby < 0) {
        lm_copy(m->netplay_status, "Select a lobby from the server list.");
        return;
    }
    RecompLauncherCNetplayLobby lobby{};
    if (!np->list_get || !np->list_get(np->ctx, m->netplay_selected_lobby, &lobby)) {
        lm_copy(m->netplay_status, "Selected lobby is no longer available.");
        return;
    }
    // The id is used as a C string from here on, so it is terminated whatever list_get wrote.
    lobby.lobby_id[sizeof lobby.lobby_id - 1] = 0;
    if (lobby.has_password) {
        // Clears a password typed for another lobby before the dialog shows the field.
        m->netplay_password[0] = 0;
        m->netplay_password_modal_open = true;
        return;
    }
    if (!np->join) return;
    char bind[64];
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        lm_copy(m->netplay_status, "No free UDP port near 7778. Try again.");
        return;
    }
    // A result of 0 means joined, -3 means nothing answered at a direct address, and anything else
    // is shown as a general failure.
    const int r = np->join(np->ctx, lobby.lobby_id, "", bind);
    if (r == -3) {
        lm_copy(m->netplay_status,
                "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
    } else if (r != 0) {
        lm_copy(m->netplay_status, "Could not join lobby.");
    } else {
        joined(m, lobby.lobby_id, lobby.max_slots);
    }
}

void np_join_row(LauncherModel* m, int index) {
    if (!table(m)) return;
    // The row is selected before the disc check, so it stays selected even when the join is
    // refused.
    m->netplay_selected_lobby = index;
    m->netplay_status[0] = 0;
    if (!launcher_model_netplay_disc_ok(m)) {
        lm_copy(m->netplay_status,
                m->verify.netplay_detail[0] ? m->verify.netplay_detail : "Mount the supported .cue dump before joining.");
        return;
    }
    np_join_selected(m);
}

// Turns the host's error code into something the player can act on. Rejected names reopen the
// dialog where they were typed; other codes become a status text, and an unknown code is shown as
// it came.
void np_ingest_last_error(LauncherModel* m, const RecompLauncherCNetplayCallbacks* np) {
    if (!m || !np || !np->last_error) return;
    const char* code = np->last_error(np->ctx);
    if (!code || !code[0]) return;
    static const struct {
        const char* code;
        const char* text;
    } kCodes[] = {
        {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
        {"need_players", "Need two players before starting."},
        {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
        {"relay_unavailable",
         "Lobby UDP SFU is unavailable. Fix INPUT_RELAY_* on the lobby server (online matches require it)."},
        {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"not_host", "Only the host can start the match."},
        {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy tidewire-server main."},
        {"connect_timeout_ice",
         "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
        {"connect_timeout_lan",
         "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
        {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
        {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
        {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
        {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"version_mismatch", "Game version does not match the lobby."},
        {"game_mismatch", "This lobby is for a different game."},
        {"peer_needs_mods",
         "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
        {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
        {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
    };
    if (std::strcmp(code, "name_rejected") == 0) {
        lm_copy(m->netplay_name_error, "That name can't be used. Please pick another one.");
        // The refused name is dropped so that hosting asks for another. Marking the prompt as done
        // keeps np_page_frame from opening the dialog a second time.
        m->s.netplay_player_name[0] = 0;
        m->netplay_name_modal_open = true;
        m->netplay_name_prompted = true;
    } else if (std::strcmp(code, "lobby_name_rejected") == 0) {
        lm_copy(m->netplay_host_name_error, "That lobby name can't be used. Please rename the lobby.");
        m->netplay_host_modal_open = true;
    } else {
        const char* text = nullptr;
        for (const auto& c : kCodes)
            if (std::strcmp(code, c.code) == 0) text = c.text;
        if (text) lm_copy(m->netplay_status, text);
        else fmt(m->netplay_status, "Lobby error: %s", code);
    }
    // Cleared last, because code may point into the storage that this call resets. Without
    // clearing, the same error would be taken up again on the next frame.
    if (np->clear_last_error) np->clear_last_error(np->ctx);
}

// Turns a pending match into a launch. It does nothing until fill_launch delivers an enabled
// launch, and the action is set only after the mods for the match are committed.
void np_try_launch(LauncherModel* m) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np || !np->fill_launch) return;
    RecompLauncherCNetplayLaunch launch{};
    if (!np->fill_launch(np->ctx, &launch) || !launch.enabled) return;
    if (m->mods && m->mods->commit_netplay) {
        if (!m->mods->commit_netplay(m->mods->ctx, launcher_model_rom_path(m))) {
            // The reason goes to both pages' status texts. The pending flag is left set on this
            // path, so np_page_frame comes back here for as long as launch_pending answers yes.
            const char* e = mod_error_text(m->mods);
            lm_copy(m->mod_status, e);
            fmt(m->netplay_status, "Cannot start: %s", e);
            return;
        }
    }
    m->s.netplay_launch = launch;
    // Cleared only once the launch data is stored, so that the next frame does not start the same
    // launch again.
    if (np->clear_launch_pending) np->clear_launch_pending(np->ctx);
    m->action = LNG_ACTION_LAUNCH;
}

// Opens the host dialog after two gates: the disc must be valid for netplay and the player must
// have a name. Without a name it opens the name dialog instead and stops.
void np_host_lobby_action(LauncherModel* m) {
    if (!m) return;
    if (!launcher_model_netplay_disc_ok(m)) {
        lm_copy(m->netplay_status,
                m->verify.netplay_detail[0] ? m->verify.netplay_detail : "Mount the supported .cue dump before hosting.");
        return;
    }
    if (!m->s.netplay_player_name[0]) {
        m->netplay_name_modal_open = true;
        return;
    }
    if (table(m)) np_connect_and_list(m);
    // Each opening starts as an online lobby without a password; a lobby name entered earlier is
    // kept.
    m->netplay_lan_only = false;
    np_refresh_host_ip(m);
    if (!m->netplay_host_name[0])
        std::snprintf(m->netplay_host_name, sizeof m->netplay_host_name, "%s's Lobby", m->s.netplay_player_name);
    m->netplay_host_password[0] = 0;
    m->netplay_host_modal_open = true;
}

// ---- the network settings file ----

std::string np_network_settings_path() { return std::string(psx_exe_dir()) + "/" + kSettingsRel; }

// Writes three key=value lines that np_load_network_settings reads back. Returns 1 on success; on
// failure it returns 0 and puts the path and reason into the status.
int np_save_network_settings(LauncherModel* m) {
    if (!m) return 0;
    std::string text = std::string("lobby_url=") + m->netplay_lobby_url + "\n";
    // The same choice as in np_refresh_host_ip: the remembered address first, then the one shown.
    text += std::string("preferred_ip=") + (m->netplay_host_local_ip[0] ? m->netplay_host_local_ip : m->netplay_host_ip) +
            "\n";
    text += std::string("preferred_port=") + m->netplay_host_port + "\n";
    if (psx_atomic_write_below(psx_exe_dir(), kSettingsRel, 1, text.data(), text.size())) return 1;
    // Taken at once, since building the path and message below may change errno.
    const int err = errno;
    std::snprintf(m->netplay_status, sizeof m->netplay_status, "Could not save %s: %s",
                  np_network_settings_path().c_str(), std::strerror(err));
    return 0;
}

// Returns 1 once the file has been read, even if some of its lines were ignored, and 0 when it is
// absent or unreadable. Keys that do not appear keep their present values.
int np_load_network_settings(LauncherModel* m) {
    if (!m) return 0;
    const std::string path = np_network_settings_path();
    uint64_t size = 0;
    std::string err;
    if (!psx::stat_regular_file(path, &size, err)) {
        // An absent file is the normal state before the first save, so only other errors are
        // logged.
        if (errno != ENOENT) std::fprintf(stderr, "[netplay] %s\n", err.c_str());
        return 0;
    }
    std::string text;
    if (!psx::read_regular_text(path, 1 << 20, text, err)) {
        std::fprintf(stderr, "[netplay] %s\n", err.c_str());
        return 0;
    }
    size_t pos = 0;
    int line_no = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may lack a newline; pos then moves past the end and the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty()) continue;
        // An overlong line is dropped whole rather than cut, so no shortened address or URL gets
        // into the settings.
        if (line.size() > kSettingsLineMax) {
            std::fprintf(stderr, "[netplay] %s:%d: line longer than %zu characters; ignored\n", path.c_str(), line_no,
                         kSettingsLineMax);
            continue;
        }
        // Splits at the first "=", so a value may contain more of them: "a=b=c" gives key "a" and
        // value "b=c".
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "[netplay] %s:%d: no \"=\" in the line; ignored\n", path.c_str(), line_no);
            continue;
        }
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // An empty value counts as not set and leaves the current one in place.
        if (value.empty()) continue;
        if (key == "lobby_url") {
            lm_copy(m->netplay_lobby_url, value.c_str());
        } else if (key == "preferred_ip") {
            // Both fields are set, so np_refresh_host_ip will look for this address first.
            lm_copy(m->netplay_host_ip, value.c_str());
            lm_copy(m->netplay_host_local_ip, value.c_str());
        } else if (key == "preferred_port") {
            lm_copy(m->netplay_host_port, value.c_str());
        }
    }
    return 1;
}

// ---- the page's frame ----

void np_lobby_redirect(LauncherModel* m) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np) return;
    // The view follows membership in both directions, so joining, being removed and losing the
    // room need no view change of their own.
    const bool in = seated(m, np);
    if (in && m->view != LNG_VIEW_LOBBY) {
        m->view = LNG_VIEW_LOBBY;
        // Makes np_lobby_settings_take read the new room's values instead of keeping those of the
        // last one.
        g_lobby_settings_synced = false;
    } else if (!in && m->view == LNG_VIEW_LOBBY) {
        m->netplay_local_room = false;
        m->netplay_lobby_settings_open = false;
        m->netplay_lobby_mods_open = false;
        g_lobby_settings_synced = false;
        m->view = LNG_VIEW_NETPLAY;
        // Makes the next np_page_frame ask for the list again, since it may have changed while the
        // player was in the room.
        m->netplay_list_fresh = false;
    }
}

// Runs once per frame. Stored settings come first, then the name prompt and the list request, then
// pump, and after it the errors, a pending launch and the connection status, so these see what
// this frame brought in.
void np_page_frame(LauncherModel* m) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np) return;
    // The stored URL must reach the table before np_refresh_list below, which may connect. The
    // address refresh follows the load so that the saved address can be preferred.
    if (!g_settings_read) {
        g_settings_read = true;
        np_load_network_settings(m);
        if (m->netplay_lobby_url[0] && np->set_lobby_url) np->set_lobby_url(np->ctx, m->netplay_lobby_url);
        np_refresh_host_ip(m);
    }
    // The prompted flag stops the dialog from reopening every frame once it is closed without a
    // name.
    if (!m->s.netplay_player_name[0] && !m->netplay_name_modal_open && !m->netplay_name_prompted) {
        m->netplay_name_modal_open = true;
        m->netplay_name_prompted = true;
    }
    if (!m->netplay_list_fresh) np_refresh_list(m);
    if (np->pump) np->pump(np->ctx);
    np_ingest_last_error(m, np);
    if (NP_Q(np, launch_pending)) np_try_launch(m);
    const bool c = NP_Q(np, connected) != 0;
    const bool k = NP_Q(np, connecting) != 0;
    // Only a status that begins with "Connecting" is replaced here, so an error shown in the
    // meantime survives. Once connected it is cleared; with neither a connection nor an attempt
    // under way, it becomes a failure text.
    if (c && starts_with(m->netplay_status, "Connecting")) m->netplay_status[0] = 0;
    else if (!c && !k && m->netplay_list_fresh && starts_with(m->netplay_status, "Connecting"))
        lm_copy(m->netplay_status, "Could not reach lobby server.");
}

void np_reset_run_state_for_tests() {
    g_settings_read = false;
    g_lobby_settings_synced = false;
    s_swap_decline_until = 0.0;
}

// ---- dialogs ----

bool np_player_name_save(LauncherModel* m) {
    if (!m || !m->netplay_name_edit[0]) return false;
    const RecompLauncherCNetplayCallbacks* np = table(m);
    // A refused name changes nothing but the error text, and the dialog stays open for another
    // try.
    if (np && np->name_rejected && np->name_rejected(np->ctx, m->netplay_name_edit)) {
        lm_copy(m->netplay_name_error, "That name can't be used. Please pick another one.");
        return false;
    }
    // The default lobby title is rebuilt from the old name before that is overwritten. If the
    // title still equals it, it follows the rename: "Sam's Lobby" becomes "Max's Lobby", while a
    // title of the player's own stays.
    char old_lobby[96];
    std::snprintf(old_lobby, sizeof old_lobby, "%s's Lobby", m->s.netplay_player_name);
    lm_copy(m->s.netplay_player_name, m->netplay_name_edit);
    if (!m->netplay_host_name[0] || std::strcmp(m->netplay_host_name, old_lobby) == 0)
        std::snprintf(m->netplay_host_name, sizeof m->netplay_host_name, "%s's Lobby", m->s.netplay_player_name);
    if (np && np->set_player_name) np->set_player_name(np->ctx, m->s.netplay_player_name);
    m->netplay_name_modal_open = false;
    return true;
}

// Puts the stored name back into the edit field. Without a stored name the netplay page cannot be
// used, so the player returns to the dashboard, and the next visit prompts again.
void np_player_name_cancel(LauncherModel* m) {
    if (!m) return;
    lm_copy(m->netplay_name_edit, m->s.netplay_player_name);
    m->netplay_name_modal_open = false;
    m->netplay_name_error[0] = 0;
    if (!m->s.netplay_player_name[0]) {
        m->netplay_name_prompted = false;
        m->view = LNG_VIEW_DASHBOARD;
    }
}

namespace {
// Never returns null, so callers can copy or test the result directly.
const char* default_url(const LauncherModel* m) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    const char* u = np && np->default_url ? np->default_url(np->ctx) : nullptr;
    return u ? u : "";
}
}  // namespace

void np_network_settings_open(LauncherModel* m) {
    if (!table(m)) return;
    // The field starts from the table's default_url and replaces whatever the model held;
    // cancelling puts the same value back.
    lm_copy(m->netplay_lobby_url, default_url(m));
    m->netplay_network_modal_open = true;
}

// The table gets the URL before the list is refreshed, so that a connection started there uses it.
// An empty URL is ignored and the dialog stays open.
void np_network_settings_save(LauncherModel* m) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np || !m->netplay_lobby_url[0]) return;
    if (np->set_lobby_url) np->set_lobby_url(np->ctx, m->netplay_lobby_url);
    np_save_network_settings(m);
    np_refresh_list(m);
    m->netplay_network_modal_open = false;
}

void np_network_settings_cancel(LauncherModel* m) {
    if (!m) return;
    lm_copy(m->netplay_lobby_url, default_url(m));
    m->netplay_network_modal_open = false;
}

// Stricter than launcher_endpoint_port: digits only, and 0 for anything invalid. The five
// character limit keeps the sum at 99999 or less, so it cannot overflow; "70000" passes the loop
// but fails the range check.
int np_port_number(const char* text) {
    if (!text || !text[0] || std::strlen(text) > 5) return 0;
    int v = 0;
    for (const char* s = text; *s; ++s) {
        if (*s < '0' || *s > '9') return 0;
        v = v * 10 + (*s - '0');
    }
    return v >= 1 && v <= 65535 ? v : 0;
}

// Holds the player count within 2 to 8; a null model counts as 2.
int np_game_player_limit(const LauncherModel* m) {
    const int n = m ? m->player_count : 0;
    return n < 2 ? 2 : (n > 8 ? 8 : n);
}

// Works out how many players the host may choose and whether there is a choice at all. Where link
// lobbies are supported, the lobby kind decides, 4 for kind 1 and 2 otherwise, whatever the game's
// own limit is. Otherwise only a 2-player game is fixed. Both output pointers may be null.
int np_host_max_players_limit(const LauncherModel* m, bool* fixed, const char** note) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    const int game = np_game_player_limit(m);
    bool fix = false;
    const char* why = nullptr;
    int limit = game;
    if (np && NP_Q(np, link_lobby_supported)) {
        fix = true;
        const bool link = NP_Q(np, lobby_kind_get) == 1;
        limit = link ? 4 : 2;
        why = link ? "(set by lobby type)" : "(one console seats 2)";
    }
    if (game == 2 && !fix) {
        fix = true;
        why = "(this game is 2-player)";
    }
    if (fixed) *fixed = fix;
    if (note) *note = why;
    return limit;
}

// The host IP field can hold a marker text instead of an address, so those texts are refused along
// with an empty one.
bool np_create_lobby_enabled(const LauncherModel* m) {
    if (!table(m)) return false;
    return np_port_number(m->netplay_host_port) != 0 && m->netplay_host_ip[0] &&
           std::strcmp(m->netplay_host_ip, "Unavailable") != 0 && std::strcmp(m->netplay_host_ip, "Detecting...") != 0 &&
           launcher_model_netplay_disc_ok(m);
}

// Checks the name and the disc, settles the port, passes on the match settings and then creates
// the room. Failures go to the caller's status, except a refused name, which has its own field.
// The dialog closes only on success.
void np_create_lobby(LauncherModel* m, char* status, size_t status_cap) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np || !status || status_cap == 0) return;
    status[0] = 0;
    if (np->name_rejected && np->name_rejected(np->ctx, m->netplay_host_name)) {
        lm_copy(m->netplay_host_name_error, "That lobby name can't be used. Please rename the lobby.");
        return;
    }
    if (!launcher_model_netplay_disc_ok(m)) {
        lm_copy(status, status_cap,
                m->verify.netplay_detail[0] ? m->verify.netplay_detail : "Disc TOC not valid for netplay.");
        return;
    }
    if (!np->create) return;
    const bool lan = m->netplay_lan_only;
    if (!lan) np_connect_and_list(m);
    const char* addr = m->netplay_host_ip[0] ? m->netplay_host_ip : "127.0.0.1";
    char port_text[16];
    lm_copy(port_text, m->netplay_host_port[0] ? m->netplay_host_port : "7777");
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "%s:%s", addr, port_text);
    const int port = launcher_endpoint_port(endpoint);
    // An online lobby may move to the next free port: with 7777 taken, it can host on 7778. A LAN
    // lobby keeps the port that was asked for or fails.
    if (!lan) {
        const int free_port = launcher_udp_find_free_port(port, 32);
        if (free_port < 0) {
            std::snprintf(status, status_cap, "No free UDP port near %s. Try again.", port_text);
            return;
        }
        launcher_endpoint_set_port(endpoint, sizeof endpoint, free_port);
    } else if (!launcher_udp_port_available(port)) {
        std::snprintf(status, status_cap, "Port %s is already in use. Choose a different port for this LAN lobby.",
                      port_text);
        return;
    }
    int limit = np_host_max_players_limit(m, nullptr, nullptr);
    // The stored choice may come from another lobby type: 4 players with a limit of 2 becomes 2.
    m->netplay_host_max_players = std::max(2, std::min(m->netplay_host_max_players, limit));
    // Sent before create, so the table already holds these settings when the room is made.
    if (np->rollback_set) np->rollback_set(np->ctx, m->netplay_rollback ? 1 : 0);
    if (np->input_prediction_set) np->input_prediction_set(np->ctx, m->netplay_lobby_input_prediction);
    if (np->input_delay_set) np->input_delay_set(np->ctx, m->netplay_lobby_input_delay);
    const int r = np->create(np->ctx, m->netplay_host_name[0] ? m->netplay_host_name : "Netplay Lobby", endpoint,
                             m->netplay_host_password, &m->s, m->netplay_host_max_players, lan ? 1 : 0);
    // A result of -4 means the port was taken after all, which can happen between the probe above
    // and the host's own bind.
    if (r == -4) {
        std::snprintf(status, status_cap,
                      lan ? "Port %s is already in use. Choose a different port for this LAN lobby."
                          : "No free UDP port near %s. Try again.",
                      port_text);
        return;
    }
    if (r != 0) {
        lm_copy(status, status_cap, "Could not create lobby.");
        return;
    }
    endpoint[sizeof endpoint - 1] = 0;
    // The port is read back from the endpoint, so the field, and the settings saved below, show
    // the port in use rather than the one typed.
    std::snprintf(m->netplay_host_port, sizeof m->netplay_host_port, "%d", launcher_endpoint_port(endpoint));
    lm_copy(m->netplay_host_endpoint, endpoint);
    char remembered[64];
    lm_copy(remembered, addr);
    lm_copy(m->netplay_host_local_ip, remembered);
    np_save_network_settings(m);
    m->netplay_lobby_max_slots = m->netplay_host_max_players;
    status[0] = 0;
    // An online lobby made without a server connection is treated as a local room as well.
    m->netplay_local_room = lan || !NP_Q(np, connected);
    m->netplay_host_modal_open = false;
}

// The second half of np_join_selected for lobbies with a password. The lobby is fetched again,
// since the list may have changed while the dialog was open. On failure the dialog stays open; -2
// means a wrong password.
void np_join_with_password(LauncherModel* m) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np) return;
    RecompLauncherCNetplayLobby lobby{};
    if (!np->list_get || !np->list_get(np->ctx, m->netplay_selected_lobby, &lobby)) {
        lm_copy(m->netplay_status, "Selected lobby is no longer available.");
        return;
    }
    lobby.lobby_id[sizeof lobby.lobby_id - 1] = 0;
    char bind[64];
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        lm_copy(m->netplay_status, "No free UDP port near 7778. Try again.");
        return;
    }
    if (!np->join) return;
    const int r = np->join(np->ctx, lobby.lobby_id, m->netplay_password, bind);
    if (r == -3) lm_copy(m->netplay_status, "No LAN/Direct IP lobby at that address.");
    else if (r == -2) lm_copy(m->netplay_status, "Incorrect password.");
    else if (r != 0) lm_copy(m->netplay_status, "Could not join lobby.");
    else {
        joined(m, lobby.lobby_id, lobby.max_slots);
        m->netplay_password_modal_open = false;
        m->netplay_status[0] = 0;
    }
}

// Both fields must be filled and the port must be valid; np_join_direct checks this again before
// it acts.
bool np_join_direct_enabled(const LauncherModel* m) {
    return table(m) && m->netplay_direct_ip[0] && np_port_number(m->netplay_direct_port) != 0;
}

void np_join_direct(LauncherModel* m) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np || !np_join_direct_enabled(m)) return;
    char addr[96];
    // The "lan:" prefix gives a typed address the same form as a local lobby's id, so the same
    // join callback takes it.
    std::snprintf(addr, sizeof addr, "lan:%s:%s", m->netplay_direct_ip[0] ? m->netplay_direct_ip : "127.0.0.1",
                  m->netplay_direct_port[0] ? m->netplay_direct_port : "7777");
    char bind[64];
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        lm_copy(m->netplay_status, "No free UDP port near 7778. Try again.");
        return;
    }
    if (!np->join) return;
    const int r = np->join(np->ctx, addr, m->netplay_password, bind);
    if (r == -3)
        lm_copy(m->netplay_status,
                "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and the "
                "firewall allows the game port.");
    else if (r == -2) lm_copy(m->netplay_status, "Incorrect password.");
    else if (r != 0) lm_copy(m->netplay_status, "Could not join (lobby full, already started, or game/version mismatch).");
    else {
        m->netplay_local_room = true;
        lm_copy(m->netplay_host_endpoint, addr + 4);
        // There is no lobby record to read seats from, so the game's limit serves until
        // np_lobby_snapshot gets a count from the table.
        set_lobby_max_from_game(m);
        m->netplay_status[0] = 0;
        m->netplay_direct_modal_open = false;
    }
}

// ---- the lobby room ----

void np_lobby_snapshot(LauncherModel* m, const RecompLauncherCNetplayCallbacks* np, LobbySnapshot* s) {
    // Rebuilds the whole snapshot on each call, so no member from an earlier frame remains.
    // Members are placed by their slot rather than by their order in the list.
    if (!s) return;
    *s = LobbySnapshot{};
    if (!m || !np) {
        // Without a table the snapshot still has two empty seats, so the room has rows to draw.
        s->max_slots = 2;
        return;
    }
    s->is_host = NP_Q(np, is_host) != 0;
    int seats = NP_Q(np, lobby_max_slots);
    // A count above 1 is remembered in the model. Otherwise the last known count is used, and then
    // the game's limit. The result is held within 2 to 8, the range of the seat arrays.
    if (seats > 1) m->netplay_lobby_max_slots = seats;
    else seats = m->netplay_lobby_max_slots >= 1 ? m->netplay_lobby_max_slots : np_game_player_limit(m);
    s->max_slots = std::max(2, std::min(seats, 8));
    if (NP_Q(np, lobby_allow_spectators)) {
        s->spectator_seats = std::min(NP_Q(np, lobby_max_spectators), 4);
        if (s->spectator_seats < 0) s->spectator_seats = 0;
        // The wire slot of the first spectator seat. A base below 1 cannot lie after a player
        // seat, so the spectator table is turned off.
        s->spectator_base = NP_Q(np, spectator_slot, 0);
        if (s->spectator_base < 1) s->spectator_seats = 0;
    }
    const int n = NP_Q(np, member_count);
    for (int i = 0; i < n && np->member_get; ++i) {
        RecompLauncherCNetplayMember mem{};
        if (!np->member_get(np->ctx, i, &mem)) continue;
        mem.display_name[sizeof mem.display_name - 1] = 0;
        if (mem.is_spectator) {
            // Turns a wire slot into a row: with a base of 8, slot 9 is row 1. Slots outside the
            // table are dropped.
            const int idx = mem.slot - s->spectator_base;
            if (idx >= 0 && idx < s->spectator_seats) {
                s->specs[idx] = mem;
                s->spec_occupied[idx] = mem.display_name[0] != 0;
            }
        } else if (mem.slot >= 0 && mem.slot < 8) {
            s->slots[mem.slot] = mem;
            // A seat counts as taken only when its member has a name.
            s->occupied[mem.slot] = mem.display_name[0] != 0;
        }
    }
    size_t used = 0;
    for (int i = 0; i < 8; ++i) {
        if (!s->occupied[i]) continue;
        if (i < s->max_slots) ++s->seated_players;
        // The host is not waited for, so only the others count as not ready. This covers all 8
        // seats, while seated_players counts just those within max_slots.
        if (!s->slots[i].ready && !s->slots[i].is_host) {
            ++s->peers_not_ready;
            const int k = std::snprintf(s->not_ready_names + used, sizeof s->not_ready_names - used, "%s%s",
                                        used ? ", " : "", s->slots[i].display_name);
            // snprintf returns the full length even when it cut the text, so used is capped to
            // keep the next write inside the buffer.
            if (k > 0) used = std::min(sizeof s->not_ready_names - 1, used + (size_t)k);
        }
    }
    // Only rooms with more than 3 seats can be of the link kind. Kind 1 settles it; otherwise it
    // depends on whether link lobbies are supported.
    if (s->max_slots > 3) s->link_kind = NP_Q(np, lobby_kind_get) == 1 ? true : NP_Q(np, link_lobby_supported) != 0;
}

// Picks an input delay from the worst latency in milliseconds. With rollback it uses fixed bands,
// so 100 gives 6.
int np_auto_input_delay(int l, bool rollback) {
    if (rollback) {
        if (l < 50) return 3;
        if (l < 80) return 4;
        if (l < 120) return 6;
        if (l < 160) return 7;
        if (l < 200) return 8;
        if (l < 260) return 9;
        return 10;
    }
    // Without rollback, each started 33 ms adds one on top of 3, up to 20: 100 gives 132 / 33 + 3
    // = 7. An unmeasured or zero latency would give 3, so it is set to 4.
    if (l == 0) return 4;
    return std::min((l + 32) / 33 + 3, 20);
}

// Follows the delay with a margin of 4, capped at 16: a delay of 6 gives 10, and 12 or more gives
// 16. Delays below 3 all give 6.
int np_auto_input_prediction(int d) { return std::min(d < 3 ? 6 : d + 4, 16); }

// Settles the match settings and asks for the start. The order matters: prediction is derived from
// the delay, and both must reach the table before request_start.
void np_lobby_play(LauncherModel* m) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np) return;
    if (np->rollback_set) np->rollback_set(np->ctx, m->netplay_rollback ? 1 : 0);
    int worst = 0;
    const int n = NP_Q(np, member_count);
    for (int i = 0; i < n && np->member_get; ++i) {
        RecompLauncherCNetplayMember mem{};
        // The slowest other member sets the delay; the player's own entry is skipped.
        if (np->member_get(np->ctx, i, &mem) && !mem.is_local) worst = std::max(worst, mem.latency_ms);
    }
    // A manual delay is kept as it is. Otherwise, with rollback and a worst latency of 100, the
    // delay becomes 6 and the automatic prediction below 10.
    if (!m->netplay_manual_input_delay) {
        m->netplay_lobby_input_delay = np_auto_input_delay(worst, m->netplay_rollback);
        if (np->input_delay_set) np->input_delay_set(np->ctx, m->netplay_lobby_input_delay);
    }
    if (m->netplay_rollback && !m->netplay_manual_input_prediction) {
        m->netplay_lobby_input_prediction = np_auto_input_prediction(m->netplay_lobby_input_delay);
        if (np->input_prediction_set) np->input_prediction_set(np->ctx, m->netplay_lobby_input_prediction);
    }
    // Ready is withheld while lobby mods are missing.
    if (np->set_ready) np->set_ready(np->ctx, NP_Q(np, lobby_mods_missing) ? 0 : 1);
    if (!np->request_start || np->request_start(np->ctx, &m->s) != 0) {
        lm_copy(m->netplay_status, "Could not start lobby (need at least two players, or server rejected start).");
        return;
    }
    m->netplay_status[0] = 0;
    // The launch may already be pending when request_start returns. If not, np_page_frame picks it
    // up on a later frame.
    if (NP_Q(np, launch_pending)) np_try_launch(m);
    else lm_copy(m->netplay_status, "Starting match\xE2\x80\xA6");
}

// Gives the first reason that holds the start back, or null when it is enabled. The member count
// is tested before the mods, and a missing table reads as waiting for a player.
bool np_lobby_play_enabled(const LauncherModel* m, const LobbySnapshot&, const char** why) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    const char* w = nullptr;
    if (!np || NP_Q(np, member_count) < 2) w = "Waiting for another player to join";
    else if (NP_Q(np, lobby_mods_missing) > 0) w = "Waiting for every player to install this lobby's mods";
    if (why) *why = w;
    return w == nullptr;
}

// Resets the local room state and changes the view itself rather than waiting for
// np_lobby_redirect. The stale list flag makes the page ask for lobbies again.
void np_lobby_leave(LauncherModel* m) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np) return;
    m->netplay_local_room = false;
    m->netplay_lobby_settings_open = false;
    m->netplay_lobby_mods_open = false;
    m->netplay_lobby_max_slots = 0;
    if (np->leave) np->leave(np->ctx);
    m->view = LNG_VIEW_NETPLAY;
    m->netplay_list_fresh = false;
}

// Names the first enabled feature in the provider's order and counts the rest: three enabled
// features read as the first name "+2 more". Without a provider the label is just "LOBBY".
void np_lobby_mods_label(const LauncherModel* m, char* out, size_t cap) {
    if (!out || cap == 0) return;
    const RecompLauncherCModProvider* p = m ? m->mods : nullptr;
    if (!p) {
        std::snprintf(out, cap, "LOBBY");
        return;
    }
    int enabled = 0;
    char first[128] = {0};
    const int n = p->feature_count && p->feature_get ? p->feature_count(p->ctx) : 0;
    for (int i = 0; i < n; ++i) {
        RecompLauncherCModFeature f{};
        if (!p->feature_get(p->ctx, i, &f) || !f.enabled) continue;
        if (enabled++ == 0) lm_copy(first, f.name);
    }
    if (enabled == 0) std::snprintf(out, cap, "Mods: vanilla match");
    else if (enabled == 1) std::snprintf(out, cap, "Mods: %s", first);
    else std::snprintf(out, cap, "Mods: %s +%d more", first, enabled - 1);
}

// Says which BIOS the session will use. There is no notice for other profiles or before the host
// is seated, and good is then left unwritten. It becomes false only when the host wants the
// proprietary BIOS but some seated player cannot use it.
const char* np_bios_notice(const LauncherModel* m, const LobbySnapshot& s, bool* good) {
    if (!m || !m->profile || !m->profile->id || std::strcmp(m->profile->id, "psx") != 0) return nullptr;
    const RecompLauncherCNetplayMember* host = nullptr;
    bool any = false, all_can = true;
    for (int i = 0; i < s.max_slots; ++i) {
        if (!s.occupied[i]) continue;
        any = true;
        if (s.slots[i].is_host) host = &s.slots[i];
        // One seated player without a valid offer is enough to rule the proprietary BIOS out.
        if (!s.slots[i].bios_offer_valid || !s.slots[i].bios_can_scph1001) all_can = false;
    }
    if (!any || !host) return nullptr;
    // A host whose offer is not valid is treated as having chosen OpenBIOS.
    const bool host_open = !host->bios_offer_valid || host->bios_prefer_openbios;
    if (good) *good = host_open || all_can;
    if (host_open)
        return "Host has selected OpenBIOS for this session.\nNote: Save states are not cross compatible with SCPH1001 "
               "and OpenBIOS sessions";
    if (all_can)
        return "All users agree on proprietary BIOS SCPH1001.bin for this session.\nNote: Save states are not cross "
               "compatible with SCPH1001 and OpenBIOS sessions";
    return "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.\nNote: Save states are "
           "not cross compatible with SCPH1001 and OpenBIOS sessions";
}

// View 1 is the spectator table, anything else the players' table. The view refers to the
// snapshot's arrays, so the snapshot must outlive it.
LobbySeatView np_seat_view(const LobbySnapshot& s, int view) {
    if (view == 1) return LobbySeatView{s.specs, s.spec_occupied, s.spectator_seats, s.spectator_base, true, "S"};
    return LobbySeatView{s.slots, s.occupied, s.max_slots, 0, false, "P"};
}

namespace {

// The row of a wire slot: its member, whether it is taken, its table.
struct SeatRef {
    // Points into the snapshot, so it is valid only as long as that is.
    const RecompLauncherCNetplayMember* mem;
    bool occupied;
    bool spectator;
    int number;  // 1-based seat number in its table
};

// Finds the row for a wire slot. The spectator range is tested first and wins if the two overlap:
// with a base of 8 and 2 spectator seats, slot 9 is S2. On false, out is left as it was.
bool find_seat(const LobbySnapshot& s, int wire, SeatRef* out) {
    if (s.spectator_seats > 0 && wire >= s.spectator_base && wire < s.spectator_base + s.spectator_seats) {
        const int i = wire - s.spectator_base;
        *out = SeatRef{&s.specs[i], s.spec_occupied[i], true, i + 1};
        return true;
    }
    if (wire >= 0 && wire < s.max_slots) {
        *out = SeatRef{&s.slots[wire], s.occupied[wire], false, wire + 1};
        return true;
    }
    return false;
}

}  // namespace

bool np_row_draggable(const LauncherModel* m, const LobbySnapshot& s, const RecompLauncherCNetplayMember& row,
                      bool occupied) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np || !occupied) return false;
    // A host that can move members may drag any taken row; everyone else only their own, and only
    // if some way to move or swap exists.
    if (s.is_host && np->move_member) return true;
    if (!row.is_local) return false;
    return (s.is_host && np->move_member) || np->seat_move_self || np->seat_swap_request;
}

// Carries out a drag from one wire slot to another. It becomes a host's move, a move of the
// player's own seat or a request to swap, depending on who is dragged, whether the drag crosses
// tables and whether the target is taken.
void np_seat_drop(LauncherModel* m, const LobbySnapshot& s, int from, int to) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np || from == to) return;
    SeatRef src{}, dst{};
    if (!find_seat(s, from, &src) || !find_seat(s, to, &dst)) return;
    const char* label = dst.spectator ? "S" : "P";
    const bool own = src.mem->is_local != 0;
    const bool mixed = src.spectator || dst.spectator;
    const bool host_can_spectate = NP_Q(np, host_can_spectate) != 0;
    // The host moves others directly. Its own row takes this path only when crossing between
    // tables in a room where the host can spectate; otherwise it follows the same rules as a
    // guest's.
    if (s.is_host && np->move_member && (!own || (mixed && host_can_spectate))) {
        if (np->move_member(np->ctx, from, to) != 0)
            std::snprintf(m->netplay_status, sizeof m->netplay_status, "Could not move %s to %s%d.",
                          src.mem->display_name, label, dst.number);
        return;
    }
    if (!own) return;
    const auto move_self = [&]() {
        if (!np->seat_move_self || np->seat_move_self(np->ctx, to) != 0)
            std::snprintf(m->netplay_status, sizeof m->netplay_status,
                          "Could not move to %s%d (seat refused by the host).", label, dst.number);
    };
    const auto ask_swap = [&]() {
        if (np->seat_swap_request && np->seat_swap_request(np->ctx, to) != 0)
            std::snprintf(m->netplay_status, sizeof m->netplay_status, "Could not ask %s to swap seats.",
                          dst.mem->display_name);
    };
    if (mixed) {
        const bool host_to_spectators = s.is_host && dst.spectator;
        // A spectator swapping with the host would send the host to the spectator table, so this
        // needs the same permission as the host going there itself.
        const bool guest_onto_host = !s.is_host && src.spectator && !dst.spectator && dst.occupied && dst.mem->is_host;
        if ((host_to_spectators || guest_onto_host) && !host_can_spectate) {
            lm_copy(m->netplay_status, "This room cannot run the match with the host in the spectator table.");
            return;
        }
        // A free seat is taken directly; a taken one needs its holder's consent through a swap
        // request.
        if (!dst.occupied) move_self();
        else if (!np->seat_swap_request)
            std::snprintf(m->netplay_status, sizeof m->netplay_status, "%s%d is taken.", label, dst.number);
        else ask_swap();
        return;
    }
    if (!dst.occupied) move_self();
    else ask_swap();
}

// True means that a swap request should be shown to the player. Name and slot are then filled in.
bool np_swap_poll(LauncherModel* m, double now, char* name, size_t cap, int* slot) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np || !np->seat_swap_incoming || !name || cap == 0) return false;
    name[0] = 0;
    int sl = -1;
    if (!np->seat_swap_incoming(np->ctx, name, cap, &sl)) return false;
    name[cap - 1] = 0;
    if (slot) *slot = sl;
    // Within the quiet time after a refusal, new requests are answered with no and the player is
    // not asked.
    if (now < s_swap_decline_until) {
        if (np->seat_swap_respond) np->seat_swap_respond(np->ctx, 0);
        return false;
    }
    return true;
}

void np_swap_answer(LauncherModel* m, bool accept, double now) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np) return;
    if (np->seat_swap_respond) np->seat_swap_respond(np->ctx, accept ? 1 : 0);
    // Only a refusal starts the quiet time: one given at 100 lasts until 130. Accepting leaves it
    // unchanged.
    if (!accept) s_swap_decline_until = now + 30.0;
}

double np_swap_decline_until() { return s_swap_decline_until; }
void np_swap_reset_for_tests() { s_swap_decline_until = 0.0; }

// ---- chat ----

namespace {
// The panel's context is the callback table itself, and each adapter below passes on the table's
// own ctx. They call without testing the callbacks, because np_room_chat_io and np_server_chat_io
// hand them out only when all three exist.
const RecompLauncherCNetplayCallbacks* chat_np(void* ctx) { return static_cast<const RecompLauncherCNetplayCallbacks*>(ctx); }
int room_send(void* c, const char* t) { return chat_np(c)->chat_send(chat_np(c)->ctx, t); }
int room_count(void* c) { return chat_np(c)->chat_count(chat_np(c)->ctx); }
int room_get(void* c, int i, RecompLauncherCNetplayChatMessage* o) { return chat_np(c)->chat_get(chat_np(c)->ctx, i, o); }
int server_send(void* c, const char* t) { return chat_np(c)->server_chat_send(chat_np(c)->ctx, t); }
int server_count(void* c) { return chat_np(c)->server_chat_count(chat_np(c)->ctx); }
int server_get(void* c, int i, RecompLauncherCNetplayChatMessage* o) {
    return chat_np(c)->server_chat_get(chat_np(c)->ctx, i, o);
}
}  // namespace

ChatPanelIo np_room_chat_io(const RecompLauncherCNetplayCallbacks* np) {
    if (!np || !np->chat_send || !np->chat_count || !np->chat_get) return ChatPanelIo{};
    // The const_cast is there only because the panel stores a plain void pointer; chat_np turns it
    // back into const.
    return ChatPanelIo{const_cast<RecompLauncherCNetplayCallbacks*>(np), room_send, room_count, room_get};
}

ChatPanelIo np_server_chat_io(const RecompLauncherCNetplayCallbacks* np) {
    if (!np || !np->server_chat_send || !np->server_chat_count || !np->server_chat_get) return ChatPanelIo{};
    return ChatPanelIo{const_cast<RecompLauncherCNetplayCallbacks*>(np), server_send, server_count, server_get};
}

// Trims spaces at both ends and sends the rest. Text with nothing but spaces is refused without a
// message. The field is emptied only after a successful send, so a failed message can be sent
// again.
bool chat_submit(LauncherModel* m, const ChatPanelIo& io, char* edit, const char* send_fail) {
    if (!m || !edit || !io.send) return false;
    const char* p = edit;
    while (*p == ' ') ++p;
    if (!*p) return false;
    for (size_t n = std::strlen(edit); n > 0 && edit[n - 1] == ' '; --n) edit[n - 1] = 0;
    char restored[1024];
    // Goes into a separate buffer, so the edit field keeps its own form of the text if sending
    // fails.
    emoji_restore(p, restored, sizeof restored);
    if (io.send(io.ctx, restored) == 0) {
        edit[0] = 0;
        return true;
    }
    lm_copy(m->netplay_status, send_fail ? send_fail : "");
    return false;
}

// Tests for a different number rather than a larger one, so a counter that restarts also counts as
// new.
bool chat_take_new_seq(uint32_t newest, uint32_t* seen_seq) {
    if (!seen_seq || newest == *seen_seq) return false;
    *seen_seq = newest;
    return true;
}

// ---- the lobby settings and mods windows ----

int np_clamp_input_delay(int v) { return std::max(2, std::min(v, 20)); }
int np_clamp_input_prediction(int v) { return std::max(2, std::min(v, 16)); }
bool np_lobby_settings_synced() { return g_lobby_settings_synced; }
void np_set_lobby_settings_synced(bool v) { g_lobby_settings_synced = v; }

// Copies the room's settings from the table into the model. A host does this once per room, so its
// edits are not overwritten; a guest does it on every call and so follows the room.
void np_lobby_settings_take(LauncherModel* m, bool is_host) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np || (is_host && g_lobby_settings_synced)) return;
    if (np->input_delay_get) m->netplay_lobby_input_delay = np->input_delay_get(np->ctx);
    if (np->input_prediction_get) m->netplay_lobby_input_prediction = np->input_prediction_get(np->ctx);
    // Clamped even when a getter is absent, so the model's own values end up within 2 to 20 and 2
    // to 16 too.
    m->netplay_lobby_input_delay = np_clamp_input_delay(m->netplay_lobby_input_delay);
    m->netplay_lobby_input_prediction = np_clamp_input_prediction(m->netplay_lobby_input_prediction);
    if (np->rollback_get) m->netplay_rollback = np->rollback_get(np->ctx) != 0;
    // A local room uses neither the input relay nor TURN, so values left from an online room are
    // cleared.
    if (m->netplay_local_room) {
        m->netplay_force_input_relay = false;
        m->netplay_force_turn = false;
    } else {
        m->netplay_force_input_relay = NP_Q(np, force_input_relay_get) != 0;
        m->netplay_force_turn = NP_Q(np, force_turn_get) != 0;
    }
    g_lobby_settings_synced = true;
}

void np_resolve_public_ip(LauncherModel* m) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np || m->netplay_public_ip_resolved) return;
    // Set before the query, so a failed lookup is not repeated on later calls.
    m->netplay_public_ip_resolved = true;
    char buf[64] = {0};
    // The comma expression terminates the buffer before testing whether it is empty.
    if (np->external_ip && np->external_ip(np->ctx, buf, sizeof buf) && (buf[63] = 0, buf[0]))
        lm_copy(m->netplay_public_ip, buf);
    else lm_copy(m->netplay_public_ip, "Unavailable");
}

void np_split_endpoint(const char* endpoint, char* ip, size_t ip_cap, char* port, size_t port_cap) {
    lm_copy(ip, ip_cap, "");
    lm_copy(port, port_cap, "7777");
    if (!endpoint || !endpoint[0]) return;
    const char* colon = std::strrchr(endpoint, ':');
    if (!colon) {
        lm_copy(ip, ip_cap, endpoint);
        return;
    }
    // The address is cut to fit, and a capacity of 0 writes nothing.
    const size_t n = std::min((size_t)(colon - endpoint), ip_cap ? ip_cap - 1 : 0);
    if (ip_cap) {
        std::memcpy(ip, endpoint, n);
        ip[n] = 0;
    }
    lm_copy(port, port_cap, colon + 1);
}

// Clamps first, then stores and sends the same value, so the model and the table agree.
void np_set_input_delay(LauncherModel* m, int v) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np) return;
    m->netplay_lobby_input_delay = np_clamp_input_delay(v);
    if (np->input_delay_set) np->input_delay_set(np->ctx, m->netplay_lobby_input_delay);
}

void np_set_input_prediction(LauncherModel* m, int v) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np) return;
    m->netplay_lobby_input_prediction = np_clamp_input_prediction(v);
    if (np->input_prediction_set) np->input_prediction_set(np->ctx, m->netplay_lobby_input_prediction);
}

// Prefers the table's URL, then the one in the model, and last a plain phrase, so the text is
// never empty.
const char* np_lobby_server_text(const LauncherModel* m) {
    const char* u = default_url(m);
    if (u[0]) return u;
    return m && m->netplay_lobby_url[0] ? m->netplay_lobby_url : "lobby server";
}

// Gives one reason in order of weight: a failed download (-2), then the row's own reason, then
// that the mod is not installed. Version "1.2" of an absent mod without a reason reads "1.2", a
// dash and "not installed".
std::string np_lobby_mod_detail(const RecompLauncherCNetplayLobbyMod& row, int r) {
    std::string detail;
    if (r == -2) detail = "download failed";
    else if (row.reason[0]) detail.assign(row.reason, strnlen(row.reason, sizeof row.reason));
    else if (!row.installed) detail = "not installed";
    std::string out(row.version, strnlen(row.version, sizeof row.version));
    if (!detail.empty()) out += "  \xE2\x80\x94 " + detail;
    if (row.builtin) out += "  [built-in]";
    return out;
}

const char* np_lobby_mods_download_label(int missing) { return missing == 1 ? "Download" : "Download All"; }

// A result of 0 means started and clears the old message; -2 means another download is still
// running. A missing callback is reported like a failed start.
void np_lobby_mods_download_one(LauncherModel* m, int index, const char* name) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np) return;
    const int r = np->lobby_mods_download_one ? np->lobby_mods_download_one(np->ctx, index) : -1;
    if (np->lobby_mods_download_one && r == 0) m->mod_status[0] = 0;
    else if (np->lobby_mods_download_one && r == -2)
        std::snprintf(m->mod_status, sizeof m->mod_status, "Already downloading \xE2\x80\x94 let it finish, then get %s.",
                      name ? name : "");
    else std::snprintf(m->mod_status, sizeof m->mod_status, "Could not start the download for %s.", name ? name : "");
}

// Any result but 0, or a missing callback, means that nothing started; success clears an older
// message.
void np_lobby_mods_download_all(LauncherModel* m) {
    const RecompLauncherCNetplayCallbacks* np = table(m);
    if (!np) return;
    if (!np->lobby_mods_download || np->lobby_mods_download(np->ctx) != 0)
        lm_copy(m->mod_status,
                "The download did not start. Leave and re-join to be offered these mods, or install them yourself.");
    else m->mod_status[0] = 0;
}

void np_lobby_mod_enable(LauncherModel* m, const RecompLauncherCModFeature& f, bool enabled) {
    if (!m || !m->mods || !m->mods->feature_enable) return;
    if (m->mods->feature_enable(m->mods->ctx, f.package_id, f.id, enabled ? 1 : 0)) {
        const RecompLauncherCNetplayCallbacks* np = table(m);
        // Pushed only after the provider accepted the change, so that the table hears about the
        // new selection.
        if (np && np->push_match_caps) np->push_match_caps(np->ctx);
    } else {
        lm_copy(m->mod_status, mod_error_text(m->mods));
    }
}
