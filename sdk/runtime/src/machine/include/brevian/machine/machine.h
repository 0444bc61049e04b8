/* The machine: the console's devices wired to the core. Any program that
 * links brevian_machine gets brevian_machine_register run before main. */
#ifndef BREVIAN_MACHINE_H
#define BREVIAN_MACHINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the core's tables: the I/O routes, the DMA ports, the device
 * service, the vertical blank, COP2, the guest-code sites and the snapshot
 * sections. Calling it again changes nothing. */
void brevian_machine_register(void);

/* The VRAM mirror of raw saves: forgotten (the next raw save copies all of
 * VRAM), and what the last raw save copied (rows; whether only dirty rows). */
void boot_state_vram_mirror_reset(void);
uint32_t boot_state_last_vram_dirty_rows(void);
int boot_state_last_vram_incremental(void);

#ifdef __cplusplus
}
#endif

#endif
