/* Interrupt controller, vertical blank, SPU sample events and exception
 * delivery into the guest's own handler. Generated C code includes this
 * header (interrupt checks and the RFE escape). */
#ifndef PSX_INTERRUPTS_H
#define PSX_INTERRUPTS_H

#include <setjmp.h>
#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One vertical blank every 564,480 cycles (60 Hz). */
#define PSX_VBLANK_CYCLES 564480u
/* One 44,100 Hz sample. */
#define PSX_SPU_SAMPLE_CYCLES 768u

/* Escape reasons of a running handler. */
enum {
    PSX_EXC_ESCAPE_NONE = 0,
    PSX_EXC_ESCAPE_RFE = 1,
    PSX_EXC_ESCAPE_SYSCALL_RETURN = 2,
    PSX_EXC_ESCAPE_SENTINEL = 3,
};

/* Controller. Lines above 10 do not exist: raising one is ignored (logged
 * once). */
void psx_irq_raise(uint32_t bit, uint32_t detail);
void psx_irq_set_cause_ptr(uint32_t* p);

/* Vertical blank and scheduled events. */
void interrupts_advance_cycles(uint32_t n);
uint32_t interrupts_cycles_to_vblank(void);
/* The vertical-blank period in cycles (PAL discs: 677,376); interrupts_init
 * restores 564,480. 0 is ignored. */
void interrupts_set_vblank_cycles(uint32_t cycles);
uint32_t interrupts_vblank_cycles(void);
uint32_t interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(uint32_t v);
/* The controller's snapshot body: I_STAT, I_MASK and the cycles since the
 * last vertical blank (IRQ_SNAPSHOT_BYTES); the bytes written. A read takes
 * that length, or the 8 bytes of older snapshots (the frame position then
 * starts at 0); any other length changes nothing and gives 0. */
#define IRQ_SNAPSHOT_BYTES 12u
uint32_t interrupts_snapshot_write(uint8_t* buffer);
int interrupts_snapshot_read(const uint8_t* buffer, uint32_t length);
void interrupts_service_scheduled_events(void);
void psx_set_midframe_audio_pump(void (*fn)(void));
uint32_t psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);

/* Interrupt checks. */
void psx_check_interrupts(CPUState* cpu);
void psx_check_interrupts_at(CPUState* cpu, uint32_t resume_pc);
/* The same check; 1 when it found nothing to do and changed nothing but its
 * own counters (the quiet path), else 0. */
int psx_check_interrupts_at_quiet(CPUState* cpu, uint32_t resume_pc);
void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc);
/* psx_check_interrupts, then the grant of quiet checks an out-of-line check
 * makes (g_psx_irq_quiet_left) for the inline check below. */
void psx_check_interrupts_granting(CPUState* cpu);
/* Where and when the last full check ran. */
extern uint32_t g_psx_irq_last_check_pc;
extern uint64_t g_psx_irq_last_check_cycle;

/* Generated code's check at its block exits, right after its batch flush.
 * g_psx_irq_quiet_left is the number of checks the last out-of-line check
 * found could only count (nothing running an exception, no thread switch
 * waiting, no suppressed record, no session or idle-skip bookkeeping, no
 * local accumulator, and that many before the next maintenance round); it
 * is 0 whenever one of those may have changed. While it lasts and no line
 * or software interrupt is pending, the check only takes one from it; the
 * counters it stands for are brought up to date by the next out-of-line
 * check and by the getters that read them. */
