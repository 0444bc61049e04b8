// Interrupt controller, vertical blank, SPU sample events and the delivery
// of interrupts as real guest exceptions: SR pushed, EPC set, the guest's own
// handler run as a nested dispatch on the host stack, left by a longjmp at
// its RFE, then SR popped, a cooldown applied and a guest thread switch made
// or deferred.
//
// The jumps in this file abandon host frames. Every local that lives across
// a setjmp or a call into guest code here is a plain value (integers, arrays
// of them, a jmp_buf copy); nothing with a destructor is on those paths.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core_env.h"
#include "brevian/platform/psx_large_block.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/core_tables.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_devices.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_overlay_services.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/core/psx_traps.h"
#include "brevian/core/snapshot_visit.h"
#include "brevian/core/psx_dma.h"
#include "brevian/platform/psx_platform.h"

static uint32_t* s_cause_ptr;
static uint32_t vblank_cycles = PSX_VBLANK_CYCLES;
static uint32_t cycles_since_vblank;
static bool in_exception;
static int exception_nest_depth;
static uint32_t dispatch_count;
static uint64_t post_exception_cooldown_until;
// The exception (its entry number) that ran a frame past a vertical-blank
// edge; ~0 = none.
static uint64_t s_overdue_exception = ~0ull;
// What the machine registered: the GPU's vertical blank, the port's
// progress and card pump, the sound processor's control register.
static inline void vblank_tick() {
    if (g_core_machine_hooks.vblank_tick) g_core_machine_hooks.vblank_tick();
}
static inline void vblank_flush_present() {
    if (g_core_machine_hooks.vblank_flush_present) g_core_machine_hooks.vblank_flush_present();
}
static inline void vblank_clear_deferred_present() {
    if (g_core_machine_hooks.vblank_clear_deferred_present) g_core_machine_hooks.vblank_clear_deferred_present();
}
static inline uint32_t port_seq() { return g_core_machine_hooks.port_seq ? g_core_machine_hooks.port_seq() : 0; }
static inline int card_protocol_active() {
    return g_core_machine_hooks.card_protocol_active ? g_core_machine_hooks.card_protocol_active() : 0;
}
static inline void card_unstick_pump() {
    if (g_core_machine_hooks.card_unstick_pump) g_core_machine_hooks.card_unstick_pump();
}
static inline uint16_t spu_ctrl() { return g_core_machine_hooks.spu_ctrl ? g_core_machine_hooks.spu_ctrl() : 0; }

static uint32_t last_sio_seq_seen;
static uint64_t last_sio_progress_cycle;
// Where and when the last check that was not a quiet one ran (the
// interpreter reads them for psx_interrupts_checked_at_current_cycle's test
// inline).
extern "C" {
uint32_t g_psx_irq_last_check_pc;
uint64_t g_psx_irq_last_check_cycle = ~0ull;
}
static uint32_t s_compiled_interrupt_resume_pc;
static uint64_t total_checks;
static uint32_t s_fast_maintenance;
static uint32_t s_quiet_granted;  // g_psx_irq_quiet_left as last granted or settled
static bool s_defer_switch_pending;
static uint32_t s_defer_switch_from;
static uint32_t s_defer_switch_target;
static void (*s_midframe_audio_pump)(void);
static uint32_t s_prev_full_check_istat;
static int s_last_outcome = -1;
static bool s_bad_line_logged;

static uint64_t s_need_defer, s_need_irq, s_skip_none, s_skip_sr, s_skip_cooldown, s_skip_nested;
static uint64_t s_irq_path_entry, s_irq_path_fast_sr, s_irq_path_fast_none, s_irq_path_eval;

// Switches, read once (-2 = not read yet).
static int s_spu_sample_events = -2;
static int s_exc_clear_resume_latch = -2;
static int s_same_thread_restore = -2;
static int s_defer_switch = -2;

extern "C" {
int g_rfe_escape_pending;
int g_exc_escape_reason;
uint32_t g_exception_real_epc;
jmp_buf exception_jmpbuf;
uint64_t g_exc_setjmp_epoch;
void* g_exception_owner_fiber;
int g_pending_exception_longjmp;
uint64_t g_vblank_raise_count, g_vblank_deliver_count, g_irq_deliver_count, g_cdrom_deliver_count;
uint64_t exception_entries_total, exception_reentry_blocks;
uint64_t g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;
IrqCtxEntry g_irqctx_ring[PSX_IRQCTX_RING_SIZE];
// Written in the steady state: committed when the machine starts.
[[maybe_unused]] static const int k_g_irqctx_ring_committed = psx_register_committed(g_irqctx_ring, sizeof g_irqctx_ring);
uint64_t g_irqctx_seq;
uint64_t g_spu_sample_deadline_queries, g_spu_sample_mode_rejects, g_spu_sample_pump_null_rejects,
    g_spu_sample_ctrl_rejects, g_spu_sample_enabled_queries, g_spu_sample_service_checks,
    g_spu_sample_enabled_services, g_spu_sample_service_pumps;
uint32_t g_spu_sample_last_query_phase, g_spu_sample_last_query_delta, g_spu_sample_last_service_phase;
}

// Title configuration: pcs of this title's vertical-blank wait loops (the
// netplay gate) and the RAM word the delivery ring samples.
static constexpr uint32_t kNetplayVblankGatePc0 = 0x8006CD54u;
static constexpr uint32_t kNetplayVblankGatePc1 = 0x800768C8u;
static constexpr uint32_t kD44Word = 0x80079D44u;

static inline bool same_guest_pc(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }
static inline uint32_t pending_lines() { return g_i_stat & g_i_mask & 0x7FFu; }

