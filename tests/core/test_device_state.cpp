// Each device's snapshot body through its visitor: a committed snapshot of
// an earlier build loads, and every device then writes its body again byte
// for byte as the file holds it (a field out of order, of the wrong width or
// left out of one pass shows here); a body of the wrong length, or one the
// reader refuses, leaves the device as it was.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brevian/cdrom/cdrom.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_timers.h"
#include "brevian/sio/sio.h"
#include "machine_fixture.h"

namespace {

uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// A committed snapshot by name (a path below the snapshot folder).
std::vector<uint8_t> fixture_file(const char* name) {
    std::string path = SNAPSHOT_DIR;
    path += '/';
    path += name;
    path += ".bxsp";
    return slurp(path);
}

// The body of section tag, inflated; empty when the file has none.
std::vector<uint8_t> section(const std::vector<uint8_t>& snap, uint32_t tag) {
    size_t at = BOOT_STATE_HEADER_BYTES;
    for (uint32_t i = 0; i < rd32(snap.data() + 28) && at + 16 <= snap.size(); i++) {
        const uint32_t t = rd32(&snap[at]), flags = rd32(&snap[at + 4]);
        const size_t len = rd32(&snap[at + 8]);
        const uint8_t* body = &snap[at + 16];
        if (t == tag) {
            if (flags == 0) return std::vector<uint8_t>(body, body + len);
            std::vector<uint8_t> out(rd32(body));
            uLongf n = (uLongf)out.size();
            EXPECT_EQ(uncompress(out.data(), &n, body + 4, (uLong)(len - 4)), Z_OK);
            out.resize(n);
            return out;
        }
        at += 16 + len;
    }
    return {};
}

struct Device {
    const char* name;
    uint32_t tag;
    uint32_t (*bytes)(void);
    std::vector<uint8_t> (*write)(void);
    int (*read)(const uint8_t*, uint32_t);
};

template <uint32_t (*Write)(uint8_t*), uint32_t N>
std::vector<uint8_t> fixed_body() {
    std::vector<uint8_t> b(N);
    EXPECT_EQ(Write(b.data()), N);
    return b;
}
template <uint32_t (*Bytes)(void), void (*Write)(uint8_t*)>
std::vector<uint8_t> sized_body() {
    std::vector<uint8_t> b(Bytes());
    Write(b.data());
    return b;
}
uint32_t irq_bytes() { return IRQ_SNAPSHOT_BYTES; }
uint32_t timer_bytes() { return TIMERS_SNAPSHOT_BYTES; }
uint32_t dma_bytes() { return DMA_SNAPSHOT_BYTES; }

const Device kDevices[] = {
    {"interrupts", BS_SEC_IRQ, irq_bytes, fixed_body<interrupts_snapshot_write, IRQ_SNAPSHOT_BYTES>,
     interrupts_snapshot_read},
    {"timers", BS_SEC_TIMER, timer_bytes, fixed_body<timers_snapshot_write, TIMERS_SNAPSHOT_BYTES>,
     timers_snapshot_read},
    {"dma", BS_SEC_DMA, dma_bytes, fixed_body<dma_snapshot_write, DMA_SNAPSHOT_BYTES>, dma_snapshot_read},
    {"sio", BS_SEC_SIO, sio_snapshot_bytes, sized_body<sio_snapshot_bytes, sio_snapshot_write>, sio_snapshot_read},
    {"cdrom", BS_SEC_CDROM, cdrom_snapshot_bytes, sized_body<cdrom_snapshot_bytes, cdrom_snapshot_write>,
     cdrom_snapshot_read},
};

// The current writer's files and the same machines as an earlier writer
// saved them (each large body one zlib stream, without pieces).
const char* const kFixtures[] = {"dma_ot",
                                 "gte",
                                 "sio_pad_card",
                                 "spu_tone",
                                 "mdec_decode",
                                 "host_demo_600",
                                 "one_stream/dma_ot",
                                 "one_stream/gte",
                                 "one_stream/sio_pad_card",
                                 "one_stream/spu_tone",
                                 "one_stream/mdec_decode",
                                 "one_stream/host_demo_600"};

class DeviceState : public Machine {};

TEST_F(DeviceState, CommittedSnapshotsWriteEachDeviceBodyAgainByteForByte) {
    for (const char* fixture : kFixtures) {
        const std::vector<uint8_t> snap = fixture_file(fixture);
        ASSERT_GT(snap.size(), (size_t)BOOT_STATE_HEADER_BYTES) << fixture;
        reset();
        ASSERT_EQ(boot_state_load_buffer(snap.data(), snap.size(), rd32(&snap[8]), rd32(&snap[12]), &cpu), 1)
            << fixture;
        for (const Device& d : kDevices) {
            const std::vector<uint8_t> want = section(snap, d.tag);
            ASSERT_FALSE(want.empty()) << fixture << " " << d.name;
            EXPECT_EQ(d.write(), want) << fixture << ": " << d.name << " body after the load";
            // Read straight back through the visitor: the same bytes again.
            ASSERT_EQ(d.read(want.data(), (uint32_t)want.size()), 1) << fixture << " " << d.name;
            EXPECT_EQ(d.write(), want) << fixture << ": " << d.name << " body after its own read";
        }
    }
}

// The earlier writer's files hold the machines the current ones do: the
// same sections in the same order, each body the same bytes once inflated.
TEST_F(DeviceState, EarlierWritersFilesHoldTheSameMachines) {
    for (const char* name : {"dma_ot", "gte", "sio_pad_card", "spu_tone", "mdec_decode", "host_demo_600"}) {
        const std::vector<uint8_t> now = fixture_file(name);
        ASSERT_GT(now.size(), (size_t)BOOT_STATE_HEADER_BYTES) << name;
        std::vector<uint32_t> tags;
        size_t at = BOOT_STATE_HEADER_BYTES;
        for (uint32_t i = 0; i < rd32(&now[28]); i++) {
            tags.push_back(rd32(&now[at]));
            at += 16 + rd32(&now[at + 8]);
        }
        ASSERT_EQ(tags.size(), (size_t)BOOT_STATE_SECTION_COUNT) << name;
        const std::vector<uint8_t> then = fixture_file((std::string("one_stream/") + name).c_str());
        ASSERT_GT(then.size(), (size_t)BOOT_STATE_HEADER_BYTES) << name;
        EXPECT_EQ(rd32(&then[28]), tags.size()) << name;
        for (uint32_t tag : tags) EXPECT_EQ(section(then, tag), section(now, tag)) << name << " tag " << tag;
    }
}

// What each body's bytes mean, read back through the devices' own getters:
// the visitors place every register where the format puts it.
TEST_F(DeviceState, BodiesLandInTheRegistersTheFormatNames) {
    for (const char* fixture : kFixtures) {
        const std::vector<uint8_t> snap = fixture_file(fixture);
        ASSERT_EQ(boot_state_load_buffer(snap.data(), snap.size(), rd32(&snap[8]), rd32(&snap[12]), &cpu), 1)
            << fixture;
        const std::vector<uint8_t> irq = section(snap, BS_SEC_IRQ);
        ASSERT_EQ(irq.size(), IRQ_SNAPSHOT_BYTES);
        EXPECT_EQ(g_i_stat, rd32(&irq[0])) << fixture;
        EXPECT_EQ(g_i_mask, rd32(&irq[4])) << fixture;
        EXPECT_EQ(interrupts_get_cycles_since_vblank(), rd32(&irq[8])) << fixture;

        const std::vector<uint8_t> tm = section(snap, BS_SEC_TIMER);
        ASSERT_EQ(tm.size(), TIMERS_SNAPSHOT_BYTES);
        uint16_t counter[3], target[3];
        uint32_t mode[3], frac[3];
        int line[3];
        timers_get_snapshot(counter, mode, target, line, frac);
        for (int t = 0; t < 3; t++) {
            EXPECT_EQ(counter[t], tm[2 * t] | tm[2 * t + 1] << 8) << fixture << " counter " << t;
            EXPECT_EQ(mode[t], rd32(&tm[6 + 4 * t])) << fixture << " mode " << t;
            EXPECT_EQ(target[t], tm[18 + 2 * t] | tm[19 + 2 * t] << 8) << fixture << " target " << t;
            EXPECT_EQ((uint32_t)line[t], rd32(&tm[24 + 4 * t])) << fixture << " line " << t;
            EXPECT_EQ(frac[t], rd32(&tm[36 + 4 * t])) << fixture << " fraction " << t;
        }

        const std::vector<uint8_t> dma = section(snap, BS_SEC_DMA);
        ASSERT_EQ(dma.size(), DMA_SNAPSHOT_BYTES);
        DMADebugState ds;
        dma_debug_get_state(&ds);
        for (int c = 0; c < DMA_CHANNELS; c++) {
            EXPECT_EQ(ds.ch[c].madr, rd32(&dma[12 * c])) << fixture << " MADR " << c;
            EXPECT_EQ(ds.ch[c].bcr, rd32(&dma[12 * c + 4])) << fixture << " BCR " << c;
            EXPECT_EQ(ds.ch[c].chcr, rd32(&dma[12 * c + 8])) << fixture << " CHCR " << c;
        }
        EXPECT_EQ(ds.dpcr, rd32(&dma[12 * DMA_CHANNELS])) << fixture;
    }
}

TEST_F(DeviceState, WrongLengthsAreRefusedAndChangeNothing) {
    const std::vector<uint8_t> snap = fixture_file("sio_pad_card");
    ASSERT_EQ(boot_state_load_buffer(snap.data(), snap.size(), rd32(&snap[8]), rd32(&snap[12]), &cpu), 1);
    for (const Device& d : kDevices) {
        const std::vector<uint8_t> before = d.write();
        // Another machine's body, then cut by one byte and grown by one.
        std::vector<uint8_t> other(before.size(), 0);
        const uint32_t n = d.bytes();
        for (uint32_t len : {n - 1, n + 1, 0u}) {
            other.resize(len + 1, 0);
            EXPECT_EQ(d.read(other.data(), len), 0) << d.name << " read " << len << " of " << n << " bytes";
            EXPECT_EQ(d.write(), before) << d.name << " changed by a refused read of " << len << " bytes";
        }
        EXPECT_EQ(d.read(nullptr, n), 0) << d.name;
    }
}

TEST_F(DeviceState, OlderInterruptBodyStartsTheFrameAtZero) {
    const uint8_t old_body[8] = {0x05, 0, 0, 0, 0x0D, 0, 0, 0};
    interrupts_set_cycles_since_vblank(1234);
    ASSERT_EQ(interrupts_snapshot_read(old_body, sizeof old_body), 1);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    uint8_t now[IRQ_SNAPSHOT_BYTES];
    ASSERT_EQ(interrupts_snapshot_write(now), IRQ_SNAPSHOT_BYTES);
    const uint8_t want[IRQ_SNAPSHOT_BYTES] = {0x05, 0, 0, 0, 0x0D, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(now, now + sizeof now), std::vector<uint8_t>(want, want + sizeof want));
}

}  // namespace
