// The vertical-blank counter query run natively: the routine's fast path
// replayed with its own charges, after an optional skip to the next device
// event while the game waits for a CD load.
#include "brevian/diag/psx_load_accel.h"

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "brevian/cdrom/cdrom.h"
#include "brevian/core/psx_cyc.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/diag/psx_diag_hooks.h"
#include "brevian/core/psx_icache.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_ram_store.h"

namespace {

constexpr int kMaxSites = 48;
constexpr uint32_t kGpuStat = 0x1F801814u, kTimer1Count = 0x1F801110u;
constexpr uint32_t kMaxSkip = 1200000u;

enum : uint32_t { V0 = 2, V1 = 3, A0 = 4, S0 = 16, S1 = 17, SP = 29, RA = 31 };
constexpr uint32_t M(uint32_t r) { return 1u << r; }

uint32_t s_cfg_func, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr, s_cfg_timer1_cache;
int s_enabled = 1, s_horizon_enabled = 1, s_extra_horizon_enabled = 1, s_horizon_any = 0;
uint32_t s_horizon_sites[kMaxSites], s_extra_horizon_sites[kMaxSites];
uint32_t s_horizon_n, s_extra_horizon_n;
VsyncQueryHleStats s_st;

const VsyncQueryHleSources kRealSources = {cdrom_load_in_progress, cdrom_cycles_to_irq, cycles_to_next_event};
VsyncQueryHleSources s_src = kRealSources;

bool in_list(const uint32_t* list, uint32_t n, uint32_t pc) {
    for (uint32_t i = 0; i < n; i++)
        if (list[i] == pc) return true;
    return false;
}

void add_site(uint32_t* list, uint32_t& n, uint32_t pc) {
    if (pc == 0 || n >= kMaxSites || in_list(list, n, pc)) return;
    list[n++] = pc;
}

void event_horizon(CPUState* cpu) {
    if (!s_horizon_enabled || !s_src.cdrom_load_in_progress()) return;
    const uint32_t ra = cpu->gpr[RA];
    const bool main_site = in_list(s_horizon_sites, s_horizon_n, ra);
    const bool extra_site = !main_site && in_list(s_extra_horizon_sites, s_extra_horizon_n, ra);
    if (!(s_horizon_any || main_site || (extra_site && s_extra_horizon_enabled))) return;
    uint32_t d = s_src.cycles_to_next_event();
    if (d <= 64) {
        const uint32_t c = s_src.cdrom_cycles_to_irq(0xFFFFFFFFu);
        if (c >= 65 && c <= 0xFFFFFFFEu) d = c;
    }
    if (d < 65 || d > kMaxSkip) return;
    psx_advance_cycles(d);
    if (extra_site) {
        s_st.extra_horizon_hits++;
        s_st.extra_horizon_cycles += d;
    } else {
        s_st.horizon_hits++;
        s_st.horizon_cycles += d;
    }
}

void replay_fast_path(CPUState* cpu, uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                      uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);

}  // namespace

extern "C" void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr) {
    s_cfg_func = func;
    s_cfg_counter = counter_addr;
    s_cfg_gpustat_ptr = gpustat_ptr_addr;
    s_cfg_timer1_ptr = timer1_ptr_addr;
    s_cfg_timer1_cache = timer1_cache_addr;
}

extern "C" int psx_vsync_query_hle_try(CPUState* cpu, uint32_t dispatch_addr) {
    if (s_cfg_func == 0 || dispatch_addr != s_cfg_func) return 0;
    return psx_vsync_query_hle_enter(cpu, s_cfg_func, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr,
                                     s_cfg_timer1_cache);
}

