// The settings page's operations: toggles, cyclers over fixed value lists,
// clamped deltas and setters, and the label of every setting. Nothing here
// writes a file; the record goes back to the host at Play.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_model_ops.h"
#include "lm_text.h"

namespace {

// Every setting lives in the model's record m->s: operations edit it in place, and label functions
// read it back as display text. Cyclers step through a fixed list or a range whose size the host
// supplies, and a stored value outside it is brought back by a fallback or a clamp. Labels apply
// their own clamps or defaults, so an odd value still gives text. Operations ignore a null model,
// and many do nothing unless the host's support flag is set. Labels formatted with snprintf return
// a static buffer that the same function's next call overwrites.
int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Any nonzero value counts as on, so a stored 5 becomes 0 and the next flip gives 1.
void flip(int& v) { v = !v; }
const char* tr(const char* s) { return launcher_i18n_text(s); }

// The value after v in the list (wrapping); a value not in it gives other.
int next_in(int v, std::initializer_list<int> list, int other) {
    const int* b = list.begin();
    const size_t n = list.size();
    // The first match decides, and the modulo wraps the last entry: with {1, 2, 3, 4, 5, 6} and v
    // = 6, i is 5 and (5 + 1) % 6 gives entry 0, which is 1.
    for (size_t i = 0; i < n; i++)
        if (b[i] == v) return b[(i + 1) % n];
    return other;
}
bool in_list(int v, std::initializer_list<int> list) {
    for (int x : list)
        if (x == v) return true;
    return false;
}

// The host can offer aspects in two ways, as its own label list or as a bit mask over three
// built-in ones; where both are present, the callers below let the label list win.
bool has_aspect_choice(const LauncherModel* m) { return m->num_aspect_labels > 0 || m->aspect_mask != 0; }
// A stored adaptive_view has no effect on a host without support, so test this rather than the raw
// field.
bool adaptive_on(const LauncherModel* m) { return m->adaptive_view_supported && m->s.adaptive_view; }

}  // namespace

void launcher_model_cycle_scale(LauncherModel* m) {
    if (m) m->s.window_scale = next_in(m->s.window_scale, {1, 2, 3, 4, 5, 6}, 1);
}
const char* launcher_model_scale_label(const LauncherModel* m) {
    static char buf[16];
    // Null and values below 2 read "1x". A value above 6 is shown as it is, although the next
    // cycle takes it back to 1.
    std::snprintf(buf, sizeof buf, "%dx", m && m->s.window_scale >= 2 ? m->s.window_scale : 1);
    return buf;
}

void launcher_model_toggle_filter(LauncherModel* m) {
    if (!m) return;
    flip(m->s.linear_filter);
    // Linear and sharp are meant to exclude each other, so switching linear on drops sharp.
    // Switching linear off leaves sharp alone.
    if (m->s.linear_filter && m->has_sharp_filter) m->s.sharp_filter = 0;
}
void launcher_model_cycle_scaling_filter(LauncherModel* m) {
    if (!m || !m->has_sharp_filter) return;
    RecompLauncherCSettings& s = m->s;
    // The ring is Nearest, Linear, Sharp, Nearest. Sharp is tested first, so a record with both
    // flags set also goes to Nearest, which agrees with the label, where sharp wins.
    if (s.sharp_filter) {
        s.linear_filter = s.sharp_filter = 0;
    } else if (s.linear_filter) {
        s.linear_filter = 0;
        s.sharp_filter = 1;
    } else {
        s.linear_filter = 1;
    }
}
const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
    if (m && m->s.sharp_filter) return tr("Sharp fractional");
    return tr(m && m->s.linear_filter ? "Linear" : "Nearest");
}
void launcher_model_toggle_affine_filter(LauncherModel* m) {
    if (m && m->has_affine_filter) flip(m->s.affine_filter);
}
void launcher_model_toggle_frame_blend(LauncherModel* m) {
    if (m && m->has_frame_blend) flip(m->s.frame_blend);
}
void launcher_model_toggle_widescreen(LauncherModel* m) {
    if (m && m->widescreen_supported) flip(m->s.widescreen);
}
void launcher_model_toggle_adaptive_view(LauncherModel* m) {
    if (m && m->adaptive_view_supported) flip(m->s.adaptive_view);
}

