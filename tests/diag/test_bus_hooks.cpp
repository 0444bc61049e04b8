// Bus access hooks and the per-frame record: fingerprints by hand, the I/O
// traces, the read-range overlap, input overrides and the frame counter.
#include <gtest/gtest.h>

#include <string>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "brevian/core/cpu_state.h"
#include "mips_asm.h"
#include "brevian/gpu/gpu.h"
#include "brevian/diag/psx_bus_hooks.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_devices.h"
#include "brevian/diag/psx_event_log.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_memory.h"
#include "scratch_dir.h"
#include "brevian/sio/sio.h"
#include "tool_run.h"

namespace {

// Folds whole 32-bit words, not bytes: each step xors one word into the 64-bit hash and multiplies
// by the FNV prime, wrapping modulo 2^64. The order of the words therefore matters, and a caller
// can pass an earlier hash as the start.
uint64_t fnv(uint64_t h, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) h = (h ^ w) * 0x100000001B3ull;
    return h;
}

// The hooks, rings and counters under test are process-wide globals, so they are reset both before
// and after a test; otherwise counts from one test would show up in the next.
class BusHooks : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        memory_init_with_image(nullptr, 0);
        debug_state_reset_for_tests();
        bus_hooks_reset_for_tests();
        psx_cpu_record_init(&cpu);
        debug_server_set_cpu(&cpu);
        ASSERT_EQ(debug_server_bus_rings_start(), 1);
    }
    void TearDown() override {
        debug_state_reset_for_tests();
        bus_hooks_reset_for_tests();
    }
    // The write call carries no program counter, so the address has to be put into
    // g_debug_last_store_pc first; the hooks take the store's pc from there.
    void store(uint32_t addr, uint32_t v, uint32_t pc) {
        g_debug_last_store_pc = pc;
        psx_write_word(addr, v);
    }
};

TEST_F(BusHooks, FingerprintsOfStoresByHand) {
    const uint64_t B = 0x14650FB0739D0383ull;
    store(0x80001000, 0x11111111, 0x80010000);
    store(0xA0001004, 0x22222222, 0x80010004);
    store(0x1F800010, 0x33333333, 0x80010008);  // scratchpad
    store(0x1F000000, 0x44444444, 0x8001000C);  // expansion window: no fingerprint
    // RAM stores are hashed as physical address then value, so 0x80001000 and 0xA0001004 count as
    // 0x1000 and 0x1004. Their pcs go into a separate hash, whereas a scratchpad or I/O store
    // folds its full address, value and pc into one.
    EXPECT_EQ(g_fp_wr_hash, fnv(B, {0x1000, 0x11111111, 0x1004, 0x22222222}));
    EXPECT_EQ(g_fp_pc_hash, fnv(B, {0x80010000, 0x80010004}));
    EXPECT_EQ(g_fp_sp_hash, fnv(B, {0x1F800010, 0x33333333, 0x80010008}));
    EXPECT_EQ(g_fp_mmio_hash, B);
    EXPECT_EQ(g_fp_write_count, 2u);
    EXPECT_EQ(g_fp_sp_count, 1u);
    EXPECT_EQ(g_fp_mmio_count, 0u);
    store(0x1F801070, 0x0, 0x80010010);  // I_STAT
    EXPECT_EQ(g_fp_mmio_hash, fnv(B, {0x1F801070, 0, 0x80010010}));
    EXPECT_EQ(g_fp_mmio_count, 1u);
}

TEST_F(BusHooks, Gp1RingTakesOnlyGp1WritesWithItsOwnSequence) {
    debug_server_trace_mmio_write(0x1F801810, 0x01000000, 32);
    debug_server_trace_mmio_write(0x1F801814, 0x08000000, 32);
    debug_server_trace_mmio_write(0x1F801070, 0, 16);
    debug_server_trace_mmio_write(0x1F801814, 0x03000000, 32);
    // The four writes advance the common sequence to 4, while the two to 0x1F801814 get numbers 0
    // and 1 of their own: GP1 entry 1 is the same write as common entry 3.
    EXPECT_EQ(s_mmio_trace_seq, 4u);
    EXPECT_EQ(s_gp1_trace_seq, 2u);
    EXPECT_EQ(s_gp1_trace[0].seq, 0u);
    EXPECT_EQ(s_gp1_trace[0].val, 0x08000000u);
    EXPECT_EQ(s_gp1_trace[1].seq, 1u);
    EXPECT_EQ(s_mmio_trace[3].seq, 3u);
    EXPECT_EQ(s_mmio_trace[1].addr, 0x1F801814u);
}

