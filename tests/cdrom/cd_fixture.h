// Drives the CD-ROM controller through its ports on a clock the tests step
// themselves (to each event the controller schedules), with small discs
// written by the tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brevian/cdrom/cdrom.h"
#include "disc_fixture.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_memory.h"

namespace cdt {

using fixture::Bytes;

// A data disc whose file PAT.BIN (pattern seed 7, 40 sectors) starts at
// sector 1000, as .bin/.cue and as .iso.
struct TestDisc {
    fixture::TempDir dir;
    Bytes pat;
    std::string cue, iso;
    TestDisc() {
        pat = fixture::pattern(40 * 2048, 7);
        fixture::IsoSpec s;
        s.files = {{"PAT.BIN", pat, ""}};
        s.min_sectors = 1100;
        Bytes img = fixture::build_iso(s);
        // Put the pattern at 1000 (the file system itself is not read here).
        std::copy(pat.begin(), pat.end(), img.begin() + 1000 * 2048);
        fixture::write_file(dir / "d.bin", fixture::raw_mode2(img));
        fixture::write_text(dir / "d.cue", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        fixture::write_file(dir / "d.iso", img);
        cue = (dir / "d.cue").string();
        iso = (dir / "d.iso").string();
    }
};

inline void w(uint32_t port, uint8_t v) { cdrom_write(0x1F801800u + port, v); }
inline uint8_t r(uint32_t port) { return (uint8_t)cdrom_read(0x1F801800u + port); }

inline void reset(const char* disc) {
    psx_cycle_count = 0;
    g_i_stat = 0;
    cdrom_init(disc);
}

// Steps the clock by n cycles, stopping at every event the controller asks
// service for.
inline void step(uint64_t n) {
    while (n) {
        uint32_t h = cdrom_cycles_to_irq(0xFFFFFFFFu);
        if (h == 0) h = 1;
        const uint32_t s = n < h ? (uint32_t)n : h;
        psx_cycle_count += s;
        cdrom_advance(s);
        n -= s;
    }
}

inline void cmd(uint8_t c, std::vector<uint8_t> params = {}) {
    w(0, 0);
    for (uint8_t p : params) w(2, p);
    w(1, c);
}

inline uint8_t flag() {
    w(0, 1);
    const uint8_t f = r(3) & 7;
    w(0, 0);
    return f;
}

inline void ack() {
    w(0, 1);
    w(3, 0x1F);
    w(0, 0);
}

inline Bytes response() {
    Bytes out;
    w(0, 0);
    while (r(0) & 0x20) out.push_back(r(1));
    return out;
}

// Runs until IRQ line 2 rises (at most `limit` cycles); the cycle it rose
// at, or 0 when it did not.
inline uint64_t wait_irq(uint64_t limit = 400000000) {
    g_i_stat &= ~4u;
    const uint64_t end = psx_cycle_count + limit;
    while (psx_cycle_count < end) {
        uint32_t h = cdrom_cycles_to_irq(0xFFFFFFFFu);
        if (h == 0) h = 1;
        const uint64_t s = std::min<uint64_t>(h, end - psx_cycle_count);
        psx_cycle_count += s;
        cdrom_advance((uint32_t)s);
        if (g_i_stat & 4) return psx_cycle_count;
    }
    return 0;
}

// Issues a command, waits for its first answer and acknowledges it.
inline Bytes exchange(uint8_t c, std::vector<uint8_t> params = {}) {
    cmd(c, params);
    EXPECT_NE(wait_irq(), 0u) << "command " << (int)c;
    Bytes b = response();
    ack();
    return b;
}

}  // namespace cdt
