// The three root counters. Alternative clocks are fixed cycle divisors: the
// dot clock every 5 cycles, the horizontal blank every 2146, the system clock
// divided by 8.
#include <cstring>

#include "brevian/core/psx_interrupts.h"
#include "brevian/core/snapshot_visit.h"
#include "brevian/core/psx_timers.h"
#include "brevian/core/psx_devices.h"
#include "brevian/core/core_observers.h"

namespace {
// One counter's live registers. irq_line is the level used by toggle mode alone; pulse mode leaves
// it untouched, and a mode write puts it back to 0.
struct Timer {
    uint16_t counter;
    uint32_t mode;
    uint16_t target;
    int irq_line;
};

// Bits 0x0001 to 0x0200 come from mode writes. kNoRequest and the two reached flags are kept by
// this code, so a write can't set them. kAltClock selects a clock for counters 0 and 1 only, kDiv8
// for counter 2 only.
enum : uint32_t {
    kResetOnTarget = 0x0008,
    kIrqOnTarget = 0x0010,
    kIrqOnWrap = 0x0020,
    kRepeat = 0x0040,
    kToggle = 0x0080,
    kAltClock = 0x0100,
    kDiv8 = 0x0200,
    kNoRequest = 0x0400,
    kReachedTarget = 0x0800,
    kReachedWrap = 0x1000,
};
}  // namespace

namespace {
// What the snapshot holds: each counter and the fraction of a tick its
// divided clock has earned.
struct State {
    Timer timers[3];
    uint32_t frac[3];
};

// The snapshot body's fields in order.
template <class IO>
void visit(IO& io, State& s) {
    // Writing and reading share this one walk, so the order here is the stored layout: grouped by
    // field, not by counter. Reordering a loop makes existing snapshots decode into the wrong
    // fields.
    for (Timer& t : s.timers) io.u16(t.counter);
    for (Timer& t : s.timers) io.u32(t.mode);
    for (Timer& t : s.timers) io.u16(t.target);
    for (Timer& t : s.timers) io.i32(t.irq_line);
    for (uint32_t& f : s.frac) io.u32(f);
}
}  // namespace

static State s_state;
// References into s_state, so the snapshot functions see live values without copying.
static Timer (&timers)[3] = s_state.timers;
static uint32_t (&timer_frac)[3] = s_state.frac;
// Debug tally outside State: neither a restore nor timers_init changes it.
static uint64_t g_timer_irq_fired[3];
// timers_cycles_to_irq tests the same lines as mask bits 0x10 << t, so the two must agree.
static const int timer_irq[3] = {4, 5, 6};

// Cycles per tick of counter t's current source (1 = system clock).
static uint32_t cycles_per_tick(int t) {
    const uint32_t m = timers[t].mode;
    if (t == 0) return (m & kAltClock) ? 5 : 1;
    if (t == 1) return (m & kAltClock) ? 2146 : 1;
    return (m & kDiv8) ? 8 : 1;
}

// Handles one target or wrap event. In toggle mode each event flips irq_line and only the 0 to 1
// flip raises, so repeated events interrupt every second time. In pulse mode every event raises.
// Without kRepeat the first event clears both enable bits, and the counter stays silent until a
// mode write sets them again.
extern "C" void timer_fire_irq(int t) {
    Timer& tm = timers[t];
    g_timer_irq_fired[t]++;
    if (tm.mode & kToggle) {
        tm.irq_line ^= 1;
        if (tm.irq_line) {
            tm.mode &= ~kNoRequest;
            psx_irq_raise((uint32_t)timer_irq[t], (uint32_t)t);
        } else {
            tm.mode |= kNoRequest;
        }
    } else {
        // kNoRequest is low only while the raise runs; it is set again right after.
        tm.mode &= ~(kNoRequest | kToggle);
        psx_irq_raise((uint32_t)timer_irq[t], (uint32_t)t);
        tm.mode |= kNoRequest;
    }
    if (!(tm.mode & kRepeat)) tm.mode &= ~(kIrqOnTarget | kIrqOnWrap | kRepeat);  // one-shot
    core_diag_event_record_aux(10, (uint8_t)(24 + t), tm.counter);
}