extern uint32_t g_psx_irq_quiet_left;
extern uint32_t g_i_stat;
extern uint32_t g_i_mask;
extern uint32_t g_psx_cyc_batch;
static inline __attribute__((always_inline)) void psx_check_interrupts_inline(CPUState* cpu, uint32_t resume_pc) {
    const uint32_t busy = (g_i_stat & g_i_mask & 0x7FFu) | (cpu->cop0[PSX_COP0_SR] & cpu->cop0[PSX_COP0_CAUSE] & 0x300u) |
                          g_psx_cyc_batch;
    const uint32_t left = g_psx_irq_quiet_left;
    if (__builtin_expect(busy == 0 && left != 0, 1)) {
        g_psx_irq_quiet_left = left - 1;
        return;
    }
    psx_check_interrupts_at(cpu, resume_pc);
}
int psx_interrupts_checked_at_current_cycle(uint32_t pc);
int psx_interrupt_delivery_needed(CPUState* cpu);
void psx_irq_clear_resume_latches(void);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);

/* Escapes out of a running handler. The ones that jump do not return: they
 * abandon every host frame between the caller and the delivering check. */
void psx_rfe_mark_escape(void);
void psx_rfe_escape_check(CPUState* cpu);
void psx_exception_longjmp(void);
void psx_restore_state_escape(void);

/* Exception state shared with the run loop and the fibers. */
extern int g_rfe_escape_pending;
extern int g_exc_escape_reason;
extern uint32_t g_exception_real_epc;
extern jmp_buf exception_jmpbuf;
extern uint64_t g_exc_setjmp_epoch;
extern void* g_exception_owner_fiber;
extern int g_pending_exception_longjmp;

/* Counters. */
extern uint64_t g_vblank_raise_count;
extern uint64_t g_vblank_deliver_count;
extern uint64_t g_irq_deliver_count;
extern uint64_t g_cdrom_deliver_count;
extern uint64_t exception_entries_total;
extern uint64_t exception_reentry_blocks;
extern uint64_t g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;

/* One record per delivered exception. */
typedef struct IrqCtxEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t istat, imask, sr;
    uint32_t d44;
    uint32_t cdrom_active;
    uint32_t is_vblank;
    int32_t dma_depth;
    uint32_t take_pc, real_epc, exit_pc, exit_reason, same_thread, restored;
    uint32_t v0_exit, v0_saved, v1_exit, v1_saved, ra_exit, ra_saved;
    uint32_t redirects, entry_sp, pump_site;
} IrqCtxEntry;
#define PSX_IRQCTX_RING_SIZE 4096
extern IrqCtxEntry g_irqctx_ring[PSX_IRQCTX_RING_SIZE];
extern uint64_t g_irqctx_seq;

/* Getters and diagnostics. */
uint64_t psx_exception_setjmp_epoch(void);
uint32_t psx_last_irq_check_pc(void);
uint32_t psx_compiled_irq_resume_pc(void);
uint64_t psx_last_irq_check_cycle(void);
uint64_t psx_interrupt_total_checks(void);
uint32_t psx_interrupt_fast_maintenance(void);
uint32_t psx_irq_resume_context_snapshot_site(void);
uint32_t psx_irq_resume_context_snapshot_pc(void);
void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested);
void psx_interrupt_check_path_diag(uint64_t* entry, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* total,
                                   uint64_t* eval, uint64_t* delivered);
void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, int* in_exc, uint64_t* cooldown_left,
                         uint64_t* entries, uint64_t* reentry_blocks);
void interrupts_cosim_dump(int* csv, int* inexc);
uint64_t interrupts_cosim_hash(uint64_t h);
void interrupts_log_last_vblank_irqctx(const char* tag);
int psx_irq_resume_context_snapshot_safe_at(uint32_t resume_pc);
int psx_irq_resume_context_snapshot_safe(void);
/* The deferred guest thread switch, if one is pending (tests, diagnostics). */
int psx_irq_deferred_switch(uint32_t* from, uint32_t* target);
/* The cycle before which no interrupt is delivered (0 = none). */
uint64_t psx_irq_cooldown_until(void);
void psx_irq_set_cooldown_until(uint64_t cycle);

/* Lifecycle. */
void interrupts_init(void);
void interrupts_resync_after_restore(void);
/* Forget the cached switches (tests only). */
void interrupts_reset_switches_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
