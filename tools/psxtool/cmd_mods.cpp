// psxtool mods manifest FILE | scan --mods DIR | resolve --mods DIR
// --game-id ID [...] | --mods DIR [--game GAME_TOML] [--disc FILE] STEP...:
// one manifest as the reader takes it, the catalog of a mods folder, the plan
// a selection resolves to after edits made in memory, or steps run through
// the launcher's mod provider after the runtime is initialised as the host
// does (install, select, enable, set, commit...). Exit code 1 on a refusal.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>
#include <string>

#include "brevian/common/psx_printable.h"
#include "brevian/launcher/recomp_launcher.h"
#include "brevian/mods/mod_packages.h"
#include "brevian/mods/mod_runtime.h"
#include "config_loader.h"
#include "psxtool.h"

namespace {

// Gives four ways into the mod package code: read one manifest, list a catalog, resolve a
// selection after edits, or run steps through the launcher's provider. The first three use
// ModPackageManager directly, while steps() initialises the mod runtime and then calls the
// provider's function table, passing its ctx each time. cmd_mods chooses by the first word and
// sends whatever it does not recognise to steps(). Wrong syntax returns 2 and a refusal 1.
int usage() {
    std::fprintf(stderr,
                 "usage: psxtool mods manifest FILE\n"
                 "       psxtool mods scan --mods DIR\n"
                 "       psxtool mods resolve --mods DIR --game-id ID [--exe-sha256 HEX] [--disc-sha256 HEX]\n"
                 "               [--enable P/F] [--disable P/F] [--set P/F/O=V] [--resource P/F/R=PATH]\n"
                 "               [--select P@V] [--legacy P=on|off] [--legacy-set P/O=V] [--remove P@V]\n"
                 "               [--canonical]\n"
                 "       psxtool mods --mods DIR [--game GAME_TOML] [--disc FILE] STEP...\n"
                 "         steps: install ARCHIVE | remove ID VERSION | select ID VERSION | enable ID FEATURE |\n"
                 "                disable ID FEATURE | set ID FEATURE OPTION VALUE |\n"
                 "                resource ID FEATURE RESOURCE PATH | commit | list\n");
    return 2;
}

// Applied to ids, versions, paths and error texts before they are printed. The --canonical output
// bypasses it and is written exactly as mod_plan_text returns it.
std::string shown(const std::string& text) { return psx::printable(text); }

// The value of --mods among args[from..argc), or null.
const char* mods_dir(int argc, char** argv, int from) {
    // Stopping one short of argc ensures that a value follows the flag. The first --mods wins
    // here, while resolve() and steps() keep the last one.
    for (int i = from; i + 1 < argc; i++)
        if (!std::strcmp(argv[i], "--mods")) return argv[i + 1];
    return nullptr;
}

int manifest(const char* path) {
    BrevianV4::ModPackage p;
    std::string error;
    if (!BrevianV4::ModPackageManager::read_manifest(path, p, &error)) {
        std::fprintf(stderr, "psxtool: %s\n", shown(error).c_str());
        return 1;
    }
    std::printf("ok %s %s features=%zu\n", shown(p.id).c_str(), shown(p.version).c_str(), p.features.size());
    return 0;
}

int scan(const char* dir) {
    BrevianV4::ModPackageManager catalog(dir);
    std::string error;
    // The result is held back so that the packages the catalog does hold, and its individual scan
    // errors, are printed before a failure is reported. Scan errors alone leave the exit code at 0
    // when scan() returns true.
    const bool ok = catalog.scan(&error);
    for (const auto& [id, versions] : catalog.packages())
        for (const auto& [version, p] : versions)
            std::printf("%s %s %s shadows_bundled=%d\n", shown(id).c_str(), shown(version).c_str(),
                        p.origin == BrevianV4::ModPackageOrigin::Bundled ? "bundled" : "installed",
                        p.shadows_bundled ? 1 : 0);
    for (const std::string& e : catalog.scan_errors()) std::printf("scan error: %s\n", shown(e).c_str());
    if (!ok) {
        std::fprintf(stderr, "psxtool: %s\n", shown(error).c_str());
        return 1;
    }
    return 0;
}


// Splits "A<sep>B" at the first sep; false when there is none.
bool split(const std::string& text, char sep, std::string& a, std::string& b) {
    // Later separators stay in b: "P/F/O=V" split at '/' gives "P" and "F/O=V".
    const size_t at = text.find(sep);
    if (at == std::string::npos) return false;
    // b may be the same string as text, as in apply_edit, because text is last read to build the
    // new value of b. a must be a different string: it is assigned first, and the second substr
    // would then read the shortened text.
    a = text.substr(0, at);
    b = text.substr(at + 1);
    return true;
}

// One edit in memory; "ok" or the refusal.
std::string apply_edit(BrevianV4::ModPackageManager& catalog, const std::string& flag, const std::string& arg) {
    // A malformed argument and a refusal by the catalog both come back as text, so resolve()
    // prints them alike and goes on to the next edit.
    std::string p, f, rest, o, v, error;
    bool done = false;
    if (flag == "--enable" || flag == "--disable") {
        if (!split(arg, '/', p, f)) return "expected PACKAGE/FEATURE";
        done = catalog.set_feature_enabled(p, f, flag == "--enable", &error);
    } else if (flag == "--set") {
        // Peels one part off at a time, reusing rest. "P/F/O=x/y=z" gives p "P", then f "F", then
        // o "O" and v "x/y=z", so a value may contain both separators. The resource branch does
        // the same, which lets its path contain slashes.
        if (!split(arg, '/', p, rest) || !split(rest, '/', f, rest) || !split(rest, '=', o, v))
            return "expected PACKAGE/FEATURE/OPTION=VALUE";
        done = catalog.set_feature_option(p, f, o, v, &error);
    } else if (flag == "--resource") {
        if (!split(arg, '/', p, rest) || !split(rest, '/', f, rest) || !split(rest, '=', o, v))
            return "expected PACKAGE/FEATURE/RESOURCE=PATH";
        done = catalog.set_feature_resource_path(p, f, o, std::filesystem::path(v), &error);
    } else if (flag == "--select" || flag == "--remove") {
        if (!split(arg, '@', p, v)) return "expected PACKAGE@VERSION";
        done = flag == "--select" ? catalog.select_version(p, v, &error) : catalog.remove_version(p, v, &error);
        // Here the error string can be filled even on success; it is then shown as a note, as in
        // "ok (note)".
        if (done && !error.empty()) return "ok (" + error + ")";
    } else if (flag == "--legacy") {
        if (!split(arg, '=', p, v) || (v != "on" && v != "off")) return "expected PACKAGE=on|off";
        done = catalog.set_enabled(p, v == "on", &error);
    } else if (flag == "--legacy-set") {
        if (!split(arg, '/', p, rest) || !split(rest, '=', o, v)) return "expected PACKAGE/OPTION=VALUE";
        done = catalog.set_option(p, o, v, &error);
    }
    // A flag without a branch above would come out as an empty result, since error is never filled
    // for it. edit_flag keeps such flags out.
    return done ? "ok" : error;
}

// This list and the branches of apply_edit must name the same flags: one added only there is
// refused as bad usage, one added only here is accepted and then does nothing.
bool edit_flag(const char* arg) {
    static const char* const flags[] = {"--enable", "--disable", "--set",    "--resource",
                                        "--select", "--legacy",  "--legacy-set", "--remove"};
    for (const char* f : flags)
        if (!std::strcmp(arg, f)) return true;
    return false;
}

// argv[0] is the word "resolve", so parsing starts at 1. Edits are only collected here and applied
// once the catalog is loaded, so their order among themselves counts but their position relative
// to --mods does not.
int resolve(int argc, char** argv) {
    const char* dir = nullptr;
    std::string game, exe, disc;
    bool canonical = false, have_game = false;
    std::vector<std::pair<std::string, std::string>> edits;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--canonical")) {
            canonical = true;
            continue;
        }
        // --canonical is the only flag without a value, so from here on another argument has to
        // follow.
        if (i + 1 >= argc) return usage();
        const char* value = argv[++i];
        // have_game records that --game-id was given, so an explicitly empty id is accepted while
        // a missing one is refused.
        if (!std::strcmp(a, "--mods")) dir = value;
        else if (!std::strcmp(a, "--game-id")) game = value, have_game = true;
        else if (!std::strcmp(a, "--exe-sha256")) exe = value;
        else if (!std::strcmp(a, "--disc-sha256")) disc = value;
        else if (edit_flag(a)) edits.emplace_back(a, value);
        else return usage();
    }
    if (!dir || !have_game) return usage();
    BrevianV4::ModPackageManager catalog(dir);
    std::string error;
    // The state is loaded only after a successful scan, and error holds the text of whichever call
    // failed.
    if (!catalog.scan(&error) || !catalog.load_state(&error)) {
        std::fprintf(stderr, "psxtool: %s\n", shown(error).c_str());
        return 1;
    }
    // A refused edit does not stop the run or set the exit code by itself; only the plan resolved
    // afterwards decides that.
    for (const auto& [flag, arg] : edits)
        std::printf("edit %s %s: %s\n", flag.c_str(), shown(arg).c_str(), shown(apply_edit(catalog, flag, arg)).c_str());
    const BrevianV4::ModResolution plan = catalog.resolve(game, exe, disc);
    if (canonical) {
        // Written with fputs so that percent signs in the plan text are not taken as formats. A
        // failed plan prints no text here, only its errors below.
        if (plan.ok) std::fputs(BrevianV4::mod_plan_text(plan, catalog.selections(), disc).c_str(), stdout);
    } else if (plan.ok) {
        std::printf("ok %s\n", plan.fingerprint.c_str());
        // One line per entry: the fingerprint text without its source and
        // feature lines.
        const std::string text = BrevianV4::mod_plan_text(plan, catalog.selections(), disc);
        size_t at = text.find('\n') + 1;
        while (at < text.size()) {
            const size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            // rfind with position 0 can match only at the start of the line, so a line with
            // "feature:" further along is still printed.
            if (line.rfind("feature:", 0) != 0) std::printf("%s\n", shown(line).c_str());
            at = end + 1;
        }
    }
    // Errors and diagnostics go to stdout in every mode, so they also follow the canonical text
    // when there are some.
    for (const std::string& e : plan.errors) std::printf("error: %s\n", shown(e).c_str());
    for (const auto& d : plan.diagnostics)
        std::printf("diagnostic: %s %s/%s %s/%s\n", shown(d.resource).c_str(), shown(d.package_id).c_str(),
                    shown(d.feature_id).c_str(), shown(d.other_package_id).c_str(), shown(d.other_feature_id).c_str());
    return plan.ok ? 0 : 1;
}

