// The interpreter's diagnostics: the crossing probe's watch list and the
// per-frame site counters.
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

namespace {

uint32_t s_watch[XPROBE_WATCH_MAX];
int s_watch_n;
bool s_watch_loaded;

bool is_sep(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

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
            if (len < sizeof tok) {
                std::memcpy(tok, p, len);
                tok[len] = 0;
                char* stop = nullptr;
                const unsigned long long v = std::strtoull(tok, &stop, 0);
                if (stop && *stop == 0 && v <= 0xFFFFFFFFull) s_watch[s_watch_n++] = (uint32_t)v & 0x1FFFFFFFu;
            }
        }
        p = end;
    }
    return s_watch_n;
}

void load_once() {
    if (s_watch_loaded) return;
    s_watch_loaded = true;
    parse(psx_env_text("PSX_XPROBE_WATCH"));
}

}  // namespace

extern "C" int dirty_ram_xprobe_watch_set(const char* spec) {
    s_watch_loaded = true;
    return parse(spec);
}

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

extern "C" int g_xprobe_watch(uint32_t t) {
    load_once();
    const uint32_t p = t & 0x1FFFFFFFu;
    for (int i = 0; i < s_watch_n; i++)
        if (s_watch[i] == p) return 1;
    return 0;
}

extern "C" void interp_diag_reset_for_tests(void) {
    s_watch_n = 0;
    s_watch_loaded = false;
    for (SiteRec* r : {&g_site_interp, &g_site_dd954, &g_site_dd264}) *r = SiteRec{{}, 0, 0, 0xFFFFFFFFu, 0};
}

SiteRec g_site_interp = {{}, 0, 0, 0xFFFFFFFFu, 0};
SiteRec g_site_dd954 = {{}, 0, 0, 0xFFFFFFFFu, 0};
SiteRec g_site_dd264 = {{}, 0, 0, 0xFFFFFFFFu, 0};

namespace {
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
        len = cap - 1;
        return false;
    }
    len += w;
    return true;
}
}  // namespace

extern "C" void interp_diag_site_entry(uint32_t addr) {
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (phys == 0x0001A954u) site_count(g_site_dd954);
    else if (phys == 0x00046264u) site_count(g_site_dd264);
}

extern "C" int site_json(char* out, int cap, const char* name, const SiteRec* r) {
    if (!out || cap <= 0) return 0;
    out[0] = 0;
    int len = 0;
    put(out, cap, len, "  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", name,
        r->maxf, r->last_frame, r->cur);
    const uint64_t n = r->seq < SITE_RING ? r->seq : SITE_RING;
    for (uint64_t i = r->seq - n; i < r->seq && cap - len >= 96; i++) {
        const SiteEntry& e = r->ring[i & (SITE_RING - 1)];
        put(out, cap, len, "%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", i == r->seq - n ? "" : ",", e.frame, e.count,
            (unsigned long long)e.cycle);
    }
    put(out, cap, len, "]},\n");
    return len;
}

extern "C" int dirty_ram_re954_json(char* out, int cap) {
    if (!out || cap <= 0) return 0;
    int len = site_json(out, cap, "reentry_interp_8001A954", &g_site_interp);
    len += site_json(out + len, cap - len, "dispatch_8001A954", &g_site_dd954);
    len += site_json(out + len, cap - len, "dispatch_80046264", &g_site_dd264);
    return len;
}

// ---- the interpreter's logs ----------------------------------------------------------

DirtyRamInsnLogEntry g_dirty_ram_insn_log[DIRTY_RAM_INSN_LOG_SIZE];
// The block log takes a record for every block the interpreter runs and is
// filled from the front: in large pages (aligned to one), so that filling
// its first pass does not take a page fault every few dozen records.
alignas(2 << 20) DirtyRamBlockLogEntry g_dirty_ram_block_log[DIRTY_RAM_BLOCK_LOG_SIZE];
static const bool s_block_log_large = [] {
    psx_advise_large(g_dirty_ram_block_log, sizeof g_dirty_ram_block_log);
    return true;
}();
DirtyRamFlowLogEntry g_dirty_ram_flow_log[DIRTY_RAM_FLOW_LOG_SIZE];
uint64_t g_dirty_ram_insn_log_seq, g_dirty_ram_block_log_seq, g_dirty_ram_flow_log_seq;
DirtyRamPcEntry g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SLOTS];

namespace {
inline uint32_t frame32() { return (uint32_t)s_frame_count; }
}  // namespace

extern "C" int dirty_ram_insn_log_logged(uint32_t phys) {
    if (g_insn_log_frozen) return 0;
    return phys - 0xA0u < 0x20u || phys - 0x5C0u < 0x60u || phys - 0x1E00u < 0x200u || (phys >> 16) == 0xEu ||
           (g_insn_gate_lo < g_insn_gate_hi && phys - g_insn_gate_lo < g_insn_gate_hi - g_insn_gate_lo);
}

extern "C" void dirty_ram_insn_log_record(const CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t next_pc,
                                          uint32_t target, uint32_t before_s0, int transferred) {
    if (!dirty_ram_insn_log_logged(pc & 0x1FFFFFFFu)) return;
    const uint64_t seq = g_dirty_ram_insn_log_seq++;
    DirtyRamInsnLogEntry& e = g_dirty_ram_insn_log[seq & (DIRTY_RAM_INSN_LOG_SIZE - 1)];
    const uint32_t* r = cpu->gpr;
    const uint32_t task = debug_read_guest_word(0x1F8001D4u);
    e = DirtyRamInsnLogEntry{seq,   pc,    insn,  next_pc, target, before_s0, r[16], r[29], r[31],
                             r[2],  r[3],  r[4],  r[5],    r[6],   r[7],      r[8],  r[9],  r[10],
                             r[1],  r[26], r[27], debug_read_guest_word(debug_read_guest_word(0x108u)),
                             task,  task ? debug_read_guest_half(task + 72u) : 0u,
                             task ? debug_read_guest_half(task + 74u) : 0u, frame32(), (uint8_t)(transferred != 0),
                             0, {}};
}

extern "C" void dirty_ram_block_log_record(const CPUState* cpu, uint32_t target) {
    const uint64_t seq = g_dirty_ram_block_log_seq++;
    const uint32_t* r = cpu->gpr;
    g_dirty_ram_block_log[seq & (DIRTY_RAM_BLOCK_LOG_SIZE - 1)] =
        DirtyRamBlockLogEntry{seq, target, r[31], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[29], frame32()};
}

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

extern "C" DirtyRamPcEntry* dirty_ram_pc_table_enter(uint32_t addr, int fresh, uint32_t ra) {
    if (!addr) return nullptr;
    const uint32_t start = (uint32_t)((uint64_t)addr * 227761u) & (DIRTY_RAM_PC_TABLE_SLOTS - 1);
    for (uint32_t i = 0; i < DIRTY_RAM_PC_TABLE_PROBES; i++) {
        DirtyRamPcEntry& e = g_dirty_ram_pc_table[(start + i) & (DIRTY_RAM_PC_TABLE_SLOTS - 1)];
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
    if (target) *target = e->target;
    if (ra) *ra = e->ra;
    if (a0) *a0 = e->a0;
    if (a1) *a1 = e->a1;
    if (frame) *frame = e->frame;
    return 1;
}

extern "C" void debug_server_freeze_dump_dirty_block_json(FILE* f, uint32_t max_count) {
    if (!f) return;
    std::fputc('[', f);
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
        sep = ",";
    }
    std::fputc(']', f);
}