static int spu_sample_events_on() {
    if (s_spu_sample_events == -2) {
        const char* v = psx_env_text("PSX_SPU_SAMPLE_EVENTS");
        s_spu_sample_events = !(v && std::strcmp(v, "0") == 0);
    }
    return s_spu_sample_events;
}

static int exc_clear_resume_latch() {
    if (s_exc_clear_resume_latch == -2) s_exc_clear_resume_latch = (int)(core_env_leading_uint("PSX_EXC_CLEAR_RESUME_LATCH", 1) != 0);
    return s_exc_clear_resume_latch;
}

static int same_thread_restore_mode() {
    if (s_same_thread_restore == -2) {
        int m = -1;
        const char* v = psx_env_text("PSX_SAME_THREAD_RESTORE");
        if (v && *v) {
            char* end = nullptr;
            long n = std::strtol(v, &end, 10);
            if (end && *end == 0 && n >= -1 && n <= 3) m = (int)n;
        }
        s_same_thread_restore = m;
    }
    if (s_same_thread_restore == -1) return (core_netplay_active() || core_diag_selfcheck_enabled()) ? 3 : 1;
    return s_same_thread_restore;
}

static int defer_switch_enabled() {
    if (s_defer_switch == -2) s_defer_switch = core_env_on_unless_0("PSX_DEFER_SWITCH");
    return s_defer_switch;
}

extern "C" void interrupts_reset_switches_for_tests(void) {
    s_spu_sample_events = s_exc_clear_resume_latch = s_same_thread_restore = s_defer_switch = -2;
}

// ---- controller ---------------------------------------------------------------

extern "C" void psx_irq_refresh_cause_ip2(void) {
    if (!s_cause_ptr) return;
    if (pending_lines())
        *s_cause_ptr |= 0x400u;
    else
        *s_cause_ptr &= ~0x400u;
}

extern "C" void psx_irq_set_cause_ptr(uint32_t* p) {
    s_cause_ptr = p;
    psx_irq_refresh_cause_ip2();
}

extern "C" void psx_irq_raise(uint32_t bit, uint32_t detail) {
    if (bit > 10) {
        // The controller has eleven lines; a bit above them could never be
        // acknowledged or masked.
        if (!s_bad_line_logged) {
            s_bad_line_logged = true;
            std::fprintf(stderr, PSX_LOG_HOST "interrupt line %u does not exist; raise ignored\n", bit);
        }
        return;
    }
    g_i_stat |= 1u << bit;
    psx_irq_refresh_cause_ip2();
    core_diag_device_note(bit, detail);
}

extern "C" int psx_get_in_exception(void) { return in_exception ? 1 : 0; }

// ---- vertical blank and scheduled events ------------------------------------------

static void fire_vblank_edge() {
    cycles_since_vblank -= vblank_cycles;
    dispatch_count = 0;
    const uint64_t now = psx_get_cycle_count();
    core_diag_event_record_aux(10, 16, (uint32_t)now);
    core_diag_event_record_aux(9, 16, (uint32_t)(now + vblank_cycles));
    psx_irq_raise(0, 0);
    g_vblank_raise_count++;
    core_diag_event_record(3, 0);
    vblank_tick();
    if (s_midframe_audio_pump) s_midframe_audio_pump();
}

extern "C" void interrupts_service_scheduled_events(void) {
    const uint32_t seq = port_seq();
    if (seq != last_sio_seq_seen) {
        last_sio_seq_seen = seq;
        last_sio_progress_cycle = psx_get_cycle_count();
    }
    // The edge waits until a running handler has returned, for one frame at
    // most: a handler still running a whole frame after its edge was due does
    // not return (an endless loop in a program's chain element or event
    // handler), and from then on, as on the console, the edges come on time
    // while it runs, so the machine keeps running.
    if (in_exception && s_overdue_exception != exception_entries_total) {
        if (cycles_since_vblank < 2u * vblank_cycles) return;
        s_overdue_exception = exception_entries_total;
    }
    while (cycles_since_vblank >= vblank_cycles) {
        // A memory-card exchange still making progress holds the edge back,
        // for at most ten frames without progress.
        if (card_protocol_active() && psx_get_cycle_count() - last_sio_progress_cycle < 10ull * vblank_cycles)
            return;
        fire_vblank_edge();
    }
}

extern "C" void interrupts_advance_cycles(uint32_t n) {
    cycles_since_vblank += n;
    interrupts_service_scheduled_events();
}

extern "C" uint32_t interrupts_cycles_to_vblank(void) {
    return cycles_since_vblank >= vblank_cycles ? 0 : vblank_cycles - cycles_since_vblank;
}
extern "C" uint32_t interrupts_get_cycles_since_vblank(void) { return cycles_since_vblank; }
extern "C" void interrupts_set_cycles_since_vblank(uint32_t v) { cycles_since_vblank = v; }

namespace {
// What the snapshot holds of the controller. The request and mask
// registers are the bus words the guest's loads and stores reach.
struct IrqState {
    uint32_t i_stat, i_mask, cycles_since_vblank;
};

// The snapshot body's fields in order; older bodies end before the frame
// position.
template <class IO>
void visit_irq(IO& io, IrqState& s, bool with_frame_position) {
    io.u32(s.i_stat);
    io.u32(s.i_mask);
    if (with_frame_position) io.u32(s.cycles_since_vblank);
}
}  // namespace

extern "C" uint32_t interrupts_snapshot_write(uint8_t* buffer) {
    IrqState s{g_i_stat, g_i_mask, cycles_since_vblank};
    return brevian::snapshot_write_body(buffer, IRQ_SNAPSHOT_BYTES, [&](auto& w) { visit_irq(w, s, true); });
}

