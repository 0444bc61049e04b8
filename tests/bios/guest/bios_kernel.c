/* The kernel as a booted program sees it: flag and callback events, a chain
 * element counting vertical blanks, two threads switching, heap and string
 * functions, printf, SetConf/GetConf, a timer-2 event, and where an
 * interrupt resumes. With argument "empty" in a0 == 2 it
 * calls an empty B slot instead. */
#include "brv_test.h"

typedef struct Elem { struct Elem* next; void* handler; void* verifier; uint32_t unused; } Elem;
uint32_t k_open_event(uint32_t, uint32_t, uint32_t, void*);
int k_close_event(uint32_t), k_test_event(uint32_t), k_enable_event(uint32_t);
void k_deliver_event(uint32_t, uint32_t);
uint32_t k_open_th(void*, uint32_t, uint32_t);
int k_close_th(uint32_t), k_change_th(uint32_t);
int k_enable_timer_irq(uint32_t), k_disable_timer_irq(uint32_t);
int k_sys_enq_int_rp(uint32_t, Elem*), k_sys_deq_int_rp(uint32_t, Elem*);
void k_init_heap(void*, uint32_t);
void* k_malloc(uint32_t);
void k_free(void*);
char* k_strcpy(char*, const char*);
int k_strcmp(const char*, const char*);
int k_strlen(const char*);
int k_printf(const char*, ...);
void k_set_conf(uint32_t, uint32_t, uint32_t);
void k_get_conf(uint32_t*, uint32_t*, uint32_t*);
void k_crit_enter(void), k_crit_exit(void);
int k_init_timer(uint32_t, uint32_t, uint32_t);
int k_change_clear_rcnt(uint32_t, uint32_t);
int k_irq_probe_plain(void), k_irq_probe_gte(void);
uint32_t k_read_epc(void);

#define I_STAT (*(volatile uint32_t*)0xBF801070u)
static volatile uint32_t callbacks, vblanks, skipped, thread_runs;
static uint32_t main_th = 0xFF000000u, other_th;
static uint8_t heap[4096];
static uint32_t thread_stack[256];

static void on_event(void) { callbacks++; }
static int vb_verify(void) { return (I_STAT & 1u) != 0; }
static void vb_handle(void) { vblanks++; I_STAT = ~1u; }
static void never(void) { skipped++; }
static volatile uint32_t timer2_events;
static void on_timer2(void) { timer2_events++; }

/* Where the last vertical blank was taken: the COP0 EPC, the EPC the
 * kernel saved, and the word there. */
static volatile uint32_t landed_epc, landed_saved, landed_word, landings;
static int landing_verify(void) {
    if (!(I_STAT & 1u)) return 0;
    const uint32_t tcb = **(volatile uint32_t**)0x80000108u;
    landed_epc = k_read_epc();
    landed_saved = *(volatile uint32_t*)(tcb + 0x88u);
    landed_word = *(volatile uint32_t*)(landed_epc & ~3u);
    landings++;
    return 1;
}
static void landing_handle(void) { I_STAT = ~1u; }

/* A vertical blank made pending with interrupts off, then taken by a probe. */
static uint32_t land_on(int (*probe)(void)) {
    I_STAT = ~1u;
    while (!(I_STAT & 1u)) {
    }
    landings = 0;
    return (uint32_t)probe();
}
static int say_no(void) { return 0; }
static void do_syscall(uint32_t fn) {
    register uint32_t a0 __asm__("$4") = fn;
    __asm__ volatile("syscall" : "+r"(a0) : : "memory", "$2", "$3", "$31");
}
void k_flush_cache(void);
uint32_t* k_get_c0_table(void);
static void thread_main(void) {
    for (;;) {
        thread_runs++;
        k_change_th(main_th);
    }
}

static uint32_t ev_status(uint32_t ev) {
    const uint32_t table = *(volatile uint32_t*)0x80000120u;
    return *(volatile uint32_t*)(table + (ev & 0xFFFFu) * 0x1Cu + 4u);
}

