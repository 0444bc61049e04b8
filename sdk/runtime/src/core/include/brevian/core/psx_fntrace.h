/* The per-dispatch hook, its diagnostic rings and the game-start signal. */
#ifndef PSX_FNTRACE_H
#define PSX_FNTRACE_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DispTailEntry {
    uint64_t cycle;
    uint32_t target, ra, sp, pad;
} DispTailEntry;
typedef struct SpDomainEntry {
    uint64_t seq, cycle;
    uint32_t prev_sp, new_sp, target, ra, tcb, frame;
} SpDomainEntry;
typedef struct FntraceEntry {
    uint32_t frame, target, ra, a0, a1, a2, a3, s3, sp;
} FntraceEntry;
typedef struct PSXDebugTraceRange {
    uint32_t lo, hi;
} PSXDebugTraceRange;

#define PSX_DISP_TAIL_SIZE 128
#define PSX_SPDOM_RING_SIZE 512
#define PSX_FNTRACE_RING_SIZE 4194304
/* The latest dispatch target as the guest jumped to it, kept always. */
extern uint32_t g_disp_last_target;
/* The dispatch tail and the stack-domain ring record only once armed. */
extern DispTailEntry g_disp_tail[PSX_DISP_TAIL_SIZE];
extern uint64_t g_disp_tail_seq;
extern SpDomainEntry g_spdom_ring[PSX_SPDOM_RING_SIZE];
extern uint64_t g_spdom_seq;
extern FntraceEntry g_fntrace_ring[PSX_FNTRACE_RING_SIZE];
extern uint64_t g_fntrace_seq;

void fntrace_set_game_range(uint32_t lo, uint32_t hi);
int fntrace_is_game_started(void);
void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t addr);
void fntrace_mark_game_started(CPUState* cpu);
void fntrace_arm(uint32_t target);
void fntrace_arm_clear(void);
uint32_t fntrace_arm_count(void);
uint32_t fntrace_arm_get(uint32_t i);
void fntrace_arm_from_env(const char* env_name);
void fntrace_clear(void);
/* The dispatch tail and the stack-domain ring record only once armed: by
 * PSX_DIAG_RECORDS (read on first use) or by this call (the debug commands
 * that read them); unarmed, a dispatch tests one flag for both. */
void fntrace_records_arm(int on);
int fntrace_records_armed(void);
uint32_t parity_host_frame(void);
uint64_t parity_host_cycle(void);
uint32_t parity_rw_cb(void* ctx, uint32_t addr);
int psx_debug_parse_trace_ranges(const char* spec, PSXDebugTraceRange* ranges, int capacity);
/* Forget the cached switch and the rings' positions (tests only). */
void fntrace_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