extern "C" int interrupts_snapshot_read(const uint8_t* buffer, uint32_t length) {
    if (!buffer || (length != IRQ_SNAPSHOT_BYTES && length != 8)) return 0;
    IrqState s{};
    brevian::SnapshotReader r(buffer, length);
    visit_irq(r, s, length == IRQ_SNAPSHOT_BYTES);
    if (!r.ok) return 0;
    g_i_stat = s.i_stat;
    g_i_mask = s.i_mask;
    cycles_since_vblank = s.cycles_since_vblank;
    return 1;
}

extern "C" void psx_set_midframe_audio_pump(void (*fn)(void)) { s_midframe_audio_pump = fn; }

extern "C" uint32_t psx_spu_sample_event_cycles_to_next(void) {
    g_spu_sample_deadline_queries++;
    if (!spu_sample_events_on()) {
        g_spu_sample_mode_rejects++;
        return 0xFFFFFFFFu;
    }
    if (!s_midframe_audio_pump) {
        g_spu_sample_pump_null_rejects++;
        return 0xFFFFFFFFu;
    }
    if (!(spu_ctrl() & 0x40u)) {
        g_spu_sample_ctrl_rejects++;
        return 0xFFFFFFFFu;
    }
    g_spu_sample_enabled_queries++;
    const uint32_t phase = (uint32_t)(psx_get_cycle_count() % PSX_SPU_SAMPLE_CYCLES);
    g_spu_sample_last_query_phase = phase;
    g_spu_sample_last_query_delta = PSX_SPU_SAMPLE_CYCLES - phase;
    return PSX_SPU_SAMPLE_CYCLES - phase;
}

extern "C" void psx_spu_sample_event_service(void) {
    g_spu_sample_service_checks++;
    if (!spu_sample_events_on() || !s_midframe_audio_pump) return;
    if (!(spu_ctrl() & 0x40u)) return;
    g_spu_sample_enabled_services++;
    const uint32_t phase = (uint32_t)(psx_get_cycle_count() % PSX_SPU_SAMPLE_CYCLES);
    g_spu_sample_last_service_phase = phase;
    if (phase == 0) {
        g_spu_sample_service_pumps++;
        s_midframe_audio_pump();
    }
}

// ---- checks ----------------------------------------------------------------------

static inline uint32_t check_resume_pc() { return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc; }

static void run_state_polls(CPUState* cpu, uint32_t pc) {
    core_savestate_poll(cpu, pc);
    core_netplay_poll_snap(cpu, pc);
    core_diag_selfcheck_poll(cpu, pc);
    core_rewind_poll(cpu, pc);
}

static void run_polls(CPUState* cpu, uint32_t pc) {
    run_state_polls(cpu, pc);
    core_diag_poll();
}

static void check_tail(int no_flush) {
    if (!no_flush && !s_defer_switch_pending) vblank_flush_present();
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}

static void record_outcome(int o) {
    if (o == s_last_outcome) return;
    s_last_outcome = o;
    if (o >= 0x201 && o <= 0x204) core_diag_event_record(2, (uint8_t)(o - 0x200));
}

static inline bool cooldown_running(uint64_t now) {
    return post_exception_cooldown_until != 0 && now < post_exception_cooldown_until;
}

