/* The CD-ROM driver and the ISO9660 reader.
 *
 * The driver talks to the controller by polling its flag register: each
 * command is written only when no answer is pending and the busy bit is
 * clear, every answer (INT3, INT2, INT5, INT1) is acknowledged before the
 * next one is awaited, and every wait has a limit. Sectors go by DMA
 * channel 3 straight to their destination, 0x200 words each, so code read
 * this way counts as loaded code. A read that ends in INT5 or a timeout is
 * started again from the failed sector a few times before it fails.
 *
 * The asynchronous functions (A(78h), A(7Ch), A(7Eh)) let the priority-0
 * chain elements finish the work: they answer the controller's interrupts
 * while such an operation runs and deliver the F0000003h events. */
#include "kernel.h"

#include "bios_lib.h"
#include "kfs.h"
#include "poll.h"

#define CD_STAT (*(volatile uint8_t*)0xBF801800u)
#define CD_REG1 (*(volatile uint8_t*)0xBF801801u)
#define CD_REG2 (*(volatile uint8_t*)0xBF801802u)
#define CD_REG3 (*(volatile uint8_t*)0xBF801803u)
#define COM_DELAY IO(0x1020u)
#define CD_DELAY IO(0x1018u)
#define D3_MADR IO(0x10B0u)
#define D3_BCR IO(0x10B4u)
#define D3_CHCR IO(0x10B8u)

#define CD_WAIT_LIMIT 0x800000u
/* Polls of an answer, each followed by a pause: about as long a wait. */
#define CD_ANSWER_POLLS 0x100000u
#define CD_RETRIES 4

uint8_t k_sector_buf[2048] __attribute__((aligned(4)));
static uint8_t cd_resp[16];
static uint8_t cd_int5[2];
static uint8_t cd_last_stat;
static uint32_t cd_ready;

/* ---- controller ------------------------------------------------------------ */

static uint32_t cd_flags(void) {
    CD_STAT = 1;
    uint32_t f = CD_REG3 & 7u;
    /* Polling can catch the flags changing: take them when two reads agree. */
    while (f != (CD_REG3 & 7u)) f = CD_REG3 & 7u;
    CD_STAT = 0;
    return f;
}

static void cd_ack(void) {
    CD_STAT = 1;
    CD_REG3 = 0x1F;
    CD_STAT = 0;
    I_STAT = ~4u;
}

/* The next answer: its type (1..5) with the response in cd_resp, or 0
 * when none came in time. */
static uint32_t cd_wait(void) {
    uint32_t f = 0;
    for (uint32_t n = 0; n < CD_ANSWER_POLLS && !(f = cd_flags()); n++) k_poll_pause();
    if (!f) return 0;
    uint32_t i = 0;
    while ((CD_STAT & 0x20u) && i < sizeof cd_resp) cd_resp[i++] = CD_REG1;
    while (CD_STAT & 0x20u) (void)CD_REG1;
    if (i) cd_last_stat = cd_resp[0];
    if (f == 5) {
        cd_int5[0] = cd_resp[0];
        cd_int5[1] = i > 1 ? cd_resp[1] : 0;
    }
    cd_ack();
    return f;
}

/* Sends a command once the controller is idle; the first answer's type. */
static uint32_t cd_send(uint32_t cmd, const uint8_t* params, uint32_t n) {
    for (uint32_t k = 0; k < CD_WAIT_LIMIT; k++) {
        if (cd_flags()) {
            cd_wait(); /* a stale answer */
            continue;
        }
        if (!(CD_STAT & 0x80u)) break;
    }
    CD_STAT = 0;
    for (uint32_t i = 0; i < n; i++) CD_REG2 = params[i];
    CD_REG1 = (uint8_t)cmd;
    return cd_wait();
}

/* A command with one answer (INT3). */
static int cd_cmd1(uint32_t cmd, const uint8_t* params, uint32_t n) { return cd_send(cmd, params, n) == 3; }

/* A command with two answers (INT3, then INT2). */
static int cd_cmd2(uint32_t cmd) {
    if (cd_send(cmd, 0, 0) != 3) return 0;
    uint32_t f;
    while ((f = cd_wait()) == 1) {
    }
    return f == 2;
}

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10u) << 4 | (v % 10u)); }

static int cd_setloc(uint32_t lbn) {
    const uint32_t n = lbn + 150u;
    const uint8_t msf[3] = {bcd(n / 4500u), bcd((n / 75u) % 60u), bcd(n % 75u)};
    return cd_cmd1(0x02, msf, 3);
}

