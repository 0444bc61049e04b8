// The watch slots the watch and store-trace commands keep.
#ifndef BREVIAN_DEBUG_COMMANDS_WTRACE_H
#define BREVIAN_DEBUG_COMMANDS_WTRACE_H

#include <cstdint>

// The watch slots (bookkeeping only: nothing compares memory against them).
struct Watchpoint {
    uint32_t addr;
    uint8_t prev_val;
    int active;
};
constexpr int kWatchSlots = 8;
extern Watchpoint s_watchpoints[kWatchSlots];
// Tests: every slot inactive.
void watchpoints_reset_for_tests();

#endif
