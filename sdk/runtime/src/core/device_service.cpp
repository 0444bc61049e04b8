// Device service: steps every device from the cycle it was last brought to
// up to the guest clock, in the fixed order serial port, CD-ROM, DMA, timers,
// interrupt controller (vertical blank and scheduled events), SPU sample
// events; an event's own cycle is always stepped alone. Also the idle-loop
// skip and the resets around boot and state restore.
#include <cstring>

#include "core_env.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/core_tables.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_cyc.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_timers.h"
#include "brevian/core/psx_traps.h"
#include "brevian/core/psx_devices.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/psx_interp.h"

static uint64_t s_devices_synced_cycle;
static uint64_t s_next_watchdog;
static uint64_t s_next_pc_sample;
static uint32_t psx_watchdog_throttle;
static uint32_t psx_pc_sample_throttle;
static bool s_cycle_replay_active;
static uint64_t s_cycle_replay_live;

extern "C" {
int g_plp_cycle_diag;
uint64_t g_plp_svc_calls;
uint64_t g_plp_adv_calls, g_plp_adv_sum;
uint32_t g_plp_adv_max_chunk;
int g_idle_skip_enabled = -1;
uint64_t g_idle_skip_count;
uint64_t g_idle_skip_cycles;
uint32_t g_idle_skip_last_pc;
uint32_t g_idle_skip_last_quantum;
}

// Idle detector state.
static uint32_t s_idle_pc;
static uint32_t s_idle_streak;
static bool s_idle_have_snap;
static uint32_t s_idle_quantum;
static int s_idle_progress_reg = -2;
static int32_t s_idle_progress_delta;
static uint64_t s_idle_last_cycle;
static uint64_t s_idle_last_stores;
static uint64_t s_idle_last_mmio;
static uint32_t s_idle_gpr[32];
static uint32_t s_idle_hi, s_idle_lo;
static constexpr uint32_t kIdleStreakCap = 1000000;

static inline uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// The cycles until the first interrupt of the machine's devices.
static inline uint32_t devices_cycles_to_irq(uint32_t m) {
    const CoreDeviceService& ds = g_core_device_service;
    uint32_t h = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < ds.count; i++) h = min_u32(h, ds.devices[i].cycles_to_irq(m));
    return h;
}

static void advance_devices(uint32_t n) {
    psx_cycle_count += n;
    const CoreDeviceService& ds = g_core_device_service;
    for (uint32_t i = 0; i < ds.count; i++) ds.devices[i].advance(n);
    dma_advance(n);
    timers_advance(n);
    interrupts_advance_cycles(n);
    psx_spu_sample_event_service();
}

extern "C" uint32_t devices_cycles_to_next_internal_event(void) {
    uint32_t h = interrupts_cycles_to_vblank();
    h = min_u32(h, timers_cycles_to_irq(0xFFFFFFFFu));
    h = min_u32(h, devices_cycles_to_irq(0xFFFFFFFFu));
    h = min_u32(h, dma_cycles_to_internal_event());
    h = min_u32(h, psx_spu_sample_event_cycles_to_next());
    return h ? h : 1;
}

extern "C" uint32_t devices_cycles_to_next_idle_event(void) {
    const uint32_t m = g_i_mask;
    uint32_t h = interrupts_cycles_to_vblank();
    h = min_u32(h, timers_cycles_to_irq(m));
    h = min_u32(h, devices_cycles_to_irq(m));
    h = min_u32(h, dma_cycles_to_deliverable_irq(m));
    if (m & 0x200u) h = min_u32(h, psx_spu_sample_event_cycles_to_next());
    return h ? h : 1;
}

extern "C" uint32_t psx_idle_cycles_to_next_observable_event(void) { return devices_cycles_to_next_idle_event(); }

extern "C" uint32_t cycles_to_next_event(void) {
    const uint32_t m = g_i_mask;
    uint32_t h = (m & 1u) ? interrupts_cycles_to_vblank() : 0xFFFFFFFFu;
    h = min_u32(h, timers_cycles_to_irq(m));
    h = min_u32(h, devices_cycles_to_irq(m));
    h = min_u32(h, dma_cycles_to_irq(m));
    return h;
}

extern "C" void psx_devices_recompute_deadline(void) {
    psx_next_service_cycle = psx_cycle_count + min_u32(devices_cycles_to_next_internal_event(), PSX_DEVICE_DEADLINE_CAP);
}

extern "C" void psx_cycles_watchdog_fire(void) {
    if (g_core_device_service.watchdog_fire) g_core_device_service.watchdog_fire();
}
extern "C" void psx_cycles_pc_sample_fire(void) {
    if (g_core_device_service.pc_sample_fire) g_core_device_service.pc_sample_fire();
}

