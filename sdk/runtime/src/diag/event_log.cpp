// Event loggers, the phase sampler and the freeze-dump exporters.
#include "brevian/platform/psx_large_block.h"
#include "brevian/diag/psx_event_log.h"

#include <cstring>
#include <thread>

#include "brevian/diag/psx_bus_hooks.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/diag/psx_instrument.h"
#include "debug_ring.h"
#include "instrument_internal.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/core/psx_devices.h"
#include "brevian/sio/sio.h"

// Keeps fixed-size rings that record what the emulated CPU was doing at chosen events, and prints
// the newest part of such rings as JSON. A logger takes the next value of its ring's counter, uses
// it modulo the ring size as the slot and fills that slot with the context of the event, so the
// counter is enough for an exporter to find the records still held. The phase sampler stands
// apart: its own thread wakes about once a millisecond, reads which kind of code is running and
// adds to per-second buckets and address tables. No lock is taken here; rings, counters and tables
// are shared globals.
ProbeTraceEntry s_probe_trace[PSX_PROBE_TRACE_SIZE];
RestoreTraceEntry s_restore_trace[PSX_RESTORE_TRACE_SIZE];
// Written in the steady state: committed when the machine starts.
[[maybe_unused]] static const int s_restore_trace_committed =
    psx_register_committed(s_restore_trace, sizeof s_restore_trace);
ThreadTraceEntry s_thread_trace[PSX_THREAD_TRACE_SIZE];
SioPcTraceEntry s_sio_pc_trace[PSX_SIO_PC_TRACE_SIZE];
SioCtrlRegTraceEntry s_sio_ctrl_reg_trace[PSX_SIO_CTRL_TRACE_SIZE];
UnknownDispatchEntry s_unknown_ring[PSX_UNKNOWN_RING_SIZE];
// Open-addressed table of distinct physical addresses with a hit count each. Unlike the ring above
// it does not forget old addresses, so a rare miss stays visible after a flood of others.
UnknownUniqueEntry s_unknown_unique[PSX_UNKNOWN_UNIQUE_SLOTS];
// These count the events logged since the last reset and are not wrapped to the ring size; the
// slot is derived from them at each use. A ring holds the records from max(0, seq - size) up to
// seq - 1.
uint64_t s_probe_trace_seq, s_restore_trace_seq, s_thread_trace_seq, s_sio_pc_trace_seq, s_sio_ctrl_reg_trace_seq,
    s_unknown_seq;
// Number of claimed slots in s_unknown_unique. It moves only when a new address takes an empty
// slot, so it must be reset together with the table.
uint32_t s_unknown_unique_count;

// The second each bucket currently stands for. A reader has to compare it with the second it
// wants, because a bucket keeps its old counts until a sample lands in it again.
uint64_t s_phase_sec[PSX_PHASE_BUCKETS];
// Per-second counts, indexed like s_phase_sec. The exception count overlaps the phase counts, and
// samples in an unlisted phase raise only the total, so the phases need not add up to it.
uint32_t s_phase_total[PSX_PHASE_BUCKETS], s_phase_interp[PSX_PHASE_BUCKETS], s_phase_native[PSX_PHASE_BUCKETS],
    s_phase_static[PSX_PHASE_BUCKETS], s_phase_gpu[PSX_PHASE_BUCKETS], s_phase_exc[PSX_PHASE_BUCKETS];
uint64_t s_phase_samples_all, s_phase_interp_all, s_phot_native_total, s_phot_static_total;
// Two hash tables of sampled addresses, one for phase 2 and one for phase 3, with counts in the
// parallel arrays below. Address 0 marks an empty slot. An increment is a separate load and store
// even on volatile data, so each table relies on a single writer.
volatile uint32_t s_phot_addr[PSX_PHOT_SLOTS], s_phots_addr[PSX_PHOT_SLOTS];
volatile uint64_t s_phot_cnt[PSX_PHOT_SLOTS], s_phots_cnt[PSX_PHOT_SLOTS];
volatile uint64_t s_phot_drops, s_phots_drops;

