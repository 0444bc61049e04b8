/* The kernel's C part: start-up, chains, events, threads, root counters,
 * TTY, GPU helpers, configuration and system information. Every function a
 * table slot points at has that slot's C calling convention. Handles and
 * chain elements that come from programs are checked against the tables
 * before anything is read or written through them. */
#include "kernel.h"

#include "bios_lib.h"

extern uint32_t __kbss_start[], __kbss_end[];

KernelConf k_conf __attribute__((aligned(16)));
ExitBuf* k_exit_buf_ptr;
static ExitBuf k_default_exit;
static k_heap k_kernel_heap;
static uint32_t tty_column;
static uint8_t clear_rcnt[4];
static uint8_t irq_autoack[11];
static ChainElem syscall_elem, timer_elem[4], defint_elem, unresolved_elem;

static const char k_version_text[] = "OpenBIOS kernel";

/* ---- table of tables ------------------------------------------------------ */

#define TT(off) LOW32(0x80000000u | (LOW_TABLES + (off)))

static ChainElem** chain_heads(void) { return (ChainElem**)TT(0x00); }
static Tcb* tcb_table(void) { return (Tcb*)TT(0x10); }
static uint32_t tcb_count(void) { return TT(0x14) / TCB_SIZE; }
static EvCB* evcb_table(void) { return (EvCB*)TT(0x20); }
static uint32_t evcb_count(void) { return TT(0x24) / EVCB_SIZE; }
static Tcb* current_tcb(void) { return *(Tcb**)TT(0x08); }

/* ---- TTY -------------------------------------------------------------------- */

static void tty_raw(int c) { TTY_PORT = (uint8_t)c; }

void k_putchar(int c) {
    c &= 0xFF;
    if (c == '\t') {
        do {
            tty_raw(' ');
            tty_column++;
        } while (tty_column & 7u);
        return;
    }
    if (c == '\n') {
        tty_raw('\r');
        tty_raw('\n');
        tty_column = 0;
        return;
    }
    tty_raw(c);
    tty_column = c == '\r' ? 0 : c == 8 ? (tty_column ? tty_column - 1u : 0) : tty_column + 1;
}

void k_puts(const char* s) {
    if (!s) s = "<NULL>";
    while (*s) k_putchar(*s++);
}

static void put_hex2(uint32_t v) {
    const char* digits = "0123456789ABCDEF";
    if (v > 0xFFu) k_putchar(digits[(v >> 8) & 15u]);
    k_putchar(digits[(v >> 4) & 15u]);
    k_putchar(digits[v & 15u]);
}

/* The message of a slot this kernel does not serve: "BIOS: B(1Ah) is not
 * available". The caller stops on the BREAK that follows. */
void k_unavailable(uint32_t vector, uint32_t n) {
    k_puts("BIOS: ");
    k_putchar(vector == 0xA0u ? 'A' : vector == 0xB0u ? 'B' : 'C');
    k_putchar('(');
    put_hex2(n & 0xFFFu);
    k_puts("h) is not available\n");
}

/* The message of an empty console slot that does not return, before the
 * endless loop: "BIOS: B(1Ah) has no function: stopped". A call that did
 * not come through a vector (t0 not A0h/B0h/C0h) is named "?". */
void k_dummy_message(uint32_t vector, uint32_t n, uint32_t kind) {
    static const char* const why[4] = {
        "has no function: stopped",
        "has no function (the console jumps to 0): stopped",
        "needs the floating-point unit the console lacks: stopped",
        "is overwritten at boot on the console: stopped",
    };
    k_puts("BIOS: ");
    if (vector == 0xA0u || vector == 0xB0u || vector == 0xC0u) {
        k_putchar(vector == 0xA0u ? 'A' : vector == 0xB0u ? 'B' : 'C');
        k_putchar('(');
        put_hex2(n & 0xFFFu);
        k_puts("h) ");
    } else {
        k_puts("? ");
    }
    k_puts(why[kind & 3u]);
    k_putchar('\n');
}

/* ---- chains --------------------------------------------------------------- */

/* C(02h): puts elem at the head of chain prio (0..3). An element already in
 * the chain is left where it is. */
