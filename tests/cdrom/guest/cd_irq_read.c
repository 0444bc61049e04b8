/* Sectors read the way the free SDKs' CD libraries read them: the drive's
 * interrupt served by the program's own element on the kernel's priority-0
 * chain (after A(72h) CdRemove), each sector taken inside the interrupt by
 * DMAs the element waits for, the next command written from there too. The
 * file BETA.DAT (37 sectors at sector 1000, the pattern of cd_iso_files)
 * is read three times and checked byte for byte:
 *   - 2048-byte sectors at double speed, one DMA a sector, Pause written
 *     by the element after the last one;
 *   - 2340-byte sectors, DMAs of 3 and 97 words, every header checked;
 *   - 8 sectors, Pause, then a ReadN with no Setloc: the next 8 follow. */
#include "../../bios/guest/sdk_guest.h"

#define CD_REG(n) (*(volatile uint8_t*)(0xBF801800u + (n)))
#define D3_MADR (*(volatile uint32_t*)0xBF8010B0u)
#define D3_BCR (*(volatile uint32_t*)0xBF8010B4u)
#define D3_CHCR (*(volatile uint32_t*)0xBF8010B8u)
#define DPCR (*(volatile uint32_t*)0xBF8010F0u)

#define FILE_LBA 1000u
#define FILE_SECTORS 37u
#define WAIT 40000000u

static uint8_t pat(uint32_t key, uint32_t i) {
    const uint32_t v = i * 0x9E3779B1u + key * 0x7F4A7C15u;
    return (uint8_t)((v >> 24) ^ (i >> 11));
}

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10u) << 4 | (v % 10u)); }

/* ---- the element ------------------------------------------------------------ */

static volatile uint32_t answers, data_answers, dma_stuck, pause_after;
static volatile uint8_t last_type, last_stat;
static volatile uint32_t sectors_left, sector_bytes, chunked;
static volatile uint32_t dst;

static void dma(uint32_t to, uint32_t words) {
    D3_MADR = to & 0x1FFFFCu;
    D3_BCR = 0x10000u | words;
    D3_CHCR = 0x11000000u;
    uint32_t n = 0;
    while ((D3_CHCR & 0x01000000u) && ++n < 4000000u) {
    }
    if (n >= 4000000u) dma_stuck++;
}

static uint32_t cd_element(void) {
    if (!(I_STAT & I_MASK & 4u)) return 0;
    CD_REG(0) = 1;
    const uint8_t f = CD_REG(3) & 7;
    CD_REG(0) = 0;
    uint8_t stat = 0;
    if (CD_REG(0) & 0x20) stat = CD_REG(1);
    while (CD_REG(0) & 0x20) (void)CD_REG(1);
    CD_REG(0) = 1;
    CD_REG(3) = 0x1F;
    CD_REG(0) = 0;
    I_STAT = ~4u;
    if (f == 1 && sectors_left) {
        CD_REG(3) = 0x00;
        CD_REG(3) = 0x80;
        if (chunked) {
            dma(dst, 3);
            for (uint32_t done = 3; done < 585u; done += 97u) dma(dst + done * 4u, 97);
        } else {
            dma(dst, sector_bytes / 4u);
        }
        CD_REG(3) = 0x00;
        dst += sector_bytes;
        data_answers++;
        if (--sectors_left == 0 && pause_after) CD_REG(1) = 0x09;
        return 0;
    }
    last_type = f;
    last_stat = stat;
    answers++;
    return 0;
}

static Elem element = {0, 0, (void*)cd_element, 0};

/* ---- commands from the program ------------------------------------------------ */

/* Writes a command with interrupts held off; waits for the element to see
 * `count` more answers other than data; the last answer's type. */
static uint8_t send(uint8_t cmd, const uint8_t* p, int n, uint32_t count) {
    const uint32_t before = answers;
    I_MASK &= ~4u;
    CD_REG(0) = 0;
    for (int i = 0; i < n; i++) CD_REG(2) = p[i];
    CD_REG(1) = cmd;
    I_MASK |= 4u;
    for (uint32_t k = 0; answers - before < count && k < WAIT; k++) {
    }
    return answers - before >= count ? last_type : 0;
}

