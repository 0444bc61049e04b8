/* The core's control-flow instrumentation: the call-entry hook at the top of
 * every generated body, the block-leader hook at every basic-block leader
 * and the dispatch hook for every dispatch, with the rings and traces they
 * fill (read by the debug server, the crash report and the freeze dumps).
 *
 * Rings are arrays of 2^k plain records with a 64-bit sequence counter:
 * record n goes to slot n mod capacity and carries n in its seq field; the
 * counter is the total ever written. `frame` fields hold the low 32 bits of
 * the debug frame counter. Everything runs on the emulation thread. */
#ifndef PSX_INSTRUMENT_H
#define PSX_INSTRUMENT_H

#include <stddef.h>
#include <stdint.h>

#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/diag/psx_diag_hooks.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- records ---- */

/* One presented frame of the call-entry profile. */
typedef struct CeSum {
    uint32_t frame, entries, max_kb, max_func;
} CeSum;

typedef struct BiosCallEntry {
    uint64_t seq;
    uint32_t table_base, index, func_ptr;
    uint32_t a0, a1, a2, a3, ra;
    uint32_t current_func, frame;
    uint8_t in_exception;
} BiosCallEntry;

typedef struct BiosCallUnique {
    uint32_t table_base, index;
    uint64_t count;
} BiosCallUnique;

typedef struct ChainTraceEntry {
    uint64_t seq;
    uint32_t prev_target, v0, counter_7514, flag_7520, mc_byte_seq;
} ChainTraceEntry;

typedef struct CardMgrTraceEntry {
    uint64_t seq;
    uint32_t func_addr; /* physical */
    uint32_t ra, pc, a0, a1, a2, a3, v0, t0, t1, frame;
    uint32_t state_9f20, state_9f24, state_9f28, state_9f2c, state_9f30, state_9f34;
    uint32_t state_7258, state_725c, state_7264, state_74bc;
    uint32_t state_7500, state_7504, state_7508, state_750c, state_7510, state_7514, state_7518, state_751c,
        state_7520, state_7528, state_752c, state_7558, state_7568, state_756c;
    uint32_t repeat;
    uint8_t source; /* 0 call entry, 1 dispatch */
    uint8_t pad[3];
} CardMgrTraceEntry;

typedef struct SregTraceEntry {
    uint64_t seq;
    uint32_t tcb, func, ra, sp;
    uint32_t s[8];
    uint32_t prev_s[4];
    uint32_t a0, a1, a2, a3;
    uint32_t stack10, stack14, stack18, stack1c, stack20, stack28, stack40;
    uint32_t task_ptr, task_state, task_mode, task_submode;
    uint32_t frame;
    uint8_t reason; /* 4 callee-saved registers unchanged since this TCB's last record, 6 changed */
    uint8_t pad[3];
} SregTraceEntry;

typedef struct SregLastEntry {
    uint32_t tcb;
    uint32_t s[8];
    int valid;
} SregLastEntry;

typedef struct CycWatchEntry {
    uint32_t hit_index, pc;
    uint64_t psx_cycle_count;
} CycWatchEntry;

typedef struct PcProbeSlot {
    uint32_t pc; /* physical */
    uint64_t count;
    uint32_t last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame;
    uint32_t t0_zero, t0_nonzero;
} PcProbeSlot;

typedef struct PcProbeSample {
    uint32_t pc, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
} PcProbeSample;

typedef struct FnStackFrame {
    uint32_t func_addr, ra;
    uint64_t entry_seq;
} FnStackFrame;

typedef struct FnEntryEntry {
    uint64_t seq;
    uint64_t paired_exit_seq; /* 0 until the matching exit is recorded */
    uint32_t func_addr, ra, a0, a1, a2, a3, t1, s0, s1, s2, s3, depth, frame;
} FnEntryEntry;

typedef struct FnExitEntry {
    uint64_t seq, entry_seq;
    uint32_t func_addr, v0, v1, depth, frame, pad;
} FnExitEntry;

