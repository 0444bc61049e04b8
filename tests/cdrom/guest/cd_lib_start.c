/* The start-up of the console maker's CD library, old and new releases, as
 * their CdInit drives the controller's ports (every wait a bounded poll, as
 * the libraries' time-outs are), with each answer checked; with a disc and
 * with an empty drive (the program tells them apart by Getstat's shell-open
 * bit and says which on the TTY).
 *
 * Old release: acknowledge every flag (1Fh), enable every answer, the data
 * request off, COM_DELAY; Nop (Getstat) retried while the shell-open bit is
 * reported; Init: INT3, and its INT2 only once INT3 is acknowledged;
 * Demute. The register file on the way: the index in the status port, the
 * flag and enable registers' upper bits, the parameter FIFO's state bits
 * and its reset through bit 6 of the flag register, the IRQ reaching
 * I_STAT.
 * New release: acknowledges only the flag bits it saw, resets the
 * parameter FIFO before each command, polls Nop until the motor is on, a
 * command written before the previous answer's acknowledge (busy bit, then
 * run), GetID, a read (or its refusal without a disc) and an unknown
 * command, each refusal with its error code. */
#include "cd_poll.h"

#define I_STAT (*(volatile uint32_t*)0xBF801070u)
#define I_MASK (*(volatile uint32_t*)0xBF801074u)
#define COM_DELAY (*(volatile uint32_t*)0xBF801020u)

#define POLLS 4000000u

static uint8_t flags(void) {
    CD_REG(0) = 1;
    const uint8_t f = CD_REG(3) & 7;
    CD_REG(0) = 0;
    return f;
}

/* The library's wait for an answer: the type, 0 on time-out. */
static uint8_t lib_wait(void) {
    for (uint32_t n = 0; n < POLLS; n++) {
        const uint8_t f = flags();
        if (f) return f;
    }
    return 0;
}

/* 1 when I_STAT's CD bit rose within the bound (then cleared). */
static uint32_t irq_seen(void) {
    for (uint32_t n = 0; n < POLLS; n++)
        if (I_STAT & 4u) {
            I_STAT = ~4u;
            return 1;
        }
    return 0;
}

/* Old release: acknowledge everything. New release: the bits it saw. */
static void ack_bits(uint8_t f) {
    CD_REG(0) = 1;
    CD_REG(3) = f;
    CD_REG(0) = 0;
}

static uint32_t resp_word(int from) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = v << 8 | (from + i < resp_n ? resp[from + i] : 0);
    return v;
}

/* New release's command: parameter FIFO reset, parameters, command; the
 * first answer's type with its response read and acknowledged. */
static uint8_t new_cmd(uint8_t cmd, const uint8_t* p, int n) {
    CD_REG(0) = 1;
    CD_REG(3) = 0x40;
    command(cmd, p, n);
    const uint8_t f = lib_wait();
    read_response();
    ack_bits(f);
    return f;
}

/* The next answer (a second response or data), read and acknowledged. */
static uint8_t next_answer(void) {
    const uint8_t f = lib_wait();
    read_response();
    ack_bits(f);
    return f;
}