int k_sys_enq_int_rp(uint32_t prio, ChainElem* elem) {
    if (prio > 3u || !elem || !TT(0x00)) return 0;
    ChainElem** head = &chain_heads()[prio * 2u];
    for (ChainElem* e = *head; e; e = e->next)
        if (e == elem) return 0;
    elem->next = *head;
    *head = elem;
    return 1;
}

/* C(03h): removes elem from chain prio, wherever it stands. */
int k_sys_deq_int_rp(uint32_t prio, ChainElem* elem) {
    if (prio > 3u || !elem || !TT(0x00)) return 0;
    ChainElem** link = &chain_heads()[prio * 2u];
    for (ChainElem* e = *link; e; link = &e->next, e = e->next) {
        if (e == elem) {
            *link = e->next;
            e->next = 0;
            return 1;
        }
    }
    return 0;
}

/* ---- events ---------------------------------------------------------------- */

static EvCB* event_of(uint32_t ev) {
    const uint32_t i = ev - EV_HANDLE;
    if (i >= evcb_count()) return 0;
    return &evcb_table()[i];
}

/* B(07h): every enabled block of this class and spec: mode 2000h becomes
 * ready, mode 1000h calls its function. */
void k_deliver_event(uint32_t cls, uint32_t spec) {
    EvCB* e = evcb_table();
    const uint32_t n = evcb_count();
    for (uint32_t i = 0; i < n; i++, e++) {
        if (e->status != EV_ENABLED || e->cls != cls || e->spec != spec) continue;
        if (e->mode == EV_MODE_FLAG)
            e->status = EV_READY;
        else if (e->mode == EV_MODE_CALL && e->func)
            ((void (*)(uint32_t, uint32_t))e->func)(cls, spec);
    }
}

/* B(20h): ready flag blocks of this class and spec go back to enabled. */
void k_undeliver_event(uint32_t cls, uint32_t spec) {
    EvCB* e = evcb_table();
    const uint32_t n = evcb_count();
    for (uint32_t i = 0; i < n; i++, e++)
        if (e->status == EV_READY && e->cls == cls && e->spec == spec && e->mode == EV_MODE_FLAG)
            e->status = EV_ENABLED;
}

/* C(04h) */
int k_get_free_evcb_slot(void) {
    const uint32_t n = evcb_count();
    for (uint32_t i = 0; i < n; i++)
        if (evcb_table()[i].status == EV_FREE) return (int)i;
    return -1;
}

/* B(08h): a disabled block, or -1 when none is free. */
uint32_t k_open_event(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t func) {
    const int i = k_get_free_evcb_slot();
    if (i < 0) return 0xFFFFFFFFu;
    EvCB* e = &evcb_table()[i];
    e->cls = cls;
    e->spec = spec;
    e->mode = mode;
    e->func = func;
    e->status = EV_DISABLED;
    return EV_HANDLE + (uint32_t)i;
}

int k_close_event(uint32_t ev) {
    EvCB* e = event_of(ev);
    if (!e) return 0;
    e->status = EV_FREE;
    return 1;
}

/* Closes ev only while its block is an event of this class and spec. */
int k_close_event_of(uint32_t ev, uint32_t cls, uint32_t spec) {
    EvCB* e = event_of(ev);
    if (!e || e->status == EV_FREE || e->cls != cls || e->spec != spec) return 0;
    e->status = EV_FREE;
    return 1;
}

int k_enable_event(uint32_t ev) {
    EvCB* e = event_of(ev);
    if (!e || e->status == EV_FREE) return 0;
    e->status = EV_ENABLED;
    return 1;
}

int k_disable_event(uint32_t ev) {
    EvCB* e = event_of(ev);
    if (!e || e->status == EV_FREE) return 0;
    e->status = EV_DISABLED;
    return 1;
}

/* B(0Bh): 1 (and back to enabled) when ready. */
int k_test_event(uint32_t ev) {
    EvCB* e = event_of(ev);
    if (!e || e->status != EV_READY) return 0;
    e->status = EV_ENABLED;
    return 1;
}

/* B(0Ah): waits until ready; 0 for a block that is not enabled. The
 * status is read once per round: an interrupt that makes the event ready
 * between two reads must not end the wait as a failure. */
