/* Load timing inside loops: each pattern runs several times in a block of
 * its own, so generated code meets it on the way in from the block before
 * and from its own loop's exit, cold and warm in the instruction cache. The
 * values are checked here; the cycles of every pattern are the differential
 * test's (generated code against the interpreter). No delay slot of a load
 * reads the loaded register, so both see the same values wherever the
 * program is placed. */
#include "brv_test.h"

    .set noreorder

    .data
    .align 4
words:
    .word 0x00000011, 0x00000022, 0x00000033, 0x00000044
halves:
    .half 0x1234, 0x8765

    .text
    .globl main
main:
    addiu $sp, $sp, -24
    sw $ra, 20($sp)
    sw $s0, 16($sp)
    sw $s1, 12($sp)
    sw $s2, 8($sp)
    sw $s3, 4($sp)
    sw $s7, 0($sp)
    la $s7, words
    move $s0, $zero

    # the credit of a load spent by steps that do not name its register,
    # then the register named
    li $s1, 5
1:  lw $t0, 0($s7)
    addu $t2, $t3, $t4
    addu $t5, $t6, $t7
    addu $s0, $s0, $t0
    addiu $s1, $s1, -1
    bne $s1, $zero, 1b
    nop
    CHECK $s0, 0x55

    # a load to the register still armed (its credit goes to slot 0), then
    # three loads to three registers, each named later
    li $s1, 4
    move $s0, $zero
2:  lw $t0, 4($s7)
    lw $t0, 8($s7)
    lw $t1, 12($s7)
    lw $t2, 0($s7)
    nop
    addu $s0, $s0, $t2
    addu $s0, $s0, $t1
    addu $s0, $s0, $t0
    addiu $s1, $s1, -1
    bgtz $s1, 2b
    nop
    CHECK $s0, 0x220

    # a load in a branch's delay slot, its register named first thing in the
    # next pass; half loads
    li $s1, 6
    move $s0, $zero
    move $t0, $zero
3:  lhu $t1, 2($s7)
    addu $s0, $s0, $t0
    addiu $s1, $s1, -1
    addu $s0, $s0, $t1
    bne $s1, $zero, 3b
    lw $t0, 4($s7)
    la $t3, halves
    lh $t4, 2($t3)
    nop
    addu $s0, $s0, $t4
    CHECK $s0, 0xFFFF880F

    # a block that leaves with credit left (the loaded register not named
    # before the branch), then a block that names it
    li $s1, 3
    move $s0, $zero
4:  addiu $s1, $s1, -1
    lw $t5, 12($s7)
    beq $zero, $zero, 5f
    nop
5:  addu $s0, $s0, $t5
    bne $s1, $zero, 4b
    nop
    CHECK $s0, 0xCC

    # MFC0 arms a load delay of its own; a load off RAM (the interrupt
    # controller) in the middle of a block, then loads from RAM after it
    li $s1, 3
    move $s0, $zero
    lui $s3, 0x1F80
6:  mfc0 $t0, $12
    addu $t1, $t2, $t3
    lw $t6, 0x1074($s3)
    lw $t7, 0($s7)
    addu $t8, $t1, $t1
    addu $s0, $s0, $t7
    addiu $s1, $s1, -1
    bne $s1, $zero, 6b
    nop
    CHECK $s0, 0x33

    # a run of loads and steps across cache lines, from a line boundary
    li $s1, 4
    move $s0, $zero
    .align 4
7:  lw $t0, 0($s7)
    addu $t1, $t2, $t3
    addu $t4, $t5, $t6
    addu $t7, $t8, $t9
    lw $t1, 4($s7)
    addu $t4, $t0, $t0
    addu $t5, $t4, $t1
    addu $s0, $s0, $t5
    addiu $s1, $s1, -1
    bne $s1, $zero, 7b
    nop
    CHECK $s0, 0x110

    lw $s7, 0($sp)
    lw $s3, 4($sp)
    lw $s2, 8($sp)
    lw $s1, 12($sp)
    lw $s0, 16($sp)
    lw $ra, 20($sp)
    move $v0, $zero
    jr $ra
    addiu $sp, $sp, 24
