// CD-ROM speed control: the speed divisor and instant mode, the delay rule
// and where it applies, consumer waits that keep an accelerated disc from
// outrunning the guest, warm routes, burst statistics and load state, and
// the post-load boost.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cdrom_internal.h"
#include "brevian/common/psx_common.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/cdrom/cdrom.h"
#include "brevian/core/psx_dma.h"

namespace cdr {

// Cycles an accelerated read has been held back for a slow guest. consumer_wait adds to it and
// stops holding once it reaches one sector time at the drive's own speed.
int accel_block_accum;
uint64_t accel_consumer_waits, accel_consumer_wait_cycles;
int savestate_cd_boost_vblanks;

namespace {

// CPU cycles in one 60 Hz frame (33,868,800 / 60). Divided by a rate in sectors per frame it gives
// a sector period: 564480 / 32 = 17640 cycles.
constexpr int kFrameCycles = 564480;
constexpr int kBoostCap = 4096;

// A known load sequence: a Setloc to arm_lba announces it, then lbas[0..count-1] must follow in
// order. rate is in sectors per frame.
struct CDROMWarmRoute {
    int arm_lba;
    int lbas[64];
    int count;
    int rate;
};

CDROMWarmRoute s_warm_routes[16];
int s_warm_routes_count;
uint8_t s_warm_route_configured;
int s_warm_route_enabled;
uint8_t s_warm_route_armed;
// -1 stands for no LBA; registration refuses a negative arm_lba, so it can't match a route.
int s_warm_route_armed_lba = -1;
uint8_t s_warm_route_active;
int s_warm_route_active_index = -1;
// Index into the active route's lbas of the entry expected next; it equals count once the whole
// list has been seen.
int s_warm_route_next;
int s_warm_route_last_lba = -1;
uint64_t s_warm_route_matches, s_warm_route_mismatches, s_warm_route_sectors, s_warm_route_consumer_waits,
    s_warm_route_consumer_wait_cycles;

// Ring indexed by s_burst_count & 127. The count itself keeps growing, so the newest record is at
// (s_burst_count - 1) & 127.
CdBurstRecord s_bursts[128];
uint32_t s_burst_count;

void reset_matching() {
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
    s_warm_route_active = 0;
    s_warm_route_active_index = -1;
    s_warm_route_next = 0;
    s_warm_route_last_lba = -1;
}

bool warm_active_valid() {
    return s_warm_route_active && s_warm_route_active_index >= 0 && s_warm_route_active_index < s_warm_routes_count;
}

// Sector period from the active route's own rate, with a floor of 500 cycles: rate 4096 gives 137,
// so 500 is used.
int warm_route_period() {
    const int rate = warm_active_valid() ? s_warm_routes[s_warm_route_active_index].rate : 32;
    const int p = kFrameCycles / std::max(rate, 1);
    return p < 501 ? 500 : p;
}

// Mode bits 0x40 (XA-ADPCM) and 0x08 (XA filter) mark streaming reads, which are paced by playback
// and must keep the drive's real timing.
bool speed_rule_applies() { return !xa_stream_active && (mode_reg & 0x48) == 0; }

// Narrower than speed_rule_applies: bit 0x20 (whole-sector reads) also rules it out, as does
// divisor 1, where nothing is accelerated.
bool accelerated_read_active() { return !xa_stream_active && (mode_reg & 0x68) == 0 && g_disc_speed_divisor != 1; }

// The guest still owes work on an earlier sector: a data-ready is waiting, or an interrupt is
// unacknowledged. A running CD-ROM DMA means it is already fetching data, so the flag alone
// doesn't count then.
bool guest_behind() { return pending_dataready || (irq_flag != 0 && !dma_cdrom_transfer_active()); }

int clamp_rate(int r) { return std::min(4096, std::max(1, r)); }

// Pulls deadlines in to at most kBoostCap cycles from now and never pushes one back. Needs no test
// for an unset irq_present_due, since 0 can't exceed t + kBoostCap.
void apply_delay_caps(bool log) {
    const uint64_t t = now();
    if (pending.pending && pending.due_cyc > t + kBoostCap) {
        if (log) {
            const uint64_t left = pending.due_cyc - t;
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", pending.cmd,
                         left > 2147483647ull ? 2147483647 : (int)left, kBoostCap);
        }
        pending.due_cyc = t + kBoostCap;
    }
    // The delay and its absolute deadline change together, or they would disagree about when the
    // next sector is due. XA streams keep their pacing.
    if (reading && !xa_stream_active && read_delay > kBoostCap) {
        if (log) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", read_delay, kBoostCap);
        read_delay = kBoostCap;
        timing_next_due = t + kBoostCap;
    }
    if (irq_present_due > t + kBoostCap) irq_present_due = t + kBoostCap;
}

bool post_load_probe_on() {
    const char* v = psx_env_text("PSX_POST_LOAD_PROBE");
    return v && v[0] == '1';
}

}  // namespace

