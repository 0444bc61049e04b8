// The I/O window's decode: which device answers each address of
// 0x1F801000..0x1F803FFF at each access width. The core counts, syncs and
// traces the access before it routes here.
#include <cstdint>

#include "brevian/cdrom/cdrom.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/core_tables.h"
#include "brevian/core/psx_devices.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/gpu/gpu.h"
#include "brevian/mdec/mdec.h"
#include "brevian/sio/sio.h"
#include "brevian/spu/spu.h"
#include "machine_internal.h"

namespace {

// Six routes, installed in the core's bus table by brevian_machine_register, turn an I/O address
// into a device call or an access to a register word. Each is a chain of address tests where the
// first match wins; some tests give only an upper bound, so they lean on the tests above them and
// on the address lying inside the window. Where a register is a whole word, narrow reads cut their
// part out with half_of or byte_of, and narrow writes shift the value into its lane and apply it
// under a mask. Unclaimed addresses read as 0 and drop writes.
inline bool in_2000_region(uint32_t addr) { return (addr & 0x1F803000u) == 0x1F802000u; }
// Bit 1 of the address picks the half: 0x1F801072 shifts by 16 and gives the upper one. Bit 0 is
// ignored.
inline uint32_t half_of(uint32_t word, uint32_t addr) { return (word >> ((addr & 2) * 8)) & 0xFFFFu; }
// The low two address bits pick the byte, little-endian: 0x1F801071 shifts by 8.
inline uint32_t byte_of(uint32_t word, uint32_t addr) { return (word >> ((addr & 3) * 8)) & 0xFFu; }
// The lane must already be shifted into place. Word 0x11223344 with lane 0xAA00 and mask 0xFF00
// becomes 0x1122AA44.
inline void merge(uint32_t& word, uint32_t lane, uint32_t mask) { word = (word & ~mask) | (lane & mask); }

// A narrow write to a device that takes whole words: its word read, the
// lane merged in, the word written back.
template <class Read, class Write>
inline void merge_word(uint32_t a, uint32_t lane, uint32_t mask, Read read, Write write) {
    // This is a full device read, so whatever the device does on a read also happens on a narrow
    // write. Callers round the address down to the word first.
    uint32_t w = read(a);
    merge(w, lane, mask);
    write(a, w);
}

// A narrow write to the memory control or RAM size registers merges into
// their word; false when addr is neither.
inline bool merge_memory_regs(uint32_t addr, uint32_t lane, uint32_t mask) {
    // The index runs from 0 to 15: 0x1F80103E gives 0x3E / 4 = 15. There is no lower bound, and an
    // address below 0x1F801000 would wrap to a huge index.
    if (addr <= 0x1F80103Fu) merge(memory_ctrl_regs()[(addr - 0x1F801000u) / 4], lane, mask);
    else if ((addr & 0x1F803FFCu) == 0x1F801060u) merge(*memory_ram_size_reg(), lane, mask);
    else return false;
    return true;
}

}  // namespace

// Expects a word-aligned address, as several registers are matched by exact value. The read of
// 0x1F801070 runs sio_tick(0) before it loads g_i_stat, so that anything the tick changes there is
// in the value returned.
uint32_t machine_io_read32(uint32_t addr) {
    uint32_t v;
    if (addr <= 0x1F80103Cu) v = memory_ctrl_regs()[(addr - 0x1F801000u) / 4];
    else if ((addr & 0x1F803FE0u) == 0x1F801040u) v = sio_read(addr);
    else if (addr == 0x1F801074u) v = g_i_mask;
    else if (addr == 0x1F801070u) { sio_tick(0); v = g_i_stat; }
    else if (addr == 0x1F801060u) v = *memory_ram_size_reg();
    else if ((addr & 0x1F803F80u) == 0x1F801080u) v = dma_read(addr);
    else if (addr >= 0x1F801100u && addr <= 0x1F80112Fu) v = timers_read(addr);
    else if ((addr & 0x1F803FFCu) == 0x1F801800u) v = cdrom_read(addr);
    else if (addr == 0x1F801814u) v = gpu_read_gpustat();
    else if (addr == 0x1F801810u) v = gpu_read_gpuread();
    else if ((addr & 0x1F803FFBu) == 0x1F801820u) v = mdec_read(addr);
    else if ((addr & 0x1F803C00u) == 0x1F801C00u) v = spu_read(addr);
    else {
        // Unclaimed addresses in 0x1F802000..0x1F802FFF also read as 0 but stay out of the
        // open-bus count.
        if (!in_2000_region(addr)) g_io_openbus_reads++;
        v = 0;
    }
    return v;
}

