/* The launcher's palettes. Every palette starts from the default theme and
 * replaces colours only, so the metrics are the same everywhere. */
#include "brevian/launcher_theme/launcher_theme.h"

#include <stddef.h>

/* Builds each LauncherTheme by value, so callers own their copy and the tables here stay constant.
   with_palette lays one row of kPalettes over a theme handed to it: the default theme is the
   PAL_DEFAULT row over kShared, and a console family's theme is its own row over that default.
   launcher_theme_by_name picks the row by trying the prefixes in table order with starts_with. The
   enum, the table rows and the slot list in with_palette are tied together by position alone, so
   they have to be edited together. */
static LngColor rgb(float r, float g, float b) {
    LngColor c = {r, g, b, 1.0f};
    return c;
}

/* A palette: the colours it sets, background to text_muted in the order of
 * LauncherTheme, and whether it draws the scanline overlay. The first is
 * the default theme's; each console family's starts from it. */
typedef struct Palette {
    const char* prefix; /* chosen for a family name that starts so */
    /* Alpha is not stored, as rgb() sets it to 1. The 13 here, the slot list and the loop bound in
       with_palette must agree. */
    float rgb[13][3];
    /* Copied over the theme's flag whatever its value, so a 0 here turns off the overlay that the
       default palette turns on. */
    int scanlines;
} Palette;

/* Indexes into kPalettes, whose rows must stand in this order. It is also the order in which
   prefixes are tried, so PAL_GBA and PAL_GBC have to come before PAL_GB: with "gb" first, the name
   "gba" would get the gb palette. A constant added before PAL_COUNT needs its own row, or a
   zero-filled entry would hand starts_with a null prefix. */
enum { PAL_DEFAULT, PAL_PSX, PAL_GBA, PAL_NDS, PAL_N64, PAL_NES, PAL_GBC, PAL_GB, PAL_GENESIS, PAL_COUNT };

/* Columns: background, background2, panel, panel_hovered, control,
 * control_hovered, border, accent, accent_dim, accent_text, accent2, text,
 * text_muted. */
