/* What the start-up and slot programs share: the kernel calls of
 * sdk_calls.S, the registers they touch and the kernel's tables as
 * programs read them through the table of tables at 0x100. */
#ifndef SDK_GUEST_H
#define SDK_GUEST_H

#include "brv_test.h"

/* Gives guest programs typed access to the kernel calls, to hardware registers and to the kernel
   tables kept in low memory. A program makes its s_ calls, then uses events_open and chain_length
   to see what they changed, since both read the live tables instead of asking the kernel. Both
   start from a pointer fetched through LOW, so the struct layouts here must match the kernel's
   word for word. */
typedef struct Elem {
    struct Elem* next;
    void* handler;
    void* verifier;
    uint32_t unused;
} Elem;

/* Seven 32-bit words, 28 bytes. events_open divides by this size and steps by it, so a missing pad
   word would misplace each block after the first. */
typedef struct EvCB {
    uint32_t cls, status, spec, mode, func, pad[2];
} EvCB;

int s_printf(const char*, ...);
int s_cd_init(void);
void s_cd_remove(void), s_cd_remove56(void);
int s_cd_async_set_mode(uint32_t);
uint32_t s_a90(void), s_a91(void), s_a92(void), s_a93(void);
int s_cd_init_drive(void);
int s_add_cdrom(void), s_add_card(void), s_add_duart(void), s_add_nullcon(void);
int s_cd_auto_abort(uint32_t, uint32_t);
void s_set_mem(uint32_t);
void s_enqueue_cd(void), s_dequeue_cd(void);
int s_cd_get_status(void);
void s_cb0(void), s_cb1(void), s_cb2(void), s_cb3(void), s_cb4(void);
uint32_t s_get_system_info(uint32_t);
uint32_t s_gpu_abort_dma(void);
uint32_t s_open_event(uint32_t, uint32_t, uint32_t, void*);
int s_close_event(uint32_t), s_test_event(uint32_t), s_enable_event(uint32_t);
int s_init_pad2(uint8_t*, uint32_t, uint8_t*, uint32_t), s_start_pad2(void), s_stop_pad2(void);
int s_pad_init2(uint32_t, volatile uint32_t*);
int s_open(const char*, uint32_t), s_close(int);
int s_del_drv(const char*);
int s_krom2offset(uint32_t);
uint32_t s_card_chan(void);
void s_change_clear_pad(uint32_t);
void s_dummy_b1a(void), s_empty_b5e(void);
int s_sys_enq_int_rp(uint32_t, Elem*), s_sys_deq_int_rp(uint32_t, Elem*);
int s_change_clear_rcnt(uint32_t, uint32_t);
int s_set_rcnt(uint32_t, uint32_t, uint32_t), s_start_rcnt(uint32_t), s_stop_rcnt(uint32_t), s_reset_rcnt(uint32_t);
uint32_t s_get_rcnt(uint32_t);
void s_deliver_event(uint32_t, uint32_t);
int s_wait_event(uint32_t), s_disable_event(uint32_t);
void s_return_from_exception(void), s_reset_entry_int(void), s_hook_entry_int(uint32_t*);
void s_init_card2(uint32_t), s_start_card2(void), s_bu_init(void);
void s_crit_enter(void), s_crit_exit(void);
uint32_t s_read_sr(void);
uint32_t s_get_errno(void);
void s_flush_cache(void);
uint32_t* s_get_b0_table(void);
uint32_t* s_get_c0_table(void);

/* Volatile makes the compiler perform each access, which matters for registers whose value changes
   by itself. */
#define REG32(a) (*(volatile uint32_t*)(a))
#define REG8(a) (*(volatile uint8_t*)(a))
#define I_STAT REG32(0xBF801070u)
#define I_MASK REG32(0xBF801074u)
#define GP1 REG32(0xBF801814u)
#define T1_COUNT REG32(0xBF801110u)
#define T1_MODE REG32(0xBF801114u)
#define CD_IDX REG8(0xBF801800u)
#define CD_R1 REG8(0xBF801801u)
#define CD_R2 REG8(0xBF801802u)
#define CD_R3 REG8(0xBF801803u)

/* The argument is an offset from the start of RAM: LOW(0x60) reads 0x80000060. */
#define LOW(a) REG32(0x80000000u | (a))

/* Blocks of this event class that are open. */
static inline uint32_t events_open(uint32_t cls) {
    const EvCB* e = (const EvCB*)LOW(0x120);
    /* The word at 0x124 is a size in bytes, not a count: 448 would mean 16 blocks. */
    const uint32_t n = LOW(0x124) / sizeof(EvCB);
    uint32_t c = 0;
    for (uint32_t i = 0; i < n; i++)
        if (e[i].status && e[i].cls == cls) c++;
    return c;
}

/* Elements in chain prio (at most 64: a chain with a loop reads 64). */
static inline uint32_t chain_length(uint32_t prio) {
    /* Each chain takes two words in the table, head first, so prio 3 reads word 6. Nothing checks
       prio here. */
    const Elem* e = ((Elem* const*)LOW(0x100))[prio * 2u];
    uint32_t n = 0;
    for (; e && n < 64u; e = e->next) n++;
    return n;
}

#endif
