// The run loop and the BIOS thread model.
//
// Guest code is continuation-passing, so a whole guest thread can be
// abandoned by jumping back to the run loop: every escape here is a longjmp
// to g_scheduler_jmpbuf that skips the host frames of nested dispatches,
// generated bodies and traps. None of them holds a resource across a call
// into guest code (locals on those paths are plain values); the loop repairs
// the counters they leave behind. A jump never crosses stacks: from a guest
// fiber the escape is handed to the fiber that runs the loop first.
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core_env.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_overlay_services.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/platform/psx_user_dirs.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/core/psx_traps.h"
#include "brevian/core/psx_devices.h"
#include "brevian/core/psx_store_watch.h"

extern "C" {
// Set again by psx_scheduler_run on each pass and usable only while that call is on the stack, so
// a jump from outside the loop must first check g_in_scheduler_run.
jmp_buf g_scheduler_jmpbuf;
// The order an escape leaves for the run loop. It is filled before the jump, and the loop puts
// reason back to PSX_RUN_CONTINUE before dispatching, so one escape is acted on once.
psx_sched_escape_t g_sched_escape;
// Says why guest code was left with cpu->pc at 0. The fiber paths set it, and
// psx_thread_fiber_entry reports it when a thread ends.
uint32_t g_pc0_reason;
int g_in_scheduler_run;
int g_sched_top_level_resume;
// The thread that made the last HLE ChangeThread. If the thread it switched to simply returns, the
// run loop goes back to this one. It is a single slot, so a later switch overwrites it.
uint32_t g_sched_return_tcb;
int g_return_to_lobby_req;
int g_tcp_quit_req;
}

struct SchedEscapeEntry {
    uint32_t seq, frame, reason, current_tcb, target_tcb, resume_pc, pc, ra, sp;
};
// Indexed by sequence & 0xFF, so the size must stay 256. Entry 300 lands in slot 44 over entry 44,
// and seq tells old entries from new.
ThreadCtxRingEntry g_thread_ctx_ring[256];
uint32_t g_thread_ctx_ring_seq;
SchedEscapeEntry g_sched_escape_ring[256];
uint32_t g_sched_escape_seq;

static HostThreadFiber s_host_threads[PSX_FIBER_SLOTS];
// The host thread's own fiber, set at the first fiber-mode switch. A slot holding it is marked not
// owned, which keeps it from being destroyed.
static void* s_main_fiber;
static void* s_run_fiber;         // the fiber running psx_scheduler_run
static int s_pending_sched_escape; // handed to s_run_fiber by a guest fiber
static int s_hle_default = 1;
// -1 means not decided yet; psx_hle_scheduler_enabled settles it to 0 or 1 on first use.
static int s_hle_mode = -1;
static size_t s_fiber_stack = 0;

// ---- crash report -----------------------------------------------------------

extern "C" void trap_crash(const char* message) {
    char path[4200];
    std::string line = std::string(message) + "\n";
    // The report file is best effort: a failed write is only logged, so the halt below is still
    // reached with the message.
    if (psx_diag_output_path(psx_exe_dir(), "psx_crash.txt", path, sizeof path) &&
        !psx_atomic_write_file(path, line.data(), line.size()))
        std::fprintf(stderr, PSX_LOG_HOST "cannot write %s\n", path);
    psx_fatal_halt(message);
}

extern "C" void trap_crashf(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    // A message longer than 1023 characters is cut, not overrun.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    trap_crash(buf);
}

// ---- thread control blocks ---------------------------------------------------

extern "C" int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != PSX_EXC_SENTINEL_PC; }

static inline uint32_t rw(CPUState* cpu, uint32_t a) { return cpu->read_word(a); }
static inline void ww(CPUState* cpu, uint32_t a, uint32_t v) { cpu->write_word(a, v); }