int main(void) {
    /* Flag event: ready once delivered, TestEvent resets it. */
    k_crit_enter();
    const uint32_t ev = k_open_event(0xF3000001u, 0x10u, 0x2000u, 0);
    brv_check(1, ev >> 16, 0xF100u);
    brv_check(2, ev_status(ev), 0x1000u);
    k_deliver_event(0xF3000001u, 0x10u);
    brv_check(3, ev_status(ev), 0x1000u); /* disabled: nothing */
    brv_check(4, k_enable_event(ev), 1);
    brv_check(5, k_test_event(ev), 0);
    k_deliver_event(0xF3000001u, 0x10u);
    brv_check(6, ev_status(ev), 0x4000u);
    brv_check(7, k_test_event(ev), 1);
    brv_check(8, ev_status(ev), 0x2000u);
    /* Callback event, and one of mode 1000h without a function. */
    const uint32_t cb = k_open_event(0xF3000002u, 0x20u, 0x1000u, on_event);
    const uint32_t none = k_open_event(0xF3000002u, 0x20u, 0x1000u, 0);
    k_enable_event(cb);
    k_enable_event(none);
    k_deliver_event(0xF3000002u, 0x20u);
    brv_check(9, callbacks, 1);
    brv_check(10, ev_status(none), 0x2000u);
    /* Handles outside the table change nothing. */
    brv_check(11, k_enable_event(0xF1000000u + 999u), 0);
    brv_check(12, k_close_event(0x12345678u), 0);
    brv_check(13, k_change_th(0xFF000000u + 77u), 0);
    k_close_event(ev);
    k_close_event(cb);
    k_close_event(none);

    /* A chain element counting vertical blanks; one without a verifier. */
    static Elem counter = {0, (void*)vb_handle, (void*)vb_verify, 0};
    static Elem blind = {0, (void*)never, 0, 0};
    static Elem refuses = {0, (void*)never, (void*)say_no, 0};
    brv_check(14, k_sys_enq_int_rp(0, &counter), 1);
    k_sys_enq_int_rp(0, &blind);
    k_sys_enq_int_rp(0, &refuses);
    I_STAT = ~1u;
    k_enable_timer_irq(3);
    k_crit_exit();
    for (uint32_t spin = 0; vblanks < 3 && spin < 50000000u; spin++) {
    }
    k_crit_enter();
    k_disable_timer_irq(3);
    brv_check(15, vblanks >= 3, 1);
    brv_check(16, skipped, 0);
    brv_check(17, k_sys_deq_int_rp(0, &counter), 1);
    brv_check(18, k_sys_deq_int_rp(0, &counter), 0);
    k_sys_deq_int_rp(0, &blind);
    k_sys_deq_int_rp(0, &refuses);

    /* A timer-2 root-counter event: the kernel's element delivers
     * F2000002h/2 and, with ChangeClearRCnt(2, 1), acknowledges it. */
    const uint32_t t2 = k_open_event(0xF2000002u, 2, 0x1000u, on_timer2);
    k_enable_event(t2);
    brv_check(34, k_change_clear_rcnt(2, 1), 0);
    brv_check(35, k_init_timer(2, 0x2000, 0x1000), 1);
    brv_check(36, k_init_timer(3, 0x2000, 0x1000), 0);
    k_enable_timer_irq(2);
    k_crit_exit();
    for (uint32_t spin = 0; timer2_events < 3 && spin < 50000000u; spin++) {
    }
    k_crit_enter();
    k_disable_timer_irq(2);
    k_init_timer(2, 0, 0);
    I_STAT = ~0x40u;
    brv_check(37, timer2_events >= 3, 1);
    brv_check(38, k_change_clear_rcnt(2, 0), 1);
    k_close_event(t2);

    /* An interrupt taken on a GTE command resumes after it (the command
     * has run); on any other word it resumes at that word. */
    static Elem landing = {0, (void*)landing_handle, (void*)landing_verify, 0};
    k_sys_enq_int_rp(0, &landing);
    k_enable_timer_irq(3);
    brv_check(39, land_on(k_irq_probe_plain), 0x11);
    brv_check(40, landings, 1);
    brv_check(41, landed_saved, landed_epc);
    brv_check(42, landed_word >> 26 != 0x12u, 1);
    brv_check(43, land_on(k_irq_probe_gte), 0x11);
    brv_check(44, landings, 1);
    brv_check(45, landed_word, 0x4A000006u);
    brv_check(46, landed_saved, landed_epc + 4u);
    k_disable_timer_irq(3);
    k_sys_deq_int_rp(0, &landing);

    /* SYSCALL 5 delivers F0000010h/4000h and resumes after the SYSCALL. */
    const uint32_t sys_ev = k_open_event(0xF0000010u, 0x4000u, 0x2000u, 0);
    k_enable_event(sys_ev);
    do_syscall(5);
    brv_check(32, k_test_event(sys_ev), 1);
    k_close_event(sys_ev);

    /* A store into the handler's free slot at +0x80 runs: the patched
     * handler records the chain table's address one word past prio 3. */
    volatile uint32_t* handler = (volatile uint32_t*)(k_get_c0_table()[6] | 0x80000000u);
    const uint32_t excb = *(volatile uint32_t*)0x80000100u;
    volatile uint32_t* mark = (volatile uint32_t*)(excb + 0x1Cu);
    *mark = 0;
    handler[0x80 / 4] = 0xAE73001Cu; /* sw s3, 0x1C(s3) */
    k_flush_cache();
    do_syscall(0);
    brv_check(33, *mark, excb);
    handler[0x80 / 4] = 0;
    k_flush_cache();

    /* Two threads switching by ChangeTh. */
    other_th = k_open_th((void*)thread_main, (uint32_t)&thread_stack[252], 0);
    brv_check(19, other_th, 0xFF000001u);
    brv_check(20, k_change_th(other_th), 1);
    brv_check(21, thread_runs, 1);
    k_change_th(other_th);
    brv_check(22, thread_runs, 2);
    brv_check(23, k_close_th(other_th), 1);

    /* Heap and strings. */
    k_init_heap(heap, sizeof heap);
    char* s = k_malloc(32);
    brv_check(24, s != 0, 1);
    k_strcpy(s, "kernel");
    brv_check(25, k_strcmp(s, "kernel"), 0);
    brv_check(26, k_strlen(s), 6);
    k_free(s);

    k_printf("bios_kernel %d-%s-%x-%c\n", 42, "ok", 255, 'z');

    /* SetConf, then GetConf reads it back. */
    uint32_t nev = 0, ntcb = 0, top = 0;
    k_get_conf(&nev, &ntcb, &top);
    brv_check(27, nev, 16);
    brv_check(28, ntcb, 4);
    brv_check(29, top, 0x801FFF00u);
    k_set_conf(20, 5, 0x801FFF00u);
    k_get_conf(&nev, &ntcb, &top);
    brv_check(30, nev, 20);
    brv_check(31, ntcb, 5);
    return 0;
}
