// The save-state menu: a 640 x 480 panel with three slot cards (number,
// thumbnail, date), a page indicator and key hints, rendered on the CPU only
// when it changed and handed to every presenter as an overlay; the submit
// step that turns the chosen action into a request; and the paused present
// that shows the held picture while the guest is stopped.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "host_events.h"
#include "host_video.h"
#include "brevian/host/psx_host.h"
#include "brevian/host/psx_input.h"
#include "brevian/netplay/psx_netplay.h"
#include "brevian/osd/psx_osd.h"
#include "brevian/netplay/psx_rewind.h"
#include "brevian/savestate/psx_savestate.h"
#include "../gpu_gl/gl_internal.h"

// The menu's open flag and selected slot are the host frame's
// (host_events.cpp): it opens and closes the menu.

namespace {

constexpr int kW = 640, kH = 480;
constexpr int kTW = SAVESTATE_THUMB_W, kTH = SAVESTATE_THUMB_H;

// The top byte is 0xFF in each colour, so the panel is fully opaque wherever it is drawn.
constexpr uint32_t kBackground = 0xFF0F1118u, kBand = 0xFF171B25u, kTitle = 0xFFFFD24Du, kKeys = 0xFFB8BDC8u,
                   kIndicator = 0xFF7F8796u, kCardFill = 0xFF191D27u, kCardFillSel = 0xFF2B2830u,
                   kCardLine = 0xFF303746u, kCardLineSel = 0xFFFFD24Du, kCardTitle = 0xFFE2E5EBu,
                   kCardTitleSel = 0xFFFFD24Du, kDate = 0xFFB2B8C2u, kDateSel = 0xFFFFFFFFu, kSelect = 0xFFFFD24Du,
                   kEmptyFill = 0xFF242A35u, kEmptyLine = 0xFF3A4352u, kEmptyText = 0xFF707887u,
                   kHint = 0xFFE2E5EBu, kCircle = 0xFFFF6B6Bu, kCross = 0xFF5FA8FFu, kSquare = 0xFFFF7EB6u,
                   kDpad = 0xFFD7DCE6u;

int s_open;
int s_selected;
// False asks for a redraw: the setters below clear it, and rasterize_panel sets it as its last
// step.
bool s_dirty;  // the panel shows the current state
uint32_t s_panel[kW * kH];
uint32_t s_thumbs[SAVESTATE_SLOTS][kTW * kTH];
int s_have_thumb[SAVESTATE_SLOTS];
uint64_t s_thumb_reads;

// All drawing ends here, so this one bounds check lets callers pass coordinates that lie partly or
// wholly outside the panel.
void put(int x, int y, uint32_t c) {
    if (x >= 0 && x < kW && y >= 0 && y < kH) s_panel[y * kW + x] = c;
}

void fill_rect(int x, int y, int w, int h, uint32_t c) {
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) put(x + i, y + j, c);
}

void stroke_rect(int x, int y, int w, int h, uint32_t c) {
    for (int i = 0; i < w; i++) {
        put(x + i, y, c);
        put(x + i, y + h - 1, c);
    }
    for (int j = 0; j < h; j++) {
        put(x, y + j, c);
        put(x + w - 1, y + j, c);
    }
}

// The menu font: codes 32..90, lower case drawn as upper case.
const uint8_t* glyph8(unsigned char c) {
    // Folding must come before the range check, because lower-case codes lie above 90 and would
    // turn into '?'. For example 'l' (108) becomes 'L' (76) and picks entry 44.
    if (c >= 'a' && c <= 'z') c = (unsigned char)(c - 'a' + 'A');
    if (c < 32 || c > 90) c = '?';
    return FONT8X8[c - 32];
}

// Clipped at the panel's edges, never wrapped.
void draw_text(int x, int y, const char* s, uint32_t c, int scale) {
    for (int i = 0; s[i]; i++) {
        const uint8_t* g = glyph8((unsigned char)s[i]);
        const int gx = x + i * 8 * scale;
        // Later glyphs start further right still, so the loop can stop; a glyph that straddles the
        // edge is trimmed by put.
        if (gx >= kW) break;
        // Each byte is one row with bit 0 as the leftmost pixel, and each set bit becomes a scale
        // x scale block.
        for (int r = 0; r < 8; r++)
            for (int col = 0; col < 8; col++)
                if (g[r] >> col & 1) fill_rect(gx + col * scale, y + r * scale, scale, scale, c);
    }
}

