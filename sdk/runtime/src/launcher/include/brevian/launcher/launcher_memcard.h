// The launcher's "new memory card": a formatted, empty card image.
#pragma once

extern "C" {
// Writes a blank card image to path, replacing any file there whole (the old
// file stays as it was when the write fails). 0 on success, -1 on failure.
int kilnworth_memcard_format_file(const char* path);
}
