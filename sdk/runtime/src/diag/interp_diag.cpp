// The interpreter's diagnostics: the crossing probe's watch list.
#include "psx_interp_diag.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "psx_common.h"

namespace {

uint32_t s_watch[XPROBE_WATCH_MAX];
int s_watch_n;
bool s_watch_loaded;

bool is_sep(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

int parse(const char* spec) {
    s_watch_n = 0;
    if (!spec) return 0;
    const char* p = spec;
    while (*p && s_watch_n < XPROBE_WATCH_MAX) {
        while (*p && is_sep(*p)) p++;
        if (!*p) break;
        const char* end = p;
        while (*end && !is_sep(*end)) end++;
        // A token is read only when the whole of it is a number.
        if (std::isdigit((unsigned char)*p)) {
            char tok[40];
            const size_t len = (size_t)(end - p);
            if (len < sizeof tok) {
                std::memcpy(tok, p, len);
                tok[len] = 0;
                char* stop = nullptr;
                const unsigned long long v = std::strtoull(tok, &stop, 0);
                if (stop && *stop == 0 && v <= 0xFFFFFFFFull) s_watch[s_watch_n++] = (uint32_t)v & 0x1FFFFFFFu;
            }
        }
        p = end;
    }
    return s_watch_n;
}

void load_once() {
    if (s_watch_loaded) return;
    s_watch_loaded = true;
    parse(psx_env_text("PSX_XPROBE_WATCH"));
}

}  // namespace

extern "C" int dirty_ram_xprobe_watch_set(const char* spec) {
    s_watch_loaded = true;
    return parse(spec);
}

extern "C" int dirty_ram_xprobe_watch_get(int index, uint32_t* phys_out) {
    load_once();
    if (index < 0 || index >= s_watch_n) return 0;
    if (phys_out) *phys_out = s_watch[index];
    return 1;
}

extern "C" int dirty_ram_xprobe_watch_count(void) {
    load_once();
    return s_watch_n;
}

extern "C" int g_xprobe_watch(uint32_t t) {
    load_once();
    const uint32_t p = t & 0x1FFFFFFFu;
    for (int i = 0; i < s_watch_n; i++)
        if (s_watch[i] == p) return 1;
    return 0;
}

extern "C" void interp_diag_reset_for_tests(void) {
    s_watch_n = 0;
    s_watch_loaded = false;
}
