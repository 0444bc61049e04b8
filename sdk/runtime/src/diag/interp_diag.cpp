// The interpreter's diagnostics: the crossing probe (its watch list, events,
// rings, trip wire and report), the per-frame site counters and the
// interpreter's logs.
#include "brevian/diag/psx_interp_diag.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "brevian/common/psx_common.h"
#include "brevian/platform/psx_large_block.h"
#include "brevian/core/psx_cycles.h"
#include "debug_ring.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/diag/psx_event_log.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_xprobe_note.h"

namespace {

// Watched addresses, stored as physical ones; the first s_watch_n entries are valid. Queries fill
// the list from PSX_XPROBE_WATCH on first use, unless dirty_ram_xprobe_watch_set has supplied one
// already.
uint32_t s_watch[XPROBE_WATCH_MAX];
int s_watch_n;
bool s_watch_loaded;

bool is_sep(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

// Replaces the list and returns its new length; a null spec leaves it empty. Targets past
// XPROBE_WATCH_MAX are dropped, and a repeated address takes another slot.
int parse(const char* spec) {
    s_watch_n = 0;
    if (!spec) return 0;
    const char* p = spec;
    while (*p && s_watch_n < XPROBE_WATCH_MAX) {
        while (*p && is_sep(*p)) p++;
        if (!*p) break;
        const char* end = p;
        while (*end && !is_sep(*end)) end++;
        // A token is read only when the whole of it is a number.
        if (std::isdigit((unsigned char)*p)) {
            char tok[40];
            const size_t len = (size_t)(end - p);
            // A token of 40 characters or more is skipped whole, which leaves room for the
            // terminator that strtoull needs.
            if (len < sizeof tok) {
                std::memcpy(tok, p, len);
                tok[len] = 0;
                char* stop = nullptr;
                const unsigned long long v = std::strtoull(tok, &stop, 0);
                // Base 0 accepts decimal, 0x hex and leading-zero octal, so 010 is read as 8. A
                // value above 32 bits is dropped, not truncated. The mask removes the segment
                // bits: 0x8001A954 is stored as 0x0001A954.
                if (stop && *stop == 0 && v <= 0xFFFFFFFFull) s_watch[s_watch_n++] = (uint32_t)v & 0x1FFFFFFFu;
            }
        }
        p = end;
    }
    return s_watch_n;
}

// The flag is set before parsing, so the environment is read at most once until the test reset
// clears it, even when it yields no addresses.
void load_once() {
    if (s_watch_loaded) return;
    s_watch_loaded = true;
    parse(psx_env_text("PSX_XPROBE_WATCH"));
}

}  // namespace

// Marks the list as loaded first, so that a later query cannot replace it with the environment's.
// An empty result clears the list but leaves g_xprobe_on as it was.
extern "C" int dirty_ram_xprobe_watch_set(const char* spec) {
    s_watch_loaded = true;
    const int n = parse(spec);
    // A target to watch arms the probe.
    if (n > 0) {
        g_xprobe_on = 1;
    }
    return n;
}

// Returns 1 with the address at index, or 0 without writing when index is outside the list;
// phys_out may be null.
extern "C" int dirty_ram_xprobe_watch_get(int index, uint32_t* phys_out) {
    load_once();
    if (index < 0 || index >= s_watch_n) return 0;
    if (phys_out) *phys_out = s_watch[index];
    return 1;
}

extern "C" int dirty_ram_xprobe_watch_count(void) {
    load_once();
    return s_watch_n;
}

// Takes an address in whichever segment the guest used: t is masked the same way as the stored
// entries, so 0x8001A954 and 0xA001A954 match the same one.
extern "C" int g_xprobe_watch(uint32_t t) {
    load_once();
    const uint32_t p = t & 0x1FFFFFFFu;
    for (int i = 0; i < s_watch_n; i++)
        if (s_watch[i] == p) return 1;
    return 0;
}

// Clearing s_watch_loaded makes the next query read the environment again. The probe's own state
// and rings are left to xprobe_reset_for_tests.
extern "C" void interp_diag_reset_for_tests(void) {
    s_watch_n = 0;
    s_watch_loaded = false;
    for (SiteRec* r : {&g_site_interp, &g_site_dd954, &g_site_dd264}) *r = SiteRec{{}, 0, 0, 0xFFFFFFFFu, 0};
}

// A last_frame of 0xFFFFFFFF means that nothing has been counted yet, so site_count files no
// history entry for it.
SiteRec g_site_interp = {{}, 0, 0, 0xFFFFFFFFu, 0};
SiteRec g_site_dd954 = {{}, 0, 0, 0xFFFFFFFFu, 0};
SiteRec g_site_dd264 = {{}, 0, 0, 0xFFFFFFFFu, 0};

namespace {
// Counts one entry for the current frame. A frame's total is filed only when a later frame makes
// its first entry, so frames without entries leave no record. With three entries in frame 10 and
// the next in frame 12, the ring gets frame 10 with count 3, nothing for 11, and cur restarts at
// 1. The cycle stored is the time of filing, not the end of the counted frame.
void site_count(SiteRec& r) {
    const uint32_t frame = (uint32_t)s_frame_count;
    if (frame != r.last_frame) {
        if (r.last_frame != 0xFFFFFFFFu) {
            r.ring[r.seq & (SITE_RING - 1)] = SiteEntry{r.last_frame, r.cur, psx_get_cycle_count()};
            r.seq++;
        }
        r.cur = 0;
        r.last_frame = frame;
    }
    r.cur++;
    if (r.cur > r.maxf) r.maxf = r.cur;
}

// Appends with snprintf's bound; false once the text no longer fits.
bool put(char* out, int cap, int& len, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
bool put(char* out, int cap, int& len, const char* fmt, ...) {
    if (len >= cap - 1) return false;
    va_list ap;
    va_start(ap, fmt);
    const int w = std::vsnprintf(out + len, (size_t)(cap - len), fmt, ap);
    va_end(ap);
    if (w < 0) return false;
    if (w >= cap - len) {
        // vsnprintf has cut the text and ended it at the buffer's last byte. Setting len to cap -
        // 1 keeps it equal to the text's length and makes every later put on this buffer do
        // nothing.
        len = cap - 1;
        return false;
    }
    len += w;
    return true;
}
}  // namespace

// Compares physical addresses, so a routine is counted under whichever segment it was called
// through. g_site_interp is not touched here.
extern "C" void interp_diag_site_entry(uint32_t addr) {
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (phys == 0x0001A954u) site_count(g_site_dd954);
    else if (phys == 0x00046264u) site_count(g_site_dd264);
}

// Writes one member of a larger JSON object, ending in a comma, and returns its length. The
// history runs from the oldest entry held to the newest; the frame still being counted appears
// only as cur_frame and cur_count.
extern "C" int site_json(char* out, int cap, const char* name, const SiteRec* r) {
    if (!out || cap <= 0) return 0;
    out[0] = 0;
    int len = 0;
    put(out, cap, len, "  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", name,
        r->maxf, r->last_frame, r->cur);
    const uint64_t n = r->seq < SITE_RING ? r->seq : SITE_RING;
    // An entry takes fewer than 64 characters, so asking for 96 free bytes keeps room for the text
    // that closes the list.
    for (uint64_t i = r->seq - n; i < r->seq && cap - len >= 96; i++) {
        const SiteEntry& e = r->ring[i & (SITE_RING - 1)];
        put(out, cap, len, "%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", i == r->seq - n ? "" : ",", e.frame, e.count,
            (unsigned long long)e.cycle);
    }
    put(out, cap, len, "]},\n");
    return len;
}

// Each call writes over the terminator of the text before it. Since len stays below cap, at least
// one byte is passed on, and a full buffer just makes the later calls add nothing.
extern "C" int dirty_ram_re954_json(char* out, int cap) {
    if (!out || cap <= 0) return 0;
    int len = site_json(out, cap, "reentry_interp_8001A954", &g_site_interp);
    len += site_json(out + len, cap - len, "dispatch_8001A954", &g_site_dd954);
    len += site_json(out + len, cap - len, "dispatch_80046264", &g_site_dd264);
    return len;
}

// ---- the crossing probe ---------------------------------------------------------------

XDetail g_xdet[XPROBE_DETAIL_RING];
// The sequence numbers count all records written since the last reset. Masking one gives its slot,
// which needs ring sizes that are powers of two.
XSum g_xsum[XPROBE_SUMMARY_RING];
uint64_t g_xdet_seq, g_xsum_seq;

namespace {

constexpr uint32_t kNoFrame = 0xFFFFFFFFu;
constexpr uint32_t kA954 = 0x0001A954u;  // this title's re-entered dispatcher routine (physical)

// The probe's state outside its rings: the armed thresholds, the latched trip, the first event at
// a positive depth and the running counts of one frame.
struct XprobeState {
    // Trips (0: none) and their outcome.
    int frame_trip = 0, stk_kb_trip = 0, warmup = 0;
    bool tripped = false;
    uint32_t trip_frame = 0;
    uint64_t trip_first_seq = 0;  // the trip frame's first detail record
    // The first event seen at a positive mixed depth.
    bool depth_seen = false;
    uint32_t first_depth_frame = 0;
    uint64_t first_depth_cycle = 0;
    // The frame being counted.
    uint32_t frame = kNoFrame;
    uint32_t crossings = 0, a954 = 0, stk_max = 0;
    int32_t depth_max = 0;
    uint64_t cyc_first = 0, cyc_last = 0;
    uint64_t frame_first_seq = 0;
    // The frame whose summary the report filed last (it files the frame
    // being counted, which the next frame's filing then replaces).
    uint32_t filed_frame = kNoFrame;
};
constinit XprobeState s_xp;  // constant-initialised: the start-up arming may run first

const char* const kXprobeTrip =
    "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold \u2014 see "
    "xprobe rings)";

// Files the counts of the current frame as a summary row. The report also calls this in mid-frame,
// so a second filing of the same frame overwrites the newest row instead of adding one: a report
// in frame 50 after 10 crossings files 10, and the start of frame 51 replaces that with the final
// count. The cycle figure spans the frame's first to last event, so a single event gives 0.
void file_summary() {
    if (s_xp.frame == kNoFrame) return;
    const XSum sum{s_xp.frame, s_xp.crossings, s_xp.a954, s_xp.depth_max, s_xp.stk_max, s_xp.cyc_last - s_xp.cyc_first};
    if (g_xsum_seq > 0 && s_xp.filed_frame == s_xp.frame) {
        g_xsum[(g_xsum_seq - 1) & (XPROBE_SUMMARY_RING - 1)] = sum;
        return;
    }
    g_xsum[g_xsum_seq & (XPROBE_SUMMARY_RING - 1)] = sum;
    g_xsum_seq++;
    s_xp.filed_frame = s_xp.frame;
}

// Leading decimal digits of the variable (0 when unset or none).
int env_digits(const char* name) {
    const char* v = psx_env_text(name);
    long long n = 0;
    // Stopping once n reaches 0x7FFFFFFF keeps the long long from overflowing on a long run of
    // digits; the return then clamps to int. Text such as 12abc gives 12, while -5 and 0x10 give
    // 0.
    for (; v && *v >= '0' && *v <= '9' && n < 0x7FFFFFFF; v++) n = n * 10 + (*v - '0');
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : (int)n;
}

// RES, index 6, is named only when with_result is set; otherwise it prints as a question mark, as
// does an op past the table.
const char* xprobe_op_name(uint8_t op, bool with_result) {
    static const char* const kNames[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};
    return op < (with_result ? 7 : 6) ? kNames[op] : "?";
}

// The members every listed record shares ("watched" and "detail").
void put_detail(char* out, int cap, int& len, const char* sep, const XDetail& d, bool with_result) {
    put(out, cap, len,
        "%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%08X\","
        "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u",
        sep, d.frame, (unsigned long long)d.cycle, xprobe_op_name(d.op, with_result), d.site, d.src_pc, d.target,
        d.ds_insn, d.sp, d.ra, d.depth, d.stk_kb);
}

}  // namespace

// Records one event, whether a call or a watched result; both count as crossings towards the trip.
// The first event of a new frame files the previous frame's summary before the counts restart, so
// a frame without events gets no row. The detail record is written before the trip test, so the
// rings already hold the event that trips.
extern "C" void xprobe_event(uint32_t src_pc, uint8_t op, uint8_t site, uint32_t target, uint32_t ds_insn,
                             uint32_t sp, uint32_t ra) {
    const uint32_t frame = (uint32_t)s_frame_count;
    const uint64_t now = psx_get_cycle_count();
    if (frame != s_xp.frame) {
        file_summary();
        s_xp.frame = frame;
        s_xp.crossings = s_xp.a954 = s_xp.stk_max = 0;
        s_xp.depth_max = 0;
        s_xp.cyc_first = now;
        // Remembers where this frame's records begin in the detail ring, for the report to start
        // from if the frame trips.
        s_xp.frame_first_seq = g_xdet_seq;
    }
    s_xp.cyc_last = now;
    s_xp.crossings++;
    if ((target & 0x1FFFFFFFu) == kA954) s_xp.a954++;
    const int depth = g_mixed_depth;
    if (depth > s_xp.depth_max) s_xp.depth_max = depth;
    // Latched once and kept until the test reset, so the report can say when depth first rose
    // above 0 however long ago that was.
    if (depth > 0 && !s_xp.depth_seen) {
        s_xp.depth_seen = true;
        s_xp.first_depth_frame = frame;
        s_xp.first_depth_cycle = now;
    }
    const uint32_t kb = psx_native_stack_used_kb();
    if (kb > s_xp.stk_max) s_xp.stk_max = kb;
    XDetail& d = g_xdet[g_xdet_seq & (XPROBE_DETAIL_RING - 1)];
    // The depth is clamped to the 16 bits the record has for it, with negative values stored as 0,
    // while depth_max keeps the full int.
    d = XDetail{frame, now, src_pc, target, ds_insn, sp, ra, kb, g_i_stat, g_i_mask,
                (uint16_t)(depth < 0 ? 0 : depth > 0xFFFF ? 0xFFFF : depth), op, site};
    g_xdet_seq++;
    // Both limits must be exceeded, not just reached: a frame trip of 1000 fires on the 1001st
    // event of a frame. A limit of 0 is off, and warmup is an absolute frame number, not a count
    // from arming.
    if (!s_xp.tripped && frame >= (uint32_t)s_xp.warmup &&
        ((s_xp.frame_trip > 0 && s_xp.crossings > (uint32_t)s_xp.frame_trip) ||
         (s_xp.stk_kb_trip > 0 && kb > (uint32_t)s_xp.stk_kb_trip))) {
        // Set before halting, so the trip fires once until the probe is armed again. The frame's
        // first sequence number is copied because frame_first_seq moves on with the next frame.
        s_xp.tripped = true;
        s_xp.trip_frame = frame;
        s_xp.trip_first_seq = s_xp.frame_first_seq;
        psx_fatal_halt(kXprobeTrip);
    }
}

// Zero or negative values turn a limit off; with both off the probe still records but never trips.
// Arming clears the trip latch and keeps the rings and the current frame's counts.
extern "C" void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup) {
    s_xp.frame_trip = frame_trip > 0 ? frame_trip : 0;
    s_xp.stk_kb_trip = stk_kb > 0 ? stk_kb : 0;
    s_xp.warmup = warmup > 0 ? warmup : 0;
    s_xp.tripped = false;
    g_xprobe_on = 1;
}

extern "C" void xprobe_init_from_env(void) {
    const int trip = env_digits("PSX_XPROBE_FRAME_TRIP"), stk = env_digits("PSX_XPROBE_STK_KB"),
              warmup = env_digits("PSX_XPROBE_WARMUP");
    // Any of the three variables being set arms the probe, even with a value that reads as 0.
    // Asking for the watch count below loads PSX_XPROBE_WATCH, so a watch list alone also turns
    // recording on.
    const bool asked = psx_env_text("PSX_XPROBE_FRAME_TRIP") || psx_env_text("PSX_XPROBE_STK_KB") ||
                       psx_env_text("PSX_XPROBE_WARMUP");
    if (asked) dirty_ram_xprobe_arm(trip, stk, warmup);
    if (dirty_ram_xprobe_watch_count() > 0) g_xprobe_on = 1;
}

// Records the call whether or not its target is watched, unlike the two functions below. Registers
// 29 and 31 are sp and ra.
extern "C" void xprobe_interp_call(const CPUState* cpu, uint32_t pc, uint8_t op, uint32_t target, uint32_t ds_insn) {
    xprobe_event(pc, op, 0, target, ds_insn, cpu->gpr[29], cpu->gpr[31]);
}

// Filed as op 6, with v0, the routine's result, in the field that holds the delay-slot instruction
// for calls.
extern "C" void xprobe_interp_result(const CPUState* cpu, uint32_t pc, uint32_t target, uint8_t site) {
    if (g_xprobe_watch(target)) xprobe_event(pc, 6, site, target, cpu->gpr[2], cpu->gpr[29], cpu->gpr[31]);
}

// Records both ends of a watched call. Phase 0 stores a0, the first argument, and other phases
// store v0; the site is 20 plus the phase, which tells them apart in the report. On MIPS the
// return address is 8 past the call because of the delay slot, so ra 0x80010008 gives 0x80010000;
// an ra of 0 gives 0.
extern "C" void xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t ra, uint8_t phase) {
    if (!cpu || !g_xprobe_watch(target)) return;
    // The call site is the linking instruction before the return address.
    xprobe_event(ra ? ra - 8u : 0u, 6, (uint8_t)(20 + phase), target, phase == 0 ? cpu->gpr[4] : cpu->gpr[2],
                 cpu->gpr[29], ra);
}

