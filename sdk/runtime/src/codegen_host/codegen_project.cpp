// The launcher's guided Generate & rebuild: the project files for a chosen
// disc (the marker ".brevian-project", an empty seeds file and the title
// profile game.toml naming the disc's boot serial, its boot executable and
// the SHA-1 of its image, which is what the code generator needs to lift the
// title from that disc), and the rebuild that runs while the launcher's
// window stays open, reporting each phase and each compiled unit.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/codegen_host/codegen_host.h"
#include "brevian/disc/disc_identity.h"
#include "brevian/disc/iso_reader.h"
#include "brevian/platform/psx_platform.h"
#include "codegen_internal.h"

namespace {

// Formats the message, cut to cap, and returns 0, so a caller can report and fail in one return
// statement. A null err or a zero cap drops the text and keeps the result.
int fail(char* err, size_t cap, const char* fmt, ...) {
    if (err && cap) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(err, cap, fmt, ap);
        va_end(ap);
    }
    return 0;
}

// The boot executable SYSTEM.CNF names ("cdrom:\SLUS_000.01;1" gives
// "SLUS_000.01"); empty when there is none.
std::string boot_name(PS1::ISOReader& iso) {
    // Only the n bytes read are passed on, so the zero filling of the buffer never becomes part of
    // the text. At most 4096 bytes of the file are looked at.
    std::vector<uint8_t> cnf(4096);
    const size_t n = iso.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
    const std::string path =
        BrevianV4::system_cnf_boot_path(std::string(cnf.begin(), cnf.begin() + static_cast<long>(n)));
    // Either kind of slash ends the folder part. A path without one is already the name, and an
    // empty path stays empty for the caller to refuse.
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A TOML basic string's body: quotes, backslashes and control characters
// escaped.
std::string toml_text(const std::string& s) {
    std::string o;
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            o += u;
        } else {
            o += static_cast<char>(c);
        }
    }
    return o;
}

// The reason comes from errno, so nothing may run between the failed write and the message.
bool write_file(const std::string& path, const std::string& text, char* err, size_t cap) {
    if (psx_atomic_write_file(path.c_str(), text.data(), text.size())) return true;
    fail(err, cap, "%s: cannot write it (%s). Choose a folder you can write to.", path.c_str(), std::strerror(errno));
    return false;
}

}  // namespace

