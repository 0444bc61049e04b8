/* The A, B and C function tables as the ROM holds them. The A-table is
 * copied to 0x200 at start-up; the C-table is followed by the B-table in
 * kernel data (C(80h) and up reach the B functions). Every slot the
 * console's kernel fills (A(00h)-A(BFh), B(00h)-B(5Dh), C(00h)-C(1Dh)) is
 * served: its function, or the console's empty-slot behaviour (0 returned,
 * or a named stop in an endless loop). A slot past those points at its own
 * stub in k_unavail_b/c, which names the slot and stops on a BREAK. */
#include <stdint.h>

#define A_COUNT 0xC0
#define B_COUNT 0x100
#define C_COUNT 0x80

extern const uint32_t k_unavail_b[], k_unavail_c[];

#define FN(f) ((uint32_t)(f))
#define UNSERVED(t, n) ((uint32_t)&k_unavail_##t[(n) * 4])
#define NONE UNSERVED /* a slot past the console's tables */
#define LIB(f, t, n) FN(f) /* the C library's */

void k_InitHeap(void);
void k_add_card_device(void);
void k_add_cdrom_device(void);
void k_add_tty_device(void);
void k_card_cb_busy(void);
void k_card_cb_changed(void);
void k_card_cb_done(void);
void k_card_cb_error(void);
void k_card_cb_write_error(void);
void k_card_chan(void);
void k_cd_async_set_mode(void);
void k_cd_dequeue_intr(void);
void k_cd_dma_irq(void);
void k_cd_enqueue_intr(void);
void k_cd_init_drive(void);
void k_cd_io_irq_check(void);
void k_cd_io_irq_serve(void);
void k_cd_remove(void);
void k_cd_set_irq_auto_abort(void);
void k_dummy_jump0(void);
void k_dummy_syserr(void);
void k_fpu_stop(void);
void k_ioabort_raw(void);
void k_krom2offset(void);
void k_set_mem(void);
void k_sysinit_stop(void);
void k_warm_boot(void);
void k_getchar(void);
void k_gets(void);
void k_circputc(void);
void k_circgetc(void);
void k_cdevinput(void);
void k_cdevscan(void);
void k_tty_init(void);
void k_dev_tty_open(void);
void k_dev_tty_in_out(void);
void k_dev_cd_open(void);
void k_dev_cd_read(void);
void k_dev_cd_close(void);
void k_dev_cd_firstfile(void);
void k_dev_cd_nextfile(void);
void k_dev_cd_chdir(void);
void k_dev_card_open(void);
void k_dev_card_read(void);
void k_dev_card_write(void);
void k_dev_card_close(void);
void k_dev_card_firstfile(void);
void k_dev_card_nextfile(void);
void k_dev_card_erase(void);
void k_dev_card_undelete(void);
void k_dev_card_format(void);
void k_dev_card_rename(void);
void k_card_clear_error(void);
void k_add_drv(void);
void k_adjust_a0_table(void);
void k_bu_init(void);
void k_card_info(void);
void k_card_load(void);
void k_card_read(void);
void k_card_status(void);
void k_card_wait(void);
void k_card_write(void);
void k_card_write_test(void);
void k_cd(void);
void k_change_clear_pad(void);
void k_close(void);
void k_del_drv(void);
void k_erase(void);
void k_exit(void);
void k_firstfile(void);
void k_flush_std_in_out(void);
void k_format(void);
void k_get_card_find_mode(void);
void k_get_error(void);
void k_getc(void);
void k_init_card2(void);
void k_init_pad2(void);
void k_install_devices(void);
void k_ioabort(void);
void k_ioctl(void);
void k_isatty(void);
void k_kernel_redirect(void);
void k_krom2raw(void);
void k_lseek(void);
void k_new_card(void);
void k_nextfile(void);
void k_open(void);
void k_pad_dr(void);
void k_pad_init2(void);
void k_print_devices(void);
void k_putc(void);
void k_read(void);
void k_rename(void);
void k_set_card_find_mode(void);
void k_start_pad2(void);
void k_stop_pad2(void);
void k_start_card2(void);
void k_stop_card2(void);
void k_testdevice(void);
void k_tty_ioctl(void);
void k_undelete(void);
void k_write(void);
void k_cd_async_get_status(void);
void k_cd_async_read_sector(void);
void k_cd_async_seek_l(void);
void k_cd_get_int5_err(void);
void k_cd_get_lbn(void);
void k_cd_get_status(void);
void k_cd_init(void);
void k_cd_read_sector(void);
void k_get_errno(void);
void k_load(void);
void k_load_exec(void);
void k_load_test(void);
void k_abs(void);
void k_alloc_kernel_memory(void);
void k_atob(void);
void k_atoi(void);
void k_atol(void);
void k_bcmp(void);
void k_bcopy(void);
void k_bsearch(void);
void k_bzero(void);
void k_calloc(void);
void k_change_clear_rcnt(void);
void k_change_thread(void);
void k_close_event(void);
void k_close_thread(void);
void k_deliver_event(void);
void k_disable_event(void);
void k_disable_timer_irq(void);
void k_enable_event(void);
void k_enable_timer_irq(void);
void k_enqueue_syscall_handler(void);
void k_enqueue_timer_and_vblank(void);
void k_exception_handler(void);
void k_exec(void);
void k_flush_cache(void);
void k_free(void);
void k_free_kernel_memory(void);
void k_get_b0_table(void);
void k_get_c0_table(void);
void k_get_conf(void);
void k_get_free_evcb_slot(void);
void k_get_free_tcb_slot(void);
void k_get_gpu_status(void);
void k_get_system_info(void);
void k_get_timer(void);
void k_gpu_abort_dma(void);
void k_gpu_cw(void);
void k_gpu_cwp(void);
void k_gpu_dw(void);
void k_gpu_send_dma(void);
void k_gpu_sync(void);
void k_hook_entry_int(void);
void k_index(void);
void k_init_def_int(void);
void k_init_timer(void);
void k_init_vectors(void);
void k_install_exception_handlers(void);
void k_labs(void);
void k_longjmp(void);
void k_lsearch(void);
void k_malloc(void);
void k_memchr(void);
void k_memcmp(void);
void k_memcpy(void);
void k_memmove(void);
void k_memset(void);
void k_open_event(void);
void k_open_thread(void);
void k_printf(void);
void k_putchar(void);
void k_puts(void);
void k_qsort(void);
void k_rand(void);
void k_realloc(void);
void k_reset_entry_int(void);
void k_restart_timer(void);
void k_return_from_exception(void);
void k_rindex(void);
void k_send_gp1(void);
void k_send_gpu_linked_list(void);
void k_set_conf(void);
void k_set_irq_auto_ack(void);
void k_setjmp(void);
void k_srand(void);
void k_strcat(void);
void k_strchr(void);
void k_strcmp(void);
void k_strcpy(void);
void k_strcspn(void);
void k_strlen(void);
void k_strncat(void);
void k_strncmp(void);
void k_strncpy(void);
void k_strpbrk(void);
void k_strrchr(void);
void k_strspn(void);
void k_strstr(void);
void k_strtok(void);
void k_strtol(void);
void k_strtoul(void);
void k_stub0(void);
void k_sys_deq_int_rp(void);
void k_sys_enq_int_rp(void);
void k_sys_init_memory(void);
void k_system_error(void);
void k_test_event(void);
void k_todigit(void);
void k_tolower(void);
void k_toupper(void);
void k_undeliver_event(void);
void k_wait_event(void);

