/* The interpreter's diagnostics: the crossing probe's watch list. Main
 * thread only. */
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
