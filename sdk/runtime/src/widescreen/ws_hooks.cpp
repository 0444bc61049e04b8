// Widescreen cull-site hooks: the site lists the title profile names, the
// per-side margin, the widened compares, bounds and angles, and the automatic
// recognition of screen-width compares in the code around an instruction.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_memory.h"
#include "brevian/widescreen/psx_ws_hooks.h"
#include "ws_hooks_internal.h"

using namespace ws_hooks;

namespace {

// Widens the game's own visibility tests so that objects in the added side areas are kept. The
// setters fill fixed-size site lists and call sites_changed, which rebuilds a bitmap filter and
// g_ws_hooks_on. At an instruction, psx_ws_maybe_site gives a quick first answer, the predicates
// confirm the site, and a compare, bound or angle function supplies the new result. Nearly all of
// those take their width from psx_ws_x_margin and give the original result when it is 0. A
// separate path recognises screen compares by scanning nearby instructions and caches its
// decisions.
constexpr int kMaxSites = 64;
constexpr int kMaxImms = 8;

struct SiteList {
    uint32_t addr[kMaxSites];
    int n;
};

enum { L_BIAS, L_SLTI, L_RANGE, L_SLTI_LOWER, L_NEGSUB, L_VXRANGE, L_DEPTH, L_PLANE_NX, L_XCLIP_LOAD, L_COUNT };
SiteList s_lists[L_COUNT];

// expected is the instruction word the site must hold. Overlays can put other code at the same
// address, and the site then does not match.
struct WsCullKeepSite {
    uint32_t address, expected, result;
};
WsCullKeepSite ws_cull_keep_sites[kMaxSites];
int ws_cull_keep_n;

struct WsAngleSite {
    uint32_t address, expected;
};
WsAngleSite ws_angle_sites[kMaxSites];
int ws_angle_n;
uint64_t ws_angle_calls, ws_angle_43_identity;
uint32_t ws_angle_max_vanilla, ws_angle_max_widened;

uint32_t ws_signed_bound_addr[kMaxSites], ws_signed_bound_expected[kMaxSites];
int ws_signed_bound_count;

uint32_t ws_cull_w_imms[kMaxImms] = {320, 321}, ws_cull_h_imms[kMaxImms] = {224, 241};
int ws_cull_w_n = 2, ws_cull_h_n = 2;

int ws_cull_guard_pixels, ws_activation_guard_pixels;
int ws_auto_cull_on_cfg;

// One bit per word address (low 16 bits of phys >> 2) of every configured
// site: a clear bit means no list needs searching at that pc.
uint32_t s_filter[65536 / 32];

// Decision caches of the automatic detection.
struct CullCacheEnt {
    uint32_t pc, gen, word;
    int8_t flag;
    uint8_t valid;
};
constexpr int kCacheSize = 8192;
CullCacheEnt s_slti_cache[kCacheSize], s_bltz_cache[kCacheSize];

int clamp_guard(int px) { return std::clamp(px, 0, 256); }

// A null list or a negative count empties the list, and entries past 64 are dropped. Addresses are
// stored masked so that they match a pc from any segment.
void set_list(SiteList& l, const uint32_t* sites, int n) {
    l.n = sites ? std::clamp(n, 0, kMaxSites) : 0;
    for (int i = 0; i < l.n; i++) l.addr[i] = sites[i] & kPhys;
}

bool in_list(const SiteList& l, uint32_t pc) {
    const uint32_t p = pc & kPhys;
    for (int i = 0; i < l.n; i++)
        if (l.addr[i] == p) return true;
    return false;
}

bool imm_in(const uint32_t* list, int n, uint32_t imm) {
    for (int i = 0; i < n; i++)
        if (list[i] == imm) return true;
    return false;
}

bool is_slti_or_sltiu(uint32_t w) { return (w >> 26) == 0x0A || (w >> 26) == 0x0B; }
bool is_width_compare(uint32_t w) { return is_slti_or_sltiu(w) && imm_in(ws_cull_w_imms, ws_cull_w_n, w & 0xFFFF); }

// The scan window around phys: from max(phys - 512, 0) below
// min(phys, 0x1FFE00) + 512.
int read_window(uint32_t phys, uint32_t* words, uint32_t* lo_out) {
    // For phys 0x10000 this reads 0xFE00 up to 0x10200, 256 words with the instruction at index
    // 128. Near the top of RAM the end stays at 0x200000, and near address 0 the window starts at
    // 0.
    const uint32_t lo = phys >= 512 ? (phys - 512) & ~3u : 0;
    const uint32_t hi = std::min(phys, 0x1FFE00u) + 512;
    int n = 0;
    for (uint32_t a = lo; a < hi && n < 257; a += 4) words[n++] = ram_word(a);
    *lo_out = lo;
    return n;
}

template <typename F>
int cached_flag(CullCacheEnt* cache, uint32_t pc, F compute) {
    const uint32_t phys = pc & kPhys;
    if (phys >= kRamEnd || (phys & 3)) return 0;  // ROM, scratchpad, I/O: no site
    const uint32_t word = ram_word(phys);
    // Direct-mapped: addresses 0x8000 bytes apart share an entry and replace each other.
    CullCacheEnt& e = cache[(phys >> 2) & (kCacheSize - 1)];
    // The word catches a change of this instruction; the code generation stands for the rest of
    // the window, which also shaped the decision.
    if (e.valid && e.pc == phys && e.gen == g_dirty_ram_code_gen && e.word == word) return e.flag;
    uint32_t words[257], lo = 0;
    const int n = read_window(phys, words, &lo);
    e.pc = phys;
    e.gen = g_dirty_ram_code_gen;
    e.word = word;
    e.flag = (int8_t)(compute(words, n, (int)((phys - lo) / 4)) ? 1 : 0);
    e.valid = 1;
    return e.flag;
}

}  // namespace

