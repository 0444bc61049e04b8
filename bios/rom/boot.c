/* Program loading and the boot from CD-ROM.
 *
 * LoadTest checks an executable's header before a byte of its body is
 * read: the "PS-X EXE" id, the body inside RAM from 0x10000 up and whole
 * sectors within the file, the entry and the BSS inside RAM. The body then
 * goes by CD-ROM DMA straight to t_addr (never through a CPU copy: DMA marks
 * the pages as loaded code) and the instruction cache is flushed.
 *
 * The boot reads SYSTEM.CNF (its first sector) from the disc's root, or
 * takes PSX.EXE with the default settings; a value it cannot use is named
 * on the TTY as "BIOS: SYSTEM.CNF: PROBLEM" and that key keeps its
 * default. */
#include "kfs.h"
#include "poll.h"

#include "bios_lib.h"

#define PATH_MAX_LEN 64u  /* a device path with its terminator */
#define ARG_MAX_LEN 128u  /* the argument at 0x180, with its terminator */
#define DEFAULT_STACK 0x801FFF00u
#define RAM_END 0x200000u
#define PROGRAM_LO 0x10000u

/* The header buffer of LoadTest: file bytes 0x10..0x4B. */
enum { H_PC0, H_GP0, H_TADDR, H_TSIZE, H_DADDR, H_DSIZE, H_BADDR, H_BSIZE, H_SADDR, H_SSIZE };

uint32_t k_errno;
static uint32_t boot_hdr[15];
static char boot_path[PATH_MAX_LEN];
static uint32_t boot_stack;

static uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

static void say_part(const char* a, const char* b, const char* c) {
    k_puts(a);
    k_puts(b);
    k_puts(c);
}

static void say_end(const char* s) {
    k_puts(s);
    k_putchar('\n');
}

static void say(const char* a, const char* b, const char* c) {
    say_part(a, b, c);
    k_putchar('\n');
}

/* addr..addr+size in RAM (any of its three segments), from lo up. */
static int ram_range(uint32_t addr, uint32_t size, uint32_t lo) {
    const uint32_t seg = addr & 0xE0000000u;
    if (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) return 0;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    return phys >= lo && phys <= RAM_END && size <= RAM_END - phys;
}

/* The part of a "cdrom:" name after the device, or 0 for another device. */
static const char* cd_name(const char* name) {
    static const char dev[] = "cdrom";
    for (uint32_t i = 0; i < 5; i++)
        if (name[i] != dev[i]) return 0;
    const char* p = name + 5;
    while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F')) p++;
    return *p == ':' ? p + 1 : 0;
}

/* name as LoadExec uses it: the device unchanged, the rest upper-cased,
 * ";1" added when there is no version. 0 when it does not fit. */
static int normalize(const char* name, char* out, uint32_t cap) {
    uint32_t i = 0, after = 0, ver = 0;
    for (; name[i]; i++) {
        if (i + 1u >= cap) return 0;
        char c = name[i];
        if (after && c >= 'a' && c <= 'z') c = (char)(c - 32);
        if (c == ':') after = 1;
        if (after && c == ';') ver = 1;
        out[i] = c;
    }
    if (!ver) {
        if (i + 3u > cap) return 0;
        out[i++] = ';';
        out[i++] = '1';
    }
    out[i] = 0;
    return 1;
}

/* Reads and checks the header of name; the file's first body sector in
 * *body. 0 with *problem set when it cannot be loaded. */
