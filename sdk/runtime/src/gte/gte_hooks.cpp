// What the GTE does beyond the console: the widescreen step of the
// projection (squash, far vertices, dome sites, the probe), the geometry
// correction cache behind every integer screen vertex, the precise NCLIP
// winding, speculative sections, the replay sandbox and the diagnostic rings
// with their JSON dumps.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gte_internal.h"
#include "brevian/platform/psx_large_block.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/core_observers.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/gte/psx_pgxp.h"
#include "brevian/gte/gte_observers.h"

// Widescreen engine queries.

using namespace Brevian::GTE;

namespace Brevian::GTE::hooks {
// Set between gte_replay_side_effects_begin and its end. ws_project_x still returns the same x but
// skips its depth samples and the probe, geom_record stores nothing, and nclip_note takes no
// precise verdict.
bool g_sandbox = false;
// Return address of the guest call a GTE command belongs to. at_dome_site, the probe and the ring
// records all read it, so it has to be current before those hooks run.
uint32_t g_caller_ra = 0;
// Nesting count, not a flag. While it is nonzero, vertices are neither recorded in nor looked up
// from the geometry cache, and NCLIP falls back to the native sign.
uint32_t g_speculative_depth = 0;
}  // namespace Brevian::GTE::hooks

using hooks::g_caller_ra;
using hooks::g_sandbox;
using hooks::g_speculative_depth;

