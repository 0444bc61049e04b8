/* The kernel patches of the console maker's SDK libraries, made the way
 * those libraries make them: the table read through B(57h)/B(56h) (or the
 * A table at 0x200), then writes and taken addresses at fixed offsets from
 * entries B(5Bh), C(06h) and A(9Dh). Checked: the writes land in the
 * kernel in RAM and leave it working; the taken addresses are the
 * functions the libraries expect (pad reading off and on, the pad output);
 * the ChangeClearPAD removal leaves the vertical blank to the program's
 * element even with ChangeClearPAD(1); the exception handler runs a
 * light-gun hook once per exception and keeps delivering the vertical
 * blank after its prologue and card hook were rewritten; GetConf's block
 * takes the values written into it.
 * Then the kernel those tables point at: both tables and every entry of
 * them (B(00h)-B(FFh), C(00h)-C(7Fh)) lie in RAM between 0x500 and the
 * patch area at 0xDF80, as on the console; a program that rewrites one of
 * those functions (B(54h) _get_errno, made to return a constant) runs its
 * own words from then on, and the kernel keeps working. The function's
 * address goes to the TTY, for the host test to find it in the runtime's
 * warning line. */
#include "sdk_guest.h"

#define KERNEL_LO 0x500u
#define PATCH_AREA 0xDF80u

void s_get_conf(uint32_t*, uint32_t*, uint32_t*);

static volatile uint32_t irq0_late, hook_calls, vbl_events;
static uint8_t pad_a[34], pad_b[34];
static uint8_t out_a[8] = {0, 0xFF}, out_b[8] = {0, 0x40};

static uint32_t late_verify(void) {
    if (I_STAT & I_MASK & 1u) irq0_late++;
    return 0;
}
static void vbl_callback(void) { vbl_events++; }
void lightgun_hook(void) { hook_calls++; }

static Elem late = {0, 0, (void*)late_verify, 0};

static void wait_vblanks(uint32_t n) {
    const uint32_t until = vbl_events + n;
    for (uint32_t i = 0; vbl_events < until && i < 0x8000000u; i++) {
    }
}

static void put(volatile uint32_t* at, const uint32_t* w, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) at[i] = w[i];
}

static int in_kernel_ram(uint32_t a) { return a >= KERNEL_LO && a < PATCH_AREA; }

/* Entries of a table outside the kernel in RAM; the first one is kept
 * (number and address). */
static uint32_t outside(const uint32_t* t, uint32_t n, uint32_t* first) {
    uint32_t bad = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (in_kernel_ram(t[i])) continue;
        if (!bad) *first = i << 24 | (t[i] & 0xFFFFFFu);
        bad++;
    }
    return bad;
}

static void kernel_in_ram(void) {
    const uint32_t* const b = s_get_b0_table();
    const uint32_t* const c = s_get_c0_table();
    brv_check(11, in_kernel_ram((uint32_t)b & 0x1FFFFFFFu), 1);
    brv_check(12, in_kernel_ram((uint32_t)c & 0x1FFFFFFFu), 1);
    uint32_t first_b = 0, first_c = 0;
    brv_check(13, outside(b, 0x100, &first_b), 0);
    brv_check(14, first_b, 0);
    brv_check(15, outside(c, 0x80, &first_c), 0);
    brv_check(16, first_c, 0);

    /* _get_errno as the kernel has it: the error of a bad open. */
    brv_check(17, (uint32_t)s_open("bu00:NOFILE", 0), 0xFFFFFFFFu);
    brv_check(18, s_get_errno(), 0x16); /* EINVAL: no mode */

    /* Its first two words rewritten: jr ra; addiu v0, zero, 0x5A17. */
    const uint32_t at = b[0x54];
    s_printf("sdk_patches: B(54h) at 0x%05X\n", at);
    volatile uint32_t* const code = (volatile uint32_t*)(0x80000000u | at);
    code[0] = 0x03E00008u;
    code[1] = 0x24025A17u;
    s_flush_cache();
    brv_check(19, s_get_errno(), 0x5A17);

    /* The rest of the kernel still works: the same bad open, a table read. */
    brv_check(20, (uint32_t)s_open("bu00:NOFILE", 0), 0xFFFFFFFFu);
    brv_check(21, (uint32_t)s_get_b0_table() == (uint32_t)b, 1);
}

