/* The launcher's palettes. Every palette starts from the default theme and
 * replaces colours only, so the metrics are the same everywhere. */
#include "brevian/launcher_theme/launcher_theme.h"

static LngColor rgb(float r, float g, float b) {
    LngColor c = {r, g, b, 1.0f};
    return c;
}

LauncherTheme launcher_theme_default(void) {
    LauncherTheme t;
    t.background = rgb(0.039f, 0.051f, 0.086f);
    t.background2 = rgb(0.071f, 0.09f, 0.145f);
    t.panel = rgb(0.078f, 0.102f, 0.157f);
    t.panel_hovered = rgb(0.125f, 0.165f, 0.243f);
    t.control = rgb(0.106f, 0.137f, 0.208f);
    t.control_hovered = rgb(0.145f, 0.188f, 0.278f);
    t.border = rgb(0.169f, 0.208f, 0.314f);
    t.accent = rgb(0.604f, 0.361f, 1.0f);
    t.accent_dim = rgb(0.431f, 0.247f, 0.812f);
    t.accent_text = rgb(1.0f, 1.0f, 1.0f);
    t.accent2 = rgb(0.604f, 0.361f, 1.0f);
    t.text = rgb(0.925f, 0.933f, 0.965f);
    t.text_muted = rgb(0.529f, 0.565f, 0.659f);
    t.good = rgb(0.275f, 0.89f, 0.608f);
    t.warn = rgb(0.961f, 0.698f, 0.235f);
    t.focus_ring = rgb(0.22f, 0.882f, 0.902f);
    t.scanline.r = 0.0f;
    t.scanline.g = 0.0f;
    t.scanline.b = 0.0f;
    t.scanline.a = 0.18f;
    t.spacing_xs = 4.0f;
    t.spacing_sm = 8.0f;
    t.spacing_md = 16.0f;
    t.spacing_lg = 24.0f;
    t.radius_sm = 6.0f;
    t.radius_lg = 14.0f;
    t.row_height = 44.0f;
    t.font_body = 18.0f;
    t.font_title = 34.0f;
    t.font_small = 13.0f;
    t.focus_ring_width = 2.5f;
    t.scanlines = 1;
    return t;
}

LauncherTheme launcher_theme_psx(void) {
    LauncherTheme t = launcher_theme_default();
    t.background = rgb(0.039f, 0.047f, 0.078f);
    t.background2 = rgb(0.063f, 0.078f, 0.122f);
    t.panel = rgb(0.071f, 0.094f, 0.149f);
    t.panel_hovered = rgb(0.11f, 0.153f, 0.251f);
    t.control = rgb(0.086f, 0.114f, 0.18f);
    t.control_hovered = rgb(0.129f, 0.176f, 0.271f);
    t.border = rgb(0.157f, 0.196f, 0.282f);
    t.accent = rgb(0.18f, 0.49f, 1.0f);
    t.accent_dim = rgb(0.102f, 0.353f, 0.839f);
    t.accent_text = rgb(1.0f, 1.0f, 1.0f);
    t.accent2 = rgb(0.18f, 0.49f, 1.0f);
    t.text = rgb(0.91f, 0.925f, 0.961f);
    t.text_muted = rgb(0.494f, 0.541f, 0.639f);
    t.scanlines = 0;
    return t;
}

LauncherTheme launcher_theme_gba(void) {
    LauncherTheme t = launcher_theme_default();
    t.background = rgb(0.047f, 0.043f, 0.09f);
    t.background2 = rgb(0.082f, 0.075f, 0.145f);
    t.panel = rgb(0.094f, 0.086f, 0.165f);
    t.panel_hovered = rgb(0.145f, 0.133f, 0.247f);
    t.control = rgb(0.118f, 0.11f, 0.2f);
    t.control_hovered = rgb(0.161f, 0.149f, 0.271f);
    t.border = rgb(0.204f, 0.188f, 0.325f);
    t.accent = rgb(0.463f, 0.427f, 0.945f);
    t.accent_dim = rgb(0.325f, 0.29f, 0.741f);
    t.accent_text = rgb(1.0f, 1.0f, 1.0f);
    t.accent2 = rgb(0.463f, 0.427f, 0.945f);
    t.text = rgb(0.922f, 0.918f, 0.957f);
    t.text_muted = rgb(0.525f, 0.51f, 0.647f);
    t.scanlines = 0;
    return t;
}

