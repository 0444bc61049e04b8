#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_bios_backend.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_memory.h"

namespace {

// A small kernel: the ROM holds 0x200 bytes at offset 0x1E4D4 that the boot
// code copies to RAM 0x500. Three keys: 0x500 and 0x540 share the body
// [0x500, 0x580), 0x600 has the body [0x580, 0x700).
constexpr uint32_t kRomOff = 0x1E4D4, kWinLo = 0x500, kWinHi = 0x700;
const PsxKernelBody kBodies[] = {{0x500, 0x500, 0x580}, {0x540, 0x500, 0x580}, {0x600, 0x580, 0x700}};
PsxBiosImageInfo g_image = {kWinLo, kWinHi, kRomOff, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "TEST", 1};
const PsxBiosBackend g_backend = {&g_image, nullptr, nullptr, kBodies, 3};

class Coherence : public ::testing::Test {
protected:
    std::vector<uint8_t> rom = std::vector<uint8_t>(PSX_BIOS_SIZE);
    void SetUp() override {
        for (uint32_t i = 0; i < kWinHi - kWinLo; i++) rom[kRomOff + i] = (uint8_t)(i * 7 + 3);
        memory_set_sr_ptr(nullptr);
        memory_init_with_image(rom.data(), rom.size());
        g_image = {kWinLo, kWinHi, kRomOff, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "TEST", 1};
        ASSERT_TRUE(psx_bios_activate(&g_backend));
        g_overlay_region_floor = 0x98000;
        g_text_image_lo = 0x10000;
        // The boot copy of the kernel, as the BIOS does it.
        std::memcpy(memory_get_ram_ptr() + kWinLo, rom.data() + kRomOff, kWinHi - kWinLo);
    }
    static bool page_dirty(uint32_t page) { return (dirty_ram_get_bitmap_word(page >> 5) >> (page & 31)) & 1; }
    static uint64_t stat(int i) {
        uint64_t s[6];
        psx_kernel_bless_stats(s);
        return s[i];
    }
};

TEST_F(Coherence, DirtyTestByRegion) {
    g_text_image_lo = 0x12000;
    g_overlay_region_floor = 0x98000;
    dirty_ram_mark_executable_range(0x40000, 1);
    struct Case {
        uint32_t phys;
        int dirty;
    } cases[] = {
        {0x0500, 0},     {0x10000, 1},  {0x11FFC, 1},    // below the text start counts as dirty
        {0x12000, 0},    {0x3FFFC, 0},  {0x40000, 1},    // the marked page
        {0x40FFF, 1},    {0x41000, 0},  {0x97FFC, 0},
        {0x98000, 1},    {0x1FFFFC, 1},                  // from the floor up
        {0x200000, 0},   {0x80098000, 1},                // past RAM; KSEG0 form masked to physical
    };
    for (const Case& c : cases) EXPECT_EQ(dirty_ram_is_dirty(c.phys), c.dirty) << std::hex << c.phys;
}

TEST_F(Coherence, LowStoresMarkPagesAndGenerationMovesOnlyOnNewBits) {
    const uint32_t g0 = g_dirty_ram_code_gen;
    psx_write_word(0x80002000, 1);
    EXPECT_TRUE(page_dirty(2));
    EXPECT_EQ(g_dirty_ram_code_gen, g0 + 1);
    psx_write_byte(0x80002FFF, 1);  // same page, bit already set
    psx_write_half(0xA0002100, 1);
    EXPECT_EQ(g_dirty_ram_code_gen, g0 + 1);
    psx_write_word(0x80010000, 1);  // above 64 KiB: stores alone never mark
    EXPECT_FALSE(page_dirty(0x10));
    EXPECT_EQ(g_dirty_ram_code_gen, g0 + 1);
    dirty_ram_mark_executable_range(0x2000, 4);  // marking always advances
    EXPECT_EQ(g_dirty_ram_code_gen, g0 + 2);
}

TEST_F(Coherence, RangePagesAndOutOfRangeArguments) {
    struct Case {
        uint32_t phys, len;
        uint32_t first, last;  // pages expected marked; first > last: none
    } cases[] = {
        {0x10FFF, 2, 0x10, 0x11},        {0x20000, 0x1000, 0x20, 0x20}, {0x1FF000, 0xFFFFFFFF, 0x1FF, 0x1FF},
        {0x1FFFF0, 0x100, 0x1FF, 0x1FF}, {0x30000, 0, 1, 0},            {0x200000, 0x100, 1, 0},
    };
    for (const Case& c : cases) {
        dirty_ram_reset_for_boot();
        const uint32_t g0 = g_dirty_ram_code_gen;
        dirty_ram_mark_executable_range(c.phys, c.len);
        for (uint32_t p = 0; p < 512; p++) {
            const bool want = c.first <= c.last && p >= c.first && p <= c.last;
            EXPECT_EQ(page_dirty(p), want) << std::hex << c.phys << "+" << c.len << " page " << p;
        }
        EXPECT_EQ(g_dirty_ram_code_gen, g0 + (c.first <= c.last ? 1u : 0u)) << std::hex << c.phys;
    }
    // A range ending past 2^32 runs to the last page.
    dirty_ram_reset_for_boot();
    overlay_watch_set_range(0x1FE000, 0xFFFFFFFF);
    psx_write_word(0x801FF000, 5);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x1FE000, 0x2000), 1u);
}

