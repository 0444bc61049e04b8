// host_bench [--brevian FILE] [--product FILE] [--disc FILE.cue] [--frames N]
//            [--renderer NAME] [--no-profile]
//
// Runs brevian headless (never paced) on the default test disc (host_demo),
// the heavier benchmark disc (host_heavy: CPU, GTE, GPU and SPU busy every
// frame) and the 3D load disc (host_load: a GTE-transformed mesh of 1,568
// Gouraud and textured triangles a frame by DMA linked list, SPU voices and
// CD reads), the last one twice side by side: the setup host (brevian,
// interpreting the title) and its product (generated code, built in this
// tree by make_product.py). Or it runs the one disc given, on brevian or the
// --product given. The renderer is the one asked for (default software).
//
// It counts emulated frames: the vertical blanks the machine raised, read
// from its debug server. Timing starts once the program's first
// "NAME: frame N" line arrives (the BIOS boot and the disc's load are not
// timed) and ends when N more vertical blanks (default 600, and at least up
// to the machine's frame 360) have been raised. Prints the frames, the wall
// seconds, frames per second and their multiple of the console's speed (an
// NTSC frame is 564,480 / 33,868,800 s), the minor page faults per frame
// from the machine's frame 300 to the end (the process's counter in
// /proc/PID/stat, all its threads), the renderer, then the start-up time to
// the first frame line. With perf on the machine (and unless --no-profile)
// the timed window of each run is sampled (perf record -p) and the bench
// prints the 15 hottest functions and the share of the samples per
// subsystem: a function belongs to the source folder whose library
// (sdk/runtime/src/FOLDER/libbrevian_*.a of this build) defines it; the
// generated code of the title and of the BIOS, the C library and the kernel
// are their own groups. The demo's own line count is not used: it redraws
// on every vertical-blank delivery, which is not one per frame.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int usage() {
    std::fprintf(stderr,
                 "usage: host_bench [--brevian FILE] [--product FILE] [--disc FILE.cue] [--frames N] [--renderer NAME] "
                 "[--no-profile]\n");
    return 2;
}

// The machine's frame after which page faults are counted.
constexpr long long kFaultsFrom = 300;

// Minor page faults of process pid so far (field 10 of /proc/PID/stat), or -1.
long long minor_faults(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return -1;
    char line[1024];
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return -1;
    const char* p = std::strrchr(line, ')');
    if (!p) return -1;
    // After the command's ')': state ppid pgrp session tty_nr tpgid flags minflt.
    long long v = -1;
    char state;
    int ppid, pgrp, session, tty, tpgid;
    unsigned flags;
    if (std::sscanf(p + 1, " %c %d %d %d %d %d %u %lld", &state, &ppid, &pgrp, &session, &tty, &tpgid, &flags, &v) !=
        8)
        return -1;
    return v;
}

// Output of a command (run through the shell), or "" when it cannot start.
std::string command_output(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char b[65536];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
    pclose(p);
    return out;
}

bool have_perf() { return std::system("perf --version >/dev/null 2>&1") == 0; }

// A demangled name as perf prints it (no parameter list) and without gcc's
// clone suffix (" [clone .constprop.0]", ".isra.0", ".cold").
std::string base_symbol(std::string s) {
    const size_t c = s.find(" [clone");
    if (c != std::string::npos) s.erase(c);
    for (const char* q : {" const", " volatile", " &&", " &"})
        if (s.size() > std::strlen(q) && s.compare(s.size() - std::strlen(q), std::strlen(q), q) == 0)
            s.erase(s.size() - std::strlen(q));
    if (!s.empty() && s.back() == ')') {
        int depth = 0;
        for (size_t i = s.size(); i-- > 0;) {
            if (s[i] == ')') depth++;
            else if (s[i] == '(' && --depth == 0) {
                // "(anonymous namespace)::f(int)" keeps its head: only a list at the end goes.
                s.erase(i);
                break;
            }
        }
    }
    for (const char* suffix : {".constprop.", ".isra.", ".part.", ".cold", ".lto_priv."}) {
        const size_t at = s.find(suffix);
        if (at != std::string::npos) s.erase(at);
    }
    return s;
}

