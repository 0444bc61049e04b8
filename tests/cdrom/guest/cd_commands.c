/* The CD-ROM controller from a bare-metal program that polls its ports:
 * Getstat, GetID, Setmode (double speed), Setloc, SeekL, ReadN of 32
 * sectors of PAT.BIN (at sector 1000, bytes from pat_byte below) through
 * the data port, with the INT1 spacing measured on root counter 2 at the
 * system clock / 8, then 4 more sectors through DMA channel 3, and Pause. */
#include "cd_poll.h"

#define T2_VALUE (*(volatile uint32_t*)0xBF801120u)
#define T2_MODE (*(volatile uint32_t*)0xBF801124u)
#define D3_MADR (*(volatile uint32_t*)0xBF8010B0u)
#define D3_BCR (*(volatile uint32_t*)0xBF8010B4u)
#define D3_CHCR (*(volatile uint32_t*)0xBF8010B8u)
#define DPCR (*(volatile uint32_t*)0xBF8010F0u)

static uint32_t dma_buf[512];

enum { kSectors = 32, kTicksPerSector = 225792 / 8, kSlackTicks = 64 };

static uint8_t pat_byte(uint32_t i) { return (uint8_t)((i * 31u) ^ (i >> 8) ^ (i >> 16)); }

int main(void) {
    simple(1, 0x01, 0, 0);
    brv_check(2, resp[0], 0x02);

    simple(3, 0x1A, 0, 0);
    brv_check(4, wait_int(), 2);
    read_response();
    ack();
    brv_check(5, (uint32_t)resp_n, 8);
    brv_check(6, (uint32_t)resp[0] | resp[1] << 8 | resp[2] << 16 | (uint32_t)resp[3] << 24, 0x00200002u);
    brv_check(7, (uint32_t)resp[4] | resp[5] << 8 | resp[6] << 16 | (uint32_t)resp[7] << 24, 0x41454353u);

    const uint8_t mode = 0x80;
    simple(8, 0x0E, &mode, 1);
    const uint8_t loc[3] = {0x00, 0x15, 0x25}; /* sector 1000 */
    simple(9, 0x02, loc, 3);
    simple(10, 0x15, 0, 0);
    brv_check(11, wait_int(), 2);
    read_response();
    ack();

    T2_MODE = 0x0200; /* system clock / 8, free running */
    simple(12, 0x06, 0, 0);
    uint32_t bad_bytes = 0, bad_spacing = 0, missing = 0, prev = 0;
    for (int s = 0; s < kSectors; s++) {
        if (wait_int() != 1) {
            missing++;
            break;
        }
        const uint32_t t = T2_VALUE & 0xFFFF;
        if (s > 0) {
            const uint32_t d = (t - prev) & 0xFFFF;
            if (d + kSlackTicks < kTicksPerSector || d > kTicksPerSector + kSlackTicks) bad_spacing++;
            if (s == 1) brv_result(d);
        }
        prev = t;
        ack();
        CD_REG(0) = 0;
        CD_REG(3) = 0x80;
        const uint32_t base = (uint32_t)s * 2048u;
        for (uint32_t i = 0; i < 2048; i++)
            if (CD_REG(2) != pat_byte(base + i)) bad_bytes++;
        CD_REG(3) = 0x00;
    }
    brv_check(13, missing, 0);
    brv_check(14, bad_bytes, 0);
    brv_check(15, bad_spacing, 0);

    /* The next sectors through DMA channel 3 (512 words each). */
    const uint8_t loc2[3] = {0x00, 0x15, 0x57}; /* sector 1032 */
    simple(19, 0x02, loc2, 3);
    simple(20, 0x06, 0, 0);
    DPCR |= 0x8000u;
    uint32_t dma_bad = 0, dma_missing = 0, dma_stuck = 0;
    for (int s = 0; s < 4; s++) {
        if (wait_int() != 1) {
            dma_missing++;
            break;
        }
        ack();
        CD_REG(0) = 0;
        CD_REG(3) = 0x80;
        D3_MADR = (uint32_t)dma_buf & 0x1FFFFFu;
        D3_BCR = 512;
        D3_CHCR = 0x11000000u;
        uint32_t n = 0;
        while ((D3_CHCR & 0x01000000u) && n < 1000000u) n++;
        if (n >= 1000000u) dma_stuck++;
        CD_REG(3) = 0x00;
        const volatile uint8_t* b = (const volatile uint8_t*)((uint32_t)dma_buf | 0xA0000000u);
        const uint32_t base = (32u + (uint32_t)s) * 2048u;
        for (uint32_t i = 0; i < 2048; i++)
            if (b[i] != pat_byte(base + i)) dma_bad++;
    }
    brv_check(21, dma_missing, 0);
    brv_check(22, dma_stuck, 0);
    brv_check(23, dma_bad, 0);

    simple(16, 0x09, 0, 0);
    brv_check(17, wait_int(), 2);
    read_response();
    ack();
    brv_check(18, resp[0] & 0x20, 0);
    return 0;
}
