/* The boundary between the host and a netplay session layer. This program
 * has no session layer: the configuration record is still built from
 * defaults, the environment and the command line, pads are normalised the
 * way a session would send them and the Start-button diagnostics work
 * offline, but every session function answers as if no session exists
 * (psx_netplay_active is 0), and psx_netplay_start fails with -1.
 * C-compatible. */
#ifndef PSX_NETPLAY_H
#define PSX_NETPLAY_H

#include <stddef.h>
#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Seats a session can have (the size of the seat table). */
#define PSX_NETPLAY_MAX_SLOTS 9

typedef struct PsxNetplayConfig {
    int enabled;             /* netplay requested */
    int local_slot;          /* this machine's seat */
    int spectator;           /* watching only */
    int spectator_wire_slot; /* seat number a spectator uses on the wire */
    int host_spectates;      /* the host watches instead of playing */
    int port_map_valid;      /* port_of_slot is filled */
    int port_of_slot[PSX_NETPLAY_MAX_SLOTS];
    int slot_count;          /* seats in the session */
    int player_count;        /* seats taken by players */
    uint32_t occupied_mask;  /* bit per taken seat */
    int input_player;        /* local player whose pad feeds the session (-1 = default) */
    int input_delay;         /* frames of input delay */
    int input_prediction;    /* frames of input prediction */
    int force_input_relay;
    int force_turn;
    int transport;           /* 0 default, 1 ICE, 2 LAN */
    int rollback;            /* 1 rollback, 0 delay-based lockstep */
    int guest_memcard;       /* a guest uses its own memory card */
    uint32_t session_id;
    char bind_hostport[64];
    char peer_hostport[64];
} PsxNetplayConfig;

/* One pad sample as a session exchanges it (8 bytes). */
typedef struct PsxNetPad {
    uint16_t buttons; /* active-low, as on the controller port */
    uint8_t lx, ly, rx, ry;
    uint8_t analog;
    uint8_t connected;
} PsxNetPad;

/* ---- configuration and pads ---- */

/* Clears the record and sets the defaults (null ignored). */
void psx_netplay_config_defaults(PsxNetplayConfig* cfg);
/* Applies PSX_NETPLAY, PSX_NET_SLOT, PSX_NET_SLOTS, PSX_NET_INPUT_PLAYER,
 * PSX_NET_DELAY, PSX_NET_PREDICTION, PSX_NET_SESSION_ID, PSX_NET_BIND,
 * PSX_NET_PEER, PSX_NET_TRANSPORT, PSX_NET_FORCE_TURN, PSX_NET_MODE,
 * PSX_NET_GUEST_MEMCARD and PSX_NET_HOST_SPECTATES (each only when set and
 * non-empty). A value that is not wholly decimal, does not fit its field, an
 * address longer than 63 characters, a seat outside 0..8 or a seat count
 * outside 1..9 is refused with one line on stderr naming the variable, and
 * the field keeps its value (null cfg ignored). */
void psx_netplay_apply_env(PsxNetplayConfig* cfg);
/* Marks the pad connected; a stick axis within 105..151 becomes 128; a pad
 * not in analog mode gets all four axes 128 (null ignored). */
void psx_netplay_normalize_pad(PsxNetPad* pad);
/* Puts both controller ports into the canonical released session state. */
void psx_netplay_release_pads(void);
/* Writes "off" (cut to arch_cap - 1), 0 and 0 (each output optional);
 * returns 0. */
int psx_netplay_diag_snapshot(char* arch_out, size_t arch_cap, int* max_players_out, int* player_count_out);

/* ---- session interface: the answers with no session ---- */

int psx_netplay_active(void);
/* Fills the core's session table with these answers (run before main by a
 * static object; a second call changes nothing). */
void brevian_netplay_register(void);
int psx_netplay_is_resimulating(void);
int psx_netplay_is_running(void);
int psx_netplay_ice_failed(void);
int psx_netplay_is_spectator(void);
int psx_netplay_host_spectates(void);
int psx_netplay_input_player(void);
uint32_t psx_netplay_sim_tick(void);
int psx_netplay_cd_bisect_active(void);
int psx_netplay_needs_local_sample(void);
/* 0; the three outputs are left untouched. */
int psx_netplay_input_desync(uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash);
int psx_netplay_peer_disconnected(uint32_t timeout_ms);
int psx_netplay_is_host(void);
/* Synchronised save and load requests: refused (0). */
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
int psx_netplay_in_load_barrier(void);
int psx_netplay_consume_load_apply_failed(void);
int psx_netplay_remote_lead(void);
int psx_netplay_catchup_budget(void);
uint32_t psx_netplay_resolved_through(void);
int psx_netplay_hash_confirm_through(uint32_t tick);
int psx_netplay_rollback_mode(void);
/* -1: no seat. */
int psx_netplay_local_slot(void);
/* -1: the session cannot start. */
int psx_netplay_start(const PsxNetplayConfig* cfg);
/* 1: the next frame is always admitted. */
int psx_netplay_poll_admit(void);
/* 2. */
int psx_netplay_input_delay(void);
/* 1,500. */
uint32_t psx_netplay_running_liveness_timeout_ms(void);
/* "none". */
const char* psx_netplay_transport_name(void);
/* Stores 0xFFFF (all released) when out is given; returns 0. */
int psx_netplay_live_pad_buttons(uint16_t* out);
/* Writes "off" into stall_out (an empty text at capacity 1, nothing at 0 or
 * a null buffer) and 0 into the other two (each optional). */