static int exe_header(const char* name, uint32_t* hdr, uint32_t* body, const char** problem) {
    const char* rel = name ? cd_name(name) : 0;
    if (!rel) {
        *problem = "not a CD-ROM file";
        k_errno = 0x13;
        return 0;
    }
    IsoFile f;
    const int r = k_iso_lookup(rel, &f);
    if (r <= 0 || f.is_dir) {
        *problem = r < 0 ? "cannot read the disc" : "file not found";
        k_errno = r < 0 ? 0x10 : 0x02;
        return 0;
    }
    if (f.size < 2048u || !k_cd_read(f.lbn, 1, k_sector_buf)) {
        *problem = f.size < 2048u ? "not a PS-X EXE" : "cannot read the disc";
        k_errno = 0x10;
        return 0;
    }
    const uint8_t* h = k_sector_buf;
    static const char id[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
    for (int i = 0; i < 8; i++)
        if (h[i] != (uint8_t)id[i]) {
            *problem = "not a PS-X EXE";
            k_errno = 0x10;
            return 0;
        }
    uint32_t v[10];
    for (int i = 0; i < 10; i++) v[i] = rd32(h + 0x10 + 4 * i);
    *problem = 0;
    if (!ram_range(v[H_TADDR], v[H_TSIZE], PROGRAM_LO) || (v[H_TADDR] & 3u))
        *problem = "load area outside RAM from 0x10000";
    else if (v[H_TSIZE] & 2047u)
        *problem = "t_size is not a multiple of 2048";
    else if (v[H_TSIZE] > f.size - 2048u)
        *problem = "t_size runs past the end of the file";
    else if (!ram_range(v[H_PC0], 4, PROGRAM_LO) || (v[H_PC0] & 3u))
        *problem = "entry outside RAM";
    else if (v[H_BSIZE] && (!ram_range(v[H_BADDR], v[H_BSIZE], PROGRAM_LO) || ((v[H_BADDR] | v[H_BSIZE]) & 3u)))
        *problem = "BSS outside RAM";
    if (*problem) {
        k_errno = 0x10;
        return 0;
    }
    for (int i = 0; i < 10; i++) hdr[i] = v[i];
    for (int i = 10; i < 15; i++) hdr[i] = 0;
    *body = f.lbn + 1u;
    return 1;
}

static int load_body(const uint32_t* hdr, uint32_t body) {
    const uint32_t sectors = hdr[H_TSIZE] / 2048u;
    if (sectors && !k_cd_read(body, sectors, (void*)(hdr[H_TADDR] | 0x80000000u))) {
        k_errno = 0x10;
        return 0;
    }
    k_flush_cache();
    return 1;
}

/* A(41h) LoadTest(name, hdrbuf): 1 when the header can be loaded. */
int k_load_test(const char* name, uint32_t* hdr) {
    uint32_t body;
    const char* problem;
    char path[PATH_MAX_LEN];
    if (!hdr || !name || !normalize(name, path, sizeof path)) return 0;
    return exe_header(path, hdr, &body, &problem);
}

/* A(42h) Load(name, hdrbuf): LoadTest, then the body. */
int k_load(const char* name, uint32_t* hdr) {
    uint32_t body;
    const char* problem;
    char path[PATH_MAX_LEN];
    if (!hdr || !name || !normalize(name, path, sizeof path)) return 0;
    const int was_on = k_enter_critical();
    int ok = exe_header(path, hdr, &body, &problem) && load_body(hdr, body);
    if (was_on) k_exit_critical();
    return ok;
}

/* Loads the boot-time program or says why not. */
static int load_named(const char* path, uint32_t* hdr) {
    uint32_t body;
    const char* problem;
    if (!exe_header(path, hdr, &body, &problem)) {
        say_part("BIOS: ", path, ": ");
        say_end(problem);
        return 0;
    }
    if (!load_body(hdr, body)) {
        say("BIOS: ", path, ": cannot read the disc");
        return 0;
    }
    return 1;
}

static __attribute__((noreturn)) void run_boot_file(void) {
    if (!load_named(boot_path, boot_hdr)) k_boot_stop();
    boot_hdr[H_SADDR] = boot_stack;
    boot_hdr[H_SSIZE] = 0;
    k_exit_critical();
    k_exec(boot_hdr, 1, 0);
    k_puts("BIOS: boot program returned\n");
    k_boot_returned();
}

/* A(51h) LoadExec(name, stackbase, stackoffset): runs name with that stack;
 * when it returns or cannot be loaded, the boot file runs again. */
void k_load_exec(const char* name, uint32_t stackbase, uint32_t stackoffset) {
    static uint32_t hdr[15];
    char path[PATH_MAX_LEN];
    k_exit_critical();
    if (name && normalize(name, path, sizeof path) && load_named(path, hdr)) {
        hdr[H_SADDR] = stackbase;
        hdr[H_SSIZE] = stackoffset;
        k_exec(hdr, 1, 0);
    }
    k_exit_critical();
    run_boot_file();
}

/* A(A0h) _boot: the boot file of the last disc boot again, without the
 * shell and without reading SYSTEM.CNF: interrupts off and masked, the
 * kernel's control blocks and the drive as at that boot. Without a disc
 * boot before (a program started otherwise) it names that and stops. */
void k_warm_boot(void) {
    k_enter_critical();
    I_MASK = 0;
    I_STAT = 0;
    if (!boot_path[0]) {
        k_puts("BIOS: _boot: no disc was booted\n");
        k_boot_stop();
    }
    uint32_t num_evcb, num_tcb, stacktop;
    k_get_conf(&num_evcb, &num_tcb, &stacktop);
    k_set_conf(num_evcb, num_tcb, stacktop);
    k_cd_init();
    say("shell: booting ", boot_path, "");
    run_boot_file();
}

/* ---- SYSTEM.CNF ------------------------------------------------------------------ */

static int is_space(int c) { return c == ' ' || c == '\t'; }

/* A hexadecimal number of 1..8 digits filling the value. */
static int parse_hex(const char* s, uint32_t n, uint32_t* out) {
    if (n == 0 || n > 8u) return 0;
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; i++) {
        const int c = s[i];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return 0;
        v = v << 4 | (uint32_t)d;
    }
    *out = v;
    return 1;
}