namespace {

// Keeps the low 32 bits of the frame counter, which is the width the trace entries store.
inline uint32_t frame32() { return (uint32_t)s_frame_count; }
inline uint32_t reg(int r) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[r] : 0; }

}  // namespace

// ---- loggers ----

extern "C" void debug_server_log_restore_event(int kind, uint32_t target_pc, int jmp_val) {
    // The old counter value is both the record's number and, modulo the ring size, its slot. Once
    // the ring is full each new event therefore replaces the oldest one.
    const uint64_t seq = s_restore_trace_seq++;
    RestoreTraceEntry& e = s_restore_trace[seq % PSX_RESTORE_TRACE_SIZE];
    e.seq = seq;
    e.kind = (uint32_t)kind;
    e.jmp_val = (uint32_t)jmp_val;
    e.target_pc = target_pc;
    // This logger has no CPU argument and works from debug_cpu_ptr. Without one the event is still
    // recorded, with 0 for the PC and for the registers read through reg().
    e.cpu_pc = debug_cpu_ptr ? debug_cpu_ptr->pc : 0;
    e.func = g_debug_current_func_addr;
    e.last_store_pc = g_debug_last_store_pc;
    e.byte_seq = sio_trace_seq_now();
    diag::take_call_regs(e, debug_cpu_ptr);
    e.v0 = reg(2);
    e.v1 = reg(3);
    e.s0 = reg(16);
    e.s1 = reg(17);
    diag::take_irq_state(e, debug_cpu_ptr);
    e.frame = frame32();
    e.in_exception = (uint8_t)psx_get_in_exception();
}

// Records a thread switch step from three sides: the live registers of the given CPU, the thread
// control blocks in guest memory and the task block the guest points to. A null CPU drops the
// event before the counter moves, so the sequence has no gap.
extern "C" void debug_server_log_thread_event(int kind, CPUState* cpu, uint32_t current_tcb, uint32_t target_tcb,
                                              uint32_t target_pc) {
    if (!cpu) return;
    const uint64_t seq = s_thread_trace_seq++;
    ThreadTraceEntry& e = s_thread_trace[seq % PSX_THREAD_TRACE_SIZE];
    e.seq = seq;
    e.kind = (uint32_t)kind;
    e.current_tcb = current_tcb;
    e.target_tcb = target_tcb;
    // The first word of a control block is its state. The zero check matters because address 0 is
    // readable guest RAM, and its contents would otherwise be logged as a thread state.
    e.current_state = current_tcb ? debug_read_guest_word(current_tcb) : 0;
    e.target_state = target_tcb ? debug_read_guest_word(target_tcb) : 0;
    // Two steps: the word at 0x108 points to the process block, whose first word points to the
    // current thread. Logging it beside the caller's current_tcb shows when the guest kernel and
    // the caller disagree.
    const uint32_t pcb = debug_read_guest_word(0x108);
    e.current_tcb_ptr = pcb ? debug_read_guest_word(pcb) : 0;
    e.target_pc = target_pc;
    e.func = g_debug_current_func_addr;
    e.last_store_pc = g_debug_last_store_pc;
    diag::take_call_regs(e, cpu);
    e.s0 = cpu->gpr[16];
    e.s1 = cpu->gpr[17];
    e.s2 = cpu->gpr[18];
    e.s3 = cpu->gpr[19];
    e.sr = cpu->cop0[PSX_COP0_SR];
    e.epc = cpu->cop0[PSX_COP0_EPC];
    if (target_tcb) {
        // Reads the register set saved in the target's control block, that is, what the thread
        // will resume with. General register n sits at 8 + 4n: a0 is register 4, so 8 + 16 = 0x18,
        // and ra is register 31, so 8 + 124 = 0x84. PC and SR follow at 0x88 and 0x94.
        auto w = [&](uint32_t off) { return debug_read_guest_word(target_tcb + off); };
        e.saved_a0 = w(0x18);
        e.saved_a1 = w(0x1C);
        e.saved_a2 = w(0x20);
        e.saved_a3 = w(0x24);
        e.saved_s0 = w(0x48);
        e.saved_s1 = w(0x4C);
        e.saved_s2 = w(0x50);
        e.saved_s3 = w(0x54);
        e.saved_sp = w(0x7C);
        e.saved_ra = w(0x84);
        e.saved_pc = w(0x88);
        e.saved_sr = w(0x94);
    } else {
        // The slot may still hold an older record, so fields with no source are zeroed; otherwise
        // registers of an unrelated thread would show up in this event.
        e.saved_a0 = e.saved_a1 = e.saved_a2 = e.saved_a3 = 0;
        e.saved_s0 = e.saved_s1 = e.saved_s2 = e.saved_s3 = 0;
        e.saved_sp = e.saved_ra = e.saved_pc = e.saved_sr = 0;
    }
    // A pointer held in the scratchpad. The task fields are read through it only when it is
    // nonzero, and are zeroed otherwise for the same reason as the saved registers.
    e.task_ptr = debug_read_guest_word(0x1F8000D4u);
    if (e.task_ptr) {
        e.task_state = debug_read_guest_word(e.task_ptr);
        e.task_mode = debug_read_guest_half(e.task_ptr + 0x48);
        e.task_submode = debug_read_guest_half(e.task_ptr + 0x4A);
    } else {
        e.task_state = e.task_mode = e.task_submode = 0;
    }
    e.istat = g_i_stat;
    e.imask = g_i_mask;
    e.frame = frame32();
    e.in_exception = (uint8_t)psx_get_in_exception();
}