// Divisor 0 is instant mode: d is ignored and the period comes from the per-frame rate. For d =
// 10000, divisor 4 gives 2500, while divisor 0 at rate 32 gives 17640. Results are held between
// 500 and the largest int.
int apply_speed(int64_t d) {
    int64_t r;
    if (g_disc_speed_divisor != 0)
        r = d / g_disc_speed_divisor;
    else
        r = kFrameCycles / clamp_rate(g_instant_max_per_frame);
    if (r < 501) r = 500;
    return (int)std::min<int64_t>(r, 0x7FFFFFFF);
}

int sector_delay_cycles() {
    const int base = (mode_reg & 0x80) ? kSectorDouble : kSectorSingle;
    if (!speed_rule_applies()) return base;
    // An active warm route overrides the divisor, even when that is 1. Mode bit 0x80 selects
    // double speed for the base.
    if (s_warm_route_active) return warm_route_period();
    return apply_speed(base);
}

// Same choice as sector_delay_cycles from the first-sector base. Under a warm route or in instant
// mode the base drops out, so the first sector comes as quickly as later ones.
int initial_read_delay_cycles() {
    const int base = (mode_reg & 0x80) ? kFirstDouble : kFirstSingle;
    if (!speed_rule_applies()) return base;
    if (s_warm_route_active) return warm_route_period();
    return apply_speed(base);
}

bool warm_route_wait_applies() { return s_warm_route_active && guest_behind(); }

// Returns true when the next sector should be held back, and books the cycles waited. A warm route
// waits as long as the guest is behind; an ordinary accelerated read waits only until about one
// unaccelerated sector time has built up, so a guest that never catches up can't stall it here.
bool consumer_wait(uint32_t cycles) {
    if (s_warm_route_active && guest_behind()) {
        s_warm_route_consumer_waits++;
        s_warm_route_consumer_wait_cycles += cycles;
        return true;
    }
    const int authentic = (mode_reg & 0x80) ? kSectorDouble : kSectorSingle;
    if (accelerated_read_active() && guest_behind() && accel_block_accum < authentic) {
        accel_block_accum = (int)std::min<int64_t>((int64_t)accel_block_accum + cycles, 0x7FFFFFFF);
        accel_consumer_waits++;
        accel_consumer_wait_cycles += cycles;
        return true;
    }
    return false;
}

