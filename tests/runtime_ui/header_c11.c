/* The menu's public header compiled as C11: the enumeration values the game
 * executable is built against, and a menu driven from C. */
#include <stddef.h>

#include "brevian/runtime_ui/recomp_runtime_ui.h"

/* Checks at compile time that a C compiler sees the expected enumeration values, type sizes and
   member offsets, then runs a small menu through the same C interface. A changed value or a
   shifted member stops the build here. The runtime part creates a one-item menu, opens and closes
   it through input calls, and compares the return values with what the visibility callback
   recorded. */
_Static_assert(RECOMP_RUNTIME_UI_BOOL == 0 && RECOMP_RUNTIME_UI_INT == 1 && RECOMP_RUNTIME_UI_CHOICE == 2 &&
                   RECOMP_RUNTIME_UI_ACTION == 3 && RECOMP_RUNTIME_UI_TEXT == 4,
               "item types");
_Static_assert(RECOMP_RUNTIME_UI_INPUT_TOGGLE == 0 && RECOMP_RUNTIME_UI_INPUT_BACK == 1 &&
                   RECOMP_RUNTIME_UI_INPUT_UP == 2 && RECOMP_RUNTIME_UI_INPUT_DOWN == 3 &&
                   RECOMP_RUNTIME_UI_INPUT_LEFT == 4 && RECOMP_RUNTIME_UI_INPUT_RIGHT == 5 &&
                   RECOMP_RUNTIME_UI_INPUT_ACCEPT == 6,
               "inputs");
_Static_assert(RECOMP_RUNTIME_UI_VIEW_NATIVE == 0 && RECOMP_RUNTIME_UI_VIEW_FIXED_16_9 == 1 &&
                   RECOMP_RUNTIME_UI_VIEW_ADAPTIVE == 2,
               "view modes");
/* C leaves the integer type behind an enumeration to the compiler, so the size is pinned; another
   size could move the members after it in the records below. */
_Static_assert(sizeof(RecompRuntimeUiItemType) == 4 && sizeof(RecompRuntimeUiInput) == 4 &&
                   sizeof(RecompRuntimeUiViewMode) == 4,
               "32-bit enumerations");
_Static_assert(sizeof(RecompRuntimeUiStandardFeatures) == 8, "64-bit feature mask");
/* The records in their member order (x86-64). */
_Static_assert(offsetof(RecompRuntimeUiItem, type) == 32 && offsetof(RecompRuntimeUiItem, step) == 44 &&
                   offsetof(RecompRuntimeUiItem, choices) == 48 && offsetof(RecompRuntimeUiItem, choice_values) == 64 &&
                   sizeof(RecompRuntimeUiItem) == 72,
               "item layout");
/* Nine 8-byte slots make 72: the context and eight function pointers, with set_text in the last
   one at 64. */
_Static_assert(offsetof(RecompRuntimeUiCallbacks, set_text) == 64 && sizeof(RecompRuntimeUiCallbacks) == 72,
               "callbacks layout");
/* The callbacks start at 32 and take 72 bytes, which puts theme at 104. */
_Static_assert(offsetof(RecompRuntimeUiConfig, callbacks) == 32 && offsetof(RecompRuntimeUiConfig, theme) == 104 &&
                   offsetof(RecompRuntimeUiConfig, presentation_flags) == 128 &&
                   sizeof(RecompRuntimeUiConfig) == 136,
               "config layout");
/* The embedded menu config fills the first 136 bytes, so features starts right where it ends. */
_Static_assert(offsetof(RecompRuntimeUiStandardConfig, features) == 136 &&
                   offsetof(RecompRuntimeUiStandardConfig, view_modes) == 144 &&
                   offsetof(RecompRuntimeUiStandardConfig, window_scale_max) == 176 &&
                   offsetof(RecompRuntimeUiStandardConfig, extra_items) == 184 &&
                   sizeof(RecompRuntimeUiStandardConfig) == 200,
               "standard config layout");

/* File-level state, because the config below leaves the callback context null and on_visible has
   nowhere else to record. */
static int opened;
static void on_visible(void* ctx, int visible) {
    (void)ctx;
    opened = visible;
}

/* Builds the standard volume item from C, opens the menu with TOGGLE and
 * closes it with BACK: 1 when every step behaved. */
int runtime_ui_driven_from_c(void) {
    RecompRuntimeUiStandardConfig cfg = {0};
    cfg.features = RECOMP_RUNTIME_UI_FEATURE_AUDIO_VOLUME;
    cfg.menu.callbacks.visibility_changed = on_visible;
    RecompRuntimeUi* ui = recomp_runtime_ui_create_standard(&cfg);
    if (!ui) return 0;
    int ok = recomp_runtime_ui_handle_input(ui, RECOMP_RUNTIME_UI_INPUT_TOGGLE, 1, 0) == 1 && opened == 1 &&
             recomp_runtime_ui_is_open(ui) == 1;
    /* The && skips BACK once the opening has failed, while the destroy below still runs on both
       paths. */
    ok = ok && recomp_runtime_ui_handle_input(ui, RECOMP_RUNTIME_UI_INPUT_BACK, 1, 0) == 1 && opened == 0 &&
         recomp_runtime_ui_is_open(ui) == 0;
    recomp_runtime_ui_destroy(ui);
    return ok;
}
