// The dispatch hook: BIOS calls, kernel event snapshots, the shadow call
// stack, this title's memory-card chain trace and the dispatch ring, with the
// memory-card manager trace that the call-entry hook shares. With nothing
// armed the hook keeps the dispatch ring (the crash report's tail) and makes
// one test.
#include <cstring>

#include "instrument_internal.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/sio/sio.h"
#include "brevian/core/psx_devices.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/diag/psx_diag_hooks.h"
#include "brevian/diag/psx_instrument.h"

// A dispatch target enters through debug_server_trace_dispatch, which stores it in the dispatch
// ring and goes on to trace_dispatch_armed only when hooks are armed. That function strips the
// segment bits where needed and passes the target to one recorder after another. The records go
// into fixed rings, where a running sequence number masked by the size minus one picks the slot,
// so ring sizes must be powers of two and the oldest record is overwritten. Event snapshots and
// stack frames also carry the function-entry sequence number, which ties them to the entry ring
// and makes the order of the recorders matter.
CardMgrTraceEntry s_card_mgr_trace[PSX_CARD_MGR_TRACE_SIZE];
uint64_t s_card_mgr_trace_seq;
BiosCallEntry s_bioscall_ring[PSX_BIOSCALL_RING_SIZE];
uint64_t s_bioscall_seq;
BiosCallUnique s_bioscall_unique[PSX_BIOSCALL_UNIQUE_SLOTS];
uint32_t s_bioscall_unique_count;
// Gates only the kernel event functions entered by address; calls through the A0, B0 and C0
// vectors are recorded without it.
int g_event_hook_armed;
// The entry and exit counts split the snapshot total by tag. The unwound count is of entries
// replaced by a new one before their return was seen.
uint64_t s_evcb_ring_seq, s_evcb_ring_entry_count, s_evcb_ring_exit_count, s_evcb_unwound_count;
int s_evcb_pending_active;
ChainTraceEntry s_chain_trace[PSX_CHAIN_TRACE_SIZE];
uint64_t s_chain_trace_seq;
uint32_t s_dispatch_ring[PSX_DISPATCH_RING_SIZE];
uint64_t s_dispatch_seq;
uint32_t s_dispatch_unique[PSX_DISPATCH_UNIQUE_SLOTS];
uint32_t s_dispatch_unique_count;
FnStackFrame s_fn_stack[PSX_FN_STACK_FRAMES];
// Number of live frames: the innermost is at this index minus one, and 0 means an empty stack.
int s_fn_stack_top;
uint32_t s_fn_prev_ra;
uint64_t s_fn_stack_overflows, s_fn_tail_calls;

namespace diag {
// Starts at -1, which differs from the 0 and 1 that arming stores, so "not decided yet" can be
// told from "off".
int g_records_armed = -1;

int records_armed_from_env() {
    const char* v = psx_env_text("PSX_DIAG_RECORDS");
    // Unset, empty and anything that begins with 0 mean off: "1" and "yes" arm the records, "0"
    // and "01" do not.
    g_records_armed = v && *v && v[0] != '0';
    return g_records_armed;
}
}  // namespace diag

extern "C" int debug_server_records_armed(void) { return diag::records_on() ? 1 : 0; }
extern "C" void debug_server_records_arm(int on) {
    diag::g_records_armed = on ? 1 : 0;
    fntrace_records_arm(on);
}

// Arms the records if they were off and returns a piece of JSON saying so. The piece ends in a
// comma, so another member must follow it in the reply. A second call finds the records on and
// returns an empty string.
extern "C" const char* debug_server_records_arm_note(void) {
    if (diag::records_on()) return "";
    debug_server_records_arm(1);
    return "\"armed\":false,";
}

namespace {

using diag::frame32;

inline uint32_t rd32(uint32_t a) { return debug_read_guest_word(a); }
// Clears the top three bits, so 0x80001B44 and 0xA0001B44 both become 0x1B44.
inline uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }

