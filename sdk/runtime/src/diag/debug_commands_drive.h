// What the drive-and-capture commands share beyond their handlers.
#ifndef BREVIAN_DEBUG_COMMANDS_DRIVE_H
#define BREVIAN_DEBUG_COMMANDS_DRIVE_H

#include <cstddef>
#include <cstdint>

// Writes w x h RGB rows as a PNG through a temporary file renamed over path:
// null on success, else the error text ("png encode failed", "cannot open
// file"); a failed write leaves nothing at path.
const char* debug_write_png(const char* path, const uint8_t* rgb, uint32_t w, uint32_t h);

#endif
