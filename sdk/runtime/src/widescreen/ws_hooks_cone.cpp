// The aspect cone: a game's view-cone visibility test (the cosine between
// the view direction and the object against a threshold) answered against a
// cone widened to the presented aspect, with a guard band, per-object
// hysteresis and a guard against overfilling the game's render queues.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "brevian/core/psx_debug_state.h"
#include "brevian/widescreen/psx_ws_hooks.h"
#include "ws_hooks_internal.h"

using namespace ws_hooks;

namespace {

constexpr int kMaxSites = 64;
// A power of two, since state_slot wraps its probes with kStates - 1.
constexpr int kStates = 512;

// One patched test in the game. The *_reg fields are indices into the guest registers from which
// psx_ws_aspect_cone_site reads the object and its coordinates; cosine_threshold is in units of
// 1/1024.
struct WsAspectConeSite {
    uint32_t address, expected, cosine_threshold;
    uint32_t object_reg, x_reg, z_reg, y_reg, queue_guard;
    WsAspectConeCounters c;
};
WsAspectConeSite ws_aspect_cone_sites[kMaxSites];
int ws_aspect_cone_n;

// The forward address points at three signed halfwords in the order x, z, y.
uint32_t ws_aspect_cone_forward_addr, ws_aspect_cone_object_type_offset;
uint32_t ws_aspect_cone_hysteresis_pixels, ws_aspect_cone_queue_reserve;
// Parallel arrays with one index per render queue. A zero count address or a zero capacity turns
// off the fullness check for that queue.
uint32_t ws_aspect_cone_queue_count_addrs[3], ws_aspect_cone_queue_capacities[3], ws_aspect_cone_queue_type_masks[3];

// Remembers per site and object whether the last answer was to keep it, which is what the
// hysteresis test relies on. Object 0 marks an empty slot.
struct WsAspectConeState {
    uint32_t site, object, last_seen_frame;
    uint8_t active;
};
WsAspectConeState ws_aspect_cone_state[kStates];
// Set while a wide margin is in use, so the return to 4:3 clears the states once and not on every
// call.
uint8_t ws_aspect_cone_wide_latched;
// Totals over all sites. Each counted call adds one to calls and one to exactly one outcome, so
// the outcomes sum to calls.
WsAspectConeCounters s_global;
uint32_t ws_aspect_cone_queue_highwater[3];

void clear_state() {
    std::memset(ws_aspect_cone_state, 0, sizeof ws_aspect_cone_state);
    ws_aspect_cone_wide_latched = 0;
}

WsAspectConeSite* find_site(uint32_t address) {
    const uint32_t p = address & kPhys;
    for (int i = 0; i < ws_aspect_cone_n; i++)
        if (ws_aspect_cone_sites[i].address == p) return &ws_aspect_cone_sites[i];
    return nullptr;
}

// Finds or creates the state for a site and object within eight neighbouring slots. The reference
// is valid until another call reuses the slot.
WsAspectConeState& state_slot(uint32_t site, uint32_t object, uint32_t now) {
    const uint32_t h = ((object >> 2) * 433u) ^ ((site >> 2) * 119u);
    // A state expires when unseen for 121 frames. The unsigned difference stays right when the
    // frame counter wraps, and object 0 is never live, so it gets a fresh inactive state each
    // time.
    auto live = [now](const WsAspectConeState& s) { return s.object != 0 && now - s.last_seen_frame < 121u; };
    // All eight slots are searched for a match before a free one is taken; stopping at the first
    // expired slot could create a duplicate of a state further on.
    for (uint32_t k = 0; k < 8; k++) {
        WsAspectConeState& s = ws_aspect_cone_state[(h + k) & (kStates - 1)];
        if (live(s) && s.site == site && s.object == object) {
            s.last_seen_frame = now;
            return s;
        }
    }
    WsAspectConeState* take = nullptr;
    for (uint32_t k = 0; k < 8 && !take; k++) {
        WsAspectConeState& s = ws_aspect_cone_state[(h + k) & (kStates - 1)];
        if (!live(s)) take = &s;
    }
    if (!take) {
        // All live: the one seen longest ago (the earlier slot on ties).
        take = &ws_aspect_cone_state[h & (kStates - 1)];
        for (uint32_t k = 1; k < 8; k++) {
            WsAspectConeState& s = ws_aspect_cone_state[(h + k) & (kStates - 1)];
            if (now - s.last_seen_frame > now - take->last_seen_frame) take = &s;
        }
    }
    *take = {site, object, now, 0};
    return *take;
}

// Counts an outcome in the global and the site's counters.
void count(WsAspectConeSite* s, uint64_t WsAspectConeCounters::*field) {
    s_global.*field += 1;
    s->c.*field += 1;
}

}  // namespace

