// BIOS call interception in front of the recompiled BIOS.
#include <cstdio>
#include <cstring>

#include "brevian/common/psx_common.h"

#include "brevian/core/psx_bios_hle.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_devices.h"
#include "brevian/core/psx_fntrace.h"

static int s_call_hle_on;
static int s_boot_skip_on;
static uint8_t s_shell_skipped;
// Entry number seq lives in slot seq & (PSX_HLE_RING_SIZE - 1), which works only while the size is
// a power of two. s_ring_seq counts the entries made so far and is the number of the next one.
static PsxHleCallEntry s_ring[PSX_HLE_RING_SIZE];
static uint64_t s_ring_seq;

// Event control blocks: 28 bytes each; status 0 free, 0x1000 disabled,
// 0x2000 enabled, 0x4000 delivered; mode 0x1000 calls the handler, 0x2000
// marks it delivered. Handles are 0xF1000000 | index.
static constexpr uint32_t kEvcbSize = 28;
static constexpr uint32_t kEvFree = 0, kEvDisabled = 0x1000, kEvEnabled = 0x2000, kEvDelivered = 0x4000;

// Decides from the request alone and changes no state. Each feature ends up granted, denied for
// want of its BIOS address, or not asked for, in which case both of its flags stay 0.
extern "C" PsxBiosHlePlan psx_bios_hle_plan(PsxBiosHleRequest r) {
    PsxBiosHlePlan p{};
    if (r.bios_hle) {
        if (r.have_deliver_event_ret)
            p.call_hle = 1;
        else
            p.call_hle_denied = 1;
    }
    // fast_boot asks for the skip even when keep_intro is set. Without a game entry the skip is
    // neither granted nor reported as denied.
    const bool skip_wanted = (r.bios_hle && !r.keep_intro) || r.fast_boot;
    if (skip_wanted && r.have_game_entry) {
        if (r.have_shell_entry)
            p.boot_skip = 1;
        else
            p.boot_skip_denied = 1;
    }
    return p;
}

extern "C" void psx_bios_hle_configure(int call_hle, int boot_skip) {
    // Both switches are checked again against the linked BIOS image, so a caller that bypasses the
    // plan cannot turn on a feature whose address is zero.
    s_call_hle_on = call_hle && psx_bios_image.deliver_event_ret != 0;
    s_boot_skip_on = boot_skip && psx_bios_image.shell_entry_phys != 0;
    // Arms the one-time shell skip again.
    s_shell_skipped = 0;
    // With both features off the hook is null, so calls are not logged in the ring either.
    g_psx_bios_hle_hook = (s_call_hle_on || s_boot_skip_on) ? bios_hle_dispatch : nullptr;
}

extern "C" int psx_bios_hle_enabled(void) { return s_call_hle_on; }
extern "C" int psx_bios_hle_boot_skip_enabled(void) { return s_boot_skip_on; }
extern "C" const char* psx_bios_hle_backend_name(void) {
    return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)";
}
extern "C" int psx_bios_hle_boot_turbo_active(void) { return s_boot_skip_on && !fntrace_is_game_started(); }

extern "C" uint64_t psx_hle_ring_seq(void) { return s_ring_seq; }
extern "C" const PsxHleCallEntry* psx_hle_ring_entry(uint64_t index) {
    // Only the last PSX_HLE_RING_SIZE entries still exist; older numbers, and those not yet
    // written, give null. The pointer refers to a live slot that later calls overwrite.
    if (index >= s_ring_seq || s_ring_seq - index > PSX_HLE_RING_SIZE) return nullptr;
    return &s_ring[index & (PSX_HLE_RING_SIZE - 1)];
}

extern "C" void psx_bios_hle_reset_for_tests(void) {
    // Clears only the call log; the feature switches and the shell-skip flag stay as they are.
    std::memset(s_ring, 0, sizeof s_ring);
    s_ring_seq = 0;
}

