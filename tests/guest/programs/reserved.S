/* Words the R3000A does not run, taken as the console takes them: a
 * reserved opcode, MIPS II's trap words (TGE, TEQ) and LL/SC/LD forms raise
 * the reserved-instruction exception (ExcCode 10) with EPC at the word, or
 * at the branch with CAUSE.BD when the word sits in a delay slot (of a taken
 * branch, a branch not taken, a JAL, whose link is written first); a COP1
 * instruction with SR.CU1 clear raises coprocessor unusable (ExcCode 11,
 * CAUSE.CE 1); a REGIMM word of a MIPS II form (TGEI) runs as the BLTZ its
 * rt bit 0 selects. The program's own handler records CAUSE, EPC and SR and
 * resumes at the address each case leaves in ri_resume. Each case is a leaf
 * routine main calls, so the code around the words is generated code that
 * leaves to the runtime there. Interrupts stay masked throughout. */
#include "brv_test.h"
#include "exc_vector.h"

    .set noreorder

/* The recording handler (exc_install points the vector here). */
    .text
    .globl exc_handler
    .type exc_handler, @function
exc_handler:
    .set noat
    la $k1, exc_rec
    lw $k0, EXC_REC_COUNT($k1)
    nop
    addiu $k0, $k0, 1
    sw $k0, EXC_REC_COUNT($k1)
    mfc0 $k0, $13
    nop
    sw $k0, EXC_REC_CAUSE($k1)
    mfc0 $k0, $14
    nop
    sw $k0, EXC_REC_EPC($k1)
    mfc0 $k0, $12
    nop
    sw $k0, EXC_REC_SR($k1)
    lui $k0, %hi(ri_resume)
    lw $k0, %lo(ri_resume)($k0)
    nop
    jr $k0
    rfe
    .set at
    .size exc_handler, . - exc_handler

/* Where the handler resumes, then the record cleared. */
.macro RESUME_AT label
    la $t0, \label
    la $t1, ri_resume
    sw $t0, 0($t1)
    la $t1, exc_rec
    sw $zero, EXC_REC_COUNT($t1)
    sw $zero, EXC_REC_CAUSE($t1)
    sw $zero, EXC_REC_EPC($t1)
.endm

/* One exception taken, with ExcCode code, BD bd and EPC at the label. */
.macro EXPECT_EXC code, bd, label
    la $s5, exc_rec
    lw $s3, EXC_REC_COUNT($s5)
    nop
    CHECK $s3, 1
    lw $s3, EXC_REC_CAUSE($s5)
    nop
    andi $s3, $s3, 0x7C
    CHECK $s3, (\code << 2)
    lw $s3, EXC_REC_CAUSE($s5)
    nop
    srl $s3, $s3, 31
    CHECK $s3, \bd
    lw $s3, EXC_REC_EPC($s5)
    la $s4, \label
    CHECK_REG $s3, $s4
.endm

    .globl main
main:
    addiu $sp, $sp, -32
    sw $ra, 28($sp)
    sw $s0, 24($sp)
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
    jal exc_install
    nop

    # a reserved primary opcode (63), IEc pushed into IEp and popped by RFE
    jal case_op63
    nop
    move $s0, $v0
    mtc0 $zero, $12
    EXPECT_EXC 10, 0, ri_op63
    lw $s3, EXC_REC_SR($s5)
    nop
    andi $s3, $s3, 0x3F
    CHECK $s3, 0x04
    andi $s0, $s0, 0x3F
    CHECK $s0, 0x01

    # TGE zero, zero: the division check of a MIPS II compiler
    jal case_tge
    nop
    EXPECT_EXC 10, 0, ri_tge

    # TEQ zero, zero in the delay slot of a taken branch
    jal case_taken
    nop
    move $s0, $v0
    EXPECT_EXC 10, 1, ri_taken
    CHECK $s0, 0

    # LL (MIPS II) in the delay slot of a branch not taken
    jal case_not_taken
    nop
    move $s0, $v0
    EXPECT_EXC 10, 1, ri_not_taken
    CHECK $s0, 0

    # LD (MIPS III) in the delay slot of a JAL: the link is written first
    jal case_jal
    nop
    move $s0, $v0
    EXPECT_EXC 10, 1, ri_jal
    la $s4, ri_jal + 8
    CHECK_REG $s0, $s4

    # MFC1 with SR.CU1 clear: coprocessor unusable, CE 1
    jal case_cop1
    nop
    EXPECT_EXC 11, 0, ri_cop1
    lw $s3, EXC_REC_CAUSE($s5)
    nop
    srl $s3, $s3, 28
    andi $s3, $s3, 3
    CHECK $s3, 1

    # TGEI t0, 0 (REGIMM rt 8) runs as BLTZ t0: taken for -1, not for 1
    jal case_tgei
    nop
    move $s0, $v0
    CHECK $s0, 0x23
    la $s5, exc_rec
    lw $s3, EXC_REC_COUNT($s5)
    nop
    CHECK $s3, 0

    jal exc_restore
    nop
    mtc0 $s7, $12

    lw $s7, 8($sp)
    lw $s5, 12($sp)
    lw $s4, 16($sp)
    lw $s3, 20($sp)
    lw $s0, 24($sp)
    lw $ra, 28($sp)
    move $v0, $zero
    jr $ra
    addiu $sp, $sp, 32

/* The cases: leaf routines (t0-t2 and v0 only). */
case_op63:
    RESUME_AT 1f
    li $t0, 0x01
    mtc0 $t0, $12
    nop
    nop
ri_op63:
    .word 0xFC000000
1:  mfc0 $v0, $12
    jr $ra
    nop

case_tge:
    RESUME_AT 1f
ri_tge:
    .word 0x00001770
1:  jr $ra
    nop

case_taken:
    RESUME_AT 1f
    move $v0, $zero
ri_taken:
    beq $zero, $zero, 2f
    .word 0x00000034
2:  li $v0, 0x77                # never reached
1:  jr $ra
    nop

case_not_taken:
    RESUME_AT 1f
    move $v0, $zero
ri_not_taken:
    bne $zero, $zero, 2f
    .word 0xC0000000
    li $v0, 0x55                # never reached
2:
1:  jr $ra
    nop

case_jal:
    move $t2, $ra
    RESUME_AT 1f
    li $ra, 0
ri_jal:
    jal ri_never
    .word 0xDC000000
1:  move $v0, $ra
    jr $t2
    nop

case_cop1:
    RESUME_AT 1f
ri_cop1:
    .word 0x44020000
1:  jr $ra
    nop

case_tgei:
    RESUME_AT 1f
    move $v0, $zero
    li $t0, -1
    .word 0x05080004            # to 2f
    nop
    li $v0, 0x11
    b 4f
    nop
2:  li $v0, 0x22
4:  li $t0, 1
    .word 0x05080002            # to 5f
    nop
    addiu $v0, $v0, 1
5:
1:  jr $ra
    nop

/* The JAL's target: never reached, the exception comes first. */
ri_never:
    jr $ra
    li $v0, 0x99

    .data
    .align 2
ri_resume:
    .word 0
