/*
 * Checks environment switches, the fatal exit and the user warning by what can be seen from
 * outside: returned values, exit status with its message, and calls to a counting message box
 * hook. Environment lookups are remembered for the whole process, so a test needs an unused name
 * or a cache reset before a changed value shows.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "brevian/common/psx_common.h"

TEST(EnvSwitch, OnWhenSetNonEmptyAndNotZero) {
    struct Case {
        const char* value;  // null = unset
        int on;
    } cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"1", 1}, {"yes", 1}, {"00", 1}, {"false", 1}};
    int i = 0;
    for (const Case& c : cases) {
        // A new name for each row, PSX_TEST_SWITCH_0 onwards, keeps one row's cached answer from
        // reaching the next.
        std::string name = "PSX_TEST_SWITCH_" + std::to_string(i++);
        if (c.value) setenv(name.c_str(), c.value, 1);
        else unsetenv(name.c_str());
        EXPECT_EQ(psx_env_flag(name.c_str()), c.on) << "value '" << (c.value ? c.value : "(unset)") << "'";
    }
}

TEST(EnvSwitch, ReadOnceAndCached) {
    setenv("PSX_TEST_CACHED", "1", 1);
    EXPECT_EQ(psx_env_flag("PSX_TEST_CACHED"), 1);
    setenv("PSX_TEST_CACHED", "0", 1);
    EXPECT_EQ(psx_env_flag("PSX_TEST_CACHED"), 1);
    // The text lookup still gives "1" although only the flag was read before the change, so both
    // lookups share one cached value.
    EXPECT_STREQ(psx_env_text("PSX_TEST_CACHED"), "1");
    psx_env_reset_cache_for_tests();
    EXPECT_EQ(psx_env_flag("PSX_TEST_CACHED"), 0);
}

TEST(FatalHalt, PrintsTheReasonAndExitsWithOne) {
    EXPECT_EXIT(psx_fatal_halt("GPU GP0 unknown command 0xF0 (word 0xF0000000)"), testing::ExitedWithCode(1),
                "FATAL: GPU GP0 unknown command 0xF0 \\(word 0xF0000000\\)");
}

static int s_boxes;
static void count_box(const char*, const char*) { s_boxes++; }

TEST(UserWarning, MessageBoxSuppressedWhenHeadless) {
    psx_set_message_box(count_box);
    psx_set_headless(1);
    psx_user_warning("BIOS", "no BIOS selected");
    EXPECT_EQ(s_boxes, 0);
    psx_set_headless(0);
    psx_user_warning("BIOS", "no BIOS selected");
    EXPECT_EQ(s_boxes, 1);
    psx_set_message_box(nullptr);
}