extern "C" {
}

namespace ws_hooks {

// Only stores the flag. g_ws_hooks_on depends on it too and is worked out again in sites_changed.
void set_auto_cull(int on) { ws_auto_cull_on_cfg = on ? 1 : 0; }
int cull_guard_pixels(void) { return ws_cull_guard_pixels; }

uint32_t ram_word(uint32_t phys) {
    uint32_t w;
    std::memcpy(&w, memory_get_ram_ptr() + (phys & (kRamEnd - 4)), 4);
    return w;
}

// One bit stands for all words 0x40000 bytes apart, so a set bit can be a false match but a clear
// one is certain. Address 0x12344 sets bit 17 of entry 0x246.
static void filter_set(uint32_t phys) { s_filter[((phys >> 2) & 0xFFFF) >> 5] |= 1u << ((phys >> 2) & 31); }

void sites_changed(void) {
    // Starts from an empty filter because a bit may be shared by several sites and cannot be
    // cleared for one of them alone.
    std::memset(s_filter, 0, sizeof s_filter);
    int any = 0;
    for (const SiteList& l : s_lists) {
        for (int i = 0; i < l.n; i++) filter_set(l.addr[i]);
        any |= l.n;
    }
    for (int i = 0; i < ws_cull_keep_n; i++) filter_set(ws_cull_keep_sites[i].address);
    for (int i = 0; i < ws_angle_n; i++) filter_set(ws_angle_sites[i].address);
    for (int i = 0; i < ws_signed_bound_count; i++) filter_set(ws_signed_bound_addr[i]);
    cone_sites_into_filter(filter_set);
    backdrop_sites_into_filter(filter_set);
    any |= ws_cull_keep_n | ws_angle_n | ws_signed_bound_count | cone_site_count() | backdrop_site_count();
    g_ws_hooks_on = (any || ws_auto_cull_on_cfg || auto_backdrop_on()) ? 1 : 0;
}

// One site list replaced, the hook filter rebuilt.
void replace_sites(int list, const uint32_t* sites, int n) {
    set_list(s_lists[list], sites, n);
    sites_changed();
}

}  // namespace ws_hooks

