// The machine fills every entry of the core's tables before main: an entry
// left empty would silently cut a device off the bus, the service, COP2 or
// the snapshot. Saves on the machine keep the section order of every
// earlier snapshot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "brevian/core/core_observers.h"
#include "brevian/core/core_tables.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/psx_memory.h"
#include "brevian/machine/machine.h"

namespace {

// Each table as a row of its entries (a table's entries are all function
// pointers, apart from the service's device list and count).
// The I_MASK bit-7 hold and the card unstick pump are the title's
// (tests/title/test_card_unstick.cpp checks them).
struct Entry {
    const char* name;
    // Kept only to be compared with null or with an earlier reading; it is never called through
    // this type.
    const void* fn;
};

// Drops the signature so that pointers to functions of different types fit in one list. The cast
// relies on a platform where a function pointer converts to an object pointer, which C++ leaves
// optional.
template <typename T>
const void* p(T f) {
    return reinterpret_cast<const void*>(f);
}

// Reads the tables at the moment of the call and copies the pointers, so a list taken before a
// registration can be compared with one taken after it. The rows are written by hand: a new table
// field goes unchecked until it gets a row here.
std::vector<Entry> entries() {
    const CoreBusRoutes& b = g_core_bus_routes;
    const CoreDeviceService& s = g_core_device_service;
    const CoreMachineHooks& h = g_core_machine_hooks;
    const CoreCop2& c = g_core_cop2;
    const CorePgxpHooks& g = g_core_pgxp;
    const CoreWsSites& w = g_core_ws_sites;
    const CoreGpuListHooks& l = g_core_gpu_list;
    std::vector<Entry> e = {
        {"bus.read32", p(b.read32)}, {"bus.read16", p(b.read16)}, {"bus.read8", p(b.read8)},
        {"bus.write32", p(b.write32)}, {"bus.write16", p(b.write16)}, {"bus.write8", p(b.write8)},
        {"bus.imask_written", p(b.imask_written)},
        {"bus.ram_stored", p(b.ram_stored)}, {"bus.ram_store_watch_armed", p(b.ram_store_watch_armed)},
        {"service.watchdog_fire", p(s.watchdog_fire)}, {"service.pc_sample_fire", p(s.pc_sample_fire)},
        {"hooks.vblank_tick", p(h.vblank_tick)}, {"hooks.vblank_flush_present", p(h.vblank_flush_present)},
        {"hooks.vblank_clear_deferred_present", p(h.vblank_clear_deferred_present)},
        {"hooks.port_seq", p(h.port_seq)}, {"hooks.card_protocol_active", p(h.card_protocol_active)},
        {"hooks.spu_ctrl", p(h.spu_ctrl)},
        {"hooks.game_started", p(h.game_started)},
        {"cop2.read_data", p(c.read_data)}, {"cop2.read_ctrl", p(c.read_ctrl)}, {"cop2.write_data", p(c.write_data)},
        {"cop2.write_ctrl", p(c.write_ctrl)}, {"cop2.execute_at", p(c.execute_at)},
        {"cop2.store_word", p(c.store_word)}, {"cop2.canonicalize", p(c.canonicalize)},
        {"pgxp.load", p(g.load)}, {"pgxp.store", p(g.store)}, {"pgxp.alu", p(g.alu)}, {"pgxp.muldiv", p(g.muldiv)},
        {"pgxp.cop2", p(g.cop2)},
        {"ws.alu", p(w.alu)}, {"ws.load_word", p(w.load_word)}, {"ws.bltz", p(w.bltz)},
        {"ws.store_half", p(w.store_half)},
        {"gpu_list.begin", p(l.begin)}, {"gpu_list.end", p(l.end)}, {"gpu_list.prepass", p(l.prepass)},
        {"gpu_list.restore_rank", p(l.restore_rank)}, {"gpu_list.header", p(l.header)},
        {"gpu_list.node", p(l.node)}, {"gpu_list.set_node", p(l.set_node)},
    };
    // Each registered device adds two rows to the 41 fixed ones, so two devices give 45. An empty
    // device list would add none and leave nothing to fail the null check, which is why the test
    // also checks the count.
    for (uint32_t i = 0; i < s.count; i++) {
        e.push_back({"service.advance", p(s.devices[i].advance)});
        e.push_back({"service.cycles_to_irq", p(s.devices[i].cycles_to_irq)});
    }
    return e;
}

// The DMA ports: every slot of the installed default table.
std::vector<Entry> dma_ports() {
    // The core linked alone also returns a table here, its no-device ports, so the pointer is used
    // without a null check.
    const DmaDevicePorts* d = dma_default_device_ports();
    return {{"mdec_write_ready", p(d->mdec_write_ready)}, {"mdec_read_ready", p(d->mdec_read_ready)},
            {"mdec_write_word", p(d->mdec_write_word)},   {"mdec_read_word", p(d->mdec_read_word)},
            {"mdec_dma_in_start", p(d->mdec_dma_in_start)}, {"mdec_dma_in_end", p(d->mdec_dma_in_end)},
            {"mdec_dma_out_start", p(d->mdec_dma_out_start)}, {"mdec_dma_out_end", p(d->mdec_dma_out_end)},
            {"cdrom_ready", p(d->cdrom_ready)},           {"cdrom_read", p(d->cdrom_read)},
            {"cdrom_setloc_lba", p(d->cdrom_setloc_lba)}, {"spu_ready", p(d->spu_ready)},
            {"spu_write", p(d->spu_write)},               {"spu_read", p(d->spu_read)},
            {"gpu_write_gp0", p(d->gpu_write_gp0)},       {"gpu_set_gp0_source", p(d->gpu_set_gp0_source)},
            {"gpu_read_gpuread", p(d->gpu_read_gpuread)}, {"audio_trace", p(d->audio_trace)}};
}

}  // namespace