extern "C" int psx_interrupt_delivery_needed(CPUState* cpu) {
    if (s_defer_switch_pending) {
        s_need_defer++;
        return 1;
    }
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    if (!pending_lines()) {
        s_skip_none++;
        return 0;
    }
    if (!(sr & 1u) || !(sr & 0x400u)) {
        s_skip_sr++;
        return 0;
    }
    if (cooldown_running(psx_get_cycle_count())) {
        s_skip_cooldown++;
        return 0;
    }
    if (in_exception && (exception_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) {
        s_skip_nested++;
        return 0;
    }
    s_need_irq++;
    return 1;
}

static uint32_t read_current_tcb(CPUState* cpu) {
    const uint32_t pcb = cpu->read_word(0x80000108u);
    return pcb ? cpu->read_word(pcb) : 0;
}

// Leaves for the run loop with the thread to run next. Abandons every host
// frame between here and the run loop: nested dispatches, generated bodies
// and this delivery's own frame, none of which holds a resource.
[[noreturn]] static void escape_to_run_loop(uint32_t target_tcb) {
    g_sched_escape.reason = PSX_RUN_YIELD_TO_TCB;
    g_sched_escape.target_tcb = target_tcb;
    g_sched_escape.resume_pc = 0;
    std::longjmp(g_scheduler_jmpbuf, 1);
}

static void deferred_switch_service(CPUState* cpu) {
    const uint32_t from = s_defer_switch_from, target = s_defer_switch_target;
    const uint32_t pc = g_psx_irq_last_check_pc;
    if (!from || !target || psx_sched_current_tcb(cpu) != from) {
        s_defer_switch_pending = false;
        core_diag_thread_event(33, cpu, from, target, pc);
        return;
    }
    if (g_cosim_dirty_pump_site != 0 || !pc || (pc & 3) || !psx_is_dispatchable(pc)) return;  // not safe yet
    if (core_overlay_shadow_native_thread_switch_bail()) return;
    s_defer_switch_pending = false;
    psx_sched_save_context(cpu, from, pc);
    psx_sched_set_current_tcb(cpu, target);
    core_diag_thread_event(32, cpu, from, target, pc);
    g_dirty_interp_active = 0;
    s_compiled_interrupt_resume_pc = 0;
    escape_to_run_loop(target);
}

static void deliver(CPUState* cpu, int no_flush);

extern "C" {
uint32_t g_psx_irq_quiet_left;
}

// The quiet checks generated code made inline since the last grant or
// settle join the counters the out-of-line quiet path keeps.
static inline void quiet_settle() {
    const uint32_t used = s_quiet_granted - g_psx_irq_quiet_left;
    s_quiet_granted = g_psx_irq_quiet_left;
    s_fast_maintenance += used;
    s_irq_path_entry += used;
    s_irq_path_fast_none += used;
}
// The same count for the getters, which change nothing.
static inline uint32_t quiet_unsettled() { return s_quiet_granted - g_psx_irq_quiet_left; }
static inline void quiet_revoke() {
    quiet_settle();
    g_psx_irq_quiet_left = s_quiet_granted = 0;
}

// The check generated code makes at every transfer, when it can only count:
// nothing batched, no exception running, no deferred switch, no line or
// software interrupt pending, no idle-skip bookkeeping, no suppressed record
// to release and no maintenance round due. psx_check_interrupts would take
// its no-interrupt path with exactly these counts.
static inline bool quiet_check(const CPUState* cpu) {
    if (g_psx_cyc_batch || (g_psx_cyc_local_acc && *g_psx_cyc_local_acc) || in_exception || s_defer_switch_pending ||
        pending_lines() || (cpu->cop0[PSX_COP0_SR] & cpu->cop0[PSX_COP0_CAUSE] & 0x300u) || g_ls_suppress_record ||
        ((s_fast_maintenance + 1) & 0x3FFFu) == 0)
        return false;
    if (core_netplay_active() || (g_idle_skip_enabled != 0 && psx_idle_skip_is_enabled())) return false;
    s_irq_path_entry++;
    s_irq_path_fast_none++;
    s_fast_maintenance++;
    return true;
}


extern "C" void psx_check_interrupts(CPUState* cpu) {
    quiet_revoke();
    psx_cyc_batch_flush();
    // With the batch committed, the no-interrupt path below would only count.
    if (quiet_check(cpu)) return;
    int no_flush = 1;
    if (core_netplay_active()) {
        const uint32_t rp = check_resume_pc();
        if (rp) g_psx_irq_last_check_pc = rp;
        if (!in_exception && !s_defer_switch_pending) {
            vblank_flush_present();
            no_flush = !psx_interrupt_delivery_needed(cpu);
        }
        if (!in_exception &&
            (g_psx_irq_last_check_pc == kNetplayVblankGatePc0 || g_psx_irq_last_check_pc == kNetplayVblankGatePc1) &&
            pending_lines() == 1u) {
            check_tail(no_flush);
            return;
        }
    }
    s_irq_path_entry++;
    uint32_t sr = cpu->cop0[PSX_COP0_SR];
    if (!in_exception && !s_defer_switch_pending && pending_lines() && (!(sr & 1u) || !(sr & 0x400u))) {
        s_irq_path_fast_sr++;
        if ((++s_fast_maintenance & 0x3FFFu) == 0) run_polls(cpu, s_compiled_interrupt_resume_pc);
        check_tail(no_flush);
        return;
    }
    const int idle_on = psx_idle_skip_is_enabled();
    const uint32_t soft = sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u;
    bool full = false;
    if (in_exception) {
        if (!(sr & 1u)) {
            check_tail(no_flush);
            return;
        }
        full = true;
    } else if (soft || pending_lines() || s_defer_switch_pending) {
        full = s_defer_switch_pending || (soft && !pending_lines());
    } else {
        if (idle_on) {
            g_psx_irq_last_check_pc = check_resume_pc();
            g_psx_irq_last_check_cycle = psx_get_cycle_count();
            psx_idle_note_check(cpu, g_psx_irq_last_check_pc);
        }
        if (!pending_lines()) {
            s_irq_path_fast_none++;
            if ((++s_fast_maintenance & 0x3FFFu) == 0) run_polls(cpu, s_compiled_interrupt_resume_pc);
            check_tail(no_flush);
            return;
        }
        full = s_defer_switch_pending;
    }

    g_psx_irq_last_check_pc = check_resume_pc();
    g_psx_irq_last_check_cycle = psx_get_cycle_count();
    g_ls_suppress_record++;
    total_checks++;
    if (!full) {
        if ((total_checks & 0x3FFFu) == 0) run_polls(cpu, g_psx_irq_last_check_pc);
    } else {
        if ((total_checks & 0x3FFFu) == 0) core_diag_poll();
        if ((total_checks & 0xFFu) == 0) card_unstick_pump();
        interrupts_service_scheduled_events();
        if (!pending_lines()) psx_idle_note_check(cpu, g_psx_irq_last_check_pc);
        if (!in_exception) {
            run_state_polls(cpu, g_psx_irq_last_check_pc);
            if (s_defer_switch_pending && psx_hle_scheduler_enabled()) deferred_switch_service(cpu);
            dispatch_count++;
        }
        if (g_i_stat != s_prev_full_check_istat) core_diag_event_record(4, 0);
        s_prev_full_check_istat = g_i_stat;
    }

    // Evaluation.
    s_irq_path_eval++;
    sr = cpu->cop0[PSX_COP0_SR];
    const uint32_t lines = pending_lines();
    const uint32_t soft_now = sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u;
    if (!lines && !soft_now) {
        record_outcome(0);
        check_tail(no_flush);
        return;
    }
    if (in_exception) {
        bool refuse = false;
        if (exception_nest_depth >= 2) {
            g_nestgate_depth++;
            refuse = true;
        } else if (g_rfe_escape_pending) {
            g_nestgate_rfepend++;
            refuse = true;
        } else if (g_exc_escape_reason) {
            g_nestgate_escreason++;
            refuse = true;
        } else if (!(sr & 1u)) {
            g_nestgate_iec++;
            refuse = true;
        }
        if (refuse) {
            exception_reentry_blocks++;
            record_outcome(0x201);
            check_tail(no_flush);
            return;
        }
    }
    const uint64_t now = psx_get_cycle_count();
    if (post_exception_cooldown_until != 0) {
        if (now < post_exception_cooldown_until) {
            record_outcome(0x202);
            check_tail(no_flush);
            return;
        }
        post_exception_cooldown_until = 0;
    }
    if (!(sr & 1u)) {
        record_outcome(0x203);
        check_tail(no_flush);
        return;
    }
    if (!((lines && (sr & 0x400u)) || soft_now)) {
        record_outcome(0x204);
        check_tail(no_flush);
        return;
    }
    deliver(cpu, no_flush);
}

// Exception entry, the handler's run and the exception return.
static void deliver(CPUState* cpu, int no_flush) {
    const uint32_t take = check_resume_pc();
    record_outcome(0x100);
    core_diag_event_record_aux(1, 0, take);
    const uint32_t lines = pending_lines();
    g_irq_deliver_count++;
    if (lines & 1u) g_vblank_deliver_count++;
    if (lines & 4u) g_cdrom_deliver_count++;

    IrqCtxEntry* const rec = &g_irqctx_ring[g_irqctx_seq & (PSX_IRQCTX_RING_SIZE - 1)];
    std::memset(rec, 0, sizeof *rec);
    rec->seq = g_irqctx_seq;
    rec->cycle = psx_get_cycle_count();
    rec->frame = (uint32_t)debug_server_frame_count();
    rec->istat = g_i_stat;
    rec->imask = g_i_mask;
    rec->sr = cpu->cop0[PSX_COP0_SR];
    rec->d44 = cpu->read_word(kD44Word);
    rec->cdrom_active = (uint32_t)dma_cdrom_transfer_active();
    rec->is_vblank = g_i_stat & g_i_mask & 1u;
    rec->dma_depth = g_dma_exec_depth;
    g_irqctx_seq++;
    core_diag_ls_exception_entry();

    const bool outer_in_exception = in_exception;
    exception_nest_depth++;
    in_exception = true;
    exception_entries_total++;
    const uint32_t pre_istat = g_i_stat;

    // Interrupts are taken between instructions, never in a delay slot.
    cpu->cop0[PSX_COP0_CAUSE] = psx_exception_cause(cpu->cop0[PSX_COP0_CAUSE], PSX_EXC_INT, 0);
    psx_irq_refresh_cause_ip2();
    const uint32_t sr_before = cpu->cop0[PSX_COP0_SR];
    cpu->cop0[PSX_COP0_SR] = (sr_before & ~0x3Fu) | ((sr_before & 0xFu) << 2);
    g_rfe_escape_pending = 0;

    const bool from_cpu_pc = take == 0 && psx_scheduler_top_level_resume_active();
    const uint32_t candidate = from_cpu_pc ? cpu->pc : take;
    const bool accept = candidate != 0 && (candidate & 3u) == 0 &&
                        ((candidate & 0x1FE00000u) == 0 || (candidate & 0x1FF80000u) == 0x1FC00000u) &&
                        psx_is_dispatchable(candidate);
    // An address the handler could not return to: it returns to the
    // sentinel instead, which ends the handler's dispatch.
    const uint32_t epc = accept ? candidate : PSX_EXC_SENTINEL_PC;
    g_exc_escape_reason = accept ? PSX_EXC_ESCAPE_NONE : PSX_EXC_ESCAPE_SENTINEL;
    if (!accept) cpu->write_word(PSX_EXC_SENTINEL_PC, 0);
    cpu->cop0[PSX_COP0_EPC] = epc;
    g_exception_real_epc = epc;
    rec->take_pc = accept ? epc : (from_cpu_pc ? 0 : take);
    rec->real_epc = epc;
    rec->entry_sp = cpu->gpr[29];
    rec->pump_site = g_cosim_dirty_pump_site;

    uint32_t saved_gpr[32];
    std::memcpy(saved_gpr, cpu->gpr, sizeof saved_gpr);
    const uint32_t saved_hi = cpu->hi, saved_lo = cpu->lo;
    const uint32_t entry_tcb = read_current_tcb(cpu);

    uint32_t handler;
    if (cpu->cop0[PSX_COP0_SR] & 0x400000u) {
        handler = 0xBFC00180u;
    } else {
        // The RAM vector is a LUI/ADDIU pair loading the handler address.
        const uint32_t w0 = cpu->read_word(0x80000080u);
        const uint32_t w1 = cpu->read_word(0x80000084u);
        handler = (w0 << 16) + (uint32_t)(int32_t)(int16_t)(w1 & 0xFFFFu);
        const uint32_t reg = (w1 >> 16) & 31u;
        if (reg) cpu->gpr[reg] = handler;
    }

    void* const saved_owner = g_exception_owner_fiber;
    g_exception_owner_fiber = psx_fiber_current();
    const int saved_pending_fiber_escape = g_pending_exception_longjmp;
    g_pending_exception_longjmp = 0;
    if (g_psx_call_bail) {
        g_psx_bail_anomaly++;
        g_psx_call_bail = 0;
    }
    const int saved_interp_active = g_dirty_interp_active;
    g_dirty_interp_active = 0;
    const uint32_t saved_resume = g_dirty_safe_resume_pc;
    const bool cleared_resume = exc_clear_resume_latch() != 0;
    if (cleared_resume) g_dirty_safe_resume_pc = 0;
    const int saved_phase = g_exec_phase;
    g_exec_phase = 3;
    const int saved_depth = g_psx_dispatch_depth;
    g_psx_dispatch_depth = 0;
    jmp_buf outer_jmpbuf;
    std::memcpy(outer_jmpbuf, exception_jmpbuf, sizeof(jmp_buf));
    g_exc_setjmp_epoch++;

    // The handler leaves either by returning from its dispatch or by a jump
    // back here (1: its RFE, 2: a state restore inside it, run again at the
    // restored pc). run_at is the only local written after the setjmp.
    volatile uint32_t run_at = handler;
    for (;;) {
        const int code = setjmp(exception_jmpbuf);
        if (code == 0) {
            psx_dispatch(cpu, run_at);
            break;
        }
        if (code == 2) {
            rec->redirects++;
            g_psx_dispatch_depth = 0;
            core_diag_restore_event(3, cpu->pc, 2);
            run_at = cpu->pc;
            continue;
        }
        g_psx_dispatch_depth = 0;
        core_diag_restore_event(4, cpu->pc, 1);
        break;
    }

    // Exception return.
    g_exception_owner_fiber = saved_owner;
    g_pending_exception_longjmp = saved_pending_fiber_escape;
    g_dirty_interp_active = saved_interp_active;
    if (cleared_resume) g_dirty_safe_resume_pc = saved_resume;
    g_exec_phase = saved_phase;
    g_psx_dispatch_depth = saved_depth;
    std::memcpy(exception_jmpbuf, outer_jmpbuf, sizeof(jmp_buf));

    const uint32_t exit_tcb = read_current_tcb(cpu);
    const bool same = entry_tcb == exit_tcb && entry_tcb != 0;
    const int reason = g_exc_escape_reason;
    bool restore = false;
    switch (same_thread_restore_mode()) {
    case 3: restore = same && (reason == 1 || reason == 2); break;
    case 2: restore = reason != 3 && epc != 0 && same_guest_pc(cpu->pc, epc) && same; break;
    case 1: restore = reason != 3 && epc != 0 && same_guest_pc(cpu->pc, epc); break;
    default: restore = false; break;
    }
    if (same && epc == PSX_EXC_SENTINEL_PC && (reason == 1 || reason == 2)) {
        if (psx_scheduler_top_level_resume_active()) {
            if (s_compiled_interrupt_resume_pc)
                cpu->pc = s_compiled_interrupt_resume_pc;
            else if (g_psx_irq_last_check_pc)
                cpu->pc = g_psx_irq_last_check_pc;
        } else {
            cpu->pc = 0;
        }
        restore = true;
    }
    rec->exit_pc = cpu->pc;
    rec->exit_reason = (uint32_t)reason;
    rec->same_thread = restore;
    rec->restored = restore || reason == 3;
    rec->v0_exit = cpu->gpr[2];
    rec->v0_saved = saved_gpr[2];
    rec->v1_exit = cpu->gpr[3];
    rec->v1_saved = saved_gpr[3];
    rec->ra_exit = cpu->gpr[31];
    rec->ra_saved = saved_gpr[31];
    if (restore || reason == 3) {
        std::memcpy(cpu->gpr, saved_gpr, sizeof saved_gpr);
        cpu->hi = saved_hi;
        cpu->lo = saved_lo;
    }
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;

    // The interrupt delivery's own pop, only when the handler did not run
    // RFE: bits 4-5 end up 0. (A thread restore and RFE pop differently.)
    uint32_t& sr = cpu->cop0[PSX_COP0_SR];
    if (!(sr & 1u)) sr = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);

    in_exception = outer_in_exception;
    if (exception_nest_depth > 0) exception_nest_depth--;

    const uint64_t now = psx_get_cycle_count();
    const uint32_t now_stat = g_i_stat;
    if ((now_stat & g_i_mask) != 0 && now_stat == pre_istat)
        post_exception_cooldown_until = now + 0x2000;  // the handler acknowledged nothing
    else if ((((now_stat & g_i_mask) | (pre_istat & ~now_stat)) & 0x80u) != 0)
        post_exception_cooldown_until = 0;  // serial-port traffic gets no cooldown
    else
        post_exception_cooldown_until = now + 0x80;
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;

    if (!outer_in_exception && psx_hle_scheduler_enabled() && entry_tcb && exit_tcb && entry_tcb != exit_tcb &&
        cpu->read_word(exit_tcb) == 0x4000u) {
        if (core_overlay_shadow_native_thread_switch_bail()) {
            check_tail(no_flush);
            return;
        }
        if (defer_switch_enabled() && (epc & 0x1FFF0000u) != 0 && (g_call_unit_depth || g_psx_dispatch_depth) &&
            epc != 0 && epc != PSX_EXC_SENTINEL_PC && (epc & 3u) == 0 && psx_is_dispatchable(epc)) {
            // Not safe to switch inside a running call: resume the
            // interrupted code as if nothing happened and switch later.
            std::memcpy(cpu->gpr, saved_gpr, sizeof saved_gpr);
            cpu->hi = saved_hi;
            cpu->lo = saved_lo;
            sr = sr_before;
            cpu->pc = epc;
            psx_sched_set_current_tcb(cpu, entry_tcb);
            s_defer_switch_from = entry_tcb;
            s_defer_switch_target = exit_tcb;
            s_defer_switch_pending = true;
            s_compiled_interrupt_resume_pc = 0;
            core_diag_thread_event(31, cpu, entry_tcb, exit_tcb, cpu->pc);
            return;
        }
        core_diag_thread_event(30, cpu, entry_tcb, exit_tcb, cpu->pc);
        s_compiled_interrupt_resume_pc = 0;
        g_dirty_interp_active = 0;
        escape_to_run_loop(exit_tcb);
    }
    check_tail(no_flush);
}