extern "C" void psx_devices_service_to_now(void) {
    if (psx_in_device_service) return;
    if (g_plp_cycle_diag) g_plp_svc_calls++;
    psx_in_device_service = 1;
    const uint64_t target = psx_cycle_count;
    if (s_devices_synced_cycle < target) {
        // Devices charging guest time meanwhile add to psx_cycle_count; the
        // loop re-reads it every pass and stops at the target taken above.
        psx_cycle_count = s_devices_synced_cycle;
        for (;;) {
            interrupts_service_scheduled_events();
            if (psx_cycle_count >= target) break;
            const uint64_t remaining = target - psx_cycle_count;
            const uint32_t h = devices_cycles_to_next_internal_event();
            uint32_t step = remaining < h ? (uint32_t)remaining : h;
            if (step < 1) step = 1;
            if (step >= 2 && step == h) {
                advance_devices(h - 1);
                advance_devices(1);
            } else {
                advance_devices(step);
            }
        }
        s_devices_synced_cycle = target;
    }
    psx_devices_recompute_deadline();
    psx_in_device_service = 0;
    if (target >= s_next_watchdog) {
        s_next_watchdog = target + 0x10000;
        psx_cycles_watchdog_fire();
    }
    if (target >= s_next_pc_sample) {
        s_next_pc_sample = target + 0x100000;
        psx_cycles_pc_sample_fire();
    }
}

extern "C" void psx_devices_mmio_sync(void) {
    psx_cyc_batch_flush();
    if (s_devices_synced_cycle != psx_cycle_count)
        psx_devices_service_to_now();
    else
        psx_devices_recompute_deadline();
}

extern "C" uint64_t psx_devices_synced_cycle(void) { return s_devices_synced_cycle; }

extern "C" void psx_devices_get_service_state(uint64_t* synced, uint64_t* next_service) {
    if (synced) *synced = s_devices_synced_cycle;
    if (next_service) *next_service = psx_next_service_cycle;
}

// A synced cycle ahead of the clock cannot be: the devices would skip the
// difference. It is then taken as "stepped to now".
extern "C" void psx_devices_set_service_state(uint64_t synced, uint64_t next_service) {
    s_devices_synced_cycle = synced <= psx_cycle_count ? synced : psx_cycle_count;
    psx_next_service_cycle = next_service;
}

static void advance_cycles_exact(uint32_t n) {
    interrupts_service_scheduled_events();
    while (n) {
        uint32_t step = 1;
        if (n == 1 || !g_event_step_conservative) {
            const uint32_t v = interrupts_cycles_to_vblank();
            step = (v != 0 && v < n) ? v : n;
        }
        advance_devices(step);
        n -= step;
        interrupts_service_scheduled_events();
    }
    s_devices_synced_cycle = psx_cycle_count;
    psx_next_service_cycle = 0;
}

extern "C" void psx_advance_cycles_slow(uint32_t n) {
    if (g_ls_replay_active) {
        // Devices are not stepped during a replay; without a replay clock the
        // cycles are lost.
        if (s_cycle_replay_active) psx_cycle_count += n;
        return;
    }
    if (n == 0) return;
    if (g_event_step_conservative) {
        advance_cycles_exact(n);
    } else {
        psx_cycle_count += n;
        if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
            psx_devices_service_to_now();
    }
    psx_watchdog_throttle += n;
    if (psx_watchdog_throttle >= 0x10000) {
        psx_watchdog_throttle = 0;
        psx_cycles_watchdog_fire();
    }
    psx_pc_sample_throttle += n;
    if (psx_pc_sample_throttle >= 0x100000) {
        psx_pc_sample_throttle = 0;
        psx_cycles_pc_sample_fire();
    }
}

extern "C" int psx_cycle_replay_begin(uint64_t start) {
    if (!g_ls_replay_active || s_cycle_replay_active) return 0;
    s_cycle_replay_live = psx_cycle_count;
    psx_cycle_count = start;
    s_cycle_replay_active = true;
    return 1;
}

extern "C" uint64_t psx_cycle_replay_end(void) {
    const uint64_t r = psx_cycle_count;
    if (s_cycle_replay_active) {
        psx_cycle_count = s_cycle_replay_live;
        s_cycle_replay_active = false;
    }
    return r;
}

// ---- idle-loop skip ---------------------------------------------------------

extern "C" int psx_idle_skip_is_enabled(void) {
    if (core_netplay_active() || core_diag_selfcheck_enabled()) return 0;
    if (g_idle_skip_enabled < 0) g_idle_skip_enabled = core_env_starts_with_1("PSX_IDLE_SKIP");
    return g_idle_skip_enabled;
}

static void idle_forget() {
    s_idle_pc = 0;
    s_idle_streak = 0;
    s_idle_have_snap = false;
}

static void idle_reset_measure() {
    s_idle_streak = 0;
    s_idle_quantum = 0;
    s_idle_progress_reg = -2;
    s_idle_progress_delta = 0;
}

static void idle_snapshot(const CPUState* cpu) {
    std::memcpy(s_idle_gpr, cpu->gpr, sizeof s_idle_gpr);
    s_idle_hi = cpu->hi;
    s_idle_lo = cpu->lo;
    s_idle_have_snap = true;
    s_idle_last_cycle = psx_cycle_count;
    s_idle_last_stores = g_guest_store_count;
    s_idle_last_mmio = g_mmio_access_count;
}

