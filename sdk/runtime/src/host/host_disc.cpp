// Disc resolution and validation: the path to mount, the game ID check with
// its messages, the start-up disc choice and the program-text guard.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <system_error>

#include "brevian/disc/disc_path.h"
#include "host.h"
#include "brevian/disc/iso_reader.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/platform/psx_file_read.h"

namespace {
// Bytes before the program body in an EXE image. Together with kMaxBody it makes exactly 2 MiB,
// the most that is read of an EXE.
constexpr uint32_t kExeHeader = 2048;
// The body can be no larger than guest RAM less the header's page.
constexpr uint64_t kMaxBody = 2u * 1024 * 1024 - kExeHeader;

// True for whatever stands at the path, a directory or device included. The error code overload
// keeps a failing lookup from throwing; a status that cannot be determined counts as absent.
bool exists_any(const fs::path& p) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    return st.type() != fs::file_type::none && st.type() != fs::file_type::not_found;
}

// Changes only a to z, so the result does not depend on the locale and other bytes pass unchanged.
std::string upper_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return s;
}

// Cuts at either kind of slash, since it serves host paths and disc paths alike. A path that ends
// in a slash gives an empty name.
std::string last_component(const std::string& p) {
    const size_t cut = p.find_last_of("/\\");
    return cut == std::string::npos ? p : p.substr(cut + 1);
}

// Reads the load address as a little-endian word, byte by byte, so neither alignment nor host byte
// order matters: 00 00 01 80 gives 0x80010000. The header must hold at least 0x1C bytes, which the
// size check in register_body ensures.
uint32_t header_t_addr(const uint8_t* header) {
    return (uint32_t)header[0x18] | (uint32_t)header[0x19] << 8 | (uint32_t)header[0x1A] << 16 |
           (uint32_t)header[0x1B] << 24;
}

// Registers the body of a whole EXE image (header included in bytes).
bool register_body(const std::vector<uint8_t>& image, uint32_t load_addr, const std::string& what) {
    if (image.size() <= kExeHeader) return false;
    // A load address of 0 means the caller has none, and the header's own is used.
    const uint32_t addr = load_addr ? load_addr : header_t_addr(image.data());
    const uint32_t len = (uint32_t)std::min<uint64_t>(image.size() - kExeHeader, kMaxBody);
    // The mask drops the segment bits, so 0x80010000 is registered as 0x00010000. The log line
    // shows the address before masking.
    dirty_ram_register_text_image(addr & 0x1FFFFFFFu, image.data() + kExeHeader, len);
    std::printf("%stext image guard armed (0x%08X..0x%08X, %s)\n", PSX_LOG_HOST, addr, addr + len, what.c_str());
    std::fflush(stdout);
    return true;
}
}  // namespace

fs::path normalize_disc_path_for_launch(const fs::path& p) { return BrevianV4::resolve_disc_path(p).mount; }

// With no serial table the fallback applies to each disc. Once there is a table, a disc missing
// from it gets an empty serial rather than the fallback, and validate_disc_image takes that as
// nothing to compare.
std::string expected_serial_for_disc(const fs::path& disc, const std::string& fallback) {
    if (g_disc_serials.empty()) return fallback;
    auto it = g_disc_serials.find(upper_stem(disc));
    return it == g_disc_serials.end() ? std::string() : it->second;
}

// Works on a copy of the shared expectation and replaces only the disc fingerprint, and that only
// when the table lists this disc's stem.
BrevianV4::NetplayDiscExpect netplay_expect_for_disc(const fs::path& disc) {
    BrevianV4::NetplayDiscExpect e = g_netplay_disc_expect;
    if (!g_disc_netplay_fps.empty()) {
        auto it = g_disc_netplay_fps.find(upper_stem(disc));
        if (it != g_disc_netplay_fps.end()) e.required_disc_fp = it->second;
    }
    return e;
}

// Gathers the facts without judging them; validate_disc_for_launch decides what they mean. An
// empty expected serial counts as a match, and the mismatch text is supplied only when
// identify_disc left no detail.
DiscValidation validate_disc_image(const fs::path& path, const std::string& game_id) {
    DiscValidation v;
    const std::string expected = expected_serial_for_disc(path, game_id);
    BrevianV4::DiscIdentity id = BrevianV4::identify_disc(path, expected, 0, false, false, nullptr);
    v.opened = id.opened;
    v.has_header = id.has_header;
    v.id_matches = expected.empty() ? true : id.serial_matches;
    v.detail = id.detail;
    if (v.opened && v.has_header && !v.id_matches && v.detail.empty())
        v.detail = "The disc header is readable, but it does not contain the expected game ID " +
                   upper_ascii(expected) + " in the early disc metadata.";
    return v;
}

