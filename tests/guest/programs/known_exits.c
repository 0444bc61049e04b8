/* Short loops of loads, stores and steps (where generated code follows the
 * clock and load-delay state without reading it back) with something out of
 * line landing inside them: a store to the interrupt mask that lets a line
 * already up through, a store to a root counter that brings its interrupt
 * forward, and loads off RAM between loads from RAM. Each case runs at several passes of its loop; the pass counts
 * and the recorded EPCs stay in RAM, so generated code and the interpreter
 * must take each exception at the same instruction and cycle. */
#include "brv_test.h"
#include "exc_vector.h"

#define REG(a) (*(volatile uint32_t*)(a))
#define I_STAT REG(0xBF801070u)
#define I_MASK REG(0xBF801074u)
#define T2_MODE REG(0xBF801124u)
#define T2_TARGET REG(0xBF801128u)
#define SCRATCH ((volatile uint32_t*)0x1F800000u)

#define REC(f) exc_rec[(f) / 4]

#define CASES 12u
#define LIMIT 4000u

uint32_t table[8] = {3, 1, 4, 1, 5, 9, 2, 6};
uint32_t mask_n[CASES], mask_epc[CASES], timer_n[CASES], timer_epc[CASES];
uint32_t off_ram;

static inline void set_sr(uint32_t v) { __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(v)); }

/* The line of root counter 2 up (its target reached long ago), masked. */
static void raise_masked(void) {
    I_MASK = 0;
    I_STAT = ~0x40u;
    T2_TARGET = 20u;
    T2_MODE = 0x18u;
    for (uint32_t w = brv_opaque(0); w < 200u; w++) __asm__ volatile("");
    T2_MODE = 0;
}

/* Pass `at` of the loop stores the mask that lets the line through: the
 * interrupt is taken at that block's exit. */
static uint32_t mask_loop(uint32_t at) {
    uint32_t n = 0, acc = 0;
    while (REC(EXC_REC_COUNT) == 0 && n < LIMIT) {
        acc += table[n & 7u];
        I_MASK = n == at ? 0x40u : 0u;
        n++;
    }
    return n + acc;
}

/* Pass `at` restarts root counter 2 with a near target: the device deadline
 * moves forward from inside the loop. */
static uint32_t timer_loop(uint32_t at, uint32_t target) {
    uint32_t n = 0, acc = 0;
    while (REC(EXC_REC_COUNT) == 0 && n < LIMIT) {
        acc ^= table[n & 7u] << (n & 3u);
        if (n == at) {
            T2_TARGET = target;
            T2_MODE = 0x18u;
        }
        n++;
    }
    return n + acc;
}

/* A load from the scratchpad after a load from RAM in the same block, and
 * one from the interrupt controller: the block leaves the path at each. */
static uint32_t off_ram_loop(uint32_t passes) {
    uint32_t acc = 0;
    for (uint32_t n = 0; n < passes; n++) {
        acc += table[n & 7u];
        acc += SCRATCH[n & 3u];
        acc ^= table[(n + 1u) & 7u] + (I_MASK & 1u);
    }
    return acc;
}

int main(void) {
    exc_install();
    set_sr(0);
    for (uint32_t k = 0; k < CASES; k++) {
        raise_masked();
        REC(EXC_REC_COUNT) = 0;
        set_sr(0x401u); /* IEc, IM2 */
        mask_n[k] = mask_loop(brv_opaque(k));
        set_sr(0);
        I_MASK = 0;
        mask_epc[k] = REC(EXC_REC_EPC);
        I_STAT = ~0x40u;
    }
    for (uint32_t k = 0; k < CASES; k++) {
        I_STAT = ~0x40u;
        I_MASK = 0x40u;
        REC(EXC_REC_COUNT) = 0;
        set_sr(0x401u);
        timer_n[k] = timer_loop(brv_opaque(2u + k / 4u), 30u + 7u * k);
        set_sr(0);
        T2_MODE = 0;
        I_MASK = 0;
        timer_epc[k] = REC(EXC_REC_EPC);
        I_STAT = ~0x40u;
    }
    for (uint32_t k = 0; k < 4u; k++) SCRATCH[k] = 0x10u << k;
    off_ram = off_ram_loop(brv_opaque(40u));
    exc_restore();
    uint32_t taken = 0;
    for (uint32_t k = 0; k < CASES; k++) taken += (mask_epc[k] != 0) + (timer_epc[k] != 0);
    brv_check(1, taken, 2u * CASES);
    brv_result(taken);
    return 0;
}
