/* Entry point and the BIOS calls of host_demo: each call jumps to the
 * kernel's A, B or C table with the function number in t1. */
#include "guest_start.inc"
    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
_start:
    GUEST_CLEAR_BSS_AND_RUN_MAIN

    .text

    BIOS 0xA0, 0x3F, bios_printf
    BIOS 0xB0, 0x08, bios_open_event
    BIOS 0xB0, 0x0A, bios_wait_event
    BIOS 0xB0, 0x0B, bios_test_event
    BIOS 0xB0, 0x0C, bios_enable_event
    BIOS 0xB0, 0x32, bios_open
    BIOS 0xB0, 0x34, bios_read
    BIOS 0xB0, 0x36, bios_close

/* System call 2: ExitCriticalSection (interrupts on). */
    .globl exit_critical_section
exit_critical_section:
    li $a0, 2
    syscall 0
    jr $ra
    nop