// ---- memory-card manager ----

bool card_mgr_code(uint32_t p) {
    // The ranges are physical and include both ends; an address that still has its segment bits,
    // such as 0x80001000, would match none of them.
    return (p >= 0x1000u && p <= 0x6C7Fu) || (p >= 0x1C000u && p <= 0x1CFFFu) ||
           (p >= 0x1FC08600u && p <= 0x1FC0DFFFu);
}

// Entry points the manager polls: repeated calls fold into one record.
bool card_mgr_polling(uint32_t p) { return p == 0x1EC8u || p == 0x1F04u || p == 0x641Cu || p == 0x659Cu; }

// ---- BIOS calls ----

void bioscall_unique_count(uint32_t table_base, uint32_t index, uint32_t address) {
    // The hash only picks where the probe starts. Index 11 called at 0xB0 gives 0x2C ^ 0x129B =
    // 0x12B7, which is then cut to the table size.
    const uint32_t h = ((address >> 2) ^ (index * 433u)) & 0xFFFFu;
    // The bound ends the search in a full table; a pair that is not there yet is then left out and
    // the unique count stays as it is.
    for (uint32_t i = 0; i < PSX_BIOSCALL_UNIQUE_SLOTS; i++) {
        BiosCallUnique& u = s_bioscall_unique[(h + i) & (PSX_BIOSCALL_UNIQUE_SLOTS - 1)];
        // A count of zero is the mark of a free slot, so a new pair has to start at 1.
        if (u.count == 0) {
            u.table_base = table_base;
            u.index = index;
            u.count = 1;
            s_bioscall_unique_count++;
            return;
        }
        if (u.table_base == table_base && u.index == index) {
            u.count++;
            return;
        }
    }
}

// Vector calls, direct kernel entries and psx_bioscall_record meet here. The function tests no
// arming flag itself; that is left to its callers.
void bioscall_write(uint32_t table_base, uint32_t index, uint32_t func_ptr, uint32_t a0, uint32_t a1, uint32_t a2,
                    uint32_t a3, uint32_t ra, uint32_t address) {
    BiosCallEntry& e = s_bioscall_ring[s_bioscall_seq & (PSX_BIOSCALL_RING_SIZE - 1)];
    e.seq = s_bioscall_seq++;
    e.table_base = table_base;
    e.index = index;
    e.func_ptr = func_ptr;
    e.a0 = a0;
    e.a1 = a1;
    e.a2 = a2;
    e.a3 = a3;
    e.ra = ra;
    e.current_func = g_debug_current_func_addr;
    e.frame = frame32();
    e.in_exception = psx_get_in_exception() ? 1 : 0;
    bioscall_unique_count(table_base, index, address);
}

// The kernel's event functions and their B0 indices.
int event_function_index(uint32_t p) {
    switch (p) {
    case 0x1B44u: return 7;
    case 0x1D8Cu: return 8;
    case 0x1E1Cu: return 9;
    case 0x1E44u: return 10;
    case 0x1EC8u: return 11;
    case 0x1F10u: return 12;
    case 0x1F4Cu: return 13;
    case 0x20D4u: return 16;
    default: return -1;
    }
}

void bios_calls(const CPUState* c, uint32_t p) {
    const uint32_t* r = c->gpr;
    if (p == 0xA0u || p == 0xB0u || p == 0xC0u) {
        // By the BIOS calling convention the function number is in t1 (r9) and the first four
        // arguments are in r4 to r7. No function address is known at the vector, so func_ptr is 0.
        bioscall_write(p, r[9], 0, r[4], r[5], r[6], r[7], r[31], p);
        return;
    }
    if (!g_event_hook_armed) return;
    const int index = event_function_index(p);
    // A direct entry is logged as if it came through the B0 table: 0x1EC8 becomes index 11, with
    // the address itself in func_ptr. r9 is not used, since it need not hold a function number
    // here.
    if (index >= 0) bioscall_write(0xB0u, (uint32_t)index, p, r[4], r[5], r[6], r[7], r[31], p);
}

