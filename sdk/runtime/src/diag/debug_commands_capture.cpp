// Debug commands that capture the picture: PNG shots of the display, the
// renderer's scaled display, the CRT filter's staging, the display ring's
// past frames and raw VRAM, and the wide compositor's surfaces. Every image
// is built in memory and written through a temporary file renamed over the
// requested path, which must stay inside the working directory (no link on
// the way or as the file).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "debug_commands.h"
#include "debug_commands_drive.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "brevian/diag/psx_bus_hooks.h"
#include "brevian/gpu_sw/psx_crt_filter.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/widescreen/psx_widescreen.h"
#include "brevian/common/png_write.h"
#include "brevian/diag/diag_host_services.h"
#include "brevian/gpu_gl/gl_renderer.h"
#include "brevian/gpu_vk/vk_renderer.h"

// The capture of the presented frame belongs to the host's presenters; a
// program without the host presents nothing, and these stay null there.

const char* debug_write_png(const char* path, const uint8_t* rgb, uint32_t w, uint32_t h) {
    // The stream from open_memstream grows a heap buffer as the encoder writes, so the whole
    // picture exists in memory before the output path is touched. An encoding failure therefore
    // leaves a file already at that path as it was.
    char* mem = nullptr;
    size_t len = 0;
    FILE* m = open_memstream(&mem, &len);
    if (!m) return "png encode failed";
    const int wrote = png_write_rgb(m, rgb, w, h);
    // Closing flushes the stream, and mem and len hold the final buffer and size only after that.
    // The close must stay ahead of debug_write_output, and a failed close counts as a failed
    // encode.
    const bool closed = std::fclose(m) == 0;
    const char* err = nullptr;
    if (!wrote || !closed) err = "png encode failed";
    else err = debug_write_output(path, mem, len, 0, "cannot open file");
    // The buffer belongs to this function once the stream is closed, so both the success and the
    // error path come through here. The returned err is null on success.
    std::free(mem);
    return err;
}

