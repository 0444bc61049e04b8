// psxtool launcher-model [--no-game] [--setup] [--discs A,B,...] [--disc-index N] [--players N]
//                        [--renderer N] [--act OP[,OP...]] | --abi
//
// Fills the launcher's two records as this program's host does when there is
// no settings.toml (with psxtool launcher's callbacks: the host's verifiers,
// the card summary and a printing setup recorder), builds the launcher model
// from them, runs the --act operations in order (set_rom=PATH,
// request_bios=PATH, finish_setup, cycle_freq, toggle_renderer) and prints
// one name=value line per model value, in a fixed order. --setup adds what the
// Generate & rebuild host gives without a project (the setup wizard and the
// BIOS choice); --no-game passes no game record. --abi prints the sizes of
// the records that cross the call.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_model_ops.h"
#include "brevian/launcher/recomp_launcher.h"
#include "launcher_records.h"
#include "psxtool.h"

namespace {

// Turns command-line flags into a settings record and a game record, hands both to the launcher
// model, applies scripted operations and prints the resulting state as plain text. The argument
// parser and the two record builders have external linkage because the window command and the
// binding command call them too, so a default changed there shows up in several commands.
// cmd_launcher_model owns the records, the disc array and the strings the discs point into, and
// keeps them alive until the model is printed. A rejected argument or operation ends in usage(),
// whose 2 becomes the exit code.
int usage() {
    std::fprintf(stderr,
                 "usage: psxtool launcher-model [--no-game] [--setup] [--discs A,B,...] [--disc-index N] "
                 "[--players N] [--renderer N] [--act OP[,OP...]]\n"
                 "  OP: set_rom=PATH, request_bios=PATH, finish_setup, cycle_freq, toggle_renderer\n"
                 "       psxtool launcher-model --abi\n");
    return 2;
}

// The upper bound keeps the cast to int from turning negative: 2147483647 is accepted, 2147483648
// is refused. On failure out keeps its previous value.
bool parse_int(const char* text, int& out) {
    uint32_t v = 0;
    if (!psxtool_parse_u32(text, v) || v > 0x7FFFFFFFu) return false;
    out = (int)v;
    return true;
}

// Copies with truncation to cap - 1 characters and a terminating zero, so cap must be the size of
// the whole array. Going through "%s" keeps percent signs in src literal.
void text(char* dst, size_t cap, const char* src) { std::snprintf(dst, cap, "%s", src); }

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty list gives one empty string,
// so the result holds at least one element. There is no escape for a comma inside a path.
std::vector<std::string> split_commas(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        // For "a,bc" the first round has start 0 and comma 1 and takes one character; the second
        // starts at 2, finds no comma and takes the rest.
        out.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// One --act operation; false for an unknown one.
bool run_act(LauncherModel* m, const std::string& op) {
    // Only the first '=' separates, so a path may contain more of them: "set_rom=a=b" gives the
    // name set_rom and the argument "a=b".
    const size_t eq = op.find('=');
    const std::string name = op.substr(0, eq), arg = eq == std::string::npos ? "" : op.substr(eq + 1);
    // Tells "set_rom=" (an empty path, accepted) from "set_rom" (refused), since arg is empty in
    // both. The operations without an argument use it the other way round and refuse
    // "cycle_freq=".
    const bool has_arg = eq != std::string::npos;
    if (name == "set_rom" && has_arg)
        launcher_model_set_rom(m, arg.c_str());
    else if (name == "request_bios" && has_arg)
        launcher_model_request_bios_path(m, arg.c_str());
    else if (name == "finish_setup" && !has_arg)
        launcher_model_finish_setup(m);
    else if (name == "cycle_freq" && !has_arg)
        launcher_model_cycle_freq(m);
    else if (name == "toggle_renderer" && !has_arg)
        launcher_model_toggle_renderer(m);
    else
        return false;
    return true;
}

}  // namespace

// The host's settings record without a settings.toml: its own defaults.
void psxtool_launcher_host_settings(RecompLauncherCSettings& s, int renderer) {
    // Callers pass a record they have not initialised. Every field not assigned below keeps what
    // this reset gives it.
    s = RecompLauncherCSettings{};
    s.output_method = 2;
    s.window_scale = 1;
    s.enable_audio = 1;
    s.audio_freq = 44100;
    s.volume = 100;
    s.player_src[0] = 1;  // keyboard
    s.player_src[1] = 0;  // none
    // Converts a raw stick threshold to a whole percentage of 32767; adding half the divisor
    // rounds to the nearest: (327700 + 16383) / 32767 = 10.
    s.deadzone[0] = s.deadzone[1] = (3277 * 100 + 16383) / 32767;
    s.pad_mode[0] = s.pad_mode[1] = 1;
    s.renderer = renderer;
    s.supersampling = 1;
    s.antialiasing = 1;
    s.fmv_filter = 0 + 1;  // the host's filter 0..3, plus 1
    s.rewind_depth = 50;
    s.rewind_interval = 15;
    s.assist_pad_bind[0] = 1272;
    s.assist_pad_bind[1] = 2040;
    s.assist_pad_bind[2] = 1528;
    s.assist_pad_bind[3] = 0;
    text(s.memcard_path[0], sizeof s.memcard_path[0], "card1.mcd");
    text(s.memcard_path[1], sizeof s.memcard_path[1], "card2.mcd");
    s.memcard_enabled[0] = s.memcard_enabled[1] = 1;
    // Only a default. The callers that take --disc-index overwrite it, and must do so after this
    // function because the reset above would discard an earlier value.
    s.disc_index = 1;
    s.multitap_enabled = 1;
    s.multitap_analog = 1;
}

namespace {
// The game record stores pointers to these arrays, so they need static storage. num_renderers and
// assist_binding_count repeat their lengths, 2 and 4, and must change along with them.
const char* const kRenderers[] = {"Software", "OpenGL (Recommended)"};
const char* const kAssist[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};

}  // namespace

// Resets the whole record first, so it has to run before psxtool_launcher_host_callbacks and
// before the disc list is attached; called later, it would wipe both. The game name stays null.
void psxtool_launcher_host_game(RecompLauncherCGameInfo& g, int players, bool setup) {
    g = RecompLauncherCGameInfo{};
    g.name = nullptr;
    g.platform = "PLAYSTATION";
    g.theme = "psx";
    g.rom_noun = "Disc";
    g.pad_mode_supported = 1;
    g.pad_mode_selectable = 1;
    g.has_window_size = 1;
    g.has_renderer = 1;
    g.has_supersampling = 1;
    g.has_antialiasing = 1;
    g.has_texture_filter = 1;
    g.has_raster = 1;
    g.has_screen_kind = 1;
    g.has_fmv_filter = 1;
    g.has_spu_hq = 1;
    g.has_deadzone_pct = 1;
    g.has_vsync = 1;
    g.num_players = players;
    g.locked_pad_mode = 1;
    g.renderer_labels = kRenderers;
    g.num_renderers = 2;
    g.settings_bindings = 1;
    g.assist_binding_labels = kAssist;
    g.assist_binding_count = 4;
    g.has_geometry_precision = 1;
    g.has_rewind_depth = 0;  // as the product: no rewind in this build
    if (setup) {
        g.setup_wizard_supported = 1;
        g.has_bios = 1;
    }
}

namespace {
// Prints names and values in a fixed order, so two runs can be compared line by line. The view is
// printed by name, but the action and the verdict as numbers. Settings are read through m.s, not
// from the record the caller filled.
void print_model(const LauncherModel& m) {
    const RecompLauncherCSettings& s = m.s;
    // platform may be null, and passing a null pointer for %s is undefined, hence the empty string
    // in its place.
    std::printf("game_name=%s\nregion=%s\nplatform=%s\nprofile=%s\nrom_noun=%s\nplayer_count=%d\n", m.game_name,
                m.region, m.platform ? m.platform : "", m.profile->id, m.rom_noun, m.player_count);
    std::printf("num_discs=%d\ndisc_selected=%d\nrom_present=%d\nrom_full=%s\n", m.num_discs, m.disc_selected,
                m.rom_present, m.rom_full);
    std::printf("view=%s\naction=%d\ncfg_player=%d\n", launcher_view_name(m.view), (int)m.action, m.cfg_player);
    std::printf("rom_size=%s\nverdict=%d\nsetup_error=%s\nsetup_bios_ok=%d\nbios_path=%s\n", m.rom_size,
                m.verify.verdict, m.setup_error, m.setup_bios_ok, s.bios_path);
    std::printf("setup_wizard_supported=%d\nsetup_wizard_open=%d\nsetup_page=%d\nsetup_needs_toolchain=%d\n"
                "setup_tc_ready=%d\nsetup_tc_auto=%d\nsetup_prepare_fraction=%.1f\n",
                m.setup_wizard_supported, m.setup_wizard_open, m.setup_page, m.setup_needs_toolchain,
                m.setup_tc_ready, m.setup_tc_auto, (double)m.setup_prepare_fraction);
    std::printf("has_bios=%d\nnetplay_supported=%d\nsettings_bindings=%d\nassist_binding_count=%d\n"
                "assist_fast_forward_min=%d\nassist_fast_forward_max=%d\nnum_renderers=%d\nnum_languages=%d\n",
                m.has_bios, m.netplay_supported, m.settings_bindings, m.assist_binding_count,
                m.assist_fast_forward_min, m.assist_fast_forward_max, m.num_renderers, m.num_languages);
    std::printf("netplay_host_port=%s\nnetplay_direct_ip=%s\nnetplay_lobby_input_delay=%d\n"
                "netplay_host_max_players=%d\n",
                m.netplay_host_port, m.netplay_direct_ip, m.netplay_lobby_input_delay, m.netplay_host_max_players);
    std::printf("window_width=%d\nrenderer=%d\nsupersampling=%d\nantialiasing=%d\ntexture_filter=%d\nraster=%d\n"
                "screen_kind=%d\nfmv_filter=%d\nvsync=%d\naspect_index=%d\n",
                s.window_width, s.renderer, s.supersampling, s.antialiasing, s.texture_filter, s.raster,
                s.screen_kind, s.fmv_filter, s.vsync, s.aspect_index);
    std::printf("audio_freq=%d\nvolume=%d\nrewind_depth=%d\nrewind_interval=%d\nassist_fast_forward_multiplier=%d\n",
                s.audio_freq, s.volume, s.rewind_depth, s.rewind_interval, s.assist_fast_forward_multiplier);
    std::printf("memcard_enabled=%d,%d\ndisc_index=%d\n", s.memcard_enabled[0], s.memcard_enabled[1],
                s.disc_index);
    std::printf("player_src=%d,%d\npad_mode=%d,%d\ndeadzone=%d,%d\n", s.player_src[0], s.player_src[1],
                s.pad_mode[0], s.pad_mode[1], s.deadzone[0], s.deadzone[1]);
    std::printf("assist_pad_bind=%d,%d,%d,%d\n", s.assist_pad_bind[0], s.assist_pad_bind[1], s.assist_pad_bind[2],
                s.assist_pad_bind[3]);
    // Caps the loop at 24 inputs, the same count the binding command loops over: a profile with 30
    // buttons prints 24 entries, one with 16 prints 16.
    const int inputs = m.profile->controller.button_count < 24 ? m.profile->controller.button_count : 24;
    std::printf("p1_binds=");
    // The bar is printed before each entry except the first, so the line has no leading or
    // trailing separator.
    for (int b = 0; b < inputs; b++) std::printf("%s%s", b ? "|" : "", m.binds[0][b]);
    std::printf("\n");
}

}  // namespace

// Shared by two commands, with allow_initial choosing between them: true accepts --initial and
// refuses --abi and --act, false does the reverse. Arguments start at argv[0], as the command word
// is already gone. After a false return out may be partly filled and should be dropped.
bool psxtool_launcher_parse_args(int argc, char** argv, bool allow_initial, PsxtoolLauncherArgs& out) {
    out = PsxtoolLauncherArgs{};
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        // An option that needs a value but stands last matches no branch below and is refused by
        // the final else. A value is not inspected, so "--discs --setup" names a disc "--setup".
        const bool has_value = i + 1 < argc;
        if (a == "--no-game") {
            out.no_game = true;
        } else if (a == "--setup") {
            out.setup = true;
        } else if (a == "--abi" && !allow_initial) {
            out.abi = true;
        } else if (a == "--act" && !allow_initial && has_value) {
            // Repeated --act options add to the list in order, whereas a repeated --discs replaces
            // the earlier one.
            for (const std::string& op : split_commas(argv[++i])) out.acts.push_back(op);
        } else if (a == "--initial" && allow_initial && has_value) {
            out.initial = argv[++i];
            out.have_initial = true;
        } else if (a == "--discs" && has_value) {
            // split_commas returns at least one piece, so have_discs implies at least one disc,
            // possibly with an empty path.
            out.have_discs = true;
            out.discs = split_commas(argv[++i]);
        } else if (a == "--disc-index" && has_value) {
            if (!parse_int(argv[++i], out.disc_index)) return false;
        } else if (a == "--players" && has_value) {
            if (!parse_int(argv[++i], out.players)) return false;
        } else if (a == "--renderer" && has_value) {
            if (!parse_int(argv[++i], out.renderer)) return false;
        } else {
            return false;
        }
    }
    return true;
}