void psx_netplay_admit_wait_info(char* stall_out, size_t stall_cap, uint32_t* sim_tick_out, int* lead_out);
/* No effect. */
void psx_netplay_diag_tick(void);
void psx_netplay_shutdown(void);
void psx_netplay_cold_reset(void);
void psx_netplay_stage_local(const PsxNetPad* pad);
void psx_netplay_pad_trace_dev(int card, int fallback, int sdl_start, uint16_t buttons);
void psx_netplay_on_rb_snap_loaded(void);
void psx_netplay_hc_fork_recovery_restart(void);
void psx_netplay_hc_fork_recovery_clear(void);
void psx_netplay_cd_bisect_arm(uint32_t from_sim, uint32_t ticks);
void psx_netplay_touch_peer_liveness(void);
void psx_netplay_bind_guest_saves(void);
void psx_netplay_pump(void);
void psx_netplay_finish_frame(void);
void psx_netplay_catchup_consume_frame(void);
void psx_netplay_wait_recv(uint32_t timeout_ms);
void psx_netplay_bind_cpu(CPUState* cpu);
void psx_netplay_poll_snap(CPUState* cpu, uint32_t resume_pc);

/* Diagnostic state. */
extern char g_np_diag_arch[24];
extern int g_np_diag_max_players;
extern int g_np_diag_player_count;
extern int g_np_diag_configured;
extern int g_np_slot_count;
extern uint32_t g_start_consumer_offline_frame;

/* ---- Start-button diagnostics (offline) ----
 * Each switch is read once; it is on only when its variable is exactly "1",
 * and switching it on prints its notice on stderr. */
int psx_start_bisect_enabled(void);                      /* PSX_START_BISECT */
int psx_start_bisect_no_gc_update_in_admit(void);        /* PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT */
int psx_start_bisect_no_tiphold_capture(void);           /* PSX_START_BISECT_NO_TIPHOLD_CAPTURE */
int psx_start_bisect_no_catchup(void);                   /* PSX_START_BISECT_NO_CATCHUP */
int psx_start_bisect_no_replay_produce(void);            /* PSX_START_BISECT_NO_REPLAY_PRODUCE */
int psx_start_bisect_spin_log(void);                     /* PSX_START_BISECT_SPIN (no notice) */
int psx_start_consumer_enabled(void);                    /* PSX_START_CONSUMER */
/* With start-bisect on: one "start-bisect n=..." line on stderr (a negative
 * Start sample prints "na"). */
void psx_start_bisect_log(const char* path, uint32_t sim, int sdl_start, int cap_start, int deb_start,
                          int sio_start, int latched, int tip_hold, int resim);
/* With start-consumer on: the incremented offline frame counter; else 0. */
uint32_t psx_start_consumer_offline_frame(void);
/* With start-consumer on and slot 0..2: one "start-consumer n=..." line per
 * Start edge or new sim (nothing for a repeated sim with the same state). */
void psx_start_consumer_note(int slot, uint32_t sim, uint16_t buttons);
/* Forgets the cached switches and the note history (tests only). */
void psx_start_diag_reset_for_tests(void);

/* ---- host netplay steps (brevian_host) ---- */

/* Switches the widescreen engine's local viewport off, unless netplay is
 * requested and the title asks for a local viewport with an aspect: then it
 * is switched on for the local seat and the display aspect is selected
 * through the mod-facing setters (1 16:9, 2 21:9, 3 16:9 then adaptive up to
 * 21:9). */
void apply_netplay_local_viewport_aspect(int netplay_enabled);
/* With no session these return at once. */
void netplay_barrier_admit(int override_pad);
void netplay_hold_last_present_tick(void);
void netplay_note_present(void);
/* 0: no live present is owed outside a re-simulation. */
int netplay_replay_catchup_should_live_present(uint32_t remaining);
/* -1: no local viewport. */
int netplay_local_viewport_slot(void);
/* 0, the frame untouched. */
int crop_present_to_netplay_local_viewport(uint32_t* pixels, int* width, int height);

#ifdef __cplusplus
}
#endif

#endif