namespace {

// The request's path (text, at most 511 bytes) or def; false after the error.
bool output_path(int id, const char* json, const char* def, char (&path)[512]) {
    // A non-null result is the error text, and it is sent here. Callers must simply return on
    // false, or the request would get two replies.
    if (const char* err = debug_request_path(json, "path", def, 0, DEBUG_PATH_FILE, path, sizeof path)) {
        send_err(id, err);
        return false;
    }
    return true;
}

// Asks the active hardware renderer, OpenGL or Vulkan, for its sync; with any other backend this
// does nothing. Callers run it before their loops over gpu_display_pixel_rgb or
// gpu_display_pixel_argb.
void sync_hardware_renderers() {
    const GrBackend b = gr_backend();
    if (b == GR_BACKEND_OPENGL) gl_renderer_sync_cpu();
    else if (b == GR_BACKEND_VULKAN) vk_renderer_sync_cpu();
}

// A 15-bit VRAM word as 8-bit channels, each the 5-bit value shifted up.
inline void px15_rgb(uint16_t w, uint8_t* o) {
    // Red sits in the low five bits, then green, then blue, and bit 15 is ignored. The low three
    // bits of each channel stay zero, so full white 0x7FFF becomes 248, 248, 248 and not 255.
    o[0] = (uint8_t)((w & 0x1F) << 3);
    o[1] = (uint8_t)(((w >> 5) & 0x1F) << 3);
    o[2] = (uint8_t)(((w >> 10) & 0x1F) << 3);
}
inline uint32_t px15_argb(uint16_t w) {
    // Same expansion as px15_rgb, packed with opaque alpha on top and red in bits 16 to 23, the
    // layout argb_to_rgb takes apart again. The word 0x001F, pure red, becomes 0xFFF80000.
    return 0xFF000000u | (uint32_t)((w & 0x1F) << 3) << 16 | (uint32_t)(((w >> 5) & 0x1F) << 3) << 8 |
           (uint32_t)(((w >> 10) & 0x1F) << 3);
}
void argb_to_rgb(const uint32_t* in, size_t n, uint8_t* out) {
    // Alpha is dropped and the bytes go out in red, green, blue order, as debug_write_png wants
    // them. The caller must supply 3 * n bytes, and the n pixels must be packed with no gap
    // between rows.
    for (size_t i = 0; i < n; i++) {
        out[3 * i] = (uint8_t)(in[i] >> 16);
        out[3 * i + 1] = (uint8_t)(in[i] >> 8);
        out[3 * i + 2] = (uint8_t)in[i];
    }
}

// Sets v to n zeroed elements and turns an allocation failure into false, so a handler can answer
// "alloc failed" where an exception would otherwise leave it.
template <class T>
bool try_alloc(std::vector<T>& v, size_t n) {
    try {
        v.assign(n, T{});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The first slot's pixel pointer stands for the whole ring: while it is null, no slot is looked
// at. Check this before ring_entry.
bool ring_started() { return s_disp_ring[0].px != nullptr; }
// The display-ring entry holding frame, or null.
const DispRingEntry* ring_entry(int frame) {
    // The mask picks a slot correctly only while PSX_DISP_RING_SIZE is a power of two. Frames that
    // lie a multiple of that size apart share a slot, so the stored frame number must match too;
    // otherwise a newer picture would be returned for an overwritten frame.
    const DispRingEntry& e = s_disp_ring[(uint32_t)frame & (PSX_DISP_RING_SIZE - 1)];
    return e.valid && e.frame == (uint32_t)frame ? &e : nullptr;
}

// extra is pasted straight after the height, so it must be empty or begin with its own comma, as
// in ,"scale":2.
void reply_image(int id, const char* path, uint32_t w, uint32_t h, const char* extra = "") {
    char esc[3 * 512];
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u%s}", id, esc, w, h, extra);
}

// The display as the GPU shows it now; false (the error sent) when it shows
// nothing.
bool shown_display(int id, GpuDisplayInfo* di) {
    // Cleared first so that a field the GPU query leaves alone reads as zero, which the width and
    // height tests below then refuse.
    std::memset(di, 0, sizeof *di);
    gpu_get_display_info(di);
    if (di->disabled || di->width == 0 || di->height == 0) {
        send_err(id, "display disabled");
        return false;
    }
    return true;
}

// The displayed area (at most 640 x 512) from VRAM.
void shot_file(int id, const char* json) {
    char path[512];
    if (!output_path(id, json, "psx_screenshot.png", path)) return;
    GpuDisplayInfo di;
    if (!shown_display(id, &di)) return;
    // The sync has to come before the pixel loop below; a 24-bit display is read without it.
    if (!di.depth24) sync_hardware_renderers();
    // A larger display is cropped, not shrunk: one 700 pixels wide loses its rightmost 60 columns.
    const uint32_t w = di.width < 640 ? di.width : 640, h = di.height < 512 ? di.height : 512;
    std::vector<uint8_t> rgb;
    if (!try_alloc(rgb, (size_t)w * h * 3)) return send_err(id, "alloc failed");
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            uint8_t* o = &rgb[((size_t)y * w + x) * 3];
            gpu_display_pixel_rgb(&di, x, y, &o[0], &o[1], &o[2]);
        }
    if (const char* err = debug_write_png(path, rgb.data(), w, h)) return send_err(id, err);
    reply_image(id, path, w, h);
}

}  // namespace

// Takes the plain VRAM picture even while the wide compositor is engaged, which handle_screenshot
// would not do.
void handle_screenshot_file(int id, const char* json) { shot_file(id, json); }

void handle_screenshot(int id, const char* json) {
    // The wide picture is chosen only when the backend can compose it and the extra width is above
    // zero. The choice also changes the default file name, psx_wide.png against
    // psx_screenshot.png.
    if (gr_wide_supported() && ws_nw_extra() > 0) handle_wide_shot(id, json);
    else shot_file(id, json);
}

