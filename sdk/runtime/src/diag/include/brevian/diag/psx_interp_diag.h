/* The interpreter's diagnostics: the crossing probe (its watch list, its
 * events and rings, its trip wire and report), the per-frame site counters
 * and the interpreter's logs. Main thread only. */
#ifndef PSX_INTERP_DIAG_H
#define PSX_INTERP_DIAG_H

#include <stdint.h>
#include <stddef.h>
#include <string.h>

#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_interp_watch.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XPROBE_WATCH_MAX 32

/* Replaces the watch list with the addresses in spec: unsigned numbers (0x
 * hexadecimal, a leading 0 octal, otherwise decimal) separated by spaces,
 * tabs, commas or semicolons; unreadable tokens are skipped, at most 32
 * are kept, each as its physical address. Returns the count. Until a first
 * call the list comes from PSX_XPROBE_WATCH, read at the first query. */
int dirty_ram_xprobe_watch_set(const char* spec);
/* 1 with *phys_out set when index names a watched address. */
int dirty_ram_xprobe_watch_get(int index, uint32_t* phys_out);
int dirty_ram_xprobe_watch_count(void);
/* 1 when t's physical address is watched. */
int g_xprobe_watch(uint32_t t);

/* ---- the crossing probe: the calls between interpreted and compiled code ----
 *
 * Off until armed: by dirty_ram_xprobe_arm, a non-empty watch list, or one
 * of PSX_XPROBE_FRAME_TRIP, PSX_XPROBE_STK_KB, PSX_XPROBE_WARMUP and
 * PSX_XPROBE_WATCH set when the program starts. While on, the interpreter
 * reports every JAL and JALR it makes and, for a watched target, the
 * call's result; the overlay loader's notes of watched calls come in too.
 *
 * Event ops: 0 JAL, 1 JALR, 2 JR, 3 J, 4 DD, 5 BR, 6 RES (a result; its
 * site is the result kind, XPROBE_RES_* of brevian/core/psx_xprobe_note.h,
 * or 20 + phase for the loader's notes). Calls have site 0. */
#define XPROBE_DETAIL_RING 16384u
#define XPROBE_SUMMARY_RING 512u
/* One event. stk_kb is the native stack in use; depth the mixed depth
 * (g_mixed_depth) capped at 0xFFFF. */
typedef struct XDetail {
    uint32_t frame;
    uint64_t cycle;
    uint32_t src_pc, target, ds_insn, sp, ra, stk_kb, istat, imask;
    uint16_t depth;
    uint8_t op, site;
} XDetail;
/* One frame's summary: events, calls to 0x8001A954, the largest mixed depth
 * and native stack (KiB), and the cycles from its first event to its last. */
typedef struct XSum {
    uint32_t frame, crossings, a954;
    int32_t depth_max;
    uint32_t stk_max_kb;
    uint64_t cyc_advanced;
} XSum;
/* Record k at slot k mod the ring's size; the counters are the totals. */
extern XDetail g_xdet[XPROBE_DETAIL_RING];
extern XSum g_xsum[XPROBE_SUMMARY_RING];
extern uint64_t g_xdet_seq, g_xsum_seq;

/* One event (see above). A new frame first files the previous frame's
 * summary. Once armed with a trip, the first event from the warm-up frame
 * on whose frame has more events than frame_trip (when > 0) or whose native
 * stack is above stk_kb KiB (when > 0) ends the run with psx_fatal_halt. */
void xprobe_event(uint32_t src_pc, uint8_t op, uint8_t site, uint32_t target, uint32_t ds_insn, uint32_t sp,
                  uint32_t ra);
/* Switches the probe on with these trips (0: none) and clears a trip seen. */
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup);
/* The probe's state as a JSON object (the current frame's summary filed
 * first); returns the length written (at most cap - 1). */
int dirty_ram_xprobe_json(char* out, int cap);
/* Reads the probe's environment variables and switches the probe on when
 * one asks for it (done at start-up, when the library registers). */
void xprobe_init_from_env(void);
/* The hooks the core calls, set at start-up. */
void xprobe_interp_call(const CPUState* cpu, uint32_t pc, uint8_t op, uint32_t target, uint32_t ds_insn);
void xprobe_interp_result(const CPUState* cpu, uint32_t pc, uint32_t target, uint8_t site);
void xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t ra, uint8_t phase);
/* Tests: the probe off, its rings, trips and depth cleared. */
void xprobe_reset_for_tests(void);

/* Per-frame entry counts at two of the title's interpreter entry points. */
#define SITE_RING 32
typedef struct SiteEntry {
    uint32_t frame, count;
    uint64_t cycle;
} SiteEntry;
typedef struct SiteRec {
    SiteEntry ring[SITE_RING]; /* finished frames, at seq & 31 */
    uint64_t seq;
    uint32_t cur;        /* entries in the frame being counted */
    uint32_t last_frame; /* the frame being counted (0xFFFFFFFF: none yet) */
    uint32_t maxf;       /* the most entries seen in one frame */
} SiteRec;
extern SiteRec g_site_interp, g_site_dd954, g_site_dd264;
/* An interpreter entry at addr (any segment), counted when it is one of
 * the two sites. */
void interp_diag_site_entry(uint32_t addr);
/* One site as a JSON member ("  \"name\": {...},\n"), its history cut
 * where fewer than 96 bytes remain; the length written (at most cap - 1). */
int site_json(char* out, int cap, const char* name, const SiteRec* r);
/* The three sites' members, one after the other. */
int dirty_ram_re954_json(char* out, int cap);

