/* A bare-metal console test as such programs use the kernel: only
 * B(15h) PAD_init2 with a button word, then a loop until the word is not
 * zero, all inside the critical section the console's boot enters the
 * program in. The pad service's first vertical blank must write the word
 * (0xFFFF halves for ports without a digital pad). A type PAD_init2 does
 * not know is refused and changes nothing. */
#include "sdk_guest.h"

static volatile uint32_t buttons, other = 0x5A5A5A5Au;

int main(void) {
    s_crit_enter();
    brv_check(1, (uint32_t)s_pad_init2(0x12345678u, &other), 0);
    brv_check(2, other, 0x5A5A5A5Au);
    buttons = 0;
    brv_check(3, (uint32_t)s_pad_init2(0x20000001u, &buttons), 2);
    uint32_t n = 0;
    while (!buttons && n < 0x10000000u) n++;
    brv_check(4, buttons != 0, 1);
    brv_check(5, s_read_sr() & 0x401u, 0x401u);
    brv_check(6, I_MASK & 1u, 1);
    brv_check(7, other, 0x5A5A5A5Au);
    return 0;
}
