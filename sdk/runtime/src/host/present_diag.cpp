// Present diagnostics: the present and load-transition rings, the stack
// profile, the post-load probe and the runtime performance report. Cheap
// when off; none of them changes what the frame does.
#include "brevian/host/psx_present_diag.h"

#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "brevian/spu/audio_trace.h"
#include "brevian/cdrom/cdrom.h"
#include "brevian/core/cpu_state.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_diag.h"
#include "host.h"
#include "host_pacing.h"
#include "brevian/host/psx_audio_out.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/diag/psx_load_accel.h"
#include "brevian/core/psx_memory.h"
#include "brevian/overlay/overlay_capture.h"
#include "brevian/overlay/overlay_loader.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/widescreen/psx_widescreen.h"
#include "../gpu_gl/gl_diag.h"
#include "../gpu_gl/gl_internal.h"

// Collects figures about presenting, loading, stack use and speed, and hands them out as ring
// entries, JSON or log lines. Both rings and the stack samples use a running count, taken modulo
// the array size, to find the next slot. The post-load probe and the performance report work on
// differences: they remember counter values and subtract them from later ones. The performance
// part needs its calls in pairs, since the time from runtime_perf_frame_end to the next
// runtime_perf_frame_begin is what it counts as guest work.
static_assert(sizeof(PresRingEntry) == 24, "present record layout");
// The offsets leave no gap: frame takes 4 bytes, four fields take 2 each up to 12, four take 1
// each up to 16, then come tag_delta and two more of 2 bytes, ending at 24. Moving or widening a
// field stops the build here.
static_assert(offsetof(PresRingEntry, frame) == 0 && offsetof(PresRingEntry, disp_w) == 4 &&
                  offsetof(PresRingEntry, disp_h) == 6 && offsetof(PresRingEntry, present_w) == 8 &&
                  offsetof(PresRingEntry, nw_extra) == 10 && offsetof(PresRingEntry, path) == 12 &&
                  offsetof(PresRingEntry, wide_fellback) == 13 && offsetof(PresRingEntry, game_mode) == 14 &&
                  offsetof(PresRingEntry, native_43) == 15 && offsetof(PresRingEntry, tag_delta) == 16 &&
                  offsetof(PresRingEntry, gte_verts) == 20 && offsetof(PresRingEntry, ovh_prims) == 22,
              "present record fields");
static_assert(sizeof(LoadTransitionEntry) == 16, "load-transition record layout");
// The last field starts at 12, so the record has bytes after it up to 16; load_transition_note
// zeroes the whole entry so that they hold a known value.
static_assert(offsetof(LoadTransitionEntry, frame) == 0 && offsetof(LoadTransitionEntry, host_ms) == 4 &&
                  offsetof(LoadTransitionEntry, load_run) == 8 && offsetof(LoadTransitionEntry, read_active) == 10 &&
                  offsetof(LoadTransitionEntry, load_active) == 11 &&
                  offsetof(LoadTransitionEntry, turbo_active) == 12,
              "load-transition record fields");

namespace {

// ---- rings ----
PresRingEntry s_pres_ring[PRESENT_RING_SIZE];
// Counts each entry ever committed, not those still held; the value modulo the ring size is the
// next slot to write.
uint64_t s_pres_ring_total;
LoadTransitionEntry s_load_transitions[LOAD_TRANSITION_RING_SIZE];
uint64_t s_load_transition_total;
// The start value -1 differs from a flag of 0 or 1, so the first note is recorded even when all
// three flags are 0.
int s_prev_read = -1, s_prev_load = -1, s_prev_turbo = -1;

// Clamps instead of cutting off high bits: 70000 becomes 65535, where a plain cast would give a
// misleading 4464.
uint16_t sat16(uint64_t v) { return v > 0xFFFF ? 0xFFFF : (uint16_t)v; }

// ---- stack profile ----
struct StackSample {
    uint32_t frame, used_kb;
};
StackSample g_stack_prof[STACK_PROFILE_SAMPLES];
// Counts samples ever stored; the slot is this value modulo STACK_PROFILE_SAMPLES.
uint32_t g_stack_prof_seq;
uint32_t g_stack_frame_now, g_stack_used_now_kb, g_stack_used_max_kb;
uintptr_t s_thread_stack_base;  // 0 until queried
// Kept apart from the base because a base of 0 also stands for a failed query, which must not be
// repeated on each sample.
bool s_thread_stack_queried;

// Gives the high end of the current stack, or 0 when it is unknown. Only the thread's own value is
// cached, and it belongs to the thread that asked first, so samples taken outside a fiber should
// come from that one thread.
uintptr_t stack_base() {
    // A guest fiber runs on its own stack.
    uintptr_t lo = 0, hi = 0;
    if (psx_fiber_stack_range(psx_fiber_current(), &lo, &hi)) return hi;
    if (!s_thread_stack_queried) {
        s_thread_stack_queried = true;
        uintptr_t bottom = 0;
        if (!psx_thread_stack_limits(&s_thread_stack_base, &bottom)) s_thread_stack_base = 0;
    }
    return s_thread_stack_base;
}

}  // namespace