// After an out-of-line check: the checks that would take the quiet path
// with nothing but the lines and software bits to look at, up to the next
// maintenance round, may be made inline.
static inline void quiet_grant(const CPUState* cpu) {
    if (pending_lines() || (cpu->cop0[PSX_COP0_SR] & cpu->cop0[PSX_COP0_CAUSE] & 0x300u) || in_exception ||
        s_defer_switch_pending || g_ls_suppress_record || g_psx_cyc_local_acc || g_psx_cyc_batch)
        return;
    if (core_netplay_active() || (g_idle_skip_enabled != 0 && psx_idle_skip_is_enabled())) return;
    s_quiet_granted = g_psx_irq_quiet_left = 0x3FFFu - (s_fast_maintenance & 0x3FFFu);
}

static inline int check_at(CPUState* cpu, uint32_t resume_pc) {
    quiet_revoke();
    if (quiet_check(cpu)) {
        quiet_grant(cpu);
        return 1;
    }
    const uint32_t saved = s_compiled_interrupt_resume_pc;
    s_compiled_interrupt_resume_pc = resume_pc;
    psx_check_interrupts(cpu);
    s_compiled_interrupt_resume_pc = saved;
    quiet_grant(cpu);
    return 0;
}

extern "C" void psx_check_interrupts_granting(CPUState* cpu) {
    psx_check_interrupts(cpu);
    quiet_grant(cpu);
}