// A whole word needs no lane, so the value replaces the register word outright and the interrupt
// calls get a mask of all ones.
void machine_io_write32(uint32_t addr, uint32_t val) {
    if (addr <= 0x1F80103Cu) memory_ctrl_regs()[(addr - 0x1F801000u) / 4] = val;
    else if ((addr & 0x1F803FE0u) == 0x1F801040u) sio_write(addr, val);
    else if (addr == 0x1F801074u) interrupt_write_mask_masked(val, 0xFFFFFFFFu, 32);
    else if (addr == 0x1F801070u) interrupt_ack_masked(val, 0xFFFFFFFFu);
    else if (addr == 0x1F801060u) *memory_ram_size_reg() = val;
    else if ((addr & 0x1F803F80u) == 0x1F801080u) dma_write(addr, val);
    else if (addr >= 0x1F801100u && addr <= 0x1F80112Fu) timers_write(addr, val);
    else if ((addr & 0x1F803FFCu) == 0x1F801800u) cdrom_write(addr, val);
    else if (addr == 0x1F801814u) gpu_write_gp1(val);
    else if (addr == 0x1F801810u) {
        // The source has to be set before the word is written, so that it is in place when
        // gpu_write_gp0 runs.
        gpu_set_gp0_source(bus_gp0_store_source());
        gpu_write_gp0(val);
    } else if ((addr & 0x1F803FFBu) == 0x1F801820u) mdec_write(addr, val);
    else if ((addr & 0x1F803C00u) == 0x1F801C00u) spu_write(addr, val);
    else if (!in_2000_region(addr)) g_io_openbus_writes++;
}

uint32_t machine_io_read16(uint32_t addr) {
    uint32_t v;
    // 0x1F801012 takes word 4 and, with bit 1 set, its upper half. Taking these addresses first
    // also lets the serial port test below do with an upper bound alone.
    if (addr <= 0x1F80103Fu) v = half_of(memory_ctrl_regs()[(addr - 0x1F801000u) / 4], addr);
    else if ((addr & 0x1F803FFCu) == 0x1F801060u) v = half_of(*memory_ram_size_reg(), addr);
    else if (addr <= 0x1F80105Fu) v = sio_read(addr) & 0xFFFFu;
    else if (addr >= 0x1F801070u && addr <= 0x1F801072u) { sio_tick(0); v = half_of(g_i_stat, addr); }
    else if (addr >= 0x1F801074u && addr <= 0x1F801076u) v = half_of(g_i_mask, addr);
    else if (addr >= 0x1F801100u && addr <= 0x1F80112Fu) v = timers_read(addr) & 0xFFFFu;
    else if ((addr & 0x1F803F80u) == 0x1F801080u) v = half_of(dma_read(addr & 0x1F8010FCu), addr);
    else if ((addr & 0x1F803FF8u) == 0x1F801820u) v = half_of(mdec_read(addr & 0x1F801824u), addr);
    else if ((addr & 0x1F803C00u) == 0x1F801C00u) v = spu_read(addr) & 0xFFFFu;
    else {
        // At this width the count takes in the 0x1F802000 region too.
        g_io_openbus_reads++;
        v = 0;
    }
    return v;
}

