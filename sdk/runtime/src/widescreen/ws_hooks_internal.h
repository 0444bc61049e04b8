// What the guest-code hooks read of the widescreen configuration and layout,
// and the state their files share.
#pragma once

#include <stdint.h>

#include "brevian/widescreen/psx_widescreen.h"

// The auto-UI prepass as the debug text shows it (ws_hud.cpp).
struct WsUiDebugItem {
    uint32_t op, key, root, band_y, src;
    int32_t x, w, y, h, anchor;
};
struct WsUiDebugRankDrop {
    uint32_t op, rank;
    int32_t x, w, y, h;
};
int ws_ui_debug_item(int i, WsUiDebugItem* out);
int ws_ui_debug_rankdrop(uint32_t i, WsUiDebugRankDrop* out);

namespace ws_hooks {

constexpr uint32_t kPhys = 0x1FFFFFFFu;
constexpr uint32_t kRamEnd = 0x200000u;

// Rounds n / d to the nearest integer, halves away from zero (d > 0).
inline int64_t div_round_away(int64_t n, int64_t d) {
    const int64_t q = (2 * (n < 0 ? -n : n) + d) / (2 * d);
    return n < 0 ? -q : q;
}

// The RAM word at a physical address below 2 MiB.
uint32_t ram_word(uint32_t phys);

// Rebuilds the site filter and the interpreter's on flag after a setter.
void sites_changed(void);
// Adds the cone and backdrop sites to the filter (their files own them).
void cone_sites_into_filter(void (*add)(uint32_t phys));
void backdrop_sites_into_filter(void (*add)(uint32_t phys));
int cone_site_count(void);
int backdrop_site_count(void);
int auto_backdrop_on(void);
void set_auto_cull(int on);
int cull_guard_pixels(void);
void cone_reset(void);
void backdrop_reset(void);
void columns_reset(void);

}  // namespace ws_hooks
