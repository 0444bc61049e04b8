// Debug commands: profiling, pass-through switches and the statistics of
// other components.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_commands.h"
#include "psx_debug_server.h"
#include "psx_debug_state.h"
#include "psx_event_log.h"

void handle_ping(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%llu}",
                          id, (unsigned long long)s_frame_count, (unsigned long long)s_unknown_seq,
                          (unsigned long long)s_unknown_unique_count);
}

void handle_frame(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, (unsigned long long)s_frame_count);
}