void handle_screenshot_hires(int id, const char* json) {
    char path[512];
    if (!output_path(id, json, "psx_screenshot_hires.png", path)) return;
    GpuDisplayInfo di;
    if (!shown_display(id, &di)) return;
    if (di.depth24) return send_err(id, "24bpp scanout (unsupported)");
    int scale = gr_scale();
    // A scale below 1 would make the buffer empty or its size meaningless, so it counts as 1.
    if (scale < 1) scale = 1;
    const uint32_t w = di.width < 640 ? di.width : 640, h = di.height < 512 ? di.height : 512;
    std::vector<uint32_t> argb;
    // Sized for the scaled picture. The unscaled fallback below reuses the same buffer and fits,
    // since scale is at least 1.
    if (!try_alloc(argb, (size_t)w * h * scale * scale)) return send_err(id, "alloc failed");
    uint32_t ow = w * (uint32_t)scale, oh = h * (uint32_t)scale;
    const int got = gr_render_display_hires(argb.data(), (int)(ow * 4), (int)di.display_x, (int)di.display_y, (int)w,
                                            (int)h);
    // Anything short of the full scaled pixel count falls back to a plain render. For 320 x 240 at
    // scale 4 the renderer must report 1280 x 960 = 1228800 pixels; with fewer, the 76800 unscaled
    // ones are drawn over the start of the buffer. The negative test comes first because a
    // negative count cast to size_t would look huge and pass.
    if (got < 0 || (size_t)got < argb.size()) {
        const int one = gr_render_display(argb.data(), (int)(w * 4), (int)di.display_x, (int)di.display_y, (int)w,
                                          (int)h);
        if (one < 0 || (uint64_t)one < (uint64_t)w * h) return send_err(id, "no display surface");
        // The size and scale must follow the fallback, since the conversion, the PNG and the reply
        // all use them.
        ow = w;
        oh = h;
        scale = 1;
    }
    std::vector<uint8_t> rgb;
    if (!try_alloc(rgb, (size_t)ow * oh * 3)) return send_err(id, "alloc failed");
    argb_to_rgb(argb.data(), (size_t)ow * oh, rgb.data());
    if (const char* err = debug_write_png(path, rgb.data(), ow, oh)) return send_err(id, err);
    char extra[32];
    std::snprintf(extra, sizeof extra, ",\"scale\":%d", scale);
    reply_image(id, path, ow, oh, extra);
}

void handle_present_shot(int id, const char* json) {
    char path[512];
    if (!output_path(id, json, "psx_present_shot.png", path)) return;
    const DiagHostServices& host = g_diag_host_services;
    // The hook itself may be null, so it is tested before the call. A refusal by the host gets the
    // same answer as a missing hook.
    if (!host.present_shot_request || !host.present_shot_request(path))
        return send_err(id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
    char esc[3 * 512];
    json_escape_string(esc, sizeof esc, path);
    // The reply says staged because this handler never sees the finished file. The seq given here
    // is read from the same hook that handle_present_shot_seq polls, so a client can follow the
    // shot there.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", id, esc,
                          host.present_shot_seq ? host.present_shot_seq() : 0);
}

void handle_present_shot_seq(int id, const char*) {
    // Missing hooks are reported as zeros, not as an error, so polling also gets an answer in a
    // program without the host.
    const DiagHostServices& host = g_diag_host_services;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id,
                          host.present_shot_seq ? host.present_shot_seq() : 0,
                          host.present_shot_ok ? host.present_shot_ok() : 0);
}