// Only a disc that cannot be opened stops the launch. A missing header or a wrong serial is
// reported and still returns true.
bool validate_disc_for_launch(const fs::path& path, const std::string& game_id) {
    DiscValidation v = validate_disc_image(path, game_id);
    if (!v.opened) {
        std::error_code ec;
        // The link itself is examined, not its target, so a dangling link is not called missing
        // and shows the detail from the disc check instead.
        const bool missing = fs::symlink_status(path, ec).type() == fs::file_type::not_found;
        host_refuse_file("Disc Image Not Found", path, missing ? "no such file" : v.detail,
                         "choose a disc image (.cue with its tracks beside it, .bin, .img, .iso or .chd) with --disc "
                         "or in the launcher");
        return false;
    }
    if (!v.has_header || !v.id_matches)
        host_refuse_file("Disc Image Warning", path, v.detail,
                         "this may be the wrong game or a corrupt image; the runtime tries to run it anyway");
    return true;
}

// Tries the sources in order: the override, the resolved path, the path remembered in disc.cfg,
// then the file picker. An override is final: if it fails, the result is empty and no other source
// is tried. An empty path is also what a cancelled picker gives.
fs::path resolve_disc_for_runtime(const char* disc_override, const fs::path& resolved, const std::string& game_id,
                                  const char* argv0) {
    if (disc_override && *disc_override) {
        const fs::path mount = normalize_disc_path_for_launch(disc_override);
        return validate_disc_for_launch(mount, game_id) ? mount : fs::path();
    }
    if (!resolved.empty()) {
        fs::path disc = resolved;
        // A relative path is searched for by resolve_existing_runtime_path; if that finds nothing,
        // the path is kept as given.
        if (!host_path_is_absolute(disc.string())) {
            fs::path found = resolve_existing_runtime_path(disc.c_str(), argv0);
            if (!found.empty()) disc = found;
        }
        const fs::path mount = normalize_disc_path_for_launch(disc);
        // The existence test comes first so that a stale path falls through to the next source
        // without a message. A file that is there but cannot be opened does show one before
        // falling through.
        if (exists_any(mount) && validate_disc_for_launch(mount, game_id)) return mount;
    }
    const fs::path remembered = read_cached_path(argv0, "disc.cfg");
    if (!remembered.empty()) {
        const fs::path mount = normalize_disc_path_for_launch(remembered);
        if (exists_any(mount) && validate_disc_for_launch(mount, game_id)) return mount;
    }
    std::string text = "Step 2 of 2 — game disc image\n\nIn the next window, select your " + s_picker_game_name;
    if (!game_id.empty()) text += " (" + game_id + ")";
    text +=
        " disc image ripped from your own disc.\n\nAccepted formats: .cue (preferred, with its .bin next to it), "
        ".bin, .img, .iso, .car (Steam), or .chd.\n\n(This is NOT the BIOS — the BIOS was already chosen.)";
    launcher_info((s_picker_game_name + " — game disc image needed").c_str(), text);
    const std::string title = s_picker_game_name + " — Step 2 of 2: select " + s_picker_game_name +
                              " disc image (.cue / .bin / .img / .iso / .car / .chd)";
    const PickerFilters filters = {
        {"PS1 Disc Images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)", "*.cue;*.bin;*.img;*.iso;*.car;*.chd"},
        {"All Files (*.*)", "*.*"}};
    // Asks again after each disc that fails to open, until one is accepted or the picker gives up.
    // Only a choice made here is written to disc.cfg, and in its normalized form.
    for (;;) {
        std::string picked;
        if (!pick_runtime_file(title.c_str(), filters, picked, "--disc")) return {};
        const fs::path mount = normalize_disc_path_for_launch(picked);
        if (validate_disc_for_launch(mount, game_id)) {
            write_cached_path(argv0, "disc.cfg", mount);
            return mount;
        }
    }
}

std::string g_lnch_expected_serial;
uint32_t g_lnch_expected_crc;
// g_lnch_expected_crc means something only while this is true, so a CRC of 0 can still be
// expected.
bool g_lnch_has_crc;
std::string g_session_disc_fp;
bool g_session_netplay_disc_ok;

