// A new memory card from the launcher: the card device's own blank image,
// written through a temporary file and a rename.
#include "brevian/launcher/launcher_memcard.h"

#include "brevian/sio/memcard.h"

extern "C" int kilnworth_memcard_format_file(const char* path) { return memcard_format_file(path); }
