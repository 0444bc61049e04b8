#include "exc_vector.h"

#include "brv_test.h"

void exc_handler(void);

volatile uint32_t exc_rec[7];
static uint32_t s_saved[4];

/* The vector is written through KSEG1. The programs run the new vector only
 * on exceptions they raise themselves, after these stores; on the console a
 * vector line cached from an earlier exception would need an instruction
 * cache flush first. */
#define VECTOR ((volatile uint32_t*)0xA0000080u)

static void clear_rec(void) {
    for (int i = 0; i < 7; ++i) exc_rec[i] = 0;
}

void exc_install(void) {
    const uint32_t target = (uint32_t)(uintptr_t)&exc_handler;
    for (int i = 0; i < 4; ++i) s_saved[i] = VECTOR[i];
    VECTOR[0] = 0x3C1A0000u | ((target + 0x8000u) >> 16); /* lui k0, %hi(handler) */
    VECTOR[1] = 0x275A0000u | (target & 0xFFFFu);         /* addiu k0, k0, %lo(handler) */
    VECTOR[2] = 0x03400008u;                               /* jr k0 */
    VECTOR[3] = 0;                                         /* nop */
    clear_rec();
}

void exc_restore(void) {
    for (int i = 0; i < 4; ++i) VECTOR[i] = s_saved[i];
    clear_rec();
}
