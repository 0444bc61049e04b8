/* What the core reaches outside itself: the devices behind the I/O window,
 * the device service, the GTE and its hooks, the vertical blank and the
 * snapshot's device sections. Each table is the core's own, starts empty and
 * is filled by the machine at bring-up (brevian_machine_register); with an
 * entry left null the core does without it: I/O reads give the open-bus 0,
 * writes are dropped, no device is stepped, COP2 reads 0. */
#ifndef BREVIAN_CORE_TABLES_H
#define BREVIAN_CORE_TABLES_H

#include <stddef.h>
#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the bus ---- */

/* The I/O window 0x1F801000..0x1F803FFF: the core counts the access, syncs
 * the devices and traces it; the route decodes the address. */
typedef struct CoreBusRoutes {
    uint32_t (*read32)(uint32_t phys);
    uint32_t (*read16)(uint32_t phys);
    uint32_t (*read8)(uint32_t phys);
    void (*write32)(uint32_t phys, uint32_t value);
    void (*write16)(uint32_t phys, uint32_t value);
    void (*write8)(uint32_t phys, uint32_t value);
    /* The interrupt-mask register: whether bit 7 (the port's line) must stay
     * set (the title's card fix), and the written mask (the port). */
    int (*hold_imask_bit7)(void);
    void (*imask_written)(uint32_t old_mask, uint32_t new_mask);
    /* A guest store into RAM (offset, value, width), and whether a watch on
     * such stores is armed (the fast word-store path then steps aside). */
    int (*ram_stored)(uint32_t offset, uint32_t value, uint8_t width);
    int (*ram_store_watch_armed)(void);
} CoreBusRoutes;
extern CoreBusRoutes g_core_bus_routes;

/* The RAM address a GP0 word stored through the port came from (the BIOS's
 * copy loop stores words it read from RAM), else the port's address. */
uint32_t bus_gp0_store_source(void);
/* The memory-control words (16) and the RAM-size register, for the decode. */
uint32_t* memory_ctrl_regs(void);
uint32_t* memory_ram_size_reg(void);
/* The debug TTY port: 1 with *value for a read the host's source answers
 * (0 when none is installed), and a byte written to it. */
int memory_tty_read(uint32_t addr, uint32_t* value);
void memory_tty_write(uint8_t byte);

/* ---- the device service ---- */

/* A device the service steps: its advance by a number of cycles, and the
 * cycles until it raises an interrupt the mask lets through (0xFFFFFFFF for
 * none). The devices step before the core's own (DMA, timers, interrupts). */
typedef struct CoreServicedDevice {
    void (*advance)(uint32_t cycles);
    uint32_t (*cycles_to_irq)(uint32_t i_mask);
} CoreServicedDevice;
#define CORE_SERVICED_DEVICES_MAX 4
typedef struct CoreDeviceService {
    CoreServicedDevice devices[CORE_SERVICED_DEVICES_MAX];
    uint32_t count;
    /* The starvation watchdog and its pc sample, at their throttled ticks. */
    void (*watchdog_fire)(void);
    void (*pc_sample_fire)(void);
} CoreDeviceService;
extern CoreDeviceService g_core_device_service;

/* ---- interrupts, vertical blank and the run ---- */
typedef struct CoreMachineHooks {
    /* The vertical blank: the GPU's tick, its present flush and the drop of a
     * deferred present. */
    void (*vblank_tick)(void);
    void (*vblank_flush_present)(void);
    void (*vblank_clear_deferred_present)(void);
    /* The port's progress: its sequence and whether a card exchange runs;
     * and the title's card unstick pump (filled by the title code). */
    uint32_t (*port_seq)(void);
    int (*card_protocol_active)(void);
    void (*card_unstick_pump)(void);
    /* The sound processor's control register (bit 6: its interrupt enable). */
    uint16_t (*spu_ctrl)(void);
    /* The game's own code started running. */
    void (*game_started)(void);
} CoreMachineHooks;
extern CoreMachineHooks g_core_machine_hooks;

/* ---- COP2 and the interpreter's guest-code hooks ---- */
typedef struct CoreCop2 {
    uint32_t (*read_data)(CPUState* cpu, uint8_t reg);
    uint32_t (*read_ctrl)(CPUState* cpu, uint8_t reg);
    void (*write_data)(CPUState* cpu, uint8_t reg, uint32_t value);
    void (*write_ctrl)(CPUState* cpu, uint8_t reg, uint32_t value);
    void (*execute_at)(CPUState* cpu, uint32_t cmd, uint32_t pc);
    /* An SWC2's stored word (precision tracking). */
    void (*store_word)(uint32_t addr, uint32_t reg);
    /* The registers of a CPU record loaded from a snapshot put in canonical
     * form. */
    void (*canonicalize)(CPUState* cpu);
} CoreCop2;
extern CoreCop2 g_core_cop2;

/* PGXP's tracking hooks; the interpreter tests g_pgxp_active first. */
typedef struct CorePgxpHooks {
    void (*load)(CPUState* cpu, uint32_t instr, uint32_t addr, uint32_t value);
    void (*store)(CPUState* cpu, uint32_t instr, uint32_t addr, uint32_t value);
    void (*alu)(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t s1, uint32_t s2);
    void (*muldiv)(CPUState* cpu, uint32_t instr, uint32_t hi, uint32_t lo);
    void (*cop2)(CPUState* cpu, uint32_t instr, uint32_t value, uint32_t addr);
} CorePgxpHooks;
extern CorePgxpHooks g_core_pgxp;
/* Set while PGXP is enabled and not suppressed; the hooks do nothing else. */
extern int g_pgxp_active;

/* The widescreen guest-code sites the interpreter offers instructions to;
 * it tests g_ws_hooks_on first. */
typedef struct CoreWsSites {
    /* 1 with *out the replaced result of an ALU or compare instruction. */
    int (*alu)(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* out);
    /* A loaded word, possibly replaced. */
    uint32_t (*load_word)(uint32_t pc, uint32_t value);
    /* The decision of a BLTZ (1 taken, 0 not), -1 when the site is none. */
    int (*bltz)(uint32_t pc, uint32_t value);
    /* The half-word an SH stores. */
    uint16_t (*store_half)(uint32_t pc, uint16_t value);
} CoreWsSites;
extern CoreWsSites g_core_ws_sites;
/* Non-zero while any widescreen site list, the cone, the backdrop list or an
 * automatic switch is configured. */
extern int g_ws_hooks_on;

/* ---- the GPU ordering-table walk of DMA channel 2 ---- */
typedef struct CoreGpuListHooks {
    void (*begin)(void);
    void (*end)(void);
    void (*prepass)(uint32_t start_addr);
    void (*restore_rank)(uint32_t rank);
    void (*header)(uint32_t addr, uint32_t header);
    void (*node)(uint32_t addr, uint32_t num_words);
    void (*set_node)(uint32_t addr, uint32_t num_words);
} CoreGpuListHooks;
extern CoreGpuListHooks g_core_gpu_list;

#ifdef __cplusplus
}
#endif

#endif
