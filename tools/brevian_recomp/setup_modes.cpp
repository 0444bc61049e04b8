// The setup host's modes of brevian_recomp: generate a title's C from the
// user's disc, record a disc set in the profile, and the deferred rebuild.
//
//   brevian_recomp generate --project-root R --config GAME_TOML --disc IMAGE
//                  [--bios FILE] --gen-marker NAME [--json-progress]
//   brevian_recomp update-disc-set --game-toml GAME_TOML IMAGE...
//   brevian_recomp deferred-rebuild PLAN
//
// generate checks the disc against the profile (boot serial from
// disc_serials or id, disc_crc, disc_sha1), extracts the boot EXE to the profile's exe
// path, generates the title's C into R/generated/ and the BIOS backend into
// R/brevian/generated/. Every file goes in under a temporary name and is
// renamed into place, the generation marker NAME last, so a failed run never
// counts as generated. With --json-progress it prints one JSON object per
// line: "phase" (with "pct" 0..1), "log", "error" and a final "result".
// Exit 0 on success, 3 for a disc that is not the title's, 1 otherwise.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config_loader.h"
#include "brevian/codegen_host/codegen_host.h"
#include "brevian/disc/disc_identity.h"
#include "brevian/disc/iso_reader.h"
#include "brevian/platform/psx_platform.h"
#include "setup_modes.h"

namespace fs = std::filesystem;

namespace {

std::string json_escape(const std::string& s) {
    std::string o;
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += (char)c;
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else {
            o += (char)c;
        }
    }
    return o;
}

struct Progress {
    bool json = false;
    void phase(const char* name, double pct, const std::string& msg) const {
        if (json)
            std::printf("{\"event\":\"phase\",\"phase\":\"%s\",\"pct\":%.2f,\"message\":\"%s\"}\n", name, pct,
                        json_escape(msg).c_str());
        else
            std::printf("brevian_recomp: %s\n", msg.c_str());
        std::fflush(stdout);
    }
    void log(const std::string& msg) const {
        if (json)
            std::printf("{\"event\":\"log\",\"message\":\"%s\"}\n", json_escape(msg).c_str());
        else
            std::printf("%s\n", msg.c_str());
        std::fflush(stdout);
    }
    int error(int code, const std::string& msg) const {
        if (json)
            std::printf("{\"event\":\"error\",\"message\":\"%s\"}\n", json_escape(msg).c_str());
        else
            std::fprintf(stderr, "brevian_recomp: %s\n", msg.c_str());
        std::fflush(stdout);
        return code;
    }
};

