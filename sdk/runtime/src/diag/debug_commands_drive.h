// Handlers of the drive-and-capture commands: input injection, save states,
// turbo, the dirty break, the frame history and its snapshots, screenshots
// and the display ring (emulation thread, inside a command).
#ifndef BREVIAN_DEBUG_COMMANDS_DRIVE_H
#define BREVIAN_DEBUG_COMMANDS_DRIVE_H

#include <cstddef>
#include <cstdint>

// Input and pacing.
void handle_set_input(int id, const char* json);
void handle_press(int id, const char* json);
void handle_pad_status(int id, const char* json);
void handle_clear_input(int id, const char* json);
void handle_input_route_clear(int id, const char* json);
void handle_input_route_append(int id, const char* json);
void handle_input_route_start(int id, const char* json);
void handle_input_route_stop(int id, const char* json);
void handle_input_route_status(int id, const char* json);
void handle_turbo(int id, const char* json);
void handle_turbo_state(int id, const char* json);

// Save states and the removed stepping commands.
void handle_savestate(int id, const char* json);
void handle_savestate_status(int id, const char* json);
void handle_pause(int id, const char* json);
void handle_continue(int id, const char* json);
void handle_step(int id, const char* json);
void handle_run_to_frame(int id, const char* json);

// The interpreter's one-shot block break.
void handle_dirty_break_range(int id, const char* json);
void handle_dirty_break_clear(int id, const char* json);
void handle_dirty_break_state(int id, const char* json);

// Frame history and snapshots.
void handle_history(int id, const char* json);
void handle_get_frame(int id, const char* json);
void handle_frame_range(int id, const char* json);
void handle_frame_timeseries(int id, const char* json);
void handle_first_failure(int id, const char* json);
void handle_read_frame_ram(int id, const char* json);
void handle_set_snapshot(int id, const char* json);
void handle_get_snapshots(int id, const char* json);

// Screenshots, the display ring and raw VRAM.
void handle_screenshot(int id, const char* json);
void handle_screenshot_file(int id, const char* json);
void handle_screenshot_hires(int id, const char* json);
void handle_present_shot(int id, const char* json);
void handle_present_shot_seq(int id, const char* json);
void handle_present_offscreen_shot(int id, const char* json);
void handle_display_ring_get(int id, const char* json);
void handle_display_ring_aux(int id, const char* json);
void handle_display_ring_stats(int id, const char* json);
void handle_dump_buffer(int id, const char* json);
void handle_wide_full(int id, const char* json);
void handle_wide_shot(int id, const char* json);

// Writes w x h RGB rows as a PNG through a temporary file renamed over path:
// null on success, else the error text ("png encode failed", "cannot open
// file"); a failed write leaves nothing at path.
const char* debug_write_png(const char* path, const uint8_t* rgb, uint32_t w, uint32_t h);

#endif
