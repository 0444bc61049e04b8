/* Kernel code in assembly: the vector stubs it installs, the function-call
 * dispatchers, the exception handler and its exits, system calls, Exec,
 * FlushCache and the messages of the empty table slots. */
#include "regdef.h"

        .set noreorder
        .set noat

        .section .ktext.early, "ax", @progbits
        .align 4

/* Function-call dispatchers: t2 = table[t1] (ADD), t0 = the vector, JR t2.
 * A number past the table goes to the out-of-range message. */
        .globl k_disp_a
        .type k_disp_a, @function
        .ent k_disp_a
k_disp_a:
        sltiu   t2, t1, 0xC0
        beq     t2, zero, 1f
        sll     t2, t1, 2
        addiu   t0, zero, 0x200
        add     t2, t2, t0
        lw      t2, 0(t2)
        addiu   t0, zero, 0xA0
        jr      t2
        nop
1:      j       k_unavail_range
        addiu   a0, zero, 0xA0
        .end k_disp_a

        .globl k_disp_b
        .type k_disp_b, @function
        .ent k_disp_b
k_disp_b:
        sltiu   t2, t1, 0x100
        beq     t2, zero, 1f
        sll     t2, t1, 2
        la      t0, k_cb_table + 0x200
        add     t2, t2, t0
        lw      t2, 0(t2)
        addiu   t0, zero, 0xB0
        jr      t2
        nop
1:      j       k_unavail_range
        addiu   a0, zero, 0xB0
        .end k_disp_b

/* C(80h) and up reach the B-table, which follows the C-table. */
        .globl k_disp_c
        .type k_disp_c, @function
        .ent k_disp_c
k_disp_c:
        sltiu   t2, t1, 0x180
        beq     t2, zero, 1f
        sll     t2, t1, 2
        la      t0, k_cb_table
        add     t2, t2, t0
        lw      t2, 0(t2)
        addiu   t0, zero, 0xC0
        jr      t2
        nop
1:      j       k_unavail_range
        addiu   a0, zero, 0xC0
        .end k_disp_c

/* A number past every table: the message names it; BREAK code 0xAFFFF,
 * 0xBFFFF or 0xCFFFF. */
        .type k_unavail_range, @function
        .ent k_unavail_range
k_unavail_range:
        addu    s0, a0, zero
        jal     k_unavailable
        addu    a1, t1, zero
        addiu   t0, zero, 0xA0
        beq     s0, t0, 2f
        addiu   t0, zero, 0xB0
        beq     s0, t0, 3f
        nop
        .word   (0xCFFFF << 6) | 0x0D
2:      .word   (0xAFFFF << 6) | 0x0D
3:      .word   (0xBFFFF << 6) | 0x0D
        .end k_unavail_range

/* General exception handler, the address C(06h) holds. Its first 0x38
 * bytes are the prologue programs expect to find (and patch): k0 = the
 * current thread's save area, at/v0/v1/ra saved, CAUSE in v0. The words at
 * +0x70..+0x7B and +0x80..+0x8F are free slots, run after every register is
 * saved. */
        .section .ktext.handler, "ax", @progbits
        .align 4
        .globl k_exception_handler
        .type k_exception_handler, @function
        .ent k_exception_handler
k_exception_handler:
        nop                             /* +00 */
        nop                             /* +04 */
        addiu   k0, zero, 0x100         /* +08 */
        lw      k0, 8(k0)               /* +0C */
        nop                             /* +10 */
        lw      k0, 0(k0)               /* +14 */
        nop                             /* +18 */
        addi    k0, k0, 8               /* +1C */
        sw      at, 4(k0)               /* +20 */
        sw      v0, 8(k0)               /* +24 */
        sw      v1, 0xC(k0)             /* +28 */
        sw      ra, 0x7C(k0)            /* +2C */
        mfc0    v0, $13                 /* +30 */
        nop                             /* +34 */
        mfc0    v1, $14                 /* +38 */
        jal     k_exc_save              /* +3C */
        nop                             /* +40 */
        la      sp, k_exc_stack_top     /* +44, +48 */
        addu    fp, sp, zero            /* +4C */
        nop                             /* +50: gp stays the interrupted code's */
        lw      s3, 0x100(zero)         /* +54 */
        nop                             /* +58 */
        addi    s4, s3, 0x20            /* +5C */
        nop                             /* +60 */
        nop                             /* +64 */
        nop                             /* +68 */
        nop                             /* +6C */
        nop                             /* +70: slot */
        nop                             /* +74: slot */
        nop                             /* +78: slot */
        nop                             /* +7C */
        nop                             /* +80: slot */
        nop                             /* +84: slot */
        nop                             /* +88: slot */
        nop                             /* +8C: slot */
