/* Calls B(1Ah), a slot the console's kernel fills with an endless loop:
 * the kernel names it and stays there, with no BREAK; the machine keeps
 * running its frames. */
#include "sdk_guest.h"

int main(void) {
    s_dummy_b1a();
    brv_check(1, 0, 1); /* not reached */
    return 0;
}