// Draws a key-hint icon centred on (x + 9, 433). A kind other than "o", "x" or "s" gives the
// d-pad.
void draw_psx_button(int x, const char* kind) {
    const int cx = x + 9, cy = 433;
    if (!std::strcmp(kind, "o")) {
        for (int dy = -8; dy <= 8; dy++)
            for (int dx = -8; dx <= 8; dx++) {
                // Squared distance avoids a root: up to 64 is inside radius 8, and up to 25
                // (radius 5) is painted in the band colour, which leaves a ring. The icon
                // therefore has to sit on the band.
                const int d = dx * dx + dy * dy;
                if (d <= 64) put(cx + dx, cy + dy, d <= 25 ? kBand : kCircle);
            }
    } else if (!std::strcmp(kind, "x")) {
        for (int k = 0; k <= 11; k++) {
            fill_rect(x + 3 + k, 427 + k, 2, 2, kCross);
            fill_rect(x + 14 - k, 427 + k, 2, 2, kCross);
        }
    } else if (!std::strcmp(kind, "s")) {
        // Two nested one-pixel outlines make a border two pixels thick.
        stroke_rect(x + 3, 427, 13, 13, kSquare);
        stroke_rect(x + 4, 428, 11, 11, kSquare);
    } else {
        fill_rect(x + 7, 426, 5, 15, kDpad);
        fill_rect(x + 2, 431, 15, 5, kDpad);
    }
}

// Repaints the whole panel from the background up, so nothing of the previous state survives.
// Later calls overwrite earlier ones, so fills must precede the text and icons on them.
void rasterize_panel() {
    fill_rect(0, 0, kW, kH, kBackground);
    fill_rect(0, 0, kW, 46, kBand);
    draw_text(24, 14, "SAVE STATES", kTitle, 2);
    char label[64] = "";
    host_keymap_label(HOST_KEYMAP_SAVE_STATE_MENU, label, sizeof label);
    char key[96];
    std::snprintf(key, sizeof key, "%s MENU", label[0] ? label : "F7");
    draw_text(432, 18, key, kKeys, 1);

    // Every slot is read again on each redraw, not just the three on show, so moving the selection
    // costs a full round of thumbnail reads.
    for (int i = 0; i < SAVESTATE_SLOTS; i++) {
        s_have_thumb[i] = savestate_read_thumb(i, s_thumbs[i], kTW, kTH);
        s_thumb_reads++;
    }
    // One-based number of the first card, chosen to keep the selection in the middle where
    // possible: selected 0 gives 1 (cards 1-3), 5 gives 5 (cards 5-7, slot 6 in the middle), 11
    // gives 10 (cards 10-12). The cap of 10 means the cards index up to slot 11, so
    // SAVESTATE_SLOTS must be at least 12.
    const int b = s_selected < 1 ? 1 : s_selected > 10 ? 10 : s_selected;
    char text[64];
    std::snprintf(text, sizeof text, "%02d-%02d / %02d", b, b + 2, SAVESTATE_SLOTS);
    draw_text(24, 42, text, kIndicator, 1);

    for (int k = 0; k < 3; k++) {
        // The cards start at y 58, 172 and 286; the last ends at 394, clear of the key band at
        // 410.
        const int slot = b - 1 + k, y = 58 + 114 * k;
        const bool sel = slot == s_selected;
        fill_rect(28, y, 584, 108, sel ? kCardFillSel : kCardFill);
        stroke_rect(28, y, 584, 108, sel ? kCardLineSel : kCardLine);
        std::snprintf(text, sizeof text, "SLOT %02d", slot + 1);
        draw_text(46, y + 18, text, sel ? kCardTitleSel : kCardTitle, 1);
        if (s_have_thumb[slot]) {
            // Nearest-neighbour scaling to 136 x 102. Multiplying before dividing keeps the
            // precision and the source index below kTW and kTH; the OR forces opaque pixels
            // whatever alpha the thumbnail holds.
            for (int ty = 0; ty < 102; ty++)
                for (int tx = 0; tx < 136; tx++)
                    put(146 + tx, y + 3 + ty, s_thumbs[slot][(ty * kTH / 102) * kTW + tx * kTW / 136] | 0xFF000000u);
        } else {
            fill_rect(146, y + 3, 136, 102, kEmptyFill);
            stroke_rect(146, y + 3, 136, 102, kEmptyLine);
            draw_text(197, y + 46, "NEW", kEmptyText, 1);
        }
        int64_t mtime = 0;
        // The buffer still holds the slot title, so it is emptied here; if the date can't be
        // formatted it stays empty and no date is drawn.
        text[0] = 0;
        if (savestate_slot_mtime(slot, &mtime)) {
            const time_t t = (time_t)mtime;
            struct tm tm;
            if (!localtime_r(&t, &tm) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm)) text[0] = 0;
        } else {
            std::snprintf(text, sizeof text, "NEW SLOT");
        }
        if (text[0]) draw_text(306, y + 42, text, sel ? kDateSel : kDate, 1);
        if (sel) draw_text(524, y + 82, "SELECT", kSelect, 1);
    }

    fill_rect(0, 410, kW, 70, kBand);
    draw_psx_button(32, "d");
    draw_text(56, 428, "SLOT", kHint, 1);
    draw_psx_button(132, "x");
    draw_text(156, 428, "LOAD", kHint, 1);
    draw_psx_button(230, "s");
    draw_text(254, 428, "SAVE", kHint, 1);
    draw_psx_button(328, "o");
    draw_text(352, 428, "BACK", kHint, 1);
    draw_text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", kKeys, 1);
    s_dirty = true;
}