extern "C" void psx_check_interrupts_at(CPUState* cpu, uint32_t resume_pc) { check_at(cpu, resume_pc); }
extern "C" int psx_check_interrupts_at_quiet(CPUState* cpu, uint32_t resume_pc) { return check_at(cpu, resume_pc); }

extern "C" int psx_interrupts_checked_at_current_cycle(uint32_t pc) {
    return g_psx_irq_last_check_cycle == psx_get_cycle_count() && same_guest_pc(g_psx_irq_last_check_pc, pc);
}

extern "C" void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc) {
    if (psx_interrupts_checked_at_current_cycle(pc)) return;
    psx_check_interrupts_at(cpu, pc);
}

extern "C" void psx_irq_clear_resume_latches(void) {
    s_compiled_interrupt_resume_pc = 0;
    g_psx_irq_last_check_pc = 0;
    g_psx_irq_last_check_cycle = ~0ull;
}

extern "C" void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
    if (pc && !(pc & 3u)) {
        s_compiled_interrupt_resume_pc = pc;
        g_psx_irq_last_check_pc = pc;
    }
}

// ---- escapes -------------------------------------------------------------------

extern "C" void psx_rfe_mark_escape(void) {
    if (!in_exception) return;
    g_rfe_escape_pending = 1;
    if (g_exc_escape_reason != PSX_EXC_ESCAPE_SENTINEL) g_exc_escape_reason = PSX_EXC_ESCAPE_RFE;
}

