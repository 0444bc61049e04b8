// The CPU CRT filter and its presets.
#include "brevian/gpu_sw/psx_crt_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Puts a CRT look onto a finished 32-bit frame in place, driven by one of three constant parameter
// records. The current preset selects the record; a filtering call takes its lift table, built on
// first use, grows the scratch memory and picks a path by frame size. Smaller frames get two
// passes over whole-frame copies, with neighbours on four sides and a bloom; larger ones go row by
// row with left and right neighbours only. Preset, tables and buffers are shared globals without
// locks. Staging may double a small frame before it enters the same path.
const CrtParams k_off = {0, "off", 0, 0, 0, 0, 0, 1024, 0, 0, 0, 0, 0, 0};
const CrtParams k_jvc = {1, "jvc-inspired", 1, 20, 22, 9, 18, 640, 6, 6, 6, 20, 6, 2};
const CrtParams k_trinitron = {2, "trinitron-inspired", 2, 14, 12, 14, 26, 720, 7, 5, 3, 14, 4, 1};

// 1 keeps the pixel, 0 dims it to 202/256; indexed [y % 6][x % 6].
const uint8_t k_slot_mask[6][6] = {
    {1, 1, 0, 1, 1, 0}, {1, 1, 0, 1, 1, 0}, {1, 1, 0, 0, 0, 0},
    {1, 1, 0, 1, 1, 0}, {1, 1, 0, 1, 1, 0}, {0, 0, 0, 1, 1, 0},
};

uint32_t g_preset = 0;
uint8_t g_lift_lut[3][256];
uint8_t g_lift_ready[3];
uint32_t* g_source_scratch = nullptr;
uint32_t* g_blur_scratch = nullptr;
// Pixels that both whole-frame buffers can hold; it only grows, so later frames of the same size
// or smaller reuse the memory.
size_t g_scratch_pixels = 0;
uint32_t* g_row_scratch = nullptr;
size_t g_row_scratch_pixels = 0;

// Unknown presets fall back to the off record, so the reference is valid for every argument.
const CrtParams& params_of(uint32_t preset) {
    switch (preset) {
        case 1: return k_jvc;
        case 2: return k_trinitron;
        default: return k_off;
    }
}

// The weights sum to 256, so a grey of value v has luma v and the result stays within 0..255 for
// byte channels.
inline int luma(int r, int g, int b) { return (54 * r + 183 * g + 19 * b) >> 8; }
inline int R(uint32_t p) { return int((p >> 16) & 0xFF); }
inline int G(uint32_t p) { return int((p >> 8) & 0xFF); }
inline int B(uint32_t p) { return int(p & 0xFF); }
inline int L(uint32_t p) { return luma(R(p), G(p), B(p)); }
inline int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The index is not checked here: the preset must be below 3. One build per preset is enough
// because the records are constant.
const uint8_t* lift_table(const CrtParams& p) {
    const uint32_t i = p.preset;
    if (!g_lift_ready[i]) {
        uint8_t* t = g_lift_lut[i];
        t[0] = 0;
        t[255] = 255;
        // The lift is largest in the midtones and fades towards both ends. With divisor 640, 128
        // becomes 128 + 128 * 127 / 640 = 153.
        for (int v = 1; v < 255; ++v) t[v] = uint8_t(clamp255(v + v * (255 - v) / p.midtone_divisor));
        g_lift_ready[i] = 1;
    }
    return g_lift_lut[i];
}

bool grow_scratch(size_t pixels) {
    if (pixels <= g_scratch_pixels) return true;
    uint32_t* a = static_cast<uint32_t*>(std::realloc(g_source_scratch, pixels * 4));
    if (!a) return false;
    g_source_scratch = a;
    uint32_t* b = static_cast<uint32_t*>(std::realloc(g_blur_scratch, pixels * 4));
    if (!b) return false;
    g_blur_scratch = b;
    // Recorded only after both reallocations succeed. If the second fails, the first buffer is
    // merely larger than the old count says, and both remain usable at that count.
    g_scratch_pixels = pixels;
    return true;
}

bool grow_row(size_t pixels) {
    if (pixels <= g_row_scratch_pixels) return true;
    uint32_t* a = static_cast<uint32_t*>(std::realloc(g_row_scratch, pixels * 4));
    if (!a) return false;
    g_row_scratch = a;
    g_row_scratch_pixels = pixels;
    return true;
}

// The pitch is in bytes and may exceed the row's pixels, hence the step through a byte pointer.
inline uint32_t* row_at(uint32_t* pixels, int pitch, int y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + size_t(y) * size_t(pitch));
}