uint64_t now_ms() { return (uint64_t)SDL_GetTicks(); }

}  // namespace

// Called with unchanged values this costs nothing, since only a real change requests a redraw. Any
// nonzero open counts as 1, and the slot is clamped before the comparison so that out-of-range
// values don't force repeated redraws.
extern "C" void psx_savestate_menu_set_state(int open, int selected_slot) {
    const int o = open ? 1 : 0;
    const int s = selected_slot < 0 ? 0 : selected_slot > SAVESTATE_SLOTS - 1 ? SAVESTATE_SLOTS - 1 : selected_slot;
    if (o != s_open || s != s_selected) s_dirty = false;
    s_open = o;
    s_selected = s;
}

// Draws nothing itself; the next overlay request while the menu is open reads the slots again.
extern "C" void psx_savestate_menu_note_slots_changed(void) { s_dirty = false; }

extern "C" int psx_savestate_menu_needs_present(void) { return s_open; }

// Draws lazily, on the first request after a change. The pixels stay owned by this file and a
// later redraw overwrites them in place. Any out pointer may be null; a closed menu reports a null
// image of size 0 and returns 0.
extern "C" int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* w, int* h) {
    if (!s_open) {
        if (pixels) *pixels = nullptr;
        if (w) *w = 0;
        if (h) *h = 0;
        return 0;
    }
    if (!s_dirty) rasterize_panel();
    if (pixels) *pixels = s_panel;
    if (w) *w = kW;
    if (h) *h = kH;
    return 1;
}

extern "C" uint64_t psx_savestate_menu_thumb_reads_for_tests(void) { return s_thumb_reads; }

extern "C" void savestate_menu_submit(int save) {
    const int slot = savestate_menu_slot;
    int accepted = 0;
    // Slot paths exist only once save states are configured, which a run
    // without a title profile (no game entry PC) never is; say why instead
    // of "empty" or nothing.
    char probe[1024];
    if (!psx_netplay_active() && !savestate_slot_path(0, probe, sizeof probe)) {
        host_osd_push("Save states are off: no title profile with an entry PC", 2500);
        return;
    }
    if (!save) {
        if (!savestate_slot_exists(slot)) {
            char msg[64];
            std::snprintf(msg, sizeof msg, "Slot %d is empty", slot + 1);
            host_osd_push(msg, 1200);
            return;
        }
        // Armed for loads only, before the request goes out; the load notification arms it again
        // on success.
        savestate_input_guard_arm();
    }
    if (psx_netplay_active()) {
        if (!psx_netplay_is_host()) {
            host_osd_push("Save states are host-only in netplay", 1500);
            return;
        }
        // In netplay the host's request goes through the session instead of straight to the local
        // save-state code.
        accepted = save ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot);
    } else {
        accepted = save ? savestate_request_save(slot) : savestate_request_load(slot);
    }
    // A refused request leaves the menu open with its selection intact.
    if (!accepted) return;
    // The host's flag and this file's copy must be cleared together, or the overlay would still be
    // drawn after the host considers the menu closed.
    if (savestate_menu_open) {
        savestate_menu_open = 0;
        psx_savestate_menu_set_state(0, slot);
    }
}

extern "C" void rewind_pause_present(void) {
    psx_rewind_present_tick(now_ms());
    if (g_gl_active) {
        // Must precede the present, so that the held picture is shown without interpolation.
        // Nothing here lifts the suspension again.
        gl_renderer_set_interpolation_suspended(1);
        gl_renderer_present_hold_last();
    } else if (g_vk_active) {
        vk_renderer_present_blank();
    } else if (sdl_renderer) {
        // Clearing to black covers the area outside the picture, and is all that shows below the
        // on-screen messages when there is no texture or held picture.
        SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
        SDL_RenderClear(sdl_renderer);
        SDL_Rect src, dst;
        if (sdl_texture && sw_present_held(&src, &dst)) psx_sdl_render_copy(sdl_renderer, sdl_texture, &src, &dst);
        // Drawn after the picture so that messages stay on top and keep updating while the guest
        // is stopped.
        host_osd_draw_sdl(sdl_renderer);
        SDL_RenderPresent(sdl_renderer);
    }
}
