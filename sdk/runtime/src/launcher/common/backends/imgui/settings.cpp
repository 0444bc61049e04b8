// The settings page's panels: display, audio, input extras, BIOS, solar
// sensor and hotkeys, with the shader presets found under assets/shaders.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "brevian/launcher/launcher_model_input.h"
#include "views_internal.h"

namespace fs = std::filesystem;

namespace lv {

// Rebuilt as a whole by refresh_shader_presets_in, so pointers and references into it do not
// survive a refresh.
std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

// A model without a profile, or a profile without an id, matches nothing.
bool is_profile(const LauncherModel* m, const char* id) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

// The last component of a folder path ("" for none), trailing separators
// ignored.
std::string folder_last_component(const char* dir) {
    std::string d = dir ? dir : "";
    while (d.size() > 1 && (d.back() == '/' || d.back() == '\\')) d.pop_back();
    const size_t cut = d.find_last_of("/\\");
    // "/packs/hd/" gives "hd". A lone "/" is returned as it is, since cutting after the separator
    // would leave nothing.
    return cut == std::string::npos || d.size() == 1 ? d : d.substr(cut + 1);
}

// A button showing the current value; the caller moves to the next value when this returns true.
// The id after "##" keeps apart buttons that show the same text, such as two that both say "Off".
bool cycler(const char* id, const char* label, ImVec2 size) {
    char b[160];
    std::snprintf(b, sizeof b, "%s##%s", label, id);
    return ImGui::Button(b, size);
}

void tooltip_wrapped(const char* text) {
    // Tests the item drawn last, so the call must directly follow its control. Disabled controls
    // count too, so a greyed row can still explain itself.
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled)) return;
    item_tooltip("%s", T(text));
}

// True when the game offers none of these options, which have rows only on the full page. A new
// option for the full page alone must be added here, or it stays hidden for games that offer
// nothing else on this list.
bool compact_layout(const LauncherModel* m) {
    return !(m->has_window_size || m->has_renderer || m->has_supersampling || m->has_antialiasing ||
             m->has_texture_filter || m->has_raster || m->has_screen_kind || m->has_fmv_filter || m->has_frame_interp ||
             m->has_skip_fmv || m->has_geometry_precision || m->has_rewind_depth);
}

// The raster rules: the cycler, its explanation, and beside it why the
// choice does not hold with a hardware renderer.
void draw_raster_row(LauncherModel* m, const LauncherTheme* th, float col_w) {
    if (!m->has_raster) return;
    row_label("Raster rules", th, col_w);
    if (cycler("raster", launcher_model_raster_label(m), ImVec2(120, 30))) launcher_model_toggle_raster(m);
    tooltip_wrapped("Console: the console's own dithering and fixed-point drawing, pixel for pixel at 1x (software "
                    "renderer only).\nSpec: this renderer's own rules, which scale cleanly.");
    // A null note means there is nothing to say. Otherwise it stands beside the button, in the
    // warning colour while raster is 1 and muted for other values.
    if (const char* note = launcher_model_raster_note(m)) {
        ImGui::SameLine(0, 10);
        ImGui::AlignTextToFramePadding();
        text_wrapped_col(m->s.raster == 1 ? th->warn : th->text_muted, note);
    }
}

void draw_aspect_row(LauncherModel* m, const LauncherTheme* th, float col_w) {
    // The row exists when there is a list of labels or a non-zero mask. Both width passes in
    // draw_display_controls and video_offers_any repeat this condition, so change them together.
    if (!((m->aspect_labels && m->num_aspect_labels > 0) || m->aspect_mask)) return;
    row_label(m->aspect_setting_label ? m->aspect_setting_label : "Aspect ratio", th, col_w);
    if (cycler("aspect_ratio", launcher_model_aspect_label(m), ImVec2(180, 30))) launcher_model_cycle_aspect(m);
    // Must come before the EXPERIMENTAL text, because the tooltip belongs to the last item drawn.
    if (m->aspect_setting_help && m->aspect_setting_help[0]) tooltip_wrapped(m->aspect_setting_help);
    if (m->aspect_experimental) {
        ImGui::SameLine(0, 8);
        text_col(th->warn, T("EXPERIMENTAL"));
    }
}

// Fullscreen, the screen layout where the game has a choice, and the aspect
// row: the same in the compact and the full display pages.
void draw_screen_rows(LauncherModel* m, const LauncherTheme* th, float col_w) {
    row_label("Fullscreen", th, col_w);
    if (cycler("fullscreen", launcher_model_fullscreen_label(m), ImVec2(120, 30))) launcher_model_cycle_fullscreen(m);
    // Without layouts to choose from the row is left out, and the aspect row moves up.
    if (m->num_display_layouts > 0) {
        row_label("Screen layout", th, col_w);
        if (cycler("screen_layout", launcher_model_display_layout_label(m), ImVec2(180, 30)))
            launcher_model_cycle_display_layout(m);
    }
    draw_aspect_row(m, th, col_w);
}

void draw_scaling_filter_row(LauncherModel* m, const LauncherTheme* th, float col_w) {
    row_label("Scaling filter", th, col_w);
    if (cycler("scaling_filter", launcher_model_scaling_filter_label(m), ImVec2(180, 30)))
        launcher_model_cycle_scaling_filter(m);
}