namespace ws_hooks {

void cone_sites_into_filter(void (*add)(uint32_t)) {
    for (int i = 0; i < ws_aspect_cone_n; i++) add(ws_aspect_cone_sites[i].address);
}
int cone_site_count(void) { return ws_aspect_cone_n; }

// With null arrays and zero counts the setter itself clears sites, states, counters and high-water
// marks, so the two cannot drift apart.
void cone_reset(void) {
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
                           nullptr, nullptr, nullptr);
}

}  // namespace ws_hooks

extern "C" {

// Replaces the whole configuration. A null per-site array gives zeros, except that queue_guards
// defaults to on, and sites past 64 are dropped.
void gpu_ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* expected, const uint32_t* cosine_thresholds,
                            const uint32_t* object_regs, const uint32_t* x_regs, const uint32_t* z_regs,
                            const uint32_t* y_regs, const uint32_t* queue_guards, int nsites, uint32_t forward_addr,
                            uint32_t object_type_offset, uint32_t hysteresis_pixels, uint32_t queue_reserve,
                            const uint32_t* queue_count_addrs, const uint32_t* queue_capacities,
                            const uint32_t* queue_type_masks) {
    ws_aspect_cone_n = addresses ? std::clamp(nsites, 0, kMaxSites) : 0;
    std::memset(ws_aspect_cone_sites, 0, sizeof ws_aspect_cone_sites);
    for (int i = 0; i < ws_aspect_cone_n; i++) {
        WsAspectConeSite& s = ws_aspect_cone_sites[i];
        s.address = addresses[i] & kPhys;
        s.expected = expected ? expected[i] : 0u;
        // 1024 would be a cosine of 1 and a cone without width, so the cap stays just below it.
        // Zero makes the containment test fail every time.
        s.cosine_threshold = cosine_thresholds ? std::min(cosine_thresholds[i], 1023u) : 0u;
        s.object_reg = object_regs ? object_regs[i] & 31 : 0u;
        s.x_reg = x_regs ? x_regs[i] & 31 : 0u;
        s.z_reg = z_regs ? z_regs[i] & 31 : 0u;
        s.y_reg = y_regs ? y_regs[i] & 31 : 0u;
        s.queue_guard = queue_guards ? (queue_guards[i] != 0) : 1u;
    }
    ws_aspect_cone_forward_addr = forward_addr;
    ws_aspect_cone_object_type_offset = std::min(object_type_offset, 65535u);
    ws_aspect_cone_hysteresis_pixels = std::min(hysteresis_pixels, 256u);
    ws_aspect_cone_queue_reserve = std::min(queue_reserve, 256u);
    for (int q = 0; q < 3; q++) {
        ws_aspect_cone_queue_count_addrs[q] = queue_count_addrs ? queue_count_addrs[q] : 0u;
        ws_aspect_cone_queue_capacities[q] = queue_capacities ? std::min(queue_capacities[q], 32767u) : 0u;
        ws_aspect_cone_queue_type_masks[q] = queue_type_masks ? queue_type_masks[q] : 0u;
    }
    // Old states and counts belong to the previous sites, so they go before sites_changed
    // announces the new list.
    clear_state();
    s_global = {};
    std::memset(ws_aspect_cone_queue_highwater, 0, sizeof ws_aspect_cone_queue_highwater);
    sites_changed();
}