// The build's own paths, written beside this program by the build.
std::map<std::string, std::string> build_paths() {
    std::map<std::string, std::string> m;
    std::ifstream f(std::string(psx_exe_dir()) + "/brevian_build_paths.txt");
    std::string line;
    while (std::getline(f, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

// Runs this program in another mode; its output lines are relayed as log.
int run_self(const std::vector<std::string>& args, const Progress& pr) {
    const std::string self = std::string(psx_exe_dir()) + "/brevian_recomp";
    std::vector<const char*> argv{self.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    static char out[65536];
    size_t len = 0;
    int code = -1;
    if (!psx_process_run(argv.data(), nullptr, out, sizeof out, &len, &code)) return -1;
    std::istringstream in(std::string(out, len));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) pr.log(line);
    return code;
}

// The boot file named by SYSTEM.CNF ("BOOT = cdrom:\NAME;1").
std::string boot_path(PS1::ISOReader& iso) {
    std::vector<uint8_t> cnf(4096);
    const size_t n = iso.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
    const std::string text(cnf.begin(), cnf.begin() + n);
    const size_t b = text.find("cdrom:");
    if (b == std::string::npos) return "";
    size_t s = b + 6;
    while (s < text.size() && (text[s] == '\\' || text[s] == '/')) s++;
    size_t e = s;
    while (e < text.size() && text[e] != ';' && text[e] != '\r' && text[e] != '\n' && text[e] != ' ') e++;
    return text.substr(s, e - s);
}

bool rename_into(const fs::path& from, const fs::path& to, std::string& err) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    err = "cannot move " + from.string() + " to " + to.string() + ": " + std::strerror(errno);
    return false;
}

// A string value of the profile's [game] table read line by line: the full
// loader needs the boot EXE, which generate is about to extract.
std::string game_string(const std::string& toml, const std::string& key) {
    std::ifstream f(toml);
    std::string line;
    bool in_game = false;
    while (std::getline(f, line)) {
        const size_t s = line.find_first_not_of(" \t");
        if (s == std::string::npos) continue;
        const std::string t = line.substr(s);
        if (t[0] == '[') {
            in_game = t.rfind("[game]", 0) == 0;
            continue;
        }
        if (!in_game || t.compare(0, key.size(), key) != 0) continue;
        size_t e = t.find_first_not_of(" \t", key.size());
        if (e == std::string::npos || t[e] != '=') continue;
        e = t.find_first_not_of(" \t", e + 1);
        if (e == std::string::npos) continue;
        if (t[e] == '[') e = t.find_first_not_of(" \t", e + 1);
        if (e == std::string::npos || t[e] != '"') continue;
        const size_t end = t.find('"', e + 1);
        if (end != std::string::npos) return t.substr(e + 1, end - e - 1);
    }
    return "";
}

}  // namespace

int cmd_generate(int argc, char** argv) {
    std::string root, config, disc, bios, marker;
    Progress pr;
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        auto next = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        if (a == "--project-root" ? next(root)
            : a == "--config"     ? next(config)
            : a == "--disc"       ? next(disc)
            : a == "--bios"       ? next(bios)
            : a == "--gen-marker" ? next(marker)
                                  : false)
            continue;
        if (a == "--json-progress") {
            pr.json = true;
            continue;
        }
        std::fprintf(stderr, "brevian_recomp: generate: unknown argument '%s'\n", a.c_str());
        return 2;
    }
    const std::string suffix = "_dispatch.c";
    if (root.empty() || config.empty() || disc.empty() || marker.size() <= suffix.size() ||
        marker.compare(marker.size() - suffix.size(), suffix.size(), suffix) != 0 || marker.find('/') != std::string::npos) {
        std::fprintf(stderr,
                     "usage: brevian_recomp generate --project-root R --config GAME_TOML --disc IMAGE [--bios FILE] "
                     "--gen-marker NAME_dispatch.c [--json-progress]\n");
        return 2;
    }
    const std::string prefix = marker.substr(0, marker.size() - suffix.size());
    if (!bios.empty())
        return pr.error(1, "a retail BIOS backend needs its BIOS profile, which this build does not carry: " + bios);

    pr.phase("profile", 0.02, "Reading the title profile");
    std::string want_serial = game_string(config, "disc_serials");
    if (want_serial.empty()) want_serial = game_string(config, "id");
    std::string exe_text = game_string(config, "exe");
    if (exe_text.empty()) return pr.error(1, config + ": [game] names no exe");
    const fs::path exe_path = fs::path(exe_text).is_absolute() ? fs::path(exe_text)
                                                                : fs::absolute(config).parent_path() / exe_text;

    pr.phase("verify", 0.05, "Checking the disc");
    const BrevianV4::DiscIdentity id = BrevianV4::identify_disc(disc, want_serial, 0, false, true, nullptr);
    if (!id.opened) return pr.error(1, "cannot open the disc image " + disc + (id.detail.empty() ? "" : ": " + id.detail));
    if (!want_serial.empty() && !id.serial_matches)
        return pr.error(3, "the disc's boot serial " + (id.detected_serial.empty() ? "(none)" : id.detected_serial) +
                               " is not this title's " + want_serial);

    // Before anything is written: a wrong dump leaves the project as it was.
    std::string want_sha1 = game_string(config, "disc_sha1");
    for (char& c : want_sha1) c = (char)std::tolower((unsigned char)c);
    if (!want_sha1.empty()) {
        pr.phase("verify", 0.07, "Checking the disc's SHA-1");
        std::string why;
        const std::string sha1 = BrevianV4::disc_image_sha1(disc, why);
        if (sha1.empty()) return pr.error(1, why);
        if (sha1 != want_sha1) return pr.error(3, "the disc's SHA-1 " + sha1 + " is not the profile's " + want_sha1);
    }

    pr.phase("extract", 0.10, "Extracting the boot executable");
    PS1::ISOReader iso;
    if (!iso.Open(disc)) return pr.error(1, "cannot read the disc image " + disc + ": " + iso.GetOpenError());
    const std::string boot = boot_path(iso);
    const size_t boot_size = boot.empty() ? 0 : iso.GetFileSize(boot);
    if (boot.empty() || boot_size == 0 || boot_size > (8u << 20))
        return pr.error(1, "the disc names no readable boot executable in SYSTEM.CNF");
    std::vector<uint8_t> exe(boot_size);
    if (iso.ReadFile(boot, exe.data(), exe.size()) != boot_size) return pr.error(1, "cannot read " + boot + " from the disc");
    std::error_code ec;
    fs::create_directories(exe_path.parent_path(), ec);
    if (!psx_atomic_write_file(exe_path.c_str(), exe.data(), exe.size()))
        return pr.error(1, "cannot write " + exe_path.string() + ": " + std::strerror(errno));

    BrevianV4::GameConfig cfg;
    try {
        cfg = BrevianV4::load_game_config(config);
    } catch (const std::exception& e) {
        return pr.error(1, e.what());
    }
    if (cfg.has_disc_crc && (!id.crc_computed || id.crc != cfg.disc_crc)) {
        char m[96];
        std::snprintf(m, sizeof m, "the disc's CRC-32 %08X is not the profile's %08X", id.crc, cfg.disc_crc);
        return pr.error(3, m);
    }

    const fs::path gen = fs::path(root) / "generated", bios_gen = fs::path(root) / "brevian" / "generated";
    const std::string tag = ".tmp-" + std::to_string(getpid());
    const fs::path tmp_game = gen / tag, tmp_bios = bios_gen / tag;
    fs::remove_all(tmp_game, ec);
    fs::remove_all(tmp_bios, ec);
    fs::create_directories(tmp_game, ec);
    fs::create_directories(tmp_bios, ec);
    struct Cleanup {
        fs::path a, b;
        ~Cleanup() {
            std::error_code e;
            fs::remove_all(a, e);
            fs::remove_all(b, e);
        }
    } cleanup{tmp_game, tmp_bios};
    if (!fs::is_directory(tmp_game) || !fs::is_directory(tmp_bios))
        return pr.error(1, "cannot create " + tmp_game.string());

    pr.phase("lift", 0.20, "Translating the game's code to C");
    int code = run_self({"exe", "--config", config, "--out", tmp_game.string(), "--prefix", prefix}, pr);
    if (code != 0) return pr.error(1, "code generation of " + cfg.exe_path.filename().string() + " failed (exit " +
                                          std::to_string(code) + ")");

    pr.phase("bios", 0.70, "Translating the BIOS to C");
    const std::map<std::string, std::string> paths = build_paths();
    const auto profile = paths.find("OPENBIOS_PROFILE");
    if (profile == paths.end() || profile->second.empty()) return pr.error(1, "this build names no OpenBIOS profile");
    code = run_self({"bios", profile->second, "--out", tmp_bios.string(), "--prefix", "OpenBIOS"}, pr);
    if (code != 0) return pr.error(1, "code generation of the OpenBIOS backend failed (exit " + std::to_string(code) + ")");

    pr.phase("commit", 0.95, "Writing the generated sources");
    std::string err;
    if (!rename_into(tmp_bios / "OpenBIOS_full.c", bios_gen / "OpenBIOS_full.c", err) ||
        !rename_into(tmp_bios / "OpenBIOS_dispatch.c", bios_gen / "OpenBIOS_dispatch.c", err) ||
        !rename_into(tmp_game / (prefix + "_full.c"), gen / (prefix + "_full.c"), err) ||
        !rename_into(tmp_game / (prefix + "_dispatch.c"), gen / marker, err))
        return pr.error(1, err);
    // The generation report goes beside the units (what discovery left to the runtime).
    if (!rename_into(tmp_game / (prefix + "_report.txt"), gen / (prefix + "_report.txt"), err))
        std::fprintf(stderr, "brevian_recomp: %s\n", err.c_str());
    if (pr.json)
        std::printf("{\"event\":\"result\",\"ok\":true,\"marker\":\"%s\"}\n", json_escape((gen / marker).string()).c_str());
    else
        std::printf("brevian_recomp: generated %s\n", (gen / marker).c_str());
    return 0;
}