// Fills the next slot from the arguments and the widescreen debug state and returns it, so that
// the caller can still amend fields such as wide_fellback. The pointer refers to the ring itself:
// after PRESENT_RING_SIZE further commits the slot holds another frame.
extern "C" PresRingEntry* present_ring_commit(uint8_t path, uint16_t disp_w, uint16_t disp_h, uint16_t present_w) {
    GpuWsDebug ws;
    std::memset(&ws, 0, sizeof ws);
    gpu_ws_get_debug(&ws);
    PresRingEntry* e = &s_pres_ring[s_pres_ring_total % PRESENT_RING_SIZE];
    s_pres_ring_total++;
    e->frame = (uint32_t)ws.cur_frame;
    e->disp_w = disp_w;
    e->disp_h = disp_h;
    e->present_w = present_w;
    // A negative value becomes 0 here; cast to unsigned directly, it would saturate to 65535.
    e->nw_extra = ws.nw_extra > 0 ? sat16((uint64_t)ws.nw_extra) : 0;
    e->path = path;
    e->wide_fellback = 0;
    e->game_mode = (uint8_t)ws.game_mode;
    e->native_43 = (uint8_t)ws.present_native_43;
    // Both frame numbers are widened first, so the subtraction cannot overflow 32 bits. With frame
    // 100 and a last tag at 97 the result is 3; a distance that does not fit, in either direction,
    // is stored as 0x7FFFFFFF.
    const int64_t delta = (int64_t)ws.cur_frame - (int64_t)ws.last_tag_frame;
    e->tag_delta = (delta > 0x7FFFFFFF || delta < -0x7FFFFFFF - 1) ? 0x7FFFFFFF : (int32_t)delta;
    e->gte_verts = sat16(ws.gte_verts);
    e->ovh_prims = sat16(ws.ovh_prims);
    return e;
}

extern "C" uint64_t present_ring_total(void) { return s_pres_ring_total; }

extern "C" int present_ring_get(uint64_t seq, PresRingEntry* out) {
    // The first test also keeps the subtraction from wrapping. Valid numbers are the last
    // PRESENT_RING_SIZE ones: when the total is three more than the size, 0 to 2 have been
    // overwritten and 3 is the oldest left. A null out only asks whether the entry exists.
    if (seq >= s_pres_ring_total || s_pres_ring_total - seq > PRESENT_RING_SIZE) return 0;
    if (out) *out = s_pres_ring[seq % PRESENT_RING_SIZE];
    return 1;
}

// Records changes, not frames: a call that repeats the last three flags returns without an entry.
// load_run is not compared, so a growing run alone adds nothing.
extern "C" void load_transition_note(int read_active, int load_active, int turbo_active, int load_run) {
    if (read_active == s_prev_read && load_active == s_prev_load && turbo_active == s_prev_turbo) return;
    LoadTransitionEntry* e = &s_load_transitions[s_load_transition_total % LOAD_TRANSITION_RING_SIZE];
    s_load_transition_total++;
    std::memset(e, 0, sizeof *e);
    e->frame = (uint32_t)debug_server_frame_count();
    // The millisecond count is cut to 32 bits and so starts again from 0 after about 49.7 days;
    // compare two entries by unsigned subtraction.
    e->host_ms = (uint32_t)SDL_GetTicks();
    e->load_run = load_run < 0 ? 0 : sat16((uint64_t)load_run);
    e->read_active = read_active != 0;
    e->load_active = (uint8_t)load_active;
    e->turbo_active = (uint8_t)turbo_active;
    // The arguments are kept as passed, not as the stored 0 or 1, because the next call compares
    // them with its own raw arguments.
    s_prev_read = read_active;
    s_prev_load = load_active;
    s_prev_turbo = turbo_active;
}

extern "C" uint64_t load_transition_total(void) { return s_load_transition_total; }

extern "C" int load_transition_get(uint64_t seq, LoadTransitionEntry* out) {
    // The same window as in present_ring_get: not yet written and already overwritten numbers both
    // give 0.
    if (seq >= s_load_transition_total || s_load_transition_total - seq > LOAD_TRANSITION_RING_SIZE) return 0;
    if (out) *out = s_load_transitions[seq % LOAD_TRANSITION_RING_SIZE];
    return 1;
}

// ---- stack profile ----

extern "C" void stack_profile_sample(void) {
    // The address of this local stands for the current stack depth. The sample therefore tells how
    // deep the stack is at this call, not the deepest point reached during the frame.
    volatile char here = 0;
    const uintptr_t base = stack_base();
    const uintptr_t at = (uintptr_t)&here;
    const uint32_t f = (uint32_t)debug_server_frame_count();
    // The stack grows downwards, so use is base minus address: 10,240 bytes give 10 KB. An unknown
    // base of 0 gives 0 instead of a wrapped, huge number.
    const uint32_t kb = base > at ? (uint32_t)((base - at) / 1024) : 0;
    g_stack_frame_now = f;
    g_stack_used_now_kb = kb;
    if (kb > g_stack_used_max_kb) g_stack_used_max_kb = kb;
    // The current and maximum figures change on each call, but the ring takes only frames
    // divisible by the stride, so it reaches further back than its sample count.
    if (f % STACK_PROFILE_STRIDE == 0) {
        g_stack_prof[g_stack_prof_seq % STACK_PROFILE_SAMPLES] = StackSample{f, kb};
        g_stack_prof_seq++;
    }
}