/* The four chains, priority 0 first: for each element with a verifier,
 * call it; when it returns non-zero and there is a handler, call the
 * handler with the verifier's result. The elements, and the event handlers
 * they call, run with the interrupted code's gp, as on the console: a
 * program's own functions address their small data through it. */
k_exc_prio:
        lw      s0, 0(s3)
        nop
k_exc_walk:
        beq     s0, zero, k_exc_next
        nop
        lw      v0, 8(s0)
        lw      s1, 0(s0)
        beq     v0, zero, k_exc_adv
        nop
        jalr    v0
        nop
        beq     v0, zero, k_exc_adv
        nop
        lw      t0, 4(s0)
        nop
        beq     t0, zero, k_exc_adv
        nop
        jalr    t0
        addu    a0, v0, zero
k_exc_adv:
        b       k_exc_walk
        addu    s0, s1, zero
k_exc_next:
        addi    s3, s3, 8
        bne     s3, s4, k_exc_prio
        nop
        j       k_exc_exit
        nop
        .end k_exception_handler

        .section .ktext.early, "ax", @progbits
/* Saves the rest of the interrupted state (v0 = CAUSE, v1 = EPC). An
 * interrupt taken on a GTE command word resumes after it: the command has
 * already run. */
        .type k_exc_save, @function
        .ent k_exc_save
k_exc_save:
        andi    at, v0, 0x3C
        bne     at, zero, 1f
        nop
        lw      at, 0(v1)
        nop
        srl     at, at, 25
        xori    at, at, 0x25
        bne     at, zero, 1f
        nop
        addi    v1, v1, 4
1:      sw      v1, 0x80(k0)
        sw      v0, 0x90(k0)
        mfc0    at, $12
        sw      a0, 0x10(k0)
        sw      at, 0x8C(k0)
        sw      a1, 0x14(k0)
        sw      a2, 0x18(k0)
        sw      a3, 0x1C(k0)
        sw      t0, 0x20(k0)
        sw      t1, 0x24(k0)
        sw      t2, 0x28(k0)
        sw      t3, 0x2C(k0)
        sw      t4, 0x30(k0)
        sw      t5, 0x34(k0)
        sw      t6, 0x38(k0)
        sw      t7, 0x3C(k0)
        sw      s0, 0x40(k0)
        sw      s1, 0x44(k0)
        sw      s2, 0x48(k0)
        sw      s3, 0x4C(k0)
        sw      s4, 0x50(k0)
        sw      s5, 0x54(k0)
        sw      s6, 0x58(k0)
        sw      s7, 0x5C(k0)
        sw      t8, 0x60(k0)
        sw      t9, 0x64(k0)
        sw      k1, 0x6C(k0)
        sw      gp, 0x70(k0)
        sw      sp, 0x74(k0)
        sw      fp, 0x78(k0)
        mfhi    at
        nop
        nop
        sw      at, 0x84(k0)
        mflo    at
        nop
        nop
        sw      at, 0x88(k0)
        lui     at, %hi(k_irq_delivered)
        jr      ra
        sw      zero, %lo(k_irq_delivered)(at)
        .end k_exc_save

/* The end of exception handling: "returns" through the exit structure
 * (default: ReturnFromException) with v0 = 1. */
        .globl k_exc_exit
        .type k_exc_exit, @function
        .ent k_exc_exit
k_exc_exit:
        lui     a0, %hi(k_exit_buf_ptr)
        lw      a0, %lo(k_exit_buf_ptr)(a0)
        addiu   a1, zero, 1
        lw      ra, 0x00(a0)
        lw      sp, 0x04(a0)
        lw      fp, 0x08(a0)
        lw      s0, 0x0C(a0)
        lw      s1, 0x10(a0)
        lw      s2, 0x14(a0)
        lw      s3, 0x18(a0)
        lw      s4, 0x1C(a0)
        lw      s5, 0x20(a0)
        lw      s6, 0x24(a0)
        lw      s7, 0x28(a0)
        lw      gp, 0x2C(a0)
        addiu   v0, zero, 1
        jr      ra
        nop
        .end k_exc_exit

