// Title profile -> widescreen engine settings.
#include "brevian/widescreen/psx_widescreen_profile.h"

#include <vector>

#include "brevian/gte/psx_gte.h"
#include "brevian/widescreen/psx_widescreen.h"
#include "brevian/widescreen/psx_ws_hooks.h"

namespace {

// Hands a profile's address/expected-word site list to the engine.
template <class Sites>
void set_checked_sites(const Sites& sites, void (*set)(const uint32_t* addresses, const uint32_t* expected, int n)) {
    // Splits the list into two parallel arrays, because the engine's setters take plain pointers
    // and a count: index i of both arrays describes one site. An empty list still reaches the
    // setter, with a count of 0.
    std::vector<uint32_t> a, e;
    for (const auto& s : sites) {
        a.push_back(s.address);
        e.push_back(s.expected);
    }
    set(a.data(), e.data(), (int)a.size());
}

}  // namespace

// Returns 0 for off, 1 for the X-squash and 2 for native wide. The ratio is compared with 4:3 by
// cross multiplication, so no rounding enters: 16:9 gives 48 against 36 and gets a mode, while 8:6
// gives 24 against 24 and stays off. A zero or negative term also means off.
int ws_profile_mode(int aspect_num, int aspect_den, bool native_wide) {
    if (aspect_num <= 0 || aspect_den <= 0 || aspect_num * 3 == aspect_den * 4) return 0;
    return native_wide ? 2 : 1;
}

// Passes each list on even when it is empty, so a profile without such sites hands the engine a
// count of 0. Nothing here looks at the aspect or the mode.
void ws_apply_cull_sites(const BrevianV4::GameConfig& gc) {
    gpu_ws_set_cull_guard_pixels(gc.ws_cull_guard_pixels);
    gpu_ws_set_activation_guard_pixels(gc.ws_cull_activation_guard_pixels);
    // Three lists travel in one call, and each pointer must be followed by the size of its own
    // list.
    gpu_ws_set_explicit_cull_sites(gc.ws_cull_bias_sites.data(), (int)gc.ws_cull_bias_sites.size(),
                                   gc.ws_cull_slti_sites.data(), (int)gc.ws_cull_slti_sites.size(),
                                   gc.ws_cull_range_sites.data(), (int)gc.ws_cull_range_sites.size());
    gpu_ws_set_slti_lower_cull_sites(gc.ws_cull_slti_lower_sites.data(), (int)gc.ws_cull_slti_lower_sites.size());
    gpu_ws_set_negsub_cull_sites(gc.ws_cull_negsub_sites.data(), (int)gc.ws_cull_negsub_sites.size());
    gpu_ws_set_vxrange_cull_sites(gc.ws_cull_vxrange_sites.data(), (int)gc.ws_cull_vxrange_sites.size());
    gpu_ws_set_depth_cull_sites(gc.ws_cull_depth_sites.data(), (int)gc.ws_cull_depth_sites.size());
    gpu_ws_set_plane_nx_sites(gc.ws_cull_plane_nx_sites.data(), (int)gc.ws_cull_plane_nx_sites.size());
    gpu_ws_set_xclip_load_sites(gc.ws_cull_xclip_load_sites.data(), (int)gc.ws_cull_xclip_load_sites.size());
    {
        // These sites carry a third word, the result, so set_checked_sites does not fit. The three
        // vectors grow together, which keeps index i the same site in each.
        std::vector<uint32_t> a, e, r;
        for (const auto& s : gc.ws_cull_keep_sites) {
            a.push_back(s.address);
            e.push_back(s.expected);
            r.push_back(s.result);
        }
        gpu_ws_set_cull_keep_sites(a.data(), e.data(), r.data(), (int)a.size());
    }
    set_checked_sites(gc.ws_cull_angle_sites, gpu_ws_set_angle_sites);
}

