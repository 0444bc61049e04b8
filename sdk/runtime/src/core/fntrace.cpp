// The per-dispatch hook: fans every dispatch out to the mod runtime, text
// translation and the call-bail ledger, keeps three diagnostic rings and
// detects the start of the game proper. Only the latest target is kept
// always (the tools read where the machine stood from it); the dispatch tail
// with the stack-domain ring, the function trace and the parity trace cost
// one branch each until something arms them.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/core_mod_observers.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/core_tables.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_interp_watch.h"
#include "brevian/core/psx_traps.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/core/psx_store_watch.h"

extern "C" {
// fntrace_record runs on each dispatch: it hands the target to the observers, checks whether the
// game has started, and writes to whichever rings are armed. The arming calls and two environment
// switches set cached flags that it tests first, so the switches are read once, on first need. The
// rest serves the tools around it: arming from a text list, callbacks through which the parity
// trace reads frame, cycle and memory, and a parser for address ranges.
uint32_t g_disp_last_target;
DispTailEntry g_disp_tail[PSX_DISP_TAIL_SIZE];
// Counts entries ever written, not the fill level. The slot is the count masked with size minus
// one, so each ring size must be a power of two, and the newest entry sits at the count minus one.
uint64_t g_disp_tail_seq;
SpDomainEntry g_spdom_ring[PSX_SPDOM_RING_SIZE];
uint64_t g_spdom_seq;
FntraceEntry g_fntrace_ring[PSX_FNTRACE_RING_SIZE];
uint64_t g_fntrace_seq;
}

// Physical address; zero means no game is set and turns start detection off.
static uint32_t s_game_entry_phys;
static int s_game_started;
static uint32_t s_spdom_prev_sp;
static uint32_t s_arm_targets[32];
static uint32_t s_arm_count;
static uint32_t s_arm_record_all;
// Value of g_psx_bail_flattened at the last dispatch that saw it change.
static uint64_t s_last_flat;
static int s_fntrace_all = -1;
// The dispatch tail and the stack-domain ring record once armed
// (PSX_DIAG_RECORDS, or a debug command that reads one); -1 until the
// switch is read.
static int s_records_armed = -1;
// Whether any function-trace target (or every dispatch) is armed; -1 until
// PSX_FNTRACE_ALL is read.
static int s_fntrace_on = -1;

extern "C" int fntrace_is_game_started(void) { return s_game_started; }

// Masks off the segment bits, so 0x80010000 and 0xA0010000 both become 0x00010000. Setting a range
// also rearms start detection; the second argument is ignored.
extern "C" void fntrace_set_game_range(uint32_t lo, uint32_t) {
    s_game_entry_phys = lo & 0x1FFFFFFFu;
    s_game_started = 0;
}

extern "C" void fntrace_mark_game_started(CPUState* cpu) {
    // Set before the calls below, so a dispatch made from within them cannot start the sequence
    // again through fntrace_maybe_mark_game_started.
    s_game_started = 1;
    dirty_ram_clear_image_baseline();
    memory_clear_low_boot_scratch();
    if (g_core_machine_hooks.game_started) g_core_machine_hooks.game_started();
    boot_state_trigger_capture(cpu);
}

extern "C" void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t addr) {
    if (!s_game_entry_phys || s_game_started) return;
    // Either reaching the entry point or running anywhere in native game text counts as the start,
    // so a game entered elsewhere is still noticed.
    const bool at_entry = (addr & 0x1FFFFFFFu) == s_game_entry_phys;
    const bool in_native_text =
        dirty_ram_text_image_registered() && psx_game_address_in_text(addr) && psx_game_text_native_ok(addr);
    if (at_entry || in_native_text) fntrace_mark_game_started(cpu);
}

static int record_all_dispatches() {
    if (s_fntrace_all < 0) {
        const char* v = psx_env_text("PSX_FNTRACE_ALL");
        // Unset, empty or starting with '0' means off, so "01" is off as well.
        s_fntrace_all = v && *v && v[0] != '0';
    }
    return s_fntrace_all;
}

// Must run after every change to the armed targets, because fntrace_record looks only at this
// cached result.
static void fntrace_update_on() { s_fntrace_on = record_all_dispatches() || s_arm_record_all || s_arm_count != 0; }

static bool records_armed() {
    if (s_records_armed < 0) {
        const char* v = psx_env_text("PSX_DIAG_RECORDS");
        s_records_armed = v && *v && v[0] != '0';
    }
    return s_records_armed > 0;
}