/* Stops a read: Pause, with the data answers still coming acknowledged. */
static void cd_pause(void) {
    if (cd_send(0x09, 0, 0) == 1) {
        uint32_t f;
        while ((f = cd_wait()) == 1) {
        }
        if (f != 3) return;
    }
    uint32_t f;
    while ((f = cd_wait()) == 1) {
    }
}

static int cd_dma_sector(void* dst, uint32_t words) {
    CD_STAT = 0;
    CD_REG3 = 0x80; /* want the data */
    CD_DELAY = 0x00020943u;
    COM_DELAY = 0x132Cu;
    DPCR |= 0x8000u;
    D3_MADR = (uint32_t)dst & 0xFFFFFFu;
    D3_BCR = (1u << 16) | words;
    D3_CHCR = 0x11000000u;
    uint32_t n = 0;
    while (D3_CHCR & 0x01000000u)
        if (++n == CD_WAIT_LIMIT) return 0;
    CD_REG3 = 0;
    return 1;
}

/* One pass over count sectors from lbn: the number read. */
static uint32_t cd_read_pass(uint32_t lbn, uint32_t count, uint8_t* dst, uint32_t mode) {
    const uint8_t m = (uint8_t)mode;
    if (!cd_cmd1(0x0E, &m, 1) || !cd_setloc(lbn) || !cd_cmd1(0x06, 0, 0)) return 0;
    uint32_t done = 0;
    while (done < count) {
        if (cd_wait() != 1) break;
        if (!cd_dma_sector(dst + done * 2048u, 0x200u)) break;
        done++;
    }
    cd_pause();
    return done;
}

/* count sectors from lbn to dst (word-aligned), whole sectors by DMA;
 * 0 when the drive failed every retry. */
int k_cd_read(uint32_t lbn, uint32_t count, void* dst) {
    uint8_t* p = dst;
    uint32_t tries = 0;
    while (count) {
        const uint32_t n = cd_read_pass(lbn, count, p, 0x80);
        if (n == 0 && ++tries > CD_RETRIES) return 0;
        lbn += n;
        count -= n;
        p += n * 2048u;
    }
    return 1;
}

/* ---- asynchronous operations and the chain elements ------------------------- */

enum { CD_ASYNC_NONE, CD_ASYNC_SEEK, CD_ASYNC_STAT, CD_ASYNC_READ };
static volatile uint32_t cd_async_op, cd_async_left, cd_async_dst, cd_async_words;
static uint8_t* cd_async_stat_dst;
static ChainElem cd_io_elem;
static uint32_t cd_events[5];

static void cd_async_end(uint32_t spec) {
    cd_async_op = CD_ASYNC_NONE;
    I_MASK &= ~4u;
    k_deliver_event(0xF0000003u, spec);
}

/* While an asynchronous operation runs, every CD interrupt is this
 * driver's; otherwise the element leaves the interrupt to the program. */
static uint32_t cd_io_verify(void) { return cd_async_op != CD_ASYNC_NONE && (I_STAT & 4u) ? 1 : 0; }

static void cd_io_handle(void) {
    const uint32_t f = cd_flags();
    if (!f) {
        I_STAT = ~4u;
        return;
    }
    uint32_t i = 0;
    while ((CD_STAT & 0x20u) && i < sizeof cd_resp) cd_resp[i++] = CD_REG1;
    if (i) cd_last_stat = cd_resp[0];
    cd_ack();
    if (f == 5) {
        cd_int5[0] = cd_resp[0];
        cd_int5[1] = i > 1 ? cd_resp[1] : 0;
        cd_async_end(0x8000u);
        return;
    }
    switch (cd_async_op) {
    case CD_ASYNC_SEEK:
        if (f == 2) cd_async_end(0x20u);
        break;
    case CD_ASYNC_STAT:
        if (f == 3) {
            if (cd_async_stat_dst) *cd_async_stat_dst = cd_resp[0];
            cd_async_end(0x20u);
        }
        break;
    case CD_ASYNC_READ:
        if (f == 4) {
            cd_async_end(0x80u);
        } else if (f == 1) {
            if (!cd_dma_sector((void*)cd_async_dst, cd_async_words)) {
                cd_async_end(0x8000u);
                break;
            }
            cd_async_dst += cd_async_words * 4u;
            if (--cd_async_left == 0) {
                /* Pause; its answers are polled here, with interrupts off. */
                cd_async_op = CD_ASYNC_NONE;
                cd_pause();
                I_MASK &= ~4u;
                k_deliver_event(0xF0000003u, 0x10u);
                k_deliver_event(0xF0000003u, 0x20u);
            }
        }
        break;
    default: break;
    }
}