void handle_present_offscreen_shot(int id, const char* json) {
    // Any negative frame, the default included, means the current display; zero and up name a
    // frame in the display ring.
    const int frame = json_get_int(json, "frame", -1);
    char path[512];
    if (!output_path(id, json, "psx_present_offscreen.png", path)) return;
    int scale = json_get_int(json, "scale", 1);
    scale = scale < 1 ? 1 : scale > 4 ? 4 : scale;
    // The capacity is 640 x 576 for each step of scale, so the largest, at scale 4, is 2560 x 2304
    // pixels.
    const int cap_w = 640 * scale, cap_h = 576 * scale;
    std::vector<uint32_t> px;
    int sw = 0, sh = 0;
    const char* source;
    if (frame < 0) {
        GpuDisplayInfo di;
        if (!shown_display(id, &di)) return;
        if (di.depth24) return send_err(id, "24bpp scanout (unsupported)");
        sync_hardware_renderers();
        sw = (int)(di.width < 640 ? di.width : 640);
        sh = (int)(di.height < 576 ? di.height : 576);
        // The buffer gets the full capacity although the source may be smaller, because the filter
        // works in place and may return a larger picture. The source rows are packed sw apart, not
        // cap_w apart.
        if (!try_alloc(px, (size_t)cap_w * cap_h)) return send_err(id, "alloc failed");
        for (int y = 0; y < sh; y++)
            for (int x = 0; x < sw; x++) px[(size_t)y * sw + x] = gpu_display_pixel_argb(&di, (uint32_t)x, (uint32_t)y);
        source = "current_display";
    } else {
        if (!ring_started()) return send_err(id, "display ring not started");
        const DispRingEntry* e = ring_entry(frame);
        if (!e) return send_err(id, "frame not in display ring");
        // The ring's words are expanded below as 15-bit pixels, which would turn a 24-bit frame
        // into noise.
        if (e->depth24) return send_err(id, "frame is 24bpp scanout (unsupported)");
        sw = e->w;
        sh = e->h;
        if (!try_alloc(px, (size_t)cap_w * cap_h)) return send_err(id, "alloc failed");
        for (size_t i = 0; i < (size_t)sw * sh; i++) px[i] = px15_argb(e->px[i]);
        source = "display_ring";
    }
    const uint32_t preset = psx_crt_filter_current_preset();
    // These go into the filter as the source size and come back as the size of its result, which
    // the PNG is then written with.
    int ow = sw, oh = sh;
    const int processed = psx_crt_filter_stage_and_apply(px.data(), cap_w, cap_h, &ow, &oh, scale);
    // The processed count must agree with the preset: preset 0 has to report exactly 0 pixels, any
    // other at least 1. A filter that was selected but did no work thus ends in an error and not
    // in an unfiltered picture passed off as filtered.
    if (ow < 1 || oh < 1 || (preset == 0 && processed != 0) || (preset != 0 && processed < 1))
        return send_err(id, "crt stage failed");
    std::vector<uint8_t> rgb;
    if (!try_alloc(rgb, (size_t)ow * oh * 3)) return send_err(id, "alloc failed");
    argb_to_rgb(px.data(), (size_t)ow * oh, rgb.data());
    if (const char* err = debug_write_png(path, rgb.data(), (uint32_t)ow, (uint32_t)oh)) return send_err(id, err);
    char esc[3 * 512], name[64];
    json_escape_string(esc, sizeof esc, path);
    const char* pn = psx_crt_filter_preset_name(preset);
    json_escape_string(name, sizeof name, pn ? pn : "");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"capture\":\"offscreen_crt_stage\",\"source\":\"%s\","
                          "\"frame\":%d,\"source_width\":%d,\"source_height\":%d,\"capacity_width\":%d,"
                          "\"capacity_height\":%d,\"scale\":%d,\"width\":%d,\"height\":%d,\"preset\":%u,"
                          "\"preset_name\":\"%s\",\"processed_pixels\":%d}",
                          id, esc, source, frame, sw, sh, cap_w, cap_h, scale, ow, oh, preset, name, processed);
}

// The display-ring frame and output path a request names; null (the error
// sent) when either is missing or refused or the frame is not held.
static const DispRingEntry* ring_request(int id, const char* json, int* frame, char (&path)[512]) {
    // The first failing check sets err and the later ones are skipped, so one error is sent at
    // most. A null result always means that the error has gone out.
    const char* err = nullptr;
    *frame = json_get_int(json, "frame", -1);
    // The path is looked up on its own first because the ring commands have no default file name;
    // this way an absent or empty one is reported as missing.
    if (*frame < 0) err = "missing frame";
    else if (!json_get_str(json, "path", path, sizeof path) || !path[0]) err = "missing path";
    else err = debug_request_path(json, "path", nullptr, 0, DEBUG_PATH_FILE, path, sizeof path);
    if (!err && !ring_started()) err = "display ring not started";
    const DispRingEntry* e = err ? nullptr : ring_entry(*frame);
    if (!err && !e) err = "frame not in display ring";
    if (err) send_err(id, err);
    return e;
}

