/* The guest R3000A record and the bus entry points. Generated guest code is C
 * and includes this header. */
#ifndef CPU_STATE_H
#define CPU_STATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CPUState {
    uint32_t gpr[32];
    uint32_t pc;       /* continuation address, used when control next passes dispatch */
    uint32_t hi, lo;
    uint32_t cop0[32];
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];
    uint32_t (*read_word)(uint32_t addr);
    void (*write_word)(uint32_t addr, uint32_t val);
    uint16_t (*read_half)(uint32_t addr);
    void (*write_half)(uint32_t addr, uint16_t val);
    uint8_t (*read_byte)(uint32_t addr);
    void (*write_byte)(uint32_t addr, uint8_t val);
    uint64_t muldiv_ts_done; /* cycle at which the multiply/divide result is ready */
    uint64_t gte_ts_done;    /* cycle at which the last GTE command completes */
    uint8_t read_absorb[33]; /* absorb credit per register, slot 32 for "no register" */
    uint8_t read_absorb_which;
    uint8_t read_fudge;      /* register retired by the last load-delay step, 32 = none */
    uint8_t ld_which_t;      /* register whose load delay is armed, 32 = none */
    uint32_t ld_absorb;      /* access cost of the armed load */
} CPUState;

/* COP0 register numbers the runtime uses. */
enum { PSX_COP0_SR = 12, PSX_COP0_CAUSE = 13, PSX_COP0_EPC = 14 };

/* Hooked bus accessors (installed in the record; devices and the host call
 * them directly too). */
uint32_t psx_read_word(uint32_t addr);
uint16_t psx_read_half(uint32_t addr);
uint8_t psx_read_byte(uint32_t addr);
void psx_write_word(uint32_t addr, uint32_t val);
void psx_write_half(uint32_t addr, uint16_t val);
void psx_write_byte(uint32_t addr, uint8_t val);

/* Raw accessors: the address decode without hooks. Byte reads have no raw
 * form. */
uint32_t psx_read_word_raw(uint32_t addr);
uint16_t psx_read_half_raw(uint32_t addr);
void psx_write_word_raw(uint32_t addr, uint32_t val);
void psx_write_half_raw(uint32_t addr, uint16_t val);
void psx_write_byte_raw(uint32_t addr, uint8_t val);

/* Forwarders for the separately built game executable. */
uint32_t psx_guest_read_word(uint32_t addr);
uint16_t psx_guest_read_half(uint32_t addr);
uint8_t psx_guest_read_byte(uint32_t addr);

/* SR binding: the bus tests the isolate-cache bit through it. */
void memory_set_sr_ptr(uint32_t* sr);
uint32_t memory_get_sr(void);

/* Raw stores of any width, dropped ones included. */
extern uint64_t g_guest_store_count;
/* Accesses at or above 0xC0000000 other than the cache-control register. */
extern uint64_t g_kseg2_ignored_reads;
extern uint64_t g_kseg2_ignored_writes;

/* Fills a fresh record the way the host does before the run loop: zeroed,
 * ld_which_t 32, the six bus functions, pc 0xBFC00000, SR 0x00400000, SR
 * bound to the bus. */
void psx_cpu_record_init(CPUState* cpu);

#ifdef __cplusplus
}
#endif

#endif
