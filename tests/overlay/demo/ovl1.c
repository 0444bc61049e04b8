/* OVL1.BIN: the first overlay, at 0x80100000. Its entry comes first. */
#include <stdint.h>

static uint32_t mix(uint32_t x) {
    for (int i = 0; i < 8; i++) x = x * 33u + 0x9E37u;
    return x;
}

__attribute__((section(".text.start"))) uint32_t ovl1_entry(uint32_t frame) { return mix(frame) ^ 0x11110000u; }