extern "C" {

// Non-zero means only that a list may hold this pc, and the matching predicate still has to
// confirm it. Sites found by the automatic detection are not in the filter.
int psx_ws_maybe_site(uint32_t pc) {
    const uint32_t phys = pc & kPhys;
    return (s_filter[((phys >> 2) & 0xFFFF) >> 5] >> ((phys >> 2) & 31)) & 1u;
}

// ---- setters ----

void gpu_ws_set_cull_guard_pixels(int pixels) { ws_cull_guard_pixels = clamp_guard(pixels); }
void gpu_ws_set_activation_guard_pixels(int pixels) { ws_activation_guard_pixels = clamp_guard(pixels); }

void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int nbias, const uint32_t* slti, int nslti,
                                    const uint32_t* range, int nrange) {
    set_list(s_lists[L_BIAS], bias, nbias);
    set_list(s_lists[L_SLTI], slti, nslti);
    set_list(s_lists[L_RANGE], range, nrange);
    sites_changed();
}
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* s, int n) { replace_sites(L_SLTI_LOWER, s, n); }
void gpu_ws_set_negsub_cull_sites(const uint32_t* s, int n) { replace_sites(L_NEGSUB, s, n); }
void gpu_ws_set_vxrange_cull_sites(const uint32_t* s, int n) { replace_sites(L_VXRANGE, s, n); }
void gpu_ws_set_depth_cull_sites(const uint32_t* s, int n) { replace_sites(L_DEPTH, s, n); }
void gpu_ws_set_plane_nx_sites(const uint32_t* s, int n) { replace_sites(L_PLANE_NX, s, n); }
void gpu_ws_set_xclip_load_sites(const uint32_t* s, int n) { replace_sites(L_XCLIP_LOAD, s, n); }

// Without expected words the sites match a zero instruction word, and without results they force
// 0. Results are reduced to 0 or 1, the values a set-on-less-than can give.
void gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* results,
                                int nsites) {
    ws_cull_keep_n = addresses ? std::clamp(nsites, 0, kMaxSites) : 0;
    for (int i = 0; i < ws_cull_keep_n; i++)
        ws_cull_keep_sites[i] = {addresses[i] & kPhys, expected ? expected[i] : 0u,
                                 results && results[i] ? 1u : 0u};
    sites_changed();
}

void gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int nsites) {
    ws_angle_n = addresses ? std::clamp(nsites, 0, kMaxSites) : 0;
    for (int i = 0; i < ws_angle_n; i++) ws_angle_sites[i] = {addresses[i] & kPhys, expected ? expected[i] : 0u};
    sites_changed();
}

void gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* expected, int count) {
    ws_signed_bound_count = addresses ? std::clamp(count, 0, kMaxSites) : 0;
    for (int i = 0; i < ws_signed_bound_count; i++) {
        ws_signed_bound_addr[i] = addresses[i] & kPhys;
        ws_signed_bound_expected[i] = expected ? expected[i] : 0u;
    }
    sites_changed();
}

void gpu_ws_set_cull_imms(const uint32_t* w, int nw, const uint32_t* h, int nh) {
    // A null or empty list keeps the immediates already in use for that axis; more than 8 are cut
    // off.
    if (w && nw > 0) {
        ws_cull_w_n = std::min(nw, kMaxImms);
        std::memcpy(ws_cull_w_imms, w, sizeof(uint32_t) * (size_t)ws_cull_w_n);
    }
    if (h && nh > 0) {
        ws_cull_h_n = std::min(nh, kMaxImms);
        std::memcpy(ws_cull_h_imms, h, sizeof(uint32_t) * (size_t)ws_cull_h_n);
    }
    // Decisions taken with the old immediates are stale.
    std::memset(s_slti_cache, 0, sizeof s_slti_cache);
    std::memset(s_bltz_cache, 0, sizeof s_bltz_cache);
}

// ---- predicates ----

