// Debug commands: the guest CPU's registers and guest memory through the bus.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brevian/core/cpu_state.h"
#include "debug_commands.h"
#include "debug_reply_buf.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"

// Answers debug requests about the guest CPU and its memory, each with a JSON reply that carries
// the request's id. The register handler formats the CPU state and the interrupt registers without
// changing them, while the memory handlers go through the bus one byte at a time. Arguments are
// checked before the bus is touched, and the argument helper is handed the error text, so a
// handler simply returns when it fails.
void handle_get_registers(int id, const char*) {
    const CPUState* c = debug_cpu_ptr;
    if (!c) {
        send_err(id, "no cpu");
        return;
    }
    char line[4096];
    int n = std::snprintf(line, sizeof line, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id,
                          (unsigned long long)s_frame_count);
    // n carries the write position from one register to the next. The 32 quoted values and 31
    // commas take 415 characters, well inside the 4096-byte line.
    for (int r = 0; r < 32; r++) n += std::snprintf(line + n, sizeof line - (size_t)n, "%s\"0x%08X\"", r ? "," : "", c->gpr[r]);
    std::snprintf(line + n, sizeof line - (size_t)n,
                  "],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\",\"cop0_epc\":"
                  "\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                  c->hi, c->lo, c->cop0[12], c->cop0[13], c->cop0[14], g_i_stat, g_i_mask, c->pc);
    debug_server_send_line(line);
}

// read_ram and dump_ram: bytes through the bus (I/O ports act as for a
// guest read), addresses wrapping at 32 bits.
void handle_read_ram(int id, const char* json) {
    uint32_t addr;
    if (!diag::req_hex_arg(id, json, "addr", "missing addr", &addr)) return;
    int len = json_get_int(json, "len", 1);
    if (len < 1) len = 1;
    if (len > 2097152) len = 2097152;
    // Two hex digits per byte plus room for the JSON around them: a len of 16 gives 288 bytes.
    const size_t cap = 2 * (size_t)len + 256;
    char* out = (char*)std::malloc(cap);
    if (!out) {
        send_err(id, "alloc failed");
        return;
    }
    size_t n = (size_t)std::snprintf(out, cap, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id,
                                     addr, len);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < len; i++) {
        const uint8_t b = psx_read_byte(addr + (uint32_t)i);
        out[n++] = kHex[b >> 4];
        out[n++] = kHex[b & 15];
    }
    // Copies three bytes so that the terminating NUL goes in with the closing quote and brace.
    std::memcpy(out + n, "\"}", 3);
    debug_server_send_line(out);
    std::free(out);
}

void handle_write_ram(int id, const char* json) {
    uint32_t addr, val;
    if (!diag::req_hex_arg(id, json, "addr", "missing addr", &addr) ||
        !diag::req_hex_arg(id, json, "val", "missing val", &val))
        return;
    // The cast keeps the low eight bits, so a val of 0x1FF stores 0xFF.
    psx_write_byte(addr, (uint8_t)val);
    send_ok(id);
}
