/* Calls B(1Ah), a slot the kernel does not serve: the kernel names it and
 * stops on its BREAK. */
#include "brv_test.h"

void k_empty_b1a(void);

int main(void) {
    k_empty_b1a();
    brv_check(1, 0, 1); /* not reached */
    return 0;
}