// Records a call, or bumps the repeat count of an identical one among the last eight entries, so a
// polling loop, even one alternating between a few calls, does not flush the ring.
static void log_call(CPUState* cpu, uint32_t vector, uint32_t fn, uint32_t v0, uint8_t route) {
    const uint32_t pcb = cpu->read_word(0xA0000108u);
    // The pointer read from the guest is followed only if it is non-null and its physical address
    // lies within the first 2 MiB; otherwise tcb is logged as 0.
    const uint32_t tcb = (pcb && (pcb & 0x1FFFFFFFu) < 0x200000u) ? cpu->read_word((pcb & 0x1FFFFFFFu) | 0xA0000000u) : 0;
    const uint8_t in_exc = (uint8_t)psx_get_in_exception();
    const uint64_t now = psx_get_cycle_count();
    const uint64_t back = s_ring_seq < 8 ? s_ring_seq : 8;
    for (uint64_t i = 1; i <= back; i++) {
        PsxHleCallEntry& e = s_ring[(s_ring_seq - i) & (PSX_HLE_RING_SIZE - 1)];
        if (e.vector == vector && e.fn == fn && e.route == route && e.a0 == cpu->gpr[4] && e.a1 == cpu->gpr[5] &&
            e.a2 == cpu->gpr[6] && e.a3 == cpu->gpr[7] && e.ra == cpu->gpr[31] && e.v0 == v0 && e.tcb == tcb &&
            e.in_exc == in_exc) {
            e.repeat++;
            e.cycle_last = now;
            return;
        }
    }
    PsxHleCallEntry& e = s_ring[s_ring_seq & (PSX_HLE_RING_SIZE - 1)];
    e.seq = s_ring_seq;
    e.cycle = e.cycle_last = now;
    e.vector = vector;
    e.fn = fn;
    e.a0 = cpu->gpr[4];
    e.a1 = cpu->gpr[5];
    e.a2 = cpu->gpr[6];
    e.a3 = cpu->gpr[7];
    e.ra = cpu->gpr[31];
    e.v0 = v0;
    e.repeat = 1;
    e.tcb = tcb;
    e.route = route;
    e.in_exc = in_exc;
    s_ring_seq++;
}

// Serves one B0 event function; 1 when served, with v0 and the cycles set.
static int serve_event(CPUState* cpu, uint32_t fn, uint32_t table, uint32_t n, uint32_t* v0, uint32_t* cycles) {
    auto entry = [&](uint32_t i) { return table + i * kEvcbSize; };
    auto rd = [&](uint32_t a) { return cpu->read_word(a); };
    auto wr = [&](uint32_t a, uint32_t v) { cpu->write_word(a, v); };
    // Copied before any handler runs: DeliverEvent keeps matching the original class and spec even
    // if a handler changes these registers.
    const uint32_t a0 = cpu->gpr[4], a1 = cpu->gpr[5];
    // A handle outside the guest's table must not reach other memory.
    auto handle_entry = [&](uint32_t h, uint32_t* out) {
        // Only the low 16 bits of a handle are used: 0xF1000003 selects entry 3, at table + 84.
        // The upper half is not compared.
        const uint32_t i = h & 0xFFFFu;
        if (i >= n) return false;
        *out = entry(i);
        return true;
    };
    uint32_t e = 0;
    switch (fn) {
    case 7:  // DeliverEvent (class, spec)
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t p = entry(i);
            // Words of an entry: class at +0, status at +4, spec at +8, mode at +12, handler at
            // +16. The scan does not stop at a match, so every enabled event of this class and
            // spec is delivered.
            if (rd(p + 4) != kEvEnabled || rd(p) != a0 || rd(p + 8) != a1) continue;
            const uint32_t mode = rd(p + 12), handler = rd(p + 16);
            if (mode == 0x1000 && handler) {
                // The handler runs as guest code and returns to the address in ra, so ra is
                // pointed at the BIOS's own DeliverEvent return point for the call. ra and the
                // execution phase are put back afterwards; other registers keep what the handler
                // left in them.
                const uint32_t saved_ra = cpu->gpr[31];
                const int saved_phase = g_exec_phase;
                cpu->gpr[31] = psx_bios_image.deliver_event_ret;
                g_exec_phase = 3;
                psx_dispatch_call(cpu, handler, psx_bios_image.deliver_event_ret);
                cpu->gpr[31] = saved_ra;
                g_exec_phase = saved_phase;
            } else if (mode == 0x2000) {
                wr(p + 4, kEvDelivered);
            }
        }
        *v0 = 0;
        *cycles = 12 * n + 36;
        return 1;
    case 8: {  // OpenEvent (class, spec, mode, handler)
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t p = entry(i);
            if (rd(p + 4) != kEvFree) continue;
            wr(p, a0);
            wr(p + 8, a1);
            wr(p + 12, cpu->gpr[6]);
            wr(p + 16, cpu->gpr[7]);
            // A new event starts disabled, so DeliverEvent passes over it until EnableEvent is
            // called.
            wr(p + 4, kEvDisabled);
            *v0 = 0xF1000000u | i;
            *cycles = 6 * (i + 1) + 40;
            return 1;
        }
        *v0 = 0xFFFFFFFFu;
        *cycles = 6 * n + 40;
        return 1;
    }
    case 9:  // CloseEvent
        // A bad handle changes nothing, yet the guest still gets 1.
        if (handle_entry(a0, &e)) wr(e + 4, kEvFree);
        *v0 = 1;
        *cycles = 36;
        return 1;
    case 11:  // TestEvent
        *v0 = 0;
        if (handle_entry(a0, &e) && rd(e + 4) == kEvDelivered) {
            // Testing consumes the delivery: the event goes back to enabled, and a second test
            // returns 0 until it is delivered again.
            wr(e + 4, kEvEnabled);
            *v0 = 1;
        }
        *cycles = 40;
        return 1;
    case 12:  // EnableEvent
    case 13:  // DisableEvent
        // A free entry stays free. Enabling an event already marked delivered drops that mark.
        if (handle_entry(a0, &e) && rd(e + 4) != 0) wr(e + 4, fn == 12 ? kEvEnabled : kEvDisabled);
        *v0 = 1;
        *cycles = 40;
        return 1;
    default: return 0;
    }
}

