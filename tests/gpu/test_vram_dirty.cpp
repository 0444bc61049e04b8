// VRAM dirty rows: tracking off answers "all dirty"; marking wraps at 512.
#include <gtest/gtest.h>

#include <cstdlib>

#include "brevian/gpu/gpu.h"

namespace {

// Checks the dirty-row bitmap, eight 64-bit words with one bit for each of the 512 VRAM rows,
// against the row count and the any-dirty answer. Tracking is state shared by the whole process,
// so the first two tests set it before they mark anything. The last test runs its cases in child
// processes, because the switch it checks is cached.
bool row_set(uint32_t y) { return (gpu_vram_dirty_mask()[(y >> 6) & 7] >> (y & 63)) & 1; }

TEST(VramDirty, TrackingOffReportsEverythingDirty) {
    gpu_vram_dirty_set_tracking(0);
    EXPECT_EQ(gpu_vram_dirty_tracking(), 0);
    gpu_vram_dirty_mark_rect(0, 3, 4, 4);
    gpu_vram_dirty_mark_row(7);
    gpu_vram_dirty_mark_all();
    // The marks leave the mask at zero while tracking is off, so only the two queries below report
    // the rows as dirty, not the raw mask.
    for (int w = 0; w < 8; w++) EXPECT_EQ(gpu_vram_dirty_mask()[w], 0u);
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
}

TEST(VramDirty, BaselineAndWrappingRows) {
    gpu_vram_dirty_set_tracking(1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);  // no baseline yet
    // Clearing sets the baseline; from here on the count covers just the rows marked since.
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0u);
    EXPECT_EQ(gpu_vram_dirty_any(), 0);

    // Rows 510 to 513 wrap to 510, 511, 0 and 1. Rows 2 and 509 border that range on either side
    // and must stay clear.
    gpu_vram_dirty_mark_rect(0, 510, 4, 4);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4u);
    for (uint32_t y : {510u, 511u, 0u, 1u}) EXPECT_TRUE(row_set(y)) << y;
    EXPECT_FALSE(row_set(2));
    EXPECT_FALSE(row_set(509));

    // Empty rectangles mark nothing.
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_rect(0, 10, 0, 4);
    gpu_vram_dirty_mark_rect(0, 10, 4, 0);
    gpu_vram_dirty_mark_rows(10, 0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0u);
    gpu_vram_dirty_mark_rows(600, 2);  // 600 AND 511 = 88
    // Row 88 is bit 24 of word 1: 88 >> 6 = 1 and 88 & 63 = 24.
    EXPECT_TRUE(row_set(88));
    EXPECT_TRUE(row_set(89));
    EXPECT_EQ(gpu_vram_dirty_row_count(), 2u);

    // A full-height rectangle marks everything and drops the baseline.
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_rect(0, 0, 1, 512);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    for (int w = 0; w < 8; w++) EXPECT_EQ(gpu_vram_dirty_mask()[w], ~0ull);

    gpu_vram_dirty_set_tracking(0);
}

// The variable is flipped between two reads, and the exit code holds both answers: a cached one
// gives 11 or 0, a fresh read would give 10 or 1.
TEST(VramDirty, VerifySwitchReadsItsVariableOnce) {
    struct Case {
        const char* value;  // null: unset
        int on;
    } cases[] = {{nullptr, 0}, {"0", 0}, {"00", 0}, {"", 0}, {"1", 1}, {"yes", 1}};
    for (const Case& c : cases) {
        // A fresh child per case, so the cached answer starts unread.
        EXPECT_EXIT(
            {
                if (c.value)
                    setenv("PSX_NET_VRAM_DIRTY_VERIFY", c.value, 1);
                else
                    unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
                int first = gpu_vram_dirty_verify_enabled();
                setenv("PSX_NET_VRAM_DIRTY_VERIFY", first ? "0" : "1", 1);
                std::exit(first * 10 + gpu_vram_dirty_verify_enabled());
            },
            testing::ExitedWithCode(c.on * 11), "")
            << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
