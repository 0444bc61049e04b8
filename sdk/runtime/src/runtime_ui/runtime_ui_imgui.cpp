// The in-game settings menu drawn as a Dear ImGui window inside the host's
// ImGui frame: a keyboard and gamepad layout, and a touch layout with larger
// rows and buttons scaled to the display's short side.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "brevian/launcher_theme/launcher_theme.h"
#include "imgui.h"
#include "recomp_runtime_ui_internal.h"

namespace {

// Draws the open menu once per call and applies mouse and touch input in the same pass, since Dear
// ImGui widgets report clicks as they are submitted. The render function picks a Layout from the
// display size, scales a local copy of the theme, pushes the style, then submits header, body and
// footer. The body is two panes side by side, or one pane that switches on in_section. The
// selection lives in RecompRuntimeUi (section_index, row_index, in_section), so a row writes it
// before calling the menu library, which acts on the selected item.
ImVec4 color(const LngColor& c, float alpha = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha); }

// The window's geometry for one display.
struct Layout {
    bool touch;
    // Touch lengths are base lengths times k: the 44-unit row at k = 92/44 is 92 pixels high.
    float k;             // scale of every length (1 on the keyboard layout)
    float margin;        // least distance from the display's edges
    ImVec2 max_window;
    float two_pane_from; // window widths from this up show sections and items side by side
};

// On touch a row takes 8.5 % of the display's short side, held to 92..124 pixels, and k is that
// height over the 44-unit base row. A short side of 1080 gives 91.8, raised to 92, so k is about
// 2.09 and the margin 27; 1440 gives 122.4, so k is about 2.78 and the margin 36.
Layout layout_for(ImVec2 display, bool touch) {
    const float short_axis = std::min(display.x, display.y);
    if (!touch) return {false, 1.0f, 24.0f, ImVec2(780.0f, 680.0f), 640.0f};
    return {true, std::clamp(0.085f * short_axis, 92.0f, 124.0f) / 44.0f, std::max(0.025f * short_axis, 20.0f),
            display, 900.0f};
}

// Pushes seven style variables and eleven colours; pop_runtime_style holds the same counts, so a
// push added or removed here must be matched there. The host's scrollbar and grab sizes are read
// before the pushes and kept on the keyboard layout, while touch raises both to at least 30
// pixels.
void push_runtime_style(const LauncherTheme& t, bool touch_friendly) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float bar = touch_friendly ? std::max(1.5f * t.spacing_lg, 30.0f) : style.ScrollbarSize;
    const float grab = touch_friendly ? std::max(1.5f * t.spacing_lg, 30.0f) : style.GrabMinSize;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, t.radius_lg);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, t.radius_sm);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, t.radius_sm);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(t.spacing_lg, t.spacing_lg));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(t.spacing_sm, t.spacing_sm));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, color(t.background, 0.98f));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, color(t.panel, 0.96f));
    ImGui::PushStyleColor(ImGuiCol_Border, color(t.border));
    ImGui::PushStyleColor(ImGuiCol_Text, color(t.text));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, color(t.text_muted));
    ImGui::PushStyleColor(ImGuiCol_Header, color(t.control_hovered));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, color(t.panel_hovered));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, color(t.accent_dim));
    ImGui::PushStyleColor(ImGuiCol_Button, color(t.control));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, color(t.control_hovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, color(t.accent_dim));
}

// Too few pops would leave the menu's look on the host's own windows; too many would remove styles
// the host pushed.
void pop_runtime_style() {
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(7);
}

// Finds the label of a stored value, or null when none matches, which value_text shows as
// "Unavailable". Without a choice_count the number of labels comes from the range: minimum 0 and
// maximum 3 mean four. The arithmetic is done in long long so that a wide range cannot overflow
// int.
const char* choice_label(const RecompRuntimeUiItem* item, int value) {
    const long long count = item->choice_count ? (long long)item->choice_count
                                               : (long long)item->maximum - item->minimum + 1;
    // With explicit values the position in choice_values picks the label: for values 1, 2, 4 a
    // stored 4 gives choices[2].
    if (item->choice_values) {
        for (long long i = 0; i < count; ++i)
            if (item->choice_values[i] == value) return item->choices[i];
        return nullptr;
    }
    // Without them the labels start at minimum: with minimum 2, a stored 5 gives choices[3].
    const long long index = (long long)value - item->minimum;
    return index >= 0 && index < count ? item->choices[index] : nullptr;
}

