// Stand-ins for the launcher parts that do not exist yet, one block each.
// They are weak, so a program or test that links the real part (or its own
// fake) gets that one. Each block is removed by the change that brings the
// real part.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "brevian/common/psx_common.h"
#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_model_ops.h"
#include "brevian/launcher/launcher_platform.h"
#include "brevian/launcher/recomp_launcher.h"
#include "lm_text.h"

// ---- stand-in: multitap ----
// Until the console extras exist: the players the views show, clamped to
// 1..8; on the PlayStation more than two only with the multitap on.
__attribute__((weak)) int launcher_model_visible_player_count(const LauncherModel* m) {
    if (!m) return 1;
    const int n = m->player_count < 1 ? 1 : (m->player_count > 8 ? 8 : m->player_count);
    const bool psx = m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;
    // Five players on "psx" with the multitap off give 2, and with it on 5. On another profile the
    // clamped count stands: 0 becomes 1 and 12 becomes 8.
    return psx && n > 2 && !m->s.multitap_enabled ? 2 : n;
}

// ---- stand-in: disc and ROM selection, BIOS status, memory cards and password ----
// Until the selection, BIOS and console-extra operations exist. The path is
// kept unjudged (no size label, no verification); the BIOS status, the
// cards and the password stay as the model's initialisation cleared them.
__attribute__((weak)) void launcher_model_set_rom(LauncherModel* m, const char* path) {
    if (!m) return;
    // Present means only that a non-empty path was given; the file is not opened. A null or empty
    // path clears both fields.
    m->rom_present = path && path[0];
    lm_copy(m->rom_full, path);
}
__attribute__((weak)) void launcher_model_refresh_bios_status(LauncherModel*) {}
__attribute__((weak)) void launcher_model_password_reload(LauncherModel*) {}
// Called after a card path is stored, as launcher_model_refresh_bios_status is after a BIOS path;
// a real definition linked in is reached through those same calls.
__attribute__((weak)) void lm_inspect_memcard(LauncherModel*, int) {}