void launcher_model_cycle_view_mode(LauncherModel* m) {
    if (!m) return;
    RecompLauncherCSettings& s = m->s;
    // Adaptive is the last stop of the ring. Leaving it also resets the choice beneath it, so the
    // next mode is the first aspect, or Native on a host with no aspects.
    if (adaptive_on(m)) {
        s.adaptive_view = 0;
        if (has_aspect_choice(m))
            s.aspect_index = 0;
        else
            s.widescreen = 0;
        return;
    }
    // With no aspects the ring is Native, 16:9, Adaptive, Native; a stop the host does not support
    // is left out.
    if (!has_aspect_choice(m)) {
        if (m->widescreen_supported && !s.widescreen) {
            s.widescreen = 1;
            return;
        }
        // Widescreen is cleared whether or not adaptive follows, so the two are not left on
        // together and a host without adaptive returns to Native.
        s.widescreen = 0;
        if (m->adaptive_view_supported) s.adaptive_view = 1;
        return;
    }
    if (m->num_aspect_labels > 0) {
        // With three labels the index goes -1, 0, 1, 2. At 2 the test 2 + 1 < 3 fails and control
        // drops to the end of the function, as it does for an index below -1 or past the list.
        if (s.aspect_index >= -1 && s.aspect_index + 1 < m->num_aspect_labels) {
            s.aspect_index++;
            return;
        }
    } else {
        // Index 0 needs no mask bit, bit value 2 offers index 1 and bit value 4 offers index 2. A
        // mask of 4 therefore goes 0, 2 and then on to the end of the ring, skipping 1.
        const int i = s.aspect_index;
        if (i < 0) {
            s.aspect_index = 0;
            return;
        }
        if (i == 0 && (m->aspect_mask & 2)) {
            s.aspect_index = 1;
            return;
        }
        // Index 0 gets here only when index 1 is not offered, because the test above has already
        // returned otherwise.
        if ((i == 0 || i == 1) && (m->aspect_mask & 4)) {
            s.aspect_index = 2;
            return;
        }
    }
    // The aspects are used up: go on to adaptive, or wrap to the first aspect. The old
    // aspect_index stays in place while adaptive is on and is reset on leaving it.
    if (m->adaptive_view_supported)
        s.adaptive_view = 1;
    else
        s.aspect_index = 0;
}

const char* launcher_model_view_mode_label(const LauncherModel* m) {
    if (!m) return "";
    // Adaptive hides the aspect and widescreen values, which may still hold an earlier choice, so
    // it has to be tested first.
    if (adaptive_on(m)) return tr("Adaptive");
    if (m->num_aspect_labels > 0) return launcher_model_aspect_label(m);
    if (!m->aspect_mask) return tr(m->s.widescreen ? "16:9 fixed" : "Native");
    return launcher_model_aspect_label(m);
}

// Answers for the mask only and does not look at the host's label list. Index 0 is offered even
// for a null model.
bool launcher_model_aspect_offered(const LauncherModel* m, int index) {
    if (index == 0) return true;
    if (!m) return false;
    if (index == 1) return (m->aspect_mask & 2) != 0;
    if (index == 2) return (m->aspect_mask & 4) != 0;
    return false;
}

