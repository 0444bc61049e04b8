/* The smallest program of the set: a few checks that pass, a result word,
 * and data in .data, .rodata and .bss, so that every part of the image and
 * the mailbox is exercised. */
#include "brv_test.h"

static const uint32_t table[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
/* volatile, so that the loads come from the image at run time */
volatile uint32_t counter = 5;
volatile uint32_t zeroed[16];

int main(void) {
    uint32_t sum = 0;
    for (int i = 0; i < 4; ++i) sum += table[brv_opaque(i)];
    brv_check(1, sum, 0xAAAAAAAA);
    brv_check(2, counter, 5);
    uint32_t any = 0;
    for (int i = 0; i < 16; ++i) any |= zeroed[brv_opaque(i)];
    brv_check(3, any, 0);
    brv_result(0xC0FFEE00);
    return 0;
}
