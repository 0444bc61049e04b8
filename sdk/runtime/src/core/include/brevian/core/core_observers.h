/* What the machine core and the devices tell the layers above them, and ask
 * them: the diagnostic hooks (verifiers, traces, loggers, the debug server's
 * poll, the crash report, the self-check) and the session questions (netplay,
 * rewind, save states).
 *
 * Two tables of function pointers, null until a library above registers into
 * them (brevian_diag, brevian_netplay and brevian_savestate do so before main
 * runs). Every call goes through one of the inline callers below: a null
 * check, then the call; with nothing registered a question gets the answer of
 * a machine without that part (no session runs, no trace is armed, nothing to
 * replay). The words the hot paths test first (the verifier and shard modes,
 * the block-leader arms, the flow log switch) live here too, so a hook that
 * has nothing to do still costs one flag test.
 *
 * Everything here runs on the emulation thread and takes no locks. */
#ifndef PSX_CORE_OBSERVERS_H
#define PSX_CORE_OBSERVERS_H

#include <stddef.h>
#include <stdint.h>

#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_debug_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads one guest word for a trace; ctx is the caller's (the CPU record for
 * the core). */
typedef uint32_t (*psx_read_word_fn)(void* ctx, uint32_t addr);

typedef struct CoreDiagObservers {
    /* Load/store verifier: a recorded load (replay) or the real value
     * (record), a store, the entry of an exception. */
    uint32_t (*ls_read)(uint32_t addr, int size, uint32_t real_val);
    void (*ls_write)(uint32_t addr, int size, uint32_t val);
    void (*ls_exception_entry)(void);
    /* The per-function verifier around a recompiled program function. */
    void (*lsf_enter)(uint32_t entry_pc, CPUState* cpu);
    void (*lsf_exit)(uint32_t entry_pc, CPUState* cpu, int handled);
    /* Data-shard recording. */
    void (*ds_read)(uint32_t addr, int size);
    void (*ds_write)(uint32_t addr, int size);
    void (*ds_dma_write)(uint32_t addr, int size);
    void (*ds_thread_switch)(void);
    /* Parity and device-event traces. */
    int (*parity_armed)(void);
    int (*parity_frozen)(void);
    void (*parity_note_write)(uint32_t addr, uint32_t width, uint32_t writer_pc);
    void (*parity_record)(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target, psx_read_word_fn read_word,
                          void* ctx);
    void (*device_note)(uint32_t source, uint32_t detail);
    /* The debug server's memory and I/O access traces. */
    int (*read_watch_active)(void);
    void (*write_check)(uint32_t phys, uint32_t old_val, uint32_t new_val, uint8_t width);
    int (*write_words)(uint32_t off, const uint8_t* src, uint32_t n);
    int (*write_words_down)(uint32_t off, const uint8_t* src, uint32_t n, const uint32_t* pcs);
    void (*mmio_write)(uint32_t addr, uint32_t val, uint8_t width);
    void (*mmio_read)(uint32_t addr, uint32_t val, uint8_t width);
    void (*ram_read_watch)(uint32_t phys, uint32_t val);
    /* Control flow: every generated body's entry, a block leader, a
     * dispatch; the debug server's break latch, pause and poll. */
    void (*call_entry)(uint32_t func_addr);
    void (*cyc_observe)(uint32_t block_leader_phys);
    void (*trace_dispatch)(uint32_t func_addr);
    int (*dirty_break_maybe_pause)(uint32_t target, CPUState* cpu);
    void (*wait_if_paused)(void);
    void (*poll)(void);
    /* The interpreter's logs: an instruction, an entry, a transfer that
     * stays in the interpreter, the entry statistics (the counter that takes
     * the instructions run, or null), an entry site. */
    void (*insn_log)(const CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t next_pc, uint32_t target,
                     uint32_t before_s0, int transferred);
    void (*block_log)(const CPUState* cpu, uint32_t target);
    void (*flow_log)(const CPUState* cpu, uint32_t pc, uint32_t target);
    uint64_t* (*pc_stats_enter)(uint32_t addr, int fresh, uint32_t ra);
    void (*site_entry)(uint32_t addr);
    /* Event rings and loggers. */
    void (*event_record)(uint16_t kind, uint8_t detail, uint32_t aux);
    void (*restore_event)(int kind, uint32_t target_pc, int jmp_val);
    void (*thread_event)(int kind, CPUState* cpu, uint32_t current_tcb, uint32_t target_tcb, uint32_t target_pc);
    void (*sio_write)(uint32_t addr, uint32_t value, uint8_t width);
    void (*unknown_dispatch)(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
    /* The crash report: the dump, the recorded exit origin, the dispatch
     * ring it prints. */
    void (*crash_dump)(const char* reason, void* seh_info);
    void (*set_exit_origin)(const char* origin);
    uint64_t (*dispatch_seq)(void);
    uint32_t (*dispatch_ring)(uint64_t index);
    /* The rollback determinism self-check. */
    int (*selfcheck_enabled)(void);
    void (*selfcheck_poll)(CPUState* cpu, uint32_t resume_pc);
    /* The overlay loader's shadow check (the bus recorder and its replay),
     * the interpreter's dispatch markers and the data-shard folder. */
    int (*ls_shadow_record_begin)(void);
    int (*ls_shadow_record_end)(uint32_t* ops, int* saw_exception);
    int (*ls_shadow_replay_begin)(void);
    int (*ls_shadow_replay_end)(uint32_t* ops, int* mismatch_kind, uint32_t* pc, uint32_t* addr, uint32_t* expected,
                                uint32_t* actual);
    void (*ls_shadow_abort)(void);
    void (*log_marker)(uint32_t addr, uint32_t tag, int kind);
    void (*ds_init)(const char* cache_dir, const char* game_id);
} CoreDiagObservers;

typedef struct CoreSessionObservers {
    /* Netplay. */
    int (*netplay_active)(void);
    int (*netplay_is_resimulating)(void);
    uint32_t (*netplay_sim_tick)(void);
    int (*netplay_cd_bisect_active)(void);
    int (*netplay_diag_snapshot)(char* arch_out, size_t arch_cap, int* max_players_out, int* player_count_out);
    void (*netplay_poll_snap)(CPUState* cpu, uint32_t resume_pc);
    int (*rb_recover_null_pc)(CPUState* cpu, uint32_t* out_pc);
    uint32_t (*rb_sticky_bb_pc)(void);
    /* Rewind. */
    void (*rewind_poll)(CPUState* cpu, uint32_t resume_pc);
    /* Save states: carries out a queued request (a load does not return). */
    void (*savestate_poll)(CPUState* cpu, uint32_t resume_pc);
} CoreSessionObservers;

extern CoreDiagObservers g_core_diag;
extern CoreSessionObservers g_core_session;

/* What text translation hears: every dispatch of guest code (the CPU record
 * and the target), after the mod hooks and before the parity trace. */
typedef struct CoreTextObservers {
    void (*dispatch)(CPUState* cpu, uint32_t target);
} CoreTextObservers;
extern CoreTextObservers g_core_text;

/* What the layer that learns from play hears: every guest address the
 * interpreter is entered at to run code no compiled body covers (once per
 * entry, never per instruction). Null: nothing is recorded, and the entry
 * costs one test of the pointer. */
typedef struct CoreInterpObservers {
    void (*entered)(uint32_t addr);
} CoreInterpObservers;
extern CoreInterpObservers g_core_interp;
static inline void core_interp_entered(uint32_t addr) {
    void (*const f)(uint32_t) = g_core_interp.entered;
    if (__builtin_expect(f != NULL, 0)) f(addr);
}

/* ---- the words the hot paths test first ---- */

/* Load/store verifier: 0 off, 1 recording, 2 replay; recording held off;
 * the block verifier's frame window is set; a function-verifier run. */
extern int g_ls_mode;
extern int g_ls_suppress_record;
extern int g_ls_window_on;
extern int s_lsf_active;
/* The per-function verifier's window is on: generated code calls
 * ls_func_enter and ls_func_exit only then. */
extern int g_lsf_window_on;
/* Data-shard recording. */
extern int g_ds_recording;
/* The cycle watch and the PC probes are armed. */
extern int s_cyc_watch_armed;
extern int s_pc_probe_armed;
/* The interpreter's flow log records (once the debug server has started). */
extern int g_dirty_ram_flow_log_on;

/* Native overlay code's pending-cycle flush (null when unset). */
extern void (*g_overlay_flush_pending_cycles)(void);

/* What the block-leader hook can act on: this title's draw-order fixes (a
 * range of leader addresses), the cycle watch, the PC probes and the block
 * and function verifiers. Every part of the block-leader observer that can
 * act must be armed by one of these flags or lie in the range. */
#define PSX_DRAW_ORDER_LEADER_LO 0x69CC4u
#define PSX_DRAW_ORDER_LEADER_HI 0x6AD08u
/* 0 when the block-leader observer can do nothing at phys: no cycle watch,
 * PC probe, function-verifier run or block-verifier window armed, and phys
 * outside the draw-order fixes. The interpreter asks it before every
 * instruction's observation, generated code at every block leader. */
static inline int debug_server_cyc_observe_wanted(uint32_t phys) {
    return (s_cyc_watch_armed | s_pc_probe_armed | s_lsf_active | g_ls_window_on) != 0 ||
           (phys & 0x1FFFFFFFu) - PSX_DRAW_ORDER_LEADER_LO <= PSX_DRAW_ORDER_LEADER_HI - PSX_DRAW_ORDER_LEADER_LO;
}
/* Notes that one of the interpreter's per-instruction diagnostics may now be
 * armed. While the note is clear the interpreter runs instructions without
 * them, testing only the note between instructions; whatever arms one while
 * guest code runs calls this (every debug command, the cycle watch, the PC
 * probes, the verifiers' windows and checks, the interpreter watches). The
 * interpreter clears the note once it finds nothing armed, and reads the
 * armed state afresh at every entry. */
void interp_diag_note_armed(void);

/* ---- callers ---- */

static inline void core_diag_cyc_observe(uint32_t block_leader_phys) {
    if (g_core_diag.cyc_observe) g_core_diag.cyc_observe(block_leader_phys);
}
/* Generated code's block-leader hook (the range test folds away for a
 * constant key). */
static inline void psx_leader_observe(uint32_t block_leader_phys) {
    if (debug_server_cyc_observe_wanted(block_leader_phys)) core_diag_cyc_observe(block_leader_phys);
}
/* The first statement of every generated body. */
static inline void debug_server_log_call_entry(uint32_t func_addr) {
    void (*const f)(uint32_t) = g_core_diag.call_entry;
    if (f) f(func_addr);
}

/* Generated code's per-function verifier hooks. */
static inline void ls_func_enter(uint32_t entry_pc, CPUState* cpu) {
    if (g_core_diag.lsf_enter) g_core_diag.lsf_enter(entry_pc, cpu);
}
static inline void ls_func_exit(uint32_t entry_pc, CPUState* cpu, int handled) {
    if (g_core_diag.lsf_exit) g_core_diag.lsf_exit(entry_pc, cpu, handled);
}

static inline uint32_t core_diag_ls_read(uint32_t addr, int size, uint32_t real_val) {
    return g_core_diag.ls_read ? g_core_diag.ls_read(addr, size, real_val) : real_val;
}
static inline void core_diag_ls_write(uint32_t addr, int size, uint32_t val) {
    if (g_core_diag.ls_write) g_core_diag.ls_write(addr, size, val);
}
static inline void core_diag_ls_exception_entry(void) {
    if (g_core_diag.ls_exception_entry) g_core_diag.ls_exception_entry();
}
static inline void core_diag_ds_read(uint32_t addr, int size) {
    if (g_core_diag.ds_read) g_core_diag.ds_read(addr, size);
}
static inline void core_diag_ds_write(uint32_t addr, int size) {
    if (g_core_diag.ds_write) g_core_diag.ds_write(addr, size);
}
static inline void core_diag_ds_dma_write(uint32_t addr, int size) {
    if (g_core_diag.ds_dma_write) g_core_diag.ds_dma_write(addr, size);
}
static inline void core_diag_ds_thread_switch(void) {
    if (g_core_diag.ds_thread_switch) g_core_diag.ds_thread_switch();
}
static inline int core_diag_parity_armed(void) { return g_core_diag.parity_armed ? g_core_diag.parity_armed() : 0; }
static inline int core_diag_parity_frozen(void) { return g_core_diag.parity_frozen ? g_core_diag.parity_frozen() : 0; }
static inline void core_diag_parity_note_write(uint32_t addr, uint32_t width, uint32_t writer_pc) {
    if (g_core_diag.parity_note_write) g_core_diag.parity_note_write(addr, width, writer_pc);
}
/* The parity trace's entry kinds the core records. */
#define PSX_PARITY_DISPATCH 0
#define PSX_PARITY_YIELD 3
static inline void core_diag_parity_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                                           psx_read_word_fn read_word, void* ctx) {
    if (g_core_diag.parity_record) g_core_diag.parity_record(kind, pc, ra, sp, target, read_word, ctx);
}
static inline void core_diag_device_note(uint32_t source, uint32_t detail) {
    if (g_core_diag.device_note) g_core_diag.device_note(source, detail);
}
static inline int core_diag_read_watch_active(void) {
    return g_core_diag.read_watch_active ? g_core_diag.read_watch_active() : 0;
}
static inline void core_diag_write_check(uint32_t phys, uint32_t old_val, uint32_t new_val, uint8_t width) {
    if (g_core_diag.write_check) g_core_diag.write_check(phys, old_val, new_val, width);
}
/* 1 when the observer took the words (or nothing observes single stores), 0
 * when the caller must store them one at a time. */