// Logs each write to the short general ring and, when it hits the control register, adds a fuller
// record with CPU and interrupt state to a second ring.
extern "C" void debug_server_log_sio_write(uint32_t addr, uint32_t value, uint8_t width) {
    // Sampled once and stored in both records, so a control write can be matched between the two
    // rings by this value.
    const uint32_t byte_seq = sio_trace_seq_now();
    const uint64_t seq = s_sio_pc_trace_seq++;
    SioPcTraceEntry& e = s_sio_pc_trace[seq % PSX_SIO_PC_TRACE_SIZE];
    e.seq = seq;
    e.pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.addr = addr;
    e.value = value;
    e.byte_seq = byte_seq;
    e.width = width;
    // Dropping the top three address bits folds the cached and uncached mirrors onto the physical
    // address: 0xBF80104A and 0x9F80104A both become 0x1F80104A and compare equal.
    if ((addr & 0x1FFFFFFFu) != 0x1F80104Au) return;
    // The control ring counts on its own, so its sequence numbers do not line up with those of the
    // general ring. Because only control writes use it up, it reaches further back for them than
    // its size alone suggests.
    const uint64_t cseq = s_sio_ctrl_reg_trace_seq++;
    SioCtrlRegTraceEntry& c = s_sio_ctrl_reg_trace[cseq % PSX_SIO_CTRL_TRACE_SIZE];
    c.seq = cseq;
    c.pc = g_debug_last_store_pc;
    c.func = g_debug_current_func_addr;
    c.value = value;
    c.byte_seq = byte_seq;
    c.cpu_pc = debug_cpu_ptr ? debug_cpu_ptr->pc : 0;
    diag::take_call_regs(c, debug_cpu_ptr);
    c.v0 = reg(2);
    c.v1 = reg(3);
    diag::take_irq_state(c, debug_cpu_ptr);
    c.width = width;
    c.in_exception = (uint8_t)psx_get_in_exception();
    c.counter_7514 = debug_read_guest_byte(0x7514);
}

