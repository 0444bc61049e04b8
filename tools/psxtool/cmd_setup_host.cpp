// psxtool setup-host: drives the Generate & rebuild host's launcher callbacks
// from the shell, one job at a time as the launcher's worker would.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brevian/codegen_host/codegen_host.h"
#include "brevian/platform/psx_platform.h"
#include "psxtool.h"

namespace {

// Returns the exit status 2 for a bad command line, so callers can return its result directly; a
// failed job gives 1 through failed().
int usage() {
    std::fprintf(stderr,
                 "usage: psxtool setup-host [--host-exe PATH] apply | generate DISC | rebuild DISC [--pgo] [--relaunch] "
                 "[-- ARG...] | check-tools\n"
                 "  rebuild builds the product at once; with --relaunch it exits and the deferred rebuild builds\n"
                 "  and starts it, with the ARGs after -- as the setup host's own arguments\n");
    return 2;
}

// Each line is flushed because stdout is usually block-buffered when it goes to a pipe, and a
// reader would otherwise see no progress until much later.
void on_progress(void*, float f, const char* msg) {
    if (msg && msg[0])
        std::printf("progress %.2f %s\n", f, msg);
    else
        std::printf("progress %.2f\n", f);
    std::fflush(stdout);
}

// Errors go to stdout, in sequence with the progress lines. A null or empty message gets a general
// text.
int failed(const char* err) {
    std::printf("error: %s\n", err && err[0] ? err : "the job failed");
    return 1;
}

}  // namespace

int cmd_setup_host(int argc, char** argv) {
    std::string host_exe, mode, disc;
    bool pgo = false, relaunch = false;
    // Starting at argc means no "--" gives zero launch arguments. For "rebuild DISC --relaunch --
    // -x", argc is 5 and "--" has index 3, so launch_at is 4 and one argument is passed on.
    int launch_at = argc;
    // The first bare word is the mode, and a second is taken as the disc only after generate or
    // rebuild. --pgo and --relaunch are accepted with every mode but read only by rebuild.
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--") {
            launch_at = i + 1;
            break;
        }
        if (a == "--host-exe" && i + 1 < argc)
            host_exe = argv[++i];
        else if (a == "--pgo")
            pgo = true;
        else if (a == "--relaunch")
            relaunch = true;
        else if (mode.empty() && a[0] != '-')
            mode = a;
        else if (disc.empty() && a[0] != '-' && (mode == "generate" || mode == "rebuild"))
            disc = a;
        else
            return usage();
    }
    if (mode != "apply" && mode != "check-tools" && mode != "generate" && mode != "rebuild") return usage();
    if ((mode == "generate" || mode == "rebuild") && disc.empty()) return usage();
    // The setup host this stands in for: build/bin/brevian beside psxtool's build.
    if (host_exe.empty()) host_exe = std::string(psx_exe_dir()) + "/../../bin/brevian";
    char full[PATH_MAX];
    // The reset comes before the fields are filled, and both come before the tool check and the
    // apply step, which then work with this host path. If realpath fails, for instance because the
    // file does not exist, the path is kept as typed.
    codegen_host_reset();
    CodegenHostState* g = codegen_host_state();
    std::snprintf(g->host_exe, sizeof g->host_exe, "%s", realpath(host_exe.c_str(), full) ? full : host_exe.c_str());
    g->launch_argc = argc - launch_at;
    // Points into the caller's argv without copying it.
    g->launch_argv = argv + launch_at;

    // Answered before the apply step, so this mode does not involve the game's codegen config.
    if (mode == "check-tools") {
        char err[320];
        if (!codegen_check_build_tools(err, sizeof err)) return failed(err);
        std::printf("ok %s\n", g->cmake);
        return 0;
    }
    // Starts zeroed, so a callback that is not filled in stays null; the tests below use that to
    // tell whether a job is on offer.
    RecompLauncherCGameInfo gi{};
    brevian_codegen_host_apply(&gi, psx_game_codegen_config());
    if (mode == "apply") {
        std::printf("needs_setup %d\nready %d\nproject_root %s\ncli %s\nbuild_dir %s\nexe_path %s\nnote %s\n"
                    "display %s\nexe_basename %s\nmarker %s\nlearned_new %d\n",
                    gi.needs_setup, g->ready, g->project_root, g->cli_path, g->build_dir, g->exe_path,
                    gi.prepare_disc_note ? gi.prepare_disc_note : "", g->display, g->exe_basename,
                    codegen_host_marker_relpath(), gi.learned_seeds_new);
        return 0;
    }
    // Both start empty, so a job that fails without writing a message still gets the general text
    // from failed().
    char out[512] = "", err[256] = "";
    if (mode == "generate") {
        if (!gi.prepare_with_progress) return failed("Local codegen tools are not available.");
        if (!gi.prepare_with_progress(disc.c_str(), out, sizeof out, err, sizeof err, on_progress, nullptr))
            return failed(err);
        std::printf("ok %s\n", out);
        return 0;
    }
    // --pgo only selects another callback; the checks and the steps after the job are the same for
    // both.
    RecompLauncherCJobWithProgressFn job = pgo ? gi.pgo_optimize_with_progress : gi.rebuild_with_progress;
    if (!job) return failed("CMake build environment is not available.");
    if (!job(disc.c_str(), out, sizeof out, err, sizeof err, on_progress, nullptr)) return failed(err);
    std::printf("ok %s\n", out);
    // Flushed before the relaunch, which may end this process, and before a child writes to the
    // same stdout, so that the "ok" line is neither lost nor printed after the child's output.
    std::fflush(stdout);
    if (relaunch) codegen_host_relaunch_path_or_exit(out, disc.c_str());
    // Without the relaunch nothing stands in the way of the build: it runs
    // now, its output shown here.
    if (!g->relaunch_is_helper) return 0;
    // Reached only when relaunch_is_helper is set. The text the job left in out is handed to the
    // command-line tool as the argument of deferred-rebuild.
    const char* const av[] = {g->cli_path, "deferred-rebuild", out, "--now", nullptr};
    PsxSpawnOptions o{};
    // The child shares this process's output streams, so its own messages explain a failure and
    // the text below can stay short.
    o.output = PSX_PROCESS_OUTPUT_INHERIT;
    PsxProcess p;
    if (!psx_process_spawn(av, &o, &p)) return failed("cannot start the rebuild");
    const int code = psx_process_wait(&p);
    if (code != 0) return failed("the rebuild failed");
    std::printf("built %s\n", g->exe_path);
    return 0;
}
