/* The controller port: the pads' byte exchanges polled with interrupts off (each
 * acknowledge seen as IRQ7 latched in I_STAT, I_STAT bit 7 acknowledged
 * before JOY_CTRL bit 4, a limit on every wait), and the pad service: the
 * priority-2 element reads both ports at every vertical blank into the
 * buffers of InitPAD2 (status 0 after a good read; 0xFF before the first
 * one, after a timeout, or when the second answer is not 0x5A). */
#include "kfs.h"

#include "bios_lib.h"

#define JOY_DATA (*(volatile uint8_t*)0xBF801040u)
#define JOY_STAT (*(volatile uint16_t*)0xBF801044u)
#define JOY_MODE (*(volatile uint16_t*)0xBF801048u)
#define JOY_CTRL (*(volatile uint16_t*)0xBF80104Au)
#define JOY_BAUD (*(volatile uint16_t*)0xBF80104Eu)

#define SIO_RX_LIMIT 4000u

void k_sio_reset(void) {
    JOY_CTRL = 0x40;
    JOY_MODE = 0x0D;
    JOY_BAUD = 0x88;
    JOY_CTRL = 0;
    I_STAT = ~0x80u;
}

void k_sio_select(uint32_t port) {
    JOY_CTRL = (uint16_t)(0x1003u | (port ? 0x2000u : 0));
    I_STAT = ~0x80u;
}

void k_sio_deselect(void) { JOY_CTRL = 0; }

/* Sends b, the answer in *r; with ack_limit the device's acknowledge is
 * awaited that many polls. 1 when it came (or none was awaited). */
int k_sio_byte(uint32_t b, uint8_t* r, uint32_t ack_limit) {
    JOY_DATA = (uint8_t)b;
    uint32_t n = 0;
    while ((JOY_STAT & 5u) != 5u)
        if (++n == SIO_RX_LIMIT) return 0;
    *r = JOY_DATA;
    if (!ack_limit) return 1;
    for (n = 0; n < ack_limit; n++)
        if (I_STAT & 0x80u) {
            I_STAT = ~0x80u;
            JOY_CTRL = (uint16_t)(JOY_CTRL | 0x10u);
            return 1;
        }
    return 0;
}

void k_sio_send(uint32_t b) { JOY_DATA = (uint8_t)b; }

/* The answer to the byte last sent, once it has shifted; the acknowledge
 * taken back: I_STAT bit 7 first, JOY_CTRL bit 4 once JOY_STAT shows /ACK
 * high again. 0 when the byte never finished. */
int k_sio_answer(uint8_t* r) {
    uint32_t n = 0;
    while ((JOY_STAT & 5u) != 5u)
        if (++n == SIO_RX_LIMIT) return 0;
    *r = JOY_DATA;
    I_STAT = 0xFFFFFF7Fu;
    for (n = 0; n < 16u && (JOY_STAT & 0x80u); n++) {
    }
    JOY_CTRL = (uint16_t)(JOY_CTRL | 0x10u);
    return 1;
}

/* ---- pads ------------------------------------------------------------------------ */

#define PAD_ACK_LIMIT 2000u

static uint8_t* pad_buf[2];
static uint32_t pad_size[2];
static uint32_t pad_on, pad_enable = 1;
uint32_t k_pad_clear = 1; /* B(5Bh) ChangeClearPAD's flag */
static const uint8_t* pad_out[2];
extern const uint32_t k_pad_ack_words[9];
static uint32_t* pad_dest;
static uint8_t pad_own[2][0x22];
static ChainElem pad_elem;

/* One port's answer to 0x01, 0x42, 0, ... into buf (at most size bytes);
 * after SetPadOutput the data bytes sent are the program's. */
static void pad_read(uint32_t port, uint8_t* buf, uint32_t size) {
    uint8_t rx[0x22], r;
    uint32_t ok = 0, got = 0;
    const uint8_t* out = pad_out[port];
    k_sio_select(port);
    if (k_sio_byte(0x01, &r, PAD_ACK_LIMIT) && k_sio_byte(0x42, &rx[1], PAD_ACK_LIMIT) &&
        k_sio_byte(0, &r, PAD_ACK_LIMIT) && r == 0x5A) {
        const uint32_t n = (rx[1] & 15u) ? (rx[1] & 15u) * 2u : 32u;
        for (got = 0; got < n; got++)
            if (!k_sio_byte(out ? out[got] : 0, &rx[2 + got], got + 1u < n ? PAD_ACK_LIMIT : 0)) break;
        ok = got == n;
    }
    k_sio_deselect();
    if (!buf || !size) return;
    if (!ok) {
        buf[0] = 0xFF;
        return;
    }
    rx[0] = 0;
    const uint32_t n = 2u + got < size ? 2u + got : size;
    for (uint32_t i = 0; i < n; i++) buf[i] = rx[i];
}

static uint32_t pad_buttons(const uint8_t* b) {
    if (!b || b[0] != 0 || (b[1] != 0x41 && b[1] != 0x23 && b[1] != 0x73)) return 0xFFFFu;
    return (uint32_t)b[3] | (uint32_t)b[2] << 8;
}