// Every check of the disc comes before the folder is made or a file is written, so a disc that is
// refused leaves no half-made project behind. The result is 1 on success; otherwise it is 0 with a
// sentence for the user in err.
extern "C" int brevian_codegen_host_create_project(const char* root, const char* disc_path, const char* display_name,
                                                   char* err, size_t err_cap) {
    if (err && err_cap) err[0] = 0;
    if (!root || !root[0]) return fail(err, err_cap, "No project folder chosen.");
    if (!disc_path || !disc_path[0]) return fail(err, err_cap, "No disc chosen. Choose the disc image first.");
    struct stat st {};
    if (stat(disc_path, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(err, err_cap, "%s: no such disc image. Choose an existing .cue, .bin, .iso or .chd file.", disc_path);
    const std::string dir = root;
    const std::string toml = dir + "/game.toml";
    // An existing profile is never overwritten. The test comes ahead of the disc reads, so a
    // folder already in use is refused at once.
    if (stat(toml.c_str(), &st) == 0)
        return fail(err, err_cap, "%s already exists: this folder holds a project. Choose an empty folder.", toml.c_str());
    const BrevianV4::DiscIdentity id = BrevianV4::identify_disc(disc_path, "", 0, false, false, nullptr);
    if (!id.opened)
        return fail(err, err_cap, "%s: cannot read the disc image%s%s. Choose a complete dump of the disc.", disc_path,
                    id.detail.empty() ? "" : ": ", id.detail.c_str());
    // The serial becomes the profile's id and the name of the seeds file, so there is no project
    // without it.
    if (id.detected_serial.empty())
        return fail(err, err_cap, "%s: the disc names no boot serial in SYSTEM.CNF. Choose a PlayStation game disc.",
                    disc_path);
    PS1::ISOReader iso;
    if (!iso.Open(disc_path))
        return fail(err, err_cap, "%s: cannot read its file system: %s", disc_path, iso.GetOpenError().c_str());
    const std::string boot = boot_name(iso);
    if (boot.empty())
        return fail(err, err_cap, "%s: SYSTEM.CNF names no boot executable. Choose a PlayStation game disc.", disc_path);
    std::string why;
    const std::string sha1 = BrevianV4::disc_image_sha1(disc_path, why);
    if (sha1.empty()) return fail(err, err_cap, "%s: %s", disc_path, why.c_str());
    if (!mkdir_p(root)) return fail(err, err_cap, "%s: cannot create the folder (%s).", root, std::strerror(errno));

    // The caller's name is preferred to the volume id. Volume ids are padded with spaces, which
    // are cut off below; a name of nothing but spaces ends up empty and gives way to the serial.
    std::string name = display_name && display_name[0] ? display_name : id.volume_id;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) name = id.detected_serial;
    std::string seeds;
    // A serial SLUS-00001 gives slus_00001.seeds. The cast to unsigned char is needed because
    // tolower is undefined for negative values.
    for (char c : id.detected_serial) seeds += c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    seeds += ".seeds";
    // Names that come from the disc or the caller pass through toml_text, since a quote in one of
    // them would end the string early and break the profile.
    const std::string text = "[game]\nname = \"" + toml_text(name) + "\"\nid = \"" + toml_text(id.detected_serial) +
                             "\"\nexe = \"boot/" + toml_text(boot) + "\"\ndisc_sha1 = \"" + sha1 +
                             "\"\n\n[recompiler]\nseeds = \"" + seeds + "\"\nout_dir = \"generated\"\n";
    // The profile last: a folder without it is not taken for a project.
    if (!write_file(dir + "/.brevian-project", "", err, err_cap) || !write_file(dir + "/" + seeds, "", err, err_cap) ||
        !write_file(toml, text, err, err_cap))
        return 0;
    return 1;
}

// ---- the launcher's guided Generate & rebuild ----

namespace {

// Both pointers are kept as given and not copied, so what they point to must outlive the
// launcher's use of the callbacks. They are null until codegen_project_wire runs, which
// host_create_project checks for.
RecompLauncherCGameInfo* s_gi;
const BrevianCodegenHostConfig* s_cfg;
// Static because the game info keeps a pointer to this text after codegen_project_wire_note
// returns.
char s_note[3400];

// "[12/345] Building C object foo/bar.c.o": 12, 345 and the part after the
// counter; false for any other line.
bool build_counter(const char* line, int* n, int* total, const char** rest) {
    // A total of zero is refused because the caller divides by it, and a counter beyond its total,
    // such as "[3/2]", is refused so that progress cannot pass its end. The outputs are written
    // only on success.
    if (line[0] != '[') return false;
    char* end = nullptr;
    const long a = std::strtol(line + 1, &end, 10);
    if (!end || *end != '/' || a < 0) return false;
    const long b = std::strtol(end + 1, &end, 10);
    if (!end || *end != ']' || b <= 0 || a > b) return false;
    *n = static_cast<int>(a);
    *total = static_cast<int>(b);
    *rest = end + 1;
    while (**rest == ' ') (*rest)++;
    return true;
}

// The unit a build line names: the last path component of its last word,
// without an object suffix (".c.o" gives ".c").
std::string unit_of(const char* rest) {
    // "Building C object foo/bar.c.o" is cut to "foo/bar.c.o", then "bar.c.o", then "bar.c". A
    // name that is only ".o" is left whole, so the suffix cut never yields an empty name.
    std::string s = rest;
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
    const size_t sp = s.find_last_of(' ');
    if (sp != std::string::npos) s = s.substr(sp + 1);
    const size_t sl = s.find_last_of('/');
    if (sl != std::string::npos) s = s.substr(sl + 1);
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".o") == 0) s.resize(s.size() - 2);
    return s;
}

}  // namespace