void draw_shader_row(LauncherModel* m, const LauncherTheme* th, float col_w) {
    if (!m->has_shader) return;
    // Taken before the label moves the cursor; the message at the end uses it to line up under the
    // controls.
    const float row_x = ImGui::GetCursorPosX();
    row_label("Shader", th, col_w);
    const float gap = th->spacing_sm;
    // The preset folder is scanned whenever this row is drawn, so files added or removed show up
    // without a restart.
    refresh_shader_presets();
    const char* set = m->s.shader_path;
    // The preview is "None" without a path, the preset's label when the path is in the list, and
    // "Custom" for a path from elsewhere. The paths are compared as exact strings.
    const char* preview = set[0] ? "Custom" : "None";
    bool matched = false;
    for (const auto& p : g_shader_presets)
        if (p.path == set) {
            preview = p.label.c_str();
            matched = true;
        }
    // Leaves room for the three buttons of 78, 72 and 64 and the gaps before them. With 600
    // available and a gap of 8 the combo gets 600 - 214 - 24 = 362; it does not go below 120.
    ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * gap));
    if (ImGui::BeginCombo("##shader_preset", T(preview))) {
        // This refresh replaces the strings preview may point to. That works only because
        // BeginCombo has already used it; do not read preview after this.
        if (ImGui::IsWindowAppearing()) refresh_shader_presets();
        if (ImGui::Selectable(T("None"), !set[0])) launcher_model_clear_shader_path(m);
        for (const auto& p : g_shader_presets) {
            if (ImGui::Selectable(p.label.c_str(), p.path == set)) launcher_model_set_shader_path(m, p.path.c_str());
            if (ImGui::IsItemHovered()) item_tooltip("%s", p.path.c_str());
        }
        // A custom path has no entry of its own, so a disabled one shows what is active without
        // offering it as a choice.
        if (set[0] && !matched) ImGui::Selectable(T("Custom"), true, ImGuiSelectableFlags_Disabled);
        ImGui::EndCombo();
    } else if (set[0] && ImGui::IsItemHovered()) {
        // While the combo is closed, hovering over it shows the full path, which the preview
        // leaves out.
        item_tooltip("%s", set);
    }
    ImGui::SameLine(0, gap);
    if (ImGui::Button(T("Browse##shader"), ImVec2(78, 30))) {
        static const char* const pats[] = {"*.glsl", "*.glslp"};
        // The model's setter has the form of a pick callback, so it is passed as it is and stores
        // the path whenever the pick ends.
        pick_file_then(m, T("Select GLSL shader"), pats, 2, T("GLSL shader (.glsl .glslp)"), launcher_model_set_shader_path);
    }
    ImGui::SameLine(0, gap);
    // The folder is made on the first click; without a file manager to show
    // it, its path is said beside the button (it is in the tooltip too).
    static std::string s_not_opened;
    // Worked out on every frame, because the button, its tooltip and the message below all need
    // it.
    const std::string root = shader_root();
    if (ImGui::Button(T("Folder"), ImVec2(72, 30))) {
        std::error_code ec;
        fs::create_directories(root, ec);
        bool opened = false;
        // If making the folder reports an error, it may still be there already; the second test
        // then lets it open all the same.
        if (!ec || fs::is_directory(root, ec)) {
            const std::string url = "file://" + root;
            opened = SDL_OpenURL(url.c_str());
        }
        // A failure is remembered over later frames as the path that did not open; a later success
        // clears it.
        s_not_opened = opened ? std::string() : root;
    }
    if (ImGui::IsItemHovered())
        item_tooltip(T("Opens %s (made if missing), the folder the shader presets are listed from."), root.c_str());
    ImGui::SameLine(0, gap);
    // With no shader set there is nothing to clear, so the button is greyed.
    ImGui::BeginDisabled(!set[0]);
    if (ImGui::Button(T("Clear##shader"), ImVec2(64, 30))) launcher_model_clear_shader_path(m);
    ImGui::EndDisabled();
    // The comparison drops the message if the shader folder has changed since the failed click.
    if (!s_not_opened.empty() && s_not_opened == root) {
        // With a label column the text starts under the combo, not under the label.
        if (col_w > 0) ImGui::SetCursorPosX(row_x + col_w);
        ImGui::TextWrapped(T("No file manager here: put presets in %s"), root.c_str());
    }
}

// The model owns the value. ImGui writes to a local copy, and a click calls toggle, so the box
// shows whatever the model holds on the next frame.
void checkbox_row(const char* label, const char* id, bool on, void (*toggle)(LauncherModel*), LauncherModel* m,
                  const LauncherTheme* th, float col_w) {
    row_label(label, th, col_w);
    bool v = on;
    if (ImGui::Checkbox(id, &v)) toggle(m);
}

// A folder after a checkbox: the folder (or the empty text) cut from the
// left in muted, then "Browse" at the right edge asking for a folder.
void folder_after_checkbox(LauncherModel* m, const LauncherTheme* th, const char* dir, const char* empty,
                           const char* browse_id, const char* dialog_title, void (*set)(LauncherModel*, const char*)) {
    ImGui::SameLine(0, 14);
    char cut[320];
    // Room for the path is what is left after the 78 wide button and one gap, with a floor of 50
    // so that a narrow window still shows part of it.
    const float w = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - th->spacing_sm);
    ImGui::AlignTextToFramePadding();
    text_col(th->text_muted, elide_left(dir[0] ? dir : T(empty), w, cut, sizeof cut));
    // A position given to SameLine counts from the window's left side, so this puts the button
    // flush with the right edge whatever the length of the path.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 78);
    if (ImGui::Button(browse_id, ImVec2(78, 30))) {
        // The setter is captured by value, because the built-in browser may deliver the folder
        // many frames after this function has returned.
        pick_folder_then(m, T(dialog_title), [set](LauncherModel* mm, const char* picked) { set(mm, picked); });
    }
}

void draw_hdpack_compact(LauncherModel* m, const LauncherTheme* th) {
    if (!m->hdpack_supported) return;
    bool on = m->s.hdpack_enabled != 0;
    if (ImGui::Checkbox(T("HD texture pack"), &on)) launcher_model_toggle_hdpack(m);
    folder_after_checkbox(m, th, m->s.hdpack_dir, "(not set)", "Browse##hdpack",
                          "Select HD pack folder (contains hires.txt)", launcher_model_set_hdpack_dir);
}

void draw_hdpack_full(LauncherModel* m, const LauncherTheme* th) {
    if (!m->hdpack_supported) return;
    bool on = m->s.hdpack_enabled != 0;
    if (ImGui::Checkbox(T("HD textures"), &on)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0, 14);
    // The full page names only the pack's own folder, so "/packs/hd" reads "hd"; the tooltip below
    // gives the whole path. Choosing a folder is offered on the compact page only.
    const std::string last = folder_last_component(m->s.hdpack_dir);
    char cut[320];
    text_col(th->text_muted, elide_left(last.empty() ? T("(none selected)") : last.c_str(),
                                        ImGui::GetContentRegionAvail().x, cut, sizeof cut));
    if (m->s.hdpack_dir[0] && ImGui::IsItemHovered()) item_tooltip("%s", m->s.hdpack_dir);
}

