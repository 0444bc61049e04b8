// A new memory card from the launcher: the card device's own blank image,
// written through a temporary file and a rename. (Its own file: only the
// programs that create cards link the card device.)
#include "brevian/launcher/launcher_memcard.h"

#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_model_ops.h"
#include "brevian/sio/memcard.h"
#include "lm_text.h"

extern "C" int kilnworth_memcard_format_file(const char* path) { return memcard_format_file(path); }

void launcher_model_new_memcard(LauncherModel* m, int slot, const char* path) {
    if (!m || (slot != 0 && slot != 1) || !path || !path[0]) return;
    if (kilnworth_memcard_format_file(path) != 0) return;
    lm_copy(m->s.memcard_path[slot], path);
    lm_inspect_memcard(m, slot);
    m->memcard_freshly_formatted[slot] = true;
}
