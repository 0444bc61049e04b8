/* A per-frame loop for the rollback self-check: wait for the vertical blank
 * (polling I_STAT bit 0, interrupts off), read pad 1 through the controller
 * port, advance a simulation that depends on the buttons over a RAM table
 * and the scratchpad, fold in root counter 2, and draw one square whose
 * position and colour come from the simulation. Runs until the host stops
 * it. */
#include <stdint.h>

#include "brv_test.h"

#define GP0 (*(volatile uint32_t*)0xBF801810u)
#define GP1 (*(volatile uint32_t*)0xBF801814u)
#define I_STAT (*(volatile uint32_t*)0xBF801070u)
#define SIO_DATA (*(volatile uint32_t*)0xBF801040u)
#define SIO_STAT (*(volatile uint16_t*)0xBF801044u)
#define SIO_CTRL (*(volatile uint16_t*)0xBF80104Au)
#define T2_COUNT (*(volatile uint32_t*)0xBF801120u)
#define SPAD ((volatile uint32_t*)0x1F800000u)

static uint32_t g_table[1024];

static uint8_t xfer(uint8_t b) {
    SIO_DATA = b;
    uint32_t n = 0;
    while ((SIO_STAT & 5) != 5 && n < 100000u) ++n;
    const uint8_t r = (uint8_t)SIO_DATA;
    for (int i = 0; i < 400; i++) {
        if (I_STAT & 0x80u) {
            I_STAT = ~0x80u;
            SIO_CTRL = (uint16_t)(SIO_CTRL | 0x10);
            break;
        }
    }
    return r;
}

/* The pad word of slot 1, active low (0xFFFF: nothing pressed or no pad). */
static uint16_t read_pad(void) {
    SIO_CTRL = 0x1003;
    xfer(0x01);
    const uint8_t id = xfer(0x42);
    xfer(0x00);
    const uint8_t lo = xfer(0x00);
    const uint8_t hi = xfer(0x00);
    SIO_CTRL = 0;
    if (id == 0xFF) return 0xFFFF;
    return (uint16_t)(lo | (hi << 8));
}

static uint32_t xy(uint32_t x, uint32_t y) { return (y << 16) | x; }

int main(void) {
    GP1 = 0x00000000u;
    GP1 = 0x03000000u;
    GP1 = 0x05000000u;
    GP1 = 0x06000000u | (0xC60u << 12) | 0x260u;
    GP1 = 0x07000000u | (256u << 10) | 16u;
    GP1 = 0x08000001u;
    GP0 = 0xE3000000u;
    GP0 = 0xE4000000u | (239u << 10) | 319u;
    GP0 = 0xE5000000u;
    uint32_t seed = 0x12345678u, x = 100, y = 100;
    for (int i = 0; i < 256; i++) SPAD[i] = (uint32_t)i * 0x01010101u;
    I_STAT = ~1u;
    for (uint32_t frame = 0;; ++frame) {
        while (!(I_STAT & 1u)) {
        }
        I_STAT = ~1u;
        const uint16_t pad = (uint16_t)~read_pad();
        if (pad & 0x0010) y = (y + 236) % 240;  /* up */
        if (pad & 0x0040) y = (y + 4) % 240;    /* down */
        if (pad & 0x0080) x = (x + 316) % 320;  /* left */
        if (pad & 0x0020) x = (x + 4) % 320;    /* right */
        const uint32_t t2 = T2_COUNT & 0xFFFFu;
        seed = seed * 1103515245u + 12345u + pad + (t2 & 7u);
        for (uint32_t i = 0; i < 64; i++) {
            const uint32_t k = (seed >> 8) + i * 17u;
            g_table[k & 1023u] += seed ^ (pad * i);
            SPAD[(k >> 3) & 255u] ^= g_table[(k * 7u) & 1023u];
        }
        GP0 = 0x02000000u | (frame & 0xFFu);  /* background */
        GP0 = xy(0, 0);
        GP0 = xy(320, 240);
        GP0 = 0x60000000u | (SPAD[frame & 255u] & 0xFFFFFFu);
        GP0 = xy(x, y);
        GP0 = xy(16, 16);
    }
    return 0;
}
