/* A program that never ends, for the debug counters' end-to-end test: after
 * every vertical blank it sets three drawing offsets (x = -8, 24, 0) and
 * calls one function; every eighth frame it then reads GPUSTAT 3000 times
 * in a row, which the status-poll workaround answers with vertical blanks
 * of its own. The frame count goes to 0x80097420. */
#include "brv_test.h"

#define I_STAT (*(volatile uint32_t*)0xBF801070u)
#define I_MASK (*(volatile uint32_t*)0xBF801074u)
#define GP0 (*(volatile uint32_t*)0xBF801810u)
#define GPUSTAT (*(volatile uint32_t*)0xBF801814u)
#define FRAMES (*(volatile uint32_t*)0x80097420u)

static volatile uint32_t s_sum;

__attribute__((noinline)) static void per_frame(uint32_t frame) { s_sum += frame; }

static void draw_offset(int32_t x, int32_t y) { GP0 = 0xE5000000u | ((uint32_t)y & 0x7FFu) << 11 | ((uint32_t)x & 0x7FFu); }

int main(void) {
    I_MASK = 0;
    for (uint32_t frame = 0;; frame++) {
        I_STAT = ~1u;
        while (!(I_STAT & 1u)) {
        }
        draw_offset(-8, 0);
        draw_offset(24, 240);
        draw_offset(0, 0);
        per_frame(frame);
        if ((frame & 7u) == 4u) {
            for (int i = 0; i < 3000; i++) s_sum += GPUSTAT >> 31;
        }
        FRAMES = frame;
    }
    return 0;
}
