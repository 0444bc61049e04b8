/* Branches and jumps with their delay slots. Each case records which of its
 * instructions ran as bits in s3: the delay slot always runs, the
 * instruction after it only when the branch is not taken. */
#include "brv_test.h"

    .set noreorder

/* BR2 op, a, b, want: two-operand branch on s0 = a, s1 = b */
.macro BR2 op, a, b, want
    li $s0, \a
    li $s1, \b
    move $s3, $zero
    \op $s0, $s1, 1f
    ori $s3, $s3, 1
    ori $s3, $s3, 2
1:  ori $s3, $s3, 4
    CHECK $s3, \want
.endm
/* BR1 op, a, want: compare-with-zero branch on s0 = a */
.macro BR1 op, a, want
    li $s0, \a
    move $s3, $zero
    \op $s0, 1f
    ori $s3, $s3, 1
    ori $s3, $s3, 2
1:  ori $s3, $s3, 4
    CHECK $s3, \want
.endm

    .text
    .globl main
main:
    addiu $sp, $sp, -32
    sw $ra, 28($sp)
    sw $s0, 24($sp)
    sw $s1, 20($sp)
    sw $s2, 16($sp)
    sw $s3, 12($sp)
    sw $s4, 8($sp)
    sw $s5, 4($sp)

    # taken: 1 | 4 = 5; not taken: 1 | 2 | 4 = 7
    BR2 beq, 5, 5, 5
    BR2 beq, 5, 6, 7
    BR2 beq, 0x80000000, 0x80000000, 5
    BR2 bne, 5, 6, 5
    BR2 bne, 5, 5, 7
    BR1 blez, 0, 5
    BR1 blez, 0xFFFFFFFF, 5
    BR1 blez, 0x80000000, 5
    BR1 blez, 1, 7
    BR1 bgtz, 1, 5
    BR1 bgtz, 0x7FFFFFFF, 5
    BR1 bgtz, 0, 7
    BR1 bgtz, 0x80000000, 7
    BR1 bltz, 0xFFFFFFFF, 5
    BR1 bltz, 0x80000000, 5
    BR1 bltz, 0, 7
    BR1 bltz, 1, 7
    BR1 bgez, 0, 5
    BR1 bgez, 0x7FFFFFFF, 5
    BR1 bgez, 0xFFFFFFFF, 7

    # the branch compares the values from before its delay slot ran
    li $s0, 9
    li $s1, 9
    move $s3, $zero
    beq $s0, $s1, 1f
    addiu $s0, $s0, 1
    ori $s3, $s3, 2
1:  CHECK $s3, 0
    CHECK $s0, 10

    # a backward branch: the delay slot runs on every pass, the last included
    move $s0, $zero
    li $s1, 10
    move $s2, $zero
1:  addiu $s0, $s0, 1
    bne $s0, $s1, 1b
    addiu $s2, $s2, 1
    CHECK $s2, 10

    # J and JR, with a delay slot that changes the jump register
    move $s3, $zero
    j 1f
    ori $s3, $s3, 1
    ori $s3, $s3, 2
1:  CHECK $s3, 1
    la $s0, 1f
    move $s3, $zero
    jr $s0
    move $s0, $zero
    ori $s3, $s3, 2
1:  CHECK $s3, 0
    CHECK $s0, 0

    # JAL links the address after its delay slot; the callee returns by JR
    la $s4, jal_ret
    jal sub_ra
    move $s2, $zero
jal_ret:
    CHECK_REG $s2, $s4
    # a delay slot that writes ra overrides the link JAL wrote before it
    la $s5, 1f
    jal sub_ra_via_s5
    move $ra, $zero
1:  CHECK $s2, 0

    # JALR with a link register other than ra
    la $s0, sub_s1_link
    la $s4, 1f
    jalr $s1, $s0
    move $s2, $zero
1:  CHECK_REG $s2, $s4
    # so does a JALR's delay slot that writes its link register
    li $s2, 1
    la $s5, 1f
    la $s0, sub_ra_via_s5
    jalr $s0
    move $ra, $zero
1:  CHECK $s2, 0

    # BLTZAL and BGEZAL link whether or not they branch
    li $ra, 0
    li $s0, 1
    la $s4, 1f
    bltzal $s0, sub_ra
    nop
1:  CHECK_REG $ra, $s4
    li $ra, 0
    li $s0, 0xFFFFFFFF
    la $s4, 1f
    bgezal $s0, sub_ra
    nop
1:  CHECK_REG $ra, $s4
    move $s2, $zero
    la $s4, 1f
    bgezal $zero, sub_ra
    nop
1:  CHECK_REG $s2, $s4
    li $s0, 0x80000000
    move $s2, $zero
    la $s4, 1f
    bltzal $s0, sub_ra
    nop
1:  CHECK_REG $s2, $s4

    lw $s5, 4($sp)
    lw $s4, 8($sp)
    lw $s3, 12($sp)
    lw $s2, 16($sp)
    lw $s1, 20($sp)
    lw $s0, 24($sp)
    lw $ra, 28($sp)
    move $v0, $zero
    jr $ra
    addiu $sp, $sp, 32

/* s2 = ra, return through ra */
sub_ra:
    jr $ra
    move $s2, $ra

/* s2 = ra, return to the address in s5 */
sub_ra_via_s5:
    jr $s5
    move $s2, $ra

/* s2 = s1, return through s1 */
sub_s1_link:
    jr $s1
    move $s2, $s1