static const Palette kPalettes[PAL_COUNT] = {
    {NULL, {{0.039f, 0.051f, 0.086f}, {0.071f, 0.09f, 0.145f}, {0.078f, 0.102f, 0.157f}, {0.125f, 0.165f, 0.243f}, {0.106f, 0.137f, 0.208f}, {0.145f, 0.188f, 0.278f}, {0.169f, 0.208f, 0.314f}, {0.604f, 0.361f, 1.0f}, {0.431f, 0.247f, 0.812f}, {1.0f, 1.0f, 1.0f}, {0.604f, 0.361f, 1.0f}, {0.925f, 0.933f, 0.965f}, {0.529f, 0.565f, 0.659f}}, 1},
    {"ps", {{0.039f, 0.047f, 0.078f}, {0.063f, 0.078f, 0.122f}, {0.071f, 0.094f, 0.149f}, {0.11f, 0.153f, 0.251f}, {0.086f, 0.114f, 0.18f}, {0.129f, 0.176f, 0.271f}, {0.157f, 0.196f, 0.282f}, {0.18f, 0.49f, 1.0f}, {0.102f, 0.353f, 0.839f}, {1.0f, 1.0f, 1.0f}, {0.18f, 0.49f, 1.0f}, {0.91f, 0.925f, 0.961f}, {0.494f, 0.541f, 0.639f}}, 0},
    {"gba", {{0.047f, 0.043f, 0.09f}, {0.082f, 0.075f, 0.145f}, {0.094f, 0.086f, 0.165f}, {0.145f, 0.133f, 0.247f}, {0.118f, 0.11f, 0.2f}, {0.161f, 0.149f, 0.271f}, {0.204f, 0.188f, 0.325f}, {0.463f, 0.427f, 0.945f}, {0.325f, 0.29f, 0.741f}, {1.0f, 1.0f, 1.0f}, {0.463f, 0.427f, 0.945f}, {0.922f, 0.918f, 0.957f}, {0.525f, 0.51f, 0.647f}}, 0},
    {"nds", {{0.035f, 0.043f, 0.055f}, {0.059f, 0.071f, 0.086f}, {0.075f, 0.086f, 0.102f}, {0.114f, 0.133f, 0.157f}, {0.094f, 0.11f, 0.129f}, {0.133f, 0.165f, 0.192f}, {0.204f, 0.235f, 0.267f}, {0.078f, 0.788f, 0.886f}, {0.047f, 0.553f, 0.667f}, {0.02f, 0.043f, 0.055f}, {0.329f, 0.573f, 0.929f}, {0.925f, 0.941f, 0.957f}, {0.557f, 0.596f, 0.639f}}, 0},
    {"n64", {{0.075f, 0.078f, 0.086f}, {0.106f, 0.11f, 0.122f}, {0.098f, 0.102f, 0.114f}, {0.145f, 0.153f, 0.169f}, {0.125f, 0.129f, 0.145f}, {0.176f, 0.184f, 0.204f}, {0.204f, 0.212f, 0.235f}, {0.878f, 0.227f, 0.184f}, {0.686f, 0.145f, 0.114f}, {1.0f, 1.0f, 1.0f}, {0.204f, 0.451f, 0.878f}, {0.929f, 0.933f, 0.945f}, {0.541f, 0.557f, 0.596f}}, 0},
    {"nes", {{0.051f, 0.055f, 0.063f}, {0.086f, 0.094f, 0.106f}, {0.098f, 0.106f, 0.118f}, {0.149f, 0.161f, 0.18f}, {0.125f, 0.137f, 0.153f}, {0.173f, 0.188f, 0.212f}, {0.2f, 0.216f, 0.239f}, {0.898f, 0.196f, 0.153f}, {0.659f, 0.118f, 0.09f}, {1.0f, 1.0f, 1.0f}, {0.898f, 0.196f, 0.153f}, {0.925f, 0.925f, 0.933f}, {0.541f, 0.557f, 0.588f}}, 1},
    {"gbc", {{0.055f, 0.039f, 0.063f}, {0.09f, 0.063f, 0.102f}, {0.102f, 0.071f, 0.114f}, {0.157f, 0.106f, 0.176f}, {0.129f, 0.09f, 0.145f}, {0.18f, 0.125f, 0.204f}, {0.235f, 0.161f, 0.263f}, {0.859f, 0.239f, 0.616f}, {0.643f, 0.157f, 0.451f}, {1.0f, 1.0f, 1.0f}, {0.604f, 0.361f, 1.0f}, {0.937f, 0.918f, 0.945f}, {0.596f, 0.541f, 0.62f}}, 0},
    {"gb", {{0.043f, 0.055f, 0.031f}, {0.071f, 0.09f, 0.051f}, {0.082f, 0.102f, 0.059f}, {0.122f, 0.153f, 0.086f}, {0.098f, 0.125f, 0.071f}, {0.141f, 0.176f, 0.098f}, {0.18f, 0.22f, 0.125f}, {0.545f, 0.675f, 0.059f}, {0.376f, 0.51f, 0.098f}, {0.043f, 0.055f, 0.031f}, {0.604f, 0.361f, 1.0f}, {0.914f, 0.929f, 0.878f}, {0.545f, 0.573f, 0.475f}}, 0},
    {"ge", {{0.035f, 0.047f, 0.075f}, {0.059f, 0.082f, 0.129f}, {0.067f, 0.094f, 0.149f}, {0.106f, 0.153f, 0.235f}, {0.082f, 0.114f, 0.176f}, {0.122f, 0.173f, 0.263f}, {0.149f, 0.204f, 0.298f}, {0.09f, 0.635f, 0.902f}, {0.055f, 0.451f, 0.702f}, {1.0f, 1.0f, 1.0f}, {0.09f, 0.635f, 0.902f}, {0.914f, 0.929f, 0.961f}, {0.498f, 0.545f, 0.643f}}, 1},
};

/* Works on its by-value parameter, so kShared and the caller's theme stay as they were. The index
   is not range-checked and must be one of the enum's values below PAL_COUNT. */