// Jumps from event to event instead of tick by tick. Each step ends at the target, at the wrap or
// when k runs out. With counter 90, target 100, kResetOnTarget and k = 25, the first step takes 10
// ticks and resets to 0, the second leaves the counter at 15.
static void count_ticks(int t, uint64_t k) {
    Timer& tm = timers[t];
    while (k) {
        const uint32_t c = tm.counter;
        // A counter already on its target has to go all the way round to match again. A distance
        // of 0 would also make the step 0 and the loop endless.
        const uint32_t target_dist = tm.target == c ? 0x10000u : ((uint32_t)tm.target - c) & 0xFFFFu;
        uint64_t step = k;
        if (step > target_dist) step = target_dist;
        if (step > 0x10000u - c) step = 0x10000u - c;
        tm.counter = (uint16_t)((c + step) & 0xFFFFu);
        if (step == target_dist) {
            const uint32_t before = tm.mode;
            tm.mode |= kReachedTarget;
            if (before & kIrqOnTarget) timer_fire_irq(t);
            // Reset comes after the interrupt so that the event record holds the counter value at
            // the match.
            if (tm.mode & kResetOnTarget) tm.counter = 0;
        }
        // Tests the unreduced sum, since the counter is already cut to 16 bits or reset. With
        // target 0 both events fall in one step; a one-shot target interrupt then disarms the wrap
        // interrupt.
        if (c + step > 0xFFFFu) {
            const uint32_t before = tm.mode;
            tm.mode |= kReachedWrap;
            if (before & kIrqOnWrap) timer_fire_irq(t);
        }
        k -= step;
    }
}

// Carries leftover cycles between calls: a fraction of 5 plus n = 20 at divisor 8 gives 3 ticks
// and leaves 1. The divisor must not be 0.
extern "C" void timer_advance_divided(int t, uint32_t n, uint32_t divisor) {
    const uint64_t total = (uint64_t)timer_frac[t] + n;
    timer_frac[t] = (uint32_t)(total % divisor);
    const uint64_t ticks = total / divisor;
    if (ticks) count_ticks(t, ticks);
}

extern "C" void timers_advance(uint32_t n) {
    if (n == 0) return;
    for (int t = 0; t < 3; t++) {
        const uint32_t div = cycles_per_tick(t);
        if (div != 1)
            timer_advance_divided(t, n, div);
        else
            count_ticks(t, n);
    }
}

// Cycles until the nearest enabled event among the counters in mask, or 0xFFFFFFFF if there is
// none. Counter 2 at 90 with target 100, kDiv8 and fraction 3 gives 10 * 8 - 3 = 77. In toggle
// mode the event may only drop the line, so the result can come before the next raise.
extern "C" uint32_t timers_cycles_to_irq(uint32_t mask) {
    uint64_t best = 0xFFFFFFFFu;
    for (int t = 0; t < 3; t++) {
        const Timer& tm = timers[t];
        if (!(mask & (0x10u << t)) || !(tm.mode & (kIrqOnTarget | kIrqOnWrap))) continue;
        // One more than the longest possible distance, so an enabled target or wrap always
        // replaces it.
        uint32_t ticks = 0x10001u;
        if (tm.mode & kIrqOnTarget) ticks = tm.target == tm.counter ? 0x10000u : ((uint32_t)tm.target - tm.counter) & 0xFFFFu;
        if (tm.mode & kIrqOnWrap) {
            const uint32_t wrap = 0x10000u - tm.counter;
            if (wrap < ticks) ticks = wrap;
        }
        const uint64_t cycles = (uint64_t)ticks * cycles_per_tick(t);
        const uint64_t r = cycles > timer_frac[t] ? cycles - timer_frac[t] : 0;
        if (r < best) best = r;
    }
    return (uint32_t)best;
}

extern "C" uint32_t timers_read(uint32_t addr) {
    // Drops the segment bits, so 0x9F801124 becomes 0x1F801124: counter 2, offset 4, the mode. The
    // range check also keeps the index below 3.
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (phys < 0x1F801100u || phys > 0x1F80112Fu) return 0;
    Timer& tm = timers[(phys >> 4) & 3];
    switch (phys & 0xFu) {
    case 0: return tm.counter;
    case 4: {
        const uint32_t m = tm.mode;
        tm.mode &= ~(kReachedTarget | kReachedWrap);  // reading the mode acknowledges both flags
        return m;
    }
    case 8: return tm.target;
    default: return 0;
    }
}

