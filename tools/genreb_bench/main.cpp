// genreb_bench: Generate & rebuild at game scale. Makes synthetic PS-X EXEs
// of varied R3000A code (calls, jump tables behind bound checks, function
// pointers in data, GTE use, loads, stores, branches and loops), generates
// their C with brevian_recomp, and rebuilds each into a product with
// `brevian_recomp rebuild` (the product project over this build's runtime
// libraries), as the setup host's rebuild does. Prints per size: generation
// time, C size and units, rebuild wall time from scratch on one core and on
// all (or --jobs) cores, the peak memory of one compiler process, and the
// regeneration plus rebuild after one function changed (units compiled),
// and the share of the program's instructions the product interprets: the
// programs run to an end, so psxtool interp counts their instructions and
// the rebuilt product runs them from a disc (tools/disc/mkdisc.py) headless
// under its debug server, whose interpreter count is read at the end.
//
//   genreb_bench [--sizes 64k,512k,2m] [--large] [--jobs N] [--skip-single]
//                [--work DIR] [--keep]
//
// Without --sizes it measures 64k and 512k; --large adds 2m (1.875 MiB of
// code: the largest EXE that leaves the console's RAM a stack), which takes
// many minutes. The compiler cache is off for every build measured.
// --skip-single leaves out the rebuild on one core: the CPU time of the
// parallel rebuild (all its processes) stands for it then.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mips_asm.h"

namespace fs = std::filesystem;
using namespace mips;