// Every (id, version) the provider lists.
std::set<std::pair<std::string, std::string>> listed_versions(const RecompLauncherCModProvider& p) {
    // Copies ids and versions into owned strings, because pkg and ver are overwritten on each
    // round. steps() takes one such set before an install and compares it with one taken after.
    std::set<std::pair<std::string, std::string>> out;
    RecompLauncherCModPackage pkg;
    RecompLauncherCModVersion ver;
    // A package whose selection names a missing version lists nothing, so
    // the ids come from the versions the catalog holds.
    for (int i = 0; i < p.package_count(p.ctx); i++) {
        if (!p.package_get(p.ctx, i, &pkg)) continue;
        // version_get returning 0 marks the end of a package's versions; there is no count to ask
        // for.
        for (int v = 0; p.version_get(p.ctx, pkg.id, v, &ver); v++) out.emplace(pkg.id, ver.version);
    }
    return out;
}

void list_step(const RecompLauncherCModProvider& p) {
    RecompLauncherCModPackage pkg;
    for (int i = 0; i < p.package_count(p.ctx); i++)
        if (p.package_get(p.ctx, i, &pkg))
            std::printf("package %s %s enabled=%d\n", shown(pkg.id).c_str(), shown(pkg.version).c_str(), pkg.enabled);
    RecompLauncherCModFeature f;
    for (int i = 0; i < p.feature_count(p.ctx); i++)
        if (p.feature_get(p.ctx, i, &f))
            std::printf("feature %s/%s enabled=%d%s%s\n", shown(f.package_id).c_str(), shown(f.id).c_str(), f.enabled,
                        f.has_error ? " error: " : "", f.has_error ? shown(f.status).c_str() : "");
}