// Text and action items are answered first because they have no integer to read; the remaining
// types share one current_value call. A CHOICE item without a choices array falls through and
// shows its plain number.
void value_text(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* out, size_t out_size) {
    if (item->type == RECOMP_RUNTIME_UI_TEXT) {
        recomp_runtime_ui_current_text(ui, item, out, out_size);
        if (!out[0]) std::snprintf(out, out_size, "(not set)");
        return;
    }
    if (item->type == RECOMP_RUNTIME_UI_ACTION) {
        std::snprintf(out, out_size, "OPEN");
        return;
    }
    int value = 0;
    if (!recomp_runtime_ui_current_value(ui, item, &value)) {
        std::snprintf(out, out_size, "Unavailable");
        return;
    }
    if (item->type == RECOMP_RUNTIME_UI_BOOL) {
        std::snprintf(out, out_size, "%s", value ? "On" : "Off");
        return;
    }
    if (item->type == RECOMP_RUNTIME_UI_CHOICE && item->choices) {
        const char* label = choice_label(item, value);
        std::snprintf(out, out_size, "%s", label ? label : "Unavailable");
        return;
    }
    // This one setting is stored in hundredths: 150 is shown as "1.50x".
    if (item->key && std::strcmp(item->key, "input.gyro_sensitivity") == 0)
        std::snprintf(out, out_size, "%.2fx", value / 100.0);
    else
        std::snprintf(out, out_size, "%d", value);
}

// With enter_on_click a click also opens the section, which the single-pane layout needs; with two
// panes the items are already visible beside the list.
void draw_sections(RecompRuntimeUi* ui, const LauncherTheme& theme, bool enter_on_click) {
    for (size_t i = 0; i < ui->section_count; ++i) {
        ImGui::PushID((int)i);
        if (ImGui::Selectable(ui->sections[i], i == ui->section_index, 0, ImVec2(0.0f, theme.row_height))) {
            ui->section_index = i;
            if (enter_on_click) recomp_runtime_ui_enter_section(ui, i);
        }
        // Hovering moves the same selection that the highlight is drawn from, so pointer and keys
        // do not show two different sections.
        if (ImGui::IsItemHovered()) ui->section_index = i;
        ImGui::PopID();
    }
}

