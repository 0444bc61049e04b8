// The setup host's modes of brevian_recomp: generate a title's C from the
// user's disc, record a disc set in the profile, and the deferred rebuild.
//
//   brevian_recomp generate --project-root R --config GAME_TOML --disc IMAGE
//                  [--bios FILE] --gen-marker NAME [--json-progress]
//   brevian_recomp update-disc-set --game-toml GAME_TOML IMAGE...
//   brevian_recomp deferred-rebuild PLAN [--now]
//
// generate checks the disc against the profile (boot serial from
// disc_serials or id, disc_crc, disc_sha1; a profile without them takes the
// disc's title id, its serial or, for a disc without one, the id derived
// from its SHA-1, and records it as [game] id), extracts the boot EXE to the profile's exe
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
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config_loader.h"
#include "brevian/codegen_host/codegen_host.h"
#include "brevian/common/psx_printable.h"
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

// Every message goes through psx::printable: a file or folder name holding
// control bytes (ESC, BEL...) reaches neither the terminal nor the window
// raw.
struct Progress {
    bool json = false;
    void phase(const char* name, double pct, const std::string& msg) const {
        const std::string text = psx::printable(msg);
        if (json)
            std::printf("{\"event\":\"phase\",\"phase\":\"%s\",\"pct\":%.2f,\"message\":\"%s\"}\n", name, pct,
                        json_escape(text).c_str());
        else
            std::printf("brevian_recomp: %s\n", text.c_str());
        std::fflush(stdout);
    }
    void log(const std::string& msg) const {
        const std::string text = psx::printable(msg);
        if (json)
            std::printf("{\"event\":\"log\",\"message\":\"%s\"}\n", json_escape(text).c_str());
        else
            std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
    int error(int code, const std::string& msg) const {
        const std::string text = psx::printable(msg);
        if (json)
            std::printf("{\"event\":\"error\",\"message\":\"%s\"}\n", json_escape(text).c_str());
        else
            std::fprintf(stderr, "brevian_recomp: %s\n", text.c_str());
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
    return BrevianV4::system_cnf_boot_path(std::string(cnf.begin(), cnf.begin() + n));
}

// Reads a child's output pipe to its end, line by line (a carriage return
// before the line feed dropped), then waits for it.
int pump_lines(PsxProcess& p, const std::function<void(const std::string&)>& take) {
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(p.out_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, (size_t)n);
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string l = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!l.empty() && l.back() == '\r') l.pop_back();
            take(l);
        }
    }
    if (!pending.empty()) take(pending);
    return psx_process_wait(&p);
}

bool rename_into(const fs::path& from, const fs::path& to, std::string& err) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    err = "cannot move " + from.string() + " to " + to.string() + ": " + std::strerror(errno);
    return false;
}