namespace {

constexpr uint32_t kLoad = 0x80010000u;

uint32_t nop_() { return 0; }
uint32_t cop2(uint32_t cmd) { return (0x12u << 26) | (1u << 25) | cmd; }

// The synthetic program runs to an end: main calls every function in turn
// through a table of their addresses (a loop, as a program's own
// initialisation runs its lists: a straight run of thousands of calls would
// be one huge function whose compile dominates the program's), kPasses times
// over, then writes "genreb: done" to the TTY and ends: it
// returns to a loader that left a return address of 0 (psxtool interp ends
// the run there, where a spin loop would add the instructions it spins until
// the interpreter's guard), and spins on itself, as the guest test programs
// halt, under any other (the BIOS, whose shell stops on a boot program's
// return). A function may call earlier functions, by JAL or through the
// pointer table, only when main called it (a flag word beside the scratch
// area says whether a call is under way), so a pass runs each function a
// bounded number of times. Main starts from
// zeroed registers and scratch RAM, so the program runs the same
// instructions under any loader.
constexpr uint32_t kPasses = 4;
constexpr uint32_t kScratch = 0x801F0000u;  // loads and stores: above the program
constexpr int16_t kFlag = 0x1000;           // the call flag, at kScratch + kFlag
constexpr int16_t kKept = 0x1010;           // what main keeps of its loader's registers
constexpr const char* kDoneLine = "genreb: done";

struct Program {
    std::vector<uint32_t> words;  // code then data, from kLoad
    std::vector<uint32_t> entries;  // main, then the functions
};

Program make_program(uint32_t code_bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return n ? (uint32_t)(rng() % n) : 0u; };
    Program p;
    std::vector<uint32_t>& w = p.words;
    const uint32_t data_words = 4096;  // pointer table and jump tables
    const uint32_t code_words = code_bytes / 4 - data_words;
    const uint32_t data_base = kLoad + code_words * 4;
    const uint32_t fptr_base = data_base;       // 256 function pointers
    uint32_t jt_next = data_base + 256 * 4;     // jump tables after them
    std::vector<uint32_t> data(data_words, 0);
    auto here = [&]() { return kLoad + (uint32_t)w.size() * 4; };
    std::vector<uint32_t> funcs;
    // Main follows the functions (its fixed part), then the table of their
    // addresses it calls them through: a word a function.
    const uint32_t main_fixed = 72 + 2 * (uint32_t)std::strlen(kDoneLine) + 4;
    auto room = [&]() { return code_words - main_fixed - ((uint32_t)funcs.size() + 1); };
    // A call of an earlier function only when main called this one.
    auto guarded = [&](const std::vector<uint32_t>& call) {
        w.insert(w.end(), {lw(t8, kFlag, t7), nop_(), bne(t8, zero, (int32_t)call.size() + 3), addiu(t8, zero, 1),
                           sw(t8, kFlag, t7)});
        w.insert(w.end(), call.begin(), call.end());
        w.push_back(sw(zero, kFlag, t7));
    };
    while (w.size() + 400 < room()) {
        const uint32_t self = here();
        funcs.push_back(self);
        const uint32_t n = (uint32_t)funcs.size() - 1;  // callable: funcs[0..n)
        w.insert(w.end(), {addiu(sp, sp, -32), sw(ra, 28, sp), sw(s0, 24, sp), lui(t7, kScratch >> 16)});
        const uint32_t segments = 3 + pick(10);
        for (uint32_t s = 0; s < segments && w.size() + 80 < room(); s++) {
            switch (pick(9)) {
            case 0:  // arithmetic
                for (uint32_t k = 0, m = 4 + pick(12); k < m; k++) {
                    const uint32_t a = t0 + pick(6), b = t0 + pick(6), d = t0 + pick(6);
                    const uint32_t ops[] = {addu(d, a, b), xor_(d, a, b), or_(d, a, b), subu(d, a, b),
                                            sll(d, a, 1 + pick(30)), sra(d, a, 1 + pick(30)), slt(d, a, b),
                                            addiu(d, a, (int32_t)pick(200) - 100), andi(d, a, pick(0xFFFF))};
                    w.push_back(ops[pick(9)]);
                }
                break;
            case 1:  // loads and stores
                for (uint32_t k = 0, m = 2 + pick(6); k < m; k++) {
                    const int32_t off = (int32_t)(pick(1024) * 4);
                    const uint32_t r = t0 + pick(6);
                    const uint32_t ops[] = {lw(r, off, t7), sw(r, off, t7), lhu(r, off, t7), sh(r, off, t7),
                                            lb(r, off, t7), sb(r, off, t7)};
                    w.push_back(ops[pick(6)]);
                    if (pick(2)) w.push_back(nop_());
                }
                break;
            case 2: {  // if: a forward branch over a few instructions
                const uint32_t len = 2 + pick(6);
                w.insert(w.end(), {bne(t0 + pick(4), zero, (int32_t)len + 1), nop_()});
                for (uint32_t k = 0; k < len; k++) w.push_back(addiu(t0 + pick(6), t0 + pick(6), 1));
                w.push_back(nop_());
                break;
            }
            case 3: {  // counted loop
                w.push_back(addiu(t5, zero, 2 + (int32_t)pick(6)));
                const size_t top = w.size();
                for (uint32_t k = 0, m = 2 + pick(5); k < m; k++) w.push_back(addu(t0 + pick(4), t0 + pick(4), t5));
                w.push_back(addiu(t5, t5, -1));
                w.push_back(bne(t5, zero, (int32_t)top - (int32_t)w.size() - 1));
                w.push_back(nop_());
                break;
            }
            case 4:
            case 5:  // a call of an earlier function
                if (n) guarded({jal(funcs[pick(n)]), addiu(a0, t0, 1), addu(s0, s0, v0)});
                break;
            case 6: {  // switch through a jump table behind its bound check
                const uint32_t cases = 3 + pick(6);
                if (jt_next + cases * 4 > data_base + data_words * 4) break;
                const uint32_t table = jt_next;
                jt_next += cases * 4;
                const size_t start = w.size();
                // andi t0, a0, 7; sltiu at, t0, cases; beq at, zero, out; sll t1, t0, 2
                // lui t2, hi; addiu t2, t2, lo; addu t1, t1, t2; lw t1, 0(t1); nop; jr t1; nop
                const uint32_t hi = (table + 0x8000u) >> 16;
                const int32_t lo = (int16_t)(table & 0xFFFFu);
                w.insert(w.end(), {andi(t0, a0, 7), sltiu(at, t0, cases), beq(at, zero, 0), sll(t1, t0, 2),
                                   lui(t2, hi), addiu(t2, t2, lo), addu(t1, t1, t2), lw(t1, 0, t1), nop_(), jr(t1),
                                   nop_()});
                std::vector<size_t> exits;
                for (uint32_t c = 0; c < cases; c++) {
                    data[(table - data_base) / 4 + c] = here();
                    w.push_back(addiu(v0, zero, (int32_t)c * 3 + 1));
                    w.push_back(addu(s0, s0, v0));
                    exits.push_back(w.size());
                    w.insert(w.end(), {beq(zero, zero, 0), nop_()});
                }
                const size_t out = w.size();
                w[start + 2] = beq(at, zero, (int32_t)out - (int32_t)(start + 2) - 1);
                for (size_t e : exits) w[e] = beq(zero, zero, (int32_t)out - (int32_t)e - 1);
                w.push_back(nop_());
                break;
            }
            case 7: {  // call through the pointer table
                const uint32_t slot = pick(256);
                const uint32_t at_ = fptr_base + slot * 4;
                guarded({lui(t9, (at_ + 0x8000u) >> 16), lw(t9, (int16_t)(at_ & 0xFFFFu), t9), nop_(), jalr(ra, t9),
                         nop_()});
                break;
            }
            case 8:  // GTE: a vertex through RTPS, and NCLIP
                w.insert(w.end(), {mtc2(t0, 0), mtc2(t1, 1), nop_(), cop2(0x0180001), mfc2(v0, 14), cop2(0x1400006),
                                   mfc2(v1, 24), addu(s0, v0, v1)});
                break;
            }
        }
        w.insert(w.end(), {or_(v0, s0, zero), lw(s0, 24, sp), lw(ra, 28, sp), nop_(), jr(ra), addiu(sp, sp, 32)});
    }
    // The pointer table holds early functions: their callers sit later.
    for (uint32_t k = 0; k < 256; k++) data[k] = funcs[std::min<size_t>(k % 64, funcs.size() - 1)];
    // main: its loader's registers kept, coprocessor 2 on, the stack, scratch
    // RAM and the registers the functions read cleared; the passes over the
    // function table; the line; the end. The functions leave s1-s4 alone.
    const uint32_t main_at = here();
    const size_t main_first = w.size();
    const uint32_t table = main_at + main_fixed * 4, table_end = table + 4 * (uint32_t)funcs.size();
    const uint32_t kept[] = {s0, s1, s2, s3, s4, ra, sp};  // for the return to the loader, at kScratch + kKept
    const int nkept = (int)(sizeof kept / sizeof kept[0]);
    w.push_back(lui(t9, kScratch >> 16));
    for (int k = 0; k < nkept; k++) w.push_back(sw(kept[k], kKept + 4 * k, t9));
    w.insert(w.end(), {lui(t0, 0x4000), mfc0(t1, 12), nop_(), or_(t1, t1, t0), mtc0(t1, 12), lui(sp, 0x801F),
                       ori(sp, sp, 0xFF00), lui(t7, kScratch >> 16), ori(t0, t7, (uint32_t)kFlag + 4), or_(t1, t7, zero),
                       sw(zero, 0, t1), addiu(t1, t1, 4), bne(t1, t0, -3), nop_()});
    for (uint32_t r : {at, v0, v1, a0, t0, t1, t2, t3, t4, t5, t8, t9, s0}) w.push_back(or_(r, zero, zero));
    w.push_back(addiu(s1, zero, (int32_t)kPasses));
    // A pass: s2 walks the table to s4, s3 counts the calls (a0 = its low byte).
    const size_t pass_top = w.size();
    w.insert(w.end(), {lui(s2, (table + 0x8000u) >> 16), addiu(s2, s2, (int16_t)(table & 0xFFFFu)),
                       lui(s4, (table_end + 0x8000u) >> 16), addiu(s4, s4, (int16_t)(table_end & 0xFFFFu)),
                       or_(s3, zero, zero)});
    const size_t call_top = w.size();
    w.insert(w.end(), {lw(t9, 0, s2), andi(a0, s3, 0xFF), jalr(ra, t9), addiu(s2, s2, 4)});
    w.insert(w.end(), {bne(s2, s4, (int32_t)call_top - (int32_t)w.size() - 1), addiu(s3, s3, 1)});
    w.insert(w.end(), {addiu(s1, s1, -1), bne(s1, zero, (int32_t)pass_top - (int32_t)w.size() - 2), nop_()});
    w.push_back(lui(t0, 0xBF80));
    for (const char* c = kDoneLine; *c; c++) w.insert(w.end(), {addiu(t1, zero, *c), sb(t1, 0x2023, t0)});
    w.insert(w.end(), {addiu(t1, zero, '\n'), sb(t1, 0x2023, t0)});
    w.push_back(lui(t9, kScratch >> 16));
    for (int k = 0; k < nkept; k++) w.push_back(lw(kept[k], kKept + 4 * k, t9));
    w.insert(w.end(), {nop_(), bne(ra, zero, 3), nop_(), jr(ra), nop_()});
    w.insert(w.end(), {j(here()), nop_()});
    if (w.size() - main_first > main_fixed) {
        std::fprintf(stderr, "genreb_bench: main outgrew its room\n");
        std::exit(1);
    }
    while (w.size() - main_first < main_fixed) w.push_back(nop_());
    w.insert(w.end(), funcs.begin(), funcs.end());
    while (w.size() < code_words) w.push_back(nop_());
    w.insert(w.end(), data.begin(), data.end());
    p.entries.push_back(main_at);
    p.entries.insert(p.entries.end(), funcs.begin(), funcs.end());
    return p;
}

