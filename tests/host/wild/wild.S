/* How a program ends, for the host's exit report. By default it enables
 * coprocessor 1 (which the console does not have) and jumps to a word of its
 * own data that is a COP1 instruction (MFC1), which nothing can run (a
 * reserved word would only raise the exception the kernel stops at);
 * with WILD_TARGET it jumps to that address instead; with WILD_LOOP it
 * spins until the host is told to quit, the normal end. */
    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
_start:
#if defined(WILD_LOOP)
#elif defined(WILD_TARGET)
    li $t0, WILD_TARGET
    jr $t0
    nop
#else
    mfc0 $t1, $12
    lui $t2, 0x2000             /* SR.CU1 */
    or $t1, $t1, $t2
    mtc0 $t1, $12
    la $t0, wild_word
    jr $t0
    nop
#endif
1:  j 1b      /* J, not B: nothing falls through into the data below */
    nop

    .data
    .align 2
    .globl wild_word
wild_word:
    .word 0x44000000
    .word 0x44000000