extern "C" int dirty_ram_xprobe_json(char* out, int cap) {
    if (!out || cap <= 0) return 0;
    out[0] = 0;
    // Files the frame in progress, so that the summary list includes it.
    file_summary();
    int len = 0;
    put(out, cap, len,
        "{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n    \"first_depth_frame\": %u, "
        "\"first_depth_cycle\": %llu,\n    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n",
        s_xp.tripped ? 1 : 0, s_xp.trip_frame, g_mixed_depth, s_xp.first_depth_frame,
        (unsigned long long)s_xp.first_depth_cycle, s_xp.frame_trip, s_xp.stk_kb_trip, s_xp.warmup);
    // The text closing each list and the object always has room.
    const uint64_t held = g_xdet_seq < XPROBE_DETAIL_RING ? g_xdet_seq : XPROBE_DETAIL_RING;
    const uint64_t oldest = g_xdet_seq - held;
    put(out, cap, len, "    \"watched\": [");
    const char* sep = "";
    // A row stays under 200 characters, so 240 free bytes leave space for the headings and
    // brackets still to come, even if the later lists get no rows.
    for (uint64_t i = oldest; i < g_xdet_seq && cap - len >= 240; i++) {
        const XDetail& d = g_xdet[i & (XPROBE_DETAIL_RING - 1)];
        // Op 6 records passed the watch test when they were written, so they are listed even if
        // the list has changed since. Calls are recorded unfiltered and are tested against the
        // present list.
        if (d.op != 6 && !g_xprobe_watch(d.target)) continue;
        put_detail(out, cap, len, sep, d, true);
        put(out, cap, len, "}");
        sep = ",";
    }
    put(out, cap, len, "],\n    \"summary\": [");
    const uint64_t sums = g_xsum_seq < XPROBE_SUMMARY_RING ? g_xsum_seq : XPROBE_SUMMARY_RING;
    for (uint64_t i = g_xsum_seq - sums; i < g_xsum_seq && cap - len >= 160; i++) {
        const XSum& m = g_xsum[i & (XPROBE_SUMMARY_RING - 1)];
        put(out, cap, len, "%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}",
            i == g_xsum_seq - sums ? "" : ",", m.frame, m.crossings, m.a954, m.depth_max, m.stk_max_kb,
            (unsigned long long)m.cyc_advanced);
    }
    put(out, cap, len, "],\n    \"detail\": [");
    // The 24 records before the trip frame's first one onwards, else the
    // newest 24.
    uint64_t start = s_xp.tripped ? (s_xp.trip_first_seq > 24 ? s_xp.trip_first_seq - 24 : 0)
                                   : (g_xdet_seq > 24 ? g_xdet_seq - 24 : 0);
    // Records before oldest have been overwritten, so the listing cannot start earlier than that.
    if (start < oldest) start = oldest;
    sep = "";
    for (uint64_t i = start; i < g_xdet_seq && i < start + 24 && cap - len >= 320; i++) {
        const XDetail& d = g_xdet[i & (XPROBE_DETAIL_RING - 1)];
        put_detail(out, cap, len, sep, d, false);
        put(out, cap, len, ",\"ist\":\"0x%X\",\"imk\":\"0x%X\"}", d.istat, d.imask);
        sep = ",";
    }
    put(out, cap, len, "]\n  }");
    return len;
}