bool write_exe(const std::string& path, const Program& p) {
    std::vector<uint8_t> f(2048 + p.words.size() * 4, 0);
    std::memcpy(f.data(), "PS-X EXE", 8);
    auto put32 = [&](size_t off, uint32_t v) {
        for (int b = 0; b < 4; b++) f[off + b] = (uint8_t)(v >> (8 * b));
    };
    put32(0x10, p.entries[0]);
    put32(0x18, kLoad);
    put32(0x1C, (uint32_t)(p.words.size() * 4));
    put32(0x30, 0x801FFF00u);
    for (size_t i = 0; i < p.words.size(); i++) put32(2048 + 4 * i, p.words[i]);
    std::ofstream o(path, std::ios::binary);
    o.write((const char*)f.data(), (std::streamsize)f.size());
    return (bool)o;
}

void write_text(const fs::path& p, const std::string& t) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << t;
}

struct RunResult {
    int code = -1;
    double seconds = 0;
    double cpu_seconds = 0;  // user and system time of all descendants
    long max_rss_kb = 0;     // the largest single descendant process
    std::string out;
};

// Runs argv with its output into a log, waits with wait4: ru_maxrss of the
// children is the peak of the largest one process among all descendants.
RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log) {
    RunResult r;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> av;
        for (const std::string& a : args) av.push_back(const_cast<char*>(a.c_str()));
        av.push_back(nullptr);
        execvp(av[0], av.data());
        _exit(127);
    }
    int st = 0;
    struct rusage ru {};
    if (pid > 0 && wait4(pid, &st, 0, &ru) == pid) r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.max_rss_kb = ru.ru_maxrss;
    r.cpu_seconds = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    r.out = ss.str();
    return r;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Starts argv with its output into a log; the pid (or -1).
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log,
            const fs::path& cwd) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        if (chdir(cwd.c_str()) != 0) _exit(127);
        setpgid(0, 0);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> av;
        for (const std::string& a : args) av.push_back(const_cast<char*>(a.c_str()));
        av.push_back(nullptr);
        execvp(av[0], av.data());
        _exit(127);
    }
    return pid;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A port nothing listens on now.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// One debug-server request (a line); the reply up to the server's close, or
