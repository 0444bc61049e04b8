// Debug commands: GPU memory, GTE and widescreen switches, and the
// synthetic recursion of the stack guard.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brevian/core/cpu_state.h"
#include "debug_commands.h"
#include "debug_reply_buf.h"
#include "brevian/gpu/gpu.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/diag/psx_instrument.h"

namespace {
// Tests the lower bound first and expects lo to be no greater than hi.
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
}  // namespace

void handle_kernel_bless(int id, const char*) {
    // The six counters are told apart only by position, from s[0] for entries to s[5] for
    // invalidations, so this array and the reply's keys must keep the order psx_kernel_bless_stats
    // writes.
    uint64_t s[6] = {};
    psx_kernel_bless_stats(s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,\"verifies\":%llu,"
        "\"invalidations\":%llu}",
        id, (unsigned long long)s[0], (unsigned long long)s[1], (unsigned long long)s[2], (unsigned long long)s[3],
        (unsigned long long)s[4], (unsigned long long)s[5]);
}

void handle_ws_aspect(int id, const char* json) {
    // The default of -1 makes a missing key fail the same test as a zero or negative one, so the
    // setter below gets two positive numbers and never a zero denominator.
    const int num = json_get_int(json, "num", -1), den = json_get_int(json, "den", -1);
    if (num <= 0 || den <= 0) {
        send_err(id, "need num>0 den>0 (4 3 = squash off)");
        return;
    }
    gte_set_display_aspect(num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void handle_ws_dome(int id, const char* json) {
    // A request with no arguments turns the expansion on at 16:9.
    const int on = json_get_int(json, "on", 1), num = json_get_int(json, "num", 16), den = json_get_int(json, "den", 9);
    gte_ws_set_dome_expand(on, num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on ? 1 : 0, num, den);
}

void handle_mem_words(int id, const char* json) {
    uint32_t addr;
    if (!diag::req_hex_arg(id, json, "addr", "missing addr", &addr)) return;
    const int count = clamp(json_get_int(json, "count", 16), 1, 256);
    char head[96];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
    std::string out = head;
    for (int i = 0; i < count; i++) {
        // The longest item is a comma, two quotes and ten characters, 13 in all, so 16 bytes hold
        // it with its terminator.
        char w[16];
        // The address is computed in unsigned 32 bits and wraps at the top: from 0xFFFFFFFC the
        // second word is read at 0.
        std::snprintf(w, sizeof w, "%s\"0x%08X\"", i ? "," : "", psx_read_word(addr + 4u * (uint32_t)i));
        out += w;
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

// Four lower-case hex digits per VRAM pixel, row by row.
void handle_vram_peek(int id, const char* json) {
    const int x = json_get_int(json, "x", 0), y = json_get_int(json, "y", 0);
    const int w = clamp(json_get_int(json, "w", 8), 1, 128), h = clamp(json_get_int(json, "h", 1), 1, 128);
    // Four digits a pixel plus 128 bytes for the head and the closing quote and brace; the largest
    // request, 128 by 128, takes 65664 bytes.
    const size_t cap = (size_t)w * (size_t)h * 4 + 128;
    char* out = (char*)std::malloc(cap);
    if (!out) {
        send_err(id, "alloc failed");
        return;
    }
    size_t n = (size_t)std::snprintf(out, cap, "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"", id,
                                     x, y, w, h);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            // Past the edge (however far) reads as 0, with no overflow on the way.
            const int64_t px = (int64_t)x + c, py = (int64_t)y + r;
            // Decided in 64 bits before the cast to int. With x = -1 and w = 2 the first pixel
            // prints as 0000 and the second is column 0.
            const bool in = px >= 0 && px < GPU_VRAM_WIDTH && py >= 0 && py < GPU_VRAM_HEIGHT;
            // Each write starts on the terminator of the last, so n must advance by exactly what
            // was printed.
            n += (size_t)std::snprintf(out + n, cap - n, "%04x", in ? gpu_vram_peek((int)px, (int)py) : 0);
        }
    std::snprintf(out + n, cap - n, "\"}");
    debug_server_send_line(out);
    std::free(out);
}

void handle_synth_recurse(int id, const char*) {
    // Arming comes before the reply, so a client that reads armed knows the call has already
    // returned.
    debug_server_synth_recurse_arm();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":true}", id);
}