// The PC comes from the caller and is stored as given, not read from the CPU. As in the thread
// logger, a null CPU returns before a sequence number is spent.
extern "C" void debug_server_log_probe(uint32_t pc, CPUState* cpu) {
    if (!cpu) return;
    const uint64_t seq = s_probe_trace_seq++;
    ProbeTraceEntry& e = s_probe_trace[seq % PSX_PROBE_TRACE_SIZE];
    e.seq = seq;
    e.pc = pc;
    e.func = g_debug_current_func_addr;
    e.last_store_pc = g_debug_last_store_pc;
    e.byte_seq = sio_trace_seq_now();
    diag::take_call_regs(e, cpu);
    e.v0 = cpu->gpr[2];
    e.v1 = cpu->gpr[3];
    diag::take_irq_state(e, cpu);
    e.frame = frame32();
    e.in_exception = (uint8_t)psx_get_in_exception();
}

// Logs a dispatch to an unknown address twice: in arrival order in the ring, with caller and
// arguments, and as a count per physical address in the unique table.
extern "C" void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
    const uint64_t seq = s_unknown_seq++;
    s_unknown_ring[seq % PSX_UNKNOWN_RING_SIZE] = UnknownDispatchEntry{seq, addr, phys, ra, a0, a1, frame32(), 0};
    // Such an event is therefore present in the ring but not counted in the table.
    if (phys == 0) return;  // slot value 0 marks an empty slot
    // Linear probing taken two slots at a time, so SLOTS / 2 rounds visit the whole table once.
    // For phys 0x1000 the start is 0x400: round 0 looks at 0x400 and 0x401, round 1 at 0x402 and
    // 0x403, each masked to the table size. If no slot matches or is free, the loop ends and the
    // address goes uncounted.
    for (uint32_t i = 0; i < PSX_UNKNOWN_UNIQUE_SLOTS / 2; i++) {
        const uint32_t first = ((phys >> 2) + 2 * i) & (PSX_UNKNOWN_UNIQUE_SLOTS - 1);
        for (uint32_t s : {first, (first + 1) & (PSX_UNKNOWN_UNIQUE_SLOTS - 1)}) {
            UnknownUniqueEntry& u = s_unknown_unique[s];
            if (u.phys == phys) {
                u.count++;
                return;
            }
            // Slots are not freed outside the reset, so an empty one proves that the address is
            // not stored further along and can be claimed here.
            if (u.phys == 0) {
                u.phys = phys;
                u.count = 1;
                s_unknown_unique_count++;
                return;
            }
        }
    }
}

// Returns a copy of whatever the slot holds now. For a sequence number that has been overwritten
// this is a newer record, so the caller should compare the number stored in the entry. The mask
// matches the writer's modulo only while the ring size is a power of two.
extern "C" UnknownDispatchEntry crash_trace_unknown_get(uint64_t seq) {
    return s_unknown_ring[seq & (PSX_UNKNOWN_RING_SIZE - 1)];
}

extern "C" uint64_t crash_trace_unknown_seq_get(void) { return s_unknown_seq; }

// Maps the kind passed to debug_server_log_thread_event to the name printed in the dump. The
// numbering has gaps, and a number in a gap gives "unknown".
extern "C" const char* thread_event_name(uint32_t kind) {
    switch (kind) {
        case 1: return "save";
        case 2: return "restore";
        case 3: return "change_enter";
        case 4: return "invalid";
        case 5: return "same";
        case 6: return "inactive_current";
        case 7: return "target_missing";
        case 8: return "switch_to";
        case 9: return "switch_back";
        case 10: return "fiber_entry";
        case 11: return "fiber_done";
        case 12: return "fiber_return_restore";
        case 13: return "fiber_dispatch_exit";
        case 20: return "syscall3_enter";
        case 24: return "syscall3_enter_in_exc";
        case 26: return "fiber_dispatch_exit_in_exc";
        case 30: return "inexc_switch_escape";
        case 31: return "inexc_switch_defer";
        case 32: return "deferred_switch_escape";
        case 33: return "deferred_switch_stale";
        default: return "unknown";
    }
}

// ---- phase sampler ----