int k_wait_event(uint32_t ev) {
    volatile EvCB* e = event_of(ev);
    if (!e) return 0;
    for (;;) {
        const uint32_t status = e->status;
        if (status == EV_READY) break;
        if (status != EV_ENABLED) return 0;
    }
    e->status = EV_ENABLED;
    return 1;
}

/* ---- threads ---------------------------------------------------------------- */

static Tcb* thread_of(uint32_t th) {
    const uint32_t i = th - TH_HANDLE;
    if (i >= tcb_count()) return 0;
    return &tcb_table()[i];
}

/* C(05h) */
int k_get_free_tcb_slot(void) {
    const uint32_t n = tcb_count();
    for (uint32_t i = 0; i < n; i++)
        if (tcb_table()[i].status == TCB_FREE) return (int)i;
    return -1;
}

/* B(0Eh): a new thread that starts at pc with sp = fp = sp_fp and gp,
 * interrupts enabled once it runs. */
uint32_t k_open_thread(uint32_t pc, uint32_t sp_fp, uint32_t gp) {
    const int i = k_get_free_tcb_slot();
    if (i < 0) return 0xFFFFFFFFu;
    Tcb* t = &tcb_table()[i];
    t->status = TCB_USED;
    t->unused = 0x1000u;
    t->epc = pc;
    t->reg[28] = gp;
    t->reg[29] = sp_fp;
    t->reg[30] = sp_fp;
    t->sr = 0x40000404u;
    return TH_HANDLE + (uint32_t)i;
}

int k_close_thread(uint32_t th) {
    Tcb* t = thread_of(th);
    if (!t) return 0;
    t->status = TCB_FREE;
    return 1;
}

/* B(10h): 1 once this thread runs again; 0 for a handle that is no thread
 * in use. */
int k_change_thread(uint32_t th) {
    Tcb* t = thread_of(th);
    if (!t || t->status != TCB_USED) return 0;
    if (t == current_tcb()) return 1;
    k_change_thread_sys((uint32_t)t);
    return 1;
}

/* ---- root counters ---------------------------------------------------------- */

#define RCNT_COUNT(t) IO(0x1100u + (t) * 0x10u)
#define RCNT_MODE(t) IO(0x1104u + (t) * 0x10u)
#define RCNT_TARGET(t) IO(0x1108u + (t) * 0x10u)

/* The counter functions take the counter's number, 0-2 (3: the vertical
 * blank), or its event class 0xF2000000-0xF2000003, which is what the
 * SDK libraries pass (RCntCNT0-3); 4 for anything else. */
static uint32_t rcnt_of(uint32_t t) {
    if (t - 0xF2000000u <= 3u) return t - 0xF2000000u;
    return t <= 3u ? t : 4u;
}

int k_init_timer(uint32_t t, uint32_t reload, uint32_t flags) {
    t = rcnt_of(t);
    if (t > 2u) return 0;
    RCNT_MODE(t) = 0;
    RCNT_TARGET(t) = reload & 0xFFFFu;
    uint32_t mode = (flags & 0x10u) ? 0x49u : 0x48u;
    if (!(flags & 1u)) mode |= 0x100u;
    if (flags & 0x1000u) mode |= 0x10u;
    RCNT_MODE(t) = mode;
    return 1;
}

uint32_t k_get_timer(uint32_t t) {
    t = rcnt_of(t);
    return t > 2u ? 0 : RCNT_COUNT(t) & 0xFFFFu;
}

static uint32_t timer_irq_bit(uint32_t t) {
    t = rcnt_of(t);
    return t < 3u ? 1u << (4u + t) : t == 3u ? 1u : 0;
}

int k_enable_timer_irq(uint32_t t) {
    const uint32_t bit = timer_irq_bit(t);
    if (!bit) return 0;
    I_MASK |= bit;
    return 1;
}

int k_disable_timer_irq(uint32_t t) {
    const uint32_t bit = timer_irq_bit(t);
    if (!bit) return 0;
    I_MASK &= ~bit;
    return 1;
}

int k_restart_timer(uint32_t t) {
    t = rcnt_of(t);
    if (t > 2u) return 0;
    RCNT_COUNT(t) = 0;
    return 1;
}

