// CRC-32 (ISO-HDLC: reflected polynomial 0xEDB88320), sliced by 8.
#include <mutex>

#include "brevian/common/psx_hash.h"

// Computes CRC-32 by folding eight bytes per step through eight tables, then the last zero to
// seven bytes through the first table alone. The first crc32_update builds the tables under
// call_once, so threads that arrive together wait until they are complete. crc32_compute wraps
// that update with the starting value and the final inversion.
static uint32_t s_table[256];
static uint32_t s_table8[8][256];
static bool s_table_ready;
static bool s_table8_ready;
static std::once_flag s_tables_once;

static void build_tables() {
    if (!s_table_ready) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            s_table[i] = c;
        }
        s_table_ready = true;
    }
    if (!s_table8_ready) {
        for (int i = 0; i < 256; i++) s_table8[0][i] = s_table[i];
        // Table k gives a byte's effect after k further zero bytes, so each table needs the one
        // before it.
        for (int k = 1; k < 8; k++)
            for (int i = 0; i < 256; i++)
                s_table8[k][i] = (s_table8[k - 1][i] >> 8) ^ s_table[s_table8[k - 1][i] & 0xFF];
        s_table8_ready = true;
    }
}

extern "C" uint32_t crc32_update(uint32_t crc, const void* data, size_t len) {
    std::call_once(s_tables_once, build_tables);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t c = crc;
    while (len >= 8) {
        // p[0] has seven bytes after it and takes table 7; p[7] takes table 0.
        c = s_table8[7][(c ^ p[0]) & 0xFF] ^ s_table8[6][((c >> 8) ^ p[1]) & 0xFF] ^
            s_table8[5][((c >> 16) ^ p[2]) & 0xFF] ^ s_table8[4][(c >> 24) ^ p[3]] ^ s_table8[3][p[4]] ^
            s_table8[2][p[5]] ^ s_table8[1][p[6]] ^ s_table8[0][p[7]];
        p += 8;
        len -= 8;
    }
    while (len--) c = (c >> 8) ^ s_table[(c ^ *p++) & 0xFF];
    return c;
}

extern "C" uint32_t crc32_compute(const void* data, size_t len) { return ~crc32_update(0xFFFFFFFFu, data, len); }
