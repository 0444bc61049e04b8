/* BREAK with the code 0x12345. The program stores two result words first:
 * the address of the BREAK and its code. On the console the BREAK enters
 * the exception vector with ExcCode 9 and EPC at the BREAK, which the
 * checks that follow confirm; this runtime instead ends the run with its
 * fatal BREAK report naming that address and code, so the host test of that
 * report takes both values from results[0] and results[1]. */
#include "brv_test.h"
#include "exc_vector.h"

    .set noreorder

    .text
    .globl main
main:
    addiu $sp, $sp, -16
    sw $ra, 12($sp)
    sw $s0, 8($sp)
    sw $s1, 4($sp)
    sw $s7, 0($sp)
    mfc0 $s7, $12
    nop
    mtc0 $zero, $12
    lui $t0, 0x1F80
    sw $zero, 0x1074($t0)       # I_MASK = 0
    jal exc_install
    nop

    la $a0, brk_site
    jal brv_result
    nop
    li $a0, 0x12345
    jal brv_result
    nop
brk_site:
    .word (0x12345 << 6) | 0x0D # break 0x12345 (the whole 20-bit code field)

    la $s0, exc_rec
    lw $s1, EXC_REC_COUNT($s0)
    nop
    CHECK $s1, 1
    lw $s1, EXC_REC_CAUSE($s0)
    nop
    andi $s1, $s1, 0x7C
    CHECK $s1, 0x24             # ExcCode 9
    lw $s1, EXC_REC_EPC($s0)
    la $t0, brk_site
    CHECK_REG $s1, $t0
    lw $s1, EXC_REC_INSN($s0)
    nop
    CHECK $s1, 0x0048D14D

    jal exc_restore
    nop
    mtc0 $s7, $12
    lw $s7, 0($sp)
    lw $s1, 4($sp)
    lw $s0, 8($sp)
    lw $ra, 12($sp)
    move $v0, $zero
    jr $ra
    addiu $sp, $sp, 16
