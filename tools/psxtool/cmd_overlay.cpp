// psxtool osd-image | savestate-menu | thumb: the host's overlay images and
// save-state thumbnails as PNG files, for a look or a test; psxtool overlay:
// the native overlay library cache (below).
//   osd-image --text TEXT | --volume V --png OUT
//   savestate-menu --states DIR --entry-pc ADDR [--slot N] [--token T] --png OUT
//   thumb FILE --png OUT
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/core/psx_memory.h"
#include "brevian/overlay/overlay_diag.h"
#include "brevian/overlay/overlay_cache.h"
#include "brevian/overlay/overlay_loader.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/osd/psx_osd.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/savestate/psx_savestate.h"
#include "psxtool.h"
#include "stb_image_write.h"
#include "brevian/host/psx_host.h"

namespace {

// Receives encoded bytes from stb_image_write. ctx is the vector that write_png passes along, and
// each call adds its bytes at the end, so output handed over in pieces still joins up in order.
void append(void* ctx, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(ctx);
    const auto* p = static_cast<const unsigned char*>(data);
    out->insert(out->end(), p, p + size);
}

// Expects w * h pixels with no padding between rows, one 32-bit word each. Returns the command's
// exit code, 0 or 1, which callers pass straight on; tool only prefixes the error messages.
int write_png(const char* tool, const char* path, const uint32_t* argb, int w, int h) {
    // The cast comes first so the whole product is computed in size_t rather than int.
    std::vector<unsigned char> rgb((size_t)w * h * 3);
    for (size_t i = 0; i < (size_t)w * h; i++) {
        // Red sits in bits 16 to 23, green in 8 to 15, blue in 0 to 7. The top byte is dropped, so
        // 0x80FF4020 is stored as FF 40 20 and the PNG has no transparency.
        rgb[3 * i] = (unsigned char)(argb[i] >> 16);
        rgb[3 * i + 1] = (unsigned char)(argb[i] >> 8);
        rgb[3 * i + 2] = (unsigned char)argb[i];
    }
    // The picture is encoded in memory before the path is touched, so a failed encoding leaves an
    // existing file as it was.
    std::vector<unsigned char> png;
    if (!stbi_write_png_to_func(append, &png, w, h, 3, rgb.data(), w * 3)) {
        std::fprintf(stderr, "%s: %s: PNG encoding failed\n", tool, path);
        return 1;
    }
    if (!psx_atomic_write_file(path, png.data(), png.size())) {
        std::fprintf(stderr, "%s: %s: cannot write: %s\n", tool, path, std::strerror(errno));
        return 1;
    }
    std::printf("%dx%d %s\n", w, h, path);
    return 0;
}

}  // namespace

int cmd_osd_image(int argc, char** argv) {
    const char* text = nullptr;
    const char* png = nullptr;
    const char* volume = nullptr;
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        // An option given last, without its value, fails the i + 1 test and ends up reported as an
        // unknown argument.
        if (a == "--text" && i + 1 < argc) text = argv[++i];
        else if (a == "--volume" && i + 1 < argc) volume = argv[++i];
        else if (a == "--png" && i + 1 < argc) png = argv[++i];
        else {
            std::fprintf(stderr, "psxtool osd-image: unknown argument '%s'\n", argv[i]);
            return 2;
        }
    }
    // The two negations are equal when both text and volume are missing or both are given, so
    // exactly one of them must be present.
    if (!png || (!text == !volume)) {
        std::fprintf(stderr, "usage: psxtool osd-image --text TEXT | --volume V --png OUT\n");
        return 2;
    }
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (text) {
        host_osd_push(text, 60000);
        if (!host_osd_image(&px, &w, &h)) {
            std::fprintf(stderr, "psxtool osd-image: nothing to show for an empty text\n");
            return 1;
        }
    } else {
        uint32_t v = 0;
        // v is unsigned, so the upper bound is the only range check needed: 100 passes, 101 is
        // refused.
        if (!psxtool_parse_u32(volume, v) || v > 100) {
            std::fprintf(stderr, "psxtool osd-image: bad volume '%s' (0..100)\n", volume);
            return 2;
        }
        host_osd_show_volume((int)v, 60000);
        host_osd_volume_image(&px, &w, &h);
    }
    return write_png("psxtool osd-image", png, px, w, h);
}

int cmd_savestate_menu(int argc, char** argv) {
    const char* states = nullptr;
    const char* png = nullptr;
    const char* token = "openbios";
    uint32_t entry = 0, slot = 0;
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--states" && i + 1 < argc) states = argv[++i];
        else if (a == "--png" && i + 1 < argc) png = argv[++i];
        else if (a == "--token" && i + 1 < argc) token = argv[++i];
        else if (a == "--entry-pc" && i + 1 < argc) {
            // Zero is refused because entry == 0 also means "not given" in the check after the
            // loop.
            if (!psxtool_parse_u32(argv[++i], entry) || !entry) {
                std::fprintf(stderr, "psxtool savestate-menu: bad entry pc '%s'\n", argv[i]);
                return 2;
            }
        } else if (a == "--slot" && i + 1 < argc) {
            if (!psxtool_parse_u32(argv[++i], slot) || slot > 11) {
                std::fprintf(stderr, "psxtool savestate-menu: bad slot '%s' (0..11)\n", argv[i]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "psxtool savestate-menu: unknown argument '%s'\n", argv[i]);
            return 2;
        }
    }
    if (!states || !png || !entry) {
        std::fprintf(stderr, "usage: psxtool savestate-menu --states DIR --entry-pc ADDR [--slot N] --png OUT\n");
        return 2;
    }
    savestate_configure(states, 0, entry, token, 0);
    // An empty directory name after a non-empty --states means the configuration did not take, and
    // the command ends with 1 without a message of its own. An empty --states argument passes this
    // test.
    if (!savestate_dir()[0] && states[0]) return 1;
    // The slot must be set before the image is requested; without --slot it is 0.
    psx_savestate_menu_set_state(1, (int)slot);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    psx_savestate_menu_overlay_image(&px, &w, &h);
    return write_png("psxtool savestate-menu", png, px, w, h);
}

