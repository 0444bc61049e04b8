/* A program that never ends, for the debug server's end-to-end test: every
 * vertical blank it stores a pattern at 0x80097420-0x8009742F, reads the
 * interrupt status, sends a GP0 fill and calls one function, then waits for
 * the next blank. */
#include "brv_test.h"

#define I_STAT (*(volatile uint32_t*)0xBF801070u)
#define I_MASK (*(volatile uint32_t*)0xBF801074u)
#define GP0 (*(volatile uint32_t*)0xBF801810u)
#define PATTERN ((volatile uint32_t*)0x80097420u)

static volatile uint32_t s_calls;

__attribute__((noinline)) static void per_frame(uint32_t frame) { s_calls += frame & 1u ? 1u : 2u; }

int main(void) {
    I_MASK = 0;
    for (uint32_t frame = 0;; frame++) {
        for (int i = 0; i < 4; i++) PATTERN[i] = 0xD1A60000u | (frame & 0xFFu) << 8 | (uint32_t)i;
        const uint32_t stat = I_STAT;
        GP0 = 0x02000000u | (frame & 0xFFu);  // fill, a dark red that changes
        GP0 = 0x01000000u | (stat & 1u);      // at (stat & 1), 256
        GP0 = 0x00080010u;                    // 16 x 8
        per_frame(frame);
        I_STAT = ~1u;
        while (!(I_STAT & 1u)) {
        }
    }
    return 0;
}