extern "C" int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t func, uint32_t counter_addr,
                                         uint32_t gpustat_ptr_addr, uint32_t timer1_ptr_addr,
                                         uint32_t timer1_cache_addr) {
    s_st.calls++;
    if (!s_enabled || cpu->gpr[A0] != 0xFFFFFFFFu) {
        s_st.fallback_mode++;
        return 0;
    }
    if (g_precise_mode) {
        s_st.fallback_diagnostic++;
        return 0;
    }
    if (cpu->read_word(gpustat_ptr_addr) != kGpuStat || cpu->read_word(timer1_ptr_addr) != kTimer1Count) {
        s_st.fallback_layout++;
        return 0;
    }
    s_st.handled++;
    event_horizon(cpu);
    replay_fast_path(cpu, func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, timer1_cache_addr);
    cpu->pc = cpu->gpr[RA];
    return 1;
}

namespace {

// The load-delay state the charges depend on: read_absorb through
// ld_absorb, one block of the CPU record.
constexpr size_t kTimingAt = offsetof(CPUState, read_absorb);
constexpr size_t kTimingBytes = offsetof(CPUState, ld_absorb) + sizeof(uint32_t) - kTimingAt;
static_assert(kTimingBytes == 40, "read_absorb .. ld_absorb are one block");
inline uint8_t* timing(CPUState* cpu) { return reinterpret_cast<uint8_t*>(cpu) + kTimingAt; }

// A stretch of the routine between two interrupt checks as its steps ran
// the last time they ran lean from start to end (no call out of this file,
// no device service, every cache line a hit): from the load-delay state
// `in` they left `out`, and committed, at each of their commits, `pre`
// batched cycles plus `add`. The steps are a function of that state alone,
// so from the same state, under the same conditions, the stretch's charges
// are these. With no device due before the last of them the commits only
// add up: one commit of the sums leaves the clock and the batch as they do.
constexpr int kStretches = 3, kMaxCommits = 3;
struct Stretch {
    bool valid;
    uint8_t wait;  // the I/O wait switch
    uint8_t in[kTimingBytes], out[kTimingBytes];
    uint32_t commits;
    uint32_t pre[kMaxCommits], add[kMaxCommits];
    uint32_t pre_sum, add_sum;
};
Stretch s_stretch[kStretches];
// s_follows[k]: stretch k + 1 starts from the state stretch k leaves, under
// the same switch (both recorded).
bool s_follows[kStretches - 1];

void note_recorded(int k) {
    auto follows = [](const Stretch& a, const Stretch& b) {
        return a.valid && b.valid && a.wait == b.wait && std::memcmp(a.out, b.in, kTimingBytes) == 0;
    };
    if (k > 0) s_follows[k - 1] = follows(s_stretch[k - 1], s_stretch[k]);
    if (k + 1 < kStretches) s_follows[k] = follows(s_stretch[k], s_stretch[k + 1]);
}

bool lean_ok() {
    return g_psx_cyc_bb_defer > 0 && !g_event_step_conservative && !g_ls_replay_active && !psx_in_device_service &&
           !g_psx_cyc_local_acc && g_psx_cyc_batch < 0x80000000u && g_ls_mode == 0 && !g_ds_recording &&
           g_psx_load_delay > 0;
}

// The charges of the replay, step by step as the recompiled body makes them
// (psx_cyc_step, psx_cyc_load_word, psx_cyc_load_word_timing_only, the
// inline cache-line fetch, the flush before each interrupt check). The
// load-delay fields the steps keep rewriting are held here and written back
// before anything outside this file runs, and read back after it.
//
// While `lean` holds (inside the body bracket, no exact device stepping,
// verifier replay, device service, local accumulator, load/store verifier or
// data-shard recording, and load timing on) every charge of those helpers
// only adds to the running body's batch: the charges then collect in `acc`,
// which joins the batch before anything outside this file runs. The
// conditions are read again whenever something outside ran; when they do not
// hold, each step goes through the shared helpers.
struct Replay {
    CPUState* const cpu;
    uint32_t acc = 0, lda = 0;
    uint8_t w = 0, ld = 0, fudge = 0;
    bool lean = false;
    // The stretch being recorded into *taken (rec while it still runs
    // lean). The record is a separate object, so that the fields above can
    // live in registers.
    int stretch = 0;
    bool rec = false;
    // The last stretch came from its record and the check after it was
    // quiet: the machine is in that record's state and the conditions held.
    bool chained = false;
    Stretch* const taken;

