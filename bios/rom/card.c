/* Memory cards: the sector exchange with the card (0x81, 'R'/'W', the
 * answers 0x5A 0x5D, 0x5C 0x5D, the checksum, the end status 'G', 'N' or
 * 0xFF), the low-level functions with their F0000011h events, and the "bu"
 * file system: block 0 holds the header and one directory frame per block
 * 1-15, each frame checked by the XOR of its bytes; files are chains of
 * 8 KiB blocks, read and written in 128-byte units.
 *
 * A call starts an exchange and returns; the controller-port interrupt
 * steps it byte by byte and its end delivers the events. The file system
 * waits for its own exchanges. A frame whose check byte is wrong is
 * unusable; a chain that loops or leaves blocks 1-15 ends the file; no
 * sector outside 0-0x3FF is addressed.
 *
 * A card answers each command with its FLAG byte, whose bit 3 says it has
 * not been written since it was inserted. The low-level functions stop on
 * it with the new-card event (F0000011h/2000h) until B(50h) _new_card or a
 * write by A(AFh) card_write_test; the file system reads the directory
 * again instead of trusting the copy it keeps. */
#include "kfs.h"

#include "bios_lib.h"

#define CARD_ACK_LIMIT 40000u
#define CARD_SECTORS 0x400u
#define BLOCK_BYTES 0x2000u

enum { CARD_OK = 0, CARD_NONE = 1, CARD_BAD = 2, CARD_NEW = 3, CARD_STOPPED = 4 };

/* Why the card side of the port service is stopped: B(4Ch) StopCARD2, and
 * B(14h) StopPAD2, which takes the shared service down. B(4Bh) StartCARD2
 * lifts both, B(13h) StartPAD2 the second. While either holds no exchange
 * starts. */
enum { STOP_CARD = 1u, STOP_SERVICE = 2u };
static uint32_t card_stopped;

void k_sio_select(uint32_t port);
void k_sio_send(uint32_t b);
int k_sio_answer(uint8_t* r);
void k_sio_deselect(void);
void k_sio_reset(void);

static uint32_t card_status[2] = {1, 1};
static uint32_t card_ignore_new;
/* The card in the slot answered its last command with FLAG bit 3: not
 * written since it was inserted, so possibly another card than before. */
static uint8_t card_is_new[2];
static uint8_t card_frame[128];
static uint8_t dir[16][128]; /* frames 0-15 of block 0 */
static int dir_slot = -1;
static uint32_t find_index;

static int frame_ok(const uint8_t* f);
static uint32_t event_spec(int res);

static uint32_t slot_of(uint32_t port) { return (port >> 4) & 1u; }

/* ---- the exchange: one byte per IRQ7 ----------------------------------------- */

/* A call starts the exchange by selecting the card (0x81) and returns; the
 * priority-1 element then takes each acknowledge (IRQ7), reads the answer,
 * acknowledges I_STAT bit 7 and JOY_CTRL bit 4 and sends the next byte.
 * The last byte of a command gets no acknowledge: its answer is awaited
 * right after it is sent. When nothing answers for three vertical blanks
 * the exchange ends with a timeout. The file system's exchanges run the
 * same steps with interrupts off, polling I_STAT. A job moves count
 * sectors from sector on into buf; a write test reads its sector and then
 * writes it back. While a job runs the vertical-blank pad read waits.
 * Stopping the card side ends a running job at once: the card deselected,
 * an acknowledge it still raised taken back, I_MASK bit 7 as it was before
 * the job, status 21h and, for a low-level job, the error event. */

enum { OP_READ = 'R', OP_WRITE = 'W', OP_INFO = 'I' };
#define READ_LAST 139u  /* index of the last byte of a read: the end status */
#define WRITE_LAST 137u /* and of a write */
#define CARD_IDLE_VBLANKS 3u

