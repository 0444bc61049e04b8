/* The file, CD-ROM, pad and memory-card services as a program booted from
 * a disc finds them. The disc holds DATA\PATTERN.BIN (PATTERN_SIZE bytes
 * of pat_byte(i)) at sector 1000; pad 1 is plugged in with the buttons the
 * host test chose (or none), pad 2 is not; card 1 may be absent.
 *
 * The boot argument at 0x180 selects the part: "save" writes a file on the
 * card, "load" finds and reads it (two runs on one card file); otherwise
 * everything else runs, and with "report" the kernel configuration, the
 * argument, the file's CRC and pad 1's answer are printed for the host
 * test. Pad 1 may be absent; pad 2 must be. */
#include "brv_test.h"

typedef struct DirEntry {
    char name[20];
    uint32_t attr, size, next, first, reserved;
} DirEntry;

int k_open(const char*, uint32_t), k_a_open(const char*, uint32_t), k_lseek(int, int, int);
int k_read(int, void*, int), k_write(int, const void*, int), k_close(int);
DirEntry* k_firstfile(const char*, DirEntry*);
DirEntry* k_nextfile(DirEntry*);
int k_format(const char*), k_erase(const char*);
uint32_t k_get_errno(void);
int k_cd_get_lbn(const char*), k_cd_read_sector(uint32_t, uint32_t, void*);
int k_init_pad2(uint8_t*, uint32_t, uint8_t*, uint32_t), k_start_pad2(void), k_stop_pad2(void);
int k_krom2raw(uint32_t);
int k_printf(const char*, ...);
int k_strcmp(const char*, const char*);
void k_get_conf(uint32_t*, uint32_t*, uint32_t*);
uint32_t k_open_event(uint32_t, uint32_t, uint32_t, void*);
int k_enable_event(uint32_t), k_test_event(uint32_t), k_close_event(uint32_t);
void k_card_info(uint32_t), k_card_write_test(uint32_t), k_new_card(void);
int k_card_read(uint32_t, uint32_t, void*), k_card_write(uint32_t, uint32_t, const void*);
uint32_t k_card_status(uint32_t);
void k_start_card2(void), k_stop_card2(void);
void k_crit_enter(void), k_crit_exit(void);

#define I_MASK (*(volatile uint32_t*)0x1F801074u)

#define PATTERN_SIZE 5000u
#define PATTERN_LBN 1000u
#define CARD_FILE "bu00:BRVT-SERVICES"

static uint8_t pat_byte(uint32_t i) { return (uint8_t)((i * 31u) ^ (i >> 8) ^ 0x5Au); }