int cmd_launcher_model(int argc, char** argv) {
    PsxtoolLauncherArgs args;
    if (!psxtool_launcher_parse_args(argc, argv, false, args)) return usage();
    const bool abi = args.abi, no_game = args.no_game, setup = args.setup, have_discs = args.have_discs;
    const std::vector<std::string>& discs = args.discs;
    const int disc_index = args.disc_index, players = args.players, renderer = args.renderer;
    // Checked after parsing, so a malformed option next to --abi is still refused, while
    // well-formed ones are ignored.
    if (abi) {
        std::printf("RecompLauncherCSettings %zu\nRecompLauncherCNetplayLaunch %zu\nRecompLauncherCGameInfo %zu\n"
                    "RecompLauncherCModProvider %zu\nRecompLauncherCNetplayCallbacks %zu\n",
                    sizeof(RecompLauncherCSettings), sizeof(RecompLauncherCNetplayLaunch),
                    sizeof(RecompLauncherCGameInfo), sizeof(RecompLauncherCModProvider),
                    sizeof(RecompLauncherCNetplayCallbacks));
        return 0;
    }

    RecompLauncherCSettings s;
    psxtool_launcher_host_settings(s, renderer);
    s.disc_index = disc_index;
    RecompLauncherCGameInfo g;
    psxtool_launcher_host_game(g, players, setup);
    psxtool_launcher_host_callbacks(g);
    std::vector<RecompLauncherCDisc> records;
    // Each record points into a string of args.discs, so args must outlive the model and its list
    // must stay unchanged. Numbering starts at 1: "A,B" gives disc 1 for A and disc 2 for B.
    for (size_t i = 0; i < discs.size(); i++) records.push_back({(int)i + 1, nullptr, discs[i].c_str()});
    if (have_discs) {
        // The address is taken only once the vector is complete, because push_back can move its
        // storage.
        g.discs = records.data();
        g.num_discs = (int)records.size();
    }
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), &s, no_game ? nullptr : &g, nullptr);
    // Operations before an unknown one have already run, but the model is not printed then.
    for (const std::string& op : args.acts)
        if (!run_act(m.get(), op)) {
            std::fprintf(stderr, "psxtool launcher-model: unknown operation \"%s\"\n", op.c_str());
            return usage();
        }
    print_model(*m);
    return 0;
}
