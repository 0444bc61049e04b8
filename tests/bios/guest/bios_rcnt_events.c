/* Root-counter events as the console maker's SDK libraries use them: the
 * library calls pass the event class (RCntCNT0-3, 0xF2000000-0xF2000003)
 * straight to the kernel's counter functions (SetRCnt = B(02h), GetRCnt =
 * B(03h), StartRCnt = B(04h), StopRCnt = B(05h), ResetRCnt = B(06h)).
 *
 * A music player's tick: ResetEntryInt, OpenEvent(RCntCNT1, 2, 0x1000,
 * handler), SetRCnt(RCntCNT1, 100, 0x1000), StartRCnt, EnableEvent; the
 * handler (small data through gp, as such programs are compiled) is called
 * each time counter 1 reaches its target (every 100 lines). Counter 2 with
 * a ready-mode event (0x2000) that TestEvent takes; the vertical-blank
 * event (RCntCNT3) waited for with WaitEvent. Then StopRCnt ends the calls,
 * DeliverEvent by hand calls the handler once, GetRCnt/ResetRCnt read and
 * restart the counter.
 *
 * Bad input: counter numbers the kernel has not (4, 0xF2000004, 0x12340001)
 * are refused and program nothing; an event of an unknown class and mode
 * is opened as the console's OpenEvent opens it, and its delivery changes
 * nothing; OpenEvent returns -1 once every block is taken; a handler that
 * closes its own event while it runs is not called again, and the counter
 * interrupt it leaves behind does not stop the machine. */
#include "sdk_guest.h"

#define RCNT1 0xF2000001u
#define RCNT2 0xF2000002u
#define RCNT3 0xF2000003u
#define T1_TARGET REG32(0xBF801118u)
#define T2_MODE REG32(0xBF801124u)

static volatile uint32_t sdata[4] __attribute__((aligned(16)));
#define GP_VALUE ((uint32_t)sdata + 0x7FF0u)

static volatile uint32_t ticks_plain, bad_gp;
static uint32_t ev_tick, ev_self;
static volatile uint32_t self_calls;

/* The player's tick: its row counter through gp. */
static void tick(void) {
    uint32_t t, g;
    __asm__ volatile("move %0, $28" : "=r"(g));
    if (g != GP_VALUE) bad_gp++;
    __asm__ volatile("lw %0, -0x7FF0($28)\n\tnop\n\taddiu %0, %0, 1\n\tsw %0, -0x7FF0($28)" : "=&r"(t)::"memory");
    ticks_plain++;
}

/* Closes its own event at its fifth call. */
static void self_closing(void) {
    if (++self_calls == 5u) s_close_event(ev_self);
}

static uint32_t ev_status(uint32_t ev) { return ((const EvCB*)LOW(0x120))[ev & 0xFFFFu].status; }

