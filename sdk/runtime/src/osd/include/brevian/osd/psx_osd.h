/* The on-screen display: one timed message, one status line and a timed
 * volume bar, rendered on the CPU into ARGB images (0xAARRGGBB) with the
 * built-in 8x8 font and drawn by every presenter; and the host output volume
 * (0..100 %) the audio pump applies. Main thread only. C-compatible. */
#ifndef PSX_OSD_H
#define PSX_OSD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct SDL_Renderer;

/* The glyphs of printable ASCII 32..126, 8 rows of 8 pixels each; bit c of
 * row byte r is column c counted from the left. */
extern const uint8_t FONT8X8[95][8];
/* The glyph a byte is drawn with ("?" outside 32..126). */
const uint8_t* osd_glyph(unsigned char c);

/* Shows msg (cut to 63 characters) for duration_ms (0 or less: 2,000 ms),
 * replacing any current message; null or empty text is ignored. */
void host_osd_push(const char* msg, int duration_ms);
/* Sets the persistent status line (null or empty removes it). */
void host_osd_set_status(const char* msg);
void host_osd_show_volume(int percent, int duration_ms);
int host_volume_get(void);
void host_volume_set(int percent);
/* Changes the volume by delta (kept within 0..100), shows the bar for
 * 2,000 ms and returns the new volume. */
int host_volume_adjust(int delta);
/* 1 when something must be presented even if the picture did not change. */
int host_osd_needs_present(void);
/* The text image (message, else status line): 1 with pixels, width and 24;
 * 0 with null, 0, 0 when neither is shown. */
int host_osd_image(const uint32_t** pixels, int* w, int* h);
/* The 32 x 240 volume bar while it is shown. */
int host_osd_volume_image(const uint32_t** pixels, int* w, int* h);
/* A presenter has drawn the overlays. */
void host_osd_present_done(void);
/* Draws every overlay (text, volume, rewind strip, save-state menu) on an
 * SDL renderer. */
void host_osd_draw_sdl(struct SDL_Renderer* renderer);

/* The overlays other parts own, drawn above the display: the rewind strip
 * (sliding in from the bottom by the given fraction) and the save-state
 * menu's panel. The host fills the table; a null entry shows nothing. */
typedef struct OsdOverlaySources {
    int (*rewind_needs_present)(void);
    int (*rewind_image)(const uint32_t** pixels, int* w, int* h);
    float (*rewind_slide)(void);
    int (*menu_needs_present)(void);
    int (*menu_image)(const uint32_t** pixels, int* w, int* h);
} OsdOverlaySources;
extern OsdOverlaySources g_osd_overlay_sources;

/* Puts the text and volume images into the hardware presenters' table
 * (brevian/gpu/gpu_observers.h); runs before main. */
void brevian_osd_register(void);

/* Tests: the millisecond clock (null: SDL's tick count) and a fresh state. */
void host_osd_set_clock_for_tests(uint32_t (*now_ms)(void));
void host_osd_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
