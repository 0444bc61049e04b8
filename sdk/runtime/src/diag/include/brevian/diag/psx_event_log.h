/* Event loggers, the phase sampler and the freeze-dump exporters.
 *
 * The loggers record rare moments of the machine (context restores and
 * exception returns, guest thread switches, SIO register writes, dispatches
 * to addresses without code, probes) into static rings. The exporters write
 * the newest records of the diagnostic rings as JSON arrays into an open
 * file. Loggers and exporters run on the emulation thread; the phase sampler
 * runs on its own thread and only reads the emulation thread's words. */
#ifndef PSX_EVENT_LOG_H
#define PSX_EVENT_LOG_H

#include <stdint.h>
#include <stdio.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProbeTraceEntry {
    uint64_t seq;
    uint32_t pc, func, last_store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask, frame;
    uint8_t in_exception;
    uint8_t pad[3];
} ProbeTraceEntry;

/* kind: 1 restore_escape, 2 rfe_escape, 3 restore_resume, 4 rfe_resume. */
typedef struct RestoreTraceEntry {
    uint64_t seq;
    uint32_t kind, jmp_val, target_pc, cpu_pc, func, last_store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, s0,
        s1, sr, epc, istat, imask, frame;
    uint8_t in_exception;
    uint8_t pad[3];
} RestoreTraceEntry;

typedef struct ThreadTraceEntry {
    uint64_t seq;
    uint32_t kind, current_tcb, target_tcb, current_state, target_state, current_tcb_ptr, target_pc, func,
        last_store_pc, ra, sp, a0, a1, a2, a3, s0, s1, s2, s3, sr, epc;
    uint32_t saved_a0, saved_a1, saved_a2, saved_a3, saved_s0, saved_s1, saved_s2, saved_s3, saved_sp, saved_ra,
        saved_pc, saved_sr;
    uint32_t task_ptr, task_state, task_mode, task_submode, istat, imask, frame;
    uint8_t in_exception;
    uint8_t pad[3];
} ThreadTraceEntry;

typedef struct SioPcTraceEntry {
    uint64_t seq;
    uint32_t pc, func, addr, value, byte_seq;
    uint8_t width;
    uint8_t pad[3];
} SioPcTraceEntry;

typedef struct SioCtrlRegTraceEntry {
    uint64_t seq;
    uint32_t pc, func, value, byte_seq, cpu_pc, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask;
    uint8_t width, in_exception, counter_7514, pad;
} SioCtrlRegTraceEntry;

typedef struct UnknownDispatchEntry {
    uint64_t seq;
    uint32_t addr, phys, ra, a0, a1, frame, pad;
} UnknownDispatchEntry;

typedef struct UnknownUniqueEntry {
    uint32_t phys;
    uint64_t count;
} UnknownUniqueEntry;

#define PSX_PROBE_TRACE_SIZE 65536u
#define PSX_RESTORE_TRACE_SIZE 65536u
#define PSX_THREAD_TRACE_SIZE 65536u
#define PSX_SIO_PC_TRACE_SIZE 262144u
#define PSX_SIO_CTRL_TRACE_SIZE 65536u
#define PSX_UNKNOWN_RING_SIZE 65536u
#define PSX_UNKNOWN_UNIQUE_SLOTS 1024u

extern ProbeTraceEntry s_probe_trace[PSX_PROBE_TRACE_SIZE];
extern RestoreTraceEntry s_restore_trace[PSX_RESTORE_TRACE_SIZE];
extern ThreadTraceEntry s_thread_trace[PSX_THREAD_TRACE_SIZE];
extern SioPcTraceEntry s_sio_pc_trace[PSX_SIO_PC_TRACE_SIZE];
extern SioCtrlRegTraceEntry s_sio_ctrl_reg_trace[PSX_SIO_CTRL_TRACE_SIZE];
extern UnknownDispatchEntry s_unknown_ring[PSX_UNKNOWN_RING_SIZE];
extern UnknownUniqueEntry s_unknown_unique[PSX_UNKNOWN_UNIQUE_SLOTS];
extern uint64_t s_probe_trace_seq, s_restore_trace_seq, s_thread_trace_seq, s_sio_pc_trace_seq,
    s_sio_ctrl_reg_trace_seq, s_unknown_seq;