int cmd_thumb(int argc, char** argv) {
    const char* file = nullptr;
    const char* png = nullptr;
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--png" && i + 1 < argc) png = argv[++i];
        else if (!file && a[0] != '-') file = argv[i];
        else {
            std::fprintf(stderr, "psxtool thumb: unknown argument '%s'\n", argv[i]);
            return 2;
        }
    }
    if (!file || !png) {
        std::fprintf(stderr, "usage: psxtool thumb FILE --png OUT\n");
        return 2;
    }
    std::vector<uint8_t> b;
    std::string err;
    if (!psx::read_regular_file(file, SAVESTATE_THUMB_BYTES, b, err)) {
        std::fprintf(stderr, "psxtool thumb: %s\n", err.c_str());
        return 1;
    }
    // Reads a little-endian 32-bit word: 80 00 00 00 gives 128. The top byte is cast before its
    // shift because a value of 128 or more would not fit a signed int. There is no bounds check,
    // so b's size must be verified first.
    auto le = [&](size_t o) { return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | (uint32_t)b[o + 3] << 24; };
    // The size test has to stay first: the short-circuit keeps memcmp and le from reading past the
    // end of a short file.
    if (b.size() != SAVESTATE_THUMB_BYTES || std::memcmp(b.data(), "PSTH", 4) || le(4) != 128 || le(8) != 96) {
        std::fprintf(stderr, "psxtool thumb: %s: not a 128 x 96 PSTH thumbnail (%zu bytes)\n", file, b.size());
        return 1;
    }
    std::vector<uint32_t> px(128 * 96);
    // Pixels follow the 12-byte header, four bytes each. The last one, i = 12287, starts at 12 +
    // 49152 - 4 = 49160, so SAVESTATE_THUMB_BYTES must be at least 49164.
    for (size_t i = 0; i < px.size(); i++) px[i] = le(12 + 4 * i);
    return write_png("psxtool thumb", png, px.data(), 128, 96);
}

// psxtool overlay scan ROOT GAME_ID HASH | manifest FILE | load LIB: the
// native overlay cache as the loader sees it.
//   scan      the cache index after the start-up scan (one line per library),
//             then the loader's last message
//   manifest  a ".ranges" manifest as parsed, or why it is rejected
//   load      one library loaded as the loader does (its folder taken as the
//             cache root); the candidates registered and the last message
int cmd_overlay(int argc, char** argv) {
    // Returns 2 so that a caller can print the usage and set the exit code in one statement.
    auto usage = [] {
        std::fprintf(stderr, "usage: psxtool overlay scan ROOT GAME_ID HASH | manifest FILE | load LIB\n");
        return 2;
    };
    if (argc < 2) return usage();
    const std::string sub = argv[0];
    if (sub == "scan" && argc == 4) {
        uint32_t hash = 0;
        if (!psxtool_parse_u32(argv[3], hash)) {
            std::fprintf(stderr, "psxtool overlay: bad hash '%s'\n", argv[3]);
            return 2;
        }
        // Guest memory is set up without an image before the loader starts; the load branch keeps
        // the same order.
        memory_init_with_image(nullptr, 0);
        overlay_loader_init(argv[1], argv[2], hash);
        overlay_loader_print_inventory(stdout);
        std::printf("last_msg: %s\n", overlay_loader_last_msg());
        return 0;
    }
    if (sub == "manifest" && argc == 2) {
        OverlayManifest m;
        std::string why;
        if (!overlay_manifest_parse_file_why(argv[1], &m, &why)) {
            // A rejection is a result of this command, so it goes to stdout, with exit code 1.
            std::printf("rejected: %s: %s\n", argv[1], why.c_str());
            return 1;
        }
        std::printf("functions=%d provenance=%d digest=%s", m.n, m.provenance, m.has_digest ? "yes" : "no");
        // The field appears only when the manifest has a pair id, so readers of this line must not
        // count on it.
        if (m.has_pair_id) std::printf(" pair_id=0x%016llx", (unsigned long long)m.pair_id);
        std::printf("\n");
        for (int i = 0; i < m.n; i++) {
            const ManFn& f = m.fns[i];
            std::printf("F 0x%08X crc=0x%08X", f.entry, f.crc);
            // Ranges print as start+length, both in hex: 0x80010000+0x40 covers 0x80010000 to
            // 0x8001003F.
            for (int r = 0; r < f.n; r++) std::printf(" R 0x%08X+0x%X", f.lo[r], f.len[r]);
            std::printf("\n");
        }
        // Must come after the loop, which still reads the entries through m.fns.
        overlay_manifest_free(&m);
        return 0;
    }
    if (sub == "load" && argc == 2) {
        std::string dir = argv[1];
        const size_t slash = dir.rfind('/');
        // "cache/a.so" gives "cache", a bare "a.so" gives ".", and "/a.so" gives "/", where
        // cutting at the slash would leave an empty name.
        dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
        memory_init_with_image(nullptr, 0);
        overlay_loader_init(dir.c_str(), "", 0);
        const int r = overlay_loader_load_library(argv[1]);
        std::printf("result: %d\nlast_msg: %s\n", r, overlay_loader_last_msg());
        // A result of 0 counts as failure too, just like a negative one.
        return r > 0 ? 0 : 1;
    }
    // Also reached by a known subcommand with the wrong number of operands, such as scan with only
    // ROOT.
    return usage();
}
