/* Present diagnostics: what the host frame presented and why (the present
 * ring), when disc reading, loading and turbo changed (the load-transition
 * ring), how deep the main thread's stack runs (the stack profile), a
 * per-frame report after a save-state load (the post-load probe) and the
 * runtime performance report. Main thread only. C-compatible. */
#ifndef PSX_PRESENT_DIAG_H
#define PSX_PRESENT_DIAG_H

#include <stdint.h>

#include "brevian/diag/diag_host_services.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PRESENT_RING_SIZE 4096u
#define LOAD_TRANSITION_RING_SIZE 512u
#define STACK_PROFILE_SAMPLES 512u
#define STACK_PROFILE_STRIDE 128u

/* Appends a record and returns it, so the caller may correct path,
 * wide_fellback and present_w within the same frame. */
PresRingEntry* present_ring_commit(uint8_t path, uint16_t disp_w, uint16_t disp_h, uint16_t present_w);
uint64_t present_ring_total(void);
/* 1 and a copy of record seq while the ring still holds it, else 0. */
int present_ring_get(uint64_t seq, PresRingEntry* out);

/* Appends a record when any of the three flags changed (the first call
 * always records). */
void load_transition_note(int read_active, int load_active, int turbo_active, int load_run);
uint64_t load_transition_total(void);
int load_transition_get(uint64_t seq, LoadTransitionEntry* out);

/* Once per host frame: the stack depth, a sample every 128 frames. */
void stack_profile_sample(void);
/* The profile as JSON without spaces; the characters written. A buffer
 * without room for the members before "samples" plus 48 characters is
 * refused: 0 and an empty string. */
int stack_profile_json(char* out, int cap);

/* The save-state load notification: arms the probe for 300 frames when
 * PSX_POST_LOAD_PROBE begins with "1" (read once), else clears it. */
void post_load_probe_on_load(void);
/* The end of every host frame. */
void present_post_load_probe_report(int probe_turbo, int probe_reached);
void post_load_probe_stall_pc_dump(const char* why);
void post_load_probe_live_pc_dump(const char* why);

/* Runtime performance (PSX_RUNTIME_PERF_DIAG). The frame scope, and the
 * sections that add their performance-counter ticks. */
void runtime_perf_frame_begin(void);
void runtime_perf_frame_end(void);
void runtime_perf_add_pacer_ticks(uint64_t ticks);
void runtime_perf_add_autocapture_ticks(uint64_t ticks);
void runtime_perf_add_provider_poll_ticks(uint64_t ticks);
/* The performance counter the report measures with. */
uint64_t runtime_perf_counter(void);

#ifdef __cplusplus
}
#endif

#endif
