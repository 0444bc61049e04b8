/* The in-game settings menu: a small library of plain C functions that a
 * game executable calls to show its settings over the running game.
 *
 * The game describes its settings as a flat array of items and supplies
 * callbacks that read and write the real values; the menu keeps the
 * navigation state, interprets seven abstract inputs and is drawn each frame
 * either into the game's own 32-bit ARGB frame or inside an ImGui frame.
 *
 * Each frame the host feeds that frame's inputs to
 * recomp_runtime_ui_handle_input (skipping the game's own handling of every
 * input it consumed), then draws with one renderer while
 * recomp_runtime_ui_is_open. The menu holds no locks and no global state:
 * every call for one menu comes from one thread, and the callbacks run on it
 * synchronously. */
#ifndef RECOMP_RUNTIME_UI_H
#define RECOMP_RUNTIME_UI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum RecompRuntimeUiItemType {
    RECOMP_RUNTIME_UI_BOOL = 0,
    RECOMP_RUNTIME_UI_INT = 1,
    RECOMP_RUNTIME_UI_CHOICE = 2,
    RECOMP_RUNTIME_UI_ACTION = 3,
    RECOMP_RUNTIME_UI_TEXT = 4
} RecompRuntimeUiItemType;

typedef enum RecompRuntimeUiInput {
    RECOMP_RUNTIME_UI_INPUT_TOGGLE = 0,
    RECOMP_RUNTIME_UI_INPUT_BACK = 1,
    RECOMP_RUNTIME_UI_INPUT_UP = 2,
    RECOMP_RUNTIME_UI_INPUT_DOWN = 3,
    RECOMP_RUNTIME_UI_INPUT_LEFT = 4,
    RECOMP_RUNTIME_UI_INPUT_RIGHT = 5,
    RECOMP_RUNTIME_UI_INPUT_ACCEPT = 6
} RecompRuntimeUiInput;

typedef enum RecompRuntimeUiViewMode {
    RECOMP_RUNTIME_UI_VIEW_NATIVE = 0,
    RECOMP_RUNTIME_UI_VIEW_FIXED_16_9 = 1,
    RECOMP_RUNTIME_UI_VIEW_ADAPTIVE = 2
} RecompRuntimeUiViewMode;

/* One setting. The caller owns the array and every string it points to;
 * they must outlive the menu. */
typedef struct RecompRuntimeUiItem {
    const char* key;         /* identifier the callbacks switch on ("audio.volume") */
    const char* section;     /* section title; null or "" is "Settings" */
    const char* label;       /* row text */
    const char* description; /* help text; may be null or "" */
    RecompRuntimeUiItemType type;
    int32_t minimum;         /* INT range; first CHOICE value without choice_values */
    int32_t maximum;
    int32_t step;            /* INT step; below 2 steps by 1 */
    const char* const* choices; /* CHOICE labels, or null */
    size_t choice_count;     /* 0: maximum - minimum + 1 choices */
    const int* choice_values; /* value of each choice, or null (choice i is minimum + i) */
} RecompRuntimeUiItem;

/* Every member is optional; context comes back as the first argument. */
typedef struct RecompRuntimeUiCallbacks {
    void* context;
    /* Nonzero when *out holds the item's current value. */
    int (*get_value)(void* context, const RecompRuntimeUiItem* item, int* out);
    /* Nonzero when the new value was accepted. */
    int (*set_value)(void* context, const RecompRuntimeUiItem* item, int value);
    /* Runs an ACTION item; nonzero on success. */
    int (*run_action)(void* context, const RecompRuntimeUiItem* item);
    /* Zero disables the item (drawn dimmed, not changeable); absent: all enabled. */
    int (*is_enabled)(void* context, const RecompRuntimeUiItem* item);
    /* Persists the settings; called after every accepted change. */
    void (*save)(void* context);
    /* 1 when the menu opens, 0 when it closes. */
    void (*visibility_changed)(void* context, int visible);
    /* Copies a TEXT item's current text into buf; nonzero on success. */
    int (*get_text)(void* context, const RecompRuntimeUiItem* item, char* buf, size_t size);
    /* Stores a TEXT item's new text; nonzero when accepted. */
    int (*set_text)(void* context, const RecompRuntimeUiItem* item, const char* text);
} RecompRuntimeUiCallbacks;

/* Copied by value into the menu when it is created. */
typedef struct RecompRuntimeUiConfig {
    const char* title;    /* null: "Settings" */
    const char* subtitle; /* may be null */
    const RecompRuntimeUiItem* items;
    size_t item_count;
    RecompRuntimeUiCallbacks callbacks;
    const char* theme;        /* palette name ("psx") */
    const char* accept_label; /* the host's accept button for the ImGui footer; null: "Select" */
    const char* back_label;   /* null: "Back" */
    uint32_t presentation_flags; /* bit 0: the ImGui renderer's touch layout */
} RecompRuntimeUiConfig;