void machine_io_write16(uint32_t addr, uint32_t val) {
    const uint32_t shift = (addr & 2) * 8;
    // Writing 0x1234 to 0x1F801076 gives lane 0x12340000 and mask 0xFFFF0000. The serial port,
    // timer and SPU calls below take the unshifted value with the halfword's own address instead.
    const uint32_t lane = (val & 0xFFFFu) << shift, mask = 0xFFFFu << shift;
    // Must run before the chain: the next test has no lower bound and would send memory control
    // writes to the serial port.
    if (merge_memory_regs(addr, lane, mask)) return;
    if (addr <= 0x1F80105Fu) sio_write(addr, val);
    else if (addr >= 0x1F801070u && addr <= 0x1F801072u) interrupt_ack_masked(lane, mask);
    else if (addr >= 0x1F801074u && addr <= 0x1F801076u) interrupt_write_mask_masked(lane, mask, 16);
    else if (addr >= 0x1F801100u && addr <= 0x1F80112Fu) timers_write(addr, val);
    else if ((addr & 0x1F803F80u) == 0x1F801080u) dma_write_masked(addr & 0x1F8010FCu, lane, mask);
    else if ((addr & 0x1F803FF8u) == 0x1F801820u) merge_word(addr & 0x1F801824u, lane, mask, mdec_read, mdec_write);
    else if ((addr & 0x1F803C00u) == 0x1F801C00u) spu_write(addr, val);
    else g_io_openbus_writes++;
}

uint32_t machine_io_read8(uint32_t addr) {
    uint32_t v;
    // 0x1F801011 takes word 4 and its second byte.
    if (addr <= 0x1F80103Fu) v = byte_of(memory_ctrl_regs()[(addr - 0x1F801000u) / 4], addr);
    else if ((addr & 0x1F803FFCu) == 0x1F801060u) v = byte_of(*memory_ram_size_reg(), addr);
    else if (addr >= 0x1F801070u && addr <= 0x1F801073u) { sio_tick(0); v = byte_of(g_i_stat, addr); }
    else if (addr >= 0x1F801074u && addr <= 0x1F801077u) v = byte_of(g_i_mask, addr);
    else if (addr <= 0x1F80104Fu) v = sio_read(addr & 0x1F803FFCu) & 0xFFu;
    else if ((addr & 0x1F803F80u) == 0x1F801080u) v = byte_of(dma_read(addr & 0x1F8010FCu), addr);
    else if ((addr & 0x1F803FF8u) == 0x1F801820u) v = byte_of(mdec_read(addr & 0x1F801824u), addr);
    else if ((addr & 0x1F803FFCu) == 0x1F801800u) v = cdrom_read(addr) & 0xFFu;
    else if ((addr == 0x1F802021u || addr == 0x1F802023u) && memory_tty_read(addr, &v)) return v;
    else {
        // A TTY address also lands here when memory_tty_read returns false; it then reads as 0 and
        // is not counted.
        if (!in_2000_region(addr)) g_io_openbus_reads++;
        v = 0;
    }
    return v;
}

void machine_io_write8(uint32_t addr, uint32_t val) {
    const uint32_t shift = (addr & 3) * 8;
    // Writing 0x80 to 0x1F801073 gives lane 0x80000000 and mask 0xFF000000.
    const uint32_t lane = (val & 0xFFu) << shift, mask = 0xFFu << shift;
    // Has to come first here too, since the serial port test below would otherwise claim the
    // memory control bytes.
    if (merge_memory_regs(addr, lane, mask)) return;
    if (addr >= 0x1F801070u && addr <= 0x1F801073u) interrupt_ack_masked(lane, mask);
    else if (addr >= 0x1F801074u && addr <= 0x1F801077u) interrupt_write_mask_masked(lane, mask, 8);
    else if (addr <= 0x1F80105Fu) sio_write(addr & 0x1F803FFCu, val & 0xFFu);
    else if ((addr & 0x1F803F80u) == 0x1F801080u) dma_write_masked(addr & 0x1F8010FCu, lane, mask);
    else if (addr >= 0x1F801100u && addr <= 0x1F80112Fu)
        merge_word(addr & 0x1F80113Cu, lane, mask, timers_read, timers_write);
    else if ((addr & 0x1F803FF8u) == 0x1F801820u) merge_word(addr & 0x1F801824u, lane, mask, mdec_read, mdec_write);
    else if ((addr & 0x1F803FFCu) == 0x1F801800u) cdrom_write(addr, val & 0xFFu);
    else if (addr == 0x1F802023u) {
        // Other byte writes in the 0x1F802000 region, 0x1F802021 among them, are dropped without
        // being counted.
        memory_tty_write((uint8_t)val);
    } else if (!in_2000_region(addr)) g_io_openbus_writes++;
}