typedef struct CardJob {
    uint32_t active, slot, op, sector, count, pos;
    uint32_t low;          /* deliver the low-level F0000011h event at the end */
    uint32_t sw;           /* and F4000001h (_card_info, _card_load, card_write_test) */
    uint32_t honour_new;   /* stop on the FLAG byte's new-card bit */
    uint32_t then_write;   /* write the sector back after reading it */
    uint32_t load;         /* the directory: check its header at the end */
    uint32_t mask7;        /* I_MASK bit 7 as it was before the job */
    uint32_t progress, noted, idle;
    uint8_t* buf;
    uint8_t* dst; /* a low-level read's destination, filled when the sector is good */
    uint8_t chk;
    int result;
} CardJob;

static CardJob job;
static ChainElem card_elem;

int k_card_busy(void) { return job.active != 0; }

static uint32_t last_index(void) { return job.op == OP_WRITE ? WRITE_LAST : READ_LAST; }

static void job_begin(void) {
    job.pos = 0;
    job.chk = (uint8_t)(job.sector >> 8) ^ (uint8_t)job.sector;
    if (job.op == OP_WRITE)
        for (uint32_t i = 0; i < 128u; i++) job.chk ^= job.buf[i];
    k_sio_select(job.slot);
    k_sio_send(0x81);
}

static void job_finish(int res) {
    k_sio_deselect();
    if (res == CARD_OK && job.count > 1u) {
        job.count--;
        job.sector++;
        job.buf += 128;
        job_begin();
        return;
    }
    if (res == CARD_OK && job.then_write) {
        job.then_write = 0;
        job.op = OP_WRITE;
        job_begin();
        return;
    }
    job.active = 0;
    if (!job.mask7) I_MASK &= ~0x80u;
    if (job.load) {
        if (res == CARD_OK && (dir[0][0] != 'M' || dir[0][1] != 'C' || !frame_ok(dir[0]))) res = CARD_BAD;
        dir_slot = res == CARD_OK ? (int)job.slot : -1;
    }
    if (job.low && job.op == OP_WRITE && job.slot == (uint32_t)dir_slot && job.sector < 16u) dir_slot = -1;
    if (res == CARD_OK && job.dst)
        for (uint32_t i = 0; i < 128u; i++) job.dst[i] = card_frame[i];
    card_status[job.slot] = res == CARD_OK ? 1u : res == CARD_NONE ? 0x11u : 0x21u;
    job.result = res;
    if (job.low) k_deliver_event(0xF0000011u, event_spec(res));
    if (job.sw) k_deliver_event(0xF4000001u, event_spec(res));
}

/* The byte to send after the answer r to byte job.pos; -1 the command is
 * done, -2 a wrong answer, -3 the card is new and the command stops. */
static int job_next(uint8_t r) {
    const uint32_t i = job.pos;
    const uint8_t hi = (uint8_t)(job.sector >> 8), lo = (uint8_t)job.sector;
    /* A chain of tests, not a switch: the code generator follows no jump
     * table. */
    if (i == 0u) return job.op == OP_WRITE ? 'W' : 'R';
    if (i == 1u) {
        card_is_new[job.slot] = (r & 0x08u) != 0;
        if (card_is_new[job.slot] && job.honour_new) return -3;
        return job.op == OP_INFO ? -1 : 0;
    }
    if (i == 2u) return r == 0x5A ? 0 : -2;
    if (i == 3u) return r == 0x5D ? hi : -2;
    if (i == 4u) return lo;
    if (job.op == OP_WRITE) {
        if (i <= 132u) return job.buf[i - 5u];
        if (i == 133u) return job.chk;
        if (i == 134u) return 0;
        if (i == 135u) return r == 0x5C ? 0 : -2;
        if (i == 136u) return r == 0x5D ? 0 : -2;
        return r == 'G' ? -1 : -2;
    }
    if (i == 5u) return 0;
    if (i == 6u) return r == 0x5C ? 0 : -2;
    if (i == 7u) return r == 0x5D ? 0 : -2;
    if (i == 8u) return r == hi ? 0 : -2;
    if (i == 9u) return r == lo ? 0 : -2;
    if (i <= 137u) {
        job.buf[i - 10u] = r;
        job.chk ^= r;
        return 0;
    }
    if (i == 138u) return r == job.chk ? 0 : -2;
    return r == 'G' ? -1 : -2;
}

