// Handlers of the debug command table (emulation thread, inside a command).
#ifndef BREVIAN_DEBUG_COMMANDS_H
#define BREVIAN_DEBUG_COMMANDS_H

void handle_not_implemented(int id, const char* json);

// Liveness and control.
void handle_ping(int id, const char* json);
void handle_frame(int id, const char* json);
void handle_quit(int id, const char* json);

#endif