    Replay(CPUState* c, Stretch* t) : cpu(c), taken(t) {
        psx_load_delay_enabled();
        pull();
    }
    void push() {
        if (acc) {
            g_psx_cyc_batch += acc;
            acc = 0;
        }
        cpu->read_absorb_which = w;
        cpu->ld_which_t = ld;
        cpu->ld_absorb = lda;
        cpu->read_fudge = fudge;
    }
    void reload() {
        w = cpu->read_absorb_which;
        ld = cpu->ld_which_t;
        lda = cpu->ld_absorb;
        fudge = cpu->read_fudge;
    }
    void pull() {
        reload();
        lean = lean_ok();
    }
    void charge(uint32_t n) {
        if (lean) {
            acc += n;
            return;
        }
        rec = false;
        push();
        psx_cyc_charge(n);
        pull();
    }
    // psx_advance_cycles (n > 0) or psx_cyc_batch_flush (n = 0) under the
    // lean conditions.
    void commit(uint32_t n) {
        if (rec) {
            if (taken->commits < kMaxCommits) {
                taken->pre[taken->commits] = acc;
                taken->add[taken->commits] = n;
                taken->commits++;
            } else {
                rec = false;
            }
        }
        const uint32_t b = g_psx_cyc_batch + acc;
        acc = 0;
        if (b) {
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
        }
        const uint32_t t = b + n;
        if (!t) return;
        psx_cycle_count += t;
        if (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle) {
            rec = false;
            push();
            psx_devices_service_to_now();
            pull();
        }
    }
    void base() {
        uint8_t& a = cpu->read_absorb[w];
        if (a > 0) a--;
        else charge(1);
    }
    void deps(uint32_t mask) { psx_cyc_deps(cpu, mask); }
    void retire(uint8_t t) {
        cpu->read_absorb[t] = (uint8_t)lda;
        fudge = t;
        w |= (uint8_t)(t & 0x1F);
        ld = 32;
    }
    void step(uint32_t mask) {
        base();
        deps(mask);
        retire(ld);
    }
    uint32_t load(uint32_t addr, uint8_t rt, uint32_t mask) {
        if (!lean || !psx_cyc_fast_ram(addr)) {
            rec = false;
            push();
            const uint32_t v = psx_cyc_load_word(cpu, addr, rt, mask);
            pull();
            return v;
        }
        base();
        deps(mask);
        retire(rt == ld ? 0 : ld);
        cpu->read_absorb[w] = 0;
        w = 0;
        lda = 5;
        charge(5 + ((fudge >> 4) & 2u));
        ld = rt;
        uint32_t v;
        std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFFu), 4);
        return v;
    }
    // The timing of a word load from the GPU status register or root
    // counter 1: an I/O register with one cycle of access wait.
    void io_timing(uint32_t addr, uint8_t rt, uint32_t mask) {
        if (!lean) {
            rec = false;
            push();
            psx_cyc_load_word_timing_only(cpu, addr, rt, mask);
            pull();
            return;
        }
        base();
        deps(mask);
        retire(rt == ld ? 0 : ld);
        cpu->read_absorb[w] = 0;
        w = 0;
        const uint32_t wait = psx_mmio_wait_enabled() ? 1u : 0u;
        lda = 2 + wait;
        commit(2 + wait + ((fudge >> 4) & 2u));
        ld = rt;
    }
    void fetch(uint32_t addr) {
        // With the cache model off a fetch does nothing.
        if (g_psx_icache_active == 0 || psx_icache_hit_inline(addr)) return;
        rec = false;
        push();
        psx_icache_fetch(cpu, addr);
        pull();
    }
    void store(uint32_t pc, uint32_t addr, uint32_t value) {
        rec = false;
        push();
        g_debug_last_store_pc = pc;
        cpu->write_word(addr, value);
        pull();
    }
    // The flush before an interrupt check that ends a stretch, and the
    // check; the next stretch starts after it.
    void check(uint32_t resume_pc) {
        if (lean) {
            commit(0);
        } else {
            rec = false;
            push();
            psx_cyc_bb_defer_flush();
            pull();
        }
        push();
        if (rec) {
            taken->valid = true;
            taken->wait = psx_mmio_wait_enabled() ? 1 : 0;
            taken->pre_sum = taken->add_sum = 0;
            for (uint32_t i = 0; i < taken->commits; i++) {
                taken->pre_sum += taken->pre[i];
                taken->add_sum += taken->add[i];
            }
            std::memcpy(taken->out, timing(cpu), kTimingBytes);
            s_stretch[stretch] = *taken;
            note_recorded(stretch);
        }
        // A quiet check changes nothing: the fields held here still hold.
        const bool quiet = psx_check_interrupts_at_quiet(cpu, resume_pc);
        chained = false;
        if (++stretch < kStretches && !quiet) pull();
    }
    // Recording starts when a stretch's steps start lean (the machine holds
    // the load-delay state then).
    void begin() {
        rec = lean;
        if (!rec) return;
        taken->commits = 0;
        std::memcpy(taken->in, timing(cpu), kTimingBytes);
    }
    // The charges of the current stretch from its record, when the record
    // is for this load-delay state and these conditions, its cache lines
    // are all hits and no device is due before its last commit. The caller
    // has checked that its loads and stores take the lean paths.
    bool recorded(std::initializer_list<uint32_t> lines) const {
        const Stretch& st = s_stretch[stretch];
        if (!(chained && s_follows[stretch - 1]) &&
            (!lean || !st.valid || st.wait != (psx_mmio_wait_enabled() ? 1 : 0) ||
             std::memcmp(timing(cpu), st.in, kTimingBytes) != 0))
            return false;
        if (g_psx_icache_active != 0)
            for (uint32_t a : lines)
                if (!psx_icache_hit_inline(a)) return false;
        return psx_next_service_cycle != 0 &&
               psx_cycle_count + g_psx_cyc_batch + st.pre_sum + st.add_sum < psx_next_service_cycle;
    }
    // Takes the recorded charges, and the state they leave, up to the
    // check that ends the stretch.
    void replay_recorded(uint32_t resume_pc) {
        const Stretch& st = s_stretch[stretch];
        acc = st.pre_sum;
        commit(st.add_sum);
        std::memcpy(timing(cpu), st.out, kTimingBytes);
        chained = psx_check_interrupts_at_quiet(cpu, resume_pc);
        if (++stretch < kStretches) {
            if (chained) reload();
            else pull();
        }
    }
};

