// Puts the diagnostic hooks into the core's observer tables. A static object
// runs the registration before main in every program that links this library
// (its CMake keeps brevian_diag_register in the link).
#include "brevian/common/psx_common.h"
#include "brevian/common/run_at_start.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/psx_store_watch.h"
#include "brevian/core/psx_xprobe_note.h"
#include "brevian/diag/psx_bus_hooks.h"
#include "brevian/diag/psx_crash_trace.h"
#include "brevian/diag/psx_datashard.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/diag/psx_diag_hooks.h"
#include "brevian/diag/psx_event_log.h"
#include "brevian/diag/psx_event_ring.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/diag/psx_interp_diag.h"
#include "brevian/diag/psx_ls_verifier.h"
#include "brevian/diag/psx_parity_trace.h"
#include "brevian/diag/psx_selfcheck.h"
#include "brevian/sio/sio.h"

namespace {

// Each slot of the core's observer table gets a function pointer here, so the core can report
// reads, writes, dispatches, pauses and crashes without naming the code that handles them.
// Functions that fit a slot go in directly, while three small adapters sit in front of the parity,
// flow and instruction-count ones. A few hooks live outside the table, in pointers of their own or
// behind a registration call, and are set in the same pass. The calls mixed in with the
// assignments run at that point of start-up, before main.
void parity_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target, psx_read_word_fn read_word,
                   void* ctx) {
    parity_trace_record((parity_kind_t)kind, pc, ra, sp, target, read_word, ctx);
}

void flow_log(const CPUState* cpu, uint32_t pc, uint32_t target) { dirty_ram_flow_log_record(cpu, pc, target); }

// Hands out the address of the counter inside the table entry, not a copy, so a count made through
// it lands in the table. A null entry is passed on as null.
uint64_t* pc_stats_enter(uint32_t addr, int fresh, uint32_t ra) {
    DirtyRamPcEntry* const e = dirty_ram_pc_table_enter(addr, fresh, ra);
    return e ? &e->insns : nullptr;
}

// C++ leaves the order of dynamic initialization between source files open, so nothing run from
// here may count on another file's constructed objects.
const brevian::RunAtStart s_registered(brevian_diag_register);

}  // namespace

extern "C" void brevian_diag_register(void) {
    // A reference, so the assignments reach the shared table itself.
    CoreDiagObservers& o = g_core_diag;
    o.ls_read = ls_read_hook;
    o.ls_write = ls_write_hook;
    o.ls_exception_entry = ls_note_exception_entry;
    o.lsf_enter = ls_func_enter_check;
    o.lsf_exit = ls_func_exit_check;
    o.ds_read = ds_note_read;
    o.ds_write = ds_note_write;
    o.ds_dma_write = ds_note_dma_write;
    o.ds_thread_switch = ds_note_thread_switch;
    o.parity_armed = parity_trace_is_armed;
    o.parity_frozen = parity_trace_is_frozen;
    o.parity_note_write = parity_trace_note_write;
    o.parity_record = parity_record;
    o.device_note = device_trace_note;
    o.read_watch_active = debug_server_read_watch_active;
    o.write_check = debug_server_trace_write_check;
    // The same function sits in the table and in this separate pointer; a change of the write
    // check has to be made in both places. The pointer is set before the two calls that follow it.
    g_psx_store_fp_hook = debug_server_trace_write_check;
    psx_store_path_sync();
    debug_server_wtrace_ranges_changed();
    o.write_words = debug_server_trace_write_words;
    o.write_words_down = debug_server_trace_write_words_down;
    o.mmio_write = debug_server_trace_mmio_write;
    o.mmio_read = debug_server_trace_mmio_read;
    o.ram_read_watch = debug_server_trace_ram_read_watch;
    o.call_entry = debug_server_call_entry_record;
    o.cyc_observe = debug_server_cyc_observe;
    o.trace_dispatch = debug_server_trace_dispatch;
    o.dirty_break_maybe_pause = debug_server_dirty_break_maybe_pause;
    o.wait_if_paused = debug_server_wait_if_paused;
    o.poll = debug_server_poll;
    o.insn_log = dirty_ram_insn_log_record;
    o.block_log = dirty_ram_block_log_record;
    o.flow_log = flow_log;
    o.pc_stats_enter = pc_stats_enter;
    o.site_entry = interp_diag_site_entry;
    o.event_record = event_ring_record_aux;
    o.restore_event = debug_server_log_restore_event;
    o.thread_event = debug_server_log_thread_event;
    o.sio_write = debug_server_log_sio_write;
    o.unknown_dispatch = psx_unknown_dispatch_record;
    o.crash_dump = psx_crash_trace_dump;
    psx_fatal_halt_register(psx_crash_trace_fatal_halt);
    o.set_exit_origin = psx_crash_trace_set_exit_origin;
    o.dispatch_seq = crash_trace_dispatch_seq_get;
    o.dispatch_ring = crash_trace_dispatch_ring_get;
    o.selfcheck_enabled = psx_selfcheck_enabled;
    o.selfcheck_poll = psx_selfcheck_poll;
    o.ls_shadow_record_begin = ls_shadow_record_begin;
    o.ls_shadow_record_end = ls_shadow_record_end;
    o.ls_shadow_replay_begin = ls_shadow_replay_begin;
    o.ls_shadow_replay_end = ls_shadow_replay_end;
    o.ls_shadow_abort = ls_shadow_abort;
    o.log_marker = dirty_ram_log_marker;
    o.ds_init = ds_init;
    // These callbacks are in place before xprobe_init_from_env runs as the last step.
    g_xprobe_interp.call = xprobe_interp_call;
    g_xprobe_interp.result = xprobe_interp_result;
    g_xprobe_call_note = xprobe_call_note;
    xprobe_init_from_env();
}

// parity_record casts the core's plain int to parity_kind_t without a check, so the build stops
// here if either of these two values drifts apart.
static_assert(PSX_PARITY_DISPATCH == PARITY_KIND_DISPATCH && PSX_PARITY_YIELD == PARITY_KIND_YIELD,
              "the core's parity kinds are the trace's");
