// Widescreen backdrop hooks: configured backdrop x stores remapped about the
// screen centre, and the column windows that the game derives from the
// camera x (camera x / 80 through the multiplier 0x66666667), recognised in
// the code and widened, with a debug ring of what was changed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/widescreen/psx_ws_hooks.h"
#include "ws_hooks_internal.h"
#include "ws_internal.h"

using namespace ws_hooks;

extern "C" {
// Columns added on each side of a window by psx_ws_backdrop_value; a negative value opens the
// window to 0..0x7FFF instead.
int g_ws_bd_margin;
// Raised by psx_ws_backdrop_interp around its call to psx_ws_backdrop_value, so that the value is
// logged once, with the register details, and not a second time with pc 0.
int g_ws_bd_from_interp;
// Guest address range of the layer data last seen by psx_ws_backdrop_interp; both stay 0 until a
// site with a plausible extent has run.
uint32_t g_ws_backdrop_lo, g_ws_backdrop_hi;
}

namespace {

constexpr int kMaxBackdropSites = 16;
uint32_t ws_backdrop_sites[kMaxBackdropSites];
int ws_backdrop_site_n;
int ws_auto_backdrop_on_cfg;

struct WsBdRingEnt {
    uint32_t frame, pc, orig, finalv, base, dl, kind, wcols, extent, camx, count;
};
// Must stay a power of two, because slots are picked with seq & (kRing - 1).
constexpr uint32_t kRing = 512;
WsBdRingEnt s_bd_ring[kRing];
// Counts every note since the reset and is not wrapped to the ring size, so the reader can tell
// how many entries are filled and which is the oldest.
uint32_t s_bd_ring_seq;

// One remembered scan result. It holds while the pc, the code generation and the instruction word
// all still match; kind 0 with valid set means the address was scanned and is no window site.
struct BdCacheEnt {
    uint32_t pc, gen, word;
    int8_t kind;
    uint8_t valid;
    int16_t cols;
};
// Direct mapped by word address, so two addresses 32 KB apart share a slot and evict each other.
// The mask needs a power of two.
constexpr int kCacheSize = 8192;
BdCacheEnt s_bd_cache[kCacheSize];

constexpr int kMaxRecords = 32;
// Room for the 128 words before the queried address plus the 129 words from it onwards, 257 in
// all.
constexpr int kScanWords = 258;

// Primary opcodes 1 to 7 cover the conditional branches, J and JAL; under opcode 0, functions 8
// and 9 are JR and JALR.
bool is_branch_or_jump(uint32_t w) {
    const uint32_t op = w >> 26;
    if (op >= 1 && op <= 7) return true;
    return op == 0 && ((w & 63) == 0x08 || (w & 63) == 0x09);
}

// The backward part of a window match: within the 32 words before the MULT,
// LUI M, 0x6666 and ORI M, M, 0x6667 load the multiplier and LH/LHU V,
// 0x176(base) loads the camera x.
bool loads_before(const uint32_t* w, int i, uint32_t m, uint32_t v) {
    // The three loads are flagged independently, since the order in which they appear does not
    // matter. ORI zero-extends, so the LUI half needs no carry correction.
    bool lui = false, ori = false, cam = false;
    for (int j = i - 1; j >= 0 && j >= i - 32; j--) {
        const uint32_t x = w[j], op = x >> 26, rs = (x >> 21) & 31, rt = (x >> 16) & 31, imm = x & 0xFFFF;
        if (op == 0x0F && rt == m && imm == 0x6666) lui = true;
        else if (op == 0x0D && rt == m && rs == m && imm == 0x6667) ori = true;
        else if ((op == 0x21 || op == 0x25) && rt == v && imm == 0x176) cam = true;
    }
    return lui && ori && cam;
}

// The first record for an address wins, which matters when two MULTs lead to the same move or add.
// Records beyond max are dropped.
void add_record(WsBdRecord* out, int* n, int max, uint32_t addr, int kind, int cols) {
    for (int i = 0; i < *n; i++)
        if (out[i].addr == addr) return;
    if (*n >= max) return;
    out[(*n)++] = {addr, kind, cols};
}

// The forward part from the MULT at i: MFHI h, SRA c, h, 5 within 16 words
// without a transfer, then within 8 words the first move of c and the first
// ADDI/ADDIU of c (or of the move's destination). 1 with the addresses.
bool window_after(const uint32_t* w, int n, int i, int* s_idx, int* a_idx, int* k_out) {
    // MFHI yields camera x * 0.4 and the shift by 5 divides by 32 more, giving x / 80. Camera x
    // 800 gives 320 in HI, then column 10.
    int h = -1, sra = -1;
    uint32_t c = 0;
    for (int k = i + 1; k < n && k <= i + 16; k++) {
        const uint32_t x = w[k];
        if (is_branch_or_jump(x)) return false;
        if (x >> 26) continue;
        if ((x & 63) == 0x10 && h < 0) {
            h = (int)((x >> 11) & 31);
        } else if (h >= 0 && (x & 63) == 0x03 && ((x >> 16) & 31) == (uint32_t)h && ((x >> 6) & 31) == 5) {
            sra = k;
            c = (x >> 11) & 31;
            break;
        }
    }
    if (sra < 0) return false;
    int s = -1, a = -1;
    uint32_t d = 0;
    for (int k = sra + 1; k < n && k <= sra + 8; k++) {
        const uint32_t x = w[k], op = x >> 26, rs = (x >> 21) & 31, rt = (x >> 16) & 31, rd = (x >> 11) & 31;
        // A register move is ADDU or OR with exactly one zero-register operand, so rs | rt is the
        // number of the source register.
        if (op == 0 && ((x & 63) == 0x21 || (x & 63) == 0x25) && ((rs == 0) != (rt == 0)) && (rs | rt) == c &&
            s < 0) {
            s = k;
            d = rd;
        } else if (op == 0 && ((x & 63) == 0x21 || (x & 63) == 0x23) && (rs == c || rt == c)) {
            // ADDU or SUBU on the column, such as the sign correction of a signed division, puts
            // the result in a new register, so the search follows it there.
            c = rd;
        } else if ((op == 0x08 || op == 0x09) && a < 0 && (rs == c || (s >= 0 && rs == d))) {
            a = k;
            *k_out = (int16_t)(x & 0xFFFF);
        }
        if (s >= 0 && a >= 0) break;
    }
    // Both halves are needed, as one without the other gives no window. The two indices are
    // written on success alone, but k_out may already have changed on failure.
    if (s < 0 || a < 0) return false;
    *s_idx = s;
    *a_idx = a;
    return true;
}

}  // namespace