/* B(16h) PAD_dr: pad 1 in bits 0-15, pad 2 in bits 16-31, each with its
 * two bytes swapped; 0xFFFF for a port without a good read. */
uint32_t k_pad_dr(void) {
    const uint32_t v = pad_buttons(pad_buf[0]) | pad_buttons(pad_buf[1]) << 16;
    if (pad_dest) *pad_dest = v;
    return v;
}

static uint32_t pad_verify(void) { return pad_on && (I_STAT & I_MASK & 1u) ? 1 : 0; }

int k_card_busy(void);
void k_card_halt(uint32_t why);
void k_card_resume(uint32_t why);
#define CARD_STOP_SERVICE 2u

/* A card exchange owns the port until it ends: the pads keep their last
 * answers for that vertical blank. */
/* The acknowledge is the handler's while ChangeClearPAD(1) holds and none
 * of the nine words a program may zero to remove it is zero. */
static int pad_acknowledges(void) {
    if (!k_pad_clear) return 0;
    for (uint32_t i = 0; i < 9u; i++)
        if (!k_pad_ack_words[i]) return 0;
    return 1;
}

static void pad_handle(void) {
    if (!k_card_busy() && pad_enable)
        for (uint32_t p = 0; p < 2; p++) pad_read(p, pad_buf[p], pad_size[p]);
    if (pad_dest) k_pad_dr();
    if (pad_acknowledges()) {
        I_STAT = ~1u;
        k_return_from_exception();
    }
}

/* B(12h) InitPAD2(buf1, size1, buf2, size2) */
int k_init_pad2(uint8_t* b1, uint32_t s1, uint8_t* b2, uint32_t s2) {
    pad_buf[0] = b1;
    pad_buf[1] = b2;
    pad_size[0] = b1 ? (s1 < 0x22u ? s1 : 0x22u) : 0;
    pad_size[1] = b2 ? (s2 < 0x22u ? s2 : 0x22u) : 0;
    pad_enable = 1;
    for (uint32_t p = 0; p < 2; p++) {
        for (uint32_t i = 0; i < pad_size[p]; i++) pad_buf[p][i] = 0;
        if (pad_size[p]) pad_buf[p][0] = 0xFF;
    }
    /* Its link is set when it is queued (and is in use if it is). */
    pad_elem.verifier = (uint32_t)pad_verify;
    pad_elem.handler = (uint32_t)pad_handle;
    k_sio_reset();
    return 1;
}

/* B(13h) StartPAD2: the element at priority 2, the vertical blank
 * acknowledged and unmasked; card I/O that StopPAD2 stopped goes on. The
 * service starts with interrupts on, whatever state the program left
 * (a program started from the boot runs inside a critical section, and a
 * bare-metal one that only calls PAD_init2 never leaves it): the next
 * vertical blank reads the pads. */
int k_start_pad2(void) {
    k_enter_critical();
    k_sys_enq_int_rp(2, &pad_elem);
    I_STAT = ~1u;
    I_MASK |= 1u;
    pad_on = 1;
    k_card_resume(CARD_STOP_SERVICE);
    k_exit_critical();
    return 1;
}

/* B(14h) StopPAD2: the shared service down, pads and card I/O alike. */
int k_stop_pad2(void) {
    const int was_on = k_enter_critical();
    pad_on = 0;
    k_sys_deq_int_rp(2, &pad_elem);
    k_card_halt(CARD_STOP_SERVICE);
    if (was_on) k_exit_critical();
    return 1;
}

/* B(15h) PAD_init2(type, button_dest, ...): 2, or 0 for a type other than
 * 20000000h / 20000001h. */
int k_pad_init2(uint32_t type, uint32_t* dest) {
    if (type != 0x20000000u && type != 0x20000001u) return 0;
    k_init_pad2(pad_own[0], 0x22, pad_own[1], 0x22);
    pad_dest = dest;
    k_start_pad2();
    return 2;
}

/* Pad reading on and off (the flag InitPAD2 sets and InitCARD2 selects),
 * at B(5Bh) + 884h / + 894h. */
void k_pad_enable_on(void) { pad_enable = 1; }
void k_pad_enable_off(void) { pad_enable = 0; }
void k_pad_select(uint32_t on) { pad_enable = on ? 1u : 0u; }

static int ram_pointer(const void* p) {
    const uint32_t a = (uint32_t)p;
    return a && (a & 0x1FFFFFFFu) < 0x00200000u - 0x20u && (a >> 29 == 0 || a >> 29 == 4 || a >> 29 == 5);
}

/* SetPadOutput(src1, -, src2, -) at B(5Bh) + 7A0h: the bytes each port is
 * sent after its first three, as they are at src (a pointer outside RAM:
 * zeros, as before). */
void k_set_pad_output(const uint8_t* src1, uint32_t u1, const uint8_t* src2, uint32_t u2) {
    (void)u1;
    (void)u2;
    pad_out[0] = ram_pointer(src1) ? src1 : 0;
    pad_out[1] = ram_pointer(src2) ? src2 : 0;
}