/* The default exception exit (ResetEntryInt): the interrupts this
 * exception delivered kernel events for and that nothing acknowledged are
 * acknowledged, then ReturnFromException. */
        .globl k_exc_return_default
        .type k_exc_return_default, @function
        .ent k_exc_return_default
k_exc_return_default:
        lui     t0, %hi(k_irq_delivered)
        lw      t1, %lo(k_irq_delivered)(t0)
        lui     t2, 0xBF80
        beq     t1, zero, 1f
        sw      zero, %lo(k_irq_delivered)(t0)
        lw      t3, 0x1070(t2)
        nop
        and     t1, t1, t3
        nor     t1, t1, zero
        sw      t1, 0x1070(t2)
1:      j       k_return_from_exception
        nop
        .end k_exc_return_default

/* B(17h): back to the current thread's saved state. */
        .globl k_return_from_exception
        .type k_return_from_exception, @function
        .ent k_return_from_exception
k_return_from_exception:
        lw      k1, 0x108(zero)
        nop
        lw      k1, 0(k1)
        nop
        lw      v0, 0x90(k1)
        lw      v1, 0x8C(k1)
        mtlo    v0
        mthi    v1
        lw      k0, 0x88(k1)
        lw      v0, 0x94(k1)
        nop
        mtc0    v0, $12
        lw      at, 0x0C(k1)
        lw      v0, 0x10(k1)
        lw      v1, 0x14(k1)
        lw      a0, 0x18(k1)
        lw      a1, 0x1C(k1)
        lw      a2, 0x20(k1)
        lw      a3, 0x24(k1)
        lw      t0, 0x28(k1)
        lw      t1, 0x2C(k1)
        lw      t2, 0x30(k1)
        lw      t3, 0x34(k1)
        lw      t4, 0x38(k1)
        lw      t5, 0x3C(k1)
        lw      t6, 0x40(k1)
        lw      t7, 0x44(k1)
        lw      s0, 0x48(k1)
        lw      s1, 0x4C(k1)
        lw      s2, 0x50(k1)
        lw      s3, 0x54(k1)
        lw      s4, 0x58(k1)
        lw      s5, 0x5C(k1)
        lw      s6, 0x60(k1)
        lw      s7, 0x64(k1)
        lw      t8, 0x68(k1)
        lw      t9, 0x6C(k1)
        lw      gp, 0x78(k1)
        lw      sp, 0x7C(k1)
        lw      fp, 0x80(k1)
        lw      ra, 0x84(k1)
        lw      k1, 0x74(k1)
        jr      k0
        rfe
        .end k_return_from_exception

        .text
/* Critical sections and the thread switch are system calls. */
        .globl k_enter_critical
        .type k_enter_critical, @function
        .ent k_enter_critical
k_enter_critical:
        addiu   a0, zero, 1
        syscall
        jr      ra
        nop
        .end k_enter_critical

        .globl k_exit_critical
        .type k_exit_critical, @function
        .ent k_exit_critical
k_exit_critical:
        addiu   a0, zero, 2
        syscall
        jr      ra
        nop
        .end k_exit_critical

/* a0 = the TCB to switch to; v0 = 1 once this thread runs again. */
        .globl k_change_thread_sys
        .type k_change_thread_sys, @function
        .ent k_change_thread_sys
k_change_thread_sys:
        addu    a1, a0, zero
        addiu   a0, zero, 3
        addiu   v0, zero, 1
        syscall
        jr      ra
        nop
        .end k_change_thread_sys

/* A(43h) Exec(header, arg0, arg1): header = the executable's bytes 0x10 to
 * 0x4B (pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr,
 * s_size, then the save area for ra, sp, fp, gp, s0). Clears the BSS, takes
 * the stack when s_addr is set and calls pc0; returns 1 if it returns. */
        .globl k_exec
        .type k_exec, @function
        .ent k_exec
k_exec:
        sw      ra, 0x28(a0)
        sw      sp, 0x2C(a0)
        sw      fp, 0x30(a0)
        sw      gp, 0x34(a0)
        sw      s0, 0x38(a0)
        addu    s0, a0, zero
        lw      t0, 0x18(s0)            /* b_addr */
        lw      t1, 0x1C(s0)            /* b_size */
        nop
        srl     t1, t1, 2
