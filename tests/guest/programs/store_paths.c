/* Stores of every width through each way of reaching RAM, and the stores
 * that must not reach it, as compiled code makes them:
 * - words, halves and bytes through KSEG0, KSEG1 and KUSEG to one page of
 *   data, read back through another segment;
 * - stores into the low 64 KiB and into the words the bus treats apart (the
 *   first 16 bytes of RAM, the watched word at 0x79D44);
 * - stores while SR isolates the cache, which reach no RAM;
 * - stores to the scratchpad;
 * - a routine written into RAM, called, rewritten and called again.
 * Every result is checked; the test harness also compares what the store
 * observers saw with what the interpreter's stores show them. */
#include "brv_test.h"

#define SEG0(a) (((uint32_t)(a) & 0x1FFFFFFFu) | 0x80000000u)
#define SEG1(a) (((uint32_t)(a) & 0x1FFFFFFFu) | 0xA0000000u)
#define SEGU(a) ((uint32_t)(a) & 0x1FFFFFFFu)
#define W(a) (*(volatile uint32_t*)(a))
#define H(a) (*(volatile uint16_t*)(a))
#define B(a) (*(volatile uint8_t*)(a))

#define PAGE 0x80110000u      /* a page of its own (the harness gates it) */
#define LOW 0x8000F000u        /* in the low 64 KiB, clear of the vectors */
#define WATCHED 0x80079D44u    /* the word the bus keeps apart */
#define SCRATCH 0x1F800100u
#define ROUTINE 0x80120000u

/* Stores with SR's isolate-cache bit set: a word, a half and a byte at w. */
static void isolated_stores(uint32_t w, uint32_t v) {
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    __asm__ volatile(".set push\n.set noreorder\n"
                     "mtc0 %1, $12\n"
                     "nop\n"
                     "sw %2, 0(%0)\n"
                     "sh %2, 4(%0)\n"
                     "sb %2, 9(%0)\n"
                     "mtc0 %3, $12\n"
                     "nop\n"
                     ".set pop\n"
                     :
                     : "r"(w), "r"(sr | 0x10000u), "r"(v), "r"(sr)
                     : "memory");
}

typedef uint32_t (*routine_fn)(uint32_t);

int main(void) {
    const uint32_t base = PAGE;
    /* Widths and segments: a word, two halves and four bytes for each of
     * 64 words, each width through its own segment. */
    for (uint32_t i = 0; i < 64; ++i) {
        const uint32_t v = brv_opaque(0x9E3779B9u * (i + 1));
        W(SEG0(base + 16 * i)) = v;
        H(SEG1(base + 16 * i + 4)) = v;
        H(SEGU(base + 16 * i + 6)) = v >> 16;
        for (uint32_t k = 0; k < 4; ++k) B(SEGU(base + 16 * i + 8 + k)) = v >> (8 * k);
        B(SEG1(base + 16 * i + 12)) = v;  /* a byte over the word's low byte */
        H(SEG0(base + 16 * i + 14)) = v;  /* and a half over its high half */
    }
    uint32_t sum = 0, bad = 0;
    for (uint32_t i = 0; i < 64; ++i) {
        const uint32_t v = 0x9E3779B9u * (i + 1);
        bad += W(SEG1(base + 16 * i)) != v;
        bad += W(SEG0(base + 16 * i + 4)) != v;
        bad += W(SEG1(base + 16 * i + 8)) != v;
        bad += W(SEGU(base + 16 * i + 12)) != ((v << 16) | (v & 0xFFu));
        sum += W(SEG0(base + 16 * i + 12));
    }
    brv_check(1, bad, 0);

    /* The low 64 KiB, the first bytes of RAM and the watched word. */
    for (uint32_t i = 0; i < 17; ++i) W(LOW + 4 * i) = brv_opaque(i < 16 ? i * 3u : 0u);
    H(LOW + 0x40) = 0xBEEF;
    B(LOW + 0x43) = 0x5A;
    const uint32_t saved0 = W(0x80000008u);
    W(0x80000008u) = brv_opaque(0x11223344u);
    B(0x8000000Bu) = 0x99;
    const uint32_t low_read = W(0xA0000008u);
    W(0x80000008u) = saved0;
    W(WATCHED) = brv_opaque(0xCAFEF00Du);
    H(WATCHED + 2) = 0x1234;
    B(WATCHED) = 0x56;
    brv_check(2, W(LOW + 0x3C) + W(LOW + 0x40), 45u + 0x5A00BEEFu);
    brv_check(3, low_read, 0x99223344u);
    brv_check(4, W(WATCHED), 0x1234F056u);

    /* Cache isolation: nothing lands. */
    const uint32_t iso = base + 0x800;
    W(iso) = 0x01010101u;
    W(iso + 4) = 0x02020202u;
    W(iso + 8) = 0x03030303u;
    isolated_stores(SEG0(iso), brv_opaque(0xFFFFFFFFu));
    isolated_stores(SEG1(iso), brv_opaque(0xEEEEEEEEu));
    brv_check(5, W(iso) ^ W(iso + 4) ^ W(iso + 8), 0x01010101u ^ 0x02020202u ^ 0x03030303u);
    W(iso + 4) = 0x04040404u;  /* and stores land again after it */
    brv_check(6, W(SEG1(iso + 4)), 0x04040404u);

    /* The scratchpad. */
    W(SCRATCH) = brv_opaque(0x76543210u);
    W(SCRATCH + 4) = 0;
    H(SCRATCH + 4) = 0xABCD;
    B(SCRATCH + 7) = 0xEF;
    brv_check(7, W(SCRATCH) + W(SCRATCH + 4), 0x76543210u + 0xEF00ABCDu);

    /* A routine written into RAM (v0 = a0 + 7), called, rewritten by a half
     * store (v0 = a0 + 9) and by a byte store (v0 = a0 + 5), called again. */
    W(ROUTINE) = 0x24820007u;      /* addiu v0, a0, 7 */
    W(ROUTINE + 4) = 0x03E00008u;  /* jr ra */
    W(ROUTINE + 8) = 0x00000000u;  /* nop */
    const routine_fn f = (routine_fn)brv_opaque(ROUTINE);
    uint32_t r = 0;
    for (uint32_t i = 0; i < 20; ++i) r += f(i);
    H(ROUTINE) = 0x0009;
    for (uint32_t i = 0; i < 20; ++i) r += f(i);
    B(SEG1(ROUTINE)) = 0x05;
    for (uint32_t i = 0; i < 20; ++i) r += f(i);
    brv_check(8, r, 3u * 190u + 20u * (7u + 9u + 5u));

    brv_result(sum);
    return 0;
}
