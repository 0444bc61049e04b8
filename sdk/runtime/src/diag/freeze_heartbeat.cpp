// The freeze heartbeat: a thread that samples the machine's progress every
// 100 ms into a 64-slot ring, rewrites psx_freeze_heartbeat.json, classifies
// the last 1.9 s and, under the dump policy, writes freeze dumps with the
// trace tails and the main thread's native stack.
//
// The samples are plain loads of words the emulation thread owns: values may
// be torn across fields, which is accepted for diagnostics (the sampling
// routines are kept out of the thread sanitizer's view for that reason).
// A tick allocates nothing: all text goes into static buffers.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "brevian/core/cpu_state.h"
#include "brevian/diag/diag_host_services.h"
#include "brevian/diag/psx_crash_trace.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/diag/psx_event_log.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/platform/psx_platform_crash.h"
#include "brevian/platform/psx_user_dirs.h"
#include "brevian/core/psx_timers.h"
#include "brevian/core/psx_traps.h"
#include "brevian/sio/sio.h"

extern uint32_t g_bail_first_site_ra, g_bail_first_wild_pc, g_bail_first_frame, g_bail_first_in_exc;
extern uint32_t g_ra_tw_latched, g_ra_tw_site, g_ra_tw_pc, g_ra_tw_prev_ra, g_ra_tw_frame, g_ra_tw_in_exc, g_ra_tw_sp;
// Present in programs with the host's presenter and the debug server only.
extern "C" {
}
#pragma weak debug_server_get_tcp_stall_ms
#pragma weak debug_server_get_tcp_drops

#define HB_NO_TSAN __attribute__((no_sanitize("thread")))