1:      beq     t1, zero, 2f
        nop
        sw      zero, 0(t0)
        addiu   t0, t0, 4
        b       1b
        addiu   t1, t1, -1
2:      lw      t0, 0x20(s0)            /* s_addr */
        lw      t1, 0x24(s0)
        beq     t0, zero, 3f
        addu    t0, t0, t1
        addu    sp, t0, zero
        addu    fp, t0, zero
3:      lw      gp, 0x04(s0)
        lw      t2, 0x00(s0)
        addu    a0, a1, zero
        jalr    t2
        addu    a1, a2, zero
        addu    a0, s0, zero
        lw      ra, 0x28(a0)
        lw      sp, 0x2C(a0)
        lw      fp, 0x30(a0)
        lw      gp, 0x34(a0)
        lw      s0, 0x38(a0)
        jr      ra
        addiu   v0, zero, 1
        .end k_exec

/* A(9Dh) GetConf: the first two words decode to the configuration block
 * (LUI of its high half, a load of its low half + 8), as programs that
 * patch the configuration expect. */
        .globl k_get_conf
        .type k_get_conf, @function
        .ent k_get_conf
k_get_conf:
        lui     t0, %hi(k_conf + 8)
        lw      t3, %lo(k_conf + 8)(t0)
        lw      t1, %lo(k_conf + 4)(t0)
        lw      t2, %lo(k_conf + 0)(t0)
        beq     a0, zero, 1f
        nop
        sw      t1, 0(a0)
1:      beq     a1, zero, 2f
        nop
        sw      t2, 0(a1)
2:      beq     a2, zero, 3f
        nop
        sw      t3, 0(a2)
3:      jr      ra
        nop
        .end k_get_conf

/* A(44h) FlushCache: invalidates the instruction cache with the cache
 * isolated, inside a critical section, from the uncached mirror. */
        .globl k_flush_cache
        .type k_flush_cache, @function
        .ent k_flush_cache
k_flush_cache:
        addiu   sp, sp, -16
        sw      ra, 12(sp)
        sw      s0, 8(sp)
        addiu   a0, zero, 1
        syscall
        addu    s0, v0, zero
        la      t0, k_flush_cache_uncached
        lui     t1, 0xA000
        or      t0, t0, t1
        jr      t0
        nop
        .globl k_flush_cache_uncached
        .type k_flush_cache_uncached, @function
k_flush_cache_uncached:
        mfc0    t3, $12
        lui     t4, 0xFFFE
        addiu   t5, zero, 0x804
        sw      t5, 0x130(t4)
        lui     t6, 1
        mtc0    t6, $12
        nop
        addu    t0, zero, zero
        addiu   t1, zero, 0x1000
2:      sw      zero, 0(t0)
        addiu   t0, t0, 16
        bne     t0, t1, 2b
        nop
        mtc0    zero, $12
        addiu   t5, zero, 0x800
        sw      t5, 0x130(t4)
        mtc0    t6, $12
        nop
        addu    t0, zero, zero
3:      sw      zero, 0(t0)
        addiu   t0, t0, 4
        bne     t0, t1, 3b
        nop
        lui     t2, 0xA000
        lw      zero, 0(t2)
        lw      zero, 0(t2)
        mtc0    zero, $12
        nop
        lui     t5, 1
        ori     t5, t5, 0xE988
        sw      t5, 0x130(t4)
        mtc0    t3, $12
        nop
        beq     s0, zero, 4f
        nop
        addiu   a0, zero, 2
        syscall
4:      lw      ra, 12(sp)
        lw      s0, 8(sp)
        jr      ra
        addiu   sp, sp, 16
        .end k_flush_cache

/* The boot's stops: a boot file that cannot be loaded (BREAK 0x38B), a
 * boot program that returned (BREAK 0x38C). */
        .globl k_boot_stop
        .type k_boot_stop, @function
        .ent k_boot_stop
k_boot_stop:
        .word   (0x38B << 6) | 0x0D
        j       k_boot_stop
        nop
        .end k_boot_stop

        .globl k_boot_returned
        .type k_boot_returned, @function
        .ent k_boot_returned
k_boot_returned:
        .word   (0x38C << 6) | 0x0D
        j       k_boot_returned
        nop
        .end k_boot_returned

        .globl k_stub0
        .type k_stub0, @function
        .ent k_stub0
k_stub0:
        jr      ra
        addu    v0, zero, zero
        .end k_stub0