// ---- kernel event control blocks ----

uint32_t s_evcb_pending_exit;
uint64_t s_evcb_pending_seq;

void evcb_watch(const CPUState* c, uint32_t func_addr) {
    if (func_addr == 0x00001B44u) {
        // Only one call can be pending. If another entry arrives first, the return of the earlier
        // one was not seen, so it is counted and replaced.
        if (s_evcb_pending_active) s_evcb_unwound_count++;
        s_evcb_pending_exit = phys(c->gpr[31]);
        // Read before shadow_stack runs for this dispatch, so this is the number the function's
        // own entry record gets if one is written.
        s_evcb_pending_seq = s_fn_entry_seq;
        s_evcb_pending_active = 1;
        evcb_snapshot_capture(EVCB_TAG_ENTRY, s_fn_entry_seq);
    } else if (s_evcb_pending_active && phys(func_addr) == s_evcb_pending_exit) {
        // Uses the saved number, because the entry ring may have moved on during the call; both
        // snapshots of a call thus share one fn_entry_seq.
        evcb_snapshot_capture(EVCB_TAG_EXIT, s_evcb_pending_seq);
        s_evcb_pending_active = 0;
    }
}

// ---- shadow call stack ----

void fn_exit_write(const FnStackFrame& fr, const CPUState* c, uint32_t depth) {
    // A filtered function uses up no exit number, so the numbers in the exit ring have no gaps.
    if (!diag::fn_filter_pass(fr.func_addr)) return;
    const uint64_t seq = s_fn_exit_seq++;
    FnExitEntry& x = s_fn_exit[seq & (PSX_FN_EXIT_RING_SIZE - 1)];
    x.seq = seq;
    x.entry_seq = fr.entry_seq;
    x.func_addr = fr.func_addr;
    // The registers are read at the current dispatch. When several frames are unwound at once,
    // each of them gets the same v0 and v1.
    x.v0 = c->gpr[2];
    x.v1 = c->gpr[3];
    x.depth = depth;
    x.frame = frame32();
    // Pair it with its entry while that is still held by the entry ring.
    if (fr.entry_seq < s_fn_entry_seq && s_fn_entry_seq - fr.entry_seq <= PSX_FN_ENTRY_RING_SIZE) {
        FnEntryEntry& e = s_fn_entry[fr.entry_seq & (PSX_FN_ENTRY_RING_SIZE - 1)];
        // A function filtered out on entry takes no number, so its frame may hold 40 while another
        // function's record later becomes 40. If the filter has changed by the exit, comparing
        // func_addr keeps the exit from pairing with that other record.
        if (e.seq == fr.entry_seq && e.func_addr == fr.func_addr) e.paired_exit_seq = seq;
    }
}

