/* Reaches B(5Eh), a slot past the tables, at the ROM copy of its
 * stub (the kernel is stored from ROM 0xBFC10000 and runs from RAM 0x500):
 * the kernel still names the slot and stops on its BREAK. */
#include "brv_test.h"

uint32_t* k_get_b0_table(void);

int main(void) {
    const uint32_t entry = k_get_b0_table()[0x5E] & 0x1FFFFFFFu;
    brv_check(1, entry >= 0x500u && entry < 0x10000u, 1);
    void (*const rom)(void) = (void (*)(void))(0xBFC10000u + (entry - 0x500u));
    register uint32_t t0 __asm__("$8") = 0xB0;
    register uint32_t t1 __asm__("$9") = 0x5E;
    __asm__ volatile("jalr %2\n\tnop" : "+r"(t0), "+r"(t1) : "r"(rom) : "$2", "$3", "$4", "$5", "$6", "$7", "$31",
                     "memory");
    brv_check(2, 0, 1); /* not reached */
    return 0;
}