// Tests a point relative to the viewer against the view, where (fx, fz, fy) is a direction scaled
// by 4096. The horizontal limit grows with extent_pixels and the vertical one does not, so the
// tested shape is a pyramid and not a round cone.
int psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fx, int32_t fz, int32_t fy,
                                uint32_t threshold, int extent_pixels) {
    if (threshold == 0 || threshold >= 1024 || extent_pixels < 0) return 0;
    const double dx = x, dz = z, dy = y, ffx = fx, ffz = fz, ffy = fy;
    const double fh = std::hypot(ffx, ffz);
    // Looking straight up or down leaves no horizontal direction to split the offset by, and fh is
    // a divisor below.
    if (fh < 1.0) return 0;
    const double forward = (ffx * dx + ffz * dz + ffy * dy) / 4096.0;
    if (forward <= 0.0) return 0;
    const double c = threshold / 1024.0;
    // Turns the cosine into the tangent of the half angle: threshold 512 gives c = 0.5 and t =
    // 1.732, or 60 degrees.
    const double t = std::sqrt((1.0 - c * c) / (c * c));
    // The part of the offset at right angles to the view within its vertical plane. Its sign does
    // not matter, as the magnitude is compared.
    const double vertical = (ffy * ffz * dz + ffx * ffy * dx - fh * fh * dy) / (4096.0 * fh);
    if (std::fabs(vertical) > forward * t) return 0;
    const double horizontal = std::fabs((ffz * dx - dz * ffx) / fh);
    // 160 is half of a 320-pixel screen. An extent of 53 widens the limit by 213/160, so at
    // forward 1000 and t 1.732 it grows from 1732 to about 2306.
    return ((extent_pixels + 160) / 160.0) * forward * t >= horizontal ? 1 : 0;
}

// Answers 0 to keep the object and 1 to reject it. With a wide margin a vanilla 0 is passed
// through, so widening can add objects but never removes one the game would draw.
uint32_t psx_ws_aspect_cone_result(uint32_t site_address, uint32_t vanilla, uint32_t object, int32_t x, int32_t z,
                                   int32_t y) {
    WsAspectConeSite* s = find_site(site_address);
    if (!s) return vanilla;
    count(s, &WsAspectConeCounters::calls);
    const int m = psx_ws_x_margin();
    if (m <= 0) {
        count(s, &WsAspectConeCounters::identity_43);
        if (ws_aspect_cone_wide_latched) clear_state();
        return vanilla;
    }
    ws_aspect_cone_wide_latched = 1;
    for (int q = 0; q < 3; q++)
        if (ws_aspect_cone_queue_count_addrs[q])
            ws_aspect_cone_queue_highwater[q] =
                std::max<uint32_t>(ws_aspect_cone_queue_highwater[q], debug_read_guest_half(ws_aspect_cone_queue_count_addrs[q]));

    // The slot is fetched before the vanilla answer is looked at, so an object the game itself
    // keeps is marked active and has hysteresis when it leaves the original cone.
    WsAspectConeState& st = state_slot(s->address, object, (uint32_t)s_frame_count);
    if (vanilla == 0) {
        st.active = 1;
        count(s, &WsAspectConeCounters::vanilla_keep);
        return 0;
    }
    const int g = cull_guard_pixels();
    const uint32_t fa = ws_aspect_cone_forward_addr;
    const int32_t fx = (int16_t)debug_read_guest_half(fa), fz = (int16_t)debug_read_guest_half(fa + 2),
                  fy = (int16_t)debug_read_guest_half(fa + 4);
    const uint32_t t = s->cosine_threshold;
    // The margin less the guard is the first ring. With margin 53, guard 8 and hysteresis 16, the
    // three tests use 45, 53 and, for active objects, 69 pixels.
    if (psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, t, std::max(m - g, 0))) {
        st.active = 1;
        count(s, &WsAspectConeCounters::visible_keep);
        return 0;
    }
    const bool inside = psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, t, m) != 0;
    if (inside ||
        (st.active && psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, t, m + (int)ws_aspect_cone_hysteresis_pixels))) {
        // Objects in the first ring have already returned, so a crowded queue costs those in the
        // guard band or kept by hysteresis.
        if (s->queue_guard) {
            // Without an object no type can be read, so the queue is treated as full.
            bool full = object == 0;
            if (!full) {
                const uint32_t type = debug_read_guest_byte(object + ws_aspect_cone_object_type_offset);
                // The masks have 32 bits, so a larger type belongs to no queue and must not reach
                // the shift. The first queue whose mask holds the type decides.
                for (int q = 0; q < 3 && type <= 31; q++) {
                    if (!(ws_aspect_cone_queue_type_masks[q] & (1u << type))) continue;
                    const uint32_t cap = ws_aspect_cone_queue_capacities[q], ca = ws_aspect_cone_queue_count_addrs[q];
                    if (cap && ca) {
                        // Capacity 100 with reserve 10 counts as full from 90 entries. A reserve
                        // as large as the capacity gives limit 0, which rejects every time.
                        const int64_t limit = std::max<int64_t>((int64_t)cap - ws_aspect_cone_queue_reserve, 0);
                        full = debug_read_guest_half(ca) >= limit;
                    }
                    break;
                }
            }
            if (full) {
                // Dropping the active mark means the object must come back inside the margin
                // before hysteresis applies to it again.
                st.active = 0;
                count(s, &WsAspectConeCounters::queue_reject);
                return 1;
            }
        }
        st.active = 1;
        count(s, inside ? &WsAspectConeCounters::guard_keep : &WsAspectConeCounters::hysteresis_keep);
        return 0;
    }
    st.active = 0;
    count(s, &WsAspectConeCounters::outside_reject);
    return 1;
}

