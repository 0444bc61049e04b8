/* The run loop, its escape protocol and the BIOS thread model (thread control
 * blocks in guest RAM). */
#ifndef PSX_SCHEDULER_H
#define PSX_SCHEDULER_H

#include <setjmp.h>
#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum psx_run_reason_t {
    PSX_RUN_CONTINUE = 0,
    PSX_RUN_YIELD_TO_TCB = 1,
    PSX_RUN_RESUME_CURRENT = 2,
    PSX_RUN_GUEST_EXIT = 3,
    PSX_RUN_RETURN_TO_LOBBY = 4,
    PSX_RUN_TCP_QUIT = 5,
    PSX_RUN_FATAL = 6,
} psx_run_reason_t;

typedef struct psx_sched_escape_t {
    psx_run_reason_t reason;
    uint32_t target_tcb;
    uint32_t resume_pc;
} psx_sched_escape_t;

/* Escape target of the run loop and the escape it is handed. */
extern jmp_buf g_scheduler_jmpbuf;
extern psx_sched_escape_t g_sched_escape;

/* Why cpu->pc was last set to 0 by the runtime (diagnostic). */
enum {
    PSX_PC0_GUEST_RETURN = 0,
    PSX_PC0_CHANGE_SELF = 1,
    PSX_PC0_FIBER_SWITCH = 2,
    PSX_PC0_CRIT_SECTION = 3,
    PSX_PC0_DISPATCH_MISS = 4,
};
extern uint32_t g_pc0_reason;

/* The exception-return sentinel. */
#define PSX_EXC_SENTINEL_PC 0x80000048u

/* The run loop: returns on guest exit, lobby return or debug quit. */
void psx_scheduler_run(CPUState* cpu);
/* Escapes to the run loop, which dispatches at pc; never returns. */
void psx_scheduler_resume_at(uint32_t pc);
int psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);
void psx_request_return_to_lobby(void);
int psx_return_to_lobby_requested(void);
void psx_clear_return_to_lobby(void);
void psx_request_tcp_quit(void);
int psx_tcp_quit_requested(void);

/* 1: threads switch by escaping to the run loop; 0: each guest thread runs
 * on a host fiber. PSX_HLE_SCHEDULER overrides the default. */
void psx_hle_scheduler_set_default(int on);
int psx_hle_scheduler_enabled(void);

/* Thread control blocks in guest RAM. */
#define PSX_TCB_SIZE 192u
#define PSX_TCB_IN_USE 0x4000u
#define PSX_TCB_FREE 0x1000u
int psx_is_dispatchable(uint32_t pc);
int psx_tcb_valid(CPUState* cpu, uint32_t tcb);
uint32_t psx_tcb_state(CPUState* cpu, uint32_t tcb);
uint32_t psx_sched_current_tcb(CPUState* cpu);
void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb);
void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb);

/* ChangeThread (system call 3). 0: the caller continues with the next
 * instruction; 1: its body returns at once with cpu->pc; -1: refused
 * (invalid TCB or target not in use: the system call's return-from-exception
 * path follows). May not return (escape). */
int psx_change_thread(CPUState* cpu, uint32_t target_tcb);

/* Fiber mode. */
#define PSX_FIBER_SLOTS 32
size_t psx_fiber_stack_bytes(void);
typedef struct HostThreadFiber {
    uint32_t tcb;
    void* fiber;
    void* return_fiber;
    uint32_t return_tcb;
    CPUState* cpu;
    int used, owned, closed;
} HostThreadFiber;
void psx_thread_fiber_entry(void* slot);

/* Writes the message as one line to psx_crash.txt in the diagnostics folder
 * (psx_user_dirs.h; beside the executable in the tools, none unless asked
 * in the host),
 * then halts with it. */
#ifdef __cplusplus
[[noreturn]]
#else
_Noreturn
#endif
void trap_crash(const char* message);
/* trap_crash with a printf-style message. */
#ifdef __cplusplus
[[noreturn]]
#else
_Noreturn
#endif
void trap_crashf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/* Forget cached switches and fiber slots (tests only). */
void psx_scheduler_reset_for_tests(void);

/* Context saves (op 0) and restores (op 1) of guest threads: a 256-entry
 * ring, record k at slot k & 0xFF carrying k in seq. */
typedef struct ThreadCtxRingEntry {
    uint32_t seq, frame;
    uint8_t op, pad0[3];
    uint32_t tcb, resume_pc, gpr_29, gpr_31, cop0_sr, cop0_epc;
} ThreadCtxRingEntry;
extern ThreadCtxRingEntry g_thread_ctx_ring[256];
extern uint32_t g_thread_ctx_ring_seq;

#ifdef __cplusplus
}
#endif

#endif