// Scale 1 needs its own case, since y % 1 never reaches 1; there the odd rows are dark. Otherwise
// the lower part of each source row is: row 2 of 3, or rows 2 and 3 of 4.
inline bool scan_row(int y, int s) { return s == 1 ? (y & 1) != 0 : (y % s) >= (s + 1) / 2; }

// Percentage of brightness a scanline pixel keeps; brighter pixels lose more. With 9 and 18
// percent, black keeps 91 and white 100 - 9 - 9 = 82.
inline int keep_for(const CrtParams& p, int r, int g, int b) {
    return 100 - p.scan_dark_pct - (luma(r, g, b) * (p.scan_bright_pct - p.scan_dark_pct) + 127) / 255;
}

// Soft-edge blend weight for position j inside a source pixel of s outputs.
inline int soft_weight(int j, int s, int e) {
    if (j == 0 || j == s - 1) return e;
    // With e = 22 and s = 5 the weights across a source pixel are 22, 7, 0, 7, 22.
    if (e >= 3 && (j == 1 || j == s - 2)) return e / 3;
    return 0;
}

inline void soft_blend(int* ch, int w, uint32_t nb) {
    ch[0] = (ch[0] * (100 - w) + w * R(nb) + 50) / 100;
    ch[1] = (ch[1] * (100 - w) + w * G(nb) + 50) / 100;
    ch[2] = (ch[2] * (100 - w) + w * B(nb) + 50) / 100;
}

inline void apply_mask(const CrtParams& p, int x, int y, int* ch) {
    if (p.mask_kind == 2) {
        for (int k = 0; k < 3; ++k) {
            // Each column favours one channel, red first. The boost can pass 255 (255 * 276 >> 8
            // is 274), so this branch needs the upper clamp that the slot mask does without.
            const int m = (x % 3) == k ? 276 : 222;
            const int v = ch[k] * m + 128;
            ch[k] = v < 0 ? 0 : std::min(v >> 8, 255);
        }
    } else if (p.mask_kind == 1) {
        const int m = k_slot_mask[y % 6][x % 6] ? 256 : 202;
        for (int k = 0; k < 3; ++k) {
            const int v = ch[k] * m + 128;
            ch[k] = v < 0 ? 0 : (v >> 8);
        }
    }
}

// Composite, glow and lift of one pixel: ch[] gets the lifted channels.
inline void composite(const CrtParams& p, const uint8_t* lift, uint32_t P, uint32_t Lp,
                      uint32_t Rp, int glow_r, int glow_g, int glow_b, int* ch) {
    const int c = p.composite_pct, half = c / 2;
    // Red and blue mix in c percent of the side neighbours, green only half that. At c = 20, white
    // between black pixels gives 204 in red and 230 in green before glow. The sum is limited to
    // 0..255 below because it indexes the lift table.
    const int red = std::max(0, ((100 - c) * R(P) + c * (R(Lp) + R(Rp)) / 2 + 50) / 100 + glow_r);
    const int green = std::max(0, ((100 - half) * G(P) + half * (G(Lp) + G(Rp)) / 2 + 50) / 100 + glow_g);
    const int blue = std::max(0, ((100 - c) * B(P) + c * (B(Lp) + B(Rp)) / 2 + 50) / 100 + glow_b);
    ch[0] = lift[std::min(red, 255)];
    ch[1] = lift[std::min(green, 255)];
    ch[2] = lift[std::min(blue, 255)];
}

inline uint32_t pack(uint32_t top, const int* ch) {
    // The top byte comes from the source pixel, never from the filter.
    return (top & 0xFF000000u) | (uint32_t(clamp255(ch[0])) << 16) | (uint32_t(clamp255(ch[1])) << 8) |
           uint32_t(clamp255(ch[2]));
}

