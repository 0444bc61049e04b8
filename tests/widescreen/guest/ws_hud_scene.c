/* A HUD over a full-screen backdrop, drawn after every vertical blank on a
 * 320 x 240 display: a blue GP0(60h) rectangle over the whole screen, a
 * green quad reaching past both edges (x -60..380, rows 100..139), 32 x 16
 * boxes at the top corners (red, yellow) and at the bottom centre (white),
 * and a magenta 16 x 16 GP0(78h) sprite at (300, 60). */
#include <stdint.h>

#include "brv_test.h"

#define GP0 (*(volatile uint32_t*)0x1F801810u)
#define GP1 (*(volatile uint32_t*)0x1F801814u)
#define I_STAT (*(volatile uint32_t*)0x1F801070u)

static uint32_t xy(int x, int y) { return ((uint32_t)(y & 0x7FF) << 16) | (uint32_t)(x & 0x7FF); }

/* Command colours are 0xBBGGRR. */
static void box(uint32_t bgr, int x, int y, int w, int h) {
    GP0 = 0x60000000u | bgr;
    GP0 = xy(x, y);
    GP0 = ((uint32_t)h << 16) | (uint32_t)w;
}

static void scene(void) {
    box(0xFF0000u, 0, 0, 320, 240);
    GP0 = 0x2800FF00u;
    GP0 = xy(-60, 100);
    GP0 = xy(380, 100);
    GP0 = xy(-60, 140);
    GP0 = xy(380, 140);
    box(0x0000FFu, 8, 8, 32, 16);
    box(0x00FFFFu, 280, 8, 32, 16);
    box(0xFFFFFFu, 144, 200, 32, 16);
    GP0 = 0x78FF00FFu;
    GP0 = xy(300, 60);
}

int main(void) {
    GP1 = 0x00000000u;                           /* reset */
    GP1 = 0x08000001u;                           /* 320 wide, NTSC, 15-bit */
    GP1 = 0x06000000u | (0xC60u << 12) | 0x260u; /* horizontal range */
    GP1 = 0x07000000u | (256u << 10) | 16u;      /* 240 lines */
    GP1 = 0x05000000u;                           /* display start 0,0 */
    GP0 = 0xE1000400u;                           /* drawing to the displayed area allowed */
    GP0 = 0xE3000000u;
    GP0 = 0xE4000000u | (239u << 10) | 319u;
    GP0 = 0xE5000000u;
    GP1 = 0x03000000u; /* display on */
    for (;;) {
        while (!(I_STAT & 1u)) {
        }
        I_STAT = ~1u;
        scene();
    }
    return 0;
}
