/* OVL2.BIN: the second overlay, loaded over the first at frame 300. */
#include <stdint.h>

static uint32_t fold(uint32_t x) {
    uint32_t s = 0;
    for (int i = 0; i < 16; i++) s += (x >> (i & 7)) + (uint32_t)i;
    return s;
}

__attribute__((section(".text.start"))) uint32_t ovl2_entry(uint32_t frame) { return fold(frame) + 0x22220000u; }