/* One acknowledged byte: its answer taken, the next byte sent. */
static void job_step(void) {
    for (;;) {
        uint8_t r;
        if (!k_sio_answer(&r)) {
            job_finish(CARD_BAD);
            return;
        }
        job.progress++;
        const int next = job_next(r);
        if (next < 0) {
            job_finish(next == -1 ? CARD_OK : next == -3 ? CARD_NEW : CARD_BAD);
            return;
        }
        k_sio_send((uint32_t)next);
        if (++job.pos != last_index()) return;
    }
}

/* Steps the running job with interrupts off until it ends. */
static void job_drive(void) {
    uint32_t n = 0;
    while (job.active) {
        if (I_STAT & 0x80u) {
            job_step();
            n = 0;
        } else if (++n == CARD_ACK_LIMIT) {
            job_finish(job.pos == 0 ? CARD_NONE : CARD_BAD);
        }
    }
}

/* The priority-1 element: 1 for an acknowledge of the running job, 2 when
 * it has made no progress for CARD_IDLE_VBLANKS vertical blanks. */
static uint32_t card_verify(void) {
    if (!job.active) return 0;
    const uint32_t pending = I_STAT & I_MASK;
    if (pending & 0x80u) return 1;
    if (pending & 1u) {
        if (job.progress != job.noted) {
            job.noted = job.progress;
            job.idle = 0;
        } else if (++job.idle >= CARD_IDLE_VBLANKS) {
            return 2;
        }
    }
    return 0;
}

static void card_handle(uint32_t why) {
    if (why == 1u)
        job_step();
    else
        job_finish(job.pos == 0 ? CARD_NONE : CARD_BAD);
}

static void card_install(void) {
    card_elem.verifier = (uint32_t)card_verify;
    card_elem.handler = (uint32_t)card_handle;
    k_sys_enq_int_rp(1, &card_elem);
}

/* Starts a job (after finishing one that still runs); call with interrupts
 * off. 0 when the card side is stopped: no exchange starts and the slot's
 * status says failed. */
static int job_start(uint32_t slot, uint32_t op, uint32_t sector, uint32_t count, uint8_t* buf, uint32_t low,
                     uint32_t honour_new) {
    if (job.active) job_drive();
    if (card_stopped) {
        card_status[slot] = 0x21u;
        return 0;
    }
    k_memset(&job, 0, sizeof job);
    job.active = 1;
    job.slot = slot;
    job.op = op;
    job.sector = sector;
    job.count = count;
    job.buf = buf;
    job.low = low;
    job.honour_new = honour_new;
    job.result = CARD_BAD;
    job.mask7 = I_MASK & 0x80u;
    card_install();
    I_MASK |= 0x80u;
    card_status[slot] = op == OP_WRITE ? 4u : op == OP_INFO ? 8u : 2u;
    job_begin();
    return 1;
}

/* One sector read or written on slot, the call waiting for it; CARD_OK,
 * CARD_NONE (no answer), CARD_BAD (a wrong answer, checksum or end status)
 * or, with honour_new, CARD_NEW: the card's FLAG byte says it is new, and
 * the exchange stops there. */
static int card_xchg(uint32_t slot, uint32_t sector, uint8_t* data, int write, int honour_new) {
    if (sector >= CARD_SECTORS) return CARD_BAD;
    const int was_on = k_enter_critical();
    int res = CARD_STOPPED;
    if (job_start(slot, write ? OP_WRITE : OP_READ, sector, 1, data, 0, (uint32_t)honour_new)) {
        job_drive();
        res = job.result;
    }
    if (was_on) k_exit_critical();
    return res;
}

