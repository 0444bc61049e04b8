/* The kernel's interrupt chains as programs built with the public SDKs use
 * them: elements put on chains 0-3 with SysEnqIntRP (C(02h)), a 16-byte
 * record of next, handler, verifier and an unused word. Like such programs
 * the handlers keep their counters in small data addressed through gp,
 * which the program set once at its start.
 *
 * Checked, over the vertical blanks (I_MASK bit 0, interrupts on):
 * - each chain's element is called in priority order, 0 to 3, once per
 *   vertical blank; each verifier is called first and finds the interrupt
 *   still pending (nothing before it acknowledged it); its handler is
 *   called with the verifier's value, a verifier returning 0 gets no
 *   handler call, and a verifier's garbage value reaches the handler as it
 *   is;
 * - the element on chain 0 counts the vertical blanks through gp;
 * - a handler that takes its own element out of its chain while it runs
 *   (SysDeqIntRP) is not called again, and the elements after it on that
 *   chain still run in that exception;
 * - after SysDeqIntRP of every element the chains are as before.
 * Last, an element whose verifier never returns: it polls the vertical
 * blank itself, and the vertical blanks go on coming while it spins (the
 * machine keeps running); after 120 of them it ends the program from
 * there. */
#include "sdk_guest.h"

/* Small data: the counters the handlers reach through gp. */
static volatile uint32_t sdata[8] __attribute__((aligned(16)));
#define GP_VALUE ((uint32_t)sdata + 0x7FF0u)
#define GP_COUNT0 (-0x7FF0)    /* sdata[0]: vertical blanks counted on chain 0 */
#define GP_GARBAGE (-0x7FF0 + 4) /* sdata[1]: the value the garbage handler got */

static inline uint32_t read_gp(void) {
    uint32_t g;
    __asm__ volatile("move %0, $28" : "=r"(g));
    return g;
}

static volatile uint32_t order[64], order_n, bad_a0, not_pending, refused_calls, handler_calls[4], seen_gp_bad;
static volatile uint32_t self_calls, after_self_calls, self_removed, self_removed_ok;

static void note(uint32_t what) {
    if (order_n < 64u) order[order_n] = what;
    order_n++;
}

/* Verifier of chain p: the pending vertical blank, a value of its own. */
#define PENDING() (I_STAT & I_MASK & 1u)
static uint32_t verify_n(uint32_t p) {
    if (!PENDING()) return 0;
    note(p);
    return 0x100u + p;
}
static void handle_n(uint32_t p, uint32_t a0) {
    if (a0 != 0x100u + p) bad_a0++;
    if (!PENDING()) not_pending++;
    if (read_gp() != GP_VALUE) seen_gp_bad++;
    handler_calls[p]++;
}
static uint32_t verify0(void) { return verify_n(0); }
static uint32_t verify1(void) { return verify_n(1); }
static uint32_t verify2(void) { return verify_n(2); }
static uint32_t verify3(void) { return verify_n(3); }
static void handle0(uint32_t a0) {
    handle_n(0, a0);
    uint32_t t;
    __asm__ volatile("lw %0, %1($28)\n\tnop\n\taddiu %0, %0, 1\n\tsw %0, %1($28)"
                     : "=&r"(t)
                     : "i"(GP_COUNT0)
                     : "memory");
}
static void handle1(uint32_t a0) { handle_n(1, a0); }
static void handle2(uint32_t a0) { handle_n(2, a0); }
/* The last element acknowledges the vertical blank. */
static void handle3(uint32_t a0) {
    handle_n(3, a0);
    I_STAT = ~1u;
}

static uint32_t refuse(void) { return 0; }
static void refused(void) { refused_calls++; }
static uint32_t garbage_verify(void) { return PENDING() ? 0xDEADBEEFu : 0; }
static void garbage_handle(uint32_t a0) {
    __asm__ volatile("sw %0, %1($28)" ::"r"(a0), "i"(GP_GARBAGE) : "memory");
}

static Elem e0 = {0, (void*)handle0, (void*)verify0, 0};
static Elem e1 = {0, (void*)handle1, (void*)verify1, 0};
static Elem e2 = {0, (void*)handle2, (void*)verify2, 0};
static Elem e3 = {0, (void*)handle3, (void*)verify3, 0};
static Elem no = {0, (void*)refused, (void*)refuse, 0};
static Elem junk = {0, (void*)garbage_handle, (void*)garbage_verify, 0};

