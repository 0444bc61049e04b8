/* The geometry coprocessor's register moves and command entry, as the
 * interpreter and generated code call them. */
#ifndef PSX_GTE_H
#define PSX_GTE_H

#include <stdint.h>

#include "cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs one command; cmd is the instruction without its top 7 bits. */
void gte_execute(CPUState* cpu, uint32_t cmd);
/* MFC2/SWC2 and CFC2 values; MTC2/LWC2 and CTC2 writes. */
uint32_t gte_read_data(CPUState* cpu, uint8_t reg);
uint32_t gte_read_ctrl(CPUState* cpu, uint8_t reg);
void gte_write_data(CPUState* cpu, uint8_t reg, uint32_t val);
void gte_write_ctrl(CPUState* cpu, uint8_t reg, uint32_t val);
/* After SWC2 of data register reg to addr. */
void gte_precision_store_word(uint32_t addr, uint32_t reg);

#ifdef __cplusplus
}
#endif

#endif