/* The file system's exchanges: a new card is no error there; it only
 * makes the directory be read again. */
static int card_xfer(uint32_t slot, uint32_t sector, uint8_t* data, int write) {
    return card_xchg(slot, sector, data, write, 0);
}

/* The low-level functions' jobs: a new card ends them with the new-card
 * event unless _new_card asked to ignore it once. 0 when the card side is
 * stopped. */
static int card_start_low(uint32_t slot, uint32_t op, uint32_t sector, uint8_t* dst) {
    if (!job_start(slot, op, sector, 1, card_frame, 1, !card_ignore_new)) return 0;
    card_ignore_new = 0;
    job.dst = dst;
    return 1;
}

/* The error of a call refused at once, in both event classes. */
static void card_refused(void) {
    k_deliver_event(0xF0000011u, 0x8000u);
    k_deliver_event(0xF4000001u, 0x8000u);
}

/* A call of the A table whose outcome only an event tells: it ends with
 * the low-level event F0000011h and the one the SDK libraries wait for
 * after _card_info and _card_load, F4000001h (same spec); refused, it
 * tells the error at once. */
static void card_start_event(uint32_t slot, uint32_t op, uint32_t sector) {
    if (!card_start_low(slot, op, sector, 0))
        card_refused();
    else
        job.sw = 1;
}

static uint32_t event_spec(int res) {
    return res == CARD_OK ? 4u : res == CARD_NONE ? 0x100u : res == CARD_NEW ? 0x2000u : 0x8000u;
}

/* ---- the low-level functions --------------------------------------------------- */

/* B(4Eh) _card_write(port, sector, src): 1 when started, 0 for a bad
 * sector or a stopped card side; the outcome comes as event F0000011h. */
int k_card_write(uint32_t port, uint32_t sector, const uint8_t* src) {
    if (sector >= CARD_SECTORS || !src) return 0;
    const int was_on = k_enter_critical();
    if (job.active) job_drive();
    for (uint32_t i = 0; i < 128u; i++) card_frame[i] = src[i];
    const int started = card_start_low(slot_of(port), OP_WRITE, sector, 0);
    if (was_on) k_exit_critical();
    return started;
}

/* B(4Fh) _card_read(port, sector, dst) */
int k_card_read(uint32_t port, uint32_t sector, uint8_t* dst) {
    if (sector >= CARD_SECTORS || !dst) return 0;
    const int was_on = k_enter_critical();
    const int started = card_start_low(slot_of(port), OP_READ, sector, dst);
    if (was_on) k_exit_critical();
    return started;
}

/* A(ABh) _card_info(port): whether a card answers, by a read stopped after
 * the FLAG byte; events F0000011h and F4000001h: spec 4 (it does), 100h
 * (no card), 2000h (a new card) or 8000h. */
void k_card_info(uint32_t port) {
    const int was_on = k_enter_critical();
    card_start_event(slot_of(port), OP_INFO, 0);
    if (was_on) k_exit_critical();
}

/* B(5Ch) _card_status(slot): 1 ready, 2/4/8 reading/writing/checking,
 * 11h no card, 21h an error. */
uint32_t k_card_status(uint32_t slot) { return card_status[slot & 1u]; }

/* B(5Dh) _card_wait(slot): the running job finished, then its status. */
uint32_t k_card_wait(uint32_t slot) {
    const int was_on = k_enter_critical();
    if (job.active) job_drive();
    if (was_on) k_exit_critical();
    return card_status[slot & 1u];
}

/* B(50h) _new_card: the next low-level read or write ignores the card's
 * new-card flag. */
void k_new_card(void) { card_ignore_new = 1; }

/* B(4Ah) InitCARD2: the port prepared and, unless the card side is
 * stopped, the priority-1 element that steps the exchanges installed. The
 * pad element shares the port by waiting for a running job. */
void k_pad_select(uint32_t on);
static void card_init_port(void) {
    const int was_on = k_enter_critical();
    if (job.active) job_drive();
    k_sio_reset();
    if (!card_stopped) card_install();
    card_status[0] = card_status[1] = 1;
    if (was_on) k_exit_critical();
}