// Return addresses and dispatch targets meet by physical address: the
// dispatcher reports its key, the guest's ra holds the segment.
void shadow_stack(const CPUState* c, uint32_t func_addr) {
    const uint32_t cur_ra = c->gpr[31];
    int f = -1;
    // Searches from the innermost frame out, so under recursion, where several frames share a
    // return address, only the latest call is closed.
    for (int i = s_fn_stack_top - 1; i >= 0; i--)
        if (phys(s_fn_stack[i].ra) == phys(func_addr)) {
            f = i;
            break;
        }
    if (f >= 0) {
        // Frames above the match never showed a return of their own and are closed too, innermost
        // first. With five frames and a match at index 3, exits are written for 4 and then 3, and
        // three frames remain.
        for (int i = s_fn_stack_top - 1; i >= f; i--) fn_exit_write(s_fn_stack[i], c, (uint32_t)i);
        s_fn_stack_top = f;
    } else if (s_fn_stack_top > 0 && cur_ra != 0 && cur_ra == s_fn_prev_ra) {
        // An unchanged, nonzero ra since the last dispatch means the function jumped on without
        // linking. The new function takes over the frame; a second frame with the same ra would
        // leave the old one behind when the return closes only the innermost.
        s_fn_tail_calls++;
        FnStackFrame& top = s_fn_stack[s_fn_stack_top - 1];
        fn_exit_write(top, c, (uint32_t)s_fn_stack_top);
        top.func_addr = func_addr;
        // Must come before fn_entry_write, which advances the sequence when it writes a record.
        top.entry_seq = s_fn_entry_seq;
        diag::fn_entry_write(c, func_addr, (uint32_t)s_fn_stack_top);
    } else {
        if (s_fn_stack_top >= PSX_FN_STACK_FRAMES) {
            // A full stack drops its outermost frame to keep the recent calls; a later return to
            // the dropped frame's ra finds no match for it.
            std::memmove(&s_fn_stack[0], &s_fn_stack[1], sizeof(FnStackFrame) * (PSX_FN_STACK_FRAMES - 1));
            s_fn_stack_top = PSX_FN_STACK_FRAMES - 1;
            s_fn_stack_overflows++;
        }
        s_fn_stack[s_fn_stack_top++] = FnStackFrame{func_addr, cur_ra, s_fn_entry_seq};
        diag::fn_entry_write(c, func_addr, (uint32_t)s_fn_stack_top);
    }
    // Stored on every path, returns included, because the tail-call test compares two dispatches
    // in a row.
    s_fn_prev_ra = cur_ra;
}

// ---- memory-card chain ----

uint32_t s_chain_state, s_chain_prev_target;
bool s_chain_have_state;

bool chain_state_function(uint32_t a) {
    switch (a) {
    case 0x56E8u: case 0x5768u: case 0x579Cu: case 0x5834u: case 0x5870u: case 0x58B4u: case 0x58E8u:
    case 0x5918u: case 0x5954u: case 0x5990u: case 0x5A00u: case 0x5A58u: case 0x5AB0u: case 0x5BA4u:
    case 0x5C24u: case 0x5C58u: case 0x5D48u:
        return true;
    default:
        return false;
    }
}

// Records what follows a dispatch of 0x5B54 or 0x5B58, one dispatch late. For 0x5768, 0x5B54, X
// the record is made at X, with state 0x5768 and v0 as it stands then. The state is updated before
// the test, so if X is a state function it becomes the recorded state.
void chain_trace(const CPUState* c, uint32_t func_addr) {
    if (chain_state_function(func_addr)) {
        s_chain_state = func_addr;
        s_chain_have_state = true;
    }
    if ((s_chain_prev_target == 0x5B54u || s_chain_prev_target == 0x5B58u) && s_chain_have_state && c) {
        ChainTraceEntry& e = s_chain_trace[s_chain_trace_seq & (PSX_CHAIN_TRACE_SIZE - 1)];
        const SioTraceEntry* buf = nullptr;
        int widx = 0;
        // The slot was chosen before this increment, so the stored number and the slot belong
        // together.
        e = ChainTraceEntry{s_chain_trace_seq++, s_chain_state, c->gpr[2], rd32(0x7514u), rd32(0x7520u),
                            sio_get_trace(&buf, &widx)};
        // One record for each state seen: the next needs a state function to be dispatched again.
        s_chain_have_state = false;
    }
    s_chain_prev_target = func_addr;
}

// ---- dispatch ring ----

