/* Console rasterisation rules, end to end: with the renderer's console rules
 * on, a dithered Gouraud triangle, a dithered Gouraud line and an undithered
 * flat triangle are drawn by GP0 words and read back through GPUREAD, and
 * each pixel is compared with the hardware rules computed here:
 *  - triangle (0,0) black, (32,0) red 128, (0,32) black: red at pixel (x, y)
 *    is 4x (the gradient is exact), a pixel is drawn when x >= 0, y >= 0 and
 *    x + y < 32 (left and top edges in, the long edge out);
 *  - the 8-bit red then gets the ordered dither offset of (y & 3, x & 3),
 *    clamped to 0..255, and keeps its top five bits;
 *  - line (0,40) red 0 to (63,40) red 252: red steps by 4 per pixel, dithered
 *    the same way, both end points drawn;
 *  - a flat red-200 triangle is not dithered.
 * Under the renderer's own rules the first check fails. */
#include "brv_test.h"

#define REG(a) (*(volatile uint32_t*)(a))
#define GP0 REG(0xBF801810u)
#define GP1 REG(0xBF801814u)
#define GPUREAD REG(0xBF801810u)
#define GPUSTAT REG(0xBF801814u)

static const int dith[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

static uint32_t xy(int x, int y) { return ((uint32_t)(y & 0x7FF) << 16) | (uint32_t)(x & 0x7FF); }

static uint32_t cut(int v8, int x, int y, int dither) {
    int v = v8 + (dither ? dith[y & 3][x & 3] : 0);
    if (v < 0) v = 0;
    if (v > 255) v = 255;
    return (uint32_t)(v >> 3);
}

/* Reads the w x h rectangle at (x, y) into out (w even). */
static void read_rect(int x, int y, int w, int h, uint16_t* out) {
    while (!(GPUSTAT & (1u << 26))) {
    }
    GP0 = 0xC0000000u;
    GP0 = xy(x, y);
    GP0 = ((uint32_t)h << 16) | (uint32_t)w;
    while (!(GPUSTAT & (1u << 27))) {
    }
    for (int i = 0; i < w * h; i += 2) {
        const uint32_t v = GPUREAD;
        out[i] = (uint16_t)v;
        out[i + 1] = (uint16_t)(v >> 16);
    }
}

static uint16_t px[64 * 48];

int main(void) {
    GP1 = 0x00000000u;
    GP0 = 0xE3000000u;
    GP0 = 0xE4000000u | (511u << 10) | 1023u;
    GP0 = 0xE5000000u;
    GP0 = 0x02000000u; /* clear 64 x 48 at (0, 0) */
    GP0 = xy(0, 0);
    GP0 = xy(64, 48);
    GP0 = 0xE1000200u; /* dither on */
    GP0 = 0x30000000u; /* Gouraud triangle */
    GP0 = xy(0, 0);
    GP0 = 0x00000080u;
    GP0 = xy(32, 0);
    GP0 = 0x00000000u;
    GP0 = xy(0, 32);
    GP0 = 0x50000000u; /* Gouraud line */
    GP0 = xy(0, 40);
    GP0 = 0x000000FCu;
    GP0 = xy(63, 40);
    GP0 = 0x200000C8u; /* flat triangle, red 200 */
    GP0 = xy(40, 0);
    GP0 = xy(60, 0);
    GP0 = xy(40, 20);
    read_rect(0, 0, 64, 48, px);

    uint32_t bad = 0, first = 0xFFFFFFFFu;
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) {
            uint32_t want = 0;
            if (x + y < 32) want = cut(4 * x, x, y, 1);
            if (y == 40) want = cut(4 * x, x, y, 1);
            if (x >= 40 && y < 20 && (x - 40) + y < 20) want = 200 >> 3;
            if (px[y * 64 + x] != want) {
                if (!bad) first = (uint32_t)(y * 64 + x);
                bad++;
            }
        }
    brv_check(1, bad, 0);
    brv_check(2, first, 0xFFFFFFFFu);
    return 0;
}