void k_init_card2(uint32_t pad_enable) {
    k_pad_select(pad_enable);
    card_init_port();
}

/* Stops the card side for why (STOP_CARD or STOP_SERVICE); call with
 * interrupts off. A running job ends as stopped, its element leaves the
 * chain. */
void k_card_halt(uint32_t why) {
    card_stopped |= why;
    if (job.active) {
        k_sio_deselect();
        I_STAT = ~0x80u; /* the acknowledge the card raised as it was deselected */
        job_finish(CARD_STOPPED);
    }
    k_sys_deq_int_rp(1, &card_elem);
}

/* Lifts a stop for why. */
void k_card_resume(uint32_t why) { card_stopped &= ~why; }

/* B(4Bh) StartCARD2: the card side running again, whoever stopped it. */
void k_start_card2(void) { k_card_resume(STOP_CARD | STOP_SERVICE); }

/* B(4Ch) StopCARD2: no exchange starts and a running one ends; the pads go
 * on. */
void k_stop_card2(void) {
    const int was_on = k_enter_critical();
    k_card_halt(STOP_CARD);
    if (was_on) k_exit_critical();
}

/* ---- block 0 ----------------------------------------------------------------------- */

static uint8_t frame_xor(const uint8_t* f) {
    uint8_t x = 0;
    for (uint32_t i = 0; i < 127u; i++) x ^= f[i];
    return x;
}

static int frame_ok(const uint8_t* f) { return frame_xor(f) == f[127]; }

static uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static void wr32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8), p[2] = (uint8_t)(v >> 16), p[3] = (uint8_t)(v >> 24);
}

/* Frames 0-15 of slot; an error code when the card does not answer or is
 * not formatted. */
static int dir_load(uint32_t slot) {
    if (dir_slot == (int)slot && !card_is_new[slot]) return 0;
    for (uint32_t s = 0; s < 16u; s++) {
        const int r = card_xfer(slot, s, dir[s], 0);
        if (r != CARD_OK) {
            dir_slot = -1;
            return 0x10;
        }
    }
    if (dir[0][0] != 'M' || dir[0][1] != 'C' || !frame_ok(dir[0])) {
        dir_slot = -1;
        return 0x10;
    }
    dir_slot = (int)slot;
    return 0;
}

static int dir_store(uint32_t slot, uint32_t block) {
    uint8_t* f = dir[block];
    f[127] = frame_xor(f);
    if (card_xfer(slot, block, f, 1) != CARD_OK) {
        dir_slot = -1;
        return 0x10;
    }
    return 0;
}

static uint32_t state_of(uint32_t block) { return frame_ok(dir[block]) ? rd32(dir[block]) : 0xFFFFFFFFu; }

static uint32_t next_of(uint32_t block) { return dir[block][8] | dir[block][9] << 8; }

/* The blocks of the chain from first (live or deleted): their count, the
 * blocks in out[]. A loop or a block outside 1-15 ends it. */
static uint32_t chain(uint32_t first, uint8_t* out) {
    uint32_t seen = 0, n = 0, b = first;
    while (b >= 1u && b <= 15u && !(seen & (1u << b)) && frame_ok(dir[b])) {
        seen |= 1u << b;
        out[n++] = (uint8_t)b;
        const uint32_t next = next_of(b);
        if (next == 0xFFFFu || next > 14u) break;
        b = next + 1u;
    }
    return n;
}

static int name_ok(const char* name, uint32_t* len) {
    uint32_t n = 0;
    while (name[n]) {
        if (name[n] == '?' || name[n] == '*' || (uint8_t)name[n] < 0x20 || ++n > 20u) return 0;
    }
    *len = n;
    return n > 0;
}

/* The first block of the file called name (a pattern with '?' / '*'),
 * in state 0x51 (live) or 0xA1 (deleted), from block start on; 0 if none. */