static int key_is(const char* k, uint32_t n, const char* want) {
    uint32_t i = 0;
    for (; i < n && want[i]; i++)
        if ((k[i] >= 'a' && k[i] <= 'z' ? k[i] - 32 : k[i]) != want[i]) return 0;
    return i == n && !want[i];
}

static void cnf_problem(const char* what) { say("BIOS: SYSTEM.CNF: ", what, ""); }

typedef struct BootConf {
    uint32_t tcb, event, stack;
    char path[PATH_MAX_LEN];
    char arg[ARG_MAX_LEN];
} BootConf;

static void parse_cnf(const char* text, uint32_t size, BootConf* c) {
    uint32_t pos = 0;
    uint32_t tcb = c->tcb, event = c->event;
    while (pos < size) {
        uint32_t end = pos;
        while (end < size && text[end] != '\n' && text[end] != 0) end++;
        uint32_t a = pos, b = end;
        pos = end + 1;
        if (end < size && text[end] == 0) pos = size;
        while (b > a && (text[b - 1] == '\r' || is_space(text[b - 1]))) b--;
        while (a < b && is_space(text[a])) a++;
        const uint32_t k = a;
        while (a < b && text[a] != '=' && !is_space(text[a])) a++;
        const uint32_t klen = a - k;
        while (a < b && is_space(text[a])) a++;
        if (a >= b || text[a] != '=' || klen == 0) continue;
        a++;
        while (a < b && is_space(text[a])) a++;
        const char* v = text + a;
        const uint32_t vlen = b - a;
        const char* key = text + k;
        if (key_is(key, klen, "BOOT")) {
            uint32_t p = 0;
            while (p < vlen && !is_space(v[p])) p++;
            if (p == 0) {
                cnf_problem("BOOT has no file name");
                continue;
            }
            if (p >= PATH_MAX_LEN) {
                cnf_problem("BOOT path too long");
                continue;
            }
            char raw[PATH_MAX_LEN];
            for (uint32_t i = 0; i < p; i++) raw[i] = v[i];
            raw[p] = 0;
            if (!normalize(raw, c->path, sizeof c->path)) {
                cnf_problem("BOOT path too long");
                normalize("cdrom:PSX.EXE;1", c->path, sizeof c->path);
                continue;
            }
            uint32_t q = p;
            while (q < vlen && is_space(v[q])) q++;
            c->arg[0] = 0;
            if (vlen - q >= ARG_MAX_LEN) {
                cnf_problem("BOOT argument too long");
                continue;
            }
            for (uint32_t i = 0; i < vlen - q; i++) c->arg[i] = v[q + i];
            c->arg[vlen - q] = 0;
        } else if (key_is(key, klen, "TCB")) {
            if (!parse_hex(v, vlen, &tcb)) {
                cnf_problem("TCB is not a hexadecimal number");
                tcb = c->tcb;
            }
        } else if (key_is(key, klen, "EVENT")) {
            if (!parse_hex(v, vlen, &event)) {
                cnf_problem("EVENT is not a hexadecimal number");
                event = c->event;
            }
        } else if (key_is(key, klen, "STACK")) {
            uint32_t s;
            if (!parse_hex(v, vlen, &s)) {
                cnf_problem("STACK is not a hexadecimal number");
            } else if (!ram_range(s - 8u, 8, PROGRAM_LO) || s < 8u) {
                cnf_problem("STACK outside RAM");
            } else if (s & 7u) {
                cnf_problem("STACK not aligned to 8 bytes");
            } else {
                c->stack = s;
            }
        }
    }
    if (!k_conf_fits(c->event, tcb)) {
        cnf_problem("TCB beyond the kernel heap");
        tcb = c->tcb;
    }
    if (!k_conf_fits(event, tcb)) {
        cnf_problem("EVENT beyond the kernel heap");
        event = c->event;
    }
    c->tcb = tcb;
    c->event = event;
}

