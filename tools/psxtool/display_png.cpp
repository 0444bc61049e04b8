// PNG files of what the GPU shows: the displayed area as the display-pixel
// reader presents it (screen-colour table and 24-bit mode included).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "brevian/widescreen/psx_widescreen.h"
#include "brevian/platform/psx_platform.h"
#include "psxtool.h"
#include "stb_image_write.h"

namespace {

// Output callback for the PNG encoder: ctx is the vector passed beside it. Inserting at the end
// keeps the bytes in order however many calls the encoder makes.
void append(void* ctx, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(ctx);
    const auto* p = static_cast<const unsigned char*>(data);
    out->insert(out->end(), p, p + size);
}

}  // namespace

int psxtool_write_display_png(const char* path) {
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    int w = int(di.width);
    const int h = int(di.height);
    if (w <= 0 || h <= 0) {
        std::fprintf(stderr, "psxtool: %s: the display shows nothing (%d x %d)\n", path, w, h);
        return 0;
    }
    // While native-wide is active the picture is the wide surface at the
    // displayed base, margins included.
    std::vector<uint32_t> wide;
    // The width changes only when the wide render succeeds. On failure the buffer is cleared, and
    // an empty buffer is what sends the pixel loop back to the ordinary display reader.
    if (ws_native_wide_active() && gr_wide_supported() && ws_nw_present_width() > w) {
        const int ww = ws_nw_present_width();
        // Opaque black beforehand, so a pixel the renderer leaves alone comes out black. The pitch
        // passed below is in bytes, four per pixel.
        wide.assign(size_t(ww) * size_t(h), 0xFF000000u);
        if (gr_render_wide_display(wide.data(), ww * 4, int(di.display_x), int(di.display_y), h) > 0)
            w = ww;
        else
            wide.clear();
    }
    // Sized only after the width is settled, since the wide picture needs more room.
    std::vector<unsigned char> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t p = wide.empty() ? gpu_display_pixel_argb(&di, uint32_t(x), uint32_t(y))
                                            : wide[size_t(y) * size_t(w) + size_t(x)];
            unsigned char* o = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            // The alpha byte is dropped: 0xFF123456 is stored as 12 34 56.
            o[0] = (unsigned char)(p >> 16);
            o[1] = (unsigned char)(p >> 8);
            o[2] = (unsigned char)p;
        }
    std::vector<unsigned char> png;
    // Encoding goes to memory first, so a failure here leaves an existing file at path untouched.
    if (!stbi_write_png_to_func(append, &png, w, h, 3, rgb.data(), w * 3)) {
        std::fprintf(stderr, "psxtool: %s: PNG encoding failed\n", path);
        return 0;
    }
    if (!psx_atomic_write_file(path, png.data(), png.size())) {
        std::fprintf(stderr, "psxtool: %s: cannot write: %s\n", path, std::strerror(errno));
        return 0;
    }
    return 1;
}
