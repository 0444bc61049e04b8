// What the netplay page, its dialogs, the lobby room and its windows do
// apart from drawing: every rule over the host's netplay table, as
// functions the views call. Every table operation is optional; a missing
// query counts as 0 or false and a missing action is skipped. They do
// nothing unless the model's netplay_supported is set and a table is given
// (the file helpers excepted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/recomp_launcher.h"

// ---- connecting, addresses, joining, errors, the start ----

// Pass the player name, connect when needed, ask for the lobby list.
void np_connect_and_list(LauncherModel* m);
// The refresh of the page (NETPLAY button, "Refresh", a save of the network
// settings, a stale list): np_connect_and_list and no lobby selected.
void np_refresh_list(LauncherModel* m);
// Rebuilds the local address list and picks the advertised address.
void np_refresh_host_ip(LauncherModel* m);
// Joins lobby netplay_selected_lobby of the list.
void np_join_selected(LauncherModel* m);
// The table's last error code as a message; the code is then cleared.
void np_ingest_last_error(LauncherModel* m, const RecompLauncherCNetplayCallbacks* np);
// Takes a pending netplay start (tried again next frame when refused).
void np_try_launch(LauncherModel* m);
// The footer's "Host Lobby".
void np_host_lobby_action(LauncherModel* m);

// ---- the network settings file, beside the executable ----

// psx_exe_dir()/saves/netplay/network settings.
std::string np_network_settings_path();
// Writes the three lines through the atomic writer (the folders made as
// needed); a failure is shown in netplay_status. 1 on success.
int np_save_network_settings(LauncherModel* m);
// Reads the file when it exists: lobby_url, preferred_ip and preferred_port
// with non-empty values; a line longer than 319 characters or without "="
// is reported on stderr with the file and line and ignored. 1 when read.
int np_load_network_settings(LauncherModel* m);

// ---- the netplay page's frame ----

// The lobby redirect at the top of every frame: a seated player goes to the
// lobby view, an unseated one leaves it.
void np_lobby_redirect(LauncherModel* m);
// Steps before the page's layout: the settings file once per run, the name
// prompt, the stale-list refresh, the pump, errors, a pending start and the
// connection line.
void np_page_frame(LauncherModel* m);
// The file was read this run (tests reset it).
void np_reset_run_state_for_tests();

// ---- dialogs ----

// "Player Name": Save (false when the table rejects the name) and Cancel.
bool np_player_name_save(LauncherModel* m);
void np_player_name_cancel(LauncherModel* m);
// "Network Settings": Save and Cancel.
void np_network_settings_open(LauncherModel* m);
void np_network_settings_save(LauncherModel* m);
void np_network_settings_cancel(LauncherModel* m);
// A port text: a number from 1 to 65535 (digits only); else 0.
int np_port_number(const char* text);
// The game's player count clamped to 2..8 (2 when not given).
int np_game_player_limit(const LauncherModel* m);
// "Host Lobby": the player limit of the dialog (4 for a link lobby when the
// kind is fixed) and whether the combo is fixed, with its note.
int np_host_max_players_limit(const LauncherModel* m, bool* fixed, const char** note);
bool np_create_lobby_enabled(const LauncherModel* m);
// Create Lobby pressed: status is the dialog's own status line (160 bytes).
void np_create_lobby(LauncherModel* m, char* status, size_t status_cap);
// "Join Lobby" (the password prompt): Join.
void np_join_with_password(LauncherModel* m);
// "Join Direct": enabled state and Join Direct.
bool np_join_direct_enabled(const LauncherModel* m);
void np_join_direct(LauncherModel* m);
// The Join button of a lobby row: select, check the disc, join.
void np_join_row(LauncherModel* m, int index);

// ---- the lobby room ----

struct LobbySnapshot {
    RecompLauncherCNetplayMember slots[8];
    bool occupied[8];
    RecompLauncherCNetplayMember specs[4];
    bool spec_occupied[4];
    int max_slots;
    int spectator_seats;
    int spectator_base;
    int seated_players;
    int peers_not_ready;
    char not_ready_names[160];
    bool is_host;
    bool link_kind;
};

