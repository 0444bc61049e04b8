/* The CD-ROM controller driven by polling its ports, shared by the guest
 * programs that talk to it: commands, their answers and the acknowledge. */
#ifndef CD_POLL_H
#define CD_POLL_H

#include "brv_test.h"

#define CD_REG(n) (*(volatile uint8_t*)(0xBF801800u + (n)))

static uint8_t resp[16];
static int resp_n;

/* Waits for an interrupt type in the flag register; 0 after polls reads. */
static uint8_t wait_int_polls(uint32_t polls) {
    CD_REG(0) = 1;
    for (uint32_t n = 0; n < polls; n++) {
        const uint8_t f = CD_REG(3) & 7;
        if (f) {
            CD_REG(0) = 0;
            return f;
        }
    }
    CD_REG(0) = 0;
    return 0;
}

/* The same, 0 after a long time. */
static uint8_t wait_int(void) { return wait_int_polls(4000000u); }

static void read_response(void) {
    resp_n = 0;
    CD_REG(0) = 0;
    while ((CD_REG(0) & 0x20) && resp_n < 16) resp[resp_n++] = CD_REG(1);
}

static void ack(void) {
    CD_REG(0) = 1;
    CD_REG(3) = 0x1F;
    CD_REG(0) = 0;
}

static void command(uint8_t cmd, const uint8_t* params, int n) {
    CD_REG(0) = 0;
    for (int i = 0; i < n; i++) CD_REG(2) = params[i];
    CD_REG(1) = cmd;
}

/* A command and its first answer (INT3 with the status byte). */
static __attribute__((unused)) void simple(uint32_t id, uint8_t cmd, const uint8_t* params, int n) {
    command(cmd, params, n);
    brv_check(id, wait_int(), 3);
    read_response();
    ack();
}

#endif