void handle_display_ring_get(int id, const char* json) {
    int frame = -1;
    char path[512];
    const DispRingEntry* e = ring_request(id, json, &frame, path);
    if (!e) return;
    // px15_rgb reads one 15-bit pixel from each word, so a 24-bit frame cannot be converted here.
    // handle_display_ring_aux has no such limit, as it writes the words unchanged.
    if (e->depth24) return send_err(id, "frame is 24bpp scanout (unsupported)");
    std::vector<uint8_t> rgb;
    if (!try_alloc(rgb, (size_t)e->w * e->h * 3)) return send_err(id, "alloc failed");
    for (size_t i = 0; i < (size_t)e->w * e->h; i++) px15_rgb(e->px[i], &rgb[3 * i]);
    if (const char* err = debug_write_png(path, rgb.data(), e->w, e->h)) return send_err(id, err);
    char esc[3 * 512];
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, frame,
                          esc, e->w, e->h);
}

void handle_display_ring_aux(int id, const char* json) {
    int frame = -1;
    char path[512];
    const DispRingEntry* e = ring_request(id, json, &frame, path);
    if (!e) return;
    std::vector<uint8_t> bytes;
    if (!try_alloc(bytes, (size_t)GPU_VRAM_PIXELS * 2)) return send_err(id, "alloc failed");
    // Each word of the entry's VRAM copy is written low byte first whatever the host's byte order:
    // 0x1234 becomes the bytes 34 12. The file is therefore twice vram_words bytes long.
    for (size_t i = 0; i < GPU_VRAM_PIXELS; i++) {
        bytes[2 * i] = (uint8_t)(e->vram[i] & 0xFF);
        bytes[2 * i + 1] = (uint8_t)(e->vram[i] >> 8);
    }
    if (const char* err = debug_write_output(path, bytes.data(), bytes.size(), 0, "cannot open file"))
        return send_err(id, err);
    char esc[3 * 512];
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"vram_words\":%u}", id, frame, esc,
                          (unsigned)GPU_VRAM_PIXELS);
}

void handle_display_ring_stats(int id, const char*) {
    // A ring that has not started is reported with its capacity and zeros, not as an error, so
    // valid must be checked before the frame numbers are used.
    uint32_t valid = 0, oldest = 0, newest = 0;
    if (ring_started())
        for (uint32_t i = 0; i < PSX_DISP_RING_SIZE; i++) {
            const DispRingEntry& e = s_disp_ring[i];
            if (!e.valid) continue;
            // The first valid entry sets both bounds; without the !valid test, oldest would stay
            // at its initial 0. All slots are scanned because slot order is not age order once the
            // ring has wrapped.
            if (!valid || e.frame < oldest) oldest = e.frame;
            if (!valid || e.frame > newest) newest = e.frame;
            valid++;
        }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":%u,\"valid\":%u,\"oldest_frame\":%u,\"newest_frame\":%u}",
                          id, (unsigned)PSX_DISP_RING_SIZE, valid, oldest, newest);
}

void handle_dump_buffer(int id, const char* json) {
    const int y = json_get_int(json, "y", 0);
    char path[512];
    if (!output_path(id, json, "psx_buffer.png", path)) return;
    GpuDisplayInfo di;
    // A display description is made up here, so a buffer can be dumped even when it is not the one
    // shown. The zeroing leaves depth24 clear, which makes the pixels read as 15-bit.
    std::memset(&di, 0, sizeof di);
    di.display_x = 0;
    di.display_y = (uint32_t)y;
    di.width = 512;
    di.height = 240;
    std::vector<uint8_t> rgb;
    if (!try_alloc(rgb, (size_t)512 * 240 * 3)) return send_err(id, "alloc failed");
    for (uint32_t r = 0; r < 240; r++)
        for (uint32_t x = 0; x < 512; x++) {
            uint8_t* o = &rgb[((size_t)r * 512 + x) * 3];
            gpu_display_pixel_rgb(&di, x, r, &o[0], &o[1], &o[2]);
        }
    if (const char* err = debug_write_png(path, rgb.data(), 512, 240)) return send_err(id, err);
    char esc[3 * 512];
    json_escape_string(esc, sizeof esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, esc, y);
}

