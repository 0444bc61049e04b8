/* Entry points of the devices behind the I/O window, as the bus routes to
 * them. Each device's own header adds the rest of its interface. */
#ifndef PSX_DEVICES_H
#define PSX_DEVICES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Controller and memory-card port. */
uint32_t sio_read(uint32_t addr);
void sio_write(uint32_t addr, uint32_t value);
void sio_tick(int cycles);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);

/* DMA controller. */
uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask);
/* Transfer in progress (diagnostics and the bus's pass-through tests). */
extern int g_dma_exec_depth;
extern int g_dma_cur_ch;
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;

/* Root counters. */
uint32_t timers_read(uint32_t addr);
void timers_write(uint32_t addr, uint32_t value);

/* Interrupt controller and exception state. */
void psx_irq_refresh_cause_ip2(void);
int psx_get_in_exception(void);

#ifdef __cplusplus
}
#endif

#endif
