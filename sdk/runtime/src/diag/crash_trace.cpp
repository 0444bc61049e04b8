// The fatal halt, the exit origin, the crash handlers and the last-run
// report psx_last_run_report.json.
//
// The report is built in static storage only (a fault may have used up the
// host stack, and the handlers run on a 64 KiB alternate stack) and written
// twice: first with "native_stack": null, then complete, each time through a
// fixed temporary name renamed over the report.
#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "brevian/core/cpu_state.h"
#include "brevian/common/psx_common.h"
#include "brevian/diag/psx_crash_trace.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/diag/psx_event_log.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/platform/psx_platform_crash.h"
#include "brevian/platform/psx_user_dirs.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/diag/psx_interp_diag.h"
#include "brevian/diag/diag_host_services.h"
#include "brevian/overlay/overlay_diag.h"

// Gathers guest and host state when the process exits, halts or crashes, and turns it into one
// JSON document. The fatal halt, the signal handlers and the atexit handler all lead to
// psx_crash_trace_dump, where append helpers extend s_report at s_pos section by section. This
// pointer stays null until something fatal happens; the exit paths read it to choose the exit
// status and to avoid a second report. s_in_dump stops a handler from starting a report inside
// another. The handlers have to be installed first, and a first soft-exit signal takes effect when
// the program calls psx_crash_trace_signal_poll.
const char* volatile g_psx_fatal_reason = nullptr;

// Holds a pointer, not a copy, so the string must live as long as the process. The soft-exit
// handler and the setter below both overwrite it, and the latest write wins.
static const char* volatile s_exit_origin = "unknown";
static char s_signal_reason[64];
static char s_fatal_reason_text[1024];

static const char kReportPath[] = "psx_last_run_report.json";
static const char kReportTmp[] = "psx_last_run_report.json.tmp";

// ---- report buffer -----------------------------------------------------------------

static const size_t kReportCap = 8u << 20;
// Text built so far, kept null-terminated at s_pos. The helpers keep s_pos below kReportCap, so
// there is room for that terminator at any time.
static char s_report[kReportCap];
static size_t s_pos;
// Each scratch buffer receives the JSON of one neighbour. Text that does not fit together with its
// terminator is left out of the report by append_raw.
static char s_scratch_sites[8192];
static char s_scratch_stack_profile[24576];
static char s_scratch_xprobe[1048576];
static char s_scratch_ce_profile[49152];

// Test switch: make the native scan fault (it then dereferences null).
static volatile int s_inject_scan_fault;
// A nonzero value is itself the address the scan stores to, so 1 means a store to address 1. The
// fault comes after the first write, which lets a test check that the early report survives.
extern "C" void psx_crash_trace_inject_scan_fault_for_tests(int on) { s_inject_scan_fault = on; }

__attribute__((format(printf, 1, 2))) static void append_fmt(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // Room counts the terminator, so a result equal to room already means the text was cut.
    const size_t room = kReportCap - s_pos;
    const int n = std::vsnprintf(s_report + s_pos, room, fmt, ap);
    va_end(ap);
    if (n < 0 || (size_t)n >= room) {
        // vsnprintf may have left a cut piece here. Ending the string at the old s_pos drops it,
        // and s_pos has not moved.
        s_report[s_pos] = 0;  // all or nothing
        return;
    }
    s_pos += (size_t)n;
}

static void append_str(const char* s) {
    const size_t n = std::strlen(s);
    // The terminator needs a byte too, hence >= and the n + 1 below.
    if (n >= kReportCap - s_pos) return;
    std::memcpy(s_report + s_pos, s, n + 1);
    s_pos += n;
}

static void append_hex_bytes(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        // Two digits and the terminator need three bytes. Unlike the other helpers, this one keeps
        // the bytes that did fit.
        if (kReportCap - s_pos < 3) break;
        s_report[s_pos++] = digits[p[i] >> 4];
        s_report[s_pos++] = digits[p[i] & 15];
    }
    s_report[s_pos] = 0;
}

// Backslash before '"' and '\\', bytes below 0x20 dropped.
static void json_escape(const char* in, char* out, size_t outcap) {
    size_t o = 0;
    if (!outcap) return;
    for (const unsigned char* p = (const unsigned char*)(in ? in : ""); *p; p++) {
        // One input byte can become two output bytes, and one more is kept for the terminator, so
        // an escape is never split.
        if (o + 2 >= outcap) break;
        if (*p < 0x20) continue;
        if (*p == '"' || *p == '\\') out[o++] = '\\';
        out[o++] = (char)*p;
    }
    out[o] = 0;
}

// The live compiler's reason: bytes below 0x21 become spaces.
static void escape_degraded_reason(const char* in, char* out, size_t outcap) {
    // Works like json_escape, but a control byte becomes a space instead of vanishing, so words
    // parted by a line break stay apart. A null input gives an empty string; outcap must not be
    // zero.
    size_t o = 0;
    for (const unsigned char* p = (const unsigned char*)(in ? in : ""); *p; p++) {
        if (o + 3 >= outcap) break;
        if (*p == '"' || *p == '\\') {
            out[o++] = '\\';
            out[o++] = (char)*p;
        } else {
            out[o++] = *p < 0x21 ? ' ' : (char)*p;
        }
    }
    out[o] = 0;
}