typedef struct CallFocusEntry {
    uint64_t seq;
    uint32_t func_addr, ra, pc, frame, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3;
    uint32_t stk10, stk14, stk18, stk20, stk40;
    /* Fields of the guest object the function works on, named by byte
     * offset (zero when no object applies). */
    uint32_t obj, obj_10, obj_14, obj_18, obj_30, obj_30_0, obj_30_1, obj_34, obj_35, obj_36, obj_37, obj_38,
        obj_3c, obj_40, obj_44, obj_45, obj_46, obj_49, obj_4a, obj_50, obj_e0, obj_e3, obj_e4, obj_e5, obj_e6,
        obj_e8, obj_e9, obj_ea;
} CallFocusEntry;

typedef enum EvCBTag { EVCB_TAG_ENTRY = 0, EVCB_TAG_EXIT = 1 } EvCBTag;

/* One 28-byte kernel event control block. */
typedef struct EvCBRec {
    uint32_t cls, status, spec, mode, fhandler, pad1, pad2;
} EvCBRec;

typedef struct EvCBSnapshot {
    uint64_t seq, fn_entry_seq;
    uint8_t tag; /* EvCBTag */
    uint8_t pad[3];
    uint32_t evcb_base, evcb_total_bytes, entry_count, a0, a1, v0, counter_7514, flag_755A, flag_75C0, frame;
    EvCBRec entries[32];
} EvCBSnapshot;

/* ---- ring sizes ---- */
#define PSX_DISPATCH_RING_SIZE 65536
#define PSX_DISPATCH_UNIQUE_SLOTS 4096
#define PSX_CE_RING_SIZE 512
#define PSX_BIOSCALL_RING_SIZE 65536
#define PSX_BIOSCALL_UNIQUE_SLOTS 2048
#define PSX_CHAIN_TRACE_SIZE 65536
#define PSX_CARD_MGR_TRACE_SIZE 65536
#define PSX_SREG_TRACE_SIZE 262144
#define PSX_SREG_LAST_SLOTS 32
#define PSX_CYC_WATCH_RING_SIZE 1024
#define PSX_PC_PROBE_SLOTS 16
#define PSX_PC_PROBE_SAMPLES 64
#define PSX_FN_STACK_FRAMES 4096
#define PSX_FN_ENTRY_RING_SIZE 262144
#define PSX_FN_EXIT_RING_SIZE 262144
#define PSX_CALL_FOCUS_RING_SIZE 1048576
#define PSX_EVCB_RING_SIZE 4096

/* ---- shared words of the call-entry hook ---- */
extern volatile uint32_t g_psx_last_fn_entry;
extern uint32_t g_psx_recent_fn[64];
extern uint32_t g_psx_recent_fn_i;
/* The native stack guard's trip: function, stack base, reservation bottom,
 * stack pointer, KiB in use and frame. */
extern uint32_t g_psx_recursion_func;
extern uint64_t g_ce_trip_base, g_ce_trip_dealloc, g_ce_trip_sp;
extern uint32_t g_ce_trip_kb, g_ce_trip_frame;

/* The native stack in use at the caller, in KiB from the base of the stack
 * it runs on (a guest fiber's or the thread's); 0 when that is unknown. */
uint32_t psx_native_stack_used_kb(void);

/* ---- rings allocated at debug-server start (null until then) ---- */
extern FnEntryEntry* s_fn_entry;
extern FnExitEntry* s_fn_exit;
extern CallFocusEntry* s_call_focus;
extern EvCBSnapshot* s_evcb_ring;

/* ---- call-entry hook: the first statement of every generated body ---- */

/* In order: nothing while the verifier replays; the recent-function ring
 * and the two native stack guards; then, only once something armed them,
 * the per-frame profile (even while FMV-quiet) and, unless
 * FMV-quiet, the cycle watch, the card-manager trace, this title's
 * register, call-focus and filtered entry traces. */