static inline int core_diag_write_words(uint32_t off, const uint8_t* src, uint32_t n) {
    return g_core_diag.write_words ? g_core_diag.write_words(off, src, n) : 1;
}
static inline int core_diag_write_words_down(uint32_t off, const uint8_t* src, uint32_t n, const uint32_t* pcs) {
    return g_core_diag.write_words_down ? g_core_diag.write_words_down(off, src, n, pcs) : 1;
}
static inline void core_diag_mmio_write(uint32_t addr, uint32_t val, uint8_t width) {
    if (g_core_diag.mmio_write) g_core_diag.mmio_write(addr, val, width);
}
static inline void core_diag_mmio_read(uint32_t addr, uint32_t val, uint8_t width) {
    if (g_core_diag.mmio_read) g_core_diag.mmio_read(addr, val, width);
}
static inline void core_diag_ram_read_watch(uint32_t phys, uint32_t val) {
    if (g_core_diag.ram_read_watch) g_core_diag.ram_read_watch(phys, val);
}
static inline void core_diag_trace_dispatch(uint32_t func_addr) {
    if (g_core_diag.trace_dispatch) g_core_diag.trace_dispatch(func_addr);
}
static inline int core_diag_dirty_break_maybe_pause(uint32_t target, CPUState* cpu) {
    return g_core_diag.dirty_break_maybe_pause ? g_core_diag.dirty_break_maybe_pause(target, cpu) : 0;
}
static inline void core_diag_wait_if_paused(void) {
    if (g_core_diag.wait_if_paused) g_core_diag.wait_if_paused();
}
/* The debug server's service point. */
static inline void core_diag_poll(void) {
    if (g_core_diag.poll) g_core_diag.poll();
}
static inline void core_diag_insn_log(const CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t next_pc,
                                      uint32_t target, uint32_t before_s0, int transferred) {
    if (g_core_diag.insn_log) g_core_diag.insn_log(cpu, pc, insn, next_pc, target, before_s0, transferred);
}
static inline void core_diag_block_log(const CPUState* cpu, uint32_t target) {
    if (g_core_diag.block_log) g_core_diag.block_log(cpu, target);
}
/* One flow-log record per transfer that stays in the interpreter, while the
 * log is on. */