/* ---- the interpreter's logs (rings: record k at slot k mod size, carrying
 * k in its seq field; the counters are the totals ever written) ---- */
typedef struct DirtyRamInsnLogEntry {
    uint64_t seq;
    uint32_t pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0,
        k1, current_tcb, task_ptr, task_mode, task_submode, frame;
    uint8_t transferred;
    uint8_t marker; /* 1: an event marker, whose fields past those it records are read as 0 */
    uint8_t pad[2];
} DirtyRamInsnLogEntry;
typedef struct DirtyRamBlockLogEntry {
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
} DirtyRamBlockLogEntry;
typedef struct DirtyRamFlowLogEntry {
    uint64_t seq;
    uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
} DirtyRamFlowLogEntry;
#ifdef __cplusplus
static_assert(offsetof(DirtyRamFlowLogEntry, a3) == offsetof(DirtyRamFlowLogEntry, a0) + 12,
              "the flow log copies a0-a3 as one block");
#endif
/* Entry statistics per interpreter entry address. */
typedef struct DirtyRamPcEntry {
    uint32_t pc;
    uint64_t hits, insns, entry_hits;
    uint32_t occ_crc, occ_ok, last_ext_ra;
} DirtyRamPcEntry;
#define DIRTY_RAM_INSN_LOG_SIZE 65536u
#define DIRTY_RAM_BLOCK_LOG_SIZE 4194304u
#define DIRTY_RAM_FLOW_LOG_SIZE 65536u
#define DIRTY_RAM_PC_TABLE_SLOTS 262144u
#define DIRTY_RAM_PC_TABLE_PROBES 128u
extern DirtyRamInsnLogEntry g_dirty_ram_insn_log[DIRTY_RAM_INSN_LOG_SIZE];
extern DirtyRamBlockLogEntry g_dirty_ram_block_log[DIRTY_RAM_BLOCK_LOG_SIZE];
extern DirtyRamFlowLogEntry g_dirty_ram_flow_log[DIRTY_RAM_FLOW_LOG_SIZE];
extern uint64_t g_dirty_ram_insn_log_seq, g_dirty_ram_block_log_seq, g_dirty_ram_flow_log_seq;
extern DirtyRamPcEntry g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SLOTS];
extern int g_insn_log_frozen;

/* The exact rule: the log is not frozen and phys lies in 0xA0-0xBF,
 * 0x5C0-0x61F, 0x1E00-0x1FFF, 0xE0000-0xEFFFF or [g_insn_gate_lo,
 * g_insn_gate_hi). */
int dirty_ram_insn_log_logged(uint32_t phys);
/* One instruction-log record of the instruction at pc when the exact rule
 * takes it (nothing otherwise): before_s0 is s0 before it ran; the rest is taken from cpu (after it ran), the current TCB
 * and the task words through guarded reads. */
void dirty_ram_insn_log_record(const CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t next_pc, uint32_t target,
                               uint32_t before_s0, int transferred);
/* One block-log record per interpreter entry at target. */
void dirty_ram_block_log_record(const CPUState* cpu, uint32_t target);
/* The flow log records once the debug server has started (set by
 * debug_server_rings_start): a record per taken transfer costs the
 * interpreter's tight loops too much to keep it on in plain play. */
extern int g_dirty_ram_flow_log_on;
/* One flow-log record per transfer from pc to target that stays in the
 * interpreter (nothing while the log is off or once the instruction log
 * froze). */
static inline void dirty_ram_flow_log_record(const CPUState* cpu, uint32_t pc, uint32_t target) {
    if (__builtin_expect(!g_dirty_ram_flow_log_on, 1) || g_insn_log_frozen) return;
    const uint64_t seq = g_dirty_ram_flow_log_seq++;
    DirtyRamFlowLogEntry* e = &g_dirty_ram_flow_log[seq & (DIRTY_RAM_FLOW_LOG_SIZE - 1)];
    const uint32_t* r = cpu->gpr;
    e->seq = seq;
    e->pc = pc;
    e->target = target;
    e->ra = r[31];
    memcpy(&e->a0, &r[4], 4 * sizeof(uint32_t)); /* a0-a3 in one move */
    e->sp = r[29];
    e->frame = (uint32_t)s_frame_count;
}
/* An event marker in the instruction log (unless frozen): pc = addr,
 * target = tag, the frame and transferred = kind - 56. Only those fields
 * (and seq and marker) are written; readers take the entry through
 * dirty_ram_insn_log_view. */
void dirty_ram_log_marker(uint32_t addr, uint32_t tag, int kind);
/* A ring entry as it reads: a marker's unwritten fields as 0. */
DirtyRamInsnLogEntry dirty_ram_insn_log_view(const DirtyRamInsnLogEntry* e);
/* Entry statistics: hits + 1 at addr's slot and, for a fresh entry (not
 * the address the previous entry left to), entry_hits + 1 and ra. Returns
 * the slot (to add the instructions run at the end of the entry), or null
 * when the probe found no slot. */
DirtyRamPcEntry* dirty_ram_pc_table_enter(uint32_t addr, int fresh, uint32_t ra);
/* The block log for the crash report: the total, and record seq's fields
 * (1) while the log still holds it (0 otherwise; null pointers skipped). */
uint64_t dirty_ram_block_log_seq(void);
int dirty_ram_block_log_get(uint64_t seq, uint32_t* target, uint32_t* ra, uint32_t* a0, uint32_t* a1,
                            uint32_t* frame);
/* Tests: empties the three logs and the entry statistics. */
void dirty_ram_logs_reset_for_tests(void);
/* Tests: forgets the list, the site counts and the environment answer. */
void interp_diag_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