// The set of distinct targets behind dispatch_check; the ring itself is kept
// by the hook whether or not anything is armed, for the crash report's tail.
void dispatch_unique(uint32_t func_addr) {
    if (func_addr == 0) return;  // 0 marks an empty slot
    for (uint32_t i = 0; i < PSX_DISPATCH_UNIQUE_SLOTS; i++) {
        // Drops the two low bits, which are zero in MIPS code addresses, so neighbouring
        // instructions start in neighbouring slots.
        uint32_t& slot = s_dispatch_unique[((func_addr >> 2) + i) & (PSX_DISPATCH_UNIQUE_SLOTS - 1)];
        if (slot == func_addr) return;
        // Entries are not removed one by one, so an empty slot proves the target is absent.
        // dispatch_trace_contains relies on the same probe order.
        if (slot == 0) {
            slot = func_addr;
            s_dispatch_unique_count++;
            return;
        }
    }
}

}  // namespace

extern "C" void card_mgr_trace_record(uint32_t func_addr, uint8_t source) {
    const CPUState* c = debug_cpu_ptr;
    const uint32_t p = phys(func_addr);
    if (!c || !card_mgr_code(p)) return;
    const uint32_t* r = c->gpr;
    // Without a first record there is nothing to fold into, and the sequence minus one would wrap
    // around.
    if (s_card_mgr_trace_seq > 0) {
        CardMgrTraceEntry& prev = s_card_mgr_trace[(s_card_mgr_trace_seq - 1) & (PSX_CARD_MGR_TRACE_SIZE - 1)];
        // Only the latest record is compared, so calls A, B, A give three records. Two polling
        // entries fold even when they differ: 0x1EC8 followed by 0x1F04 stays one record for
        // 0x1EC8 with repeat 1.
        if ((prev.func_addr == p && prev.source == source && prev.ra == r[31]) ||
            (card_mgr_polling(prev.func_addr) && card_mgr_polling(p))) {
            prev.repeat++;
            // Only the result and the frame follow the latest repeat; the arguments and state
            // words remain those of the first call.
            prev.v0 = r[2];
            prev.frame = frame32();
            return;
        }
    }
    CardMgrTraceEntry& e = s_card_mgr_trace[s_card_mgr_trace_seq & (PSX_CARD_MGR_TRACE_SIZE - 1)];
    e.seq = s_card_mgr_trace_seq++;
    e.func_addr = p;
    e.ra = r[31];
    e.pc = c->pc;
    e.a0 = r[4];
    e.a1 = r[5];
    e.a2 = r[6];
    e.a3 = r[7];
    e.v0 = r[2];
    e.t0 = r[8];
    e.t1 = r[9];
    e.frame = frame32();
    // Each of these fields holds the guest word at the address in its name, read when the record
    // is created.
    e.state_9f20 = rd32(0x9F20u);
    e.state_9f24 = rd32(0x9F24u);
    e.state_9f28 = rd32(0x9F28u);
    e.state_9f2c = rd32(0x9F2Cu);
    e.state_9f30 = rd32(0x9F30u);
    e.state_9f34 = rd32(0x9F34u);
    e.state_7258 = rd32(0x7258u);
    e.state_725c = rd32(0x725Cu);
    e.state_7264 = rd32(0x7264u);
    e.state_74bc = rd32(0x74BCu);
    e.state_7500 = rd32(0x7500u);
    e.state_7504 = rd32(0x7504u);
    e.state_7508 = rd32(0x7508u);
    e.state_750c = rd32(0x750Cu);
    e.state_7510 = rd32(0x7510u);
    e.state_7514 = rd32(0x7514u);
    e.state_7518 = rd32(0x7518u);
    e.state_751c = rd32(0x751Cu);
    e.state_7520 = rd32(0x7520u);
    e.state_7528 = rd32(0x7528u);
    e.state_752c = rd32(0x752Cu);
    e.state_7558 = rd32(0x7558u);
    e.state_7568 = rd32(0x7568u);
    e.state_756c = rd32(0x756Cu);
    e.repeat = 0;
    e.source = source;
}

extern "C" void psx_bioscall_record(uint32_t table_base, uint32_t index, uint32_t func_ptr, uint32_t a0, uint32_t a1,
                                    uint32_t a2, uint32_t a3, uint32_t ra) {
    // Passes the table base as the hash address, as the vector path does, so the same call seen
    // either way starts its probe at the same slot.
    bioscall_write(table_base, index, func_ptr, a0, a1, a2, a3, ra, table_base);
}

