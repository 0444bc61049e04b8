/* Code loaded at run time with data beside it on the same 4 KiB page, as an
 * overlay's tables often are: copies a three-instruction routine
 * (v0 = a0 + 7) to 0x80100000 and calls it 1,000 times through a register,
 * storing each result into a table at 0x80100800 between the calls; then
 * rewrites the routine's first instruction (v0 = a0 + 9) and calls it 100
 * times, then puts the first instruction back and calls it 100 times more.
 * Every result is checked. With a native library for the routine in the
 * cache, the stores into the table leave the routine native, the rewrite
 * sends the calls to the interpreter and the restored code runs natively
 * again. */
#include "brv_test.h"

#define ROUTINE ((volatile uint32_t*)0x80100000u)
#define TABLE ((volatile uint32_t*)0x80100800u)

typedef uint32_t (*routine_fn)(uint32_t);

static uint32_t calls(routine_fn f, uint32_t n, uint32_t add, uint32_t* sum) {
    uint32_t bad = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t r = f(i);
        if (r != i + add) bad++;
        TABLE[i & 63u] = r;
        *sum += r;
    }
    return bad;
}

int main(void) {
    ROUTINE[0] = 0x24820007u; /* addiu v0, a0, 7 */
    ROUTINE[1] = 0x03E00008u; /* jr ra */
    ROUTINE[2] = 0x00000000u; /* nop */
    const routine_fn f = (routine_fn)brv_opaque(0x80100000u);
    uint32_t sum = 0;
    brv_check(1, calls(f, 1000, 7, &sum), 0);
    ROUTINE[0] = 0x24820009u; /* addiu v0, a0, 9 */
    brv_check(2, calls(f, 100, 9, &sum), 0);
    ROUTINE[0] = 0x24820007u;
    brv_check(3, calls(f, 100, 7, &sum), 0);
    uint32_t table = 0;
    for (uint32_t i = 0; i < 64; ++i) table += TABLE[i];
    brv_check(4, table, 64u * 63u / 2u + 64u * 7u + 36u * 64u);
    brv_result(sum);
    return 0;
}