extern "C" int psx_tcb_valid(CPUState* cpu, uint32_t tcb) {
    // The guest's own table base and size are read each time, so before the guest has filled them
    // in no address passes. The subtraction is unsigned: a tcb 4 below base gives 0xFFFFFFFC,
    // which fails the size test without a separate lower bound. The remainder test then refuses an
    // address inside a block.
    const uint32_t base = rw(cpu, 0x80000110u), size = rw(cpu, 0x80000114u);
    return base && size && (tcb - base) < size && (tcb - base) % PSX_TCB_SIZE == 0;
}

// The state is the block's first word. An address that is not a thread gives 0 and is not read.
extern "C" uint32_t psx_tcb_state(CPUState* cpu, uint32_t tcb) { return psx_tcb_valid(cpu, tcb) ? rw(cpu, tcb) : 0; }

extern "C" uint32_t psx_sched_current_tcb(CPUState* cpu) {
    // Two steps: the word at 0x80000108 points to a block whose first word is the current TCB.
    // With no such block yet the answer is 0, and the setter below does nothing.
    const uint32_t pcb = rw(cpu, 0x80000108u);
    return pcb ? rw(cpu, pcb) : 0;
}

extern "C" void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb) {
    const uint32_t pcb = rw(cpu, 0x80000108u);
    if (pcb) ww(cpu, pcb, tcb);
}

static void ctx_ring(CPUState* cpu, uint8_t op, uint32_t tcb, uint32_t resume_pc) {
    ThreadCtxRingEntry& e = g_thread_ctx_ring[g_thread_ctx_ring_seq & 0xFF];
    e.seq = g_thread_ctx_ring_seq++;
    e.frame = (uint32_t)debug_server_frame_count();
    e.op = op;
    e.tcb = tcb;
    e.resume_pc = resume_pc;
    e.gpr_29 = cpu->gpr[29];
    e.gpr_31 = cpu->gpr[31];
    e.cop0_sr = cpu->cop0[PSX_COP0_SR];
    e.cop0_epc = cpu->cop0[PSX_COP0_EPC];
}

static void escape_ring(CPUState* cpu, uint32_t reason, uint32_t current, uint32_t target, uint32_t resume) {
    SchedEscapeEntry& e = g_sched_escape_ring[g_sched_escape_seq & 0xFF];
    // The slot was chosen from the sequence number before this line advances it, so the entry's
    // seq matches its place in the ring.
    e = SchedEscapeEntry{g_sched_escape_seq++, (uint32_t)debug_server_frame_count(), reason, current, target, resume,
                         cpu->pc, cpu->gpr[31], cpu->gpr[29]};
}

extern "C" void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume_pc) {
    // Tested before the first write, so the block is still as it was when the crash is reported.
    if (resume_pc == PSX_EXC_SENTINEL_PC)
        trap_crashf("fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)", PSX_EXC_SENTINEL_PC, tcb,
                    "save_context_to_tcb");
    // Register n goes to offset 8 + 4n, so register 29 is at 124 and 31 at 132, just below the
    // resume PC at 136. Register 0 is constant, and 26 is left out because the restore uses it to
    // carry the resume PC.
    for (uint32_t i = 1; i < 32; i++)
        if (i != 26) ww(cpu, tcb + 8 + 4 * i, cpu->gpr[i]);
    ww(cpu, tcb + 136, resume_pc);
    ww(cpu, tcb + 140, cpu->hi);
    ww(cpu, tcb + 144, cpu->lo);
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    // Low bits 0x05 are stored as 0x14, and the restore shifts them back to 0x05. Changing one
    // side alone would bring a thread back with the wrong interrupt and mode bits.
    ww(cpu, tcb + 148, (sr & ~0x3Fu) | ((sr & 0x0Fu) << 2));  // pushed as an exception entry pushes it
    ww(cpu, tcb + 152, cpu->cop0[PSX_COP0_CAUSE]);
    ctx_ring(cpu, 0, tcb, resume_pc);
    core_diag_thread_event(1, cpu, tcb, tcb, resume_pc);
}

extern "C" void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc) {
    psx_save_context_to_tcb(cpu, tcb, resume_pc);
}