TEST_F(BusHooks, ReadRangesMatchByOverlapInBytes) {
    // A read covers its width in bytes from its address. A 32-bit read at 0x1F8010F6 spans F6 to
    // F9, so it hits a range starting at F8 but just misses one starting at FA; the 16-bit read
    // ends at F7 and misses F8 as well.
    struct Case {
        uint32_t range_lo, addr;
        uint8_t width_bits;
        bool hit;
    } cases[] = {
        {0x1F8010F8, 0x1F8010F6, 32, true},
        {0x1F8010FA, 0x1F8010F6, 32, false},
        {0x1F8010F8, 0x1F8010F6, 16, false},
        {0x1F8010F8, 0x1F8010F7, 8, false},
        {0x1F8010F8, 0x1F8010FB, 8, true},
    };
    for (const Case& c : cases) {
        bus_hooks_reset_for_tests();
        s_mmio_rtrace_ranges[0][0] = c.range_lo;
        s_mmio_rtrace_ranges[0][1] = c.range_lo + 4;
        s_mmio_rtrace_range_count = 1;
        debug_server_trace_mmio_read(c.addr, 0, c.width_bits);
        EXPECT_EQ(s_mmio_rtrace_seq, c.hit ? 1u : 0u) << std::hex << c.addr << " range " << c.range_lo;
    }
}

TEST_F(BusHooks, InputOverrideCountsFramesOrPersists) {
    // Each query uses up one count: a length of 2 answers twice and then gives -1, while a length
    // of 0 stays in force.
    debug_server_set_input_override(0xFFBF, 2);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
    EXPECT_EQ(debug_server_get_input_override(), -1);
    debug_server_set_input_override(0xFFEF, 0);
    for (int i = 0; i < 5; i++) EXPECT_EQ(debug_server_get_input_override(), 0xFFEF);
    const InputRouteStep route[] = {{1, 0x1111}, {2, 0x2222}};
    // The route is laid over the persistent override without cancelling it. Its steps are a query
    // count and a pad word, so it gives 0x1111 once and 0x2222 twice, then 0xFFEF shows through
    // again.
    debug_server_set_input_route(route, 2);
    EXPECT_EQ(debug_server_get_input_override(), 0x1111);
    EXPECT_EQ(debug_server_get_input_override(), 0x2222);
    EXPECT_EQ(debug_server_get_input_override(), 0x2222);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFEF);  // the route ended
    uint8_t st[4];
    EXPECT_EQ(debug_server_get_axis_override(st), 0);
}

TEST_F(BusHooks, FmvQuietFrameOnlyAdvancesTheCounter) {
    debug_server_record_frame();
    EXPECT_EQ(debug_server_frame_count(), 1u);
    EXPECT_EQ(s_fp_total, 1u);
    // The fingerprint ring labels the frame with the counter after it advanced, the frame history
    // with the value before it: the same call gives 1 here and 0 in the history.
    EXPECT_EQ(s_fp_ring[0].frame, 1u);
    EXPECT_EQ(s_frame_history[0].frame_number, 0u);
    EXPECT_EQ(s_frame_history[0].verify_pass, -1);
    EXPECT_EQ(s_frame_history[0].pad_buttons, 0xFFFFu);  // nothing pressed
    sio_set_pad_state(0xBFFF);
    sio_write(0x1F80104A, 0x1003);
    debug_server_record_frame();
    EXPECT_EQ(s_frame_history[1].pad_buttons, 0xBFFFu);
    EXPECT_EQ(s_frame_history[1].sio_ctrl, sio_peek_ctrl());
    EXPECT_NE(s_frame_history[1].sio_ctrl, 0u);
    EXPECT_EQ(s_frame_history[1].sio_stat, sio_peek_stat());
    sio_set_pad_state(0xFFFF);
    debug_server_set_fmv_quiet(1);
    ASSERT_EQ(debug_server_fmv_quiet(), 1);
    // A marker in the slot the third frame would use. It must still be there after the quiet
    // frame, which shows that the history was not written although the counter moved on.
    s_frame_history[2].frame_number = 0xDEAD;
    store(0x80001000, 1, 0);
    debug_server_record_frame();
    EXPECT_EQ(debug_server_frame_count(), 3u);
    EXPECT_EQ(s_fp_total, 2u);
    EXPECT_EQ(s_frame_history[2].frame_number, 0xDEADu);
    EXPECT_EQ(g_fp_write_count, 0u);  // the store hook is quiet too
    debug_server_set_fmv_quiet(0);
    debug_server_record_frame();
    EXPECT_EQ(s_fp_total, 3u);
    // History slots follow the frame number, not the number of recorded frames: the fourth call
    // fills slot 3 and leaves the quiet frame's slot 2 as a gap.
    EXPECT_EQ(s_frame_history[3].frame_number, 3u);
}