/* C(0Ah): whether the timer / VBlank handler acknowledges its interrupt and
 * leaves the exception at once; returns the previous flag. */
int k_change_clear_rcnt(uint32_t t, uint32_t flag) {
    t = rcnt_of(t);
    if (t > 3u) return 0;
    const int old = clear_rcnt[t];
    clear_rcnt[t] = flag ? 1 : 0;
    return old;
}

/* C(0Dh) */
int k_set_irq_auto_ack(uint32_t irq, uint32_t flag) {
    if (irq > 10u) return 0;
    const int old = irq_autoack[irq];
    irq_autoack[irq] = flag ? 1 : 0;
    return old;
}

/* ---- default chain elements ------------------------------------------------- */

static uint32_t saved_cause(void) { return current_tcb()->cause; }

static int syscall_verify(void) { return (saved_cause() & 0x3Cu) == 0x20u; }

/* System calls 0 and 4 up (1 to 3 never reach the kernel): 4 and up
 * deliver F0000010h/4000h; all return after the SYSCALL. */
static void syscall_handle(void) {
    Tcb* t = current_tcb();
    if (t->reg[4] >= 4u) k_deliver_event(0xF0000010u, 0x4000u);
    t->epc += 4;
    k_return_from_exception();
}

static int timer_verify(uint32_t t) {
    const uint32_t bit = timer_irq_bit(t);
    return (I_STAT & I_MASK & bit) != 0;
}

/* The interrupts this exception delivered a kernel event for (a root
 * counter's or the general one): the default exit acknowledges those that
 * are still pending, so that each reaches the program's elements and
 * events once (nothing of the kernel's would otherwise take them back).
 * Cleared on every exception entry; only interrupts count. */
uint32_t k_irq_delivered;

static void note_delivered(uint32_t bits) {
    if (!(saved_cause() & 0x3Cu)) k_irq_delivered |= bits;
}

static void timer_handle(uint32_t t) {
    k_deliver_event(0xF2000000u + t, 2);
    note_delivered(timer_irq_bit(t));
    if (clear_rcnt[t]) {
        I_STAT = ~timer_irq_bit(t);
        k_return_from_exception();
    }
}

static int timer0_verify(void) { return timer_verify(0); }
static int timer1_verify(void) { return timer_verify(1); }
static int timer2_verify(void) { return timer_verify(2); }
static int vblank_verify(void) { return timer_verify(3); }
static void timer0_handle(void) { timer_handle(0); }
static void timer1_handle(void) { timer_handle(1); }
static void timer2_handle(void) { timer_handle(2); }
static void vblank_handle(void) { timer_handle(3); }

static const uint8_t defint_class[11] = {1, 2, 3, 4, 5, 6, 7, 8, 0xB, 9, 0xA};

static uint32_t defint_verify(void) { return I_STAT & I_MASK & 0x7FFu; }

/* One general-interrupt event per pending interrupt. */
/* The CD (2) and controller (7) interrupts are left out: the kernel's
 * own drivers take them while they work, and one raised again during the
 * exception is theirs to see next time. */
static void defint_handle(uint32_t pending) {
    note_delivered(pending & ~0x84u);
    for (uint32_t i = 0; i < 11u; i++) {
        if (!(pending & (1u << i))) continue;
        k_deliver_event(0xF0000000u | defint_class[i], 0x1000u);
        if (irq_autoack[i]) I_STAT = ~(1u << i);
    }
}

static int unresolved_verify(void) {
    const uint32_t code = saved_cause() & 0x3Cu;
    return code != 0 && code != 0x20u;
}

static void unresolved_handle(void) {
    k_deliver_event(0xF0000010u, 0x1000u);
    k_halt();
}

static void set_elem(ChainElem* e, void* verifier, void* handler) {
    e->next = 0;
    e->verifier = (uint32_t)verifier;
    e->handler = (uint32_t)handler;
    e->unused = 0;
}

/* C(00h) */
void k_enqueue_timer_and_vblank(uint32_t prio) {
    set_elem(&timer_elem[0], timer0_verify, timer0_handle);
    set_elem(&timer_elem[1], timer1_verify, timer1_handle);
    set_elem(&timer_elem[2], timer2_verify, timer2_handle);
    set_elem(&timer_elem[3], vblank_verify, vblank_handle);
    for (int t = 0; t < 4; t++) k_sys_enq_int_rp(prio, &timer_elem[t]);
}

