/* Load/store shadow verifier: while compiled or native code runs, its bus
 * reads and writes are recorded; the same code is then re-run in the
 * interpreter from the saved CPU state, reads served from the record and
 * writes compared with it. Users: the overlay loader's shadow check, the
 * block verifier (every block leader inside a frame window) and the
 * per-function verifier (whole recompiled functions). Main thread only. */
#ifndef PSX_LS_VERIFIER_H
#define PSX_LS_VERIFIER_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 off, 1 recording, 2 replaying. */
extern int g_ls_mode;
/* The bus is served by the record. */
extern int g_ls_replay_active;
/* Nesting counter; recording pauses while > 0. */
extern int g_ls_suppress_record;
/* Set while the interpreter's own loop observes a leader. */
extern int g_ls_dirty_observe;
/* The per-function window is armed (generated code tests it). */
extern int g_lsf_window_on;

#define LS_TRACE_CAP 65536
#define LS_DIV_TRACE_CAP 48

void ls_suppress_begin(void);
void ls_suppress_end(void);
void ls_note_exception_entry(void);

/* The overlay loader's shadow check (every pointer may be null). */
int ls_shadow_record_begin(void);
int ls_shadow_record_end(uint32_t* ops, int* saw_exception);
int ls_shadow_replay_begin(void);
int ls_shadow_replay_end(uint32_t* ops, int* mismatch_kind, uint32_t* pc, uint32_t* addr, uint32_t* expected,
                         uint32_t* actual);
void ls_shadow_abort(void);
/* The pc of the instruction being replayed (mismatch reports carry it). */
void ls_set_replay_pc(uint32_t pc);

/* Frame windows (hi 0 = off) and record-only switches. */
void ls_set_window(uint32_t lo, uint32_t hi);
void ls_set_record_only(int on);
void ls_func_set_window(uint32_t lo, uint32_t hi);
void ls_func_set_record_only(int on);

void ls_func_enter_check(uint32_t entry_pc, CPUState* cpu);
void ls_func_exit_check(uint32_t entry_pc, CPUState* cpu, int handled);

/* JSON reports; return the length written. */
int ls_get_diverge_json(char* buf, int buflen);
int ls_get_func_json(char* buf, int buflen);

/* Tests: forgets every result, window and counter. */
void ls_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
