/* Files read from an ISO9660 disc the way the free SDKs' CD libraries do,
 * talking to the controller's ports and DMA channel 3 directly: the path
 * table and directory records (found from the volume descriptor), then
 * every file checked byte for byte against the pattern its content was
 * made from (cd_files_test.py writes the same pattern):
 *   - 2048-byte sectors at double speed, whole-sector DMAs straight into
 *     the file's buffer (guard words after it);
 *   - 2340-byte sectors (header, subheader, data, error codes), ReadS,
 *     several DMAs per sector of fewer words than a sector; the header's
 *     position and the subheader's end-of-file bit checked on each one;
 *   - single speed after a SeekL to a far file, request-mode DMA (blocks
 *     of 16 words), and a sector taken as its header bytes through the data
 *     port followed by a DMA of the rest;
 *   - a Setloc and ReadN written while a read runs (the next sector is the
 *     new position's), a SeekL then ReadN back to back, Pause and Init
 *     between reads, a ReadS after a Pause with no Setloc (it resumes at
 *     the sector after the last one read), GetlocL after a read;
 *   - a sector sent by DMA to the scratchpad's address (it lands nowhere);
 *   - a read past the end of the disc, and reads of the ROM's last bytes:
 *     the machine goes on, the buffer's guard words and the kernel's
 *     vectors in low RAM stay as they were. */
#include "cd_poll.h"

#define D3_MADR (*(volatile uint32_t*)0xBF8010B0u)
#define D3_BCR (*(volatile uint32_t*)0xBF8010B4u)
#define D3_CHCR (*(volatile uint32_t*)0xBF8010B8u)
#define DPCR (*(volatile uint32_t*)0xBF8010F0u)
#define I_MASK (*(volatile uint32_t*)0xBF801074u)

#define GUARD 0xC0DEF00Du
#define WAIT_POLLS 20000000u

/* The pattern of file `key` at byte i; the test script's is the same. */
static uint8_t pat(uint32_t key, uint32_t i) {
    const uint32_t v = i * 0x9E3779B1u + key * 0x7F4A7C15u;
    return (uint8_t)((v >> 24) ^ (i >> 11));
}

/* ---- controller ------------------------------------------------------------ */

static uint32_t stray_int1; /* data answers skipped while waiting for another */

static uint8_t wait_any(void) { return wait_int_polls(WAIT_POLLS); }

/* Waits for an answer other than INT1 (acknowledging data answers of a read
 * still running); the answer stays unacknowledged, its response read. */
static uint8_t wait_not1(void) {
    for (;;) {
        const uint8_t f = wait_any();
        if (f != 1) {
            read_response();
            return f;
        }
        stray_int1++;
        ack();
    }
}

/* A command with one answer: its type (3 when accepted), response read,
 * acknowledged. */
static uint8_t cmd1(uint8_t cmd, const uint8_t* p, int n) {
    command(cmd, p, n);
    const uint8_t f = wait_not1();
    ack();
    return f;
}

/* A command with a second answer: 0x32 when INT3 then INT2 came. */
static uint32_t cmd2(uint8_t cmd) {
    const uint8_t a = cmd1(cmd, 0, 0);
    if (a != 3) return a;
    const uint8_t b = wait_not1();
    ack();
    return (uint32_t)a << 4 | b;
}

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10u) << 4 | (v % 10u)); }

static uint8_t setloc(uint32_t lba) {
    const uint32_t n = lba + 150u;
    const uint8_t msf[3] = {bcd(n / 4500u), bcd((n / 75u) % 60u), bcd(n % 75u)};
    return cmd1(0x02, msf, 3);
}

static uint8_t setmode(uint8_t mode) { return cmd1(0x0E, &mode, 1); }

/* ---- DMA channel 3 ------------------------------------------------------------ */

static uint32_t dma_stuck;

static void dma_run(void* dst, uint32_t bcr, uint32_t chcr) {
    D3_MADR = (uint32_t)dst & 0x1FFFFCu;
    D3_BCR = bcr;
    D3_CHCR = chcr;
    uint32_t n = 0;
    while ((D3_CHCR & 0x01000000u) && n < 4000000u) n++;
    if (n >= 4000000u) dma_stuck++;
}

enum Fetch {
    FETCH_WHOLE,   /* one DMA of the sector's words */
    FETCH_CHUNKS,  /* a DMA of 3 words, then DMAs of 97 words (2340) or 64 (2048) */
    FETCH_REQUEST, /* request mode, blocks of 16 words */
    FETCH_PORT,    /* the first 12 bytes through the data port, the rest by DMA */
};

