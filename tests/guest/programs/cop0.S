/* System control coprocessor: SR reads back what was written, only CAUSE
 * bits 8-9 are writable, RFE pops the interrupt/mode stack and keeps bits
 * 4-5, and SYSCALL enters the exception vector with ExcCode 8, EPC at the
 * SYSCALL, the mode stack pushed, and returns through RFE. System calls 1
 * and 2 (enter and leave a critical section) are checked for the results a
 * program sees, which the BIOS and the recording handler give alike.
 * Interrupts stay masked in I_MASK and SR.IM throughout. */
#include "brv_test.h"
#include "exc_vector.h"

    .set noreorder

    .text
    .globl main
main:
    addiu $sp, $sp, -40
    sw $ra, 36($sp)
    sw $s0, 32($sp)
    sw $s1, 28($sp)
    sw $s2, 24($sp)
    sw $s3, 20($sp)
    sw $s4, 16($sp)
    sw $s5, 12($sp)
    sw $s7, 8($sp)

    mfc0 $s7, $12               # SR as the loader left it
    nop
    mtc0 $zero, $12             # interrupts off, exception vector in RAM
    lui $t0, 0x1F80
    sw $zero, 0x1074($t0)       # I_MASK = 0
    nop

    # SR: the bits written read back
    li $s0, 0x4040FF04          # CU2, BEV, IM0-7, IEp
    mtc0 $s0, $12
    nop
    nop
    mfc0 $s1, $12
    nop
    mtc0 $zero, $12
    CHECK $s1, 0x4040FF04

    # CAUSE: only the software interrupt bits 8-9 take a write
    mfc0 $s0, $13
    nop
    li $t0, 0xFFFFFFFF
    mtc0 $t0, $13
    nop
    nop
    mfc0 $s1, $13
    nop
    mtc0 $zero, $13
    nop
    nop
    mfc0 $s2, $13
    nop
    andi $s3, $s1, 0x300
    CHECK $s3, 0x300
    xor $s3, $s0, $s1
    li $t0, 0xFFFFFCFF
    and $s3, $s3, $t0
    CHECK $s3, 0
    andi $s3, $s2, 0x300
    CHECK $s3, 0

    # RFE: SR bits 0-3 take bits 2-5, bits 4-5 stay
    li $s0, 0x34
    mtc0 $s0, $12
    nop
    nop
    rfe
    nop
    mfc0 $s1, $12
    nop
    mtc0 $zero, $12
    CHECK $s1, 0x3D
    li $s0, 0x10
    mtc0 $s0, $12
    nop
    nop
    rfe
    nop
    mfc0 $s1, $12
    nop
    mtc0 $zero, $12
    CHECK $s1, 0x14

    jal exc_install
    nop

    # a system call the handler serves
    li $s0, 0x01
    mtc0 $s0, $12               # IEc on, every IM bit off
    nop
    nop
    li $a0, 0x10
    li $v0, 0x5555
sys_site:
    syscall 0
    move $s1, $v0
    mfc0 $s2, $12
    nop
    mtc0 $zero, $12
    la $s5, exc_rec
    lw $s3, EXC_REC_COUNT($s5)
    nop
    CHECK $s3, 1
    lw $s3, EXC_REC_CAUSE($s5)
    nop
    andi $s3, $s3, 0x7C
    CHECK $s3, 0x20             # ExcCode 8
    lw $s3, EXC_REC_CAUSE($s5)
    nop
    srl $s3, $s3, 31
    CHECK $s3, 0                # not in a delay slot
    lw $s3, EXC_REC_EPC($s5)
    la $s4, sys_site
    CHECK_REG $s3, $s4
    lw $s3, EXC_REC_SR($s5)
    nop
    andi $s3, $s3, 0x3F
    CHECK $s3, 0x04             # IEc pushed into IEp
    lw $s3, EXC_REC_A0($s5)
    nop
    CHECK $s3, 0x10
    lw $s3, EXC_REC_INSN($s5)
    nop
    CHECK $s3, 0x0000000C       # the SYSCALL word
    CHECK $s1, 0x5555           # v0 untouched
    andi $s2, $s2, 0x3F
    CHECK $s2, 0x01             # popped again by RFE

    # EnterCriticalSection twice, then ExitCriticalSection
    li $s0, 0x401               # IEc and IM2 on (I_MASK keeps every line off)
    mtc0 $s0, $12
    nop
    nop
    li $a0, 1
    syscall 0
    move $s1, $v0
    mfc0 $s2, $12
    nop
    li $a0, 1
    syscall 0
    move $s3, $v0
    li $a0, 2
    syscall 0
    mfc0 $s4, $12
    nop
    mtc0 $zero, $12
    CHECK $s1, 1
    andi $s2, $s2, 1
    CHECK $s2, 0
    CHECK $s3, 0
    andi $s4, $s4, 0x401
    CHECK $s4, 0x401

    jal exc_restore
    nop
    mtc0 $s7, $12

    lw $s7, 8($sp)
    lw $s5, 12($sp)
    lw $s4, 16($sp)
    lw $s3, 20($sp)
    lw $s2, 24($sp)
    lw $s1, 28($sp)
    lw $s0, 32($sp)
    lw $ra, 36($sp)
    move $v0, $zero
    jr $ra
    addiu $sp, $sp, 40
