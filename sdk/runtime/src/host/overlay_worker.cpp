// The overlay worker's body: where the capture store goes, the calls that set
// up the capture, the loader and the live compiler, and the compile command.
#include "overlay_worker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "brevian/common/psx_printable.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/overlay/overlay_autocompile.h"
#include "brevian/overlay/overlay_cache.h"
#include "brevian/overlay/overlay_capture.h"
#include "brevian/overlay/overlay_loader.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/platform/psx_platform.h"

namespace {

// The shift gives 1,048,576 bytes, the size limit handed to the environment file read.
constexpr uint64_t kEnvFileMax = 1u << 20;
// The count includes the executable's own folder, so 8 means that folder and at most seven
// parents.
constexpr int kEnvFolders = 8;

// An environment switch: set, non-empty, not starting with '0'.
bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

// Unset and empty both give null, so a caller needs one test. Unlike env_on, a value of "0" counts
// as set here.
const char* env_value(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] ? v : nullptr;
}

// Works on the half-open range [a, b): text made of spaces alone ends with a == b and gives an
// empty string. The casts are needed because isspace is undefined for negative char values.
std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace((unsigned char)s[a])) a++;
    while (b > a && std::isspace((unsigned char)s[b - 1])) b--;
    return s.substr(a, b - a);
}

// Reads one environment file's two keys; false when the file was not read.
bool read_env_file(const fs::path& file, std::string& direct, std::string& root, bool& has_key, bool& set_any) {
    struct stat st;
    // A candidate that does not exist is passed over silently; only a file refused by the next
    // check gets a line on stderr.
    if (::stat(file.c_str(), &st) != 0) return false;
    // The file decides where capture files go: only the user's own, and
    // only when nobody else can change it.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        std::fprintf(stderr,
                     "brevian: skipping environment file %s: not owned by this user, or writable by group or others\n",
                     psx::printable(file.string()).c_str());
        std::fflush(stderr);
        return false;
    }
    std::string text, err;
    if (!psx::read_regular_text(file.string(), kEnvFileMax, text, err)) return false;
    // The flags are cleared only once the text is in hand. has_key reports that a key was named at
    // all, set_any that one had a value; the caller treats the two differently.
    set_any = has_key = false;
    size_t pos = 0;
    // The test is <= so that a last line without a newline is still read: for "A=1" nl becomes 3,
    // pos becomes 4 and the loop ends. Text that ends in a newline yields one extra empty line,
    // which is skipped.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        const std::string ln = trim(text.substr(pos, nl - pos));
        pos = nl + 1;
        if (ln.empty() || ln[0] == '#') continue;
        // Only the first '=' splits the line, so "K=a=b" gives the key K and the value a=b.
        const size_t eq = ln.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(ln.substr(0, eq));
        std::string value = trim(ln.substr(eq + 1));
        // One matching pair of quotes is removed after trimming, so spaces inside the quotes
        // survive. The length test keeps a lone quote character from counting as both ends of a
        // pair.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        if (key == "PSX_OVERLAY_CAPTURES") {
            has_key = true;
            direct = value;
            if (!value.empty()) set_any = true;
        } else if (key == "PSX_OVERLAY_CAPTURE_ROOT") {
            has_key = true;
            root = value;
            if (!value.empty()) set_any = true;
        }
    }
    return true;
}