/* The out-of-line copy handed to native overlay libraries. */
void debug_server_log_call_entry_fn(uint32_t func_addr);
/* Has no caller; does nothing. */
void debug_server_log_call_entry_cpu(uint32_t func_addr, CPUState* cpu);

/* The synthetic recursion test: once armed, the next call entry recurses
 * through the call-entry hook with 0x8000DEAD until a stack guard stops the
 * program. */
extern int s_synth_recurse_armed;
void debug_server_synth_recurse_arm(void);
void psx_synth_recurse(int n);

/* The call-entry profile: one CeSum per presented frame. */
extern CeSum s_ce[PSX_CE_RING_SIZE];
extern uint64_t s_ce_seq;
/* Writes the profile as one JSON object into out (never more than cap
 * bytes, NUL included); returns the length written. */
int ce_profile_json(char* out, int cap);

extern uint64_t s_fn_direct_seen, s_fn_direct_no_cpu, s_fn_direct_filtered;

/* Callee-saved registers at entry of this title's traced functions, per
 * guest thread. */
extern SregTraceEntry s_sreg_trace[PSX_SREG_TRACE_SIZE];
extern uint64_t s_sreg_trace_seq;
extern SregLastEntry s_sreg_last[PSX_SREG_LAST_SLOTS];
extern uint64_t s_call_focus_seq;

/* Function tracing (set by the debug server): entry and exit records only
 * while active, and only for functions in [filter_lo, filter_hi). */
extern int s_fn_trace_active;
extern uint32_t s_fn_trace_filter_lo, s_fn_trace_filter_hi;
extern uint64_t s_fn_entry_seq, s_fn_exit_seq;
/* The shadow call stack kept by the dispatch hook. */
extern FnStackFrame s_fn_stack[PSX_FN_STACK_FRAMES];
extern int s_fn_stack_top;
extern uint32_t s_fn_prev_ra;
extern uint64_t s_fn_stack_overflows, s_fn_tail_calls;

/* ---- dispatch hook ---- */

/* This BIOS's memory-card manager: source 0 call entry, 1 dispatch. */
extern CardMgrTraceEntry s_card_mgr_trace[PSX_CARD_MGR_TRACE_SIZE];
extern uint64_t s_card_mgr_trace_seq;
void card_mgr_trace_record(uint32_t func_addr, uint8_t source);

extern BiosCallEntry s_bioscall_ring[PSX_BIOSCALL_RING_SIZE];
extern uint64_t s_bioscall_seq;
extern BiosCallUnique s_bioscall_unique[PSX_BIOSCALL_UNIQUE_SLOTS];
extern uint32_t s_bioscall_unique_count;
/* Kernel event functions are recorded as B0 calls while armed. */
extern int g_event_hook_armed;
void psx_bioscall_record(uint32_t table_base, uint32_t index, uint32_t func_ptr, uint32_t a0, uint32_t a1,
                         uint32_t a2, uint32_t a3, uint32_t ra);

extern uint64_t s_evcb_ring_seq, s_evcb_ring_entry_count, s_evcb_ring_exit_count, s_evcb_unwound_count;
extern int s_evcb_pending_active;
void evcb_snapshot_capture(EvCBTag tag, uint64_t fn_entry_seq);

extern ChainTraceEntry s_chain_trace[PSX_CHAIN_TRACE_SIZE];
extern uint64_t s_chain_trace_seq;

extern uint32_t s_dispatch_ring[PSX_DISPATCH_RING_SIZE];
extern uint64_t s_dispatch_seq;
extern uint32_t s_dispatch_unique[PSX_DISPATCH_UNIQUE_SLOTS];
extern uint32_t s_dispatch_unique_count;
/* 1 when the target is in the unique set. */
int dispatch_trace_contains(uint32_t func_addr);
uint64_t crash_trace_dispatch_seq_get(void);
/* The target in slot index & 0xFFFF. */
uint32_t crash_trace_dispatch_ring_get(uint64_t index);

/* ---- block-leader hook ---- */