void two_pass(const CrtParams& p, const uint8_t* lift, uint32_t* pixels, int pitch, int w, int h,
              int s) {
    uint32_t* src = g_source_scratch;
    // Output overwrites the frame, so neighbours must be read from this unfiltered, tightly packed
    // copy.
    for (int y = 0; y < h; ++y) std::memcpy(src + size_t(y) * w, row_at(pixels, pitch, y), size_t(w) * 4);
    const bool soft = s >= 3 && p.edge_soften_pct > 0;
    const int e = p.edge_soften_pct;
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = src + size_t(y) * w;
        // Neighbours lie s rows away, one source pixel, and are held at the frame's edge.
        const uint32_t* up = src + size_t(std::max(0, y - s)) * w;
        const uint32_t* dn = src + size_t(std::min(h - 1, y + s)) * w;
        uint32_t* out = row_at(pixels, pitch, y);
        const bool scan = scan_row(y, s);
        for (int x = 0; x < w; ++x) {
            const uint32_t P = row[x], Lp = row[std::max(0, x - s)], Rp = row[std::min(w - 1, x + s)];
            const uint32_t Up = up[x], Dp = dn[x];
            const int glow = (L(Lp) + L(Up) + L(Rp) + L(Dp)) >> 2;
            int ch[3];
            composite(p, lift, P, Lp, Rp, (p.glow_r * glow) >> 8, (p.glow_g * glow) >> 8,
                      (p.glow_b * glow) >> 8, ch);
            int keep = 100;
            if (!soft) {
                if (scan) keep = keep_for(p, ch[0], ch[1], ch[2]);
            } else {
                int j = x % s;
                int wgt = soft_weight(j, s, e);
                // The neighbour is the unlifted source pixel. At s = 3 the middle column has j =
                // 1, which is not below s / 2 = 1, so it leans right.
                if (wgt) soft_blend(ch, wgt, j < s / 2 ? Lp : Rp);
                j = y % s;
                wgt = soft_weight(j, s, e);
                if (wgt) soft_blend(ch, wgt, j < s / 2 ? Up : Dp);
                // The strength is taken after softening, from the brightness the pixel has by
                // then.
                if (y % s >= (s + 1) / 2) keep = keep_for(p, ch[0], ch[1], ch[2]);
            }
            for (int k = 0; k < 3; ++k) ch[k] = (keep * ch[k] + 50) / 100;
            apply_mask(p, x, y, ch);
            out[x] = pack(P, ch);
        }
    }
    // Bloom.
    for (int y = 0; y < h; ++y) std::memcpy(src + size_t(y) * w, row_at(pixels, pitch, y), size_t(w) * 4);
    // The centre takes what the other weights leave of 256, so a flat grey area passes through
    // unchanged. For weights 20, 6 and 2 it is 228.
    const int kc = 256 - p.bloom_cross - p.bloom_diag - p.bloom_luma;
    uint32_t* blur = g_blur_scratch;
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = src + size_t(y) * w;
        const uint32_t* up = src + size_t(std::max(0, y - 1)) * w;
        const uint32_t* dn = src + size_t(std::min(h - 1, y + 1)) * w;
        for (int x = 0; x < w; ++x) {
            const int xl = std::max(0, x - 1), xr = std::min(w - 1, x + 1);
            const uint32_t c = row[x];
            const uint32_t n4[4] = {row[xl], row[xr], up[x], dn[x]};
            const uint32_t d4[4] = {up[xl], up[xr], dn[xl], dn[xr]};
            int X[3], D[3];
            X[0] = (R(n4[0]) + R(n4[1]) + R(n4[2]) + R(n4[3])) >> 2;
            X[1] = (G(n4[0]) + G(n4[1]) + G(n4[2]) + G(n4[3])) >> 2;
            X[2] = (B(n4[0]) + B(n4[1]) + B(n4[2]) + B(n4[3])) >> 2;
            D[0] = (R(d4[0]) + R(d4[1]) + R(d4[2]) + R(d4[3])) >> 2;
            D[1] = (G(d4[0]) + G(d4[1]) + G(d4[2]) + G(d4[3])) >> 2;
            D[2] = (B(d4[0]) + B(d4[1]) + B(d4[2]) + B(d4[3])) >> 2;
            const int lum = p.bloom_luma * luma(X[0], X[1], X[2]);
            const int C[3] = {R(c), G(c), B(c)};
            int ch[3];
            for (int k = 0; k < 3; ++k) {
                const int v = (p.bloom_cross * X[k] + p.bloom_diag * D[k] + kc * C[k] + lum) >> 8;
                ch[k] = v < 0 ? 0 : std::min(v, 255);
            }
            blur[size_t(y) * w + x] = pack(c, ch);
        }
    }
    for (int y = 0; y < h; ++y) std::memcpy(row_at(pixels, pitch, y), blur + size_t(y) * w, size_t(w) * 4);
}

