/* The in-game settings menu's instance and the companions its two renderers
 * share with the core. Private to the menu library and its renderers. */
#ifndef RECOMP_RUNTIME_UI_INTERNAL_H
#define RECOMP_RUNTIME_UI_INTERNAL_H

#include "brevian/runtime_ui/recomp_runtime_ui.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECOMP_RUNTIME_UI_STATUS_FRAMES 90u
#define RECOMP_RUNTIME_UI_EDIT_SIZE 128

struct RecompRuntimeUi {
    RecompRuntimeUiConfig config;   /* the caller's configuration, copied */
    const char** sections;          /* item_count slots: the distinct section titles */
    size_t section_count;
    size_t section_index;           /* selected section */
    size_t row_index;               /* selected row within it */
    int open;
    int in_section;                 /* showing the items of section_index */
    uint32_t status_frames;         /* drawn frames the status still shows */
    char status[48];
    RecompRuntimeUiItem* owned_items;    /* built by create_standard, else null */
    const char** owned_view_choices;
    int* owned_view_values;
    int editing_text;               /* a TEXT item is being edited */
    char edit_buffer[RECOMP_RUNTIME_UI_EDIT_SIZE];
};

/* An item's section title: "Settings" for a null or empty one. */
const char* recomp_runtime_ui_item_section(const RecompRuntimeUiItem* item);
/* 1 unless is_enabled exists and returns 0. */
int recomp_runtime_ui_item_enabled(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item);
size_t recomp_runtime_ui_section_item_count(const RecompRuntimeUi* ui, size_t section);
/* The row-th item of a section, or null. */
const RecompRuntimeUiItem* recomp_runtime_ui_section_item(const RecompRuntimeUi* ui, size_t section, size_t row);
/* 1 when get_value exists, value is non-null and get_value succeeded. */
int recomp_runtime_ui_current_value(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, int* value);
/* Changes or activates the selected item. */
void recomp_runtime_ui_adjust_current(RecompRuntimeUi* ui, int direction, int activate, int repeat);
/* A TEXT item's current text into buf ("" when it cannot be read). */
void recomp_runtime_ui_current_text(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* buf,
                                    size_t buf_size);
/* Stores a TEXT item's new text: 1 (status "Saved", save called) when set_text accepted it. */
int recomp_runtime_ui_commit_text(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, const char* value);
void recomp_runtime_ui_enter_section(RecompRuntimeUi* ui, size_t section);
void recomp_runtime_ui_leave_section(RecompRuntimeUi* ui);
/* Sets the transient status message (at most 47 bytes kept). */
void recomp_runtime_ui_set_status(RecompRuntimeUi* ui, const char* text);

/* Where the software renderer puts the panel and the list on a frame of
 * the given size (lengths in pixels; scale is the integer scale s). */
typedef struct RecompRuntimeUiArgbLayout {
    int scale;
    int panel_x, panel_y, panel_w, panel_h;
    int pad;          /* inner padding */
    int right;        /* the right text limit */
    int header_extra; /* 10s when the subtitle sits below the title */
    int list_y, footer_y, row_h;
    int visible;      /* rows that fit between the list top and the footer */
    size_t count;     /* entries of the list shown (sections, or the section's items) */
    size_t selection; /* the selected entry */
    size_t first;     /* the first entry drawn */
} RecompRuntimeUiArgbLayout;

void recomp_runtime_ui_argb_layout(const RecompRuntimeUi* ui, int width, int height, RecompRuntimeUiArgbLayout* out);

#ifdef __cplusplus
}
#endif

#endif