void draw_items(RecompRuntimeUi* ui, const LauncherTheme& theme, bool touch_friendly) {
    const size_t count = recomp_runtime_ui_section_item_count(ui, ui->section_index);
    for (size_t row = 0; row < count; ++row) {
        const RecompRuntimeUiItem* item = recomp_runtime_ui_section_item(ui, ui->section_index, row);
        if (!item) break;
        // Rows reuse the widget names "##setting", "-" and "+"; the row number on the ID stack
        // keeps them apart.
        ImGui::PushID((int)row);
        char value[128];
        value_text(ui, item, value, sizeof value);
        // Read once and kept, because a click further down may change what is_enabled answers, and
        // BeginDisabled and EndDisabled must still pair up.
        const bool enabled = recomp_runtime_ui_item_enabled(ui, item) != 0;
        const bool selected = ui->in_section && row == ui->row_index;
        const bool has_description = item->description && item->description[0];
        const bool is_int = item->type == RECOMP_RUNTIME_UI_INT;
        const bool is_text = item->type == RECOMP_RUNTIME_UI_TEXT;
        if (!enabled) ImGui::BeginDisabled();

        const float row_h = theme.row_height + (has_description ? theme.spacing_sm : 0.0f);
        const float step_w = touch_friendly ? std::max(0.9f * row_h, 76.0f) : 38.0f;
        const float step_gap = touch_friendly ? 12.0f : 6.0f;
        // Width kept free at the right for the two step buttons. On touch with k = 92/44 and no
        // description, row_h is 92, step_w 82.8 and the reserve 165.6 + 12 + 16.7, about 194
        // pixels.
        const float reserved = is_int ? 2.0f * step_w + step_gap + theme.spacing_sm : 0.0f;
        // Text, field and buttons are all placed from this corner, since submitting the selectable
        // moves the layout cursor on.
        const ImVec2 top = ImGui::GetCursorScreenPos();
        const float row_w = ImGui::GetContentRegionAvail().x;

        // The selectable covers the whole row; AllowOverlap lets the buttons or text field
        // submitted later on top of it receive the pointer.
        const ImGuiSelectableFlags flags = (is_int || is_text) ? ImGuiSelectableFlags_AllowOverlap : 0;
        if (ImGui::Selectable("##setting", selected, flags, ImVec2(0.0f, row_h))) {
            ui->row_index = row;
            ui->in_section = 1;
            // A click on an integer row just selects it, as its value changes through the step
            // buttons; for other types the click activates the item.
            if (!is_int) recomp_runtime_ui_adjust_current(ui, 1, 1, 0);
        }
        if (ImGui::IsItemHovered()) {
            ui->row_index = row;
            ui->in_section = 1;
        }

        // Drawing through the draw list puts the text over the selectable without moving the
        // layout cursor or adding items.
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const float line = ImGui::GetTextLineHeight();
        const ImU32 label_color =
            ImGui::GetColorU32(enabled ? color(theme.text) : color(theme.text_muted, 0.65f));
        draw->AddText(ImVec2(top.x + theme.spacing_md, top.y + theme.spacing_sm), label_color,
                      item->label ? item->label : "");
        const bool editing = is_text && selected && ui->editing_text;
        if (!editing) {
            const float w = ImGui::CalcTextSize(value).x;
            const ImU32 value_color =
                ImGui::GetColorU32(selected && enabled ? color(theme.accent2) : color(theme.text_muted));
            // Right-aligned: the text ends spacing_md to the left of the reserve, and the minus
            // button starts exactly where the reserve does.
            draw->AddText(ImVec2(top.x + row_w - theme.spacing_md - reserved - w, top.y + theme.spacing_sm),
                          value_color, value);
        }
        if (has_description)
            draw->AddText(ImVec2(top.x + theme.spacing_md, top.y + theme.spacing_sm + line + 2.0f),
                          ImGui::GetColorU32(color(theme.text_muted)), item->description);

        bool placed = false;
        if (editing) {
            const float field_w = touch_friendly ? std::clamp(0.42f * row_w, 240.0f, 520.0f) : 200.0f;
            const float frame_h = ImGui::GetFrameHeight();
            const float field_h = touch_friendly ? std::max(0.72f * row_h, frame_h) : frame_h;
            ImGui::SetCursorScreenPos(
                ImVec2(top.x + row_w - theme.spacing_md - field_w, top.y + (row_h - field_h) * 0.5f));
            // An input field is one text line plus twice the vertical padding high, so this
            // padding makes it field_h: a line of 40 and a field of 66 need 13.
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                                ImVec2(ImGui::GetStyle().FramePadding.x, (field_h - line) * 0.5f));
            ImGui::SetNextItemWidth(field_w);
            // Focus is requested while no item is active, so the field takes keyboard input
            // without a second click and the request is not repeated once it has become active.
            if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
            const bool entered = ImGui::InputText("##edit", ui->edit_buffer, sizeof ui->edit_buffer,
                                                  ImGuiInputTextFlags_EnterReturnsTrue |
                                                      ImGuiInputTextFlags_AutoSelectAll);
            ImGui::PopStyleVar();
            // Enter hands the buffer to commit_text and closes the field whatever commit_text
            // returns.
            if (entered) {
                recomp_runtime_ui_commit_text(ui, item, ui->edit_buffer);
                ui->editing_text = 0;
            } else if (ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
                // Escape closes the field without committing, so the stored text stays as it was.
                ui->editing_text = 0;
            } else if (!ImGui::IsItemActive() && ImGui::IsAnyItemActive()) {
                // Another item took over, which also drops the edit. Testing that some item is
                // active matters: just after the focus request the field itself is not active yet,
                // and the edit would end before it began.
                ui->editing_text = 0;
            }
            placed = true;
        }
        if (is_int && enabled) {
            const float frame_h = ImGui::GetFrameHeight();
            const float button_h = touch_friendly ? std::max(0.72f * row_h, frame_h) : frame_h;
            const float y = top.y + (row_h - button_h) * 0.5f;
            const float plus_x = top.x + row_w - theme.spacing_sm - step_w;
            ImGui::SetCursorScreenPos(ImVec2(plus_x - step_gap - step_w, y));
            if (ImGui::Button("-", ImVec2(step_w, button_h))) {
                // adjust_current works on the selected item, so the button's row must be selected
                // first.
                ui->row_index = row;
                ui->in_section = 1;
                recomp_runtime_ui_adjust_current(ui, -1, 1, 0);
            }
            ImGui::SetCursorScreenPos(ImVec2(plus_x, y));
            if (ImGui::Button("+", ImVec2(step_w, button_h))) {
                ui->row_index = row;
                ui->in_section = 1;
                recomp_runtime_ui_adjust_current(ui, 1, 1, 0);
            }
            placed = true;
        }
        if (placed) {
            // Back to where the row's selectable left the layout.
            ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + row_h));
            // Dear ImGui expects an item after the cursor was set by hand; this empty one closes
            // the row so that the next starts below it, not below the button or field.
            ImGui::Dummy(ImVec2(0.0f, 0.0f));
        }
        if (!enabled) ImGui::EndDisabled();
        ImGui::PopID();
    }
}