// ---- guest memory peeks ----------------------------------------------------------------

extern "C" uint32_t diag_peek_guest(uint32_t vaddr, uint8_t* dst, uint32_t want) {
    // Dropping the top three bits folds the cached and uncached views together: 0x80165000 and
    // 0xA0165000 both give 0x00165000.
    const uint32_t phys = vaddr & 0x1FFFFFFFu;
    // Matches the 1 KiB from 0x1F800000 to 0x1F8003FF.
    if ((phys & 0x1FFFFC00u) == 0x1F800000u) {
        const uint8_t* sp = memory_get_scratchpad_ptr();
        if (!sp) return 0;
        // The copy stops at the end of the scratchpad, so a read at 0x1F8003F0 gives at most 16
        // bytes.
        uint32_t n = 0x1F800400u - phys;
        if (n > want) n = want;
        std::memcpy(dst, sp + (phys - 0x1F800000u), n);
        return n;
    }
    if (phys < 0x800000u && g_psx_ram) {
        // The 2 MiB of RAM repeat through the first 8 MiB, so 0x80365000 reads offset 0x165000. A
        // read near the end of RAM comes back short; it does not wrap.
        const uint32_t off = vaddr & 0x1FFFFFu;
        uint32_t n = 0x200000u - off;
        if (n > want) n = want;
        std::memcpy(dst, g_psx_ram + off, n);
        return n;
    }
    // Anything else, such as hardware registers, yields 0 bytes and leaves dst untouched, so
    // callers must use the returned count.
    return 0;
}

static void append_ram_peek(const char* key, uint32_t vaddr, uint32_t want, int comma) {
    uint8_t buf[1024];
    // A longer request is cut to the local buffer. The "len" printed is what was really read,
    // which may be 0 with an empty "hex".
    if (want > sizeof buf) want = sizeof buf;
    const uint32_t n = diag_peek_guest(vaddr, buf, want);
    append_fmt("%s\"%s\":{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", comma ? "," : "", key, vaddr, (int)n);
    append_hex_bytes(buf, n);
    append_str("\"}");
}