static uint32_t crc32(const uint8_t* p, uint32_t n, uint32_t crc) {
    crc = ~crc;
    for (uint32_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

static int report;
static uint32_t buf[2048] __attribute__((aligned(4)));
static uint32_t mismatches(const uint8_t* p, uint32_t from, uint32_t n) {
    uint32_t bad = 0;
    for (uint32_t i = 0; i < n; i++)
        if (p[i] != pat_byte(from + i)) bad++;
    return bad;
}

static void cd_files(void) {
    uint8_t* b = (uint8_t*)buf;
    const int fd = k_open("cdrom:\\data\\pattern.bin", 1);
    brv_check(0x10, fd >= 2, 1);
    brv_check(0x11, (uint32_t)k_lseek(fd, 2048, 0), 2048);
    brv_check(0x12, (uint32_t)k_read(fd, b, 4096), PATTERN_SIZE - 2048u);
    brv_check(0x13, mismatches(b, 2048, PATTERN_SIZE - 2048u), 0);
    brv_check(0x14, (uint32_t)k_lseek(fd, 0, 0), 0);
    brv_check(0x15, (uint32_t)k_read(fd, b, 2048), 2048);
    uint32_t crc = crc32(b, 2048, 0);
    brv_check(0x16, (uint32_t)k_read(fd, b, 4096), PATTERN_SIZE - 2048u);
    crc = crc32(b, PATTERN_SIZE - 2048u, crc);
    brv_result(crc);
    if (report) k_printf("pattern crc32=%08x\n", crc);
    /* At the end of the file, and a read not in whole sectors. */
    brv_check(0x17, (uint32_t)k_read(fd, b, 2048), 0xFFFFFFFFu);
    brv_check(0x18, (uint32_t)k_lseek(fd, 0, 0), 0);
    brv_check(0x19, (uint32_t)k_read(fd, b, 100), 0xFFFFFFFFu);
    brv_check(0x1A, k_get_errno(), 0x16);
    brv_check(0x1B, (uint32_t)k_close(fd), (uint32_t)fd);
    brv_check(0x1C, (uint32_t)k_close(fd), 0xFFFFFFFFu);
    brv_check(0x1D, k_get_errno(), 0x09);
    brv_check(0x1E, (uint32_t)k_a_open("cdrom:\\NOFILE.BIN;1", 1), 0xFFFFFFFFu);
    brv_check(0x1F, k_get_errno(), 0x02);
    brv_check(0x20, (uint32_t)k_open("nodev:FILE", 1), 0xFFFFFFFFu);
    brv_check(0x21, k_get_errno(), 0x13);

    /* The root listed. */
    static DirEntry de;
    uint32_t n = 0, seen_cnf = 0, seen_data = 0;
    for (DirEntry* e = k_firstfile("cdrom:\\*", &de); e && n < 32; e = k_nextfile(&de), n++) {
        if (!k_strcmp(de.name, "SYSTEM.CNF;1")) seen_cnf = 1;
        if (!k_strcmp(de.name, "DATA")) seen_data = 1;
    }
    brv_check(0x22, n, 3);
    brv_check(0x23, seen_cnf && seen_data, 1);

    /* A sector of the file by its first sector. */
    brv_check(0x24, (uint32_t)k_cd_get_lbn("\\DATA\\PATTERN.BIN;1"), PATTERN_LBN);
    brv_check(0x25, (uint32_t)k_cd_read_sector(1, PATTERN_LBN + 1, b), 1);
    brv_check(0x26, mismatches(b, 2048, 2048), 0);
    brv_check(0x27, (uint32_t)k_cd_get_lbn("\\DATA\\MISSING.BIN;1"), 0xFFFFFFFFu);
}

static void pads(void) {
    static uint8_t p1[0x22], p2[0x22];
    k_init_pad2(p1, sizeof p1, p2, sizeof p2);
    brv_check(0x30, p1[0], 0xFF);
    k_start_pad2();
    for (uint32_t n = 0; n < 1500000u && *(volatile uint8_t*)p1 != 0; n++) {
    }
    for (volatile uint32_t n = 0; n < 300000u; n++) {
    }
    k_stop_pad2();
    if (p1[0] == 0) brv_check(0x31, p1[1], 0x41);
    brv_check(0x32, p2[0], 0xFF);
    if (report) k_printf("pad0 status=%02x id=%02x buttons=%04x\n", p1[0], p1[1], p1[2] | p1[3] << 8);
}

static uint8_t card_data[1024];

static void card_fill(uint32_t seed) {
    for (uint32_t i = 0; i < sizeof card_data; i++) card_data[i] = (uint8_t)(i * 7u + seed);
}

static uint32_t card_save(void) {
    card_fill(3);
    const int fd = k_open(CARD_FILE, 0x200u | 1u << 16 | 2u);
    if (fd < 0) return 1;
    const int n = k_write(fd, card_data, sizeof card_data);
    k_close(fd);
    return n == (int)sizeof card_data ? 0 : 2;
}

static uint32_t card_load(void) {
    const int fd = k_open(CARD_FILE, 1);
    if (fd < 0) return 1;
    static uint8_t back[1024];
    const int n = k_read(fd, back, sizeof back);
    k_close(fd);
    card_fill(3);
    return n == (int)sizeof back && !memcmp(back, card_data, sizeof back) ? 0 : 2;
}

/* Which F0000011h events have arrived: 4 done, 100h no card (timeout),
 * 2000h a new card, 8000h an error; 0 for none. */
static uint32_t card_ev[4];
static const uint32_t card_specs[4] = {4, 0x100, 0x2000, 0x8000};
static uint32_t card_events(void) {
    uint32_t got = 0;
    for (int i = 0; i < 4; i++)
        if (k_test_event(card_ev[i])) got |= card_specs[i];
    return got;
}

static void card_events_open(void) {
    for (int i = 0; i < 4; i++) {
        card_ev[i] = k_open_event(0xF0000011u, card_specs[i], 0x2000u, 0);
        k_enable_event(card_ev[i]);
    }
}

static void card_events_close(void) {
    for (int i = 0; i < 4; i++) k_close_event(card_ev[i]);
}

/* The low-level calls return before the card has answered: the event of
 * the last one, waited for with interrupts on (a few frames at most). */
static uint32_t card_outcome(void) {
    uint32_t got = 0;
    for (uint32_t n = 0; n < 3000000u && !got; n++) got = card_events();
    return got;
}

/* A card just inserted says so in its FLAG byte: the low-level calls stop
 * with the new-card event, _new_card lets one call through, and
 * card_write_test's write clears the flag. Runs before anything writes
 * to the card. */
static void card_new_flag(void) {
    card_events_open();
    k_card_info(0);
    const uint32_t first = card_outcome();
    if (first != 0x100u) {
        brv_check(0x38, first, 0x2000);
        k_new_card();
        k_card_info(0);
        brv_check(0x39, card_outcome(), 4);
        brv_check(0x3A, k_card_read(0, 0x3F, card_data), 1);
        brv_check(0x3B, card_outcome(), 0x2000); /* _new_card lets one call through */
        brv_check(0x3C, k_card_status(0), 0x21);
        k_card_write_test(0);
        brv_check(0x3D, card_outcome(), 4);
        brv_check(0x3E, k_card_read(0, 0x3F, card_data), 1);
        brv_check(0x40, card_outcome() | k_card_status(0) << 16, 0x10004u);
    }
    /* Slot 2 is empty: no acknowledge to the 0x81, the timeout event. */
    brv_check(0x52, (uint32_t)k_card_read(0x10, 5, card_data), 1);
    brv_check(0x53, card_outcome() | k_card_status(1) << 16, 0x110100u);
    card_events_close();
}

/* The low-level read and write on a formatted card, block 15's last frame
 * (free): each call returns with the job still running (status 4 writing,
 * 2 reading, no event yet), the event tells the end, and the sector read
 * back is the one written. Then back-to-back reads while the pads are read
 * every vertical blank: both keep working on the shared port. */
static uint8_t pad_buf1[0x22], pad_buf2[0x22];
static void card_async(void) {
    static uint8_t out[128], back[128];
    for (uint32_t i = 0; i < 128u; i++) out[i] = (uint8_t)(i * 13u + 0x21u);
    card_events_open();
    brv_check(0x54, (uint32_t)k_card_write(0, 0x3FF, out), 1);
    brv_check(0x55, k_card_status(0) << 16 | card_events(), 0x40000u);
    brv_check(0x56, card_outcome() | k_card_status(0) << 16, 0x10004u);
    for (uint32_t i = 0; i < 128u; i++) back[i] = 0;
    brv_check(0x57, (uint32_t)k_card_read(0, 0x3FF, back), 1);
    brv_check(0x58, k_card_status(0) << 16 | card_events() | back[0], 0x20000u);
    brv_check(0x59, card_outcome(), 4);
    brv_check(0x5A, (uint32_t)memcmp(back, out, sizeof out), 0);
    brv_check(0x5B, (uint32_t)k_card_read(0, 0x400, back), 0); /* no such sector */

    k_init_pad2(pad_buf1, sizeof pad_buf1, pad_buf2, sizeof pad_buf2);
    k_start_pad2();
    pad_buf1[0] = pad_buf2[0] = 0xEE;
    uint32_t bad = 0, reads = 0;
    for (; reads < 40u && (reads < 8u || pad_buf1[0] == 0xEE || pad_buf2[0] == 0xEE); reads++) {
        for (uint32_t i = 0; i < 128u; i++) back[i] = 0;
        k_card_read(0, 0x3FF, back);
        if (card_outcome() != 4u || memcmp(back, out, sizeof out)) bad++;
    }
    k_stop_pad2();
    brv_check(0x5C, bad, 0);
    brv_check(0x5D, pad_buf1[0] != 0xEE && pad_buf2[0] == 0xFF, 1);
    if (report) k_printf("card async: reads=%d pad0 status=%02x buttons=%04x\n", reads, pad_buf1[0],
                         pad_buf1[2] | pad_buf1[3] << 8);
    card_events_close();
}

/* Waits up to a few frames for the pad read to replace the 0xEE marks in
 * both buffers; 1 when it did. */
static uint32_t pads_read(void) {
    pad_buf1[0] = pad_buf2[0] = 0xEE;
    for (uint32_t n = 0; n < 1500000u; n++)
        if (*(volatile uint8_t*)pad_buf1 != 0xEE && *(volatile uint8_t*)pad_buf2 != 0xEE) return 1;
    return 0;
}

/* A read of block 15's last frame (written by card_async) that is stopped
 * while it runs: 1 when it started, the status afterwards 21h, the error
 * event the only one, and I_MASK bit 7 as before the read. */
static void card_read_stopped(uint32_t id, void (*stop)(void)) {
    static uint8_t back[128];
    const uint32_t mask7 = I_MASK & 0x80u;
    brv_check(id, (uint32_t)k_card_read(0, 0x3FF, back), 1);
    for (volatile uint32_t n = 0; n < 2000u; n++) {
    }
    stop();
    brv_check(id + 1, k_card_status(0) << 16 | card_events(), 0x218000u);
    brv_check(id + 2, I_MASK & 0x80u, mask7);
    brv_check(id + 3, (uint32_t)k_card_read(0, 0x3FF, back), 0);
}

/* The card side stopped and started again: StopCARD2 refuses new
 * exchanges and ends a running one while the pads go on; StopPAD2 stops
 * both; StartPAD2 gives back what StopPAD2 took, StartCARD2 the card side
 * whoever stopped it. Runs after card_async, which ended with StopPAD2. */
static void card_stop(void) {
    static uint8_t back[128];
    card_events_open();
    /* Stopped by StopPAD2: the low-level calls start nothing, those that
     * answer by event answer with the error at once, the file system fails. */
    brv_check(0x61, (uint32_t)k_card_read(0, 0x3FF, back), 0);
    brv_check(0x62, k_card_status(0) << 16 | card_events(), 0x210000u);
    k_card_info(0);
    brv_check(0x63, card_events(), 0x8000u);
    brv_check(0x64, card_save(), 1);
    brv_check(0x65, k_get_errno(), 0x10);

    /* StopCARD2: StartPAD2 gives the pads back but not the cards. */
    k_stop_card2();
    k_start_pad2();
    brv_check(0x66, pads_read(), 1);
    brv_check(0x67, (uint32_t)k_card_read(0, 0x3FF, back), 0);
    k_stop_pad2();
    brv_check(0x68, pads_read(), 0);
    k_start_pad2();
    brv_check(0x69, pads_read(), 1);

    /* StartCARD2: exchanges again, beside the pads; then one ended by
     * StopCARD2, pads still read, and one ended by StopPAD2. */
    k_start_card2();
    brv_check(0x6A, (uint32_t)k_card_read(0, 0x3FF, back), 1);
    brv_check(0x6B, card_outcome() | k_card_status(0) << 16, 0x10004u);
    card_read_stopped(0x6C, k_stop_card2);
    brv_check(0x70, pads_read(), 1);
    k_start_card2();
    card_read_stopped(0x71, (void (*)(void))k_stop_pad2);
    brv_check(0x75, pads_read(), 0);

    /* With I_MASK bit 7 already set by the program, a stopped read leaves
     * it set and no acknowledge behind to interrupt forever. */
    k_crit_enter();
    I_MASK |= 0x80u;
    k_crit_exit();
    k_start_card2();
    card_read_stopped(0x76, k_stop_card2);
    for (volatile uint32_t n = 0; n < 100000u; n++) {
    }
    k_crit_enter();
    I_MASK &= ~0x80u;
    k_crit_exit();

    /* Started again, the port is sound: the sector reads back. */
    k_start_card2();
    for (uint32_t i = 0; i < 128u; i++) back[i] = 0;
    brv_check(0x7A, (uint32_t)k_card_read(0, 0x3FF, back), 1);
    brv_check(0x7B, card_outcome(), 4);
    brv_check(0x7C, back[0] | back[127] << 8, 0x21u | (uint8_t)(127u * 13u + 0x21u) << 8);
    card_events_close();
}

/* With no card in slot 1 only the refusal is checked. */
static void cards(void) {
    static DirEntry de;
    /* pads() ended with StopPAD2, which stopped card I/O as well. */
    k_start_card2();
    card_new_flag();
    const int formatted = k_format("bu00:");
    if (!formatted) {
        brv_check(0x3F, k_get_errno(), 0x10);
        if (report) k_printf("card: none\n");
        return;
    }
    brv_check(0x41, k_firstfile("bu00:*", &de) == 0, 1);
    card_async();
    card_stop();
    brv_check(0x42, card_save(), 0);
    /* Creating it again: the file exists. */
    brv_check(0x43, (uint32_t)k_open(CARD_FILE, 0x200u | 1u << 16), 0xFFFFFFFFu);
    brv_check(0x44, k_get_errno(), 0x11);
    brv_check(0x45, card_load(), 0);
    brv_check(0x46, k_firstfile("bu00:BRVT*", &de) == &de, 1);
    brv_check(0x47, !k_strcmp(de.name, "BRVT-SERVICES") && de.size == 0x2000u && de.attr == 0x50u, 1);
    brv_check(0x48, k_nextfile(&de) == 0, 1);
    /* Beyond the file's size, and not in 128-byte units. */
    const int fd = k_open(CARD_FILE, 1);
    brv_check(0x49, (uint32_t)k_lseek(fd, 0x2000, 0), 0x2000);
    brv_check(0x4A, (uint32_t)k_read(fd, card_data, 128), 0xFFFFFFFFu);
    brv_check(0x4B, (uint32_t)k_lseek(fd, 0, 0), 0);
    brv_check(0x4C, (uint32_t)k_read(fd, card_data, 100), 0xFFFFFFFFu);
    k_close(fd);
    brv_check(0x4D, (uint32_t)k_erase(CARD_FILE), 1);
    brv_check(0x4E, k_firstfile("bu00:*", &de) == 0, 1);
    brv_check(0x4F, (uint32_t)k_open(CARD_FILE, 1), 0xFFFFFFFFu);
    /* The empty slot. */
    brv_check(0x50, (uint32_t)k_open("bu10:ANY", 1), 0xFFFFFFFFu);
    brv_check(0x51, k_get_errno(), 0x10);
    if (report) k_printf("card: tested\n");
}

int main(void) {
    const char* arg = (const char*)0x80000180u;
    uint32_t evcb = 0, tcb = 0, stack = 0;
    k_get_conf(&evcb, &tcb, &stack);
    report = !k_strcmp(arg, "report");
    if (report || !k_strcmp(arg, "load"))
        k_printf("conf event=%x tcb=%x stack=%08x arg=%s\n", evcb, tcb, stack, arg);
    if (!k_strcmp(arg, "save")) {
        brv_check(1, (uint32_t)k_format("bu00:"), 1);
        brv_check(2, card_save(), 0);
        return 0;
    }
    if (!k_strcmp(arg, "load")) {
        brv_check(3, card_load(), 0);
        return 0;
    }
    cd_files();
    pads();
    cards();
    brv_check(0x60, (uint32_t)k_krom2raw(0x8140), 0xFFFFFFFFu);
    return 0;
}
