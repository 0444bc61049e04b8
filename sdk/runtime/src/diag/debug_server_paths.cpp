// Paths a debug request names: read whole and checked as text, then written
// only inside the working directory (or the diagnostics folder), never
// through a link.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "brevian/diag/psx_debug_server.h"
#include "brevian/platform/psx_platform.h"

namespace {

constexpr size_t kPathMax = 511;  // bytes of a whole path
constexpr size_t kNameMax = 255;  // bytes of one name in it

}  // namespace

extern "C" const char* debug_request_path(const char* json, const char* key, const char* def, int empty_is_default,
                                          DebugPathKind kind, char* out, size_t out_sz) {
    if (!out || out_sz < 2) return "path buffer too small";
    // Large enough for any value a request line can carry, so that a long
    // value is seen whole and refused rather than cut to fit.
    static char whole[PSX_DEBUG_LINE_MAX + 1];
    size_t n = 0;
    if (!json_get_str_full(json, key, whole, sizeof whole, &n) || (n == 0 && empty_is_default)) {
        std::snprintf(whole, sizeof whole, "%s", def ? def : "");
        n = std::strlen(whole);
    }
    if (std::strlen(whole) != n) return "path holds a NUL byte";
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = (unsigned char)whole[i];
        if (c < 0x20 || c == 0x7F) return "path holds a control byte";
    }
    const size_t limit = kind == DEBUG_PATH_DIAG ? kNameMax : kPathMax;
    if (n > limit || n >= out_sz) {
        static char msg[64];
        std::snprintf(msg, sizeof msg, "path too long (%zu bytes; the limit is %zu)", n, limit < out_sz ? limit : out_sz - 1);
        return msg;
    }
    for (const char* p = whole; *p;) {
        const char* slash = std::strchr(p, '/');
        const size_t len = slash ? (size_t)(slash - p) : std::strlen(p);
        if (len > kNameMax) return "name too long (the limit is 255 bytes)";
        if (!slash) break;
        p = slash + 1;
    }
    bool ok = false;
    switch (kind) {
        case DEBUG_PATH_FILE: ok = debug_output_path_ok(whole); break;
        case DEBUG_PATH_DIR: ok = debug_relative_path_ok(whole); break;
        case DEBUG_PATH_DIAG: ok = psx_diag_file_name_ok(whole); break;
    }
    if (!ok) return DEBUG_PATH_REFUSED;
    std::memcpy(out, whole, n + 1);
    return nullptr;
}

extern "C" const char* debug_write_error(int e, const char* fail_text) {
    return e == ELOOP ? "path names a link" : fail_text;
}

extern "C" const char* debug_write_output(const char* path, const void* data, size_t len, int make_dirs,
                                          const char* fail_text) {
    if (psx_atomic_write_below(".", path, make_dirs, data, len)) return nullptr;
    return debug_write_error(errno, fail_text);
}