const char* launcher_model_aspect_label(const LauncherModel* m) {
    if (!m) return "";
    if (m->num_aspect_labels > 0) {
        // The clamp keeps a negative or outdated index inside the array: -1 shows the first label,
        // and 7 of three labels shows the last.
        const char* l = m->aspect_labels[clampi(m->s.aspect_index, 0, m->num_aspect_labels - 1)];
        return tr(l ? l : "");
    }
    static const char* const kNames[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
    return tr(kNames[clampi(m->s.aspect_index, 0, 2)]);
}

void launcher_model_cycle_aspect(LauncherModel* m) {
    if (!m) return;
    RecompLauncherCSettings& s = m->s;
    // While adaptive is in effect and the game is not windowed, the aspect is left as it is.
    if (adaptive_on(m) && s.fullscreen != 0) return;
    if (m->num_aspect_labels > 0) {
        // A negative index counts as 0, so its successor is 1; the modulo turns that into 0 when
        // there is just one label. The view mode cycler differs here, going from -1 to 0.
        s.aspect_index = s.aspect_index < 0 ? 1 % m->num_aspect_labels : (s.aspect_index + 1) % m->num_aspect_labels;
    } else if (m->aspect_mask) {
        const int i = s.aspect_index;
        // Same mask bits as in the view mode cycler, but the ring closes on itself and never
        // enters adaptive: mask 6 gives 0, 1, 2, 0 and mask 4 gives 0, 2, 0.
        if (i <= 0)
            s.aspect_index = (m->aspect_mask & 2) ? 1 : ((m->aspect_mask & 4) ? 2 : 0);
        else if (i == 1)
            s.aspect_index = (m->aspect_mask & 4) ? 2 : 0;
        else
            s.aspect_index = 0;
    }
}

void launcher_model_cycle_display_layout(LauncherModel* m) {
    if (!m || m->num_display_layouts <= 0) return;
    const int n = m->num_display_layouts;
    const int v = m->s.display_layout;
    // An index past the end counts as the last layout, so the step wraps: with n = 3 and v = 7,
    // the clamp gives 2 and (2 + 1) % 3 gives 0. A negative one counts as 0.
    m->s.display_layout = v < 0 ? 1 % n : (clampi(v, 0, n - 1) + 1) % n;
}
const char* launcher_model_display_layout_label(const LauncherModel* m) {
    // The count can be positive without a label array, and an entry can be null; both end in
    // "Default".
    if (m && m->num_display_layouts > 0 && m->display_layout_labels) {
        const char* l = m->display_layout_labels[clampi(m->s.display_layout, 0, m->num_display_layouts - 1)];
        if (l) return tr(l);
    }
    return tr("Default");
}

void launcher_model_ws_cells_delta(LauncherModel* m, int delta) {
    if (!m || !m->profile->video.widescreen_cells) return;
    // Zero stands for the default of 8 cells, so the first +1 gives 9. The clamp starts at 1, so a
    // change never writes the zero back.
    const int v = m->s.widescreen_cells == 0 ? 8 : m->s.widescreen_cells;
    m->s.widescreen_cells = clampi(v + delta, 1, 16);
}
const char* launcher_model_ws_cells_label(const LauncherModel* m) {
    static char buf[24];
    const int v = !m || m->s.widescreen_cells == 0 ? 8 : clampi(m->s.widescreen_cells, 1, 16);
    std::snprintf(buf, sizeof buf, "%d cells", v);
    return buf;
}

void launcher_model_cycle_freq(LauncherModel* m) {
    if (m) m->s.audio_freq = next_in(m->s.audio_freq, {32000, 44100, 48000, 32040}, 32000);
}
const char* launcher_model_freq_label(const LauncherModel* m) {
    static char buf[24];
    // An unlisted rate is shown unchanged, while the next cycle replaces it with 32000.
    std::snprintf(buf, sizeof buf, "%d Hz", m ? m->s.audio_freq : 0);
    return buf;
}
void launcher_model_volume_delta(LauncherModel* m, int delta) {
    // A step past either end stops there: 95 plus 10 gives 100.
    if (m) m->s.volume = clampi(m->s.volume + delta, 0, 100);
}

namespace {
int window_height_for(const LauncherModel* m, int w) {
    const int a = m ? m->s.aspect_index : 0;
    // The height comes from the aspect index alone, in whole pixels rounded down. A width of 1280
    // gives 960 at index 0 or below, 720 at index 1 and 548 at index 2 or above.
    return a >= 2 ? w * 9 / 21 : (a == 1 ? w * 9 / 16 : w * 3 / 4);
}
}  // namespace

// The sizes offered are those that fit the screen's usable area (960 wide
// always, the smallest); an unknown area offers them all.
void launcher_model_cycle_window_size(LauncherModel* m) {
    if (!m) return;
    int w = m->s.window_width;
    // Four steps reach every size once, so the loop ends on 960 at the latest. On a usable 1366 by
    // 768 with aspect 0, going on from 960 rejects 1280 (its height is 960), 1600 and 1920, and
    // lands on 960 again.
    for (int i = 0; i < 4; i++) {
        w = next_in(w, {960, 1280, 1600, 1920}, 1280);
        if (w == 960 || m->screen_usable_w <= 0 || m->screen_usable_h <= 0 ||
            (w <= m->screen_usable_w && window_height_for(m, w) <= m->screen_usable_h))
            break;
    }
    m->s.window_width = w;
}
const char* launcher_model_window_size_label(const LauncherModel* m) {
    static char buf[32];
    // An unset width reads as 960. The cycler agrees: an unlisted 0 moves to 1280, the size after
    // 960.
    const int w = !m || m->s.window_width <= 0 ? 960 : m->s.window_width;
    const int h = window_height_for(m, w);
    std::snprintf(buf, sizeof buf, "%d \xC3\x97 %d", w, h);
    return buf;
}

void launcher_model_toggle_renderer(LauncherModel* m) {
    if (!m) return;
    if (m->num_renderers > 0)
        m->s.renderer = ((m->s.renderer + 1) % m->num_renderers + m->num_renderers) % m->num_renderers;
    else
        flip(m->s.renderer);
}
const char* launcher_model_renderer_label(const LauncherModel* m) {
    if (!m) return "";
    if (m->num_renderers > 0) {
        const char* l = m->renderer_labels[clampi(m->s.renderer, 0, m->num_renderers - 1)];
        return tr(l ? l : "");
    }
    // Without a renderer list the setting is a pair, which the system profile may name itself; any
    // nonzero value picks the second name.
    if (m->profile && m->profile->renderer_labels) return tr(m->profile->renderer_labels[m->s.renderer ? 1 : 0]);
    return tr(m->s.renderer ? "OpenGL" : "Software");
}

void launcher_model_cycle_supersampling(LauncherModel* m) {
    if (!m) return;
    // Zero is shown as 1x like 1 is. Without this mapping it would fall back to 1, and the first
    // press would change nothing on screen.
    const int v = m->s.supersampling == 0 ? 1 : m->s.supersampling;
    m->s.supersampling = next_in(v, {1, 2, 3, 4}, 1);
}
const char* launcher_model_supersampling_label(const LauncherModel* m) {
    static char buf[16];
    const int v = m ? m->s.supersampling : 1;
    std::snprintf(buf, sizeof buf, "%dx", v >= 2 ? (v > 4 ? 4 : v) : 1);
    return buf;
}

void launcher_model_cycle_aa(LauncherModel* m) {
    if (m) m->s.antialiasing = next_in(m->s.antialiasing, {0, 2, 4, 8}, 0);
}
const char* launcher_model_aa_label(const LauncherModel* m) {
    // An unlisted level, such as 16, reads "On", and the next cycle sets it to 0.
    switch (m ? m->s.antialiasing : 0) {
        case 0: return tr("Off");
        case 2: return "2x";
        case 4: return "4x";
        case 8: return "8x";
        default: return tr("On");
    }
}

void launcher_model_toggle_texture_filter(LauncherModel* m) {
    if (m) flip(m->s.texture_filter);
}
const char* launcher_model_texture_filter_label(const LauncherModel* m) {
    return tr(m && m->s.texture_filter ? "Bilinear" : "Nearest");
}

void launcher_model_toggle_raster(LauncherModel* m) {
    // Only 1 is Console; any other stored value reads as Spec and so switches to 1.
    if (m && m->has_raster) m->s.raster = m->s.raster == 1 ? 0 : 1;
}
const char* launcher_model_raster_label(const LauncherModel* m) {
    return tr(m && m->s.raster == 1 ? "Console" : "Spec");
}
// Null means there is no note to show. The raster setting itself is not consulted, so a hardware
// renderer gets the note under Spec as well.
const char* launcher_model_raster_note(const LauncherModel* m) {
    // Renderer 0 is the software one; the hardware renderers draw by their own rules.
    if (!m || !m->has_raster || !m->has_renderer || m->s.renderer == 0) return nullptr;
    return tr("Console needs the software renderer");
}

void launcher_model_cycle_fmv_filter(LauncherModel* m) {
    if (m && m->has_fmv_filter) m->s.fmv_filter = next_in(m->s.fmv_filter, {1, 2, 3, 4}, 1);
}
const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
    // An unlisted value reads as Bicubic, like 4, and the cycler sends both on to 1.
    switch (m ? m->s.fmv_filter : 4) {
        case 1: return tr("Nearest");
        case 2: return tr("Bilinear");
        case 3: return tr("Sharp");
        default: return tr("Bicubic");
    }
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
    if (!m || !m->has_shader) return;
    lm_copy(m->s.shader_path, path);
    // Choosing a shader also forces the output method and moves off the software renderer. An
    // empty path leaves both alone, and clearing the path later does not put the old values back.
    if (m->s.shader_path[0]) {
        m->s.output_method = 2;
        m->s.renderer = 1;
    }
}
void launcher_model_clear_shader_path(LauncherModel* m) {
    if (m && m->has_shader) m->s.shader_path[0] = '\0';
}

