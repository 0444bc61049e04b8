/* The netplay frame-admission scheduler. With no session layer the wire tick
 * is the simulation tick, every remote miss is a "stub" prediction and the
 * steps do nothing. C-compatible. */
#ifndef PSX_NETPLAY_SCHED_H
#define PSX_NETPLAY_SCHED_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a session hands the scheduler (the pointer is not kept). */
typedef struct PsxNpSchedBridge {
    void* session;
    int input_delay;
    int input_prediction;
    int local_slot;
    int force_turn;
} PsxNpSchedBridge;

/* A session's statistics record (opaque here). */
struct PsxNetSessionStats;

/* No effect. */
void np_sched_bind(const PsxNpSchedBridge* bridge);
void np_sched_reset_session(void);
void np_sched_sync_delay_from_session(void);
void np_sched_note_remote_hit(void);
void np_sched_post_admit(int any_invent);
void np_sched_set_admit_stall(const char* tag);
void np_sched_clear_admit_stall(void);
void np_sched_note_mispredict(uint32_t age);
void np_sched_note_episode_boundary(void);
void psx_netplay_timesync_on_episode_boundary(void);
void np_sched_arm_absurd_invent_catchup(void);

/* sim_tick unchanged. */
uint32_t np_sched_wire_for_sim(uint32_t sim_tick);
/* 1. */
int np_sched_real_delay_enabled(void);
/* 0. */
int np_sched_pre_admit(uint32_t sim, uint32_t wire, const struct PsxNetSessionStats* stats);
/* 1, with "stub" stored through reason_out when it is given. */
int np_sched_on_remote_miss(int slot, uint32_t sim, uint32_t wire, const struct PsxNetSessionStats* stats, int pred,
                            const char** reason_out);
/* "". */
const char* np_sched_admit_stall_tag(void);

#ifdef __cplusplus
}
#endif

#endif
