/* A bare-metal display list: sets up a 320 x 240 display, draws a background
 * and a triangle, then waits for each of 8 vertical blanks (polling I_STAT
 * bit 0) and draws one 10 x 10 green square per blank seen, at
 * x = 20 * frame. A picture taken at the N-th blank (N <= 8) shows N - 1
 * squares. Checks: every blank arrived within the polling bound; result 1
 * is the number of blanks seen. */
#include "brv_test.h"

#define GP0 (*(volatile uint32_t*)0xBF801810u)
#define GP1 (*(volatile uint32_t*)0xBF801814u)
#define I_STAT (*(volatile uint32_t*)0xBF801070u)

static uint32_t xy(uint32_t x, uint32_t y) { return (y << 16) | x; }

int main(void) {
    GP1 = 0x00000000u;                              /* reset */
    GP1 = 0x03000000u;                              /* display on */
    GP1 = 0x05000000u;                              /* display area (0, 0) */
    GP1 = 0x06000000u | (0xC60u << 12) | 0x260u;    /* horizontal range */
    GP1 = 0x07000000u | (256u << 10) | 16u;         /* vertical range */
    GP1 = 0x08000001u;                              /* 320 x 240, NTSC, 15-bit */
    GP0 = 0xE3000000u;                              /* draw area 0,0..319,239 */
    GP0 = 0xE4000000u | (239u << 10) | 319u;
    GP0 = 0xE5000000u;                              /* no offset */
    GP0 = 0x02402010u;                              /* background fill */
    GP0 = xy(0, 0);
    GP0 = xy(320, 240);
    GP0 = 0x200000FFu;                              /* red triangle */
    GP0 = xy(20, 20);
    GP0 = xy(100, 20);
    GP0 = xy(20, 100);
    I_STAT = ~1u;
    uint32_t seen = 0;
    for (uint32_t frame = 1; frame <= 8; ++frame) {
        /* A blank comes every 564,480 cycles; a few polls take far less. */
        uint32_t polls = 0;
        while (!(I_STAT & 1u) && polls < 4000000u) ++polls;
        if (!(I_STAT & 1u)) break;
        I_STAT = ~1u;                               /* acknowledge the blank */
        GP0 = 0x6000FF00u;                          /* green 10 x 10 square */
        GP0 = xy(20 * frame, 150);
        GP0 = xy(10, 10);
        seen = frame;
    }
    brv_check(1, seen, 8);
    return 0;
}
