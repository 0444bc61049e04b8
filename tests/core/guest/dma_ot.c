/* Ordering tables by DMA: clears an 8-entry table with channel 6, links a
 * few GP0 packets into it, sends it to the GPU with channel 2 in
 * linked-list mode while polling CHCR bit 24, and sends one more packet as
 * a block transfer. Checks the table words, MADR after the walk, DICR's
 * channel-2 flag and master flag, and I_STAT bit 3. Then waits for up to
 * three vertical blanks (when the machine has them) so that a picture
 * taken at the 2nd shows the primitives: a blue 100 x 60 rectangle at
 * (10, 10), a red triangle over it at (40, 40)-(140, 40)-(40, 140), and a
 * green 40 x 20 rectangle at (200, 150) from the block transfer. */
#include "brv_test.h"

#define REG(a) (*(volatile uint32_t*)(a))
#define GP0 REG(0xBF801810u)
#define GP1 REG(0xBF801814u)
#define I_STAT REG(0xBF801070u)
#define MADR(c) REG(0xBF801080u + 16u * (c))
#define BCR(c) REG(0xBF801084u + 16u * (c))
#define CHCR(c) REG(0xBF801088u + 16u * (c))
#define DPCR REG(0xBF8010F0u)
#define DICR REG(0xBF8010F4u)

#define OT_LEN 8
static uint32_t ot[OT_LEN];
static uint32_t rect[4];  /* tag + fill-rectangle packet (3 words) */
static uint32_t tri[5];   /* tag + flat triangle (4 words) */
static uint32_t block[3]; /* monochrome rectangle (3 words), sent as a block */

static uint32_t xy(uint32_t x, uint32_t y) { return (y << 16) | x; }
static uint32_t phys24(const void* p) { return (uint32_t)p & 0xFFFFFFu; }

/* Puts a packet of n words at the head of entry k. */
static void link(uint32_t* pkt, uint32_t n, int k) {
    pkt[0] = (n << 24) | (ot[k] & 0xFFFFFFu);
    ot[k] = (ot[k] & 0xFF000000u) | phys24(pkt);
}

/* Starts channel c: every store the compiler holds back reaches RAM first. */
static void start(int c, uint32_t chcr) {
    __asm__ volatile("" ::: "memory");
    CHCR(c) = chcr;
}

static uint32_t wait_idle(int c) {
    uint32_t polls = 0;
    while ((CHCR(c) & (1u << 24)) && polls < 1000000u) ++polls;
    __asm__ volatile("" ::: "memory"); /* RAM changed under the compiler */
    return polls;
}

int main(void) {
    GP1 = 0x00000000u;                           /* reset */
    GP1 = 0x03000000u;                           /* display on */
    GP1 = 0x04000002u;                           /* DMA direction: CPU to GP0 */
    GP1 = 0x05000000u;                           /* display area (0, 0) */
    GP1 = 0x06000000u | (0xC60u << 12) | 0x260u; /* horizontal range */
    GP1 = 0x07000000u | (256u << 10) | 16u;      /* vertical range */
    GP1 = 0x08000001u;                           /* 320 x 240 */
    GP0 = 0xE3000000u;                           /* draw area 0,0..319,239 */
    GP0 = 0xE4000000u | (239u << 10) | 319u;
    GP0 = 0xE5000000u;

    DPCR |= 0x08000800u;               /* channels 2 and 6 on */
    DICR = (1u << 23) | (1u << 18);    /* channel 2 flags raise line 3 */
    I_STAT = ~8u;

    /* Clear the table: ot[7] is the head, each entry links to the one
     * below it, ot[0] ends the list. */
    MADR(6) = (uint32_t)&ot[OT_LEN - 1];
    BCR(6) = OT_LEN;
    start(6, 0x11000002u);
    wait_idle(6);
    uint32_t ok = 1;
    for (int i = 1; i < OT_LEN; i++) ok &= ot[i] == phys24(&ot[i - 1]);
    brv_check(1, ok, 1);
    brv_check(2, ot[0], 0xFFFFFFu);
    brv_check(3, MADR(6), (uint32_t)&ot[OT_LEN - 1]);

    /* Entry 5 is sent before entry 2: the triangle lands on the rectangle. */
    rect[1] = 0x02C04010u; /* fill, blue */
    rect[2] = xy(10, 10);
    rect[3] = xy(100, 60);
    link(rect, 3, 5);
    tri[1] = 0x200000F8u; /* flat triangle, red */
    tri[2] = xy(40, 40);
    tri[3] = xy(140, 40);
    tri[4] = xy(40, 140);
    link(tri, 4, 2);

    MADR(2) = (uint32_t)&ot[OT_LEN - 1];
    BCR(2) = 0;
    start(2, 0x01000401u);
    const uint32_t polls = wait_idle(2);
    brv_check(4, polls != 0, 1);       /* the walk takes time */
    brv_check(5, CHCR(2) >> 24, 0);
    brv_check(6, MADR(2), 0xFFFFFFu);  /* the end marker */
    brv_check(7, (DICR >> 24) & 0x84u, 0x84u);
    brv_check(8, I_STAT & 8u, 8u);
    brv_check(9, ot[5], phys24(rect)); /* the walk leaves the table alone */
    brv_check(10, rect[0], (3u << 24) | phys24(&ot[4]));

    /* Acknowledge both, then a block transfer of one packet. */
    DICR = (1u << 23) | (1u << 18) | (1u << 26);
    I_STAT = ~8u;
    brv_check(11, DICR >> 24, 0);
    block[0] = 0x6000F800u; /* green rectangle, variable size */
    block[1] = xy(200, 150);
    block[2] = xy(40, 20);
    MADR(2) = (uint32_t)block;
    BCR(2) = (1u << 16) | 3u;
    start(2, 0x01000201u);
    wait_idle(2);
    brv_check(12, MADR(2), phys24(block + 3) & 0x1FFFFCu);
    brv_check(13, I_STAT & 8u, 8u);

    /* Show the picture for a while (a bounded wait: there may be no
     * vertical blank without the interrupt controller). */
    I_STAT = ~1u;
    for (int frame = 0; frame < 3; frame++) {
        uint32_t n = 0;
        while (!(I_STAT & 1u) && n < 300000u) ++n;
        if (!(I_STAT & 1u)) break;
        I_STAT = ~1u;
    }
    return 0;
}
