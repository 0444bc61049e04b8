// psxtool sio [--pad0 BUTTONS] [--pad1 BUTTONS] [--card0 FILE] [--card1 FILE] SCRIPT
//
// Drives the controller port from a script, one command a line ('#' starts
// a comment):
//   ctrl HEX      write CTRL            tx HEX    write a byte to the data port
//   advance N     let N cycles pass     wait      run until no byte or acknowledge is in flight
//   stat          read STAT             rx        read the data port
//   exchange B..  send the bytes as the BIOS driver does (slot from CTRL bit 13)
// Every event is printed with its cycle; an IRQ7 is printed when it is
// raised and then acknowledged in I_STAT, as a driver would. An exchange
// prints "reply ..." and "acks ...". Pads given are connected with their
// button words (active low); cards are bound to their files (created
// formatted when missing) and flushed at the end.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "brevian/sio/memcard.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_file_read.h"
#include "psxtool.h"
#include "brevian/sio/sio.h"
#include "sio_driver.h"

int psxtool_port_option(int argc, char** argv, int& i, PsxtoolPorts& p) {
    const std::string a = argv[i];
    for (int s = 0; s < 2; s++) {
        if (a == "--pad" + std::to_string(s)) {
            uint32_t v = 0;
            if (i + 1 >= argc || !psxtool_parse_u32(argv[i + 1], v) || v > 0xFFFF) {
                std::fprintf(stderr, "psxtool: %s needs a 16-bit button word (active low, 0xFFFF = none held)\n",
                             a.c_str());
                return -1;
            }
            p.pad[s] = true;
            p.buttons[s] = (uint16_t)v;
            i++;
            return 1;
        }
        if (a == "--card" + std::to_string(s)) {
            if (i + 1 >= argc || !*argv[i + 1]) {
                std::fprintf(stderr, "psxtool: %s needs a card file\n", a.c_str());
                return -1;
            }
            p.card[s] = argv[++i];
            return 1;
        }
    }
    return 0;
}

void psxtool_ports_attach(const PsxtoolPorts& p) {
    sio_init();
    for (int s = 0; s < 2; s++) {
        if (!p.pad[s]) continue;
        sio_connect_pad(s);
        sio_set_pad_state_slot(s, p.buttons[s]);
    }
    MemcardSlotConfig cfg[2] = {{p.card[0].c_str(), !p.card[0].empty()}, {p.card[1].c_str(), !p.card[1].empty()}};
    memcard_init_slots(nullptr, cfg);
}

namespace {
// A script is typed by hand or made by a test; anything larger is a mistake.
constexpr uint64_t kMaxScriptBytes = 1u << 20;

int usage() {
    std::fprintf(stderr,
                 "usage: psxtool sio [--pad0 BUTTONS] [--pad1 BUTTONS] [--card0 FILE] [--card1 FILE] SCRIPT\n"
                 "script lines: ctrl HEX | tx HEX | advance N | wait | stat | rx | exchange B...\n");
    return 2;
}

bool parse_hex(const std::string& t, uint32_t max, uint32_t& out) {
    if (t.empty() || t.size() > 10) return false;
    std::string s = t;
    if (s.size() > 2 && (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0)) s = s.substr(2);
    char* end = nullptr;
    const unsigned long v = std::strtoul(s.c_str(), &end, 16);
    if (s.empty() || *end || v > max) return false;
    out = (uint32_t)v;
    return true;
}

// Advances, printing each IRQ7 at the cycle it is raised.
void run(uint64_t cycles) {
    while (cycles) {
        uint64_t step = sio_cycles_to_irq(0xFFu);
        if (step > cycles) step = cycles;
        sio_driver_advance(step);
        cycles -= step;
        if (g_i_stat & 0x80u) {
            std::printf("cycle=%" PRIu64 " irq7\n", psx_cycle_count);
            g_i_stat &= ~0x80u;
        }
    }
}
}  // namespace

int cmd_sio(int argc, char** argv) {
    PsxtoolPorts ports;
    const char* script = nullptr;
    for (int i = 0; i < argc; i++) {
        const int r = psxtool_port_option(argc, argv, i, ports);
        if (r < 0) return 2;
        if (r > 0) continue;
        if (script || argv[i][0] == '-') return usage();
        script = argv[i];
    }
    if (!script) return usage();
    std::string text, err;
    if (!psx::read_regular_text(script, kMaxScriptBytes, text, err)) {
        std::fprintf(stderr, "psxtool sio: %s\n", err.c_str());
        return 1;
    }
    std::istringstream in(text);
    memory_init_with_image(nullptr, 0);
    g_i_stat = 0;
    g_i_mask = 0x80;
    psx_cycle_count = 0;
    psxtool_ports_attach(ports);

    std::string line;
    int lineno = 0, rc = 0;
    while (std::getline(in, line)) {
        lineno++;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream ls(line);
        std::string cmd;
        if (!(ls >> cmd)) continue;
        std::vector<std::string> args;
        for (std::string a; ls >> a;) args.push_back(a);
        uint32_t v = 0;
        auto bad = [&](const char* why) {
            std::fprintf(stderr, "psxtool sio: %s:%d: %s\n", script, lineno, why);
            rc = 1;
        };
        if (cmd == "ctrl" && args.size() == 1 && parse_hex(args[0], 0xFFFF, v)) {
            sio_write(SIO_CTRL, v);
            std::printf("cycle=%" PRIu64 " ctrl=0x%04X\n", psx_cycle_count, v);
        } else if (cmd == "tx" && args.size() == 1 && parse_hex(args[0], 0xFF, v)) {
            sio_write(SIO_DATA, v);
            std::printf("cycle=%" PRIu64 " tx=0x%02X\n", psx_cycle_count, v);
        } else if (cmd == "advance" && args.size() == 1 && psxtool_parse_u32(args[0].c_str(), v)) {
            run(v);
        } else if (cmd == "wait" && args.empty()) {
            for (int guard = 0; g_sio_timing_active && guard < 100000; guard++) run(1);
            std::printf("cycle=%" PRIu64 " idle\n", psx_cycle_count);
        } else if (cmd == "stat" && args.empty()) {
            std::printf("cycle=%" PRIu64 " stat=0x%04X\n", psx_cycle_count, sio_read(SIO_STAT));
        } else if (cmd == "rx" && args.empty()) {
            std::printf("cycle=%" PRIu64 " rx=0x%02X\n", psx_cycle_count, sio_read(SIO_DATA));
        } else if (cmd == "exchange" && !args.empty()) {
            std::vector<uint8_t> bytes;
            for (const std::string& a : args) {
                if (!parse_hex(a, 0xFF, v)) break;
                bytes.push_back((uint8_t)v);
            }
            if (bytes.size() != args.size()) {
                bad("exchange takes hexadecimal bytes");
                break;
            }
            const SioExchange r = sio_driver_exchange(bytes, (sio_peek_ctrl() & 0x2000) ? 1 : 0);
            std::printf("reply");
            for (uint8_t b : r.reply) std::printf(" %02X", b);
            std::printf("\nacks");
            for (int a : r.ack) std::printf(" %d", a);
            std::printf("\n");
        } else {
            bad("unknown or malformed line");
            break;
        }
    }
    memcard_flush_all();
    return rc;
}