/* Read once at start-up, when it is copied to 0x200: kept in ROM only. */
const uint32_t k_a_table_rom[A_COUNT] __attribute__((section(".rom.rodata.a_table"))) = {
    [0x00] = FN(k_open),
    [0x01] = FN(k_lseek),
    [0x02] = FN(k_read),
    [0x03] = FN(k_write),
    [0x04] = FN(k_close),
    [0x05] = FN(k_ioctl),
    [0x06] = FN(k_exit),
    [0x07] = FN(k_isatty),
    [0x08] = FN(k_getc),
    [0x09] = FN(k_putc),
    [0x0A] = LIB(k_todigit, a, 0x0A),
    [0x0B] = FN(k_fpu_stop), /* atof: FPU code on the console, which faults: named, stops */
    [0x0C] = LIB(k_strtoul, a, 0x0C),
    [0x0D] = LIB(k_strtol, a, 0x0D),
    [0x0E] = LIB(k_abs, a, 0x0E),
    [0x0F] = LIB(k_labs, a, 0x0F),
    [0x10] = LIB(k_atoi, a, 0x10),
    [0x11] = LIB(k_atol, a, 0x11),
    [0x12] = LIB(k_atob, a, 0x12),
    [0x13] = LIB(k_setjmp, a, 0x13),
    [0x14] = LIB(k_longjmp, a, 0x14),
    [0x15] = LIB(k_strcat, a, 0x15),
    [0x16] = LIB(k_strncat, a, 0x16),
    [0x17] = LIB(k_strcmp, a, 0x17),
    [0x18] = LIB(k_strncmp, a, 0x18),
    [0x19] = LIB(k_strcpy, a, 0x19),
    [0x1A] = LIB(k_strncpy, a, 0x1A),
    [0x1B] = LIB(k_strlen, a, 0x1B),
    [0x1C] = LIB(k_index, a, 0x1C),
    [0x1D] = LIB(k_rindex, a, 0x1D),
    [0x1E] = LIB(k_strchr, a, 0x1E),
    [0x1F] = LIB(k_strrchr, a, 0x1F),
    [0x20] = LIB(k_strpbrk, a, 0x20),
    [0x21] = LIB(k_strspn, a, 0x21),
    [0x22] = LIB(k_strcspn, a, 0x22),
    [0x23] = LIB(k_strtok, a, 0x23),
    [0x24] = LIB(k_strstr, a, 0x24),
    [0x25] = LIB(k_toupper, a, 0x25),
    [0x26] = LIB(k_tolower, a, 0x26),
    [0x27] = LIB(k_bcopy, a, 0x27),
    [0x28] = LIB(k_bzero, a, 0x28),
    [0x29] = LIB(k_bcmp, a, 0x29),
    [0x2A] = LIB(k_memcpy, a, 0x2A),
    [0x2B] = LIB(k_memset, a, 0x2B),
    [0x2C] = LIB(k_memmove, a, 0x2C),
    [0x2D] = LIB(k_memcmp, a, 0x2D),
    [0x2E] = LIB(k_memchr, a, 0x2E),
    [0x2F] = LIB(k_rand, a, 0x2F),
    [0x30] = LIB(k_srand, a, 0x30),
    [0x31] = LIB(k_qsort, a, 0x31),
    [0x32] = FN(k_fpu_stop), /* strtod: FPU code on the console, which faults: named, stops */
    [0x33] = LIB(k_malloc, a, 0x33),
    [0x34] = LIB(k_free, a, 0x34),
    [0x35] = LIB(k_lsearch, a, 0x35),
    [0x36] = LIB(k_bsearch, a, 0x36),
    [0x37] = LIB(k_calloc, a, 0x37),
    [0x38] = LIB(k_realloc, a, 0x38),
    [0x39] = LIB(k_InitHeap, a, 0x39),
    [0x3A] = FN(k_system_error),
    [0x3B] = FN(k_getchar),
    [0x3C] = FN(k_putchar),
    [0x3D] = FN(k_gets),
    [0x3E] = FN(k_puts),
    [0x3F] = LIB(k_printf, a, 0x3F),
    [0x40] = FN(k_system_error),
    [0x41] = FN(k_load_test),
    [0x42] = FN(k_load),
    [0x43] = FN(k_exec),
    [0x44] = FN(k_flush_cache),
    [0x45] = FN(k_init_vectors),
    [0x46] = FN(k_gpu_dw),
    [0x47] = FN(k_gpu_send_dma),
    [0x48] = FN(k_send_gp1),
    [0x49] = FN(k_gpu_cw),
    [0x4A] = FN(k_gpu_cwp),
    [0x4B] = FN(k_send_gpu_linked_list),
    [0x4C] = FN(k_gpu_abort_dma),
    [0x4D] = FN(k_get_gpu_status),
    [0x4E] = FN(k_gpu_sync),
    [0x4F] = FN(k_dummy_syserr), /* no function: named, loops as the console */
    [0x50] = FN(k_dummy_syserr), /* no function: named, loops as the console */
    [0x51] = FN(k_load_exec),
    [0x52] = FN(k_dummy_syserr), /* no function: named, loops as the console */
    [0x53] = FN(k_dummy_syserr), /* no function: named, loops as the console */
    [0x54] = FN(k_cd_init),
    [0x55] = FN(k_bu_init),
    [0x56] = FN(k_cd_remove), /* _96_remove: the kernel CD element and events removed */
    [0x57] = FN(k_stub0),
    [0x58] = FN(k_stub0),
    [0x59] = FN(k_stub0),
    [0x5A] = FN(k_stub0),
    [0x5B] = FN(k_tty_init),
    [0x5C] = FN(k_dev_tty_open),
    [0x5D] = FN(k_dev_tty_in_out),
    [0x5E] = FN(k_tty_ioctl),
    [0x5F] = FN(k_dev_cd_open),
    [0x60] = FN(k_dev_cd_read),
    [0x61] = FN(k_dev_cd_close),
    [0x62] = FN(k_dev_cd_firstfile),
    [0x63] = FN(k_dev_cd_nextfile),
    [0x64] = FN(k_dev_cd_chdir),
    [0x65] = FN(k_dev_card_open),
    [0x66] = FN(k_dev_card_read),
    [0x67] = FN(k_dev_card_write),
    [0x68] = FN(k_dev_card_close),
    [0x69] = FN(k_dev_card_firstfile),
    [0x6A] = FN(k_dev_card_nextfile),
    [0x6B] = FN(k_dev_card_erase),
    [0x6C] = FN(k_dev_card_undelete),
    [0x6D] = FN(k_dev_card_format),
    [0x6E] = FN(k_dev_card_rename),
    [0x6F] = FN(k_card_clear_error),
    [0x70] = FN(k_bu_init),
    [0x71] = FN(k_cd_init),
    [0x72] = FN(k_cd_remove), /* _96_remove (CdRemove): as A(56h) */
    [0x73] = FN(k_stub0),
    [0x74] = FN(k_stub0),
    [0x75] = FN(k_stub0),
    [0x76] = FN(k_stub0),
    [0x77] = FN(k_stub0),
    [0x78] = FN(k_cd_async_seek_l),
    [0x79] = FN(k_stub0),
    [0x7A] = FN(k_stub0),
    [0x7B] = FN(k_stub0),
    [0x7C] = FN(k_cd_async_get_status),
    [0x7D] = FN(k_stub0),
    [0x7E] = FN(k_cd_async_read_sector),
    [0x7F] = FN(k_stub0),
    [0x80] = FN(k_stub0),
    [0x81] = FN(k_cd_async_set_mode), /* CdAsyncSetMode: SetMode, done by event F0000003h/20h */
    [0x82] = FN(k_stub0),
    [0x83] = FN(k_stub0),
    [0x84] = FN(k_stub0),
    [0x85] = FN(k_stub0),
    [0x86] = FN(k_stub0),
    [0x87] = FN(k_stub0),
    [0x88] = FN(k_stub0),
    [0x89] = FN(k_stub0),
    [0x8A] = FN(k_stub0),
    [0x8B] = FN(k_stub0),
    [0x8C] = FN(k_stub0),
    [0x8D] = FN(k_stub0),
    [0x8E] = FN(k_stub0),
    [0x8F] = FN(k_stub0),
    [0x90] = FN(k_cd_io_irq_check), /* CdromIoIrqFunc1: the CD element's check */
    [0x91] = FN(k_cd_dma_irq), /* CdromDmaIrqFunc1: no CD DMA interrupt here (polled DMA): 0 */
    [0x92] = FN(k_cd_io_irq_serve), /* CdromIoIrqFunc2: the CD element's check and service */
    [0x93] = FN(k_cd_dma_irq), /* CdromDmaIrqFunc2: as A(91h) */
    [0x94] = FN(k_cd_get_int5_err),
    [0x95] = FN(k_cd_init_drive), /* CdInitSubFunc: the drive part of _96_init */
    [0x96] = FN(k_add_cdrom_device), /* AddCDROMDevice: "cdrom" unless installed */
    [0x97] = FN(k_add_card_device), /* AddMemCardDevice: "bu" unless installed */
    [0x98] = FN(k_add_tty_device), /* AddDuartTtyDevice: the one console device, unless installed */
    [0x99] = FN(k_add_tty_device), /* add_nullcon_driver: as A(98h) */
    [0x9A] = FN(k_dummy_syserr), /* no function: named, loops as the console */
    [0x9B] = FN(k_dummy_syserr), /* no function: named, loops as the console */
    [0x9C] = FN(k_set_conf),
    [0x9D] = FN(k_get_conf),
    [0x9E] = FN(k_cd_set_irq_auto_abort), /* SetCdromIrqAutoAbort: flag per type, previous flag */
    [0x9F] = FN(k_set_mem), /* SetMem: 2 or 8 MiB as the size word at 0x60 */
    [0xA0] = FN(k_warm_boot), /* _boot: the last boot file again, no shell, no SYSTEM.CNF */
    [0xA1] = FN(k_system_error),
    [0xA2] = FN(k_cd_enqueue_intr), /* EnqueueCdIntr: the CD element at priority 0 */
    [0xA3] = FN(k_cd_dequeue_intr), /* DequeueCdIntr: the CD element out of chain 0 */
    [0xA4] = FN(k_cd_get_lbn),
    [0xA5] = FN(k_cd_read_sector),
    [0xA6] = FN(k_cd_get_status),
    [0xA7] = FN(k_card_cb_done), /* bufs_cb_0: card event F4000001h/4 */
    [0xA8] = FN(k_card_cb_write_error), /* bufs_cb_1: card event F4000001h/8000h */
    [0xA9] = FN(k_card_cb_busy), /* bufs_cb_2: card event F4000001h/100h */
    [0xAA] = FN(k_card_cb_changed), /* bufs_cb_3: card event F4000001h/2000h */
    [0xAB] = FN(k_card_info),
    [0xAC] = FN(k_card_load),
    [0xAD] = FN(k_stub0),
    [0xAE] = FN(k_card_cb_error), /* bufs_cb_4: card event F4000001h/8000h */
    [0xAF] = FN(k_card_write_test),
    [0xB0] = FN(k_stub0),
    [0xB1] = FN(k_stub0),
    [0xB2] = FN(k_ioabort_raw), /* _ioabort_raw: named, stops as C(19h) */
    [0xB3] = FN(k_stub0),
    [0xB4] = FN(k_get_system_info),
    [0xB5] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0xB6] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0xB7] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0xB8] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0xB9] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0xBA] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0xBB] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0xBC] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0xBD] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0xBE] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0xBF] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
};

