/* Every slot the kernel newly serves, with ordinary and bad arguments:
 * first a table of calls and their results, then the ones whose effect is
 * seen elsewhere (events, devices, the chains, the size word at 0x60). */
#include "sdk_guest.h"

typedef uint32_t (*Fn)(uint32_t, uint32_t, uint32_t);
typedef struct Case {
    uint32_t id;
    void* fn;
    uint32_t a0, a1, a2, want;
} Case;

static const Case cases[] = {
    {0x10, (void*)s_a90, 0, 0, 0, 0},                /* no CD operation waits */
    {0x11, (void*)s_a91, 0, 0, 0, 0},                /* no CD DMA interrupt */
    {0x12, (void*)s_a92, 0, 0, 0, 0},                /* nothing to serve */
    {0x13, (void*)s_a93, 0, 0, 0, 0},
    {0x14, (void*)s_cd_init_drive, 0, 0, 0, 1},      /* the drive answers */
    {0x15, (void*)s_add_cdrom, 0, 0, 0, 0},          /* installed already */
    {0x16, (void*)s_add_card, 0, 0, 0, 0},
    {0x17, (void*)s_add_duart, 0, 0, 0, 0},
    {0x18, (void*)s_add_nullcon, 0, 0, 0, 0},
    {0x19, (void*)s_cd_auto_abort, 0, 1, 0, 0},      /* previous flags */
    {0x1A, (void*)s_cd_auto_abort, 0, 0, 0, 1},
    {0x1B, (void*)s_cd_auto_abort, 1, 7, 0, 0},
    {0x1C, (void*)s_cd_auto_abort, 1, 0, 0, 1},
    {0x1D, (void*)s_cd_auto_abort, 2, 1, 0, 0xFFFFFFFFu}, /* no such type */
    {0x1E, (void*)s_krom2offset, 0x889F, 0, 0, 0xFFFFFFFFu},
    {0x1F, (void*)s_card_chan, 0, 0, 0, 0},
    {0x20, (void*)s_cd_async_set_mode, 0x80, 0, 0, 1},
    {0x21, (void*)s_cd_get_status, 0, 0, 0, 0x02},   /* the drive still works */
};

static void (*const card_cbs[5])(void) = {s_cb0, s_cb1, s_cb2, s_cb3, s_cb4};
static const uint32_t card_specs[5] = {4u, 0x8000u, 0x100u, 0x2000u, 0x8000u};

int main(void) {
    for (uint32_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const Case* c = &cases[i];
        uint32_t got = ((Fn)c->fn)(c->a0, c->a1, c->a2);
        if (c->fn == (void*)s_cd_get_status) got &= 0x02u; /* the motor bit */
        brv_check(c->id, got, c->want);
    }

    /* The card callbacks: each delivers its F4000001h event, once. */
    for (uint32_t i = 0; i < 5; i++) {
        const uint32_t ev = s_open_event(0xF4000001u, card_specs[i], 0x2000, 0);
        s_enable_event(ev);
        card_cbs[i]();
        brv_check(0x30 + i, (uint32_t)s_test_event(ev) << 4 | (uint32_t)s_test_event(ev), 0x10);
        s_close_event(ev);
    }

    /* Devices: added back once removed, then refused again. */
    brv_check(0x40, (uint32_t)s_del_drv("bu"), 1);
    brv_check(0x41, (uint32_t)s_add_card(), 1);
    brv_check(0x42, (uint32_t)s_add_card(), 0);
    brv_check(0x43, (uint32_t)s_del_drv("cdrom"), 1);
    const int fd_gone = s_open("cdrom:\\SYSTEM.CNF;1", 1);
    brv_check(0x44, (uint32_t)fd_gone, 0xFFFFFFFFu);
    brv_check(0x45, (uint32_t)s_add_cdrom(), 1);

    /* SetMem: 2 or 8 MiB, anything else refused. */
    s_set_mem(8);
    brv_check(0x50, LOW(0x60), 8);
    brv_check(0x51, s_get_system_info(5), 8u << 10);
    s_set_mem(3);
    brv_check(0x52, LOW(0x60), 8);
    s_set_mem(2);
    brv_check(0x53, LOW(0x60), 2);
    brv_check(0x54, REG32(0xBF801060u), 0xB88);

    /* The CD element and events: _96_init twice keeps one element and
     * five events; _96_remove (both slots) takes them; the enqueue and
     * dequeue pair adds and removes the element once. */
    const uint32_t len0 = chain_length(0);
    s_cd_init();
    s_cd_init();
    brv_check(0x60, chain_length(0), len0);
    brv_check(0x61, events_open(0xF0000003u), 5);
    s_cd_remove56();
    brv_check(0x62, chain_length(0), len0 - 1u);
    brv_check(0x63, events_open(0xF0000003u), 0);
    s_cd_remove();
    brv_check(0x64, chain_length(0), len0 - 1u);
    s_enqueue_cd();
    s_enqueue_cd();
    brv_check(0x65, chain_length(0), len0);
    s_dequeue_cd();
    s_dequeue_cd();
    brv_check(0x66, chain_length(0), len0 - 1u);
    s_cd_init();
    brv_check(0x67, chain_length(0), len0);
    brv_check(0x68, events_open(0xF0000003u), 5);

    /* The chains refuse a priority past 3 and leave them as they were. */
    static Elem e;
    brv_check(0x70, (uint32_t)s_sys_enq_int_rp(4, &e), 0);
    brv_check(0x71, (uint32_t)s_sys_deq_int_rp(1, &e), 0);
    brv_check(0x72, chain_length(0) << 8 | chain_length(3), len0 << 8 | chain_length(3));
    return 0;
}