namespace ws_hooks {

void backdrop_sites_into_filter(void (*add)(uint32_t)) {
    for (int i = 0; i < ws_backdrop_site_n; i++) add(ws_backdrop_sites[i]);
}
int backdrop_site_count(void) { return ws_backdrop_site_n; }
int auto_backdrop_on(void) { return ws_auto_backdrop_on_cfg; }

// Zeroing the site count is enough to retire the configured addresses, so the array itself is left
// as it is. The cleared valid flags force a fresh scan for each address.
void backdrop_reset(void) {
    ws_backdrop_site_n = 0;
    ws_auto_backdrop_on_cfg = 0;
    g_ws_bd_margin = 0;
    g_ws_bd_from_interp = 0;
    g_ws_backdrop_lo = g_ws_backdrop_hi = 0;
    std::memset(s_bd_ring, 0, sizeof s_bd_ring);
    s_bd_ring_seq = 0;
    std::memset(s_bd_cache, 0, sizeof s_bd_cache);
}

}  // namespace ws_hooks

extern "C" {

void gpu_ws_set_auto_hooks(int cull_on, int backdrop_on) {
    set_auto_cull(cull_on);
    ws_auto_backdrop_on_cfg = backdrop_on ? 1 : 0;
    sites_changed();
}

// Replaces the whole list; a null pointer or n <= 0 empties it, and entries past the sixteenth are
// ignored. Addresses are stored masked, so lookups must mask the pc the same way.
void psx_ws_set_backdrop_sites(const uint32_t* pcs, int n) {
    ws_backdrop_site_n = 0;
    if (pcs && n > 0) {
        ws_backdrop_site_n = std::min(n, kMaxBackdropSites);
        for (int i = 0; i < ws_backdrop_site_n; i++) ws_backdrop_sites[i] = pcs[i] & kPhys;
    }
    sites_changed();
}

int psx_ws_is_backdrop_site(uint32_t pc) {
    const uint32_t p = pc & kPhys;
    for (int i = 0; i < ws_backdrop_site_n; i++)
        if (ws_backdrop_sites[i] == p) return 1;
    return 0;
}

// Remaps a signed 16-bit x about the middle of the display area. A display width of zero or less
// returns x unchanged, which also keeps the division below valid.
int psx_ws_backdrop_x(int x) {
    const int32_t d = (int16_t)x;
    int32_t b = 0;
    if (!ws_local_viewport_layout(&b, nullptr, nullptr, nullptr)) b = 0;
    const int32_t w = ws_disp_w();
    if (w <= 0) return d;
    const int64_t c = b + w / 2, dc = d - c;
    if (ws_mode == 2 && !gpu_ws_present_native_43()) {
        // Mode 2 stretches by (w + e) / w. With base 0, w 320 and an offset of 53, e is 106, so x
        // 0 becomes -53 and x 320 becomes 373. Adding half the divisor with the sign of dc rounds
        // to nearest on both sides of the centre.
        const int64_t e = 2 * (int64_t)ws_nw_configured_offset();
        return (int)(c + ((w + e) * dc + (dc < 0 ? -w / 2 : w / 2)) / w);
    }
    // Otherwise the distance from the centre is scaled by xnum / xden. At 3/4 with base 0 and
    // width 320, x 0 moves to 40.
    if (ws_xnum != ws_xden && ws_xden > 0 && !gpu_ws_present_native_43())
        return (int)(c + (dc * ws_xnum + (dc < 0 ? -ws_xden / 2 : ws_xden / 2)) / ws_xden);
    return d;
}

int psx_ws_backdrop_preload(void) { return ws_auto_backdrop_on_cfg && ws_mode == 2 && !gpu_ws_present_native_43(); }

// Moves a window start left or its end right. With margin 2, columns 10 and 31 become 8 and 33; a
// start below the margin wraps to the two's complement form of a negative column.
uint32_t psx_ws_backdrop_value(uint32_t orig, int is_end, int window_cols) {
    if (!psx_ws_backdrop_preload()) return orig;
    const int m = g_ws_bd_margin;
    const int from_interp = g_ws_bd_from_interp;
    // The flag is consumed here, so a later direct call logs its own note again.
    g_ws_bd_from_interp = 0;
    uint32_t v;
    if (m < 0) v = is_end ? 0x7FFFu : 0u;
    else v = is_end ? orig + (uint32_t)m : orig - (uint32_t)m;
    if (!from_interp) psx_ws_backdrop_ring_note(0, is_end ? 2 : 1, std::abs(window_cols), orig, v, 0, 0, 0, 0, 0);
    return v;
}

void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int wcols, uint32_t orig, uint32_t finalv, int extent, int camx,
                               int count, uint32_t base, uint32_t dl) {
    // Once 512 notes exist, each new one overwrites the oldest. The initialisers follow the field
    // order of WsBdRingEnt, not that of the parameters.
    s_bd_ring[s_bd_ring_seq & (kRing - 1)] = {(uint32_t)s_frame_count, pc,
                                              orig,
                                              finalv,
                                              base,
                                              dl,
                                              (uint32_t)kind,
                                              (uint32_t)wcols,
                                              (uint32_t)extent,
                                              (uint32_t)camx,
                                              (uint32_t)count};
    s_bd_ring_seq++;
}

