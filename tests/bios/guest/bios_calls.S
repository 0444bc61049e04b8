/* Calls into the kernel through the A, B and C vectors. */
        .set noreorder
#include "kcall.inc"
        KCALL   k_open_event, 0xB0, 0x08
        KCALL   k_close_event, 0xB0, 0x09
        KCALL   k_test_event, 0xB0, 0x0B
        KCALL   k_enable_event, 0xB0, 0x0C
        KCALL   k_deliver_event, 0xB0, 0x07
        KCALL   k_open_th, 0xB0, 0x0E
        KCALL   k_close_th, 0xB0, 0x0F
        KCALL   k_change_th, 0xB0, 0x10
        KCALL   k_enable_timer_irq, 0xB0, 0x04
        KCALL   k_disable_timer_irq, 0xB0, 0x05
        KCALL   k_sys_enq_int_rp, 0xC0, 0x02
        KCALL   k_sys_deq_int_rp, 0xC0, 0x03
        KCALL   k_init_heap, 0xA0, 0x39
        KCALL   k_malloc, 0xA0, 0x33
        KCALL   k_free, 0xA0, 0x34
        KCALL   k_strcpy, 0xA0, 0x19
        KCALL   k_strcmp, 0xA0, 0x17
        KCALL   k_strlen, 0xA0, 0x1B
        KCALL   k_printf, 0xA0, 0x3F
        KCALL   k_set_conf, 0xA0, 0x9C
        KCALL   k_get_conf, 0xA0, 0x9D
        KCALL   k_empty_b5e, 0xB0, 0x5E
        KCALL   k_flush_cache, 0xA0, 0x44
        KCALL   k_get_c0_table, 0xB0, 0x56
        KCALL   k_get_b0_table, 0xB0, 0x57
        KCALL   k_init_timer, 0xB0, 0x02
        KCALL   k_change_clear_rcnt, 0xC0, 0x0A

        .globl  k_crit_exit
        .type   k_crit_exit, @function
k_crit_exit:
        addiu   $4, $0, 2
        syscall
        jr      $31
        nop
        .globl  k_crit_enter
        .type   k_crit_enter, @function
k_crit_enter:
        addiu   $4, $0, 1
        syscall
        jr      $31
        nop

/* Files, devices, the CD-ROM, pads and cards. */
        KCALL   k_open, 0xB0, 0x32
        KCALL   k_lseek, 0xB0, 0x33
        KCALL   k_read, 0xB0, 0x34
        KCALL   k_write, 0xB0, 0x35
        KCALL   k_close, 0xB0, 0x36
        KCALL   k_a_open, 0xA0, 0x00
        KCALL   k_firstfile, 0xB0, 0x42
        KCALL   k_nextfile, 0xB0, 0x43
        KCALL   k_format, 0xB0, 0x41
        KCALL   k_erase, 0xB0, 0x45
        KCALL   k_get_errno, 0xB0, 0x54
        KCALL   k_cd_get_lbn, 0xA0, 0xA4
        KCALL   k_cd_read_sector, 0xA0, 0xA5
        KCALL   k_init_pad2, 0xB0, 0x12
        KCALL   k_start_pad2, 0xB0, 0x13
        KCALL   k_stop_pad2, 0xB0, 0x14
        KCALL   k_krom2raw, 0xB0, 0x51

/* Console input and its rings. */
        KCALL   k_getchar, 0xB0, 0x3C
        KCALL   k_gets, 0xB0, 0x3E
        KCALL   k_cdevinput, 0xC0, 0x15
        KCALL   k_circgetc, 0xC0, 0x17
        KCALL   k_circputc, 0xC0, 0x18

/* k_acall(n, a0, a1, a2, a3): A(n) with four arguments. */
        .globl  k_acall
        .type   k_acall, @function
k_acall:
        addu    $9, $4, $0
        addu    $4, $5, $0
        addu    $5, $6, $0
        addu    $6, $7, $0
        lw      $7, 16($29)
        addiu   $10, $0, 0xA0
        jr      $10
        nop

/* The memory card's low-level functions. */
        KCALL   k_card_info, 0xA0, 0xAB
        KCALL   k_card_write_test, 0xA0, 0xAF
        KCALL   k_card_write, 0xB0, 0x4E
        KCALL   k_card_read, 0xB0, 0x4F
        KCALL   k_new_card, 0xB0, 0x50
        KCALL   k_card_status, 0xB0, 0x5C
        KCALL   k_start_card2, 0xB0, 0x4B
        KCALL   k_stop_card2, 0xB0, 0x4C
