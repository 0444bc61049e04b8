/* The SPU from a bare-metal program: one looping ADPCM block holding one
 * 28-sample period of a sine goes to sound RAM through the data FIFO (at
 * 0x1000) and through DMA channel 4 (at 0x1010); voice 0 plays the FIFO
 * copy at pitch 0x1000 (44,100 samples a second, so 1,575 Hz) with the
 * envelope words below, keyed off after kHoldBlanks vertical blanks and
 * left kQuietBlanks blanks to release. Meanwhile IRQ 9 is set on the
 * block: each arrival is timed on root counter 2 (system clock / 8) and
 * re-armed, so the k-th one comes 28 * k * 768 cycles after key-on. The
 * second pass plays the DMA copy with reverb on. */
#include "brv_test.h"

#define SPU(o) (*(volatile uint16_t*)(0xBF801C00u + (o)))
#define I_STAT (*(volatile uint32_t*)0xBF801070u)
#define T2_VALUE (*(volatile uint32_t*)0xBF801120u)
#define T2_MODE (*(volatile uint32_t*)0xBF801124u)
#define D4_MADR (*(volatile uint32_t*)0xBF8010C0u)
#define D4_BCR (*(volatile uint32_t*)0xBF8010C4u)
#define D4_CHCR (*(volatile uint32_t*)0xBF8010C8u)
#define DPCR (*(volatile uint32_t*)0xBF8010F0u)

enum {
    kHoldBlanks = 8,
    kQuietBlanks = 6,
    kTailBlanks = 12,
    kBlockAddr = 0x1000,
    kDmaAddr = 0x1010,
    kIrqs = 5,
    kTicksPerBlock = 28 * 768 / 8,
    kSlackTicks = 2 * 768 / 8 + 32, /* two frames and the polling loop */
};

/* Attack linear at the fastest rate; exponential decay shift 10 to sustain
 * level 7 (0x4000); sustain decreasing at rate 0x7F (still); linear
 * release shift 10. */
#define ADSR_LO 0x00A7u
#define ADSR_HI 0x5FCAu

/* 4-bit samples of round(7 * sin(2 pi i / 28)), shift 0, filter 0. */
static const int8_t kSine[28] = {0,  2,  3,  4,  5,  6,  7,  7,  7,  6,  5,  4,  3,  2,
                                 0, -2, -3, -4, -5, -6, -7, -7, -7, -6, -5, -4, -3, -2};
static uint32_t block_words[4];

static void make_block(uint8_t* b) {
    b[0] = 0x00;
    b[1] = 0x07; /* loop start, repeat, end: the block loops on itself */
    for (int i = 0; i < 14; i++)
        b[2 + i] = (uint8_t)((kSine[2 * i] & 15) | (kSine[2 * i + 1] & 15) << 4);
}

/* Without a display there are no vertical blanks: the first wait that
 * sees none gives up, and so do all later ones. */
static int no_blanks;

static void wait_blanks(int n) {
    for (int i = 0; i < n && !no_blanks; i++) {
        I_STAT = ~1u;
        uint32_t spin = 0;
        while (!(I_STAT & 1u) && spin < 400000u) spin++;
        if (!(I_STAT & 1u)) no_blanks = 1;
    }
}

static void play(uint16_t addr, int reverb) {
    SPU(0x06) = addr / 8;
    SPU(0x0E) = addr / 8;
    SPU(0x198) = reverb ? 1 : 0;
    SPU(0x19A) = 0;
    SPU(0x188) = 1;
}

/* A small room: the usual register set, work area at the top of sound RAM. */
static const uint16_t kReverb[32] = {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80,
                                     0x5800, 0x5300, 0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF,
                                     0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
                                     0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};

int main(void) {
    uint8_t block[16];
    make_block(block);
    SPU(0x1AA) = 0xC000; /* on, unmuted, transfers stopped */
    SPU(0x1AC) = 0x0004;
    SPU(0x180) = 0x3FFF;
    SPU(0x182) = 0x3FFF;
    SPU(0x184) = 0;
    SPU(0x186) = 0;

    /* The FIFO copy, read back through the same port. */
    SPU(0x1A6) = kBlockAddr / 8;
    for (int i = 0; i < 16; i += 2) SPU(0x1A8) = (uint16_t)(block[i] | block[i + 1] << 8);
    SPU(0x1AA) = 0xC010;
    SPU(0x1AA) = 0xC000;

    /* The DMA copy: 4 words in one block. */
    memcpy(block_words, block, 16);
    SPU(0x1A6) = kDmaAddr / 8;
    SPU(0x1AA) = 0xC020;
    DPCR |= 0x80000u;
    D4_MADR = (uint32_t)block_words & 0x1FFFFFu;
    D4_BCR = 0x00010004u;
    D4_CHCR = 0x01000201u;
    uint32_t n = 0;
    while ((D4_CHCR & 0x01000000u) && n < 1000000u) n++;
    brv_check(1, n < 1000000u, 1);
    SPU(0x1AA) = 0xC000;

    SPU(0x00) = 0x3FFF;
    SPU(0x02) = 0x3FFF;
    SPU(0x04) = 0x1000;
    SPU(0x08) = ADSR_LO;
    SPU(0x0A) = ADSR_HI;
    brv_check(2, SPU(0x04), 0x1000);
    brv_check(3, SPU(0x08) | (uint32_t)SPU(0x0A) << 16, ADSR_LO | ADSR_HI << 16);

    /* First pass, dry, with IRQ 9 on the block. */
    wait_blanks(1);
    SPU(0x1A4) = kBlockAddr / 8;
    SPU(0x1AA) = 0xC040;
    I_STAT = ~0x200u;
    T2_MODE = 0x0200;
    const uint32_t t0 = T2_VALUE & 0xFFFF;
    play(kBlockAddr, 0);
    uint32_t late = 0, missing = 0;
    for (uint32_t k = 0; k < kIrqs; k++) {
        uint32_t spin = 0;
        while (!(I_STAT & 0x200u) && spin < 400000u) spin++;
        const uint32_t dt = ((T2_VALUE & 0xFFFF) - t0) & 0xFFFF;
        if (spin >= 400000u) {
            missing++;
            break;
        }
        I_STAT = ~0x200u;
        SPU(0x1AA) = 0xC000;
        SPU(0x1AA) = 0xC040;
        const uint32_t want = k * kTicksPerBlock;
        if (dt + kSlackTicks < want || dt > want + kSlackTicks) late++;
        brv_result(dt);
    }
    SPU(0x1AA) = 0xC000;
    brv_check(4, missing, 0);
    brv_check(5, late, 0);
    wait_blanks(kHoldBlanks);
    SPU(0x18C) = 1;
    wait_blanks(kQuietBlanks);
    brv_check(6, SPU(0x0C), 0); /* the envelope has run out */

    /* Second pass from the DMA copy, into a reverb room. */
    SPU(0x1A2) = (0x80000u - 0x26C0u) / 8;
    for (int i = 0; i < 32; i++) SPU(0x1C0 + 2 * i) = kReverb[i];
    SPU(0x184) = 0x3000;
    SPU(0x186) = 0x3000;
    SPU(0x1AA) = 0xC080;
    wait_blanks(1);
    play(kDmaAddr, 1);
    wait_blanks(kHoldBlanks);
    SPU(0x18C) = 1;
    wait_blanks(kTailBlanks);
    brv_check(7, no_blanks, 0);
    return 0;
}