void launcher_model_toggle_geometry_correction(LauncherModel* m) {
    if (m) flip(m->s.geometry_correction);
}
bool launcher_model_geometry_correction_inert(const LauncherModel* m) {
    // Reports that the correction is switched on but supersampling is below 2; the setting itself
    // is kept, so raising supersampling to 2 ends the condition.
    return m && m->s.geometry_correction && m->s.supersampling < 2;
}
void launcher_model_toggle_perspective_texturing(LauncherModel* m) {
    if (m) flip(m->s.perspective_texturing);
}

namespace {
int screen_kinds(const LauncherModel* m) {
    const SystemProfile* p = m->profile;
    // The fallback of 4 must equal the length of the built-in name list in the label function,
    // which repeats this same condition to pick its names.
    return p && p->screen_kind_names && p->screen_kind_count >= 1 ? p->screen_kind_count : 4;
}
}  // namespace

void launcher_model_cycle_screen_kind(LauncherModel* m) {
    if (!m) return;
    const int n = screen_kinds(m);
    const int v = m->s.screen_kind;
    // With four kinds, 3 and any larger value go to 0, while a negative value counts as 0 and goes
    // to 1.
    m->s.screen_kind = v < 0 ? 1 % n : (clampi(v, 0, n - 1) + 1) % n;
}
const char* launcher_model_screen_kind_label(const LauncherModel* m) {
    if (!m) return "";
    const SystemProfile* p = m->profile;
    if (p && p->screen_kind_names && p->screen_kind_count >= 1) {
        const char* l = p->screen_kind_names[clampi(m->s.screen_kind, 0, p->screen_kind_count - 1)];
        return tr(l ? l : "");
    }
    static const char* const kNames[] = {"Raw", "CRT", "Composite", "Trinitron"};
    return tr(kNames[clampi(m->s.screen_kind, 0, 3)]);
}

