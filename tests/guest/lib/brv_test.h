/* Guest side of the test library: checks that land in the result mailbox
 * and text on the TTY channel. See tests/guest/README.md. */
#ifndef BRV_TEST_H
#define BRV_TEST_H

#include "brv_mailbox.h"

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

/* The program's body; its return value becomes the exit code (0 = passed). */
int main(void);

/* Counts one check; stores `got` as the next result word; a mismatch counts
 * a failure, keeps the first one in the mailbox and prints a TTY line. */
void brv_check(uint32_t id, uint32_t got, uint32_t want);
/* Stores a result word without checking it (the host test holds the
 * expected value). */
void brv_result(uint32_t value);

void brv_tty_putc(char c);
void brv_tty_puts(const char* s);
void brv_tty_hex(uint32_t v); /* eight upper-case digits */
void brv_tty_dec(uint32_t v);

/* Ends the program at once, as if main had returned code. */
void brv_exit(int code) __attribute__((noreturn));

/* A value the compiler cannot see through, so that computations on it are
 * done at run time by the instructions under test. */
static inline uint32_t brv_opaque(uint32_t v) {
    __asm__ volatile("" : "+r"(v));
    return v;
}

void* memcpy(void* dst, const void* src, size_t n);
void* memset(void* dst, int c, size_t n);
void* memmove(void* dst, const void* src, size_t n);
int memcmp(const void* a, const void* b, size_t n);
#endif

#ifdef __ASSEMBLER__
/* Checks for hand-written assembly. Ids count up from 1 in the order the
 * checks appear in the file, so id N is results[N - 1]. Both macros clobber
 * the caller-saved registers (at, v0-v1, a0-a3, t0-t9, ra) and HI/LO; keep
 * live values in s0-s7.
 *   CHECK reg, want        brv_check(id, reg, want) with a constant want
 *   CHECK_REG reg, wantreg brv_check(id, reg, wantreg)
 */
    .set brv_check_id, 0
.macro CHECK reg, want
    .set brv_check_id, brv_check_id + 1
    move $a1, \reg
    li $a2, \want
    jal brv_check
    li $a0, brv_check_id
.endm
.macro CHECK_REG reg, wantreg
    .set brv_check_id, brv_check_id + 1
    move $a2, \wantreg
    move $a1, \reg
    jal brv_check
    li $a0, brv_check_id
.endm
#endif

#endif