// Draws one of two pages, each in two passes. The first measures the translated labels of the rows
// on offer, the second draws the rows with that common column. A row added to the second pass
// needs its label in the first, or a long label can push its control out of line.
void draw_display_controls(LauncherModel* m, const LauncherTheme* th) {
    eyebrow("DISPLAY");
    static const char* kFrameBlendTip =
        "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
        "explosions) as a CRT would; costs a\nlittle motion ghosting.";
    if (compact_layout(m)) {
        float widest = ImGui::CalcTextSize(T("Linear filtering")).x;
        // Options not offered are not measured, so a hidden row does not widen the column.
        auto wider = [&](bool offered, const char* t) {
            if (offered) widest = std::max(widest, ImGui::CalcTextSize(T(t)).x);
        };
        wider(m->has_sharp_filter, "Scaling filter");
        wider(m->has_affine_filter, "Affine background smoothing");
        wider(m->has_frame_blend, "Frame blending");
        wider(m->has_shader, "Shader");
        wider((m->aspect_labels && m->num_aspect_labels > 0) || m->aspect_mask,
              m->aspect_setting_label ? m->aspect_setting_label : "Aspect ratio");
        wider(m->has_integer_scale, "Integer scaling");
        // The column is the widest label plus 18: with a label 140 wide, the controls start 158
        // from the row's left side.
        const float c = 18 + widest;
        row_label("Window scale", th, c);
        if (cycler("window_scale", launcher_model_scale_label(m), ImVec2(120, 30))) launcher_model_cycle_scale(m);
        draw_screen_rows(m, th, c);
        if (m->has_integer_scale)
            checkbox_row("Integer scaling", "##intscale", m->s.integer_scale, launcher_model_toggle_integer_scale, m, th, c);
        // The scaling filter takes the place of the linear filtering box, so only one of the two
        // is shown.
        if (m->has_sharp_filter) {
            draw_scaling_filter_row(m, th, c);
        } else {
            checkbox_row("Linear filtering", "##filter", m->s.linear_filter, launcher_model_toggle_filter, m, th, c);
        }
        if (m->has_affine_filter)
            checkbox_row("Affine background smoothing", "##affine_filter", m->s.affine_filter,
                         launcher_model_toggle_affine_filter, m, th, c);
        if (m->has_frame_blend) {
            checkbox_row("Frame blending", "##frame_blend", m->s.frame_blend, launcher_model_toggle_frame_blend, m, th, c);
            tooltip_wrapped(kFrameBlendTip);
        }
        if (m->has_vsync) {
            // Two states are enough here: the box is ticked for every value of vsync but 2. The
            // full page cycles through the values instead.
            checkbox_row("VSync", "##vsync", m->s.vsync != 2, launcher_model_toggle_vsync, m, th, c);
            tooltip_wrapped("On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 "
                            "lowest display latency, may tear.\n\nThe runtime still paces frames to the console's own "
                            "rate either way, so Off does not run the game fast.");
        }
        // These two decide for themselves whether the game offers them, so they need no condition
        // here.
        draw_shader_row(m, th, c);
        draw_hdpack_compact(m, th);
        return;
    }
    // One column for every row's control: the widest label offered here.
    float widest = 0;
    auto wider = [&](bool offered, const char* t) {
        if (offered) widest = std::max(widest, ImGui::CalcTextSize(T(t)).x);
    };
    wider(m->has_window_size, "Window size");
    // Exactly one of the two size rows is drawn, so exactly one of their labels is measured.
    wider(!m->has_window_size, "Window scale");
    wider(m->has_integer_scale, "Integer scaling");
    wider(m->has_renderer, "Renderer");
    wider(m->has_supersampling, "Supersampling");
    wider(true, "Fullscreen");
    wider(m->num_display_layouts > 0, "Screen layout");
    wider((m->aspect_labels && m->num_aspect_labels > 0) || m->aspect_mask,
          m->aspect_setting_label ? m->aspect_setting_label : "Aspect ratio");
    wider(m->has_sharp_filter, "Scaling filter");
    // The same order of choice as when the filter row is drawn: scaling filter, then texture
    // filtering, then linear filtering.
    wider(!m->has_sharp_filter && m->has_texture_filter, "Texture filtering");
    wider(!m->has_sharp_filter && !m->has_texture_filter, "Linear filtering");
    wider(m->has_raster, "Raster rules");
    wider(m->has_frame_blend, "Frame blending");
    wider(m->has_antialiasing, "Antialiasing");
    wider(m->has_fmv_filter, "FMV filtering");
    wider(m->has_affine_filter, "Affine background smoothing");
    wider(m->has_geometry_precision, "Perspective textures");
    wider(m->has_screen_kind, "Screen model");
    // Rows that depend on a current setting are measured by that setting too, so the column can
    // change width when the renderer or interpolation changes.
    wider(m->has_frame_interp && m->s.renderer != 0, "Frame interpolation");
    wider(m->has_frame_interp && m->s.renderer != 0 && m->s.frame_interp, "Presentation target");
    wider(m->has_vsync, "VSync");
    wider(m->has_skip_fmv, "Skip FMVs");
    wider(m->has_rewind_depth, "Rewind interval");
    wider(m->has_shader, "Shader");
    const float c = 18 + widest;
    if (m->has_window_size) {
        row_label("Window size", th, c);
        if (cycler("window_size", launcher_model_window_size_label(m), ImVec2(150, 30))) launcher_model_cycle_window_size(m);
    } else {
        row_label("Window scale", th, c);
        if (cycler("window_scale", launcher_model_scale_label(m), ImVec2(120, 30))) launcher_model_cycle_scale(m);
    }
    if (m->has_integer_scale)
        checkbox_row("Integer scaling", "##intscale", m->s.integer_scale, launcher_model_toggle_integer_scale, m, th, c);
    if (m->has_renderer) {
        row_label("Renderer", th, c);
        if (cycler("renderer", launcher_model_renderer_label(m), ImVec2(220, 30))) launcher_model_toggle_renderer(m);
    }
    if (m->has_supersampling) {
        row_label("Supersampling", th, c);
        if (cycler("supersampling", launcher_model_supersampling_label(m), ImVec2(120, 30)))
            launcher_model_cycle_supersampling(m);
        tooltip_wrapped("Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present "
                        "quality via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
    }
    draw_screen_rows(m, th, c);
    // One filter row is always drawn: the scaling filter if offered, else texture filtering, else
    // the plain linear box.
    if (m->has_sharp_filter) {
        draw_scaling_filter_row(m, th, c);
    } else if (m->has_texture_filter) {
        row_label("Texture filtering", th, c);
        if (cycler("texture_filter", launcher_model_texture_filter_label(m), ImVec2(120, 30)))
            launcher_model_toggle_texture_filter(m);
    } else {
        checkbox_row("Linear filtering", "##filter", m->s.linear_filter, launcher_model_toggle_filter, m, th, c);
    }
    draw_raster_row(m, th, c);
    if (m->has_frame_blend) {
        checkbox_row("Frame blending", "##frame_blend", m->s.frame_blend, launcher_model_toggle_frame_blend, m, th, c);
        tooltip_wrapped(kFrameBlendTip);
    }
    if (m->has_antialiasing) {
        row_label("Antialiasing", th, c);
        if (cycler("antialiasing", launcher_model_aa_label(m), ImVec2(90, 30))) launcher_model_cycle_aa(m);
    }
    if (m->has_fmv_filter) {
        row_label("FMV filtering", th, c);
        // With antialiasing offered but set to 0, the video filter has no say. The button is
        // greyed and reads "Nearest", while the stored choice stays and shows again once
        // antialiasing is back on.
        const bool off = m->has_antialiasing && m->s.antialiasing == 0;
        ImGui::BeginDisabled(off);
        if (cycler("fmv_filter", off ? T("Nearest") : launcher_model_fmv_filter_label(m), ImVec2(120, 30)))
            launcher_model_cycle_fmv_filter(m);
        ImGui::EndDisabled();
        // A disabled item does not count as hovered unless the flag asks for it, and the reason is
        // wanted just when the button is disabled.
        if (off && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            item_tooltip("%s", T("Antialiasing is off, so video is presented with hard pixels."));
    }
    if (m->has_affine_filter)
        checkbox_row("Affine background smoothing", "##affine_filter", m->s.affine_filter,
                     launcher_model_toggle_affine_filter, m, th, c);
    if (m->has_geometry_precision) {
        checkbox_row("Perspective textures", "##persptex", m->s.perspective_texturing,
                     launcher_model_toggle_perspective_texturing, m, th, c);
        if (ImGui::IsItemHovered())
            item_tooltip("%s", T("Interpolates textures with perspective, which stops large floors and walls from "
                                      "warping as the camera moves.\n\nApplied only to polygons the runtime can prove "
                                      "came from the 3D pipeline, so 2D art and menus are left alone."));
    }
    if (m->has_screen_kind) {
        row_label("Screen model", th, c);
        if (cycler("screen_kind", launcher_model_screen_kind_label(m), ImVec2(220, 30))) launcher_model_cycle_screen_kind(m);
    }
    // Interpolation is hidden for renderer 0, and its target rate appears only while interpolation
    // is on.
    if (m->has_frame_interp && m->s.renderer != 0) {
        checkbox_row("Frame interpolation", "##fi", m->s.frame_interp, launcher_model_toggle_frame_interp, m, th, c);
        if (m->s.frame_interp) {
            row_label("Presentation target", th, c);
            if (cycler("interp_fps", launcher_model_interp_fps_label(m), ImVec2(150, 30))) launcher_model_cycle_interp_fps(m);
        }
    }
    if (m->has_vsync) {
        row_label("VSync", th, c);
        if (cycler("vsync", launcher_model_vsync_label(m), ImVec2(120, 30))) launcher_model_cycle_vsync(m);
        tooltip_wrapped("On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 "
                        "lowest display latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it "
                        "drops below the refresh rate.\n\nThe runtime still paces frames to the console's own rate "
                        "either way, so Off does not run the game fast.");
    }
    if (m->has_skip_fmv)
        checkbox_row("Skip FMVs", "##skipfmv", m->s.auto_skip_fmv, launcher_model_toggle_skip_fmv, m, th, c);
    if (m->has_rewind_depth) {
        checkbox_row("Rewind", "##rewind_enabled", m->s.rewind_enabled, launcher_model_toggle_rewind_enabled, m, th, c);
        tooltip_wrapped("Rewind the last few seconds of play (F8, or Select+R3).\nOff by default: it keeps whole-machine "
                        "snapshots in memory,\nwhich costs hundreds of MB and a capture every few frames.\nTurning it "
                        "off frees that immediately.");
        // Both rows below stay visible but greyed while rewind is off, and their tooltips still
        // work because tooltip_wrapped accepts disabled items.
        const bool off = !m->s.rewind_enabled;
        row_label("Rewind buffer", th, c);
        ImGui::BeginDisabled(off);
        if (cycler("rewind_depth", launcher_model_rewind_depth_label(m), ImVec2(100, 30))) launcher_model_cycle_rewind_depth(m);
        ImGui::EndDisabled();
        tooltip_wrapped("How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nEach one is a few MB of machine "
                        "state.\nTakes effect on the next launch.");
        row_label("Rewind interval", th, c);
        ImGui::BeginDisabled(off);
        if (cycler("rewind_interval", launcher_model_rewind_interval_label(m), ImVec2(100, 30)))
            launcher_model_cycle_rewind_interval(m);
        ImGui::EndDisabled();
        tooltip_wrapped("Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nFMV still densifies toward 4 when this "
                        "is sparser.\nTakes effect on the next launch.");
    }
    draw_shader_row(m, th, c);
    draw_hdpack_full(m, th);
}

// One of the solar sensor's text settings: the value with "Edit", or while
// editing a field with "Save" (or Enter) and "Cancel".
struct SolarEditor {
    bool editing;
    // Must be at least as large as the cap given to solar_text_row, because up to cap bytes are
    // written here.
    char buf[16];
};
// Kept outside the functions so that an edit lasts over frames, with one editor for each field so
// that both can be open together.
SolarEditor s_zip_editor, s_cc_editor;

// While idle the row shows the stored value and an edit button; while editing it shows a field
// with save and cancel. cap is the size of the model's own field, so the text typed cannot be
// longer than what fits there.
void solar_text_row(LauncherModel* m, const LauncherTheme* th, const char* label, const char* value,
                    const char* empty, SolarEditor& ed, size_t cap, float min_w, const char* field,
                    const char* edit, const char* save, const char* cancel, void (*set)(LauncherModel*, const char*)) {
    ImGui::Dummy(ImVec2(0, 4));
    row_label(label, th, 0);
    const float gap = th->spacing_sm;
    if (!ed.editing) {
        if (value[0])
            text_col(th->text, value);
        else
            text_col(th->text_muted, T(empty));
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 78);
        if (ImGui::Button(T(edit), ImVec2(78, 30))) {
            // Editing starts from a copy of the stored value. The model is written only on save,
            // so cancelling needs no undo.
            std::snprintf(ed.buf, cap, "%s", value);
            ed.editing = true;
        }
        return;
    }
    // 156 stands for the two 78 wide buttons: with 400 available and a gap of 8 the field gets 400
    // - 156 - 16 = 228, and not less than min_w.
    ImGui::SetNextItemWidth(std::max(min_w, ImGui::GetContentRegionAvail().x - 156 - 2 * gap));
    const bool enter = ImGui::InputText(field, ed.buf, cap, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine(0, gap);
    // The button stands left of the "or" so that it is still drawn in the frame where Enter is
    // pressed.
    if (ImGui::Button(T(save), ImVec2(78, 30)) || enter) {
        set(m, ed.buf);
        ed.editing = false;
    }
    ImGui::SameLine(0, gap);
    if (ImGui::Button(T(cancel), ImVec2(78, 30))) ed.editing = false;
}

void draw_solar_controls(LauncherModel* m, const LauncherTheme* th) {
    // A non-zero source means a fixed level, which needs only its slider. The place and full-sun
    // settings below belong to the live source.
    if (m->s.solar_source != 0) {
        ImGui::Dummy(ImVec2(0, 4));
        row_label("Level", th, 0);
        int v = m->s.solar_manual_step;
        ImGui::SetNextItemWidth(200);
        if (ImGui::SliderInt("##solarlevel", &v, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, v);
        return;
    }
    solar_text_row(m, th, "Postal code", m->s.solar_zip, "(not set \xE2\x80\x94 sensor stays dark)", s_zip_editor,
                   sizeof m->s.solar_zip, 80, "##solarzip", "Edit", "Save", "Cancel", launcher_model_set_solar_zip);
    // The "##cc" endings keep these buttons apart from the postal code's, which carry the same
    // words in the same panel.
    solar_text_row(m, th, "Country", m->s.solar_country, "us", s_cc_editor, sizeof m->s.solar_country, 60,
                   "##solarcc", "Edit##cc", "Save##cc", "Cancel##cc", launcher_model_set_solar_country);
    ImGui::Dummy(ImVec2(0, 4));
    row_label("Full sun", th, 0);
    // A stored value below 1 counts as not set and shows as 900. Showing it stores nothing; the
    // model is written only when the slider moves.
    int v = m->s.solar_full_sun < 1 ? 900 : m->s.solar_full_sun;
    ImGui::SetNextItemWidth(200);
    if (ImGui::SliderInt("##solarfullsun", &v, 300, 1200, "%d W/m\xC2\xB2")) launcher_model_set_solar_full_sun(m, v);
    if (ImGui::IsItemHovered())
        item_tooltip("%s", T("Irradiance that reads as a full gauge. Lower it in winter or at high latitude."));
}

}  // namespace

// Draws the muted label and leaves the cursor on the same line for the control. A positive col_w
// lines controls up in a column; zero or less puts the control one medium gap after the text.
void row_label(const char* text, const LauncherTheme* th, float col_w) {
    const float x = ImGui::GetCursorScreenPos().x;
    ImGui::AlignTextToFramePadding();
    text_col(th->text_muted, T(text));
    // The gap is measured from the label's end: a row starting at 20 with a column of 160 and a
    // label ending at 110 gets 70. The floor of 1 serves labels wider than the column, since a
    // negative gap would make ImGui use its default spacing.
    if (col_w > 0)
        ImGui::SameLine(0, std::max(1.0f, x + col_w - ImGui::GetItemRectMax().x));
    else
        ImGui::SameLine(0, th->spacing_md);
}

// Reports a step of -5 or 5 and returns true in the frame of a click, else 0 and false. It neither
// changes nor limits the value; that is left to the caller.
bool stepper(const char* id, int value, const char* suffix, int* out_delta) {
    // The ID scope keeps the "-" and "+" of several steppers in one window apart.
    ImGui::PushID(id);
    *out_delta = 0;
    if (ImGui::Button("-", ImVec2(32, 30))) *out_delta = -5;
    ImGui::SameLine(0, 6);
    char b[32];
    std::snprintf(b, sizeof b, "%d%s", value, suffix);
    const float tw = ImGui::CalcTextSize(b).x;
    const float x = ImGui::GetCursorScreenPos().x;
    // Centres the number in a slot 58 wide: a text 30 wide moves right by 14. A wider text starts
    // at the slot's left side.
    ImGui::SetCursorScreenPos(ImVec2(x + std::max(0.0f, (58 - tw) / 2), ImGui::GetCursorScreenPos().y));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(b);
    // Measured from the slot and not from the text, so "+" stays in place as the number grows from
    // one digit to three. With x at 100 and the text ending at 144, the gap is 164 - 144 = 20.
    ImGui::SameLine(0, std::max(0.0f, x + 58 + 6 - ImGui::GetItemRectMax().x));
    if (ImGui::Button("+", ImVec2(32, 30))) *out_delta = 5;
    ImGui::PopID();
    return *out_delta != 0;
}

// Covers the options that make a page full, as in compact_layout, and those both pages can show.
// panel_video_draw sizes its box by the answer.
bool video_offers_any(const LauncherModel* m) {
    return m->has_window_size || m->has_renderer || m->has_supersampling || m->has_antialiasing ||
           m->has_texture_filter || m->has_raster || m->has_screen_kind || m->has_fmv_filter || m->has_frame_interp ||
           m->has_skip_fmv || m->has_geometry_precision || m->has_rewind_depth || (m->aspect_labels && m->num_aspect_labels > 0) ||
           m->aspect_mask || m->has_shader || m->has_sharp_filter || m->has_affine_filter || m->has_frame_blend ||
           m->has_vsync || m->num_display_layouts > 0 || m->has_integer_scale || m->hdpack_supported;
}

bool audio_offers_any(const LauncherModel* m) {
    return m->has_spu_hq || m->num_languages > 0 || m->num_audio_devices > 0;
}

std::string shader_root(void) { return asset("assets/shaders"); }

// Rebuilds the preset list from the .glsl and .glslp files below root, subfolders included. The
// list is cleared first, so a missing or unreadable root leaves it empty and not stale.
void refresh_shader_presets_in(const std::string& root) {
    g_shader_presets.clear();
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        // An error while walking ends the scan, but the presets found so far are kept and sorted.
        if (ec) break;
        // A separate error code, so that a file whose type cannot be read is skipped without
        // stopping the walk.
        std::error_code fec;
        if (!it->is_regular_file(fec) || fec) continue;
        std::string ext = it->path().extension().string();
        // The cast matters: tolower is undefined for negative values, which bytes above 127 become
        // where char is signed.
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".glslp" && ext != ".glsl") continue;
        // Only the part below root is judged and shown, so a root that itself lies in a folder
        // such as ".local" does not hide its presets.
        const fs::path rel = it->path().lexically_relative(root);
        if (rel.empty()) continue;
        bool hidden = false;
        for (const auto& part : rel) {
            const std::string s = part.string();
            // A leading dot or underscore on the file or on a folder above it hides it, so
            // "_common/util.glsl" is not listed.
            if (!s.empty() && (s[0] == '.' || s[0] == '_')) hidden = true;
        }
        if (hidden) continue;
        std::string label = rel.string();
        // The label comes from the relative path: "crt/crt-geom.glslp" loses its ending, the
        // separators become spaces, and the capitals added below make it "Crt Crt Geom".
        label = label.substr(0, label.size() - ext.size());
        for (char& c : label)
            if (c == '\\' || c == '/' || c == '-' || c == '_') c = ' ';
        bool start = true;
        for (char& c : label) {
            if (c == ' ') {
                start = true;
            } else {
                // Only the first letter of a word is raised, and only a to z; other bytes pass
                // unchanged.
                if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
                start = false;
            }
        }
        std::string path = it->path().string();
        // The paths are kept with forward slashes, so draw_shader_row finds a chosen preset again
        // by comparing strings.
        for (char& c : path)
            if (c == '\\') c = '/';
        g_shader_presets.push_back({label, path});
    }
    // The order in which a folder is walked is unspecified, so the sort is what keeps the menu
    // steady from one scan to the next.
    std::sort(g_shader_presets.begin(), g_shader_presets.end(),
              [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.label < b.label; });
}