// Also turns the probe off and zeroes the shared depth counter. The watch list survives;
// interp_diag_reset_for_tests clears that.
extern "C" void xprobe_reset_for_tests(void) {
    s_xp = XprobeState{};
    std::memset(g_xdet, 0, sizeof g_xdet);
    std::memset(g_xsum, 0, sizeof g_xsum);
    g_xdet_seq = g_xsum_seq = 0;
    g_xprobe_on = 0;
    g_mixed_depth = 0;
}

// ---- the interpreter's logs ----------------------------------------------------------

DirtyRamInsnLogEntry g_dirty_ram_insn_log[DIRTY_RAM_INSN_LOG_SIZE];
// The block log takes a record for every block the interpreter runs and is
// filled from the front: in large pages (aligned to one), so that filling
// its first pass does not take a page fault every few dozen records.
alignas(2 << 20) DirtyRamBlockLogEntry g_dirty_ram_block_log[DIRTY_RAM_BLOCK_LOG_SIZE];
// It is committed when the machine starts, so that the steady state takes
// none at all.
static const bool s_block_log_large = [] {
    // Runs during static initialisation: the bool exists so that the lambda has an initialiser to
    // run in.
    psx_advise_large(g_dirty_ram_block_log, sizeof g_dirty_ram_block_log);
    psx_register_committed(g_dirty_ram_block_log, sizeof g_dirty_ram_block_log);
    return true;
}();
DirtyRamFlowLogEntry g_dirty_ram_flow_log[DIRTY_RAM_FLOW_LOG_SIZE];
// Each counter is the number of the next record in its log, and masking it gives the slot to
// write, so the log sizes must be powers of two.
uint64_t g_dirty_ram_insn_log_seq, g_dirty_ram_block_log_seq, g_dirty_ram_flow_log_seq;
// A hash table of addresses in which pc 0 marks a free slot; dirty_ram_pc_table_enter fills it.
DirtyRamPcEntry g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SLOTS];