// Loads everything but cpu->pc. The resume PC is returned, and also left in register 26, for the
// caller to dispatch.
extern "C" uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb) {
    for (uint32_t i = 1; i < 32; i++)
        if (i != 26) cpu->gpr[i] = rw(cpu, tcb + 8 + 4 * i);
    cpu->hi = rw(cpu, tcb + 140);
    cpu->lo = rw(cpu, tcb + 144);
    // The thread restore's own pop: bits 4-5 are cleared (not RFE's form).
    const uint32_t saved = rw(cpu, tcb + 148);
    cpu->cop0[PSX_COP0_SR] = (saved & ~0x3Fu) | ((saved >> 2) & 0x0Fu);
    cpu->cop0[PSX_COP0_CAUSE] = rw(cpu, tcb + 152);
    // The Cause just loaded dates from the save, so this has to follow that load; done earlier,
    // its result would be overwritten.
    psx_irq_refresh_cause_ip2();
    cpu->gpr[26] = rw(cpu, tcb + 136);
    if (cpu->gpr[26] == PSX_EXC_SENTINEL_PC)
        trap_crashf("fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)", PSX_EXC_SENTINEL_PC, tcb,
                    "restore_context_from_tcb");
    ctx_ring(cpu, 1, tcb, cpu->gpr[26]);
    core_diag_thread_event(2, cpu, psx_sched_current_tcb(cpu), tcb, cpu->gpr[26]);
    return cpu->gpr[26];
}

// ---- mode and escapes ---------------------------------------------------------

extern "C" void psx_hle_scheduler_set_default(int on) { s_hle_default = on ? 1 : 0; }

extern "C" int psx_hle_scheduler_enabled(void) {
    // Decided once and then kept: a default set after the first call changes nothing until the
    // test reset. A non-empty variable wins over the default and is judged by its first character,
    // so "0" and "01" both mean off.
    if (s_hle_mode < 0) {
        const char* v = psx_env_text("PSX_HLE_SCHEDULER");
        s_hle_mode = (v && *v) ? (v[0] != '0') : s_hle_default;
    }
    return s_hle_mode;
}

extern "C" size_t psx_fiber_stack_bytes(void) {
    if (!s_fiber_stack) {
        uint64_t kb = core_env_leading_uint("PSX_FIBER_STACK_KB", 1024);
        // Anything up to 256 becomes 256 KiB, the floor; 300 gives 307200 bytes.
        if (kb < 257) kb = 256;
        if (kb > 1024 * 1024) kb = 1024 * 1024;  // 1 GiB: beyond any guest thread
        s_fiber_stack = (size_t)kb * 1024;
    }
    return s_fiber_stack;
}

// Jumps to the run loop with the escape already stored. From a guest fiber
// the jump is handed to the loop's own fiber, which takes it when it runs.
[[noreturn]] static void sched_longjmp() {
    core_overlay_shadow_scheduler_escape_fixup();
    // The jump buffer belongs to the loop fiber's stack, so another fiber may not jump to it. It
    // leaves the flag and switches over; take_pending_escapes makes the jump once the loop's fiber
    // continues inside change_thread_fiber.
    if (s_run_fiber && psx_fiber_current() != s_run_fiber) {
        s_pending_sched_escape = 1;
        psx_fiber_switch(s_run_fiber);
        trap_crash("BIOS thread fiber returned with no scheduler target");
    }
    // Abandons every host frame down to the run loop (see the file comment).
    std::longjmp(g_scheduler_jmpbuf, 1);
}

static void set_escape(psx_run_reason_t reason, uint32_t target, uint32_t resume) {
    // These three reasons name no thread, so their target is forced to 0 whatever the caller
    // passed.
    g_sched_escape.reason = reason;
    g_sched_escape.target_tcb = (reason == PSX_RUN_RESUME_CURRENT || reason == PSX_RUN_RETURN_TO_LOBBY ||
                                 reason == PSX_RUN_TCP_QUIT)
                                    ? 0
                                    : target;
    g_sched_escape.resume_pc = resume;
}

