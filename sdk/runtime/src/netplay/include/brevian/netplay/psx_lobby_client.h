/* The netplay lobby client: the interface the launcher's netplay view and
 * the start-up call. This program has no lobby client: requests are refused
 * (-1), queries answer 0 or an empty text, records are handed out
 * zero-filled, and nothing connects anywhere. C-compatible. */
#ifndef PSX_LOBBY_CLIENT_H
#define PSX_LOBBY_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Record layouts and C calls for lobby lists, members, chat, match settings and connection
   details. Text sits in fixed-size char arrays inside the records, so a plain struct copy carries
   it along. Requests return a status, queries answer by value or fill a caller's record, accessors
   return a pointer to const data, and setters return nothing. A caller asks for a count first and
   then fetches by index; with a count of 0 such a loop makes no fetch at all. */
typedef struct PsxLobbyRow {
    char lobby_id[40];
    char name[64];
    char game_name[64];
    char game_version[32];
    int player_count, max_slots, has_password;
    char host_endpoint[64];
    char lan_endpoints[4][64];
    int lan_count, latency_ms;
    char host_country[4];
    int allow_spectators, max_spectators, spectator_count;
} PsxLobbyRow;

/* The bios_ and memcard_ fields follow the members of PsxLobbyBiosOffer and PsxLobbyMemcardOffer
   in the same order, so a change to either offer record needs a matching look here. */
typedef struct PsxLobbyMember {
    int slot;
    char player_id[40];
    char display_name[64];
    int ready, is_spectator;
    int bios_offer_valid, bios_can_openbios, bios_can_scph1001, bios_prefer_openbios;
    int memcard_offer_valid, memcard_has_card, memcard_share;
    char country[4];
} PsxLobbyMember;

/* In the zero-filled record valid is 0, so test it before the rest: a rollback or input_delay of 0
   is then no chosen setting. */
typedef struct PsxLobbyMatchCaps {
    int valid, aspect_num, aspect_den, turbo_loads, bios_hle, fast_boot, auto_skip_fmv, input_delay,
        input_prediction, force_input_relay, force_turn, rollback, multitap_analog, guest_memcard,
        guest_memcard_active;
    char language[16];
    /* Sixteen bytes take the text psx_lobby_settle_session_bios writes: "openbios" needs nine with
       its terminator. */
    char session_bios[16];
} PsxLobbyMatchCaps;

/* A zero-filled record has ok 0 and local_slot 0, and psx_lobby_seat_valid accepts seat 0, so ok
   has to be tested before the slot is used. */
typedef struct PsxLobbyJoinInfo {
    int ok;
    char lobby_id[40];
    uint32_t session_id;
    int local_slot;
    /* Each buffer has the 64 bytes of bind_hostport and peer_hostport in PsxNetplayConfig, so a
       terminated address from here fits there whole. Widening one side alone would call for a
       length check. */
    char host_endpoint[64], guest_endpoint[64], bind_hostport[64], peer_hostport[64];
    int player_count, max_slots, local_is_spectator, allow_spectators, max_spectators, spectator_count,
        spectator_slot_base, spectator_relay_base, host_spectates;
    char last_error[64];
} PsxLobbyJoinInfo;

typedef struct PsxLobbyChatMsg {
    char player_id[40];
    char from[64];
    char text[256];
    int is_local, is_system;
    uint32_t seq;
} PsxLobbyChatMsg;

/* Both ports are 0 in the zero-filled record, so the hosts and ports mean nothing until valid has
   been tested. */
typedef struct PsxLobbyTurnCredentials {
    int valid;
    char stun_host[128];
    int stun_port;
    char turn_host[128];
    int turn_port;
    char username[192];
    char password[128];
    uint32_t ttl_secs;
} PsxLobbyTurnCredentials;

typedef struct PsxLobbyBiosOffer {
    int valid, can_openbios, can_scph1001, prefer_openbios;
} PsxLobbyBiosOffer;

typedef struct PsxLobbyMemcardOffer {
    int valid, has_card, share;
} PsxLobbyMemcardOffer;

/* Refused: -1. */
int psx_lobby_connect(const char* ws_url);
int psx_lobby_create(const char* name, const char* password, const char* game_name, const char* game_version,
                     const char* disc_fp, const PsxLobbyMatchCaps* caps);
int psx_lobby_join(const char* lobby_id, const char* password, const char* display_name);
int psx_lobby_leave(void);
int psx_lobby_kick(int slot);
/* The refusal value -1 is no seat number, so test for a negative result before using it as a seat
   or an array index. */
