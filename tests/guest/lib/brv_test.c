/*
 * Runs a guest program and records its outcome both as mailbox words and as TTY text. Control
 * passes from brv_start, which zeroes the mailbox and fills its header, to main and then to
 * brv_exit, which does not return. Checks made in between keep their counters in the mailbox
 * itself, so it must be cleared before the first one.
 */
#include "brv_test.h"

#ifndef BRV_PROGRAM_NAME
#define BRV_PROGRAM_NAME "guest"
#endif

void brv_halt(void) __attribute__((noreturn));
void brv_start(uint32_t entry_sp, uint32_t entry_a0, uint32_t entry_a1) __attribute__((noreturn));

/* The mailbox is written through KSEG1, so its words reach RAM at once. */
#define MB ((volatile BrvMailbox*)(BRV_MAILBOX_ADDR | 0x20000000u))
#define TTY ((volatile uint8_t*)BRV_TTY_TX_ADDR)

void brv_tty_putc(char c) { *TTY = (uint8_t)c; }

void brv_tty_puts(const char* s) {
    while (*s) brv_tty_putc(*s++);
}

void brv_tty_hex(uint32_t v) {
    for (int shift = 28; shift >= 0; shift -= 4) brv_tty_putc("0123456789ABCDEF"[(v >> shift) & 15u]);
}

void brv_tty_dec(uint32_t v) {
    /* Ten digits hold the largest value, 4294967295. They come out lowest first and are printed
       backwards; the do loop makes 0 print as "0". */
    char buf[11];
    int n = 0;
    do {
        buf[n++] = (char)('0' + v % 10u);
        v /= 10u;
    } while (v);
    while (n) brv_tty_putc(buf[--n]);
}

void brv_result(uint32_t value) {
    uint32_t n = MB->result_count;
    /* Once the array is full, further values are dropped, but brv_check still counts and compares
       them. */
    if (n < BRV_MB_MAX_RESULTS) {
        MB->results[n] = value;
        MB->result_count = n + 1;
    }
}

void brv_check(uint32_t id, uint32_t got, uint32_t want) {
    MB->checks = MB->checks + 1;
    brv_result(got);
    if (got == want) return;
    if (MB->failures == 0) {
        MB->fail_id = id;
        MB->fail_got = got;
        MB->fail_want = want;
    }
    MB->failures = MB->failures + 1;
    brv_tty_puts("BRVT fail " BRV_PROGRAM_NAME " id=0x");
    brv_tty_hex(id);
    brv_tty_puts(" got=0x");
    brv_tty_hex(got);
    brv_tty_puts(" want=0x");
    brv_tty_hex(want);
    brv_tty_putc('\n');
}

void brv_exit(int code) {
    uint32_t exit_code = (uint32_t)code;
    /* A main that returns 0 after a failed check still exits with 1; a nonzero code is kept. */
    if (exit_code == 0 && MB->failures != 0) exit_code = 1;
    MB->exit_code = exit_code;
    brv_tty_puts("BRVT end " BRV_PROGRAM_NAME " exit=");
    brv_tty_dec(exit_code);
    brv_tty_puts(" checks=");
    brv_tty_dec(MB->checks);
    brv_tty_puts(" failures=");
    brv_tty_dec(MB->failures);
    brv_tty_putc('\n');
    MB->status = BRV_STATUS_DONE; /* last: a host may stop as soon as it sees it */
    brv_halt();
}

void brv_start(uint32_t entry_sp, uint32_t entry_a0, uint32_t entry_a1) {
    volatile uint32_t* w = (volatile uint32_t*)MB;
    for (uint32_t i = 0; i < BRV_MAILBOX_SIZE / 4; ++i) w[i] = 0;
    MB->fail_id = BRV_NO_FAILURE;
    MB->halt_pc = (uint32_t)(uintptr_t)&brv_halt;
    MB->entry_sp = entry_sp;
    MB->entry_a0 = entry_a0;
    MB->entry_a1 = entry_a1;
    MB->status = BRV_STATUS_RUNNING;
    MB->magic = BRV_MAGIC;
    brv_tty_puts("BRVT begin " BRV_PROGRAM_NAME "\n");
    brv_exit(main());
}