static int cd_async_start(uint32_t op) {
    if (cd_async_op != CD_ASYNC_NONE) return 0;
    cd_async_op = op;
    I_STAT = ~4u;
    I_MASK |= 4u;
    return 1;
}

/* Sends a command whose later answers the chain element takes. */
static int cd_async_send(uint32_t op, uint32_t cmd, const uint8_t* params, uint32_t n) {
    const int was_on = k_enter_critical();
    int ok = cd_send(cmd, params, n) == 3;
    if (ok && op == CD_ASYNC_STAT) {
        if (cd_async_stat_dst) *cd_async_stat_dst = cd_resp[0];
        k_deliver_event(0xF0000003u, 0x20u);
    } else if (ok) {
        ok = cd_async_start(op);
    } else {
        k_deliver_event(0xF0000003u, 0x8000u);
    }
    if (was_on) k_exit_critical();
    return ok;
}

/* A(78h) CdAsyncSeekL: Setloc (three BCD bytes) and SeekL. */
int k_cd_async_seek_l(const uint8_t* msf) {
    if (!msf || cd_async_op != CD_ASYNC_NONE) return 0;
    const int was_on = k_enter_critical();
    const int ok = cd_cmd1(0x02, msf, 3);
    if (was_on) k_exit_critical();
    return ok && cd_async_send(CD_ASYNC_SEEK, 0x15, 0, 0);
}

/* A(7Ch) CdAsyncGetStatus */
int k_cd_async_get_status(uint8_t* dst) {
    if (cd_async_op != CD_ASYNC_NONE) return 0;
    cd_async_stat_dst = dst;
    return cd_async_send(CD_ASYNC_STAT, 0x01, 0, 0);
}

/* A(7Eh) CdAsyncReadSector(count, dst, mode): 0x800, 0x924 or 0x918 bytes
 * a sector by mode bits 4-5; ReadS with mode bit 8. */
int k_cd_async_read_sector(uint32_t count, void* dst, uint32_t mode) {
    if (!count || !dst || ((uint32_t)dst & 3u) || cd_async_op != CD_ASYNC_NONE) return 0;
    const uint8_t m = (uint8_t)mode;
    const int was_on = k_enter_critical();
    const int ok = cd_cmd1(0x0E, &m, 1);
    if (was_on) k_exit_critical();
    if (!ok) return 0;
    cd_async_left = count;
    cd_async_dst = (uint32_t)dst;
    cd_async_words = (mode & 0x10u) ? 0x918u / 4u : (mode & 0x20u) ? 0x924u / 4u : 0x200u;
    return cd_async_send(CD_ASYNC_READ, (mode & 0x100u) ? 0x1B : 0x06, 0, 0);
}

/* ---- the synchronous functions ---------------------------------------------- */

/* A(A5h) CdReadSector(count, lbn, dst): count, or -1. */
int k_cd_read_sector(uint32_t count, uint32_t lbn, void* dst) {
    if (!dst || ((uint32_t)dst & 3u) || count > 0x400u) return -1;
    const int was_on = k_enter_critical();
    const int ok = k_cd_read(lbn, count, dst);
    if (was_on) k_exit_critical();
    return ok ? (int)count : -1;
}

/* A(A6h) CdGetStatus: the status byte, or -1. */
int k_cd_get_status(void) {
    const int was_on = k_enter_critical();
    const int ok = cd_cmd1(0x01, 0, 0);
    if (was_on) k_exit_critical();
    return ok ? cd_resp[0] : -1;
}

/* A(94h) CdromGetInt5errCode */
void k_cd_get_int5_err(uint8_t* stat, uint8_t* code) {
    if (stat) *stat = cd_int5[0];
    if (code) *code = cd_int5[1];
}

/* Opens the five CD events and puts the driver's element at priority 0;
 * after a SetConf they are gone with every other block. */
void k_cd_install_events(void) {
    static const uint32_t specs[5] = {0x10u, 0x20u, 0x40u, 0x80u, 0x8000u};
    /* A second _96_init replaces the first one's events and element
     * rather than adding to them (the element's link is still in use). */
    k_sys_deq_int_rp(0, &cd_io_elem);
    for (int i = 0; i < 5; i++) {
        k_close_event_of(cd_events[i], 0xF0000003u, specs[i]);
        cd_events[i] = k_open_event(0xF0000003u, specs[i], EV_MODE_FLAG, 0);
        k_enable_event(cd_events[i]);
    }
    cd_io_elem.next = 0;
    cd_io_elem.verifier = (uint32_t)cd_io_verify;
    cd_io_elem.handler = (uint32_t)cd_io_handle;
    k_sys_enq_int_rp(0, &cd_io_elem);
}