/* Takes the exposed sector (words 32-bit words) into dst. */
static void fetch_sector(uint8_t* dst, uint32_t words, enum Fetch how) {
    CD_REG(0) = 0;
    CD_REG(3) = 0x00;
    CD_REG(3) = 0x80;
    switch (how) {
    case FETCH_WHOLE:
        dma_run(dst, 0x10000u | words, 0x11000000u);
        break;
    case FETCH_CHUNKS: {
        const uint32_t step = words == 585u ? 97u : 64u;
        uint32_t done = 0;
        if (words == 585u) {
            dma_run(dst, 0x10000u | 3u, 0x11000000u);
            done = 3;
        }
        while (done < words) {
            const uint32_t n = words - done < step ? words - done : step;
            dma_run(dst + done * 4u, 0x10000u | n, 0x11000000u);
            done += n;
        }
        break;
    }
    case FETCH_REQUEST:
        dma_run(dst, (words / 16u) << 16 | 16u, 0x01000200u);
        if (words % 16u) dma_run(dst + (words / 16u) * 64u, 0x10000u | (words % 16u), 0x11000000u);
        break;
    case FETCH_PORT:
        for (int i = 0; i < 12; i++) dst[i] = CD_REG(2);
        dma_run(dst + 12, 0x10000u | (words - 3u), 0x11000000u);
        break;
    }
    CD_REG(3) = 0x00;
}

/* ---- reading --------------------------------------------------------------------- */

/* 2340 bytes of a sector, guard words after them. */
static uint32_t sec_words[585 + 4];
#define SEC ((uint8_t*)sec_words)
#define SEC_GUARD (sec_words + 585)

typedef struct {
    uint32_t missing;     /* INT1 that never came (or another answer instead) */
    uint32_t bad_header;  /* 2340-byte sector whose header or subheader is wrong */
    uint32_t bad_bytes;   /* data bytes unlike the pattern */
    uint32_t not_reading; /* INT1 whose status lacks the reading bit */
} ReadStats;

static ReadStats st;

/* Checks a 2340-byte sector: position lba, mode 2, data subheader with
 * end-of-file on the file's last sector. */
static void check_header(const uint8_t* b, uint32_t lba, int last) {
    const uint32_t n = lba + 150u;
    const uint8_t sub = last ? 0x89 : 0x08;
    if (b[0] != bcd(n / 4500u) || b[1] != bcd((n / 75u) % 60u) || b[2] != bcd(n % 75u) || b[3] != 2 || b[4] != 0 ||
        b[5] != 0 || b[6] != sub || b[7] != 0 || b[8] != 0 || b[9] != 0 || b[10] != sub || b[11] != 0)
        st.bad_header++;
}

static void check_data(const uint8_t* d, uint32_t key, uint32_t off, uint32_t n) {
    for (uint32_t i = 0; i < n; i++)
        if (d[i] != pat(key, off + i)) st.bad_bytes++;
}

/* Waits for the next sector; 0 when no INT1 came. The status is read; with
 * ack_first the answer is acknowledged before the data is taken. */
static int next_sector(int ack_first) {
    const uint8_t f = wait_any();
    if (f != 1) {
        st.missing++;
        if (f) {
            read_response();
            ack();
        }
        return 0;
    }
    read_response();
    if (resp_n < 1 || !(resp[0] & 0x20)) st.not_reading++;
    if (ack_first) ack();
    return 1;
}

/* Pause, its two answers awaited (data answers still coming skipped). */
static uint32_t pause_read(void) { return cmd2(0x09); }

/* Reads `count` sectors from lba (sector index first..) of a file of size
 * bytes with pattern key, in the given mode (bit 0x20: 2340-byte sectors),
 * each taken into SEC and checked; no Pause at the end. */
static void read_checked(uint32_t key, uint32_t size, uint32_t lba0, uint32_t first, uint32_t count, uint8_t mode,
                         enum Fetch how, int ack_first) {
    const int raw = (mode & 0x20) != 0;
    const uint32_t words = raw ? 585u : 512u;
    const uint32_t file_sectors = (size + 2047u) / 2048u;
    for (uint32_t s = first; s < first + count; s++) {
        if (!next_sector(ack_first)) return;
        for (int g = 0; g < 4; g++) SEC_GUARD[g] = GUARD;
        fetch_sector(SEC, words, how);
        if (!ack_first) ack();
        if (raw) check_header(SEC, lba0 + s, s + 1 == file_sectors);
        const uint32_t off = s * 2048u;
        const uint32_t n = size - off < 2048u ? size - off : 2048u;
        check_data(SEC + (raw ? 12 : 0), key, off, n);
        for (int g = 0; g < 4; g++)
            if (SEC_GUARD[g] != GUARD) st.bad_bytes++;
    }
}