// Writes a fragment without the outer braces, oldest entry first, and returns its length. It
// returns 0 when even the header does not fit.
int psx_ws_backdrop_ring_json(char* buf, int cap) {
    if (!buf || cap <= 0) return 0;
    buf[0] = 0;
    const uint32_t n = std::min(s_bd_ring_seq, kRing);
    int len = std::snprintf(buf, (size_t)cap, "\"seq\":%u,\"n\":%d,\"ents\":[", s_bd_ring_seq, (int)n);
    if (len < 0 || len >= cap) {
        buf[0] = 0;
        return 0;
    }
    for (uint32_t i = 0; i < n && cap - len >= 200; i++) {
        // With seq 600 and n 512 this starts at note 88, the oldest one not yet overwritten.
        const WsBdRingEnt& e = s_bd_ring[(s_bd_ring_seq - n + i) & (kRing - 1)];
        const int k = std::snprintf(buf + len, (size_t)(cap - len),
                                    "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,"
                                    "\"cam\":%d,\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                                    i ? "," : "", e.frame, e.pc, (int)e.kind, (int)e.wcols, (int)(int16_t)e.orig,
                                    (int)(int16_t)e.finalv, (int)e.extent, (int)e.camx, (int)e.count, e.base, e.dl);
        if (k < 0 || k >= cap - len) {
            // Cuts off the half-written entry, so the text ends after the last whole one.
            buf[len] = 0;
            break;
        }
        len += k;
    }
    if (cap - len >= 2) {
        buf[len++] = ']';
        buf[len] = 0;
    }
    return len;
}