// ---- stand-in: the disc selection's netplay operations (declared in
// stand_in_model_ops.h) ----
// Until the selection and console-extra parts exist: the selected path, the
// ROM-patch switch and path kept in the settings, and the netplay disc rule
// over the verification kept in the model.
#include "stand_in_model_ops.h"
// The pointer leads into the model, so its text changes with the next launcher_model_set_rom.
__attribute__((weak)) const char* launcher_model_rom_path(const LauncherModel* m) { return m ? m->rom_full : ""; }
__attribute__((weak)) void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
    // Storing a path does not turn the patch on, and clearing it does not turn it off:
    // rom_patch_enabled is a separate switch.
    if (m) lm_copy(m->s.rom_patch_path, path);
}
__attribute__((weak)) void launcher_model_clear_rom_patch(LauncherModel* m) {
    if (m) m->s.rom_patch_path[0] = 0;
}
__attribute__((weak)) void launcher_model_toggle_rom_patch(LauncherModel* m) {
    if (m) m->s.rom_patch_enabled = !m->s.rom_patch_enabled;
}
__attribute__((weak)) bool launcher_model_netplay_disc_ok(const LauncherModel* m) {
    if (!m || !m->netplay_supported) return false;
    // Without a profile, or with a verify mode other than 1, no verification is asked for and
    // netplay support alone is enough.
    if (!m->profile || m->profile->verify.mode != 1) return true;
    // In mode 1 all four must hold; a matching verdict with an empty disc_fp is still refused.
    return m->rom_present && m->verify.verdict == 1 && m->verify.netplay_ok && m->verify.disc_fp[0];
}
// ---- stand-in: selection, settings actions, BIOS choice, jobs, extras ----
// Until those parts exist, the operations the views call keep the settings
// consistent in the simplest way: cyclers step through their values, labels
// print them, the BIOS is never judged, no job starts and no file is
// written. Each is replaced whole by the real operation.
#define LSI __attribute__((weak))
namespace {
// One buffer per thread, shared by the labels built with si_fmt and by the window size label. The
// next such call overwrites the text, so a caller that needs two labels at once has to copy the
// first.
thread_local char s_si_label[64];
const char* si_fmt(const char* f, int v) {
    std::snprintf(s_si_label, sizeof s_si_label, f, v);
    return s_si_label;
}
// Steps to the value after v and wraps: in {0, 2, 4, 8}, 2 gives 4 and 8 gives 0. A value not in
// the list, such as 3, gives other.
int si_next(int v, const int* seq, int n, int other) {
    for (int i = 0; i < n; i++)
        if (seq[i] == v) return seq[(i + 1) % n];
    return other;
}
}  // namespace
LSI int launcher_model_disc_count(const LauncherModel* m) { return m ? m->num_discs : 0; }
LSI int launcher_model_disc_selected(const LauncherModel* m) { return m ? m->disc_selected : -1; }
LSI int launcher_model_disc_number(const LauncherModel* m, int i) {
    if (!m || !m->discs || i < 0 || i >= m->num_discs) return 0;
    // A disc without a positive number is counted by position: index 2 becomes disc 3. The 0 above
    // stands for no such disc.
    return m->discs[i].number > 0 ? m->discs[i].number : i + 1;
}
LSI const char* launcher_model_disc_label(LauncherModel* m, int i) {
    if (!m || !m->discs || i < 0 || i >= m->num_discs) return "";
    if (m->discs[i].label && m->discs[i].label[0]) return m->discs[i].label;
    // Only this fallback lies in the shared label buffer; a label from the disc table is returned
    // directly.
    return si_fmt("Disc %d", launcher_model_disc_number(m, i));
}
LSI const char* launcher_model_disc_path(const LauncherModel* m, int i) {
    // 8 is the bound launcher_model_set_disc_path uses as well. An override is returned even for
    // an index past num_discs; the disc table is consulted only within num_discs.
    if (!m || i < 0 || i >= 8) return "";
    if (m->disc_path_override[i][0]) return m->disc_path_override[i];
    return m->discs && i < m->num_discs && m->discs[i].path ? m->discs[i].path : "";
}
// Ready means that a path is known, not that the file exists.
LSI bool launcher_model_disc_ready(const LauncherModel* m, int i) { return launcher_model_disc_path(m, i)[0] != 0; }
LSI const char* launcher_model_disc_suggested_name(const LauncherModel*, int) { return ""; }
LSI int launcher_model_discs_ready_count(const LauncherModel* m) {
    int r = 0;
    // The null test sits in the loop condition, so no model counts as 0.
    for (int i = 0; m && i < m->num_discs; i++) r += launcher_model_disc_ready(m, i);
    return r;
}
LSI void launcher_model_select_disc(LauncherModel* m, int i) {
    // Only the index changes; rom_full keeps its path until launcher_model_set_rom is called.
    if (m && i >= 0 && i < m->num_discs) m->disc_selected = i;
}
LSI void launcher_model_set_disc_path(LauncherModel* m, int i, const char* path) {
    // A null or empty path removes the override, and the path from the disc table shows again.
    if (m && i >= 0 && i < 8) lm_copy(m->disc_path_override[i], path);
}
LSI int launcher_model_autofill_sibling_discs(LauncherModel*) { return 0; }
LSI bool launcher_model_rom_verified(const LauncherModel* m) { return m && m->rom_present && m->verify.verdict == 1; }