static LauncherTheme with_palette(LauncherTheme t, int i) {
    /* Swapping two entries here would swap those two colours in every palette. */
    LngColor* const slots[13] = {&t.background, &t.background2, &t.panel,      &t.panel_hovered, &t.control,
                                 &t.control_hovered, &t.border, &t.accent,     &t.accent_dim,    &t.accent_text,
                                 &t.accent2,    &t.text,        &t.text_muted};
    /* For PAL_PSX, c = 7 reaches accent and stores 0.18, 0.49, 1.0 with alpha 1. */
    for (int c = 0; c < 13; c++) *slots[c] = rgb(kPalettes[i].rgb[c][0], kPalettes[i].rgb[c][1], kPalettes[i].rgb[c][2]);
    t.scanlines = kPalettes[i].scanlines;
    return t;
}

/* What no palette changes: the marks, the focus ring, the scanline colour
 * and every metric. */
static const LauncherTheme kShared = {
    .good = {0.275f, 0.89f, 0.608f, 1.0f},
    .warn = {0.961f, 0.698f, 0.235f, 1.0f},
    .focus_ring = {0.22f, 0.882f, 0.902f, 1.0f},
    .scanline = {0.0f, 0.0f, 0.0f, 0.18f},
    .spacing_xs = 4.0f, .spacing_sm = 8.0f, .spacing_md = 16.0f, .spacing_lg = 24.0f,
    .radius_sm = 6.0f, .radius_lg = 14.0f, .row_height = 44.0f,
    .font_body = 18.0f, .font_title = 34.0f, .font_small = 13.0f,
    .focus_ring_width = 2.5f,
};

/* kShared leaves the 13 palette colours and the scanline flag at zero, so it is not a usable theme
   until this row is laid over it. */
LauncherTheme launcher_theme_default(void) { return with_palette(kShared, PAL_DEFAULT); }

/* The family's row overwrites all 13 colours and the scanline flag, so what survives from the
   default is just what kShared holds. */
LauncherTheme launcher_theme_psx(void) { return with_palette(launcher_theme_default(), PAL_PSX); }
LauncherTheme launcher_theme_gba(void) { return with_palette(launcher_theme_default(), PAL_GBA); }
LauncherTheme launcher_theme_nds(void) { return with_palette(launcher_theme_default(), PAL_NDS); }
LauncherTheme launcher_theme_n64(void) { return with_palette(launcher_theme_default(), PAL_N64); }
LauncherTheme launcher_theme_nes(void) { return with_palette(launcher_theme_default(), PAL_NES); }
LauncherTheme launcher_theme_gbc(void) { return with_palette(launcher_theme_default(), PAL_GBC); }
LauncherTheme launcher_theme_gb(void) { return with_palette(launcher_theme_default(), PAL_GB); }
LauncherTheme launcher_theme_genesis(void) { return with_palette(launcher_theme_default(), PAL_GENESIS); }

/* Whether `name` starts with `prefix`: letters compare without regard to
 * case, everything else (the digits) exactly. The prefixes are lower case. */
static int starts_with(const char* name, const char* prefix) {
    /* A name shorter than the prefix fails at its terminating zero, which differs from any prefix
       character, so nothing past it is read: "n6" against "n64" stops at the third character. */
    for (; *prefix; ++name, ++prefix) {
        char c = *name;
        /* Folding A to Z by hand keeps the result independent of the C locale. */
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != *prefix) return 0;
    }
    return 1;
}

/* "Genesis" fails "gba", "gbc" and "gb" at its second letter and then matches "ge"; "snes" gets
   the default, because "nes" is not at its start. */
LauncherTheme launcher_theme_by_name(const char* name) {
    /* A null name must not reach starts_with, which reads through it. The loop skips row 0 for the
       same reason: its prefix is null. An empty name does go in and matches nothing. */
    if (name)
        for (int i = PAL_DEFAULT + 1; i < PAL_COUNT; ++i)
            if (starts_with(name, kPalettes[i].prefix)) return with_palette(launcher_theme_default(), i);
    return launcher_theme_default();
}
