/* The standard items of the in-game settings menu: display, graphics, audio
 * and system entries a game asks for by feature bit. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "recomp_runtime_ui_internal.h"

/* The bits that name a standard item; any other bit is ignored. */
#define STANDARD_FEATURE_MASK 0x1FFFFull

/* Builds a settings menu from a feature mask. The table supplies one template row per feature bit;
   the create function copies the rows whose bits are set into a new item array, fills in the
   bounds and view modes that depend on the game, and appends the caller's extra items. The array
   then goes to recomp_runtime_ui_create, which keeps the pointer instead of copying the items. On
   success the menu object therefore takes ownership of the arrays, and on failure they are freed
   here. */
static const char* const kFullscreenChoices[] = {"Windowed", "Borderless", "Exclusive"};
static const char* const kTextureFilterChoices[] = {"Nearest", "Linear"};
static const char* const kFmvFilterChoices[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

typedef struct StandardItem {
    /* Exactly one bit, and a different one in each row: the item array is sized by counting
       feature bits, so two rows sharing a bit would write past its end. */
    uint64_t bit;
    const char* key;
    const char* section;
    const char* label;
    const char* description;
    RecompRuntimeUiItemType type;
    int32_t minimum, maximum, step; /* maximum -1: the window scale's bound, -2: the resolution scale's */
    /* Labels for the values from minimum upwards. NULL with a count of 0 for rows without labels,
       and for the view mode, whose labels are built at creation. */
    const char* const* choices;
    size_t choice_count;
} StandardItem;

/* In menu order: the FMV filter (0x10000) sits before the resolution scale (0x80). */
static const StandardItem kStandard[] = {
    {0x1, "display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.",
     RECOMP_RUNTIME_UI_CHOICE, 0, 2, 1, kFullscreenChoices, 3},
    {0x2, "display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.",
     RECOMP_RUNTIME_UI_INT, 1, -1, 1, NULL, 0},
    {0x4, "display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.",
     RECOMP_RUNTIME_UI_CHOICE, 0, 2, 1, NULL, 0},
    {0x8, "display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.",
     RECOMP_RUNTIME_UI_BOOL, 0, 1, 1, NULL, 0},
    {0x10, "graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.",
     RECOMP_RUNTIME_UI_BOOL, 0, 1, 1, NULL, 0},
    {0x20, "graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.",
     RECOMP_RUNTIME_UI_BOOL, 0, 1, 1, NULL, 0},
    {0x40, "graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.",
     RECOMP_RUNTIME_UI_CHOICE, 0, 1, 1, kTextureFilterChoices, 2},
    {0x10000, "graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.",
     RECOMP_RUNTIME_UI_CHOICE, 0, 3, 1, kFmvFilterChoices, 4},
    {0x80, "graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.",
     RECOMP_RUNTIME_UI_INT, 1, -2, 1, NULL, 0},
    {0x100, "graphics.color_correction", "Graphics", "Color correction",
     "Use display-aware handheld color correction.", RECOMP_RUNTIME_UI_BOOL, 0, 1, 1, NULL, 0},
    {0x200, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.",
     RECOMP_RUNTIME_UI_BOOL, 0, 1, 1, NULL, 0},
    {0x400, "audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", RECOMP_RUNTIME_UI_BOOL, 0, 1,
     1, NULL, 0},
    {0x800, "audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", RECOMP_RUNTIME_UI_INT, 0, 100, 5,
     NULL, 0},
    {0x1000, "system.resume", "System", "Resume game", "Close settings and return to the game.",
     RECOMP_RUNTIME_UI_ACTION, 0, 0, 0, NULL, 0},
    {0x2000, "system.save_state", "System", "Save state", "Save the current state.", RECOMP_RUNTIME_UI_ACTION, 0,
     0, 0, NULL, 0},
    {0x4000, "system.load_state", "System", "Load state", "Load the current state slot.", RECOMP_RUNTIME_UI_ACTION,
     0, 0, 0, NULL, 0},
    {0x8000, "system.reset", "System", "Reset game", "Reset the emulated machine.", RECOMP_RUNTIME_UI_ACTION, 0, 0,
     0, NULL, 0},
};

/* v & (v - 1) clears the lowest set bit, so the loop runs once per set bit: 0x6 becomes 0x4, then
   0, giving 2. */
static size_t count_bits(uint64_t v) {
    size_t n = 0;
    for (; v; v &= v - 1) ++n;
    return n;
}

/* Returns NULL for a NULL config, for an empty menu, when the sizes would overflow and when an
   allocation fails. The caller's extra items are read only during the call, but the strings they
   point to must live as long as the menu. */
RecompRuntimeUi* recomp_runtime_ui_create_standard(const RecompRuntimeUiStandardConfig* standard) {
    if (!standard) return NULL;
    const uint64_t features = standard->features & STANDARD_FEATURE_MASK;
    /* A count without an array is treated as no extra items. */
    const size_t extra = standard->extra_items ? standard->extra_item_count : 0;
    const size_t n_standard = count_bits(features);
    /* Checked by division before adding, so neither the sum nor the byte size can wrap. n_standard
       is at most 17, which keeps the subtraction from going below zero. */
    if (extra > SIZE_MAX / sizeof(RecompRuntimeUiItem) - n_standard) return NULL;
    const size_t total = n_standard + extra;
    if (total == 0) return NULL;

    /* Zeroed memory matters: choice_values stays NULL for rows that don't set it, and the menu
       then derives values from minimum plus index. */
    RecompRuntimeUiItem* items = (RecompRuntimeUiItem*)calloc(total, sizeof *items);
    const char** view_choices = NULL;
    int* view_values = NULL;
    if (!items) return NULL;
    /* The two arrays hold one entry for native plus one per bit of 0x6. That mask must cover the
       same modes the loop below tests, or the loop would write past the arrays. */
    if (features & 0x4) {
        /* Native, then the optional modes the game offers. */
        const size_t modes = 1 + count_bits(standard->view_modes & 0x6u);
        view_choices = (const char**)calloc(modes, sizeof *view_choices);
        view_values = (int*)calloc(modes, sizeof *view_values);
        if (!view_choices || !view_values) goto fail;
    }

    size_t n = 0;
    for (size_t i = 0; i < sizeof kStandard / sizeof kStandard[0]; ++i) {
        const StandardItem* s = &kStandard[i];
        if (!(features & s->bit)) continue;
        RecompRuntimeUiItem* item = &items[n++];
        item->key = s->key;
        item->section = s->section;
        item->label = s->label;
        item->description = s->description;
        item->type = s->type;
        item->minimum = s->minimum;
        item->maximum = s->maximum;
        item->step = s->step;
        item->choices = s->choices;
        item->choice_count = s->choice_count;
        /* The negative maximum in the table is a marker and must not reach the menu. A configured
           bound of 0 or less falls back to 8. */
        if (s->maximum == -1) item->maximum = standard->window_scale_max > 0 ? standard->window_scale_max : 8;
        if (s->maximum == -2) item->maximum = standard->resolution_scale_max > 0 ? standard->resolution_scale_max : 8;
        if (s->bit == 0x4) {
            /* Labels and values are filled in parallel, so entry k of one belongs to entry k of
               the other. With only the adaptive mode offered, adaptive gets index 1 and still
               stores its own mode number, which is why explicit values are needed. */
            size_t k = 0;
            view_choices[k] = standard->native_view_label ? standard->native_view_label : "Native";
            view_values[k++] = RECOMP_RUNTIME_UI_VIEW_NATIVE;
            if (standard->view_modes & (1u << RECOMP_RUNTIME_UI_VIEW_FIXED_16_9)) {
                view_choices[k] = standard->fixed_view_label ? standard->fixed_view_label : "16:9 fixed";
                view_values[k++] = RECOMP_RUNTIME_UI_VIEW_FIXED_16_9;
            }
            if (standard->view_modes & (1u << RECOMP_RUNTIME_UI_VIEW_ADAPTIVE)) {
                view_choices[k] = standard->adaptive_view_label ? standard->adaptive_view_label : "Adaptive";
                view_values[k++] = RECOMP_RUNTIME_UI_VIEW_ADAPTIVE;
            }
            item->choices = view_choices;
            item->choice_count = k;
            item->choice_values = view_values;
        }
    }
    /* Extra items come after the standard ones. One that names an existing section still joins it,
       because the menu groups items by section name. */
    if (extra) memcpy(&items[n], standard->extra_items, extra * sizeof *items);
    n += extra;

    /* A copy of the caller's menu settings, in which only the item array and its count are
       replaced. */
    RecompRuntimeUiConfig config = standard->menu;
    config.items = items;
    config.item_count = n;
    RecompRuntimeUi* ui = recomp_runtime_ui_create(&config);
    if (!ui) goto fail;
    /* From here recomp_runtime_ui_destroy frees the arrays, so they must not be freed here as
       well. */
    ui->owned_items = items;
    ui->owned_view_choices = view_choices;
    ui->owned_view_values = view_values;
    return ui;

fail:
    /* Reached before ownership has passed on; the view arrays may still be NULL, which free
       accepts. */
    free(items);
    free(view_choices);
    free(view_values);
    return NULL;
}
