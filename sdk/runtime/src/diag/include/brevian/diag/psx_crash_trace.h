/* The fatal halt, the exit origin, the crash handlers and the last-run
 * report psx_last_run_report.json; the freeze heartbeat thread, its file
 * psx_freeze_heartbeat.json and freeze dumps with their dump policy. */
#ifndef PSX_CRASH_TRACE_H
#define PSX_CRASH_TRACE_H

#include <stddef.h>
#include <stdint.h>

#include "brevian/overlay/overlay_diag.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Null while healthy; the reason of the first fatal event once one happened. */
extern const char* volatile g_psx_fatal_reason;

/* Why the process is ending (a literal; null is ignored). Initially "unknown". */
void psx_crash_trace_set_exit_origin(const char* origin);
const char* psx_crash_trace_exit_origin(void);
/* Builds and writes the report. seh_info: null, or a PsxCrashSignalInfo. */
void psx_crash_trace_dump(const char* reason, void* seh_info);
/* The fatal halt of a program with the diagnostics (registered with
 * psx_fatal_halt_register): the crash report and the freeze dump once, then,
 * with PSX_FATAL_LINGER_S and a listening debug server, that many seconds of
 * post-mortem queries; exit code 1. */
[[noreturn]] void psx_crash_trace_fatal_halt(const char* reason);
/* SIGINT/SIGTERM/SIGHUP, SIGABRT, the fault signals and the normal-exit
 * handler. Call first thing, on the main thread. Returns 1. */
int psx_crash_trace_install_handlers(void);
/* Acts on a stored SIGINT, SIGTERM or SIGHUP like the quit command (exit
 * code 0, 1 after a fatal reason). Called from the debug server's poll. */
void psx_crash_trace_signal_poll(void);

/* What a fault handler hands to psx_crash_trace_dump. */
typedef struct PsxCrashSignalInfo {
    int sig;
    const void* siginfo;  /* siginfo_t */
    const void* context;  /* ucontext_t */
} PsxCrashSignalInfo;

/* ---- freeze heartbeat ---- */

/* One heartbeat sample. */
typedef struct HbRingEntry {
    uint64_t frame_count;
    uint64_t psx_cycle_count;
    uint64_t exc_reentry;
    uint64_t dirty_ram_insns;
    uint32_t current_func;
    uint32_t last_store_pc;
    uint32_t i_stat;
    uint16_t sio_stat, sio_ctrl;
    uint8_t in_exception;
    uint8_t mc_max_state;
    int64_t wall_clock;
    uint64_t tcp_stall_ms;
    uint16_t t1_count;
    uint64_t t1_irq_fired;
} HbRingEntry;

typedef struct FreezeDumpPolicy {
    uint32_t automatic_dumps;
    uint32_t failed_dumps;
    uint32_t suppressed_events;
    uint32_t healthy_ticks;
    uint32_t wedge_kind;
    uint32_t pending_kind;
    uint32_t ordinary_failed_attempts;
    uint32_t hard_failed_attempts;
    int32_t ordinary_slot_consumed;
    int32_t hard_slot_consumed;
    int32_t in_wedge;
} FreezeDumpPolicy;

/* Wedge kinds. */
enum {
    HB_WEDGE_NONE = 0,
    HB_WEDGE_HARD = 1,
    HB_WEDGE_REENTRY_STORM = 2,
    HB_WEDGE_SLOW_FRAMES = 3,
    HB_WEDGE_FATAL = 4,
    HB_WEDGE_SPIN = 5
};

/* Starts the heartbeat thread once (the calling thread is the main thread
 * whose stack dumps show). A non-empty label replaces "psx-runtime". */
void freeze_heartbeat_start(const char* backend_label);
void freeze_heartbeat_set_paused(int paused);
/* One dump of kind "fatal", once per process. */
void freeze_heartbeat_fatal_dump(const char* reason);
/* The debug server's poll calls this first on the emulation thread. */
void freeze_heartbeat_tick(void);

int freeze_dump_policy_observe(FreezeDumpPolicy* policy, uint32_t wedge_kind, int fatal_active);
void freeze_dump_policy_record_result(FreezeDumpPolicy* policy, int written);
/* 1 when "psx_freeze_dump_<backend>_<wall>_<sequence>.json" fits into out. */
int freeze_dump_format_path(char* out, size_t cap, const char* backend, long long wall, uint32_t sequence);
/* The kind of the window that ends at ring[newest]: the ring holds 64
 * samples, oldest = 19 slots before newest. */
uint32_t freeze_heartbeat_classify(const HbRingEntry* ring, uint32_t newest);
/* "hard_freeze", "reentry_storm", ..., "unknown" for other values. */
const char* freeze_wedge_kind_name(uint32_t kind);

/* Tests: the heartbeat period in milliseconds (default 100). */
void freeze_heartbeat_set_period_ms_for_tests(uint32_t ms);

/* Copies up to want bytes of guest RAM or scratchpad at vaddr into dst, no
 * device access and safe inside a signal handler; the count copied. */
uint32_t diag_peek_guest(uint32_t vaddr, uint8_t* dst, uint32_t want);

#ifdef __cplusplus
}
#endif

#endif