inline uint32_t ram_word(uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFFu), 4);
    return v;
}

// The routine's fast path with the charges of its recompiled body, run the
// way that body runs: inside a body bracket, so that the charges between
// two flush points join one batch.
__attribute__((flatten)) void replay_fast_path(CPUState* cpu, uint32_t func, uint32_t counter_addr,
                                               uint32_t gpustat_ptr_addr, uint32_t timer1_ptr_addr,
                                               uint32_t timer1_cache_addr) {
    PSX_CYC_BB_GUARD;
    Stretch taken;
    Replay q(cpu, &taken);
    uint32_t* r = cpu->gpr;
    // +0 .. +60, then the check at +64. The two pointer loads feed nothing
    // the stretch keeps (v0 and v1 are rewritten before use), and no store
    // comes between them and the stretch's start.
    uint32_t lo = r[SP] - 16;
    uint32_t saves[3] = {r[S0], r[S1], r[RA]};
    const uint32_t pcs[3] = {func + 28, func + 24, func + 20};
    const bool lean_saves = cpu->write_word == psx_write_word && psx_cyc_fast_ram(lo) && psx_cyc_fast_ram(lo + 8);
    if (lean_saves && psx_cyc_fast_ram(gpustat_ptr_addr) && psx_cyc_fast_ram(timer1_ptr_addr) &&
        psx_cyc_fast_ram(timer1_cache_addr) && q.recorded({func, func + 16, func + 32, func + 48}) &&
        psx_ram_store_words_down(lo & 0x1FFFFFu, reinterpret_cast<const uint8_t*>(saves), 3, pcs)) {
        r[SP] -= 32;
        r[S0] = 0;
        r[V1] = ram_word(timer1_cache_addr);
        r[V0] = 0u - r[V1];
        r[S1] = r[V0] & 0xFFFFu;
        q.replay_recorded(func + 64);
    } else {
        q.begin();
        // +0: LUI v0; LW v0,gpustat_ptr(v0); LUI v1; LW v1,timer1_ptr(v1)
        q.fetch(func);
        q.step(M(V0));
        r[V0] = 0x80090000u;
        r[V0] = q.load(gpustat_ptr_addr, V0, M(V0));
        q.step(M(V1));
        r[V1] = 0x80090000u;
        r[V1] = q.load(timer1_ptr_addr, V1, M(V1));
        // +16: ADDIU sp,sp,-32; SW ra,24(sp); SW s1,20(sp); SW s0,16(sp)
        q.fetch(func + 16);
        q.step(M(SP));
        r[SP] -= 32;
        q.step(M(SP) | M(RA));
        // With nothing watching single stores the three saves are taken at
        // once: no one sees the clock or the store pc between them.
        if (q.lean && lean_saves &&
            psx_ram_store_words_down(lo & 0x1FFFFFu, reinterpret_cast<const uint8_t*>(saves), 3, pcs)) {
            q.step(M(SP) | M(S1));
            q.step(M(SP) | M(S0));
        } else {
            q.store(func + 20, r[SP] + 24, r[RA]);
            q.step(M(SP) | M(S1));
            q.store(func + 24, r[SP] + 20, r[S1]);
            q.step(M(SP) | M(S0));
            q.store(func + 28, r[SP] + 16, r[S0]);
        }
        // +32: LW s0,0(v0) (GPU status); LW v0,0(v1) (root counter 1): their
        // timing only. LUI v1; LW v1,timer1_cache(v1)
        q.fetch(func + 32);
        q.io_timing(kGpuStat, S0, M(V0));
        r[S0] = 0;
        q.io_timing(kTimer1Count, V0, M(V1));
        r[V0] = 0;
        q.step(M(V1));
        r[V1] = 0x80090000u;
        r[V1] = q.load(timer1_cache_addr, V1, M(V1));
        // +48: NOP; SUBU v0,v0,v1; BGEZ a0 (not taken); ANDI s1,v0,0xFFFF
        q.fetch(func + 48);
        q.step(0);
        q.step(M(V0) | M(V1));
        r[V0] = r[V0] - r[V1];
        q.step(M(A0));
        q.step(M(S1) | M(V0));
        r[S1] = r[V0] & 0xFFFFu;
        q.check(func + 64);
    }
    // +64: LUI v0; LW v0,counter(v0); J +304; NOP
    if (psx_cyc_fast_ram(counter_addr) && q.recorded({func + 64})) {
        r[V0] = ram_word(counter_addr);
        q.replay_recorded(func + 304);
    } else {
        q.begin();
        q.fetch(func + 64);
        q.step(M(V0));
        r[V0] = 0x80090000u;
        r[V0] = q.load(counter_addr, V0, M(V0));
        q.step(0);
        q.step(0);
        q.check(func + 304);
    }
    // +304: LW ra,24(sp); LW s1,20(sp); LW s0,16(sp); ADDIU sp,sp,32
    const uint32_t sp = r[SP];
    if (psx_cyc_fast_ram(sp + 16) && psx_cyc_fast_ram(sp + 20) && psx_cyc_fast_ram(sp + 24) &&
        q.recorded({func + 304, func + 320})) {
        r[RA] = ram_word(sp + 24);
        r[S1] = ram_word(sp + 20);
        r[S0] = ram_word(sp + 16);
        r[SP] = sp + 32;
        q.replay_recorded(r[RA]);
    } else {
        q.begin();
        q.fetch(func + 304);
        r[RA] = q.load(r[SP] + 24, RA, M(SP));
        r[S1] = q.load(r[SP] + 20, S1, M(SP));
        r[S0] = q.load(r[SP] + 16, S0, M(SP));
        q.step(M(SP));
        r[SP] += 32;
        // +320: JR ra; NOP
        q.fetch(func + 320);
        q.step(M(RA));
        q.step(0);
        q.check(r[RA]);
    }
}

}  // namespace