namespace {

// ---- widescreen projection ----
int32_t s_ws_xnum = 1, s_ws_xden = 1;
// Nonzero exempts vertices at or past s_ws_far_threshold from the squash; nearer ones are still
// squashed.
int s_ws_suppress = 0;
int32_t s_ws_far_threshold = 900;
// The minimum starts at INT_MAX so that the first sample replaces it. gte_ws_get_sz_stats puts
// both back after each read.
int32_t s_ws_sz_min = INT_MAX, s_ws_sz_max = 0;
uint32_t s_ws_sz_n = 0, s_ws_sz_far = 0;
int s_ws_dome_on = 0;
// Factor for far x, either above one or exactly 1/1; 1/1 leaves the dome step idle even with
// s_ws_dome_on set.
int32_t s_ws_dome_num = 1, s_ws_dome_den = 1;
// Addresses of the call instructions themselves, not return addresses, with the top three bits
// masked off.
uint32_t s_ws_dome_call_sites[32];
int s_ws_dome_call_sites_n = 0;

// A slot with count 0 is free. The function field holds g_caller_ra unmasked, unlike the dome site
// list.
struct DomeProbeSlot {
    uint32_t function, count;
    int32_t max_sz;
};
int s_dome_probe_on = 0;
int32_t s_dome_probe_thr = 4000;
DomeProbeSlot s_dome_probe[48];

uint32_t s_gte_replay_saved_caller_ra = 0;

// ---- geometry correction ----
struct GeomVertex {
    int32_t x16;
    int32_t y16;
    // The slot is valid only when this equals s_geom_generation; any other value means the
    // contents are stale, whatever x16 and y16 hold.
    uint32_t generation;
    // Set once two different precise positions landed on this pixel in the same generation. It
    // stays set until the slot is rewritten in a later one.
    uint32_t ambiguous;
};
// One slot per integer screen point, -1024 to 1023 on both axes: 4,194,304 slots of 16 bytes make
// 64 MiB.
constexpr size_t kGeomSlots = 2048u * 2048u;
GeomVertex* s_geom_cache = nullptr;
int s_geom_enabled = 0;
// Starts at 1 because a slot fresh from calloc carries generation 0 and must read as unrecorded.
uint32_t s_geom_generation = 1;
uint32_t s_geom_lookups, s_geom_hits, s_geom_miss_unrec, s_geom_miss_ambig;
// Remembers a timeline invalidation that came during speculation, so that the outermost end can
// advance the geometry generation.
bool s_speculative_timeline_invalidated = false;

// ---- precise winding ----
int32_t s_nclip_last_native = 0;
// Sign of the last precise cross product: -1, 0 or 1. It means something only while
// s_nclip_last_precise_valid is set.
int8_t s_nclip_last_precise_sign = 0;
bool s_nclip_last_precise_valid = false;
uint64_t s_nclip_precise_hits, s_nclip_fallbacks, s_nclip_disagreements;

// ---- diagnostic rings ----
struct GteRtpRec {
    uint32_t seq, frame, caller_ra, cmd;
    int16_t V0[3], V1[3], V2[3];
    int16_t RT[9];
    int32_t TR[3];
    uint16_t H;
    int32_t OFX, OFY;
    int32_t SXY0, SXY1, SXY2;
    uint16_t SZ1, SZ2, SZ3;
    uint32_t FLAG;
};
struct GteIntplRec {
    uint32_t seq, frame, caller_ra;
    int16_t ir0, in1, in2, in3;
    int32_t fc[3];
    int32_t mac[3];
    int16_t out1, out2, out3;
    uint32_t flag;
};
struct GteFStat {
    uint32_t frame, nproj, nsat, nflat, nintpl, nintpl_tiny;
};
// Each must be a power of two: the rings are indexed by sequence & (cap - 1), which replaces a
// modulo.
constexpr uint64_t kRtpCap = 0x40000, kLatchCap = 8192, kIntplCap = 0x20000;
constexpr int kFStatCap = 512;
GteRtpRec* s_gte_rtp_ring = nullptr;
GteRtpRec* s_gte_latch = nullptr;
GteIntplRec* s_gte_intpl_ring = nullptr;
// Records written since the start, never wrapped to the ring size. The value is also the sequence
// number of the next record, and its low bits choose the slot.
uint64_t s_gte_rtp_seq = 0, s_gte_latch_seq = 0, s_gte_intpl_seq = 0;
GteFStat s_gte_fstat[kFStatCap];
// A record a frame: committed when the machine starts, so that moving on to
// a fresh page does not fault while the game runs.
[[maybe_unused]] const int s_gte_fstat_committed = psx_register_committed(s_gte_fstat, sizeof s_gte_fstat);
int s_gte_fstat_head = 0;
bool s_gte_fstat_any = false;

uint32_t frame_now() { return (uint32_t)debug_server_frame_count(); }

// The current per-frame entry, advanced when the frame changed.
GteFStat& fstat_current() {
    const uint32_t f = frame_now();
    // Compares for difference, not for greater, so a frame counter that jumps back also opens a
    // new entry. Once all 512 entries are in use, the oldest is overwritten.
    if (!s_gte_fstat_any || s_gte_fstat[s_gte_fstat_head].frame != f) {
        s_gte_fstat_head = s_gte_fstat_any ? (s_gte_fstat_head + 1) % kFStatCap : 0;
        s_gte_fstat_any = true;
        s_gte_fstat[s_gte_fstat_head] = GteFStat{f, 0, 0, 0, 0, 0};
    }
    return s_gte_fstat[s_gte_fstat_head];
}

// Makes the ring on first use. On failure the pointer stays null, the caller drops its record
// without advancing the sequence, and the next command tries again.
template <typename T>
bool ensure_ring(T*& ring, uint64_t cap) {
    // Committed whole when made: the rings are written on every command.
    if (!ring) ring = static_cast<T*>(psx_calloc_committed(cap, sizeof(T)));
    return ring != nullptr;
}

void sz_sample(uint32_t sz3) {
    const int32_t z = (int32_t)sz3;
    if (z < s_ws_sz_min) s_ws_sz_min = z;
    if (z > s_ws_sz_max) s_ws_sz_max = z;
    s_ws_sz_n++;
}

bool at_dome_site() {
    if (!s_ws_dome_call_sites_n) return false;
    // A MIPS call returns past its delay slot, so the call sits 8 bytes before the return address.
    // The mask makes the cached and uncached mirrors of an address equal: 0x80012348 becomes
    // 0x80012340 and then 0x00012340.
    const uint32_t site = (g_caller_ra - 8u) & 0x1FFFFFFFu;
    for (int i = 0; i < s_ws_dome_call_sites_n; i++)
        if (s_ws_dome_call_sites[i] == site) return true;
    return false;
}

// Counts a far vertex against the calling address. An existing slot for that address wins over a
// free one, and the first free slot is claimed otherwise.
void dome_probe_note(uint32_t sz3) {
    DomeProbeSlot* free_slot = nullptr;
    for (DomeProbeSlot& s : s_dome_probe) {
        if (s.count && s.function == g_caller_ra) {
            free_slot = &s;
            break;
        }
        if (!s.count && !free_slot) free_slot = &s;
    }
    // With all 48 slots taken by other callers, a new caller goes uncounted until the probe is
    // switched on again, which clears the table.
    if (!free_slot) return;
    free_slot->function = g_caller_ra;
    free_slot->count++;
    if ((int32_t)sz3 > free_slot->max_sz) free_slot->max_sz = (int32_t)sz3;
}

// Appends to out at *pos within cap; false (and nothing kept) when it does not fit.
bool appendf(char* out, int cap, int* pos, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
bool appendf(char* out, int cap, int* pos, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int room = cap - *pos;
    const int n = std::vsnprintf(out + *pos, (size_t)room, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted without the terminator, so n equal to room is already
    // a truncation. Putting the terminator back at the old position hides the partial text from
    // the caller.
    if (n < 0 || n >= room) {
        out[*pos] = 0;
        return false;
    }
    *pos += n;
    return true;
}

// A packed screen word holds x in the low half and y in the high half, both signed: 0xFFF00010
// gives x 16 and y -16.
inline int lo_of(int32_t w) { return (int16_t)(uint32_t)w; }
inline int hi_of(int32_t w) { return (int16_t)((uint32_t)w >> 16); }

// The separator goes before each record but the first, so a dump is a bare comma-separated
// sequence; the enclosing brackets are left to the caller.
bool write_rtp(char* out, int cap, int* pos, const GteRtpRec& r, bool first) {
    return appendf(out, cap, pos,
                   "%s{\"seq\":%u,\"frame\":%u,\"ra\":\"0x%08X\",\"cmd\":\"0x%08X\",\"V0\":[%d,%d,%d],\"V1\":[%d,%d,%d],"
                   "\"V2\":[%d,%d,%d],\"RT\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],\"TR\":[%d,%d,%d],\"H\":%u,\"OFX\":%d,"
                   "\"OFY\":%d,\"S0\":[%d,%d],\"S1\":[%d,%d],\"S2\":[%d,%d],\"SZ\":[%u,%u,%u],\"FLAG\":\"0x%08X\"}",
                   first ? "" : ",", r.seq, r.frame, r.caller_ra, r.cmd, r.V0[0], r.V0[1], r.V0[2], r.V1[0], r.V1[1],
                   r.V1[2], r.V2[0], r.V2[1], r.V2[2], r.RT[0], r.RT[1], r.RT[2], r.RT[3], r.RT[4], r.RT[5], r.RT[6],
                   r.RT[7], r.RT[8], r.TR[0], r.TR[1], r.TR[2], (unsigned)r.H, r.OFX, r.OFY, lo_of(r.SXY0),
                   hi_of(r.SXY0), lo_of(r.SXY1), hi_of(r.SXY1), lo_of(r.SXY2), hi_of(r.SXY2), (unsigned)r.SZ1,
                   (unsigned)r.SZ2, (unsigned)r.SZ3, r.FLAG);
}

// Same record type as write_rtp with another field order and without seq.
bool write_latch(char* out, int cap, int* pos, const GteRtpRec& r, bool first) {
    return appendf(out, cap, pos,
                   "%s{\"frame\":%u,\"ra\":\"0x%08X\",\"cmd\":\"0x%08X\",\"RT\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],"
                   "\"TR\":[%d,%d,%d],\"H\":%u,\"V0\":[%d,%d,%d],\"V1\":[%d,%d,%d],\"V2\":[%d,%d,%d],\"S0\":[%d,%d],"
                   "\"S1\":[%d,%d],\"S2\":[%d,%d],\"SZ\":[%u,%u,%u],\"FLAG\":\"0x%08X\"}",
                   first ? "" : ",", r.frame, r.caller_ra, r.cmd, r.RT[0], r.RT[1], r.RT[2], r.RT[3], r.RT[4],
                   r.RT[5], r.RT[6], r.RT[7], r.RT[8], r.TR[0], r.TR[1], r.TR[2], (unsigned)r.H, r.V0[0], r.V0[1],
                   r.V0[2], r.V1[0], r.V1[1], r.V1[2], r.V2[0], r.V2[1], r.V2[2], lo_of(r.SXY0), hi_of(r.SXY0),
                   lo_of(r.SXY1), hi_of(r.SXY1), lo_of(r.SXY2), hi_of(r.SXY2), (unsigned)r.SZ1, (unsigned)r.SZ2,
                   (unsigned)r.SZ3, r.FLAG);
}

bool write_intpl(char* out, int cap, int* pos, const GteIntplRec& r, bool first) {
    return appendf(out, cap, pos,
                   "%s{\"seq\":%u,\"frame\":%u,\"ra\":\"0x%08X\",\"ir0\":%d,\"in\":[%d,%d,%d],\"fc\":[%d,%d,%d],"
                   "\"mac\":[%d,%d,%d],\"out\":[%d,%d,%d],\"flag\":\"0x%08X\"}",
                   first ? "" : ",", r.seq, r.frame, r.caller_ra, r.ir0, r.in1, r.in2, r.in3, r.fc[0], r.fc[1],
                   r.fc[2], r.mac[0], r.mac[1], r.mac[2], r.out1, r.out2, r.out3, r.flag);
}

bool write_fstat(char* out, int cap, int* pos, const GteFStat& r, bool first) {
    return appendf(out, cap, pos,
                   "%s{\"frame\":%u,\"nproj\":%u,\"nsat\":%u,\"nflat\":%u,\"nintpl\":%u,\"nintpl_tiny\":%u}",
                   first ? "" : ",", r.frame, r.nproj, r.nsat, r.nflat, r.nintpl, r.nintpl_tiny);
}

// Shared walk of the projection and INTPL rings. The records listed are the
// same in either order: walking back from the newest, past `offset` matching
// records, as many as max_count and the text's room allow (a record starts
// only while `reserve` bytes are left); newest_first 0 lists those oldest
// first.
template <typename Rec, typename Writer>
int dump_ring(const Rec* ring, uint64_t seq, uint64_t cap, char* out, int outsz, int max_count, int newest_first,
              long frame_filter, int offset, int reserve, Writer write) {
    if (!out || outsz <= 0) return 0;
    out[0] = 0;
    if (outsz < 64 || !ring || seq == 0 || max_count <= 0) return 0;
    // Until the ring has wrapped, only seq slots are filled. With seq 10 and a cap of 8, the walk
    // covers records 9 down to 2, and record 9 sits in slot 1.
    const uint64_t avail = seq < cap ? seq : cap;
    std::vector<uint64_t> picked;
    // Scratch for measuring. A record whose text does not fit here ends the walk, just like one
    // that does not fit in out.
    char one[1024];
    int pos = 0, skipped = 0;
    for (uint64_t k = 0; k < avail; k++) {
        const uint64_t s = seq - 1 - k;
        const Rec& r = ring[s & (cap - 1)];
        // A negative filter accepts every frame. The test comes before the offset count, so offset
        // skips matching records only.
        if (frame_filter >= 0 && (long)r.frame != frame_filter) continue;
        if (skipped < offset) {
            skipped++;
            continue;
        }
        if ((int)picked.size() >= max_count || outsz - pos < reserve) break;
        int len = 0;
        // Measures the record without touching out. The >= keeps one byte for the terminator.
        if (!write(one, (int)sizeof one, &len, r, picked.empty()) || len >= outsz - pos) break;
        pos += len;
        picked.push_back(s);
    }
    const int n = (int)picked.size();
    // Second pass, now writing to out. Reversing the order moves the missing comma to another
    // record but leaves the total length as measured: n records and n - 1 commas either way.
    pos = 0;
    for (int i = 0; i < n; i++) {
        const uint64_t s = picked[(size_t)(newest_first ? i : n - 1 - i)];
        if (!write(out, outsz, &pos, ring[s & (cap - 1)], i == 0)) return i;  // cannot happen: the lengths were measured
    }
    return n;
}

}  // namespace

// ---- the steps inside the commands ----
namespace Brevian::GTE::hooks {

// Scales the projected x for the display and returns it. A vertex is either squashed or marked as
// a dome candidate; a candidate is widened only if the dome step is on and the vertex is far.
// Native 4:3 presentation disables both scalings, yet the probe at the end still runs. In the
// sandbox the result is the same and only the bookkeeping is left out.
int64_t ws_project_x(int64_t x, uint32_t sz3) {
    // Quick way out when squash, dome expansion, sites and probe are all idle, which also saves
    // the observer call.
    if (s_ws_xnum == s_ws_xden && !s_ws_dome_on && !s_dome_probe_on && !s_ws_dome_call_sites_n) return x;
    const bool native43 = g_gte_observers.ws_present_native_43 && g_gte_observers.ws_present_native_43() != 0;
    const bool squash = s_ws_xnum != s_ws_xden && !native43;
    bool sampled = false;
    bool dome = false;
    // A listed call site escapes the squash at any depth and even without suppression; the
    // widening below still needs a far vertex.
    if (at_dome_site()) {
        dome = true;
    } else if (squash && s_ws_suppress) {
        if (!g_sandbox) sz_sample(sz3);
        sampled = true;
        if ((int32_t)sz3 < s_ws_far_threshold) {
            // For a 16:9 display the ratio is 3/4, so x 400 becomes 300 and returns to 400 when
            // the picture is stretched. The multiplication comes first to keep the fraction until
            // the division.
            x = x * s_ws_xnum / s_ws_xden;
        } else {
            if (!g_sandbox) s_ws_sz_far++;
            dome = true;
        }
    } else if (squash) {
        x = x * s_ws_xnum / s_ws_xden;
    } else {
        dome = true;
    }
    // Widens backgrounds drawn at 4:3 size: with 4/3 for a 16:9 display, x 300 becomes 400. The
    // sampled flag keeps a vertex already counted in the suppress branch from being counted twice.
    if (dome && s_ws_dome_on && s_ws_dome_num != s_ws_dome_den && !native43) {
        if (!g_sandbox && !sampled) sz_sample(sz3);
        if ((int32_t)sz3 >= s_ws_far_threshold) {
            x = x * s_ws_dome_num / s_ws_dome_den;
            if (!g_sandbox && !sampled) s_ws_sz_far++;
        }
    }
    if (!g_sandbox && s_dome_probe_on && (int32_t)sz3 >= s_dome_probe_thr) dome_probe_note(sz3);
    return x;
}

// Stores the precise position behind an integer screen vertex for gte_geometry_correction_lookup.
// Speculative and sandboxed projections stay out, as their vertices may never be drawn.
void geom_record(int32_t sx2, int32_t sy2, int64_t x, int64_t y) {
    if (!s_geom_cache || !s_geom_enabled || g_speculative_depth || g_sandbox) return;
    // Leaves out the outermost values -1024 and 1023. The GTE clamps screen coordinates to them,
    // so unrelated positions would collect there.
    if (sx2 < -1023 || sx2 > 1022 || sy2 < -1023 || sy2 > 1022) return;
    GeomVertex& v = s_geom_cache[(size_t)(sy2 + 1024) * 2048u + (size_t)(sx2 + 1024)];
    const int32_t x16 = (int32_t)x, y16 = (int32_t)y;
    // The first vertex on this pixel in the current generation replaces the stale slot whole,
    // which also clears the ambiguous mark. A repeat with identical coordinates changes nothing.
    if (v.generation != s_geom_generation) {
        v = GeomVertex{x16, y16, s_geom_generation, 0};
    } else if (v.x16 != x16 || v.y16 != y16) {
        // Two positions now share the pixel and nothing tells which one a later lookup means, so
        // neither is handed out.
        v.ambiguous = 1;
    }
}

// Empties the cache in one step: the slots stay as they are, but their stamps no longer match.
void geom_generation_advance() {
    if (s_geom_generation == 0xFFFFFFFFu) {
        // Before the counter restarts at 1 the slots are zeroed, otherwise stamps left from the
        // earlier count would match again.
        if (s_geom_cache) std::memset(static_cast<void*>(s_geom_cache), 0, kGeomSlots * sizeof(GeomVertex));
        s_geom_generation = 1;
    } else {
        s_geom_generation++;
    }
}

// Runs after NCLIP has put its result in MAC0. It remembers that value and, if possible, the sign
// worked out from the precise vertices, for gte_nclip_precise_bltz.
void nclip_note(const GTEState* g) {
    s_nclip_last_native = g->MAC0;
    // Cleared before any early return, so that a verdict from an earlier triangle cannot be taken
    // for this one.
    s_nclip_last_precise_valid = false;
    s_nclip_last_precise_sign = 0;
    if (g_sandbox || g_speculative_depth || !g_gte_observers.ws_precise_nclip_enabled ||
        !g_gte_observers.ws_precise_nclip_enabled())
        return;
    int32_t x[3], y[3];
    for (uint32_t i = 0; i < 3; i++) {
        // All three vertices must have a precise position that matches the packed word; a single
        // miss drops the triangle back to the native sign.
        if (!pgxp_get_gte_sxy_checked(i, (uint32_t)g->SXY[i], 1, &x[i], &y[i])) {
            s_nclip_fallbacks++;
            return;
        }
    }
    s_nclip_precise_hits++;
    // Twice the signed area, formed like NCLIP itself. Points (0,0), (2,0), (0,2) give 2*2 - 0*0 =
    // 4, so the sign is 1. The differences are widened first because two 32-bit coordinates can
    // lie further apart than 32 bits hold.
    const int64_t cross =
        (int64_t)(x[1] - (int64_t)x[0]) * (y[2] - (int64_t)y[0]) - (int64_t)(y[1] - (int64_t)y[0]) * (x[2] - (int64_t)x[0]);
    s_nclip_last_precise_sign = cross > 0 ? 1 : cross < 0 ? -1 : 0;
    s_nclip_last_precise_valid = true;
    // Also counts a native result of exactly 0 where the precise area is not 0, the usual fate of
    // tiny triangles after rounding.
    if ((cross > 0 && g->MAC0 <= 0) || (cross < 0 && g->MAC0 >= 0)) s_nclip_disagreements++;
}

// Copies the registers after a projection into the ring, updates the frame's counters, and keeps a
// second copy in the latch ring when the last vertex lies on an edge value.
void record_rtp(const GTEState* g, uint32_t cmd) {
    GteRtpRec r;
    r.seq = (uint32_t)s_gte_rtp_seq;
    r.frame = frame_now();
    r.caller_ra = g_caller_ra;
    r.cmd = cmd;
    for (int i = 0; i < 3; i++) {
        r.V0[i] = g->V0[i];
        r.V1[i] = g->V1[i];
        r.V2[i] = g->V2[i];
        r.TR[i] = g->TR[i];
    }
    std::memcpy(r.RT, g->RT, sizeof r.RT);
    r.H = g->H;
    r.OFX = g->OFX;
    r.OFY = g->OFY;
    r.SXY0 = g->SXY[0];
    r.SXY1 = g->SXY[1];
    r.SXY2 = g->SXY[2];
    r.SZ1 = g->SZ[1];
    r.SZ2 = g->SZ[2];
    r.SZ3 = g->SZ[3];
    r.FLAG = g->FLAG;
    // The sequence advances only when the record is stored, so the dumps never reach a slot that
    // was not written.
    if (ensure_ring(s_gte_rtp_ring, kRtpCap)) s_gte_rtp_ring[s_gte_rtp_seq++ & (kRtpCap - 1)] = r;

    GteFStat& f = fstat_current();
    f.nproj++;
    const int32_t sx0 = lo_of(g->SXY[0]), sy0 = hi_of(g->SXY[0]);
    const int32_t sx1 = lo_of(g->SXY[1]), sy1 = hi_of(g->SXY[1]);
    const int32_t sx2 = lo_of(g->SXY[2]), sy2 = hi_of(g->SXY[2]);
    auto edge = [](int32_t v) { return v == -1024 || v == -1023 || v == 1023; };
    // Tests the newest vertex, SXY[2], alone; the two older ones do not count here.
    const bool sat = edge(sx2) || edge(sy2);
    if (sat) f.nsat++;
    // Equal products mean the three points lie on one line, coincident points included: (0,0),
    // (1,1), (2,2) give -1*2 and 1*-2. The unsigned arithmetic wraps where a signed product could
    // overflow.
    if ((uint32_t)(sy0 - sy1) * (uint32_t)(sx2 - sx0) == (uint32_t)(sx1 - sx0) * (uint32_t)(sy0 - sy2)) f.nflat++;
    // A ring of its own lets these rarer records outlive the main ring's turnover.
    if (sat && ensure_ring(s_gte_latch, kLatchCap)) s_gte_latch[s_gte_latch_seq++ & (kLatchCap - 1)] = r;
}

// The inputs come as in[0] for IR0 and in[1] to in[3] for the vector, captured by the caller
// beforehand, since the command overwrites IR1 to IR3 and only its results can be read from g.
void record_intpl(const GTEState* g, const int16_t in[4]) {
    GteIntplRec r;
    r.seq = (uint32_t)s_gte_intpl_seq;
    r.frame = frame_now();
    r.caller_ra = g_caller_ra;
    r.ir0 = in[0];
    r.in1 = in[1];
    r.in2 = in[2];
    r.in3 = in[3];
    for (int i = 0; i < 3; i++) {
        r.fc[i] = g->FC[i];
        // MAC is indexed by register number, so entries 1 to 3 belong to the three components and
        // MAC0 is skipped.
        r.mac[i] = g->MAC[i + 1];
    }
    r.out1 = g->IR1;
    r.out2 = g->IR2;
    r.out3 = g->IR3;
    r.flag = g->FLAG;
    if (ensure_ring(s_gte_intpl_ring, kIntplCap)) s_gte_intpl_ring[s_gte_intpl_seq++ & (kIntplCap - 1)] = r;

    GteFStat& f = fstat_current();
    f.nintpl++;
    auto small = [](int32_t v) { return v >= -47 && v <= 47; };
    const bool outs_small = small(r.out1) && small(r.out2) && small(r.out3);
    const bool ins_large = !small(r.in1) || !small(r.in2) || !small(r.in3) || !small(r.fc[0]) || !small(r.fc[1]) ||
                           !small(r.fc[2]);
    // Counts results that stayed within 47 of zero on all three components although some input or
    // far colour component lay outside that range.
    if (outs_small && ins_large) f.nintpl_tiny++;
}

}  // namespace Brevian::GTE::hooks

// ---- widescreen interface ----
namespace {
// a/b in lowest terms, each at most 65535 so that a coordinate times either
// stays far inside 64 bits; a ratio of larger terms is rounded to the
// nearest one that fits (no display aspect needs more).
void set_ratio(int64_t a, int64_t b, int32_t* num, int32_t* den) {
    // Euclid's algorithm; x ends as the greatest common divisor. For 36 and 48 that is 12, which
    // leaves 3/4.
    int64_t x = a, y = b;
    while (y) {
        const int64_t t = x % y;
        x = y;
        y = t;
    }
    a /= x;
    b /= x;
    while (a > 65535 || b > 65535) {
        // Rounding up keeps a term of 1 at 1, so the denominator can never fall to 0.
        a = (a + 1) >> 1;
        b = (b + 1) >> 1;
    }
    *num = (int32_t)a;
    *den = (int32_t)b;
}
}  // namespace

// The squash is 4/3 divided by the display aspect: 16:9 gives 36/48, or 3/4, and 4:3 gives 1/1,
// which turns it off. An aspect narrower than 4:3 gives a factor above one. Zero or negative terms
// reset it to 1/1.
extern "C" void gte_set_display_aspect(int num, int den) {
    if (num > 0 && den > 0) {
        set_ratio(4 * (int64_t)den, 3 * (int64_t)num, &s_ws_xnum, &s_ws_xden);
    } else {
        s_ws_xnum = s_ws_xden = 1;
    }
}

extern "C" void gte_ws_set_suppress(int on) { s_ws_suppress = on; }
extern "C" void gte_ws_set_far_threshold(int t) { s_ws_far_threshold = t; }
extern "C" int gte_ws_get_far_threshold(void) { return s_ws_far_threshold; }

// Reading also resets, so each call reports the samples since the previous one. Pointers may be
// null, but the reset happens regardless.
extern "C" void gte_ws_get_sz_stats(int* mn, int* mx, uint32_t* n, uint32_t* far_n) {
    // Without samples the minimum is still INT_MAX and is reported as 0.
    if (mn) *mn = s_ws_sz_n ? s_ws_sz_min : 0;
    if (mx) *mx = s_ws_sz_max;
    if (n) *n = s_ws_sz_n;
    if (far_n) *far_n = s_ws_sz_far;
    s_ws_sz_min = INT_MAX;
    s_ws_sz_max = 0;
    s_ws_sz_n = s_ws_sz_far = 0;
}

// The dome factor is the inverse of the squash, 4/3 for 16:9, and applies only to displays wider
// than 4:3. Any other aspect stores 1/1, which keeps the step idle whatever the switch says.
extern "C" void gte_ws_set_dome_expand(int on, int aspect_num, int aspect_den) {
    s_ws_dome_on = on;
    if (aspect_num > 0 && aspect_den > 0 && 4 * (int64_t)aspect_den < 3 * (int64_t)aspect_num) {
        set_ratio(3 * (int64_t)aspect_num, 4 * (int64_t)aspect_den, &s_ws_dome_num, &s_ws_dome_den);
    } else {
        s_ws_dome_num = s_ws_dome_den = 1;
    }
}

// Replaces the whole list. Entries past 32 are dropped; a null list or a negative count clears it.
// Pass addresses of call instructions, as at_dome_site subtracts the 8 bytes from the return
// address itself.
extern "C" void gte_ws_configure_dome_sites(const uint32_t* sites, int count) {
    int n = count < 0 ? 0 : count > 32 ? 32 : count;
    if (!sites) n = 0;
    for (int i = 0; i < n; i++) s_ws_dome_call_sites[i] = sites[i] & 0x1FFFFFFFu;
    s_ws_dome_call_sites_n = n;
}

// Switching on starts a fresh count; switching off leaves the table readable for
// gte_dome_probe_dump. A threshold of 0 or less keeps the current one.
extern "C" void gte_dome_probe(int on, int thr) {
    s_dome_probe_on = on;
    if (thr > 0) s_dome_probe_thr = thr;
    if (on) std::memset(s_dome_probe, 0, sizeof s_dome_probe);
}

// Fills the arrays in the order the callers were first seen and returns how many entries were
// written; each array needs room for cap, or may be null.
extern "C" int gte_dome_probe_dump(uint32_t* funcs, uint32_t* counts, int32_t* maxsz, int cap) {
    int n = 0;
    for (const DomeProbeSlot& s : s_dome_probe) {
        if (n >= cap) break;
        if (!s.count) continue;
        if (funcs) funcs[n] = s.function;
        if (counts) counts[n] = s.count;
        if (maxsz) maxsz[n] = s.max_sz;
        n++;
    }
    return n;
}

// ---- geometry correction and precision ----
extern "C" void gte_geometry_correction_set(int enabled) {
    s_geom_enabled = enabled ? 1 : 0;
    s_geom_lookups = s_geom_hits = s_geom_miss_unrec = s_geom_miss_ambig = 0;
    // The cache is kept when correction is switched off and used again on the next switch on, so
    // it is allocated at most once.
    if (s_geom_enabled && !s_geom_cache) {
        // Zeroed pages stay uncommitted until a vertex lands on them.
        s_geom_cache = static_cast<GeomVertex*>(std::calloc(kGeomSlots, sizeof(GeomVertex)));
        if (!s_geom_cache) {
            std::fprintf(stderr, PSX_LOG_HOST "geometry correction off: no memory for its 64 MiB cache\n");
            s_geom_enabled = 0;
        }
    }
    // Advances on each call, whichever way the switch goes, so positions recorded before it cannot
    // be looked up afterwards.
    hooks::geom_generation_advance();
    if (g_gte_observers.pgxp_rederive) g_gte_observers.pgxp_rederive();
}

extern "C" int gte_geometry_correction_enabled(void) { return s_geom_enabled; }
extern "C" uint32_t gte_geometry_correction_hits(void) { return s_geom_hits; }

extern "C" void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrecorded,
                                              uint32_t* miss_ambiguous) {
    if (lookups) *lookups = s_geom_lookups;
    if (hits) *hits = s_geom_hits;
    if (miss_unrecorded) *miss_unrecorded = s_geom_miss_unrec;
    if (miss_ambiguous) *miss_ambiguous = s_geom_miss_ambig;
}

// Returns 1 with the precise position of a packed vertex, or 0 with the outputs untouched. Calls
// refused by the first two tests are not counted; from there on each lookup ends as exactly one
// hit, unrecorded miss or ambiguous miss.
extern "C" int gte_geometry_correction_lookup(uint32_t packed, int32_t* x16, int32_t* y16) {
    if (!s_geom_cache || !s_geom_enabled || g_speculative_depth) return 0;
    const int32_t x = (int16_t)(packed & 0xFFFFu), y = (int16_t)(packed >> 16);
    if (x < -1024 || x > 1023 || y < -1024 || y > 1023) return 0;
    s_geom_lookups++;
    const GeomVertex& v = s_geom_cache[(size_t)(y + 1024) * 2048u + (size_t)(x + 1024)];
    // Checked before the ambiguous mark, which belongs to the generation stamped in the slot.
    if (v.generation != s_geom_generation) {
        s_geom_miss_unrec++;
        return 0;
    }
    if (v.ambiguous) {
        s_geom_miss_ambig++;
        return 0;
    }
    if (x16) *x16 = v.x16;
    if (y16) *y16 = v.y16;
    s_geom_hits++;
    return 1;
}

extern "C" void gte_precision_tracking_set(int enabled) { pgxp_set_enabled(enabled); }

extern "C" void gte_precision_store_word(uint32_t addr, uint32_t reg) {
    // GTE data registers 12 to 15 are the screen coordinate FIFO, SXY0 to SXY2 and SXYP; stores of
    // other registers carry no vertex.
    if (reg >= 12 && reg <= 15 && !g_sandbox) pgxp_store_gte_reg(addr, reg);
}

extern "C" void gte_precision_invalidate_word(uint32_t) {}

extern "C" int gte_precision_load_word(uint32_t addr, uint32_t packed, int32_t* x16, int32_t* y16, uint16_t* z) {
    if (g_speculative_depth) return 0;
    return pgxp_load_precise_word(addr, packed, x16, y16, z);
}

// Drops precise positions when memory no longer follows from what was tracked. During speculation
// the geometry generation waits for the outermost end.
extern "C" void gte_precision_timeline_invalidate(void) {
    pgxp_invalidate_all();
    if (g_speculative_depth) s_speculative_timeline_invalidated = true;
    else hooks::geom_generation_advance();
}

// Sections nest. Only the outermost begin clears the pending mark, so an invalidation in an outer
// section survives inner ones; each begin also takes its own pgxp suppression.
extern "C" void gte_precision_speculative_begin(void) {
    if (g_speculative_depth == 0) s_speculative_timeline_invalidated = false;
    g_speculative_depth++;
    pgxp_suppress_begin();
}

extern "C" void gte_precision_speculative_end(void) {
    // An end without a begin is ignored, which keeps the unsigned depth from wrapping and the pgxp
    // calls paired.
    if (g_speculative_depth == 0) return;
    pgxp_suppress_end();
    g_speculative_depth--;
    if (g_speculative_depth == 0 && s_speculative_timeline_invalidated) {
        hooks::geom_generation_advance();
        s_speculative_timeline_invalidated = false;
    }
}

// Answers whether a branch on negative MAC0 is taken. The precise sign counts only if the value
// tested equals the one the last NCLIP left; otherwise the native sign decides. With a native 0
// and a precise sign of -1 the branch is taken.
extern "C" int gte_nclip_precise_bltz(int32_t native_mac0) {
    if (s_nclip_last_precise_valid && native_mac0 == s_nclip_last_native) return s_nclip_last_precise_sign < 0;
    return native_mac0 < 0;
}

extern "C" void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
    if (hits) *hits = s_nclip_precise_hits;
    if (fallbacks) *fallbacks = s_nclip_fallbacks;
    if (disagreements) *disagreements = s_nclip_disagreements;
}