static void idle_try_skip(CPUState* cpu, uint32_t quantum, int p) {
    const uint32_t h = devices_cycles_to_next_idle_event();
    if (h <= quantum) return;
    uint64_t k = (h + (uint64_t)quantum - 1) / quantum;
    if (p > 0) {
        const uint32_t v = cpu->gpr[p];
        const uint64_t room = v ? (uint64_t)v - 1 : 0;  // a count-down counter stops at 1
        if (room < k) k = room;
        if (k == 0) return;
    }
    const uint64_t skip = k * quantum;
    if (skip > PSX_IDLE_SKIP_MAX_CYCLES) return;
    if (p > 0) cpu->gpr[p] -= (uint32_t)k;
    g_idle_skip_count++;
    g_idle_skip_cycles += skip;
    g_idle_skip_last_pc = s_idle_pc;
    g_idle_skip_last_quantum = quantum;
    psx_advance_cycles((uint32_t)skip);
    s_idle_streak = 0;
    idle_snapshot(cpu);
}

extern "C" void psx_idle_note_check(CPUState* cpu, uint32_t check_pc) {
    if (g_ls_replay_active || core_netplay_active() || core_diag_selfcheck_enabled() || !psx_idle_skip_is_enabled() ||
        g_idle_note_suppress)
        return;
    if (check_pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode != 0) {
        idle_forget();
        return;
    }
    const uint64_t now = psx_cycle_count;
    const uint64_t stores = g_guest_store_count;
    const uint64_t mmio = g_mmio_access_count;
    const bool quiet = stores == s_idle_last_stores && mmio == s_idle_last_mmio;

    if (check_pc == s_idle_pc && s_idle_have_snap && quiet) {
        int differ = 0, which = 0;
        for (int r = 1; r < 32 && differ < 2; r++) {
            if (cpu->gpr[r] != s_idle_gpr[r]) {
                differ++;
                which = r;
            }
        }
        int p = -2;
        int32_t delta = 0;
        if (cpu->hi == s_idle_hi && cpu->lo == s_idle_lo) {
            if (differ == 0) {
                p = -1;
            } else if (differ == 1 && cpu->gpr[which] == s_idle_gpr[which] - 1u) {
                p = which;
                delta = -1;
            }
        }
        const uint32_t quantum = (uint32_t)(now - s_idle_last_cycle);
        bool attempt = false;
        if (p != -2 && quantum >= 1 && quantum <= 0x8000) {
            if (quantum == s_idle_quantum && p == s_idle_progress_reg && delta == s_idle_progress_delta) {
                const uint32_t before = s_idle_streak;
                if (s_idle_streak < kIdleStreakCap) s_idle_streak++;
                attempt = before >= 3 || s_idle_streak >= kIdleStreakCap;
            } else {
                s_idle_quantum = quantum;
                s_idle_progress_reg = p;
                s_idle_progress_delta = delta;
                s_idle_streak = 1;
            }
        } else {
            idle_reset_measure();
        }
        idle_snapshot(cpu);
        if (attempt) idle_try_skip(cpu, quantum, p);
        return;
    }
    if (check_pc == s_idle_pc && !s_idle_have_snap && quiet) {
        idle_snapshot(cpu);
        idle_reset_measure();
        return;
    }
    s_idle_pc = check_pc;
    idle_reset_measure();
    s_idle_have_snap = false;
    s_idle_last_cycle = now;
    s_idle_last_stores = stores;
    s_idle_last_mmio = mmio;
}

// ---- lifecycle --------------------------------------------------------------

extern "C" void psx_event_step_conservative_env_init(void) {
    if (core_env_starts_with_1("PSX_EVENT_STEP_CONSERVATIVE")) g_event_step_conservative = 1;
}

static void drop_local_accumulator() {
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
}

extern "C" void psx_cycles_resync_after_restore(CPUState* cpu) {
    drop_local_accumulator();
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    s_devices_synced_cycle = psx_cycle_count;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    idle_forget();
    s_idle_progress_reg = -2;
    s_idle_last_cycle = psx_cycle_count;
    if (cpu) {
        cpu->gte_ts_done = cpu->muldiv_ts_done = psx_cycle_count;
        std::memset(cpu->read_absorb, 0, sizeof cpu->read_absorb);
        cpu->read_absorb_which = 0;
        cpu->read_fudge = 32;
        cpu->ld_which_t = 32;
        cpu->ld_absorb = 0;
    }
    dirty_ram_ld_delay_discard();
    dirty_ram_irq_ambient_resync_after_restore();
    // What the loaded snapshot carried of the above goes back as it was.
    boot_state_take_run_cycles(cpu);
}

extern "C" void psx_cycles_reset_for_boot(void) {
    psx_cycle_count = 0;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    s_devices_synced_cycle = 0;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    s_next_watchdog = 0;
    s_next_pc_sample = 0;
    drop_local_accumulator();
}