// Printable bytes only: a double quote or a control byte would not survive
// the command's word rule.
bool quotable(const std::string& s) {
    // The loop variable must be unsigned: as a signed char, a byte of a UTF-8 name would be
    // negative, fall below 0x20 and get an ordinary path refused.
    for (unsigned char c : s)
        if (c == '"' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// Adds no escaping, so the path must have passed quotable first, as build_toolchain_cmd ensures.
std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

// The regular-file test matters because a folder with search permission also passes X_OK.
bool executable_file(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The first executable regular file of that name on PATH, else the name.
std::string on_path(const char* name) {
    const char* path = std::getenv("PATH");
    // The body runs at least once, even for an unset PATH. Empty entries are skipped rather than
    // taken as the current folder, so "/a::/b" tries /a and then /b.
    for (std::string rest = path ? path : "";;) {
        const size_t c = rest.find(':');
        const std::string dir = rest.substr(0, c);
        if (!dir.empty() && executable_file(fs::path(dir) / name)) return (fs::path(dir) / name).string();
        if (c == std::string::npos) break;
        rest = rest.substr(c + 1);
    }
    return name;
}

void print_command(const std::string& cmd) {
    std::printf("brevian: overlay autocompile command: %s\n", cmd.c_str());
    std::fflush(stdout);
}

}  // namespace

// The initialisers are matched to the struct's members by position. Two entries with the same
// signature, such as the capture and autocapture switches, could be swapped without a compile
// error, so keep this order equal to the struct's.
const OverlayWorkerServices& overlay_worker_default_services() {
    static const OverlayWorkerServices s = {
        overlay_capture_set_path,
        overlay_capture_set_enabled,
        overlay_capture_configure_history,
        overlay_loader_init,
        overlay_loader_native_block_add,
        overlay_autocapture_set_enabled,
        autocompile_toolchain_available,
        overlay_backend_resolve,
        autocompile_set_cache_paths,
        autocompile_configure,
        overlay_backend_name,
        code_provider_init,
    };
    return s;
}

// Settles the two values first, from the environment or else from files, then turns them into one
// path. A file at /p/.env with PSX_OVERLAY_CAPTURES=caps/a.json gives /p/caps/a.json; with
// PSX_OVERLAY_CAPTURE_ROOT=caps and game id X it gives /p/caps/X/overlay_captures.json.
fs::path resolve_overlay_capture_path(const fs::path& project_root, const fs::path& exe_dir,
                                      const std::string& game_id) {
    const char* d = std::getenv("PSX_OVERLAY_CAPTURES");
    const char* r = std::getenv("PSX_OVERLAY_CAPTURE_ROOT");
    std::string direct = d ? d : "", store_root = r ? r : "";
    // Relative values from the environment count from the project root; the file loop moves this
    // base to the folder of the file that named the key.
    fs::path value_base = project_root;
    if (direct.empty() && store_root.empty()) {
        std::vector<fs::path> files;
        if (!project_root.empty()) {
            files.push_back(project_root / ".brevian.env");
            files.push_back(project_root / ".env");
        }
        fs::path dir = exe_dir;
        for (int i = 0; i < kEnvFolders; i++) {
            files.push_back(dir / ".brevian.env");
            const fs::path up = dir.parent_path();
            // The parent of "/" is "/" itself, and a relative path of one component has an empty
            // parent; either one ends the climb.
            if (up == dir || up.empty()) break;
            dir = up;
        }
        for (const fs::path& f : files) {
            bool has_key = false, set_any = false;
            if (!read_env_file(f, direct, store_root, has_key, set_any)) continue;
            if (has_key) value_base = f.parent_path();
            // A file whose keys are all empty does not end the search, so a later candidate can
            // still supply a value.
            if (set_any) break;
        }
    }
    auto root_relative = [&](const std::string& v) {
        const fs::path p(v);
        return p.is_absolute() ? p : value_base / p;
    };
    const fs::path fallback = exe_dir / "overlay_captures.json";
    fs::path store;
    if (!direct.empty()) store = root_relative(direct);
    else if (!store_root.empty()) store = root_relative(store_root) / game_id / "overlay_captures.json";
    else store = fallback;
    std::error_code ec;
    const fs::path folder = store.parent_path();
    // The error_code overload reports failure instead of throwing, and a folder that already
    // exists is no error. On failure the capture store moves beside the executable.
    if (!folder.empty()) fs::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "brevian: cannot create overlay capture store %s: %s\n", folder.c_str(),
                     ec.message().c_str());
        std::fflush(stderr);
        return fallback;
    }
    return store.lexically_normal();
}

