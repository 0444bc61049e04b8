/* The kernel calls of bios_pad_lib, made as the SDKs make them. */
        .set noreorder
#include "kcall.inc"
        KCALL   p_init_pad, 0xB0, 0x12
        KCALL   p_start_pad, 0xB0, 0x13
        KCALL   p_change_clear_pad, 0xB0, 0x5B
        KCALL   p_init_card, 0xB0, 0x4A
        KCALL   p_start_card, 0xB0, 0x4B
        KCALL   p_bu_init, 0xA0, 0x70
        KCALL   p_printf, 0xA0, 0x3F