extern uint32_t s_unknown_unique_count;

/* ---- loggers ---- */
void debug_server_log_restore_event(int kind, uint32_t target_pc, int jmp_val);
/* Nothing without a cpu. */
void debug_server_log_thread_event(int kind, CPUState* cpu, uint32_t current_tcb, uint32_t target_tcb,
                                   uint32_t target_pc);
void debug_server_log_sio_write(uint32_t addr, uint32_t value, uint8_t width);
/* Nothing without a cpu. */
void debug_server_log_probe(uint32_t pc, CPUState* cpu);
void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
/* The record in slot seq & 0xFFFF, and the number ever written. */
UnknownDispatchEntry crash_trace_unknown_get(uint64_t seq);
uint64_t crash_trace_unknown_seq_get(void);
/* "unknown" for kinds without a name. */
const char* thread_event_name(uint32_t kind);

/* ---- store traces read by the exporters (allocated at debug-server start;
 * null until then) ---- */
typedef struct WriteTraceEntry {
    uint64_t seq;
    uint32_t addr, old_val, new_val, ra, func_addr, pc, cpu_pc, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3,
        s4, s5, frame;
    uint8_t width;
    int8_t dma_ch;
    uint8_t pad[2];
} WriteTraceEntry;
typedef struct WriteTraceAllEntry {
    uint64_t seq;
    uint32_t addr, new_val, pc, ra, frame;
    uint8_t w;
    uint8_t pad[3];
} WriteTraceAllEntry;
typedef struct WriteTraceTransEntry {
    uint64_t seq;
    uint32_t addr, old_val, new_val, pc, func_addr, ra, sp, s0, s1, s2, s3, stk20, stk40, frame;
    uint8_t width;
    uint8_t pad[3];
} WriteTraceTransEntry;
typedef struct CardTraceEntry {
    uint64_t seq;
    uint32_t phys, old_val, new_val, pc, cpu_pc, ra, func, frame;
    uint8_t width, in_exception;
} CardTraceEntry;
#define PSX_WTRACE_SIZE 262144u
#define PSX_WTRACE_BOOT_SIZE 262144u
#define PSX_WTRACE_ALL_SIZE 4194304u
#define PSX_WTRACE_TRANS_SIZE 1048576u
#define PSX_CARD_TRACE_SIZE 65536u
#define PSX_WTRACE_RANGES_MAX 64u
extern WriteTraceEntry* s_wtrace;
extern WriteTraceEntry* s_wtrace_boot;
/* The all-stores ring holds its records packed: record k (its seq) lives in
 * slot k mod PSX_WTRACE_ALL_SIZE, so the slot keeps no number of its own and
 * s_wtrace_all_seq is also the next slot. Readers take records through
 * wtrace_all_get. */
typedef struct WriteTraceAllSlot {
    uint32_t addr, new_val, pc, ra, frame, w;
} WriteTraceAllSlot;
extern WriteTraceAllSlot* s_wtrace_all;
extern WriteTraceTransEntry* s_wtrace_trans;
/* Sequence counters and head slots (the slot the next record goes to). */
extern uint64_t s_wtrace_seq, s_wtrace_all_seq, s_wtrace_trans_seq;
extern uint32_t s_wtrace_head, s_wtrace_trans_head;
/* Record k of the all-stores ring into *out; 0 when the ring is absent or no
 * longer (or not yet) holds record k. */
int wtrace_all_get(uint64_t k, WriteTraceAllEntry* out);
/* Empties the all-stores ring (numbering starts again at 0). */
void wtrace_all_clear(void);
/* The boot trace fills once: total counts every store in its range, count
 * the records kept (at most PSX_WTRACE_BOOT_SIZE). */
extern uint64_t s_wtrace_boot_total;
extern uint32_t s_wtrace_boot_count;
/* Stores into this title's memory-card variables (a static ring). */
extern CardTraceEntry s_card_trace[PSX_CARD_TRACE_SIZE];
extern uint64_t s_card_trace_seq;
/* Ranges steering the store traces, physical [lo, hi): up to 64 for the
 * ranged trace (first match records), one each for the boot and transition
 * traces (count 0: off). */
