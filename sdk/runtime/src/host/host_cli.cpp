// The command line: option loop, blank-split path joining, the launcher
// decision.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "host.h"
#include "brevian/common/psx_common.h"

namespace {

// Turns the argument list into CliOptions and PsxNetplayConfig in one pass from left to right.
// kOptions decides which names exist and which need a value, and parse_command_line() acts on
// them, so a new option needs an entry in both. Bad input is reported, counted in opts.errors and
// skipped rather than ending the run. The cli_ functions are separate scans that need no parsed
// options, and want_launcher() weighs the parsed result against the settings and the environment.
const char kUsage[] = "usage: brevian [options] [BIOS]  (brevian --help lists them)";

// A non-null value does double duty: the parser insists on a following argument, and the help
// prints it after the name.
struct OptionInfo {
    const char* name;
    const char* value;  // null: no value
    const char* help;
};

// A name listed here without a branch in parse_command_line() would be accepted and do nothing.
// "-h" is absent because the parser tests for it before the lookup.
const OptionInfo kOptions[] = {
    {"--bios", "PATH", "BIOS image to run (default bios/SCPH1001.BIN; this build runs its bundled BIOS)"},
    {"--game", "PATH", "title profile game.toml (default: game.toml here, beside the program or above it)"},
    {"--disc", "PATH", "disc image to run (default: settings.toml, the profile's disc list, disc.cfg, a picker)"},
    {"--memcard-dir", "DIR", "writable-state folder, relative to the program's folder (default: the program's folder)"},
    {"--debug-port", "N", "debug server port 0..65535 (default: the profile's, else 4370)"},
    {"--renderer", "NAME", "software, opengl or vulkan (default: the profile's and settings' choice)"},
    {"--window-title", "TEXT", "window title (default: the profile's, else \"Marrow Lute Zidoviravo\")"},
    {"--launcher", nullptr, "open the launcher window whatever else says"},
    {"--no-launcher", nullptr, "do not open the launcher window"},
    {"--headless", nullptr, "no window, dialogs or message boxes (implies --no-launcher)"},
    {"--hidden-window", nullptr, "create the game window hidden (implies --no-launcher)"},
    {"--setup-host-smoke", nullptr, "check the installation's files and exit"},
    {"--diagnostics", nullptr,
     "write the last-run report, freeze dumps and crash line into $XDG_STATE_HOME/brevian/diagnostics "
     "(PSX_DIAG_DIR=DIR names another folder)"},
    {"--netplay", nullptr, "online play: not part of this build (a run that asks for it ends with a message)"},
    {"--net-slot", "N", "netplay local slot (online play is not part of this build)"},
    {"--net-input-player", "N", "netplay input player (online play is not part of this build)"},
    {"--net-delay", "N", "netplay input delay in frames (online play is not part of this build)"},
    {"--net-bind", "HOST:PORT", "netplay bind address (online play is not part of this build)"},
    {"--net-peer", "HOST:PORT", "netplay peer address (online play is not part of this build)"},
    {"--net-session-id", "N", "netplay session id (online play is not part of this build)"},
    {"--help", nullptr, "print this list and exit (also -h)"},
};

// Matches the whole argument, so a form like "--bios=x" isn't found and is reported as an unknown
// option.
const OptionInfo* find_option(const char* arg) {
    for (const auto& o : kOptions)
        if (std::strcmp(o.name, arg) == 0) return &o;
    return nullptr;
}

// True for directories and other file types as well as files. Links are followed, so a dangling
// one counts as missing.
bool path_exists(const std::string& p) {
    std::error_code ec;
    fs::file_status st = fs::status(fs::path(p), ec);
    return st.type() != fs::file_type::none && st.type() != fs::file_type::not_found;
}

// Takes two dashes to match, so a word such as "-x" can still be part of a blank-split path.
bool is_cli_option(const char* s) { return s[0] == '-' && s[1] == '-'; }

// A whole decimal number within [lo, hi].
bool parse_number(const char* text, long long lo, long long hi, long long& out) {
    if (!text || !*text) return false;
    // strtoll() sets errno on overflow but never clears it, so a stale value would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    // Rejects overflow, text without digits, and trailing characters as in "12x". On any failure
    // out is left untouched.
    if (errno || end == text || *end) return false;
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

}  // namespace

// Compares every argument, without regard to whether it stands as another option's value.
bool cli_has_setup_host_smoke(int argc, char** argv) {
    for (int i = 1; i < argc; i++)
        if (argv[i] && std::strcmp(argv[i], "--setup-host-smoke") == 0) return true;
    return false;
}

// Rejoins a path that was split at its blanks and keeps the longest join that exists. For "--disc
// /games/My Disc.cue --headless", "/games/My" is missing but "/games/My Disc.cue" exists, so both
// words are taken. The caller must make sure that argv[i + 1] exists.
const char* consume_path_arg(int argc, char** argv, int& i, std::vector<std::string>& storage) {
    std::string joined, best;
    int best_index = i + 1;
    bool found = false;
    for (int j = i + 1; j < argc; j++) {
        // The first word is exempt, so the option always gets a value, even one that starts with
        // two dashes.
        if (j > i + 1 && is_cli_option(argv[j])) break;
        if (!joined.empty()) joined += ' ';
        joined += argv[j];
        if (path_exists(joined)) {
            best = joined;
            best_index = j;
            found = true;
        }
    }
    // Nothing on disk matches: take just the first word and leave the rest to be parsed as
    // arguments of their own.
    if (!found) {
        best = argv[i + 1];
        best_index = i + 1;
    }
    // Leaves i on the last word used; the caller's loop then steps past it.
    i = best_index;
    // The storage was reserved for argc entries, so earlier pointers stay valid.
    storage.push_back(std::move(best));
    return storage.back().c_str();
}

// The list comes straight from kOptions. Names are padded to 24 columns, and a longer one pushes
// its help text to the right.
void print_cli_help(FILE* out) {
    std::fprintf(out, "usage: brevian [options] [BIOS]\n");
    for (const auto& o : kOptions) {
        std::string left = o.name;
        if (o.value) left += std::string(" ") + o.value;
        std::fprintf(out, "  %-24s %s\n", left.c_str(), o.help);
    }
    std::fprintf(out, "\nSettings, key bindings and the last BIOS and disc are kept in %s.\n",
                 host_config_dir(nullptr).c_str());
    std::fprintf(out, "Keys while a game runs:\n");
    host_hotkeys_print(out);
}

bool cli_wants_help(int argc, char** argv) {
    for (int i = 1; i < argc; i++)
        if (argv[i] && (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)) return true;
    return false;
}

bool cli_wants_diagnostics(int argc, char** argv) {
    for (int i = 1; i < argc; i++)
        if (argv[i] && std::strcmp(argv[i], "--diagnostics") == 0) return true;
    return false;
}

// Later options overwrite earlier ones of the same kind. Any netplay option with a valid value
// switches net.enabled on, even without --netplay.
void parse_command_line(int argc, char** argv, CliOptions& opts, PsxNetplayConfig& net, FILE* err) {
    opts.path_storage.clear();
    // Each argument adds at most one string, so this capacity is never exceeded. Growth would move
    // the strings, and the c_str() pointers already stored in opts could then dangle.
    opts.path_storage.reserve((size_t)(argc > 0 ? argc : 1));
    auto problem = [&](const std::string& text) {
        std::fprintf(err, "%s%s\n", PSX_LOG_HOST, text.c_str());
        opts.errors++;
    };
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (!arg) continue;
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            opts.help = true;
            continue;
        }
        const OptionInfo* opt = find_option(arg);
        // Checked once for all options, which is why the branches below can read argv[++i] without
        // a test of their own.
        if (opt && opt->value && i + 1 >= argc) {
            problem(std::string("option '") + arg + "' needs a value");
            continue;
        }
        if (opt) {
            const std::string name = arg;
            if (name == "--bios") {
                opts.bios_path = consume_path_arg(argc, argv, i, opts.path_storage);
                opts.bios_from_cli = opts.bios_explicit = true;
            } else if (name == "--game") {
                opts.game_config_path = consume_path_arg(argc, argv, i, opts.path_storage);
            } else if (name == "--disc") {
                opts.disc_override_path = consume_path_arg(argc, argv, i, opts.path_storage);
            } else if (name == "--memcard-dir") {
                opts.cli_memcard_dir = consume_path_arg(argc, argv, i, opts.path_storage);
            } else if (name == "--debug-port") {
                long long v;
                const char* text = argv[++i];
                if (parse_number(text, 0, 65535, v))
                    opts.cli_debug_port = (int)v;
                else
                    problem(std::string("--debug-port '") + text + "' is not a number in 0..65535; ignored");
            } else if (name == "--renderer") {
                // The numbers are those that g_video_renderer uses: 0 software, 1 OpenGL, 2
                // Vulkan.
                const char* text = argv[++i];
                if (std::strcmp(text, "software") == 0)
                    opts.cli_renderer = 0;
                else if (std::strcmp(text, "opengl") == 0)
                    opts.cli_renderer = 1;
                else if (std::strcmp(text, "vulkan") == 0)
                    opts.cli_renderer = 2;
                else
                    problem(std::string("--renderer '") + text +
                            "' is not a renderer (software, opengl or vulkan); ignored");
            } else if (name == "--window-title") {
                // Points into argv itself and takes a single argument, so a title with blanks has
                // to be quoted and argv must outlive opts.
                opts.cli_window_title = argv[++i];
            } else if (name == "--launcher") {
                opts.force_launcher = true;
            } else if (name == "--no-launcher") {
                opts.force_no_launcher = true;
            } else if (name == "--headless") {
                opts.headless = true;
                opts.force_no_launcher = true;
            } else if (name == "--hidden-window") {
                opts.hidden_window = true;
                opts.force_no_launcher = true;
            } else if (name == "--setup-host-smoke") {
                opts.setup_host_smoke = true;
            } else if (name == "--diagnostics") {
                opts.diagnostics = true;
            } else if (name == "--netplay") {
                net.enabled = 1;
            } else if (name == "--net-slot" || name == "--net-input-player" || name == "--net-delay") {
                long long v;
                const char* text = argv[++i];
                // The early continue matters: "--net-delay 3x" is reported and does not switch
                // netplay on.
                if (!parse_number(text, INT_MIN, INT_MAX, v)) {
                    problem(name + " '" + text + "' is not a whole number; ignored");
                    continue;
                }
                if (name == "--net-slot") net.local_slot = (int)v;
                else if (name == "--net-input-player") net.input_player = (int)v;
                else net.input_delay = (int)v;
                net.enabled = 1;
            } else if (name == "--net-session-id") {
                long long v;
                const char* text = argv[++i];
                if (!parse_number(text, 0, UINT32_MAX, v)) {
                    problem(name + " '" + text + "' is not a number in 0..4294967295; ignored");
                    continue;
                }
                net.session_id = (uint32_t)v;
                net.enabled = 1;
            } else if (name == "--net-bind" || name == "--net-peer") {
                const char* text = argv[++i];
                // 63 characters and the terminator fill the 64 bytes written below. Refusing a
                // longer address avoids storing one that was cut short.
                if (std::strlen(text) > 63) {
                    problem(name + " '" + text + "' is longer than 63 characters; ignored");
                    continue;
                }
                char* field = name == "--net-bind" ? net.bind_hostport : net.peer_hostport;
                std::snprintf(field, 64, "%s", text);
                net.enabled = 1;
            }
            continue;
        }
        if (arg[0] == '-') {
            problem(std::string("unknown option '") + arg + "'");
            continue;
        }
        // The first bare argument is the BIOS unless --bios came earlier. A further one is
        // mentioned but doesn't count as an error. If --bios follows a bare argument, the option
        // wins.
        if (!opts.bios_from_cli) {
            opts.path_storage.push_back(arg);
            opts.bios_path = opts.path_storage.back().c_str();
            opts.bios_from_cli = opts.bios_explicit = true;
        } else {
            std::fprintf(err, "%signoring unexpected positional argument after BIOS selection: %s\n", PSX_LOG_HOST,
                         arg);
        }
    }
    // Printed once at the end, however many problems were found.
    if (opts.errors) std::fprintf(err, "%s\n", kUsage);
    // Applied after the loop, so the variable can turn headless on but never cancels the option.
    if (host_env_on("PSX_HEADLESS")) {
        opts.headless = true;
        opts.force_no_launcher = true;
    }
    std::fflush(err);
}

// The order of the tests is the precedence: headless, then --launcher, then --no-launcher or the
// setting, then the environment. With both --hidden-window and --launcher the launcher opens,
// because force_launcher is tested before force_no_launcher.
bool want_launcher(const CliOptions& opts, bool skip_launcher_setting) {
    // Headless opens no window at all: not even a forwarded "--launcher" does.
    if (opts.headless) return false;
    if (opts.force_launcher) return true;
    if (opts.force_no_launcher || skip_launcher_setting) return false;
    // Merely set counts, whatever the value.
    return psx_env_text("PSX_NO_LAUNCHER") == nullptr;
}
