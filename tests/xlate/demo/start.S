/* Entry point of xlate_demo and its one BIOS call: A(3Eh) puts. */
#include "guest_start.inc"
    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
_start:
    GUEST_CLEAR_BSS_AND_RUN_MAIN

    .text
    BIOS 0xA0, 0x3E, bios_puts