static inline void core_diag_flow_log(const CPUState* cpu, uint32_t pc, uint32_t target) {
    if (__builtin_expect(!g_dirty_ram_flow_log_on, 1)) return;
    if (g_core_diag.flow_log) g_core_diag.flow_log(cpu, pc, target);
}
static inline uint64_t* core_diag_pc_stats_enter(uint32_t addr, int fresh, uint32_t ra) {
    return g_core_diag.pc_stats_enter ? g_core_diag.pc_stats_enter(addr, fresh, ra) : NULL;
}
static inline void core_diag_site_entry(uint32_t addr) {
    if (g_core_diag.site_entry) g_core_diag.site_entry(addr);
}
/* The IRQ and DMA event ring. Kinds 1 to 10: IRQ_DELIVER, IRQ_GATE,
 * ISTAT_RAISE, ISTAT_CHANGE, DMA_KICK, DMA_DONE, MODE (not recorded),
 * DMA_SCHED, ENQ, DEQ. */
static inline void core_diag_event_record_aux(uint16_t kind, uint8_t detail, uint32_t aux) {
    if (g_core_diag.event_record) g_core_diag.event_record(kind, detail, aux);
}
static inline void core_diag_event_record(uint16_t kind, uint8_t detail) {
    core_diag_event_record_aux(kind, detail, 0);
}
static inline void core_diag_restore_event(int kind, uint32_t target_pc, int jmp_val) {
    if (g_core_diag.restore_event) g_core_diag.restore_event(kind, target_pc, jmp_val);
}
static inline void core_diag_thread_event(int kind, CPUState* cpu, uint32_t current_tcb, uint32_t target_tcb,
                                          uint32_t target_pc) {
    if (g_core_diag.thread_event) g_core_diag.thread_event(kind, cpu, current_tcb, target_tcb, target_pc);
}
static inline void core_diag_sio_write(uint32_t addr, uint32_t value, uint8_t width) {
    if (g_core_diag.sio_write) g_core_diag.sio_write(addr, value, width);
}
static inline void core_diag_unknown_dispatch(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
    if (g_core_diag.unknown_dispatch) g_core_diag.unknown_dispatch(addr, phys, ra, a0, a1);
}
static inline void core_diag_crash_dump(const char* reason, void* seh_info) {
    if (g_core_diag.crash_dump) g_core_diag.crash_dump(reason, seh_info);
}
static inline void core_diag_set_exit_origin(const char* origin) {
    if (g_core_diag.set_exit_origin) g_core_diag.set_exit_origin(origin);
}
static inline uint64_t core_diag_dispatch_seq(void) { return g_core_diag.dispatch_seq ? g_core_diag.dispatch_seq() : 0; }
static inline uint32_t core_diag_dispatch_ring(uint64_t index) {
    return g_core_diag.dispatch_ring ? g_core_diag.dispatch_ring(index) : 0;
}
static inline int core_diag_selfcheck_enabled(void) {
    return g_core_diag.selfcheck_enabled ? g_core_diag.selfcheck_enabled() : 0;
}
static inline void core_diag_selfcheck_poll(CPUState* cpu, uint32_t resume_pc) {
    if (g_core_diag.selfcheck_poll) g_core_diag.selfcheck_poll(cpu, resume_pc);
}
static inline void core_text_dispatch(CPUState* cpu, uint32_t target) {
    if (g_core_text.dispatch) g_core_text.dispatch(cpu, target);
}

