/* RTPT and an MFC2 of SXY2 as the very next instruction: the value is the
 * third vertex's only once the read has waited for the command.
 * RT = identity, TR = (0, 0, 1000), H = 1000, OFX = 160.0, OFY = 120.0,
 * V2 = (30, -10, 0): SXY2 = (190, 110). */
#include "brv_test.h"

    .set noreorder
    .text
    .globl gte_rtpt_then_read
gte_rtpt_then_read:
    li $t0, 0x1000
    ctc2 $t0, $0
    ctc2 $zero, $1
    ctc2 $t0, $2
    ctc2 $zero, $3
    ctc2 $t0, $4
    ctc2 $zero, $5
    ctc2 $zero, $6
    li $t1, 1000
    ctc2 $t1, $7
    ctc2 $t1, $26
    lui $t2, 160
    ctc2 $t2, $24
    lui $t2, 120
    ctc2 $t2, $25
    mtc2 $zero, $0
    mtc2 $zero, $1
    mtc2 $zero, $2
    mtc2 $zero, $3
    li $t3, 0xFFF6001E
    mtc2 $t3, $4
    mtc2 $zero, $5
    mtc2 $zero, $14
    nop
    .word 0x4A080030  /* RTPT, sf */
    mfc2 $v0, $14
    jr $ra
    nop