// Does not return: it either halts on a PC that is 0 or the exception sentinel, or jumps to the
// run loop, which dispatches pc without loading a TCB.
extern "C" void psx_scheduler_resume_at(uint32_t pc) {
    if (!psx_is_dispatchable(pc)) trap_crashf("savestate restore: non-dispatchable resume PC 0x%08X", pc);
    set_escape(PSX_RUN_RESUME_CURRENT, 0, pc);
    g_sched_top_level_resume = 1;
    psx_irq_arm_compiled_resume_pc(pc);
    sched_longjmp();
}

extern "C" int psx_scheduler_top_level_resume_active(void) { return g_sched_top_level_resume ? 1 : 0; }
extern "C" void psx_scheduler_top_level_resume_clear(void) { g_sched_top_level_resume = 0; }

// Leaves the guest at once for the run loop to stop for reason, when the
// scheduler is running.
static void escape_to_run_loop(psx_run_reason_t reason) {
    // Outside the loop there is no live frame to jump to. The caller's request flag then stays set
    // and the call returns normally.
    if (g_in_scheduler_run) {
        set_escape(reason, 0, 0);
        sched_longjmp();
    }
}

extern "C" void psx_request_return_to_lobby(void) {
    // Set before the escape, which does not come back when the loop is running. It stays set until
    // psx_clear_return_to_lobby.
    g_return_to_lobby_req = 1;
    escape_to_run_loop(PSX_RUN_RETURN_TO_LOBBY);
}
extern "C" int psx_return_to_lobby_requested(void) { return g_return_to_lobby_req; }
extern "C" void psx_clear_return_to_lobby(void) { g_return_to_lobby_req = 0; }

extern "C" void psx_request_tcp_quit(void) {
    g_tcp_quit_req = 1;
    escape_to_run_loop(PSX_RUN_TCP_QUIT);
}
extern "C" int psx_tcp_quit_requested(void) { return g_tcp_quit_req; }

// ---- run loop ---------------------------------------------------------------------

static void repair_after_escape() {
    core_overlay_shadow_scheduler_escape_fixup();
    psx_irq_clear_resume_latches();
    g_dirty_safe_resume_pc = 0;
    // The abandoned frames never reached their own decrements, so the depths restart from 0, which
    // is true again at the loop's level.
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    psx_in_device_service = 0;
    g_call_unit_depth = 0;
    if (g_psx_cyc_local_acc) {
        *g_psx_cyc_local_acc = 0;
        g_psx_cyc_local_acc = nullptr;
    }
    // Cycles batched by abandoned bodies and not yet applied are dropped.
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0;
}