extern "C" void phot_add_to(volatile uint32_t* ha, volatile uint64_t* hc, volatile uint64_t* drops, uint32_t addr) {
    // 0 is the empty-slot marker and cannot be a key. It is not counted as a drop either.
    if (addr == 0) return;
    // Instruction addresses are multiples of four, so the low two bits are removed first. The odd
    // multiplier then spreads neighbours: addresses 4 bytes apart start 2481 slots apart, modulo
    // the table size, which must be a power of two for the mask.
    const uint32_t start = ((addr / 4) * 2481u) & (PSX_PHOT_SLOTS - 1);
    // At most 16 slots are tried, which bounds the time spent per sample. When all of them belong
    // to other addresses the sample is added to the drop counter, so a reader can judge how
    // complete the table is.
    for (uint32_t i = 0; i < 16; i++) {
        const uint32_t s = (start + i) & (PSX_PHOT_SLOTS - 1);
        if (ha[s] == addr) {
            hc[s] = hc[s] + 1;
            return;
        }
        if (ha[s] == 0) {
            ha[s] = addr;
            hc[s] = 1;
            return;
        }
    }
    *drops = *drops + 1;
}

// Files one sample under the wall-clock second of tick_ms. For example, tick 65,432 belongs to
// second 65 and goes to bucket 65 modulo the bucket count.
extern "C" void phase_sampler_sample(uint64_t tick_ms) {
    const uint64_t second = tick_ms / 1000;
    const uint32_t b = (uint32_t)(second & (PSX_PHASE_BUCKETS - 1));
    // The bucket still belongs to an earlier second, so it is retagged and cleared before
    // counting. Without this, counts from one full turn of the buckets ago would be added to the
    // current second.
    if (s_phase_sec[b] != second) {
        s_phase_sec[b] = second;
        s_phase_total[b] = s_phase_interp[b] = s_phase_native[b] = s_phase_static[b] = s_phase_gpu[b] =
            s_phase_exc[b] = 0;
    }
    s_phase_total[b]++;
    s_phase_samples_all++;
    // The phase is loaded once, so the whole switch acts on one value. Relaxed order gives an
    // untorn read but no tie to the address loaded below, which may already belong to the next
    // piece of code.
    switch (__atomic_load_n(&g_exec_phase, __ATOMIC_RELAXED)) {
        case 1:
            s_phase_interp[b]++;
            s_phase_interp_all++;
            break;
        case 2:
            s_phase_native[b]++;
            // Counted before the table insert, which may skip a zero address or drop the sample.
            // The total can thus exceed the sum of the table's counts.
            s_phot_native_total++;
            phot_add_to(s_phot_addr, s_phot_cnt, &s_phot_drops,
                        __atomic_load_n(&g_overlay_native_addr, __ATOMIC_RELAXED));
            break;
        case 3:
            s_phase_static[b]++;
            s_phot_static_total++;
            phot_add_to(s_phots_addr, s_phots_cnt, &s_phots_drops,
                        __atomic_load_n(&g_psx_last_fn_entry, __ATOMIC_RELAXED));
            break;
        case 4: s_phase_gpu[b]++; break;
        default: break;
    }
    // Tested apart from the phase, so one sample can count both as interpreted code, for instance,
    // and as exception time.
    if (psx_get_in_exception()) s_phase_exc[b]++;
}

// Thread body with no exit. The sleep is a minimum, so a second usually gets fewer than 1000
// samples; counts are best read as shares of s_phase_total. The bucket comes from the clock and
// not from a tick count, so late wake-ups do not shift it.
extern "C" uint32_t phase_sampler_main(void*) {
    for (;;) {
        psx_sleep_ns(1000000);
        phase_sampler_sample(psx_time_ns() / 1000000);
    }
}

// Starts the sampler once and returns 1 if it is running. The flag is a plain bool, so calls are
// expected from one thread; a second sampler would double the counts.
extern "C" int phase_sampler_start(void) {
    static bool started = false;
    if (started) return 1;
    try {
        // Detached because the loop does not return: destroying a std::thread that is still
        // joinable would end the process.
        std::thread(phase_sampler_main, nullptr).detach();
    } catch (...) {
        // Thread creation reports failure by throwing, which must not pass into C callers. The
        // flag stays false, so a later call tries again.
        return 0;
    }
    started = true;
    return 1;
}