/* The console's empty slots that do not return: a one-line message that
 * names the slot (the dispatcher left the vector in t0 and the number in
 * t1), then the endless loop the console ends in. No BREAK: the machine
 * keeps running, as the console does. */
        .macro  DUMMY_STOP name, kind
        .globl  \name
        .type   \name, @function
        .ent    \name
\name:
        addu    a0, t0, zero
        addu    a1, t1, zero
        jal     k_dummy_message
        addiu   a2, zero, \kind
        j       k_halt
        nop
        .end    \name
        .endm
        DUMMY_STOP k_dummy_syserr, 0    /* SystemError: the console loops */
        DUMMY_STOP k_dummy_jump0, 1     /* the console jumps to 0 and crashes */
        DUMMY_STOP k_fpu_stop, 2        /* atof/strtod: FPU opcodes fault */
        DUMMY_STOP k_sysinit_stop, 3    /* SysInitKernelVariables after boot */

/* The pad/card driver's entry B(5Bh) and the area after it that the SDK
 * libraries patch at fixed offsets from that entry: ChangeClearPAD first;
 * at +7A0h SetPadOutput, at +884h and +894h the pad_enable switches (the
 * addresses the libraries take and call); at +62Ch..+64Fh the nine words
 * whose zeroing takes the pad handler's acknowledge away (the handler reads
 * them); every other word is filler (BREAK, never run) that a patch may
 * overwrite. */
        .macro  PAD_FILL upto
        .fill   (\upto - (. - k_pad_block)) / 4, 4, 0x0000000D
        .endm
        .macro  PAD_JUMP name, target
        .globl  \name
        .type   \name, @function
\name:
        lui     t9, %hi(\target)
        addiu   t9, t9, %lo(\target)
        jr      t9
        nop
        .endm
        .align  4
        .globl  k_pad_block
        .globl  k_change_clear_pad
        .type   k_change_clear_pad, @function
k_pad_block:
k_change_clear_pad:                     /* +000: B(5Bh) ChangeClearPAD(flag) */
        sltu    a0, zero, a0
        lui     t0, %hi(k_pad_clear)
        jr      ra
        sw      a0, %lo(k_pad_clear)(t0)
        .size   k_change_clear_pad, . - k_change_clear_pad
        PAD_FILL 0x62C
        .globl  k_pad_ack_words
k_pad_ack_words:                        /* +62C..+64F */
        .fill   9, 4, 0x0000000D
        PAD_FILL 0x7A0
        PAD_JUMP k_pad_set_output_entry, k_set_pad_output  /* +7A0 */
        PAD_FILL 0x884
        PAD_JUMP k_pad_enable_entry, k_pad_enable_on       /* +884 */
        PAD_JUMP k_pad_disable_entry, k_pad_enable_off     /* +894 */
        PAD_FILL 0x1990
        .globl  k_pad_block_end
k_pad_block_end:

/* SystemError, _exit and unresolved exceptions end here. */
        .globl k_halt
        .type k_halt, @function
        .ent k_halt
k_halt:
        j       k_halt
        nop
        .end k_halt

/* One stub per slot past the console's tables (B(5Eh) up, C(1Eh) up): it
 * names the slot on the TTY and stops through BREAK code 0xB0000/0xC0000 +
 * n. k_unavail_b/c are where the stub of slot 0 would be, so that slot n's
 * stub is at + 16n. */
        .macro  UNAVAIL base, n
        ori     a0, zero, \base
        jal     k_unavailable
        ori     a1, zero, \n
        .word   (((\base << 12) | \n) << 6) | 0x0D
        .endm

        .macro  UNAVAIL_TABLE name, base, first, count
\name\()_first:
        .set    slot, \first
        .rept   \count - \first
        UNAVAIL \base, slot
        .set    slot, slot + 1
        .endr
        .globl  \name
        .set    \name, \name\()_first - \first * 16
        .endm

        .type k_unavail_stubs, @function
        .ent k_unavail_stubs
k_unavail_stubs:
        UNAVAIL_TABLE k_unavail_b, 0xB0, 0x5E, 0x100
        UNAVAIL_TABLE k_unavail_c, 0xC0, 0x1E, 0x80
        .end k_unavail_stubs

/* The exception handler's stack. */
        .section .bss
        .align 3
        .space 0x1000
        .globl k_exc_stack_top
k_exc_stack_top:
        .space 8