// The first round reads the tables before this test has registered anything, so it sees what was
// filled in before main. The second round starts from the state the first round's explicit
// registration left.
TEST(MachineBringup, EveryTableEntryIsFilledAndStaysSoOnASecondRegistration) {
    for (int round = 0; round < 2; round++) {
        const std::vector<Entry> before = entries();
        // A registration that appended its devices again would raise this to 4.
        EXPECT_EQ(g_core_device_service.count, 2u) << "the port and the CD-ROM controller";
        for (const Entry& e : before) EXPECT_NE(e.fn, nullptr) << e.name;
        for (const Entry& e : dma_ports()) EXPECT_NE(e.fn, nullptr) << "dma." << e.name;
        brevian_machine_register();
        const std::vector<Entry> after = entries();
        // Stops the test on a mismatch, because the loop below indexes before by the size of
        // after. Two devices appended twice would give 49 rows against 45.
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); i++) EXPECT_EQ(after[i].fn, before[i].fn) << after[i].name;
    }
}

TEST(MachineBringup, ASaveListsEverySectionInTheOrderOfEarlierSnapshots) {
    memory_init_with_image(nullptr, 0);
    CPUState cpu{};
    uint8_t* data = nullptr;
    size_t len = 0;
    // Stops here on failure, so the describe call below is not handed a buffer that was never
    // filled.
    ASSERT_EQ(boot_state_save_buffer(&cpu, memory_get_bios_checksum(), 0, &data, &len), 1);
    BootStateSectionInfo info[32];
    const int n = boot_state_describe(data, len, nullptr, info, 32);
    // The caller owns the saved buffer. It can go now because the checks below read only the tags
    // held in info.
    std::free(data);
    // The ten sections the core writes alone keep their relative order, with eight from the
    // machine set among them: five between the clock and DMA, two between DMA and the instruction
    // cache, and audio last.
    const uint32_t order[] = {BS_SEC_CPU,   BS_SEC_RAM,   BS_SEC_SPAD,   BS_SEC_IRQ,   BS_SEC_TIMER, BS_SEC_CLOCK,
                              BS_SEC_GPU,   BS_SEC_VRAM,  BS_SEC_SPU,    BS_SEC_SPURAM, BS_SEC_CDROM, BS_SEC_DMA,
                              BS_SEC_SIO,   BS_SEC_MDEC,  BS_SEC_ICACHE, BS_SEC_DIRTY, BS_SEC_RUN,   BS_SEC_AUDIO};
    // A matching count of 18 also keeps the loop inside both order and the 32 entries of info.
    ASSERT_EQ(n, (int)(sizeof order / sizeof order[0]));
    for (int i = 0; i < n; i++) EXPECT_EQ(info[i].tag, order[i]) << "section " << i + 1;
}