// Checks each path that goes into the command before quoting any of them, and returns an empty
// string if one is refused, which the caller takes as having no command. For gcc, tcc_prog stays
// empty, and an empty string passes the check.
std::string build_toolchain_cmd(const char* compiler, const fs::path& tk_dir, const fs::path& exe_dir,
                                const fs::path& captures, const std::string& game_config_path, int cps_mode) {
    const fs::path recomp = tk_dir / "brevian_recomp", include = tk_dir / "include", out = exe_dir / "cache";
    const std::string toml = game_config_path.empty() ? std::string("game.toml") : game_config_path;
    const bool tcc = std::strcmp(compiler, "tcc") == 0;
    const std::string tcc_prog = tcc ? on_path("tcc") : std::string();
    for (const std::string& p : {recomp.string(), captures.string(), toml, include.string(), out.string(), tcc_prog}) {
        if (quotable(p)) continue;
        std::fprintf(stderr, "brevian: overlay autocompile off: the path %s holds a double quote or a control character\n",
                     psx::printable(p).c_str());
        std::fflush(stderr);
        return {};
    }
    std::string cmd = quoted(recomp) + " overlays --captures " + quoted(captures) + " --game-toml \"" + toml +
                      "\" --runtime-include " + quoted(include) + " --out-dir " + quoted(out);
    if (cps_mode) cmd += " --cps";
    cmd += std::string(" --compiler ") + compiler;
    if (tcc) cmd += " --tcc \"" + tcc_prog + "\"";
    return cmd;
}

