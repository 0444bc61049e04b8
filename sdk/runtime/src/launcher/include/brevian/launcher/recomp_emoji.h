/* Colour emoji for the launcher's text: finding emoji sequences in UTF-8,
 * rendering one sequence to a straight-alpha RGBA bitmap (the country-flag
 * sheet first, then the system's colour-emoji font), and the flag sheet
 * itself. Main thread only. Every function answers 1 on success and 0 on
 * failure unless its comment says otherwise; nothing here prints. */
#ifndef RECOMP_EMOJI_H
#define RECOMP_EMOJI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* w x h pixels, 4 bytes each (R, G, B, A; straight alpha), rows top to
 * bottom without padding. The renderer allocates rgba; the caller hands the
 * record to recomp_emoji_free. A failed render leaves it zeroed. */
typedef struct RecompEmojiBitmap {
    int w;
    int h;
    unsigned char* rgba;
} RecompEmojiBitmap;

/* The first emoji sequence beginning at or after byte pos of utf8[0..len):
 * its start and length in bytes. 0 when there is none or a pointer is null. */
int recomp_emoji_scan(const char* utf8, size_t len, size_t pos, size_t* start, size_t* seq_len);
/* One sequence at a height of about px pixels: a flag from the sheet when
 * the sequence is a regional-indicator pair the sheet holds, else the system
 * renderer. 0 for null pointers, len 0 or px <= 0. */
int recomp_emoji_render(const char* utf8, size_t len, int px, RecompEmojiBitmap* out);
/* Frees the pixels and zeroes the record; null is ignored. */
void recomp_emoji_free(RecompEmojiBitmap* bm);
/* 1 when the system renderer works (it is probed once, on first use). */
int recomp_emoji_backend_available(void);
/* "freetype" when the system renderer works, else "none". */
const char* recomp_emoji_backend_name(void);

/* The system renderer: HarfBuzz shapes the sequence with Noto Color Emoji,
 * FreeType loads the one glyph it gives from the font's colour bitmaps, and
 * the glyph is scaled to a height of px (at most 1024 x 1024). */
int recomp_emoji_render_freetype(const char* utf8, size_t len, int px, RecompEmojiBitmap* out);
/* "freetype" when the colour font loads, else "none". */
const char* recomp_emoji_freetype_name(void);

/* Loads (or replaces) the flag sheet: a PNG whose sides are multiples of 26
 * of at least 26, a 26 x 26 grid (row: first letter, column: second). A
 * file that does not qualify leaves the earlier sheet in place. */
int recomp_emoji_flags_load(const char* png_path);
/* 1 when a sheet is loaded. */
int recomp_emoji_flags_available(void);
/* 1 when the sheet holds the flag of the two letters (either case). */
int recomp_emoji_flags_has(char first, char second);
/* 1 when the text is exactly one regional-indicator pair; the letters
 * ('A'..'Z') go through the non-null out pointers. */
int recomp_emoji_flags_code(const char* utf8, size_t len, char* first, char* second);
/* One flag cell scaled to height px (alpha-weighted box filter). */
int recomp_emoji_flags_render(char first, char second, int px, RecompEmojiBitmap* out);

#ifdef __cplusplus
}
#endif

#endif