int psx_ws_is_cull_bias_site(uint32_t pc) { return in_list(s_lists[L_BIAS], pc); }
int psx_ws_is_cull_slti_site(uint32_t pc) { return in_list(s_lists[L_SLTI], pc); }
int psx_ws_is_cull_range_site(uint32_t pc) { return in_list(s_lists[L_RANGE], pc); }
int psx_ws_is_cull_slti_lower_site(uint32_t pc) { return in_list(s_lists[L_SLTI_LOWER], pc); }
int psx_ws_is_cull_negsub_site(uint32_t pc) { return in_list(s_lists[L_NEGSUB], pc); }
int psx_ws_is_cull_vxrange_site(uint32_t pc) { return in_list(s_lists[L_VXRANGE], pc); }
int psx_ws_is_cull_depth_site(uint32_t pc) { return in_list(s_lists[L_DEPTH], pc); }
int psx_ws_is_cull_plane_nx_site(uint32_t pc) { return in_list(s_lists[L_PLANE_NX], pc); }
int psx_ws_is_cull_xclip_load_site(uint32_t pc) { return in_list(s_lists[L_XCLIP_LOAD], pc); }

int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t instr) {
    const uint32_t p = pc & kPhys;
    for (int i = 0; i < ws_signed_bound_count; i++)
        if (ws_signed_bound_addr[i] == p && ws_signed_bound_expected[i] == instr) return 1;
    return 0;
}

int psx_ws_is_cull_w_imm(uint32_t imm) { return imm_in(ws_cull_w_imms, ws_cull_w_n, imm); }
int psx_ws_auto_cull_on(void) { return ws_auto_cull_on_cfg; }

// ---- margins ----

int psx_ws_x_margin(void) {
    if (ws_margin_override >= 0) return ws_margin_override;
    if (ws_mode == 2 && 4 * ws_cfg_den < 3 * ws_cfg_num) return ws_nw_configured_offset() + ws_cull_guard_pixels;
    if (ws_xnum == ws_xden || gpu_ws_present_native_43()) return 0;
    if (ws_xnum <= 0) return 0;
    // Half of a 320-pixel screen divided by the squash, minus that half, rounded to nearest. For
    // 3/4 this is (160 + 1) / 3 = 53, before the guard is added.
    return (int)(((int64_t)(ws_xden - ws_xnum) * 160 + ws_xnum / 2) / ws_xnum) + ws_cull_guard_pixels;
}

int psx_ws_activation_margin(void) {
    const int m = psx_ws_x_margin();
    return m > 0 ? m + ws_activation_guard_pixels : 0;
}

// ---- replacement values ----

int32_t psx_ws_depth_bound(int32_t imm) {
    // Scales a depth limit by the aspect over 4:3: at 16:9 a bound of 900 becomes 1200.
    if (psx_ws_x_margin() <= 0 || ws_cfg_den <= 0) return imm;
    return (int32_t)div_round_away((int64_t)imm * ws_cfg_num * 3, (int64_t)ws_cfg_den * 4);
}

int32_t psx_ws_plane_nx(int32_t nx) {
    // The inverse ratio of psx_ws_depth_bound: a smaller x part tilts a side plane outwards, so
    // 1200 becomes 900 at 16:9.
    if (psx_ws_x_margin() <= 0 || ws_cfg_num <= 0) return nx;
    return (int32_t)div_round_away((int64_t)nx * ws_cfg_den * 4, (int64_t)ws_cfg_num * 3);
}

// The largest positive signed value, so an x clip that compares against it as signed lets
// practically everything through.
uint32_t psx_ws_xclip_bound(uint32_t v) { return psx_ws_x_margin() > 0 ? 0x7FFFFFFFu : v; }

int32_t psx_ws_player_x_bound(int32_t v) {
    const int m = psx_ws_x_margin();
    if (m <= 0) return v;
    // Scales in proportion to the wider screen instead of adding the margin: with margin 53 a
    // bound of 160 becomes 426 * 160 / 320 = 213.
    return (int32_t)(((int64_t)2 * m + 320) * v / 320);
}

// Moves the bound away from the centre by its sign: with margin 53, 320 becomes 373 and -16
// becomes -69. Zero has no side and stays.
int32_t psx_ws_screen_x_bound(int32_t v) {
    const int m = psx_ws_x_margin();
    if (m <= 0 || v == 0) return v;
    return v < 0 ? v - m : v + m;
}

uint32_t psx_ws_cull_keep_result(uint32_t vanilla, uint32_t forced) {
    return psx_ws_x_margin() > 0 ? (forced != 0) : vanilla;
}

// ---- compares ----