// Goes from the capture store to the loader, then picks the backend and a compile command, and
// starts the code provider last. in.sv is dereferenced at once and must not be null.
void run_deferred_overlay_init(const OverlayWorkerInputs& in, const OverlayWorkerServices& svc) {
    const StartupValues& sv = *in.sv;
    const fs::path exe_dir = in.exe_dir.empty() ? exe_dir_from_argv(in.argv0) : in.exe_dir;
    const fs::path cache_dir = exe_dir / "cache";
    const fs::path project_root = sv.deferred_overlay_project_root;
    fs::path captures_path = resolve_overlay_capture_path(project_root, exe_dir, sv.game_id);

    // Zero means the path was refused. captures_path is then replaced as well, so that the compile
    // command and the cache set-up below name the file really in use.
    if (!svc.capture_set_path(captures_path.c_str())) {
        captures_path = exe_dir / "overlay_captures.json";
        if (!svc.capture_set_path(captures_path.c_str()))
            throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    svc.capture_set_enabled(1);
    std::printf("brevian: additive overlay capture store = %s (+ .d history)\n", captures_path.c_str());
    std::fflush(stdout);

    // Stays empty when no folder is configured or it cannot be created; history is then still
    // switched on, with a null folder.
    std::string persist;
    if (sv.deferred_overlay_capture_history && !sv.deferred_overlay_capture_persist_dir.empty()) {
        const fs::path dir = project_root / sv.deferred_overlay_capture_persist_dir;
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) {
            std::fprintf(stderr, "brevian: cannot create overlay capture history %s: %s\n", dir.c_str(),
                         ec.message().c_str());
            std::fflush(stderr);
        } else {
            persist = dir.string();
        }
    }
    svc.capture_configure_history(sv.deferred_overlay_capture_history ? 1 : 0, persist.empty() ? nullptr : persist.c_str(),
                                  sv.game_id.c_str());
    svc.loader_init(cache_dir.c_str(), sv.game_id.c_str(), sv.deferred_overlay_config_hash);
    for (uint32_t a : sv.deferred_overlay_native_block) svc.loader_native_block_add(a);
    if (!sv.deferred_overlay_native_block.empty()) {
        const size_t n = sv.deferred_overlay_native_block.size();
        std::printf("brevian: overlay native blocklist seeded with %zu entr%s\n", n, n == 1 ? "y" : "ies");
        std::fflush(stdout);
    }
    // Autocapture starts off and is turned on only at the end, once a compile command has been
    // configured.
    svc.autocapture_set_enabled(0);

    const char* cfg_backend = sv.deferred_overlay_backend.empty() ? nullptr : sv.deferred_overlay_backend.c_str();
    const fs::path tk_dir = exe_dir / "overlay_toolchain";
    const bool tk_present = executable_file(tk_dir / "brevian_recomp");
    // The compiler is looked for only when a bundled toolchain or a profile command could make use
    // of it; otherwise the answer is 0 without the call.
    const int gcc_avail = (tk_present || sv.deferred_has_overlay_ac) ? (svc.toolchain_available() ? 1 : 0) : 0;
    const int eff = svc.backend_resolve(cfg_backend, gcc_avail);
    const bool trusted = env_on("PSX_OVERLAY_TRUST_PROFILE_CMD");

    std::string ac_cmd;
    bool have_cmd = false;
    const bool tcc_tier = eff == OVERLAY_BACKEND_TCC;
    const bool has_profile = tcc_tier ? sv.deferred_has_overlay_ac_tcc : sv.deferred_has_overlay_ac;
    const std::string& profile_cmd = tcc_tier ? sv.deferred_overlay_ac_tcc : sv.deferred_overlay_ac;
    // A command from the profile is taken only when the user's environment allows it. Otherwise it
    // is printed, and the bundled toolchain, if present, supplies the command instead.
    if (has_profile && trusted) {
        ac_cmd = profile_cmd;
        have_cmd = true;
    } else {
        if (has_profile) {
            std::printf("brevian: game.toml overlay autocompile command not run (set PSX_OVERLAY_TRUST_PROFILE_CMD=1 "
                        "to allow): %s\n",
                        profile_cmd.c_str());
            std::fflush(stdout);
        }
        if (!tk_present) {
            if (tcc_tier) {
                std::printf("brevian: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                            tk_dir.c_str());
                std::fflush(stdout);
            }
        } else {
            ac_cmd = build_toolchain_cmd(tcc_tier ? "tcc" : "gcc", tk_dir, exe_dir, captures_path, in.game_config_path,
                                         in.cps_mode);
            have_cmd = !ac_cmd.empty();
            if (have_cmd) {
                if (tcc_tier)
                    std::printf("brevian: tcc tier using bundled toolchain (%s)\n", tk_dir.c_str());
                else
                    std::printf("brevian: gcc tier using bundled toolchain (%s) with gcc from PATH\n", tk_dir.c_str());
                std::fflush(stdout);
            }
        }
    }
    // Comes after both other sources, so it replaces either of them and also provides a command
    // where there was none.
    if (const char* over = env_value("PSX_OVERLAY_AUTOCOMPILE_CMD")) {
        ac_cmd = over;
        have_cmd = true;
        std::printf("brevian: overlay autocompile command overridden by environment\n");
        std::fflush(stdout);
    }
    // The off switch is tested last and beats even the override above.
    if (env_on("PSX_OVERLAY_AUTOCOMPILE_OFF")) {
        std::printf("brevian: overlay autocompile disabled by environment\n");
        std::fflush(stdout);
    } else if (have_cmd) {
        // Paths come first, then the command, then autocapture, so that captures begin only when
        // the compile step has all it needs.
        svc.set_cache_paths(cache_dir.c_str(), captures_path.c_str());
        std::string ac_cwd = project_root.string();
        if (const char* cwd = env_value("PSX_OVERLAY_AUTOCOMPILE_CWD")) ac_cwd = cwd;
        print_command(ac_cmd);
        svc.configure(ac_cmd.c_str(), ac_cwd.c_str());
        svc.autocapture_set_enabled(1);
        std::printf("brevian: overlay autocompile enabled (%s); cache=%s; captures=%s\n", svc.backend_name(eff),
                    cache_dir.c_str(), captures_path.c_str());
        std::fflush(stdout);
    }
    // Runs with or without a compile command, and also when autocompile is switched off.
    svc.code_provider_init(cfg_backend, gcc_avail);
}
