/* The platform layer's user-interface services: a modal message box and a
 * native open-file, save-file and folder dialogs (SDL3 inside). Kept out of brevian_platform so that
 * tools and tests that show nothing do not link SDL. */
#ifndef PSX_PLATFORM_UI_H
#define PSX_PLATFORM_UI_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { PSX_MSGBOX_WARNING = 0, PSX_MSGBOX_INFO = 1 };

/* Shows a modal box and returns when the user closes it; 0 when no box could
 * be shown (no display). */
int psx_platform_message_box(int kind, const char* title, const char* text);

/* Shows the open-file dialog for one existing file. filters holds count pairs
 * of (label, pattern list "*.cue;*.bin" or "*.*"). Returns 1 with the path in
 * out, 0 on cancel, -1 when no dialog could be shown (error gets why). */
int psx_platform_open_file_dialog(const char* title, const char* const* labels, const char* const* patterns,
                                  int count, char* out, size_t out_cap, char* error, size_t error_cap);

/* The save dialog (a new or existing file), filters as above; the same
 * results. */
int psx_platform_save_file_dialog(const char* title, const char* const* labels, const char* const* patterns,
                                  int count, char* out, size_t out_cap, char* error, size_t error_cap);

/* The folder dialog; the same results. */
int psx_platform_folder_dialog(const char* title, char* out, size_t out_cap, char* error, size_t error_cap);

#ifdef __cplusplus
}
#endif

#endif