static uint8_t setloc(uint32_t lba) {
    const uint32_t x = lba + 150u;
    const uint8_t msf[3] = {bcd(x / 4500u), bcd((x / 75u) % 60u), bcd(x % 75u)};
    return send(0x02, msf, 3, 1);
}

static uint8_t setmode(uint8_t m) { return send(0x0E, &m, 1, 1); }

/* Starts a read of count sectors of bytes each into to; waits until they
 * came and, with pause, Pause's two answers. 1 when all came. */
static int read_irq(uint8_t cmd, uint32_t count, uint32_t bytes, uint32_t chunks, uint32_t to, int pause) {
    sectors_left = count;
    sector_bytes = bytes;
    chunked = chunks;
    dst = to;
    pause_after = (uint32_t)pause;
    const uint32_t before = answers;
    if (send(cmd, 0, 0, 1) != 3) return 0;
    for (uint32_t k = 0; sectors_left && k < WAIT; k++) {
    }
    if (sectors_left) return 0;
    if (!pause) return 1;
    for (uint32_t k = 0; answers - before < 3 && k < WAIT; k++) {
    }
    return answers - before >= 3 && last_type == 2;
}

static uint8_t buf[FILE_SECTORS * 2340u + 64] __attribute__((aligned(4)));

static uint32_t bad_data(const uint8_t* b, uint32_t first, uint32_t count, uint32_t stride, uint32_t head) {
    uint32_t bad = 0;
    for (uint32_t s = 0; s < count; s++) {
        const uint8_t* d = b + s * stride + head;
        const uint32_t off = (first + s) * 2048u;
        for (uint32_t i = 0; i < 2048u; i++)
            if (d[i] != pat(2, off + i)) bad++;
    }
    return bad;
}

int main(void) {
    DPCR |= 0x8000u;
    s_crit_enter();
    s_cd_remove();
    brv_check(1, (uint32_t)s_sys_enq_int_rp(0, &element), 1);
    CD_REG(0) = 1;
    CD_REG(3) = 0x1F;
    CD_REG(2) = 0x1F;
    CD_REG(0) = 0;
    I_STAT = ~4u;
    I_MASK |= 4u;
    s_crit_exit();

    const volatile uint8_t* ub = (const volatile uint8_t*)((uint32_t)buf | 0xA0000000u);
    brv_check(2, send(0x01, 0, 0, 1), 3);
    brv_check(3, last_stat & 0x02u, 0x02u);

    /* 2048-byte sectors, double speed, the whole file. */
    setmode(0x80);
    setloc(FILE_LBA);
    brv_check(4, (uint32_t)read_irq(0x06, FILE_SECTORS, 2048, 0, (uint32_t)buf, 1), 1);
    brv_check(5, bad_data((const uint8_t*)ub, 0, FILE_SECTORS, 2048, 0), 0);

    /* 2340-byte sectors taken in DMAs of 3 and 97 words. */
    setmode(0xA0);
    setloc(FILE_LBA + 5);
    brv_check(6, (uint32_t)read_irq(0x1B, 10, 2340, 1, (uint32_t)buf, 1), 1);
    {
        uint32_t bad_head = 0;
        for (uint32_t s = 0; s < 10; s++) {
            const volatile uint8_t* h = ub + s * 2340u;
            const uint32_t x = FILE_LBA + 5 + s + 150u;
            if (h[0] != bcd(x / 4500u) || h[1] != bcd((x / 75u) % 60u) || h[2] != bcd(x % 75u) || h[3] != 2 ||
                h[6] != 0x08)
                bad_head++;
        }
        brv_check(7, bad_head, 0);
    }
    brv_check(8, bad_data((const uint8_t*)ub, 5, 10, 2340, 12), 0);

    /* 8 sectors, Pause, ReadN with no Setloc: sectors 8..15. */
    setmode(0x80);
    setloc(FILE_LBA);
    brv_check(9, (uint32_t)read_irq(0x06, 8, 2048, 0, (uint32_t)buf, 1), 1);
    brv_check(10, (uint32_t)read_irq(0x06, 8, 2048, 0, (uint32_t)buf + 8 * 2048, 1), 1);
    brv_check(11, bad_data((const uint8_t*)ub, 0, 16, 2048, 0), 0);

    brv_check(12, dma_stuck, 0);
    brv_result(data_answers);
    I_MASK &= ~4u;
    return 0;
}