namespace {

// The traces a dump carries, in file order: the dump's key, the key of its
// most records in "caps", the exporter and that most.
struct DumpSection {
    const char* key;
    const char* cap_key;
    void (*dump)(FILE*, uint32_t);
    // Handed to the exporter as its limit and also printed under "caps", so a reader of the dump
    // can tell how much a section could have held.
    uint32_t cap;
};
// Both loops in freeze_dump_write run over this table, one for "caps" and one for the sections, so
// a new trace needs a row here and nothing else in the writer.
constexpr DumpSection kDumpSections[] = {
    {"wtrace_all", "wtrace_all", debug_server_freeze_dump_wtrace_all_json, 262144},
    {"wtrace", "wtrace", debug_server_freeze_dump_wtrace_json, 65536},
    {"frame_history", "frames", debug_server_freeze_dump_frame_history_json, 3600},
    {"sio_pc_trace", "sio_pc", debug_server_freeze_dump_sio_pc_json, 65536},
    {"thread_trace", "thread", debug_server_freeze_dump_thread_trace_json, 65536},
    {"restore_trace", "restore", debug_server_freeze_dump_restore_trace_json, 65536},
    {"fn_entry", "fn_entry", debug_server_freeze_dump_fn_entry_json, 65536},
    {"dirty_block", "dirty_block", debug_server_freeze_dump_dirty_block_json, 262144},
};

// Slots are found with & 63, here and in freeze_heartbeat_classify, so the size must stay a power
// of two and change together with those masks.
HbRingEntry s_ring[64];
// s_ring_head is the slot the next tick fills. s_ring_count stops at 64 and drops to 0 on a paused
// tick.
uint32_t s_ring_head, s_ring_count;
std::atomic<int> s_paused;
// The kind that the next dump reports. freeze_dump_write takes it from here and not from a
// parameter, so its callers set it first.
uint32_t s_last_wedge_kind;
// Used by the heartbeat thread alone, for the decision, the result and the counters in the
// heartbeat file, so it needs no lock. The fatal dump does not go through it.
FreezeDumpPolicy s_dump_policy;
// 1 while freeze_dump_write is at work. It keeps an automatic dump on the heartbeat thread and a
// fatal dump on another thread from running at once.
std::atomic<long> s_dump_in_progress;
// Part of the dump's file name. It also grows on failed attempts, and it keeps the names of two
// dumps within the same second apart.
std::atomic<uint32_t> s_dump_sequence;
std::atomic<bool> s_started;
// The thread runs for the rest of the process; its handle is kept (and never
// read) so that the leak checker finds it held: volatile, or an optimiser
// drops the store.
PsxThread* volatile s_thread;
char s_backend[32] = "psx-runtime";
std::atomic<uint32_t> s_period_ms{100};
std::atomic<bool> s_fatal_dumped;

char s_hb_text[65536];
// The scratchpad takes 2048 hex digits and the four RAM peeks up to 480 (64, 48, 64 and 64 bytes);
// the rest is for the registers and the JSON around them.
char s_cpu_block[6144];

// Everything a tick reads besides the ring entry.
struct Sample {
    // This part is copied into the ring for later comparison; the other fields serve just the
    // files written from this sample.
    HbRingEntry e;
    uint64_t total_checks, cooldown, exc_entries;
    uint32_t dispatch_count, i_mask;
    int in_exc, sio_irq_pending, sio_irq_countdown, sio_card_active, tx_writes;
};

// The getter is a weak symbol, so its address is null in a program linked without it, and the
// stall is then reported as 0.
uint64_t tcp_stall_ms() { return debug_server_get_tcp_stall_ms ? debug_server_get_tcp_stall_ms() : 0; }
uint32_t tcp_drops() { return debug_server_get_tcp_drops ? debug_server_get_tcp_drops() : 0; }

HB_NO_TSAN void take_sample(Sample* s) {
    std::memset(s, 0, sizeof *s);
    HbRingEntry& e = s->e;
    e.psx_cycle_count = psx_get_cycle_count();
    // The volatile casts make the compiler load the words anew on each call. They give no ordering
    // between the loads.
    e.frame_count = *(volatile uint64_t*)&s_frame_count;
    e.current_func = *(volatile uint32_t*)&g_debug_current_func_addr;
    e.last_store_pc = *(volatile uint32_t*)&g_debug_last_store_pc;
    uint64_t reentry = 0;
    psx_get_freeze_diag(&s->total_checks, &s->dispatch_count, &s->in_exc, &s->cooldown, &s->exc_entries, &reentry);
    e.exc_reentry = reentry;
    e.in_exception = (uint8_t)(s->in_exc != 0);
    uint16_t stat = 0, ctrl = 0;
    sio_get_freeze_diag(&s->sio_irq_pending, &s->sio_irq_countdown, &stat, &ctrl, &s->sio_card_active);
    e.sio_stat = stat;
    e.sio_ctrl = ctrl;
    e.mc_max_state = (uint8_t)sio_get_mc_max_state();
    s->tx_writes = sio_get_tx_writes();
    // Whole seconds, so at the 100 ms period about ten neighbouring samples carry the same value;
    // psx_cycle_count tells them apart while the machine runs.
    e.wall_clock = (int64_t)time(nullptr);
    e.i_stat = *(volatile uint32_t*)&g_i_stat;
    s->i_mask = *(volatile uint32_t*)&g_i_mask;
    e.dirty_ram_insns = *(volatile uint64_t*)&g_dirty_ram_insns_run;
    e.tcp_stall_ms = tcp_stall_ms();
    uint16_t t1c = 0, t1t = 0;
    uint32_t t1m = 0;
    uint64_t fired = 0;
    timers_get_debug(1, &t1c, &t1t, &t1m, &fired);
    e.t1_count = t1c;
    e.t1_irq_fired = fired;
}

// ---- text into a static buffer -------------------------------------------------------

struct Text {
    char* buf;
    size_t cap, len;
    bool full;
};

// Appends all of the formatted text or none of it. Once a piece has not fit, full stays set and
// later calls do nothing, so callers can chain many calls and test full once at the end.
__attribute__((format(printf, 2, 3))) void tf(Text* t, const char* fmt, ...) {
    if (t->full) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(t->buf + t->len, t->cap - t->len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, and a result equal to the space left means the
    // terminator pushed out the last character. The cut piece is removed by ending the text at its
    // old length.
    if (n < 0 || (size_t)n >= t->cap - t->len) {
        t->buf[t->len] = 0;
        t->full = true;
        return;
    }
    t->len += (size_t)n;
}

// Pass last for the final entry, as JSON allows no comma after the last element of an array.
void ring_line(Text* t, const HbRingEntry& e, bool last) {
    tf(t,
       "    {\"wall\":%lld,\"frame\":%llu,\"cyc\":%llu,\"exc_re\":%llu,\"dirty_insns\":%llu,\"cur_fn\":\"0x%08X\","
       "\"store_pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"in_exc\":%u,"
       "\"mc_max\":%u,\"t1_count\":%u,\"t1_irq_fired\":%llu,\"tcp_ms\":%llu}%s\n",
       (long long)e.wall_clock, (unsigned long long)e.frame_count, (unsigned long long)e.psx_cycle_count,
       (unsigned long long)e.exc_reentry, (unsigned long long)e.dirty_ram_insns, e.current_func, e.last_store_pc,
       e.i_stat, e.sio_stat, e.sio_ctrl, (unsigned)e.in_exception, (unsigned)e.mc_max_state, (unsigned)e.t1_count,
       (unsigned long long)e.t1_irq_fired, (unsigned long long)e.tcp_stall_ms, last ? "" : ",");
}

// The held samples, oldest first.
template <typename F> void for_each_held(F f) {
    const uint32_t count = s_ring_count;
    const uint32_t first = count < 64 ? 0 : s_ring_head;
    for (uint32_t k = 0; k < count; k++) f(s_ring[(first + k) & 63], k + 1 == count);
}

// ---- CPU block -----------------------------------------------------------------------


void hex(Text* t, const uint8_t* p, uint32_t n) {
    static const char d[] = "0123456789abcdef";
    for (uint32_t i = 0; i < n && !t->full; i++) {
        // Two digits and the terminator need three bytes. Unlike tf, the digits written so far
        // stay in the buffer, but full stops whatever would follow.
        if (t->cap - t->len < 3) {
            t->full = true;
            break;
        }
        t->buf[t->len++] = d[p[i] >> 4];
        t->buf[t->len++] = d[p[i] & 15];
    }
    t->buf[t->len] = 0;
}

void hb_append_ram_peek(Text* t, uint32_t addr, uint32_t want) {
    uint8_t b[64];
    // Asks for at most the 64 bytes that b holds. Only the n bytes reported as read are printed,
    // since the rest of b is uninitialised; want 0 gives an entry with length 0 and empty hex.
    const uint32_t n = want ? diag_peek_guest(addr, b, want > 64 ? 64 : want) : 0;
    tf(t, "{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", addr, (int)n);
    hex(t, b, n);
    tf(t, "\"}");
}

// Writes JSON members without the enclosing braces, so the caller must supply the comma before
// them and the closing brace after them. The dump and the heartbeat file share this block.
HB_NO_TSAN size_t hb_format_cpu_scratchpad(char* out, size_t cap) {
    if (cap < 64) {
        if (cap) out[0] = 0;
        return 0;
    }
    Text t{out, cap, 0, false};
    out[0] = 0;
    const CPUState* c = debug_cpu_ptr;
    static const uint32_t zeros[32] = {};
    // Before the CPU state exists the block is still written, with all registers as 0, so the
    // files keep the same keys.
    const uint32_t* gpr = c ? c->gpr : zeros;
    const uint32_t sr = c ? c->cop0[12] : 0;
    // iec is bit 0 of the status register and im2 is bit 10: an sr of 0x00000401 gives 1 for both.
    tf(&t,
       "  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":\"0x%08X\","
       "\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
       c ? c->pc : 0, c ? c->hi : 0, c ? c->lo : 0, sr, c ? c->cop0[13] : 0, c ? c->cop0[14] : 0, sr & 1u,
       (sr >> 10) & 1u);
    for (int i = 0; i < 32; i++) tf(&t, "%s\"0x%08X\"", i ? "," : "", gpr[i]);
    tf(&t, "]},\n  \"scratchpad\":\"");
    if (const uint8_t* sp = memory_get_scratchpad_ptr()) hex(&t, sp, 1024);
    tf(&t, "\"");
    const uint32_t ra = gpr[31], s0 = gpr[16];
    tf(&t, ",\n  \"ram_peeks\":{\"ra\":");
    // The window covers 32 bytes before the return address and 32 from it on, aligned to a word.
    // Below 32 the subtraction would wrap to the top of the address space, so it is left out.
    hb_append_ram_peek(&t, ra < 32 ? (ra & ~3u) : (ra & ~3u) - 32, 64);
    tf(&t, ",\"s0\":");
    // The same idea with 16 bytes before the address in s0 and 32 from it on.
    hb_append_ram_peek(&t, s0 < 16 ? (s0 & ~3u) : (s0 & ~3u) - 16, 48);
    tf(&t, ",\"jal_target\":");
    uint32_t target = 0;
    if (ra >= 8) {
        // On MIPS a call returns past its delay slot, so the call instruction itself lies 8 bytes
        // before ra.
        const uint32_t pc = (ra & ~3u) - 8;
        uint8_t b[4];
        if (diag_peek_guest(pc, b, 4) == 4) {
            // The word is put together byte by byte as little-endian, whatever the host's own byte
            // order is.
            const uint32_t w = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
            // Opcodes 2 and 3 are j and jal, whose 26-bit field counts words within the current
            // 256 MB region. With pc 0x80012340 and w 0x0C010000 the target is 0x80040000. Calls
            // through a register carry no target, so it stays 0.
            if ((w >> 26) == 2 || (w >> 26) == 3) target = (pc & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
        }
    }
    // A target of 0 means none was found; length 0 then keeps the key but reads no memory.
    hb_append_ram_peek(&t, target, target ? 64 : 0);
    tf(&t, ",\"overlay_80165000\":");
    // Without guest RAM the length is 0, so the peek is skipped and the key still appears.
    hb_append_ram_peek(&t, 0x80165000u, g_psx_ram ? 64 : 0);
    tf(&t, "}");
    return t.len;
}

// ---- main-thread stack walks ---------------------------------------------------------

void sanitize_symbol(const char* in, char* out, size_t cap) {
    size_t o = 0;
    // Control characters, quotes and backslashes become underscores, so the name can go between
    // JSON quotes as it is. Long names are cut to fit cap and to 510 characters at most.
    for (const unsigned char* p = (const unsigned char*)in; *p && o + 1 < cap && o < 510; p++)
        out[o++] = (*p < 0x20 || *p == '"' || *p == '\\') ? '_' : (char)*p;
    out[o] = 0;
}

// Writes one complete JSON array, also when the walk yields nothing, so the caller can put it
// straight after a key.
void freeze_dump_main_stack_json(FILE* f) {
    void* frames[128];
    const int n = psx_crash_walk_main(frames, 128, 50);
    if (n <= 0) {
        std::fputs("[]", f);
        return;
    }
    std::fputc('[', f);
    for (int i = 0; i < n; i++) {
        std::fprintf(f, "%s{\"depth\":%d,\"addr\":\"0x%016llX\"", i ? "," : "", i,
                     (unsigned long long)(uintptr_t)frames[i]);
        Dl_info info{};
        // A frame that dladdr cannot place keeps just its depth and address. Symbol and module are
        // tested separately, because a module may be known where no exported symbol is.
        if (dladdr(frames[i], &info)) {
            if (info.dli_sname) {
                char name[512];
                sanitize_symbol(info.dli_sname, name, sizeof name);
                std::fprintf(f, ",\"symbol\":\"%s\",\"displacement\":%llu", name,
                             (unsigned long long)((uintptr_t)frames[i] - (uintptr_t)info.dli_saddr));
            }
            if (info.dli_fname && info.dli_fname[0]) {
                char mod[512];
                sanitize_symbol(info.dli_fname, mod, sizeof mod);
                // The offset from the module's load base stays the same from run to run, while the
                // absolute address moves with address space randomisation.
                std::fprintf(f, ",\"module\":\"%s\",\"rva\":\"0x%llX\"", mod,
                             (unsigned long long)((uintptr_t)frames[i] - (uintptr_t)info.dli_fbase));
            }
        }
        std::fputc('}', f);
    }
    std::fputc(']', f);
}

// Eight walks with a 2 ms pause after each show whether the thread moves or keeps returning to one
// place, which a single stack cannot tell. The pauses alone hold the caller for at least 16 ms.
void freeze_dump_main_stack_samples_json(FILE* f) {
    std::fputc('[', f);
    for (int i = 0; i < 8; i++) {
        if (i) std::fputc(',', f);
        freeze_dump_main_stack_json(f);
        psx_sleep_ns(2000000);
    }
    std::fputc(']', f);
}

// ---- dumps -----------------------------------------------------------------------------

void freeze_dump_unlock() { s_dump_in_progress.store(0); }

// Returns 1 once the whole file has been handed over successfully, and 0 otherwise. Each way out
// after the flag is taken must release it, or later dumps would be refused.
HB_NO_TSAN int freeze_dump_write(const Sample& s) {
    long expected = 0;
    // If another thread is already writing a dump, this one gives up at once. For an automatic
    // dump the policy counts that as a failed attempt.
    if (!s_dump_in_progress.compare_exchange_strong(expected, 1)) return 0;
    // Copied once, so the name, the number and the choice of stack walks below agree even if the
    // shared value changes meanwhile.
    const uint32_t kind = s_last_wedge_kind;
    const uint32_t seq = s_dump_sequence.fetch_add(1);
    char name[128];
    if (!freeze_dump_format_path(name, sizeof name, s_backend, (long long)s.e.wall_clock, seq)) {
        freeze_dump_unlock();
        return 0;
    }
    // The dump is put together in memory and handed whole to the atomic
    // writer: a run ended part-way leaves no half-written file behind.
    char* body = nullptr;
    size_t body_len = 0;
    FILE* f = open_memstream(&body, &body_len);
    if (!f) {
        freeze_dump_unlock();
        return 0;
    }
    const HbRingEntry& e = s.e;
    std::fprintf(f, "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n", s_backend,
                 (long long)e.wall_clock, (unsigned long long)e.frame_count);
    std::fprintf(f, "  \"psx_cycle_count\":%llu,\n  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n",
                 (unsigned long long)e.psx_cycle_count, e.current_func, e.last_store_pc);
    std::fprintf(f, "  \"total_checks\":%llu,\n  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n",
                 (unsigned long long)s.total_checks, s.dispatch_count, s.in_exc);
    std::fprintf(f, "  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n",
                 (unsigned long long)s.exc_entries, (unsigned long long)e.exc_reentry);
    std::fprintf(f, "  \"sio_stat\":\"0x%04X\",\n  \"sio_ctrl\":\"0x%04X\",\n  \"sio_card_active\":%d,\n", e.sio_stat,
                 e.sio_ctrl, s.sio_card_active);
    std::fprintf(f, "  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%d,\n  \"tx_writes\":%d,\n",
                 e.i_stat, s.i_mask, (int)e.mc_max_state, s.tx_writes);
    // These counters are read now and not taken from the sample, so they may be a little ahead of
    // the newest ring entry.
    std::fprintf(f,
                 "  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n  \"dirty_pump_max_gap_insns\":%llu,\n  "
                 "\"dirty_pump_count\":%llu,\n",
                 (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
                 (unsigned long long)g_dirty_pump_max_gap_insns, (unsigned long long)g_dirty_pump_count);
    std::fprintf(f, "  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%u,\n",
                 (unsigned long long)tcp_stall_ms(), tcp_drops());
    std::fprintf(f,
                 "  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n  \"bail_anomaly\":%llu,\n",
                 (unsigned long long)g_psx_bail_first, (unsigned long long)g_psx_bail_resolved,
                 (unsigned long long)g_psx_bail_flattened, (unsigned long long)g_psx_bail_anomaly);
    // The host may have left these pointers null, for instance with no presenter; both values are
    // then written as 0.
    std::fprintf(f, "  \"present_slow_count\":%u,\n  \"present_vsync_disabled\":%d,\n",
                 g_diag_host_services.present_slow_count ? *g_diag_host_services.present_slow_count : 0u,
                 g_diag_host_services.present_vsync_disabled ? *g_diag_host_services.present_vsync_disabled : 0);
    std::fprintf(f, "  \"wedge_kind\":%u,\n  \"wedge_kind_name\":\"%s\",\n", kind, freeze_wedge_kind_name(kind));
    std::fputs("  \"caps\":{", f);
    for (size_t i = 0; i < std::size(kDumpSections); i++)
        std::fprintf(f, "%s\"%s\":%u", i ? "," : "", kDumpSections[i].cap_key, kDumpSections[i].cap);
    std::fputs("},\n", f);
    std::fputs("  \"heartbeat_ring\":[\n", f);
    // Static, so it takes no stack from the calling thread; the dump flag keeps two writers from
    // sharing it.
    static char line[1024];
    for_each_held([&](const HbRingEntry& r, bool last) {
        Text t{line, sizeof line, 0, false};
        ring_line(&t, r, last);
        std::fputs(line, f);
    });
    std::fputs("  ],\n", f);
    for (size_t i = 0; i < std::size(kDumpSections); i++) {
        // The comma goes before each section but the first, so the loop leaves none hanging at the
        // end.
        std::fprintf(f, "%s\"%s\":", i ? ",\n  " : "  ", kDumpSections[i].key);
        kDumpSections[i].dump(f, kDumpSections[i].cap);
    }
    std::fputs(",\n", f);
    std::fputs("  \"main_stack\":", f);
    // A hard freeze gets one stack, the other automatic kinds get the series of samples, and a
    // fatal dump gets neither. Both keys are written in each case, so readers find the same
    // layout.
    if (kind == HB_WEDGE_HARD) {
        freeze_dump_main_stack_json(f);
        std::fputs(",\n  \"main_stack_samples\":[]", f);
    } else {
        std::fputs("[],\n  \"main_stack_samples\":", f);
        // The samples are skipped when this code runs on the very thread that would be walked.
        if ((kind == HB_WEDGE_REENTRY_STORM || kind == HB_WEDGE_SLOW_FRAMES || kind == HB_WEDGE_SPIN) &&
            !psx_crash_on_walk_thread())
            freeze_dump_main_stack_samples_json(f);
        else
            std::fputs("[]", f);
    }
    hb_format_cpu_scratchpad(s_cpu_block, sizeof s_cpu_block);
    std::fprintf(f, "\n,\n%s\n}\n", s_cpu_block);
    // Read before fclose, since the stream may not be used afterwards.
    bool ok = !std::ferror(f);
    // Closing flushes the stream and brings body and body_len up to date, so neither may be used
    // before this point.
    if (std::fclose(f) != 0) ok = false;
    char path[4200];
    if (ok && !psx_diag_output_path(nullptr, name, path, sizeof path)) ok = false;
    if (ok && !psx_atomic_write_file(path, body, body_len)) ok = false;
    // The buffer made by open_memstream belongs to the caller and is freed whether or not the
    // write succeeded.
    std::free(body);
    freeze_dump_unlock();
    return ok ? 1 : 0;
}

// ---- the heartbeat file --------------------------------------------------------------

void escape_reason(const char* in, char* out, size_t cap) {
    size_t o = 0;
    for (const unsigned char* p = (const unsigned char*)in; *p; p++) {
        if (o + 2 >= cap) break;
        if (*p == '"' || *p == '\\') {
            // An escaped character takes two bytes, so it goes in whole or not at all. A lone
            // backslash at the cut would escape the closing quote of the JSON string.
            if (o + 3 >= cap) break;
            out[o++] = '\\';
            out[o++] = (char)*p;
        } else {
            out[o++] = *p < 0x20 ? ' ' : (char)*p;
        }
    }
    out[o] = 0;
}

// Builds the whole text in s_hb_text and writes it only if all of it fitted; otherwise the file
// from an earlier tick stays in place.
HB_NO_TSAN void write_heartbeat_file(const Sample& s) {
    Text t{s_hb_text, sizeof s_hb_text, 0, false};
    const HbRingEntry& e = s.e;
    uint16_t t1c = 0, t1t = 0;
    uint32_t t1m = 0;
    uint64_t t1f = 0;
    // Timer 1 is read again because the sample lacks its target and mode, so the t1 values in the
    // header may be newer than those in the last ring entry.
    timers_get_debug(1, &t1c, &t1t, &t1m, &t1f);
    uint32_t b_ra = 0, b_pc = 0, b_sp = 0, b_gsp = 0, b_unique = 0;
    uint64_t b_count = 0;
    psx_bail_ledger_top(&b_ra, &b_pc, &b_sp, &b_gsp, &b_count, &b_unique);
    static char fatal[384];
    // Read once into a local, so the escaped copy and the choice between text and null below rest
    // on the same value even if a fatal error is set in between.
    const char* reason = g_psx_fatal_reason;
    if (reason) escape_reason(reason, fatal, sizeof fatal);
    tf(&t, "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n  \"psx_cycle_count\":%llu,\n",
       s_backend, (long long)e.wall_clock, (unsigned long long)e.frame_count, (unsigned long long)e.psx_cycle_count);
    tf(&t, "  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n  \"total_checks\":%llu,\n", e.current_func,
       e.last_store_pc, (unsigned long long)s.total_checks);
    tf(&t, "  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n  \"post_exception_cooldown\":%d,\n", s.dispatch_count,
       s.in_exc, (int)s.cooldown);
    tf(&t, "  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n", (unsigned long long)s.exc_entries,
       (unsigned long long)e.exc_reentry);
    tf(&t, "  \"sio_irq_pending\":%d,\n  \"sio_irq_countdown\":%d,\n  \"sio_stat\":\"0x%04X\",\n  \"sio_ctrl\":\"0x%04X\",\n",
       s.sio_irq_pending, s.sio_irq_countdown, e.sio_stat, e.sio_ctrl);
    tf(&t, "  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%d,\n",
       s.sio_card_active, e.i_stat, s.i_mask, (int)e.mc_max_state);
    tf(&t, "  \"tx_writes\":%d,\n  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n", s.tx_writes,
       (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)e.dirty_ram_insns);
    tf(&t, "  \"dirty_pump_max_gap_insns\":%llu,\n  \"dirty_pump_count\":%llu,\n",
       (unsigned long long)g_dirty_pump_max_gap_insns, (unsigned long long)g_dirty_pump_count);
    // Bits 8 and 9 of the mode are the clock source and bit 4 is the interrupt on target: a mode
    // of 0x0110 gives 1 for both.
    tf(&t,
       "  \"t1_count\":%u,\n  \"t1_target\":%u,\n  \"t1_mode\":\"0x%04X\",\n  \"t1_clock_src\":%u,\n  "
       "\"t1_irq_on_target\":%u,\n  \"t1_irq_fired\":%llu,\n",
       (unsigned)t1c, (unsigned)t1t, t1m, (t1m >> 8) & 3u, (t1m >> 4) & 1u, (unsigned long long)t1f);
    tf(&t,
       "  \"bail_top_site_ra\":\"0x%08X\",\n  \"bail_top_wild_pc\":\"0x%08X\",\n  \"bail_top_site_sp\":\"0x%08X\",\n  "
       "\"bail_top_guest_sp\":\"0x%08X\",\n  \"bail_top_count\":%llu,\n  \"bail_unique_keys\":%u,\n",
       b_ra, b_pc, b_sp, b_gsp, (unsigned long long)b_count, b_unique);
    tf(&t,
       "  \"bail_first_site_ra\":\"0x%08X\",\n  \"bail_first_wild_pc\":\"0x%08X\",\n  \"bail_first_frame\":%u,\n  "
       "\"bail_first_in_exc\":%u,\n",
       g_bail_first_site_ra, g_bail_first_wild_pc, g_bail_first_frame, g_bail_first_in_exc);
    tf(&t,
       "  \"ra_tw_latched\":%u,\n  \"ra_tw_site\":%u,\n  \"ra_tw_pc\":\"0x%08X\",\n  \"ra_tw_prev_ra\":\"0x%08X\",\n  "
       "\"ra_tw_frame\":%u,\n  \"ra_tw_in_exc\":%u,\n  \"ra_tw_sp\":\"0x%08X\",\n",
       g_ra_tw_latched, g_ra_tw_site, g_ra_tw_pc, g_ra_tw_prev_ra, g_ra_tw_frame, g_ra_tw_in_exc, g_ra_tw_sp);
    tf(&t,
       "  \"vblank_raise_count\":%llu,\n  \"vblank_deliver_count\":%llu,\n  \"vblank_ack_count\":%llu,\n  "
       "\"irq_deliver_count\":%llu,\n",
       (unsigned long long)g_vblank_raise_count, (unsigned long long)g_vblank_deliver_count,
       (unsigned long long)g_vblank_ack_count, (unsigned long long)g_irq_deliver_count);
    tf(&t, "  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%u,\n", (unsigned long long)tcp_stall_ms(),
       tcp_drops());
    tf(&t,
       "  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n  \"bail_anomaly\":%llu,\n",
       (unsigned long long)g_psx_bail_first, (unsigned long long)g_psx_bail_resolved,
       (unsigned long long)g_psx_bail_flattened, (unsigned long long)g_psx_bail_anomaly);
    // The limit of 2 is the sum of the policy's one ordinary and one hard slot and must change
    // with them.
    tf(&t,
       "  \"automatic_freeze_dumps\":%u,\n  \"failed_freeze_dumps\":%u,\n  \"suppressed_freeze_events\":%u,\n  "
       "\"automatic_freeze_dump_limit\":2,\n",
       s_dump_policy.automatic_dumps, s_dump_policy.failed_dumps, s_dump_policy.suppressed_events);
    if (reason) tf(&t, "  \"fatal\":\"%s\"", fatal);
    else tf(&t, "  \"fatal\":null");
    if (t.full || t.len == 0) return;  // the header did not fit: no file this tick
    tf(&t, ",\n  \"ring\":[\n");
    for_each_held([&](const HbRingEntry& r, bool last) {
        if (t.cap - t.len < 8192) return;  // keep room for the CPU block
        ring_line(&t, r, last);
    });
    tf(&t, "  ],\n");
    hb_format_cpu_scratchpad(s_cpu_block, sizeof s_cpu_block);
    tf(&t, "%s\n}\n", s_cpu_block);
    // Any piece that did not fit would leave broken JSON, so nothing is written for this tick.
    if (t.full) return;
    static char path[4200], tmp[4200];
    if (psx_diag_output_path(nullptr, "psx_freeze_heartbeat.json", path, sizeof path) &&
        psx_diag_output_path(nullptr, "psx_freeze_heartbeat.json.tmp", tmp, sizeof tmp))
        psx_crash_write_file(path, tmp, t.buf, t.len);
}

// One tick: sample, store, classify, perhaps dump, then rewrite the heartbeat file. It runs on the
// heartbeat thread alone, so the ring and the static text buffers have one regular writer.
HB_NO_TSAN void heartbeat_write() {
    Sample s;
    take_sample(&s);
    // Taken before the new sample is counted, so 19 here means 20 samples with this one.
    const uint32_t held_before = s_ring_count;
    const uint32_t slot = s_ring_head;
    s_ring[slot] = s.e;
    s_ring_head = (slot + 1) & 63;
    if (s_ring_count < 64) s_ring_count++;
    const bool paused = s_paused.load(std::memory_order_relaxed) != 0;
    uint32_t kind = 0;
    if (paused) {
        s_ring_count = 0;  // the window restarts from empty
        s_last_wedge_kind = 0;
    } else if (held_before >= 19) {
        // The classifier looks back 19 slots, which must belong to the current window. After a
        // pause the first verdict therefore comes on the 20th unpaused sample, about 1.9 s after
        // the first.
        kind = freeze_heartbeat_classify(s_ring, slot);
    }
    // No dump is granted where the program asked for no diagnostic files.
    if (!paused && psx_diag_output_automatic() &&
        freeze_dump_policy_observe(&s_dump_policy, kind, g_psx_fatal_reason != nullptr)) {
        // Must be set before the call below, as freeze_dump_write reads the kind from this
        // variable.
        s_last_wedge_kind = kind;
        // The result goes back to the policy at once. Without it the grant would stay pending, and
        // neither the slot nor the failure count would move.
        freeze_dump_policy_record_result(&s_dump_policy, freeze_dump_write(s));
    }
    // Comes last, so that the dump counters in the file already include a dump made on this tick.
    write_heartbeat_file(s);
}

void heartbeat_thread(void*) {
    for (;;) {
        heartbeat_write();
        // The wait starts after the work, so the real interval is the period plus the time the
        // tick took. The period is loaded on each round, and a change takes effect from the next
        // wait.
        psx_sleep_ns((uint64_t)s_period_ms.load() * 1000000ull);
    }
}

}  // namespace

// Call it from the thread that runs the emulation, since that is the thread the stack walks should
// show; freeze_heartbeat_tick corrects the choice later if another thread made the call.
extern "C" void freeze_heartbeat_start(const char* label) {
    if (s_started.load()) return;
    // Set before the thread starts, because the thread reads the label without a lock. Labels
    // longer than 31 characters are cut, and an empty or null one keeps the default.
    if (label && label[0]) std::snprintf(s_backend, sizeof s_backend, "%s", label);
    psx_crash_walk_init();
    PsxThread* t = psx_thread_start("psx-heartbeat", heartbeat_thread, nullptr);
    if (!t) return;  // a later call may try again
    s_thread = t;
    // Set only after the thread exists, so a failed start leaves the way open for another call and
    // the tick function does nothing until then.
    s_started.store(true);
}

// Takes effect on the next tick. The heartbeat file is still written while paused, but with an
// empty ring, no classification and no automatic dump.
extern "C" void freeze_heartbeat_set_paused(int paused) { s_paused.store(paused != 0, std::memory_order_relaxed); }

extern "C" void freeze_heartbeat_tick(void) {
    // Stack walks show the thread that runs the emulation: the one that polls.
    if (s_started.load(std::memory_order_relaxed) && !psx_crash_on_walk_thread()) psx_crash_walk_init();
}

// A period of 0 would make the thread spin without rest, so it is raised to 1 ms.
extern "C" void freeze_heartbeat_set_period_ms_for_tests(uint32_t ms) { s_period_ms.store(ms ? ms : 1); }

// Writes at most one fatal dump per process, outside the policy's slots. The exchange lets just
// the first caller through, and a failed write is not tried again.
extern "C" void freeze_heartbeat_fatal_dump(const char*) {
    bool expected = false;
    if (!s_fatal_dumped.compare_exchange_strong(expected, true)) return;
    Sample s;
    // Sampled before the wait below, so the dump shows the machine at the time of the fatal error
    // and not up to 500 ms later.
    take_sample(&s);
    // Wait up to 500 ms for an automatic dump in progress rather than lose
    // the fatal one.
    for (int i = 0; i < 500 && s_dump_in_progress.load() != 0; i++) psx_sleep_ns(1000000);
    s_last_wedge_kind = HB_WEDGE_FATAL;
    // If the other dump is still running after the wait, this call returns without writing.
    freeze_dump_write(s);
}
