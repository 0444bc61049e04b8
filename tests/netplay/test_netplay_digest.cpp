// The machine state digests on the real machine, every device brought up as
// the host's bring-up does: which digests move when one piece of state
// changes, and which stay.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "bare_metal.h"
#include "brevian/cdrom/cdrom.h"
#include "brevian/core/cpu_state.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "brevian/mdec/mdec.h"
#include "brevian/netplay/netplay_state_digest.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/psx_icache.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_timers.h"
#include "brevian/sio/sio.h"
#include "brevian/spu/spu.h"

namespace {

using Digests = std::map<std::string, uint32_t>;

// Keys the values by name, so two readings can be compared whatever order netplay_named_digests
// fills the array in. Were a name to occur twice, the map would keep the later value.
Digests all_digests(const CPUState* cpu) {
    NetplayNamedDigest d[NETPLAY_NAMED_DIGESTS];
    netplay_named_digests(cpu, d);
    Digests out;
    for (const auto& e : d) out[e.name] = e.value;
    return out;
}

std::set<std::string> changed(const Digests& a, const Digests& b) {
    std::set<std::string> out;
    // Each name of a is looked up in b with at(), which throws if it is missing, so both maps
    // should come from all_digests. A name present just in b would go unnoticed.
    for (const auto& [name, v] : a)
        if (b.at(name) != v) out.insert(name);
    return out;
}

// A set iterates in sorted order, so equal sets give equal strings and a failed comparison prints
// readable names. The trailing space stays, and literal expectations have to include it.
std::string names(const std::set<std::string>& s) {
    std::string out;
    for (const auto& n : s) out += n + " ";
    return out;
}

// Each test gets its own CPUState, but RAM, VRAM and the other device memory are reached through
// calls that take no CPUState. bring_up therefore has to run again whenever a test needs a fresh
// machine.
class Digest : public testing::Test {
protected:
    CPUState cpu;
    void SetUp() override { bring_up(cpu); }
    // The host's bring-up order, with an empty CD-ROM drive.
    static void bring_up(CPUState& c) { bare_metal_devices_init(&c); }
};

TEST_F(Digest, NoCpuRecord) {
    NetplayCoreParts p;
    // A nonzero fill, so that zeros afterwards prove the call wrote the parts instead of leaving
    // them alone.
    std::memset(&p, 0xA5, sizeof p);
    // The count is compared with an earlier reading, so failures counted by other tests do not
    // matter.
    const uint64_t f0 = netplay_digest_failures();
    netplay_core_digest_parts(nullptr, &p);
    EXPECT_EQ(p.cpu | p.clock_irq | p.timers | p.ram | p.dirty | p.core, 0u) << "all six parts zero";
    EXPECT_EQ(netplay_core_digest(nullptr), 0u);
    EXPECT_EQ(netplay_master_digest(nullptr), 0u);
    EXPECT_GT(netplay_digest_failures(), f0) << "counted, so a comparison can be called inconclusive";
    netplay_core_digest_parts(&cpu, nullptr);  // out may be null
}

TEST_F(Digest, FullMachineComputesEverything) {
    const uint64_t f0 = netplay_digest_failures();
    const Digests d = all_digests(&cpu);
    EXPECT_EQ(netplay_digest_failures(), f0) << "every device has data";
    // Zero is also the answer when there is no CPU, so a computed digest has to differ from it
    // here.
    for (const auto& [name, v] : d) EXPECT_NE(v, 0u) << name;
    // Folds over their parts.
    NetplayCoreParts p;
    netplay_core_digest_parts(&cpu, &p);
    EXPECT_EQ(netplay_core_digest(&cpu), p.core);
    EXPECT_EQ(all_digests(&cpu), d) << "reading the digests changes nothing";
}

TEST_F(Digest, IdenticalMachinesAgree) {
    // Has to be read before the second bring-up, which runs on the same device state.
    const Digests a = all_digests(&cpu);
    CPUState other;
    bring_up(other);
    EXPECT_EQ(all_digests(&other), a);
}

TEST_F(Digest, EachChangeMovesItsDigests) {
    const std::set<std::string> core_fold = {"core", "master"};
    // s is taken by value, so core_fold stays as it is. with(core_fold, {"ram"}) gives core,
    // master and ram.
    const auto with = [](std::set<std::string> s, std::set<std::string> more) {
        s.insert(more.begin(), more.end());
        return s;
    };
    const struct {
        const char* what;
        std::function<void(CPUState&)> change;
        // The complete set: a digest that moves without being listed fails the row just as one
        // that stays put does. Empty means the state is outside all of them. The GPU and SPU rows
        // move neither core nor master, while the CD-ROM row moves master without core.
        std::set<std::string> moves;
    } rows[] = {
        {"one RAM byte", [](CPUState&) { memory_get_ram_ptr()[0x1234] ^= 0x5A; }, with(core_fold, {"ram"})},
        {"the last RAM byte", [](CPUState&) { memory_get_ram_ptr()[PSX_RAM_SIZE - 1] ^= 1; },
         with(core_fold, {"ram"})},
        {"cop0 status", [](CPUState& c) { c.cop0[PSX_COP0_SR] ^= 1; }, with(core_fold, {"cpu"})},
        {"cop0 exception pc", [](CPUState& c) { c.cop0[PSX_COP0_EPC] ^= 4; }, with(core_fold, {"cpu"})},
        {"cop0 register 8 is not covered", [](CPUState& c) { c.cop0[8] ^= 1; }, {}},
        {"cop0 register 15 is not covered", [](CPUState& c) { c.cop0[15] ^= 1; }, {}},
        {"a general register", [](CPUState& c) { c.gpr[31] ^= 1; }, with(core_fold, {"cpu"})},
        {"a GTE control register", [](CPUState& c) { c.gte_ctrl[31] ^= 1; }, with(core_fold, {"cpu"})},
        {"load-delay bookkeeping is not covered", [](CPUState& c) { c.ld_absorb ^= 1; }, {}},
        {"interrupt mask", [](CPUState&) { g_i_mask ^= 0x4; }, with(core_fold, {"clock_irq"})},
        {"instruction-cache tag", [](CPUState&) { g_psx_icache_tv[1023] ^= 0x10; }, with(core_fold, {"clock_irq"})},
        {"root counter mode", [](CPUState&) { psx_write_word(0x1F801104u, 0x0008u); }, with(core_fold, {"timers"})},
        {"dirty bitmap", [](CPUState&) { dirty_ram_mark_executable_range(0x10000u, 0x1000u); },
         with(core_fold, {"dirty"})},
        {"one VRAM pixel", [](CPUState&) { gpu_get_vram_ptr()[1024 * 511 + 1023] ^= 1; }, {"av"}},
        {"a GPU register", [](CPUState&) { gpu_write_gp1(0x03000000u); }, {"av"}},
        {"one SPU RAM byte", [](CPUState&) { spu_get_ram_ptr()[0x40000] ^= 1; }, {"spu", "aux", "baseline_ext"}},
        {"an SPU register", [](CPUState&) { psx_write_half(0x1F801D80u, 0x3FFF); },
         {"spu_regs", "spu", "aux", "baseline_ext"}},
        {"one scratchpad byte", [](CPUState&) { memory_get_scratchpad_ptr()[0x3FF] ^= 1; }, {"spad", "baseline_ext"}},
        {"the DMA control register", [](CPUState&) { psx_write_word(0x1F8010F0u, 0x07654320u); },
         {"dma", "baseline_ext"}},
        {"the CD-ROM index register", [](CPUState&) { psx_write_byte(0x1F801800u, 1); },
         {"cdrom", "baseline_ext", "master"}},
        {"the controller-port control register", [](CPUState&) { psx_write_half(0x1F80104Au, 0x0002); },
         {"sio", "sio_regs", "baseline_ext"}},
    };
    for (const auto& r : rows) {
        // Starting afresh for each row keeps earlier changes out of before and makes the rows
        // independent of their order.
        bring_up(cpu);
        const Digests before = all_digests(&cpu);
        r.change(cpu);
        const Digests after = all_digests(&cpu);
        EXPECT_EQ(names(changed(before, after)), names(r.moves)) << r.what;
    }
}

TEST_F(Digest, SpuRamLeftOutOnlyForExactlyOne) {
    const struct {
        const char* value;
        bool regs_only;
    } rows[] = {{"1", true}, {"10", false}, {"2", false}, {"1 ", false}};
    for (const auto& r : rows) {
        // The variable is set first and both resets follow, so that the digests read this row's
        // value and not one remembered from the row before.
        setenv("PSX_RB_SPU_DIG_REGS_ONLY", r.value, 1);
        psx_env_reset_cache_for_tests();
        netplay_state_digest_reset_for_tests();
        bring_up(cpu);
        // The capture spans both readings. Comparing the whole text below thus also catches a
        // notice printed twice.
        testing::internal::CaptureStderr();
        const Digests before = all_digests(&cpu);
        spu_get_ram_ptr()[0x1000] ^= 0xFF;
        const Digests after = all_digests(&cpu);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::set<std::string> moved = changed(before, after);
        if (r.regs_only) {
            EXPECT_EQ(names(moved), "") << r.value;
            EXPECT_EQ(err,
                      "brevian: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 \xE2\x80\x94 skip SPU RAM in "
                      "spu/aux)\n")
                << "the notice once";
        } else {
            EXPECT_EQ(names(moved), "aux baseline_ext spu ") << r.value;
            EXPECT_EQ(err, "") << r.value;
        }
    }
    // The environment belongs to the whole process, so the setting and what was remembered of it
    // are cleared for later tests.
    unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
    psx_env_reset_cache_for_tests();
    netplay_state_digest_reset_for_tests();
}

TEST_F(Digest, ControllerPortSections) {
    // Running end offsets, each exclusive: section 0 is [0, ends[0]) and section i is [ends[i-1],
    // ends[i]). The last one has to equal the snapshot size.
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    ASSERT_EQ(ends[4], sio_snapshot_bytes());
    NetplaySioParts p;
    std::memset(&p, 0xA5, sizeof p);
    netplay_sio_digest_parts(&p);
    // Each part is the CRC-32 of its own section of the port's snapshot.
    std::string snap(sio_snapshot_bytes(), '\0');
    sio_snapshot_write(reinterpret_cast<uint8_t*>(snap.data()));
    // Listed in the order the sections have in the snapshot, since the loop pairs parts[i] with
    // ends[i].
    const uint32_t parts[5] = {p.regs, p.pads, p.mc, p.pace, p.meta};
    uint32_t from = 0;
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(parts[i], crc32_compute(snap.data() + from, ends[i] - from)) << "section " << i;
        from = ends[i];
    }
    // One CRC run over the first four sections together, from offset 0 to ends[3], and not a
    // combination of the four part values.
    EXPECT_EQ(netplay_sio_digest(), crc32_compute(snap.data(), ends[3])) << "the meta section is left out";
    netplay_sio_digest_parts(nullptr);
}

}  // namespace