LSI void launcher_model_cycle_scale(LauncherModel* m) {
    // Runs 1 to 6 and back to 1. A value outside that range, such as 0 or 9, also goes to 1.
    if (m) m->s.window_scale = m->s.window_scale >= 1 && m->s.window_scale < 6 ? m->s.window_scale + 1 : 1;
}
LSI const char* launcher_model_scale_label(const LauncherModel* m) {
    return si_fmt("%dx", m && m->s.window_scale >= 2 ? m->s.window_scale : 1);
}
LSI void launcher_model_cycle_window_size(LauncherModel* m) {
    static const int seq[] = {960, 1280, 1600, 1920};
    // An unset width is shown as 960 by the label below, and the step from it goes to 1280, the
    // next size, just as from a stored 960.
    if (m) m->s.window_width = si_next(m->s.window_width, seq, 4, 1280);
}
LSI const char* launcher_model_window_size_label(const LauncherModel* m) {
    const int w = m && m->s.window_width > 0 ? m->s.window_width : 960;
    const int a = m ? m->s.aspect_index : 0;
    // Multiplies before dividing, so integer division loses only the final fraction. Width 1280
    // gives 960 at aspect 0, 720 at aspect 1 and 548 at aspect 2.
    std::snprintf(s_si_label, sizeof s_si_label, "%d \xC3\x97 %d", w, a >= 2 ? w * 9 / 21 : a == 1 ? w * 9 / 16 : w * 3 / 4);
    return s_si_label;
}
LSI void launcher_model_toggle_integer_scale(LauncherModel* m) {
    if (m && m->has_integer_scale) m->s.integer_scale = !m->s.integer_scale;
}
LSI void launcher_model_toggle_renderer(LauncherModel* m) {
    if (!m) return;
    // With a label list the index walks through it and wraps; without one the setting only flips
    // between 0 and 1.
    if (m->renderer_labels && m->num_renderers > 0)
        m->s.renderer = (m->s.renderer + 1) % m->num_renderers;
    else
        m->s.renderer = !m->s.renderer;
}
LSI const char* launcher_model_renderer_label(const LauncherModel* m) {
    if (!m) return "Software";
    if (m->renderer_labels && m->num_renderers > 0) {
        // A stored index outside the list shows the nearest label. The model's own list comes
        // first, then the profile's pair, then the built-in names.
        int i = m->s.renderer < 0 ? 0 : (m->s.renderer >= m->num_renderers ? m->num_renderers - 1 : m->s.renderer);
        return m->renderer_labels[i] ? m->renderer_labels[i] : "";
    }
    if (m->profile && m->profile->renderer_labels) return m->profile->renderer_labels[m->s.renderer ? 1 : 0];
    return m->s.renderer ? "OpenGL" : "Software";
}
LSI void launcher_model_cycle_supersampling(LauncherModel* m) {
    if (m) m->s.supersampling = m->s.supersampling >= 1 && m->s.supersampling < 4 ? m->s.supersampling + 1 : 1;
}
LSI const char* launcher_model_supersampling_label(const LauncherModel* m) {
    const int v = m ? m->s.supersampling : 1;
    // Values above 4 are shown as "4x"; the next step of the cycler takes them to 1.
    return v >= 2 ? si_fmt("%dx", v > 4 ? 4 : v) : "1x";
}
LSI void launcher_model_cycle_fullscreen(LauncherModel* m) {
    // Off, Borderless, Exclusive and back to Off. A negative value is shown as Off, so it steps to
    // 1 as 0 does.
    if (m) m->s.fullscreen = m->s.fullscreen < 0 ? 1 : (m->s.fullscreen >= 2 ? 0 : m->s.fullscreen + 1);
}
LSI const char* launcher_model_fullscreen_label(const LauncherModel* m) {
    static const char* const n[] = {"Off", "Borderless", "Exclusive"};
    const int v = m ? m->s.fullscreen : 0;
    return n[v < 0 ? 0 : (v > 2 ? 2 : v)];
}
LSI void launcher_model_cycle_display_layout(LauncherModel* m) {
    if (m && m->num_display_layouts > 0)
        m->s.display_layout = m->s.display_layout < 0 ? 1 % m->num_display_layouts
                                                      : (m->s.display_layout + 1) % m->num_display_layouts;
}
LSI const char* launcher_model_display_layout_label(const LauncherModel* m) {
    if (!m || !m->display_layout_labels || m->num_display_layouts <= 0) return "Default";
    // An index past the end shows the last layout, and a negative one the first.
    int i = m->s.display_layout < 0 ? 0 : (m->s.display_layout >= m->num_display_layouts ? m->num_display_layouts - 1 : m->s.display_layout);
    return m->display_layout_labels[i] ? m->display_layout_labels[i] : "Default";
}
LSI const char* launcher_model_aspect_label(const LauncherModel* m) {
    static const char* const n[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
    const int v = m ? m->s.aspect_index : 0;
    // The model's own labels replace the built-in three, and their count then sets the range of
    // the index.
    if (m && m->aspect_labels && m->num_aspect_labels > 0) {
        const int i = v < 0 ? 0 : (v >= m->num_aspect_labels ? m->num_aspect_labels - 1 : v);
        return m->aspect_labels[i] ? m->aspect_labels[i] : "";
    }
    return n[v < 0 ? 0 : (v > 2 ? 2 : v)];
}
LSI void launcher_model_cycle_aspect(LauncherModel* m) {
    if (!m) return;
    if (m->aspect_labels && m->num_aspect_labels > 0)
        m->s.aspect_index = m->s.aspect_index < 0 ? 1 % m->num_aspect_labels : (m->s.aspect_index + 1) % m->num_aspect_labels;
    else if (m->aspect_mask)
        m->s.aspect_index = m->s.aspect_index <= 0 ? ((m->aspect_mask & 2) ? 1 : (m->aspect_mask & 4) ? 2 : 0)
                            : m->s.aspect_index == 1 ? ((m->aspect_mask & 4) ? 2 : 0) : 0;
}
LSI void launcher_model_cycle_scaling_filter(LauncherModel* m) {
    if (!m || !m->has_sharp_filter) return;
    // The order is Nearest, Linear, Sharp fractional, Nearest. sharp_filter is tested first, as in
    // the label below, so a state with both flags set counts as sharp and steps to Nearest.
    if (m->s.sharp_filter) { m->s.sharp_filter = 0; m->s.linear_filter = 0; }
    else if (m->s.linear_filter) { m->s.linear_filter = 0; m->s.sharp_filter = 1; }
    else m->s.linear_filter = 1;
}
LSI const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
    return m && m->s.sharp_filter ? "Sharp fractional" : (m && m->s.linear_filter ? "Linear" : "Nearest");
}
LSI void launcher_model_toggle_texture_filter(LauncherModel* m) { if (m) m->s.texture_filter = !m->s.texture_filter; }
LSI const char* launcher_model_texture_filter_label(const LauncherModel* m) {
    return m && m->s.texture_filter ? "Bilinear" : "Nearest";
}
LSI void launcher_model_toggle_filter(LauncherModel* m) { if (m) m->s.linear_filter = !m->s.linear_filter; }
LSI void launcher_model_toggle_frame_blend(LauncherModel* m) { if (m && m->has_frame_blend) m->s.frame_blend = !m->s.frame_blend; }
LSI void launcher_model_toggle_affine_filter(LauncherModel* m) { if (m && m->has_affine_filter) m->s.affine_filter = !m->s.affine_filter; }
LSI void launcher_model_cycle_aa(LauncherModel* m) {
    static const int seq[] = {0, 2, 4, 8};
    if (m) m->s.antialiasing = si_next(m->s.antialiasing, seq, 4, 0);
}
LSI const char* launcher_model_aa_label(const LauncherModel* m) {
    const int v = m ? m->s.antialiasing : 0;
    // A value the cycler does not use, such as 3, reads "On", and the next step sets it to 0.
    return v == 0 ? "Off" : v == 2 ? "2x" : v == 4 ? "4x" : v == 8 ? "8x" : "On";
}
LSI void launcher_model_cycle_fmv_filter(LauncherModel* m) {
    // Runs 1 to 4 and wraps. The label below shows everything but 1 to 3 as "Bicubic", so an unset
    // 0 looks like 4 and steps to 1 like it.
    if (m && m->has_fmv_filter) m->s.fmv_filter = m->s.fmv_filter >= 1 && m->s.fmv_filter < 4 ? m->s.fmv_filter + 1 : 1;
}
LSI const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
    const int v = m ? m->s.fmv_filter : 0;
    return v == 1 ? "Nearest" : v == 2 ? "Bilinear" : v == 3 ? "Sharp" : "Bicubic";
}
// Alternates between 1 and 2; any other value, 0 included, becomes 2.
LSI void launcher_model_toggle_vsync(LauncherModel* m) { if (m && m->has_vsync) m->s.vsync = m->s.vsync == 2 ? 1 : 2; }
LSI void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
    if (!m || !m->has_shader) return;
    lm_copy(m->s.shader_path, path ? path : "");
    // Choosing a shader also switches output method and renderer. launcher_model_clear_shader_path
    // does not switch them back.
    if (m->s.shader_path[0]) { m->s.output_method = 2; m->s.renderer = 1; }
}
LSI void launcher_model_clear_shader_path(LauncherModel* m) { if (m && m->has_shader) m->s.shader_path[0] = 0; }
LSI void launcher_model_cycle_freq(LauncherModel* m) {
    static const int seq[] = {32000, 44100, 48000, 32040};
    // 32040 comes last in the sequence, after 48000, and leads back to 32000, which is also where
    // an unlisted rate goes.
    if (m) m->s.audio_freq = si_next(m->s.audio_freq, seq, 4, 32000);
}
LSI const char* launcher_model_freq_label(const LauncherModel* m) { return si_fmt("%d Hz", m ? m->s.audio_freq : 0); }
LSI void launcher_model_volume_delta(LauncherModel* m, int d) {
    if (!m) return;
    // The sum is clamped, so 95 plus 10 ends at 100 and 5 minus 10 at 0.
    const int v = m->s.volume + d;
    m->s.volume = v < 0 ? 0 : (v > 100 ? 100 : v);
}
LSI void launcher_model_set_audio_device(LauncherModel* m, const char* name) { if (m) lm_copy(m->s.audio_device, name ? name : ""); }
LSI const char* launcher_model_audio_device_label(const LauncherModel* m) {
    // An empty name stands for the system default, so setting a null or empty device returns to
    // it.
    return m && m->s.audio_device[0] ? m->s.audio_device : "(system default)";
}
LSI void launcher_model_toggle_spu_hq(LauncherModel* m) { if (m) m->s.spu_hq = !m->s.spu_hq; }
LSI void launcher_model_cycle_language(LauncherModel* m) {
    // From -1 the step lands on 0. The label below clamps, so an index past the end shows the last
    // language.
    if (m && m->num_languages > 0) m->s.language_index = (m->s.language_index + 1) % m->num_languages;
}
LSI const char* launcher_model_language_label(const LauncherModel* m) {
    if (!m || !m->language_labels || m->num_languages <= 0) return "";
    const int v = m->s.language_index;
    const char* l = m->language_labels[v < 0 ? 0 : (v >= m->num_languages ? m->num_languages - 1 : v)];
    return l ? l : "";
}
LSI bool launcher_model_can_restore_defaults(const LauncherModel* m) { return m && m->has_default_settings; }
LSI void launcher_model_request_restore_defaults(LauncherModel* m) { if (m && m->has_default_settings) m->defaults_modal_open = true; }
LSI void launcher_model_restore_defaults(LauncherModel* m) {
    if (!m || !m->has_default_settings) return;
    // Copies the whole settings block, so the BIOS, memory card and shader paths and skip_launcher
    // go back as well. The selected ROM lies outside s and stays.
    m->s = m->default_settings;
    m->defaults_modal_open = false;
}
LSI void launcher_model_cancel_restore_defaults(LauncherModel* m) { if (m) m->defaults_modal_open = false; }
LSI void launcher_model_request_skip_toggle(LauncherModel* m) {
    if (!m) return;
    // Turning the skip off takes effect at once; turning it on only opens the question, and
    // launcher_model_skip_confirm sets it.
    if (m->s.skip_launcher) m->s.skip_launcher = 0;
    else m->skip_modal_open = true;
}
LSI void launcher_model_skip_confirm(LauncherModel* m) { if (m) { m->s.skip_launcher = 1; m->skip_modal_open = false; } }
LSI void launcher_model_skip_cancel(LauncherModel* m) { if (m) m->skip_modal_open = false; }