/* C(01h) */
void k_enqueue_syscall_handler(uint32_t prio) {
    set_elem(&syscall_elem, syscall_verify, syscall_handle);
    k_sys_enq_int_rp(prio, &syscall_elem);
}

/* C(0Ch): the general interrupt handler, and after it the stop for
 * exceptions that nothing claimed. */
void k_init_def_int(uint32_t prio) {
    set_elem(&unresolved_elem, unresolved_verify, unresolved_handle);
    set_elem(&defint_elem, defint_verify, defint_handle);
    k_sys_enq_int_rp(prio, &unresolved_elem);
    k_sys_enq_int_rp(prio, &defint_elem);
}

/* ---- exception exit ----------------------------------------------------------- */

/* B(18h) */
ExitBuf* k_reset_entry_int(void) {
    ExitBuf* b = &k_default_exit;
    b->ra = (uint32_t)k_exc_return_default;
    b->sp = (uint32_t)k_exc_stack_top - 4u;
    b->fp = 0;
    for (int i = 0; i < 8; i++) b->s[i] = 0;
    b->gp = 0;
    k_exit_buf_ptr = b;
    return b;
}

/* B(19h) */
void k_hook_entry_int(ExitBuf* buf) {
    if (buf) k_exit_buf_ptr = buf;
}

/* ---- vectors -------------------------------------------------------------------- */

static void write_jump_stub(uint32_t at, uint32_t reg, uint32_t target) {
    volatile uint32_t* w = (volatile uint32_t*)(0x80000000u | at);
    w[0] = 0x3C000000u | reg << 16 | (((target + 0x8000u) >> 16) & 0xFFFFu);
    w[1] = 0x24000000u | reg << 21 | reg << 16 | (target & 0xFFFFu);
    w[2] = reg << 21 | 8u;
    w[3] = 0;
}

/* A(45h) */
void k_init_vectors(void) {
    write_jump_stub(LOW_A_VECTOR, 8, (uint32_t)k_disp_a);
    write_jump_stub(LOW_B_VECTOR, 8, (uint32_t)k_disp_b);
    write_jump_stub(LOW_C_VECTOR, 8, (uint32_t)k_disp_c);
}

/* C(07h): the exception stub at 0x80 and its copy at 0, whose first word
 * then reads 3 as on the console. */
void k_install_exception_handlers(void) {
    write_jump_stub(LOW_EXC_VECTOR, 26, (uint32_t)k_exception_handler);
    write_jump_stub(LOW_GARBAGE, 26, (uint32_t)k_exception_handler);
    LOW32(0x80000000u) = 3;
}

/* ---- kernel heap and configuration ---------------------------------------------- */

/* C(08h) */
void k_sys_init_memory(uint32_t addr, uint32_t size) { k_heap_init(&k_kernel_heap, (void*)addr, size); }

/* B(00h) / B(01h) */
void* k_alloc_kernel_memory(uint32_t size) { return k_heap_alloc(&k_kernel_heap, size); }
void k_free_kernel_memory(void* p) { k_heap_free(&k_kernel_heap, p); }

static void* kzalloc(uint32_t size) {
    uint8_t* p = k_heap_alloc(&k_kernel_heap, size);
    if (p)
        for (uint32_t i = 0; i < size; i++) p[i] = 0;
    return p;
}

/* Lays out the kernel heap for this many control blocks; 0 (and nothing
 * changed) when they do not fit. */
int k_conf_fits(uint32_t num_evcb, uint32_t num_tcb) {
    if (num_tcb < 1u || num_tcb > KHEAP_SIZE / TCB_SIZE || num_evcb > KHEAP_SIZE / EVCB_SIZE) return 0;
    /* Each block carries the heap's 8-byte header. */
    return 0x20u + 4u + num_tcb * TCB_SIZE + num_evcb * EVCB_SIZE + 4u * 8u + 8u <= KHEAP_SIZE;
}

