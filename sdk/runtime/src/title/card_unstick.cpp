// This title's memory-card hand-off fix: the IRQ7 pulses while the title's
// card code waits, the immediate edge after a torn read, and the refused
// clears of I_MASK bit 7. The port's hand-off trace records each step.
#include "brevian/title/card_unstick.h"

#include "brevian/common/psx_common.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/sio/sio.h"
#include "brevian/sio/sio_observers.h"

namespace {

// This title's card code: A >= 0 and C == 0 while it waits for the card; it
// is pulsed only while B is also nonzero.
constexpr uint32_t kWordA = 0x800A6C10u, kWordB = 0x800B4E30u, kWordC = 0x800B4E38u;
constexpr uint64_t kPulseSpacing = 17640;
constexpr int kMaxPulses = 128;
constexpr int kHoldBudget = 32;

// Hand-off record kinds of the fix (the port's own are 1..5, 7 and 8).
constexpr uint8_t kKindPulse = 6, kKindTornEdge = 9, kKindMaskHeld = 10;

int s_gate_env = -1;  // PSX_KESTRIN_CARD_UNSTICK: -1 unread, 0 off, 1 allowed
int s_title_match;
int s_hold_budget = -1;
uint64_t s_next_pulse_cyc;
int s_pulse_count;

// Pending: the port calls the step at every tick while it is set.
inline int pending() { return g_sio_card_observers.step_wanted; }
inline void set_pending(int v) { g_sio_card_observers.step_wanted = v; }

bool gate_on() {
    if (s_gate_env < 0) {
        const char* v = psx_env_text("PSX_KESTRIN_CARD_UNSTICK");
        s_gate_env = (v && v[0] == '0') ? 0 : 1;
    }
    return s_gate_env == 1 && s_title_match;
}

inline int32_t word_a() { return (int32_t)psx_read_word(kWordA); }
inline uint32_t word_b() { return psx_read_word(kWordB); }
inline uint32_t word_c() { return psx_read_word(kWordC); }
inline bool title_waits_for_card() { return word_a() >= 0 && word_c() == 0; }

void raise_fresh_irq7_edge() {
    if (!(g_i_mask & 0x80u)) g_i_mask |= 0x80u;
    g_i_stat &= ~0x80u;
}

}  // namespace

extern "C" void title_card_unstick_step(void) {
    if (!gate_on() || !pending() || sio_get_card_txn_live()) return;
    const uint64_t now = psx_get_cycle_count();
    if (now < s_next_pulse_cyc) return;
    if (word_c() != 0 || word_a() < 0) {
        set_pending(0);
        s_pulse_count = 0;
        return;
    }
    if (word_b() == 0) {
        set_pending(0);
        return;
    }
    raise_fresh_irq7_edge();
    psx_irq_raise(7, 0);
    s_next_pulse_cyc = now + kPulseSpacing;
    if (sio_card_handoff_armed()) sio_card_handoff_push(kKindPulse, (uint8_t)word_a());
    if (s_pulse_count++ == kMaxPulses - 1) set_pending(0);
}

extern "C" void title_card_txn_closed(int torn_read) {
    if (torn_read) {
        s_pulse_count = 0;
        if (gate_on() && title_waits_for_card()) {
            raise_fresh_irq7_edge();
            sio_card_handoff_push(kKindTornEdge, (uint8_t)word_a());
            psx_irq_raise(7, 0);
        }
    }
    if (gate_on()) set_pending(1);
    title_card_unstick_step();
}

extern "C" void title_card_unstick_pump(void) {
    if (pending()) title_card_unstick_step();
}

extern "C" void title_card_handoff_words(uint32_t out[3]) {
    out[0] = psx_read_word(kWordA);
    out[1] = psx_read_word(kWordB);
    out[2] = psx_read_word(kWordC);
}

extern "C" int title_card_hold_imask_bit7(void) {
    if (!gate_on()) {
        s_hold_budget = -1;
        return 0;
    }
    const int armed = sio_card_handoff_armed();
    if ((armed || pending()) && title_waits_for_card()) {
        const int budget = s_hold_budget < 0 ? kHoldBudget : s_hold_budget;
        if (budget == 0) {
            s_hold_budget = 0;
            return 0;
        }
        s_hold_budget = budget - 1;
        if (armed) sio_card_handoff_push(kKindMaskHeld, (uint8_t)word_a());
        return 1;
    }
    s_hold_budget = -1;
    return 0;
}

extern "C" void title_card_unstick_set_title_match(int matched) { s_title_match = matched != 0; }
extern "C" int title_card_unstick_enabled(void) { return gate_on() ? 1 : 0; }
extern "C" void title_card_unstick_reset_switches_for_tests(void) { s_gate_env = -1; }