// Returns 1 when the call was dealt with here and 0 to let the recompiled BIOS run it. The guest
// passes the function number in register 9 and takes the result from register 2.
extern "C" int bios_hle_dispatch(CPUState* cpu, uint32_t phys) {
    if (phys == 0xA0 || phys == 0xC0) {
        // v0 is logged as 0 because the BIOS has yet to run the call.
        log_call(cpu, phys, cpu->gpr[9], 0, PSX_HLE_ROUTE_LLE);
        return 0;
    }
    if (phys == 0xB0) {
        const uint32_t fn = cpu->gpr[9];
        if (s_call_hle_on) {
            const uint32_t table = cpu->read_word(0xA0000120u), size = cpu->read_word(0xA0000124u);
            // The upper bound keeps the table to 4096 entries: 0x1C01B is 114,715, one byte short
            // of 4097 * 28. An empty, undersized or larger table sends the call to the BIOS.
            if (table && size >= kEvcbSize && size <= 0x1C01Bu) {
                uint32_t v0 = 0, cycles = 0;
                if (serve_event(cpu, fn, table, size / kEvcbSize, &v0, &cycles)) {
                    cpu->gpr[2] = v0;
                    psx_advance_cycles(cycles);
                    log_call(cpu, 0xB0, fn, v0, PSX_HLE_ROUTE_HLE);
                    return 1;
                }
            }
        }
        log_call(cpu, 0xB0, fn, 0, PSX_HLE_ROUTE_LLE);
        return 0;
    }
    const uint32_t shell = psx_bios_image.shell_entry_phys;
    // The shell is skipped once per configure, and only before the game has started; later entries
    // run the real shell.
    if (shell && phys == shell && s_boot_skip_on && !s_shell_skipped && !fntrace_is_game_started()) {
        s_shell_skipped = 1;
        cpu->gpr[2] = 0;
        log_call(cpu, shell, 0, 0, PSX_HLE_ROUTE_BOOT);
        return 1;
    }
    return 0;
}

extern "C" PsxBiosHlePlan psx_bios_hle_apply_request(PsxBiosHleRequest request, const char* image_id) {
    const char* id = image_id ? image_id : "?";
    const PsxBiosHlePlan plan = psx_bios_hle_plan(request);
    if (plan.call_hle_denied)
        std::printf(PSX_LOG_HOST "bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls "
                                 "stay LLE\n",
                    id);
    if (plan.boot_skip_denied)
        std::printf(PSX_LOG_HOST "BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n", id);
    // Has to come before the status line below, which reads back the switches as actually set.
    psx_bios_hle_configure(plan.call_hle, plan.boot_skip);
    std::printf(PSX_LOG_HOST "bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", id);
    return plan;
}
