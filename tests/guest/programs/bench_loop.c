/* A CPU-bound loop for benchmarks: a xorshift generator driving loads,
 * stores, shifts and a data-dependent branch through a 1 KiB table, one
 * million times. Its final state is fixed by the algorithm, so the run also
 * checks itself: the generator, the accumulator and the table's sum. The
 * whole run is about 19.5 million instructions (about 19 a pass). */
#include "brv_test.h"

#define ITERATIONS 1000000u

static uint32_t table[256];

int main(void) {
    for (uint32_t i = 0; i < 256; ++i) table[i] = i * 0x9E3779B9u;
    uint32_t x = brv_opaque(0x12345678u), acc = 0;
    for (uint32_t i = 0; i < ITERATIONS; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        uint32_t idx = x & 255u;
        acc += table[idx] ^ (acc >> 3);
        table[idx] = acc;
        if (x & 0x100u)
            acc ^= i;
        else
            acc += x;
    }
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 256; ++i) sum += table[i];
    brv_check(1, x, 0x33C657F5u);
    brv_check(2, acc, 0xA30AE15Au);
    brv_check(3, sum, 0x353FC5D7u);
    brv_result(ITERATIONS);
    return 0;
}