// Moves the units a generation wrote into tmp (named by its
// <prefix>_units.txt) into dest: a unit whose bytes are already there is
// left as it is (so the build compiles again only what changed), units of an
// earlier generation that the list no longer names are removed, and the
// dispatch unit goes in last under the name last.
bool commit_units(const fs::path& tmp, const fs::path& dest, const std::string& prefix, const std::string& last,
                  std::string& err) {
    std::ifstream lf(tmp / (prefix + "_units.txt"));
    std::vector<std::string> units;
    std::set<std::string> names;
    for (std::string l; std::getline(lf, l);)
        if (!l.empty() && l != prefix + "_dispatch.c") {
            units.push_back(l);
            names.insert(l);
        }
    if (units.empty()) {
        err = "the code generator wrote no units list into " + tmp.string();
        return false;
    }
    units.push_back(prefix + "_units.txt");
    auto same = [](const fs::path& a, const fs::path& b) {
        std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
        if (!x || !y) return false;
        std::istreambuf_iterator<char> xe, ye;
        return std::equal(std::istreambuf_iterator<char>(x), xe, std::istreambuf_iterator<char>(y), ye);
    };
    for (const std::string& u : units)
        if (!same(tmp / u, dest / u) && !rename_into(tmp / u, dest / u, err)) return false;
    std::error_code ec;
    const std::string head = prefix + "_full";
    for (const auto& ent : fs::directory_iterator(dest, ec)) {
        const std::string n = ent.path().filename().string();
        if (n.rfind(head, 0) == 0 && n.size() > 2 && n.compare(n.size() - 2, 2, ".c") == 0 && !names.count(n))
            fs::remove(ent.path(), ec);
    }
    if (same(tmp / (prefix + "_dispatch.c"), dest / last)) return true;
    return rename_into(tmp / (prefix + "_dispatch.c"), dest / last, err);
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

// Adds id = "ID" to the profile's [game] table (its first line after the
// table's header), through the atomic writer.
bool set_game_id(const std::string& toml, const std::string& id, std::string& err) {
    std::ifstream in(toml, std::ios::binary);
    std::string line, text;
    bool done = false;
    while (std::getline(in, line)) {
        text += line + "\n";
        const size_t s = line.find_first_not_of(" \t");
        if (!done && s != std::string::npos && line.compare(s, 6, "[game]") == 0) {
            text += "id = \"" + id + "\"\n";
            done = true;
        }
    }
    if (!done) {
        err = toml + ": no [game] table to record the title id " + id + " in";
        return false;
    }
    if (!psx_atomic_write_file(toml.c_str(), text.data(), text.size())) {
        err = "cannot write " + toml + ": " + std::strerror(errno);
        return false;
    }
    return true;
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

    // A profile without a title id takes the disc's: its boot serial, else
    // (a disc without a serial) the id derived from its SHA-1. It is written
    // into the profile with the sources, so the project keeps its name.
    std::string title_id = want_serial;
    const bool record_id = want_serial.empty();
    if (record_id) {
        std::string why;
        title_id = BrevianV4::disc_title_id(disc, why);
        if (title_id.empty()) return pr.error(1, "cannot identify the disc " + disc + ": " + why);
        pr.log(BrevianV4::is_derived_title_id(title_id)
                   ? "title id " + title_id + ": derived from the disc's SHA-1 (the disc carries no boot serial)"
                   : "title id " + title_id + ": the disc's boot serial");
    } else if (BrevianV4::is_derived_title_id(want_serial)) {
        pr.log("title id " + want_serial + ": derived from the disc's SHA-1 (the disc carries no boot serial)");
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
    if (record_id && !set_game_id(config, title_id, err)) return pr.error(1, err);
    if (!commit_units(tmp_bios, bios_gen, "OpenBIOS", "OpenBIOS_dispatch.c", err) ||
        !commit_units(tmp_game, gen, prefix, marker, err))
        return pr.error(1, err);
    // The generation report goes beside the units (what discovery left to the runtime).
    if (!rename_into(tmp_game / (prefix + "_report.txt"), gen / (prefix + "_report.txt"), err))
        std::fprintf(stderr, "brevian_recomp: %s\n", err.c_str());
    if (pr.json)
        std::printf("{\"event\":\"result\",\"ok\":true,\"marker\":\"%s\",\"title_id\":\"%s\"}\n",
                    json_escape((gen / marker).string()).c_str(), json_escape(title_id).c_str());
    else
        std::printf("brevian_recomp: generated %s\n", psx::printable((gen / marker).string()).c_str());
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

// The plan as written by the setup host: NAME=value lines, raw values; ARG
// lines (the product's arguments, in order) may repeat.
bool read_plan(const std::string& path, std::map<std::string, std::string>& plan, std::vector<std::string>& args,
               std::string& err) {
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
        if (eq != std::string::npos && name == "ARG") {
            args.push_back(line.substr(eq + 1));
            continue;
        }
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

// With --now the plan is carried out at once, for a caller that waits for
// it: no waiting for the setup host, and the product is built, not started.
int cmd_deferred_rebuild(int argc, char** argv) {
    const bool now = argc == 2 && std::strcmp(argv[1], "--now") == 0;
    if (argc != 1 && !now) {
        std::fprintf(stderr, "usage: brevian_recomp deferred-rebuild PLAN [--now]\n");
        return 2;
    }
    std::map<std::string, std::string> plan;
    std::vector<std::string> launch_args;
    std::string err;
    if (!read_plan(argv[0], plan, launch_args, err)) {
        std::printf("brevian_recomp: rebuild plan %s refused: %s\n", psx::printable(argv[0]).c_str(), psx::printable(err).c_str());
        return 1;
    }
    const std::string& display = plan["DISPLAY"];
    // The setup host that wrote the plan: a process id of this user's other
    // than init's and this helper's own, or the plan is refused (a wait for
    // init, or for a number that names nothing, would never end or mean
    // nothing).
    const std::string& pid_text = plan["PARENT_PID"];
    char* pid_end = nullptr;
    errno = 0;
    const long long parent = std::strtoll(pid_text.c_str(), &pid_end, 10);
    if (pid_text.empty() || !pid_end || *pid_end || errno || parent <= 1 || parent > 0x3FFFFFFF ||
        parent == (long long)getpid()) {
        std::printf("brevian_recomp: rebuild plan %s refused: PARENT_PID=%s is not the setup host's process id\n",
                    psx::printable(argv[0]).c_str(), psx::printable(pid_text).c_str());
        return 1;
    }
    if (!now) {
        std::printf("Waiting for %s to exit...\n", psx::printable(display).c_str());
        std::fflush(stdout);
        // Another user's process is no setup host of this user's: no wait.
        while (kill((pid_t)parent, 0) == 0) sleep(1);
        if (errno == EPERM)
            std::printf("brevian_recomp: process %lld is not this user's; not waiting for it\n", parent);
    }

    std::printf("Ensuring toolchain...\n");
    std::fflush(stdout);
    if (chdir(plan["ROOT"].c_str()) != 0) {
        std::printf("brevian_recomp: cannot enter %s: %s\n", psx::printable(plan["ROOT"]).c_str(), std::strerror(errno));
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
    args.push_back("--json-progress");
    std::vector<const char*> av;
    for (const std::string& a : args) av.push_back(a.c_str());
    av.push_back(nullptr);
    PsxSpawnOptions o{};
    o.output = PSX_PROCESS_OUTPUT_PIPE;
    PsxProcess p;
    // The build's progress events go through the host's progress protocol
    // (which keeps the unit counts in the host's record) into the log.
    const RecompLauncherCPrepareProgressFn print = [](void*, float f, const char* msg) {
        if (msg && msg[0]) std::printf("progress %.2f %s\n", f, msg);
    };
    const int code = psx_process_spawn(av.data(), &o, &p) ? pump_lines(p, [&](const std::string& l) {
        if (!l.empty() && l[0] == '{')
            handle_progress_line(l.c_str(), print, nullptr);
        else
            std::printf("%s\n", l.c_str());
        std::fflush(stdout);
    })
                                                          : -1;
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
    if (now) {
        std::printf("Built %s\n", exe_final.c_str());
        std::fflush(stdout);
        return 0;
    }
    std::printf("Starting %s...\n", display.c_str());
    std::printf("brevian_recomp: product pid %ld\n", (long)getpid());
    std::fflush(stdout);
    // As the setup host was started: its arguments, and the launcher unless
    // they ask for none.
    std::vector<const char*> exec_argv{exe_final.c_str()};
    std::vector<const char*> given;
    for (const std::string& a : launch_args) given.push_back(a.c_str());
    for (const char* a : given) exec_argv.push_back(a);
    if (codegen_host_wants_launcher_arg((int)given.size(), given.data())) exec_argv.push_back("--launcher");
    exec_argv.push_back(nullptr);
    execv(exe_final.c_str(), const_cast<char* const*>(exec_argv.data()));
    std::printf("brevian_recomp: cannot start %s: %s\n", exe_final.c_str(), std::strerror(errno));
    return 1;
}

namespace {

// Generates the title's code again with the learned seeds of the build
// folder when the record holds addresses the last rebuild did not use: into
// a temporary folder, then moved into generated/ (the marker last). A record
// that is damaged, or a generation that fails with it, leaves the sources as
// they are with a note. The addresses used; empty when nothing was done.
std::vector<uint32_t> regenerate_with_learned_seeds(const std::string& root, const std::string& config,
                                                    const std::string& build_dir) {
    const std::string path = build_dir + "/" + CODEGEN_LEARNED_SEEDS_NAME;
    const std::string used_path = build_dir + "/" + CODEGEN_LEARNED_SEEDS_USED;
    uint32_t *a = nullptr, *b = nullptr;
    size_t na = 0, nb = 0;
    char err[600] = "";
    const int r = codegen_learned_seeds_read(path.c_str(), &a, &na, err, sizeof err);
    if (r < 0) std::printf("brevian_recomp: %s; the learned seeds are ignored\n", err);
    std::vector<uint32_t> seeds(a, a + na);
    std::free(a);
    if (r <= 0 || seeds.empty()) return {};
    codegen_learned_seeds_read(used_path.c_str(), &b, &nb, err, sizeof err);
    const std::set<uint32_t> had(b, b + nb);
    std::free(b);
    size_t fresh = 0;
    for (uint32_t v : seeds) fresh += !had.count(v);
    // The title's prefix: its one generated marker.
    const fs::path gen = fs::path(root) / "generated";
    std::string marker;
    std::error_code ec;
    int markers = 0;
    for (const auto& e : fs::directory_iterator(gen, ec)) {
        const std::string n = e.path().filename().string();
        const std::string sfx = "_dispatch.c";
        if (n.size() > sfx.size() && n.compare(n.size() - sfx.size(), sfx.size(), sfx) == 0 && n[0] != '.') {
            marker = n;
            markers++;
        }
    }
    if (markers != 1) {
        std::printf("brevian_recomp: %s holds %d generation markers; the learned seeds wait for Generate\n",
                    gen.c_str(), markers);
        return {};
    }
    // Sources generated since the last rebuild that used the record (a
    // Generate) hold none of it.
    std::error_code tec;
    const auto marker_time = fs::last_write_time(gen / marker, tec);
    const auto used_time = fs::last_write_time(used_path, ec);
    if (!tec && !ec && marker_time > used_time) fresh = seeds.size();
    if (!fresh) return {};
    const std::string prefix = marker.substr(0, marker.size() - 11);
    std::printf("Generating again with %zu learned seeds (%zu new)...\n", seeds.size(), fresh);
    std::fflush(stdout);
    const fs::path tmp = gen / (".tmp-learn-" + std::to_string(getpid()));
    fs::remove_all(tmp, ec);
    fs::create_directories(tmp, ec);
    const std::string self = std::string(psx_exe_dir()) + "/brevian_recomp";
    const std::string out = tmp.string();
    const char* const av[] = {self.c_str(), "exe", "--config", config.c_str(), "--out", out.c_str(), "--prefix",
                              prefix.c_str(), "--learned-seeds", path.c_str(), nullptr};
    PsxSpawnOptions o{};
    o.output = PSX_PROCESS_OUTPUT_INHERIT;
    PsxProcess p;
    const int code = psx_process_spawn(av, &o, &p) ? psx_process_wait(&p) : -1;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(tmp, ec)) files.push_back(e.path());
    const fs::path last = tmp / (prefix + "_dispatch.c");
    bool ok = code == 0 && fs::is_regular_file(last);
    std::string why;
    for (const fs::path& f : files)
        if (ok && f != last) ok = rename_into(f, gen / f.filename(), why);
    if (ok) ok = rename_into(last, gen / marker, why);
    fs::remove_all(tmp, ec);
    if (!ok) {
        std::printf("brevian_recomp: generation with the learned seeds failed%s%s; building the sources as they are\n",
                    why.empty() ? "" : ": ", why.c_str());
        return {};
    }
    return seeds;
}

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

// The file name of the generated unit a build line compiles ("[3/40]
// Building C object .../generated/X_full_80010000_0.c.o" gives
// X_full_80010000_0.c), or empty.
std::string unit_of_build_line(const std::string& line) {
    if (line.empty() || line[0] != '[' || line.find("] Building C object ") == std::string::npos) return "";
    const size_t g = line.rfind("/generated/");
    if (g == std::string::npos || line.size() < 4 || line.compare(line.size() - 4, 4, ".c.o") != 0) return "";
    const std::string name = line.substr(g + 11, line.size() - 2 - (g + 11));
    return name.find('/') == std::string::npos ? name : "";
}

// Builds the target with Ninja's output read line by line: every line is
// passed on, and each generated unit compiled gives a line "Compiled unit
// N/M: NAME" (with json, a "compile" phase event carrying unit, done and
// total) where M is the number of units this build compiles, from a dry
// run before it. The units of one build are its pool's jobs, so they
// finish in any order.
int run_build(const std::string& cmake, const std::string& build_dir, const std::string& target, bool json) {
    const char* jobs_env = getenv("BREVIAN_REBUILD_JOBS");
    std::vector<std::string> args = {cmake, "--build", build_dir, "--target", target};
    if (jobs_env && *jobs_env) {
        args.push_back("-j");
        args.push_back(jobs_env);
    }
    auto argv_of = [](const std::vector<std::string>& a) {
        std::vector<const char*> v;
        for (const std::string& s : a) v.push_back(s.c_str());
        v.push_back(nullptr);
        return v;
    };
    std::string line = "+";
    for (const std::string& a : args) line += " " + a;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    unsigned total = 0, done = 0;
    {
        std::vector<std::string> dry = args;
        dry.push_back("--");
        dry.push_back("-n");
        static char out[8u << 20];
        size_t len = 0;
        int code = -1;
        const auto av = argv_of(dry);
        PsxSpawnOptions o{};
        if (psx_process_run(av.data(), &o, out, sizeof out, &len, &code) && code == 0) {
            std::istringstream in(std::string(out, len));
            for (std::string l; std::getline(in, l);)
                if (!unit_of_build_line(l).empty()) total++;
        }
    }
    const auto av = argv_of(args);
    PsxSpawnOptions o{};
    o.output = PSX_PROCESS_OUTPUT_PIPE;
    PsxProcess p;
    if (!psx_process_spawn(av.data(), &o, &p)) {
        std::printf("brevian_recomp: cannot start %s: %s\n", cmake.c_str(), std::strerror(errno));
        return -1;
    }
    return pump_lines(p, [&](const std::string& l) {
        std::printf("%s\n", l.c_str());
        const std::string unit = unit_of_build_line(l);
        if (!unit.empty()) {
            done++;
            if (done > total) total = done;
            char m[320];
            std::snprintf(m, sizeof m, "Compiled unit %u/%u: %s", done, total, unit.c_str());
            if (json)
                std::printf("{\"event\":\"phase\",\"phase\":\"compile\",\"pct\":%.3f,\"message\":\"%s\",\"unit\":\"%s\","
                            "\"done\":%u,\"total\":%u}\n",
                            (double)done / total, json_escape(m).c_str(), json_escape(unit).c_str(), done, total);
            else
                std::printf("%s\n", m);
        }
        std::fflush(stdout);
    });
}

}  // namespace

// Configures the product project against this build's runtime libraries
// and builds its target, the title's code at the profile's opt_level; with
// --force-pgo, instruments, plays the disc headless for 60 s and rebuilds
// with the profile. A learned-seeds record in the build folder that holds
// addresses the last rebuild did not use (or sources generated since) has
// the title's code generated again with it first.
int cmd_rebuild(int argc, char** argv) {
    std::string root, config, build_dir, target, exe_base, disc;
    bool pgo = false, json = false;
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
        else if (a == "--json-progress") json = true;
        else if (a == "--no-pgo" || a == "--pgo-video") {
        } else {
            std::fprintf(stderr, "brevian_recomp: rebuild: unknown argument '%s'\n", a.c_str());
            return 2;
        }
    }
    if (root.empty() || config.empty() || build_dir.empty() || target.empty() || exe_base.empty() || (pgo && disc.empty())) {
        std::fprintf(stderr, "usage: brevian_recomp rebuild --project-root R --config GAME_TOML --build-dir B --target T "
                             "--exe-basename NAME (--no-pgo | --disc IMAGE --force-pgo [--pgo-video]) [--json-progress]\n");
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
    // The profile's optimisation level of the title's code (a test's
    // environment may ask for a quicker one when the profile names none).
    BrevianV4::GameConfig cfg;
    try {
        cfg = BrevianV4::load_game_config(config);
    } catch (const std::exception& e) {
        std::printf("brevian_recomp: %s\n", e.what());
        return 1;
    }
    std::string opt = cfg.opt_level.empty() ? "" : "-" + cfg.opt_level;
    const char* env_opt = getenv("BREVIAN_PRODUCT_TITLE_OPT");
    if (opt.empty() && env_opt && *env_opt) opt = env_opt;
    const std::vector<uint32_t> learned = regenerate_with_learned_seeds(root, config, build_dir);
    const char* cm = getenv("CMAKE");
    const std::string cmake = cm && *cm ? cm : "cmake";
    auto configure = [&](const char* pgo_mode) {
        std::vector<std::string> a = {cmake, "-S", product, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                                      "-DBREVIAN_PROJECT_ROOT=" + root, "-DBREVIAN_GAME_TOML=" + config,
                                      "-DBREVIAN_RUNTIME_BUILD=" + get("BINARY_DIR"), "-DBREVIAN_PRODUCT_TARGET=" + target,
                                      "-DBREVIAN_EXE_BASENAME=" + exe_base, std::string("-DBREVIAN_PGO=") + pgo_mode,
                                      "-DBREVIAN_TITLE_OPT=" + opt};
        if (!get("GENERATOR").empty()) {
            a.push_back("-G");
            a.push_back(get("GENERATOR"));
        }
        if (!get("MAKE_PROGRAM").empty()) a.push_back("-DCMAKE_MAKE_PROGRAM=" + get("MAKE_PROGRAM"));
        if (!get("C_COMPILER").empty()) a.push_back("-DCMAKE_C_COMPILER=" + get("C_COMPILER"));
        if (!get("CXX_COMPILER").empty()) a.push_back("-DCMAKE_CXX_COMPILER=" + get("CXX_COMPILER"));
        return run_inherit(a) == 0 && run_build(cmake, build_dir, target, json) == 0;
    };
    // What the build used of the record, so that only a grown record asks
    // for another rebuild.
    auto record_used = [&] {
        // The product finds its code generator beside it, as the setup host
        // does, so that its launcher can offer the next rebuild.
        const fs::path link = fs::path(build_dir) / "bin" / "brevian_recomp";
        std::error_code lec;
        if (!fs::exists(fs::symlink_status(link, lec)))
            fs::create_symlink(fs::path(psx_exe_dir()) / "brevian_recomp", link, lec);
        if (learned.empty()) return;
        const std::string used = build_dir + "/" + CODEGEN_LEARNED_SEEDS_USED;
        codegen_learned_seeds_write(used.c_str(), learned.data(), learned.size());
    };
    if (!pgo) {
        if (!configure("off")) return 1;
        record_used();
        return 0;
    }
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
    if (!configure("use")) return 1;
    record_used();
    return 0;
}
