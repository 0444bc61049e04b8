// host_bench [--brevian FILE] [--disc FILE.cue] [--frames N]
//
// Runs brevian headless (never paced) on the default test disc, times the
// "host_demo: frame N" lines as they arrive, ends the run with SIGTERM after
// frame N (default 600) and prints the guest frames between the first frame
// line and the last, the wall seconds they took and their multiple of real
// time (an NTSC frame is 564,480 / 33,868,800 s), then the start-up time to
// the first frame line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int usage() {
    std::fprintf(stderr, "usage: host_bench [--brevian FILE] [--disc FILE.cue] [--frames N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string exe = BREVIAN_EXE, disc = HOST_DEMO_CUE;
    long frames = 600;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--brevian" && i + 1 < argc) exe = argv[++i];
        else if (a == "--disc" && i + 1 < argc) disc = argv[++i];
        else if (a == "--frames" && i + 1 < argc) {
            char* end = nullptr;
            frames = std::strtol(argv[++i], &end, 10);
            if (*end || frames < 120 || frames % 60) {
                std::fprintf(stderr, "host_bench: --frames takes a multiple of 60, at least 120\n");
                return 2;
            }
        } else
            return usage();
    }
    int fds[2];
    if (pipe(fds) != 0) return 1;
    setenv("SDL_AUDIO_DRIVER", "dummy", 0);
    char tmpl[] = "/tmp/host_bench-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) return 1;
    const std::string cards = std::string(dir) + "/cards";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, dir);
    std::string port = std::to_string(20000 + getpid() % 20000);
    const char* args[] = {exe.c_str(), "--headless", "--disc", disc.c_str(), "--memcard-dir", cards.c_str(),
                          "--debug-port", port.c_str(), nullptr};
    pid_t pid;
    const double t0 = now_s();
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, (char* const*)args, environ) != 0) {
        std::fprintf(stderr, "host_bench: cannot start %s\n", exe.c_str());
        return 1;
    }
    close(fds[1]);
    std::string buf;
    double first_t = 0, last_t = 0;
    long first_n = 0, last_n = 0;
    char chunk[4096];
    bool done = false;
    while (!done) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) {
            std::fprintf(stderr, "host_bench: no output for 60 s\n");
            break;
        }
        const ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n <= 0) break;
        const double t = now_s();
        buf.append(chunk, (size_t)n);
        size_t nl;
        while ((nl = buf.find('\n')) != std::string::npos) {
            const std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            const size_t at = line.find("host_demo: frame ");
            if (at == std::string::npos) continue;
            const long f = std::atol(line.c_str() + at + 17);
            if (!first_n) first_n = f, first_t = t;
            last_n = f, last_t = t;
            if (f >= frames) done = true;
        }
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    std::string rm = std::string("rm -rf '") + dir + "'";
    if (std::system(rm.c_str()) != 0) {
    }
    if (!done || last_n <= first_n) {
        std::fprintf(stderr, "host_bench: the run ended before frame %ld (last %ld)\n", frames, last_n);
        return 1;
    }
    const long guest_frames = last_n - first_n;
    const double wall = last_t - first_t;
    const double guest_s = guest_frames * 564480.0 / 33868800.0;
    std::printf("host_bench: frames=%ld wall_s=%.3f realtime_x=%.1f (frames %ld..%ld; start-up to frame %ld %.3f s)\n",
                guest_frames, wall, wall > 0 ? guest_s / wall : 0.0, first_n, last_n, first_n, first_t - t0);
    std::printf("host_bench: exit=%d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
