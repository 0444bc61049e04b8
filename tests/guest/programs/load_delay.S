/* The load delay slot: the instruction right after a load still sees the
 * register's old value, whatever kind of instruction it is; the one after
 * that sees the loaded value. LWL and LWR in the delay slot of a load to
 * the same register merge into the loaded value.
 *
 * The same source is built twice: load_delay at the usual address, and
 * load_delay_low inside the first 64 KiB of RAM (for a bare host run only,
 * since the kernel lives there when a BIOS is present). */
#include "brv_test.h"

    .set noreorder

    .data
    .align 4
words:
    .word 0x12345678, 0x9ABCDEF0
scratch:
    .word 0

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

    # an ALU read in the delay slot, then one after it
    li $s0, 0x0000AAAA
    lw $s0, 0($s7)
    move $s1, $s0
    move $s2, $s0
    CHECK $s1, 0x0000AAAA
    CHECK $s2, 0x12345678

    # LB, LBU, LH, LHU behave alike
    li $s0, 7
    lb $s0, 7($s7)
    addiu $s1, $s0, 1
    addiu $s2, $s0, 1
    CHECK $s1, 8
    CHECK $s2, 0xFFFFFF9B
    li $s0, 7
    lhu $s0, 6($s7)
    or $s1, $s0, $zero
    or $s2, $s0, $zero
    CHECK $s1, 7
    CHECK $s2, 0x00009ABC

    # a store of the register in the delay slot stores the old value
    la $s3, scratch
    li $s0, 0x0BADBEEF
    lw $s0, 4($s7)
    sw $s0, 0($s3)
    lw $s1, 0($s3)
    nop
    CHECK $s1, 0x0BADBEEF
    CHECK $s0, 0x9ABCDEF0

    # a branch in the delay slot compares the old value
    li $s0, 0
    move $s2, $zero
    lw $s0, 0($s7)
    bne $s0, $zero, 1f
    nop
    ori $s2, $s2, 1             # reached: the branch saw 0
1:  CHECK $s2, 1

    # the loaded value is not lost when the delay slot reads another register
    li $s0, 1
    li $s1, 2
    lw $s0, 4($s7)
    addu $s2, $s1, $s1
    CHECK $s0, 0x9ABCDEF0
    CHECK $s2, 4

    # LWR / LWL in the delay slot merge into the value just loaded
    li $s0, 0
    lw $s0, 4($s7)
    lwl $s0, 1($s7)
    nop
    CHECK $s0, 0x5678DEF0
    li $s0, 0
    lw $s0, 0($s7)
    lwr $s0, 6($s7)
    nop
    CHECK $s0, 0x12349ABC

    lw $s7, 0($sp)
    lw $s3, 4($sp)
    lw $s2, 8($sp)
    lw $s1, 12($sp)
    lw $s0, 16($sp)
    lw $ra, 20($sp)
    move $v0, $zero
    jr $ra
    addiu $sp, $sp, 24
