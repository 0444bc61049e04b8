/* The start-up of a program built with the public SDKs, as their libraries
 * make it: entered inside a critical section, a graphics reset, A(72h)
 * CdRemove, the program's own CD interrupt handler at priority 0, a
 * vertical-blank event, the pad service (InitPAD2, StartPAD2,
 * ChangeClearPAD(0)); then 600 vertical blanks. Checked: the kernel's CD
 * handling is gone and the program's handler gets the drive's interrupt
 * once; each vertical blank reaches the program's element and its event
 * once (timer 1 counting lines between them); the pad handler wrote both
 * buffers at the first vertical blank. */
#include "sdk_guest.h"

static volatile uint32_t irq0_seen, vbl_events, lines, last_t1, cd_irqs, cd_stat;
static uint8_t pad_a[34], pad_b[34];

/* The program's element: counts IRQ0 sightings, owns the CD interrupt. */
static uint32_t own_verify(void) {
    if (I_STAT & I_MASK & 1u) irq0_seen++;
    if (I_STAT & I_MASK & 4u) {
        CD_IDX = 1;
        const uint32_t f = CD_R3 & 7u;
        CD_IDX = 0;
        if (f == 3u) cd_stat = CD_R1;
        CD_IDX = 1;
        CD_R3 = 0x1F;
        CD_IDX = 0;
        I_STAT = ~4u;
        cd_irqs++;
    }
    return 0;
}

static void vbl_callback(void) {
    const uint32_t t = T1_COUNT & 0xFFFFu;
    lines += (t - last_t1) & 0xFFFFu;
    last_t1 = t;
    vbl_events++;
}

static Elem own = {0, 0, (void*)own_verify, 0};

int main(void) {
    s_crit_enter(); /* as the console's boot enters a program */
    GP1 = 0;        /* ResetGraph */
    s_gpu_abort_dma();
    GP1 = 0x03000001u;

    s_cd_remove();
    brv_check(1, events_open(0xF0000003u), 0);

    brv_check(2, s_sys_enq_int_rp(0, &own), 1);
    CD_IDX = 1;
    CD_R2 = 0x1F;
    CD_R3 = 0x1F;
    CD_IDX = 0;
    I_STAT = ~5u;
    I_MASK |= 5u;

    const uint32_t ev = s_open_event(0xF2000003u, 2, 0x1000, (void*)vbl_callback);
    brv_check(3, ev >> 24, 0xF1);
    brv_check(4, s_enable_event(ev), 1);

    s_init_pad2(pad_a, sizeof pad_a, pad_b, sizeof pad_b);
    pad_a[0] = 0x55; /* a status byte the pad handler always rewrites */
    pad_b[0] = 0x55;
    T1_MODE = 0x100; /* lines */
    last_t1 = T1_COUNT & 0xFFFFu;
    s_start_pad2();
    s_change_clear_pad(0);
    brv_check(5, s_read_sr() & 0x401u, 0x401u);
    s_crit_exit();

    CD_IDX = 0;
    CD_R1 = 0x01; /* Getstat, answered by the program's own handler */

    for (uint32_t n = 0; vbl_events < 2u && n < 0x4000000u; n++) {
    }
    brv_check(6, pad_a[0] != 0x55 && pad_b[0] != 0x55, 1);
    for (uint32_t n = 0; vbl_events < 600u && n < 0x40000000u; n++) {
    }
    const uint32_t seen = irq0_seen, events = vbl_events;
    brv_check(7, events >= 600u, 1);
    brv_check(8, seen - events + 1u <= 2u, 1); /* once per vertical blank */
    const uint32_t per_frame = lines / events;
    brv_check(9, per_frame >= 240u && per_frame <= 330u, 1);
    brv_check(10, cd_irqs, 1);
    brv_check(11, cd_stat & 0x02u, 0x02u); /* motor on */
    s_printf("sdk_start: %d vertical blanks, %d lines each\n", (int)events, (int)per_frame);
    return 0;
}
