/* Loads and stores of every width: sign and zero extension, the unaligned
 * word pairs LWL/LWR and SWL/SWR at each byte offset, byte and half-word
 * stores into a word, negative offsets, the KSEG1 and KUSEG views of the
 * same RAM, and the scratchpad. Every load is followed by an unrelated
 * instruction before its result is used, except where LWL and LWR to the
 * same register are paired on purpose. */
#include "brv_test.h"

    .set noreorder

    .data
    .align 4
src:
    .byte 0x80, 0x01, 0x7F, 0xFE, 0x12, 0x34, 0x56, 0x78
    .byte 0x9A, 0xBC, 0xDE, 0xF0, 0x00, 0xFF, 0x01, 0x02
dst:
    .space 16

/* LOAD op, offset, want: s2 = op offset(src) */
.macro LOAD op, off, want
    \op $s2, \off($s7)
    nop
    CHECK $s2, \want
.endm
/* MERGE op, offset, want: s2 = 0xAABBCCDD, then op offset(src) merges into it */
.macro MERGE op, off, want
    li $s2, 0xAABBCCDD
    \op $s2, \off($s7)
    nop
    CHECK $s2, \want
.endm
/* PART op, offset, want: the word at dst is 0x11223344; op stores
 * 0xAABBCCDD at dst + offset; the word is read back. */
.macro PART op, off, want
    li $s1, 0x11223344
    sw $s1, 0($s6)
    li $s1, 0xAABBCCDD
    \op $s1, \off($s6)
    lw $s2, 0($s6)
    nop
    CHECK $s2, \want
.endm

    .text
    .globl main
main:
    addiu $sp, $sp, -24
    sw $ra, 20($sp)
    sw $s0, 16($sp)
    sw $s1, 12($sp)
    sw $s2, 8($sp)
    sw $s6, 4($sp)
    sw $s7, 0($sp)
    la $s7, src
    la $s6, dst

    # signed and unsigned bytes
    LOAD lb, 0, 0xFFFFFF80
    LOAD lb, 1, 0x00000001
    LOAD lb, 2, 0x0000007F
    LOAD lb, 3, 0xFFFFFFFE
    LOAD lbu, 0, 0x00000080
    LOAD lbu, 3, 0x000000FE
    LOAD lbu, 13, 0x000000FF
    # half-words
    LOAD lh, 0, 0x00000180
    LOAD lh, 2, 0xFFFFFE7F
    LOAD lh, 12, 0xFFFFFF00
    LOAD lhu, 2, 0x0000FE7F
    LOAD lhu, 12, 0x0000FF00
    # words, with positive and negative offsets
    LOAD lw, 0, 0xFE7F0180
    LOAD lw, 4, 0x78563412
    LOAD lw, 12, 0x0201FF00
    addiu $s7, $s7, 8
    LOAD lw, -4, 0x78563412
    LOAD lb, -8, 0xFFFFFF80
    addiu $s7, $s7, -8

    # LWL and LWR at each byte offset of the word 0x78563412
    MERGE lwl, 4, 0x12BBCCDD
    MERGE lwl, 5, 0x3412CCDD
    MERGE lwl, 6, 0x563412DD
    MERGE lwl, 7, 0x78563412
    MERGE lwr, 4, 0x78563412
    MERGE lwr, 5, 0xAA785634
    MERGE lwr, 6, 0xAABB7856
    MERGE lwr, 7, 0xAABBCC78
    # the unaligned word at src + 5, LWR then LWL back to back
    li $s2, 0xAABBCCDD
    lwr $s2, 5($s7)
    lwl $s2, 8($s7)
    nop
    CHECK $s2, 0x9A785634
    # and LWL first
    li $s2, 0
    lwl $s2, 8($s7)
    lwr $s2, 5($s7)
    nop
    CHECK $s2, 0x9A785634

    # SWL and SWR at each byte offset
    PART swl, 0, 0x112233AA
    PART swl, 1, 0x1122AABB
    PART swl, 2, 0x11AABBCC
    PART swl, 3, 0xAABBCCDD
    PART swr, 0, 0xAABBCCDD
    PART swr, 1, 0xBBCCDD44
    PART swr, 2, 0xCCDD3344
    PART swr, 3, 0xDD223344
    # an unaligned word store at dst + 5 spans two words
    li $s1, 0x11223344
    sw $s1, 4($s6)
    sw $s1, 8($s6)
    li $s1, 0xAABBCCDD
    swr $s1, 5($s6)
    swl $s1, 8($s6)
    lw $s2, 4($s6)
    lw $s0, 8($s6)
    CHECK $s2, 0xBBCCDD44
    CHECK $s0, 0x112233AA

    # byte and half-word stores take the low bits of the register
    PART sb, 0, 0x112233DD
    PART sb, 1, 0x1122DD44
    PART sb, 2, 0x11DD3344
    PART sb, 3, 0xDD223344
    PART sh, 0, 0x1122CCDD
    PART sh, 2, 0xCCDD3344
    PART sw, 0, 0xAABBCCDD
    # a store reads back through loads of every width
    li $s1, 0x8001FF7F
    sw $s1, 0($s6)
    lb $s2, 2($s6)
    lbu $s0, 2($s6)
    CHECK $s2, 0x00000001
    CHECK $s0, 0x00000001
    lh $s2, 2($s6)
    lhu $s0, 0($s6)
    CHECK $s2, 0xFFFF8001
    CHECK $s0, 0x0000FF7F

    # the same RAM through KSEG1 (uncached) and KUSEG
    li $s1, 0x5A5AA5A5
    sw $s1, 0($s6)
    lui $s0, 0x2000
    or $s0, $s6, $s0
    lw $s2, 0($s0)
    nop
    CHECK $s2, 0x5A5AA5A5
    li $s1, 0x0F1E2D3C
    sw $s1, 0($s0)
    lw $s2, 0($s6)
    nop
    CHECK $s2, 0x0F1E2D3C
    lui $s0, 0x1FFF
    ori $s0, $s0, 0xFFFF
    and $s0, $s6, $s0
    lw $s2, 0($s0)
    nop
    CHECK $s2, 0x0F1E2D3C

    # the scratchpad at 0x1F800000
    lui $s0, 0x1F80
    li $s1, 0xCAFEF00D
    sw $s1, 0x3FC($s0)
    sh $s1, 0x100($s0)
    sb $s1, 0x102($s0)
    sb $zero, 0x103($s0)
    lw $s2, 0x3FC($s0)
    lw $s1, 0x100($s0)
    CHECK $s2, 0xCAFEF00D
    CHECK $s1, 0x000DF00D
    lui $s0, 0x1F80
    lh $s2, 0x100($s0)
    lbu $s1, 0x3FF($s0)
    CHECK $s2, 0xFFFFF00D
    CHECK $s1, 0x000000CA

    lw $s7, 0($sp)
    lw $s6, 4($sp)
    lw $s2, 8($sp)
    lw $s1, 12($sp)
    lw $s0, 16($sp)
    lw $ra, 20($sp)
    move $v0, $zero
    jr $ra
    addiu $sp, $sp, 24