uint32_t psx_ws_cull_sltiu(uint32_t sx, uint32_t imm) {
    const int m = psx_ws_x_margin();
    if (m <= 0) return sx < imm;
    // One unsigned compare tests both edges, as in the original. With margin 53 and imm 320, x -40
    // gives 13 < 426 and is kept; x -60 gives -7, which is huge as unsigned and fails. The cast to
    // 16 bits restores the sign of a zero-extended halfword.
    return (uint32_t)((int32_t)(int16_t)sx + m) < imm + 2u * (uint32_t)m;
}

uint32_t psx_ws_cull_slti(uint32_t sx, uint32_t imm) {
    const int m = psx_ws_x_margin();
    if (m <= 0) return (int32_t)sx < (int32_t)imm;
    // Uses 64 bits so that an x near the top of the signed range, or the added margin, cannot
    // overflow.
    return (int64_t)(int32_t)sx < (int64_t)(int32_t)imm + m;
}

uint32_t psx_ws_cull_slti_lower(uint32_t sx, uint32_t imm) {
    const int m = std::max(psx_ws_x_margin(), 0);
    // The left-edge case: true usually means off screen, so the bound moves down. The immediate is
    // sign-extended here, and a margin of 0 leaves the plain signed compare.
    return (int64_t)(int32_t)sx < (int64_t)(int16_t)imm - m;
}

uint32_t psx_ws_cull_bltz(uint32_t v) {
    const int m = std::max(psx_ws_x_margin(), 0);
    return (int32_t)v < -m;
}

uint32_t psx_ws_cull_vxrange(uint32_t x, uint32_t imm) {
    const int m = psx_ws_x_margin();
    if (m <= 0) return x < (uint32_t)(int32_t)(int16_t)imm;
    // The sum wraps at 16 bits, so a slightly negative x becomes a small number: -40 with margin
    // 53 gives 13, while -60 gives 65529 and fails.
    return (uint32_t)(uint16_t)(x + (uint32_t)m) < (uint32_t)((int32_t)(int16_t)imm + 2 * m);
}

int psx_ws_cull_keep_site(uint32_t pc, uint32_t instr, uint32_t vanilla, uint32_t* out) {
    const uint32_t p = pc & kPhys;
    for (int i = 0; i < ws_cull_keep_n; i++) {
        const WsCullKeepSite& s = ws_cull_keep_sites[i];
        if (s.address != p || s.expected != instr) continue;
        // A matching site returns 1 even at margin 0, with the original result in *out, so the
        // caller can use *out in both cases.
        if (out) *out = psx_ws_x_margin() > 0 ? s.result : vanilla;
        return 1;
    }
    return 0;
}

// ---- angles ----

uint32_t psx_ws_widen_angle_q12(uint32_t vanilla, int extent_pixels) {
    if (extent_pixels <= 0) return vanilla;
    if (vanilla == 0) return 0;
    if (vanilla >= 1024) return 1023;
    const double kTwoPi = 6.283185307179586;
    // Widens the half-width on the screen and not the angle itself. For 512 (45 degrees) and 53
    // extra pixels the tangent grows from 1 to 213 / 160, which gives 604.
    const double a = std::atan(std::tan(vanilla * kTwoPi / 4096.0) * (extent_pixels + 160) / 160.0);
    const long w = std::lround(a * 4096.0 / kTwoPi);  // halves away from zero
    return (uint32_t)std::clamp(w, 1L, 1023L);
}

uint32_t psx_ws_angle_widen(uint32_t vanilla) {
    ws_angle_calls++;
    const int m = psx_ws_x_margin();
    if (m <= 0) {
        ws_angle_43_identity++;
        return vanilla;
    }
    const uint32_t w = psx_ws_widen_angle_q12(vanilla, m);
    ws_angle_max_vanilla = std::max(ws_angle_max_vanilla, vanilla);
    ws_angle_max_widened = std::max(ws_angle_max_widened, w);
    return w;
}

int psx_ws_angle_site(uint32_t pc, uint32_t instr, uint32_t* out) {
    const uint32_t p = pc & kPhys;
    for (int i = 0; i < ws_angle_n; i++) {
        if (ws_angle_sites[i].address != p || ws_angle_sites[i].expected != instr) continue;
        // The angle is the instruction's own 16-bit immediate, so the value written replaces the
        // one the instruction would load or add.
        if (out) *out = psx_ws_angle_widen((uint32_t)(int32_t)(int16_t)instr);
        return 1;
    }
    return 0;
}