namespace {
inline uint32_t frame32() { return (uint32_t)s_frame_count; }
}  // namespace

// Expects a physical address. Nothing passes while the log is frozen.
extern "C" int dirty_ram_insn_log_logged(uint32_t phys) {
    if (g_insn_log_frozen) return 0;
    // Each unsigned subtraction tests both ends of a range at once: 0x9F - 0xA0 wraps to a huge
    // value and fails. The fixed ranges are 0xA0 to 0xBF, 0x5C0 to 0x61F, 0x1E00 to 0x1FFF and
    // 0xE0000 to 0xEFFFF. The gate adds a settable range that excludes its upper end and is off
    // when lo is not below hi.
    return phys - 0xA0u < 0x20u || phys - 0x5C0u < 0x60u || phys - 0x1E00u < 0x200u || (phys >> 16) == 0xEu ||
           (g_insn_gate_lo < g_insn_gate_hi && phys - g_insn_gate_lo < g_insn_gate_hi - g_insn_gate_lo);
}

// The filter is applied to the instruction's own pc, not to its target. The registers are stored
// as they stand at the call, so before_s0 beside r[16] shows whether the instruction changed s0.
extern "C" void dirty_ram_insn_log_record(const CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t next_pc,
                                          uint32_t target, uint32_t before_s0, int transferred) {
    if (!dirty_ram_insn_log_logged(pc & 0x1FFFFFFFu)) return;
    const uint64_t seq = g_dirty_ram_insn_log_seq++;
    DirtyRamInsnLogEntry& e = g_dirty_ram_insn_log[seq & (DIRTY_RAM_INSN_LOG_SIZE - 1)];
    const uint32_t* r = cpu->gpr;
    // Read from scratchpad memory. When the pointer is 0, the two halfwords at 72 and 74 are
    // stored as 0 instead of being read from the bottom of memory.
    const uint32_t task = debug_read_guest_word(0x1F8001D4u);
    e = DirtyRamInsnLogEntry{seq,   pc,    insn,  next_pc, target, before_s0, r[16], r[29], r[31],
                             r[2],  r[3],  r[4],  r[5],    r[6],   r[7],      r[8],  r[9],  r[10],
                             r[1],  r[26], r[27], debug_read_guest_word(debug_read_guest_word(0x108u)),
                             task,  task ? debug_read_guest_half(task + 72u) : 0u,
                             task ? debug_read_guest_half(task + 74u) : 0u, frame32(), (uint8_t)(transferred != 0),
                             0, {}};
}

