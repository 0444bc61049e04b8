/* Calls B(5Eh), a slot past the tables: the kernel names it and
 * stops on its BREAK. */
#include "brv_test.h"

void k_empty_b5e(void);

int main(void) {
    k_empty_b5e();
    brv_check(1, 0, 1); /* not reached */
    return 0;
}
