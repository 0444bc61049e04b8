/* Rollback netplay: the interface the interrupt check, the run loop, the
 * host frame and the presenters call. This program has no rollback layer:
 * every query answers "inactive" and every step does nothing. C-compatible. */
#ifndef PSX_NETPLAY_RB_H
#define PSX_NETPLAY_RB_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"
#include "brevian/netplay/psx_netplay.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a session hands the rollback layer (the pointers are not kept). */
typedef struct PsxNetplayRbBindings {
    void* session;
    CPUState* cpu;
    void* ih;
    void* hc;
    uint32_t bios_checksum;
    uint32_t entry_pc;
    int slot_count;
    int local_slot;
    int input_delay;
    void (*publish_sio)(void);
    void (*apply_frame_slot)(int slot, const PsxNetPad* pad);
} PsxNetplayRbBindings;

/* Queries: 0. */
int psx_netplay_rb_top_level_resume_active(void);
/* 0; out_pc untouched. */
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* out_pc);
int psx_netplay_rb_begin_rewind(uint32_t mismatch_tick, int slot);
int psx_netplay_rb_tip_extend(uint32_t mismatch_tick, int slot);
int psx_netplay_rb_rewind_suppressed(void);
int psx_netplay_rb_fmv_defer_rewind(void);
int psx_netplay_rb_fmv_media_active(void);
int psx_netplay_rb_lockstep_no_invent(void);
int psx_netplay_rb_fmv_settle_active(void);
int psx_netplay_rb_fmv_desync_hold(void);
int psx_netplay_rb_post_fmv_heal_eligible(void);
int psx_netplay_rb_fmv_episode_unsafe(uint32_t tick);
int psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t crc);
int psx_netplay_rb_media_kf_on_ready(const void* data, uint32_t size);
int psx_netplay_rb_media_kf_busy(void);
int psx_netplay_rb_take_promote_sweep(void);
int psx_netplay_rb_fmv_unlock_grace_active(void);
int psx_netplay_rb_boot_dig0_gate(void);
int psx_netplay_rb_active(void);
int psx_netplay_rb_is_resimulating(void);
int psx_netplay_rb_tip_holding(void);
uint32_t psx_netplay_rb_episode_target(void);
int psx_netplay_rb_tip_hold_invent_slack(void);
int psx_netplay_rb_tip_hold_rereplay_pending(void);
uint32_t psx_netplay_rb_tip_hold_rereplay_from(void);
int psx_netplay_rb_tip_runway(void);
int psx_netplay_rb_ignore_peer_frame_commit(uint32_t tick, uint32_t hash);
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t tick, uint32_t local_core, uint32_t peer_core);
int psx_netplay_rb_load_pending(void);
int psx_netplay_rb_baseline_fork_cap(void);
int psx_netplay_rb_try_admit(void);
uint32_t psx_netplay_rb_confirmed_frontier(uint32_t from_tick);
uint32_t psx_netplay_rb_confirmed_remaining(void);
uint32_t psx_netplay_rb_episode_count(void);
uint64_t psx_netplay_rb_take_replay_ticks(void);
uint64_t psx_netplay_rb_replay_ticks_total(void);
int psx_netplay_rb_phase(void);
int psx_netplay_rb_snap_count(void);
uint32_t psx_netplay_rb_sticky_bb_pc(void);
int psx_netplay_rb_rtt_estimate_ms(void);

/* Steps: no effect. */
void psx_netplay_rb_bind(const PsxNetplayRbBindings* bindings);
void psx_netplay_rb_start(void);
void psx_netplay_rb_shutdown(void);
void psx_netplay_rb_cold_reset(void);
void psx_netplay_rb_poll(CPUState* cpu, uint32_t resume_pc);
void psx_netplay_rb_flush_resume(void);
void psx_netplay_rb_request_snap(uint32_t tick);
void psx_netplay_rb_clear_fmv_desync_hold(const char* why);
void psx_netplay_rb_request_post_fmv_heal_kf(void);
void psx_netplay_rb_poll_replay_stall(void);
void psx_netplay_rb_pump(void);
void psx_netplay_rb_boot_dig0_note_local(uint32_t core);
void psx_netplay_rb_boot_dig0_note_peer(uint32_t core);
void psx_netplay_rb_tip_hold_block_quiet(int block);
void psx_netplay_rb_finish_frame(void);
void psx_netplay_rb_ownership_step(void);

/* When both are given: copies in to out and clears out's pc (the present
 * digest ignores the PC); otherwise nothing. */
void psx_netplay_rb_cpu_for_present_digest(CPUState* out, const CPUState* in);

#ifdef __cplusplus
}
#endif

#endif