// ---- freeze-dump exporters ----

namespace {

inline uint64_t min3(uint64_t a, uint64_t b, uint64_t c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }

// The newest n records of a head-indexed ring, oldest first: the newest is
// the slot before the head once the ring has wrapped, else the one before
// the sequence count.
template <typename T, typename F>
void export_head_ring(FILE* f, const T* ring, uint64_t seq, uint32_t head, uint64_t cap, uint32_t max_count, F put) {
    if (!f) return;
    std::fputc('[', f);
    // Limited by what was asked for, what was ever recorded and what the ring can hold. A null
    // ring gives zero records and the output "[]".
    const uint64_t n = ring ? min3(max_count, seq, cap) : 0;
    // With capacity 8 and 5 records the end is slot 5, and n = 3 prints slots 2, 3, 4. After
    // wrapping with head 1, the same n prints 6, 7, 0. Adding cap before subtracting n keeps the
    // unsigned index from going below zero.
    const uint64_t end = seq >= cap ? head : seq % cap;  // one past the newest slot
    for (uint64_t i = 0; i < n; i++) put(i ? "," : "", ring[(end + cap - n + i) % cap]);
    std::fputc(']', f);
}

// The newest n records of a plain ring (slot = seq mod capacity).
template <typename T, typename F>
void export_seq_ring(FILE* f, const T* ring, uint64_t seq, uint64_t cap, uint32_t max_count, F put) {
    if (!f) return;
    std::fputc('[', f);
    const uint64_t n = ring ? min3(max_count, seq, cap) : 0;
    // n is at most seq, so the subtraction cannot wrap. With seq 11, capacity 8 and n = 3, records
    // 8, 9 and 10 come from slots 0, 1 and 2.
    for (uint64_t i = 0; i < n; i++) put(i ? "," : "", ring[(seq - n + i) % cap]);
    std::fputc(']', f);
}

// A NUL-terminated name from a fixed field, as a JSON string body.
void put_json_text(FILE* f, const char* s, size_t cap) {
    for (size_t i = 0; i < cap && s[i]; i++) {
        const unsigned char c = (unsigned char)s[i];
        if (c == '"' || c == '\\')
            std::fprintf(f, "\\%c", c);
        else if (c < 0x20 || c >= 0x7F)
            std::fprintf(f, "\\u%04x", c);
        else
            std::fputc(c, f);
    }
}

// These kinds are numbered separately from the thread events: 1 is "restore_escape" here but
// "save" in thread_event_name.
const char* restore_name(uint32_t kind) {
    switch (kind) {
        case 1: return "restore_escape";
        case 2: return "rfe_escape";
        case 3: return "restore_resume";
        case 4: return "rfe_resume";
        default: return "unknown";
    }
}

}  // namespace

extern "C" void debug_server_freeze_dump_wtrace_all_json(FILE* f, uint32_t max_count) {
    if (!f) return;
    std::fputc('[', f);
    // Taken once so that the range stays fixed, even if writes are logged during the dump.
    const uint64_t total = s_wtrace_all_seq;
    const uint64_t n = s_wtrace_all ? min3(max_count, total, PSX_WTRACE_ALL_SIZE) : 0;
    const char* sep = "";
    WriteTraceAllEntry e;
    for (uint64_t k = total - n; k < total; k++) {
        // Records the accessor refuses are left out, so fewer than n may be printed. The separator
        // is kept in a variable because the first index may be one of those skipped, and a comma
        // chosen by index would then break the JSON.
        if (!wtrace_all_get(k, &e)) continue;
        std::fprintf(f,
                     "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                     "\"frame\":%u,\"w\":%u}",
                     sep, (unsigned long long)e.seq, e.addr, e.new_val, e.pc, e.ra, e.frame, (unsigned)e.w);
        sep = ",";
    }
    std::fputc(']', f);
}