void refresh_shader_presets(void) { refresh_shader_presets_in(shader_root()); }

// One column for each full 280 of width, from 1 to 3: 700 gives 2, 100 gives 1 and 2000 gives 3.
// It is not 0, because a table needs at least one column.
int hotkey_columns(float avail_w) { return std::clamp(static_cast<int>(avail_w / 280), 1, 3); }

// Bit i stands for hotkey i. Without a profile the first eleven, bits 0 to 10, are shown; a solar
// sensor adds bits 11 to 13 on top of what the profile asks for.
uint32_t hotkeys_shown(const LauncherModel* m) {
    uint32_t mask = m->profile ? m->profile->hotkeys_mask : 0x7FFu;
    if (m->has_solar_sensor) mask |= 0x3800u;
    return mask;
}

void panel_video_draw(LauncherModel* m, const LauncherTheme* th) {
    const bool any = video_offers_any(m);
    // With options on offer the box grows to fit its rows. Without them it fills the space left
    // and has no scroll bar.
    ImGui::BeginChild("disp", ImVec2(0, 0), ImGuiChildFlags_Borders | (any ? ImGuiChildFlags_AutoResizeY : 0),
                      any ? 0 : ImGuiWindowFlags_NoScrollbar);
    draw_display_controls(m, th);
    ImGui::EndChild();
}