// Builds its fragment piece by piece through put. If a header piece does not fit, the length of
// the pieces written so far is returned.
int psx_ws_ui_groups_json(char* buf, int cap) {
    if (!buf || cap <= 0) return 0;
    buf[0] = 0;
    int len = 0;
    // Appends one formatted piece when it fits whole; false when it did not.
    auto put = [&](const char* fmt, auto... args) {
        const int k = std::snprintf(buf + len, (size_t)(cap - len), fmt, args...);
        if (k < 0 || k >= cap - len) {
            buf[len] = 0;
            return false;
        }
        len += k;
        return true;
    };
    WsUiRejects rj{};
    uint32_t items = 0;
    gpu_ws_get_ui_rejects(&rj, &items, nullptr);
    int dense = 0, rank = -1;
    uint64_t cand = 0, trans = 0;
    ws_prepass_debug(&dense, &rank, &cand, &trans);
    int32_t base = 0;
    if (!ws_local_viewport_layout(&base, nullptr, nullptr, nullptr)) base = 0;
    const int active = ws_xnum != ws_xden && !gpu_ws_present_native_43();
    if (!put("\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
             "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,"
             "\"rank\":%u,\"stale\":%u},\"n\":%u,",
             active, ws_auto_ui_squash, dense, rank, (int)base, (int)ws_disp_w(), 24, rj.opcode, rj.not_axis,
             rj.degenerate, rj.too_big, rj.cap, rj.rank, rj.stale, items) ||
        !put("\"rank_dropped\":["))
        return len;
    WsUiDebugRankDrop d;
    for (uint32_t i = 0; cap - len >= 120 && ws_ui_debug_rankdrop(i, &d); i++)
        if (!put("%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "", d.op,
                 d.rank, d.x, d.w, d.y, d.h))
            break;
    if (!put("],\"items\":[")) return len;
    WsUiDebugItem it;
    for (int i = 0; cap - len >= 220 && ws_ui_debug_item(i, &it); i++) {
        const int32_t mid = it.y + it.h / 2;
        const uint32_t band = mid < 0 ? 0u : (uint32_t)(mid / 24) & 31u;
        if (!put("%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
                 "\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
                 i ? "," : "", (unsigned)i, it.op, it.key, it.root, it.x, it.w, it.y, it.h, band,
                 it.op < 0x60 ? 1u : 2u, it.anchor, it.src))
            break;
    }
    put("]");
    return len;
}