void ws_apply_signed_x_bound_sites(const BrevianV4::GameConfig& gc) {
    set_checked_sites(gc.ws_signed_x_bound_sites, gpu_ws_set_signed_x_bound_sites);
}

// Flattens the cone's site records into parallel arrays and fills in the registers a site leaves
// to the cone.
void ws_apply_aspect_cone(const BrevianV4::GameConfig& gc) {
    const auto& cone = gc.ws_aspect_cone;
    std::vector<uint32_t> a, e, cs, obj, x, z, y, qg;
    // A register of 0xFFFFFFFF means "the cone's own register".
    auto reg = [](uint32_t site, uint32_t cone_reg) { return site == 0xFFFFFFFFu ? cone_reg : site; };
    for (const auto& s : cone.sites) {
        a.push_back(s.address);
        e.push_back(s.expected);
        cs.push_back(s.cosine_threshold);
        // With a cone object register of 4, a site that holds 0xFFFFFFFF gets 4 and a site that
        // names 5 keeps 5. The x, z and y registers follow the same rule.
        obj.push_back(reg(s.object_reg, cone.object_reg));
        x.push_back(reg(s.x_reg, cone.x_reg));
        z.push_back(reg(s.z_reg, cone.z_reg));
        y.push_back(reg(s.y_reg, cone.y_reg));
        qg.push_back(s.queue_guard ? 1u : 0u);
    }
    // The one count, a.size(), covers all eight arrays, so a new per-site field must be pushed
    // once for each site in the loop above.
    gpu_ws_set_aspect_cone(a.data(), e.data(), cs.data(), obj.data(), x.data(), z.data(), y.data(), qg.data(),
                           (int)a.size(), cone.forward_addr, cone.object_type_offset, cone.hysteresis_pixels,
                           cone.queue_reserve, cone.queue_count_addrs, cone.queue_capacities,
                           cone.queue_type_masks);
}

// The guest-code hook sites: cull lists, keep, angle and signed-bound sites,
// the compare immediates, the automatic switches, backdrop x sites, the
// aspect cone and the 2D background layout.
static void ws_apply_hook_sites(const BrevianV4::GameConfig& gc) {
    // The mode is not passed in: the sites are handed over for a 4:3 display as well.
    ws_apply_cull_sites(gc);
    ws_apply_signed_x_bound_sites(gc);
    gpu_ws_set_cull_imms(gc.ws_cull_w_imms.data(), (int)gc.ws_cull_w_imms.size(), gc.ws_cull_h_imms.data(),
                         (int)gc.ws_cull_h_imms.size());
    gpu_ws_set_auto_hooks(gc.ws_auto_screen_x_cull, gc.ws_auto_backdrop_preload);
    psx_ws_set_backdrop_sites(gc.ws_backdrop_x_sites.data(), (int)gc.ws_backdrop_x_sites.size());
    ws_apply_aspect_cone(gc);
    gpu_ws_bg2d_configure(gc.ws_bg2d_layer_base, gc.ws_bg2d_ring_base, gc.ws_bg2d_map_size_addr,
                          gc.ws_bg2d_layer_stride_addr, gc.ws_bg2d_ring_cols, gc.ws_bg2d_layer_count,
                          gc.ws_bg2d_layer_struct_stride, gc.ws_bg2d_packet_cap);
}

// Applies a whole profile and returns the mode it chose, so the caller need not work it out again.
// At 16:9 a profile with ws_native_wide set returns 2 and one without it returns 1; at 4:3 both
// return 0.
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
    // The aspect goes in unchanged even when the mode is 0, so the mode argument is what tells the
    // engine that widening is off.
    gpu_ws_configure(aspect_num, aspect_den, gc.ws_sprite_anchor_addr, gc.ws_hud_sprt_squash, mode);
    gpu_ws_set_precise_nclip(gc.ws_precise_nclip);
    ws_apply_hook_sites(gc);
    return mode;
}
