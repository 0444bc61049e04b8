// State the widescreen engine's files share. Not part of its interface.
#pragma once

#include <stdint.h>

// A count kept per frame: count is the current frame's, prev the one
// before's (0 when that frame counted nothing).
struct FrameTally {
    uint32_t frame = 0xFFFFFFFFu, count = 0, prev = 0;
    // Moves the tally to frame cur and returns its count.
    uint32_t& at(uint32_t cur) {
        if (frame != cur) {
            prev = frame == cur - 1 ? count : 0;
            count = 0;
            frame = cur;
        }
        return count;
    }
};

// Evidence stamps are frame numbers; "none yet" is 1000 frames in the past.
struct WsEvidence {
    FrameTally gte_verts;
    uint32_t last_gte_stamp = (uint32_t)-1000, last_world3d_stamp = (uint32_t)-1000,
             sust_world3d_stamp = (uint32_t)-1000;
    uint32_t last_tag_stamp = (uint32_t)-1000, last_3d_stamp = (uint32_t)-1000;
    uint32_t sust_ovh_stamp = (uint32_t)-1000, last_ovh_stamp = (uint32_t)-1000;
    FrameTally ovh_prims;
};
extern WsEvidence g_ws_ev;

// Low 32 bits of the debug frame counter.
uint32_t ws_cur_frame();
// The stamp is less than n frames old.
bool ws_stamp_age_below(uint32_t stamp, uint32_t n);
// The X-squash is configured and this frame is widened.
bool ws_squash_active();
void ws_evidence_reset();
// 4*den < 3*num: the display is wider than 4:3.
bool ws_aspect_wider();
// The wide surface the draw area targets (local viewport, display or a
// recorded framebuffer base). Without always, the display and base tests run
// only when no local viewport is configured.
bool ws_wide_target(int32_t* base, bool always);

// Prepass and tag tables (ws_hud.cpp).
void ws_prepass_reset_all();
void ws_prepass_debug(int* dense, int* ot_rank, uint64_t* candidates, uint64_t* transforms);
void ws_hud_reset_all();

// Native-wide repeat spans {x, u, w} of a textured rectangle at x (u, width
// w) repeated with period p into the margin bands [l - m, l) and
// [l + dw, l + dw + m). Returns the span count, or -1 when the inputs are out
// of range or the copies or spans exceed 128.
struct WsRepeatSpan {
    int32_t x, u, w;
};
int ws_repeat_rect_spans(int32_t x, int32_t u, int32_t w, int32_t p, int32_t l, int32_t dw, int32_t m,
                         WsRepeatSpan* out, int cap);
// Grouping of one frame's HUD items (x, width, key): anchors relative to X.
struct WsUiGroupItem {
    uint32_t key;
    int32_t x, width, y, height, anchor;
    uint32_t root;
};
void ws_ui_group_assign(WsUiGroupItem* items, int n, int32_t w, int dense);