TEST_F(Coherence, KernelBodiesBlessAndInvalidate) {
    const uint64_t verifies0 = kbless_verifies, mismatches0 = kbless_mismatches;
    // Outside the window, or no key: never native.
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x4FC), 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x504), 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x700), 0);
    for (uint32_t key : {0x500u, 0x540u, 0x600u}) EXPECT_EQ(psx_kernel_bless_dispatchable(key), 1) << std::hex << key;
    EXPECT_EQ(stat(1), 3u);
    EXPECT_EQ(stat(4), verifies0 + 3u);  // each verified once
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 1);
    EXPECT_EQ(stat(4), verifies0 + 3u);  // answered from the state

    // A store of the same bytes into the second body drops only its
    // verification, and it verifies again as equal.
    const uint32_t inv0 = (uint32_t)stat(5);
    uint32_t same = 0;
    std::memcpy(&same, memory_get_ram_ptr() + 0x600, 4);
    psx_write_word(0x80000600, same);
    EXPECT_EQ(stat(5), inv0 + 1u);
    EXPECT_EQ(stat(1), 2u);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 1);

    // Overwriting the first body with other bytes: both of its keys stop
    // being native (and stay so), the other body is untouched.
    psx_write_word(0x80000510, 0xDEADBEEF);
    EXPECT_EQ(stat(5), inv0 + 3u);  // keys 0x500 and 0x540
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 1);
    EXPECT_EQ(stat(2), 2u);
    EXPECT_EQ(kbless_mismatches, mismatches0 + 2u);

    // A mark touching the window drops every verification.
    dirty_ram_mark_executable_range(0x6FC, 0x100);
    EXPECT_EQ(stat(1) + stat(2), 0u);
}

TEST_F(Coherence, KernelBlessSwitchesAndBadWindow) {
    g_image.kbless_ram_hi = g_image.kbless_ram_lo;  // empty window: off
    ASSERT_TRUE(psx_bios_activate(&g_backend));
    psx_kernel_bless_reset_for_boot();
    const uint64_t verifies0 = kbless_verifies;
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
    EXPECT_EQ(stat(4), verifies0);

    g_image = {kWinLo, kWinHi, PSX_BIOS_SIZE - 0x100, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "TEST", 1};
    ASSERT_TRUE(psx_bios_activate(&g_backend));
    psx_kernel_bless_reset_for_boot();
    EXPECT_EXIT(psx_kernel_bless_dispatchable(0x500), ::testing::ExitedWithCode(1),
                "FATAL: psx_bios_image kbless window \\[0x7FF00,\\+0x200\\) exceeds the 524288-byte ROM");
}

