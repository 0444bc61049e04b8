// ws_dbg_stretch: selects backdrop draws by packet source range and CLUT for
// the backdrop stretch and reads the last presented frame's match counters.
#include "debug_commands.h"

#include <cstdint>

#include "debug_text.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/widescreen/psx_widescreen.h"

extern "C" int g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_mode, g_bdg_applied;

void handle_ws_dbg_stretch(int id, const char* json) {
    const int mode = json_get_int(json, "mode", -1), pct = json_get_int(json, "pct", -1);
    bool has_lo = false, has_hi = false, has_clut = false;
    const uint32_t lo = diag::get_hex(json, "lo", &has_lo), hi = diag::get_hex(json, "hi", &has_hi);
    const uint32_t clut = diag::get_hex(json, "clut", &has_clut);
    if (mode >= 0) {
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    // A new selection (any of its fields) starts its counters from zero.
    if (mode >= 0 || has_lo || has_hi || has_clut)
        psx_ws_dbg_select(mode >= 0 ? mode : g_dbg_mode, has_lo ? lo : g_dbg_lo, has_hi ? hi : g_dbg_hi,
                          has_clut ? (uint16_t)clut : g_dbg_clut);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                          "\"clut\":\"%04x\",\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
                          id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi,
                          (unsigned)g_dbg_clut, g_dbg_match_n, g_dbg_match_tagged, g_bdg_applied);
}
