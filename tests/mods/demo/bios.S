/* Entry point of mod_demo, its BIOS calls (A(3Eh) puts, B(32h) open,
 * B(34h) read, B(36h) close) and the function whose LUI/ORI pair an
 * executable write replaces. */
    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
_start:
    la $t0, __bss_start
    la $t1, __bss_end
1:  beq $t0, $t1, 2f
    nop
    sw $zero, 0($t0)
    b 1b
    addiu $t0, $t0, 4
2:  jal main
    nop
3:  b 3b
    nop

    .text
.macro BIOS table, num, name
    .globl \name
    .type \name, @function
\name:
    li $t2, \table
    jr $t2
    li $t1, \num
.endm

    BIOS 0xA0, 0x3E, bios_puts
    BIOS 0xB0, 0x32, bios_open
    BIOS 0xB0, 0x34, bios_read
    BIOS 0xB0, 0x36, bios_close

    .globl mod_demo_value
    .type mod_demo_value, @function
mod_demo_value:
    lui $v0, 0x1234
    ori $v0, $v0, 0x5678
    jr $ra
    nop