static inline int core_netplay_active(void) {
    return g_core_session.netplay_active ? g_core_session.netplay_active() : 0;
}
static inline int core_netplay_is_resimulating(void) {
    return g_core_session.netplay_is_resimulating ? g_core_session.netplay_is_resimulating() : 0;
}
static inline uint32_t core_netplay_sim_tick(void) {
    return g_core_session.netplay_sim_tick ? g_core_session.netplay_sim_tick() : 0;
}
static inline int core_netplay_cd_bisect_active(void) {
    return g_core_session.netplay_cd_bisect_active ? g_core_session.netplay_cd_bisect_active() : 0;
}
/* Without a netplay part: architecture "off", no players. */
int core_netplay_diag_snapshot(char* arch_out, size_t arch_cap, int* max_players_out, int* player_count_out);
static inline void core_netplay_poll_snap(CPUState* cpu, uint32_t resume_pc) {
    if (g_core_session.netplay_poll_snap) g_core_session.netplay_poll_snap(cpu, resume_pc);
}
static inline int core_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* out_pc) {
    return g_core_session.rb_recover_null_pc ? g_core_session.rb_recover_null_pc(cpu, out_pc) : 0;
}
static inline uint32_t core_netplay_rb_sticky_bb_pc(void) {
    return g_core_session.rb_sticky_bb_pc ? g_core_session.rb_sticky_bb_pc() : 0;
}
static inline void core_rewind_poll(CPUState* cpu, uint32_t resume_pc) {
    if (g_core_session.rewind_poll) g_core_session.rewind_poll(cpu, resume_pc);
}
static inline void core_savestate_poll(CPUState* cpu, uint32_t resume_pc) {
    if (g_core_session.savestate_poll) g_core_session.savestate_poll(cpu, resume_pc);
}

#ifdef __cplusplus
}
#endif

#endif