// Runs the steps in order through the provider, one line each; the first
// refusal ends the run with its text.
int steps(int argc, char** argv) {
    const char* dir = nullptr;
    const char* game = nullptr;
    const char* disc = "";
    std::vector<const char*> words;
    for (int i = 0; i < argc; i++) {
        const char* a = argv[i];
        // These options are recognised anywhere, even between a step and its operands, so "install
        // --disc D A" is read as the step "install A".
        const bool opt = !std::strcmp(a, "--mods") || !std::strcmp(a, "--game") || !std::strcmp(a, "--disc");
        if (!opt) {
            words.push_back(a);
            continue;
        }
        if (i + 1 >= argc) return usage();
        const char* value = argv[++i];
        if (!std::strcmp(a, "--mods")) dir = value;
        else if (!std::strcmp(a, "--game")) game = value;
        else disc = value;
    }
    // The number is the count of operands after the step name. The run loop below moves on by that
    // number plus one, such as 5 for set, so the two must agree.
    static const std::pair<const char*, size_t> kSteps[] = {
        {"install", 1}, {"remove", 2}, {"select", 2}, {"enable", 2}, {"disable", 2},
        {"set", 4},     {"resource", 4}, {"commit", 0}, {"list", 0}};
    // The whole list is checked before anything runs.
    for (size_t i = 0; i < words.size();) {
        // SIZE_MAX marks an unknown name and is tested first, since adding it to i + 1 would wrap.
        // For "set A B" the end would be 0 + 1 + 4 = 5, beyond the 3 words present, so usage is
        // printed.
        size_t n = SIZE_MAX;
        for (const auto& [name, args] : kSteps)
            if (!std::strcmp(words[i], name)) n = args;
        if (n == SIZE_MAX || i + 1 + n > words.size()) return usage();
        i += 1 + n;
    }
    if (!dir || words.empty()) return usage();

    std::string game_id, error;
    uint32_t entry_pc = 0;
    std::filesystem::path exe_path;
    // Without --game the runtime is initialised with an empty id, entry point 0 and an empty path.
    // A config that cannot be loaded arrives as an exception and ends the run before the runtime
    // starts.
    if (game) {
        try {
            const BrevianV4::GameConfig gc = BrevianV4::load_game_config(game);
            game_id = gc.id;
            entry_pc = gc.entry_pc;
            exe_path = gc.exe_path;
        } catch (const std::exception& e) {
            std::printf("error: cannot load --game %s: %s\n", shown(game).c_str(), shown(e.what()).c_str());
            return 1;
        }
    }
    // A failure here only warns; the steps still run, and commit is the one that checks opened.
    const bool opened = BrevianV4::mod_runtime_initialize(dir, game_id, entry_pc, exe_path, &error);
    if (!opened) std::fprintf(stderr, "brevian: mods unavailable: %s\n", shown(error).c_str());
    const RecompLauncherCModProvider& p = *BrevianV4::mod_runtime_launcher_provider();
    for (size_t i = 0; i < words.size();) {
        const std::string step = words[i];
        const char* const* a = &words[i + 1];
        int ok = 0;
        std::string line = "ok " + step;
        if (step == "install") {
            // The call returns only success or failure, so the new package is found by comparing
            // the lists before and after. Installing a version already listed adds nothing, and
            // the line stays plain "installed".
            const auto before = listed_versions(p);
            ok = p.install_archive(p.ctx, a[0]);
            if (ok) {
                line = "installed";
                for (const auto& [id, version] : listed_versions(p))
                    if (!before.count({id, version})) line = "installed " + shown(id) + " " + shown(version);
            }
            i += 2;
        } else if (step == "remove" || step == "select") {
            // Both steps take an id and a version, so they share the advance of 3 words.
            ok = step == "remove" ? p.remove_package(p.ctx, a[0], a[1]) : p.select_version(p.ctx, a[0], a[1]);
            i += 3;
        } else if (step == "enable" || step == "disable") {
            ok = p.feature_enable(p.ctx, a[0], a[1], step == "enable");
            i += 3;
        } else if (step == "set" || step == "resource") {
            ok = step == "set" ? p.feature_set_option(p.ctx, a[0], a[1], a[2], a[3])
                               : p.feature_resource_set_path(p.ctx, a[0], a[1], a[2], a[3]);
            i += 5;
        } else if (step == "commit") {
            // A runtime that could not open its folder commits nothing: the
            // game would start without mods, which is no commit to report.
            if (!opened) {
                std::printf("error: mods unavailable: %s\n", shown(error).c_str());
                return 1;
            }
            // disc is an empty string when no --disc was given. The fingerprint and the effective
            // disc path are read only after the commit succeeds, and the path gets its own line
            // only when it is not empty.
            ok = p.commit(p.ctx, disc);
            if (ok) {
                line = "committed " + BrevianV4::mod_runtime_fingerprint();
                const std::filesystem::path& effective = BrevianV4::mod_runtime_effective_disc_path();
                if (!effective.empty()) line += "\neffective disc " + shown(effective.string());
            }
            i += 1;
        } else {
            list_step(p);
            ok = 1;
            // list_step has already printed its own lines; clearing this one suppresses an extra
            // "ok list".
            line.clear();
            i += 1;
        }
        // Ends at the first refusal. Steps that already succeeded are not undone here.
        if (!ok) {
            std::printf("error: %s\n", shown(p.last_error(p.ctx)).c_str());
            return 1;
        }
        if (!line.empty()) std::printf("%s\n", line.c_str());
        // Redirected output is normally buffered, so flushing makes each result visible before the
        // next step starts, even if that step ends the process.
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int cmd_mods(int argc, char** argv) {
    // The exact counts matter: "manifest" without a file, or "scan" with extra words, falls
    // through to steps(), which knows no such step and prints the usage text.
    if (argc == 2 && !std::strcmp(argv[0], "manifest")) return manifest(argv[1]);
    if (argc == 3 && !std::strcmp(argv[0], "scan")) {
        const char* dir = mods_dir(argc, argv, 1);
        return dir ? scan(dir) : usage();
    }
    if (argc >= 1 && !std::strcmp(argv[0], "resolve")) return resolve(argc, argv);
    return argc >= 1 ? steps(argc, argv) : usage();
}