// The target of the J or JAL just before the return address; 0 when none.
static uint32_t crash_jal_target_from_ra(uint32_t ra) {
    if (ra < 8) return 0;
    // A JAL returns past its delay slot: the jump is at ra - 8, the delay slot at ra - 4.
    const uint32_t pc = (ra & ~3u) - 8;
    uint8_t b[4];
    if (diag_peek_guest(pc, b, 4) != 4) return 0;
    // Guest words are little-endian; building the word from bytes does not depend on host
    // alignment.
    const uint32_t word = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    const uint32_t op = word >> 26;
    if (op != 2 && op != 3) return 0;
    // The 26-bit field counts words and the top four bits come from the jump's own address. For
    // 0x0C059400 at 0x80010000, op is 3 and the target is 0x80165000.
    return (pc & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
}

// ---- native stack scan -----------------------------------------------------------------

static bool readable_byte(uintptr_t a) {
    PsxCrashRegion r;
    return psx_crash_region_of(a, &r) && r.readable;
}

static int crash_is_retaddr(uintptr_t v, uintptr_t text_lo, uintptr_t text_hi) {
    // The tests below look back as far as v - 6, so this keeps those reads inside the text
    // segment. The caller must still know that the bytes are readable.
    if (v < text_lo + 7 || v >= text_hi) return 0;
    const uint8_t* p = (const uint8_t*)v;
    // A return address directly follows a call, so its opcode sits at a fixed distance: E8 plus
    // four displacement bytes puts it at v - 5. Bytes can match by chance, so a hit is a likely
    // return address and no proof.
    if (p[-5] == 0xE8) return 1;                                                 // call rel32
    // The 0xF8 mask drops the register number of the second byte: 0x10 is then a call through
    // memory, 0xD0 a call of a register.
    if (p[-3] == 0xFF && ((p[-2] & 0xF8) == 0x10 || (p[-2] & 0xF8) == 0xD0)) return 1;  // REX + call reg / [reg]
    if (p[-6] == 0xFF && p[-5] == 0x15) return 1;                                // call [rip+disp32]
    if (p[-4] == 0xFF && (p[-3] & 0xF8) == 0x50) return 1;                       // call [reg+disp8]
    if (p[-2] == 0xFF && ((p[-1] & 0xF8) == 0x10 || (p[-1] & 0xF8) == 0xD0)) return 1;  // call reg / [reg]
    return 0;
}

// The scan reads every stack slot on purpose, the redzones of live frames
// included: the address sanitizer must not instrument it.
__attribute__((no_sanitize("address"))) static void append_native_stack(uintptr_t start_sp) {
    uintptr_t base = 0, text_lo = 0, text_hi = 0;
    const int have_text = psx_crash_text_segment(&base, &text_lo, &text_hi);
    append_fmt("  \"native_stack\": {\n    \"module_base\": \"0x%llX\",\n    \"text_lo_rva\": \"0x%llX\",\n    "
               "\"text_hi_rva\": \"0x%llX\",\n    \"frames\": [",
               (unsigned long long)base, (unsigned long long)(text_lo - base), (unsigned long long)(text_hi - base));
    // Static to spare the small handler stack. Old contents do no harm, because hist_count
    // restarts at 0 and entries are set when they are claimed.
    static uint32_t hist_rva[24], hist_n[24];
    int hist_count = 0, total = 0, runs = 0, run_n = 0;
    uint32_t run_rva = 0;
    bool have_run = false;
    uintptr_t stack_base = 0, stack_limit = 0;
    if (!psx_crash_thread_stack(&stack_base, &stack_limit)) psx_thread_stack_limits(&stack_base, &stack_limit);
    // A fiber runs on a stack of its own.
    uintptr_t flo = 0, fhi = 0;
    // The fiber's upper end replaces the thread's only if the start lies inside that fiber's
    // stack; otherwise the scan would use a bound from a different stack.
    if (psx_fiber_stack_range(psx_fiber_current(), &flo, &fhi) && start_sp >= flo && start_sp < fhi) stack_base = fhi;
    if (s_inject_scan_fault) *(volatile int*)(uintptr_t)s_inject_scan_fault = 0;  // the injected fault
    // Return addresses sit in 8-byte slots, so the start is rounded down to one: an address ending
    // in 0x34 becomes 0x30.
    start_sp &= ~(uintptr_t)7;
    // An overflowed stack faults on its guard page: begin at the first
    // readable page above it.
    for (int tries = 0; start_sp && start_sp < stack_base && !readable_byte(start_sp) && tries < 64; tries++)
        start_sp = (start_sp | 4095) + 1;
    // Without text bounds or a sensible stack range nothing is scanned, and the section comes out
    // with empty lists and zero totals.
    if (start_sp && have_text && stack_base > start_sp) {
        uintptr_t region_end = 0;
        for (uintptr_t slot = start_sp; slot + 8 <= stack_base; slot += 8) {
            // A region is looked up only when the scan crosses into it, not for each slot. The
            // first unmapped or unreadable region ends the scan, since reading on would fault.
            if (slot >= region_end) {
                PsxCrashRegion r;
                if (!psx_crash_region_of(slot, &r) || !r.readable) break;
                region_end = r.hi;
            }
            const uintptr_t v = *(const uintptr_t*)slot;
            // The cheap range test comes first and rejects most values before the region lookup. v
            // - 6 is the lowest byte crash_is_retaddr reads.
            if (!(v >= text_lo + 7 && v < text_hi) || !readable_byte(v - 6)) continue;
            if (!crash_is_retaddr(v, text_lo, text_hi)) continue;
            // An offset from the module base stays the same when the module is loaded at a
            // different address.
            const uint32_t rva = (uint32_t)(v - base);
            int h = 0;
            while (h < hist_count && hist_rva[h] != rva) h++;
            // The histogram has room for the first 24 distinct addresses. Later ones still count
            // in the total and the runs.
            if (h < hist_count) hist_n[h]++;
            else if (hist_count < 24) {
                hist_rva[hist_count] = rva;
                hist_n[hist_count++] = 1;
            }
            // Equal neighbours are folded into runs, so deep recursion stays short: hits A, A, A,
            // B become A with n 3 and B with n 1. A run is written when a different address ends
            // it.
            if (!have_run || rva != run_rva) {
                if (have_run && runs < 256) append_fmt("%s{\"rva\":\"0x%X\",\"n\":%d}", runs ? "," : "", run_rva, run_n), runs++;
                have_run = true;
                run_rva = rva;
                run_n = 1;
            } else {
                run_n++;
            }
            // Bounds the hits, not the slots, so a runaway stack cannot keep the scan going
            // without end.
            if (++total >= 300000) break;
        }
    }
    // The last run has no successor to end it, so it is written here.
    if (have_run && runs < 256) append_fmt("%s{\"rva\":\"0x%X\",\"n\":%d}", runs ? "," : "", run_rva, run_n), runs++;
    append_fmt("],\n    \"total_frames\": %d,\n    \"runs_emitted\": %d,\n    \"histogram\": [", total, runs);
    for (int h = 0; h < hist_count; h++) append_fmt("%s{\"rva\":\"0x%X\",\"n\":%u}", h ? "," : "", hist_rva[h], hist_n[h]);
    append_str("]\n  },\n");
}

// ---- the report ------------------------------------------------------------------------

static void format_utc(char* out, size_t cap) {
    // The date is worked out by plain arithmetic, without the C library's calendar calls, which
    // are not async-signal-safe.
    const long long t = (long long)time(nullptr);
    long long days = t / 86400, secs = t % 86400;
    // Civil date from days since 1970 (proleptic Gregorian).
    days += 719468;
    // An era is 400 years, or 146097 days. Years are counted from 1 March, which puts the leap day
    // last.
    const long long era = days / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, so 10 and 11 are January and February and belong to the next
    // calendar year. One day after the epoch, doy is 307 and mp is 10, which gives 2 January 1970.
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2);
    std::snprintf(out, cap, "%04d-%02d-%02dT%02d:%02d:%02dZ", (int)(y % 10000), (int)m, (int)d, (int)(secs / 3600),
                  (int)(secs / 60 % 60), (int)(secs % 60));
}