extern "C" void psx_rfe_escape_check(CPUState* cpu) {
    if (!g_rfe_escape_pending || !in_exception || cpu->pc == PSX_EXC_SENTINEL_PC) return;
    if (psx_fiber_current() != g_exception_owner_fiber) return;
    g_rfe_escape_pending = 0;
    if (g_exc_escape_reason == PSX_EXC_ESCAPE_SENTINEL) g_exc_escape_reason = PSX_EXC_ESCAPE_RFE;
    core_overlay_shadow_escape_fixup(g_exc_setjmp_epoch);
    // Back to the delivering check: abandons the dispatcher activations and
    // generated bodies of the handler, which hold no resources.
    std::longjmp(exception_jmpbuf, 1);
}

[[noreturn]] static void deferred_exception_longjmp(int code) {
    core_overlay_shadow_escape_fixup(g_exc_setjmp_epoch);
    void* const here = psx_fiber_current();
    if (g_exception_owner_fiber && here != g_exception_owner_fiber) {
        // The jump buffer lives on the owner's stack: the owner takes the
        // jump itself when it runs again.
        g_pending_exception_longjmp = code;
        psx_fiber_switch(g_exception_owner_fiber);
    }
    // Back to the delivering check: abandons every host frame of the
    // handler's run (dispatcher activations, generated bodies, traps).
    std::longjmp(exception_jmpbuf, code);
}

extern "C" void psx_exception_longjmp(void) {
    core_diag_restore_event(2, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 1);
    deferred_exception_longjmp(1);
}

extern "C" void psx_restore_state_escape(void) {
    if (!in_exception) return;
    core_diag_restore_event(1, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 2);
    deferred_exception_longjmp(2);
}

// ---- getters and diagnostics --------------------------------------------------------

extern "C" uint64_t psx_exception_setjmp_epoch(void) { return g_exc_setjmp_epoch; }
extern "C" uint32_t psx_last_irq_check_pc(void) { return g_psx_irq_last_check_pc; }
extern "C" uint32_t psx_compiled_irq_resume_pc(void) { return s_compiled_interrupt_resume_pc; }
extern "C" uint64_t psx_last_irq_check_cycle(void) { return g_psx_irq_last_check_cycle; }
extern "C" uint64_t psx_interrupt_total_checks(void) { return total_checks; }
extern "C" uint32_t psx_interrupt_fast_maintenance(void) { return s_fast_maintenance + quiet_unsettled(); }
extern "C" uint32_t psx_irq_resume_context_snapshot_site(void) { return g_cosim_dirty_pump_site; }
extern "C" uint32_t psx_irq_resume_context_snapshot_pc(void) { return g_dirty_safe_resume_pc; }
extern "C" uint64_t psx_irq_cooldown_until(void) { return post_exception_cooldown_until; }
extern "C" void psx_irq_set_cooldown_until(uint64_t cycle) { post_exception_cooldown_until = cycle; }

extern "C" int psx_irq_deferred_switch(uint32_t* from, uint32_t* target) {
    if (from) *from = s_defer_switch_from;
    if (target) *target = s_defer_switch_target;
    return s_defer_switch_pending ? 1 : 0;
}

template <typename T>
static inline void put(T* p, T v) {
    if (p) *p = v;
}

