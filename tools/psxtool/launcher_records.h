// The launcher's records as this program's host fills them without a
// settings.toml, shared by psxtool launcher-model and psxtool launcher.
#pragma once

#include <string>
#include <vector>

#include "brevian/launcher/recomp_launcher.h"

struct PsxtoolLauncherArgs {
    bool no_game = false, setup = false, abi = false;
    bool have_discs = false;
    std::vector<std::string> discs;
    int disc_index = 1, players = 2, renderer = 1;
    bool have_initial = false;
    std::string initial;
    std::vector<std::string> acts;  // launcher-model --act OP[,OP...], in order
};

// --no-game, --setup, --discs A,B,..., --disc-index N, --players N,
// --renderer N, and --abi and --act OP[,OP...] (launcher-model) or --initial
// PATH (launcher); false on anything else.
bool psxtool_launcher_parse_args(int argc, char** argv, bool allow_initial, PsxtoolLauncherArgs& out);
void psxtool_launcher_host_settings(RecompLauncherCSettings& s, int renderer);
void psxtool_launcher_host_game(RecompLauncherCGameInfo& g, int players, bool setup);
// The host's disc and BIOS verification, the card summary and a setup
// recorder that prints "persist_setup rom=ROM bios=BIOS".
void psxtool_launcher_host_callbacks(RecompLauncherCGameInfo& g);
