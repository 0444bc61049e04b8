/* Reset entry and the ROM part of the boot: memory control, the copy of the
 * kernel into RAM, then kernel start-up, the shell and the disc step. */
#include "../kernel/regdef.h"

        .set noreorder
        .set noat

        .section .rom.reset, "ax", @progbits
        .globl _reset
        .type _reset, @function
_reset:
        lui     t0, 0x0013
        ori     t0, t0, 0x243F
        lui     at, 0x1F80
        sw      t0, 0x1010(at)          /* BIOS ROM delay/size */
        nop
        addiu   t0, zero, 0x0B88
        lui     at, 0x1F80
        sw      t0, 0x1060(at)          /* RAM_SIZE */
        nop
        lui     t0, %hi(rom_boot)
        addiu   t0, t0, %lo(rom_boot)
        jr      t0
        nop

/* Kernel date (BCD), console type and the maker/version text. */
        .section .rom.header, "a", @progbits
        .word   0x20261215
        .word   0
        .asciz  "OpenBIOS"
        .asciz  "Brevian project kernel"

/* The version line where programs look for the boot menu's version: the
 * form "System ROM Version x.y mm/dd/yy" followed by the ROM's name, then
 * a second line naming it. */
        .section .rom.version, "a", @progbits
        .asciz  "System ROM Version 1.0 12/15/26 OPENBIOS"
        .asciz  "OPENBIOS, the Brevian project's own BIOS"

        .section .rom.text, "ax", @progbits
        .globl rom_boot
        .type rom_boot, @function
rom_boot:
        lui     at, 0x1F80
        lui     t0, 0x1F00
        sw      t0, 0x1000(at)          /* EXP1 base */
        lui     t0, 0x1F80
        ori     t0, t0, 0x2000
        sw      t0, 0x1004(at)          /* EXP2 base */
        lui     t0, 0x0013
        ori     t0, t0, 0x243F
        sw      t0, 0x1008(at)          /* EXP1 delay/size */
        addiu   t0, zero, 0x3022
        sw      t0, 0x100C(at)          /* EXP3 delay/size */
        lui     t0, 0x2009
        ori     t0, t0, 0x31E1
        sw      t0, 0x1014(at)          /* SPU delay */
        lui     t0, 0x0002
        ori     t0, t0, 0x0843
        sw      t0, 0x1018(at)          /* CD-ROM delay */
        lui     t0, 0x0007
        ori     t0, t0, 0x0777
        sw      t0, 0x101C(at)          /* EXP2 delay/size */
        lui     t0, 0x0003
        ori     t0, t0, 0x1125
        sw      t0, 0x1020(at)          /* COM_DELAY */
        lui     at, 0xFFFE
        lui     t0, 0x0001
        ori     t0, t0, 0xE988
        sw      t0, 0x130(at)           /* cache control */
        mtc0    zero, $13
        mtc0    zero, $7
        /* Kernel code and data, ROM to RAM, word by word. */
        la      a0, __kcopy_lma
        la      a1, __kcopy_start
        la      a2, __kcopy_end
        lui     t1, 0x8000
        or      a1, a1, t1
        or      a2, a2, t1
1:      lw      t0, 0(a0)
        addiu   a0, a0, 4
        sw      t0, 0(a1)
        addiu   a1, a1, 4
        bne     a1, a2, 1b
        nop
        lui     sp, 0x801F
        ori     sp, sp, 0xFF00
        addu    fp, sp, zero
        la      t0, kernel_init
        jalr    t0
        nop
        la      t0, k_install_devices   /* the dummy console, cdrom, bu */
        jalr    t0
        addu    a0, zero, zero
        la      t0, shell_main
        jalr    t0
        nop
        la      t0, kernel_disc_step
        jr      t0
        nop

/* A-function calls for the shell. */
        .macro  ACALL name, n
        .globl  \name
        .type   \name, @function
\name:
        addiu   t2, zero, 0xA0
        jr      t2
        addiu   t1, zero, \n
        .endm

        ACALL   shell_gpu_sync, 0x4E
        ACALL   shell_gpu_gp1, 0x48
        ACALL   shell_gpu_cw, 0x49
        ACALL   shell_gpu_linked_list, 0x4B