TEST_F(Coherence, TextReferenceIsACopyAndTracksModifications) {
    std::vector<uint8_t> exe(0x3000);
    for (size_t i = 0; i < exe.size(); i++) exe[i] = (uint8_t)(i ^ 0x5A);
    std::memcpy(memory_get_ram_ptr() + 0x10000, exe.data(), exe.size());
    dirty_ram_register_text_image(0x10000, exe.data(), (uint32_t)exe.size());
    ASSERT_TRUE(dirty_ram_text_image_registered());
    // The caller's buffer is gone after registration; the guard keeps its own.
    std::fill(exe.begin(), exe.end(), 0xEE);
    exe.clear();
    exe.shrink_to_fit();
    EXPECT_EQ(dirty_ram_text_native_ok(0x10000), 1);

    uint32_t w;
    std::memcpy(&w, memory_get_ram_ptr() + 0x11010, 4);
    psx_write_word(0x80011010, w);  // the value the reference holds
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 0u);
    psx_write_byte(0x80012FFF, 0x00);  // differs from 0xFF ^ 0x5A
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 0x12);

    // Page 0x12 is modified: an entry whose next 256 bytes are unchanged is
    // still fine; one whose range holds the change is refused and the page
    // marked diverged, after which every entry on it is refused.
    EXPECT_EQ(dirty_ram_text_native_ok(0x12000), 1);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
    EXPECT_EQ(dirty_ram_text_native_ok(0x12FF0), 0);  // 16 bytes to the text end, the last changed
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(0), 1u << 0x12);
    EXPECT_EQ(dirty_ram_text_native_ok(0x12000), 0);
    EXPECT_EQ(dirty_ram_text_native_blocked(), 2u);

    // Blessing the new bytes makes the page enterable again.
    const uint8_t zero = 0;
    dirty_ram_text_bless(0x12FFF, &zero, 1);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(0), 0u);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 0x12);  // modified stays
    EXPECT_EQ(dirty_ram_text_native_ok(0x12FF0), 1);

    // Outside the text: the negation of the dirty test.
    EXPECT_EQ(dirty_ram_text_native_ok(0x9A000), 0);
    EXPECT_EQ(dirty_ram_text_native_ok(0x20000), 1);
}

TEST_F(Coherence, TextRangeChecks) {
    std::vector<uint8_t> exe(0x2000, 0x11);
    std::memcpy(memory_get_ram_ptr() + 0x20000, exe.data(), exe.size());
    dirty_ram_register_text_image(0x20000, exe.data(), (uint32_t)exe.size());
    psx_write_byte(0x80020804, 0x22);  // page 0x20 modified

    const uint32_t clean[] = {0x80021000, 0x100};
    const uint32_t hit[] = {0x80020000, 0x40, 0x80020800, 0x10};
    const uint32_t over_end[] = {0x80021F00, 0x101};
    struct Case {
        const uint32_t* pairs;
        uint32_t count;
        int ok;
        uint64_t blocked;
    } cases[] = {
        {clean, 1, 1, 0}, {hit, 1, 1, 0}, {hit, 2, 0, 1}, {over_end, 1, 0, 2}, {nullptr, 1, 0, 2}, {clean, 0, 0, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dirty_ram_text_native_ok_ranges(c.pairs, c.count), c.ok);
        EXPECT_EQ(dirty_ram_text_native_blocked(), c.blocked);
    }
    uint64_t n = 0;
    uint32_t last[5];
    dirty_ram_text_exact_mismatch_stats(&n, last);
    EXPECT_EQ(n, 1u);
    const uint32_t want[5] = {0x20800, 0x10, 0x20804, 0x22, 0x11};
    for (int i = 0; i < 5; i++) EXPECT_EQ(last[i], want[i]) << i;
}

TEST_F(Coherence, SnapshotWordsAndRestore) {
    dirty_ram_mark_executable_range(0x100000, 0x100000);  // words 8-15
    const uint32_t words[2] = {0x3, 0x80000000};
    uint32_t g0 = g_dirty_ram_code_gen;
    dirty_ram_set_bitmap_words(words, 2);
    EXPECT_EQ(dirty_ram_get_bitmap_word(0), 0x3u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(1), 0x80000000u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(8), 0xFFFFFFFFu);  // untouched
    EXPECT_EQ(dirty_ram_get_bitmap_word(16), 0u);
    EXPECT_EQ(g_dirty_ram_code_gen, g0 + 1);
    dirty_ram_set_bitmap_words(words, 0);
    EXPECT_EQ(dirty_ram_get_bitmap_word(0), 0x3u);
    EXPECT_EQ(g_dirty_ram_code_gen, g0 + 2);

    // Generations move only for watched pages, and for all pages at a restore.
    overlay_watch_set_range(0xA0000, 0x1000);
    psx_write_word(0x800A0010, 1);
    psx_write_half(0x800A0FFE, 1);
    psx_write_word(0x800B0000, 1);  // unwatched
    EXPECT_EQ(overlay_watch_pagegen_sum(0xA0000, 0x1000), 2u);
    EXPECT_EQ(overlay_watch_pagegen_sum(0xB0000, 4), 0u);
    overlay_watch_clear_range(0xA0000, 1);
    psx_write_word(0x800A0010, 2);
    EXPECT_EQ(overlay_watch_pagegen_sum(0xA0000, 0x1000), 2u);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(overlay_watch_pagegen_sum(0xA0000, 0x2000), 2u + 2u);
    EXPECT_EQ(stat(1), 0u);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x200000, 4), 0u);
}