/* The cycle watch: without an end address every arrival at the anchor
 * block records its absolute cycle count; with one, an arrival at the
 * anchor opens a region and the next arrival at the end records the cycles
 * since. Disarms itself at max_hits (1-1024). */
extern int s_cyc_watch_armed;
extern uint32_t s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw, s_cyc_watch_end_phys;
extern int s_cyc_watch_in_region;
extern uint64_t s_cyc_watch_region_start;
extern uint32_t s_cyc_watch_max_hits, s_cyc_watch_hits;
extern uint32_t s_cyc_watch_last_phys;
extern uint64_t s_cyc_watch_last_cycle;
extern CycWatchEntry s_cyc_watch_ring[PSX_CYC_WATCH_RING_SIZE];
/* Disarms, stores the new settings, clears the hits and the ring, arms. */
void cyc_watch_arm(uint32_t anchor, uint32_t end, uint32_t max_hits);
/* Disarms and clears everything but the maximum. */
void cyc_watch_clear(void);

/* PC probes (armed by the debug server): up to 16 physical addresses. */
extern int s_pc_probe_armed;
extern int s_pc_probe_n;
extern PcProbeSlot s_pc_probe[PSX_PC_PROBE_SLOTS];
extern int s_pc_probe_sample_max, s_pc_probe_sample_n;
extern PcProbeSample s_pc_probe_samples[PSX_PC_PROBE_SAMPLES];

/* The interpreter's dirty break: 1 (and disarmed) when armed and
 * lo <= target < hi. */
extern int s_dirty_break_active;
extern uint32_t s_dirty_break_lo, s_dirty_break_hi;
extern uint64_t s_dirty_break_hits;
extern uint32_t s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a0, s_dirty_break_a1, s_dirty_break_a2,
    s_dirty_break_a3, s_dirty_break_sp, s_dirty_break_frame;
int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* cpu);
/* The dirty break's latch: when armed and target lies in [lo, hi), disarms,
 * counts the hit and captures target, ra, a0-a3, sp and the frame; 1 then.
 * Pauses nothing. */
int debug_dirty_break_latch_step(uint32_t target, const CPUState* cpu);
/* Pausing is not implemented: returns at once. */
void debug_server_wait_if_paused(void);

/* The load/store verifier's check at every block leader. */
void ls_at_leader(uint32_t leader_phys, CPUState* cpu);

/* Tests: clears every ring, counter and switch of the hooks and forgets
 * their cached environment answers; the hooks' records are armed (the tests
 * drive the hooks directly). */
void debug_hooks_reset_for_tests(void);

/* The records the dispatch and call-entry hooks keep only on request: the
 * memory-card manager trace, the register-snapshot trace, the call focus
 * ring, the BIOS call ring, the kernel event snapshots, the memory-card
 * chain trace, the set of distinct dispatch targets, the call-entry
 * profile and counts, and the core's dispatch tail and stack-domain ring.
 * The dispatch ring and the recent-function ring, which the crash report
 * prints, always run. Unarmed, a hook tests one flag for all of them. They
 * are armed by PSX_DIAG_RECORDS (anything but empty or "0", read once) or
 * by the first debug command that reads one of them, whose reply then says
 * "armed":false; 1 while armed. */
int debug_server_records_armed(void);
/* Arms (on != 0) or disarms them. */
void debug_server_records_arm(int on);
/* For a command that reads an on-request record: arms the records and gives
 * the reply's "\"armed\":false," when they were not armed until this
 * request (the record starts now), else "". */
const char* debug_server_records_arm_note(void);

/* Allocates (zeroed; untouched pages stay uncommitted) the rings that exist
 * only once the debug server has started, and switches the interpreter's
 * flow log on. Until then their pointers are
 * null and their hooks record nothing. A second call changes nothing.
 * Returns 1 when every ring is allocated, 0 when one could not be (its
 * pointer stays null). */
int debug_server_rings_start(void);

#ifdef __cplusplus
}
#endif

#endif
