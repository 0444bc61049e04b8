/* What the GPU core and its back ends ask of their neighbours: at the
 * vertical blank, before a present, and while presenting. The GPU owns the
 * tables; whoever answers fills its slots at start-up. C-compatible. */
#ifndef GPU_OBSERVERS_H
#define GPU_OBSERVERS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An empty slot means nothing to do (no pump, no hold). */
typedef struct GpuObservers {
    /* Each vertical blank, before the IRQ0 request: the title's memory-card
     * fix's pending pulses. */
    void (*vblank_card_pump)(void);
    /* Non-zero while a card transfer must finish before the held present
     * may run (a netplay session only). */
    int (*hold_present_for_card)(void);
    /* After a CPU-to-VRAM transfer is in VRAM: the rectangle (text
     * translation's glyph patches). */
    void (*vram_upload)(int x, int y, int w, int h);
} GpuObservers;

extern GpuObservers g_gpu_observers;

/* What the hardware back ends' presenters ask of the host and its services:
 * the overlay images drawn over each present, the pacing owner and a
 * pending screenshot. The services fill it at start-up; an empty slot
 * answers "nothing" (no image, not paced, no screenshot). Images are
 * 0xFFRRGGBB rows; each getter returns 1 with an image to draw. */
typedef struct GpuPresentObservers {
    /* The on-screen display's text and volume bar. */
    int (*osd_image)(const uint32_t** pixels, int* w, int* h);
    int (*osd_volume_image)(const uint32_t** pixels, int* w, int* h);
    /* Non-zero while the on-screen display wants a present of its own. */
    int (*osd_needs_present)(void);
    /* After a present that drew the overlays. */
    void (*osd_present_done)(void);
    /* The rewind strip and how far it has slid in (0..1). */
    int (*rewind_image)(const uint32_t** pixels, int* w, int* h);
    float (*rewind_slide)(void);
    /* The save-state menu's panel over the whole window. */
    int (*savestate_menu_image)(const uint32_t** pixels, int* w, int* h);
    /* Non-zero when driver vsync paces presents. */
    int (*vsync_owns_cadence)(void);
    /* A pending screenshot: 1 with its path in out (n bytes); then
     * shot_done with 1 when it was written. */
    int (*shot_take)(char* out, int n);
    void (*shot_done)(int ok);
} GpuPresentObservers;

extern GpuPresentObservers g_gpu_present_observers;

#ifdef __cplusplus
}
#endif

#endif