static uint32_t find_file(const char* name, uint32_t state, uint32_t start) {
    uint32_t plen = 0;
    while (name[plen] && plen < 21u) plen++;
    for (uint32_t b = start; b <= 15u; b++) {
        if (state_of(b) != state) continue;
        const char* n = (const char*)&dir[b][10];
        uint32_t nlen = 0;
        while (nlen < 20u && n[nlen]) nlen++;
        if (k_name_match(name, plen, n, nlen)) return b;
    }
    return 0;
}

/* B(58h) _card_chan: the slot (0 or 1) of the last card exchange. */
uint32_t k_card_chan(void) { return job.slot & 1u; }

/* A(A7h)..A(AAh), A(AEh) bufs_cb_0..4: the card file functions' outcomes
 * as event F4000001h: done (4), write error (8000h), busy (100h), card
 * changed (2000h), error (8000h). */
void k_card_cb_done(void) { k_deliver_event(0xF4000001u, 4u); }
void k_card_cb_write_error(void) { k_deliver_event(0xF4000001u, 0x8000u); }
void k_card_cb_busy(void) { k_deliver_event(0xF4000001u, 0x100u); }
void k_card_cb_changed(void) { k_deliver_event(0xF4000001u, 0x2000u); }
void k_card_cb_error(void) { k_deliver_event(0xF4000001u, 0x8000u); }

/* ---- the bu device ----------------------------------------------------------------- */

static void done_event(Fcb* f, int err) {
    if (!(f->status & 0x8000u)) return;
    k_deliver_event(f->number, err ? 0x8000u : 4u);
    k_deliver_event(0xF4000001u, err ? 0x8000u : 4u);
}

static int bu_open(Fcb* f, const char* path, uint32_t mode) {
    const uint32_t slot = slot_of(f->port);
    if ((f->port & 0xFu) > 3u || f->port > 0x1Fu) return 0x06;
    dir_slot = -1; /* opening reads the directory again */
    int e = dir_load(slot);
    if (e) return e;
    uint32_t len;
    if (!name_ok(path, &len)) return 0x02;
    uint32_t b = find_file(path, 0x51, 1);
    if (mode & 0x200u) {
        if (b) return 0x11;
        uint32_t blocks = mode >> 16;
        if (!blocks) blocks = 1;
        if (blocks > 15u) return 0x1C;
        uint8_t free_b[15];
        uint32_t n = 0;
        for (uint32_t i = 1; i <= 15u && n < blocks; i++)
            if (state_of(i) == 0xA0u || (state_of(i) & 0xF0u) == 0xA0u) free_b[n++] = (uint8_t)i;
        if (n < blocks) return 0x1C;
        for (uint32_t i = 0; i < n; i++) {
            uint8_t* fr = dir[free_b[i]];
            k_memset(fr, 0, 128);
            wr32(fr, i == 0 ? 0x51u : i + 1u == n ? 0x53u : 0x52u);
            if (i == 0) {
                wr32(fr + 4, blocks * BLOCK_BYTES);
                for (uint32_t c = 0; c < len; c++) fr[10 + c] = (uint8_t)path[c];
            }
            const uint32_t next = i + 1u < n ? free_b[i + 1] - 1u : 0xFFFFu;
            fr[8] = (uint8_t)next;
            fr[9] = (uint8_t)(next >> 8);
        }
        for (uint32_t i = 0; i < n; i++)
            if ((e = dir_store(slot, free_b[i]))) return e;
        b = free_b[0];
    } else if (!b) {
        return 0x02;
    }
    f->first = b;
    f->size = rd32(dir[b] + 4);
    if (f->size > 15u * BLOCK_BYTES) f->size = 15u * BLOCK_BYTES;
    return 0;
}