extern "C" void psx_vsync_query_hle_set_enabled(int on) { s_enabled = on != 0; }
extern "C" void psx_vsync_query_hle_set_horizon_enabled(int on) { s_horizon_enabled = on != 0; }
extern "C" void psx_vsync_query_hle_set_extra_horizon_enabled(int on) { s_extra_horizon_enabled = on != 0; }
extern "C" void psx_vsync_query_hle_set_horizon_any(int on) { s_horizon_any = on != 0; }
extern "C" void psx_vsync_query_hle_add_event_horizon_site(uint32_t pc) { add_site(s_horizon_sites, s_horizon_n, pc); }
extern "C" void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t pc) {
    add_site(s_extra_horizon_sites, s_extra_horizon_n, pc);
}

extern "C" void psx_vsync_query_hle_stats_json(char* buf, int cap) {
    if (!buf || cap <= 0) return;
    std::snprintf(buf, (size_t)cap,
                  "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,"
                  "\"calls\":%" PRIu64 ",\"handled\":%" PRIu64 ",\"fallback_mode\":%" PRIu64
                  ",\"fallback_diagnostic\":%" PRIu64 ",\"fallback_layout\":%" PRIu64
                  ",\"horizon_sites\":%u,\"horizon_hits\":%" PRIu64 ",\"horizon_cycles\":%" PRIu64
                  ",\"extra_horizon_sites\":%u,\"extra_horizon_hits\":%" PRIu64 ",\"extra_horizon_cycles\":%" PRIu64,
                  s_enabled, s_horizon_enabled, s_extra_horizon_enabled, s_horizon_any, s_st.calls, s_st.handled,
                  s_st.fallback_mode, s_st.fallback_diagnostic, s_st.fallback_layout, s_horizon_n,
                  s_st.horizon_hits, s_st.horizon_cycles, s_extra_horizon_n, s_st.extra_horizon_hits,
                  s_st.extra_horizon_cycles);
}

