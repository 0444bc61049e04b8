/* The file layer: 16 file control blocks at [0x140] (fd 0 and 1 on the
 * TTY), the device control blocks at [0x150], and the devices "cdrom:",
 * "tty:" (the dummy console: output to the TTY port, no input) and, from
 * card.c, "bu:". Device names are lower case, then an optional hexadecimal
 * port number and ':'. Every error leaves its code in errno (B(54h)) and,
 * for a file, in its FCB (B(55h)).
 *
 * The device functions in the DCBs return 0 or an error code (open, close,
 * firstfile, ...) or a byte count / -1 (read, write). */
#include "kfs.h"

#include "bios_lib.h"

#define FCB_COUNT 16u
#define DCB_COUNT 10u

static Fcb fcbs[FCB_COUNT] __attribute__((aligned(4)));
static Fcb scratch_fcb;
static Dcb dcbs[DCB_COUNT] __attribute__((aligned(4)));
static Dcb* search_dcb; /* the device of the last firstfile */
static uint32_t card_find_mode;

#define TT(off) LOW32(0x80000000u | (LOW_TABLES + (off)))

typedef int (*open_fn)(Fcb*, const char*, uint32_t);
typedef int (*rw_fn)(Fcb*, void*, uint32_t);
typedef int (*fcb_fn)(Fcb*);
typedef int (*path_fn)(Fcb*, const char*);
typedef int (*first_fn)(Fcb*, const char*, DirEntry*);
typedef int (*next_fn)(Fcb*, DirEntry*);
typedef int (*rename_fn)(Fcb*, const char*, Fcb*, const char*);

static int fail(Fcb* f, uint32_t code) {
    k_errno = code;
    if (f) f->error = code;
    return -1;
}

/* ---- names and devices ------------------------------------------------------ */