/* ---- the file system ---------------------------------------------------------------- */

static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

/* Whole sectors into dst (2048 bytes each, one DMA each), as a library's
 * CdRead does; 1 when all came. */
static int read_sectors(uint32_t lba, uint32_t count, uint8_t* dst) {
    if (setmode(0x80) != 3 || setloc(lba) != 3 || cmd1(0x06, 0, 0) != 3) return 0;
    uint32_t got = 0;
    while (got < count && next_sector(1)) {
        fetch_sector(dst + got * 2048u, 512u, FETCH_WHOLE);
        got++;
    }
    pause_read();
    return got == count;
}

static uint8_t pvd[2048];
static uint8_t ptab[2048];
static uint8_t dirbuf[4096];

typedef struct {
    uint32_t lba, size;
} Extent;

static int name_is(const uint8_t* rec_name, int len, const char* want) {
    int i = 0;
    for (; want[i]; i++)
        if (i >= len || rec_name[i] != (uint8_t)want[i]) return 0;
    return i == len;
}

/* The path table's entry `name` whose parent is entry number parent (1 =
 * root); its directory's first sector, or 0. */
static uint32_t path_table_find(const char* name, uint32_t parent, uint32_t* number) {
    const uint32_t size = le32(pvd + 132);
    uint32_t off = 0, n = 0;
    while (off + 8 <= size && off < sizeof ptab) {
        const uint8_t* e = ptab + off;
        const uint32_t len = e[0];
        if (len == 0) break;
        n++;
        const uint32_t par = e[6] | e[7] << 8;
        if (par == parent && name_is(e + 8, (int)len, name)) {
            *number = n;
            return le32(e + 2);
        }
        off += 8u + len + (len & 1u);
    }
    return 0;
}

/* The directory record `name` in the directory at lba of size bytes. */
static Extent dir_find(uint32_t lba, uint32_t size, const char* name) {
    Extent x = {0, 0};
    const uint32_t sectors = (size + 2047u) / 2048u;
    if (sectors == 0 || sectors > 2 || !read_sectors(lba, sectors, dirbuf)) return x;
    for (uint32_t s = 0; s < sectors; s++) {
        uint32_t off = 0;
        while (off < 2048u) {
            const uint8_t* r = dirbuf + s * 2048u + off;
            if (r[0] == 0) break;
            if (name_is(r + 33, r[32], name)) {
                x.lba = le32(r + 2);
                x.size = le32(r + 10);
                return x;
            }
            off += r[0];
        }
    }
    return x;
}

/* ---- the program --------------------------------------------------------------------- */

/* ALPHA.BIN's buffer (21 sectors), guard words after it. */
static uint32_t file_buf[(21 * 2048) / 4 + 8];

/* The kernel's exception vector, its A0h/B0h/C0h entries and the table of
 * tables. */
static uint32_t low_ram_sum(void) {
    uint32_t s = 0;
    for (uint32_t a = 0x80; a < 0xD0; a += 4) s = s * 31u + *(volatile uint32_t*)(0xA0000000u + a);
    for (uint32_t a = 0x100; a < 0x160; a += 4) s = s * 31u + *(volatile uint32_t*)(0xA0000000u + a);
    return s;
}