int main(void) {
    __asm__ volatile("move $28, %0" ::"r"(GP_VALUE));
    s_crit_enter();
    s_reset_entry_int();

    /* Counter numbers the kernel has not. */
    const uint32_t t2_mode = T2_MODE & 0x3FFu;
    brv_check(1, (uint32_t)s_set_rcnt(4, 50, 0x1000) | (uint32_t)s_set_rcnt(0xF2000004u, 50, 0x1000) |
                     (uint32_t)s_set_rcnt(0x12340001u, 50, 0x1000) | (uint32_t)s_start_rcnt(0xF2000004u) |
                     (uint32_t)s_start_rcnt(7),
              0);
    brv_check(2, T2_MODE & 0x3FFu, t2_mode);

    /* The player's tick on counter 1. */
    ev_tick = s_open_event(RCNT1, 2, 0x1000, (void*)tick);
    brv_check(3, ev_tick >> 24, 0xF1);
    brv_check(4, (uint32_t)s_set_rcnt(RCNT1, 100, 0x1000), 1);
    brv_check(5, T1_TARGET & 0xFFFFu, 100);
    brv_check(6, (uint32_t)s_start_rcnt(RCNT1), 1);
    brv_check(7, I_MASK & 0x20u, 0x20u);
    s_enable_event(ev_tick);

    /* Counter 2, ready mode. */
    const uint32_t ev_ready = s_open_event(RCNT2, 2, 0x2000, 0);
    s_set_rcnt(RCNT2, 0x8000, 0x1000);
    s_start_rcnt(RCNT2);
    s_enable_event(ev_ready);

    /* The vertical-blank event. */
    const uint32_t ev_vbl = s_open_event(RCNT3, 2, 0x2000, 0);
    s_enable_event(ev_vbl);
    brv_check(8, (uint32_t)s_start_rcnt(RCNT3), 1);
    brv_check(9, I_MASK & 1u, 1);
    s_crit_exit();

    uint32_t waits = 0, ready = 0;
    for (uint32_t f = 0; f < 30u; f++) {
        for (uint32_t i = 0; i < 2000u; i++) ready += (uint32_t)s_test_event(ev_ready);
        waits += (uint32_t)s_wait_event(ev_vbl);
    }
    s_crit_enter();
    const uint32_t ticks = sdata[0];
    brv_check(10, waits, 30);
    /* About 263 lines a frame: some 79 targets of 100 lines in 30 frames. */
    brv_check(11, ticks >= 60u && ticks <= 100u, 1);
    brv_check(12, ticks_plain, ticks);
    brv_check(13, bad_gp, 0);
    brv_check(14, ready >= 8u, 1); /* counter 2 at about 129 Hz */
    brv_check(15, s_get_rcnt(RCNT1) < 100u, 1);

    /* StopRCnt: no more ticks; DeliverEvent by hand: one. */
    brv_check(16, (uint32_t)s_stop_rcnt(RCNT1), 1);
    brv_check(17, I_MASK & 0x20u, 0);
    s_crit_exit();
    for (uint32_t f = 0; f < 5u; f++) s_wait_event(ev_vbl);
    brv_check(18, sdata[0], ticks);
    s_deliver_event(RCNT1, 2);
    brv_check(19, sdata[0], ticks + 1u);
    brv_check(20, (uint32_t)s_reset_rcnt(RCNT1), 1);
    s_close_event(ev_tick);

    /* An unknown class and mode: opened, delivered, nothing happens. */
    const uint32_t odd = s_open_event(0x12345678u, 0x77, 0x4000, (void*)tick);
    brv_check(21, odd >> 24, 0xF1);
    brv_check(22, ev_status(odd), 0x1000);
    s_enable_event(odd);
    s_deliver_event(0x12345678u, 0x77);
    brv_check(23, ev_status(odd) << 8 | ticks_plain, 0x2000u << 8 | (ticks + 1u));

    /* Every block taken: -1, and the blocks already open are untouched. */
    uint32_t opened[64], n = 0;
    for (; n < 64u; n++) {
        opened[n] = s_open_event(0xF4001234u, 1, 0x2000, 0);
        if (opened[n] == 0xFFFFFFFFu) break;
    }
    brv_check(24, n > 0 && n < 64u, 1);
    brv_check(25, ev_status(ev_vbl) == 0x2000u || ev_status(ev_vbl) == 0x4000u, 1);
    for (uint32_t i = 0; i < n; i++) s_close_event(opened[i]);
    s_close_event(odd);

    /* A handler that closes its own event while it runs, on counter 1. */
    ev_self = s_open_event(RCNT1, 2, 0x1000, (void*)self_closing);
    s_enable_event(ev_self);
    s_start_rcnt(RCNT1);
    s_crit_exit();
    for (uint32_t f = 0; f < 10u; f++) s_wait_event(ev_vbl);
    brv_check(26, self_calls, 5);
    brv_check(27, ev_status(ev_self), 0);
    brv_check(28, s_wait_event(ev_vbl), 1); /* the machine goes on */
    s_stop_rcnt(RCNT1);
    s_stop_rcnt(RCNT2);
    return 0;
}