static int alloc_tables(uint32_t num_evcb, uint32_t num_tcb, uint32_t stacktop) {
    if (!k_conf_fits(num_evcb, num_tcb)) return 0;
    k_sys_init_memory(0xA0000000u | KHEAP_BASE, KHEAP_SIZE);
    void* excb = kzalloc(0x20);
    uint32_t* pcb = kzalloc(4);
    Tcb* tcb = kzalloc(num_tcb * TCB_SIZE);
    EvCB* evcb = kzalloc(num_evcb ? num_evcb * EVCB_SIZE : 4u);
    if (!excb || !pcb || !tcb || !evcb) return 0;
    /* The file and device tables at 0x140 and 0x150 stay. */
    for (uint32_t off = 0; off < 0x40u; off += 4) TT(off) = 0;
    TT(0x00) = (uint32_t)excb;
    TT(0x04) = 0x20;
    TT(0x08) = (uint32_t)pcb;
    TT(0x0C) = 4;
    TT(0x10) = (uint32_t)tcb;
    TT(0x14) = num_tcb * TCB_SIZE;
    TT(0x20) = (uint32_t)evcb;
    TT(0x24) = num_evcb * EVCB_SIZE;
    for (uint32_t i = 0; i < num_tcb; i++) tcb[i].status = TCB_FREE;
    tcb[0].status = TCB_USED;
    *pcb = (uint32_t)&tcb[0];
    k_conf.num_tcb = num_tcb;
    k_conf.num_evcb = num_evcb;
    k_conf.stacktop = stacktop;
    k_enqueue_syscall_handler(0);
    k_enqueue_timer_and_vblank(1);
    k_init_def_int(3);
    return 1;
}

/* A(9Ch): discards every control block and chain element, then lays the
 * heap out again; a configuration that does not fit changes nothing. */
void k_set_conf(uint32_t num_evcb, uint32_t num_tcb, uint32_t stacktop) {
    const int was_on = k_enter_critical();
    alloc_tables(num_evcb, num_tcb, stacktop);
    if (was_on) k_exit_critical();
}

/* B(56h) GetC0Table, B(57h) GetB0Table */
uint32_t* k_get_c0_table(void) { return &k_cb_table[0]; }
uint32_t* k_get_b0_table(void) { return &k_cb_table[C_COUNT]; }

/* ---- system information ------------------------------------------------------------ */

/* A(B4h) */
uint32_t k_get_system_info(uint32_t index) {
    static const uint16_t halves[9] = {0, 0x400, 0, 0x200, 0, 0, 1, 1, 1};
    switch (index) {
    case 0: return KERNEL_VERSION_DATE;
    case 1: return 3;
    case 2: return (uint32_t)k_version_text;
    case 3:
    case 4: return 0;
    case 5: return LOW32(0x80000060u) << 10;
    default: return index <= 0xEu ? halves[index - 6u] : 0;
    }
}

/* A(9Fh) SetMem(megabytes): 2 or 8 become the size word at 0x60 that
 * GetSystemInfo(5) reports; RAM_SIZE keeps the boot value 0B88h, whose
 * 8 MiB window both sizes fit. Any other size changes nothing. */
void k_set_mem(uint32_t mb) {
    if (mb != 2u && mb != 8u) return;
    IO(0x1060u) = 0x00000B88u;
    LOW32(0x80000060u) = mb;
}

/* A(B2h) _ioabort_raw(param): the end of an aborted device operation; this
 * kernel keeps no abort buffer for a program to return to, so it names the
 * abort and stops as C(19h) _ioabort does. */
void k_ioabort_raw(uint32_t param) {
    k_puts("BIOS: I/O aborted (");
    put_hex2(param & 0xFFu);
    k_puts(")\n");
    k_halt();
}

/* A(A1h) SystemError, A(3Ah) _exit, A(40h): nothing more runs. */
void k_system_error(void) { k_halt(); }

/* ---- GPU helpers -------------------------------------------------------------------- */

#define GPU_WAIT_LIMIT 0x1000000u

/* A(4Eh): 0 once the GPU takes commands again (and any DMA ended), -1 on
 * timeout. */