void launcher_model_toggle_frame_interp(LauncherModel* m) {
    if (m) flip(m->s.frame_interp);
}
void launcher_model_cycle_interp_fps(LauncherModel* m) {
    if (m) m->s.frame_interp_fps = next_in(m->s.frame_interp_fps, {0, 90, 120, 144, 165, 240}, 90);
}
const char* launcher_model_interp_fps_label(const LauncherModel* m) {
    static char buf[24];
    const int v = m ? m->s.frame_interp_fps : 0;
    // Zero is a real entry of the cycle, not an unset value, and gets words instead of a number.
    if (v == 0) return tr("Display refresh");
    std::snprintf(buf, sizeof buf, "%d fps", v);
    return buf;
}
void launcher_model_toggle_spu_hq(LauncherModel* m) {
    if (m) flip(m->s.spu_hq);
}

void launcher_model_toggle_rewind_enabled(LauncherModel* m) {
    if (m && m->has_rewind_depth) flip(m->s.rewind_enabled);
}
void launcher_model_cycle_rewind_depth(LauncherModel* m) {
    // The label shows an unlisted depth as 50, so the fallback is 100, the step after it. The
    // interval works alike: shown as 15, then 30.
    if (m && m->has_rewind_depth) m->s.rewind_depth = next_in(m->s.rewind_depth, {50, 100, 150, 200}, 100);
}
const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
    static char buf[16];
    const int v = m ? m->s.rewind_depth : 50;
    std::snprintf(buf, sizeof buf, "%d", in_list(v, {50, 100, 150, 200}) ? v : 50);
    return buf;
}
void launcher_model_cycle_rewind_interval(LauncherModel* m) {
    if (m && m->has_rewind_depth) m->s.rewind_interval = next_in(m->s.rewind_interval, {1, 4, 8, 12, 15, 30}, 30);
}
const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
    static char buf[16];
    const int v = m ? m->s.rewind_interval : 15;
    std::snprintf(buf, sizeof buf, "%d", in_list(v, {1, 4, 8, 12, 15, 30}) ? v : 15);
    return buf;
}

void launcher_model_cycle_vsync(LauncherModel* m) {
    // The label reads an unlisted value as "On", so the fallback is 2, the step after 1.
    if (m && m->has_vsync) m->s.vsync = next_in(m->s.vsync, {1, 2, 3}, 2);
}
void launcher_model_toggle_vsync(LauncherModel* m) {
    // Adaptive, which is 3, goes to off here, and the next toggle gives plain on, not adaptive.
    if (m && m->has_vsync) m->s.vsync = m->s.vsync == 2 ? 1 : 2;
}
const char* launcher_model_vsync_label(const LauncherModel* m) {
    const int v = m ? m->s.vsync : 1;
    return tr(v == 2 ? "Off" : (v == 3 ? "Adaptive" : "On"));
}