/* The card sector of byte pos of the file, or -1 past its chain. */
static int file_sector(Fcb* f, uint32_t pos) {
    uint8_t blocks[15];
    const uint32_t n = chain(f->first, blocks);
    const uint32_t i = pos / BLOCK_BYTES;
    if (i >= n) return -1;
    return (int)(blocks[i] * 64u + (pos % BLOCK_BYTES) / 128u);
}

static int bu_rw(Fcb* f, uint8_t* buf, uint32_t len, int write) {
    if ((len & 127u) || (f->pos & 127u) || f->pos >= f->size) {
        k_errno = f->error = 0x16;
        done_event(f, 1);
        return -1;
    }
    const uint32_t slot = slot_of(f->port);
    int e = dir_load(slot);
    if (e) {
        k_errno = f->error = (uint32_t)e;
        done_event(f, 1);
        return -1;
    }
    if (len > f->size - f->pos) len = f->size - f->pos;
    for (uint32_t done = 0; done < len; done += 128u) {
        const int s = file_sector(f, f->pos);
        int r = CARD_BAD;
        if (s >= 0) {
            if (write) {
                for (uint32_t i = 0; i < 128u; i++) card_frame[i] = buf[done + i];
                r = card_xfer(slot, (uint32_t)s, card_frame, 1);
            } else {
                r = card_xfer(slot, (uint32_t)s, card_frame, 0);
                if (r == CARD_OK)
                    for (uint32_t i = 0; i < 128u; i++) buf[done + i] = card_frame[i];
            }
        }
        if (r != CARD_OK) {
            k_errno = f->error = 0x10;
            done_event(f, 1);
            return -1;
        }
        f->pos += 128u;
    }
    done_event(f, 0);
    return (int)len;
}

static int bu_read(Fcb* f, void* dst, uint32_t len) { return bu_rw(f, dst, len, 0); }
static int bu_write(Fcb* f, void* src, uint32_t len) { return bu_rw(f, src, len, 1); }

static int bu_close(Fcb* f) {
    (void)f;
    return 0;
}

static void fill(DirEntry* d, uint32_t b) {
    k_memset(d, 0, sizeof *d);
    for (uint32_t i = 0; i < 19u && dir[b][10 + i]; i++) d->name[i] = (char)dir[b][10 + i];
    d->attr = state_of(b) == 0x51u ? 0x50u : 0xA0u;
    d->size = rd32(dir[b] + 4);
    d->first = b;
}

static char find_pat[24];

static int bu_next(Fcb* f, DirEntry* d) {
    (void)f;
    const uint32_t state = k_get_card_find_mode() ? 0xA1u : 0x51u;
    const uint32_t b = find_index <= 15u ? find_file(find_pat, state, find_index) : 0;
    if (!b) return 0x02;
    find_index = b + 1u;
    fill(d, b);
    return 0;
}

static int bu_first(Fcb* f, const char* path, DirEntry* d) {
    dir_slot = -1;
    const int e = dir_load(slot_of(f->port));
    if (e) return e;
    uint32_t n = 0;
    for (; path[n] && n < sizeof find_pat - 1u; n++) find_pat[n] = path[n];
    if (!n) find_pat[n++] = '*';
    find_pat[n] = 0;
    find_index = 1;
    return bu_next(f, d);
}

static int mark_chain(uint32_t slot, uint32_t first, uint32_t from, uint32_t to) {
    uint8_t blocks[15];
    const uint32_t n = chain(first, blocks);
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t s = rd32(dir[blocks[i]]);
        if ((s & 0xF0u) != from) break;
        wr32(dir[blocks[i]], to | (s & 0x0Fu));
        const int e = dir_store(slot, blocks[i]);
        if (e) return e;
    }
    return 0;
}

static int bu_erase(Fcb* f, const char* path) {
    const uint32_t slot = slot_of(f->port);
    dir_slot = -1;
    const int e = dir_load(slot);
    if (e) return e;
    const uint32_t b = find_file(path, 0x51, 1);
    if (!b) return 0x02;
    return mark_chain(slot, b, 0x50, 0xA0);
}

