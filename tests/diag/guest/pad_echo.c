/* A program that never ends, for the debug server's input and picture
 * tests: it turns a 320 x 240 display on, fills it with pure red (VRAM word
 * 0x001F), and every vertical blank reads pad 1 through the controller port
 * and stores the word (active low) at 0x80097500 and the frame number at
 * 0x80097504. */
#include <stdint.h>

#include "brv_test.h"

#define GP0 (*(volatile uint32_t*)0xBF801810u)
#define GP1 (*(volatile uint32_t*)0xBF801814u)
#define I_STAT (*(volatile uint32_t*)0xBF801070u)
#define I_MASK (*(volatile uint32_t*)0xBF801074u)
#define SIO_DATA (*(volatile uint32_t*)0xBF801040u)
#define SIO_STAT (*(volatile uint16_t*)0xBF801044u)
#define SIO_CTRL (*(volatile uint16_t*)0xBF80104Au)
#define ECHO ((volatile uint32_t*)0x80097500u)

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

int main(void) {
    I_MASK = 0;
    GP1 = 0x00000000u;
    GP1 = 0x03000000u;                           /* display on */
    GP1 = 0x05000000u;                           /* display area at (0, 0) */
    GP1 = 0x06000000u | (0xC60u << 12) | 0x260u; /* horizontal range */
    GP1 = 0x07000000u | (256u << 10) | 16u;      /* vertical range */
    GP1 = 0x08000001u;                           /* 320 wide, 15-bit */
    I_STAT = ~1u;
    for (uint32_t frame = 0;; ++frame) {
        while (!(I_STAT & 1u)) {
        }
        I_STAT = ~1u;
        ECHO[0] = read_pad();
        ECHO[1] = frame;
        GP0 = 0x020000FFu; /* fill, red */
        GP0 = 0x00000000u;
        GP0 = (240u << 16) | 320u;
    }
    return 0;
}