extern uint32_t s_wtrace_ranges[PSX_WTRACE_RANGES_MAX][2];
extern uint32_t s_wtrace_range_count;
extern uint32_t s_wtrace_boot_range[2], s_wtrace_boot_range_count;
extern uint32_t s_wtrace_trans_range[2], s_wtrace_trans_range_count;
/* Fills one ranged or boot store record from the bound CPU and the running
 * DMA transfer. */
void wtrace_fill_entry(WriteTraceEntry* e, uint64_t seq, uint32_t phys, uint32_t old_val, uint32_t new_val,
                       uint8_t width);
/* Allocates the four store traces (zeroed) as the debug server's start-up
 * does; a second call changes nothing. 1 when all are allocated. */
int debug_server_store_rings_start(void);
/* The debug server's start-up ranges: this title's 22 ranged-store ranges,
 * the boot and transition range 0x97420-0x9742F and the I/O read-trace
 * ranges of the SIO data port and the interrupt controller. */
void debug_server_trace_ranges_default(void);

/* ---- phase sampler ---- */
#define PSX_PHASE_BUCKETS 64u
#define PSX_PHOT_SLOTS 4096u
extern uint64_t s_phase_sec[PSX_PHASE_BUCKETS];
extern uint32_t s_phase_total[PSX_PHASE_BUCKETS], s_phase_interp[PSX_PHASE_BUCKETS],
    s_phase_native[PSX_PHASE_BUCKETS], s_phase_static[PSX_PHASE_BUCKETS], s_phase_gpu[PSX_PHASE_BUCKETS],
    s_phase_exc[PSX_PHASE_BUCKETS];
extern uint64_t s_phase_samples_all, s_phase_interp_all, s_phot_native_total, s_phot_static_total;
extern volatile uint32_t s_phot_addr[PSX_PHOT_SLOTS], s_phots_addr[PSX_PHOT_SLOTS];
extern volatile uint64_t s_phot_cnt[PSX_PHOT_SLOTS], s_phots_cnt[PSX_PHOT_SLOTS];
extern volatile uint64_t s_phot_drops, s_phots_drops;
/* The overlay loader's native address in progress (0 when none). */
extern volatile uint32_t g_overlay_native_addr;
/* Counts addr in a 4096-slot hot-address table; 0 is ignored; 16 probes,
 * then a drop. */
void phot_add_to(volatile uint32_t* ha, volatile uint64_t* hc, volatile uint64_t* drops, uint32_t addr);
/* Takes one sample at tick count ms (what the sampler thread does each
 * millisecond). */
void phase_sampler_sample(uint64_t tick_ms);
/* The sampler thread's body: a sample per millisecond, forever. */
uint32_t phase_sampler_main(void* arg);
/* Starts the sampler on a detached thread (once); 1 when it runs. */
int phase_sampler_start(void);

/* ---- freeze-dump exporters: one JSON array of at most max_count of the
 * newest records, oldest first; a null file does nothing; an empty or
 * unallocated ring writes "[]". ---- */
void debug_server_freeze_dump_wtrace_all_json(FILE* f, uint32_t max_count);
void debug_server_freeze_dump_wtrace_json(FILE* f, uint32_t max_count);
void debug_server_freeze_dump_frame_history_json(FILE* f, uint32_t max_count);
void debug_server_freeze_dump_sio_pc_json(FILE* f, uint32_t max_count);
void debug_server_freeze_dump_thread_trace_json(FILE* f, uint32_t max_count);
void debug_server_freeze_dump_restore_trace_json(FILE* f, uint32_t max_count);
void debug_server_freeze_dump_fn_entry_json(FILE* f, uint32_t max_count);
/* The interpreter's block log: the newest records whose slot still holds
 * their sequence; "[" and "]" even when nothing is held. */
void debug_server_freeze_dump_dirty_block_json(FILE* f, uint32_t max_count);

/* Tests: every logger ring, table and sampler counter back to zero. */
void event_log_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
