// psxtool cdrom [--disc FILE] [--speed N] [--instant-rate N] SCRIPT
//
// Drives the CD-ROM controller through its ports on the core's clock (a
// machine without a BIOS, devices stepped by the core's device service) and
// prints what the guest would see. Script lines ('#' starts a comment):
//
//   cmd XX [P ...]   parameters (hex) to 0x1F801802, the command to 0x1F801801
//   wait             run until IRQ 2 rises; prints
//                    "INT<t> latched=<cycle> raised=<cycle> <response bytes>";
//                    "timeout" and exit 1 after 10 guest seconds
//   ack              0x1F to the flag register (bank 1 of 0x1F801803)
//   advance N        run N cycles (at most 60 guest seconds)
//   data N           N bytes from 0x1F801802 (data request set first); prints
//                    their count and CRC-32
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bare_metal.h"
#include "brevian/cdrom/cdrom.h"
#include "brevian/core/cpu_state.h"
#include "brevian/disc/disc_identity.h"
#include "brevian/disc/iso_reader.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_file_read.h"
#include "psxtool.h"

bool psxtool_mount_disc(const char* tool, const char* path) {
    if (!path) {
        cdrom_init(nullptr);
        return true;
    }
    {
        PS1::ISOReader probe;
        if (!probe.Open(path)) {
            std::fprintf(stderr, "psxtool %s: %s\n", tool, probe.GetOpenError().c_str());
            return false;
        }
    }
    const BrevianV4::DiscIdentity id = BrevianV4::identify_disc(path, "", 0, false, false, nullptr);
    cdrom_init(path);
    if (!cdrom_has_disc()) {
        std::fprintf(stderr, "psxtool %s: %s: the controller could not open the disc\n", tool, path);
        return false;
    }
    const char* scex = id.region == "PAL" ? "SCEE" : id.region == "NTSC-J" ? "SCEI" : "SCEA";
    cdrom_set_disc_scex(reinterpret_cast<const uint8_t*>(scex));
    return true;
}

namespace {

constexpr uint32_t kPort = 0xBF801800u;
// The longest one advance line may run: a mistyped count must not keep the
// tool running for ever.
constexpr uint64_t kMaxAdvance = 60ull * PSX_CPU_HZ;
// A script is typed by hand or made by a test; anything larger is a mistake.
constexpr uint64_t kMaxScriptBytes = 1u << 20;

int usage() {
    std::fprintf(stderr, "usage: psxtool cdrom [--disc FILE] [--speed N] [--instant-rate N] SCRIPT\n");
    return 2;
}

// Latches and raises seen in the controller's trace ring, with the cycle at
// which the tool saw them (the tool steps to every event the controller
// schedules, so that is the cycle they happened).
struct Watch {
    uint64_t seen = 0;
    uint64_t latch_cycle = 0;
    uint8_t latch_type = 0;
    bool raised = false;
    uint8_t raised_type = 0;
    uint64_t raise_cycle = 0;
    uint64_t raise_latch_cycle = 0;

    void scan() {
        const CDROMTraceEntry* ring = nullptr;
        const uint64_t total = cdrom_debug_get_trace(&ring);
        if (total - seen > CDROM_TRACE_RING) seen = total - CDROM_TRACE_RING;
        for (; seen < total; seen++) {
            const CDROMTraceEntry& e = ring[seen & (CDROM_TRACE_RING - 1)];
            if (e.kind == 'I') {
                latch_cycle = psx_get_cycle_count();
                latch_type = (uint8_t)e.val;
            } else if (e.kind == 'F' && !raised) {
                raised = true;
                raised_type = (uint8_t)e.val;
                raise_cycle = psx_get_cycle_count();
                raise_latch_cycle = latch_cycle;
            }
        }
    }
};

Watch s_watch;

void write_port(uint32_t port, uint8_t v) {
    psx_write_byte(kPort + port, v);
    s_watch.scan();
}

uint8_t read_port(uint32_t port) {
    const uint8_t v = psx_read_byte(kPort + port);
    s_watch.scan();
    return v;
}

// Runs n cycles, stepping to each event the controller asks service for.
// Returns early (true) when stop() says so.
template <class Stop>
bool run_cycles(uint64_t n, Stop stop) {
    uint64_t left = n;
    while (left) {
        uint32_t h = cdrom_cycles_to_irq(0xFFFFFFFFu);
        if (h == 0) h = 1;
        const uint32_t step = left < h ? (uint32_t)left : h;
        psx_advance_cycles(step);
        psx_devices_mmio_sync();
        left -= step;
        s_watch.scan();
        if (stop()) return true;
    }
    return false;
}

bool parse_hex_byte(const std::string& t, uint8_t& out) {
    if (t.empty() || t.size() > 2) return false;
    unsigned v = 0;
    for (char c : t) {
        const int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        v = v * 16 + (unsigned)d;
    }
    out = (uint8_t)v;
    return true;
}

}  // namespace