int main(void) {
    I_MASK &= ~4u; /* this program polls the controller */
    DPCR |= 0x8000u;
    const uint32_t low_before = low_ram_sum();

    /* Start-up as the libraries do it: acknowledge everything, enable
     * every answer, Init, Demute. */
    CD_REG(0) = 1;
    CD_REG(3) = 0x5F;
    CD_REG(2) = 0x1F;
    CD_REG(0) = 0;
    brv_check(1, cmd2(0x0A), 0x32);
    brv_check(2, cmd1(0x0C, 0, 0), 3);
    brv_check(3, cmd1(0x01, 0, 0), 3);
    brv_check(4, resp[0] & 0x12, 0x02); /* motor on, lid closed */

    /* The volume descriptor, the path table, the directories. */
    brv_check(5, (uint32_t)read_sectors(16, 1, pvd), 1);
    brv_check(6, pvd[0] | pvd[1] << 8 | pvd[2] << 16 | (uint32_t)pvd[3] << 24, 0x30444301u); /* 01 "CD0" */
    brv_check(7, (uint32_t)read_sectors(le32(pvd + 140), 1, ptab), 1);
    uint32_t n_data = 0, n_sub = 0;
    const uint32_t data_lba = path_table_find("DATA", 1, &n_data);
    const uint32_t sub_lba = path_table_find("SUB", n_data, &n_sub);
    brv_check(8, data_lba != 0 && sub_lba != 0, 1);
    const uint32_t root_lba = le32(pvd + 156 + 2), root_size = le32(pvd + 156 + 10);
    const Extent alpha = dir_find(data_lba, 2048, "ALPHA.BIN;1");
    const Extent beta = dir_find(root_lba, root_size, "BETA.DAT;1");
    const Extent gamma = dir_find(root_lba, root_size, "GAMMA.BIN;1");
    const Extent delta = dir_find(sub_lba, 2048, "DELTA.BIN;1");
    brv_check(9, alpha.size, 21 * 2048 - 1748);
    brv_check(10, beta.size, 37 * 2048);
    brv_check(11, gamma.size, 5000);
    brv_check(12, delta.size, 3 * 2048 + 1);

    /* ALPHA: double speed, 2048-byte sectors, one DMA a sector straight
     * into the file's buffer. */
    for (int g = 0; g < 8; g++) file_buf[(21 * 2048) / 4 + g] = GUARD;
    brv_check(13, (uint32_t)read_sectors(alpha.lba, 21, (uint8_t*)file_buf), 1);
    {
        const volatile uint8_t* b = (const volatile uint8_t*)((uint32_t)file_buf | 0xA0000000u);
        uint32_t bad = 0;
        for (uint32_t i = 0; i < alpha.size; i++)
            if (b[i] != pat(1, i)) bad++;
        for (int g = 0; g < 8; g++)
            if (file_buf[(21 * 2048) / 4 + g] != GUARD) bad++;
        brv_check(14, bad, 0);
    }

    /* BETA: 2340-byte sectors at double speed, ReadS, sectors taken in
     * DMAs of 3 and 97 words; data answers acknowledged after the data. */
    st = (ReadStats){0, 0, 0, 0};
    setmode(0xA0);
    setloc(beta.lba);
    brv_check(15, cmd1(0x1B, 0, 0), 3);
    read_checked(2, beta.size, beta.lba, 0, 10, 0xA0, FETCH_CHUNKS, 0);
    /* Pause, then ReadS with no Setloc: the read resumes at sector 10. */
    brv_check(42, pause_read(), 0x32);
    brv_check(43, cmd1(0x1B, 0, 0), 3);
    read_checked(2, beta.size, beta.lba, 10, 5, 0xA0, FETCH_CHUNKS, 0);
    /* A new position while the read runs: the next sector is sector 20. */
    setloc(beta.lba + 20);
    brv_check(16, cmd1(0x1B, 0, 0), 3);
    read_checked(2, beta.size, beta.lba, 20, 17, 0xA0, FETCH_CHUNKS, 1);
    brv_check(17, pause_read(), 0x32);
    /* GetlocL: the last sector's header (BETA's last). */
    brv_check(18, cmd1(0x10, 0, 0), 3);
    {
        const uint32_t n = beta.lba + 36u + 150u;
        brv_check(19, (uint32_t)resp[0] | resp[1] << 8 | resp[2] << 16 | (uint32_t)resp[3] << 24,
                  (uint32_t)bcd(n / 4500u) | bcd((n / 75u) % 60u) << 8 | bcd(n % 75u) << 16 | 2u << 24);
    }
    brv_check(20, st.missing, 0);
    brv_check(21, st.bad_header, 0);
    brv_check(22, st.bad_bytes, 0);
    brv_check(23, st.not_reading, 0);

    /* BETA's first sectors again after an Init, 2048-byte sectors at
     * single speed, taken by request-mode DMA. */
    st = (ReadStats){0, 0, 0, 0};
    brv_check(24, cmd2(0x0A), 0x32);
    setmode(0x00);
    setloc(beta.lba);
    brv_check(25, cmd1(0x06, 0, 0), 3);
    read_checked(2, beta.size, beta.lba, 0, 4, 0x00, FETCH_REQUEST, 1);

    /* GAMMA, far away: SeekL while the read runs, then ReadN at once. */
    setloc(gamma.lba);
    brv_check(26, cmd2(0x15), 0x32);
    brv_check(27, cmd1(0x06, 0, 0), 3);
    read_checked(3, gamma.size, gamma.lba, 0, 3, 0x00, FETCH_REQUEST, 0);
    brv_check(28, pause_read(), 0x32);

    /* DELTA: 2340-byte sectors at single speed, the header through the
     * data port and the rest by DMA; then from its second sector in
     * 2048-byte double speed, 64-word DMAs. */
    setmode(0x20);
    setloc(delta.lba);
    brv_check(29, cmd1(0x06, 0, 0), 3);
    read_checked(4, delta.size, delta.lba, 0, 4, 0x20, FETCH_PORT, 1);
    brv_check(30, pause_read(), 0x32);
    setmode(0x80);
    setloc(delta.lba + 1);
    brv_check(31, cmd1(0x06, 0, 0), 3);
    read_checked(4, delta.size, delta.lba, 1, 3, 0x80, FETCH_CHUNKS, 0);
    brv_check(32, pause_read(), 0x32);
    brv_check(33, st.missing, 0);
    brv_check(34, st.bad_header, 0);
    brv_check(35, st.bad_bytes, 0);
    brv_check(36, st.not_reading, 0);
    brv_check(37, dma_stuck, 0);

    /* A sector sent by DMA to the scratchpad's address (cut to the DMA's 24
     * bits: past the RAM's 8 MB window): it reaches neither the scratchpad
     * nor the RAM at the bottom of memory. */
    {
        volatile uint32_t* spad = (volatile uint32_t*)0x1F800000u;
        for (int i = 0; i < 256; i++) spad[i] = GUARD ^ (uint32_t)i;
        const uint32_t kernel_before = low_ram_sum();
        setmode(0x80);
        setloc(gamma.lba);
        cmd1(0x06, 0, 0);
        const uint32_t got = (uint32_t)next_sector(1);
        CD_REG(0) = 0;
        CD_REG(3) = 0x80;
        D3_MADR = 0x1F800000u;
        D3_BCR = 0x10000u | 512u;
        D3_CHCR = 0x11000000u;
        uint32_t n = 0;
        while ((D3_CHCR & 0x01000000u) && n < 4000000u) n++;
        CD_REG(3) = 0x00;
        pause_read();
        uint32_t changed = 0;
        for (int i = 0; i < 256; i++)
            if (spad[i] != (GUARD ^ (uint32_t)i)) changed++;
        brv_check(45, got << 8 | (n < 4000000u), 0x101);
        brv_check(46, changed, 0);
        brv_check(47, low_ram_sum(), kernel_before);
    }

    /* Past the end of the disc: whatever the drive answers, the program
     * goes on and nothing outside its buffer changes. */
    {
        uint8_t msf[3];
        const uint32_t n = le32(pvd + 80) + 40u + 150u; /* volume space size */
        msf[0] = bcd(n / 4500u);
        msf[1] = bcd((n / 75u) % 60u);
        msf[2] = bcd(n % 75u);
        setmode(0x80);
        cmd1(0x02, msf, 3);
        const uint8_t f = cmd1(0x06, 0, 0);
        if (f == 3) {
            for (int s = 0; s < 3; s++) {
                const uint8_t g = wait_any();
                if (g == 0) break;
                read_response();
                if (g == 1) {
                    for (int k = 0; k < 4; k++) SEC_GUARD[k] = GUARD;
                    fetch_sector(SEC, 512u, FETCH_WHOLE);
                }
                ack();
                if (g != 1) break;
            }
            pause_read();
        }
        uint32_t bad = 0;
        for (int g = 0; g < 4; g++)
            if (SEC_GUARD[g] != GUARD) bad++;
        brv_check(38, bad, 0);
    }
    /* The drive still reads afterwards. */
    brv_check(39, cmd1(0x01, 0, 0), 3);
    st = (ReadStats){0, 0, 0, 0};
    setmode(0x80);
    setloc(gamma.lba + 2);
    cmd1(0x06, 0, 0);
    read_checked(3, gamma.size, gamma.lba, 2, 1, 0x80, FETCH_WHOLE, 1);
    pause_read();
    brv_check(40, st.missing + st.bad_bytes, 0);
    /* The ROM's last 256 bytes (past any image smaller than the region):
     * bytes, halfwords and words through KSEG1 and KSEG0 read alike, twice. */
    {
        uint32_t differ = 0;
        for (int pass = 0; pass < 2; pass++)
            for (uint32_t a = 0x1FC7FF00u; a < 0x1FC80000u; a += 4) {
                const uint32_t w1 = *(volatile uint32_t*)(0xA0000000u + a);
                const uint32_t w0 = *(volatile uint32_t*)(0x80000000u + a);
                const uint32_t h = *(volatile uint16_t*)(0xA0000002u + a);
                const uint32_t b = *(volatile uint8_t*)(0xA0000003u + a);
                if (w1 != w0 || h != w1 >> 16 || b != w1 >> 24) differ++;
            }
        brv_check(44, differ, 0);
    }
    brv_check(41, low_ram_sum(), low_before);
    brv_result(stray_int1);
    return 0;
}