// Follows the guest's Setlocs through idle, armed and active. With arm_lba 100 and lbas {200,
// 300}: 100 arms, 200 activates, 300 advances, a repeated 300 is ignored, and 400 ends the route
// as a mismatch.
void warm_route_on_setloc(int lba) {
    if (!s_warm_route_configured || !s_warm_route_enabled) return;
    for (int i = 0; i < s_warm_routes_count; i++) {
        // Checked before the active state, so an arming LBA restarts matching even in the middle
        // of a route, without counting a mismatch.
        if (s_warm_routes[i].arm_lba == lba) {
            s_warm_route_armed = 1;
            s_warm_route_armed_lba = lba;
            s_warm_route_active = 0;
            s_warm_route_active_index = -1;
            s_warm_route_next = 0;
            s_warm_route_last_lba = lba;
            return;
        }
    }
    if (s_warm_route_active) {
        if (lba == s_warm_route_last_lba) return;
        if (warm_active_valid()) {
            const CDROMWarmRoute& r = s_warm_routes[s_warm_route_active_index];
            // The bound also ends a finished route: with next equal to count, any new LBA falls
            // through to the reset.
            if (s_warm_route_next < r.count && r.lbas[s_warm_route_next] == lba) {
                s_warm_route_last_lba = lba;
                s_warm_route_next++;
                return;
            }
        }
        reset_matching();
        s_warm_route_mismatches++;
        return;
    }
    if (s_warm_route_armed) {
        // Routes may share an arm_lba and differ in their first entry; the first registered one
        // that fits both wins.
        for (int i = 0; i < s_warm_routes_count; i++) {
            const CDROMWarmRoute& r = s_warm_routes[i];
            if (r.arm_lba == s_warm_route_armed_lba && r.lbas[0] == lba) {
                s_warm_route_active = 1;
                s_warm_route_active_index = i;
                s_warm_route_next = 1;
                s_warm_route_last_lba = lba;
                s_warm_route_armed = 0;
                s_warm_route_armed_lba = -1;
                s_warm_route_matches++;
                return;
            }
        }
        s_warm_route_armed = 0;
        s_warm_route_armed_lba = -1;
        s_warm_route_mismatches++;
    }
}

void warm_routes_reset_all() {
    std::memset(s_warm_routes, 0, sizeof s_warm_routes);
    s_warm_routes_count = 0;
    s_warm_route_configured = 0;
    s_warm_route_enabled = 0;
    reset_matching();
    s_warm_route_matches = s_warm_route_mismatches = s_warm_route_sectors = 0;
    s_warm_route_consumer_waits = s_warm_route_consumer_wait_cycles = 0;
}

void burst_note_sector() {
    const uint32_t f = (uint32_t)s_frame_count;
    const uint64_t ms = psx_time_ns() / 1000000ull;
    CdBurstRecord* b;
    // A sector within 30 frames of the last one extends its burst: after an end at frame 1000,
    // frame 1030 joins and 1031 opens a new record.
    if (s_burst_count > 0 && s_bursts[(s_burst_count - 1) & 127].end_frame + 30u >= f) {
        b = &s_bursts[(s_burst_count - 1) & 127];
        b->sectors++;
    } else {
        b = &s_bursts[s_burst_count & 127];
        *b = CdBurstRecord{};
        b->start_frame = f;
        b->start_ms = ms;
        b->sectors = 1;
        s_burst_count++;
    }
    b->end_frame = f;
    b->end_ms = ms;
    const bool warm = warm_active_valid();
    // Rewritten for each sector, so a record shows the pacing of its last one. Divisor 0 is stored
    // under a warm route because the rate alone sets the period.
    b->rate = (uint32_t)(warm ? s_warm_routes[s_warm_route_active_index].rate : g_instant_max_per_frame);
    b->divisor = s_warm_route_active ? 0u : (uint32_t)g_disc_speed_divisor;
    if (s_warm_route_active) s_warm_route_sectors++;
}

}  // namespace cdr

using namespace cdr;

extern "C" void cdrom_set_speed(int divisor) { g_disc_speed_divisor = divisor; }
// Only stored here; it takes effect when cdrom_notify_game_started copies it over the current
// divisor.
extern "C" void cdrom_set_game_speed(int divisor) { g_game_divisor = divisor; }
extern "C" void cdrom_notify_game_started(void) { g_disc_speed_divisor = g_game_divisor; }
extern "C" void cdrom_set_instant_rate(int per_frame) { g_instant_max_per_frame = clamp_rate(per_frame); }
extern "C" int cdrom_get_instant_rate(void) { return g_instant_max_per_frame; }

// Copies the list, so the caller keeps ownership of lbas. Bad arguments or a full table are
// ignored silently. A successful call also re-enables routes that were switched off and drops any
// match in progress.
extern "C" void cdrom_register_warm_route(int arm_lba, const int* lbas, int count, int instant_max_per_frame) {
    if (s_warm_routes_count >= 16 || count < 1 || count > 64 || arm_lba < 0 || !lbas) return;
    CDROMWarmRoute& r = s_warm_routes[s_warm_routes_count++];
    r = CDROMWarmRoute{};
    r.arm_lba = arm_lba;
    std::memcpy(r.lbas, lbas, sizeof(int) * (size_t)count);
    r.count = count;
    r.rate = clamp_rate(instant_max_per_frame);
    s_warm_route_configured = 1;
    s_warm_route_enabled = 1;
    reset_matching();
}

