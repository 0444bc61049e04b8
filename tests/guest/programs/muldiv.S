/* MULT, MULTU, DIV and DIVU: signed and unsigned products, quotients that
 * truncate toward zero with remainders that take the dividend's sign, the
 * results of a division by zero (LO all ones or 1 by the dividend's sign, HI
 * the dividend) and of 0x80000000 / -1 (LO 0x80000000, HI 0), and the rules
 * for reading HI and LO: MFHI and MFLO wait for a running operation, a new
 * operation replaces the one before, MTHI and MTLO set one register each.
 * An MFHI or MFLO is never followed within two instructions by an
 * instruction that writes HI or LO (that is undefined on the R3000A). */
#include "brv_test.h"

    .set noreorder

/* MD op, a, b, hi, lo: op on s0 = a, s1 = b, HI and LO read at once */
.macro MD op, a, b, hi, lo
    li $s0, \a
    li $s1, \b
    .ifc \op,div
    div $zero, $s0, $s1
    .endif
    .ifc \op,divu
    divu $zero, $s0, $s1
    .endif
    .ifc \op,mult
    mult $s0, $s1
    .endif
    .ifc \op,multu
    multu $s0, $s1
    .endif
    mfhi $s2
    mflo $s3
    CHECK $s2, \hi
    CHECK $s3, \lo
.endm

    .text
    .globl main
main:
    addiu $sp, $sp, -24
    sw $ra, 20($sp)
    sw $s0, 16($sp)
    sw $s1, 12($sp)
    sw $s2, 8($sp)
    sw $s3, 4($sp)
    sw $s4, 0($sp)

    MD mult, 0x00000003, 0x00000004, 0x00000000, 0x0000000C
    MD mult, 0xFFFFFFFD, 0x00000004, 0xFFFFFFFF, 0xFFFFFFF4
    MD mult, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000, 0x00000001
    MD mult, 0x80000000, 0x80000000, 0x40000000, 0x00000000
    MD mult, 0x7FFFFFFF, 0x7FFFFFFF, 0x3FFFFFFF, 0x00000001
    MD mult, 0x80000000, 0x7FFFFFFF, 0xC0000000, 0x80000000
    MD mult, 0x12345678, 0x9ABCDEF0, 0xF8CC93D6, 0x242D2080
    MD mult, 0x00000000, 0xFFFFFFFF, 0x00000000, 0x00000000
    MD multu, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0x00000001
    MD multu, 0x80000000, 0x00000002, 0x00000001, 0x00000000
    MD multu, 0x12345678, 0x9ABCDEF0, 0x0B00EA4E, 0x242D2080
    MD multu, 0xFFFFFFFF, 0x00000001, 0x00000000, 0xFFFFFFFF
    MD div, 0x00000007, 0x00000002, 0x00000001, 0x00000003
    MD div, 0xFFFFFFF9, 0x00000002, 0xFFFFFFFF, 0xFFFFFFFD
    MD div, 0x00000007, 0xFFFFFFFE, 0x00000001, 0xFFFFFFFD
    MD div, 0xFFFFFFF9, 0xFFFFFFFE, 0xFFFFFFFF, 0x00000003
    MD div, 0x00000001, 0x00000007, 0x00000001, 0x00000000
    MD div, 0x7FFFFFFF, 0x00010000, 0x0000FFFF, 0x00007FFF
    MD div, 0x00000005, 0x00000000, 0x00000005, 0xFFFFFFFF
    MD div, 0xFFFFFFFB, 0x00000000, 0xFFFFFFFB, 0x00000001
    MD div, 0x00000000, 0x00000000, 0x00000000, 0xFFFFFFFF
    MD div, 0x80000000, 0x00000000, 0x80000000, 0x00000001
    MD div, 0x80000000, 0xFFFFFFFF, 0x00000000, 0x80000000
    MD div, 0x80000000, 0x00000001, 0x00000000, 0x80000000
    MD div, 0x80000001, 0xFFFFFFFF, 0x00000000, 0x7FFFFFFF
    MD divu, 0x00000007, 0x00000002, 0x00000001, 0x00000003
    MD divu, 0xFFFFFFFF, 0x00000002, 0x00000001, 0x7FFFFFFF
    MD divu, 0x00000005, 0x00000000, 0x00000005, 0xFFFFFFFF
    MD divu, 0x00000000, 0x00000000, 0x00000000, 0xFFFFFFFF
    MD divu, 0x80000000, 0xFFFFFFFF, 0x80000000, 0x00000000
    MD divu, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000, 0x00000001
    MD divu, 0x12345678, 0x00001000, 0x00000678, 0x00012345

    # LO read first, HI some instructions later
    li $s0, 0x00010001
    li $s1, 0x00010001
    multu $s0, $s1
    mflo $s3
    addiu $s4, $zero, 1
    addiu $s4, $s4, 1
    addiu $s4, $s4, 1
    mfhi $s2
    CHECK $s3, 0x00020001
    CHECK $s2, 0x00000001

    # unrelated work while a division runs does not change its result
    li $s0, 1000000
    li $s1, 7
    div $zero, $s0, $s1
    li $s4, 0
    .rept 40
    addiu $s4, $s4, 3
    .endr
    mflo $s3
    mfhi $s2
    CHECK $s3, 142857
    CHECK $s2, 1
    CHECK $s4, 120

    # a second operation started before the first is read replaces it
    li $s0, 6
    li $s1, 7
    mult $s0, $s1
    multu $s1, $s1
    mflo $s3
    mfhi $s2
    CHECK $s3, 49
    CHECK $s2, 0
    li $s0, 0x7FFFFFFF
    li $s1, 3
    div $zero, $s0, $s1
    mult $s1, $s1
    mflo $s3
    mfhi $s2
    CHECK $s3, 9
    CHECK $s2, 0

    # MTHI and MTLO each set one register
    li $s0, 0x11111111
    li $s1, 0x22222222
    mthi $s0
    mtlo $s1
    mfhi $s2
    mflo $s3
    CHECK $s2, 0x11111111
    CHECK $s3, 0x22222222
    li $s0, 3
    li $s1, 5
    mult $s0, $s1
    mflo $s3
    nop
    nop
    li $s0, 0xABCD0123
    mthi $s0
    mfhi $s2
    mflo $s3
    CHECK $s2, 0xABCD0123
    CHECK $s3, 15
    li $s0, 0x0BADF00D
    mtlo $s0
    mflo $s3
    mfhi $s2
    CHECK $s3, 0x0BADF00D
    CHECK $s2, 0xABCD0123

    lw $s4, 0($sp)
    lw $s3, 4($sp)
    lw $s2, 8($sp)
    lw $s1, 12($sp)
    lw $s0, 16($sp)
    lw $ra, 20($sp)
    move $v0, $zero
    jr $ra
    addiu $sp, $sp, 24