extern "C" void evcb_snapshot_capture(EvCBTag tag, uint64_t fn_entry_seq) {
    const CPUState* c = debug_cpu_ptr;
    // With no ring or no CPU state nothing is counted either, so the counters match the snapshots
    // taken.
    if (!s_evcb_ring || !c) return;
    EvCBSnapshot& s = s_evcb_ring[s_evcb_ring_seq & (PSX_EVCB_RING_SIZE - 1)];
    s.seq = s_evcb_ring_seq;
    s.fn_entry_seq = fn_entry_seq;
    s.tag = (uint8_t)tag;
    diag::evcb_snapshot_fill(s, c);
    s_evcb_ring_seq++;
    if (tag == EVCB_TAG_ENTRY)
        s_evcb_ring_entry_count++;
    else
        s_evcb_ring_exit_count++;
}

namespace {

// What the dispatch hook does once something is armed.
__attribute__((noinline)) void trace_dispatch_armed(uint32_t func_addr) {
    if (s_fmv_quiet) return;
    // Lives until the function returns and so covers the guest memory reads made by all the
    // recorders below.
    diag::LsSuppress quiet;
    const uint32_t p = phys(func_addr);
    // Runs even when the records are off or no CPU state is set.
    diag::cyc_watch_observe(p);
    const bool records = diag::records_on();
    if (records) card_mgr_trace_record(func_addr, 1);
    const CPUState* c = debug_cpu_ptr;
    if (c) {
        if (records) {
            bios_calls(c, p);
            // Has to stay ahead of shadow_stack, which can advance the entry number that the
            // snapshot stores.
            evcb_watch(c, func_addr);
        }
        // Both rings are reached through pointers, so they are tested before the stack code writes
        // to them.
        if (s_fn_trace_active == 1 && s_fn_entry && s_fn_exit) shadow_stack(c, func_addr);
    }
    if (records) {
        // Called without the CPU test above, so chain_trace checks c itself before it reads a
        // register.
        chain_trace(c, func_addr);
        dispatch_unique(func_addr);
    }
}

}  // namespace

extern "C" void debug_server_trace_dispatch(uint32_t func_addr) {
    if (!s_fmv_quiet) {
        // Keeps the target as given, segment bits included. The newest entry is at the sequence
        // minus one.
        s_dispatch_ring[s_dispatch_seq & (PSX_DISPATCH_RING_SIZE - 1)] = func_addr;
        s_dispatch_seq++;
    }
    if (__builtin_expect(diag::hooks_armed(), 0)) trace_dispatch_armed(func_addr);
}

// Compares addresses exactly as they were dispatched. A 0 can also mean that the records were off
// at the time or that the table was already full.
extern "C" int dispatch_trace_contains(uint32_t func_addr) {
    if (func_addr == 0) return 0;
    for (uint32_t i = 0; i < PSX_DISPATCH_UNIQUE_SLOTS; i++) {
        const uint32_t slot = s_dispatch_unique[((func_addr >> 2) + i) & (PSX_DISPATCH_UNIQUE_SLOTS - 1)];
        if (slot == func_addr) return 1;
        if (slot == 0) return 0;
    }
    return 0;
}

extern "C" uint64_t crash_trace_dispatch_seq_get(void) { return s_dispatch_seq; }

// Takes a sequence number, not a slot: the newest is the current sequence minus one, and numbers
// more than a ring size back give a later target.
extern "C" uint32_t crash_trace_dispatch_ring_get(uint64_t index) {
    return s_dispatch_ring[index & (PSX_DISPATCH_RING_SIZE - 1)];
}

