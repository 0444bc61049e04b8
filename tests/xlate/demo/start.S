/* Entry point of xlate_demo and its one BIOS call: A(3Eh) puts. */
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
    .globl bios_puts
    .type bios_puts, @function
bios_puts:
    li $t2, 0xA0
    jr $t2
    li $t1, 0x3E