// Gives an empty title when section_index is out of range, as with a menu that has no sections.
const char* section_title(const RecompRuntimeUi* ui) {
    return ui->section_index < ui->section_count ? ui->sections[ui->section_index] : "";
}

}  // namespace

// Must run inside the host's ImGui frame, between NewFrame and Render. It draws nothing when the
// menu is closed, no context exists or the display has no area, as a minimised window may report.
extern "C" void recomp_runtime_ui_render_imgui(RecompRuntimeUi* ui) {
    if (!ui || !ui->open || !ImGui::GetCurrentContext()) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    if (display.x <= 0.0f || display.y <= 0.0f) return;
    const bool touch = (ui->config.presentation_flags & RECOMP_RUNTIME_UI_PRESENT_TOUCH) != 0;
    const Layout lay = layout_for(display, touch);
    // A local copy, so the touch sizes written below do not reach other users of the theme.
    LauncherTheme theme = launcher_theme_by_name(ui->config.theme);
    if (touch) {
        theme.spacing_sm = 8.0f * lay.k;
        theme.spacing_md = 16.0f * lay.k;
        theme.spacing_lg = 24.0f * lay.k;
        theme.radius_sm = 6.0f * lay.k;
        theme.radius_lg = 14.0f * lay.k;
        theme.row_height = 44.0f * lay.k;
    }

    // The background list lies behind ImGui windows, so this dims the game picture at alpha 150 of
    // 255 but not the menu.
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f), display, IM_COL32(0, 0, 0, 0x96));

    // A 1280 x 720 keyboard display gives 780 x 672: the width meets its cap, the height the
    // margins. On touch the cap is the display itself, so the margins decide.
    const ImVec2 size(std::min(display.x - 2.0f * lay.margin, lay.max_window.x),
                      std::min(display.y - 2.0f * lay.margin, lay.max_window.y));
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    // Pushed before Begin, which reads the window padding, rounding and background.
    push_runtime_style(theme, touch);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("##recomp-runtime-ui", nullptr, flags)) {
        const ImGuiStyle& style = ImGui::GetStyle();
        if (touch) {
            const float short_axis = std::min(display.x, display.y);
            const float base = style.FontSizeBase * style.FontScaleMain * style.FontScaleDpi;
            const float wanted = std::clamp(0.036f * short_axis, 34.0f, 48.0f);
            // Scales the host's font to 3.6 % of the short side, within 34..48 pixels: for 1080
            // that is 38.9, and a base of 16 gives a factor of about 2.43. The factor is never
            // below 1, so a large host font is not shrunk.
            ImGui::SetWindowFontScale(base > 0.0f ? std::clamp(wanted / base, 1.0f, 4.0f) : 1.0f);
        }
        const float pad = style.WindowPadding.x;

        // Header.
        ImGui::TextColored(color(theme.accent2), "%s", ui->config.title ? ui->config.title : "Settings");
        if (ui->config.subtitle && ui->config.subtitle[0]) {
            ImGui::SameLine(ImGui::GetWindowWidth() - pad - ImGui::CalcTextSize(ui->config.subtitle).x);
            ImGui::TextDisabled("%s", ui->config.subtitle);
        }
        ImGui::Separator();

        // Zero lets ImGui choose the button's height on the keyboard layout.
        const float button_h = touch ? std::max(0.82f * 44.0f * lay.k, ImGui::GetFrameHeight()) : 0.0f;
        // Height kept back for the footer. The window has no scrollbar, so a body that took all
        // the space would push the Resume button out of view.
        const float footer = touch ? 2.0f * 8.0f * lay.k + button_h : ImGui::GetTextLineHeightWithSpacing() + 24.0f + 2.0f;
        const float content_h = ImGui::GetContentRegionAvail().y - footer;

        // Body.
        if (size.x >= lay.two_pane_from) {
            // A touch window 2346 pixels wide gives the list 469.
            const float list_w = touch ? std::clamp(0.2f * size.x, 280.0f, 520.0f) : 190.0f;
            if (ImGui::BeginChild("##sections", ImVec2(list_w, content_h), ImGuiChildFlags_Borders))
                draw_sections(ui, theme, false);
            // EndChild is called whatever BeginChild returned, as Dear ImGui requires; the same
            // goes for End below.
            ImGui::EndChild();
            ImGui::SameLine();
            if (ImGui::BeginChild("##items", ImVec2(0.0f, content_h), ImGuiChildFlags_Borders)) {
                ImGui::TextColored(color(theme.accent2), "%s", section_title(ui));
                ImGui::Separator();
                draw_items(ui, theme, touch);
            }
            ImGui::EndChild();
        } else {
            if (ImGui::BeginChild("##content", ImVec2(0.0f, content_h), ImGuiChildFlags_Borders)) {
                if (!ui->in_section) {
                    draw_sections(ui, theme, true);
                } else {
                    if (ImGui::SmallButton("< Back")) recomp_runtime_ui_leave_section(ui);
                    ImGui::SameLine();
                    ImGui::TextUnformatted(section_title(ui));
                    ImGui::Separator();
                    draw_items(ui, theme, touch);
                }
            }
            ImGui::EndChild();
        }

        // Footer.
        ImGui::Separator();
        if (touch)
            ImGui::TextDisabled("Tap a section or setting");
        else
            ImGui::TextDisabled("%s  Select    %s  Back    D-pad / Arrows  Navigate",
                                ui->config.accept_label ? ui->config.accept_label : "Select",
                                ui->config.back_label ? ui->config.back_label : "Back");
        if (ui->status_frames) {
            ImGui::SameLine();
            ImGui::TextColored(color(theme.accent2), "%s", ui->status);
            // Counts drawn frames, not time: 90 frames last 1.5 seconds at 60 frames a second.
            --ui->status_frames;
        }
        float resume_w = 2.0f * theme.spacing_lg + ImGui::CalcTextSize("Resume").x;
        if (touch) resume_w = std::max(resume_w, 320.0f);
        // The width is worked out first because the button is placed by its left edge, resume_w
        // before the right padding.
        ImGui::SameLine(ImGui::GetWindowWidth() - pad - resume_w);
        if (ImGui::Button("Resume", ImVec2(resume_w, button_h))) recomp_runtime_ui_close(ui);
    }
    ImGui::End();
    pop_runtime_style();
}