void np_lobby_snapshot(LauncherModel* m, const RecompLauncherCNetplayCallbacks* np, LobbySnapshot* s);
// PLAY's automatic input delay from the worst peer latency L (ms), and the
// prediction for a delay.
int np_auto_input_delay(int latency_ms, bool rollback);
int np_auto_input_prediction(int delay);
// PLAY in the lobby.
void np_lobby_play(LauncherModel* m);
// PLAY's enabled state; why (when disabled) gets the tooltip.
bool np_lobby_play_enabled(const LauncherModel* m, const LobbySnapshot& s, const char** why);
// "Leave Lobby".
void np_lobby_leave(LauncherModel* m);
// The lobby header's right-hand text ("Mods: ..." or "LOBBY").
void np_lobby_mods_label(const LauncherModel* m, char* out, size_t cap);
// The room's BIOS notice; nullptr when none is shown. good: its colour.
const char* np_bios_notice(const LauncherModel* m, const LobbySnapshot& s, bool* good);

// One seat table's view of the snapshot.
struct LobbySeatView {
    const RecompLauncherCNetplayMember* rows;
    const bool* occupied;
    int n;
    int wire_base;
    bool spectator;
    const char* label;  // "P" or "S"
};
LobbySeatView np_seat_view(const LobbySnapshot& s, int view);
// Whether a row can be dragged.
bool np_row_draggable(const LauncherModel* m, const LobbySnapshot& s, const RecompLauncherCNetplayMember& row,
                      bool occupied);
// A drop of the row with wire slot from on the row with wire slot to.
void np_seat_drop(LauncherModel* m, const LobbySnapshot& s, int from, int to);

// Seat-swap requests: polled every frame with the clock now (seconds);
// true while the "Swap seats?" dialog should show, with the requester.
bool np_swap_poll(LauncherModel* m, double now, char* name, size_t cap, int* slot);
// The dialog's answer; "Keep my seat" declines requests for 30 seconds.
void np_swap_answer(LauncherModel* m, bool accept, double now);
// The end of the decline window (0 when none).
double np_swap_decline_until();
void np_swap_reset_for_tests();

// ---- chat ----

struct ChatPanelIo {
    void* ctx;
    int (*send)(void* ctx, const char* text);
    int (*count)(void* ctx);
    int (*get)(void* ctx, int index, RecompLauncherCNetplayChatMessage* out);
};
// The room chat and the server chat over the table.
ChatPanelIo np_room_chat_io(const RecompLauncherCNetplayCallbacks* np);
ChatPanelIo np_server_chat_io(const RecompLauncherCNetplayCallbacks* np);
// Enter or "Send": nothing for blank text; else the trailing spaces cut, the
// text restored from display form and sent; a sent line clears edit, a
// refused one writes send_fail into netplay_status. True when sent.
bool chat_submit(LauncherModel* m, const ChatPanelIo& io, char* edit, const char* send_fail);
// The log scrolls when the newest message's number changed.
bool chat_take_new_seq(uint32_t newest, uint32_t* seen_seq);

// ---- the lobby settings and mods windows ----

int np_clamp_input_delay(int v);
int np_clamp_input_prediction(int v);
// Whether the settings window has taken the room's values.
bool np_lobby_settings_synced();
void np_set_lobby_settings_synced(bool v);
// The room's values into the model: guests every frame, the host once.
void np_lobby_settings_take(LauncherModel* m, bool is_host);
// The public address, asked once per clearing of netplay_public_ip_resolved.
void np_resolve_public_ip(LauncherModel* m);
// The room endpoint split at its last ':' (port "7777" when none).
void np_split_endpoint(const char* endpoint, char* ip, size_t ip_cap, char* port, size_t port_cap);
// The delay and prediction fields' changes.
void np_set_input_delay(LauncherModel* m, int v);
void np_set_input_prediction(LauncherModel* m, int v);
// The "Lobby Server" field's text.
const char* np_lobby_server_text(const LauncherModel* m);
// A plan row's detail for its progress r.
std::string np_lobby_mod_detail(const RecompLauncherCNetplayLobbyMod& row, int r);
// The guest's download buttons.
const char* np_lobby_mods_download_label(int missing);
void np_lobby_mods_download_one(LauncherModel* m, int index, const char* name);
void np_lobby_mods_download_all(LauncherModel* m);
// The host's checkbox of a feature in the mods window.
void np_lobby_mod_enable(LauncherModel* m, const RecompLauncherCModFeature& f, bool enabled);
