// What the machine's parts give its registrar (machine_register.cpp): the
// I/O window's routes, the widescreen guest-code sites and the snapshot's
// layout.
#ifndef BREVIAN_MACHINE_INTERNAL_H
#define BREVIAN_MACHINE_INTERNAL_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_boot_state.h"

/* The I/O window 0x1F801000..0x1F803FFF at each access width. */
uint32_t machine_io_read32(uint32_t addr);
uint32_t machine_io_read16(uint32_t addr);
uint32_t machine_io_read8(uint32_t addr);
void machine_io_write32(uint32_t addr, uint32_t val);
void machine_io_write16(uint32_t addr, uint32_t val);
void machine_io_write8(uint32_t addr, uint32_t val);

/* The interpreter's widescreen sites: an ALU or compare result (1 with
 * *out), a loaded word, a BLTZ decision (-1: no site), a stored half-word. */
int machine_ws_alu_site(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* out);
uint32_t machine_ws_load_site(uint32_t pc, uint32_t v);
int machine_ws_bltz_site(uint32_t pc, uint32_t v);
uint16_t machine_ws_store_half_site(uint32_t pc, uint16_t v);

/* Every section in the order of every earlier snapshot, with the device
 * bodies. */
extern const BootStateLayout kMachineSnapshotLayout;

#endif