uint32_t k_cb_table[C_COUNT + B_COUNT] __attribute__((aligned(16))) = {
    [0x00] = FN(k_enqueue_timer_and_vblank),
    [0x01] = FN(k_enqueue_syscall_handler),
    [0x02] = FN(k_sys_enq_int_rp),
    [0x03] = FN(k_sys_deq_int_rp),
    [0x04] = FN(k_get_free_evcb_slot),
    [0x05] = FN(k_get_free_tcb_slot),
    [0x06] = FN(k_exception_handler),
    [0x07] = FN(k_install_exception_handlers),
    [0x08] = FN(k_sys_init_memory),
    [0x09] = FN(k_sysinit_stop), /* SysInitKernelVariables: unusable after boot: named, stops */
    [0x0A] = FN(k_change_clear_rcnt),
    [0x0B] = FN(k_dummy_syserr), /* no function: named, loops as the console */
    [0x0C] = FN(k_init_def_int),
    [0x0D] = FN(k_set_irq_auto_ack),
    [0x0E] = FN(k_stub0),
    [0x0F] = FN(k_stub0),
    [0x10] = FN(k_stub0),
    [0x11] = FN(k_stub0),
    [0x12] = FN(k_install_devices),
    [0x13] = FN(k_flush_std_in_out),
    [0x14] = FN(k_stub0),
    [0x15] = FN(k_cdevinput),
    [0x16] = FN(k_cdevscan),
    [0x17] = FN(k_circgetc),
    [0x18] = FN(k_circputc),
    [0x19] = FN(k_ioabort),
    [0x1A] = FN(k_set_card_find_mode),
    [0x1B] = FN(k_kernel_redirect),
    [0x1C] = FN(k_adjust_a0_table),
    [0x1D] = FN(k_get_card_find_mode),
    [0x1E] = NONE(c, 0x1E),
    [0x1F] = NONE(c, 0x1F),
    [0x20] = NONE(c, 0x20),
    [0x21] = NONE(c, 0x21),
    [0x22] = NONE(c, 0x22),
    [0x23] = NONE(c, 0x23),
    [0x24] = NONE(c, 0x24),
    [0x25] = NONE(c, 0x25),
    [0x26] = NONE(c, 0x26),
    [0x27] = NONE(c, 0x27),
    [0x28] = NONE(c, 0x28),
    [0x29] = NONE(c, 0x29),
    [0x2A] = NONE(c, 0x2A),
    [0x2B] = NONE(c, 0x2B),
    [0x2C] = NONE(c, 0x2C),
    [0x2D] = NONE(c, 0x2D),
    [0x2E] = NONE(c, 0x2E),
    [0x2F] = NONE(c, 0x2F),
    [0x30] = NONE(c, 0x30),
    [0x31] = NONE(c, 0x31),
    [0x32] = NONE(c, 0x32),
    [0x33] = NONE(c, 0x33),
    [0x34] = NONE(c, 0x34),
    [0x35] = NONE(c, 0x35),
    [0x36] = NONE(c, 0x36),
    [0x37] = NONE(c, 0x37),
    [0x38] = NONE(c, 0x38),
    [0x39] = NONE(c, 0x39),
    [0x3A] = NONE(c, 0x3A),
    [0x3B] = NONE(c, 0x3B),
    [0x3C] = NONE(c, 0x3C),
    [0x3D] = NONE(c, 0x3D),
    [0x3E] = NONE(c, 0x3E),
    [0x3F] = NONE(c, 0x3F),
    [0x40] = NONE(c, 0x40),
    [0x41] = NONE(c, 0x41),
    [0x42] = NONE(c, 0x42),
    [0x43] = NONE(c, 0x43),
    [0x44] = NONE(c, 0x44),
    [0x45] = NONE(c, 0x45),
    [0x46] = NONE(c, 0x46),
    [0x47] = NONE(c, 0x47),
    [0x48] = NONE(c, 0x48),
    [0x49] = NONE(c, 0x49),
    [0x4A] = NONE(c, 0x4A),
    [0x4B] = NONE(c, 0x4B),
    [0x4C] = NONE(c, 0x4C),
    [0x4D] = NONE(c, 0x4D),
    [0x4E] = NONE(c, 0x4E),
    [0x4F] = NONE(c, 0x4F),
    [0x50] = NONE(c, 0x50),
    [0x51] = NONE(c, 0x51),
    [0x52] = NONE(c, 0x52),
    [0x53] = NONE(c, 0x53),
    [0x54] = NONE(c, 0x54),
    [0x55] = NONE(c, 0x55),
    [0x56] = NONE(c, 0x56),
    [0x57] = NONE(c, 0x57),
    [0x58] = NONE(c, 0x58),
    [0x59] = NONE(c, 0x59),
    [0x5A] = NONE(c, 0x5A),
    [0x5B] = NONE(c, 0x5B),
    [0x5C] = NONE(c, 0x5C),
    [0x5D] = NONE(c, 0x5D),
    [0x5E] = NONE(c, 0x5E),
    [0x5F] = NONE(c, 0x5F),
    [0x60] = NONE(c, 0x60),
    [0x61] = NONE(c, 0x61),
    [0x62] = NONE(c, 0x62),
    [0x63] = NONE(c, 0x63),
    [0x64] = NONE(c, 0x64),
    [0x65] = NONE(c, 0x65),
    [0x66] = NONE(c, 0x66),
    [0x67] = NONE(c, 0x67),
    [0x68] = NONE(c, 0x68),
    [0x69] = NONE(c, 0x69),
    [0x6A] = NONE(c, 0x6A),
    [0x6B] = NONE(c, 0x6B),
    [0x6C] = NONE(c, 0x6C),
    [0x6D] = NONE(c, 0x6D),
    [0x6E] = NONE(c, 0x6E),
    [0x6F] = NONE(c, 0x6F),
    [0x70] = NONE(c, 0x70),
    [0x71] = NONE(c, 0x71),
    [0x72] = NONE(c, 0x72),
    [0x73] = NONE(c, 0x73),
    [0x74] = NONE(c, 0x74),
    [0x75] = NONE(c, 0x75),
    [0x76] = NONE(c, 0x76),
    [0x77] = NONE(c, 0x77),
    [0x78] = NONE(c, 0x78),
    [0x79] = NONE(c, 0x79),
    [0x7A] = NONE(c, 0x7A),
    [0x7B] = NONE(c, 0x7B),
    [0x7C] = NONE(c, 0x7C),
    [0x7D] = NONE(c, 0x7D),
    [0x7E] = NONE(c, 0x7E),
    [0x7F] = NONE(c, 0x7F),
    [0x80 + 0x00] = FN(k_alloc_kernel_memory),
    [0x80 + 0x01] = FN(k_free_kernel_memory),
    [0x80 + 0x02] = FN(k_init_timer),
    [0x80 + 0x03] = FN(k_get_timer),
    [0x80 + 0x04] = FN(k_enable_timer_irq),
    [0x80 + 0x05] = FN(k_disable_timer_irq),
    [0x80 + 0x06] = FN(k_restart_timer),
    [0x80 + 0x07] = FN(k_deliver_event),
    [0x80 + 0x08] = FN(k_open_event),
    [0x80 + 0x09] = FN(k_close_event),
    [0x80 + 0x0A] = FN(k_wait_event),
    [0x80 + 0x0B] = FN(k_test_event),
    [0x80 + 0x0C] = FN(k_enable_event),
    [0x80 + 0x0D] = FN(k_disable_event),
    [0x80 + 0x0E] = FN(k_open_thread),
    [0x80 + 0x0F] = FN(k_close_thread),
    [0x80 + 0x10] = FN(k_change_thread),
    [0x80 + 0x11] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0x80 + 0x12] = FN(k_init_pad2),
    [0x80 + 0x13] = FN(k_start_pad2),
    [0x80 + 0x14] = FN(k_stop_pad2),
    [0x80 + 0x15] = FN(k_pad_init2),
    [0x80 + 0x16] = FN(k_pad_dr),
    [0x80 + 0x17] = FN(k_return_from_exception),
    [0x80 + 0x18] = FN(k_reset_entry_int),
    [0x80 + 0x19] = FN(k_hook_entry_int),
    [0x80 + 0x1A] = FN(k_dummy_syserr), /* no function: named, loops as the console */
    [0x80 + 0x1B] = FN(k_dummy_syserr), /* no function: named, loops as the console */
    [0x80 + 0x1C] = FN(k_dummy_syserr), /* no function: named, loops as the console */
    [0x80 + 0x1D] = FN(k_dummy_syserr), /* no function: named, loops as the console */
    [0x80 + 0x1E] = FN(k_dummy_syserr), /* no function: named, loops as the console */
    [0x80 + 0x1F] = FN(k_dummy_syserr), /* no function: named, loops as the console */
    [0x80 + 0x20] = FN(k_undeliver_event),
    [0x80 + 0x21] = FN(k_dummy_syserr), /* no function: named, loops as the console */
    [0x80 + 0x22] = FN(k_dummy_syserr), /* no function: named, loops as the console */
    [0x80 + 0x23] = FN(k_dummy_syserr), /* no function: named, loops as the console */
    [0x80 + 0x24] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0x80 + 0x25] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0x80 + 0x26] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0x80 + 0x27] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0x80 + 0x28] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0x80 + 0x29] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0x80 + 0x2A] = FN(k_dummy_syserr), /* no function: named, loops as the console */
    [0x80 + 0x2B] = FN(k_dummy_syserr), /* no function: named, loops as the console */
    [0x80 + 0x2C] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0x80 + 0x2D] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0x80 + 0x2E] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0x80 + 0x2F] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0x80 + 0x30] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0x80 + 0x31] = FN(k_dummy_jump0), /* no function (jump to 0): named, loops */
    [0x80 + 0x32] = FN(k_open),
    [0x80 + 0x33] = FN(k_lseek),
    [0x80 + 0x34] = FN(k_read),
    [0x80 + 0x35] = FN(k_write),
    [0x80 + 0x36] = FN(k_close),
    [0x80 + 0x37] = FN(k_ioctl),
    [0x80 + 0x38] = FN(k_exit),
    [0x80 + 0x39] = FN(k_isatty),
    [0x80 + 0x3A] = FN(k_getc),
    [0x80 + 0x3B] = FN(k_putc),
    [0x80 + 0x3C] = FN(k_getchar),
    [0x80 + 0x3D] = FN(k_putchar),
    [0x80 + 0x3E] = FN(k_gets),
    [0x80 + 0x3F] = FN(k_puts),
    [0x80 + 0x40] = FN(k_cd),
    [0x80 + 0x41] = FN(k_format),
    [0x80 + 0x42] = FN(k_firstfile),
    [0x80 + 0x43] = FN(k_nextfile),
    [0x80 + 0x44] = FN(k_rename),
    [0x80 + 0x45] = FN(k_erase),
    [0x80 + 0x46] = FN(k_undelete),
    [0x80 + 0x47] = FN(k_add_drv),
    [0x80 + 0x48] = FN(k_del_drv),
    [0x80 + 0x49] = FN(k_print_devices),
    [0x80 + 0x4A] = FN(k_init_card2),
    [0x80 + 0x4B] = FN(k_start_card2),
    [0x80 + 0x4C] = FN(k_stop_card2),
    [0x80 + 0x4D] = FN(k_card_info),
    [0x80 + 0x4E] = FN(k_card_write),
    [0x80 + 0x4F] = FN(k_card_read),
    [0x80 + 0x50] = FN(k_new_card),
    [0x80 + 0x51] = FN(k_krom2raw),
    [0x80 + 0x52] = FN(k_dummy_syserr), /* no function: named, loops as the console */
    [0x80 + 0x53] = FN(k_krom2offset), /* Krom2Offset: no ROM fonts: -1 */
    [0x80 + 0x54] = FN(k_get_errno),
    [0x80 + 0x55] = FN(k_get_error),
    [0x80 + 0x56] = FN(k_get_c0_table),
    [0x80 + 0x57] = FN(k_get_b0_table),
    [0x80 + 0x58] = FN(k_card_chan), /* _card_chan: slot of the last card exchange */
    [0x80 + 0x59] = FN(k_testdevice),
    [0x80 + 0x5A] = FN(k_dummy_syserr), /* no function: named, loops as the console */
    [0x80 + 0x5B] = FN(k_change_clear_pad),
    [0x80 + 0x5C] = FN(k_card_status),
    [0x80 + 0x5D] = FN(k_card_wait),
    [0x80 + 0x5E] = NONE(b, 0x5E),
    [0x80 + 0x5F] = NONE(b, 0x5F),
    [0x80 + 0x60] = NONE(b, 0x60),
    [0x80 + 0x61] = NONE(b, 0x61),
    [0x80 + 0x62] = NONE(b, 0x62),
    [0x80 + 0x63] = NONE(b, 0x63),
    [0x80 + 0x64] = NONE(b, 0x64),
    [0x80 + 0x65] = NONE(b, 0x65),
    [0x80 + 0x66] = NONE(b, 0x66),
    [0x80 + 0x67] = NONE(b, 0x67),
    [0x80 + 0x68] = NONE(b, 0x68),
    [0x80 + 0x69] = NONE(b, 0x69),
    [0x80 + 0x6A] = NONE(b, 0x6A),
    [0x80 + 0x6B] = NONE(b, 0x6B),
    [0x80 + 0x6C] = NONE(b, 0x6C),
    [0x80 + 0x6D] = NONE(b, 0x6D),
    [0x80 + 0x6E] = NONE(b, 0x6E),
    [0x80 + 0x6F] = NONE(b, 0x6F),
    [0x80 + 0x70] = NONE(b, 0x70),
    [0x80 + 0x71] = NONE(b, 0x71),
    [0x80 + 0x72] = NONE(b, 0x72),
    [0x80 + 0x73] = NONE(b, 0x73),
    [0x80 + 0x74] = NONE(b, 0x74),
    [0x80 + 0x75] = NONE(b, 0x75),
    [0x80 + 0x76] = NONE(b, 0x76),
    [0x80 + 0x77] = NONE(b, 0x77),
    [0x80 + 0x78] = NONE(b, 0x78),
    [0x80 + 0x79] = NONE(b, 0x79),
    [0x80 + 0x7A] = NONE(b, 0x7A),
    [0x80 + 0x7B] = NONE(b, 0x7B),
    [0x80 + 0x7C] = NONE(b, 0x7C),
    [0x80 + 0x7D] = NONE(b, 0x7D),
    [0x80 + 0x7E] = NONE(b, 0x7E),
    [0x80 + 0x7F] = NONE(b, 0x7F),
    [0x80 + 0x80] = NONE(b, 0x80),
    [0x80 + 0x81] = NONE(b, 0x81),
    [0x80 + 0x82] = NONE(b, 0x82),
    [0x80 + 0x83] = NONE(b, 0x83),
    [0x80 + 0x84] = NONE(b, 0x84),
    [0x80 + 0x85] = NONE(b, 0x85),
    [0x80 + 0x86] = NONE(b, 0x86),
    [0x80 + 0x87] = NONE(b, 0x87),
    [0x80 + 0x88] = NONE(b, 0x88),
    [0x80 + 0x89] = NONE(b, 0x89),
    [0x80 + 0x8A] = NONE(b, 0x8A),
    [0x80 + 0x8B] = NONE(b, 0x8B),
    [0x80 + 0x8C] = NONE(b, 0x8C),
    [0x80 + 0x8D] = NONE(b, 0x8D),
    [0x80 + 0x8E] = NONE(b, 0x8E),
    [0x80 + 0x8F] = NONE(b, 0x8F),
    [0x80 + 0x90] = NONE(b, 0x90),
    [0x80 + 0x91] = NONE(b, 0x91),
    [0x80 + 0x92] = NONE(b, 0x92),
    [0x80 + 0x93] = NONE(b, 0x93),
    [0x80 + 0x94] = NONE(b, 0x94),
    [0x80 + 0x95] = NONE(b, 0x95),
    [0x80 + 0x96] = NONE(b, 0x96),
    [0x80 + 0x97] = NONE(b, 0x97),
    [0x80 + 0x98] = NONE(b, 0x98),
    [0x80 + 0x99] = NONE(b, 0x99),
    [0x80 + 0x9A] = NONE(b, 0x9A),
    [0x80 + 0x9B] = NONE(b, 0x9B),
    [0x80 + 0x9C] = NONE(b, 0x9C),
    [0x80 + 0x9D] = NONE(b, 0x9D),
    [0x80 + 0x9E] = NONE(b, 0x9E),
    [0x80 + 0x9F] = NONE(b, 0x9F),
    [0x80 + 0xA0] = NONE(b, 0xA0),
    [0x80 + 0xA1] = NONE(b, 0xA1),
    [0x80 + 0xA2] = NONE(b, 0xA2),
    [0x80 + 0xA3] = NONE(b, 0xA3),
    [0x80 + 0xA4] = NONE(b, 0xA4),
    [0x80 + 0xA5] = NONE(b, 0xA5),
    [0x80 + 0xA6] = NONE(b, 0xA6),
    [0x80 + 0xA7] = NONE(b, 0xA7),
    [0x80 + 0xA8] = NONE(b, 0xA8),
    [0x80 + 0xA9] = NONE(b, 0xA9),
    [0x80 + 0xAA] = NONE(b, 0xAA),
    [0x80 + 0xAB] = NONE(b, 0xAB),
    [0x80 + 0xAC] = NONE(b, 0xAC),
    [0x80 + 0xAD] = NONE(b, 0xAD),
    [0x80 + 0xAE] = NONE(b, 0xAE),
    [0x80 + 0xAF] = NONE(b, 0xAF),
    [0x80 + 0xB0] = NONE(b, 0xB0),
    [0x80 + 0xB1] = NONE(b, 0xB1),
    [0x80 + 0xB2] = NONE(b, 0xB2),
    [0x80 + 0xB3] = NONE(b, 0xB3),
    [0x80 + 0xB4] = NONE(b, 0xB4),
    [0x80 + 0xB5] = NONE(b, 0xB5),
    [0x80 + 0xB6] = NONE(b, 0xB6),
    [0x80 + 0xB7] = NONE(b, 0xB7),
    [0x80 + 0xB8] = NONE(b, 0xB8),
    [0x80 + 0xB9] = NONE(b, 0xB9),
    [0x80 + 0xBA] = NONE(b, 0xBA),
    [0x80 + 0xBB] = NONE(b, 0xBB),
    [0x80 + 0xBC] = NONE(b, 0xBC),
    [0x80 + 0xBD] = NONE(b, 0xBD),
    [0x80 + 0xBE] = NONE(b, 0xBE),
    [0x80 + 0xBF] = NONE(b, 0xBF),
    [0x80 + 0xC0] = NONE(b, 0xC0),
    [0x80 + 0xC1] = NONE(b, 0xC1),
    [0x80 + 0xC2] = NONE(b, 0xC2),
    [0x80 + 0xC3] = NONE(b, 0xC3),
    [0x80 + 0xC4] = NONE(b, 0xC4),
    [0x80 + 0xC5] = NONE(b, 0xC5),
    [0x80 + 0xC6] = NONE(b, 0xC6),
    [0x80 + 0xC7] = NONE(b, 0xC7),
    [0x80 + 0xC8] = NONE(b, 0xC8),
    [0x80 + 0xC9] = NONE(b, 0xC9),
    [0x80 + 0xCA] = NONE(b, 0xCA),
    [0x80 + 0xCB] = NONE(b, 0xCB),
    [0x80 + 0xCC] = NONE(b, 0xCC),
    [0x80 + 0xCD] = NONE(b, 0xCD),
    [0x80 + 0xCE] = NONE(b, 0xCE),
    [0x80 + 0xCF] = NONE(b, 0xCF),
    [0x80 + 0xD0] = NONE(b, 0xD0),
    [0x80 + 0xD1] = NONE(b, 0xD1),
    [0x80 + 0xD2] = NONE(b, 0xD2),
    [0x80 + 0xD3] = NONE(b, 0xD3),
    [0x80 + 0xD4] = NONE(b, 0xD4),
    [0x80 + 0xD5] = NONE(b, 0xD5),
    [0x80 + 0xD6] = NONE(b, 0xD6),
    [0x80 + 0xD7] = NONE(b, 0xD7),
    [0x80 + 0xD8] = NONE(b, 0xD8),
    [0x80 + 0xD9] = NONE(b, 0xD9),
    [0x80 + 0xDA] = NONE(b, 0xDA),
    [0x80 + 0xDB] = NONE(b, 0xDB),
    [0x80 + 0xDC] = NONE(b, 0xDC),
    [0x80 + 0xDD] = NONE(b, 0xDD),
    [0x80 + 0xDE] = NONE(b, 0xDE),
    [0x80 + 0xDF] = NONE(b, 0xDF),
    [0x80 + 0xE0] = NONE(b, 0xE0),
    [0x80 + 0xE1] = NONE(b, 0xE1),
    [0x80 + 0xE2] = NONE(b, 0xE2),
    [0x80 + 0xE3] = NONE(b, 0xE3),
    [0x80 + 0xE4] = NONE(b, 0xE4),
    [0x80 + 0xE5] = NONE(b, 0xE5),
    [0x80 + 0xE6] = NONE(b, 0xE6),
    [0x80 + 0xE7] = NONE(b, 0xE7),
    [0x80 + 0xE8] = NONE(b, 0xE8),
    [0x80 + 0xE9] = NONE(b, 0xE9),
    [0x80 + 0xEA] = NONE(b, 0xEA),
    [0x80 + 0xEB] = NONE(b, 0xEB),
    [0x80 + 0xEC] = NONE(b, 0xEC),
    [0x80 + 0xED] = NONE(b, 0xED),
    [0x80 + 0xEE] = NONE(b, 0xEE),
    [0x80 + 0xEF] = NONE(b, 0xEF),
    [0x80 + 0xF0] = NONE(b, 0xF0),
    [0x80 + 0xF1] = NONE(b, 0xF1),
    [0x80 + 0xF2] = NONE(b, 0xF2),
    [0x80 + 0xF3] = NONE(b, 0xF3),
    [0x80 + 0xF4] = NONE(b, 0xF4),
    [0x80 + 0xF5] = NONE(b, 0xF5),
    [0x80 + 0xF6] = NONE(b, 0xF6),
    [0x80 + 0xF7] = NONE(b, 0xF7),
    [0x80 + 0xF8] = NONE(b, 0xF8),
    [0x80 + 0xF9] = NONE(b, 0xF9),
    [0x80 + 0xFA] = NONE(b, 0xFA),
    [0x80 + 0xFB] = NONE(b, 0xFB),
    [0x80 + 0xFC] = NONE(b, 0xFC),
    [0x80 + 0xFD] = NONE(b, 0xFD),
    [0x80 + 0xFE] = NONE(b, 0xFE),
    [0x80 + 0xFF] = NONE(b, 0xFF),
};
