// psxtool options DECL --state FILE [--poke ADDR=B,B,...] [--store ADDR=VAL]
// [--save] [--json]: arms the game options declared in DECL the way the host
// does, writes guest RAM, prints what the store hook answers, saves the state
// file and prints the diagnostics object, in that order.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "bare_metal.h"
#include "config_loader.h"
#include "brevian/core/cpu_state.h"
#include "brevian/options/game_options.h"
#include "psxtool.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: psxtool options DECL --state FILE [--poke ADDR=B,B,...] [--store ADDR=VAL] [--save] [--json]\n");
    return 2;
}

// ADDR=B,B,...: the address and bytes.
bool parse_poke(const char* text, uint32_t& addr, std::vector<uint8_t>& bytes) {
    const char* eq = std::strchr(text, '=');
    if (!eq) return false;
    if (!psxtool_parse_u32(std::string(text, eq).c_str(), addr)) return false;
    std::string rest = eq + 1;
    size_t start = 0;
    while (true) {
        const size_t comma = rest.find(',', start);
        uint32_t b;
        if (!psxtool_parse_u32(rest.substr(start, comma - start).c_str(), b) || b > 0xFF) return false;
        bytes.push_back(static_cast<uint8_t>(b));
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// ADDR=VAL, VAL a signed 32-bit number.
bool parse_store(const char* text, uint32_t& addr, int& val) {
    const char* eq = std::strchr(text, '=');
    if (!eq || !psxtool_parse_u32(std::string(text, eq).c_str(), addr)) return false;
    const char* v = eq + 1;
    const bool negative = *v == '-';
    uint32_t mag;
    if (!psxtool_parse_u32(negative ? v + 1 : v, mag)) return false;
    const int64_t value = negative ? -static_cast<int64_t>(mag) : static_cast<int64_t>(mag);
    if (value < INT_MIN || value > INT_MAX) return false;
    val = static_cast<int>(value);
    return true;
}

struct Poke {
    uint32_t addr;
    std::vector<uint8_t> bytes;
};

}  // namespace

int cmd_options(int argc, char** argv) {
    if (argc < 1) return usage();
    const char* decl = argv[0];
    const char* state = nullptr;
    std::vector<Poke> pokes;
    bool has_store = false, save = false, json = false;
    uint32_t store_addr = 0;
    int store_val = 0;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--state" && i + 1 < argc) {
            state = argv[++i];
        } else if (a == "--poke" && i + 1 < argc) {
            Poke p;
            if (!parse_poke(argv[++i], p.addr, p.bytes)) {
                std::fprintf(stderr, "psxtool: --poke '%s': expected ADDR=B,B,... (bytes 0..255)\n", argv[i]);
                return 2;
            }
            pokes.push_back(std::move(p));
        } else if (a == "--store" && i + 1 < argc) {
            if (!parse_store(argv[++i], store_addr, store_val)) {
                std::fprintf(stderr, "psxtool: --store '%s': expected ADDR=VAL\n", argv[i]);
                return 2;
            }
            has_store = true;
        } else if (a == "--save") {
            save = true;
        } else if (a == "--json") {
            json = true;
        } else {
            return usage();
        }
    }
    if (!state) return usage();

    BrevianV4::GameOptions decls;
    try {
        decls = BrevianV4::load_game_options(decl);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "psxtool: %s: %s\n", decl, e.what());
        return 1;
    }

    CPUState cpu;
    bare_metal_machine_init(&cpu);

    // The host's arrays: a range cut to 32 bits, or no bounds.
    std::vector<uint32_t> addrs;
    std::vector<uint8_t> sizes;
    std::vector<const char*> names;
    std::vector<int32_t> vmins, vmaxs;
    for (const BrevianV4::GameOption& o : decls.options) {
        addrs.push_back(o.addr);
        sizes.push_back(static_cast<uint8_t>(o.size));
        names.push_back(o.name.c_str());
        vmins.push_back(o.has_range ? static_cast<int32_t>(o.vmin) : INT32_MIN);
        vmaxs.push_back(o.has_range ? static_cast<int32_t>(o.vmax) : INT32_MAX);
    }
    game_options_configure(state, addrs.data(), sizes.data(), names.data(), vmins.data(), vmaxs.data(),
                           static_cast<int>(addrs.size()));

    for (const Poke& p : pokes)
        for (size_t k = 0; k < p.bytes.size(); k++) psx_write_byte(p.addr + static_cast<uint32_t>(k), p.bytes[k]);
    if (has_store) std::printf("store=%d\n", psx_game_option_store(store_addr, store_val));
    // The warning has named the file and the reason; the exit code says so too.
    const bool saved = !save || game_options_save_now();
    if (json) {
        // The object stops adding fields once the buffer is full: grow until it fits.
        std::string text(3072, '\0');
        int n;
        while ((n = game_options_debug_json(text.data(), static_cast<int>(text.size()))) >= static_cast<int>(text.size()))
            text.resize(text.size() * 2);
        std::printf("%.*s\n", n, text.c_str());
    }
    return saved ? 0 : 1;
}
