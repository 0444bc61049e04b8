/* Interrupt landing probes: with an interrupt pending and unmasked, each
 * probe turns interrupts on and runs into two landing words, one right
 * after the MTC0 (where the interpreter takes the interrupt) and one at a
 * branch target (where compiled code takes it). Each landing word is
 * followed by a counting ADDIU; v0 = 0x11 when every ADDIU ran once.
 *
 *   k_irq_probe_plain   landing words are ADDIUs themselves
 *   k_irq_probe_gte     landing words are GTE commands (NCLIP)
 */
        .set noreorder
        .set noat

        .globl  k_irq_probe_plain
        .type   k_irq_probe_plain, @function
k_irq_probe_plain:
        mfc0    $8, $12
        nop
        ori     $9, $8, 0x401
        addu    $2, $0, $0
        mtc0    $9, $12
        addiu   $2, $2, 1               /* landing word */
        b       1f
        nop
1:      addiu   $2, $2, 0x10            /* landing word */
        mtc0    $8, $12
        nop
        jr      $31
        nop

        .globl  k_irq_probe_gte
        .type   k_irq_probe_gte, @function
k_irq_probe_gte:
        mfc0    $8, $12
        nop
        ori     $9, $8, 0x401
        addu    $2, $0, $0
        mtc0    $9, $12
        .word   0x4A000006              /* NCLIP: landing word */
        addiu   $2, $2, 1
        b       2f
        nop
2:      .word   0x4A000006              /* NCLIP: landing word */
        addiu   $2, $2, 0x10
        mtc0    $8, $12
        nop
        jr      $31
        nop

/* The COP0 EPC, for a chain element's verifier. */
        .globl  k_read_epc
        .type   k_read_epc, @function
k_read_epc:
        mfc0    $2, $14
        nop
        jr      $31
        nop