void handle_wide_full(int id, const char* json) {
    const int base_x = json_get_int(json, "base_x", 0);
    char path[512];
    if (!output_path(id, json, "psx_wide_full.png", path)) return;
    if (gr_backend() == GR_BACKEND_OPENGL) gl_renderer_sync_cpu();
    // A limit in pixels, not bytes: at four bytes each the buffer takes 16 MiB. It is allocated
    // before the surface's size is known.
    constexpr int kCap = 4194304;
    std::vector<uint32_t> argb;
    if (!try_alloc(argb, (size_t)kCap)) return send_err(id, "alloc failed");
    int ow = 0, oh = 0;
    const int got = gr_wide_dump_full(argb.data(), kCap, &ow, &oh, base_x);
    // The product is taken in 64 bits because two large int dimensions could overflow and slip
    // under the limit. Past this test, the ow * oh pixels read below lie inside argb.
    if (got <= 0 || ow <= 0 || oh <= 0 || (int64_t)ow * oh > kCap)
        return send_err(id, "no wide surface (SW backend? native-wide engaged?)");
    std::vector<uint8_t> rgb;
    if (!try_alloc(rgb, (size_t)ow * oh * 3)) return send_err(id, "alloc failed");
    argb_to_rgb(argb.data(), (size_t)ow * oh, rgb.data());
    if (const char* err = debug_write_png(path, rgb.data(), (uint32_t)ow, (uint32_t)oh)) return send_err(id, err);
    reply_image(id, path, (uint32_t)ow, (uint32_t)oh);
}

void handle_wide_shot(int id, const char* json) {
    char path[512];
    if (!output_path(id, json, "psx_wide.png", path)) return;
    if (gr_backend() == GR_BACKEND_OPENGL) gl_renderer_sync_cpu();
    // handle_screenshot has made this and the next check already, but the handler is also an entry
    // point of its own and cannot rely on that.
    if (!gr_wide_supported()) return send_err(id, "active backend has no wide compositor");
    const int extra = ws_nw_extra();
    if (extra <= 0) return send_err(id, "native-wide not engaged (extra=0; need a wide game frame)");
    GpuDisplayInfo di;
    if (!shown_display(id, &di)) return;
    int scale = gr_scale();
    if (scale < 1) scale = 1;
    // The extra columns widen the display before scaling: 320 wide with 106 extra and 240 high at
    // scale 2 gives 852 x 480. Unlike the plain shot, nothing is cropped to 640 x 512.
    const uint32_t w = (di.width + (uint32_t)extra) * (uint32_t)scale, h = di.height * (uint32_t)scale;
    std::vector<uint32_t> argb;
    if (!try_alloc(argb, (size_t)w * h)) return send_err(id, "alloc failed");
    // The call takes only the display's unscaled height; the widened, scaled row length reaches it
    // through the pitch, w * 4 bytes.
    if (gr_render_wide_display(argb.data(), (int)(w * 4), (int)di.display_x, (int)di.display_y, (int)di.height) < 1)
        return send_err(id, "no wide surface for displayed buffer");
    std::vector<uint8_t> rgb;
    if (!try_alloc(rgb, (size_t)w * h * 3)) return send_err(id, "alloc failed");
    argb_to_rgb(argb.data(), (size_t)w * h, rgb.data());
    if (const char* err = debug_write_png(path, rgb.data(), w, h)) return send_err(id, err);
    reply_image(id, path, w, h);
}
