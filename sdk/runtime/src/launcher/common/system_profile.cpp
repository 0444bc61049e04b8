// Choosing the console profile for a game record.
#include "brevian/launcher/launcher_system_profile.h"

namespace {
int lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

struct PlatformName {
    const char* name;
    const SystemProfile* profile;
};
// Compared in this order; the first whole-name match wins.
const PlatformName kPlatforms[] = {
    {"PLAYSTATION", &kSystemProfilePsx},
    {"SUPER NINTENDO", &kSystemProfileSnes},
    {"NINTENDO 64", &kSystemProfileN64},
    {"SEGA GENESIS", &kSystemProfileGenesis},
    {"GENESIS", &kSystemProfileGenesis},
    {"GAME BOY ADVANCE", &kSystemProfileGba},
    {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
    {"NINTENDO", &kSystemProfileNes},
    {"GAME BOY COLOR", &kSystemProfileGbc},
    {"GAME BOY", &kSystemProfileGb},
    {"NINTENDO DS", &kSystemProfileNds},
    {"MASTER SYSTEM", &kSystemProfileSmsgg},
    {"VIRTUAL BOY", &kSystemProfileVb},
};
}  // namespace

int lps_streq_ci(const char* a, const char* b) {
    if (!a || !b) return 0;
    for (; *a && *b; a++, b++)
        if (lower((unsigned char)*a) != lower((unsigned char)*b)) return 0;
    return *a == *b;
}

const SystemProfile* launcher_system_infer(const RecompLauncherCGameInfo* game) {
    if (!game) return &kSystemProfileSnes;
    if (game->platform && game->platform[0])
        for (const PlatformName& p : kPlatforms)
            if (lps_streq_ci(game->platform, p.name)) return p.profile;
    // No known platform: a record that asks for any PlayStation setting is
    // taken for one.
    if (game->pad_mode_supported || game->has_window_size || game->has_renderer || game->has_bios ||
        game->has_supersampling)
        return &kSystemProfilePsx;
    return &kSystemProfileSnes;
}