// The code generation of a watched page moves only for writes that cover a
// word of the code marked on it (stores, DMA marks), and at a restore; the
// page's write generation moves for every write into the page.
TEST_F(Coherence, CodeGenerationsMoveOnlyForWritesOverCode) {
    overlay_watch_set_code_range(0xC0100, 0x0A);  // words 0xC0100..0xC0108
    overlay_watch_set_range(0xC1000, 0x1000);     // the next page: watched, no code
    struct Case {
        const char* what;
        void (*write)();
        uint32_t page_gen, code_gen;  // how far each moves on page 0xC0
    };
    const Case cases[] = {
        {"word store into code", [] { psx_write_word(0x800C0104u, 1); }, 1, 1},
        {"byte store into the last code word", [] { psx_write_byte(0x800C010Bu, 1); }, 1, 1},
        {"word store after the code", [] { psx_write_word(0x800C010Cu, 1); }, 1, 0},
        {"half store before the code", [] { psx_write_half(0x800C00FEu, 1); }, 1, 0},
        {"store on the next page", [] { psx_write_word(0x800C1000u, 1); }, 0, 0},
        {"DMA word over code", [] { dirty_ram_mark_executable_range(0xC0108u, 4); }, 1, 1},
        {"DMA word beside code", [] { dirty_ram_mark_executable_range(0xC0800u, 4); }, 1, 0},
        {"DMA block across both pages", [] { dirty_ram_mark_executable_range(0xC0000u, 0x2000); }, 1, 1},
        {"restore", [] { overlay_watch_invalidate_after_ram_restore(); }, 1, 1},
    };
    for (const Case& c : cases) {
        const uint32_t p0 = overlay_watch_pagegen_sum(0xC0000, 0x1000), c0 = overlay_watch_codegen_sum(0xC0100, 4);
        c.write();
        EXPECT_EQ(overlay_watch_pagegen_sum(0xC0000, 0x1000) - p0, c.page_gen) << c.what;
        EXPECT_EQ(overlay_watch_codegen_sum(0xC0100, 4) - c0, c.code_gen) << c.what;
    }
    EXPECT_EQ(overlay_watch_codegen_sum(0xC1000, 0x1000), 1u) << "only the restore";
    EXPECT_EQ(overlay_watch_codegen_sum(0x200000, 4), 0u);
    dirty_ram_reset_all();
    EXPECT_EQ(overlay_watch_codegen_sum(0xC0000, 0x2000), 0u);
    psx_write_word(0x800C0104u, 1);
    EXPECT_EQ(overlay_watch_codegen_sum(0xC0000, 0x1000), 0u) << "a reset forgets the code marks";
}

TEST_F(Coherence, StoresClearTheInterpreterMapsOfTheirPage) {
    g_dirty_ram_exec_pc_bitmap[0xA0000 >> 7] = 0xF;
    g_dirty_ram_exec_pc_bitmap[(0xA1000 >> 7)] = 0x1;  // next page
    g_dirty_ram_dispatch_pc_bitmap[(0xA0FFC >> 7)] = 0x80000000u;
    g_dirty_ram_exec_page_bitmap[0] = 0;
    g_dirty_ram_exec_page_bitmap[0xA0 >> 5] = (1u << (0xA0 & 31)) | (1u << (0xA1 & 31));
    psx_write_byte(0x800A0123, 9);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0xA0000 >> 7], 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[0xA0FFC >> 7], 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0xA1000 >> 7], 1u);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0xA0 >> 5], 1u << (0xA1 & 31));
}

TEST_F(Coherence, GameStartClearsTheStaticTextPages) {
    g_text_image_lo = 0x18000;
    g_overlay_region_floor = 0x30000;
    dirty_ram_mark_executable_range(0x10000, 0x30000);  // pages 0x10-0x3F
    const uint32_t g0 = g_dirty_ram_code_gen;
    dirty_ram_clear_image_baseline();
    EXPECT_TRUE(page_dirty(0x17));
    EXPECT_FALSE(page_dirty(0x18));
    EXPECT_FALSE(page_dirty(0x2F));
    EXPECT_TRUE(page_dirty(0x30));
    EXPECT_EQ(g_dirty_ram_code_gen, g0);
}

}  // namespace
