// Temporary stand-ins for neighbours of the bus that do not exist yet.
//
// Each block below is removed by the change that brings the real part; until
// then device registers read 0 (the I/O window's unmapped value), writes are
// dropped and diagnostic hooks record nothing.
#include "cpu_state.h"
#include "psx_devices.h"
#include "psx_diag_hooks.h"

// ---- stand-in: controller and memory-card port ----
extern "C" uint32_t sio_read(uint32_t) { return 0; }
extern "C" void sio_write(uint32_t, uint32_t) {}
extern "C" void sio_tick(int) {}
extern "C" int sio_card_should_hold_imask_bit7(void) { return 0; }
extern "C" void sio_card_handoff_on_imask(uint32_t, uint32_t) {}

// ---- stand-in: CD-ROM controller ----
extern "C" uint32_t cdrom_read(uint32_t) { return 0; }
extern "C" void cdrom_write(uint32_t, uint32_t) {}

// ---- stand-in: GPU ports ----
extern "C" uint32_t gpu_read_gpustat(void) { return 0; }
extern "C" uint32_t gpu_read_gpuread(void) { return 0; }
extern "C" void gpu_write_gp0(uint32_t) {}
extern "C" void gpu_write_gp1(uint32_t) {}
extern "C" void gpu_set_gp0_source(uint32_t) {}

// ---- stand-in: MDEC ----
extern "C" uint32_t mdec_read(uint32_t) { return 0; }
extern "C" void mdec_write(uint32_t, uint32_t) {}

// ---- stand-in: SPU ----
extern "C" uint32_t spu_read(uint32_t) { return 0; }
extern "C" void spu_write(uint32_t, uint32_t) {}

// ---- stand-in: DMA controller ----
int g_dma_exec_depth;
int g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr;
uint32_t g_dma_cur_bcr;
uint32_t g_dma_initiator_pc;
extern "C" uint32_t dma_read(uint32_t) { return 0; }
extern "C" void dma_write(uint32_t, uint32_t) {}
extern "C" void dma_write_masked(uint32_t, uint32_t, uint32_t) {}

// ---- stand-in: root counters ----
extern "C" uint32_t timers_read(uint32_t) { return 0; }
extern "C" void timers_write(uint32_t, uint32_t) {}

// ---- stand-in: interrupt controller, exceptions and device service ----
extern "C" void psx_irq_refresh_cause_ip2(void) {}
extern "C" int psx_get_in_exception(void) { return 0; }
extern "C" void psx_devices_mmio_sync(void) {}

// ---- stand-in: instrumentation and debug-server traces ----
uint32_t g_debug_current_func_addr;
uint32_t g_debug_last_store_pc;
CPUState* debug_cpu_ptr;
extern "C" uint64_t debug_server_frame_count(void) { return 0; }
extern "C" int debug_server_read_watch_active(void) { return 0; }
extern "C" void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
extern "C" void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t, uint8_t) {}
extern "C" void debug_server_trace_mmio_write(uint32_t, uint32_t, uint8_t) {}
extern "C" void debug_server_trace_mmio_read(uint32_t, uint32_t, uint8_t) {}
extern "C" void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}
extern "C" int card_data_writes_check(uint32_t, uint32_t, uint8_t) { return 0; }

// ---- stand-in: load/store verifier and data shards ----
int g_ls_mode;
int g_ls_suppress_record;
extern "C" uint32_t ls_read_hook(uint32_t, int, uint32_t real_val) { return real_val; }
extern "C" void ls_write_hook(uint32_t, int, uint32_t) {}
int g_ds_recording;
extern "C" void ds_note_read(uint32_t, int) {}
extern "C" void ds_note_write(uint32_t, int) {}
extern "C" void ds_note_dma_write(uint32_t, int) {}

// ---- stand-in: overlay loader ----
void (*g_overlay_flush_pending_cycles)(void);

// ---- stand-in: function trace (game start) ----
extern "C" int fntrace_is_game_started(void) { return 0; }

// ---- stand-in: code-coherence tracking ----
extern "C" void dirty_ram_note_store(uint32_t, uint32_t, uint32_t) {}
extern "C" void dirty_ram_reset_all(void) {}