int k_gpu_sync(void) {
    uint32_t n = 0;
    if (!(GP1 & 0x60000000u)) {
        while (!(GP1 & 0x10000000u))
            if (++n == GPU_WAIT_LIMIT) return -1;
        return 0;
    }
    while (D2_CHCR & 0x01000000u)
        if (++n == GPU_WAIT_LIMIT) return -1;
    while (!(GP1 & 0x10000000u))
        if (++n == GPU_WAIT_LIMIT) return -1;
    GP1 = 0x04000000u;
    return 0;
}

/* A(48h) */
void k_send_gp1(uint32_t cmd) { GP1 = cmd; }

/* A(49h) */
int k_gpu_cw(uint32_t cmd) {
    const int r = k_gpu_sync();
    GP0 = cmd;
    return r;
}

/* A(4Ah) */
int k_gpu_cwp(const uint32_t* src, uint32_t n) {
    k_gpu_sync();
    for (uint32_t i = 0; i < n; i++) GP0 = src[i];
    return 0;
}

/* A(4Bh): starts the linked-list DMA of an ordering table; does not wait. */
void k_send_gpu_linked_list(uint32_t src) {
    k_gpu_sync();
    GP1 = 0x04000002u;
    DICR = 0;
    DPCR |= 0x800u;
    D2_MADR = src & 0xFFFFFFu;
    D2_BCR = 0;
    D2_CHCR = 0x01000401u;
}

/* A(4Ch) */
uint32_t k_gpu_abort_dma(void) {
    D2_CHCR = 0x401u;
    GP1 = 0x04000000u;
    GP1 = 0x02000000u;
    GP1 = 0x01000000u;
    return 0x1F801814u;
}

/* A(4Dh) */
uint32_t k_get_gpu_status(void) { return GP1; }

/* A(46h): a VRAM rectangle sent by the CPU; returns the word after the
 * last one sent. An odd pixel count sends its last pixel in a whole word
 * (the GPU would otherwise wait for it forever). */
const uint32_t* k_gpu_dw(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint32_t* src) {
    uint32_t n = 0;
    while (!(GP1 & 0x04000000u))
        if (++n == GPU_WAIT_LIMIT) return src;
    GP0 = 0xA0000000u;
    GP0 = (y & 0xFFFFu) << 16 | (x & 0xFFFFu);
    GP0 = (h & 0xFFFFu) << 16 | (w & 0xFFFFu);
    const uint32_t words = ((w & 0xFFFFu) * (h & 0xFFFFu) + 1u) / 2u;
    for (uint32_t i = 0; i < words; i++) GP0 = src[i];
    return src + words;
}

/* A(47h): a VRAM rectangle by DMA in 16-word blocks. */
uint32_t k_gpu_send_dma(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t src) {
    k_gpu_sync();
    GP0 = 0xA0000000u;
    GP0 = (y & 0xFFFFu) << 16 | (x & 0xFFFFu);
    GP0 = (h & 0xFFFFu) << 16 | (w & 0xFFFFu);
    GP1 = 0x04000002u;
    DPCR |= 0x800u;
    D2_MADR = src & 0xFFFFFFu;
    D2_BCR = (((w & 0xFFFFu) * (h & 0xFFFFu) / 32u) << 16) | 0x10u;
    D2_CHCR = 0x01000201u;
    return 0x1F801810u;
}

/* ---- start-up and the disc step ------------------------------------------------------- */

void kernel_init(void) {
    for (uint32_t* p = __kbss_start; p < __kbss_end; p++) *p = 0;
    LOW32(0x80000060u) = 2;
    LOW32(0x80000064u) = 0;
    LOW32(0x80000068u) = 0xFF;
    volatile uint32_t* a_table = (volatile uint32_t*)(0x80000000u | LOW_A_TABLE);
    for (uint32_t i = 0; i < A_COUNT; i++) a_table[i] = k_a_table_rom[i];
    k_init_vectors();
    k_install_exception_handlers();
    alloc_tables(16, 4, 0x801FFF00u);
    k_reset_entry_int();
    k_flush_cache();
    I_MASK = 0;
    I_STAT = 0;
    /* Exceptions from now on through the vector in RAM; GTE usable. */
    __asm__ volatile("mtc0 %0, $12" ::"r"(0x40000000u));
    k_puts("OPENBIOS kernel ready\n");
}
