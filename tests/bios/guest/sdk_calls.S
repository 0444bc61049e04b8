/* Kernel calls of the start-up and slot programs, made as the SDKs make
 * them: the number in t1, a jump to the A0h, B0h or C0h vector. */
        .set noreorder
#include "kcall.inc"
        KCALL   s_printf, 0xA0, 0x3F
        KCALL   s_cd_init, 0xA0, 0x54
        KCALL   s_cd_remove56, 0xA0, 0x56
        KCALL   s_cd_remove, 0xA0, 0x72
        KCALL   s_cd_async_set_mode, 0xA0, 0x81
        KCALL   s_a90, 0xA0, 0x90
        KCALL   s_a91, 0xA0, 0x91
        KCALL   s_a92, 0xA0, 0x92
        KCALL   s_a93, 0xA0, 0x93
        KCALL   s_cd_init_drive, 0xA0, 0x95
        KCALL   s_add_cdrom, 0xA0, 0x96
        KCALL   s_add_card, 0xA0, 0x97
        KCALL   s_add_duart, 0xA0, 0x98
        KCALL   s_add_nullcon, 0xA0, 0x99
        KCALL   s_cd_auto_abort, 0xA0, 0x9E
        KCALL   s_set_mem, 0xA0, 0x9F
        KCALL   s_enqueue_cd, 0xA0, 0xA2
        KCALL   s_dequeue_cd, 0xA0, 0xA3
        KCALL   s_cd_get_status, 0xA0, 0xA6
        KCALL   s_cb0, 0xA0, 0xA7
        KCALL   s_cb1, 0xA0, 0xA8
        KCALL   s_cb2, 0xA0, 0xA9
        KCALL   s_cb3, 0xA0, 0xAA
        KCALL   s_cb4, 0xA0, 0xAE
        KCALL   s_get_system_info, 0xA0, 0xB4
        KCALL   s_gpu_abort_dma, 0xA0, 0x4C
        KCALL   s_open_event, 0xB0, 0x08
        KCALL   s_close_event, 0xB0, 0x09
        KCALL   s_test_event, 0xB0, 0x0B
        KCALL   s_enable_event, 0xB0, 0x0C
        KCALL   s_init_pad2, 0xB0, 0x12
        KCALL   s_start_pad2, 0xB0, 0x13
        KCALL   s_stop_pad2, 0xB0, 0x14
        KCALL   s_pad_init2, 0xB0, 0x15
        KCALL   s_open, 0xB0, 0x32
        KCALL   s_close, 0xB0, 0x36
        KCALL   s_del_drv, 0xB0, 0x48
        KCALL   s_krom2offset, 0xB0, 0x53
        KCALL   s_card_chan, 0xB0, 0x58
        KCALL   s_change_clear_pad, 0xB0, 0x5B
        KCALL   s_dummy_b1a, 0xB0, 0x1A
        KCALL   s_get_c0_table, 0xB0, 0x56
        KCALL   s_get_b0_table, 0xB0, 0x57
        KCALL   s_get_conf, 0xA0, 0x9D
        KCALL   s_get_errno, 0xB0, 0x54
        KCALL   s_flush_cache, 0xA0, 0x44
        KCALL   s_empty_b5e, 0xB0, 0x5E
        KCALL   s_sys_enq_int_rp, 0xC0, 0x02
        KCALL   s_sys_deq_int_rp, 0xC0, 0x03
        KCALL   s_change_clear_rcnt, 0xC0, 0x0A
        KCALL   s_set_rcnt, 0xB0, 0x02
        KCALL   s_get_rcnt, 0xB0, 0x03
        KCALL   s_start_rcnt, 0xB0, 0x04
        KCALL   s_stop_rcnt, 0xB0, 0x05
        KCALL   s_reset_rcnt, 0xB0, 0x06
        KCALL   s_deliver_event, 0xB0, 0x07
        KCALL   s_wait_event, 0xB0, 0x0A
        KCALL   s_disable_event, 0xB0, 0x0D
        KCALL   s_return_from_exception, 0xB0, 0x17
        KCALL   s_reset_entry_int, 0xB0, 0x18
        KCALL   s_hook_entry_int, 0xB0, 0x19
        KCALL   s_init_card2, 0xB0, 0x4A
        KCALL   s_start_card2, 0xB0, 0x4B
        KCALL   s_bu_init, 0xA0, 0x55
        KCALL   s_card_info, 0xA0, 0xAB

        .globl  s_crit_exit
        .type   s_crit_exit, @function
s_crit_exit:
        addiu   $4, $0, 2
        syscall
        jr      $31
        nop
        .globl  s_crit_enter
        .type   s_crit_enter, @function
s_crit_enter:
        addiu   $4, $0, 1
        syscall
        jr      $31
        nop
        .globl  s_read_sr
        .type   s_read_sr, @function
s_read_sr:
        mfc0    $2, $12
        jr      $31
        nop