extern "C" void debug_server_freeze_dump_wtrace_json(FILE* f, uint32_t max_count) {
    export_head_ring(
        f, s_wtrace, s_wtrace_seq, s_wtrace_head, PSX_WTRACE_SIZE, max_count,
        [f](const char* sep, const WriteTraceEntry& e) {
            std::fprintf(f,
                         "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                         "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":"
                         "\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":"
                         "\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                         sep, (unsigned long long)e.seq, e.addr, e.old_val, e.new_val, e.ra, e.func_addr, e.pc,
                         e.cpu_pc, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.frame, (unsigned)e.width);
        });
}

extern "C" void debug_server_freeze_dump_frame_history_json(FILE* f, uint32_t max_count) {
    if (!f) return;
    std::fputc('[', f);
    if (s_frame_history) {
        const uint64_t count = s_frame_history_count;
        // Start of the newest max_count frames. The next check moves it forward if that reaches
        // past what the ring holds: the later of the two starts wins.
        uint64_t from = count > max_count ? count - max_count : 0;
        if (count > PSX_FRAME_HISTORY_SIZE && count - PSX_FRAME_HISTORY_SIZE > from)
            from = count - PSX_FRAME_HISTORY_SIZE;
        const char* sep = "";
        for (uint64_t fr = from; fr < count; fr++) {
            const PSXFrameRecord& r = s_frame_history[fr % PSX_FRAME_HISTORY_SIZE];
            // Prints a slot only if it still holds the frame expected there; a stale or unfilled
            // one is skipped. The stored number has 32 bits, hence the cast.
            if (r.frame_number != (uint32_t)fr) continue;
            std::fprintf(f,
                         "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
                         "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\","
                         "\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,\"disp\":{\"x\":%u,"
                         "\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},\"last_func\":\"",
                         sep, r.frame_number, r.verify_pass, r.cop0_sr, r.cop0_cause, r.cop0_epc, r.i_stat, r.i_mask,
                         (unsigned)r.pad_buttons, (unsigned)r.sio_stat, (unsigned)r.sio_ctrl, r.dispatch_count,
                         (unsigned long long)r.total_dispatches, (unsigned)r.display_area_x,
                         (unsigned)r.display_area_y, (unsigned)r.display_w, (unsigned)r.display_h,
                         (unsigned)r.display_disabled);
            // The name is free text and needs escaping, so the format above ends inside an open
            // string, which the next call closes along with the object.
            put_json_text(f, r.last_func, sizeof r.last_func);
            std::fputs("\"}", f);
            sep = ",";
        }
    }
    std::fputc(']', f);
}

extern "C" void debug_server_freeze_dump_sio_pc_json(FILE* f, uint32_t max_count) {
    export_seq_ring(f, s_sio_pc_trace, s_sio_pc_trace_seq, PSX_SIO_PC_TRACE_SIZE, max_count,
                    [f](const char* sep, const SioPcTraceEntry& e) {
                        std::fprintf(f,
                                     "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"addr\":\"0x%08X\","
                                     "\"value\":\"0x%08X\",\"byte_seq\":%u,\"width\":%u}",
                                     sep, (unsigned long long)e.seq, e.pc, e.func, e.addr, e.value, e.byte_seq,
                                     (unsigned)e.width);
                    });
}

extern "C" void debug_server_freeze_dump_thread_trace_json(FILE* f, uint32_t max_count) {
    export_seq_ring(
        f, s_thread_trace, s_thread_trace_seq, PSX_THREAD_TRACE_SIZE, max_count,
        [f](const char* sep, const ThreadTraceEntry& e) {
            std::fprintf(f,
                         "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":"
                         "\"0x%08X\",\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"target_pc\":"
                         "\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                         "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":"
                         "\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                         sep, (unsigned long long)e.seq, e.kind, thread_event_name(e.kind), e.current_tcb,
                         e.target_tcb, e.current_state, e.target_state, e.target_pc, e.func, e.last_store_pc, e.ra,
                         e.sp, e.a0, e.a1, e.sr, e.epc, e.istat, e.imask, e.frame, (unsigned)e.in_exception);
        });
}