// Which source folder defines each function: nm over every runtime library.
const std::map<std::string, std::string>& symbol_folders() {
    static std::map<std::string, std::string> m;
    static bool loaded = false;
    if (loaded) return m;
    loaded = true;
    const std::string root = BREVIAN_RUNTIME_LIB_DIR;
    DIR* d = opendir(root.c_str());
    if (!d) return m;
    std::vector<std::string> folders;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') folders.push_back(e->d_name);
    closedir(d);
    std::sort(folders.begin(), folders.end());
    for (const std::string& folder : folders) {
        DIR* f = opendir((root + "/" + folder).c_str());
        if (!f) continue;
        std::vector<std::string> libs;
        while (dirent* e = readdir(f)) {
            const std::string n = e->d_name;
            if (n.size() > 2 && n.rfind("lib", 0) == 0 && n.compare(n.size() - 2, 2, ".a") == 0) libs.push_back(n);
        }
        closedir(f);
        for (const std::string& lib : libs) {
            const std::string out =
                command_output("nm -C --defined-only '" + root + "/" + folder + "/" + lib + "' 2>/dev/null");
            size_t at = 0;
            while (at < out.size()) {
                size_t nl = out.find('\n', at);
                if (nl == std::string::npos) nl = out.size();
                const std::string line = out.substr(at, nl - at);
                at = nl + 1;
                // "ADDRESS T name": text symbols only.
                if (line.size() < 20 || line[16] != ' ' || (line[17] != 'T' && line[17] != 't') || line[18] != ' ')
                    continue;
                m.emplace(base_symbol(line.substr(19)), folder);
            }
        }
    }
    return m;
}

std::string subsystem_of(const std::string& dso, const std::string& sym) {
    const std::string b = base_symbol(sym);
    if (b.rfind("OpenBIOS_", 0) == 0) return "bios (generated)";
    if (b.rfind("SHA1_", 0) == 0 || (b.size() > 11 && b[4] == '_' && b[10] == '_' && b.find("_func_") != std::string::npos))
        return "title (generated)";
    const auto& m = symbol_folders();
    const auto it = m.find(b);
    if (it != m.end()) return it->second;
    if (dso.find("kernel") != std::string::npos) return "kernel";
    if (dso.rfind("libc", 0) == 0 || dso.rfind("libm", 0) == 0 || dso.rfind("ld-linux", 0) == 0) return "libc";
    if (dso.rfind("libstdc++", 0) == 0) return "libstdc++";
    if (dso.rfind("lib", 0) == 0) return dso;
    return "other";
}

// The perf report of data: the 15 hottest functions and the share per subsystem.
void print_profile(const std::string& data, const std::string& label) {
    const std::string out =
        command_output("perf report -i '" + data + "' --stdio --no-children --sort dso,sym -q 2>/dev/null");
    struct Row {
        double pct;
        std::string dso, sym;
    };
    std::vector<Row> rows;
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        if (nl == std::string::npos) nl = out.size();
        const std::string line = out.substr(at, nl - at);
        at = nl + 1;
        // "    12.34%  dso  [.] symbol"
        char dso[512];
        double pct;
        int used = 0;
        if (std::sscanf(line.c_str(), " %lf%% %511s [%*c]%n", &pct, dso, &used) < 2 || used == 0) continue;
        std::string sym = line.substr((size_t)used);
        sym.erase(0, sym.find_first_not_of(' '));
        rows.push_back({pct, dso, sym});
    }
    if (rows.empty()) {
        std::printf("host_bench: profile %s: no samples (perf report gave nothing)\n", label.c_str());
        return;
    }
    std::printf("host_bench: profile %s: top 15 functions\n", label.c_str());
    for (size_t i = 0; i < rows.size() && i < 15; i++)
        std::printf("host_bench:   %6.2f%%  %-20s %s\n", rows[i].pct, subsystem_of(rows[i].dso, rows[i].sym).c_str(),
                    rows[i].sym.substr(0, 100).c_str());
    std::map<std::string, double> share;
    for (const Row& r : rows) share[subsystem_of(r.dso, r.sym)] += r.pct;
    std::vector<std::pair<double, std::string>> by;
    for (const auto& [k, v] : share) by.push_back({v, k});
    std::sort(by.rbegin(), by.rend());
    std::printf("host_bench: profile %s: share per subsystem\n", label.c_str());
    for (const auto& [v, k] : by) std::printf("host_bench:   %6.2f%%  %s\n", v, k.c_str());
}