void psx_ws_angle_counters(uint64_t* calls, uint64_t* identity_43, uint32_t* max_vanilla, uint32_t* max_widened) {
    if (calls) *calls = ws_angle_calls;
    if (identity_43) *identity_43 = ws_angle_43_identity;
    if (max_vanilla) *max_vanilla = ws_angle_max_vanilla;
    if (max_widened) *max_widened = ws_angle_max_widened;
}

// ---- automatic detection ----

int psx_ws_func_has_screen_cull(const uint32_t* words, int n) {
    bool w = false, h = false;
    for (int i = 0; i < n; i++) {
        if (!is_slti_or_sltiu(words[i])) continue;
        const uint32_t imm = words[i] & 0xFFFF;
        if (imm_in(ws_cull_w_imms, ws_cull_w_n, imm)) w = true;
        else if (imm_in(ws_cull_h_imms, ws_cull_h_n, imm)) h = true;
    }
    return w && h;
}

int psx_ws_cull_bltz_at(const uint32_t* words, int n, int idx) {
    if (!words || idx < 0 || idx >= n) return 0;
    const uint32_t b = words[idx];
    if ((b >> 26) != 1 || ((b >> 16) & 31) != 0) return 0;  // BLTZ
    // In the simplest form the width compare sits in the branch's delay slot.
    if (idx + 1 < n && is_width_compare(words[idx + 1])) return 1;
    if (idx == 0) return 0;
    // The second form tests both edges of an object: an ADDU of position and size feeds the
    // branch, and a SUBU of the same two registers follows within four words, with the width
    // compare at most two words after it.
    const uint32_t add = words[idx - 1];
    if ((add >> 26) != 0 || (add & 63) != 0x21 || ((add >> 11) & 31) != ((b >> 21) & 31)) return 0;
    for (int i = idx + 1; i <= idx + 4 && i < n; i++) {
        const uint32_t s = words[i];
        if ((s >> 26) != 0 || (s & 63) != 0x23 || (s >> 16) != (add >> 16)) continue;
        if ((i + 1 < n && is_width_compare(words[i + 1])) || (i + 2 < n && is_width_compare(words[i + 2]))) return 1;
    }
    return 0;
}

// The index is ignored, so the answer describes the code around pc and does not say that pc itself
// holds a compare.
int ws_cull_site(uint32_t pc) {
    return cached_flag(s_slti_cache, pc,
                       [](const uint32_t* w, int n, int) { return psx_ws_func_has_screen_cull(w, n) != 0; });
}

int ws_cull_bltz_site(uint32_t pc) {
    return cached_flag(s_bltz_cache, pc, [](const uint32_t* w, int n, int idx) {
        return psx_ws_func_has_screen_cull(w, n) && psx_ws_cull_bltz_at(w, n, idx);
    });
}

void psx_ws_hooks_reset_for_tests(void) {
    for (SiteList& l : s_lists) l.n = 0;
    ws_cull_keep_n = ws_angle_n = ws_signed_bound_count = 0;
    ws_angle_calls = ws_angle_43_identity = 0;
    ws_angle_max_vanilla = ws_angle_max_widened = 0;
    ws_cull_w_imms[0] = 320;
    ws_cull_w_imms[1] = 321;
    ws_cull_h_imms[0] = 224;
    ws_cull_h_imms[1] = 241;
    ws_cull_w_n = ws_cull_h_n = 2;
    ws_cull_guard_pixels = ws_activation_guard_pixels = 0;
    ws_auto_cull_on_cfg = 0;
    std::memset(s_slti_cache, 0, sizeof s_slti_cache);
    std::memset(s_bltz_cache, 0, sizeof s_bltz_cache);
    cone_reset();
    backdrop_reset();
    columns_reset();
    // Comes last, so that the filter and g_ws_hooks_on are rebuilt from lists that are already
    // empty.
    sites_changed();
}

}  // extern "C"