static int bu_undelete(Fcb* f, const char* path) {
    const uint32_t slot = slot_of(f->port);
    dir_slot = -1;
    const int e = dir_load(slot);
    if (e) return e;
    const uint32_t b = find_file(path, 0xA1, 1);
    if (!b) return 0x02;
    if (find_file((const char*)&dir[b][10], 0x51, 1)) return 0x11;
    return mark_chain(slot, b, 0xA0, 0x50);
}

static int bu_format(Fcb* f) {
    const uint32_t slot = slot_of(f->port);
    k_memset(dir, 0, sizeof dir);
    dir[0][0] = 'M';
    dir[0][1] = 'C';
    int e = dir_store(slot, 0);
    for (uint32_t b = 1; b <= 15u && !e; b++) {
        wr32(dir[b], 0xA0u);
        dir[b][8] = dir[b][9] = 0xFF;
        e = dir_store(slot, b);
    }
    /* The broken-sector list: empty. */
    for (uint32_t s = 16; s < 36u && !e; s++) {
        k_memset(card_frame, 0, 128);
        wr32(card_frame, 0xFFFFFFFFu);
        card_frame[127] = frame_xor(card_frame);
        if (card_xfer(slot, s, card_frame, 1) != CARD_OK) e = 0x10;
    }
    if (!e && card_xfer(slot, 63, dir[0], 1) != CARD_OK) e = 0x10;
    dir_slot = e ? -1 : (int)slot;
    return e;
}

static int bu_rename(Fcb* f1, const char* from, Fcb* f2, const char* to) {
    (void)f2;
    const uint32_t slot = slot_of(f1->port);
    uint32_t len;
    if (!name_ok(to, &len)) return 0x02;
    dir_slot = -1;
    const int e = dir_load(slot);
    if (e) return e;
    const uint32_t b = find_file(from, 0x51, 1);
    if (!b) return 0x02;
    if (find_file(to, 0x51, 1)) return 0x11;
    k_memset(&dir[b][10], 0, 21);
    for (uint32_t i = 0; i < len; i++) dir[b][10 + i] = (uint8_t)to[i];
    return dir_store(slot, b);
}

const Dcb card_dcb = {"bu", 0x14, 0x80, (uint32_t) "MEMORY CARD", 0, (uint32_t)bu_open, 0, (uint32_t)bu_close, 0,
                      (uint32_t)bu_read, (uint32_t)bu_write, (uint32_t)bu_erase, (uint32_t)bu_undelete,
                      (uint32_t)bu_first, (uint32_t)bu_next, (uint32_t)bu_format, 0, (uint32_t)bu_rename, 0, 0};

/* A(55h)/A(70h) _bu_init: the card driver's state; the directory is read
 * again at the next access. Pad reading stays as InitPAD2 / InitCARD2 left
 * it: the SDKs' card start-up (InitCARD(1), StartCARD, _bu_init) runs with
 * the pads in use. */
void k_bu_init(void) {
    card_init_port();
    dir_slot = -1;
}

/* A(ACh) _card_load(port): the directory read into the kernel's copy, in
 * the background; events F0000011h and F4000001h at the end. */
void k_card_load(uint32_t port) {
    const int was_on = k_enter_critical();
    if (job.active) job_drive();
    dir_slot = -1;
    if (job_start(slot_of(port), OP_READ, 0, 16, dir[0], 1, 0))
        job.load = job.sw = 1;
    else
        card_refused();
    if (was_on) k_exit_critical();
}

/* A(AFh) card_write_test(port): sector 0x3F read and written back as it
 * is, which clears the card's "new card" flag (its own exchanges ignore the
 * flag); events F0000011h and F4000001h at the end. */
void k_card_write_test(uint32_t port) {
    const int was_on = k_enter_critical();
    if (job_start(slot_of(port), OP_READ, 0x3F, 1, card_frame, 1, 0))
        job.then_write = job.sw = 1;
    else
        card_refused();
    if (was_on) k_exit_critical();
}
