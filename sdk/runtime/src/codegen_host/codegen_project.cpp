// The project files for a chosen disc: the marker ".brevian-project", an
// empty seeds file and the title profile game.toml naming the disc's boot
// serial, its boot executable and the SHA-1 of its image, which is what the
// code generator needs to lift the title from that disc.
#include <sys/stat.h>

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

namespace {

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
    std::vector<uint8_t> cnf(4096);
    const size_t n = iso.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
    const std::string text(cnf.begin(), cnf.begin() + static_cast<long>(n));
    const size_t b = text.find("cdrom:");
    if (b == std::string::npos) return "";
    size_t s = b + 6;
    while (s < text.size() && (text[s] == '\\' || text[s] == '/')) s++;
    size_t e = s;
    while (e < text.size() && text[e] != ';' && text[e] != '\r' && text[e] != '\n' && text[e] != ' ') e++;
    std::string path = text.substr(s, e - s);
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

bool write_file(const std::string& path, const std::string& text, char* err, size_t cap) {
    if (psx_atomic_write_file(path.c_str(), text.data(), text.size())) return true;
    fail(err, cap, "%s: cannot write it (%s). Choose a folder you can write to.", path.c_str(), std::strerror(errno));
    return false;
}

}  // namespace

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
    if (stat(toml.c_str(), &st) == 0)
        return fail(err, err_cap, "%s already exists: this folder holds a project. Choose an empty folder.", toml.c_str());
    const BrevianV4::DiscIdentity id = BrevianV4::identify_disc(disc_path, "", 0, false, false, nullptr);
    if (!id.opened)
        return fail(err, err_cap, "%s: cannot read the disc image%s%s. Choose a complete dump of the disc.", disc_path,
                    id.detail.empty() ? "" : ": ", id.detail.c_str());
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

    std::string name = display_name && display_name[0] ? display_name : id.volume_id;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) name = id.detected_serial;
    std::string seeds;
    for (char c : id.detected_serial) seeds += c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    seeds += ".seeds";
    const std::string text = "[game]\nname = \"" + toml_text(name) + "\"\nid = \"" + toml_text(id.detected_serial) +
                             "\"\nexe = \"boot/" + toml_text(boot) + "\"\ndisc_sha1 = \"" + sha1 +
                             "\"\n\n[recompiler]\nseeds = \"" + seeds + "\"\nout_dir = \"generated\"\n";
    // The profile last: a folder without it is not taken for a project.
    if (!write_file(dir + "/.brevian-project", "", err, err_cap) || !write_file(dir + "/" + seeds, "", err, err_cap) ||
        !write_file(toml, text, err, err_cap))
        return 0;
    return 1;
}