// Replaces (or adds) [game] discs = [...] in the profile's text.
int cmd_update_disc_set(int argc, char** argv) {
    std::string toml;
    std::vector<std::string> discs;
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--game-toml" && i + 1 < argc)
            toml = argv[++i];
        else if (!a.empty() && a[0] != '-')
            discs.push_back(a);
        else
            return 2;
    }
    if (toml.empty() || discs.empty() || discs.size() > 8) {
        std::fprintf(stderr, "usage: brevian_recomp update-disc-set --game-toml GAME_TOML IMAGE... (at most 8)\n");
        return 2;
    }
    for (const std::string& d : discs)
        if (d.find_first_of("\"\\\n\r") != std::string::npos) {
            std::fprintf(stderr, "brevian_recomp: %s: a disc path holding a quote, backslash or line break cannot be listed\n", d.c_str());
            return 1;
        }
    try {
        (void)BrevianV4::load_game_config(toml);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brevian_recomp: %s (the profile is left unchanged)\n", e.what());
        return 1;
    }
    std::ifstream in(toml, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    std::string array = "discs = [";
    for (size_t i = 0; i < discs.size(); i++) array += (i ? ", \"" : "\"") + discs[i] + "\"";
    array += "]";
    bool in_game = false, done = false;
    std::vector<std::string> out;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& l = lines[i];
        const size_t s = l.find_first_not_of(" \t");
        const std::string t = s == std::string::npos ? "" : l.substr(s);
        if (!t.empty() && t[0] == '[') {
            if (in_game && !done) {
                out.push_back(array);
                done = true;
            }
            in_game = t.rfind("[game]", 0) == 0;
            out.push_back(l);
            continue;
        }
        if (in_game && !done && t.rfind("discs", 0) == 0 && t.find_first_not_of(" \t", 5) != std::string::npos &&
            t[t.find_first_not_of(" \t", 5)] == '=') {
            // Skip the old array to its closing bracket.
            size_t j = i;
            while (j < lines.size() && lines[j].find(']') == std::string::npos) j++;
            i = j;
            out.push_back(array);
            done = true;
            continue;
        }
        out.push_back(l);
    }
    if (!done) {
        if (!in_game) out.push_back("[game]");
        out.push_back(array);
    }
    std::string text;
    for (const std::string& l : out) text += l + "\n";
    if (!psx_atomic_write_file(toml.c_str(), text.data(), text.size())) {
        std::fprintf(stderr, "brevian: cannot write %s: %s\n", toml.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}

namespace {

// The plan as written by the setup host: NAME=value lines, raw values.
bool read_plan(const std::string& path, std::map<std::string, std::string>& plan, std::string& err) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        err = "not a regular file";
        return false;
    }
    if (st.st_uid != getuid() || (st.st_mode & 022)) {
        err = "not owned by this user, or writable by others";
        return false;
    }
    if (st.st_size > 65536) {
        err = "too large";
        return false;
    }
    static const std::set<std::string> kRequired = {"PARENT_PID", "CLI", "ROOT", "CONFIG", "BUILD_DIR",
                                                    "TARGET", "EXE_BASE", "EXE", "DISPLAY"};
    static const std::set<std::string> kOptional = {"GEN_MARKER", "DISC", "TC_BIN"};
    std::ifstream f(path, std::ios::binary);
    std::string line;
    while (std::getline(f, line)) {
        const size_t eq = line.find('=');
        const std::string name = eq == std::string::npos ? line : line.substr(0, eq);
        if (eq == std::string::npos || (!kRequired.count(name) && !kOptional.count(name)) || plan.count(name)) {
            err = "unknown or repeated line '" + name + "'";
            return false;
        }
        plan[name] = line.substr(eq + 1);
    }
    for (const std::string& n : kRequired)
        if (!plan.count(n)) {
            err = "missing " + n;
            return false;
        }
    return true;
}