// Creates the files, points the environment at the new folder and applies the configuration again,
// in that order, since the later steps look for a project that must already exist. A failure after
// the first step leaves the project files in place.
extern "C" int host_create_project(const char* disc_path, const char* project_dir, char* err, size_t err_cap) {
    if (!s_gi || !s_cfg) return fail(err, err_cap, "Generate & rebuild is not available in this program.");
    if (!brevian_codegen_host_create_project(project_dir, disc_path, nullptr, err, err_cap)) return 0;
    char full[1024];
    // realpath needs an existing folder, which the step above has made. The absolute form keeps
    // the variable valid when the working folder changes; if it cannot be resolved, the path is
    // used as given.
    if (!realpath(project_dir, full)) copy_text(full, sizeof full, project_dir);
    // Found from now on through the project root variable, and wired anew.
    setenv(cfg_or(s_cfg->project_root_env, "BREVIAN_PROJECT_ROOT"), full, 1);
    brevian_codegen_host_apply(s_gi, s_cfg);
    // Read after the configuration was applied again, so the checks below judge the new project
    // and not the state before it.
    const CodegenHostState* g = codegen_host_state();
    if (!g->ready || !s_gi->prepare_with_progress)
        return fail(err, err_cap,
                    "%s holds the project files, but this program has no code generator beside it (brevian_recomp). "
                    "Start the program from its build folder, then choose Generate & rebuild.",
                    full);
    // The disc and BIOS choices are kept beside the product from now on:
    // its folder exists before the first build.
    if (g->exe_path[0]) {
        std::string bin = g->exe_path;
        const size_t cut = bin.find_last_of('/');
        // A cut at 0 means the product would sit directly in the root folder, which needs no
        // creating.
        if (cut != std::string::npos && cut > 0) {
            bin.resize(cut);
            if (!mkdir_p(bin.c_str()))
                return fail(err, err_cap, "%s: cannot create the product's folder (%s).", bin.c_str(),
                            std::strerror(errno));
        }
    }
    // The disc can still be played as it is: generating is the user's choice.
    s_gi->needs_setup = s_gi->prepare_required_before_continue = 0;
    return 1;
}