extern "C" void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none,
                                            uint64_t* skip_sr, uint64_t* skip_cooldown, uint64_t* skip_nested) {
    put(need_defer, s_need_defer);
    put(need_irq, s_need_irq);
    put(skip_none, s_skip_none);
    put(skip_sr, s_skip_sr);
    put(skip_cooldown, s_skip_cooldown);
    put(skip_nested, s_skip_nested);
}

extern "C" void psx_interrupt_check_path_diag(uint64_t* entry, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* total,
                                              uint64_t* eval, uint64_t* delivered) {
    const uint32_t quiet = quiet_unsettled();
    put(entry, s_irq_path_entry + quiet);
    put(fast_sr, s_irq_path_fast_sr);
    put(fast_none, s_irq_path_fast_none + quiet);
    put(total, total_checks);
    put(eval, s_irq_path_eval);
    put(delivered, g_irq_deliver_count);
}

extern "C" void psx_get_freeze_diag(uint64_t* checks, uint32_t* dcount, int* in_exc, uint64_t* cooldown_left,
                                    uint64_t* entries, uint64_t* reentry_blocks) {
    const uint64_t now = psx_get_cycle_count();
    put(checks, total_checks);
    put(dcount, dispatch_count);
    put(in_exc, in_exception ? 1 : 0);
    put(cooldown_left, cooldown_running(now) ? post_exception_cooldown_until - now : (uint64_t)0);
    put(entries, exception_entries_total);
    put(reentry_blocks, exception_reentry_blocks);
}

extern "C" void interrupts_cosim_dump(int* csv, int* inexc) {
    put(csv, (int)cycles_since_vblank);
    put(inexc, in_exception ? 1 : 0);
}

extern "C" uint64_t interrupts_cosim_hash(uint64_t h) {
    uint8_t b[13];
    for (int i = 0; i < 4; i++) b[i] = (uint8_t)(cycles_since_vblank >> (8 * i));
    for (int i = 0; i < 8; i++) b[4 + i] = (uint8_t)(last_sio_progress_cycle >> (8 * i));
    b[12] = in_exception ? 1 : 0;
    for (uint8_t x : b) {
        h ^= x;
        h *= 0x100000001B3ull;
    }
    return h;
}

extern "C" void interrupts_log_last_vblank_irqctx(const char* tag) {
    const uint64_t n = g_irqctx_seq < PSX_IRQCTX_RING_SIZE ? g_irqctx_seq : PSX_IRQCTX_RING_SIZE;
    for (uint64_t i = 0; i < n; i++) {
        const IrqCtxEntry& e = g_irqctx_ring[(g_irqctx_seq - 1 - i) & (PSX_IRQCTX_RING_SIZE - 1)];
        if (!e.is_vblank) continue;
        std::fprintf(stderr,
                     PSX_LOG_HOST "rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                                  "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     tag ? tag : "?", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.restored, e.same_thread,
                     e.exit_reason, e.exit_pc, e.real_epc, e.v0_exit, e.v0_saved, e.v1_exit, e.v1_saved);
        return;
    }
}

extern "C" int psx_irq_resume_context_snapshot_safe_at(uint32_t resume_pc) {
    if (g_cosim_dirty_pump_site == 0) return 1;
    if (in_exception || g_call_unit_depth || g_psx_dispatch_depth > 1 || resume_pc == 0 || (resume_pc & 3u)) return 0;
    if (g_dirty_safe_resume_pc == 0 || !same_guest_pc(g_dirty_safe_resume_pc, resume_pc)) return 0;
    const uint32_t site = g_cosim_dirty_pump_site;
    return (site >= 1 && site <= 4) || site == 6;
}

extern "C" int psx_irq_resume_context_snapshot_safe(void) {
    return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc);
}

// ---- lifecycle ------------------------------------------------------------------------

static void clear_escape_state() {
    g_exception_real_epc = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_pending_exception_longjmp = 0;
}

// The vertical-blank period: the console's NTSC 564,480 cycles unless the
// host set the PAL period for this session (interrupts_init restores NTSC).
extern "C" void interrupts_set_vblank_cycles(uint32_t cycles) {
    if (cycles) vblank_cycles = cycles;
}
extern "C" uint32_t interrupts_vblank_cycles(void) { return vblank_cycles; }

// What a fresh start and a restored snapshot both begin with: no exception
// running or dispatched, the port's progress seen now, no deferred switch,
// no escape or resume latch, no quiet grant, no maintenance or check count,
// no safe resume PC, no cooldown.
static void reset_delivery_state() {
    post_exception_cooldown_until = 0;
    dispatch_count = 0;
    in_exception = false;
    exception_nest_depth = 0;
    last_sio_seq_seen = port_seq();
    last_sio_progress_cycle = psx_get_cycle_count();
    s_defer_switch_pending = false;
    s_defer_switch_from = s_defer_switch_target = 0;
    clear_escape_state();
    psx_irq_clear_resume_latches();
    quiet_revoke();
    s_fast_maintenance = 0;
    total_checks = 0;
    g_dirty_safe_resume_pc = 0;
}

extern "C" void interrupts_init(void) {
    vblank_cycles = PSX_VBLANK_CYCLES;
    g_psx_dispatch_depth = 0;
    g_vblank_deliver_count = g_irq_deliver_count = g_cdrom_deliver_count = 0;
    exception_entries_total = exception_reentry_blocks = 0;
    s_overdue_exception = ~0ull;
    cycles_since_vblank = 0;
    g_i_stat = 0;
    g_i_mask = 0;
    g_vblank_raise_count = 0;
    reset_delivery_state();
    s_last_outcome = -1;
    psx_irq_refresh_cause_ip2();
}

extern "C" void interrupts_resync_after_restore(void) {
    reset_delivery_state();
    g_ls_suppress_record = 0;
    vblank_clear_deferred_present();
    // The cooldown of the snapshot's last handler, when it carried one.
    boot_state_take_run_irq();
}