/* A(95h) CdInitSubFunc: the drive part of _96_init (acknowledge all,
 * Init, Demute); the disc's file system is read again at the next access.
 * 1 when the drive answered. */
int k_cd_init_drive(void) {
    const int was_on = k_enter_critical();
    cd_async_op = CD_ASYNC_NONE;
    CD_STAT = 1;
    CD_REG3 = 0x1F;
    CD_REG2 = 0x1F; /* every answer raises the interrupt */
    CD_STAT = 0;
    CD_REG3 = 0;
    COM_DELAY = 0x1325u;
    I_STAT = ~4u;
    int ok = cd_cmd1(0x01, 0, 0);
    ok = cd_cmd1(0x01, 0, 0) && ok;
    ok = cd_cmd2(0x0A) && ok;
    ok = cd_cmd1(0x0C, 0, 0) && ok;
    cd_ready = (uint32_t)ok;
    k_iso_forget();
    if (was_on) k_exit_critical();
    return ok;
}

/* A(54h)/A(71h) _96_init: the drive, then the chain element and events. */
int k_cd_init(void) {
    const int ok = k_cd_init_drive();
    const int was_on = k_enter_critical();
    k_cd_install_events();
    if (was_on) k_exit_critical();
    return ok;
}

/* A(56h)/A(72h) _96_remove: the kernel's CD interrupt handling goes away
 * so that a program's own CD library has the drive: a running asynchronous
 * operation ends without its event, the element leaves chain 0 and the
 * five CD events are closed (each only while its block still is that CD
 * event: a SetConf since may have handed the block to the program). */
void k_cd_remove(void) {
    static const uint32_t specs[5] = {0x10u, 0x20u, 0x40u, 0x80u, 0x8000u};
    const int was_on = k_enter_critical();
    if (cd_async_op != CD_ASYNC_NONE) {
        cd_async_op = CD_ASYNC_NONE;
        I_MASK &= ~4u;
    }
    k_sys_deq_int_rp(0, &cd_io_elem);
    for (int i = 0; i < 5; i++) {
        k_close_event_of(cd_events[i], 0xF0000003u, specs[i]);
        cd_events[i] = 0;
    }
    if (was_on) k_exit_critical();
}

/* A(A2h) EnqueueCdIntr: the element back at priority 0 (once). */
void k_cd_enqueue_intr(void) {
    cd_io_elem.verifier = (uint32_t)cd_io_verify;
    cd_io_elem.handler = (uint32_t)cd_io_handle;
    const int was_on = k_enter_critical();
    k_sys_enq_int_rp(0, &cd_io_elem);
    if (was_on) k_exit_critical();
}

/* A(A3h) DequeueCdIntr: the element out of chain 0 (unlike the console's,
 * wherever it stands). */
void k_cd_dequeue_intr(void) {
    const int was_on = k_enter_critical();
    k_sys_deq_int_rp(0, &cd_io_elem);
    if (was_on) k_exit_critical();
}

/* A(90h) CdromIoIrqFunc1: the element's check: 1 while an asynchronous
 * operation waits and the CD interrupt is pending. */
uint32_t k_cd_io_irq_check(void) { return cd_io_verify(); }

/* A(92h) CdromIoIrqFunc2: the check and, when it holds, the service of
 * that interrupt; 1 when it was served. */
uint32_t k_cd_io_irq_serve(void) {
    if (!cd_io_verify()) return 0;
    cd_io_handle();
    return 1;
}

/* A(91h)/A(93h) CdromDmaIrqFunc1/2: this driver waits for its CD DMA by
 * polling, so there is never a CD DMA interrupt of its own: 0. */
uint32_t k_cd_dma_irq(void) { return 0; }

/* A(81h) CdAsyncSetMode(mode): SetMode alone; 1 and event F0000003h/20h,
 * or 0 (event 8000h when the drive refused it). */
int k_cd_async_set_mode(uint32_t mode) {
    if (cd_async_op != CD_ASYNC_NONE) return 0;
    const uint8_t m = (uint8_t)mode;
    cd_async_stat_dst = 0;
    return cd_async_send(CD_ASYNC_STAT, 0x0E, &m, 1);
}

/* A(9Eh) SetCdromIrqAutoAbort(type, flag): remembered per type (0 I/O,
 * 1 DMA); this driver ends an operation at its first error either way.
 * The previous flag, or -1 for another type. */
int k_cd_set_irq_auto_abort(uint32_t type, uint32_t flag) {
    static uint8_t auto_abort[2];
    if (type > 1u) return -1;
    const int old = auto_abort[type];
    auto_abort[type] = flag ? 1 : 0;
    return old;
}

uint32_t k_cd_last_stat(void) { return cd_last_stat; }