// empty when nothing answered.
std::string debug_request(int port, const std::string& line) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return "";
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    timeval tv {30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string reply;
    if (connect(fd, (sockaddr*)&a, sizeof a) == 0) {
        const std::string out = line + "\n";
        if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) == (ssize_t)out.size()) {
            char buf[65536];
            for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, (size_t)n);
        }
    }
    close(fd);
    return reply;
}

// The number after "key": in a reply (or after key= in a line); -1 when absent.
long long number_after(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return -1;
    return std::strtoll(text.c_str() + at + key.size(), nullptr, 10);
}

// The share of the program's instructions the product interprets: the
// program's instructions from psxtool interp (everything interpreted, from
// its entry to its end), and the product's interpreter count
// (dirty_ram_stats of its debug server) once the program printed its done
// line, or the count the product prints when the program's return ended its
// run: the product runs the EXE from a disc, BIOS start included, headless.
struct Share {
    long long total = -1, interpreted = -1;
    std::string error;
};

Share measure_share(const std::string& psxtool, const std::string& mkdisc, const fs::path& root, const fs::path& product) {
    Share sh;
    const fs::path exe = root / "boot/SLUS_000.01";
    const RunResult in = run({psxtool, "interp", "--exe", exe.string(), "--cycles", "20000000000"}, {}, root / "interp.log");
    if (in.code != 0 || in.out.find("end=returned pc=0x00000000") == std::string::npos) {
        sh.error = "psxtool interp did not run the program to its end (see " + (root / "interp.log").string() + ")";
        return sh;
    }
    sh.total = number_after(in.out, "instructions=");
    const RunResult disc = run({"python3", mkdisc, (root / "disc").string(), "--exe", exe.string() + "=SLUS_000.01",
                                "--volume-id", "GENREB"},
                               {}, root / "mkdisc.log");
    if (disc.code != 0) {
        sh.error = "mkdisc failed (see " + (root / "mkdisc.log").string() + ")";
        return sh;
    }
    const int port = free_port();
    const fs::path log = root / "product-run.log";
    const pid_t pid = spawn({product.string(), "--headless", "--disc", (root / "disc.cue").string(), "--debug-port",
                             std::to_string(port)},
                            {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "HWT_PROJECT_ROOT=" + root.string()},
                            log, root);
    if (pid < 0) {
        sh.error = "cannot start the product";
        return sh;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    int st = 0;
    bool exited = false, done = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &st, WNOHANG) == pid) {
            exited = true;
            break;
        }
        if (read_text(log).find(kDoneLine) != std::string::npos) {
            done = true;
            break;
        }
        usleep(20000);
    }
    if (exited && read_text(log).find(kDoneLine) != std::string::npos) {
        // The program's return ended the run: the count is in the last line.
        sh.interpreted = number_after(read_text(log), "dirty_insns=");
        if (sh.interpreted < 0) sh.error = "the product ended without its interpreter count (see " + log.string() + ")";
    } else if (done) {
        const std::string stats = debug_request(port, "dirty_ram_stats");
        sh.interpreted = number_after(stats, "\"insns_run\":");
        if (sh.interpreted >= 0) debug_request(port, "quit");
        for (int k = 0; k < 500 && !exited; k++) {
            if (waitpid(pid, &st, WNOHANG) == pid) exited = true;
            else usleep(20000);
        }
        // No reply: the program's return may have ended the run meanwhile.
        if (sh.interpreted < 0 && exited) sh.interpreted = number_after(read_text(log), "dirty_insns=");
        if (sh.interpreted < 0) sh.error = "no interpreter count from the product (see " + log.string() + ")";
    } else {
        sh.error = exited ? "the product ended before the program's done line (see " + log.string() + ")"
                          : "the product did not reach the program's done line in 600 s (see " + log.string() + ")";
    }
    if (!exited) {
        kill(-pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    return sh;
}

struct Sized {
    std::string name;
    uint32_t bytes;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<Sized> sizes = {{"64k", 64u << 10}, {"512k", 512u << 10}};
    const Sized large = {"2m", 0x1E0000u};
    unsigned jobs = std::max(1u, (unsigned)sysconf(_SC_NPROCESSORS_ONLN));
    fs::path work = fs::temp_directory_path() / ("genreb_bench." + std::to_string(getpid()));
    bool keep = false, single = true;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--large") {
            sizes.push_back(large);
        } else if (a == "--sizes" && i + 1 < argc) {
            sizes.clear();
            std::stringstream ss(argv[++i]);
            for (std::string s; std::getline(ss, s, ',');) {
                if (s == "64k") sizes.push_back({"64k", 64u << 10});
                else if (s == "512k") sizes.push_back({"512k", 512u << 10});
                else if (s == "2m") sizes.push_back(large);
                else {
                    std::fprintf(stderr, "genreb_bench: size '%s' is not one of 64k, 512k, 2m\n", s.c_str());
                    return 2;
                }
            }
        } else if (a == "--jobs" && i + 1 < argc) {
            jobs = (unsigned)std::max(1, std::atoi(argv[++i]));
        } else if (a == "--work" && i + 1 < argc) {
            work = argv[++i];
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "--skip-single") {
            single = false;
        } else {
            std::fprintf(a == "--help" ? stdout : stderr,
                         "usage: genreb_bench [--sizes 64k,512k,2m] [--large] [--jobs N] [--skip-single] [--work DIR] "
                         "[--keep]\n"
                         "Per size: generation time, C size and units, rebuild time on 1 and N cores, the largest "
                         "compiler process, the rebuild after one function changed, and the share of the program's "
                         "instructions the product interprets (the program run to its end by psxtool interp and by "
                         "the product from a disc).\n");
            return a == "--help" ? 0 : 2;
        }
    }
    const std::string recomp = BRV_RECOMP, bios_profile = BRV_BIOS_PROFILE, psxtool = BRV_PSXTOOL, mkdisc = BRV_MKDISC;
    std::printf("genreb_bench: %u cores for the parallel rebuild; work folder %s\n", jobs, work.c_str());
    std::printf("%-5s %9s %8s %9s %6s %10s %10s %10s %7s %9s %8s %9s %6s %11s %9s %9s\n", "size", "code_B", "gen_s", "C_MB",
                "units", "reb_1c_s", "reb_Nc_s", "Nc_cpu_s", "speedup", "peak_MB", "regen_s", "reb_chg_s", "recomp", "insns", "interp", "interp_%");
    int failures = 0;
    for (const Sized& sz : sizes) {
        const fs::path root = work / sz.name;
        fs::remove_all(root);
        const Program prog = make_program(sz.bytes, 0x5EED0000u + sz.bytes);
        write_text(root / ".brevian-project", "");
        write_text(root / "seeds.txt", "");
        write_text(root / "game.toml", "[game]\nid = \"SLUS-00001\"\nname = \"genreb bench\"\nexe = \"boot/SLUS_000.01\"\n\n"
                                       "[recompiler]\nseeds = \"seeds.txt\"\n");
        fs::create_directories(root / "boot");
        write_exe((root / "boot/SLUS_000.01").string(), prog);
        const std::vector<std::string> quiet = {"CCACHE_DISABLE=1"};
        auto generate = [&](const char* log) {
            return run({recomp, "exe", (root / "boot/SLUS_000.01").string(), "--seeds", (root / "seeds.txt").string(),
                        "--out", (root / "generated").string(), "--prefix", "SLUS_00001", "--no-strict"},
                       quiet, root / log);
        };
        const RunResult gen = generate("generate.log");
        const RunResult bios = run({recomp, "bios", bios_profile, "--out", (root / "brevian/generated").string(),
                                    "--prefix", "OpenBIOS"},
                                   quiet, root / "bios.log");
        if (gen.code != 0 || bios.code != 0) {
            std::printf("%-5s generation failed (see %s)\n", sz.name.c_str(), (root / "generate.log").c_str());
            failures++;
            continue;
        }
        size_t c_bytes = 0, units = 0;
        {
            std::ifstream lf(root / "generated/SLUS_00001_units.txt");
            for (std::string u; std::getline(lf, u);) {
                c_bytes += fs::file_size(root / "generated" / u);
                units++;
            }
        }
        auto rebuild = [&](const fs::path& build, unsigned j, const char* log) {
            std::vector<std::string> env = quiet;
            env.push_back("BREVIAN_REBUILD_JOBS=" + std::to_string(j));
            env.push_back("BREVIAN_UNIT_JOBS=" + std::to_string(j));
            return run({recomp, "rebuild", "--project-root", root.string(), "--config", (root / "game.toml").string(),
                        "--build-dir", build.string(), "--target", "psx-runtime", "--exe-basename", "bench_product",
                        "--no-pgo"},
                       env, root / log);
        };
        RunResult one;
        if (single) one = rebuild(root / "build-1", 1, "rebuild-1.log");
        const RunResult all = rebuild(root / "build-n", jobs, "rebuild-n.log");
        if (!single) {
            one.code = all.code;
            one.seconds = all.cpu_seconds;
        }
        Share share;
        if (all.code == 0) share = measure_share(psxtool, mkdisc, root, root / "build-n/bin/bench_product");
        // One function changes: an immediate in the middle function's body.
        Program changed = prog;
        const uint32_t mid = prog.entries[prog.entries.size() / 2];
        for (uint32_t k = (mid - kLoad) / 4; k < changed.words.size(); k++)
            if ((changed.words[k] >> 26) == 9 && ((changed.words[k] >> 16) & 31) == sp) {  // the prologue's addiu sp
                changed.words[k] = addiu(sp, sp, -40);
                changed.words[k + 1] = sw(ra, 36, sp);
                break;
            }
        write_exe((root / "boot/SLUS_000.01").string(), changed);
        const RunResult regen = generate("regenerate.log");
        const RunResult chg = rebuild(root / "build-n", jobs, "rebuild-changed.log");
        const bool ok = one.code == 0 && all.code == 0 && regen.code == 0 && chg.code == 0;
        if (!ok) {
            std::printf("%-5s rebuild failed (logs in %s)\n", sz.name.c_str(), root.c_str());
            failures++;
            continue;
        }
        if (!share.error.empty() || share.total <= 0) {
            std::printf("%-5s interpreted share not measured: %s\n", sz.name.c_str(),
                        share.error.empty() ? "psxtool interp counted no instructions" : share.error.c_str());
            failures++;
            continue;
        }
        const long peak = std::max(one.max_rss_kb, all.max_rss_kb) / 1024;
        std::printf("%-5s %9u %8.2f %9.1f %6zu %9.1f%s %10.1f %10.1f %6.2fx %9ld %8.2f %9.1f %6zu %11lld %9lld %8.3f%%\n",
                    sz.name.c_str(), sz.bytes, gen.seconds, c_bytes / 1e6, units, one.seconds, single ? " " : "*",
                    all.seconds, all.cpu_seconds, one.seconds / all.seconds, peak, regen.seconds, chg.seconds,
                    count_of(chg.out, "Compiled unit "), share.total, share.interpreted,
                    100.0 * (double)share.interpreted / (double)share.total);
        std::fflush(stdout);
        if (!keep) fs::remove_all(root);
    }
    std::printf("columns: code_B bytes of code and data; gen_s generation; C_MB C of the bodies; units compiled "
                "units (dispatch included); reb_1c_s / reb_Nc_s rebuild from scratch (configure, compile, link) on 1 "
                "and on the parallel cores (* the parallel rebuild's CPU time instead, --skip-single), Nc_cpu_s the CPU "
                "time of all its processes; peak_MB the largest single process of the rebuilds (a compiler); "
                "regen_s / reb_chg_s generation and rebuild after one function changed, recomp the units it "
                "compiled again; insns the instructions the program runs to its end (psxtool interp), interp "
                "the instructions the product interpreted running it from a disc to the same point (its debug "
                "server's count, BIOS start included), interp_%% their share\n");
    if (!keep && failures == 0) fs::remove_all(work);
    return failures ? 1 : 0;
}