static void append_seh(const PsxCrashSignalInfo* info) {
    const siginfo_t* si = (const siginfo_t*)info->siginfo;
    const ucontext_t* uc = (const ucontext_t*)info->context;
    // Without a context the registers read as 0, and an rsp of 0 also switches off the stack scan
    // below.
    const greg_t* g = uc ? uc->uc_mcontext.gregs : nullptr;
    const unsigned long long rip = g ? (unsigned long long)g[REG_RIP] : 0, rsp = g ? (unsigned long long)g[REG_RSP] : 0;
    const char* access = "?";
    unsigned long long fault_addr = 0;
    if (info->sig == SIGSEGV || info->sig == SIGBUS) {
        fault_addr = si ? (unsigned long long)(uintptr_t)si->si_addr : 0;
        const unsigned long long err = g ? (unsigned long long)g[REG_ERR] : 0;
        // Bits of the x86 page-fault error code: 0x10 is an instruction fetch, 0x2 a write. So
        // 0x14 is "execute", 0x6 is "write" and 0x4 is "read". Other signals keep "?" and address
        // 0.
        access = (err & 0x10) ? "execute" : (err & 0x2) ? "write" : "read";
    }
    uintptr_t base = 0, limit = 0;
    if (!psx_crash_thread_stack(&base, &limit)) psx_thread_stack_limits(&base, &limit);
    append_str("  \"seh\": {\n");
    // The code is the signal number in hex, so SIGSEGV (11) appears as 0x0000000B.
    append_fmt("    \"code\": \"0x%08lX\",\n    \"si_code\": %d,\n", (unsigned long)info->sig, si ? si->si_code : 0);
    append_fmt("    \"address\": \"0x%llX\",\n    \"access\": \"%s\",\n    \"fault_addr\": \"0x%llX\",\n", rip, access, fault_addr);
    append_fmt("    \"rip\": \"0x%llX\",\n    \"rsp\": \"0x%llX\",\n", rip, rsp);
    append_fmt("    \"stack_base\": \"0x%llX\",\n    \"stack_limit\": \"0x%llX\",\n", (unsigned long long)base,
               (unsigned long long)limit);
    append_fmt("    \"thread_id\": %lu,\n", (unsigned long)syscall(SYS_gettid));
    if (g)
        append_fmt("    \"registers\": {\"rax\": \"0x%llX\", \"rcx\": \"0x%llX\", \"rdx\": \"0x%llX\", \"r8\": \"0x%llX\", "
                   "\"r9\": \"0x%llX\"},\n",
                   (unsigned long long)g[REG_RAX], (unsigned long long)g[REG_RCX], (unsigned long long)g[REG_RDX],
                   (unsigned long long)g[REG_R8], (unsigned long long)g[REG_R9]);
    else
        append_str("    \"registers\": null,\n");
    // Used first for the module of the faulting instruction and then for each stack entry, so it
    // must be printed before the next json_escape into it.
    static char module[520];
    PsxCrashRegion r;
    // r may be read only when this is true; a region without a path counts as no module.
    const bool have = psx_crash_region_of((uintptr_t)rip, &r) && r.path[0];
    json_escape(have ? r.path : "?", module, sizeof module);
    append_fmt("    \"module\": \"%s\",\n", module);
    if (have)
        append_fmt("    \"module_base\": \"0x%llX\",\n    \"module_offset\": \"0x%llX\",\n",
                   (unsigned long long)r.module_base, (unsigned long long)(rip - r.module_base));
    else
        append_str("    \"module_base\": null,\n    \"module_offset\": \"0x0\",\n");
    append_str("    \"stack_scan\": [");
    int entries = 0;
    uintptr_t region_end = 0;
    // Looks at 4 KiB above rsp at most and stops after 24 entries. This is looser than the native
    // scan: any pointer into executable file mappings counts, with no check for a call before it.
    for (int i = 0; i < 512 && rsp && entries < 24; i++) {
        const uintptr_t slot = (uintptr_t)(rsp & ~7ull) + (uintptr_t)i * 8;
        if (slot >= region_end) {
            PsxCrashRegion sr;
            if (!psx_crash_region_of(slot, &sr) || !sr.readable) break;
            region_end = sr.hi;
        }
        const uintptr_t v = *(const uintptr_t*)slot;
        PsxCrashRegion vr;
        // Bracketed names such as [vdso] are mappings without a file, so they are skipped with
        // small values and data pointers.
        if (v < 0x10000 || !psx_crash_region_of(v, &vr) || !vr.executable || !vr.path[0] || vr.path[0] == '[') continue;
        const char* slash = std::strrchr(vr.path, '/');
        json_escape(slash ? slash + 1 : vr.path, module, sizeof module);
        append_fmt("%s\n      {\"module\": \"%s\", \"offset\": \"0x%llX\"}", entries ? "," : "", module,
                   (unsigned long long)(v - vr.module_base));
        entries++;
    }
    append_str("\n    ]\n  },\n");
}