// Returns 1 when pc is a configured site. A nonzero instr must also equal the expected word, so
// other code loaded at the same address is left alone; without cpu or out it is a plain query with
// no counting.
int psx_ws_aspect_cone_site(CPUState* cpu, uint32_t pc, uint32_t instr, uint32_t vanilla, uint32_t* out) {
    const uint32_t p = pc & kPhys;
    for (int i = 0; i < ws_aspect_cone_n; i++) {
        const WsAspectConeSite& s = ws_aspect_cone_sites[i];
        if (s.address != p || (instr && s.expected != instr)) continue;
        if (out && cpu) {
            const uint32_t* r = cpu->gpr;
            *out = psx_ws_aspect_cone_result(p, vanilla, r[s.object_reg], (int16_t)r[s.x_reg], (int16_t)r[s.z_reg],
                                             (int16_t)r[s.y_reg]);
        }
        return 1;
    }
    return 0;
}

void psx_ws_aspect_cone_counters(WsAspectConeCounters* out, uint32_t highwater[3]) {
    if (out) *out = s_global;
    if (highwater) std::memcpy(highwater, ws_aspect_cone_queue_highwater, sizeof ws_aspect_cone_queue_highwater);
}

// Addresses are stored masked, so bit 31 is set again to report the usual cached-segment form.
int gpu_ws_get_aspect_cone_site_debug(uint32_t address, GpuWsAspectConeSiteDebug* out) {
    const WsAspectConeSite* s = find_site(address);
    if (!s || !out) return 0;
    *out = {s->address | 0x80000000u, s->expected, s->cosine_threshold, s->object_reg, s->x_reg, s->z_reg,
            s->y_reg, s->queue_guard, s->c};
    return 1;
}

// Gathers margins, cone totals and angle counters into one snapshot; it resets nothing, so
// repeated calls keep accumulating figures.
void ws_hooks_fill_debug(GpuWsDebug* out) {
    if (!out) return;
    out->x_margin = psx_ws_x_margin();
    out->activation_margin = psx_ws_activation_margin();
    const WsAspectConeCounters& g = s_global;
    out->aspect_cone_calls = g.calls;
    out->aspect_cone_43_identity = g.identity_43;
    out->aspect_cone_vanilla_keep = g.vanilla_keep;
    out->aspect_cone_visible_keep = g.visible_keep;
    out->aspect_cone_guard_keep = g.guard_keep;
    out->aspect_cone_hysteresis_keep = g.hysteresis_keep;
    out->aspect_cone_outside_reject = g.outside_reject;
    out->aspect_cone_queue_reject = g.queue_reject;
    std::memcpy(out->aspect_cone_queue_highwater, ws_aspect_cone_queue_highwater,
                sizeof out->aspect_cone_queue_highwater);
    psx_ws_angle_counters(&out->angle_calls, &out->angle_43_identity, &out->angle_max_vanilla,
                          &out->angle_max_widened);
}

int psx_ws_aspect_cone_site_counters(uint32_t address, WsAspectConeCounters* out) {
    const WsAspectConeSite* s = find_site(address);
    if (!s || !out) return 0;
    *out = s->c;
    return 1;
}

}  // extern "C"