void panel_audio_draw(LauncherModel* m, const LauncherTheme* th) {
    const bool any = audio_offers_any(m);
    ImGui::BeginChild("audio", ImVec2(0, 0), ImGuiChildFlags_Borders | (any ? ImGuiChildFlags_AutoResizeY : 0),
                      any ? 0 : ImGuiWindowFlags_NoScrollbar);
    eyebrow("AUDIO");
    float widest = ImGui::CalcTextSize(T("Sample rate")).x;
    if (m->has_spu_hq) widest = std::max(widest, ImGui::CalcTextSize(T("High-quality SPU")).x);
    const float c = 18 + widest;
    // A profile can hide the sample rate; the volume row is always there.
    if (!(m->profile && m->profile->hide_audio_freq)) {
        row_label("Sample rate", th, c);
        if (cycler("freq", launcher_model_freq_label(m), ImVec2(120, 30))) launcher_model_cycle_freq(m);
    }
    row_label("Volume", th, c);
    // The stepper reports only the change, and the model applies it to the volume.
    int d = 0;
    if (stepper("vol", m->s.volume, "%", &d)) launcher_model_volume_delta(m, d);
    if (m->num_audio_devices > 0 && m->audio_device_labels) {
        row_label("Output device", th, c);
        ImGui::SetNextItemWidth(-1);
        if (ImGui::BeginCombo("##audiodev", launcher_model_audio_device_label(m))) {
            // A null device asks for the system default, which is the active choice while the
            // stored name is empty.
            if (ImGui::Selectable(T("(system default)"), !m->s.audio_device[0])) launcher_model_set_audio_device(m, nullptr);
            for (int i = 0; i < m->num_audio_devices; i++) {
                const char* l = m->audio_device_labels[i];
                if (!l || !l[0]) continue;
                // Two devices can have the same name, so the index serves as the ID. It is pushed
                // after the skip above, which keeps each push paired with its pop.
                ImGui::PushID(i);
                if (ImGui::Selectable(l, std::strcmp(l, m->s.audio_device) == 0)) launcher_model_set_audio_device(m, l);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }
    if (m->has_spu_hq) checkbox_row("High-quality SPU", "##spuhq", m->s.spu_hq, launcher_model_toggle_spu_hq, m, th, c);
    if (m->msu1_supported) {
        bool on = m->s.msu1_enabled != 0;
        if (ImGui::Checkbox(T("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
        // The note is optional; when present it hangs on the "(?)" mark, wrapped at 360.
        if (m->msu1_note && m->msu1_note[0]) {
            ImGui::SameLine(0, 6);
            text_col(th->accent, "(?)");
            if (ImGui::IsItemHovered()) {
                begin_item_tooltip();
                ImGui::PushTextWrapPos(360);
                ImGui::TextUnformatted(T(m->msu1_note));
                ImGui::PopTextWrapPos();
                ImGui::EndTooltip();
            }
        }
        folder_after_checkbox(m, th, m->s.msu1_dir, "(not set)", "Browse##msu1", "Select MSU-1 music folder",
                              launcher_model_set_msu1_dir);
    }
    if (m->num_languages >= 1) {
        ImGui::Dummy(ImVec2(0, 6));
        eyebrow("LOCALIZATION");
        row_label("Language", th, 0);
        if (cycler("language", launcher_model_language_label(m), ImVec2(140, 30))) launcher_model_cycle_language(m);
    }
    // EndChild must be called whatever BeginChild returned, so nothing above may return early.
    ImGui::EndChild();
}

void panel_input_draw(LauncherModel* m, const LauncherTheme* th) {
    begin_panel("input", false);
    eyebrow("INPUT");
    bool first = true;
    // Draws one option. The space goes above every box but the first drawn, so it comes out right
    // whichever options are available. A null tip means no tooltip.
    auto box = [&](const char* label, bool on, void (*toggle)(LauncherModel*), const char* tip) {
        if (!first) ImGui::Dummy(ImVec2(0, th->spacing_sm));
        first = false;
        bool v = on;
        if (ImGui::Checkbox(T(label), &v) && v != on) toggle(m);
        if (tip && ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) {
            begin_item_tooltip();
            ImGui::PushTextWrapPos(320);
            ImGui::TextUnformatted(T(tip));
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
        }
    };
    if (launcher_model_multitap_available(m))
        box("Multitap", launcher_model_multitap_enabled(m), launcher_model_toggle_multitap,
            "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller ports. "
            "Netplay lobbies with 3 or more players always use multitap.");
    if (launcher_model_multitap_analog_available(m))
        box("Multitap analog (hack)", launcher_model_multitap_analog_enabled(m), launcher_model_toggle_multitap_analog,
            "Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect digital taps). "
            "Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.");
    if (launcher_model_virtual_stylus_available(m))
        box("Virtual Stylus", launcher_model_virtual_stylus_enabled(m), launcher_model_toggle_virtual_stylus, nullptr);
    end_panel();
}

void panel_system_draw(LauncherModel* m, const LauncherTheme* th) {
    begin_panel("system", false);
    eyebrow("SYSTEM");
    // Gives this panel roomier buttons. It must be popped before the panel ends, so the code
    // between must not return early.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
    const bool gba = is_profile(m, "gba"), psx = is_profile(m, "psx");
    ImGui::AlignTextToFramePadding();
    text_col(th->text_muted, T("BIOS"));
    ImGui::SameLine(0, th->spacing_md);
    char el[320];
    // Room for the path is the rest of the line less the 96 wide button and a gap, but at least
    // 50.
    const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - 96 - th->spacing_sm);
    if (m->s.bios_path[0])
        text_col(th->text, elide_left(m->s.bios_path, room, el, sizeof el));
    else
        text_col(th->text_muted, gba ? T("Retail GBA BIOS required") : "OpenBIOS");
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 96);
    if (ImGui::Button(T("Browse##bios"), ImVec2(96, 34))) {
        static const char* const pats[] = {"*.bin", "*.rom"};
        // The last argument says the pick is not from the setup wizard, so the built-in browser
        // shows as a modal. The path then reaches the model through apply_picked_path.
        request_file_picker(m, PICK_BIOS, gba ? T("Select Game Boy Advance BIOS (gba_bios.bin)") : T("Select BIOS file"),
                            pats, 2, T("BIOS image (.bin .rom)"), false);
    }
    // For "psx" this part is always shown, since the rebuild buttons live here too. Other profiles
    // need it only when there is a path to clear.
    if (m->s.bios_path[0] || psx) {
        // Indents the button by the width of the BIOS label and its gap, so it stands under the
        // path.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::CalcTextSize(T("BIOS")).x + th->spacing_md);
        if (psx) {
            const bool none = !m->s.bios_path[0];
            ImGui::BeginDisabled(none);
            if (ImGui::Button(T("Use OpenBIOS"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
            ImGui::EndDisabled();
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                item_tooltip("%s", T(none ? "OpenBIOS is already selected." : "Switch to bundled OpenBIOS (no rebuild)."));
            // Offered only when play has found new addresses and a rebuild callback is there to
            // use them.
            if (m->learned_seeds_new > 0 && m->rebuild_with_progress_cb) {
                ImGui::Dummy(ImVec2(0, 14));
                char note[200];
                // The translated text is itself the format, so each translation must keep exactly
                // one %d.
                std::snprintf(note, sizeof note,
                              T("Play reached %d code addresses this build interprets. A rebuild compiles them."),
                              m->learned_seeds_new);
                text_wrapped_col(th->text_muted, note);
                ImGui::Dummy(ImVec2(0, 8));
                // A rebuild needs a disc image, and only one build job may run at a time; the
                // tooltip names whichever stands in the way, the running job first.
                const bool dis = !m->rom_full[0] || m->setup_preparing;
                ImGui::BeginDisabled(dis);
                if (ImGui::Button(T("Rebuild with learned code"), ImVec2(0, 34))) launcher_model_start_rebuild(m);
                ImGui::EndDisabled();
                if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                    item_tooltip("%s", dis ? T(m->setup_preparing ? "A build job is already running."
                                                                       : "Select a disc image first.")
                                                : T("Generate & rebuild with the code addresses play has reached."));
            }
            if (m->pgo_optimize_with_progress_cb) {
                ImGui::Dummy(ImVec2(0, 14));
                text_wrapped_col(th->text_muted, T("Train this PC on the intro FMV, then rebuild with profile-guided "
                                                   "optimization. Safe for rollback netplay \xE2\x80\x94 each peer may "
                                                   "optimize independently."));
                ImGui::Dummy(ImVec2(0, 8));
                // Stricter than the rebuild above: the image must also be present, and a size text
                // of "--" counts as no disc.
                const bool no_disc = !m->rom_present || !m->rom_full[0] || std::strcmp(m->rom_size, "--") == 0;
                const bool dis = no_disc || m->setup_preparing;
                ImGui::BeginDisabled(dis);
                if (ImGui::Button(T("Optimize FMV Playback"), ImVec2(0, 34))) launcher_model_request_pgo_optimize(m);
                ImGui::EndDisabled();
                if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                    item_tooltip("%s", dis ? T(m->setup_preparing ? "A build job is already running."
                                                                       : "Select a disc image first.")
                                                : T("Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with "
                                                    "PGO. Uses existing generated C (no setup wizard)."));
            }
        } else {
            // Clearing is a request for an empty path, through the same model call that sets a new
            // one.
            if (ImGui::Button(T("Clear##bios"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
            if (ImGui::IsItemHovered())
                item_tooltip("%s", gba ? T("Remove this selection. A retail GBA BIOS is required before the game can launch.")
                                            : T("Stop using this BIOS and go back to the one included with this build."));
        }
    }
    ImGui::PopStyleVar();
    end_panel();
}

void panel_solar_draw(LauncherModel* m, const LauncherTheme* th) {
    begin_panel("solar", false);
    eyebrow("SOLAR SENSOR");
    ImGui::AlignTextToFramePadding();
    text_col(th->text_muted, T("Light source"));
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Places two 96 wide buttons and their gap against the right edge: with the edge at 500 and a
    // gap of 8 the first starts at 300.
    ImGui::SameLine(right - 96 * 2 - th->spacing_sm);
    if (ImGui::Button(m->s.solar_source == 0 ? T("Live \xE2\x9C\x93") : T("Live"), ImVec2(96, 28)))
        launcher_model_set_solar_source(m, 0);
    if (ImGui::IsItemHovered()) item_tooltip("%s", T("Read the current sunlight where you are."));
    ImGui::SameLine(0, th->spacing_sm);
    // Every non-zero source counts as fixed, here as in draw_solar_controls, so one of the two
    // buttons always carries the tick.
    if (ImGui::Button(m->s.solar_source != 0 ? T("Fixed \xE2\x9C\x93") : T("Fixed"), ImVec2(96, 28)))
        launcher_model_set_solar_source(m, 1);
    if (ImGui::IsItemHovered()) item_tooltip("%s", T("Hold a chosen level. Makes no network request."));
    draw_solar_controls(m, th);
    end_panel();
}

void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* th) {
    begin_panel("hotkeys", false);
    eyebrow("HOTKEYS");
    const uint32_t mask = hotkeys_shown(m);
    float widest = 0;
    // Only the names that will be shown are measured, so a hidden long one does not push the
    // buttons away.
    for (int i = 0; i < LNG_HK_COUNT; i++)
        if (mask & (1u << i)) widest = std::max(widest, ImGui::CalcTextSize(T(launcher_hotkey_name(i))).x);
    const int cols = hotkey_columns(ImGui::GetContentRegionAvail().x);
    if (ImGui::BeginTable("hk", cols)) {
        for (int i = 0; i < LNG_HK_COUNT; i++) {
            // Skipped before a cell is taken, so hidden hotkeys leave no holes in the table.
            if (!(mask & (1u << i))) continue;
            ImGui::TableNextColumn();
            // Many buttons can read "(unbound)", so the index keeps their IDs apart.
            ImGui::PushID(i);
            const float x = ImGui::GetCursorScreenPos().x;
            ImGui::AlignTextToFramePadding();
            text_col(th->text_muted, T(launcher_hotkey_name(i)));
            ImGui::SameLine(0, std::max(1.0f, x + widest + 16 - ImGui::GetItemRectMax().x));
            // Decided once, because the click below can change the model's capture state. The
            // colour is pushed and popped by this same value, so the two stay balanced.
            const bool cap = m->hk_capturing && static_cast<int>(m->capture_hk) == i;
            if (cap) ImGui::PushStyleColor(ImGuiCol_Button, col(th->accent));
            if (ImGui::Button(cap ? T("[ press... ]") : (m->hotkeys[i][0] ? m->hotkeys[i] : T("(unbound)")), ImVec2(130, 0)))
                launcher_model_begin_hk_capture(m, i);
            if (cap) ImGui::PopStyleColor();
            ImGui::PopID();
        }
        // Belongs inside the branch: unlike EndChild, EndTable may be called only when BeginTable
        // returned true.
        ImGui::EndTable();
    }
    end_panel();
}

}  // namespace lv