TEST_F(BusHooks, DisplayRingKeepsTheShownPixels) {
    gpu_init();
    debug_server_record_frame();  // display off after reset: an entry without pixels
    EXPECT_EQ(s_disp_ring[0].frame, 0u);
    EXPECT_EQ(s_disp_ring[0].valid, 0);
    gpu_write_gp1(0x03000000);  // display on
    gpu_write_gp0(0x020000FF);  // fill 16 x 16 at (0, 0) with red
    gpu_write_gp0(0x00000000);
    gpu_write_gp0(0x00100010);
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    ASSERT_EQ(di.disabled, 0);
    debug_server_record_frame();
    const DispRingEntry& e = s_disp_ring[1];
    ASSERT_EQ(e.valid, 1);
    EXPECT_EQ(e.frame, 1u);
    EXPECT_EQ(e.w, di.width < 640 ? di.width : 640);
    EXPECT_EQ(e.h, di.height < 576 ? di.height : 576);
    EXPECT_EQ(e.px[0] & 0x7FFF, gpu_vram_peek((int)di.display_x, (int)di.display_y) & 0x7FFF);
    // Fill colour 0xFF is cut to five bits, 0xFF >> 3 = 0x1F. Word 16 is the first pixel right of
    // the 16-pixel fill and must still be black.
    EXPECT_EQ(e.vram[0] & 0x7FFF, 0x001Fu);
    EXPECT_EQ(e.vram[16] & 0x7FFF, 0u);
}

// Every entry holds the whole displayed area as the GPU shows it, pixels
// beyond VRAM's right and bottom edges as 0, and the whole VRAM: a display
// inside VRAM, one over its right edge and one over its bottom edge.
TEST_F(BusHooks, DisplayRingHoldsTheWholeDisplayAndVram) {
    gpu_init();
    gpu_write_gp1(0x03000000);  // display on
    uint16_t* vram = gpu_get_vram_ptr();
    const uint32_t bases[][2] = {{64, 16}, {900, 100}, {200, 400}};
    for (uint32_t k = 0; k < 3; k++) {
        // A scrambled pattern that k shifts by 77 words per round, so an entry still holding an
        // earlier round's pixels does not match.
        for (uint32_t i = 0; i < 1024 * 512; i++) vram[i] = uint16_t((i + k * 77) * 2654435761u >> 15);
        // x sits in the low ten bits and y starts at bit 10. From x = 900 just 124 columns are
        // left before VRAM's edge at 1024, and from y = 400 just 112 rows before 512, so a larger
        // display runs over.
        gpu_write_gp1(0x05000000u | bases[k][0] | bases[k][1] << 10);
        GpuDisplayInfo di{};
        gpu_get_display_info(&di);
        ASSERT_EQ(di.display_x, bases[k][0]);
        debug_server_record_frame();
        const DispRingEntry& e = s_disp_ring[k];
        ASSERT_EQ(e.valid, 1);
        ASSERT_GT(e.w, 0);
        ASSERT_GT(e.h, 0);
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < e.h; y++)
            for (uint32_t x = 0; x < e.w; x++)
                wrong += e.px[y * e.w + x] != gpu_vram_peek((int)(di.display_x + x), (int)(di.display_y + y));
        EXPECT_EQ(wrong, 0u) << "display at (" << di.display_x << ", " << di.display_y << ")";
        EXPECT_EQ(std::memcmp(e.vram, vram, 1024 * 512 * 2), 0) << "display at (" << di.display_x << ", "
                                                                << di.display_y << ")";
    }
}

