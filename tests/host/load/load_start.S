/* Entry point of host_load: its own stack, the BSS cleared, interrupts off
 * in the CPU (the program polls every device), then main. The BIOS calls it
 * makes only when a kernel is present go through the A table. */
    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
_start:
    mfc0 $t0, $12
    nop
    li $t1, ~0x0401
    and $t0, $t0, $t1
    mtc0 $t0, $12
    lui $t0, 0x4000          /* COP2 on */
    mfc0 $t1, $12
    nop
    or $t1, $t1, $t0
    mtc0 $t1, $12
    li $sp, 0x801FFF00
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
    .globl bios_printf
    .type bios_printf, @function
bios_printf:
    li $t2, 0xA0
    jr $t2
    li $t1, 0x3F