static int hex_digit(int c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

/* The device of name, its port in *port and the path after ':' in *rest. */
static Dcb* find_device(const char* name, uint32_t* port, const char** rest) {
    if (!name) return 0;
    uint32_t colon = 0;
    while (name[colon] && name[colon] != ':')
        if (++colon > 16u) return 0;
    if (name[colon] != ':') return 0;
    for (uint32_t d = 0; d < DCB_COUNT; d++) {
        const char* dn = dcbs[d].name;
        if (!dn) continue;
        uint32_t i = 0;
        while (dn[i] && i < colon && dn[i] == name[i]) i++;
        if (dn[i]) continue;
        uint32_t v = 0, digits = 0;
        for (; i < colon; i++, digits++) {
            const int h = hex_digit(name[i]);
            if (h < 0 || digits == 8u) break;
            v = v << 4 | (uint32_t)h;
        }
        if (i != colon) continue;
        *port = v;
        *rest = name + colon + 1;
        return &dcbs[d];
    }
    return 0;
}

static Fcb* fcb_of(int fd) {
    if (fd < 0 || (uint32_t)fd >= FCB_COUNT || !fcbs[fd].status) return 0;
    return &fcbs[fd];
}

static void fcb_attach(Fcb* f, Dcb* d, uint32_t port, uint32_t mode) {
    f->status = mode;
    f->port = port;
    f->taddr = f->tlen = f->pos = f->size = f->first = 0;
    f->flags = d->flags;
    f->error = 0;
    f->dcb = (uint32_t)d;
}

/* ---- the cdrom device ----------------------------------------------------------- */

static int cd_open(Fcb* f, const char* path, uint32_t mode) {
    (void)mode;
    IsoFile e;
    const int r = k_iso_lookup(path, &e);
    if (r < 0) return 0x10;
    if (r == 0 || e.is_dir) return 0x02;
    f->port = k_iso_disc_id();
    f->size = e.size;
    f->first = e.lbn;
    return 0;
}

static int cd_read(Fcb* f, void* dst, uint32_t len) {
    if ((len & 2047u) || (f->pos & 2047u) || f->pos >= f->size) return fail(f, 0x16);
    if (f->port != k_iso_disc_id()) return fail(f, 0x10);
    const uint32_t left = f->size - f->pos;
    uint32_t sectors = len / 2048u;
    if (sectors > (left + 2047u) / 2048u) sectors = (left + 2047u) / 2048u;
    const uint32_t lbn = f->first + f->pos / 2048u;
    uint8_t* p = dst;
    int ok = 1;
    if (((uint32_t)p & 3u) == 0) {
        ok = k_cd_read(lbn, sectors, p);
    } else {
        for (uint32_t s = 0; s < sectors && ok; s++) {
            ok = k_cd_read(lbn + s, 1, k_sector_buf);
            for (uint32_t i = 0; ok && i < 2048u; i++) p[s * 2048u + i] = k_sector_buf[i];
        }
    }
    if (!ok) return fail(f, 0x10);
    const uint32_t n = sectors * 2048u < left ? sectors * 2048u : left;
    f->pos += sectors * 2048u;
    return (int)n;
}

static int cd_write(Fcb* f, void* src, uint32_t len) {
    (void)f, (void)src, (void)len;
    return 0;
}

static int dev_none(Fcb* f) {
    (void)f;
    return 0;
}

static void fill_entry(DirEntry* d, const IsoFile* e) {
    uint32_t i = 0;
    for (; e->name[i] && i < sizeof d->name - 1u; i++) d->name[i] = e->name[i];
    for (; i < sizeof d->name; i++) d->name[i] = 0;
    d->attr = 0;
    d->size = e->size;
    d->next = 0;
    d->first = e->lbn;
    d->reserved = 0;
}

static int cd_firstfile(Fcb* f, const char* path, DirEntry* d) {
    (void)f;
    IsoFile e;
    const int r = k_iso_first(path, &e);
    if (r <= 0) return r < 0 ? 0x10 : 0x02;
    fill_entry(d, &e);
    return 0;
}

static int cd_nextfile(Fcb* f, DirEntry* d) {
    (void)f;
    IsoFile e;
    const int r = k_iso_next(&e);
    if (r <= 0) return r < 0 ? 0x10 : 0x02;
    fill_entry(d, &e);
    return 0;
}

static int cd_chdir(Fcb* f, const char* path) {
    (void)f;
    return k_iso_chdir(path) ? 0 : 0x02;
}

/* ---- console input ------------------------------------------------------------------ */

/* The console's input arrives at the TTY port: 0x1F802021 bit 0 says a byte
 * is waiting at 0x1F802023. _cdevscan moves waiting bytes into the
 * console's ring, from which reads take them. A ring is two free-running
 * counts and 256 bytes; a ring handed in by a program is only ever indexed
 * modulo its size. */
#define TTY_STATUS (*(volatile uint8_t*)0xBF802021u)
#define TTY_DATA (*(volatile uint8_t*)0xBF802023u)
#define CIRC_SIZE 256u
#define GETS_MAX 127u /* characters gets keeps in its 128-byte buffer */

typedef struct Circ {
    uint32_t rd, wr;
    uint8_t data[CIRC_SIZE];
} Circ;

static Circ tty_in;

static uint32_t circ_used(const Circ* r) { return r->wr - r->rd; }

/* C(18h) _circputc(char, circ): 1, or 0 when the ring is full (the byte is
 * dropped). */
int k_circputc(int c, Circ* r) {
    if (!r || circ_used(r) >= CIRC_SIZE) return 0;
    r->data[r->wr % CIRC_SIZE] = (uint8_t)c;
    r->wr++;
    return 1;
}

/* C(17h) _circgetc(circ): the oldest byte, or -1 when the ring is empty. A
 * ring whose counts are more than its size apart is emptied. */
int k_circgetc(Circ* r) {
    if (!r) return -1;
    const uint32_t used = circ_used(r);
    if (used == 0 || used > CIRC_SIZE) {
        r->rd = r->wr;
        return -1;
    }
    const int c = r->data[r->rd % CIRC_SIZE];
    r->rd++;
    return c;
}

/* C(15h) _cdevinput(circ, char) */
int k_cdevinput(Circ* r, int c) { return k_circputc(c, r); }

/* C(16h) _cdevscan: the bytes waiting at the port into the console's ring,
 * while it has room. */
void k_cdevscan(void) {
    for (uint32_t n = 0; n < CIRC_SIZE && circ_used(&tty_in) < CIRC_SIZE && (TTY_STATUS & 1u); n++)
        k_cdevinput(&tty_in, TTY_DATA);
}

/* ---- the dummy console ------------------------------------------------------------ */

static int tty_open(Fcb* f, const char* path, uint32_t mode) {
    (void)path, (void)mode;
    return f->port >= 2u ? 0x06 : 0;
}

/* Waits for the first byte unless the file was opened with mode bit 2,
 * then takes what is there, up to len. */
static int tty_read(Fcb* f, void* dst, uint32_t len) {
    uint8_t* p = dst;
    uint32_t n = 0;
    while (n < len) {
        k_cdevscan();
        const int c = k_circgetc(&tty_in);
        if (c >= 0) {
            p[n++] = (uint8_t)c;
            continue;
        }
        if (n || (f->status & 4u)) break;
    }
    return (int)n;
}

static int tty_write(Fcb* f, void* src, uint32_t len) {
    (void)f;
    const uint8_t* p = src;
    for (uint32_t i = 0; i < len; i++) k_putchar(p[i]);
    return (int)len;
}

/* A(5Eh) dev_tty_ioctl: nothing to set on the dummy console. */
int k_tty_ioctl(Fcb* f, uint32_t cmd, uint32_t arg) {
    (void)f, (void)cmd, (void)arg;
    return 0;
}

/* A(5Bh) dev_tty_init: the console starts with no input. */
void k_tty_init(void) { tty_in.rd = tty_in.wr = 0; }

/* in_out(fcb, cmd): cmd 1 reads fcb's transfer length to its transfer
 * address, cmd 2 writes it. */
static int tty_in_out(Fcb* f, uint32_t cmd) {
    if (!f->taddr || !f->tlen || f->tlen > 0x7FFFFFFFu) return -1;
    if (cmd == 1u) return tty_read(f, (void*)f->taddr, f->tlen);
    if (cmd == 2u) return tty_write(f, (void*)f->taddr, f->tlen);
    return -1;
}

/* ---- the device table ---------------------------------------------------------------- */

static void add_device(const Dcb* t) {
    for (uint32_t d = 0; d < DCB_COUNT; d++)
        if (!dcbs[d].name) {
            k_memcpy(&dcbs[d], t, sizeof dcbs[d]);
            return;
        }
}

/* B(47h) AddDrv: a device from a DCB-format description; 1, or 0 when the
 * table is full or the name is in use. */
int k_add_drv(const Dcb* t) {
    if (!t || !t->name) return 0;
    for (uint32_t d = 0; d < DCB_COUNT; d++)
        if (dcbs[d].name && !k_strcmp(dcbs[d].name, t->name)) return 0;
    for (uint32_t d = 0; d < DCB_COUNT; d++)
        if (!dcbs[d].name) {
            k_memcpy(&dcbs[d], t, sizeof dcbs[d]);
            if (t->init) ((void (*)(void))t->init)();
            return 1;
        }
    return 0;
}

/* B(48h) DelDrv */
int k_del_drv(const char* name) {
    if (!name) return 0;
    for (uint32_t d = 0; d < DCB_COUNT; d++)
        if (dcbs[d].name && !k_strcmp(dcbs[d].name, name)) {
            for (uint32_t i = 0; i < FCB_COUNT; i++)
                if (fcbs[i].dcb == (uint32_t)&dcbs[d]) fcbs[i].status = 0;
            k_memset(&dcbs[d], 0, sizeof dcbs[d]);
            return 1;
        }
    return 0;
}

/* B(49h) PrintInstalledDevices */
void k_print_devices(void) {
    for (uint32_t d = 0; d < DCB_COUNT; d++)
        if (dcbs[d].name) k_printf("\t%s:\t%s\n", dcbs[d].name, (const char*)dcbs[d].long_name);
}

static const Dcb cd_dcb = {"cdrom", 0x14, 0x800, (uint32_t) "CD-ROM", 0, (uint32_t)cd_open, 0, (uint32_t)dev_none, 0,
                           (uint32_t)cd_read, (uint32_t)cd_write, 0, 0, (uint32_t)cd_firstfile,
                           (uint32_t)cd_nextfile, 0, (uint32_t)cd_chdir, 0, 0, 0};
static const Dcb tty_dcb = {"tty", 0x01, 1, (uint32_t) "CONSOLE", (uint32_t)k_tty_init, (uint32_t)tty_open,
                            (uint32_t)tty_in_out, (uint32_t)dev_none,
                            (uint32_t)k_tty_ioctl, (uint32_t)tty_read, (uint32_t)tty_write, 0, 0, 0, 0, 0, 0, 0,
                            0, 0};

/* A device added unless its name is in use: 1, or 0 (nothing changed). */
static int add_device_once(const Dcb* t) {
    for (uint32_t d = 0; d < DCB_COUNT; d++)
        if (dcbs[d].name && !k_strcmp(dcbs[d].name, t->name)) return 0;
    for (uint32_t d = 0; d < DCB_COUNT; d++)
        if (!dcbs[d].name) {
            k_memcpy(&dcbs[d], t, sizeof dcbs[d]);
            return 1;
        }
    return 0;
}

/* A(96h) AddCDROMDevice, A(97h) AddMemCardDevice: the "cdrom" / "bu"
 * device, unless it is installed. */
int k_add_cdrom_device(void) { return add_device_once(&cd_dcb); }
int k_add_card_device(void) { return add_device_once(&card_dcb); }

/* A(98h) AddDuartTtyDevice, A(99h) add_nullcon_driver: this console has
 * one console device (the TTY port), installed unless it is. */
int k_add_tty_device(void) { return add_device_once(&tty_dcb); }

/* C(13h) FlushStdInOutPut: fd 0 and 1 on the console again. */
void k_flush_std_in_out(void) {
    for (int fd = 0; fd < 2; fd++) {
        Fcb* f = &fcbs[fd];
        f->status = 0;
        for (uint32_t d = 0; d < DCB_COUNT; d++)
            if (dcbs[d].name && !k_strcmp(dcbs[d].name, "tty")) fcb_attach(f, &dcbs[d], 0, fd ? 2u : 1u);
    }
}

/* C(1Bh) KernelRedirect: 0 and 1 mount the console (this kernel has one,
 * the dummy one), anything else leaves it removed. */
void k_kernel_redirect(uint32_t flag) {
    k_del_drv("tty");
    if (flag <= 1u) add_device(&tty_dcb);
    k_flush_std_in_out();
}

/* C(12h) InstallDevices */
void k_install_devices(uint32_t ttyflag) {
    k_memset(fcbs, 0, sizeof fcbs);
    k_memset(dcbs, 0, sizeof dcbs);
    for (uint32_t i = 0; i < FCB_COUNT; i++) fcbs[i].number = i;
    TT(0x40) = (uint32_t)fcbs;
    TT(0x44) = sizeof fcbs;
    TT(0x50) = (uint32_t)dcbs;
    TT(0x54) = sizeof dcbs;
    k_kernel_redirect(ttyflag);
    add_device(&cd_dcb);
    add_device(&card_dcb);
}

/* ---- the file functions ------------------------------------------------------------ */

/* B(32h) open */
int k_open(const char* name, uint32_t mode) {
    uint32_t port;
    const char* rest;
    Dcb* d = find_device(name, &port, &rest);
    if (!d) return fail(0, 0x13);
    if (!mode) return fail(0, 0x16);
    int fd = -1;
    for (uint32_t i = 2; i < FCB_COUNT; i++)
        if (!fcbs[i].status) {
            fd = (int)i;
            break;
        }
    if (fd < 0) return fail(0, 0x18);
    Fcb* f = &fcbs[fd];
    fcb_attach(f, d, port, mode);
    const int was_on = k_enter_critical();
    const int r = d->open ? ((open_fn)d->open)(f, rest, mode) : 0x16;
    if (was_on) k_exit_critical();
    if (r) {
        f->status = 0;
        return fail(f, (uint32_t)r);
    }
    return fd;
}

/* B(33h) lseek: from the start (0), the current position (1) or the end (2). */
int k_lseek(int fd, int offset, int whence) {
    Fcb* f = fcb_of(fd);
    if (!f) return fail(0, 0x09);
    int base;
    switch (whence) {
    case 0: base = 0; break;
    case 1: base = (int)f->pos; break;
    case 2: base = (int)f->size; break;
    default: return fail(f, 0x16);
    }
    const int pos = base + offset;
    if (pos < 0) return fail(f, 0x16);
    f->pos = (uint32_t)pos;
    return pos;
}

static int do_rw(int fd, void* buf, int len, int write) {
    Fcb* f = fcb_of(fd);
    if (!f) return fail(0, 0x09);
    if (len <= 0 || !buf) return fail(f, 0x16);
    Dcb* d = (Dcb*)f->dcb;
    const uint32_t fn = write ? d->write : d->read;
    if (!fn) return fail(f, 0x16);
    f->taddr = (uint32_t)buf;
    f->tlen = (uint32_t)len;
    const int was_on = k_enter_critical();
    const int r = ((rw_fn)fn)(f, buf, (uint32_t)len);
    if (was_on) k_exit_critical();
    return r;
}

int k_read(int fd, void* dst, int len) { return do_rw(fd, dst, len, 0); }
int k_write(int fd, void* src, int len) { return do_rw(fd, src, len, 1); }

/* B(36h) close */
int k_close(int fd) {
    Fcb* f = fcb_of(fd);
    if (!f) return fail(0, 0x09);
    Dcb* d = (Dcb*)f->dcb;
    const int r = d->close ? ((fcb_fn)d->close)(f) : 0;
    f->status = 0;
    if (r) return fail(f, (uint32_t)r);
    return fd;
}

/* B(37h) ioctl */
int k_ioctl(int fd, uint32_t cmd, uint32_t arg) {
    Fcb* f = fcb_of(fd);
    if (!f) return fail(0, 0x09);
    Dcb* d = (Dcb*)f->dcb;
    if (!d->ioctl) return fail(f, 0x16);
    return ((int (*)(Fcb*, uint32_t, uint32_t))d->ioctl)(f, cmd, arg);
}

/* B(38h) exit */
void k_exit(int code) {
    (void)code;
    k_system_error();
}

/* B(39h) isatty */
int k_isatty(int fd) {
    Fcb* f = fcb_of(fd);
    if (!f) return fail(0, 0x09);
    return (int)((f->flags >> 1) & 1u);
}

/* B(3Ah) getc */
int k_getc(int fd) {
    int8_t c;
    return k_read(fd, &c, 1) == 1 ? c : -1;
}

/* B(3Bh) putc(char, fd) */
int k_putc(int c, int fd) {
    uint8_t b = (uint8_t)c;
    return k_write(fd, &b, 1);
}

/* B(3Ch) getchar: the next console byte without bit 7; -1 when fd 0
 * cannot be read. */
int k_getchar(void) {
    uint8_t c;
    return k_read(0, &c, 1) == 1 ? c & 0x7F : -1;
}

/* B(3Eh) gets(dst): one line from the console into dst (128 bytes), with
 * echo. TAB is kept as a space; BS and DEL take back a character (echo BS,
 * space, BS); CR or LF ends the line (echo CR LF); 16h takes the next byte
 * as it is. A full buffer or another control byte rings BEL. Returns dst.
 * (No jump table: the code generator follows direct branches only.) */
__attribute__((optimize("no-jump-tables"))) char* k_gets(char* dst) {
    if (!dst) return 0;
    uint32_t n = 0;
    for (;;) {
        int c = k_getchar();
        if (c < 0 || c == '\r' || c == '\n') {
            k_putchar('\n');
            break;
        }
        if (c == 8 || c == 0x7F) {
            if (n) {
                n--;
                k_putchar(8);
                k_putchar(' ');
                k_putchar(8);
            } else {
                k_putchar(7);
            }
            continue;
        }
        if (c == 0x16) {
            if ((c = k_getchar()) < 0) continue;
        } else if (c == '\t') {
            c = ' ';
        } else if (c < 0x20) {
            k_putchar(7);
            continue;
        }
        if (n >= GETS_MAX) {
            k_putchar(7);
            continue;
        }
        dst[n++] = (char)c;
        k_putchar(c);
    }
    dst[n] = 0;
    return dst;
}

/* B(54h) _get_errno */
uint32_t k_get_errno(void) { return k_errno; }

/* B(55h) _get_error */
int k_get_error(int fd) {
    Fcb* f = fcb_of(fd);
    return f ? (int)f->error : -1;
}

/* Runs a path function of the device of name on the scratch FCB. */
static int path_call(const char* name, uint32_t slot_off) {
    uint32_t port;
    const char* rest;
    Dcb* d = find_device(name, &port, &rest);
    if (!d) return fail(0, 0x13), 0;
    const uint32_t fn = *(const uint32_t*)((const uint8_t*)d + slot_off);
    if (!fn) return fail(0, 0x16), 0;
    fcb_attach(&scratch_fcb, d, port, 1);
    const int was_on = k_enter_critical();
    const int r = ((path_fn)fn)(&scratch_fcb, rest);
    if (was_on) k_exit_critical();
    scratch_fcb.status = 0;
    if (r) return fail(0, (uint32_t)r), 0;
    return 1;
}

#define SLOT(f) ((uint32_t) & ((Dcb*)0)->f)

/* B(40h) cd */
int k_cd(const char* path) { return path_call(path, SLOT(chdir)); }
/* B(45h) erase */
int k_erase(const char* path) { return path_call(path, SLOT(erase)); }
/* B(46h) undelete */
int k_undelete(const char* path) { return path_call(path, SLOT(undelete)); }

/* B(41h) format(devname) */
int k_format(const char* name) {
    uint32_t port;
    const char* rest;
    Dcb* d = find_device(name, &port, &rest);
    if (!d) return fail(0, 0x13), 0;
    if (!d->format) return fail(0, 0x16), 0;
    fcb_attach(&scratch_fcb, d, port, 1);
    const int was_on = k_enter_critical();
    const int r = ((fcb_fn)d->format)(&scratch_fcb);
    if (was_on) k_exit_critical();
    scratch_fcb.status = 0;
    if (r) return fail(0, (uint32_t)r), 0;
    return 1;
}

/* B(44h) rename(old, new): both on the same device. */
int k_rename(const char* from, const char* to) {
    uint32_t p1, p2;
    const char *r1, *r2;
    Dcb* d1 = find_device(from, &p1, &r1);
    Dcb* d2 = find_device(to, &p2, &r2);
    if (!d1 || !d2) return fail(0, 0x13), 0;
    if (d1 != d2 || p1 != p2) return fail(0, 0x12), 0;
    if (!d1->rename) return fail(0, 0x16), 0;
    static Fcb second;
    fcb_attach(&scratch_fcb, d1, p1, 1);
    fcb_attach(&second, d2, p2, 1);
    const int was_on = k_enter_critical();
    const int r = ((rename_fn)d1->rename)(&scratch_fcb, r1, &second, r2);
    if (was_on) k_exit_critical();
    scratch_fcb.status = second.status = 0;
    if (r) return fail(0, (uint32_t)r), 0;
    return 1;
}

/* B(42h) firstfile2(pattern, direntry): direntry, or 0. */
DirEntry* k_firstfile(const char* pattern, DirEntry* de) {
    uint32_t port;
    const char* rest;
    Dcb* d = find_device(pattern, &port, &rest);
    search_dcb = 0;
    if (!d || !de || !d->firstfile) return 0;
    fcb_attach(&scratch_fcb, d, port, 1);
    const int was_on = k_enter_critical();
    const int r = ((first_fn)d->firstfile)(&scratch_fcb, rest, de);
    if (was_on) k_exit_critical();
    if (r) return 0;
    search_dcb = d;
    return de;
}

/* B(43h) nextfile(direntry) */
DirEntry* k_nextfile(DirEntry* de) {
    if (!search_dcb || !de || !search_dcb->nextfile) return 0;
    const int was_on = k_enter_critical();
    const int r = ((next_fn)search_dcb->nextfile)(&scratch_fcb, de);
    if (was_on) k_exit_critical();
    if (r) {
        search_dcb = 0;
        return 0;
    }
    return de;
}

/* B(59h) testdevice: the device's test hook, when it has one. */
void k_testdevice(const char* name) {
    uint32_t port;
    const char* rest;
    Dcb* d = find_device(name, &port, &rest);
    if (d && d->test) ((path_fn)d->test)(&scratch_fcb, rest);
}

/* C(1Ah) set_card_find_mode, C(1Dh) get_card_find_mode */
void k_set_card_find_mode(uint32_t mode) { card_find_mode = mode; }
uint32_t k_get_card_find_mode(void) { return card_find_mode; }

/* C(1Ch) AdjustA0Table: the file and TTY slots of the A-table from the
 * B-table. */
void k_adjust_a0_table(void) {
    volatile uint32_t* a = (volatile uint32_t*)(0x80000000u | LOW_A_TABLE);
    const uint32_t* b = k_get_b0_table();
    for (uint32_t i = 0; i < 10u; i++) a[i] = b[0x32u + i];
    for (uint32_t i = 0; i < 4u; i++) a[0x3Bu + i] = b[0x3Cu + i];
}

/* C(19h) _ioabort(txt1, txt2): both texts, then the stop. */
void k_ioabort(const char* a, const char* b) {
    k_puts(a);
    k_putchar('\n');
    k_puts(b);
    k_putchar('\n');
    k_system_error();
}

/* B(51h) Krom2RawAdd: this image carries no ROM fonts. */
int k_krom2raw(uint32_t sjis) {
    (void)sjis;
    return -1;
}

/* B(53h) Krom2Offset: no glyph has an offset in an image without ROM
 * fonts: -1 as B(51h) gives. */
int k_krom2offset(uint32_t sjis) {
    (void)sjis;
    return -1;
}

/* ---- the driver entry points A(5Bh)-A(6Fh) --------------------------------------------- */

/* Each runs one device function, as the DCB holds it, on one of the
 * kernel's FCBs (any other pointer is refused: -1, errno 9) inside a
 * critical section. Pointers a function writes or reads through must not
 * be 0. */
typedef int (*drv_fn)(Fcb*, uint32_t, uint32_t, uint32_t, uint32_t);

static int kernel_fcb(const Fcb* f) {
    for (uint32_t i = 0; i < FCB_COUNT; i++)
        if (f == &fcbs[i]) return 1;
    return 0;
}

static int drv_call(const Dcb* d, uint32_t slot_off, Fcb* f, uint32_t a, uint32_t b, uint32_t c, uint32_t d4) {
    if (!kernel_fcb(f)) return fail(0, 0x09);
    const uint32_t fn = *(const uint32_t*)((const uint8_t*)d + slot_off);
    if (!fn) return fail(f, 0x16);
    const int was_on = k_enter_critical();
    const int r = ((drv_fn)fn)(f, a, b, c, d4);
    if (was_on) k_exit_critical();
    return r;
}

static int drv_path(const Dcb* d, uint32_t slot_off, Fcb* f, const char* path, uint32_t b, uint32_t c) {
    if (!kernel_fcb(f)) return fail(0, 0x09);
    if (!path) return fail(f, 0x16);
    return drv_call(d, slot_off, f, (uint32_t)path, b, c, 0);
}

static int drv_rw(const Dcb* d, uint32_t slot_off, Fcb* f, void* buf, uint32_t len) {
    if (!kernel_fcb(f)) return fail(0, 0x09);
    if (!buf || !len || len > 0x7FFFFFFFu) return fail(f, 0x16);
    f->taddr = (uint32_t)buf;
    f->tlen = len;
    return drv_call(d, slot_off, f, (uint32_t)buf, len, 0, 0);
}

/* A(5Ch) dev_tty_open, A(5Dh) dev_tty_in_out */
int k_dev_tty_open(Fcb* f, const char* path, uint32_t mode) {
    return drv_path(&tty_dcb, SLOT(open), f, path, mode, 0);
}
int k_dev_tty_in_out(Fcb* f, uint32_t cmd) { return drv_call(&tty_dcb, SLOT(in_out), f, cmd, 0, 0, 0); }

/* A(5Fh)-A(64h): the CD-ROM driver. */
int k_dev_cd_open(Fcb* f, const char* path, uint32_t mode) { return drv_path(&cd_dcb, SLOT(open), f, path, mode, 0); }
int k_dev_cd_read(Fcb* f, void* dst, uint32_t len) { return drv_rw(&cd_dcb, SLOT(read), f, dst, len); }
int k_dev_cd_close(Fcb* f) { return drv_call(&cd_dcb, SLOT(close), f, 0, 0, 0, 0); }
int k_dev_cd_firstfile(Fcb* f, const char* path, DirEntry* de) {
    if (!de && kernel_fcb(f)) return fail(f, 0x16);
    return drv_path(&cd_dcb, SLOT(firstfile), f, path, (uint32_t)de, 0);
}
int k_dev_cd_nextfile(Fcb* f, DirEntry* de) {
    if (!de && kernel_fcb(f)) return fail(f, 0x16);
    return drv_call(&cd_dcb, SLOT(nextfile), f, (uint32_t)de, 0, 0, 0);
}
int k_dev_cd_chdir(Fcb* f, const char* path) { return drv_path(&cd_dcb, SLOT(chdir), f, path, 0, 0); }

/* A(65h)-A(6Eh): the memory-card driver. */
int k_dev_card_open(Fcb* f, const char* path, uint32_t mode) {
    return drv_path(&card_dcb, SLOT(open), f, path, mode, 0);
}
int k_dev_card_read(Fcb* f, void* dst, uint32_t len) { return drv_rw(&card_dcb, SLOT(read), f, dst, len); }
int k_dev_card_write(Fcb* f, void* src, uint32_t len) { return drv_rw(&card_dcb, SLOT(write), f, src, len); }
int k_dev_card_close(Fcb* f) { return drv_call(&card_dcb, SLOT(close), f, 0, 0, 0, 0); }
int k_dev_card_firstfile(Fcb* f, const char* path, DirEntry* de) {
    if (!de && kernel_fcb(f)) return fail(f, 0x16);
    return drv_path(&card_dcb, SLOT(firstfile), f, path, (uint32_t)de, 0);
}
int k_dev_card_nextfile(Fcb* f, DirEntry* de) {
    if (!de && kernel_fcb(f)) return fail(f, 0x16);
    return drv_call(&card_dcb, SLOT(nextfile), f, (uint32_t)de, 0, 0, 0);
}
int k_dev_card_erase(Fcb* f, const char* path) { return drv_path(&card_dcb, SLOT(erase), f, path, 0, 0); }
int k_dev_card_undelete(Fcb* f, const char* path) { return drv_path(&card_dcb, SLOT(undelete), f, path, 0, 0); }
int k_dev_card_format(Fcb* f) { return drv_call(&card_dcb, SLOT(format), f, 0, 0, 0, 0); }
int k_dev_card_rename(Fcb* f1, const char* from, Fcb* f2, const char* to) {
    if (!kernel_fcb(f1) || !kernel_fcb(f2)) return fail(0, 0x09);
    if (!from || !to) return fail(f1, 0x16);
    return drv_call(&card_dcb, SLOT(rename), f1, (uint32_t)from, (uint32_t)f2, (uint32_t)to, 0);
}

/* A(6Fh) card_clear_error(fcb): the FCB's error field back to 0. */
int k_card_clear_error(Fcb* f) {
    if (!kernel_fcb(f)) return fail(0, 0x09);
    f->error = 0;
    return 0;
}
