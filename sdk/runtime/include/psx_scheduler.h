/* The run loop, its escape protocol and the BIOS thread model (thread control
 * blocks in guest RAM). */
#ifndef PSX_SCHEDULER_H
#define PSX_SCHEDULER_H

#include <setjmp.h>
#include <stdint.h>

#include "cpu_state.h"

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

int psx_is_dispatchable(uint32_t pc);
int psx_hle_scheduler_enabled(void);
int psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);
uint32_t psx_sched_current_tcb(CPUState* cpu);
void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb);
void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);

/* Host fibers: cooperative contexts with their own stacks. */
void* psx_fiber_current(void);
void psx_fiber_switch(void* target);

#ifdef __cplusplus
}
#endif

#endif
