/* The movie decoder from the guest's side: SET_QUANT through the data
 * register, SET_SCALE by DMA channel 0, then a decode of two 15-bit
 * macroblocks twice: once through the data register (pixels read back
 * from it) and once by DMA channels 0 and 1. The status word's busy, full
 * and empty bits are checked at each phase, and the CRC-32 of the pixels
 * must equal the reference decoder's. */
#include "brv_test.h"
#include "mdec_decode_data.h"

#define REG(a) (*(volatile uint32_t*)(a))
#define MDEC_DATA REG(0xBF801820u)
#define MDEC_CTRL REG(0xBF801824u)
#define MADR(c) REG(0xBF801080u + 16u * (c))
#define BCR(c) REG(0xBF801084u + 16u * (c))
#define CHCR(c) REG(0xBF801088u + 16u * (c))
#define DPCR REG(0xBF8010F0u)

#define EMPTY_FULL_BUSY(s) ((s) >> 29)

static uint32_t pixels[PIXEL_WORDS];

static uint32_t crc32(const uint32_t* w, uint32_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < n; i++) {
        for (int b = 0; b < 4; b++) {
            c ^= (w[i] >> (8 * b)) & 0xFFu;
            for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
    }
    return ~c;
}

static void dma_run(int c, const void* addr, uint32_t words, uint32_t chcr) {
    __asm__ volatile("" ::: "memory");
    MADR(c) = (uint32_t)addr & 0xFFFFFFu;
    BCR(c) = (words << 16) | 1u; /* words blocks of one word */
    CHCR(c) = chcr;
    uint32_t polls = 0;
    while ((CHCR(c) & (1u << 24)) && polls < 1000000u) ++polls;
    __asm__ volatile("" ::: "memory");
}

int main(void) {
    uint32_t id = 1;
    MDEC_CTRL = 0x80000000u; /* reset */
    MDEC_CTRL = 0x60000000u; /* DMA requests on */
    DPCR |= 0x88u;           /* channels 0 and 1 enabled */
    brv_check(id++, EMPTY_FULL_BUSY(MDEC_CTRL), 0x4u);

    /* SET_QUANT by the data register. */
    MDEC_DATA = quant_cmd[0];
    brv_check(id++, EMPTY_FULL_BUSY(MDEC_CTRL), 0x5u);
    brv_check(id++, MDEC_CTRL & 0xFFFFu, 31u);
    for (uint32_t i = 1; i < sizeof quant_cmd / 4; i++) MDEC_DATA = quant_cmd[i];
    brv_check(id++, EMPTY_FULL_BUSY(MDEC_CTRL), 0x4u);

    /* SET_SCALE by DMA channel 0, command word included. */
    dma_run(0, scale_cmd, sizeof scale_cmd / 4, 0x01000201u);
    brv_check(id++, EMPTY_FULL_BUSY(MDEC_CTRL), 0x4u);

    /* Decode through the data register. */
    const uint32_t n = sizeof decode_cmd / 4;
    MDEC_DATA = decode_cmd[0];
    brv_check(id++, EMPTY_FULL_BUSY(MDEC_CTRL), 0x5u);
    brv_check(id++, MDEC_CTRL & 0xFFFFu, n - 2u);
    for (uint32_t i = 1; i < n; i++) MDEC_DATA = decode_cmd[i];
    brv_check(id++, EMPTY_FULL_BUSY(MDEC_CTRL), 0x2u); /* output pending: full, not empty */
    brv_check(id++, (MDEC_CTRL >> 27) & 1u, 1u);       /* data-out request */
    for (uint32_t i = 0; i < PIXEL_WORDS; i++) pixels[i] = MDEC_DATA;
    brv_check(id++, EMPTY_FULL_BUSY(MDEC_CTRL), 0x4u);
    brv_check(id++, crc32(pixels, PIXEL_WORDS), PIXEL_CRC);

    /* The same decode by DMA: in on channel 0, out on channel 1. */
    for (uint32_t i = 0; i < PIXEL_WORDS; i++) pixels[i] = 0;
    dma_run(0, decode_cmd, n, 0x01000201u);
    brv_check(id++, EMPTY_FULL_BUSY(MDEC_CTRL), 0x2u);
    dma_run(1, pixels, PIXEL_WORDS, 0x01000200u);
    brv_check(id++, EMPTY_FULL_BUSY(MDEC_CTRL), 0x4u);
    brv_check(id++, crc32(pixels, PIXEL_WORDS), PIXEL_CRC);
    brv_check(id++, MDEC_DATA, 0u); /* nothing left: an underflow reads 0 */
    return 0;
}
