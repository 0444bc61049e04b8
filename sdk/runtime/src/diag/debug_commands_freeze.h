// What the freeze-check and movie-state commands share beyond their
// handlers.
#ifndef BREVIAN_DEBUG_COMMANDS_FREEZE_H
#define BREVIAN_DEBUG_COMMANDS_FREEZE_H

#include <cstddef>
#include <cstdint>

// Writes path JSON-escaped into out (at most 1,023 characters and within
// cap - 1): bytes below 0x20 as \u00XX, a quote or backslash after a
// backslash, other bytes as they are; an escape that no longer fits ends the
// text. Returns the length written.
size_t fmv_path_escape(char* out, size_t cap, const char* path);

#endif