// Neither the address filter nor g_insn_log_frozen applies here, so each call adds a record.
extern "C" void dirty_ram_block_log_record(const CPUState* cpu, uint32_t target) {
    const uint64_t seq = g_dirty_ram_block_log_seq++;
    const uint32_t* r = cpu->gpr;
    g_dirty_ram_block_log[seq & (DIRTY_RAM_BLOCK_LOG_SIZE - 1)] =
        DirtyRamBlockLogEntry{seq, target, r[31], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[29], frame32()};
}

// Markers share the instruction log's ring and numbering, which keeps them in order among the
// instructions. Only the fields set here are written; the rest still hold the slot's previous
// record, so read entries through dirty_ram_insn_log_view. The kind is stored less 56, so 57
// becomes 1.
extern "C" void dirty_ram_log_marker(uint32_t addr, uint32_t tag, int kind) {
    if (g_insn_log_frozen) return;
    const uint64_t seq = g_dirty_ram_insn_log_seq++;
    DirtyRamInsnLogEntry& e = g_dirty_ram_insn_log[seq & (DIRTY_RAM_INSN_LOG_SIZE - 1)];
    e.seq = seq;
    e.pc = addr;
    e.target = tag;
    e.frame = frame32();
    e.transferred = (uint8_t)(kind - 56);
    e.marker = 1;
}

