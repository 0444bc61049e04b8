/* The launcher's palettes and metrics. The launcher's views and the in-game
 * settings menu read every colour and size from one LauncherTheme; each
 * console family has its own palette, and all share the same metrics.
 * Plain C, usable from C11 and C++; no SDL. */
#ifndef BREVIAN_LAUNCHER_THEME_LAUNCHER_THEME_H
#define BREVIAN_LAUNCHER_THEME_LAUNCHER_THEME_H

#ifdef __cplusplus
extern "C" {
#endif

/* One colour, each channel 0..1. */
typedef struct LngColor {
    float r, g, b, a;
} LngColor;

typedef struct LauncherTheme {
    LngColor background;       /* window background */
    LngColor background2;      /* second background tone */
    LngColor panel;            /* panel fill */
    LngColor panel_hovered;    /* panel under the pointer */
    LngColor control;          /* control fill */
    LngColor control_hovered;  /* control under the pointer */
    LngColor border;           /* borders and separators */
    LngColor accent;
    LngColor accent_dim;       /* darker accent */
    LngColor accent_text;      /* text drawn on the accent colour */
    LngColor accent2;          /* second accent */
    LngColor text;
    LngColor text_muted;       /* secondary text */
    LngColor good;             /* success marks */
    LngColor warn;             /* warnings */
    LngColor focus_ring;       /* keyboard and gamepad focus ring */
    LngColor scanline;         /* colour of the background scanline overlay */
    float spacing_xs;
    float spacing_sm;
    float spacing_md;
    float spacing_lg;
    float radius_sm;           /* small corner radius */
    float radius_lg;           /* large corner radius */
    float row_height;
    float font_body;           /* body font size in pixels */
    float font_title;
    float font_small;
    float focus_ring_width;
    int scanlines;             /* 1: draw the scanline overlay on the background */
} LauncherTheme;

/* The palettes. Each starts from the default theme and replaces colours;
 * the metrics are the default's in every one. */
LauncherTheme launcher_theme_default(void);
LauncherTheme launcher_theme_psx(void);
LauncherTheme launcher_theme_gba(void);
LauncherTheme launcher_theme_nds(void);
LauncherTheme launcher_theme_n64(void);
LauncherTheme launcher_theme_nes(void);
LauncherTheme launcher_theme_gbc(void);
LauncherTheme launcher_theme_gb(void);
LauncherTheme launcher_theme_genesis(void);

/* The palette for a console family name, chosen by its leading characters
 * (first match wins; letters without regard to case, digits exactly):
 * "ps" psx, "gba" gba, "nds" nds, "n64" n64, "nes" nes, "gbc" gbc, "gb" gb,
 * "ge" genesis; anything else, and null, the default. */
LauncherTheme launcher_theme_by_name(const char* name);

#ifdef __cplusplus
}
#endif

#endif
