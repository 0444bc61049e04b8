// Rewind with no rewind buffer: the overlay never opens.
#include "brevian/netplay/psx_rewind.h"

#include <cstddef>

extern "C" {
// Setters and frame hooks discard their arguments and the queries return 0, so psx_rewind_enabled
// stays 0 even after rewind is switched on. The core reaches psx_rewind_poll through the session
// table.
void psx_rewind_set_depth(int) {}
void psx_rewind_set_interval(int) {}
void psx_rewind_set_enabled(int) {}
void psx_rewind_configure(uint32_t, uint32_t) {}
void psx_rewind_shutdown(void) {}
void psx_rewind_note_frame(void) {}
void psx_rewind_poll(CPUState*, uint32_t) {}
void psx_rewind_move(int) {}
void psx_rewind_nav_held(int, int, int, int, uint64_t) {}
void psx_rewind_present_tick(uint64_t) {}

int psx_rewind_enabled(void) { return 0; }
int psx_rewind_is_open(void) { return 0; }
int psx_rewind_needs_present(void) { return 0; }
int psx_rewind_toggle(void) { return 0; }
int psx_rewind_cancel(void) { return 0; }
int psx_rewind_accept(void) { return 0; }

int psx_rewind_overlay_image(const uint32_t** pixels, int* w, int* h) {
    // Each output may be null. Clearing the others gives a caller that ignores the result an empty
    // 0 by 0 image.
    if (pixels) *pixels = nullptr;
    if (w) *w = 0;
    if (h) *h = 0;
    return 0;
}

float psx_rewind_slide(void) { return 0.0f; }
}