extern "C" void debug_server_freeze_dump_restore_trace_json(FILE* f, uint32_t max_count) {
    export_seq_ring(
        f, s_restore_trace, s_restore_trace_seq, PSX_RESTORE_TRACE_SIZE, max_count,
        [f](const char* sep, const RestoreTraceEntry& e) {
            std::fprintf(f,
                         "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":"
                         "\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\","
                         "\"sp\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":"
                         "\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                         sep, (unsigned long long)e.seq, e.kind, restore_name(e.kind), e.jmp_val, e.target_pc,
                         e.cpu_pc, e.func, e.last_store_pc, e.byte_seq, e.ra, e.sp, e.sr, e.epc, e.istat, e.imask,
                         e.frame, (unsigned)e.in_exception);
        });
}

extern "C" void debug_server_freeze_dump_fn_entry_json(FILE* f, uint32_t max_count) {
    if (!f) return;
    std::fputc('[', f);
    if (s_fn_entry) {
        const uint64_t seq = s_fn_entry_seq;
        uint64_t from = seq > max_count ? seq - max_count : 0;
        if (seq > PSX_FN_ENTRY_RING_SIZE && seq - PSX_FN_ENTRY_RING_SIZE > from) from = seq - PSX_FN_ENTRY_RING_SIZE;
        const char* sep = "";
        for (uint64_t s = from; s < seq; s++) {
            const FnEntryEntry& e = s_fn_entry[s % PSX_FN_ENTRY_RING_SIZE];
            // The entry's own number must equal the one asked for, which filters out slots that
            // have been reused or not yet filled.
            if (e.seq != s) continue;
            std::fprintf(f,
                         "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                         "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u}",
                         sep, (unsigned long long)e.seq, e.func_addr, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1, e.frame);
            sep = ",";
        }
    }
    std::fputc(']', f);
}

// Returns the logs and sampler counts to their start state. It does not stop a running sampler
// thread, which would go on counting into the cleared tables.
extern "C" void event_log_reset_for_tests(void) {
    ring_clear(s_probe_trace, s_probe_trace_seq);
    ring_clear(s_restore_trace, s_restore_trace_seq);
    ring_clear(s_thread_trace, s_thread_trace_seq);
    ring_clear(s_sio_pc_trace, s_sio_pc_trace_seq);
    ring_clear(s_sio_ctrl_reg_trace, s_sio_ctrl_reg_trace_seq);
    ring_clear(s_unknown_ring, s_unknown_seq);
    std::memset(s_unknown_unique, 0, sizeof s_unknown_unique);
    s_unknown_unique_count = 0;
    std::memset(s_phase_sec, 0, sizeof s_phase_sec);
    std::memset(s_phase_total, 0, sizeof s_phase_total);
    std::memset(s_phase_interp, 0, sizeof s_phase_interp);
    std::memset(s_phase_native, 0, sizeof s_phase_native);
    std::memset(s_phase_static, 0, sizeof s_phase_static);
    std::memset(s_phase_gpu, 0, sizeof s_phase_gpu);
    std::memset(s_phase_exc, 0, sizeof s_phase_exc);
    s_phase_samples_all = s_phase_interp_all = s_phot_native_total = s_phot_static_total = 0;
    // memset takes a pointer to non-volatile memory, so the volatile tables are cleared element by
    // element.
    for (uint32_t i = 0; i < PSX_PHOT_SLOTS; i++) {
        s_phot_addr[i] = 0;
        s_phots_addr[i] = 0;
        s_phot_cnt[i] = 0;
        s_phots_cnt[i] = 0;
    }
    s_phot_drops = 0;
    s_phots_drops = 0;
}