extern "C" void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles) {
    if (hits) *hits = s_st.horizon_hits + s_st.extra_horizon_hits;
    if (cycles) *cycles = s_st.horizon_cycles + s_st.extra_horizon_cycles;
}

extern "C" VsyncQueryHleStats psx_vsync_query_hle_stats(void) { return s_st; }

extern "C" void psx_vsync_query_hle_set_sources_for_tests(const VsyncQueryHleSources* sources) {
    s_src = kRealSources;
    if (!sources) return;
    if (sources->cdrom_load_in_progress) s_src.cdrom_load_in_progress = sources->cdrom_load_in_progress;
    if (sources->cdrom_cycles_to_irq) s_src.cdrom_cycles_to_irq = sources->cdrom_cycles_to_irq;
    if (sources->cycles_to_next_event) s_src.cycles_to_next_event = sources->cycles_to_next_event;
}

extern "C" void psx_vsync_query_hle_reset_for_tests(void) {
    s_cfg_func = s_cfg_counter = s_cfg_gpustat_ptr = s_cfg_timer1_ptr = s_cfg_timer1_cache = 0;
    s_enabled = s_horizon_enabled = s_extra_horizon_enabled = 1;
    s_horizon_any = 0;
    s_horizon_n = s_extra_horizon_n = 0;
    s_st = VsyncQueryHleStats{};
    s_src = kRealSources;
    for (Stretch& st : s_stretch) st.valid = false;
    for (bool& f : s_follows) f = false;
}