// The dispatch tail and the stack-domain ring, once armed.
__attribute__((noinline)) static void dispatch_records(CPUState* cpu, uint32_t target) {
    if (!records_armed()) return;
    const uint64_t cycle = psx_get_cycle_count();
    const uint32_t ra = cpu->gpr[31], sp = cpu->gpr[29];
    g_disp_tail[g_disp_tail_seq & (PSX_DISP_TAIL_SIZE - 1)] = DispTailEntry{cycle, target, ra, sp, 0};
    g_disp_tail_seq++;
    // Same upper 16 bits means the same 64 KB block and no entry. 0x801FFF00 to 0x801F8000 is no
    // change, while 0x801FFF00 to 0x80200010 is one, though only 0x110 bytes apart.
    if ((sp ^ s_spdom_prev_sp) < 0x10000u) return;
    // The first stack pointer seen only sets the baseline, as there is no earlier one to pair it
    // with.
    if (s_spdom_prev_sp) {
        const uint32_t pcb = cpu->read_word(0x80000108u);
        const uint32_t tcb = pcb ? cpu->read_word(pcb) : 0;
        g_spdom_ring[g_spdom_seq & (PSX_SPDOM_RING_SIZE - 1)] = SpDomainEntry{
            g_spdom_seq, cycle, s_spdom_prev_sp, sp, target, ra, tcb, (uint32_t)debug_server_frame_count()};
        g_spdom_seq++;
    }
    s_spdom_prev_sp = sp;
}

// Whether this dispatch goes into the function trace (something is armed).
static bool fntrace_wanted(uint32_t target) {
    if (s_fntrace_on < 0) fntrace_update_on();
    if (!s_fntrace_on) return false;
    // s_fntrace_all is 0 or 1 by now, since fntrace_update_on has read the switch; its unread
    // value of -1 would count as true here.
    if (s_fntrace_all || s_arm_record_all) return true;
    for (uint32_t i = 0; i < s_arm_count; i++)
        if (s_arm_targets[i] == target) return true;
    return false;
}

extern "C" void fntrace_record(CPUState* cpu, uint32_t target) {
    core_mods_dispatch(target);
    g_disp_last_target = target;
    const uint32_t ra = cpu->gpr[31], sp = cpu->gpr[29];
    // Nonzero includes the unread -1, so the first dispatch goes in, reads the switch and settles
    // the flag at 0 or 1.
    if (__builtin_expect(s_records_armed != 0, 0)) dispatch_records(cpu, target);
    core_text_dispatch(cpu, target);
    // The store watch's parity bit is set exactly while the trace records.
    if (__builtin_expect((g_psx_store_watch & PSX_STORE_WATCH_PARITY) != 0, 0))
        core_diag_parity_record(PSX_PARITY_DISPATCH, target, ra, sp, target, parity_rw_cb, cpu);
    // Compares for change only, so several bails between two dispatches give one record.
    if (g_psx_bail_flattened != s_last_flat) {
        s_last_flat = g_psx_bail_flattened;
        psx_bail_record(g_debug_current_func_addr, sp, target, ra);
    }
    if (!s_game_started && s_game_entry_phys) fntrace_maybe_mark_game_started(cpu, target);
    // Sampled before the freeze below, so the dispatch into the first 0x40 bytes of memory is
    // itself still traced and later ones are not.
    const int frozen_before = g_insn_log_frozen;
    if ((target & 0x1FFFFFFFu) < 0x40u) g_insn_log_frozen = 1;
    if (__builtin_expect(s_fntrace_on != 0, 0) && !frozen_before && fntrace_wanted(target)) {
        // ra and sp were taken at the top of the function; the argument registers and gpr[19] are
        // read here, after core_text_dispatch has run.
        g_fntrace_ring[g_fntrace_seq & (PSX_FNTRACE_RING_SIZE - 1)] =
            FntraceEntry{(uint32_t)debug_server_frame_count(), target, ra, cpu->gpr[4], cpu->gpr[5], cpu->gpr[6],
                         cpu->gpr[7], cpu->gpr[19], sp};
        g_fntrace_seq++;
    }
}

// Tracing stays on after this if PSX_FNTRACE_ALL is set.
extern "C" void fntrace_arm_clear(void) {
    std::memset(s_arm_targets, 0, sizeof s_arm_targets);
    s_arm_count = 0;
    s_arm_record_all = 0;
    fntrace_update_on();
}

// Two values are commands rather than targets: 0xFFFFFFFF records every dispatch and 0 clears the
// list. Other targets must match a dispatch in all 32 bits, segment included.
extern "C" void fntrace_arm(uint32_t target) {
    if (target == 0xFFFFFFFFu) {
        s_arm_record_all = 1;
        fntrace_update_on();
        return;
    }
    if (target == 0) {
        fntrace_arm_clear();
        return;
    }
    for (uint32_t i = 0; i < s_arm_count; i++)
        if (s_arm_targets[i] == target) return;
    // With 32 targets armed, a further one is dropped silently.
    if (s_arm_count < 32) s_arm_targets[s_arm_count++] = target;
    fntrace_update_on();
}

// Overrides PSX_DIAG_RECORDS either way. Arming again while already armed keeps the stack
// baseline.
extern "C" void fntrace_records_arm(int on) {
    if (on && s_records_armed <= 0) s_spdom_prev_sp = 0;  // the first sp seen starts the ring afresh
    s_records_armed = on ? 1 : 0;
}