/* The disc step of the boot, after the shell: the drive, SYSTEM.CNF, the
 * kernel's configuration, the boot file. */
void kernel_disc_step(void) {
    k_cd_init();
    if ((k_cd_get_status() & 0x12) != 0x02) {
        k_puts("shell: no disc\n");
        for (;;) {
            if (I_STAT & 1u) I_STAT = ~1u;
            k_poll_pause();
        }
    }
    static BootConf conf;
    conf.tcb = 4;
    conf.event = 16;
    conf.stack = DEFAULT_STACK;
    conf.arg[0] = 0;
    normalize("cdrom:PSX.EXE;1", conf.path, sizeof conf.path);
    IsoFile f;
    const int r = k_iso_lookup("\\SYSTEM.CNF;1", &f);
    if (r < 0) {
        k_puts("BIOS: cdrom: cannot read the disc\n");
        k_boot_stop();
    }
    if (r > 0 && !f.is_dir && f.size) {
        if (!k_cd_read(f.lbn, 1, k_sector_buf)) {
            k_puts("BIOS: cdrom:SYSTEM.CNF;1: cannot read the disc\n");
            k_boot_stop();
        }
        parse_cnf((const char*)k_sector_buf, f.size < 2048u ? f.size : 2048u, &conf);
    }
    k_set_conf(conf.event, conf.tcb, conf.stack);
    k_cd_install_events();
    volatile uint8_t* arg = (volatile uint8_t*)0x80000180u;
    for (uint32_t i = 0; i < ARG_MAX_LEN; i++) arg[i] = 0;
    for (uint32_t i = 0; conf.arg[i]; i++) arg[i] = (uint8_t)conf.arg[i];
    for (uint32_t i = 0; i < PATH_MAX_LEN; i++) boot_path[i] = conf.path[i];
    boot_stack = conf.stack;
    say("shell: booting ", boot_path, "");
    run_boot_file();
}

/* A(A4h) CdGetLbn(name): the file's first sector, or -1; the name with or
 * without its "cdrom:" device. */
int k_cd_get_lbn(const char* name) {
    if (!name) return -1;
    const char* rel = cd_name(name);
    IsoFile f;
    const int was_on = k_enter_critical();
    const int r = k_iso_lookup(rel ? rel : name, &f);
    if (was_on) k_exit_critical();
    return r > 0 ? (int)f.lbn : -1;
}
