/* ra takes the value 1 twice, at ra_site and at ra_again, each time for one
 * instruction, and is then put back; the program checks its stack
 * pointer and returns 0. The interpreter's return-address tripwire must
 * latch the first site, with the ra that came before it (0x12340000) and the
 * stack pointer of that moment (0x801FC0D0), and keep it over the second. */
#include "brv_test.h"

    .set noreorder

    .text
    .globl main
main:
    addiu $sp, $sp, -16
    sw $ra, 12($sp)
    sw $s0, 8($sp)
    sw $s1, 4($sp)
    move $s0, $ra
    move $s1, $sp
    li $sp, 0x801FC0D0      # a stack pointer the test knows
    lui $ra, 0x1234
    .globl ra_site
ra_site:
    addiu $ra, $zero, 1
    move $ra, $s0
    move $sp, $s1
    CHECK_REG $sp, $s1      # the stack pointer is back

    lui $ra, 0x5678
    .globl ra_again
ra_again:
    ori $ra, $zero, 1
    move $ra, $s0

    lw $s1, 4($sp)
    lw $s0, 8($sp)
    lw $ra, 12($sp)
    move $v0, $zero
    jr $ra
    addiu $sp, $sp, 16