extern "C" int fntrace_records_armed(void) { return records_armed() ? 1 : 0; }

extern "C" uint32_t fntrace_arm_count(void) { return s_arm_count; }
extern "C" uint32_t fntrace_arm_get(uint32_t i) { return i < s_arm_count ? s_arm_targets[i] : 0; }
// Only rewinds the count; old entries stay in the ring until overwritten.
extern "C" void fntrace_clear(void) { g_fntrace_seq = 0; }

static bool is_sep(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';'; }

// Adds to what is already armed, and skips tokens it cannot read. A 0 token clears whatever came
// before it: "0x80010000,0,0x80020000" leaves only the last.
extern "C" void fntrace_arm_from_env(const char* env_name) {
    const char* v = env_name ? psx_env_text(env_name) : nullptr;
    if (!v) return;
    const char* p = v;
    while (*p) {
        while (*p && is_sep(*p)) p++;
        if (!*p) break;
        const char* tok = p;
        while (*p && !is_sep(*p)) p++;
        const size_t len = (size_t)(p - tok);
        if (len == 3 && std::tolower((unsigned char)tok[0]) == 'a' && std::tolower((unsigned char)tok[1]) == 'l' &&
            std::tolower((unsigned char)tok[2]) == 'l') {
            s_arm_record_all = 1;
            fntrace_update_on();
            continue;
        }
        char buf[32];
        // Leaves room for the terminator, so 31 characters at most. Signs are refused because
        // strtoull would accept and negate them.
        if (len >= sizeof buf || tok[0] == '-' || tok[0] == '+') continue;
        std::memcpy(buf, tok, len);
        buf[len] = 0;
        char* end = nullptr;
        errno = 0;
        // Base 0 goes by prefix, so "0x10" is 16 and "010" is octal 8.
        const unsigned long long n = std::strtoull(buf, &end, 0);
        if (end == buf || *end || errno || n > 0xFFFFFFFFull) continue;  // not a number
        fntrace_arm((uint32_t)n);
    }
}

extern "C" uint32_t parity_host_frame(void) { return (uint32_t)debug_server_frame_count(); }
extern "C" uint64_t parity_host_cycle(void) { return psx_get_cycle_count(); }
// ctx must be the CPUState that fntrace_record passes along with this callback.
extern "C" uint32_t parity_rw_cb(void* ctx, uint32_t addr) { return ((CPUState*)ctx)->read_word(addr); }

// One unsigned number (base by prefix), masked to physical; false on error.
static bool parse_number(const char*& p, uint32_t* out) {
    while (*p == ' ' || *p == '\t') p++;
    // The digit test also stops strtoull from skipping line breaks, which it would otherwise treat
    // as leading space.
    if (*p == '-' || *p == '+' || !std::isdigit((unsigned char)*p)) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(p, &end, 0);
    if (end == p || errno || n > 0xFFFFFFFFull) return false;
    // Moves the caller's position only on success.
    p = end;
    *out = (uint32_t)n & 0x1FFFFFFFu;
    return true;
}

// Reads "lo,hi" pairs split by ';' and returns their number, 0 for blank text, -1 for malformed
// text and -2 when they exceed capacity. "0x80010000,0x80010010;0x1000,0x2000" gives 2, the first
// stored as 0x10000 to 0x10010. Ranges read before an error remain in the array, and a trailing
// ';' is an error.
extern "C" int psx_debug_parse_trace_ranges(const char* spec, PSXDebugTraceRange* ranges, int capacity) {
    if (!spec || !ranges || capacity < 0) return -1;
    const char* p = spec;
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) return 0;
    int count = 0;
    for (;;) {
        uint32_t lo, hi;
        if (!parse_number(p, &lo)) return -1;
        while (*p == ' ' || *p == '\t') p++;
        if (*p != ',') return -1;
        p++;
        if (!parse_number(p, &hi)) return -1;
        // Compares masked values, so an upper bound of 0x20000000 becomes 0 and is refused.
        if (lo >= hi) return -1;
        if (count >= capacity) return -2;
        ranges[count++] = PSXDebugTraceRange{lo, hi};
        while (*p == ' ' || *p == '\t') p++;
        if (!*p) return count;
        if (*p != ';') return -1;
        p++;
    }
}

extern "C" void fntrace_reset_for_tests(void) {
    s_fntrace_all = -1;
    s_fntrace_on = -1;
    s_records_armed = -1;
    s_game_entry_phys = 0;
    s_game_started = 0;
    s_spdom_prev_sp = 0;
    // Comes after s_fntrace_all is reset, because it reads the environment switch again and leaves
    // s_fntrace_on settled.
    fntrace_arm_clear();
    g_fntrace_seq = 0;
    g_disp_tail_seq = 0;
    g_disp_last_target = 0;
    g_spdom_seq = 0;
    // Takes the current count, so bails from before the reset are not recorded afterwards.
    s_last_flat = g_psx_bail_flattened;
}
