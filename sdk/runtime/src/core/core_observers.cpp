// The tables the layers above the core register into, and the words the hot
// paths test before they call through them.
#include "brevian/core/core_mod_observers.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/psx_overlay_services.h"

#include <cstdio>

CoreDiagObservers g_core_diag;
CoreSessionObservers g_core_session;
CoreTextObservers g_core_text;
CoreInterpObservers g_core_interp;
CoreModObservers g_core_mods;
CoreOverlayServices g_core_overlay;

int g_ls_mode;
int g_ls_suppress_record;
int g_ls_window_on;
int s_lsf_active;
int g_lsf_window_on;
int g_ds_recording;
int s_cyc_watch_armed;
int s_pc_probe_armed;
int g_dirty_ram_flow_log_on;
void (*g_overlay_flush_pending_cycles)(void);

extern "C" int core_netplay_diag_snapshot(char* arch_out, size_t arch_cap, int* max_players_out,
                                          int* player_count_out) {
    if (g_core_session.netplay_diag_snapshot)
        return g_core_session.netplay_diag_snapshot(arch_out, arch_cap, max_players_out, player_count_out);
    if (arch_out && arch_cap) std::snprintf(arch_out, arch_cap, "off");
    if (max_players_out) *max_players_out = 0;
    if (player_count_out) *player_count_out = 0;
    return 0;
}
