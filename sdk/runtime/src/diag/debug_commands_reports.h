// Debug command handlers: the parity and device traces, the xprobe recorder
// and the reports other parts register (game options, Vulkan frame costs,
// text translation, host stack profile).
#ifndef BREVIAN_DEBUG_COMMANDS_REPORTS_H
#define BREVIAN_DEBUG_COMMANDS_REPORTS_H

void handle_parity_dump(int id, const char* json);
void handle_devtrace_dump(int id, const char* json);
void handle_xprobe(int id, const char* json);
void handle_xprobe_arm(int id, const char* json);
void handle_stack_profile(int id, const char* json);
void handle_game_options(int id, const char* json);
void handle_vk_perf(int id, const char* json);
void handle_xlate(int id, const char* json);

#endif