// ---- replay sandbox ----
extern "C" int gte_replay_side_effects_begin(void) {
    // The sandbox does not nest. Only a caller that got 1 may call the end, since an end after a 0
    // would close the outer section.
    if (g_sandbox) return 0;
    // Kept so that a replay may set its own caller address; the end puts this one back.
    s_gte_replay_saved_caller_ra = g_caller_ra;
    g_sandbox = true;
    pgxp_suppress_begin();
    return 1;
}

extern "C" void gte_replay_side_effects_end(void) {
    if (!g_sandbox) return;
    pgxp_suppress_end();
    g_caller_ra = s_gte_replay_saved_caller_ra;
    g_sandbox = false;
}

// ---- diagnostics ----
extern "C" uint64_t gte_rtp_ring_total(void) { return s_gte_rtp_seq; }
extern "C" uint64_t gte_latch_total(void) { return s_gte_latch_seq; }
extern "C" uint64_t gte_intpl_ring_total(void) { return s_gte_intpl_seq; }

extern "C" int gte_rtp_ring_dump_json(char* out, int outsz, int max_count, int newest_first, long frame_filter) {
    return dump_ring(s_gte_rtp_ring, s_gte_rtp_seq, kRtpCap, out, outsz, max_count, newest_first, frame_filter, 0,
                     700, write_rtp);
}

