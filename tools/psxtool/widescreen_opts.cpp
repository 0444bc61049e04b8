// --profile FILE and --aspect W:H: the title profile's widescreen settings
// applied to the engine before a run, and the resulting layout printed after.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "brevian/widescreen/psx_widescreen.h"
#include "brevian/widescreen/psx_widescreen_profile.h"
#include "psxtool.h"

// Returns 1 when the option was taken, 0 when it is not one of these or its value is missing, and
// -1 after reporting a bad value. A taken option leaves i on its value, so the caller's own
// increment moves past both.
int psxtool_widescreen_option(int argc, char** argv, int& i, PsxtoolWidescreen& ws) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--profile") && i + 1 < argc) {
        ws.profile = argv[++i];
        return 1;
    }
    if (!std::strcmp(a, "--aspect") && i + 1 < argc) {
        const char* v = argv[++i];
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        long d = 0;
        // "16:9" gives n = 16, then d = 9 with end on the terminator. "16" and "16:" leave d at 0
        // and fail the range test; "16:9x" fails because end stops on the x.
        if (end && *end == ':') {
            const char* ds = end + 1;
            d = std::strtol(ds, &end, 10);
            if (end == ds) d = 0;
        }
        if (n < 1 || n > 64 || d < 1 || d > 64 || !end || *end) {
            std::fprintf(stderr, "psxtool: bad aspect '%s' (W:H, each 1..64)\n", v);
            return -1;
        }
        ws.num = (int)n;
        ws.den = (int)d;
        return 1;
    }
    return 0;
}

bool psxtool_widescreen_apply(const PsxtoolWidescreen& ws) {
    // A zero num means no --aspect, as the parser accepts 1 to 64; with no profile either, the
    // engine keeps its settings.
    if (!ws.profile && !ws.num) return true;
    BrevianV4::GameConfig gc;
    if (ws.profile) {
        try {
            gc = BrevianV4::load_game_config(ws.profile);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "psxtool: %s: %s\n", ws.profile, e.what());
            return false;
        }
    }
    const int num = ws.num ? ws.num : gc.runtime.video_aspect_num;
    // Tests num, not den, so both halves of the ratio come from the same source.
    const int den = ws.num ? ws.den : gc.runtime.video_aspect_den;
    ws_apply_game_config(gc, num, den);
    return true;
}

void psxtool_widescreen_report(const PsxtoolWidescreen& ws) {
    if (!ws.profile && !ws.num) return;
    std::printf("widescreen mode=%d aspect=%d:%d offset=%d present_width=%d\n", ws_mode, ws_cfg_num, ws_cfg_den,
                ws_nw_configured_offset(), ws_nw_present_width());
}
