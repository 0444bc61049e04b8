// Screen-colour tables: colorimetric conversion of the console's 15-bit
// colours as a chosen screen kind would show them, to sRGB or Display P3.
#include "brevian/gpu/screen_color.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Precomputes a 32768-entry table from 15-bit colour to 8-bit RGB, so a lookup is one array read.
// color_lut_create takes a panel model for the screen kind, chains matrices from panel RGB through
// XYZ to the target's RGB, then runs each entry through gamma, matrix, black floor and sRGB
// encoding, in that order. Without a panel model it fills the table by bit replication and sets
// passthrough. The caller owns the table.
const Xy kD65 = {0.3127, 0.329};

const Primaries kSrgb = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, kD65};
const Primaries kP3 = {{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, kD65};

// Vectors are columns, so the product applies b first, then a.
Mat3 mul(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

void mul_vec(const Mat3& a, const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = a.m[i][0] * v[0] + a.m[i][1] * v[1] + a.m[i][2] * v[2];
}

// Adjugate divided by the determinant, which must not be zero: primaries lying on one line in xy
// would have no inverse.
Mat3 inverse(const Mat3& a) {
    const double(*m)[3] = a.m;
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Mat3 r{};
    r.m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

void xy_to_xyz(const Xy& c, double out[3]) {
    // Scales the colour to Y = 1, so c.y must not be zero. kD65 gives about (0.9505, 1, 1.0891).
    out[0] = c.x / c.y;
    out[1] = 1.0;
    out[2] = (1.0 - c.x - c.y) / c.y;
}

// Linear RGB to CIE XYZ, with RGB (1, 1, 1) landing on the white at Y = 1.
Mat3 rgb_to_xyz(const Primaries& p) {
    double r[3], g[3], b[3], w[3];
    xy_to_xyz(p.red, r);
    xy_to_xyz(p.green, g);
    xy_to_xyz(p.blue, b);
    xy_to_xyz(p.white, w);
    Mat3 m{};
    for (int i = 0; i < 3; ++i) {
        m.m[i][0] = r[i];
        m.m[i][1] = g[i];
        m.m[i][2] = b[i];
    }
    double s[3];
    // Chromaticities fix only the direction of each column. Solving m * s = w finds how strong
    // each primary must be for the three to add up to the white.
    mul_vec(inverse(m), w, s);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.m[i][j] *= s[j];
    return m;
}

// Bradford adaptation from one white to another (von Kries scaling of the
// cone responses).
Mat3 bradford(const Xy& from, const Xy& to) {
    const Mat3 cone = {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
    double ws[3], wd[3], cs[3], cd[3];
    xy_to_xyz(from, ws);
    xy_to_xyz(to, wd);
    mul_vec(cone, ws, cs);
    mul_vec(cone, wd, cd);
    Mat3 scale{};
    for (int i = 0; i < 3; ++i) scale.m[i][i] = cd[i] / cs[i];
    return mul(inverse(cone), mul(scale, cone));
}

double srgb_encode(double v) {
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

uint8_t to_byte(double v) {
    if (v < 0) v = 0;
    if (v > 1) v = 1;
    return uint8_t(v * 255.0 + 0.5);
}

// Copies the top three bits into the low ones so both range ends are exact: 0 gives 0, 16 gives
// 132, 31 gives 255.
inline uint8_t rep5(int c) { return uint8_t((c << 3) | (c >> 2)); }

}  // namespace

extern "C" {

bool screen_kind_from_name(const char* name, ScreenKind* out) {
    if (!name || !out) return false;
    // The order must follow the ScreenKind values, because the index is cast to the enum.
    static const char* const names[] = {"raw", "crt", "composite", "trinitron"};
    for (int i = 0; i < 4; ++i) {
        if (!std::strcmp(name, names[i])) {
            *out = ScreenKind(i);
            return true;
        }
    }
    return false;
}

const char* screen_kind_name(ScreenKind kind) {
    switch (kind) {
        case SCREEN_CRT: return "crt";
        case SCREEN_COMPOSITE: return "composite";
        case SCREEN_TRINITRON: return "trinitron";
        default: return "raw";
    }
}

bool screen_panel_model(ScreenKind kind, double darken, PanelModel* out) {
    if (!out) return false;
    const Primaries console = {{0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}, kD65};
    switch (kind) {
        case SCREEN_CRT: {
            const double d = darken < 0 ? 0.0 : darken;
            *out = PanelModel{console, 2.4 + 0.4 * (d < 1 ? d : 1), 0.92, 0.004};
            return true;
        }
        case SCREEN_COMPOSITE: {
            // A negative darken means 0.25 here, giving gamma 2.4 + 0.4 * 0.25 = 2.5; values of 1
            // or more stop at 2.8.
            const double d = darken < 0 ? 0.25 : darken;
            *out = PanelModel{console, 2.4 + 0.4 * (d < 1 ? d : 1), 0.90, 0.012};
            return true;
        }
        case SCREEN_TRINITRON:
            *out = PanelModel{{{0.625, 0.340}, {0.280, 0.595}, {0.155, 0.070}, kD65}, 2.35, 0.95, 0.002};
            return true;
        default: return false;
    }
}

ColorLut* color_lut_create(const ColorSettings* settings) {
    ColorLut* lut = static_cast<ColorLut*>(std::calloc(1, sizeof(ColorLut)));
    if (!lut) return nullptr;
    PanelModel pm;
    if (!settings || !screen_panel_model(settings->screen, settings->darken, &pm)) {
        for (int i = 0; i < 32768; ++i) {
            lut->table[i][0] = rep5(i & 31);
            lut->table[i][1] = rep5((i >> 5) & 31);
            lut->table[i][2] = rep5((i >> 10) & 31);
        }
        lut->passthrough = true;
        return lut;
    }
    const Primaries& target = settings->target == DISPLAY_P3 ? kP3 : kSrgb;
    Mat3 m = rgb_to_xyz(pm.primaries);
    if (pm.primaries.white.x != kD65.x || pm.primaries.white.y != kD65.y)
        m = mul(bradford(pm.primaries.white, target.white), m);
    // Both ends put their white at D65, so equal panel channels stay equal and greys remain
    // neutral.
    m = mul(inverse(rgb_to_xyz(target)), m);
    // Only 32 linear levels exist per channel.
    double level[32];
    for (int c = 0; c < 32; ++c) {
        const double v = std::pow(double(c) / 31.0, pm.gamma) * pm.luminance;
        level[c] = v < 1 ? v : 1;
    }
    for (int i = 0; i < 32768; ++i) {
        // Red sits in the low five bits of the index, blue in the top five.
        const double lin[3] = {level[i & 31], level[(i >> 5) & 31], level[(i >> 10) & 31]};
        double out[3];
        mul_vec(m, lin, out);
        for (int ch = 0; ch < 3; ++ch) {
            // Colours outside the target's gamut come out below 0 or above 1, so each channel is
            // clipped before the floor is added.
            double v = out[ch] < 0 ? 0 : (out[ch] > 1 ? 1 : out[ch]);
            // Lifts black in linear light while keeping 1 at 1. For the CRT kind, black becomes
            // 0.004 and encodes to 13; white becomes 0.92032 and encodes to 246.
            v = v * (1.0 - pm.black_floor) + pm.black_floor;
            lut->table[i][ch] = to_byte(srgb_encode(v));
        }
    }
    return lut;
}

void color_lut_destroy(ColorLut* lut) { std::free(lut); }

bool color_lut_is_passthrough(const ColorLut* lut) { return lut && lut->passthrough; }

void color_lut_map555(const ColorLut* lut, uint16_t bgr555, uint8_t* r, uint8_t* g, uint8_t* b) {
    // A null table leaves the outputs untouched, and a caller may pass null for a channel it does
    // not need.
    if (!lut) return;
    const uint8_t* e = lut->table[bgr555 & 0x7FFF];
    if (r) *r = e[0];
    if (g) *g = e[1];
    if (b) *b = e[2];
}

}  // extern "C"
