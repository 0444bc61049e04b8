// The relaunch path of the last launcher run (recomp_launcher_relaunch_exe).
#include "brevian/launcher/recomp_launcher.h"
#include "lm_relaunch.h"
#include "lm_text.h"

namespace {
char g_last_relaunch_exe[512];
}

// A null path clears the stored one, after which recomp_launcher_relaunch_exe returns 0 and leaves
// the caller's buffer as it was.
void lm_set_relaunch_exe(const char* path) { lm_copy(g_last_relaunch_exe, path ? path : ""); }

extern "C" int recomp_launcher_relaunch_exe(char* out, size_t out_cap) {
    if (!out || out_cap == 0 || !g_last_relaunch_exe[0]) return 0;
    lm_copy(out, out_cap, g_last_relaunch_exe);
    return 1;
}
