/* Entry point of every guest test program: records what the loader left in
 * sp, a0 and a1, moves to the programs' own stack, clears the BSS (the BIOS
 * does so too, a bare loader may not) and runs brv_start, which never
 * returns. */
#include "brv_mailbox.h"

    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
    .type _start, @function
_start:
    move $s0, $sp
    move $s1, $a0
    move $s2, $a1
    li $sp, BRV_STACK_TOP
    move $fp, $sp
    la $t0, __bss_start
    la $t1, __bss_end
1:  beq $t0, $t1, 2f
    nop
    sw $zero, 0($t0)
    b 1b
    addiu $t0, $t0, 4
2:  move $a0, $s0
    move $a1, $s1
    jal brv_start
    move $a2, $s2
    .size _start, . - _start

/* The loop a finished program spins in; its address is in the mailbox. */
    .globl brv_halt
    .type brv_halt, @function
brv_halt:
    j brv_halt
    nop
    .size brv_halt, . - brv_halt
