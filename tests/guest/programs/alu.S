/* ALU and shift instructions, one check per case; the expected values are
 * the R3000A's defined results for each operand pair. ADD, ADDI and SUB are
 * used only where they cannot overflow (an overflow would trap). */
#include "brv_test.h"

    .set noreorder

/* rd = rs op rt */
.macro RR op, a, b, want
    li $s0, \a
    li $s1, \b
    \op $s2, $s0, $s1
    CHECK $s2, \want
.endm
/* rt = rs op immediate */
.macro RI op, a, imm, want
    li $s0, \a
    \op $s2, $s0, \imm
    CHECK $s2, \want
.endm
/* rd = rt shifted by a constant */
.macro SH op, a, sa, want
    li $s0, \a
    \op $s2, $s0, \sa
    CHECK $s2, \want
.endm
/* rd = rt shifted by rs */
.macro SV op, a, amount, want
    li $s0, \a
    li $s1, \amount
    \op $s2, $s0, $s1
    CHECK $s2, \want
.endm

    .text
    .globl main
main:
    addiu $sp, $sp, -16
    sw $ra, 12($sp)
    sw $s0, 8($sp)
    sw $s1, 4($sp)
    sw $s2, 0($sp)

    # three-register arithmetic (ADD and SUB only where they cannot overflow)
    RR addu, 0x00000001, 0x00000002, 0x00000003
    RR addu, 0xFFFFFFFF, 0x00000001, 0x00000000
    RR addu, 0x7FFFFFFF, 0x00000001, 0x80000000
    RR addu, 0x80000000, 0x80000000, 0x00000000
    RR addu, 0x12345678, 0x9ABCDEF0, 0xACF13568
    RR add, 0x7FFFFFF0, 0x0000000F, 0x7FFFFFFF
    RR add, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE
    RR add, 0x80000000, 0x7FFFFFFF, 0xFFFFFFFF
    RR subu, 0x00000005, 0x00000007, 0xFFFFFFFE
    RR subu, 0x00000000, 0x00000001, 0xFFFFFFFF
    RR subu, 0x80000000, 0x00000001, 0x7FFFFFFF
    RR subu, 0x12345678, 0x12345678, 0x00000000
    RR sub, 0x00000064, 0x000000C8, 0xFFFFFF9C
    RR sub, 0x80000001, 0x00000001, 0x80000000
    # logic
    RR and, 0xF0F0F0F0, 0xFF00FF00, 0xF000F000
    RR and, 0x00000000, 0x00000000, 0x00000000
    RR and, 0xFFFFFFFF, 0x12345678, 0x12345678
    RR or, 0xF0F0F0F0, 0xFF00FF00, 0xFFF0FFF0
    RR or, 0x00000000, 0x00000000, 0x00000000
    RR or, 0xFFFFFFFF, 0x12345678, 0xFFFFFFFF
    RR xor, 0xF0F0F0F0, 0xFF00FF00, 0x0FF00FF0
    RR xor, 0x00000000, 0x00000000, 0x00000000
    RR xor, 0xFFFFFFFF, 0x12345678, 0xEDCBA987
    RR nor, 0xF0F0F0F0, 0xFF00FF00, 0x000F000F
    RR nor, 0x00000000, 0x00000000, 0xFFFFFFFF
    RR nor, 0xFFFFFFFF, 0x12345678, 0x00000000
    # set-on-less-than: signed and unsigned views of the same bits
    RR slt, 0xFFFFFFFF, 0x00000001, 0x00000001
    RR sltu, 0xFFFFFFFF, 0x00000001, 0x00000000
    RR slt, 0x00000001, 0xFFFFFFFF, 0x00000000
    RR sltu, 0x00000001, 0xFFFFFFFF, 0x00000001
    RR slt, 0x00000005, 0x00000005, 0x00000000
    RR sltu, 0x00000005, 0x00000005, 0x00000000
    RR slt, 0x80000000, 0x7FFFFFFF, 0x00000001
    RR sltu, 0x80000000, 0x7FFFFFFF, 0x00000000
    RR slt, 0x7FFFFFFF, 0x80000000, 0x00000000
    RR sltu, 0x7FFFFFFF, 0x80000000, 0x00000001
    RR slt, 0x00000000, 0x80000000, 0x00000000
    RR sltu, 0x00000000, 0x80000000, 0x00000001
    # immediates: ADDIU, ADDI, SLTI, SLTIU sign-extend; ANDI, ORI, XORI zero-extend
    RI addiu, 0x00000000, -32768, 0xFFFF8000  # sign-extended
    RI addiu, 0x7FFFFFFF, 1, 0x80000000  # wraps, no trap
    RI addiu, 0x00000010, -16, 0x00000000
    RI addiu, 0x12345678, 32767, 0x1234D677
    RI addi, 0x00001000, -4096, 0x00000000
    RI addi, 0x7FFF0000, 32767, 0x7FFF7FFF
    RI slti, 0xFFFFFFFE, -1, 0x00000001
    RI slti, 0x00000000, -1, 0x00000000
    RI slti, 0x80000000, -32768, 0x00000001
    RI slti, 0x00007FFF, 32767, 0x00000000
    RI sltiu, 0xFFFFFFFE, -1, 0x00000001  # compares with 0xFFFFFFFF
    RI sltiu, 0xFFFFFFFF, -1, 0x00000000
    RI sltiu, 0x00000005, -32768, 0x00000001  # compares with 0xFFFF8000
    RI sltiu, 0x00008000, 32767, 0x00000000
    RI andi, 0xFFFFFFFF, 0x8000, 0x00008000
    RI andi, 0x12345678, 0xFFFF, 0x00005678
    RI ori, 0x00000000, 0x8000, 0x00008000
    RI ori, 0xFFFF0000, 0x1234, 0xFFFF1234
    RI xori, 0xFFFF0000, 0xFFFF, 0xFFFFFFFF
    RI xori, 0x0000FFFF, 0x8001, 0x00007FFE
    # shifts by a constant
    SH sll, 0x80000001, 0, 0x80000001
    SH sll, 0x80000001, 1, 0x00000002
    SH sll, 0x80000001, 4, 0x00000010
    SH sll, 0x80000001, 31, 0x80000000
    SH sll, 0x7FFFFFFF, 31, 0x80000000
    SH sll, 0x12345678, 16, 0x56780000
    SH srl, 0x80000001, 0, 0x80000001
    SH srl, 0x80000001, 1, 0x40000000
    SH srl, 0x80000001, 4, 0x08000000
    SH srl, 0x80000001, 31, 0x00000001
    SH srl, 0x7FFFFFFF, 31, 0x00000000
    SH srl, 0x12345678, 16, 0x00001234
    SH sra, 0x80000001, 0, 0x80000001
    SH sra, 0x80000001, 1, 0xC0000000
    SH sra, 0x80000001, 4, 0xF8000000
    SH sra, 0x80000001, 31, 0xFFFFFFFF
    SH sra, 0x7FFFFFFF, 31, 0x00000000
    SH sra, 0x12345678, 16, 0x00001234
    # shifts by a register: only the low five bits of the amount count
    SV sllv, 0x80000001, 0, 0x80000001
    SV sllv, 0x80000001, 1, 0x00000002
    SV sllv, 0x80000001, 31, 0x80000000
    SV sllv, 0x80000001, 32, 0x80000001
    SV sllv, 0x80000001, 33, 0x00000002
    SV sllv, 0xF0000000, 4294967292, 0x00000000
    SV srlv, 0x80000001, 0, 0x80000001
    SV srlv, 0x80000001, 1, 0x40000000
    SV srlv, 0x80000001, 31, 0x00000001
    SV srlv, 0x80000001, 32, 0x80000001
    SV srlv, 0x80000001, 33, 0x40000000
    SV srlv, 0xF0000000, 4294967292, 0x0000000F
    SV srav, 0x80000001, 0, 0x80000001
    SV srav, 0x80000001, 1, 0xC0000000
    SV srav, 0x80000001, 31, 0xFFFFFFFF
    SV srav, 0x80000001, 32, 0x80000001
    SV srav, 0x80000001, 33, 0xC0000000
    SV srav, 0xF0000000, 4294967292, 0xFFFFFFFF

    # LUI fills the upper half and clears the lower one
    li $s2, 0xFFFFFFFF
    lui $s2, 0x8001
    CHECK $s2, 0x80010000
    lui $s2, 0
    CHECK $s2, 0

    # a source register that is also the destination
    li $s0, 0x01010101
    addu $s0, $s0, $s0
    CHECK $s0, 0x02020202
    li $s0, 0x0000000F
    sllv $s0, $s0, $s0
    CHECK $s0, 0x00078000

    # writes to r0 are lost, and r0 reads as zero as an operand
    li $s0, 0x12345678
    addu $zero, $s0, $s0
    lui $zero, 0x1234
    ori $zero, $zero, 0x5678
    CHECK $zero, 0
    or $s2, $zero, $s0
    CHECK $s2, 0x12345678
    subu $s2, $zero, $s0
    CHECK $s2, 0xEDCBA988

    lw $s2, 0($sp)
    lw $s1, 4($sp)
    lw $s0, 8($sp)
    lw $ra, 12($sp)
    move $v0, $zero
    jr $ra
    addiu $sp, $sp, 16
