// Machine bring-up: the core's tables filled with the devices before main
// in every program that links the machine: the I/O routes, the DMA device
// ports, the device service order, the vertical blank and the port's
// progress, COP2 and PGXP, the widescreen sites, the GPU ordering-table
// walk and the snapshot's sections.
#include <cstdint>

#include "brevian/cdrom/cdrom.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/core_tables.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/core/psx_dma.h"
#include "brevian/gpu/gpu.h"
#include "brevian/widescreen/psx_widescreen.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/gte/psx_pgxp.h"
#include "brevian/machine/machine.h"
#include "brevian/mdec/mdec.h"
#include "brevian/sio/sio.h"
#include "brevian/spu/audio_trace.h"
#include "brevian/spu/spu.h"
#include "machine_internal.h"

// Set by the BIOS image's static constructor (brevian/machine/psx_generated.h).
extern "C" {
int g_psx_cps_mode;
}

namespace {

void mdec_in_start(uint32_t a, uint32_t n) { mdec_debug_dma_in_start(a, n); }
void mdec_in_end(uint32_t a, uint32_t n) { mdec_debug_dma_in_end(a, n); }
void mdec_out_start(uint32_t a, uint32_t n) { mdec_debug_dma_out_start(a, n); }
void mdec_out_end(uint32_t a, uint32_t n) { mdec_debug_dma_out_end(a, n); }

const DmaDevicePorts kDefaultPorts = {
    mdec_dma_write_ready, mdec_dma_read_ready, mdec_dma_write_word, mdec_dma_read_word,
    mdec_in_start,        mdec_in_end,         mdec_out_start,      mdec_out_end,
    cdrom_dma_ready,      cdrom_dma_read,      cdrom_get_setloc_lba, spu_dma_ready,
    spu_dma_write,        spu_dma_read,        gpu_write_gp0,       gpu_set_gp0_source,
    gpu_read_gpuread,     audio_trace_event,
};

}  // namespace

extern "C" void brevian_machine_register(void) {
    CoreBusRoutes& r = g_core_bus_routes;
    r.read32 = machine_io_read32;
    r.read16 = machine_io_read16;
    r.read8 = machine_io_read8;
    r.write32 = machine_io_write32;
    r.write16 = machine_io_write16;
    r.write8 = machine_io_write8;
    r.imask_written = sio_card_handoff_on_imask;
    r.ram_stored = card_data_writes_check;
    r.ram_store_watch_armed = card_data_writes_armed;

    dma_set_device_ports(&kDefaultPorts);

    // The port steps first, then the CD-ROM controller; the core's own DMA,
    // timers, interrupts and sample events follow.
    CoreDeviceService& ds = g_core_device_service;
    ds.devices[0] = {sio_advance, sio_cycles_to_irq};
    ds.devices[1] = {cdrom_advance, cdrom_cycles_to_irq};
    ds.count = 2;
    ds.watchdog_fire = starvation_watchdog_check;
    ds.pc_sample_fire = starvation_ring_pc_sample;

    CoreMachineHooks& h = g_core_machine_hooks;
    h.vblank_tick = gpu_vblank_tick;
    h.vblank_flush_present = gpu_vblank_flush_present;
    h.vblank_clear_deferred_present = gpu_vblank_clear_deferred_present;
    h.port_seq = sio_get_seq;
    h.card_protocol_active = sio_card_protocol_active;
    h.spu_ctrl = spu_ctrl_read;
    h.game_started = cdrom_notify_game_started;

    CoreCop2& c = g_core_cop2;
    c.read_data = gte_read_data;
    c.read_ctrl = gte_read_ctrl;
    c.write_data = gte_write_data;
    c.write_ctrl = gte_write_ctrl;
    c.execute_at = gte_execute_at;
    c.store_word = gte_precision_store_word;
    c.canonicalize = gte_canonicalize_cpu_state;

    CorePgxpHooks& p = g_core_pgxp;
    p.load = psx_pgxp_load;
    p.store = psx_pgxp_store;
    p.alu = psx_pgxp_alu;
    p.muldiv = psx_pgxp_muldiv;
    p.cop2 = psx_pgxp_cop2;

    CoreGpuListHooks& l = g_core_gpu_list;
    l.begin = gpu_ws_begin_linked_list;
    l.end = gpu_ws_end_linked_list;
    l.prepass = gpu_ws_prepass_linked_list;
    l.restore_rank = gpu_ws_restore_linked_list_rank;
    l.header = gpu_ws_validate_linked_list_header;
    l.node = gpu_ws_validate_linked_list_node;
    l.set_node = gpu_set_gp0_linked_list_node;

    CoreWsSites& w = g_core_ws_sites;
    w.alu = machine_ws_alu_site;
    w.load_word = machine_ws_load_site;
    w.bltz = machine_ws_bltz_site;
    w.store_half = machine_ws_store_half_site;

    boot_state_set_layout(&kMachineSnapshotLayout);
}

namespace {
struct Register {
    Register() { brevian_machine_register(); }
} s_register;
}  // namespace