int fail(const char* text) {
    std::printf("\n%s", text);
    std::fflush(stdout);
    return 1;
}

}  // namespace

int cmd_deferred_rebuild(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: brevian_recomp deferred-rebuild PLAN\n");
        return 2;
    }
    std::map<std::string, std::string> plan;
    std::string err;
    if (!read_plan(argv[0], plan, err)) {
        std::printf("brevian_recomp: rebuild plan %s refused: %s\n", argv[0], err.c_str());
        return 1;
    }
    const std::string& display = plan["DISPLAY"];
    const long parent = std::strtol(plan["PARENT_PID"].c_str(), nullptr, 10);
    std::printf("Waiting for %s to exit...\n", display.c_str());
    std::fflush(stdout);
    while (parent > 0 && (kill((pid_t)parent, 0) == 0 || errno == EPERM)) sleep(1);

    std::printf("Ensuring toolchain...\n");
    std::fflush(stdout);
    if (chdir(plan["ROOT"].c_str()) != 0) {
        std::printf("brevian_recomp: cannot enter %s: %s\n", plan["ROOT"].c_str(), std::strerror(errno));
        return 1;
    }
    if (plan.count("TC_BIN") && !plan["TC_BIN"].empty()) {
        const char* old = getenv("PATH");
        const std::string p = plan["TC_BIN"] + (old && *old ? std::string(":") + old : "");
        setenv("PATH", p.c_str(), 1);
    }
    codegen_host_reset();
    std::strncpy(codegen_host_state()->project_root, plan["ROOT"].c_str(), sizeof codegen_host_state()->project_root - 1);
    char terr[320] = "";
    if (!codegen_check_build_tools(terr, sizeof terr)) {
        std::printf("\n%s\n", terr);
        return 1;
    }
    const bool pgo = plan.count("DISC") && !plan["DISC"].empty();
    std::printf(pgo ? "PGO optimize (instrument + train + rebuild)...\n" : "Building...\n");
    std::fflush(stdout);
    std::vector<std::string> args = {plan["CLI"], "rebuild", "--project-root", plan["ROOT"], "--config", plan["CONFIG"],
                                     "--build-dir", plan["BUILD_DIR"], "--target", plan["TARGET"], "--exe-basename",
                                     plan["EXE_BASE"]};
    if (pgo) {
        for (const char* a : {"--disc"}) args.push_back(a);
        args.push_back(plan["DISC"]);
        args.push_back("--force-pgo");
        args.push_back("--pgo-video");
    } else {
        args.push_back("--no-pgo");
    }
    std::vector<const char*> av;
    for (const std::string& a : args) av.push_back(a.c_str());
    av.push_back(nullptr);
    PsxSpawnOptions o{};
    o.output = PSX_PROCESS_OUTPUT_INHERIT;
    PsxProcess p;
    const int code = psx_process_spawn(av.data(), &o, &p) ? psx_process_wait(&p) : -1;
    if (code != 0) return fail("Build failed. Fix the errors above, then rebuild manually.\n");
    std::string exe_final = plan["EXE"];
    {
        std::ifstream f(plan["BUILD_DIR"] + "/brevian_exe_name-" + plan["TARGET"] + ".txt");
        std::string published;
        if (std::getline(f, published)) {
            while (!published.empty() && std::strchr(" \t\r\n", published.back())) published.pop_back();
            const std::string cand = plan["BUILD_DIR"] + "/bin/" + published;
            if (!published.empty() && published.find('/') == std::string::npos && access(cand.c_str(), F_OK) == 0)
                exe_final = cand;
        }
    }
    if (plan.count("GEN_MARKER") && access(plan["GEN_MARKER"].c_str(), F_OK) != 0) {
        std::printf("\nBuild finished but the generated game code is missing:\n  %s\n"
                    "Launching now would reopen setup in a loop. Please report\n"
                    "this to the port maintainer: the boot-EXE name in\n"
                    "game.toml disagrees with the generation marker.\n",
                    plan["GEN_MARKER"].c_str());
        return 1;
    }
    if (access(exe_final.c_str(), X_OK) != 0) {
        std::printf("\nBuild finished but the game executable is missing:\n  %s\n", exe_final.c_str());
        return 1;
    }
    std::printf("Starting %s...\n", display.c_str());
    std::printf("brevian_recomp: product pid %ld\n", (long)getpid());
    std::fflush(stdout);
    const char* const exec_argv[] = {exe_final.c_str(), "--launcher", nullptr};
    execv(exe_final.c_str(), const_cast<char* const*>(exec_argv));
    std::printf("brevian_recomp: cannot start %s: %s\n", exe_final.c_str(), std::strerror(errno));
    return 1;
}