namespace diag {

// Only the blocks the record counts are written (and read back).
void evcb_snapshot_fill(EvCBSnapshot& s, const CPUState* c) {
    s.evcb_base = rd32(0x120u);
    s.evcb_total_bytes = rd32(0x124u);
    s.a0 = c->gpr[4];
    s.a1 = c->gpr[5];
    s.v0 = c->gpr[2];
    s.counter_7514 = rd32(0x7514u);
    s.flag_755A = debug_read_guest_byte(0x755Au);
    s.flag_75C0 = rd32(0x75C0u);
    s.frame = frame32();
    // A block is seven words, or 28 bytes, so 448 bytes make 16 entries. The count is capped at
    // 32.
    const uint32_t n = s.evcb_total_bytes / 4 / 7;
    s.entry_count = n < 32 ? n : 32;
    const uint8_t* ram = memory_get_ram_ptr();
    // Reduces the guest pointer to an offset in 2 MB of RAM: 0xA000E028 becomes 0xE028.
    const uint32_t base = s.evcb_base & 0x1FFFFFu;
    for (uint32_t i = 0; i < s.entry_count; i++) {
        const uint32_t off = base + 28u * i;
        if (off + 28u > PSX_RAM_SIZE) {
            // The ring slot is reused, so the remaining entries are zeroed to keep an older
            // snapshot's blocks from showing through; entry_count is left as it was.
            std::memset(&s.entries[i], 0, (s.entry_count - i) * sizeof s.entries[0]);  // past the end of RAM
            break;
        }
        std::memcpy(&s.entries[i], ram + off, 28);
    }
}

// Returns false and leaves the sequence alone when the filter rejects the function; the caller's
// stack frame is kept all the same.
bool fn_entry_write(const CPUState* c, uint32_t func_addr, uint32_t depth) {
    if (!fn_filter_pass(func_addr)) return false;
    FnEntryEntry& e = s_fn_entry[s_fn_entry_seq & (PSX_FN_ENTRY_RING_SIZE - 1)];
    e.seq = s_fn_entry_seq;
    // Clears the pairing left by the slot's previous record; fn_exit_write fills it in when the
    // function returns.
    e.paired_exit_seq = 0;
    e.func_addr = func_addr;
    e.ra = c->gpr[31];
    diag::take_args(e, c);
    e.t1 = c->gpr[9];
    e.s0 = c->gpr[16];
    e.s1 = c->gpr[17];
    e.s2 = c->gpr[18];
    e.s3 = c->gpr[19];
    e.depth = depth;
    e.frame = frame32();
    s_fn_entry_seq++;
    return true;
}
void dispatch_reset_for_tests() {
    std::memset(s_card_mgr_trace, 0, sizeof s_card_mgr_trace);
    s_card_mgr_trace_seq = 0;
    s_bioscall_seq = 0;
    // The lookup tables must be zeroed in full because zero marks a free slot. For the BIOS-call
    // and chain rings resetting the sequence is enough, and their old contents stay.
    std::memset(s_bioscall_unique, 0, sizeof s_bioscall_unique);
    s_bioscall_unique_count = 0;
    g_event_hook_armed = 0;
    s_evcb_ring_seq = s_evcb_ring_entry_count = s_evcb_ring_exit_count = s_evcb_unwound_count = 0;
    s_evcb_pending_active = 0;
    s_evcb_pending_exit = 0;
    s_evcb_pending_seq = 0;
    s_chain_trace_seq = 0;
    s_chain_state = s_chain_prev_target = 0;
    s_chain_have_state = false;
    std::memset(s_dispatch_ring, 0, sizeof s_dispatch_ring);
    s_dispatch_seq = 0;
    std::memset(s_dispatch_unique, 0, sizeof s_dispatch_unique);
    s_dispatch_unique_count = 0;
    s_fn_stack_top = 0;
    s_fn_prev_ra = 0;
    s_fn_stack_overflows = s_fn_tail_calls = 0;
    // Tests start with the records armed, not in the undecided state of -1.
    g_records_armed = 1;
}
}  // namespace diag