/* Chain 1: self, then after_self (self is queued last, so it is first). */
static Elem self, after_self;
static uint32_t self_verify(void) { return PENDING() ? 1u : 0; }
static void self_handle(void) {
    self_calls++;
    self_removed = (uint32_t)s_sys_deq_int_rp(1, &self);
}
static uint32_t after_self_verify(void) {
    if (!PENDING()) return 0;
    if (!after_self_calls && self_removed && self_calls == 1u) self_removed_ok = 1;
    after_self_calls++;
    return 0;
}

static uint32_t wait_count(uint32_t n) {
    for (uint32_t i = 0; sdata[0] < n && i < 0x8000000u; i++) {
    }
    return sdata[0];
}

/* The element that never returns: the vertical blanks it sees itself. */
static volatile uint32_t stuck_started;
static uint32_t stuck_verify(void) {
    if (!PENDING()) return 0;
    stuck_started = 1;
    uint32_t seen = 0;
    I_STAT = ~1u;
    for (uint32_t i = 0; seen < 120u && i < 0x40000000u; i++) {
        if (I_STAT & 1u) {
            seen++;
            I_STAT = ~1u;
        }
    }
    brv_check(20, seen, 120);
    brv_exit(0);
}
static Elem stuck = {0, 0, (void*)stuck_verify, 0};

int main(void) {
    __asm__ volatile("move $28, %0" ::"r"(GP_VALUE));
    s_crit_enter();
    const uint32_t len[4] = {chain_length(0), chain_length(1), chain_length(2), chain_length(3)};
    brv_check(1, (uint32_t)s_sys_enq_int_rp(3, &e3) << 3 | (uint32_t)s_sys_enq_int_rp(2, &e2) << 2 |
                     (uint32_t)s_sys_enq_int_rp(1, &e1) << 1 | (uint32_t)s_sys_enq_int_rp(0, &e0),
              15);
    s_sys_enq_int_rp(0, &no);
    s_sys_enq_int_rp(2, &junk);
    I_STAT = ~1u;
    I_MASK |= 1u;
    s_crit_exit();

    /* Ten vertical blanks, counted on chain 0 through gp. */
    brv_check(2, wait_count(10) >= 10u, 1);
    s_crit_enter();
    const uint32_t blanks = sdata[0], n = order_n;
    /* Every vertical blank saw the four chains in order. */
    uint32_t in_order = n >= 40u && n <= 64u && n % 4u == 0;
    for (uint32_t i = 0; in_order && i < n; i++) in_order = order[i] == i % 4u;
    brv_check(3, in_order, 1);
    brv_check(4, n / 4u == blanks && handler_calls[3] == blanks && handler_calls[1] == blanks, 1);
    brv_check(5, bad_a0, 0);
    brv_check(6, not_pending, 0);
    brv_check(7, seen_gp_bad, 0);
    brv_check(8, refused_calls, 0);
    brv_check(9, sdata[1], 0xDEADBEEFu);

    /* A handler that takes its element out while it runs. */
    self = (Elem){0, (void*)self_handle, (void*)self_verify, 0};
    after_self = (Elem){0, 0, (void*)after_self_verify, 0};
    s_sys_enq_int_rp(1, &after_self);
    s_sys_enq_int_rp(1, &self);
    s_crit_exit();
    brv_check(10, wait_count(blanks + 5u) >= blanks + 5u, 1);
    s_crit_enter();
    brv_check(11, self_calls, 1);
    brv_check(12, self_removed, 1);
    brv_check(13, self_removed_ok, 1);
    brv_check(14, after_self_calls >= 5u, 1);

    /* Every element out again: the chains are as they were. */
    s_sys_deq_int_rp(1, &after_self);
    s_sys_deq_int_rp(0, &e0);
    s_sys_deq_int_rp(1, &e1);
    s_sys_deq_int_rp(2, &e2);
    s_sys_deq_int_rp(3, &e3);
    s_sys_deq_int_rp(0, &no);
    s_sys_deq_int_rp(2, &junk);
    brv_check(15, chain_length(0) << 24 | chain_length(1) << 16 | chain_length(2) << 8 | chain_length(3),
              len[0] << 24 | len[1] << 16 | len[2] << 8 | len[3]);
    brv_check(16, s_sys_deq_int_rp(0, &e0), 0);

    /* The element that never returns ends the program (checks 20 on). */
    brv_check(17, s_sys_enq_int_rp(0, &stuck), 1);
    s_crit_exit();
    for (uint32_t i = 0; i < 0x40000000u && !stuck_started; i++) {
    }
    brv_check(18, stuck_started, 1); /* not reached while the machine runs */
    return 0;
}