// Finds each MULT whose surroundings match both loads_before and window_after, and records two
// addresses for it: the move and the add. Returns the number of records, at most max.
int psx_ws_backdrop_scan(const uint32_t* w, int n, uint32_t base, WsBdRecord* out, int max) {
    int count = 0;
    if (!w || !out || max <= 0) return 0;
    for (int i = 1; i < n && count < max; i++) {
        const uint32_t x = w[i];
        if ((x >> 26) != 0 || (x & 63) != 0x18) continue;  // MULT
        const uint32_t rs = (x >> 21) & 31, rt = (x >> 16) & 31;
        if (rs == rt) continue;
        // MULT is commutative, so either operand may be the multiplier and both assignments are
        // tried.
        const uint32_t orders[2][2] = {{rs, rt}, {rt, rs}};
        for (const auto& o : orders) {
            if (!loads_before(w, i, o[0], o[1])) continue;
            int s = 0, a = 0, k = 0;
            if (!window_after(w, n, i, &s, &a, &k) || k == 0) continue;
            const int cols = std::abs(k);
            // Kind 1 is a window start and 2 an end. With k = 21 the moved column is the start and
            // the sum the end; a negative k puts the sum on the left, so the roles swap.
            add_record(out, &count, max, base + 4u * (uint32_t)s, k > 0 ? 1 : 2, cols);
            add_record(out, &count, max, base + 4u * (uint32_t)a, k > 0 ? 2 : 1, cols);
            break;
        }
    }
    return count;
}

// Returns 0 for no site, 1 for a window start and 2 for an end, with the window width in cols.
// Unaligned or non-RAM addresses are refused before any guest read.
int psx_ws_backdrop_auto_site(uint32_t pc, int* cols) {
    const uint32_t phys = pc & kPhys;
    if (phys >= kRamEnd || (phys & 3)) return 0;
    const uint32_t word = ram_word(phys);
    BdCacheEnt& e = s_bd_cache[(phys >> 2) & (kCacheSize - 1)];
    if (!(e.valid && e.pc == phys && e.gen == g_dirty_ram_code_gen && e.word == word)) {
        // A site lies at most 24 words after its MULT, and the loads at most 32 words before that,
        // so 128 words back hold the whole pattern.
        const uint32_t lo = phys >= 512 ? phys - 512 : 0;
        const uint32_t hi = std::min(phys + 516, kRamEnd);
        uint32_t words[kScanWords];
        int n = 0;
        for (uint32_t a = lo; a < hi && n < kScanWords; a += 4) words[n++] = ram_word(a);
        WsBdRecord rec[kMaxRecords];
        const int nrec = psx_ws_backdrop_scan(words, n, lo, rec, kMaxRecords);
        // Stored before the records are searched, so a miss is cached too and is not scanned again
        // on the next visit.
        e = {phys, g_dirty_ram_code_gen, word, 0, 1, 0};
        for (int i = 0; i < nrec; i++)
            if (rec[i].addr == phys) {
                e.kind = (int8_t)rec[i].kind;
                // An immediate of -32768 has magnitude 32768, one more than int16_t can hold.
                e.cols = (int16_t)std::min(rec[i].cols, 32767);
                break;
            }
    }
    if (cols) *cols = e.cols;
    return e.kind;
}

// Returns 0 and leaves out untouched when pc is no window site; otherwise out gets the widened
// value and the call is logged.
int psx_ws_backdrop_interp(CPUState* cpu, uint32_t pc, uint32_t orig, uint32_t* out) {
    int cols = 0;
    const int kind = psx_ws_backdrop_auto_site(pc, &cols);
    if (!kind) return 0;
    g_ws_bd_from_interp = 1;
    const uint32_t v = psx_ws_backdrop_value(orig, kind == 2, cols);
    // Cleared again because psx_ws_backdrop_value returns early, without consuming the flag, when
    // widening is off.
    g_ws_bd_from_interp = 0;
    const uint32_t* r = cpu->gpr;
    const int extent = (int16_t)r[23];
    const int camx = (int16_t)debug_read_guest_half(0x1F800176u);
    const int count = debug_read_guest_byte(r[16] + 3);
    psx_ws_backdrop_ring_note(pc, kind, cols, orig, v, extent, camx, count, r[20], r[16]);
    // The extent indexes a guest table, so implausible values leave the old range in place. The
    // word at r20 + 4 * extent is used as an offset from r20, with 1024 bytes added to the end.
    if (extent >= 1 && extent <= 256) {
        g_ws_backdrop_lo = r[20];
        g_ws_backdrop_hi = r[20] + debug_read_guest_word(r[20] + 4u * (uint32_t)extent) + 1024;
    }
    *out = v;
    return 1;
}

}  // extern "C"
