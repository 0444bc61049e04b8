/* How a program ends, for the host's exit report. By default it jumps to a
 * word of its own data that is no R3000A instruction (primary opcode 63);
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
    .word 0xFC000000
    .word 0xFC000000
