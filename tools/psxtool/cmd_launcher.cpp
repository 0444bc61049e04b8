// psxtool launcher [--no-game] [--setup] [--discs A,B,...] [--disc-index N] [--players N]
//                  [--renderer N] [--initial PATH]
//
// The launcher's test host: the records of psxtool launcher-model with the
// host's disc and BIOS verification, the card summary and a setup recorder,
// one run of the launcher window, then "result=N", "out=PATH" and, for Play
// and relaunch, one name=value line per settings field the run changed.
#include <cstdio>
#include <cstring>
#include <vector>

#include "brevian/launcher/recomp_launcher.h"
#include "brevian/sio/memcard.h"
#include "host.h"
#include "launcher_records.h"
#include "psxtool.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: psxtool launcher [--no-game] [--setup] [--discs A,B,...] [--disc-index N] [--players N] "
                 "[--renderer N] [--initial PATH]\n");
    return 2;
}

int inspect_card(const char* path, RecompLauncherCMemcard* out) {
    if (!out) return 0;
    *out = RecompLauncherCMemcard{};
    MemcardSummary m;
    if (memcard_summary_path(path, &m) != 0) return 0;
    out->valid = m.valid;
    out->used_blocks = m.used_blocks;
    for (int b = 0; b < 15; b++) out->block_used[b] = m.block_used[b];
    return 1;
}

int persist_setup(void*, const char* rom, const char* bios) {
    std::printf("persist_setup rom=%s bios=%s\n", rom ? rom : "", bios ? bios : "");
    return 1;
}

// The settings fields a run can change, by name.
void print_changes(const RecompLauncherCSettings& a, const RecompLauncherCSettings& b) {
#define LNCH_FIELD(f) \
    if (a.f != b.f) std::printf(#f "=%d\n", (int)b.f);
    LNCH_FIELD(output_method)
    LNCH_FIELD(window_scale)
    LNCH_FIELD(window_width)
    LNCH_FIELD(enable_audio)
    LNCH_FIELD(audio_freq)
    LNCH_FIELD(volume)
    LNCH_FIELD(renderer)
    LNCH_FIELD(supersampling)
    LNCH_FIELD(antialiasing)
    LNCH_FIELD(texture_filter)
    LNCH_FIELD(raster)
    LNCH_FIELD(screen_kind)
    LNCH_FIELD(fmv_filter)
    LNCH_FIELD(vsync)
    LNCH_FIELD(aspect_index)
    LNCH_FIELD(rewind_depth)
    LNCH_FIELD(rewind_interval)
    LNCH_FIELD(disc_index)
    LNCH_FIELD(multitap_enabled)
    LNCH_FIELD(multitap_analog)
    for (int i = 0; i < 2; i++) {
        LNCH_FIELD(player_src[i])
        LNCH_FIELD(pad_mode[i])
        LNCH_FIELD(deadzone[i])
        LNCH_FIELD(memcard_enabled[i])
        if (std::strcmp(a.memcard_path[i], b.memcard_path[i]) != 0)
            std::printf("memcard_path[%d]=%s\n", i, b.memcard_path[i]);
    }
#undef LNCH_FIELD
}

}  // namespace

void psxtool_launcher_host_callbacks(RecompLauncherCGameInfo& g) {
    g.disc_verify = ae_disc_verify;
    g.bios_verify = ae_bios_verify;
    g.memcard_inspect = inspect_card;
    g.persist_setup = persist_setup;
}

int cmd_launcher(int argc, char** argv) {
    PsxtoolLauncherArgs args;
    if (!psxtool_launcher_parse_args(argc, argv, true, args)) return usage();
    RecompLauncherCSettings s;
    psxtool_launcher_host_settings(s, args.renderer);
    s.disc_index = args.disc_index;
    const RecompLauncherCSettings before = s;
    RecompLauncherCGameInfo g;
    psxtool_launcher_host_game(g, args.players, args.setup);
    psxtool_launcher_host_callbacks(g);
    std::vector<RecompLauncherCDisc> records;
    for (size_t i = 0; i < args.discs.size(); i++) records.push_back({(int)i + 1, nullptr, args.discs[i].c_str()});
    if (args.have_discs) {
        g.discs = records.data();
        g.num_discs = (int)records.size();
    }
    char out[1024] = "";
    const int result = recomp_launcher_run_window("Launcher", &s, args.no_game ? nullptr : &g, nullptr,
                                                  args.have_initial ? args.initial.c_str() : nullptr, out,
                                                  sizeof out);
    std::printf("result=%d\nout=%s\n", result, out);
    if (result == 0 || result == 3) print_changes(before, s);
    return 0;
}
