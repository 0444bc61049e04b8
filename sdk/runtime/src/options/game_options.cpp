// Game options: the armed table, the state file reader and writer, the store
// hook and the diagnostics object.
#include "brevian/options/game_options.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/core/cpu_state.h"
#include "brevian/common/psx_common.h"
#include "brevian/diag/psx_debug_providers.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/platform/psx_file_read.h"

namespace {

// Carries small values held in guest RAM from one run to the next through a text file of
// name=value lines. Configuring fills parallel arrays, valid up to g_count, then parses the file
// into the loaded values. The store hook substitutes those values while the game runs, and saving
// reads RAM again and rewrites the whole file. Configuring has to come first: with g_count at zero
// the hook passes values through and the save does nothing. The diagnostics report the same arrays
// and counters.
constexpr int kMax = GAME_OPTIONS_MAX;
constexpr size_t kPathCap = 1024;
constexpr size_t kNameCap = 32;
constexpr size_t kPiece = 255;  // state-file lines are read in pieces of this many characters
constexpr size_t kMaxStateBytes = 1u << 20;

const char* const kComment = "# Persistent game options (issue #5). Written by the runtime on exit.";

int g_count;
char g_path[kPathCap];
uint32_t g_addr[kMax];
uint8_t g_size[kMax];
char g_name[kMax][kNameCap];
int32_t g_vmin[kMax], g_vmax[kMax];
// g_loaded[i] counts only while g_loaded_valid[i] is 1; a saved value may itself be 0, so the
// value cannot serve as its own marker.
uint32_t g_loaded[kMax];
uint8_t g_loaded_valid[kMax];
int g_have_file;
int g_dbg_fopen;
int g_dbg_matched;
int g_dbg_rejected;
int g_dbg_ver_bad;

// The value as C's strtol with base 0 reads it, saturated to 32 bits.
int32_t to_int32(const char* text) {
    errno = 0;
    // Base 0 takes 0x10 as 16 and 010 as 8. Text without a number gives 0, and whatever follows
    // the number, such as the line end, is ignored.
    const long long v = std::strtoll(text, nullptr, 0);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Parses into local arrays and copies them to the globals only after the last line, so a version
// line that rejects the file also discards values read before it. Needs g_count, the names and the
// bounds set and g_loaded_valid cleared beforehand, since the early returns leave those globals as
// they are.
void load_state_file() {
    struct stat st;
    if (::lstat(g_path, &st) != 0 && errno == ENOENT) return;  // no file yet: the normal first run
    std::vector<uint8_t> bytes;
    std::string why;
    if (!psx::read_regular_file(g_path, kMaxStateBytes, bytes, why)) {
        std::fprintf(stderr, PSX_LOG_HOST "game options: %s; no saved values used\n", why.c_str());
        return;
    }
    g_dbg_fopen = 1;
    uint32_t loaded[kMax];
    uint8_t valid[kMax] = {};
    int matched = 0;
    size_t at = 0;
    while (at < bytes.size()) {
        // One piece: up to 255 characters, ending after a line feed when one comes first.
        size_t len = 0;
        while (len < kPiece && at + len < bytes.size()) {
            if (bytes[at + len++] == '\n') break;
        }
        const std::string piece(reinterpret_cast<const char*>(bytes.data()) + at, len);
        at += len;
        const char first = piece[0];
        if (first == '\n' || first == '\r' || first == '#') continue;
        const size_t eq = piece.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = piece.substr(0, eq);
        const int32_t value = to_int32(piece.c_str() + eq + 1);
        if (key == "format_version") {
            if (value > 1) {
                g_dbg_ver_bad = 1;  // written by a newer runtime: none of it is used
                return;
            }
            continue;
        }
        for (int i = 0; i < g_count; i++) {
            // The whole key must match, with case and without trimming: a space before the equals
            // sign makes the key unknown, and the line is ignored.
            if (key != g_name[i]) continue;
            if (value < g_vmin[i] || value > g_vmax[i]) {
                g_dbg_rejected++;
            } else {
                // A repeated key overwrites the earlier value, and each accepted line adds to
                // matched; a later out-of-range one leaves the earlier value in place.
                loaded[i] = static_cast<uint32_t>(value);
                valid[i] = 1;
                matched++;
            }
            break;
        }
    }
    for (int i = 0; i < g_count; i++) {
        g_loaded_valid[i] = valid[i];
        if (valid[i]) g_loaded[i] = loaded[i];
    }
    g_dbg_matched = matched;
    g_have_file = matched > 0 ? 1 : 0;
}

// Builds the value low byte first, the guest's little-endian order, and without sign extension:
// the bytes 34 12 (hex) give 0x1234, or 4660.
uint32_t read_field(int i) {
    uint32_t v = psx_read_byte(g_addr[i]);
    if (g_size[i] == 2) v |= static_cast<uint32_t>(psx_read_byte(g_addr[i] + 1)) << 8;
    return v;
}

// Appends printf output at *pos, counting what does not fit.
void add(char* out, int cap, int* pos, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
// The position grows by the full length vsnprintf reports, even past cap. Once it reaches cap,
// room is 0 and the call only measures, so out is not touched; a null out works with a cap of 0.
void add(char* out, int cap, int* pos, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int room = *pos < cap ? cap - *pos : 0;
    const int n = std::vsnprintf(room ? out + *pos : nullptr, static_cast<size_t>(room), fmt, ap);
    va_end(ap);
    if (n > 0) *pos += n;
}

// text as a JSON string body (quotes not included).
std::string json_text(const char* text) {
    std::string s;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        if (*p == '"' || *p == '\\') {
            s += '\\';
            s += static_cast<char>(*p);
        } else if (*p < 0x20 || *p == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", *p);
            s += buf;
        } else {
            s += static_cast<char>(*p);
        }
    }
    return s;
}

}  // namespace

extern "C" void game_options_configure(const char* state_path, const uint32_t* addrs, const uint8_t* sizes,
                                       const char* const* names, const int32_t* vmins, const int32_t* vmaxs,
                                       int count) {
    // Cleared before the argument checks, so a rejected call disarms whatever an earlier one had
    // set up.
    g_count = 0;
    g_have_file = g_dbg_fopen = g_dbg_matched = g_dbg_rejected = g_dbg_ver_bad = 0;
    if (!state_path || count <= 0 || !addrs || !sizes) return;
    const size_t len = std::strlen(state_path);
    if (len >= kPathCap) {
        // A cut path would name another file.
        std::fprintf(stderr, PSX_LOG_HOST "game options: the state file path is %zu characters long (at most %zu); "
                             "options will not be carried over\n",
                     len, kPathCap - 1);
        return;
    }
    std::memcpy(g_path, state_path, len + 1);
    const int n = count < kMax ? count : kMax;
    for (int i = 0; i < n; i++) {
        g_addr[i] = addrs[i];
        g_size[i] = sizes[i] == 2 ? 2 : 1;
        // Cut to 31 characters here; loading and saving both use this cut copy, so a long name
        // still matches its own line in the next run.
        std::snprintf(g_name[i], kNameCap, "%s", names && names[i] ? names[i] : "f");
        g_vmin[i] = vmins ? vmins[i] : INT32_MIN;
        g_vmax[i] = vmaxs ? vmaxs[i] : INT32_MAX;
        g_loaded[i] = 0;
        g_loaded_valid[i] = 0;
    }
    // Set before loading, because load_state_file searches only the first g_count entries.
    g_count = n;
    load_state_file();
}

extern "C" int psx_game_option_store(uint32_t addr, int val) {
    if (g_have_file != 1) return val;
    for (int i = 0; i < g_count; i++) {
        // Dropping the top three address bits compares physical addresses, so the KUSEG, KSEG0 and
        // KSEG1 forms match: 0x80010000 and 0x00010000 differ only in bit 31, which the mask
        // removes.
        if (((g_addr[i] ^ addr) & 0x1FFFFFFFu) != 0) continue;
        return g_loaded_valid[i] ? static_cast<int>(g_loaded[i]) : val;
    }
    return val;
}

extern "C" int game_options_save_now(void) {
    if (g_count <= 0) return 1;
    uint32_t values[kMax];
    bool any = false;
    for (int i = 0; i < g_count; i++) {
        values[i] = read_field(i);
        any |= values[i] != 0;
    }
    // Once a file supplied a value, an all-zero table is still written, so options set back to 0
    // do not return with their old values in the next run.
    if (!any && !g_have_file) return 1;  // a run that never set an option leaves no file
    std::string text = std::string(kComment) + "\nformat_version=1\n";
    for (int i = 0; i < g_count; i++) {
        text.append(g_name[i]);
        text.append("=");
        text.append(std::to_string(values[i]));
        text.append("\n");
    }
    if (!psx_atomic_write_file(g_path, text.data(), text.size())) {
        char msg[kPathCap + 128];
        std::snprintf(msg, sizeof msg, "Game options could not be saved to %s: %s", g_path, std::strerror(errno));
        psx_user_warning("Game options", msg);
        return 0;
    }
    return 1;
}

extern "C" int game_options_debug_json(char* out, int cap) {
    if (!out || cap < 0) cap = 0;
    std::string path = g_path;
    for (char& c : path)
        if (c == '\\') c = '/';
    int pos = 0;
    add(out, cap, &pos,
        "{\"count\":%d,\"have_file\":%d,\"fopen\":%d,\"matched\":%d,\"rejected\":%d,\"version_rejected\":%d,"
        "\"format_version\":1,\"path\":\"%s\",\"fields\":[",
        g_count, g_have_file, g_dbg_fopen, g_dbg_matched, g_dbg_rejected, g_dbg_ver_bad, json_text(path.c_str()).c_str());
    for (int i = 0; i < g_count && pos < cap; i++)
        add(out, cap, &pos,
            "%s{\"name\":\"%s\",\"addr\":\"0x%08X\",\"size\":%u,\"min\":%d,\"max\":%d,\"loaded\":%u,\"valid\":%u,"
            "\"cur\":%u}",
            i ? "," : "", json_text(g_name[i]).c_str(), g_addr[i], g_size[i], g_vmin[i], g_vmax[i], g_loaded[i],
            g_loaded_valid[i], read_field(i));
    if (pos < cap) add(out, cap, &pos, "]}");
    return pos;
}

extern "C" size_t game_options_state_path(const char* dir, const char* game_id, char* out, size_t cap) {
    std::string name;
    for (const char* p = game_id ? game_id : ""; *p; p++) {
        const char c = *p;
        // The slash is among the replaced characters, so an id cannot add a folder: with the dir
        // saves, the id a/b gives saves/a_b.options.
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        name += ok ? c : '_';
    }
    if (name.empty() || name == "." || name == "..") name = "game";
    std::string path = dir ? dir : "";
    if (!path.empty() && path.back() != '/') path += '/';
    path += name + ".options";
    if (out && cap > path.size()) std::memcpy(out, path.c_str(), path.size() + 1);
    return path.size();
}

// The debug server's game_options command reads the module through this.
namespace {
const bool s_debug_writer_registered = (debug_providers_set_game_options(game_options_debug_json), true);
}  // namespace
