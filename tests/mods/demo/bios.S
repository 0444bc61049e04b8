/* Entry point of mod_demo, its BIOS calls (A(3Eh) puts, B(32h) open,
 * B(34h) read, B(36h) close) and the function whose LUI/ORI pair an
 * executable write replaces. */
#include "guest_start.inc"
    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
_start:
    GUEST_CLEAR_BSS_AND_RUN_MAIN

    .text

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
