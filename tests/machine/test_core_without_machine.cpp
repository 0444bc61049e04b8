// The core linked without the machine: its tables stay empty and every path
// that calls through them does without. The I/O window is open bus, DMA
// finds no device ready, the service steps no device, and a snapshot holds
// the core's own sections and loads back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "brevian/core/core_observers.h"
#include "brevian/core/core_tables.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_devices.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_overlay_services.h"

namespace {
class CoreAlone : public ::testing::Test {
protected:
    void SetUp() override {
        memory_set_sr_ptr(nullptr);
        memory_init_with_image(nullptr, 0);
        dma_init();
    }
};
}  // namespace

TEST_F(CoreAlone, NothingIsRegistered) {
    EXPECT_EQ(g_core_bus_routes.read32, nullptr);
    EXPECT_EQ(g_core_device_service.count, 0u);
    EXPECT_EQ(g_core_cop2.read_data, nullptr);
    EXPECT_EQ(dma_default_device_ports()->gpu_write_gp0 != nullptr, true) << "the no-device ports";
    // No overlay loader, capture or live compiler either.
    EXPECT_EQ(g_core_overlay.dispatch, nullptr);
    EXPECT_EQ(g_dma_capture.on_dma, nullptr);
    EXPECT_EQ(code_provider_active(), nullptr);
}

TEST_F(CoreAlone, TheIoWindowIsOpenBus) {
    struct Case {
        uint32_t addr;
        int width;
        bool counted;  // the 0x1F802000 page is not counted as open bus
    } cases[] = {
        {0x1F801814u, 4, true}, {0x1F801070u, 4, true}, {0x1F801C00u, 2, true},
        {0x1F801800u, 1, true}, {0x1F802021u, 1, false},
    };
    for (const Case& c : cases) {
        const uint64_t reads = g_io_openbus_reads, writes = g_io_openbus_writes;
        const uint32_t v = c.width == 4 ? psx_read_word(c.addr) : c.width == 2 ? psx_read_half(c.addr) : psx_read_byte(c.addr);
        EXPECT_EQ(v, 0u) << std::hex << c.addr;
        if (c.width == 4) psx_write_word(c.addr, 0xFFFFFFFFu);
        else if (c.width == 2) psx_write_half(c.addr, 0xFFFF);
        else psx_write_byte(c.addr, 0xFF);
        EXPECT_EQ(g_io_openbus_reads - reads, c.counted ? 1u : 0u) << std::hex << c.addr;
        EXPECT_EQ(g_io_openbus_writes - writes, c.counted ? 1u : 0u) << std::hex << c.addr;
    }
    // RAM stores still land with no store watch registered.
    psx_write_word(0x80000100u, 0x12345678u);
    EXPECT_EQ(psx_read_word(0x00000100u), 0x12345678u);
}

TEST_F(CoreAlone, DmaAndTheServiceRunWithNoDevice) {
    // A GPU block transfer (channel 2, RAM to device) completes into the
    // no-device port; the ordering-table clear (channel 6) still writes RAM.
    dma_write(0x1F8010F0u, 0x0FEDCBA9u);
    dma_write(0x1F8010A0u, 0x00001000u);
    dma_write(0x1F8010A4u, 0x00010004u);
    dma_write(0x1F8010A8u, 0x01000201u);
    dma_write(0x1F8010E0u, 0x00002010u);
    dma_write(0x1F8010E4u, 5u);
    dma_write(0x1F8010E8u, 0x11000002u);
    for (int i = 0; i < 10000; i++) dma_advance(1);
    EXPECT_EQ(dma_read(0x1F8010A8u) & (1u << 24), 0u) << "channel 2 finished";
    EXPECT_EQ(dma_read(0x1F8010E8u) & (1u << 24), 0u) << "channel 6 finished";
    EXPECT_EQ(psx_read_word(0x00002000u), 0x00FFFFFFu) << "the list ends at the first word";
    EXPECT_EQ(psx_read_word(0x00002010u), 0x0000200Cu);
    psx_cycle_count += 1000;
    psx_devices_service_to_now();
    EXPECT_GT(devices_cycles_to_next_internal_event(), 0u);
}

TEST_F(CoreAlone, ASnapshotHoldsTheCoreSectionsAndLoadsBack) {
    CPUState cpu{};
    cpu.gpr[4] = 0xCAFEF00Du;
    cpu.pc = 0x80010000u;
    psx_write_word(0x80000200u, 0xA5A5A5A5u);
    uint8_t* data = nullptr;
    size_t len = 0;
    ASSERT_EQ(boot_state_save_buffer(&cpu, memory_get_bios_checksum(), 0, &data, &len), 1);
    BootStateSectionInfo info[32];
    const int n = boot_state_describe(data, len, nullptr, info, 32);
    const uint32_t want[] = {BS_SEC_CPU,   BS_SEC_RAM, BS_SEC_SPAD,   BS_SEC_IRQ,   BS_SEC_TIMER,
                             BS_SEC_CLOCK, BS_SEC_DMA, BS_SEC_ICACHE, BS_SEC_DIRTY, BS_SEC_RUN};
    ASSERT_EQ(n, (int)(sizeof want / sizeof want[0]));
    for (int i = 0; i < n; i++) EXPECT_EQ(info[i].tag, want[i]) << "section " << i + 1;

    psx_write_word(0x80000200u, 0);
    CPUState back{};
    EXPECT_EQ(boot_state_load_buffer(data, len, memory_get_bios_checksum(), 0, &back), 1);
    std::free(data);
    EXPECT_EQ(back.gpr[4], 0xCAFEF00Du);
    EXPECT_EQ(back.pc, 0x80010000u);
    EXPECT_EQ(psx_read_word(0x80000200u), 0xA5A5A5A5u);
}