TEST_F(BusHooks, SingleFrameRecordTakesOnlyItsFrame) {
    // Arms the record for frame 1. The counter starts at 0 and each debug_server_record_frame call
    // advances it, so just the accesses between the two calls belong to that frame; the first and
    // last stores fall in frames 0 and 2.
    s_rec_frame = 1;
    store(0x80001000, 5, 0x80010000);
    debug_server_record_frame();
    store(0x80001004, 6, 0x80010004);
    store(0x1F800000, 7, 0x80010008);
    debug_server_trace_mmio_read(0x1F801814, 0, 32);
    debug_server_record_frame();
    store(0x80001008, 8, 0);
    ASSERT_EQ(s_rec_count, 3u);
    const RecEntry* r = debug_server_rec_buf();
    EXPECT_EQ(r[0].kind, 0);
    EXPECT_EQ(r[0].addr, 0x1004u);
    EXPECT_EQ(r[0].pc, 0x80010004u);
    EXPECT_EQ(r[1].kind, 1);
    EXPECT_EQ(r[2].kind, 3);
}

// Guest stores run by the interpreter fill the store traces, and the
// exporters write them.
TEST_F(BusHooks, GuestStoresFillTheStoreTraces) {
    using namespace mips;
    debug_server_trace_ranges_default();
    constexpr uint32_t kCode = 0x80100000;
    const uint32_t code[] = {
        lui(t0, 0x8009), ori(t0, t0, 0x7420), addiu(t1, zero, 0x55),
        sw(t1, 0, t0),         // +0x0C: boot, transition, ranged
        sw(t1, 0, t0),         // +0x10: same value: no transition record
        sh(t1, 4, t0),         // +0x14
        lui(t2, 0x8000),
        sb(t1, 0x72F0, t2),    // +0x1C: a memory-card variable, ranged
        sw(t1, 0x100, t2),     // +0x20: all-stores only
        jr(ra), nop(),
    };
    std::memcpy(memory_get_ram_ptr() + (kCode & 0x1FFFFF), code, sizeof code);
    cpu.gpr[mips::a0] = 0x1234;
    // A return address of 0 marks the end: the final jr ra leaves pc at 0, which stops the
    // dispatch loop below.
    cpu.gpr[mips::ra] = 0;
    for (uint32_t pc = kCode;;) {
        ASSERT_TRUE(dirty_ram_dispatch(&cpu, pc, 0));
        if (cpu.pc == 0) break;
        pc = cpu.pc;
    }
    ASSERT_EQ(s_wtrace_all_seq, 5u);
    EXPECT_EQ(s_wtrace_all[4].addr, 0x100u);
    EXPECT_EQ(s_wtrace_all[4].pc, kCode + 0x20);
    EXPECT_EQ(s_wtrace_all[3].w, 1u);
    // Just the first store to 0x97420 and the halfword at 0x97424 count as transitions. The byte
    // at 0x72F0 changes memory too, but does not appear in this trace.
    ASSERT_EQ(s_wtrace_trans_seq, 2u);
    EXPECT_EQ(s_wtrace_trans[1].addr, 0x97424u);
    EXPECT_EQ(s_wtrace_trans[1].pc, kCode + 0x14);
    EXPECT_EQ(s_wtrace_boot_total, 3u);
    EXPECT_EQ(s_wtrace_boot_count, 3u);
    EXPECT_EQ(s_wtrace_boot[1].old_val, 0x55u);
    ASSERT_EQ(s_wtrace_seq, 4u);
    ASSERT_EQ(s_card_trace_seq, 1u);
    EXPECT_EQ(s_card_trace[0].phys, 0x72F0u);
    EXPECT_EQ(s_card_trace[0].pc, kCode + 0x1C);
    EXPECT_EQ(s_card_trace[0].width, 1u);

    // Runs an exporter into memory. The stream must be closed before buf and len are read, because
    // open_memstream sets them on flush or close, and the buffer then belongs to the caller, who
    // frees it.
    auto dump = [](void (*fn)(FILE*, uint32_t), uint32_t n) {
        char* buf = nullptr;
        size_t len = 0;
        FILE* f = open_memstream(&buf, &len);
        fn(f, n);
        std::fclose(f);
        std::string out(buf, len);
        std::free(buf);
        return out;
    };
    EXPECT_EQ(dump(debug_server_freeze_dump_wtrace_all_json, 1),
              "[{\"seq\":4,\"addr\":\"0x00000100\",\"new\":\"0x00000055\",\"pc\":\"0x80100020\",\"ra\":"
              "\"0x00000000\",\"frame\":0,\"w\":4}]");
    const std::string w = dump(debug_server_freeze_dump_wtrace_json, 1);
    EXPECT_EQ(w.rfind("[{\"seq\":3,\"addr\":\"0x000072F0\",\"old\":\"0x00000000\",\"new\":\"0x00000055\",", 0), 0u)
        << w;
    EXPECT_NE(w.find("\"pc\":\"0x8010001C\""), std::string::npos) << w;
    EXPECT_NE(w.find("\"a0\":\"0x00001234\""), std::string::npos) << w;
    EXPECT_NE(w.find("\"w\":1}]"), std::string::npos) << w;

    // From the freeze frame on, the ranged trace stops; the others go on.
    g_capture_freeze_frame = 1;
    debug_server_record_frame();
    psx_write_word(0x80097420, 7);
    EXPECT_EQ(s_wtrace_seq, 4u);
    EXPECT_EQ(s_wtrace_all_seq, 6u);
    EXPECT_EQ(s_wtrace_trans_seq, 3u);
}

