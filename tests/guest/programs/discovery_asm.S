/* The places of real programs where code and data meet, for the code
 * generator's discovery (discovery.c calls them): data after an
 * unconditional branch, a MIPS II trap word in a division check, a call
 * that never returns followed by padding, a branch into data, a jump table
 * with its bound check and one without, and data words that look like
 * calls (into zero padding, into code through a RAM mirror). None of the
 * labels is a function symbol: the generator finds them by itself. */
#include "brv_test.h"

    .set noreorder
    .text

/* uint32_t disc_after_branch(uint32_t x): x + 3, across a string that
 * follows an unconditional branch. */
    .globl disc_after_branch, disc_mid, disc_string
disc_after_branch:
    addiu $v0, $a0, 1
disc_mid:
    b 1f
    addiu $v0, $v0, 2
disc_string:
    .word 0x63207325, 0x0A646C25    /* "%s c%ld\n" */
1:  jr $ra
    nop

/* uint32_t disc_divide(uint32_t a, uint32_t b): a / b, with the division
 * check a MIPS II compiler writes: a trap word (TGE zero, zero) the R3000A
 * does not have, reached only when b is 0. */
    .globl disc_divide, disc_trap
disc_divide:
    divu $zero, $a0, $a1
    bnez $a1, 1f
    nop
disc_trap:
    .word 0x00001770
1:  mflo $v0
    jr $ra
    nop

/* uint32_t disc_maybe_die(uint32_t x): 2x; for x = 0xDEAD it calls a
 * routine that never returns, and zero padding follows the call. */
    .globl disc_maybe_die, disc_after_die
disc_maybe_die:
    li $t0, 0xDEAD
    bne $a0, $t0, 1f
    sll $v0, $a0, 1
    jal disc_die
    nop
disc_after_die:
    .word 0, 0, 0, 0, 0, 0
1:  jr $ra
    nop
disc_die:
    b disc_die
    nop

/* uint32_t disc_maybe_data(uint32_t x): x + 5; for x = 0xBAD it would
 * branch into the data word after it. */
    .globl disc_maybe_data, disc_data_word
disc_maybe_data:
    li $t0, 0xBAD
    beq $a0, $t0, disc_data_word
    addiu $v0, $a0, 5
    jr $ra
    nop
disc_data_word:
    .word 0xDF9F0000

/* uint32_t disc_table_jump(uint32_t k, uint32_t x): a jump through a table
 * behind its bound check (the compiler's switch); k >= 4 gives 0xDEAD. */
    .globl disc_table_jump
disc_table_jump:
    sltiu $t0, $a0, 4
    beq $t0, $zero, 9f
    sll $t1, $a0, 2
    lui $t2, %hi(disc_jt)
    addiu $t2, $t2, %lo(disc_jt)
    addu $t1, $t1, $t2
    lw $t3, 0($t1)
    nop
    jr $t3
    nop
10: jr $ra
    addiu $v0, $a1, 1
11: jr $ra
    sll $v0, $a1, 1
12: jr $ra
    xori $v0, $a1, 0x55
13: jr $ra
    subu $v0, $zero, $a1
9:  li $v0, 0xDEAD
    jr $ra
    nop

/* uint32_t disc_masked_jump(uint32_t k, uint32_t x): a jump through a
 * table whose index is masked, with no bound check to prove its size. */
    .globl disc_masked_jump, disc_masked_jr
disc_masked_jump:
    andi $t1, $a0, 3
    sll $t1, $t1, 2
    lui $t2, %hi(disc_jt2)
    addiu $t2, $t2, %lo(disc_jt2)
    addu $t1, $t1, $t2
    lw $t3, 0($t1)
    nop
disc_masked_jr:
    jr $t3
    nop
20: jr $ra
    addiu $v0, $a1, 2
21: jr $ra
    sll $v0, $a1, 2
22: jr $ra
    xori $v0, $a1, 0xAA
23: jr $ra
    addu $v0, $a1, $a1

    .section .rodata
    .align 2
disc_jt:
    .word 10b, 11b, 12b, 13b
disc_jt2:
    .word 20b, 21b, 22b, 23b

/* Words with the JAL opcode that are data: one names zero padding, one a
 * word before padding, one an instruction of disc_after_branch through the
 * RAM mirror 2 MiB above it. None of them is a call. */
    .globl disc_zeros, disc_almost
disc_jal_words:
    jal disc_zeros
    jal disc_almost
    jal disc_mid + 0x200000
disc_almost:
    addiu $v0, $zero, 1
disc_zeros:
    .space 256