#define RECOMP_RUNTIME_UI_PRESENT_TOUCH 0x1u

/* One bit per standard item. */
typedef uint64_t RecompRuntimeUiStandardFeatures;

#define RECOMP_RUNTIME_UI_FEATURE_FULLSCREEN 0x1ull
#define RECOMP_RUNTIME_UI_FEATURE_WINDOW_SCALE 0x2ull
#define RECOMP_RUNTIME_UI_FEATURE_VIEW_MODE 0x4ull
#define RECOMP_RUNTIME_UI_FEATURE_WIDESCREEN_HUD 0x8ull
#define RECOMP_RUNTIME_UI_FEATURE_INTEGER_SCALE 0x10ull
#define RECOMP_RUNTIME_UI_FEATURE_LINEAR_FILTER 0x20ull
#define RECOMP_RUNTIME_UI_FEATURE_TEXTURE_FILTER 0x40ull
#define RECOMP_RUNTIME_UI_FEATURE_RESOLUTION_SCALE 0x80ull
#define RECOMP_RUNTIME_UI_FEATURE_COLOR_CORRECTION 0x100ull
#define RECOMP_RUNTIME_UI_FEATURE_LCD_GHOSTING 0x200ull
#define RECOMP_RUNTIME_UI_FEATURE_AUDIO_ENABLED 0x400ull
#define RECOMP_RUNTIME_UI_FEATURE_AUDIO_VOLUME 0x800ull
#define RECOMP_RUNTIME_UI_FEATURE_RESUME 0x1000ull
#define RECOMP_RUNTIME_UI_FEATURE_SAVE_STATE 0x2000ull
#define RECOMP_RUNTIME_UI_FEATURE_LOAD_STATE 0x4000ull
#define RECOMP_RUNTIME_UI_FEATURE_RESET 0x8000ull
#define RECOMP_RUNTIME_UI_FEATURE_FMV_FILTER 0x10000ull

typedef struct RecompRuntimeUiStandardConfig {
    RecompRuntimeUiConfig menu; /* everything but items and item_count, which are built */
    RecompRuntimeUiStandardFeatures features;
    uint32_t view_modes; /* bit 1 offers fixed 16:9, bit 2 adaptive; native always */
    const char* native_view_label;   /* null: "Native" */
    const char* fixed_view_label;    /* null: "16:9 fixed" */
    const char* adaptive_view_label; /* null: "Adaptive" */
    int32_t window_scale_max;     /* 0 or less: 8 */
    int32_t resolution_scale_max; /* 0 or less: 8 */
    const RecompRuntimeUiItem* extra_items; /* the host's items, after the standard ones */
    size_t extra_item_count;
} RecompRuntimeUiStandardConfig;

typedef struct RecompRuntimeUi RecompRuntimeUi;

/* A closed menu over config's items; null when config or its items are
 * missing, item_count is 0, or memory runs out. */
RecompRuntimeUi* recomp_runtime_ui_create(const RecompRuntimeUiConfig* config);
/* A closed menu of the standard items the features ask for, then the extra
 * items; null when standard is null, no item results, or memory runs out. */
RecompRuntimeUi* recomp_runtime_ui_create_standard(const RecompRuntimeUiStandardConfig* standard);
/* Frees the menu (null is ignored); an open menu reports itself hidden first. */
void recomp_runtime_ui_destroy(RecompRuntimeUi* ui);

int recomp_runtime_ui_is_open(const RecompRuntimeUi* ui);
/* Opens on the section list, on the section last used. */
void recomp_runtime_ui_open(RecompRuntimeUi* ui);
/* Closes the menu and ends a text edit. */
void recomp_runtime_ui_close(RecompRuntimeUi* ui);
/* Feeds one input edge (pressed: press or release; repeat: the host's
 * auto-repeat of a held input). 1 when the menu consumed it. */
int recomp_runtime_ui_handle_input(RecompRuntimeUi* ui, RecompRuntimeUiInput input, int pressed, int repeat);
/* 1 while a TEXT item is being edited: the host then routes keyboard text
 * to the ImGui renderer instead of the game. */
int recomp_runtime_ui_wants_text_input(const RecompRuntimeUi* ui);

/* Draws an open menu over a frame of 32-bit 0xAARRGGBB pixels, rows pitch
 * bytes apart. */
void recomp_runtime_ui_render_argb8888(RecompRuntimeUi* ui, void* pixels, int width, int height, int pitch);
/* Draws an open menu into the ImGui frame the host has begun (between its
 * new-frame and render calls). In the separate ImGui renderer library. */
void recomp_runtime_ui_render_imgui(RecompRuntimeUi* ui);

#ifdef __cplusplus
}
#endif

#endif