int cmd_cdrom(int argc, char** argv) {
    const char* disc = nullptr;
    const char* script = nullptr;
    bool have_speed = false, have_rate = false;
    int speed = 1, rate = 32;
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        uint32_t v = 0;
        if (a == "--disc" && i + 1 < argc) {
            disc = argv[++i];
        } else if (a == "--speed" && i + 1 < argc) {
            if (!psxtool_parse_u32(argv[++i], v) || v > 4096) {
                std::fprintf(stderr, "psxtool cdrom: bad speed divisor '%s' (0..4096, 0 = instant)\n", argv[i]);
                return 2;
            }
            speed = (int)v;
            have_speed = true;
        } else if (a == "--instant-rate" && i + 1 < argc) {
            if (!psxtool_parse_u32(argv[++i], v) || v < 1 || v > 4096) {
                std::fprintf(stderr, "psxtool cdrom: bad instant rate '%s' (1..4096)\n", argv[i]);
                return 2;
            }
            rate = (int)v;
            have_rate = true;
        } else if (!script && a.size() && a[0] != '-') {
            script = argv[i];
        } else {
            return usage();
        }
    }
    if (!script) return usage();
    std::string text, err;
    if (!psx::read_regular_text(script, kMaxScriptBytes, text, err)) {
        std::fprintf(stderr, "psxtool cdrom: %s\n", err.c_str());
        return 1;
    }
    std::istringstream in(text);

    static CPUState cpu;
    bare_metal_machine_init(&cpu);
    if (!psxtool_mount_disc("cdrom", disc)) return 1;
    if (have_speed) cdrom_set_speed(speed);
    if (have_rate) cdrom_set_instant_rate(rate);
    s_watch = Watch{};
    s_watch.scan();

    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        lineno++;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream ss(line);
        std::vector<std::string> w;
        for (std::string t; ss >> t;) w.push_back(t);
        if (w.empty()) continue;
        auto bad = [&](const char* why) {
            std::fprintf(stderr, "psxtool cdrom: %s:%d: %s\n", script, lineno, why);
            return 2;
        };
        if (w[0] == "cmd") {
            if (w.size() < 2 || w.size() > 18) return bad("cmd wants a command byte and at most 16 parameters");
            std::vector<uint8_t> bytes;
            for (size_t k = 1; k < w.size(); k++) {
                uint8_t b;
                if (!parse_hex_byte(w[k], b)) return bad("bytes are one or two hex digits");
                bytes.push_back(b);
            }
            write_port(0, 0);
            for (size_t k = 1; k < bytes.size(); k++) write_port(2, bytes[k]);
            write_port(1, bytes[0]);
        } else if (w[0] == "wait") {
            if (w.size() != 1) return bad("wait takes no argument");
            s_watch.raised = false;
            if (!run_cycles(10ull * PSX_CPU_HZ, [] { return s_watch.raised; })) {
                std::printf("timeout\n");
                return 1;
            }
            std::printf("INT%u latched=%" PRIu64 " raised=%" PRIu64, s_watch.raised_type, s_watch.raise_latch_cycle,
                        s_watch.raise_cycle);
            write_port(0, 0);
            while (read_port(0) & 0x20) std::printf(" %02X", read_port(1));
            std::printf("\n");
        } else if (w[0] == "ack") {
            if (w.size() != 1) return bad("ack takes no argument");
            write_port(0, 1);
            write_port(3, 0x1F);
            write_port(0, 0);
        } else if (w[0] == "advance" || w[0] == "data") {
            uint64_t n = 0;
            if (w.size() != 2 || !psxtool_parse_u64(w[1].c_str(), n)) return bad("wants one non-negative count");
            if (w[0] == "advance") {
                if (n > kMaxAdvance) return bad("advance runs at most 60 guest seconds (2032128000 cycles)");
                run_cycles(n, [] { return false; });
            } else {
                if (n > (1u << 24)) return bad("data reads at most 16 MiB");
                write_port(0, 0);
                write_port(3, 0x80);
                uint32_t crc = 0xFFFFFFFFu;
                for (uint64_t k = 0; k < n; k++) {
                    const uint8_t b = read_port(2);
                    crc = crc32_update(crc, &b, 1);
                }
                std::printf("data %" PRIu64 " crc32=%08X\n", n, crc ^ 0xFFFFFFFFu);
            }
        } else {
            return bad("unknown line (cmd, wait, ack, advance, data)");
        }
    }
    return 0;
}