// Returns 0, leaving out untouched, for a null or empty path or a null out. Otherwise it returns 1
// even for a bad disc, and the verdict carries the result: 1 for a pass, 2 for a CRC mismatch, 3
// for a disc that does not open, has no header or has the wrong serial.
int ae_disc_verify(const char* path, RecompLauncherCDiscVerify* out) {
    if (!path || !*path || !out) return 0;
    std::memset(out, 0, sizeof *out);
    const std::string expected = expected_serial_for_disc(path, g_lnch_expected_serial);
    BrevianV4::DiscIdentity id =
        BrevianV4::identify_disc(path, expected, g_lnch_expected_crc, g_lnch_has_crc, g_lnch_has_crc, nullptr);
    // The serial found on the disc is preferred to the expected one, so a wrong disc is shown
    // under its own serial.
    std::string serial = id.detected_serial.empty() ? expected : id.detected_serial;
    // A disc without a boot serial is shown under the id derived from it.
    if (serial.empty() && id.opened) {
        std::string why;
        serial = BrevianV4::disc_title_id(path, why);
    }
    // The precisions cap the copied text at 15 and 7 characters, and snprintf ends both strings.
    std::snprintf(out->serial, sizeof out->serial, "%.15s", serial.c_str());
    std::snprintf(out->region, sizeof out->region, "%.7s", id.region.c_str());
    out->iso_ok = id.has_header;
    out->netplay_ok = 1;
    // Results of an earlier disc must not carry over to this one.
    g_session_disc_fp.clear();
    g_session_netplay_disc_ok = false;
    // Identity is judged before the CRC, so a disc that fails both gets 3. The CRC counts only
    // when one was expected and one was really computed.
    if (!id.opened || !id.has_header || (!expected.empty() && !id.serial_matches))
        out->verdict = 3;
    else if (id.expected_crc_given && id.crc_computed && !id.crc_matches)
        out->verdict = 2;
    else
        out->verdict = 1;
    return 1;
}

// Finds the boot file's bare name in the text of SYSTEM.CNF: "cdrom:\DIR\MAIN.EXE;1" gives
// "MAIN.EXE". The search runs on a lowercase copy of equal length, so its position also fits the
// original, whose letter case is kept. Without "cdrom:" the result is empty.
std::string system_cnf_boot_name(const std::string& cnf) {
    std::string lower = cnf;
    for (char& c : lower) c = (char)std::tolower((unsigned char)c);
    size_t pos = lower.find("cdrom:");
    if (pos == std::string::npos) return {};
    pos += 6;
    while (pos < cnf.size() && (cnf[pos] == '\\' || cnf[pos] == '/')) pos++;
    std::string path;
    // The name ends at white space, a zero byte or the version's semicolon, and is cut at 65
    // characters if none of these comes.
    while (pos < cnf.size() && path.size() < 65) {
        const char c = cnf[pos++];
        if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
        path += c;
    }
    return last_component(path);
}

// Tries the local EXE first, then the boot EXE on the disc, and returns true as soon as one body
// is registered. A local file that is missing, too short or unreadable leads on to the disc. If
// both fail, the warning is printed and the result is false.
bool arm_text_image_guard(const std::string& exe_path, uint32_t load_addr, const std::string& disc_path) {
    if (!exe_path.empty()) {
        std::vector<uint8_t> image;
        std::string err;
        uint64_t size = 0;
        if (psx::stat_regular_file(exe_path, &size, err) && size > kExeHeader) {
            // At most a RAM-sized body is read.
            const uint64_t want = std::min<uint64_t>(size, kExeHeader + kMaxBody);
            image.resize((size_t)want);
            const int fd = psx::open_regular_file(exe_path, UINT64_MAX, nullptr, err);
            bool ok = fd >= 0;
            size_t got = 0;
            // A read may return fewer bytes than asked for, so it is repeated. On an error or an
            // early end the image is cut to what arrived, and register_body rejects it if no body
            // is left.
            while (ok && got < image.size()) {
                const ssize_t n = ::read(fd, image.data() + got, image.size() - got);
                if (n <= 0) break;
                got += (size_t)n;
            }
            if (fd >= 0) ::close(fd);
            image.resize(got);
            if (ok && register_body(image, load_addr, "local EXE")) return true;
        }
    }
    if (!disc_path.empty()) {
        PS1::ISOReader reader;
        if (reader.Open(disc_path)) {
            PS1::ISOFileEntry entry;
            std::string boot = last_component(exe_path);
            // The disc is first searched for a file with the local EXE's name; only if there is
            // none does SYSTEM.CNF name the boot file.
            if (boot.empty() || !reader.FindFile(boot, entry)) {
                std::vector<uint8_t> cnf(2047);
                const size_t n = reader.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
                // The string is built from the count of bytes read, because the buffer has no
                // terminator of its own.
                const std::string name = system_cnf_boot_name(std::string((const char*)cnf.data(), n));
                boot = (!name.empty() && reader.FindFile(name, entry)) ? name : std::string();
            }
            if (!boot.empty() && reader.FindFile(boot, entry) && entry.size > kExeHeader) {
                std::vector<uint8_t> image((size_t)std::min<uint64_t>(entry.size, kExeHeader + kMaxBody));
                // Cut to the bytes really read, so that a short read does not register a tail of
                // zeros as program text.
                image.resize(reader.ReadFile(boot, image.data(), image.size()));
                if (image.size() > kExeHeader && register_body(image, load_addr, "disc " + boot)) return true;
            }
        }
    }
    std::printf("%sWARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — native text dispatch will "
                "be conservative\n",
                PSX_LOG_HOST);
    std::fflush(stdout);
    return false;
}