extern "C" void psx_scheduler_run(CPUState* cpu) {
    g_in_scheduler_run = 1;
    // The last run ended with its stop reason still stored; without this the first pass would
    // return at once.
    g_sched_escape.reason = PSX_RUN_CONTINUE;
    s_run_fiber = psx_fiber_current();
    for (;;) {
        // A direct call gives 0 and skips the repair, which is only for arrivals by longjmp. Past
        // this point the pass works from globals, since locals changed after setjmp cannot be
        // relied on after the jump.
        if (setjmp(g_scheduler_jmpbuf) != 0) repair_after_escape();
        const psx_run_reason_t reason = g_sched_escape.reason;
        if (reason == PSX_RUN_GUEST_EXIT || reason == PSX_RUN_RETURN_TO_LOBBY || reason == PSX_RUN_TCP_QUIT) {
            g_in_scheduler_run = 0;
            return;
        }
        if (reason == PSX_RUN_FATAL) {
            g_in_scheduler_run = 0;
            trap_crash("scheduler: structured FATAL escape");
        }
        uint32_t run_pc;
        // Taken only with a nonzero PC. The live registers are kept as they are, because they may
        // be newer than the copy in the current TCB.
        if (reason == PSX_RUN_RESUME_CURRENT && g_sched_escape.resume_pc) {
            run_pc = g_sched_escape.resume_pc;
            cpu->pc = run_pc;
            g_sched_escape.reason = PSX_RUN_CONTINUE;
            // An arrival by jump has just had its resume latches cleared by repair_after_escape,
            // so the PC is armed here, after that repair.
            psx_irq_arm_compiled_resume_pc(run_pc);
        } else {
            // A yield comes through here too. The thread is picked by the guest's current-TCB
            // word, which ChangeThread has already changed, not by target_tcb.
            const uint32_t cur = psx_sched_current_tcb(cpu);
            if (psx_tcb_valid(cpu, cur)) {
                run_pc = psx_restore_context_from_tcb(cpu, cur);
                if (!psx_is_dispatchable(run_pc))
                    trap_crashf("scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", cur, run_pc);
            } else {
                // No valid current thread, as when the guest's thread table is not set up: run
                // from the live registers.
                run_pc = cpu->pc;
            }
            cpu->pc = run_pc;
            g_sched_escape.reason = PSX_RUN_CONTINUE;
        }
        // Comes back only when guest code returns to this level; an escape lands at the setjmp
        // instead.
        psx_dispatch(cpu, run_pc);

        const uint32_t yielder = g_sched_return_tcb;
        // Say A switched to B and B ran off its end: the current thread is still B and the yielder
        // is A, so A is made current and the next pass restores it. The slot is cleared first so
        // that A's own return does not repeat this.
        if (psx_tcb_valid(cpu, yielder) && yielder != psx_sched_current_tcb(cpu)) {
            g_sched_return_tcb = 0;
            psx_sched_set_current_tcb(cpu, yielder);
            set_escape(PSX_RUN_YIELD_TO_TCB, yielder, 0);
            escape_ring(cpu, 1, yielder, yielder, 0);
            continue;
        }
        uint32_t recover = 0;
        if (core_netplay_rb_recover_null_pc(cpu, &recover) && recover) {
            set_escape(PSX_RUN_RESUME_CURRENT, 0, recover);
            continue;
        }
        // Nothing is left to run, so the guest has ended.
        g_sched_escape.reason = PSX_RUN_GUEST_EXIT;
        g_in_scheduler_run = 0;
        return;
    }
}

// ---- ChangeThread -----------------------------------------------------------------

// Notes a ChangeThread and checks both threads; false (noted too) when
// either is not a thread.
static bool change_thread_check(CPUState* cpu, uint32_t cur, uint32_t target) {
    core_diag_thread_event(3, cpu, cur, target, 0);
    if (psx_tcb_valid(cpu, cur) && psx_tcb_valid(cpu, target)) return true;
    core_diag_thread_event(4, cpu, cur, target, 0);
    return false;
}

// Returns -1 when the switch is refused, 0 when the thread switches to itself and 1 on a bail. A
// real switch does not return: the caller's host frames are dropped and the thread later restarts
// from its TCB.
static int change_thread_hle(CPUState* cpu, uint32_t target) {
    const uint32_t cur = psx_sched_current_tcb(cpu);
    if (!change_thread_check(cpu, cur, target)) return -1;
    if (cur == target) {
        core_diag_thread_event(5, cpu, cur, target, cpu->gpr[31]);
        return 0;
    }
    if (psx_tcb_state(cpu, target) != PSX_TCB_IN_USE) {
        core_diag_thread_event(7, cpu, cur, target, 0);
        return -1;
    }
    // Asked before anything is saved or switched, so a bail leaves both threads untouched.
    if (core_overlay_shadow_native_thread_switch_bail()) return 1;
    // The yielder continues at the return address of its ChangeThread call.
    if (psx_tcb_state(cpu, cur) == PSX_TCB_IN_USE) psx_save_context_to_tcb(cpu, cur, cpu->gpr[31]);
    psx_sched_set_current_tcb(cpu, target);
    g_sched_return_tcb = cur;
    set_escape(PSX_RUN_YIELD_TO_TCB, target, 0);
    escape_ring(cpu, 1, cur, target, 0);
    core_diag_thread_event(8, cpu, cur, target, cpu->pc);
    if (g_psx_store_watch & PSX_STORE_WATCH_PARITY)  // set exactly while the parity trace records
        core_diag_parity_record(PSX_PARITY_YIELD, cpu->pc, cpu->gpr[31], cpu->gpr[29], target, parity_rw_cb, cpu);
    sched_longjmp();
}

