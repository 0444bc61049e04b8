/* learn_demo: a program whose work of every frame runs through function
 * pointers that no instruction and no data word of the program names: the
 * table holds each routine's address moved out of the program's range, and
 * the distance is taken off at run time. Code discovery cannot find the two
 * routines, so a product built from it interprets them until a rebuild is
 * seeded with what a run had to interpret. Booted by the BIOS from a disc
 * whose boot file carries no serial; every 60 frames it prints
 * "learn_demo: frame N sum S". */
#include <stdint.h>

int bios_printf(const char* fmt, ...);
uint32_t bios_open_event(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t func);
int bios_test_event(uint32_t ev);
int bios_enable_event(uint32_t ev);
void exit_critical_section(void);

#define I_MASK (*(volatile uint32_t*)0x1F801074u)
#define FAR 0x00400000u

typedef uint32_t (*step_fn)(uint32_t);

static uint32_t mix_a(uint32_t x) {
    for (int i = 0; i < 400; i++) {
        x = x * 1103515245u + 12345u;
        x ^= x >> 7;
    }
    return x;
}

static uint32_t mix_b(uint32_t x) {
    for (int i = 0; i < 300; i++) {
        x += (x << 3) ^ 0x9E3779B9u;
        x ^= x >> 11;
    }
    return x;
}

static const uintptr_t far_table[2] = {(uintptr_t)mix_a + FAR, (uintptr_t)mix_b + FAR};
static volatile uint32_t far_offset = FAR;

int main(void) {
    bios_printf("learn_demo: start\n");
    const uint32_t ev = bios_open_event(0xF2000003u, 2, 0x2000, 0);
    bios_enable_event(ev);
    I_MASK = I_MASK | 1u;
    exit_critical_section();
    uint32_t sum = 1;
    for (uint32_t frame = 1;; frame++) {
        while (!bios_test_event(ev)) {
        }
        const step_fn f = (step_fn)(far_table[frame & 1u] - far_offset);
        sum = f(sum);
        if (frame % 60u == 0) bios_printf("learn_demo: frame %d sum %08x\n", (int)frame, sum);
    }
    return 0;
}
