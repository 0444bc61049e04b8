/* Entry point of host_load: its own stack, the BSS cleared, interrupts off
 * in the CPU, then main; and the BIOS calls it makes when a kernel is
 * present (each jumps to the kernel's A or B table with the function number
 * in t1). */
#include "guest_start.inc"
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
    GUEST_CLEAR_BSS_AND_RUN_MAIN

    .text

    BIOS 0xA0, 0x3F, bios_printf
    BIOS 0xB0, 0x08, bios_open_event
    BIOS 0xB0, 0x0B, bios_test_event
    BIOS 0xB0, 0x0C, bios_enable_event

/* System call 2: ExitCriticalSection (interrupts on). */
    .globl exit_critical_section
exit_critical_section:
    li $a0, 2
    syscall 0
    jr $ra
    nop