static HostThreadFiber* find_slot(uint32_t tcb) {
    for (HostThreadFiber& s : s_host_threads)
        if (s.used && s.tcb == tcb) return &s;
    return nullptr;
}

static HostThreadFiber* alloc_slot() {
    // A slot stays used after its thread ends and is reused only for the same TCB, so the table
    // fills by distinct TCB addresses, not by threads alive at once.
    for (HostThreadFiber& s : s_host_threads)
        if (!s.used) {
            s = HostThreadFiber{};
            s.used = 1;
            return &s;
        }
    trap_crash("BIOS thread fiber table full");
}

// Takes an exception escape or a run-loop escape left for this fiber while
// it was switched out (the jump buffers live on this fiber's stack).
static void take_pending_escapes() {
    if (g_pending_exception_longjmp && g_exception_owner_fiber == psx_fiber_current()) {
        const int code = g_pending_exception_longjmp;
        // Cleared before the jump, since nothing after it runs and a flag left set would fire
        // again at the next switch.
        g_pending_exception_longjmp = 0;
        core_overlay_shadow_escape_fixup(g_exc_setjmp_epoch);
        std::longjmp(exception_jmpbuf, code);
    }
    if (s_pending_sched_escape && psx_fiber_current() == s_run_fiber) {
        s_pending_sched_escape = 0;
        std::longjmp(g_scheduler_jmpbuf, 1);
    }
}

// Unlike the HLE form, the caller's host stack survives: the call sleeps in psx_fiber_switch and
// returns 0 when some fiber switches back to this one.
static int change_thread_fiber(CPUState* cpu, uint32_t target) {
    const uint32_t cur = psx_sched_current_tcb(cpu);
    core_diag_ds_thread_switch();
    if (!change_thread_check(cpu, cur, target)) return -1;
    if (cur == target) {
        core_diag_thread_event(5, cpu, cur, target, cpu->gpr[31]);
        g_pc0_reason = PSX_PC0_CHANGE_SELF;
        cpu->pc = 0;
        return 0;
    }
    if (core_overlay_shadow_native_thread_switch_bail()) return 1;

    if (!s_main_fiber) {
        s_main_fiber = psx_fiber_convert_thread();
        if (!s_main_fiber) trap_crash("psx_fiber_convert_thread failed");
    }
    void* const running = psx_fiber_current();
    HostThreadFiber* cs = find_slot(cur);
    if (!cs) cs = alloc_slot();
    cs->tcb = cur;
    cs->fiber = running;
    cs->cpu = cpu;
    cs->used = 1;
    // Only a fiber made by psx_fiber_create may be destroyed later; the host thread's own may not.
    cs->owned = running != s_main_fiber;
    cs->closed = 0;

    // Remembers whether this call wrote the TCB, as only then is there a fresh context to load on
    // waking.
    bool saved = false;
    if (psx_tcb_state(cpu, cur) == PSX_TCB_IN_USE) {
        psx_save_context_to_tcb(cpu, cur, cpu->gpr[31]);
        saved = true;
    } else {
        // A thread that freed itself will not continue here. Marking it closed makes a later
        // switch to this TCB build a new fiber instead of waking the old stack.
        if (psx_tcb_state(cpu, cur) == PSX_TCB_FREE) cs->closed = 1;
        core_diag_thread_event(6, cpu, cur, target, 0);
    }

    HostThreadFiber* ts = find_slot(target);
    if (psx_tcb_state(cpu, target) != PSX_TCB_IN_USE) {
        core_diag_thread_event(7, cpu, cur, target, 0);
        return -1;
    }
    // A live fiber is woken where it sleeps. A missing or closed one is replaced, and its guest
    // thread starts from the PC in its TCB.
    if (!(ts && ts->fiber && !ts->closed)) {
        if (ts && ts->closed && ts->owned && ts->fiber && ts->fiber != running) psx_fiber_destroy(ts->fiber);
        if (!ts) ts = alloc_slot();
        ts->tcb = target;
        ts->cpu = cpu;
        ts->return_fiber = nullptr;
        ts->return_tcb = 0;
        ts->owned = 1;
        ts->closed = 0;
        // The entry runs at the first switch, not here. It keeps the slot pointer, which stays
        // good because the table is static.
        ts->fiber = psx_fiber_create(psx_fiber_stack_bytes(), psx_thread_fiber_entry, ts);
        if (!ts->fiber) trap_crash("psx_fiber_create failed for BIOS thread");
    }
    // Renewed at every switch, so a thread that ends goes back to whoever switched to it last:
    // after A to B and later C to B, B returns to C.
    ts->return_fiber = cs->fiber;
    ts->return_tcb = cur;
    psx_sched_set_current_tcb(cpu, target);
    psx_restore_context_from_tcb(cpu, target);
    core_diag_thread_event(8, cpu, cur, target, cpu->pc);
    psx_fiber_switch(ts->fiber);

    // This thread runs again.
    if (saved && psx_tcb_valid(cpu, cur)) {
        psx_sched_set_current_tcb(cpu, cur);
        psx_restore_context_from_tcb(cpu, cur);
    }
    // Comes after the thread's registers are back, because an escape taken here jumps away and
    // skips the rest of this function.
    take_pending_escapes();
    core_diag_thread_event(9, cpu, cur, target, cpu->pc);
    g_pc0_reason = PSX_PC0_FIBER_SWITCH;
    cpu->pc = 0;
    return 0;
}

