// psxtool color-probe: the screen-colour tables and the CRT filter presets.
//
//   psxtool color-probe                        every screen kind and preset
//   psxtool color-probe --screen KIND [--darken D] [--p3] INDEX...
//   psxtool color-probe --crt PRESET
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "brevian/gpu_sw/psx_crt_filter.h"
#include "brevian/common/psx_printable.h"
#include "psxtool.h"
#include "brevian/gpu/screen_color.h"

namespace {

// Colours with five bits per channel: black, two levels of the lowest field (1 and 16), each field
// alone at its full 31, all three at 15 (0x3DEF), and white. They serve both the run without
// arguments and --screen without an index.
const uint16_t kSampleIndices[] = {0x0000, 0x0001, 0x0010, 0x001F, 0x03E0, 0x7C00, 0x3DEF, 0x7FFF};

// Base 0 lets strtoul take decimal, 0x hex and octal with a leading zero, so "010" is 8. An empty
// string, trailing characters or a value above 0xFFFF fail and leave *out untouched; bit 15 is
// accepted although a colour needs only 15 bits.
bool parse_index(const char* s, uint16_t* out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(s, &end, 0);
    if (!*s || *end || v > 0xFFFF) return false;
    *out = uint16_t(v);
    return true;
}

// Builds the table for cs, prints its parameters and the n mapped colours, then destroys it. The
// table belongs to this function, and failing to build it ends the whole tool with status 1, so
// callers have no error to handle.
void print_entries(const ColorSettings& cs, const uint16_t* idx, size_t n) {
    ColorLut* lut = color_lut_create(&cs);
    if (!lut) {
        std::fprintf(stderr, "psxtool: out of memory building the colour table\n");
        std::exit(1);
    }
    PanelModel pm;
    const char* target = cs.target == DISPLAY_P3 ? "p3" : "srgb";
    // Only a screen kind that has a panel model fills pm. For the others pm must not be read, and
    // the line reports whether the table is a passthrough instead.
    if (screen_panel_model(cs.screen, cs.darken, &pm))
        std::printf("screen=%s target=%s gamma=%.4g luminance=%.4g black_floor=%.4g\n", screen_kind_name(cs.screen),
                    target, pm.gamma, pm.luminance, pm.black_floor);
    else
        std::printf("screen=%s target=%s passthrough=%d\n", screen_kind_name(cs.screen), target,
                    color_lut_is_passthrough(lut) ? 1 : 0);
    for (size_t i = 0; i < n; ++i) {
        uint8_t r, g, b;
        color_lut_map555(lut, idx[i], &r, &g, &b);
        std::printf("  0x%04X -> %3u %3u %3u\n", idx[i], r, g, b);
    }
    color_lut_destroy(lut);
}

// Runs the preset on a white 640 x 480 frame (the one-pass path, no bloom)
// and reports what a scanline row keeps of a lit row.
void print_preset(uint32_t preset) {
    const CrtParams* p = psx_crt_filter_params(preset);
    std::printf("preset=%u name=%s mask_kind=%d composite=%d%% edge_soften=%d%% scan_dark=%d%% scan_bright=%d%% "
                "midtone_divisor=%d glow=%d,%d,%d bloom=%d,%d,%d\n",
                p->preset, p->name, p->mask_kind, p->composite_pct, p->edge_soften_pct, p->scan_dark_pct,
                p->scan_bright_pct, p->midtone_divisor, p->glow_r, p->glow_g, p->glow_b, p->bloom_cross,
                p->bloom_diag, p->bloom_luma);
    // Preset 0 gets its parameter line only; no test frame is run for it.
    if (preset == 0) return;
    // The filter takes its preset from shared state, not from an argument. The current one is
    // saved here and put back straight after the frame is filtered, so a probe leaves the setting
    // as it found it.
    const uint32_t before = psx_crt_filter_current_preset();
    psx_mod_set_crt_preset(preset);
    std::vector<uint32_t> frame(640 * 480, 0xFFFFFFFFu);
    psx_crt_filter_apply_scaled(frame.data(), 640 * 4, 640, 480, 1);
    psx_mod_set_crt_preset(before);
    // Column 0 has the same mask weight on rows 0 and 1 in both masks; green
    // is never lifted past 255 there.
    const uint32_t lit = frame[0], scan = frame[640];
    // The share is taken from green and rounded to the nearest percent by adding half the divisor:
    // 130 against 255 gives (13000 + 127) / 255 = 51. A lit value of 0 prints 0 instead of
    // dividing by it.
    const int lg = int((lit >> 8) & 0xFF), sg = int((scan >> 8) & 0xFF);
    std::printf("  white, column 0: lit row %u %u %u, scanline row %u %u %u (scanline keeps %d %%)\n",
                (lit >> 16) & 0xFF, (lit >> 8) & 0xFF, lit & 0xFF, (scan >> 16) & 0xFF, (scan >> 8) & 0xFF,
                scan & 0xFF, lg ? (sg * 100 + lg / 2) / lg : 0);
}

// The stream decides the exit status: help that was asked for goes to stdout and returns 0, a
// wrong command line goes to stderr and returns 2.
int usage(FILE* out = stderr) {
    std::fprintf(out,
                 "usage: psxtool color-probe\n"
                 "       psxtool color-probe --screen KIND [--darken D] [--p3] INDEX...\n"
                 "       psxtool color-probe --crt PRESET\n"
                 "KIND is raw, crt, composite or trinitron; PRESET is 0, 1 or 2\n");
    return out == stderr ? 2 : 0;
}

}  // namespace

