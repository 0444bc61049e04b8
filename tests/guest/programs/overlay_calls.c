/* Code loaded at run time, as a disc overlay is: copies a three-instruction
 * routine (v0 = a0 + 7) to 0x80100000, calls it 1,000 times through a
 * register (JALR), rewrites its first instruction (v0 = a0 + 9), calls it
 * again and checks every result. With a native overlay library for the
 * routine in the cache, the first calls run natively and the rewrite sends
 * the rest back to the interpreter. */
#include "brv_test.h"

#define ROUTINE ((volatile uint32_t*)0x80100000u)

typedef uint32_t (*routine_fn)(uint32_t);

int main(void) {
    ROUTINE[0] = 0x24820007u; /* addiu v0, a0, 7 */
    ROUTINE[1] = 0x03E00008u; /* jr ra */
    ROUTINE[2] = 0x00000000u; /* nop */
    const routine_fn f = (routine_fn)brv_opaque(0x80100000u);
    uint32_t bad = 0, sum = 0;
    for (uint32_t i = 0; i < 1000; ++i) {
        const uint32_t r = f(i);
        if (r != i + 7) bad++;
        sum += r;
    }
    brv_check(1, bad, 0);
    brv_check(2, sum, 1000u * 999u / 2u + 7000u);
    ROUTINE[0] = 0x24820009u; /* addiu v0, a0, 9 */
    bad = 0;
    for (uint32_t i = 0; i < 100; ++i)
        if (f(i) != i + 9) bad++;
    brv_check(3, bad, 0);
    brv_result(sum);
    return 0;
}
