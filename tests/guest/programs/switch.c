/* A dense C switch (the compiler's jump table: bound check, table base,
 * index times 4, load, register jump) and calls through a function pointer,
 * the control flow a code generator has to follow through data. */
#include "brv_test.h"

__attribute__((noinline)) static uint32_t pick(uint32_t k, uint32_t x) {
    switch (k) {
    case 0: return x + 1;
    case 1: return x * 3;
    case 2: return x ^ 0x5A5A;
    case 3: return x << 4;
    case 4: return x - 7;
    case 5: return ~x;
    case 6: return x >> 2;
    case 7: return x | 0x8000;
    case 8: return x & 0xFF;
    default: return 0xDEAD;
    }
}

static uint32_t twice(uint32_t v) { return v * 2; }
static uint32_t plus9(uint32_t v) { return v + 9; }
static uint32_t (*const ops[2])(uint32_t) = {twice, plus9};

int main(void) {
    uint32_t acc = 0;
    for (uint32_t k = 0; k < 11; ++k) acc = acc * 31 + pick(brv_opaque(k), 1000 + k);
    brv_result(acc);
    brv_check(1, pick(brv_opaque(2), 0x1234), 0x1234 ^ 0x5A5A);
    brv_check(2, pick(brv_opaque(9), 1), 0xDEAD);
    brv_check(3, pick(brv_opaque(0xFFFFFFFFu), 1), 0xDEAD);
    uint32_t v = 5;
    for (int i = 0; i < 6; ++i) v = ops[brv_opaque(i) & 1](v);
    brv_check(4, v, ((((5 * 2 + 9) * 2 + 9) * 2) + 9));
    brv_result(v);
    return 0;
}
