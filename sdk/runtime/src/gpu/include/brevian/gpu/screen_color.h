/* Screen-colour tables: every 15-bit VRAM colour mapped to the 8-bit RGB a
 * chosen kind of screen would show on the user's display (the console-era
 * phosphor primaries, CRT gamma, peak luminance and black floor, converted
 * colorimetrically to sRGB or Display P3). The raw kind is plain bit
 * replication. C-compatible. */
#ifndef SCREEN_COLOR_H
#define SCREEN_COLOR_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ScreenKind {
    SCREEN_RAW = 0,
    SCREEN_CRT = 1,
    SCREEN_COMPOSITE = 2,
    SCREEN_TRINITRON = 3
} ScreenKind;

typedef enum DisplayTarget { DISPLAY_SRGB = 0, DISPLAY_P3 = 1 } DisplayTarget;

typedef struct ColorSettings {
    ScreenKind screen;
    double darken; /* negative: the kind's default */
    DisplayTarget target;
} ColorSettings;

typedef struct ColorLut {
    uint8_t table[32768][3]; /* R, G, B per 15-bit index */
    bool passthrough;
} ColorLut;

/* Colorimetry. */
typedef struct Xy {
    double x, y;
} Xy;
typedef struct Primaries {
    Xy red, green, blue, white;
} Primaries;
typedef struct Mat3 {
    double m[3][3];
} Mat3;
typedef struct PanelModel {
    Primaries primaries;
    double gamma;
    double luminance;
    double black_floor;
} PanelModel;

/* "raw", "crt", "composite", "trinitron" (exact, lower case) -> true and
 * *out set; anything else or a null argument -> false, *out unchanged. */
bool screen_kind_from_name(const char* name, ScreenKind* out);
/* The canonical name of a kind ("raw" for unknown values). */
const char* screen_kind_name(ScreenKind kind);
/* The panel model a kind uses with this darken value; false for the raw kind
 * or an unknown one. */
bool screen_panel_model(ScreenKind kind, double darken, PanelModel* out);
/* Builds a table; null settings or the raw kind give the passthrough table.
 * Null only when memory runs out. Free with color_lut_destroy. */
ColorLut* color_lut_create(const ColorSettings* settings);
void color_lut_destroy(ColorLut* lut);
bool color_lut_is_passthrough(const ColorLut* lut);
/* Entry bgr555 & 0x7FFF (the mask bit is ignored). */
void color_lut_map555(const ColorLut* lut, uint16_t bgr555, uint8_t* r, uint8_t* g, uint8_t* b);

#ifdef __cplusplus
}
#endif

#endif