void row_pass(const CrtParams& p, const uint8_t* lift, uint32_t* pixels, int pitch, int w, int h, int s) {
    const bool soft = s >= 3 && p.edge_soften_pct > 0;
    const int e = p.edge_soften_pct;
    uint32_t* src = g_row_scratch;
    for (int y = 0; y < h; ++y) {
        uint32_t* out = row_at(pixels, pitch, y);
        // One row of copy suffices because no other row is read; without it the left neighbour
        // would already be filtered.
        std::memcpy(src, out, size_t(w) * 4);
        const bool scan = soft ? (y % s >= (s + 1) / 2) : scan_row(y, s);
        for (int x = 0; x < w; ++x) {
            const uint32_t P = src[x], Lp = src[std::max(0, x - s)], Rp = src[std::min(w - 1, x + s)];
            const int glow = (L(Lp) + L(Rp)) >> 1;
            int ch[3];
            // The shift by 9 halves the glow relative to the two-pass path: weight 6 at luma 255
            // adds 2 here and 5 there.
            composite(p, lift, P, Lp, Rp, (p.glow_r * glow) >> 9, (p.glow_g * glow) >> 9,
                      (p.glow_b * glow) >> 9, ch);
            if (soft) {
                const int j = x % s;
                const int wgt = soft_weight(j, s, e);
                if (wgt) soft_blend(ch, wgt, j < s / 2 ? Lp : Rp);
            }
            const int keep = scan ? keep_for(p, ch[0], ch[1], ch[2]) : 100;
            for (int k = 0; k < 3; ++k) ch[k] = (keep * ch[k] + 50) / 100;
            apply_mask(p, x, y, ch);
            out[x] = pack(P, ch);
        }
    }
}

}  // namespace

extern "C" {

int psx_mod_set_crt_preset(uint32_t preset) {
    // Keeps the current preset within 0..2, the range the lift tables are sized for.
    if (preset > 2) return 0;
    g_preset = preset;
    return 1;
}

uint32_t psx_crt_filter_current_preset(void) { return g_preset; }

const char* psx_crt_filter_preset_name(uint32_t preset) { return params_of(preset).name; }

const CrtParams* psx_crt_filter_params(uint32_t preset) { return &params_of(preset); }

int psx_crt_filter_apply_scaled(uint32_t* pixels, int out_pitch, int width, int height,
                                int source_scale) {
    const CrtParams& p = params_of(g_preset);
    if (p.preset == 0 || width < 1 || height < 1 || !pixels) return 0;
    // Compared in 64 bits so that width * 4 cannot overflow; a negative pitch is rejected too.
    if (int64_t(out_pitch) < int64_t(width) * 4) return 0;
    const int s = std::max(1, source_scale);
    const uint8_t* lift = lift_table(p);
    const size_t n = size_t(width) * size_t(height);
    // A 320 x 240 frame (76800 pixels) takes the two-pass path, 640 x 480 (307200) the row path.
    if (n <= 200000) {
        if (!grow_scratch(n)) return 0;
        two_pass(p, lift, pixels, out_pitch, width, height, s);
    } else {
        if (!grow_row(size_t(width))) return 0;
        row_pass(p, lift, pixels, out_pitch, width, height, s);
    }
    return width * height;
}

int psx_crt_filter_apply(uint32_t* pixels, int out_pitch, int width, int height) {
    return psx_crt_filter_apply_scaled(pixels, out_pitch, width, height, 1);
}

int psx_crt_filter_stage_and_apply(uint32_t* pixels, int max_width, int max_height, int* width,
                                   int* height, int source_scale) {
    // Tested before staging, so with the filter off the frame is not doubled either.
    if (g_preset != 1 && g_preset != 2) return 0;
    if (!pixels || !width || !height) return 0;
    int w = *width, h = *height;
    if (w <= 0 || h <= 0 || w > max_width || h > max_height) return 0;
    int scale = source_scale;
    // Both axes must have room for a factor of two, and frames already upscaled are left at their
    // size.
    if (source_scale < 2 && std::min(max_width / w, max_height / h) > 1 && int64_t(w) * h <= 100000) {
        // In place from the last row and column backwards: every source pixel
        // is read before its 2 x 2 block can overwrite it.
        for (int y = h - 1; y >= 0; --y) {
            for (int x = w - 1; x >= 0; --x) {
                const uint32_t v = pixels[size_t(y) * w + x];
                uint32_t* r0 = pixels + size_t(2 * y) * (2 * w);
                uint32_t* r1 = r0 + 2 * w;
                r1[2 * x] = r1[2 * x + 1] = v;
                r0[2 * x] = r0[2 * x + 1] = v;
            }
        }
        w *= 2;
        h *= 2;
        *width = w;
        *height = h;
        // Each source pixel now covers two outputs, so neighbours are fetched two pixels away
        // instead of hitting the duplicate.
        scale = 2;
    }
    // The size written back stays doubled even when this returns 0.
    return psx_crt_filter_apply_scaled(pixels, w * 4, w, h, scale);
}

}  // extern "C"
