/* Console input and the device drivers' entry points. The host feeds the
 * TTY port with (in this order): 0xE1, 'Z', the line
 * "ab" BS "c" TAB "X" 16h 01h "y" 02h "z" CR, 200 'q' and LF, BS LF, "w" LF.
 *
 * getchar keeps 7 bits; gets edits and echoes its line, keeps 127
 * characters of a longer one and rings BEL for control bytes; a console
 * file opened with mode bit 2 returns at once when nothing is waiting. The
 * ring functions work on a program's own ring. Every driver entry point
 * refuses an FCB that is not the kernel's. */
#include "brv_test.h"

typedef struct Circ {
    uint32_t rd, wr;
    uint8_t data[256];
} Circ;

int k_acall(uint32_t n, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
int k_getchar(void);
char* k_gets(char*);
int k_circputc(int, Circ*), k_circgetc(Circ*), k_cdevinput(Circ*, int);
int k_open(const char*, uint32_t), k_read(int, void*, int), k_close(int);
uint32_t k_get_errno(void);
int k_strcmp(const char*, const char*);
int k_strlen(const char*);

static Circ ring;
static char line[160];

int main(void) {
    /* The input, in the order the host sends it. */
    brv_check(1, (uint32_t)k_getchar(), 0x61);
    brv_check(2, (uint32_t)k_acall(0x3B, 0, 0, 0, 0), 'Z'); /* A(3Bh) */
    brv_check(3, (uint32_t)k_gets(line), (uint32_t)line);
    brv_check(4, k_strcmp(line, "ac X\x01yz"), 0);
    memset(line, 0x55, sizeof line);
    k_gets(line);
    brv_check(5, (uint32_t)k_strlen(line), 127);
    brv_check(6, line[126] == 'q' && line[128] == 0x55, 1);
    k_gets(line);
    brv_check(7, line[0], 0);
    k_acall(0x3D, (uint32_t)line, 0, 0, 0); /* A(3Dh) */
    brv_check(8, k_strcmp(line, "w"), 0);
    /* Nothing left: a file opened with mode bit 2 does not wait. */
    const int fd = k_open("tty00:", 5);
    brv_check(9, fd >= 2, 1);
    brv_check(10, (uint32_t)k_read(fd, line, 4), 0);
    k_close(fd);

    /* A program's ring: first in, first out; full at 256. */
    brv_check(0x10, (uint32_t)k_circputc('x', &ring), 1);
    brv_check(0x11, (uint32_t)k_cdevinput(&ring, 'y'), 1);
    brv_check(0x12, (uint32_t)k_circgetc(&ring), 'x');
    brv_check(0x13, (uint32_t)k_circgetc(&ring), 'y');
    brv_check(0x14, (uint32_t)k_circgetc(&ring), 0xFFFFFFFFu);
    uint32_t taken = 0;
    for (int i = 0; i < 300; i++) taken += (uint32_t)k_circputc(i, &ring);
    brv_check(0x15, taken, 256);
    brv_check(0x16, (uint32_t)k_circgetc(&ring), 0);
    /* Counts further apart than the ring: nothing read, the ring emptied. */
    ring.rd = 0;
    ring.wr = 1000;
    brv_check(0x17, (uint32_t)k_circgetc(&ring), 0xFFFFFFFFu);
    brv_check(0x18, ring.rd, 1000);

    /* The driver entry points: an FCB of the program's own is refused and
     * left as it was. */
    static const uint8_t entries[] = {0x5C, 0x5D, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66,
                                      0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F};
    static uint32_t fake[11], dir[10];
    uint32_t refused = 0, touched = 0;
    for (uint32_t i = 0; i < sizeof entries; i++) {
        memset(fake, 0xA5, sizeof fake);
        const int r = k_acall(entries[i], (uint32_t)fake, (uint32_t) "X", (uint32_t)dir, (uint32_t) "Y");
        if (r == -1 && k_get_errno() == 9u) refused++;
        for (uint32_t w = 0; w < 11u; w++) touched += fake[w] != 0xA5A5A5A5u;
    }
    brv_check(0x20, refused, sizeof entries);
    brv_check(0x21, touched, 0);
    /* The kernel's own FCB of stdout: in_out writes its transfer, the error
     * field clears, a read into address 0 is refused. */
    uint32_t* fcb1 = (uint32_t*)(*(volatile uint32_t*)0x80000140u + 0x2Cu);
    static const char text[] = "driver out\n";
    fcb1[2] = (uint32_t)text;
    fcb1[3] = sizeof text - 1u;
    brv_check(0x22, (uint32_t)k_acall(0x5D, (uint32_t)fcb1, 2, 0, 0), sizeof text - 1u);
    brv_check(0x23, (uint32_t)k_acall(0x5C, (uint32_t)fcb1, (uint32_t) "", 1, 0), 0);
    fcb1[6] = 0x16;
    brv_check(0x24, (uint32_t)k_acall(0x6F, (uint32_t)fcb1, 0, 0, 0), 0);
    brv_check(0x25, fcb1[6], 0);
    brv_check(0x26, (uint32_t)k_acall(0x66, (uint32_t)fcb1, 0, 128, 0), 0xFFFFFFFFu);
    brv_check(0x27, k_get_errno(), 0x16);
    return 0;
}
