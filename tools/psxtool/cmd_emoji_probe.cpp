// psxtool emoji-probe TEXT [--px N] [--png OUT]
//
// Runs the launcher's emoji library over TEXT: the renderer in use and the
// flag source, then one line per emoji sequence found in the text with its
// code points, its length in bytes and the size of its bitmap at N pixels
// (32 by default; w=0 h=0 when nothing renders it). --png writes the first
// rendered bitmap as an RGBA PNG. The flag sheet is the launcher's own,
// assets/img/flags.png beside the executable, when there is one.
#include <stb_image_write.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brevian/launcher/recomp_emoji.h"
#include "brevian/platform/psx_platform.h"
#include "psxtool.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: psxtool emoji-probe TEXT [--px N] [--png OUT]\n");
    return 2;
}

// Code points of one sequence as "U+XXXX U+XXXX ...".
std::string code_points(const char* s, size_t len) {
    std::string out;
    size_t i = 0;
    while (i < len) {
        const unsigned char c = (unsigned char)s[i];
        uint32_t cp = c;
        size_t n = 1;
        if (c >= 0xF0 && i + 3 < len) {
            cp = ((uint32_t)(c & 0x07) << 18) | ((uint32_t)(s[i + 1] & 0x3F) << 12) |
                 ((uint32_t)(s[i + 2] & 0x3F) << 6) | (uint32_t)(s[i + 3] & 0x3F);
            n = 4;
        } else if (c >= 0xE0 && i + 2 < len) {
            cp = ((uint32_t)(c & 0x0F) << 12) | ((uint32_t)(s[i + 1] & 0x3F) << 6) | (uint32_t)(s[i + 2] & 0x3F);
            n = 3;
        } else if (c >= 0xC0 && i + 1 < len) {
            cp = ((uint32_t)(c & 0x1F) << 6) | (uint32_t)(s[i + 1] & 0x3F);
            n = 2;
        }
        char buf[16];
        std::snprintf(buf, sizeof buf, "%sU+%04X", out.empty() ? "" : " ", (unsigned)cp);
        out += buf;
        i += n;
    }
    return out;
}

struct PngSink {
    std::string bytes;
};
void png_sink(void* ctx, void* data, int size) {
    static_cast<PngSink*>(ctx)->bytes.append(static_cast<const char*>(data), (size_t)size);
}

}  // namespace

int cmd_emoji_probe(int argc, char** argv) {
    if (argc < 1) return usage();
    const char* text = argv[0];
    uint32_t px = 32;
    const char* png = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--px") && i + 1 < argc) {
            if (!psxtool_parse_u32(argv[++i], px) || px < 1 || px > 1024) {
                std::fprintf(stderr, "emoji-probe: --px takes 1..1024, not \"%s\"\n", argv[i]);
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--png") && i + 1 < argc) {
            png = argv[++i];
        } else {
            return usage();
        }
    }
    const std::string sheet = std::string(psx_exe_dir()) + "/assets/img/flags.png";
    const int have_sheet = recomp_emoji_flags_load(sheet.c_str());
    std::printf("backend=%s flags=%s\n", recomp_emoji_backend_name(), have_sheet ? "sheet" : "provider");

    const size_t len = std::strlen(text);
    size_t pos = 0, start = 0, n = 0;
    bool wrote = false;
    int rc = 0;
    while (recomp_emoji_scan(text, len, pos, &start, &n)) {
        RecompEmojiBitmap bm{};
        recomp_emoji_render(text + start, n, (int)px, &bm);
        std::printf("seq=%s bytes=%zu w=%d h=%d\n", code_points(text + start, n).c_str(), n, bm.w, bm.h);
        if (png && !wrote && bm.rgba) {
            wrote = true;
            PngSink sink;
            if (!stbi_write_png_to_func(png_sink, &sink, bm.w, bm.h, 4, bm.rgba, bm.w * 4) ||
                !psx_atomic_write_file(png, sink.bytes.data(), sink.bytes.size())) {
                std::fprintf(stderr, "emoji-probe: %s: cannot write the PNG (%s)\n", png,
                             errno ? std::strerror(errno) : "encoder failed");
                rc = 1;
            }
        }
        recomp_emoji_free(&bm);
        pos = start + n;
    }
    if (png && !wrote) {
        std::fprintf(stderr, "emoji-probe: no sequence rendered; %s not written\n", png);
        rc = 1;
    }
    return rc;
}