int main(void) {
    s_crit_enter();
    /* B0 table: entry 5Bh (ChangeClearPAD) is the base. */
    const uint32_t pad = s_get_b0_table()[0x5B];
    brv_check(1, (pad & 0x1FFFFFFFu) >= 0x500u && (pad & 0x1FFFFFFFu) < 0xDF80u, 1);
    volatile uint32_t* const p = (volatile uint32_t*)(0x80000000u | pad);
    static const uint32_t zeros[11];
    put(p + 0x594 / 4, zeros, 11);                           /* _patch_pad */
    void (*const pad_enable)(void) = (void (*)(void))(pad + 0x884);
    void (*const pad_disable)(void) = (void (*)(void))(pad + 0x894);
    put(p + 0x62C / 4, zeros, 9);                            /* _remove_ChgclrPAD */
    static const uint32_t out_words[4] = {0x00A22024u, 0, 0, 0}; /* and a0, a1, v0 */
    put(p + 0x3D8 / 4, out_words, 4);                        /* pad output */
    put(p + 0x4E0 / 4, out_words, 4);
    void (*const set_pad_output)(uint8_t*, uint32_t, uint8_t*, uint32_t) =
        (void (*)(uint8_t*, uint32_t, uint8_t*, uint32_t))(pad + 0x7A0);
    p[0x1988 / 4] = 0;                                       /* _patch_card_info */
    uint32_t card2[5];
    for (int i = 0; i < 5; i++) card2[i] = p[0x9C8 / 4 + i]; /* _patch_card2, swapped */
    put(p + 0x9C8 / 4, card2, 5);

    /* C0 table: entry 06h (the exception handler) is the base. */
    const uint32_t exc = s_get_c0_table()[6];
    brv_check(2, (exc & 0x1FFFFFFFu) >= 0x500u && (exc & 0x1FFFFFFFu) < 0xDF80u, 1);
    volatile uint32_t* const h = (volatile uint32_t*)(0x80000000u | exc);
    /* _patch_gte variant 1: a prologue of the same meaning, copied over. */
    static const uint32_t gte[14] = {
        0,           0,           0x3C1A0000u, /* lui k0, 0 */
        0x8F5A0108u,                           /* lw k0, 0x108(k0) */
        0,           0x8F5A0000u,              /* lw k0, 0(k0) */
        0,           0x275A0008u,              /* addiu k0, k0, 8 */
        0xAF410004u, 0xAF420008u, 0xAF43000Cu, 0xAF5F007Cu, /* sw at, v0, v1, ra */
        0x40026800u, 0,                        /* mfc0 v0, CAUSE */
    };
    put(h, gte, 14);
    /* _patch_card: the early card routine from +70h/+74h, 5 words at its
     * + 28h, its continuation at 0xDFFC. */
    const uint32_t early = ((h[0x70 / 4] & 0xFFFFu) << 16) + (uint32_t)(int16_t)(h[0x74 / 4] & 0xFFFFu);
    static const uint32_t jump_delay[5] = {0x080037EBu, 0, 0, 0, 0}; /* j 0xDFAC */
    put((volatile uint32_t*)(0x80000000u | ((early + 0x28u) & 0x1FFFFFu)), jump_delay, 5);
    LOW(0xDFFC) = early + 0x3Cu;
    /* The light-gun hook at +80h: load, call, nop. */
    const uint32_t hook = (uint32_t)lightgun_hook;
    const uint32_t gun[4] = {0x3C190000u | ((hook + 0x8000u) >> 16), 0x27390000u | (hook & 0xFFFFu),
                             0x0320F809u /* jalr t9 */, 0};
    put(h + 0x80 / 4, gun, 4);

    /* A(9Dh) GetConf read at 0x474: the configuration block. */
    const uint32_t* get_conf = (const uint32_t*)(0x80000000u | (LOW(0x474) & 0x1FFFFFu));
    const uint32_t block = ((get_conf[0] & 0xFFFFu) << 16) + (uint32_t)(int16_t)(get_conf[1] & 0xFFFFu) - 8u;
    volatile uint32_t* const conf = (volatile uint32_t*)(0x80000000u | (block & 0x1FFFFFu));
    uint32_t ev0, tcb0, st0;
    s_get_conf(&ev0, &tcb0, &st0);
    conf[0] = tcb0;
    conf[1] = ev0;
    conf[2] = 0x801FFE00u;
    uint32_t ev1, tcb1, st1;
    s_get_conf(&ev1, &tcb1, &st1);
    brv_check(3, st1, 0x801FFE00u);
    brv_check(4, ev1 << 16 | tcb1, ev0 << 16 | tcb0);
    conf[2] = st0;

    /* The program's start-up after the patches. */
    brv_check(5, s_sys_enq_int_rp(3, &late), 1);
    const uint32_t ev = s_open_event(0xF2000003u, 2, 0x1000, (void*)vbl_callback);
    s_enable_event(ev);
    s_init_pad2(pad_a, sizeof pad_a, pad_b, sizeof pad_b);
    s_start_pad2();
    s_change_clear_pad(1); /* the removal patch wins over it */
    set_pad_output(out_a, 0, out_b, 0);
    s_crit_exit();

    wait_vblanks(3);
    const uint32_t late0 = irq0_late, hook0 = hook_calls;
    wait_vblanks(100);
    brv_check(6, vbl_events >= 103u, 1);
    const uint32_t late_n = irq0_late - late0;
    brv_check(7, late_n >= 99u && late_n <= 101u, 1); /* the program sees every one */
    brv_check(8, hook_calls - hook0 >= 100u, 1);

    /* Pad reading off, then on again, through the taken addresses. */
    pad_disable();
    wait_vblanks(2);
    pad_a[0] = 0x55;
    wait_vblanks(3);
    brv_check(9, pad_a[0], 0x55);
    pad_enable();
    wait_vblanks(3);
    brv_check(10, pad_a[0] != 0x55, 1);

    kernel_in_ram();
    return 0;
}