int psx_lobby_spectator_slot(int index);
int psx_lobby_local_wire_slot(void);
int psx_lobby_move_member(int from_slot, int to_slot);
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps);
/* Here -1 is a refusal and not a time; left in a minimum or an average it would pass for a very
   fast link. */
int psx_lobby_member_latency_ms(int slot);
int psx_lobby_send_server_chat(const char* text);
int psx_lobby_send_signal(const char* type, int flag, const char* text);
int psx_lobby_request_turn_credentials(void);
int psx_lobby_set_ready(int ready);
int psx_lobby_send_chat(const char* text);
int psx_lobby_seat_move_self(int to_slot);
int psx_lobby_seat_swap_request(int target_slot);
int psx_lobby_seat_swap_respond(int accept);
int psx_lobby_request_start(const PsxLobbyMatchCaps* caps);

/* 0 (output records and buffers untouched). */
int psx_lobby_connected(void);
int psx_lobby_connecting(void);
int psx_lobby_list_count(void);
/* The answer 0 leaves row unwritten, so a row declared without an initialiser must not be read
   after it. */
int psx_lobby_list_get(int index, PsxLobbyRow* row);
int psx_lobby_allow_spectators_pref(void);
int psx_lobby_allow_spectators(void);
int psx_lobby_max_spectators(void);
int psx_lobby_spectator_count(void);
int psx_lobby_local_is_spectator(void);
int psx_lobby_in_lobby(void);
int psx_lobby_is_host(void);
int psx_lobby_member_count(void);
int psx_lobby_member_get(int index, PsxLobbyMember* member);
int psx_lobby_server_chat_count(void);
int psx_lobby_server_chat_get(int index, PsxLobbyChatMsg* message);
int psx_lobby_member_is_host(const PsxLobbyMember* member);
/* A loop that drains signals until it gets 0 ends on its first call. The text buffer is not even
   terminated then, so print it only after a nonzero answer. */
int psx_lobby_poll_signal(int* type, int* flag, char* text, size_t text_cap);
int psx_lobby_local_ready(void);
int psx_lobby_all_ready(void);
int psx_lobby_seat_swap_incoming(char* who, size_t who_cap, int* from_slot);
int psx_lobby_seat_swap_outgoing(void);
int psx_lobby_chat_count(void);
int psx_lobby_chat_get(int index, PsxLobbyChatMsg* message);
int psx_lobby_launch_pending(void);

/* First seat number used for spectators: 64. */
int psx_lobby_spectator_slot_base(void);
/* 1 for seats 0..7, else 0. */
int psx_lobby_seat_valid(int slot);

/* "". */
const char* psx_lobby_display_name(void);
const char* psx_lobby_player_id(void);
const char* psx_lobby_disc_fp(void);
const char* psx_lobby_host_player_id(void);

/* Zero-filled records. */
const PsxLobbyJoinInfo* psx_lobby_join_info(void);
/* The result is const: to change settings, copy the record and hand the copy to
   psx_lobby_set_match_caps or psx_lobby_request_start. */
const PsxLobbyMatchCaps* psx_lobby_match_caps(void);
const PsxLobbyTurnCredentials* psx_lobby_turn_credentials(void);
const PsxLobbyBiosOffer* psx_lobby_bios_offer(void);
const PsxLobbyMemcardOffer* psx_lobby_memcard_offer(void);

/* No effect. */
void psx_lobby_disconnect(void);
void psx_lobby_set_display_name(const char* name);
void psx_lobby_pump(void);
void psx_lobby_request_list(void);
void psx_lobby_set_game_identity(const char* game_name, const char* game_version);
void psx_lobby_set_disc_fp(const char* disc_fp);
void psx_lobby_set_max_slots(int max_slots);
void psx_lobby_set_allow_spectators(int allow);
void psx_lobby_resume_waiting_room_rtt(void);
void psx_lobby_clear_signals(void);
void psx_lobby_set_ice_signal_accept(int accept);
/* psx_lobby_bios_offer goes on handing out a zero-filled record after this call, so the offer
   cannot be read back. */
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer);
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer* offer);
void psx_lobby_seat_swap_clear(void);
void psx_lobby_chat_clear(void);
void psx_lobby_clear_launch_pending(void);

/* PSX_NET_LOBBY_URL when set and non-empty, else the built-in endpoint
 * "ws://127.0.0.1:8765" (the local machine). */
const char* psx_lobby_default_url(void);
/* "0.1.1". */
const char* psx_lobby_game_version(void);
/* -1 when out is null or out_cap is below 9; else writes "openbios" (the
 * compiled-in BIOS every session settles on) and returns 0. */
int psx_lobby_settle_session_bios(char* out, size_t out_cap);

#ifdef __cplusplus
}
#endif

#endif