LauncherTheme launcher_theme_nds(void) {
    LauncherTheme t = launcher_theme_default();
    t.background = rgb(0.035f, 0.043f, 0.055f);
    t.background2 = rgb(0.059f, 0.071f, 0.086f);
    t.panel = rgb(0.075f, 0.086f, 0.102f);
    t.panel_hovered = rgb(0.114f, 0.133f, 0.157f);
    t.control = rgb(0.094f, 0.11f, 0.129f);
    t.control_hovered = rgb(0.133f, 0.165f, 0.192f);
    t.border = rgb(0.204f, 0.235f, 0.267f);
    t.accent = rgb(0.078f, 0.788f, 0.886f);
    t.accent_dim = rgb(0.047f, 0.553f, 0.667f);
    t.accent_text = rgb(0.02f, 0.043f, 0.055f);
    t.accent2 = rgb(0.329f, 0.573f, 0.929f);
    t.text = rgb(0.925f, 0.941f, 0.957f);
    t.text_muted = rgb(0.557f, 0.596f, 0.639f);
    t.scanlines = 0;
    return t;
}

LauncherTheme launcher_theme_n64(void) {
    LauncherTheme t = launcher_theme_default();
    t.background = rgb(0.075f, 0.078f, 0.086f);
    t.background2 = rgb(0.106f, 0.11f, 0.122f);
    t.panel = rgb(0.098f, 0.102f, 0.114f);
    t.panel_hovered = rgb(0.145f, 0.153f, 0.169f);
    t.control = rgb(0.125f, 0.129f, 0.145f);
    t.control_hovered = rgb(0.176f, 0.184f, 0.204f);
    t.border = rgb(0.204f, 0.212f, 0.235f);
    t.accent = rgb(0.878f, 0.227f, 0.184f);
    t.accent_dim = rgb(0.686f, 0.145f, 0.114f);
    t.accent_text = rgb(1.0f, 1.0f, 1.0f);
    t.accent2 = rgb(0.204f, 0.451f, 0.878f);
    t.text = rgb(0.929f, 0.933f, 0.945f);
    t.text_muted = rgb(0.541f, 0.557f, 0.596f);
    t.scanlines = 0;
    return t;
}

LauncherTheme launcher_theme_nes(void) {
    LauncherTheme t = launcher_theme_default();
    t.background = rgb(0.051f, 0.055f, 0.063f);
    t.background2 = rgb(0.086f, 0.094f, 0.106f);
    t.panel = rgb(0.098f, 0.106f, 0.118f);
    t.panel_hovered = rgb(0.149f, 0.161f, 0.18f);
    t.control = rgb(0.125f, 0.137f, 0.153f);
    t.control_hovered = rgb(0.173f, 0.188f, 0.212f);
    t.border = rgb(0.2f, 0.216f, 0.239f);
    t.accent = rgb(0.898f, 0.196f, 0.153f);
    t.accent_dim = rgb(0.659f, 0.118f, 0.09f);
    t.accent_text = rgb(1.0f, 1.0f, 1.0f);
    t.accent2 = rgb(0.898f, 0.196f, 0.153f);
    t.text = rgb(0.925f, 0.925f, 0.933f);
    t.text_muted = rgb(0.541f, 0.557f, 0.588f);
    t.scanlines = 1;
    return t;
}

