/* Pad and memory card through the controller port, bare metal, polling
 * I_STAT for each acknowledge as the BIOS driver does (interrupts stay off).
 *
 * Pad 1 must be connected with Cross held (0xBFFF) and card 1 present;
 * slot 2 must be empty. Frame 1002 of card 1 counts the runs; from the
 * second run on, frame 1000 must hold the pattern the first run wrote. */
#include <stdint.h>

#include "brv_test.h"

#define SIO_DATA (*(volatile uint32_t*)0xBF801040)
#define SIO_STAT (*(volatile uint16_t*)0xBF801044)
#define SIO_CTRL (*(volatile uint16_t*)0xBF80104A)
#define I_STAT (*(volatile uint32_t*)0xBF801070)
#define T2_COUNT (*(volatile uint32_t*)0xBF801120)
#define T2_MODE (*(volatile uint32_t*)0xBF801124)

static uint8_t g_rx[160];
static uint8_t g_ack[160];

/* One byte: returns 1 when the device acknowledged it. */
static int xfer(uint8_t b, uint8_t* reply) {
    SIO_DATA = b;
    while ((SIO_STAT & 5) != 5) {
    }
    *reply = (uint8_t)SIO_DATA;
    for (int i = 0; i < 400; i++) {
        if (I_STAT & 0x80) {
            I_STAT = ~0x80u;
            SIO_CTRL = SIO_CTRL | 0x10;
            return 1;
        }
    }
    return 0;
}

static void exchange(int slot, const uint8_t* tx, int n) {
    SIO_CTRL = (uint16_t)(0x1003 | (slot ? 0x2000 : 0));
    for (int i = 0; i < n; i++) g_ack[i] = (uint8_t)xfer(tx[i], &g_rx[i]);
    SIO_CTRL = 0;
}

static uint32_t g_id = 0x100;

static void expect_bytes(const uint8_t* want, int n, int from) {
    for (int i = 0; i < n; i++) brv_check(g_id++, g_rx[from + i], want[i]);
}

static void expect_acks(int n) {
    uint32_t bits = 0;
    for (int i = 0; i < n; i++) bits |= (uint32_t)g_ack[i] << (i & 31);
    brv_check(g_id++, g_ack[n - 1], 0);
    uint32_t want = 0;
    for (int i = 0; i < n - 1 && i < 32; i++) want |= 1u << i;
    if (n - 1 < 32) brv_check(g_id++, bits & ((n < 32) ? ((1u << n) - 1) : 0xFFFFFFFFu), want);
}

static uint8_t g_tx[160];

static void card_read(uint16_t frame, uint8_t* data) {
    for (int i = 0; i < 140; i++) g_tx[i] = 0;
    g_tx[0] = 0x81;
    g_tx[1] = 0x52;
    g_tx[4] = (uint8_t)(frame >> 8);
    g_tx[5] = (uint8_t)frame;
    exchange(0, g_tx, 140);
    for (int i = 0; i < 128; i++) data[i] = g_rx[10 + i];
    uint8_t c = (uint8_t)(frame >> 8) ^ (uint8_t)frame;
    for (int i = 0; i < 128; i++) c ^= data[i];
    brv_check(g_id++, g_rx[138], c);
    brv_check(g_id++, g_rx[139], 'G');
    expect_acks(140);
}

static uint8_t card_write(uint16_t frame, const uint8_t* data, int spoil) {
    g_tx[0] = 0x81;
    g_tx[1] = 0x57;
    g_tx[2] = g_tx[3] = 0;
    g_tx[4] = (uint8_t)(frame >> 8);
    g_tx[5] = (uint8_t)frame;
    uint8_t c = g_tx[4] ^ g_tx[5];
    for (int i = 0; i < 128; i++) {
        g_tx[6 + i] = data[i];
        c ^= data[i];
    }
    g_tx[134] = (uint8_t)(c ^ spoil);
    g_tx[135] = g_tx[136] = g_tx[137] = 0;
    exchange(0, g_tx, 138);
    brv_check(g_id++, g_rx[135], 0x5C);
    brv_check(g_id++, g_rx[136], 0x5D);
    return g_rx[137];
}

