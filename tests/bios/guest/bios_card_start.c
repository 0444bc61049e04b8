/* The memory-card start of a program built with the console maker's SDK,
 * the library calls in their order: the interrupt library's exit hook
 * (HookEntryInt, ChangeClearPAD(0), ChangeClearRCnt(3, 0)) counting the
 * vertical blanks the program's VSync waits for; the pads (InitPAD2,
 * StartPAD2, ChangeClearPAD(0)); InitCARD: InitCARD2(1) and the library's
 * patch of the early card hook (the routine decoded from C(06h) + 70h/74h,
 * a jump written at that routine + 28h, the continuation at 0xDFFC);
 * StartCARD: StartCARD2, ChangeClearPAD(0); _bu_init; the card events of
 * both classes opened (SwCARD 0xF4000001, HwCARD 0xF0000011: done, error,
 * timeout, new card); then _card_info(0) and VSync until a SwCARD event
 * comes.
 *
 * Checked: every VSync ends within its time limit (no "VSync: timeout"),
 * before and after the card start; the pads are still read after _bu_init
 * (pad 1 answers as a digital pad: status 0, id 41h); _card_info's outcome
 * comes as a SwCARD event within a second (a new card in slot 1: 2000h;
 * the empty slot 2: 100h, no card) and as the HwCARD event of the same
 * spec. */
#include "sdk_guest.h"

void s_card_info(uint32_t);

static volatile uint32_t vsync_count, timeouts;
static uint32_t hook_stack[256];
static uint32_t hook_buf[12];
static uint8_t pad_a[34], pad_b[34];

/* The interrupt library's dispatcher: the vertical blank counted and
 * acknowledged, the exception left. */
static void trap(void) {
    if (I_STAT & I_MASK & 1u) {
        vsync_count++;
        I_STAT = ~1u;
    }
    s_return_from_exception();
}

/* VSync(0): the next vertical blank, within about four frames of loop. */
static void vsync(void) {
    const uint32_t start = vsync_count;
    for (uint32_t i = 0; i < 0x100000u; i++)
        if (vsync_count != start) return;
    s_printf("VSync: timeout\n");
    timeouts++;
}

static const uint32_t specs[4] = {4, 0x8000, 0x100, 0x2000};

int main(void) {
    s_crit_enter();
    hook_buf[0] = (uint32_t)trap;
    hook_buf[1] = (uint32_t)&hook_stack[252];
    s_hook_entry_int(hook_buf);
    s_change_clear_pad(0);
    s_change_clear_rcnt(3, 0);
    I_STAT = ~1u;
    I_MASK |= 1u;
    s_crit_exit();
    for (uint32_t f = 0; f < 10u; f++) vsync();
    brv_check(1, timeouts, 0);

    s_init_pad2(pad_a, sizeof pad_a, pad_b, sizeof pad_b);
    s_start_pad2();
    s_change_clear_pad(0);
    for (uint32_t f = 0; f < 3u; f++) vsync();
    brv_check(2, (uint32_t)pad_a[0] << 8 | pad_a[1], 0x0041);

    /* InitCARD(1) */
    s_crit_enter();
    s_init_card2(1);
    volatile uint32_t* handler = (volatile uint32_t*)s_get_c0_table()[6];
    const uint32_t routine = ((handler[0x70 / 4] & 0xFFFFu) << 16) + (uint32_t)(int32_t)(int16_t)handler[0x74 / 4];
    volatile uint32_t* hook = (volatile uint32_t*)(0x80000000u | routine);
    const uint32_t displaced[2] = {hook[0x28 / 4], hook[0x2C / 4]};
    LOW(0xDF80) = 0x03E00008u; /* the delay routine: jr ra */
    LOW(0xDF84) = 0;
    LOW(0xDFFC) = (routine + 0x30u) | 0x80000000u;
    hook[0x28 / 4] = 0x08000000u | ((0xDF80u >> 2) & 0x3FFFFFFu);
    hook[0x2C / 4] = 0;
    s_flush_cache();
    s_crit_exit();
    /* StartCARD() */
    s_crit_enter();
    s_start_card2();
    s_change_clear_pad(0);
    s_crit_exit();
    s_bu_init();

    uint32_t sw[4], hw[4];
    for (uint32_t i = 0; i < 4u; i++) {
        sw[i] = s_open_event(0xF4000001u, specs[i], 0x2000, 0);
        hw[i] = s_open_event(0xF0000011u, specs[i], 0x2000, 0);
        s_enable_event(sw[i]);
        s_enable_event(hw[i]);
    }
    pad_a[0] = 0x55; /* a status byte the next pad read rewrites */
    pad_a[1] = 0;
    for (uint32_t f = 0; f < 10u; f++) vsync();
    brv_check(3, timeouts, 0);
    brv_check(4, (uint32_t)pad_a[0] << 8 | pad_a[1], 0x0041);

    s_card_info(0);
    uint32_t sw_got = 0, hw_got = 0, frames = 0;
    for (; frames < 60u && !sw_got; frames++) {
        vsync();
        for (uint32_t i = 0; i < 4u; i++) {
            if (s_test_event(sw[i])) sw_got |= specs[i];
            if (s_test_event(hw[i])) hw_got |= specs[i];
        }
    }
    for (uint32_t i = 0; i < 4u; i++)
        if (s_test_event(hw[i])) hw_got |= specs[i];
    brv_check(5, sw_got, 0x2000);
    brv_check(6, hw_got, 0x2000);
    for (uint32_t f = 0; f < 30u; f++) vsync();
    brv_check(7, timeouts, 0);
    brv_check(8, vsync_count >= 50u + frames, 1);

    /* Slot 2 is empty: the same call ends with the timeout spec. */
    s_card_info(0x10);
    sw_got = hw_got = 0;
    for (frames = 0; frames < 60u && !sw_got; frames++) {
        vsync();
        for (uint32_t i = 0; i < 4u; i++) {
            if (s_test_event(sw[i])) sw_got |= specs[i];
            if (s_test_event(hw[i])) hw_got |= specs[i];
        }
    }
    brv_check(9, sw_got, 0x100);
    brv_check(10, timeouts, 0);

    /* The early card hook's words back as they were. */
    s_crit_enter();
    hook[0x28 / 4] = displaced[0];
    hook[0x2C / 4] = displaced[1];
    s_flush_cache();
    s_crit_exit();
    for (uint32_t i = 0; i < 4u; i++) {
        s_close_event(sw[i]);
        s_close_event(hw[i]);
    }
    return 0;
}
