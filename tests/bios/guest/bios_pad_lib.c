/* A pad library's start-up as the Net Yaroze library makes it, and what it
 * reads to decide that a pad is connected: the kernel's pad service
 * started with InitPAD(buf1, 34, buf2, 34), StartPAD and
 * ChangeClearPAD(0), the card service beside it (InitCARD(1), StartCARD,
 * _bu_init), then the program's own waits for vertical blanks. Each
 * buffer, written at every vertical blank: +0 status (0x00 a pad answered,
 * 0xFF none), +1 the pad's ID (high nibble the type, 4 for a digital pad;
 * low nibble the number of data halfwords, 1), +2 and +3 the buttons, low
 * byte first. Run with a digital pad in port 1 (buttons 0xFFBE: X and
 * right held) and none in port 2. */
#include "brv_test.h"

int p_init_pad(volatile uint8_t*, uint32_t, volatile uint8_t*, uint32_t);
int p_start_pad(void);
void p_change_clear_pad(uint32_t);
void p_init_card(uint32_t);
int p_start_card(void);
void p_bu_init(void);
int p_printf(const char*, ...);

#define T1_COUNT (*(volatile uint32_t*)0xBF801110u)
#define T1_MODE (*(volatile uint32_t*)0xBF801114u)

static volatile uint8_t buf1[34], buf2[34];

/* n frames of about 263 lines each, counted on timer 1. */
static void wait_frames(uint32_t n) {
    uint32_t lines = 0, last = T1_COUNT & 0xFFFFu;
    for (uint32_t spin = 0; lines < n * 263u && spin < 0x4000000u; spin++) {
        const uint32_t t = T1_COUNT & 0xFFFFu;
        lines += (t - last) & 0xFFFFu;
        last = t;
    }
}

static void report(const char* what, volatile uint8_t* b) {
    p_printf("%s: status %x id %x data %x %x\n", what, (int)b[0], (int)b[1], (int)b[2], (int)b[3]);
}

int main(void) {
    T1_MODE = 0x100; /* lines */
    p_init_pad(buf1, sizeof buf1, buf2, sizeof buf2);
    p_start_pad();
    p_change_clear_pad(0);
    p_init_card(1);
    p_start_card();
    p_bu_init();
    wait_frames(4);
    report("port 1", buf1);
    report("port 2", buf2);
    /* Port 1: connected, a digital pad, one data halfword, X and right. */
    brv_check(1, buf1[0], 0x00);
    brv_check(2, buf1[1] >> 4, 4);
    brv_check(3, buf1[1] & 15u, 1);
    brv_check(4, buf1[2] | (uint32_t)buf1[3] << 8, 0xFFBEu);
    /* Port 2: removed. */
    brv_check(5, buf2[0], 0xFF);
    /* Each vertical blank writes again: a status byte set here is back. */
    buf1[0] = 0x55;
    buf2[0] = 0x55;
    wait_frames(3);
    brv_check(6, buf1[0], 0x00);
    brv_check(7, buf2[0], 0xFF);
    p_printf("pad_lib: %s\n", buf1[0] == 0 ? "PAD PORT-1 CONNECTED" : "PAD PORT-1 REMOVED");
    return 0;
}