pid_t start_perf(pid_t target, const std::string& data) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const std::string p = std::to_string(target);
    const char* args[] = {"perf", "record", "-q", "-F", "1999", "-p", p.c_str(), "-o", data.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "perf", &fa, nullptr, (char* const*)args, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// What a run measured.
struct Result {
    bool ok = false;
    double fps = 0;
};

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

// One disc: exe started, timed over frames emulated frames, stopped. run
// names the side (setup host or product) in the lines printed.
Result bench_disc(const std::string& exe, const std::string& disc, const std::string& renderer, long frames,
                  const char* run, bool profile) {
    Result res;
    int fds[2];
    if (pipe(fds) != 0) return res;
    setenv("SDL_AUDIO_DRIVER", "dummy", 0);
    // The setup host runs the disc itself, never forwarding to a product.
    setenv("BREVIAN_NO_FORWARD", "1", 1);
    char tmpl[] = "/tmp/host_bench-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) return res;
    // The run's own configuration folders: nothing of the user's is read.
    const std::string cfg = std::string(dir) + "/config", state = std::string(dir) + "/state";
    setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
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
        return res;
    }
    posix_spawn_file_actions_destroy(&fa);
    const std::string perf_data = std::string(dir) + "/perf.data";
    pid_t perf = -1;
    long long faults0 = -1, faults0_v = -1, faults1 = -1;
    close(fds[1]);
    std::string buf;
    double first_t = 0, last_t = 0;
    long long first_v = -1, last_v = -1;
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
                    } else if (profile) {
                        perf = start_perf(pid, perf_data);
                    }
                }
            }
        }
        if (first_v >= 0 && !done && now_s() - (last_v >= 0 ? last_t : first_t) >= 0.1) {
            const long long v = vblanks_raised(port_no);
            const double t = now_s();
            if (v < 0) break;
            last_v = v, last_t = t;
            if (faults0 < 0 && v >= kFaultsFrom) faults0 = minor_faults(pid), faults0_v = v;
            if (v - first_v >= frames && v >= kFaultsFrom + 60) {
                faults1 = minor_faults(pid);
                done = true;
            }
        }
    }
    if (perf > 0) {
        kill(perf, SIGINT);
        int st = 0;
        waitpid(perf, &st, 0);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    const std::string rm = std::string("rm -rf '") + dir + "'";
    const std::string name = disc.substr(disc.find_last_of('/') + 1);
    if (!done || first_v < 0 || last_v - first_v < frames) {
        std::fprintf(stderr, "host_bench: the run ended before %ld emulated frames (%lld)\n", frames,
                     first_v < 0 ? 0 : last_v - first_v);
        if (std::system(rm.c_str()) != 0) {
        }
        return res;
    }
    const long long emulated = last_v - first_v;
    const double wall = last_t - first_t;
    const double guest_s = (double)emulated * 564480.0 / 33868800.0;
    const double fps = wall > 0 ? (double)emulated / wall : 0.0;
    char faults[64] = "n/a";
    if (faults0 >= 0 && faults1 >= faults0 && last_v > faults0_v)
        std::snprintf(faults, sizeof faults, "%.2f", (double)(faults1 - faults0) / (double)(last_v - faults0_v));
    std::printf("host_bench: disc=%s run=%s renderer=%s frames=%lld wall_s=%.3f fps=%.1f realtime_x=%.2f "
                "minor_faults_per_frame=%s (from frame %lld; start-up to the first frame line %.3f s)\n",
                name.c_str(), run, renderer.c_str(), emulated, wall, fps, wall > 0 ? guest_s / wall : 0.0, faults,
                faults0_v, first_t - t0);
    std::printf("host_bench: exit=%d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    if (perf > 0) print_profile(perf_data, name + " " + run);
    else if (profile) std::printf("host_bench: profile %s %s: perf did not start\n", name.c_str(), run);
    std::fflush(stdout);
    if (std::system(rm.c_str()) != 0) {
    }
    res.ok = true;
    res.fps = fps;
    return res;
}

// The product's path, from the stamp make_product.py writes (its one line).
std::string product_from_stamp() {
    FILE* f = std::fopen(HOST_LOAD_PRODUCT_STAMP, "r");
    if (!f) return {};
    char line[4096] = {0};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    std::string p = got ? line : "";
    while (!p.empty() && (p.back() == '\n' || p.back() == '\r')) p.pop_back();
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    std::string exe = BREVIAN_EXE, product, disc, renderer = "software";
    long frames = 600;
    bool profile = true;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--brevian" && i + 1 < argc) exe = argv[++i];
        else if (a == "--product" && i + 1 < argc) product = argv[++i];
        else if (a == "--disc" && i + 1 < argc) disc = argv[++i];
        else if (a == "--renderer" && i + 1 < argc) renderer = argv[++i];
        else if (a == "--no-profile") profile = false;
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
    if (profile && !have_perf()) {
        std::printf("host_bench: perf is not installed: no profile\n");
        profile = false;
    }
    if (!disc.empty()) {
        // The run starts in a folder of its own: the disc by its full path.
        char* full = realpath(disc.c_str(), nullptr);
        if (!full) {
            std::fprintf(stderr, "host_bench: %s: no such disc\n", disc.c_str());
            return 1;
        }
        disc = full;
        std::free(full);
        const bool as_product = !product.empty();
        return bench_disc(as_product ? product : exe, disc, renderer, frames, as_product ? "product" : "setup-host",
                          profile)
                       .ok
                   ? 0
                   : 1;
    }
    int rc = 0;
    for (const char* d : {HOST_DEMO_CUE, HOST_HEAVY_CUE})
        if (!bench_disc(exe, d, renderer, frames, "setup-host", false).ok) rc = 1;
    // The load disc side by side: the setup host interpreting the title, then its product.
    if (product.empty()) product = product_from_stamp();
    const Result setup = bench_disc(exe, HOST_LOAD_CUE, renderer, frames, "setup-host", profile);
    if (product.empty() || access(product.c_str(), X_OK) != 0) {
        std::fprintf(stderr,
                     "host_bench: no product of the load disc (%s names none): build it with ninja host_load_product\n",
                     HOST_LOAD_PRODUCT_STAMP);
        return 1;
    }
    struct stat made{}, disc_st{};
    if (stat(HOST_LOAD_PRODUCT_STAMP, &made) == 0 && stat(HOST_LOAD_CUE, &disc_st) == 0 &&
        made.st_mtime < disc_st.st_mtime)
        std::printf("host_bench: the product is older than the load disc: ninja host_load_product makes it anew\n");
    const Result prod = bench_disc(product, HOST_LOAD_CUE, renderer, frames, "product", profile);
    if (!setup.ok || !prod.ok) return 1;
    std::printf("host_bench: host_load.cue product/setup-host fps=%.2fx\n", setup.fps > 0 ? prod.fps / setup.fps : 0.0);
    return rc;
}