LauncherTheme launcher_theme_gbc(void) {
    LauncherTheme t = launcher_theme_default();
    t.background = rgb(0.055f, 0.039f, 0.063f);
    t.background2 = rgb(0.09f, 0.063f, 0.102f);
    t.panel = rgb(0.102f, 0.071f, 0.114f);
    t.panel_hovered = rgb(0.157f, 0.106f, 0.176f);
    t.control = rgb(0.129f, 0.09f, 0.145f);
    t.control_hovered = rgb(0.18f, 0.125f, 0.204f);
    t.border = rgb(0.235f, 0.161f, 0.263f);
    t.accent = rgb(0.859f, 0.239f, 0.616f);
    t.accent_dim = rgb(0.643f, 0.157f, 0.451f);
    t.accent_text = rgb(1.0f, 1.0f, 1.0f);
    t.accent2 = rgb(0.604f, 0.361f, 1.0f);
    t.text = rgb(0.937f, 0.918f, 0.945f);
    t.text_muted = rgb(0.596f, 0.541f, 0.62f);
    t.scanlines = 0;
    return t;
}

LauncherTheme launcher_theme_gb(void) {
    LauncherTheme t = launcher_theme_default();
    t.background = rgb(0.043f, 0.055f, 0.031f);
    t.background2 = rgb(0.071f, 0.09f, 0.051f);
    t.panel = rgb(0.082f, 0.102f, 0.059f);
    t.panel_hovered = rgb(0.122f, 0.153f, 0.086f);
    t.control = rgb(0.098f, 0.125f, 0.071f);
    t.control_hovered = rgb(0.141f, 0.176f, 0.098f);
    t.border = rgb(0.18f, 0.22f, 0.125f);
    t.accent = rgb(0.545f, 0.675f, 0.059f);
    t.accent_dim = rgb(0.376f, 0.51f, 0.098f);
    t.accent_text = rgb(0.043f, 0.055f, 0.031f);
    t.accent2 = rgb(0.604f, 0.361f, 1.0f);
    t.text = rgb(0.914f, 0.929f, 0.878f);
    t.text_muted = rgb(0.545f, 0.573f, 0.475f);
    t.scanlines = 0;
    return t;
}

LauncherTheme launcher_theme_genesis(void) {
    LauncherTheme t = launcher_theme_default();
    t.background = rgb(0.035f, 0.047f, 0.075f);
    t.background2 = rgb(0.059f, 0.082f, 0.129f);
    t.panel = rgb(0.067f, 0.094f, 0.149f);
    t.panel_hovered = rgb(0.106f, 0.153f, 0.235f);
    t.control = rgb(0.082f, 0.114f, 0.176f);
    t.control_hovered = rgb(0.122f, 0.173f, 0.263f);
    t.border = rgb(0.149f, 0.204f, 0.298f);
    t.accent = rgb(0.09f, 0.635f, 0.902f);
    t.accent_dim = rgb(0.055f, 0.451f, 0.702f);
    t.accent_text = rgb(1.0f, 1.0f, 1.0f);
    t.accent2 = rgb(0.09f, 0.635f, 0.902f);
    t.text = rgb(0.914f, 0.929f, 0.961f);
    t.text_muted = rgb(0.498f, 0.545f, 0.643f);
    t.scanlines = 1;
    return t;
}

/* Whether `name` starts with `prefix`: letters compare without regard to
 * case, everything else (the digits) exactly. The prefixes are lower case. */
static int starts_with(const char* name, const char* prefix) {
    for (; *prefix; ++name, ++prefix) {
        char c = *name;
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != *prefix) return 0;
    }
    return 1;
}

LauncherTheme launcher_theme_by_name(const char* name) {
    static const struct {
        const char* prefix;
        LauncherTheme (*palette)(void);
    } kByPrefix[] = {
        {"ps", launcher_theme_psx},   {"gba", launcher_theme_gba}, {"nds", launcher_theme_nds},
        {"n64", launcher_theme_n64},  {"nes", launcher_theme_nes}, {"gbc", launcher_theme_gbc},
        {"gb", launcher_theme_gb},    {"ge", launcher_theme_genesis},
    };
    if (!name) return launcher_theme_default();
    for (unsigned i = 0; i < sizeof kByPrefix / sizeof kByPrefix[0]; ++i)
        if (starts_with(name, kByPrefix[i].prefix)) return kByPrefix[i].palette();
    return launcher_theme_default();
}
