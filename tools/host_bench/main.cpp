// host_bench [--brevian FILE] [--disc FILE.cue] [--frames N] [--renderer NAME]
//
// Runs brevian headless (never paced) on the default test disc (host_demo)
// and then on the heavier benchmark disc (host_heavy: CPU, GTE, GPU and SPU
// busy every frame), or on the one disc given, with the renderer asked for
// (default software), and counts emulated frames: the vertical blanks the
// machine raised, read from its debug server. Timing starts once the
// program's first "NAME: frame N" line arrives (the BIOS boot and the
// disc's load are not timed) and ends when N more vertical blanks (default
// 600) have been raised. Prints the frames, the wall
// seconds, frames per second and their multiple of the console's speed (an
// NTSC frame is 564,480 / 33,868,800 s), the renderer, then the start-up
// time to the first frame line. The demo's own line count is not used: it
// redraws on every vertical-blank delivery, which is not one per frame.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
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
    std::fprintf(stderr, "usage: host_bench [--brevian FILE] [--disc FILE.cue] [--frames N] [--renderer NAME]\n");
    return 2;
}

// The vertical blanks the machine has raised, from the debug server on
// port (one request per connection, the reply read to its end), or -1.
long long vblanks_raised(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    long long v = -1;
    if (connect(fd, (sockaddr*)&a, sizeof a) == 0) {
        static const char req[] = "{\"cmd\":\"vblank_rate\"}\n";
        std::string reply;
        if (write(fd, req, sizeof req - 1) == (ssize_t)(sizeof req - 1)) {
            char b[1024];
            ssize_t n;
            while ((n = read(fd, b, sizeof b)) > 0) reply.append(b, (size_t)n);
        }
        const size_t at = reply.find("\"cycle_paced_raise\":");
        if (at != std::string::npos) v = std::atoll(reply.c_str() + at + 20);
    }
    close(fd);
    return v;
}

// The emulation thread's minor page faults so far, from the debug server's
// page_faults command (the kernel's counter of that thread), or -1.
long long emu_thread_minflt(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    long long v = -1;
    if (connect(fd, (sockaddr*)&a, sizeof a) == 0) {
        static const char req[] = "{\"cmd\":\"page_faults\"}\n";
        std::string reply;
        if (write(fd, req, sizeof req - 1) == (ssize_t)(sizeof req - 1)) {
            char b[512];
            ssize_t n;
            while ((n = read(fd, b, sizeof b)) > 0) reply.append(b, (size_t)n);
        }
        const size_t at = reply.find("\"thread_minflt\":");
        if (at != std::string::npos) v = std::atoll(reply.c_str() + at + 16);
    }
    close(fd);
    return v;
}

// One disc: brevian started, timed over frames emulated frames, stopped.
int bench_disc(const std::string& exe, const std::string& disc, const std::string& renderer, long frames) {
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
    const int port_no = 20000 + getpid() % 20000;
    const std::string port = std::to_string(port_no);
    const char* args[] = {exe.c_str(), "--headless", "--disc", disc.c_str(), "--memcard-dir", cards.c_str(),
                          "--debug-port", port.c_str(), "--renderer", renderer.c_str(), nullptr};
    pid_t pid;
    const double t0 = now_s();
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, (char* const*)args, environ) != 0) {
        std::fprintf(stderr, "host_bench: cannot start %s\n", exe.c_str());
        return 1;
    }
    close(fds[1]);
    std::string buf;
    double first_t = 0, last_t = 0;
    long long first_v = -1, last_v = -1;
    long long flt_v = -1, flt_end_v = -1, flt_first = -1, flt_last = -1;
    char chunk[4096];
    bool done = false;
    while (!done) {
        // Once timing runs, the vertical-blank count is read ten times a
        // second; the demo's output is drained meanwhile.
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, first_v >= 0 ? 100 : 60000);
        if (ready < 0 || (ready == 0 && first_v < 0)) {
            std::fprintf(stderr, "host_bench: no output for 60 s\n");
            break;
        }
        if (ready > 0) {
            const ssize_t n = read(fds[0], chunk, sizeof chunk);
            if (n <= 0) break;
            buf.append(chunk, (size_t)n);
            size_t nl;
            while ((nl = buf.find('\n')) != std::string::npos) {
                const bool frame_line = buf.substr(0, nl).find(": frame ") != std::string::npos;
                buf.erase(0, nl + 1);
                if (frame_line && first_v < 0) {
                    first_v = vblanks_raised(port_no);
                    first_t = now_s();
                    if (first_v < 0) {
                        std::fprintf(stderr, "host_bench: the debug server on port %d does not answer\n", port_no);
                        done = true;
                    }
                }
            }
        }
        if (first_v >= 0 && !done && now_s() - (last_v >= 0 ? last_t : first_t) >= 0.1) {
            const long long v = vblanks_raised(port_no);
            const double t = now_s();
            if (v < 0) break;
            last_v = v, last_t = t;
            // The steady state's faults: from the machine's frame 300 on.
            if (v >= 300 && flt_v < 0) flt_v = v, flt_first = emu_thread_minflt(port_no);
            if (v - first_v >= frames) done = true;
            if (done && flt_v >= 0) flt_last = emu_thread_minflt(port_no), flt_end_v = vblanks_raised(port_no);
        }
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    std::string rm = std::string("rm -rf '") + dir + "'";
    if (std::system(rm.c_str()) != 0) {
    }
    if (!done || first_v < 0 || last_v - first_v < frames) {
        std::fprintf(stderr, "host_bench: the run ended before %ld emulated frames (%lld)\n", frames,
                     first_v < 0 ? 0 : last_v - first_v);
        return 1;
    }
    const long long emulated = last_v - first_v;
    const double wall = last_t - first_t;
    const double guest_s = (double)emulated * 564480.0 / 33868800.0;
    const double fps = wall > 0 ? (double)emulated / wall : 0.0;
    std::printf("host_bench: disc=%s renderer=%s frames=%lld wall_s=%.3f fps=%.1f realtime_x=%.2f "
                "(start-up to the first frame line %.3f s)\n",
                disc.substr(disc.find_last_of('/') + 1).c_str(), renderer.c_str(), emulated, wall, fps,
                wall > 0 ? guest_s / wall : 0.0, first_t - t0);
    if (flt_first >= 0 && flt_last >= flt_first && flt_end_v > flt_v)
        std::printf("host_bench: minor page faults per frame after frame 300 (emulation thread): %.3f over %lld "
                    "frames\n",
                    (double)(flt_last - flt_first) / (double)(flt_end_v - flt_v), flt_end_v - flt_v);
    std::printf("host_bench: exit=%d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string exe = BREVIAN_EXE, disc, renderer = "software";
    long frames = 600;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--brevian" && i + 1 < argc) exe = argv[++i];
        else if (a == "--disc" && i + 1 < argc) disc = argv[++i];
        else if (a == "--renderer" && i + 1 < argc) renderer = argv[++i];
        else if (a == "--frames" && i + 1 < argc) {
            char* end = nullptr;
            frames = std::strtol(argv[++i], &end, 10);
            if (*end || frames < 60) {
                std::fprintf(stderr, "host_bench: --frames takes a number of frames, at least 60\n");
                return 2;
            }
        } else
            return usage();
    }
    if (!disc.empty()) return bench_disc(exe, disc, renderer, frames);
    int rc = 0;
    for (const char* d : {HOST_DEMO_CUE, HOST_HEAVY_CUE}) rc |= bench_disc(exe, d, renderer, frames);
    return rc;
}