extern "C" void timers_write(uint32_t addr, uint32_t value) {
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (phys < 0x1F801100u || phys > 0x1F80112Fu) return;
    const int t = (int)((phys >> 4) & 3);
    Timer& tm = timers[t];
    switch (phys & 0xFu) {
    case 0: tm.counter = (uint16_t)value; break;
    case 4:
        // Clears both reached flags and rearms a one-shot. The counter, line level and fraction
        // restart too, so no part-tick from the old clock carries into the new one.
        tm.mode = (value & 0x3FFu) | kNoRequest;
        tm.counter = 0;
        tm.irq_line = 0;
        timer_frac[t] = 0;
        core_diag_event_record_aux(9, (uint8_t)(0x18 | t), tm.target);
        break;
    case 8: tm.target = (uint16_t)value; break;
    default: break;
    }
}

extern "C" void timers_init(void) {
    // sizeof a reference to an array is the size of the whole array, so all three counters are
    // cleared.
    std::memset(timers, 0, sizeof timers);
    std::memset(timer_frac, 0, sizeof timer_frac);
}

extern "C" void timers_get_snapshot(uint16_t counter[3], uint32_t mode[3], uint16_t target[3], int irq_line[3],
                                    uint32_t frac[3]) {
    for (int t = 0; t < 3; t++) {
        counter[t] = timers[t].counter;
        mode[t] = timers[t].mode;
        target[t] = timers[t].target;
        irq_line[t] = timers[t].irq_line;
        frac[t] = timer_frac[t];
    }
}

extern "C" void timers_set_snapshot(const uint16_t counter[3], const uint32_t mode[3], const uint16_t target[3],
                                    const int irq_line[3], const uint32_t frac[3]) {
    for (int t = 0; t < 3; t++) {
        timers[t].counter = counter[t];
        timers[t].mode = mode[t];
        timers[t].target = target[t];
        timers[t].irq_line = irq_line[t];
        timer_frac[t] = frac[t];
    }
}

extern "C" uint32_t timers_snapshot_write(uint8_t* buffer) {
    return brevian::snapshot_write_body(buffer, TIMERS_SNAPSHOT_BYTES, [](auto& w) { visit(w, s_state); });
}

extern "C" int timers_snapshot_read(const uint8_t* buffer, uint32_t length) {
    // Decodes into a copy, so a rejected buffer leaves the running counters unchanged.
    State next = s_state;
    if (!brevian::snapshot_read_body(buffer, length, TIMERS_SNAPSHOT_BYTES, [&](auto& r) { visit(r, next); }))
        return 0;
    s_state = next;
    return 1;
}

// Null outputs are skipped; an index outside 0 to 2 writes nothing.
extern "C" void timers_get_debug(int t, uint16_t* counter, uint16_t* target, uint32_t* mode, uint64_t* irq_fired) {
    if (t < 0 || t > 2) return;
    if (counter) *counter = timers[t].counter;
    if (target) *target = timers[t].target;
    if (mode) *mode = timers[t].mode;
    if (irq_fired) *irq_fired = g_timer_irq_fired[t];
}

// Single-tick form of count_ticks, with the same order: target, reset, then wrap. The wrap test
// uses the old value because a reset also leaves 0.
static void tick_once(int t) {
    Timer& tm = timers[t];
    const uint16_t before = tm.counter;
    tm.counter = (uint16_t)(before + 1);
    if (tm.counter == tm.target) {
        tm.mode |= kReachedTarget;
        if (tm.mode & kIrqOnTarget) timer_fire_irq(t);
        if (tm.mode & kResetOnTarget) tm.counter = 0;
    }
    if (before == 0xFFFFu) {
        tm.mode |= kReachedWrap;
        if (tm.mode & kIrqOnWrap) timer_fire_irq(t);
    }
}

// Steps tick by tick and leaves timer_frac alone, unlike timers_advance. On its alternative clock
// counter 1 gets 263 ticks per call whatever cycles is, and counter 0 does not move.
extern "C" void timers_tick(int cycles) {
    if (cycles < 0) return;
    if (timers[1].mode & kAltClock)
        for (int i = 0; i < 263; i++) tick_once(1);
    for (int t = 0; t < 2; t++)
        if (!(timers[t].mode & kAltClock))
            for (int i = 0; i < cycles; i++) tick_once(t);
    const int n2 = (timers[2].mode & kDiv8) ? cycles / 8 : cycles;
    for (int i = 0; i < n2; i++) tick_once(2);
}