LSI bool launcher_model_can_launch(const LauncherModel* m) {
    // setup_bios_ok counts only when the model has a BIOS at all. launcher_model_can_finish_setup
    // makes the same test, so the two should change together.
    return m && m->rom_present && m->rom_full[0] && !m->setup_preparing && (!m->has_bios || m->setup_bios_ok);
}
LSI bool launcher_model_bios_blocks_play(const LauncherModel*) { return false; }
LSI void launcher_model_bios_play_prompt(LauncherModel* m) { if (m) m->bios_play_modal_open = true; }
LSI void launcher_model_bios_play_generate(LauncherModel* m) { if (m) m->bios_play_modal_open = false; }
LSI void launcher_model_bios_play_use_openbios(LauncherModel* m) {
    // The choice is stored as an empty bios_path; no separate flag is set.
    if (m) { m->bios_play_modal_open = false; m->s.bios_path[0] = 0; }
}
LSI void launcher_model_bios_play_cancel(LauncherModel* m) { if (m) m->bios_play_modal_open = false; }
LSI void launcher_model_bios_confirm_accept(LauncherModel* m) { if (m) m->bios_confirm_open = false; }
LSI void launcher_model_bios_confirm_cancel(LauncherModel* m) { if (m) m->bios_confirm_open = false; }
LSI void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
    if (!m) return;
    lm_copy(m->s.bios_path, path ? path : "");
    // Has to come after the copy: the refresh receives only the model and reads the path from
    // there.
    launcher_model_refresh_bios_status(m);
}
LSI bool launcher_model_can_finish_setup(const LauncherModel* m) {
    return m && m->rom_present && m->rom_full[0] && !m->setup_preparing && (!m->has_bios || m->setup_bios_ok);
}
LSI void launcher_model_finish_setup(LauncherModel* m) {
    if (!m) return;
    // Closes the wizard in any state; whether setup is complete is answered separately by
    // launcher_model_can_finish_setup. The flag is already false when the optional callback
    // receives the two paths.
    m->setup_wizard_open = false;
    if (m->persist_setup_cb) m->persist_setup_cb(m->persist_setup_ctx, m->rom_full, m->s.bios_path);
}
LSI bool launcher_model_setup_media_confirm_only(const LauncherModel*) { return false; }
LSI bool launcher_model_setup_needs_bios_regen(const LauncherModel* m) { return m && m->setup_bios_needs_regen; }
LSI const char* launcher_model_setup_bios_regen_blocker(const LauncherModel*) { return "Select a disc image first"; }
LSI void launcher_model_setup_start_bios_regen(LauncherModel*) {}
// Either the automatic choice or a non-empty zip path is enough.
LSI bool launcher_model_can_advance_toolchain(const LauncherModel* m) { return m && (m->setup_tc_auto || m->setup_tc_zip[0]); }
LSI void launcher_model_start_ensure_toolchain(LauncherModel* m) { if (m) m->setup_page = 1; }
LSI void launcher_model_skip_toolchain_update(LauncherModel* m) { if (m) { m->setup_tc_update_skipped = true; m->setup_page = 1; } }
LSI void launcher_model_poll_prepare_disc(LauncherModel* m) {
    // Adds 0.02 per call and falls back to 0 on reaching 1.0, roughly 50 calls for one sweep, so
    // its speed follows the rate of polling.
    if (m && m->setup_preparing) m->setup_prepare_pulse = m->setup_prepare_pulse + 0.02f >= 1.0f ? 0.0f : m->setup_prepare_pulse + 0.02f;
}
LSI void launcher_model_start_prepare_disc(LauncherModel* m, const char*) {
    // Leaves setup_preparing unset, so the refusal does not hold up launcher_model_can_launch.
    if (m) lm_copy(m->setup_error, "Preparing a disc is not available in this build.");
}
// The question opens only when the host supplied a callback. Accepting it below closes the
// question and does not call the callback.
LSI void launcher_model_request_pgo_optimize(LauncherModel* m) { if (m && m->pgo_optimize_with_progress_cb) m->pgo_confirm_open = true; }
LSI void launcher_model_pgo_confirm_accept(LauncherModel* m) { if (m) m->pgo_confirm_open = false; }
LSI void launcher_model_pgo_confirm_cancel(LauncherModel* m) { if (m) m->pgo_confirm_open = false; }
LSI void launcher_model_fmv_timing_confirm_accept(LauncherModel* m) { if (m) m->fmv_timing_confirm_open = false; }
LSI void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) { if (m) m->fmv_timing_confirm_open = false; }