int main(void) {
    SIO_CTRL = 0x40; /* reset the port */
    SIO_CTRL = 0;
    I_STAT = 0;

    /* Digital poll, Cross held. */
    static const uint8_t poll5[5] = {0x01, 0x42, 0, 0, 0};
    static const uint8_t want_poll[5] = {0xFF, 0x41, 0x5A, 0xFF, 0xBF};
    exchange(0, poll5, 5);
    expect_bytes(want_poll, 5, 0);
    expect_acks(5);

    /* Into analog mode through configuration mode, locked. */
    static const uint8_t enter[5] = {0x01, 0x43, 0x00, 0x01, 0x00};
    static const uint8_t set_mode[9] = {0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0};
    static const uint8_t leave[9] = {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0};
    static const uint8_t poll9[9] = {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0};
    static const uint8_t want_cfg[9] = {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0};
    static const uint8_t want_analog[9] = {0xFF, 0x73, 0x5A, 0xFF, 0xBF, 0x80, 0x80, 0x80, 0x80};
    exchange(0, enter, 5);
    expect_bytes(want_poll, 5, 0);
    exchange(0, set_mode, 9);
    expect_bytes(want_cfg, 9, 0);
    exchange(0, leave, 9);
    expect_bytes(want_cfg, 9, 0);
    exchange(0, poll9, 9);
    expect_bytes(want_analog, 9, 0);
    expect_acks(9);

    /* Card 1: identification. */
    static const uint8_t getid[8] = {0x81, 0x53, 0, 0, 0, 0, 0, 0};
    static const uint8_t want_id[8] = {0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80};
    exchange(0, getid, 8);
    expect_bytes(want_id, 8, 0);
    expect_acks(8);

    /* Frame 0: the directory header of a formatted card. */
    static uint8_t frame[128];
    card_read(0, frame);
    brv_check(g_id++, frame[0], 'M');
    brv_check(g_id++, frame[1], 'C');
    brv_check(g_id++, frame[127], 0x0E);

    /* The run counter and the pattern. */
    static uint8_t pattern[128], counter[128], before[128];
    for (int i = 0; i < 128; i++) pattern[i] = (uint8_t)(i * 5 + 0x21);
    card_read(1002, counter);
    const uint32_t runs = counter[0] == 0xFF ? 0 : counter[0];
    card_read(1000, frame);
    uint32_t same = 1, blank = 1;
    for (int i = 0; i < 128; i++) {
        if (frame[i] != pattern[i]) same = 0;
        if (frame[i] != 0xFF) blank = 0;
    }
    brv_check(g_id++, runs ? same : blank, 1);
    brv_result(runs);

    brv_check(g_id++, card_write(1000, pattern, 0), 'G');
    card_read(1000, frame);
    for (int i = 0; i < 128; i++) brv_check(g_id++, frame[i], pattern[i]);
    for (int i = 0; i < 128; i++) counter[i] = 0;
    counter[0] = (uint8_t)(runs + 1);
    brv_check(g_id++, card_write(1002, counter, 0), 'G');

    /* A frame with a bad checksum is refused and leaves the frame as it was. */
    card_read(1001, before);
    brv_check(g_id++, card_write(1001, pattern, 0x55), 'N');
    card_read(1001, frame);
    for (int i = 0; i < 128; i++) brv_check(g_id++, frame[i], before[i]);

    /* Slot 2 is empty: its 0x81 is not acknowledged. */
    static const uint8_t probe[3] = {0x81, 0x52, 0x00};
    exchange(1, probe, 3);
    brv_check(g_id++, g_rx[0], 0xFF);
    brv_check(g_id++, g_ack[0], 0);

    /* The acknowledge comes 1,258 cycles after the byte is written. */
    T2_MODE = 0; /* system clock, free running */
    SIO_CTRL = 0x1003;
    const uint32_t t0 = T2_COUNT;
    SIO_DATA = 0x01;
    uint32_t t1 = t0;
    for (int i = 0; i < 2000; i++) {
        if (I_STAT & 0x80) {
            t1 = T2_COUNT;
            break;
        }
    }
    SIO_CTRL = 0;
    I_STAT = ~0x80u;
    const uint32_t dt = (t1 - t0) & 0xFFFF;
    brv_result(dt);
    brv_check(g_id++, dt >= 1258 && dt < 1258 + 200, 1);
    return 0;
}
