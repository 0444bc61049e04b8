/* Records every exception in exc_rec and returns after the instruction that
 * raised it (to the instruction itself for an interrupt). Only k0, k1 and,
 * for system calls 1 and 2, v0 change. System calls 1 and 2 act as the
 * BIOS's EnterCriticalSection and ExitCriticalSection do, so a program gets
 * the same results with or without a BIOS behind it: 1 clears IEp and IM2 in
 * the pushed SR and returns 1 in v0 when both were set; 2 sets both. */
#include "exc_vector.h"

    .set noreorder
    .set noat
    .text
    .globl exc_handler
    .type exc_handler, @function
exc_handler:
    la $k1, exc_rec
    lw $k0, EXC_REC_COUNT($k1)
    nop
    addiu $k0, $k0, 1
    sw $k0, EXC_REC_COUNT($k1)
    mfc0 $k0, $12
    nop
    sw $k0, EXC_REC_SR($k1)
    mfc0 $k0, $8
    nop
    sw $k0, EXC_REC_BADVADDR($k1)
    sw $a0, EXC_REC_A0($k1)
    mfc0 $k0, $14
    nop
    sw $k0, EXC_REC_EPC($k1)
    lw $k0, 0($k0)
    nop
    sw $k0, EXC_REC_INSN($k1)
    mfc0 $k0, $13
    nop
    sw $k0, EXC_REC_CAUSE($k1)

    andi $k0, $k0, 0x7C
    beq $k0, $zero, 9f          # an interrupt: resume at EPC itself
    addiu $k1, $zero, 0x20
    bne $k0, $k1, 8f            # not a system call
    addiu $k1, $zero, 1
    bne $a0, $k1, 2f
    addiu $k1, $zero, 2
    mfc0 $k0, $12
    nop
    andi $v0, $k0, 0x404
    xori $v0, $v0, 0x404
    sltiu $v0, $v0, 1
    lui $k1, 0xFFFF
    ori $k1, $k1, 0xFBFB
    and $k0, $k0, $k1
    mtc0 $k0, $12
    b 8f
    nop
2:  bne $a0, $k1, 8f
    nop
    mfc0 $k0, $12
    nop
    ori $k0, $k0, 0x404
    mtc0 $k0, $12
    nop

8:  mfc0 $k0, $14
    nop
    addiu $k0, $k0, 4
    jr $k0
    rfe
9:  mfc0 $k0, $14
    nop
    jr $k0
    rfe
    .size exc_handler, . - exc_handler