// True says only that there is a model; no patch is applied here.
LSI bool launcher_model_prepare_rom_patch(LauncherModel* m) { return m != nullptr; }
LSI uint16_t launcher_model_memcard_blocks_used(const LauncherModel* m, int slot) {
    return m && slot >= 0 && slot < 2 ? m->memcard_blocks_used[slot] : 0;
}
LSI void launcher_model_toggle_memcard(LauncherModel* m, int slot) {
    if (m && slot >= 0 && slot < 2) m->s.memcard_enabled[slot] = !m->s.memcard_enabled[slot];
}
LSI void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path) {
    // The inspection follows the copy so that it sees the new path.
    if (m && slot >= 0 && slot < 2) { lm_copy(m->s.memcard_path[slot], path ? path : ""); lm_inspect_memcard(m, slot); }
}
// Only selects the path; no card file is created.
LSI void launcher_model_new_memcard(LauncherModel* m, int slot, const char* path) { launcher_model_set_memcard_path(m, slot, path); }
LSI int launcher_model_multitap_available(const LauncherModel* m) {
    return m && m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0 && m->player_count > 2;
}
LSI int launcher_model_multitap_enabled(const LauncherModel* m) { return m && m->s.multitap_enabled; }
LSI void launcher_model_toggle_multitap(LauncherModel* m) {
    // This also covers a null model, for which the availability test gives 0.
    if (!launcher_model_multitap_available(m)) return;
    m->s.multitap_enabled = !m->s.multitap_enabled;
    // With the multitap off only two players are shown, so a cfg_player of 3 moves to 1.
    if (!m->s.multitap_enabled && m->cfg_player > 1) m->cfg_player = 1;
}
LSI int launcher_model_multitap_analog_available(const LauncherModel* m) { return launcher_model_multitap_available(m) && m->s.multitap_enabled; }
// Reports the stored flag even while the multitap is off; launcher_model_multitap_analog_available
// says whether it can be changed.
LSI int launcher_model_multitap_analog_enabled(const LauncherModel* m) { return m && m->s.multitap_analog; }
LSI void launcher_model_toggle_multitap_analog(LauncherModel* m) { if (launcher_model_multitap_analog_available(m)) m->s.multitap_analog = !m->s.multitap_analog; }
LSI int launcher_model_virtual_stylus_available(const LauncherModel* m) { return m && m->has_virtual_stylus; }
LSI int launcher_model_virtual_stylus_enabled(const LauncherModel* m) { return m && m->s.virtual_stylus >= 0; }
LSI void launcher_model_toggle_virtual_stylus(LauncherModel* m) {
    // Negative means off, and 0 or above means on. Turning it on stores 0, so an earlier positive
    // value does not come back.
    if (m && m->has_virtual_stylus) m->s.virtual_stylus = m->s.virtual_stylus >= 0 ? -1 : 0;
}
LSI void launcher_model_import_sram(LauncherModel*, const char*) {}
LSI void launcher_model_clear_sram(LauncherModel*) {}
LSI void launcher_model_set_tpak_rom(LauncherModel* m, int slot, const char* path) {
    if (m && slot >= 0 && slot < 4) lm_copy(m->s.tpak_rom_path[slot], path ? path : "");
}
LSI void launcher_model_clear_tpak(LauncherModel* m, int slot) {
    // The save path of the slot is kept; only the ROM path and its inspected mark are dropped.
    if (m && slot >= 0 && slot < 4) { m->s.tpak_rom_path[slot][0] = 0; m->tpak_inspected[slot] = false; }
}
LSI void launcher_model_set_tpak_save(LauncherModel* m, int slot, const char* path) {
    if (m && slot >= 0 && slot < 4) lm_copy(m->s.tpak_save_path[slot], path ? path : "");
}
LSI void launcher_model_set_solar_source(LauncherModel* m, int source) { if (m) m->s.solar_source = source ? 1 : 0; }
LSI void launcher_model_set_solar_manual_step(LauncherModel* m, int step) {
    if (m) m->s.solar_manual_step = step < 0 ? 0 : (step > 8 ? 8 : step);
}
LSI void launcher_model_set_solar_full_sun(LauncherModel* m, int v) {
    // Kept within 300 to 1200: 100 becomes 300 and 2000 becomes 1200.
    if (m) m->s.solar_full_sun = v < 300 ? 300 : (v > 1200 ? 1200 : v);
}
// Only keeps the text in the model; it is neither checked nor written anywhere.
LSI void launcher_model_password_commit(LauncherModel* m, const char* text) { if (m) lm_copy(m->password_text, text ? text : ""); }
LSI void launcher_model_apply_msu1_patch(LauncherModel*) {}
LSI void launcher_model_skip_msu1_patch(LauncherModel* m) { if (m) m->msu1_patch_skipped = true; }
#undef LSI