TEST(BusHooksStatic, WtraceEntryTakesTheDmaChannelAndInitiator) {
    WriteTraceEntry e;
    g_debug_last_store_pc = 0x80010000;
    g_dma_exec_depth = 1;
    g_dma_cur_ch = 2;
    g_dma_initiator_pc = 0x80020000;
    // With a DMA in progress the entry takes its channel and the initiator's pc; an initiator pc
    // of 0 falls back to the last store's pc, and at depth 0 the channel becomes -1 even though
    // g_dma_cur_ch is still 2.
    wtrace_fill_entry(&e, 9, 0x1000, 1, 2, 4);
    EXPECT_EQ(e.dma_ch, 2);
    EXPECT_EQ(e.pc, 0x80020000u);
    g_dma_initiator_pc = 0;
    wtrace_fill_entry(&e, 9, 0x1000, 1, 2, 4);
    EXPECT_EQ(e.pc, 0x80010000u);
    g_dma_exec_depth = 0;
    wtrace_fill_entry(&e, 9, 0x1000, 1, 2, 4);
    EXPECT_EQ(e.dma_ch, -1);
    g_debug_last_store_pc = 0;
}

TEST(PsxtoolFingerprints, TwoRunsPrintTheSameLine) {
    const std::string cmd = std::string(PSXTOOL_PATH) + " interp --exe " + GPU_FRAMES_EXE + " --frames 4 --fingerprints";
    const ToolRun a = run_tool(cmd), b = run_tool(cmd);
    ASSERT_EQ(a.status, 0) << a.out;
    const size_t at = a.out.find("fp_wr=0x");
    ASSERT_NE(at, std::string::npos) << a.out;
    const std::string line = a.out.substr(at, a.out.find('\n', at) - at);
    EXPECT_NE(b.out.find(line), std::string::npos) << line << "\n" << b.out;
    EXPECT_NE(line.find(" writes="), std::string::npos);
    // Two runs that stored nothing would agree trivially, so a write count of 0 is refused.
    EXPECT_EQ(line.find(" writes=0 "), std::string::npos) << line;
}

}  // namespace