int cmd_color_probe(int argc, char** argv) {
    if (argc == 0) {
        // Screen kind 0 is printed for the first display target only, kinds 1 to 3 for both, which
        // makes seven tables.
        for (int k = 0; k < 4; ++k)
            for (int t = 0; t < (k ? 2 : 1); ++t)
                print_entries(ColorSettings{ScreenKind(k), -1.0, DisplayTarget(t)}, kSampleIndices,
                              sizeof kSampleIndices / sizeof kSampleIndices[0]);
        for (uint32_t p = 0; p < 3; ++p) print_preset(p);
        return 0;
    }
    if (!std::strcmp(argv[0], "-h") || !std::strcmp(argv[0], "--help")) return usage(stdout);
    if (!std::strcmp(argv[0], "--crt")) {
        if (argc != 2) return usage();
        char* end = nullptr;
        // Base 10 here, unlike the colour indices: "0x1" stops at the x and is rejected.
        const unsigned long p = std::strtoul(argv[1], &end, 10);
        if (!*argv[1] || *end || p > 2) {
            std::fprintf(stderr, "psxtool: unknown CRT preset '%s' (0, 1 or 2)\n", argv[1]);
            return 2;
        }
        print_preset(uint32_t(p));
        return 0;
    }
    if (!std::strcmp(argv[0], "--screen")) {
        if (argc < 2) return usage();
        // The same -1.0 darken value as in the run without arguments, so leaving out --darken
        // gives the same table there and here.
        ColorSettings cs{SCREEN_RAW, -1.0, DISPLAY_SRGB};
        if (!screen_kind_from_name(argv[1], &cs.screen)) {
            std::fprintf(stderr, "psxtool: unknown screen kind '%s' (raw, crt, composite, trinitron)\n", argv[1]);
            return 2;
        }
        std::vector<uint16_t> idx;
        // Options and indices may come in any order. The table is built after the loop, so a --p3
        // at the end still applies to indices given before it, and the last --darken wins.
        for (int i = 2; i < argc; ++i) {
            if (!std::strcmp(argv[i], "--p3")) {
                cs.target = DISPLAY_P3;
            } else if (!std::strcmp(argv[i], "--darken")) {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "psxtool: --darken needs a value\n");
                    return 2;
                }
                char* end = nullptr;
                // The ++i consumes the value, so argv[i] in the check and the message below is the
                // value and no longer the option.
                cs.darken = std::strtod(argv[++i], &end);
                // nan and inf parse as numbers but mean no darkness at all.
                if (!*argv[i] || *end || !std::isfinite(cs.darken)) {
                    std::fprintf(stderr, "psxtool: --darken: '%s' is not a finite number\n",
                                 psx::printable(argv[i]).c_str());
                    return 2;
                }
            } else {
                // Whatever is not a known option is taken as an index, so a misspelt option is
                // reported as a bad colour index.
                uint16_t v;
                if (!parse_index(argv[i], &v)) {
                    std::fprintf(stderr, "psxtool: bad colour index '%s' (0..0xFFFF)\n", argv[i]);
                    return 2;
                }
                idx.push_back(v);
            }
        }
        if (idx.empty()) idx.assign(std::begin(kSampleIndices), std::end(kSampleIndices));
        print_entries(cs, idx.data(), idx.size());
        return 0;
    }
    return usage();
}
