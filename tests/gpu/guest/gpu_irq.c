/* The GPU's interrupt request: GP0(1Fh) sets GPUSTAT bit 24 and raises
 * interrupt line 1; a second request while the bit is up raises nothing new;
 * GP1(02h) clears the bit, and the next request raises the line again. The
 * line is masked throughout, so only I_STAT shows it. */
#include "brv_test.h"

#define REG(a) (*(volatile uint32_t*)(a))
#define GP0 REG(0xBF801810u)
#define GP1 REG(0xBF801814u)
#define GPUSTAT REG(0xBF801814u)
#define I_STAT REG(0xBF801070u)
#define I_MASK REG(0xBF801074u)

static uint32_t flag(void) { return (GPUSTAT >> 24) & 1u; }
static uint32_t line(void) { return (I_STAT >> 1) & 1u; }

int main(void) {
    I_MASK &= ~2u;
    GP1 = 0x00000000u; /* reset */
    I_STAT = ~2u;
    brv_check(1, flag(), 0);
    GP0 = 0x1F000000u;
    brv_check(2, flag(), 1);
    brv_check(3, line(), 1);
    I_STAT = ~2u;
    GP0 = 0x1F000000u; /* still set: no new edge */
    brv_check(4, flag(), 1);
    brv_check(5, line(), 0);
    GP1 = 0x02000000u; /* acknowledge */
    brv_check(6, flag(), 0);
    GP0 = 0x1F000000u;
    brv_check(7, flag(), 1);
    brv_check(8, line(), 1);
    GP1 = 0x02000000u;
    I_STAT = ~2u;
    return 0;
}