int main(void) {
    I_MASK &= ~4u; /* polled; I_STAT still records the line */
    I_STAT = ~4u;

    /* ---- old release: CdInit ---- */
    CD_REG(0) = 1;
    CD_REG(3) = 0x1F;
    CD_REG(0) = 1;
    CD_REG(2) = 0x1F;
    CD_REG(0) = 0;
    CD_REG(3) = 0x00;
    COM_DELAY = 0x1325u;
    for (uint32_t n = 0; n < 16 && flags(); n++) ack_bits(0x1F); /* stale answers */
    I_STAT = ~4u;
    CD_REG(0) = 1;
    brv_check(1, CD_REG(3), 0xE0); /* no flag; bits 5-7 read as 1 */
    CD_REG(0) = 0;
    brv_check(2, CD_REG(3), 0xFF); /* the enable register: 1Fh, bits 5-7 as 1 */
    {
        uint32_t idx = 0;
        for (uint8_t i = 0; i < 4; i++) {
            CD_REG(0) = i;
            idx = idx << 8 | (CD_REG(0) & 0xFBu);
        }
        CD_REG(0) = 0;
        brv_check(3, idx, 0x18191A1Bu); /* index, parameter FIFO empty and not full */
    }
    {
        CD_REG(0) = 0;
        CD_REG(2) = 0x11;
        CD_REG(2) = 0x22;
        const uint8_t partly = CD_REG(0) & 0x18;
        for (int i = 0; i < 14; i++) CD_REG(2) = 0x33;
        const uint8_t full = CD_REG(0) & 0x18;
        CD_REG(0) = 1;
        CD_REG(3) = 0x40; /* parameter FIFO reset */
        CD_REG(0) = 0;
        const uint8_t reset = CD_REG(0) & 0x18;
        brv_check(4, (uint32_t)partly << 16 | full << 8 | reset, 0x100018u);
    }

    /* Nop while the shell-open bit says the lid was (or is) open. */
    uint8_t stat = 0xFF, first_type = 0;
    uint32_t irq_ok = 1;
    for (int tries = 0; tries < 4; tries++) {
        command(0x01, 0, 0);
        const uint8_t f = lib_wait();
        if (!first_type) first_type = f;
        irq_ok &= irq_seen();
        read_response();
        ack_bits(0x1F);
        if (f != 3) break;
        stat = resp[0];
        if (!(stat & 0x10)) break;
    }
    const int disc = stat == 0x02;
    brv_tty_puts(disc ? "cd_lib_start: disc\n" : "cd_lib_start: empty drive\n");
    brv_check(5, first_type, 3);
    brv_check(6, irq_ok, 1);
    brv_check(7, stat, disc ? 0x02 : 0x10);

    /* Init: INT3 now, INT2 only after INT3's acknowledge. */
    command(0x0A, 0, 0);
    brv_check(8, lib_wait(), 3);
    read_response();
    brv_check(9, resp[0], stat);
    irq_ok = irq_seen();
    uint32_t held = 0;
    for (uint32_t n = 0; n < 300000u; n++)
        if (flags() != 3) held++;
    brv_check(10, held, 0); /* the answer stays as it is until acknowledged */
    ack_bits(0x1F);
    brv_check(11, lib_wait(), 2);
    irq_ok &= irq_seen();
    read_response();
    ack_bits(0x1F);
    brv_check(12, (uint32_t)resp_n << 8 | resp[0], 0x100u | stat);
    command(0x0C, 0, 0); /* Demute */
    brv_check(13, lib_wait(), 3);
    irq_ok &= irq_seen();
    ack_bits(0x1F);
    brv_check(14, irq_ok, 1);

    /* ---- new release ---- */
    {
        uint32_t tries = 0;
        uint8_t s = 0;
        while (tries++ < 8) {
            if (new_cmd(0x01, 0, 0) != 3) break;
            s = resp[0];
            if (s & 0x02) break;
        }
        brv_check(15, s & 0x12, disc ? 0x02 : 0x10);
    }
    /* A command before the acknowledge: busy, then run. */
    {
        command(0x01, 0, 0);
        const uint8_t f = lib_wait();
        const uint8_t mode = 0x80;
        CD_REG(0) = 0;
        CD_REG(2) = mode;
        CD_REG(1) = 0x0E;
        const uint8_t busy = CD_REG(0) & 0x80;
        ack_bits(f);
        const uint8_t g = next_answer();
        brv_check(16, (uint32_t)f << 16 | busy << 8 | g, 0x038003u);
    }
    /* GetID */
    brv_check(17, new_cmd(0x1A, 0, 0), 3);
    {
        const uint8_t f = next_answer();
        if (disc) {
            brv_check(18, (uint32_t)f << 24 | resp_n, 0x02000008u);
            brv_check(19, resp_word(0), 0x00200002u);
        } else {
            brv_check(18, (uint32_t)f << 24 | resp_n, 0x05000002u);
            brv_check(19, resp_word(0), 0x8018u);
        }
    }
    /* A read: INT3, the first sector's INT1, Pause's two answers; without a
     * disc the refusal with the error code "no disc". */
    if (disc) {
        const uint8_t loc[3] = {0x00, 0x02, 0x16}; /* the volume descriptor */
        new_cmd(0x02, loc, 3);
        brv_check(20, new_cmd(0x06, 0, 0), 3);
        const uint8_t f = lib_wait();
        read_response();
        CD_REG(0) = 0;
        CD_REG(3) = 0x80;
        uint32_t id = 0;
        for (int i = 0; i < 6; i++) id = id << 8 | CD_REG(2);
        CD_REG(3) = 0x00;
        ack_bits(f);
        brv_check(21, (uint32_t)f << 24 | resp[0], 0x01000022u);
        brv_check(22, id, 0x44303031u); /* 01 "CD001": its last four bytes */
        CD_REG(0) = 1;
        CD_REG(3) = 0x40;
        command(0x09, 0, 0); /* Pause; sectors may still come before its answers */
        uint8_t g;
        while ((g = next_answer()) == 1) {
        }
        brv_check(23, g, 3);
        while ((g = next_answer()) == 1) {
        }
        brv_check(24, g, 2);
    } else {
        brv_check(20, new_cmd(0x06, 0, 0), 5);
        brv_check(21, resp_word(0), 0x8011u);
        brv_check(22, new_cmd(0x1B, 0, 0), 5);
        brv_check(23, resp_word(0), 0x8011u);
        brv_check(24, new_cmd(0x15, 0, 0), 5);
    }
    /* An unknown command: INT5, status with the error bit, code 40h. */
    brv_check(25, new_cmd(0x00, 0, 0), 5);
    brv_check(26, (uint32_t)resp_n << 16 | resp_word(0), 0x24000u | (disc ? 0x03 : 0x11));
    return 0;
}