void launcher_model_toggle_skip_fmv(LauncherModel* m) {
    if (m) flip(m->s.auto_skip_fmv);
}
void launcher_model_toggle_turbo_loads(LauncherModel* m) {
    if (m) flip(m->s.turbo_loads);
}

void launcher_model_cycle_fullscreen(LauncherModel* m) {
    if (!m) return;
    const int v = m->s.fullscreen;
    // A negative value counts as off and goes to 1; 2 and above go to 0.
    m->s.fullscreen = v < 0 ? 1 : (v >= 2 ? 0 : v + 1);
}
void launcher_model_toggle_fullscreen(LauncherModel* m) {
    // Either fullscreen kind goes to off, and switching on again gives Borderless, so a choice of
    // Exclusive is not remembered.
    if (m) m->s.fullscreen = m->s.fullscreen == 0 ? 1 : 0;
}
const char* launcher_model_fullscreen_label(const LauncherModel* m) {
    static const char* const kNames[] = {"Off", "Borderless", "Exclusive"};
    return tr(kNames[clampi(m ? m->s.fullscreen : 0, 0, 2)]);
}

void launcher_model_cycle_language(LauncherModel* m) {
    if (m && m->num_languages > 0)
        m->s.language_index = (clampi(m->s.language_index, 0, m->num_languages - 1) + 1) % m->num_languages;
}
const char* launcher_model_language_label(const LauncherModel* m) {
    if (!m || m->num_languages <= 0 || !m->language_labels) return "";
    const char* l = m->language_labels[clampi(m->s.language_index, 0, m->num_languages - 1)];
    return l ? tr(l) : "";
}

void launcher_model_cycle_deadzone_pct(LauncherModel* m) {
    if (!m) return;
    // The value is rounded down to a multiple of 5 before the step: 12 becomes 10, then 15. At 50
    // the step gives 55, which wraps to 0.
    int v = clampi(m->s.deadzone[0], 0, 50) / 5 * 5 + 5;
    if (v > 50) v = 0;
    // Both entries are kept equal, because the label reads only the first.
    m->s.deadzone[0] = m->s.deadzone[1] = v;
}
const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
    static char buf[16];
    std::snprintf(buf, sizeof buf, "%d%%", clampi(m ? m->s.deadzone[0] : 0, 0, 50));
    return buf;
}

void launcher_model_set_audio_device(LauncherModel* m, const char* name) {
    if (m) lm_copy(m->s.audio_device, name);
}
const char* launcher_model_audio_device_label(const LauncherModel* m) {
    // A device name is shown untranslated. The pointer leads into the model itself, so the text
    // changes when the device is set again.
    if (m && m->s.audio_device[0]) return m->s.audio_device;
    return tr("(system default)");
}

bool launcher_model_can_restore_defaults(const LauncherModel* m) { return m && m->has_default_settings; }
void launcher_model_request_restore_defaults(LauncherModel* m) {
    // This only opens the question; the record is untouched until launcher_model_restore_defaults
    // runs.
    if (m && m->has_default_settings) m->defaults_modal_open = true;
}
void launcher_model_restore_defaults(LauncherModel* m) {
    if (!m || !m->has_default_settings) return;
    // The whole record is replaced, so paths, devices and the skip flag take the host's defaults
    // too.
    m->s = m->default_settings;
    // A host default outside the cycle's list, such as 75, becomes 50, the value its label would
    // show anyway.
    if (!in_list(m->s.rewind_depth, {50, 100, 150, 200})) m->s.rewind_depth = 50;
    if (!in_list(m->s.rewind_interval, {1, 4, 8, 12, 15})) m->s.rewind_interval = 15;
    m->defaults_modal_open = false;
}
void launcher_model_cancel_restore_defaults(LauncherModel* m) {
    if (m) m->defaults_modal_open = false;
}

void launcher_model_request_skip_toggle(LauncherModel* m) {
    if (!m) return;
    // Switching the launcher back on takes effect at once. Skipping it has to be confirmed first,
    // and the flag is set only in launcher_model_skip_confirm.
    if (m->s.skip_launcher)
        m->s.skip_launcher = 0;
    else
        m->skip_modal_open = true;
}
void launcher_model_skip_confirm(LauncherModel* m) {
    if (!m) return;
    m->s.skip_launcher = 1;
    m->skip_modal_open = false;
}
void launcher_model_skip_cancel(LauncherModel* m) {
    if (m) m->skip_modal_open = false;
}
