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
int sio_card_should_hold_imask_bit7(void);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);

/* CD-ROM controller. */
uint32_t cdrom_read(uint32_t addr);
void cdrom_write(uint32_t addr, uint32_t value);

/* GPU ports. */
uint32_t gpu_read_gpustat(void);
uint32_t gpu_read_gpuread(void);
void gpu_write_gp0(uint32_t val);
void gpu_write_gp1(uint32_t val);
void gpu_set_gp0_source(uint32_t addr);

/* MDEC. */
uint32_t mdec_read(uint32_t addr);
void mdec_write(uint32_t addr, uint32_t value);

/* SPU. */
uint32_t spu_read(uint32_t addr);
void spu_write(uint32_t addr, uint32_t value);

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

/* Device service: brings every device up to the current guest cycle before
 * an I/O access. */
void psx_devices_mmio_sync(void);

#ifdef __cplusplus
}
#endif

#endif