// Returns a copy in which a marker's unwritten fields read 0, so that stale registers are not
// taken for its own. An instruction record is returned unchanged.
extern "C" DirtyRamInsnLogEntry dirty_ram_insn_log_view(const DirtyRamInsnLogEntry* e) {
    if (!e->marker) return *e;
    DirtyRamInsnLogEntry v{};
    v.seq = e->seq;
    v.pc = e->pc;
    v.target = e->target;
    v.frame = e->frame;
    v.transferred = e->transferred;
    v.marker = 1;
    return v;
}

// Counts a hit for addr and returns its entry, claiming a free slot if it has none. A non-zero
// fresh also counts an entry and keeps ra as the latest return address. Returns null for address
// 0, which marks free slots, and when every probed slot belongs to another address; that hit goes
// uncounted.
extern "C" DirtyRamPcEntry* dirty_ram_pc_table_enter(uint32_t addr, int fresh, uint32_t ra) {
    if (!addr) return nullptr;
    const uint32_t start = (uint32_t)((uint64_t)addr * 227761u) & (DIRTY_RAM_PC_TABLE_SLOTS - 1);
    for (uint32_t i = 0; i < DIRTY_RAM_PC_TABLE_PROBES; i++) {
        DirtyRamPcEntry& e = g_dirty_ram_pc_table[(start + i) & (DIRTY_RAM_PC_TABLE_SLOTS - 1)];
        // Taking the first free slot cannot create a duplicate: entries are never removed singly,
        // so an address already in the table is met before any gap.
        if (e.pc != addr && e.pc != 0) continue;
        e.pc = addr;
        e.hits++;
        if (fresh) {
            e.entry_hits++;
            e.last_ext_ra = ra;
        }
        return &e;
    }
    return nullptr;
}

