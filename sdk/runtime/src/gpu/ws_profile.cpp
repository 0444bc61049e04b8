// Title profile -> widescreen engine settings.
#include "psx_widescreen_profile.h"

#include "psx_gte.h"
#include "psx_widescreen.h"

// Turns a title's configuration and the chosen aspect ratio into engine settings. ws_profile_mode
// picks the mode, and ws_apply_game_config passes it on with the title's options and returns it.
// The options are sent even when the mode is 0.
int ws_profile_mode(int aspect_num, int aspect_den, bool native_wide) {
    // Cross-multiplying avoids division and catches unreduced ratios: 8:6 gives 24 == 24 and stays
    // off, while 16:9 gives 48 against 36.
    if (aspect_num <= 0 || aspect_den <= 0 || aspect_num * 3 == aspect_den * 4) return 0;
    return native_wide ? 2 : 1;
}

int ws_apply_game_config(const BrevianV4::GameConfig& gc, int aspect_num, int aspect_den) {
    const int mode = ws_profile_mode(aspect_num, aspect_den, gc.ws_native_wide);
    gpu_ws_set_full_2d(gc.ws_full_2d);
    gpu_ws_set_auto_ui_squash(gc.ws_auto_ui_squash);
    gpu_ws_set_clear_reveal(gc.ws_clear_reveal);
    gpu_ws_set_gte_game_mode(gc.ws_gte_game_mode);
    gpu_ws_set_gameplay_state_gate(gc.ws_gameplay_state_addr, gc.ws_gameplay_state_values.data(),
                                   (int)gc.ws_gameplay_state_values.size());
    gpu_ws_set_nw_phase_backdrop(gc.ws_nw_phase_backdrop);
    gpu_ws_set_nw_textured_edges(gc.ws_nw_textured_edges, gc.ws_nw_textured_edge_scale);
    gpu_ws_set_nw_hud_corners(gc.ws_nw_hud_corners);
    gpu_ws_set_nw_left_hud_packet_range(gc.ws_nw_left_hud_packet_lo, gc.ws_nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(gc.ws_nw_backdrop);
    gpu_ws_set_nw_flat_backdrop(gc.ws_nw_flat_backdrop);
    // The GTE narrows projected x only in the X-squash mode.
    if (mode == 1) gte_set_display_aspect(aspect_num, aspect_den);
    else gte_set_display_aspect(0, 0);
    // Receives the real aspect in every mode, unlike the GTE call above, which gets 0, 0 unless
    // the mode is 1.
    gpu_ws_configure(aspect_num, aspect_den, gc.ws_sprite_anchor_addr, gc.ws_hud_sprt_squash, mode);
    gpu_ws_set_precise_nclip(gc.ws_precise_nclip);
    return mode;
}