extern "C" void cdrom_warm_route_set_enabled(int enabled) {
    s_warm_route_enabled = enabled != 0;
    if (!enabled) reset_matching();
}

// Writes the members without enclosing braces, for the caller to embed in an object. With no
// active route, the first registered one supplies the route fields. Output is cut to cap.
extern "C" void cdrom_warm_route_stats_json(char* out, int cap) {
    if (!out || cap <= 0) return;
    const CDROMWarmRoute* r = nullptr;
    if (warm_active_valid())
        r = &s_warm_routes[s_warm_route_active_index];
    else if (s_warm_routes_count > 0)
        r = &s_warm_routes[0];
    std::snprintf(out, (size_t)cap,
                  "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
                  "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,"
                  "\"mismatches\":%llu,\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
                  s_warm_route_configured ? 1 : 0, s_warm_route_enabled ? 1 : 0, s_warm_route_armed ? 1 : 0,
                  s_warm_route_active ? 1 : 0, s_warm_routes_count, s_warm_route_active ? s_warm_route_active_index : -1,
                  r ? r->arm_lba : -1, r ? r->count : 0, s_warm_route_next, r ? r->rate : 0,
                  (unsigned long long)s_warm_route_matches, (unsigned long long)s_warm_route_mismatches,
                  (unsigned long long)s_warm_route_sectors, (unsigned long long)s_warm_route_consumer_waits,
                  (unsigned long long)s_warm_route_consumer_wait_cycles);
}

// Copies the newest burst first and returns how many were written, at most 128.
extern "C" int cdrom_get_bursts(CdBurstRecord* out, int max) {
    if (!out || max <= 0) return 0;
    const uint32_t n = std::min<uint32_t>(std::min<uint32_t>((uint32_t)max, s_burst_count), 128u);
    for (uint32_t i = 0; i < n; i++) out[i] = s_bursts[(s_burst_count - 1 - i) & 127];
    return (int)n;
}

extern "C" uint32_t cdrom_get_burst_total(void) { return s_burst_count; }

extern "C" int cdrom_load_in_progress(void) {
    if (xa_stream_active) return 0;
    if (reading) return 1;
    // Uses the same 30-frame window as the bursts, so short gaps between reads still count as one
    // load.
    return s_burst_count > 0 && s_bursts[(s_burst_count - 1) & 127].end_frame + 30u >= (uint32_t)s_frame_count;
}

extern "C" int cdrom_data_read_active(void) { return reading && !xa_stream_active; }
extern "C" int cdrom_xa_stream_active(void) { return xa_stream_active; }
extern "C" int cdrom_fmv_stream_pending(void) { return xa_stream_active || (reading && (mode_reg & 0x68)); }
extern "C" int cdrom_get_setloc_lba(void) { return setloc_lba; }
extern "C" int cdrom_get_delivered_lba(void) { return last_sector_lba; }

// Caps what is outstanding at once; cdrom_savestate_boost_vblank then repeats it over 180 vblanks
// (3 seconds at 60 Hz), since commands and reads started meanwhile bring new long delays.
extern "C" void cdrom_accelerate_after_savestate(void) {
    savestate_cd_boost_vblanks = 180;
    const bool log = post_load_probe_on();
    apply_delay_caps(log);
    if (log) std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", 180, kBoostCap);
}

extern "C" void cdrom_savestate_boost_vblank(void) {
    if (savestate_cd_boost_vblanks <= 0) return;
    apply_delay_caps(false);
    savestate_cd_boost_vblanks--;
}

// True during the boost while a command is not yet due or a non-XA read is running.
extern "C" int cdrom_savestate_cd_wait_active(void) {
    if (savestate_cd_boost_vblanks <= 0) return 0;
    return (pending.pending && pending.due_cyc > now()) || (reading && !xa_stream_active);
}

extern "C" int cdrom_savestate_boost_vblanks_remaining(void) { return savestate_cd_boost_vblanks; }