// Writes samples oldest first and stops when space runs short, so a small buffer loses the newest
// ones. The closing brackets still fit, but "count" was printed beforehand and can then exceed the
// number of samples listed. Returns the length, or 0 when not even the head fits.
extern "C" int stack_profile_json(char* out, int cap) {
    if (!out || cap <= 0) return 0;
    const uint32_t avail = g_stack_prof_seq < STACK_PROFILE_SAMPLES ? g_stack_prof_seq : STACK_PROFILE_SAMPLES;
    char head[160];
    const int hn = std::snprintf(head, sizeof head,
                                 "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
                                 g_stack_frame_now, g_stack_used_now_kb, g_stack_used_max_kb, STACK_PROFILE_STRIDE,
                                 avail);
    if (hn < 0 || (long)hn + 48 > (long)cap) {
        out[0] = 0;
        return 0;
    }
    std::memcpy(out, head, (size_t)hn + 1);
    int len = hn;
    // The number of the oldest sample still held. With five more samples taken than the array
    // holds this is 5, and slot 5 is the next to be overwritten.
    const uint32_t first = g_stack_prof_seq - avail;
    // A sample takes at most 33 characters, comma and two ten-digit numbers included. Asking for
    // 48 leaves at least 15 afterwards, enough for the closing "]}" and the terminator.
    for (uint32_t i = 0; i < avail && cap - len >= 48; i++) {
        const StackSample& s = g_stack_prof[(first + i) % STACK_PROFILE_SAMPLES];
        len += std::snprintf(out + len, (size_t)(cap - len), "%s{\"f\":%u,\"kb\":%u}", i ? "," : "", s.frame,
                             s.used_kb);
    }
    len += std::snprintf(out + len, (size_t)(cap - len), "]}");
    return len;
}

// Leaves the cached thread stack base alone, since that describes the running thread and not the
// recorded data.
void present_diag_reset_for_tests() {
    std::memset(s_pres_ring, 0, sizeof s_pres_ring);
    s_pres_ring_total = 0;
    std::memset(s_load_transitions, 0, sizeof s_load_transitions);
    s_load_transition_total = 0;
    s_prev_read = s_prev_load = s_prev_turbo = -1;
    std::memset(g_stack_prof, 0, sizeof g_stack_prof);
    g_stack_prof_seq = 0;
    g_stack_frame_now = g_stack_used_now_kb = g_stack_used_max_kb = 0;
}

// ---- post-load probe ----

namespace {

// Counts up to eight distinct addresses in order of first appearance. Once the slots are full a
// ninth address is dropped, while the eight known ones go on counting. Clearing by memset is valid
// only while the members stay plain integers.
struct PcHistogram {
    uint32_t pc[8];
    uint32_t n[8];
    int used;
    void clear() { std::memset(this, 0, sizeof *this); }
    void count(uint32_t v) {
        // Zero means that no address was known and must not use up a slot.
        if (v == 0) return;
        for (int i = 0; i < used; i++) {
            if (pc[i] == v) {
                if (n[i] != 0xFFFFFFFFu) n[i]++;
                return;
            }
        }
        if (used < 8) {
            pc[used] = v;
            n[used] = 1;
            used++;
        }
    }
    void dump(const char* name, const char* why) const {
        if (used == 0) return;
        std::fprintf(stderr, "post_load_probe %s (%s):", name, why ? why : "");
        for (int i = 0; i < used; i++) std::fprintf(stderr, " 0x%08X\xC3\x97%u", pc[i], n[i]);
        std::fprintf(stderr, "\n");
    }
};

// Three states: -1 until the environment has been read, then 0 or 1. present_post_load_probe_arm
// sets it directly, after which the variable is no longer consulted.
int s_post_load_probe_enabled = -1;
// One counts down and the other up, so after a normal arming they add up to 300. A left count of 0
// means no run is active.
int s_post_load_probe_left, s_post_load_probe_i;
// The counter values as of the previous report; take moves each of them forward.
uint64_t s_gp00, s_vb_raise0, s_vb_deliv0, s_vb_ack0, s_dirty_blks0, s_chk0[6], s_cyc0, s_ci0[6], s_adv_calls0,
    s_adv_sum0, s_svc0, s_dirty_insns0, s_dirty_pump0, s_stores0, s_idle_n0, s_idle_cyc0, s_hz_hits0, s_hz_cyc0;
uint64_t s_host_t0;
uint64_t s_skip_tot, s_swap_tot, s_dirty_tot, s_gp0_tot;
int s_stall_run, s_in_stall;
PcHistogram s_stall_pc, s_live_pc;

// Returns the growth since the last call and makes the present value the new base: base 100 and
// now 130 give 30 and leave 130. A second call in the same report would yield only what was added
// in between.
uint64_t take(uint64_t now, uint64_t* base) {
    const uint64_t d = now - *base;
    *base = now;
    return d;
}

// Must cover each base that the report later passes to take. One left out would make the first
// line show growth since an earlier run or since program start.
void take_baselines() {
    s_gp00 = gpu_get_gp0_count();
    s_vb_raise0 = g_vblank_raise_count;
    s_vb_deliv0 = g_vblank_deliver_count;
    s_vb_ack0 = g_vblank_ack_count;
    s_dirty_blks0 = g_dirty_ram_blocks_run;
    psx_interrupt_check_path_diag(&s_chk0[0], &s_chk0[1], &s_chk0[2], &s_chk0[3], &s_chk0[4], &s_chk0[5]);
    s_cyc0 = psx_get_cycle_count();
    overlay_loader_get_ci_skip_diag(&s_ci0[0], &s_ci0[1], &s_ci0[2], &s_ci0[3], &s_ci0[4], &s_ci0[5]);
    s_adv_calls0 = g_plp_adv_calls;
    s_adv_sum0 = g_plp_adv_sum;
    s_svc0 = g_plp_svc_calls;
    s_dirty_insns0 = g_dirty_ram_insns_run;
    s_dirty_pump0 = g_dirty_pump_count;
    s_stores0 = g_guest_store_count;
    s_idle_n0 = g_idle_skip_count;
    s_idle_cyc0 = g_idle_skip_cycles;
    psx_vsync_query_hle_horizon_totals(&s_hz_hits0, &s_hz_cyc0);
    s_host_t0 = psx_time_ns();
}

}  // namespace