extern "C" void dirty_ram_logs_reset_for_tests(void) {
    std::memset(g_dirty_ram_insn_log, 0, sizeof g_dirty_ram_insn_log);
    std::memset(g_dirty_ram_flow_log, 0, sizeof g_dirty_ram_flow_log);
    std::memset(g_dirty_ram_pc_table, 0, sizeof g_dirty_ram_pc_table);
    // The block log is large: only the slots written are cleared.
    const uint64_t n = g_dirty_ram_block_log_seq < DIRTY_RAM_BLOCK_LOG_SIZE ? g_dirty_ram_block_log_seq
                                                                             : DIRTY_RAM_BLOCK_LOG_SIZE;
    std::memset(g_dirty_ram_block_log, 0, (size_t)n * sizeof g_dirty_ram_block_log[0]);
    // The block log's counter must be zeroed after the clearing above, which uses it to know how
    // many slots were written.
    g_dirty_ram_insn_log_seq = g_dirty_ram_block_log_seq = g_dirty_ram_flow_log_seq = 0;
    g_insn_gate_lo = g_insn_gate_hi = 0;
    g_insn_log_frozen = 0;
    g_dirty_ram_flow_log_on = 0;
}

// The crash report's reader of the block log: 1 with the fields of record
// seq while the log still holds it, else 0 and nothing written.
extern "C" uint64_t dirty_ram_block_log_seq(void) { return g_dirty_ram_block_log_seq; }
extern "C" int dirty_ram_block_log_get(uint64_t seq, uint32_t* target, uint32_t* ra, uint32_t* a0, uint32_t* a1,
                                       uint32_t* frame) {
    const DirtyRamBlockLogEntry* e =
        ring_record(g_dirty_ram_block_log, DIRTY_RAM_BLOCK_LOG_SIZE, g_dirty_ram_block_log_seq, seq);
    if (!e) return 0;
    // Each output pointer is optional.
    if (target) *target = e->target;
    if (ra) *ra = e->ra;
    if (a0) *a0 = e->a0;
    if (a1) *a1 = e->a1;
    if (frame) *frame = e->frame;
    return 1;
}

// Writes a JSON array of the newest max_count records at most, oldest first. With 5000 recorded,
// all still held, and a max_count of 3, it lists 4997 to 4999.
extern "C" void debug_server_freeze_dump_dirty_block_json(FILE* f, uint32_t max_count) {
    if (!f) return;
    std::fputc('[', f);
    // Read once, so that the range stays fixed while the records are printed.
    const uint64_t seq = g_dirty_ram_block_log_seq;
    uint64_t n = seq < DIRTY_RAM_BLOCK_LOG_SIZE ? seq : DIRTY_RAM_BLOCK_LOG_SIZE;
    if (max_count < n) n = max_count;
    const char* sep = "";
    for (uint64_t s = seq - n; s < seq; s++) {
        const DirtyRamBlockLogEntry& e = g_dirty_ram_block_log[s & (DIRTY_RAM_BLOCK_LOG_SIZE - 1)];
        if (e.seq != s) continue;  // a slot a reset or a partial write left behind
        std::fprintf(f,
                     "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                     "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"frame\":%u}",
                     sep, (unsigned long long)e.seq, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.sp, e.frame);
        // The comma is enabled only after a record has been printed, so skipped slots leave no
        // stray separator.
        sep = ",";
    }
    std::fputc(']', f);
}
