/* Interrupts taken where they land between blocks. Root counter 2 runs at the
 * system clock and raises line 6 once on reaching its target while a loop of
 * short blocks runs; the target steps one cycle at a time over several loop
 * passes, so the line goes up at every position of the loop's blocks, and
 * the handler records where each interrupt was taken. A second part sets a
 * software interrupt bit in CAUSE in the middle of a block. The loop count
 * and the recorded EPC of every case stay in RAM, so generated code and the
 * interpreter must take each interrupt at the same instruction and count. */
#include "brv_test.h"
#include "exc_vector.h"

#define REG(a) (*(volatile uint32_t*)(a))
#define I_STAT REG(0xBF801070u)
#define I_MASK REG(0xBF801074u)
#define T2_MODE REG(0xBF801124u)
#define T2_TARGET REG(0xBF801128u)

/* exc_rec index of a record field (the header gives byte offsets). */
#define REC(f) exc_rec[(f) / 4]

#define CASES 40u
#define LIMIT 100000u

uint32_t seen_epc[CASES], seen_count[CASES], seen_taken[CASES];
uint32_t soft_epc, soft_count, soft_cause;

static inline void set_sr(uint32_t v) { __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(v)); }
static inline void set_cause(uint32_t v) { __asm__ volatile("mtc0 %0, $13\n\tnop\n\tnop" : : "r"(v)); }

/* Spins until the handler has run: a few blocks a pass (the load of the
 * record, an add, a data-dependent branch). */
static uint32_t spin(uint32_t x) {
    uint32_t n = 0;
    while (REC(EXC_REC_COUNT) == 0 && n < LIMIT) {
        x = x * 5u + 1u;
        if (x & 0x10u) n += 2u;
        else n += 1u;
    }
    return n;
}

int main(void) {
    exc_install();
    set_sr(0);
    I_MASK = 0x40u;
    uint32_t taken = 0;
    for (uint32_t k = 0; k < CASES; k++) {
        I_STAT = ~0x40u;
        REC(EXC_REC_COUNT) = 0;
        T2_TARGET = 400u + k;
        T2_MODE = 0x18u; /* from 0, one interrupt at the target */
        set_sr(0x401u);  /* IEc, IM2 */
        seen_count[k] = spin(brv_opaque(k));
        set_sr(0);
        seen_taken[k] = REC(EXC_REC_COUNT);
        seen_epc[k] = REC(EXC_REC_EPC);
        taken += seen_taken[k] != 0;
        I_STAT = ~0x40u;
    }
    T2_MODE = 0;
    I_MASK = 0;

    /* Software interrupt 0, raised by the program's own CAUSE write. */
    REC(EXC_REC_COUNT) = 0;
    set_sr(0x101u); /* IEc, IM0 */
    set_cause(0x100u);
    soft_count = spin(brv_opaque(7));
    set_sr(0);
    set_cause(0);
    soft_epc = REC(EXC_REC_EPC);
    soft_cause = REC(EXC_REC_CAUSE) & 0x37Cu;

    exc_restore();
    brv_check(1, taken, CASES);
    brv_check(2, soft_cause, 0x100u); /* an interrupt, software bit 0 */
    brv_check(3, soft_epc != 0, 1);
    brv_result(taken);
    return 0;
}
