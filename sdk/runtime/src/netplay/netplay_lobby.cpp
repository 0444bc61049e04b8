// The lobby client with no lobby connection: nothing connects anywhere.
#include "brevian/netplay/psx_lobby_client.h"

#include <cstring>

#include "brevian/common/psx_common.h"

namespace {
// The built-in endpoint is the local machine, so that nothing contacts an
// outside host unless the user names one.
const char kDefaultLobbyUrl[] = "ws://127.0.0.1:8765";

// Connection, room and send calls return -1, queries mostly return 0 or an empty string, and the
// setters discard what they are given. The record getters point at these value-initialised
// constants instead of returning null. Only the default URL, the seat check and the BIOS name do
// any work. No call changes lobby state, so the calls may come in any order.
const PsxLobbyJoinInfo kJoinInfo{};
const PsxLobbyMatchCaps kMatchCaps{};
const PsxLobbyTurnCredentials kTurnCredentials{};
const PsxLobbyBiosOffer kBiosOffer{};
const PsxLobbyMemcardOffer kMemcardOffer{};
}  // namespace

extern "C" {
// The failure is reported at once. psx_lobby_connected and psx_lobby_connecting both stay 0
// afterwards, so a caller that ignores this -1 and waits for a connection never sees one.
int psx_lobby_connect(const char*) { return -1; }
int psx_lobby_create(const char*, const char*, const char*, const char*, const char*, const PsxLobbyMatchCaps*) {
    return -1;
}
int psx_lobby_join(const char*, const char*, const char*) { return -1; }
int psx_lobby_leave(void) { return -1; }
int psx_lobby_kick(int) { return -1; }
int psx_lobby_spectator_slot(int) { return -1; }
// -1 fails psx_lobby_seat_valid, whereas 0 would read as a real seat.
int psx_lobby_local_wire_slot(void) { return -1; }
int psx_lobby_move_member(int, int) { return -1; }
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps*) { return -1; }
// 0 could pass for a very fast link; -1 cannot be a measured time.
int psx_lobby_member_latency_ms(int) { return -1; }
int psx_lobby_send_server_chat(const char*) { return -1; }
int psx_lobby_send_signal(const char*, int, const char*) { return -1; }
int psx_lobby_request_turn_credentials(void) { return -1; }
int psx_lobby_set_ready(int) { return -1; }
int psx_lobby_send_chat(const char*) { return -1; }
int psx_lobby_seat_move_self(int) { return -1; }
int psx_lobby_seat_swap_request(int) { return -1; }
int psx_lobby_seat_swap_respond(int) { return -1; }
int psx_lobby_request_start(const PsxLobbyMatchCaps*) { return -1; }

int psx_lobby_connected(void) { return 0; }
int psx_lobby_connecting(void) { return 0; }
int psx_lobby_list_count(void) { return 0; }
// The row is not written, so a caller must test the result before reading it.
int psx_lobby_list_get(int, PsxLobbyRow*) { return 0; }
int psx_lobby_allow_spectators_pref(void) { return 0; }
int psx_lobby_allow_spectators(void) { return 0; }
int psx_lobby_max_spectators(void) { return 0; }
int psx_lobby_spectator_count(void) { return 0; }
int psx_lobby_local_is_spectator(void) { return 0; }
int psx_lobby_in_lobby(void) { return 0; }
int psx_lobby_is_host(void) { return 0; }
int psx_lobby_member_count(void) { return 0; }
int psx_lobby_member_get(int, PsxLobbyMember*) { return 0; }
int psx_lobby_server_chat_count(void) { return 0; }
int psx_lobby_server_chat_get(int, PsxLobbyChatMsg*) { return 0; }
int psx_lobby_member_is_host(const PsxLobbyMember*) { return 0; }
// None of the outputs is written, not even a terminator in the text buffer.
int psx_lobby_poll_signal(int*, int*, char*, size_t) { return 0; }
int psx_lobby_local_ready(void) { return 0; }
int psx_lobby_all_ready(void) { return 0; }
int psx_lobby_seat_swap_incoming(char*, size_t, int*) { return 0; }
int psx_lobby_seat_swap_outgoing(void) { return 0; }
int psx_lobby_chat_count(void) { return 0; }
int psx_lobby_chat_get(int, PsxLobbyChatMsg*) { return 0; }
int psx_lobby_launch_pending(void) { return 0; }

// Well above the seats 0 to 7, so a spectator slot cannot be mistaken for a player seat:
// psx_lobby_seat_valid(64) returns 0.
int psx_lobby_spectator_slot_base(void) { return 64; }
int psx_lobby_seat_valid(int slot) { return slot >= 0 && slot <= 7; }

// An empty string instead of null lets callers use the result as text directly. Setting a name
// does not change it.
const char* psx_lobby_display_name(void) { return ""; }
const char* psx_lobby_player_id(void) { return ""; }
const char* psx_lobby_disc_fp(void) { return ""; }
const char* psx_lobby_host_player_id(void) { return ""; }

// The record has static lifetime: the pointer stays valid for the whole run and must not be freed.
const PsxLobbyJoinInfo* psx_lobby_join_info(void) { return &kJoinInfo; }
const PsxLobbyMatchCaps* psx_lobby_match_caps(void) { return &kMatchCaps; }
const PsxLobbyTurnCredentials* psx_lobby_turn_credentials(void) { return &kTurnCredentials; }
const PsxLobbyBiosOffer* psx_lobby_bios_offer(void) { return &kBiosOffer; }
const PsxLobbyMemcardOffer* psx_lobby_memcard_offer(void) { return &kMemcardOffer; }

void psx_lobby_disconnect(void) {}
void psx_lobby_set_display_name(const char*) {}
void psx_lobby_pump(void) {}
void psx_lobby_request_list(void) {}
void psx_lobby_set_game_identity(const char*, const char*) {}
void psx_lobby_set_disc_fp(const char*) {}
void psx_lobby_set_max_slots(int) {}
void psx_lobby_set_allow_spectators(int) {}
void psx_lobby_resume_waiting_room_rtt(void) {}
void psx_lobby_clear_signals(void) {}
void psx_lobby_set_ice_signal_accept(int) {}
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer*) {}
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer*) {}
void psx_lobby_seat_swap_clear(void) {}
void psx_lobby_chat_clear(void) {}
void psx_lobby_clear_launch_pending(void) {}

const char* psx_lobby_default_url(void) {
    const char* v = psx_env_text("PSX_NET_LOBBY_URL");
    // A variable that is set but empty counts as unset, so the local default is used for both.
    return v && *v ? v : kDefaultLobbyUrl;
}

const char* psx_lobby_game_version(void) { return "0.1.1"; }

int psx_lobby_settle_session_bios(char* out, size_t out_cap) {
    // Nine bytes hold the eight letters of the name and its terminator. With out_cap at 8 the call
    // returns -1 and leaves the buffer untouched.
    if (!out || out_cap < 9) return -1;
    static const char kBios[] = "openbios";
    // sizeof counts the terminator, so n is 8 and the zero has to be written separately, at
    // out[8].
    size_t n = sizeof kBios - 1;
    if (n > out_cap - 1) n = out_cap - 1;
    std::memcpy(out, kBios, n);
    out[n] = 0;
    return 0;
}
}
