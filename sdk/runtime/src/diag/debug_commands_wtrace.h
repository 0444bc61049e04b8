// Debug commands: watch slots, the store traces with their range tables,
// the focused-call trace, the device register traces and the capture freeze.
#ifndef BREVIAN_DEBUG_COMMANDS_WTRACE_H
#define BREVIAN_DEBUG_COMMANDS_WTRACE_H

#include <cstdint>

void handle_watch(int id, const char* json);
void handle_unwatch(int id, const char* json);
void handle_wtrace_add(int id, const char* json);
void handle_wtrace_del(int id, const char* json);
void handle_wtrace_disarm_all(int id, const char* json);
void handle_wtrace_reset(int id, const char* json);
void handle_wtrace_ranges(int id, const char* json);
void handle_wtrace_dump(int id, const char* json);
void handle_wtrace_stats(int id, const char* json);
void handle_wtrace_boot_dump(int id, const char* json);
void handle_wtrace_boot_summary(int id, const char* json);
void handle_wtrace_boot_stats(int id, const char* json);
void handle_wtrace_boot_reset(int id, const char* json);
void handle_wtrace_all_dump(int id, const char* json);
void handle_wtrace_all_stats(int id, const char* json);
void handle_wtrace_all_reset(int id, const char* json);
void handle_wtrace_trans_dump(int id, const char* json);
void handle_wtrace_trans_stats(int id, const char* json);
void handle_wtrace_trans_reset(int id, const char* json);
void handle_call_focus_dump(int id, const char* json);
void handle_call_focus_stats(int id, const char* json);
void handle_call_focus_reset(int id, const char* json);
void handle_wtrace_range(int id, const char* json);
void handle_mmio_dump(int id, const char* json);
void handle_mmio_clear(int id, const char* json);
void handle_capture_freeze(int id, const char* json);
void handle_rtrace_dump(int id, const char* json);
void handle_rtrace_clear(int id, const char* json);
void handle_rtrace_arm(int id, const char* json);
void handle_rtrace_ranges(int id, const char* json);
void handle_rtrace_stats(int id, const char* json);
void handle_gp1_dump(int id, const char* json);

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