namespace {

int run_inherit(const std::vector<std::string>& args) {
    std::vector<const char*> av;
    for (const std::string& a : args) av.push_back(a.c_str());
    av.push_back(nullptr);
    std::string line = "+";
    for (const std::string& a : args) line += " " + a;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    PsxSpawnOptions o{};
    o.output = PSX_PROCESS_OUTPUT_INHERIT;
    PsxProcess p;
    if (!psx_process_spawn(av.data(), &o, &p)) {
        std::printf("brevian_recomp: cannot start %s: %s\n", args[0].c_str(), std::strerror(errno));
        return -1;
    }
    return psx_process_wait(&p);
}

}  // namespace

// Configures the product project against this build's runtime libraries
// and builds its target; with --force-pgo, instruments, plays the disc
// headless for 60 s and rebuilds with the profile.
int cmd_rebuild(int argc, char** argv) {
    std::string root, config, build_dir, target, exe_base, disc;
    bool pgo = false;
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        auto next = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        if (a == "--project-root" ? next(root)
            : a == "--config"     ? next(config)
            : a == "--build-dir"  ? next(build_dir)
            : a == "--target"     ? next(target)
            : a == "--exe-basename" ? next(exe_base)
            : a == "--disc"       ? next(disc)
                                  : false)
            continue;
        if (a == "--force-pgo") pgo = true;
        else if (a == "--no-pgo" || a == "--pgo-video") {
        } else {
            std::fprintf(stderr, "brevian_recomp: rebuild: unknown argument '%s'\n", a.c_str());
            return 2;
        }
    }
    if (root.empty() || config.empty() || build_dir.empty() || target.empty() || exe_base.empty() || (pgo && disc.empty())) {
        std::fprintf(stderr, "usage: brevian_recomp rebuild --project-root R --config GAME_TOML --build-dir B --target T "
                             "--exe-basename NAME (--no-pgo | --disc IMAGE --force-pgo [--pgo-video])\n");
        return 2;
    }
    const std::map<std::string, std::string> paths = build_paths();
    auto get = [&](const char* k) {
        const auto it = paths.find(k);
        return it == paths.end() ? std::string() : it->second;
    };
    const std::string product = get("SOURCE_DIR") + "/sdk/product";
    if (get("SOURCE_DIR").empty() || !fs::is_regular_file(product + "/CMakeLists.txt")) {
        std::printf("brevian_recomp: this build carries no product project (%s)\n", product.c_str());
        return 1;
    }
    const char* cm = getenv("CMAKE");
    const std::string cmake = cm && *cm ? cm : "cmake";
    auto configure = [&](const char* pgo_mode) {
        std::vector<std::string> a = {cmake, "-S", product, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                                      "-DBREVIAN_PROJECT_ROOT=" + root, "-DBREVIAN_GAME_TOML=" + config,
                                      "-DBREVIAN_RUNTIME_BUILD=" + get("BINARY_DIR"), "-DBREVIAN_PRODUCT_TARGET=" + target,
                                      "-DBREVIAN_EXE_BASENAME=" + exe_base, std::string("-DBREVIAN_PGO=") + pgo_mode};
        if (!get("GENERATOR").empty()) {
            a.push_back("-G");
            a.push_back(get("GENERATOR"));
        }
        if (!get("MAKE_PROGRAM").empty()) a.push_back("-DCMAKE_MAKE_PROGRAM=" + get("MAKE_PROGRAM"));
        if (!get("C_COMPILER").empty()) a.push_back("-DCMAKE_C_COMPILER=" + get("C_COMPILER"));
        if (!get("CXX_COMPILER").empty()) a.push_back("-DCMAKE_CXX_COMPILER=" + get("CXX_COMPILER"));
        return run_inherit(a) == 0 && run_inherit({cmake, "--build", build_dir, "--target", target}) == 0;
    };
    if (!pgo) return configure("off") ? 0 : 1;
    if (!configure("generate")) return 1;
    // Training: the instrumented product plays the disc headless for 60 s.
    const std::string exe = build_dir + "/bin/" + exe_base;
    const char* const av[] = {exe.c_str(), "--headless", "--disc", disc.c_str(), nullptr};
    PsxSpawnOptions o{};
    o.output = PSX_PROCESS_OUTPUT_INHERIT;
    o.cwd = root.c_str();
    PsxProcess p;
    if (!psx_process_spawn(av, &o, &p)) {
        std::printf("brevian_recomp: cannot start %s: %s\n", exe.c_str(), std::strerror(errno));
        return 1;
    }
    sleep(60);
    psx_process_kill_group(&p, SIGTERM);
    psx_process_wait(&p);
    return configure("use") ? 0 : 1;
}
