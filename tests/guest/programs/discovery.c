/* Code that only data names, and the places of discovery_asm.S where code
 * and data meet. Its seeds are _start and brv_halt only: the code generator
 * has to find a wait routine reached only through a pointer in data,
 * drawing routines reached through a table of pointers and the routines of
 * discovery_asm.S by itself. The results after the checks are the
 * addresses the host test looks up in the generation report. */
#include "brv_test.h"

uint32_t disc_after_branch(uint32_t x);
uint32_t disc_divide(uint32_t a, uint32_t b);
uint32_t disc_maybe_die(uint32_t x);
uint32_t disc_maybe_data(uint32_t x);
uint32_t disc_table_jump(uint32_t k, uint32_t x);
uint32_t disc_masked_jump(uint32_t k, uint32_t x);
extern const char disc_mid[], disc_string[], disc_trap[], disc_after_die[], disc_data_word[], disc_masked_jr[],
    disc_zeros[], disc_almost[];

/* A vertical-blank wait as real programs have it: called only through a
 * hook in data. */
static uint32_t spin_wait(uint32_t n) {
    volatile uint32_t t = 0;
    for (uint32_t i = 0; i < n; i++) t = t + (i ^ 3u);
    return t;
}
uint32_t (*volatile g_wait_hook)(uint32_t) = spin_wait;

/* Drawing routines of a graphics library, called through a table. */
static uint32_t s_buf[256];
static void draw_flat(uint32_t* b, uint32_t n, uint32_t c) {
    for (uint32_t i = 0; i < n; i++) b[i] = c;
}
static void draw_gouraud(uint32_t* b, uint32_t n, uint32_t c) {
    for (uint32_t i = 0; i < n; i++) b[i] = c + i * 3u;
}
static void draw_textured(uint32_t* b, uint32_t n, uint32_t c) {
    for (uint32_t i = 0; i < n; i++) b[i] = (b[i] >> 1) ^ c;
}
static void draw_line(uint32_t* b, uint32_t n, uint32_t c) {
    for (uint32_t i = 0; i < n; i += 2) b[i] += c;
}
static void (*const s_draw[4])(uint32_t*, uint32_t, uint32_t) = {draw_flat, draw_gouraud, draw_textured, draw_line};

static uint32_t fold(void) {
    uint32_t h = 0;
    for (uint32_t i = 0; i < 256; i++) h = h * 33u + s_buf[i];
    return h;
}

/* The same frames drawn straight, for the expected value. */
static uint32_t frames_direct(uint32_t frames) {
    uint32_t h = 0;
    for (uint32_t f = 0; f < frames; f++) {
        const uint32_t c = f * 0x01010101u;
        switch (f & 3) {
        case 0: for (uint32_t i = 0; i < 256; i++) s_buf[i] = c; break;
        case 1: for (uint32_t i = 0; i < 256; i++) s_buf[i] = c + i * 3u; break;
        case 2: for (uint32_t i = 0; i < 256; i++) s_buf[i] = (s_buf[i] >> 1) ^ c; break;
        default: for (uint32_t i = 0; i < 256; i += 2) s_buf[i] += c; break;
        }
        h = h * 7u + fold();
    }
    return h;
}

static uint32_t frames_through_table(uint32_t frames) {
    uint32_t h = 0;
    for (uint32_t f = 0; f < frames; f++) {
        s_draw[brv_opaque(f) & 3](s_buf, 256, f * 0x01010101u);
        h = h * 7u + fold();
    }
    return h;
}

int main(void) {
    brv_check(1, disc_after_branch(brv_opaque(10)), 13);
    brv_check(2, disc_divide(brv_opaque(100), brv_opaque(7)), 14);
    brv_check(3, disc_maybe_die(brv_opaque(21)), 42);
    brv_check(4, disc_maybe_data(brv_opaque(1)), 6);
    brv_check(5, disc_table_jump(brv_opaque(0), 5), 6);
    brv_check(6, disc_table_jump(brv_opaque(1), 5), 10);
    brv_check(7, disc_table_jump(brv_opaque(2), 5), 5 ^ 0x55);
    brv_check(8, disc_table_jump(brv_opaque(3), 5), (uint32_t)-5);
    brv_check(9, disc_table_jump(brv_opaque(4), 5), 0xDEAD);
    brv_check(10, disc_masked_jump(brv_opaque(4), 5), 7);
    brv_check(11, disc_masked_jump(brv_opaque(5), 5), 20);
    brv_check(12, disc_masked_jump(brv_opaque(6), 5), 5 ^ 0xAA);
    brv_check(13, disc_masked_jump(brv_opaque(7), 5), 10);
    /* spin_wait(n): sum of i ^ 3 over i < n */
    uint32_t want = 0;
    for (uint32_t i = 0; i < 3000; i++) want += i ^ 3u;
    brv_check(14, g_wait_hook(3000), want);
    const uint32_t direct = frames_direct(24);
    for (uint32_t i = 0; i < 256; i++) s_buf[i] = 0;
    brv_check(15, frames_through_table(24), direct);
    for (uint32_t k = 0; k < 40; k++) g_wait_hook(brv_opaque(500));
    /* The places the host test looks up. */
    brv_result((uint32_t)disc_mid);
    brv_result((uint32_t)disc_string);
    brv_result((uint32_t)disc_trap);
    brv_result((uint32_t)disc_after_die);
    brv_result((uint32_t)disc_data_word);
    brv_result((uint32_t)disc_masked_jr);
    brv_result((uint32_t)disc_zeros);
    brv_result((uint32_t)disc_almost);
    /* Read from the data, so that no code names them. */
    brv_result((uint32_t)g_wait_hook);
    for (uint32_t k = 0; k < 4; k++) brv_result((uint32_t)s_draw[brv_opaque(k)]);
    return 0;
}