// The offset pages backwards: it skips that many matching records from the newest before listing
// starts, in either order.
extern "C" int gte_intpl_ring_dump_json(char* out, int outsz, int max_count, int newest_first, long frame_filter,
                                        int offset) {
    return dump_ring(s_gte_intpl_ring, s_gte_intpl_seq, kIntplCap, out, outsz, max_count, newest_first, frame_filter,
                     offset, 400, write_intpl);
}

// Lists newest first, over all frames.
extern "C" int gte_latch_dump_json(char* out, int outsz, int max_count) {
    return dump_ring(s_gte_latch, s_gte_latch_seq, kLatchCap, out, outsz, max_count, 1, -1, 0, 700, write_latch);
}

// Lists frames newest first and returns how many were written. The current entry is listed even
// without projections; older entries without any are passed over.
extern "C" int gte_fstat_dump_json(char* out, int outsz, int max_frames) {
    if (!out || outsz <= 0) return 0;
    out[0] = 0;
    if (outsz < 96 || max_frames < 1 || !s_gte_fstat_any) return 0;
    int pos = 0, written = 0;
    if (!write_fstat(out, outsz, &pos, s_gte_fstat[s_gte_fstat_head], true)) return 0;
    written = 1;
    for (int back = 1; back < kFStatCap && written < max_frames; back++) {
        // Adding the capacity keeps the index from going negative: head 2 and back 5 give 509.
        // Entries not yet used have nproj 0 and are skipped by the next test.
        const GteFStat& f = s_gte_fstat[(s_gte_fstat_head - back + kFStatCap) % kFStatCap];
        if (!f.nproj) continue;
        if (outsz - pos < 96) break;
        if (!write_fstat(out, outsz, &pos, f, false)) break;
        written++;
    }
    return written;
}