// Runs the command line tool as a child, turns its output lines into progress reports, keeps the
// whole output as a log and returns the path of the built program. It blocks until the child ends,
// so the window stays alive only through on_progress.
extern "C" int host_rebuild_in_window(const char* disc_path, char* out_exe_path, size_t out_cap, char* err_msg,
                                      size_t err_cap, RecompLauncherCPrepareProgressFn on_progress, void* progress_ctx) {
    (void)disc_path;
    CodegenHostState* g = codegen_host_state();
    g->relaunch_is_helper = 0;
    if (!g->ready || !g->build_dir[0] || !g->cmake_target[0])
        return fail(err_msg, err_cap, "CMake build environment is not available.");
    report(on_progress, progress_ctx, 0.01f, "Checking the build tools\xE2\x80\xA6");
    g->tc_repair_note[0] = 0;
    // Done before the child starts, so a missing tool is reported with its package name and not as
    // a failed build. The check fills err_msg itself.
    if (!codegen_check_build_tools(err_msg, err_cap)) return 0;
    if (!mkdir_p(g->build_dir))
        return fail(err_msg, err_cap, "%s: cannot create the build folder (%s).", g->build_dir, std::strerror(errno));
    // The list holds pointers into the shared host state and must end with a null pointer.
    const char* argv[] = {g->cli_path,   "rebuild",  "--project-root", g->project_root, "--config",
                          g->game_toml,  "--build-dir", g->build_dir,  "--target",       g->cmake_target,
                          "--exe-basename", g->exe_basename, "--no-pgo", nullptr};
    PsxSpawnOptions o{};
    o.cwd = g->project_root;
    PsxProcess p;
    if (!psx_process_spawn(argv, &o, &p)) return fail(err_msg, err_cap, "Failed to spawn %s.", "brevian rebuild");
    report(on_progress, progress_ctx, 0.03f, "Configuring the build\xE2\x80\xA6");
    std::string log, line;
    CliTail tail{};
    char chunk[4096];
    // Handles one whole line without its newline. The line goes to the log and the tail whether or
    // not it is recognised as progress, so a compiler message is kept for the failure report.
    const auto take = [&](const std::string& l) {
        log += l;
        log += '\n';
        int n = 0, total = 0;
        const char* rest = nullptr;
        char msg[320];
        // Lines that open with a brace are the tool's own progress records; the others are tried
        // as build counters.
        if (!l.empty() && l[0] == '{') {
            handle_progress_line(l.c_str(), on_progress, progress_ctx);
        } else if (build_counter(l.c_str(), &n, &total, &rest)) {
            const char* verb = std::strncmp(rest, "Building", 8) == 0  ? "Compiling"
                               : std::strncmp(rest, "Linking", 7) == 0 ? "Linking"
                                                                         : "Step";
            std::snprintf(msg, sizeof msg, "%s %d of %d: %s", verb, n, total, unit_of(rest).c_str());
            // The build takes the span from 0.05 to 0.98: step 12 of 345 gives about 0.08. The
            // value 1.0 is kept for the end, once the program has been found.
            report(on_progress, progress_ctx, 0.05f + 0.93f * static_cast<float>(n) / static_cast<float>(total), msg);
        } else if (l.rfind("+ ", 0) == 0 && l.find(" --build ") != std::string::npos) {
            report(on_progress, progress_ctx, 0.05f, "Building the game\xE2\x80\xA6");
        }
        cli_tail_note(&tail, l.c_str());
    };
    // Reads until the output closes, and only then is the child waited for. Waiting first could
    // hang, because a child that fills the pipe cannot exit. Blocks of 4096 bytes split lines
    // anywhere, so line carries the unfinished part over to the next read.
    for (;;) {
        const ssize_t r = read(p.out_fd, chunk, sizeof chunk);
        // A signal that interrupts the read is not the end of the output.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        for (ssize_t i = 0; i < r; i++) {
            if (chunk[i] == '\r') continue;
            if (chunk[i] == '\n') {
                take(line);
                line.clear();
            } else if (line.size() < 16384) {
                // Beyond 16384 characters the rest of a line is dropped up to its newline, which
                // keeps a runaway line from growing without limit.
                line += chunk[i];
            }
        }
    }
    // The last line may lack a newline and would otherwise be missing from both the log and the
    // tail.
    if (!line.empty()) take(line);
    const int code = psx_process_wait(&p);
    const std::string log_path = std::string(g->build_dir) + "/brevian_rebuild.log";
    // Written before the exit code is looked at, because the failure messages below send the user
    // to this file.
    psx_atomic_write_file(log_path.c_str(), log.data(), log.size());
    if (code != 0) {
        // The last line noted as an error says more than the last line of all, which is used only
        // when no error was noted.
        const char* t = tail.last_err[0] ? tail.last_err : tail.last;
        return fail(err_msg, err_cap, "The build failed (exit %d)%s%s. The whole output is in %s.", code, t[0] ? ": " : "",
                    t, log_path.c_str());
    }
    // The product's name as the build published it, else the expected one.
    std::string exe = g->exe_path;
    char name[300], file[1400], published[1024];
    std::snprintf(name, sizeof name, "brevian_exe_name-%s.txt", g->cmake_target);
    // The published text must be a bare file name. One that is empty or holds a slash is ignored,
    // and the expected path stays in force.
    if (join_path(file, sizeof file, g->build_dir, name) && read_first_line(file, published, sizeof published) &&
        published[0] && !std::strchr(published, '/'))
        exe = std::string(g->build_dir) + "/bin/" + published;
    // A zero exit code alone is not taken as success: the program must exist and be executable.
    if (!executable_file(exe.c_str()))
        return fail(err_msg, err_cap, "The build finished but %s is missing. The whole output is in %s.", exe.c_str(),
                    log_path.c_str());
    copy_text(out_exe_path, out_cap, exe.c_str());
    report(on_progress, progress_ctx, 1.0f, "Build complete");
    return 1;
}

// Sets the file's pointers along with the callbacks, since host_create_project relies on them.
// Calling it again replaces both.
extern "C" void codegen_project_wire(RecompLauncherCGameInfo* gi, const BrevianCodegenHostConfig* cfg) {
    s_gi = gi;
    s_cfg = cfg;
    gi->create_project = host_create_project;
    gi->rebuild_in_window = host_rebuild_in_window;
}

extern "C" void codegen_project_wire_note(RecompLauncherCGameInfo* gi) {
    const CodegenHostState* g = codegen_host_state();
    // Cleared first, so that each early return below leaves no note from a previous state.
    gi->rebuild_in_window_note = nullptr;
    if (!gi->rebuild_with_progress || !g->ready) return;
    // Sources of an earlier version's single-file form, or a generate that
    // just completed without its sources: the host's note about that stays
    // in front.
    if (brevian_codegen_host_sources_missing(g->cfg) && (codegen_host_old_form_note() || host_loop_breaker_note()))
        return;
    std::snprintf(s_note, sizeof s_note,
                  "Generates the game's C from your disc into %s/generated and %s/brevian/generated, then builds it "
                  "into %s/bin while this window shows the progress.",
                  g->project_root, g->project_root, g->build_dir);
    gi->rebuild_in_window_note = s_note;
}