extern "C" void psx_thread_fiber_entry(void* arg) {
    HostThreadFiber* slot = (HostThreadFiber*)arg;
    CPUState* cpu = slot->cpu;
    core_diag_thread_event(10, cpu, psx_sched_current_tcb(cpu), slot->tcb, 0);
    psx_sched_set_current_tcb(cpu, slot->tcb);
    const uint32_t resume = psx_restore_context_from_tcb(cpu, slot->tcb);
    // Set before the dispatch so that a reason stored while the thread runs replaces it.
    g_pc0_reason = PSX_PC0_GUEST_RETURN;
    // A resume PC of 0 runs nothing, and the thread ends at once.
    if (resume) psx_dispatch(cpu, resume);
    core_diag_thread_event(psx_get_in_exception() ? 26 : 13, cpu, psx_sched_current_tcb(cpu), slot->tcb,
                                  g_pc0_reason);
    core_diag_thread_event(11, cpu, psx_sched_current_tcb(cpu), slot->tcb, resume);
    // Has to precede the switch, as this fiber is not meant to run again. Its stack is freed later
    // from another fiber, when its TCB is switched to once more.
    slot->closed = 1;
    if (slot->return_fiber) {
        // The TCB may no longer be valid by now; the fiber is still woken, just without loading a
        // context for it.
        if (psx_tcb_valid(cpu, slot->return_tcb)) {
            psx_sched_set_current_tcb(cpu, slot->return_tcb);
            psx_restore_context_from_tcb(cpu, slot->return_tcb);
        }
        core_diag_thread_event(12, cpu, slot->return_tcb, slot->tcb, 0);
        psx_fiber_switch(slot->return_fiber);
    }
    trap_crash("BIOS thread fiber returned with no scheduler target");
}

extern "C" int psx_change_thread(CPUState* cpu, uint32_t target_tcb) {
    return psx_hle_scheduler_enabled() ? change_thread_hle(cpu, target_tcb) : change_thread_fiber(cpu, target_tcb);
}

extern "C" void psx_scheduler_reset_for_tests(void) {
    s_hle_mode = -1;
    s_fiber_stack = 0;
    for (HostThreadFiber& s : s_host_threads) {
        // The fiber running this call is spared, since its stack is in use, and fibers the table
        // does not own are left alone.
        if (s.used && s.owned && s.fiber && s.fiber != psx_fiber_current()) psx_fiber_destroy(s.fiber);
        s = HostThreadFiber{};
    }
    g_sched_return_tcb = 0;
    g_return_to_lobby_req = g_tcp_quit_req = 0;
    g_sched_top_level_resume = 0;
    s_pending_sched_escape = 0;
}