extern "C" void post_load_probe_stall_pc_dump(const char* why) { s_stall_pc.dump("stall_pcs", why); }
extern "C" void post_load_probe_live_pc_dump(const char* why) { s_live_pc.dump("live_pcs", why); }

// The load notification arms the probe (or clears a running one).
extern "C" void present_post_load_probe_arm(int enabled) {
    s_post_load_probe_enabled = enabled ? 1 : 0;
    post_load_probe_on_load();
}

// Starts a run of 300 reports, or restarts one that is still going when another load arrives. When
// disabled it only zeroes the left count, which turns later report calls into early returns.
extern "C" void post_load_probe_on_load(void) {
    if (s_post_load_probe_enabled < 0) {
        const char* v = psx_env_text("PSX_POST_LOAD_PROBE");
        s_post_load_probe_enabled = (v && v[0] == '1') ? 1 : 0;
    }
    if (!s_post_load_probe_enabled) {
        s_post_load_probe_left = 0;
        return;
    }
    s_post_load_probe_left = 300;
    s_post_load_probe_i = 0;
    s_skip_tot = s_swap_tot = s_dirty_tot = s_gp0_tot = 0;
    s_stall_run = s_in_stall = 0;
    s_stall_pc.clear();
    s_live_pc.clear();
    take_baselines();
    g_plp_adv_max_chunk = 0;
    // Switched on for the run; the last report switches it off again.
    g_plp_cycle_diag = 1;
    std::fprintf(stderr, "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

// Advances the run by one step. The differences are taken on each call, even when no line is
// printed, so a printed line covers its own step only: #45 tells what happened since #44, not
// since the last line shown.
extern "C" void present_post_load_probe_report(int probe_turbo, int probe_reached) {
    if (s_post_load_probe_left <= 0) return;
    s_post_load_probe_i++;
    s_post_load_probe_left--;
    const bool last = s_post_load_probe_left == 0;
    uint64_t swap = 0, skip = 0, dirty_marks = 0;
    int force = 0;
    gl_renderer_present_probe_take(&skip, &swap, &dirty_marks, &force);
    s_swap_tot += swap;
    s_skip_tot += skip;
    s_dirty_tot += dirty_marks;

    const uint64_t gp0 = take(gpu_get_gp0_count(), &s_gp00);
    s_gp0_tot += gp0;
    const uint64_t vb_r = take(g_vblank_raise_count, &s_vb_raise0);
    const uint64_t vb_d = take(g_vblank_deliver_count, &s_vb_deliv0);
    const uint64_t vb_a = take(g_vblank_ack_count, &s_vb_ack0);
    const uint64_t dblks = take(g_dirty_ram_blocks_run, &s_dirty_blks0);
    const uint64_t dins = take(g_dirty_ram_insns_run, &s_dirty_insns0);
    const uint64_t dpump = take(g_dirty_pump_count, &s_dirty_pump0);
    const uint64_t stores = take(g_guest_store_count, &s_stores0);
    uint64_t chk[6], ci[6];
    psx_interrupt_check_path_diag(&chk[0], &chk[1], &chk[2], &chk[3], &chk[4], &chk[5]);
    // The array holds absolute counts from the call above and is turned into differences in place.
    for (int i = 0; i < 6; i++) chk[i] = take(chk[i], &s_chk0[i]);
    const uint64_t cyc = take(psx_get_cycle_count(), &s_cyc0);
    overlay_loader_get_ci_skip_diag(&ci[0], &ci[1], &ci[2], &ci[3], &ci[4], &ci[5]);
    for (int i = 0; i < 6; i++) ci[i] = take(ci[i], &s_ci0[i]);
    const uint64_t adv_n = take(g_plp_adv_calls, &s_adv_calls0);
    const uint64_t adv_sum = take(g_plp_adv_sum, &s_adv_sum0);
    // A maximum cannot be subtracted like a count, so it is read and then zeroed to start afresh
    // for the next step.
    const uint32_t adv_max = g_plp_adv_max_chunk;
    g_plp_adv_max_chunk = 0;
    const uint64_t svc = take(g_plp_svc_calls, &s_svc0);
    const uint64_t idle_n = take(g_idle_skip_count, &s_idle_n0);
    const uint64_t idle_cyc = take(g_idle_skip_cycles, &s_idle_cyc0);
    uint64_t hz_n = 0, hz_cyc = 0;
    psx_vsync_query_hle_horizon_totals(&hz_n, &hz_cyc);
    hz_n = take(hz_n, &s_hz_hits0);
    hz_cyc = take(hz_cyc, &s_hz_cyc0);
    const uint64_t t = psx_time_ns();
    const double host_ms = (double)(t - s_host_t0) / 1e6;
    s_host_t0 = t;

    const CPUState* cpu = debug_cpu_ptr;
    // Register 31 is the MIPS return address; coprocessor 0 registers 12 and 13 are status and
    // cause. Without a CPU pointer all of them print as 0.
    const uint32_t live = cpu ? cpu->pc : 0, ra = cpu ? cpu->gpr[31] : 0;
    const uint32_t sr = cpu ? cpu->cop0[12] : 0, cause = cpu ? cpu->cop0[13] : 0;
    const uint32_t tcb = (cpu && cpu->read_word) ? psx_sched_current_tcb(const_cast<CPUState*>(cpu)) : 0;
    int gp9f8 = 0, gpa48 = 0;
    if (cpu && cpu->read_word) {
        // Both words are addressed relative to register 28, the MIPS global pointer. They stay 0
        // when there is no CPU or no read function, so a printed 0 need not be a value from guest
        // memory.
        gp9f8 = (int)cpu->read_word(cpu->gpr[28] + 0x9F8);
        gpa48 = (int)cpu->read_word(cpu->gpr[28] + 0xA48);
    }
    const uint32_t irq_pc = psx_last_irq_check_pc(), resume = psx_compiled_irq_resume_pc();
    const uint32_t func = g_debug_current_func_addr;
    GpuDisplayInfo di;
    std::memset(&di, 0, sizeof di);
    gpu_get_display_info(&di);
    const int rect_dirty = gl_renderer_present_rect_dirty((int)di.display_x, (int)di.display_y, (int)di.width,
                                                          (int)di.height);
    CDROMDebugState cd;
    std::memset(&cd, 0, sizeof cd);
    cdrom_debug_snapshot(&cd);
    uint64_t fz_checks = 0, fz_cool = 0, fz_entries = 0, fz_reentry = 0;
    uint32_t fz_dispatch = 0;
    int in_exc = 0;
    psx_get_freeze_diag(&fz_checks, &fz_dispatch, &in_exc, &fz_cool, &fz_entries, &fz_reentry);

    // A step without new GP0 words counts as stalled, and the run lasts until the first step that
    // has some. Two addresses go into the same histogram per step, so when both are equal that
    // address gains 2, and tallies can exceed the number of stalled vblanks.
    if (gp0 == 0) {
        s_stall_run++;
        s_in_stall = 1;
        s_stall_pc.count(irq_pc ? irq_pc : resume);
        s_stall_pc.count(func);
        s_live_pc.count(live);
    } else if (s_in_stall) {
        std::fprintf(stderr,
                     "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                     "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                     s_post_load_probe_i, s_stall_run, irq_pc, resume, func, live, ra, g_call_unit_depth,
                     g_psx_dispatch_depth);
        post_load_probe_stall_pc_dump("end");
        post_load_probe_live_pc_dump("end");
        // Reset after the dumps, which still need the histograms, so that the next stall starts
        // with empty ones.
        s_stall_run = s_in_stall = 0;
        s_stall_pc.clear();
        s_live_pc.clear();
    }

    // Prints the first 32 steps, each stalled one, each 15th and the last. A full run of 300
    // without a stall gives 50 lines: 32, then 18 for the multiples of 15 from 45 to 300.
    const bool report = s_post_load_probe_i <= 32 || gp0 == 0 || s_post_load_probe_i % 15 == 0 || last;
    if (report) {
        // The format and the arguments must be changed together. iec is bit 0 of the status
        // register; the interrupt mask begins at bit 8, so im2 is bit 10.
        std::fprintf(
            stderr,
            "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
            "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
            "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d "
            "xa=%d wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X "
            "gp9f8=%d gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d "
            "cause=0x%08X cyc=%llu host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) "
            "ci(unit=%llu supp=%llu none=%llu sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u "
            "svc=%llu) idle_skip(n=%llu cyc=%llu) hz(n=%llu cyc=%llu)\n",
            s_post_load_probe_i, live, ra, irq_pc, resume, func, g_debug_last_store_pc, g_idle_skip_last_pc,
            g_call_unit_depth, g_psx_dispatch_depth, probe_turbo, probe_reached, (unsigned long long)swap,
            (unsigned long long)skip, (unsigned long long)dirty_marks, force, rect_dirty, di.width, di.height,
            di.display_x, di.display_y, di.disabled ? 1 : 0, di.depth24 ? 1 : 0, (unsigned long long)gp0,
            cd.pending_pending, cd.pending_cmd, cd.pending_delay, cd.reading, cd.read_delay,
            cdrom_xa_stream_active(), cdrom_savestate_cd_wait_active(), cdrom_savestate_boost_vblanks_remaining(),
            in_exc, (int)fz_cool, g_i_stat, g_i_mask, (unsigned long long)vb_r, (unsigned long long)vb_d,
            (unsigned long long)vb_a, tcb, gp9f8, gpa48, (unsigned long long)dblks, (unsigned long long)dins,
            (unsigned long long)dpump, (unsigned long long)stores, sr, (int)(sr & 1), (int)((sr >> 10) & 1), cause,
            (unsigned long long)cyc, host_ms, (unsigned long long)chk[0], (unsigned long long)chk[1],
            (unsigned long long)chk[2], (unsigned long long)chk[3], (unsigned long long)chk[4],
            (unsigned long long)chk[5], (unsigned long long)ci[0], (unsigned long long)ci[1], (unsigned long long)ci[2],
            (unsigned long long)ci[3], (unsigned long long)ci[4], (unsigned long long)ci[5],
            (unsigned long long)adv_n, (unsigned long long)adv_sum, adv_max, (unsigned long long)svc,
            (unsigned long long)idle_n, (unsigned long long)idle_cyc, (unsigned long long)hz_n,
            (unsigned long long)hz_cyc);
    }
    if (last) {
        // A stall that outlasts the run never reaches the STALL_END branch, so its addresses are
        // printed here.
        if (s_in_stall) {
            post_load_probe_stall_pc_dump("done-still-stalled");
            post_load_probe_live_pc_dump("done-still-stalled");
        }
        g_plp_cycle_diag = 0;
        std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n",
                     s_post_load_probe_i, (unsigned long long)s_swap_tot, (unsigned long long)s_skip_tot,
                     (unsigned long long)s_dirty_tot, (unsigned long long)s_gp0_tot);
    }
}

// Going back to -1 makes the next load notification read the environment again.
void post_load_probe_reset_for_tests() {
    s_post_load_probe_enabled = -1;
    s_post_load_probe_left = s_post_load_probe_i = 0;
}

// ---- runtime performance ----

namespace {

// Holds running totals, which mean something only when two snapshots are subtracted, next to a few
// values printed as they stand. take_snapshot fills the part up to capture_overlays; the rest is
// added by periodic_step and stays zero in the benchmark's snapshots.
struct RuntimePerfSnapshot {
    uint64_t counter, frame, guest_work_ticks, pacer_ticks, autocapture_ticks, provider_poll_ticks, dirty_insns,
        dirty_dispatches;
    uint32_t overlay_loads, overlay_invalidations, overlay_unregistered;
    uint64_t overlay_native, overlay_interp, overlay_stale;
    uint32_t overlay_revalidations, overlay_hot_native_pc;
    uint64_t overlay_hot_native_calls, overlay_shadow_calls, overlay_shadow_divergences;
    uint32_t overlay_first_divergence_pc, capture_triggers;
    uint64_t capture_last_dispatch_delta;
    int capture_overlays;
    // Beside the snapshot, for the periodic report.
    uint64_t spu_frames;
    uint64_t underruns, overflows;
    double audio_fill_ms, correction;
    uint64_t gl[6];
    uint64_t load_total_us, load_max_us, load_last_us;
};

struct RuntimePerfState {
    bool initialized = false, enabled = false;
    uint32_t interval_ms = 5000;
    uint64_t frequency = 1;
    // Zero means that no frame has ended yet.
    uint64_t last_frame_exit_counter = 0;
    uint64_t guest_work_ticks = 0, pacer_ticks = 0, autocapture_ticks = 0, provider_poll_ticks = 0;
    bool bench_configured = false, bench_started = false, bench_reported = false;
    uint64_t bench_start_frame = 0, bench_end_frame = 0;
    RuntimePerfSnapshot bench_start{};
    bool have_prev = false;
    RuntimePerfSnapshot prev{};
};
RuntimePerfState g_runtime_perf;

uint64_t (*s_perf_counter)(void);
uint64_t (*s_perf_frequency)(void);

uint64_t perf_now() { return s_perf_counter ? s_perf_counter() : SDL_GetPerformanceCounter(); }

// Reads leading digits only, with no sign or space, and leaves *end at the first other character,
// which the caller must check. The limit stops the loop before v * 10 + 9 could exceed 64 bits. On
// failure neither output is written.
bool parse_u64(const char* s, const char** end, uint64_t* out) {
    if (!s || *s < '0' || *s > '9') return false;
    uint64_t v = 0;
    while (*s >= '0' && *s <= '9') {
        if (v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + (uint64_t)(*s - '0');
        s++;
    }
    *end = s;
    *out = v;
    return true;
}

void perf_init() {
    RuntimePerfState& p = g_runtime_perf;
    // Set before the switch is read, so that a disabled report costs one environment lookup in
    // total and not one per frame.
    p.initialized = true;
    p.enabled = psx_env_flag("PSX_RUNTIME_PERF_DIAG") != 0;
    if (!p.enabled) return;
    const uint64_t f = s_perf_frequency ? s_perf_frequency() : SDL_GetPerformanceFrequency();
    // The frequency is used as a divisor, so 0 is replaced by 1.
    p.frequency = f > 0 ? f : 1;
    if (const char* v = psx_env_text("PSX_RUNTIME_PERF_DIAG_MS")) {
        const char* end = nullptr;
        uint64_t ms = 0;
        if (parse_u64(v, &end, &ms) && *end == 0) {
            // Clamped while still 64 bits wide, so a huge number becomes 600000 instead of being
            // cut to 32 bits: 100 gives 250 and 900000 gives 600000. Text that is not a plain
            // number leaves the default of 5000.
            p.interval_ms = (uint32_t)(ms < 250 ? 250 : ms > 600000 ? 600000 : ms);
        } else {
            std::fprintf(stderr, "%signoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", PSX_LOG_HOST, v);
        }
    }
    if (const char* v = psx_env_text("PSX_BENCH_WINDOW")) {
        const char* mid = nullptr;
        const char* end = nullptr;
        uint64_t a = 0, b = 0;
        // The order of the tests matters: mid is set only if the first number parsed, and end only
        // if the second did. "600:1200" passes and measures 600 frames.
        if (parse_u64(v, &mid, &a) && *mid == ':' && parse_u64(mid + 1, &end, &b) && *end == 0 && a >= 1 && b > a) {
            p.bench_configured = true;
            p.bench_start_frame = a;
            p.bench_end_frame = b;
        } else {
            std::fprintf(stderr,
                         "%signoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n",
                         PSX_LOG_HOST, v);
        }
    }
    std::printf("%sruntime perf diagnostics enabled: interval=%u ms", PSX_LOG_HOST, p.interval_ms);
    if (p.bench_configured)
        std::printf(", bench=%llu:%llu", (unsigned long long)p.bench_start_frame,
                    (unsigned long long)p.bench_end_frame);
    std::printf("\n");
    std::fflush(stdout);
}

// Reads the totals at the time the caller passes in, so that the stored counter matches the one
// its interval check used.
RuntimePerfSnapshot take_snapshot(uint64_t now) {
    const RuntimePerfState& p = g_runtime_perf;
    RuntimePerfSnapshot s{};
    s.counter = now;
    s.frame = debug_server_frame_count();
    s.guest_work_ticks = p.guest_work_ticks;
    s.pacer_ticks = p.pacer_ticks;
    s.autocapture_ticks = p.autocapture_ticks;
    s.provider_poll_ticks = p.provider_poll_ticks;
    s.dirty_insns = g_dirty_ram_insns_run;
    s.dirty_dispatches = g_dirty_window_dispatches;
    overlay_loader_get_counters(&s.overlay_loads, &s.overlay_invalidations, &s.overlay_unregistered,
                                &s.overlay_native, &s.overlay_interp, &s.overlay_stale, &s.overlay_revalidations);
    overlay_loader_take_hot_native(&s.overlay_hot_native_pc, &s.overlay_hot_native_calls);
    overlay_loader_get_shadow_summary(&s.overlay_shadow_calls, &s.overlay_shadow_divergences,
                                      &s.overlay_first_divergence_pc);
    int capture_enabled = 0;
    overlay_autocapture_get_status(&capture_enabled, &s.capture_triggers, &s.capture_last_dispatch_delta);
    s.capture_overlays = overlay_capture_count();
    return s;
}

// Converts to double before multiplying, so a large tick count cannot overflow. At a frequency of
// 1,000,000,000, 2,500,000 ticks are 2.5 ms.
double ticks_ms(uint64_t ticks) { return (double)ticks * 1000.0 / (double)g_runtime_perf.frequency; }

// Takes one snapshot when the frame count equals the start and another when it equals the end,
// then prints their difference once. The comparison is for equality, so a start frame that has
// already passed when the report begins never opens the window.
void bench_step(uint64_t now) {
    RuntimePerfState& p = g_runtime_perf;
    if (!p.bench_configured || p.bench_reported) return;
    const uint64_t frame = debug_server_frame_count();
    if (!p.bench_started && frame == p.bench_start_frame) {
        p.bench_start = take_snapshot(now);
        p.bench_started = true;
    } else if (p.bench_started && frame == p.bench_end_frame) {
        const RuntimePerfSnapshot e = take_snapshot(now);
        const RuntimePerfSnapshot& s = p.bench_start;
        std::printf(
            "[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f "
            "autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
            "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
            "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
            "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
            (unsigned long long)p.bench_start_frame, (unsigned long long)p.bench_end_frame,
            (unsigned long long)(e.frame - s.frame), ticks_ms(e.counter - s.counter),
            ticks_ms(e.guest_work_ticks - s.guest_work_ticks), ticks_ms(e.pacer_ticks - s.pacer_ticks),
            ticks_ms(e.autocapture_ticks - s.autocapture_ticks), ticks_ms(e.provider_poll_ticks - s.provider_poll_ticks),
            (unsigned long long)(e.dirty_insns - s.dirty_insns),
            (unsigned long long)(e.dirty_dispatches - s.dirty_dispatches),
            (unsigned long long)(e.overlay_native - s.overlay_native),
            (unsigned long long)(e.overlay_interp - s.overlay_interp), e.overlay_loads - s.overlay_loads,
            e.overlay_invalidations - s.overlay_invalidations, e.overlay_unregistered - s.overlay_unregistered,
            (unsigned long long)(e.overlay_stale - s.overlay_stale), e.overlay_revalidations - s.overlay_revalidations,
            e.capture_triggers - s.capture_triggers, e.capture_overlays - s.capture_overlays,
            (unsigned long long)e.capture_last_dispatch_delta);
        std::fflush(stdout);
        p.bench_reported = true;
    }
}

void periodic_step(uint64_t now) {
    RuntimePerfState& p = g_runtime_perf;
    // The product is formed in 64 bits: 5000 ms at 1,000,000,000 ticks per second is 5,000,000,000
    // ticks, too large for 32 bits. The first call has no predecessor, so it skips this test and
    // only stores a base.
    if (p.have_prev && now - p.prev.counter < (uint64_t)p.interval_ms * p.frequency / 1000) return;
    RuntimePerfSnapshot s = take_snapshot(now);
    AudioTraceStats at;
    std::memset(&at, 0, sizeof at);
    audio_trace_get_stats(&at);
    s.spu_frames = at.tap_frames[AUDIO_TAP_SPU_OUT];
    double target = 0;
    int legacy = 0, host_rate = 0;
    psx_audio_out_stats(&s.audio_fill_ms, &target, &s.underruns, &s.overflows, &s.correction, &legacy, &host_rate);
    gl_renderer_runtime_diag(s.gl);
    overlay_loader_get_load_timing(&s.load_total_us, &s.load_max_us, &s.load_last_us);
    if (p.have_prev) {
        const RuntimePerfSnapshot& o = p.prev;
        const double dt = (double)(s.counter - o.counter) / (double)p.frequency;
        // Rates use the time really elapsed, which can exceed the interval because the check
        // happens once per frame. An elapsed time of zero gives rates of 0 instead of a division
        // by zero.
        const double inv = dt > 0 ? 1.0 / dt : 0.0;
        // 300 frames over 5 seconds give 60 per second.
        auto per_s = [&](uint64_t a, uint64_t b) { return (double)(a - b) * inv; };
        // Tells how many milliseconds of each second went into a task: 4000 ms of work over 5
        // seconds give 800.
        auto ms_per_s = [&](uint64_t a, uint64_t b) { return ticks_ms(a - b) * inv; };
        // GL upload counters: calls, rectangles, pixels, then CPU, texture
        // and draw time in microseconds.
        std::printf(
            "%sruntime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, overflows=+%llu, "
            "corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f draw=%.1f ms/s; work "
            "guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f insn/s %.0f dispatch/s; "
            "overlay native=+%llu interp=+%llu hot_native=0x%08X/+%llu shadow=+%llu div=+%llu first_div=0x%08X "
            "loads=+%u revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; capture triggers=+%u "
            "overlays=+%d last_dispatch_delta=%llu\n",
            PSX_LOG_HOST, per_s(s.frame, o.frame), per_s(s.spu_frames, o.spu_frames), s.audio_fill_ms,
            (unsigned long long)(s.underruns - o.underruns), (unsigned long long)(s.overflows - o.overflows),
            s.correction, per_s(s.gl[0], o.gl[0]), per_s(s.gl[1], o.gl[1]), per_s(s.gl[2], o.gl[2]) / 1e6,
            per_s(s.gl[3], o.gl[3]) / 1000.0, per_s(s.gl[4], o.gl[4]) / 1000.0, per_s(s.gl[5], o.gl[5]) / 1000.0,
            ms_per_s(s.guest_work_ticks, o.guest_work_ticks), ms_per_s(s.pacer_ticks, o.pacer_ticks),
            ms_per_s(s.autocapture_ticks, o.autocapture_ticks), ms_per_s(s.provider_poll_ticks, o.provider_poll_ticks),
            per_s(s.dirty_insns, o.dirty_insns), per_s(s.dirty_dispatches, o.dirty_dispatches),
            (unsigned long long)(s.overlay_native - o.overlay_native),
            (unsigned long long)(s.overlay_interp - o.overlay_interp), s.overlay_hot_native_pc,
            (unsigned long long)s.overlay_hot_native_calls,
            (unsigned long long)(s.overlay_shadow_calls - o.overlay_shadow_calls),
            (unsigned long long)(s.overlay_shadow_divergences - o.overlay_shadow_divergences),
            s.overlay_first_divergence_pc, s.overlay_loads - o.overlay_loads,
            s.overlay_revalidations - o.overlay_revalidations, (double)(s.load_total_us - o.load_total_us) / 1000.0,
            (double)s.load_max_us / 1000.0, (double)s.load_last_us / 1000.0, s.capture_triggers - o.capture_triggers,
            s.capture_overlays - o.capture_overlays, (unsigned long long)s.capture_last_dispatch_delta);
        std::fflush(stdout);
    }
    // Stored after the first call as well, so each later line covers the time since the one before
    // it.
    p.prev = s;
    p.have_prev = true;
}

}  // namespace

extern "C" uint64_t runtime_perf_counter(void) { return perf_now(); }

// Closes the guest's stretch of time and then lets both reports look at it. The addition comes
// first, so their snapshots include the stretch that has just ended. The first frame has no
// earlier exit time and adds nothing, and a clock that reads lower than before is ignored rather
// than wrapping.
extern "C" void runtime_perf_frame_begin(void) {
    RuntimePerfState& p = g_runtime_perf;
    if (!p.initialized) perf_init();
    if (!p.enabled) return;
    const uint64_t now = perf_now();
    if (p.last_frame_exit_counter && now >= p.last_frame_exit_counter)
        p.guest_work_ticks += now - p.last_frame_exit_counter;
    bench_step(now);
    periodic_step(now);
}

extern "C" void runtime_perf_frame_end(void) {
    // Stamped at the end of the host's frame work, so the time spent on reports and presenting is
    // not booked as guest work.
    if (g_runtime_perf.enabled) g_runtime_perf.last_frame_exit_counter = perf_now();
}

// The three add functions expect ticks of runtime_perf_counter and do not test the switch; with
// the report off the sums grow but are not printed.
extern "C" void runtime_perf_add_pacer_ticks(uint64_t ticks) { g_runtime_perf.pacer_ticks += ticks; }
extern "C" void runtime_perf_add_autocapture_ticks(uint64_t ticks) { g_runtime_perf.autocapture_ticks += ticks; }
extern "C" void runtime_perf_add_provider_poll_ticks(uint64_t ticks) { g_runtime_perf.provider_poll_ticks += ticks; }

// Tests: the state as before the first frame, with this clock (null: SDL's).
void runtime_perf_reset_for_tests(uint64_t (*counter)(void), uint64_t (*frequency)(void)) {
    // Also clears initialized, so the next frame reads the environment again and uses the clock
    // set here.
    g_runtime_perf = RuntimePerfState{};
    s_perf_counter = counter;
    s_perf_frequency = frequency;
}
uint32_t runtime_perf_interval_ms_for_tests() { return g_runtime_perf.interval_ms; }
// Sets only the left count. No baselines are taken, so the first report's differences run from
// whatever the bases held before.
void post_load_probe_arm_frames_for_tests(int frames) { s_post_load_probe_left = frames; }
