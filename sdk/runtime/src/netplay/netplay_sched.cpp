// The frame-admission scheduler with no session layer.
#include "brevian/netplay/psx_netplay_sched.h"

extern "C" {
// Keeps no scheduling state: the notes and resets do nothing, and the answers are fixed or come
// straight from the arguments.
void np_sched_bind(const PsxNpSchedBridge*) {}
void np_sched_reset_session(void) {}
void np_sched_sync_delay_from_session(void) {}
void np_sched_note_remote_hit(void) {}
void np_sched_post_admit(int) {}
void np_sched_set_admit_stall(const char*) {}
void np_sched_clear_admit_stall(void) {}
void np_sched_note_mispredict(uint32_t) {}
void np_sched_note_episode_boundary(void) {}
void psx_netplay_timesync_on_episode_boundary(void) {}
void np_sched_arm_absurd_invent_catchup(void) {}

// Wire and simulation ticks are the same here, with no delay added: tick 120 gives 120.
uint32_t np_sched_wire_for_sim(uint32_t sim_tick) { return sim_tick; }
int np_sched_real_delay_enabled(void) { return 1; }
int np_sched_pre_admit(uint32_t, uint32_t, const struct PsxNetSessionStats*) { return 0; }

int np_sched_on_remote_miss(int, uint32_t, uint32_t, const struct PsxNetSessionStats*, int, const char** reason_out) {
    // The tag is a string literal, so it stays valid after the call and must not be freed.
    if (reason_out) *reason_out = "stub";
    return 1;
}

const char* np_sched_admit_stall_tag(void) { return ""; }
}