static void append_cpu(void) {
    const CPUState* c = debug_cpu_ptr;
    if (!c) {
        append_str("  \"cpu\": null,\n");
        return;
    }
    // Coprocessor 0 register 12 is the status register, 13 the cause and 14 the exception PC. With
    // sr at 0x00000401, both iec (bit 0) and im2 (bit 10) print as 1.
    const uint32_t sr = c->cop0[12];
    append_fmt("  \"cpu\": {\"pc\": \"0x%08X\", \"hi\": \"0x%08X\", \"lo\": \"0x%08X\", \"sr\": \"0x%08X\", \"cause\": "
               "\"0x%08X\", \"epc\": \"0x%08X\", \"iec\": %u, \"im2\": %u, \"gpr\": [",
               c->pc, c->hi, c->lo, sr, c->cop0[13], c->cop0[14], sr & 1u, (sr >> 10) & 1u);
    for (int i = 0; i < 32; i++) append_fmt("%s\"0x%08X\"", i ? "," : "", c->gpr[i]);
    append_str("]},\n");
}

static void append_ram_peeks(void) {
    const CPUState* c = debug_cpu_ptr;
    // Registers 31 and 16 are ra and s0. Without a CPU both are 0, and the peeks then show the
    // start of RAM if there is one.
    const uint32_t ra = c ? c->gpr[31] : 0, s0 = c ? c->gpr[16] : 0;
    append_str("  \"ram_peeks\": {");
    // Half of the window lies before ra, so the call and its delay slot are included: 0x80010008
    // starts at 0x8000FFE8. Small values are not lowered, because the subtraction would wrap
    // around.
    append_ram_peek("ra", ra < 32 ? (ra & ~3u) : (ra & ~3u) - 32, 64, 0);
    append_ram_peek("s0", s0 < 16 ? (s0 & ~3u) : (s0 & ~3u) - 16, 48, 1);
    const uint32_t target = crash_jal_target_from_ra(ra);
    if (target) append_ram_peek("jal_target", target, 64, 1);
    else append_str(",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    append_ram_peek("overlay_80165000", 0x80165000u, g_psx_ram ? 64 : 0, 1);
    const uint8_t* sp = memory_get_scratchpad_ptr();
    append_fmt(",\"scratchpad\":{\"addr\":\"0x1F800000\",\"len\":%d,\"hex\":\"", sp ? 1024 : 0);
    if (sp) append_hex_bytes(sp, 1024);
    append_str("\"}},\n");
}

static void append_overlay_loader(void) {
    OverlayLoaderCrashStatus st{};
    overlay_loader_crash_status(&st);
    // loads_allowed is derived here, not reported by the loader: it is 1 only while neither
    // load_freeze nor resimulating is set.
    append_fmt("  \"overlay_loader\": {\n    \"inprogress\": \"0x%08X\",\n    \"load_freeze\": %d,\n    \"resimulating\": "
               "%d,\n    \"loads_allowed\": %d,\n    \"active\": %d,\n    \"valid_count\": %d,\n    \"registered\": %d,\n  "
               "  \"regions_checked\": %d,\n    \"last_crc\": \"0x%08X\",\n    \"last_file_found\": %d,\n    \"loads\": "
               "%u,\n    \"invalidations\": %u,\n    \"revalidations\": %u,\n    \"stale_blocked\": %llu,\n    "
               "\"disp_native\": %llu,\n    \"disp_interp\": %llu\n  },\n",
               st.inprogress, st.load_freeze, st.resimulating, !st.load_freeze && !st.resimulating, st.active,
               st.valid_count, st.registered, st.regions_checked, st.last_crc, st.last_file_found, st.loads,
               st.invalidations, st.revalidations, (unsigned long long)st.stale_blocked,
               (unsigned long long)st.disp_native, (unsigned long long)st.disp_interp);
}

// A neighbour's JSON: as it is (key null: complete member lines), or as the
// value of "key".
static void append_raw(const char* key, char* scratch, int cap, int (*fn)(char*, int)) {
    const int n = fn(scratch, cap);
    // Empty, failed or oversized output is left out whole, so cut JSON cannot spoil the report.
    // With a null key the text has to bring its own trailing comma.
    if (n <= 0 || n >= cap) return;
    scratch[n] = 0;
    if (key) append_fmt("  \"%s\": %s,\n", key, scratch);
    else append_str(scratch);
}

// Into the diagnostics folder the program configured (psx_user_dirs.h):
// nothing when it asked for none.
static void write_report(size_t len) {
    static char path[4200], tmp[4200];
    if (!psx_diag_output_path(nullptr, kReportPath, path, sizeof path) ||
        !psx_diag_output_path(nullptr, kReportTmp, tmp, sizeof tmp))
        return;
    psx_crash_write_file(path, tmp, s_report, len);
}

// Set for as long as a report is being built. It belongs to the whole process, so a signal on
// another thread also skips its own report meanwhile.
static volatile sig_atomic_t s_in_dump;

// seh_info is null or points to a PsxCrashSignalInfo. Sections end with a comma and rely on a
// later member following, so the last one has to be the one without it.
extern "C" void psx_crash_trace_dump(const char* reason, void* seh_info) {
    s_in_dump = 1;
    const PsxCrashSignalInfo* info = (const PsxCrashSignalInfo*)seh_info;
    psx_crash_maps_load();
    // Each dump starts from an empty buffer, so a later report replaces an earlier one and never
    // extends it.
    s_pos = 0;
    s_report[0] = 0;
    static char esc_reason[384], esc_degraded[640], stamp[48];
    json_escape(reason, esc_reason, sizeof esc_reason);
    const char* degraded = autocompile_degraded_reason();
    escape_degraded_reason(degraded, esc_degraded, sizeof esc_degraded);
    format_utc(stamp, sizeof stamp);
    append_str("{\n");
    append_fmt("  \"reason\": \"%s\",\n", esc_reason[0] ? esc_reason : "(unknown)");
    // Printed without escaping, so origin strings must not contain quotes or backslashes.
    append_fmt("  \"exit_origin\": \"%s\",\n", s_exit_origin);
    append_fmt("  \"autocompile_degraded\": %d,\n", degraded && degraded[0] ? 1 : 0);
    append_fmt("  \"autocompile_degraded_reason\": \"%s\",\n", esc_degraded);
    append_fmt("  \"build\": \"brevian runtime (%s %s)\",\n", __DATE__, __TIME__);
    append_fmt("  \"timestamp\": \"%s\",\n", stamp);
    append_fmt("  \"frame\": %llu,\n", (unsigned long long)s_frame_count);
    append_fmt("  \"dispatch_depth\": %d,\n", (int)g_psx_dispatch_depth);
    append_fmt("  \"last_func_addr\": \"0x%08X\",\n", g_debug_current_func_addr);
    append_fmt("  \"last_store_pc\": \"0x%08X\",\n", g_debug_last_store_pc);
    append_fmt("  \"interp_unsupported\": {\n    \"midblock_count\": %llu,\n    \"pc\": \"0x%08X\",\n    \"insn\": "
               "\"0x%08X\",\n    \"reason\": \"%s\",\n    \"block_entry\": \"0x%08X\",\n    \"entry_ra\": \"0x%08X\",\n "
               "   \"entry_sp\": \"0x%08X\",\n    \"insns_into_block\": %u\n  },\n",
               (unsigned long long)g_dirty_ram_unsupported_midblock, g_dirty_ram_last_unsupported_pc,
               g_dirty_ram_last_unsupported_insn,
               g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "(none)",
               g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
               g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns);
    if (info) append_seh(info);
    append_cpu();
    append_ram_peeks();
    append_overlay_loader();
    append_fmt("  \"recursion_func\": \"0x%08X\",\n", g_psx_recursion_func);
    {
        // A ring of 64 printed oldest first. With 70 calls recorded, count is 64 and the first
        // index is 6.
        const uint32_t total = g_psx_recent_fn_i, count = total < 64 ? total : 64;
        append_fmt("  \"recent_fn\": {\n    \"total\": %u,\n    \"count\": %u,\n    \"addrs\": [", total, count);
        for (uint32_t k = 0; k < count; k++)
            append_fmt("%s\"0x%08X\"", k ? "," : "", g_psx_recent_fn[(total - count + k) % 64]);
        append_str("]\n  },\n");
    }
    append_raw(nullptr, s_scratch_sites, (int)sizeof s_scratch_sites, dirty_ram_re954_json);
    if (g_diag_host_services.stack_profile_json)
        append_raw("stack_profile", s_scratch_stack_profile, (int)sizeof s_scratch_stack_profile,
                   g_diag_host_services.stack_profile_json);
    append_raw("xprobe", s_scratch_xprobe, (int)sizeof s_scratch_xprobe, dirty_ram_xprobe_json);
    append_raw("ce_profile", s_scratch_ce_profile, (int)sizeof s_scratch_ce_profile, ce_profile_json);

    // First write: a complete report without the host stack.
    static const char kNullStack[] = "  \"native_stack\": null\n}\n";
    const size_t mark = s_pos;
    // sizeof includes the terminator, so the copy leaves a valid string; the write then passes one
    // byte less.
    if (kReportCap - s_pos > sizeof kNullStack) {
        std::memcpy(s_report + s_pos, kNullStack, sizeof kNullStack);
        write_report(s_pos + sizeof kNullStack - 1);
    }
    // s_pos still marks the end of the shared part. Ending the string there removes the null
    // placeholder, and the real stack section is written over it.
    s_pos = mark;
    s_report[s_pos] = 0;

    // Without a signal context, the address of this variable stands in for the current stack
    // pointer.
    int local = 0;
    uintptr_t start = (uintptr_t)&local;
    // The interrupted code's rsp is needed here, since the handler itself may be running on the
    // alternate stack.
    if (info && info->context) start = (uintptr_t)((const ucontext_t*)info->context)->uc_mcontext.gregs[REG_RSP];
    append_native_stack(start);
    {
        // The ring holds 65536 addresses, of which the latest 256 are printed, oldest first.
        const uint64_t total = crash_trace_dispatch_seq_get(), count = total < 256 ? total : 256;
        append_fmt("  \"dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %llu,\n    \"addrs\": [",
                   (unsigned long long)total, (unsigned long long)count);
        for (uint64_t k = 0; k < count; k++)
            append_fmt("%s\"0x%08X\"", k ? "," : "", crash_trace_dispatch_ring_get((total - count + k) % 65536));
        append_str("]\n  },\n");
    }
    {
        const uint64_t total = crash_trace_unknown_seq_get(), count = total < 50 ? total : 50;
        append_fmt("  \"unknown_dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %llu,\n    \"entries\": [",
                   (unsigned long long)total, (unsigned long long)count);
        for (uint64_t k = 0; k < count; k++) {
            // Fetched by running sequence number, not by ring index as in the dispatch tail above.
            const UnknownDispatchEntry e = crash_trace_unknown_get(total - count + k);
            append_fmt("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                       "\"a1\":\"0x%08X\",\"frame\":%u}",
                       k ? "," : "", (unsigned long long)e.seq, e.addr, e.phys, e.ra, e.a0, e.a1, e.frame);
        }
        append_str("]\n  },\n");
    }
    {
        const uint64_t total = dirty_ram_block_log_seq(), count = total < 100 ? total : 100;
        append_fmt("  \"dirty_block_tail\": {\n    \"total\": %llu,\n    \"count\": %llu,\n    \"entries\": [",
                   (unsigned long long)total, (unsigned long long)count);
        for (uint64_t k = 0; k < count; k++) {
            const uint64_t seq = total - count + k;
            // Fresh zeros for each entry, so nothing from the previous one can carry over.
            uint32_t target = 0, ra = 0, a0 = 0, a1 = 0, frame = 0;
            dirty_ram_block_log_get(seq, &target, &ra, &a0, &a1, &frame);
            append_fmt("%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                       "\"frame\":%u}",
                       k ? "," : "", (unsigned long long)seq, target, ra, a0, a1, frame);
        }
        // The last member, hence no comma.
        append_str("]\n  }\n");
    }
    append_str("}\n");
    write_report(s_pos);
    // Reached only when the dump completes. After a fault in the middle the flag stays set, and
    // the handlers go straight to the default action.
    s_in_dump = 0;
}

extern "C" void psx_crash_trace_set_exit_origin(const char* origin) {
    // Null is ignored and keeps the previous origin.
    if (origin) s_exit_origin = origin;
}
extern "C" const char* psx_crash_trace_exit_origin(void) { return s_exit_origin; }

// ---- fatal halt ----------------------------------------------------------------------

extern "C" [[noreturn]] void psx_crash_trace_fatal_halt(const char* reason) {
    // A second halt, for instance from a command served while lingering, skips both dumps and
    // keeps the first reason.
    static bool s_halted;
    if (!s_halted) {
        s_halted = true;
        // The reason may live in the caller's frame: keep a copy.
        if (reason) {
            std::snprintf(s_fatal_reason_text, sizeof s_fatal_reason_text, "%s", reason);
            g_psx_fatal_reason = s_fatal_reason_text;
        } else {
            g_psx_fatal_reason = "(fatal)";
        }
        // The reason is set before the dump, so a fault in here cannot replace it.
        psx_crash_trace_dump(g_psx_fatal_reason, nullptr);
        freeze_heartbeat_fatal_dump(g_psx_fatal_reason);
    }
    const char* why = g_psx_fatal_reason ? g_psx_fatal_reason : "(fatal)";
    std::fflush(stdout);
    // Staying alive for post-mortem queries is opt-in: a headless run that
    // fails must end.
    const uint32_t linger_s = psx_env_number("PSX_FATAL_LINGER_S", 0);
    // Lingering needs both a nonzero number of seconds and a listening server; otherwise nobody
    // could query the halted process.
    if (linger_s && debug_server_listening()) {
        // A halt inside a debug command: that command's reply goes out
        // first, or the service below would never run another request.
        debug_server_hand_back_reply();
        std::fprintf(stderr,
                     "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem "
                     "ring queries.\n",
                     why, debug_server_port());
        std::fflush(stderr);
        // The wait is measured against a fixed deadline, so time spent in polls counts: 5 seconds
        // is 5000000000 ns from now.
        const uint64_t until = psx_time_ns() + (uint64_t)linger_s * 1000000000ull;
        while (psx_time_ns() < until) {
            debug_server_poll();
            // One millisecond between polls keeps the wait from using a full core.
            psx_sleep_ns(1000000);
        }
        std::exit(1);
    }
    std::fprintf(stderr, "FATAL: %s\n", why);
    std::fflush(stderr);
    // With the handlers installed, exit runs psx_atexit_handler. It finds the fatal reason set and
    // ends with status 1 without writing over this report.
    std::exit(1);
}

// ---- handlers ------------------------------------------------------------------------

static volatile sig_atomic_t s_soft_exit_pending;
// Counts all three soft signals together, so a SIGINT followed by a SIGTERM already ends the
// process.
static volatile sig_atomic_t s_soft_exit_count;

static void psx_soft_exit_handler(int sig) {
    const char* origin = sig == SIGINT ? "signal_sigint" : sig == SIGTERM ? "signal_sigterm" : sig == SIGHUP ? "console_close"
                                                                                                            : "signal_soft";
    // Stored before anything else, so the report names the signal whichever path ends the process.
    s_exit_origin = origin;
    s_soft_exit_count = s_soft_exit_count + 1;
    if (s_soft_exit_count >= 2) {
        // The emulation did not come round to end the process: end it here.
        if (!g_psx_fatal_reason && !s_in_dump) psx_crash_trace_dump("atexit", nullptr);
        // _exit runs no atexit handlers, which is why the report is written just above.
        _exit(g_psx_fatal_reason ? 1 : 0);
    }
    // The first signal only leaves a note. std::exit is not allowed in a signal handler, so the
    // poll below calls it from ordinary code.
    s_soft_exit_pending = 1;
}

extern "C" void psx_crash_trace_signal_poll(void) {
    if (!s_soft_exit_pending) return;
    s_soft_exit_pending = 0;
    // Running the atexit handlers here produces the "atexit" report, with the signal's name as its
    // exit origin.
    std::exit(g_psx_fatal_reason ? 1 : 0);
}

// Puts back the default action and sends the signal again, so the process dies of the original
// signal and its parent sees the true cause.
static void restore_and_reraise(int sig) {
    struct sigaction sa{};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    raise(sig);  // delivered when the handler returns (the signal is blocked until then)
}

static void psx_signal_handler(int sig) {
    if (!s_in_dump) {
        // SIGABRT, for example, gives "signal_6". The buffer is static because g_psx_fatal_reason
        // may keep pointing to it.
        std::snprintf(s_signal_reason, sizeof s_signal_reason, "signal_%d", sig);
        psx_crash_trace_dump(s_signal_reason, nullptr);
        // An earlier fatal reason is kept, because it is closer to the cause than the abort that
        // followed.
        if (!g_psx_fatal_reason) g_psx_fatal_reason = s_signal_reason;
        freeze_heartbeat_fatal_dump(g_psx_fatal_reason);
    }
    restore_and_reraise(sig);
}

static void psx_seh_handler(int sig, siginfo_t* si, void* ctx) {
    // A fault inside a report being written leaves that report's first
    // write in place.
    if (!s_in_dump) {
        // Lives on the handler's stack and is valid just for this call; the dump reads it and must
        // not keep the pointer.
        PsxCrashSignalInfo info{sig, si, ctx};
        psx_crash_trace_dump("seh", &info);
        if (!g_psx_fatal_reason) g_psx_fatal_reason = "seh";
        freeze_heartbeat_fatal_dump(g_psx_fatal_reason);
    }
    restore_and_reraise(sig);
}

static void psx_atexit_handler(void) {
    // No fatal reason means an ordinary exit: write the report and let the chosen exit code stand.
    if (!g_psx_fatal_reason) {
        psx_crash_trace_dump("atexit", nullptr);
        return;
    }
    // Every exit after a fatal event reports failure, whatever code the
    // exit path chose.
    std::fflush(nullptr);
    // _exit does not flush stdio, hence the flush above. It also skips the exit handlers
    // registered before this one, as those would run later.
    _exit(1);
}

extern "C" int psx_crash_trace_install_handlers(void) {
    static bool s_installed;
    // A second call changes nothing and still returns 1.
    if (s_installed) return 1;
    s_installed = true;
    // SA_ONSTACK has an effect only on a thread that has an alternate stack. Without one, a stack
    // overflow would leave the handler nowhere to run.
    psx_crash_altstack_install();
    uintptr_t a, b, c;
    psx_crash_text_segment(&a, &b, &c);
    psx_crash_maps_load();
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = psx_soft_exit_handler;
    // SA_RESTART resumes most interrupted system calls, so a first soft signal does not show up as
    // EINTR failures elsewhere.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sa.sa_handler = psx_signal_handler;
    sa.sa_flags = SA_ONSTACK;
    sigaction(SIGABRT, &sa, nullptr);
    struct sigaction fa{};
    sigemptyset(&fa.sa_mask);
    fa.sa_sigaction = psx_seh_handler;
    // SA_SIGINFO selects the three-argument handler, which needs the fault address and registers.
    // Without SA_NODEFER, a signal stays blocked while its own handler runs.
    fa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(sig, &fa, nullptr);
    // Exit handlers run in reverse order, so those registered after this point have finished
    // before the report is written.
    std::atexit(psx_atexit_handler);
    return 1;
}
