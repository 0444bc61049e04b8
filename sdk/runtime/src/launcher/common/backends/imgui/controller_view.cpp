// The controller page: one player's input source and saved gamepad, dead
// zone, mouse and motion options, the bindings grid with capture and the
// automatic mapping, the light gun and the assist shortcuts.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "brevian/launcher/launcher_binds.h"
#include "brevian/launcher/launcher_model_input.h"
#include "views_internal.h"

namespace lv {

namespace {

// Draws the controller page from the LauncherModel, anew in each frame:
// panel_controller_config_draw lays out the panels for the player in cfg_player, and a click calls
// a launcher function instead of changing a binding here. A capture spans several frames: a button
// starts it in the model, and later frames mark the waiting cell from m->capturing and the fields
// beside it. The psx profile has a fixed grid of 24 inputs; other profiles go through
// other_bindings, whose automatic mapping keeps its place in s_automap_i and s_automap_player.
// Players count from 0 here, but from 1 in the launcher_binds calls that take one.
bool s_rename_open = false;
char s_rename_buf[64];
char s_snes_rename_buf[64];
// Times on ImGui's clock, in seconds, until which the saved message shows. The start value of 0 is
// never ahead of the clock, so nothing shows before the first save.
double s_profile_saved_until = 0, s_kb_profile_saved_until = 0;
const char* const kMouseRows[3] = {"Left click", "Right click", "Middle click"};
// The camera actions in the order of the binding store; the twelfth switches
// the mod's 3D view and carries the mod's name.
const char* const kActionLabels[12] = {
    "Look up", "Look down", "Look left",       "Look right",     "Roll left",  "Roll right",
    "Zoom in", "Zoom out",  "Sprites smaller", "Sprites larger", "Reset view", "Toggle 3D view (%s)"};
const char* const kPadDefaults[12] = {"Right stick up", "Right stick down", "Right stick left", "Right stick right",
                                      "-", "-", "-", "-", "-", "-", "-", "-"};

bool is_profile(const LauncherModel* m, const char* id) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}
// Gives "?" without a profile or for an index out of range, so a caller may pass capture_btn
// without checking it.
const char* button_name(const LauncherModel* m, int i) {
    if (!m->profile || i < 0 || i >= m->profile->controller.button_count) return "?";
    return m->profile->controller.buttons[i].label;
}
bool right_aligned_button(const char* label, float w, float h = 0) {
    // The start is worked out from w, so the button has to be drawn at that width: with the
    // region's edge at 600, a width of 120 starts at 480.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - w);
    return ImGui::Button(label, ImVec2(w, h));
}

// Has to be called in each frame while the popup is open, with the same title the caller gave to
// ImGui::OpenPopup. The player is handed to apply as it comes, so callers pass it counted from 1.
void rename_modal(const char* title, const char* prompt, const char* field, char* buf, size_t cap,
                  void (*apply)(LauncherModel*, int, const char*), LauncherModel* m, int player) {
    // Centred only as it appears, so the user can move it afterwards.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted(T(prompt));
    ImGui::SetNextItemWidth(320);
    const bool enter = ImGui::InputText(field, buf, cap, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::Spacing();
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    ImGui::BeginDisabled(!buf[0]);
    // Greying the button does not stop Enter in the text field, which lies outside the disabled
    // part, so the empty name is tested here again.
    if ((ImGui::Button(T("OK"), ImVec2(120, 0)) || enter) && buf[0]) {
        apply(m, player, buf);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ImGui::EndPopup();
}

void psx_bindings(LauncherModel* m, const LauncherTheme* th, int p) {
    float L = 90;
    // The label column takes the widest translated label plus 20 pixels, so a long translation
    // does not run under the buttons.
    for (int i = 0; i < 24; i++) L = std::max(L, ImGui::CalcTextSize(T(kPsxPadButtons[i].label)).x + 20);
    // A gamepad source without a stored GUID gets the keyboard grid, since there is no pad to
    // attach bindings to.
    const bool pad = m->s.player_src[p] == 2 && m->s.player_gamepad_guid[p][0];
    char buf[160];
    if (pad)
        std::snprintf(buf, sizeof buf, T("GAMEPAD BINDINGS - PLAYER %d"), p + 1);
    else
        std::snprintf(buf, sizeof buf, T("KEYBOARD BINDINGS - PLAYER %d"), p + 1);
    text_col(th->accent2, buf);
    if (!pad) {
        ImGui::SameLine();
        text_col(th->text_muted, T("  (right-click a bind for an alternate)"));
    }
    const uint32_t pad_id = m->player_pad_id[p];
    if (ImGui::BeginTable(pad ? "psx_pad_binds" : "psx_key_binds", 3)) {
        for (int c = 0; c < 3; c++) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, L + 140 + 16);
        for (int r = 0; r < 8; r++) {
            ImGui::TableNextRow();
            for (int c = 0; c < 3; c++) {
                ImGui::TableSetColumnIndex(c);
                // The order table runs down the columns: column 1, row 2, both from 0, is entry 1
                // * 8 + 2 = 10. psx_grid_cell does the reverse.
                const int b = kPsxGamepadBindOrder[c * 8 + r];
                const float x = ImGui::GetCursorScreenPos().x;
                ImGui::AlignTextToFramePadding();
                text_col(th->text_muted, T(kPsxPadButtons[b].label));
                // The spacing counts from the end of the label, so this lines the buttons up at x
                // + L. A label 50 wide in a column of 90 gets 40, and the gap never falls below 6.
                ImGui::SameLine(0, std::max(6.0f, x + L - ImGui::GetItemRectMax().x));
                ImGui::PushID(b);
                // capture_btn alone does not name a cell: assist shortcuts use it for their row,
                // and capture_pad tells a gamepad capture from a keyboard one. The value is fixed
                // before the button runs, so the colour push and pop match even when this click
                // starts the capture.
                const bool cap = m->capturing && m->capture_btn == b && m->capture_pad == pad && !m->capture_assist;
                if (cap) ImGui::PushStyleColor(ImGuiCol_Button, col(th->accent));
                if (pad) {
                    const char* label = cap ? (m->map_all_wait_release ? T("[ release button... ]") : T("[ press a button... ]"))
                                            : (m->pad_binds[p][b][0] ? m->pad_binds[p][b] : T("(unbound)"));
                    std::snprintf(buf, sizeof buf, "%s##%d", label, b);
                    if (ImGui::Button(buf, ImVec2(140, 0))) {
                        // Choosing one cell ends a running Map All, which would otherwise go on to
                        // the next button after this one.
                        m->map_all_active = false;
                        m->map_all_wait_release = false;
                        launcher_model_begin_pad_capture(m, b);
                        // A button still held down would be taken at once as the new binding, so
                        // the capture first waits for its release. Without a pad id there is
                        // nothing to ask.
                        if (m->capturing && pad_id && !g_pad_at_rest(pad_id)) m->map_all_wait_release = true;
                    }
                } else {
                    const char* label = cap ? (m->capture_slot == 1 ? T("[ press an alt... ]") : T("[ press a key... ]"))
                                            : (m->binds[p][b][0] ? m->binds[p][b] : T("(unbound)"));
                    std::snprintf(buf, sizeof buf, "%s##%d", label, b);
                    if (ImGui::Button(buf, ImVec2(140, 0))) {
                        m->map_all_active = false;
                        // Slot 0 is the main key and slot 1 the alternate.
                        launcher_model_begin_capture_slot(m, b, 0);
                    }
                    // ImGui::Button reacts to the left button only, so the right click is tested
                    // by hand. Acting on the release means the click is over when the capture
                    // begins, which matters because an alternate may itself be a mouse button.
                    if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
                        m->map_all_active = false;
                        launcher_model_begin_capture_slot(m, b, 1);
                    }
                    const char* alt = m->binds_alt[p][b];
                    // An alternate counts as missing when it is empty and also when it holds the
                    // text "(unbound)".
                    const bool has_alt = alt[0] && std::strcmp(alt, "(unbound)") != 0;
                    if (has_alt) {
                        const ImVec2 tr(ImGui::GetItemRectMax().x - 6, ImGui::GetItemRectMin().y + 6);
                        ImGui::GetWindowDrawList()->AddCircleFilled(tr, 2.5f, col32(th->accent2));
                    }
                    // The dot above goes straight to the draw list and is no item, so this still
                    // asks about the button.
                    if (ImGui::IsItemHovered()) {
                        if (has_alt)
                            item_tooltip(T("Alternate: %s\nRight-click to rebind it (key or mouse button)"), alt);
                        else
                            item_tooltip("%s", T("No alternate bound\nRight-click to set one (key or mouse button)"));
                    }
                }
                if (cap) ImGui::PopStyleColor();
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    if (ImGui::Button(T("Map All Bindings"))) {
        launcher_model_begin_map_all(m);
        // The same wait as for a single cell: the click may come while a pad button is held.
        if (pad && m->capturing && pad_id && !g_pad_at_rest(pad_id)) m->map_all_wait_release = true;
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Reset to Defaults"))) launcher_binds_reset_player(m, p + 1);
    if (right_aligned_button(T("Save Profile"), 120)) {
        if (pad) {
            launcher_binds_save_psx_gamepad(m, p + 1);
            s_profile_saved_until = ImGui::GetTime() + 2.5;
        } else {
            launcher_binds_save_psx_keyboard(m, p + 1);
            s_kb_profile_saved_until = ImGui::GetTime() + 2.5;
        }
    }
    const char* suffix = m->map_all_active ? T(" \xE2\x80\x94 Map All") : "";
    // capture_btn is checked against the table of 24 before it is used as an index, as it need not
    // name a button while no capture runs.
    const char* name = m->capture_btn >= 0 && m->capture_btn < 24 ? T(kPsxPadButtons[m->capture_btn].label) : "?";
    if (m->capturing && !m->capture_assist) {
        if (m->capture_pad) {
            if (m->map_all_wait_release)
                std::snprintf(buf, sizeof buf, T("Release Button (Esc cancels)%s"), suffix);
            else
                std::snprintf(buf, sizeof buf, T("Map an input to %s (Esc cancels)%s"), name, suffix);
        } else {
            std::snprintf(buf, sizeof buf, T("Map %s to %s (Esc cancels)%s"),
                          m->capture_slot == 1 ? T("an alternate key / mouse button") : T("a key"), name, suffix);
        }
        text_col(th->warn, buf);
    }
    if (ImGui::GetTime() < (pad ? s_profile_saved_until : s_kb_profile_saved_until))
        text_col(th->accent2, T("Input Profile Saved!"));
}

// Draws one of three kinds of cell: several key slots side by side, one gamepad button, or one
// key. With settings_bindings set, the single cells are worded from the codes in m->s; otherwise
// the text comes ready from the model.
void other_bindings(LauncherModel* m, const LauncherTheme* th, int p) {
    const SystemProfile* pr = m->profile;
    if (!pr) return;
    launcher_binds_refresh(m);
    const bool sb = m->settings_bindings;
    // Bindings kept in the settings have one key per input. Elsewhere the profile decides, and a
    // count of 0 still gives one slot.
    const int slots = sb ? 1 : std::max(1, pr->controller.binds_per_input);
    const bool pad_col_possible = pr->controller.has_pad_binds || sb;
    const bool pad_col = pad_col_possible && m->s.player_src[p] == 2;
    char buf[160];
    std::snprintf(buf, sizeof buf, T(pad_col_possible ? "INPUT BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d"), p + 1);
    text_col(th->accent2, buf);
    const int n = std::min(24, launcher_model_active_button_count(m, p));
    float L = 70;
    for (int i = 0; i < n; i++) L = std::max(L, ImGui::CalcTextSize(T(button_name(m, i))).x + 20);
    const float cell = slots >= 2 ? L + 118 + 6 + 118 + 16 : L + 160 + 16;
    // The profile's own layout is used only when its rows times columns give exactly n. Otherwise
    // the walk over the cells could miss inputs or read past the order table.
    const bool ordered = pr->controller.pad_bind_order && pr->controller.pad_bind_rows > 0 &&
                         pr->controller.pad_bind_cols > 0 &&
                         pr->controller.pad_bind_rows * pr->controller.pad_bind_cols == n;
    // With L = 70 a single cell takes 70 + 160 + 16 = 246 pixels, so a region of 1000 gives 4
    // columns; two slots take 328 and give 3.
    const int cols = ordered ? pr->controller.pad_bind_cols
                             : std::clamp(static_cast<int>(ImGui::GetContentRegionAvail().x / cell), 1, 4);
    const uint32_t pad_id = m->player_pad_id[p];
    // The automatic mapping runs one capture after another.
    if (s_automap_i >= 0 && s_automap_player == p) {
        if (ImGui::IsKeyPressed(ImGuiKey_Escape)) {
            s_automap_i = s_automap_player = -1;
        } else if (!m->capturing && (!pad_col || !pad_id || g_pad_at_rest(pad_id))) {
            // s_automap_i moves on as soon as a capture starts, so reaching n with no capture
            // running means the last input is done.
            if (s_automap_i >= n) {
                s_automap_i = s_automap_player = -1;
            } else {
                const int rows = ordered ? pr->controller.pad_bind_rows : 0;
                // The run goes along the rows while the table is stored by columns. With 3 columns
                // and 4 rows, step 4 is column 4 % 3 = 1 and row 4 / 3 = 1, which is entry 1 * 4 +
                // 1 = 5.
                const int idx = ordered ? pr->controller.pad_bind_order[(s_automap_i % cols) * rows + s_automap_i / cols]
                                        : s_automap_i;
                if (pad_col)
                    launcher_model_begin_pad_capture(m, idx);
                else
                    launcher_model_begin_capture(m, idx);
                s_automap_i++;
            }
        }
    }
    if (ImGui::BeginTable("binds", cols)) {
        for (int k = 0; k < n; k++) {
            int idx = k;
            if (ordered) {
                const int r = k / cols, c = k % cols;
                // The same lookup as in the automatic mapping, so that the run visits the cells in
                // the order they are drawn.
                idx = pr->controller.pad_bind_order[c * pr->controller.pad_bind_rows + r];
            }
            ImGui::TableNextColumn();
            ImGui::PushID(idx);
            const float x = ImGui::GetCursorScreenPos().x;
            ImGui::AlignTextToFramePadding();
            text_col(th->text_muted, T(button_name(m, idx)));
            // Starts the buttons of a column at one x, as in the psx grid.
            ImGui::SameLine(0, std::max(6.0f, x + L - ImGui::GetItemRectMax().x));
            const bool cap = m->capturing && m->capture_btn == idx && !m->capture_assist;
            if (slots >= 2) {
                for (int s = 0; s < slots; s++) {
                    if (s) ImGui::SameLine(0, 6);
                    const bool this_cap = cap && !m->capture_pad && m->capture_slot == s;
                    const char* t = this_cap ? T("[ press a key... ]")
                                             : (s == 0 ? m->binds[p][idx] : m->binds_alt[p][idx]);
                    std::snprintf(buf, sizeof buf, "%s##s%d", t[0] ? t : T("(unbound)"), s);
                    if (this_cap) ImGui::PushStyleColor(ImGuiCol_Button, col(th->accent));
                    if (ImGui::Button(buf, ImVec2(118, 0))) launcher_model_begin_capture_slot(m, idx, s);
                    if (this_cap) ImGui::PopStyleColor();
                }
            } else if (pad_col) {
                // settings_pad_label writes into this buffer and returns it, so it has to live
                // until the text is copied into buf.
                char pl[48];
                const char* t = cap && m->capture_pad ? T("[ press a button... ]")
                                : sb ? settings_pad_label(m->s.player_pad_bind[p][idx], pl, sizeof pl)
                                     : (m->pad_binds[p][idx][0] ? m->pad_binds[p][idx] : T("(unbound)"));
                std::snprintf(buf, sizeof buf, "%s##pad", t);
                if (ImGui::Button(buf, ImVec2(160, 0))) launcher_model_begin_pad_capture(m, idx);
            } else {
                const char* t;
                if (cap && !m->capture_pad) {
                    t = T("[ press a key... ]");
                } else if (sb) {
                    const int sc = m->s.player_key_bind[p][idx];
                    // 0 is SDL's unknown scancode, so smaller values than 1 count as unbound. SDL
                    // returns an empty name for a code it cannot name, which then shows as unbound
                    // too.
                    const char* nm = sc >= 1 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(sc)) : "";
                    t = nm && nm[0] ? nm : T("(unbound)");
                } else {
                    t = m->binds[p][idx][0] ? m->binds[p][idx] : T("(unbound)");
                }
                std::snprintf(buf, sizeof buf, "%s##key", t);
                if (ImGui::Button(buf, ImVec2(160, 0))) launcher_model_begin_capture(m, idx);
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // Worked out after the mapping step above, so a run that has just ended already offers a new
    // start.
    const bool running = s_automap_i >= 0 && s_automap_player == p;
    if (ImGui::Button(running ? T("Cancel Auto Map") : T("Auto Map All"))) {
        if (running) {
            s_automap_i = s_automap_player = -1;
            // Forgetting the place in the run is not enough: the capture in progress would still
            // bind the next input.
            launcher_model_cancel_capture(m);
        } else {
            // Only marks the start. The first capture begins when the next frame comes to the
            // mapping step above the table.
            s_automap_i = 0;
            s_automap_player = p;
        }
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Reset to Defaults"))) {
        if (sb)
            launcher_model_reset_player_bindings(m, p);
        else
            launcher_binds_reset_player(m, p + 1);
    }
    if (running) {
        if (pad_col && pad_id && !g_pad_at_rest(pad_id)) {
            text_col(th->warn, T("Auto Map - release the controller to continue"));
        } else {
            // s_automap_i is already one past the input being captured, so it reads as a number
            // counted from 1: the first input shows 1 of n.
            std::snprintf(buf, sizeof buf, T("Auto Map %d/%d - press %s%s"), s_automap_i, n,
                          T(button_name(m, m->capture_btn)), pad_col ? T(" on the controller") : "");
            text_col(th->accent, buf);
        }
    } else if (m->capturing) {
        text_col(th->warn, T("Listening... (Esc cancels)"));
    }
}

// Reads player 0's source and pad throughout, so it belongs on the first player's page, the only
// one that draws it.
void gyro_meter(LauncherModel* m, const LauncherTheme* th) {
    begin_panel("cfg_motion", false);
    eyebrow("MOTION");
    row_label("Gyro sensitivity", th, 0);
    float sens = m->s.gyro_sensitivity;
    ImGui::SetNextItemWidth(200);
    if (ImGui::SliderFloat("##gyrosens", &sens, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(m, sens);
    const LauncherPad* pad = nullptr;
    if (m->s.player_src[0] == 2) {
        // A pad matches by its current id or by the stored GUID, so the saved choice is still
        // found when no id is set.
        for (int i = 0; i < g_pad_count; i++)
            if ((m->player_pad_id[0] && g_pads[i].id == m->player_pad_id[0]) ||
                (m->s.player_gamepad_guid[0][0] && std::strcmp(g_pads[i].guid, m->s.player_gamepad_guid[0]) == 0))
                pad = &g_pads[i];
    }
    const float r = pad && pad->has_gyro ? pad->gyro_z : 0.0f;
    // The sign is turned round and the result limited: at sensitivity 1, 2 rad/s gives -256, and
    // the limit of 1536 is reached at 12 rad/s.
    const float o = std::clamp(r * -128.0f * m->s.gyro_sensitivity, -1536.0f, 1536.0f);
    ImGui::TextUnformatted(!pad ? T("No gyro controller detected")
                                : !pad->has_gyro ? T("Selected controller has no gyro sensor") : pad->name);
    const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f);
    // Reserves the space in the layout and supplies the rectangle; the meter itself is painted
    // through the draw list.
    ImGui::InvisibleButton("##gyro_meter", ImVec2(w, 26));
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, b, col32(th->control), th->radius_sm);
    dl->AddRect(a, b, col32(th->border), th->radius_sm);
    const float cx = (a.x + b.x) / 2;
    for (float f : {-0.4f, -0.2f, 0.2f, 0.4f}) dl->AddLine(ImVec2(cx + f * w, a.y + 7), ImVec2(cx + f * w, b.y - 7), col32(th->border), 1);
    dl->AddLine(ImVec2(cx, a.y + 7), ImVec2(cx, b.y - 7), col32(th->text_muted), 2);
    // Full output reaches half the width: -256 on a meter of 360 pixels is 360 * (-256 / 1536) *
    // 0.5, or 30 pixels left of the centre.
    const float x = cx + w * (o / 1536.0f) * 0.5f;
    if (o != 0) dl->AddRectFilled(ImVec2(std::min(cx, x), a.y + 9), ImVec2(std::max(cx, x), b.y - 9), col32(th->accent), 3);
    // Drawn at zero output as well, in the warning colour when there is no gyro to read.
    dl->AddRectFilled(ImVec2(x - 1.5f, a.y + 3), ImVec2(x + 1.5f, b.y - 3), col32(pad && pad->has_gyro ? th->good : th->warn));
    char buf[96];
    std::snprintf(buf, sizeof buf, T("Output %+.0f / 1536   Sensor %+.2f rad/s"), o, r);
    ImGui::TextUnformatted(buf);
    text_wrapped_col(th->text_muted, T("A compatible controller motion sensor is used automatically. Mouse drag remains "
                                       "available as a fallback."));
    end_panel();
}

void camera_bindings(LauncherModel* m, const LauncherTheme* th, const RecompLauncherCModFeature& f) {
    launcher_binds_refresh_camera(m);
    begin_panel("cfg_camera", false);
    eyebrow("3D CAMERA");
    // A feature without a name is shown by its id.
    const char* mod = f.name[0] ? f.name : f.id;
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  T("Active while %s is enabled. A gamepad looks with the right stick; keyboard actions use the numpad."),
                  mod);
    text_col(th->text_muted, buf);
    ImGui::Spacing();
    if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
        ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn(T("Gamepad default"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        for (int i = 0; i < 12; i++) {
            ImGui::PushID(i);
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::AlignTextToFramePadding();
            if (i == 11) {
                // Only this label holds a %s for the mod's name; the others are shown as they are.
                std::snprintf(buf, sizeof buf, T(kActionLabels[i]), mod);
                ImGui::TextUnformatted(buf);
            } else {
                ImGui::TextUnformatted(T(kActionLabels[i]));
            }
            ImGui::TableSetColumnIndex(1);
            const bool cap = m->camera_capturing && m->capture_camera == i;
            const char* key = m->camera_binds[i][0] ? m->camera_binds[i] : T("(unbound)");
            // With ### only the part behind it makes ImGui's ID, so the button stays the same item
            // when its text changes to the prompt.
            std::snprintf(buf, sizeof buf, "%s###cam", cap ? T("[ press a key... ]") : key);
            if (cap) ImGui::PushStyleColor(ImGuiCol_Button, col(th->accent));
            if (ImGui::Button(buf, ImVec2(-1, 0))) launcher_model_begin_camera_capture(m, i);
            if (cap) ImGui::PopStyleColor();
            ImGui::TableSetColumnIndex(2);
            text_col(th->text_muted, T(kPadDefaults[i]));
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (ImGui::Button(T("Reset Camera Bindings"))) launcher_binds_reset_camera(m);
    if (m->camera_capturing) text_col(th->warn, T("Listening... (Esc cancels)"));
    end_panel();
}

}  // namespace

// Finds the first feature that is enabled and has camera controls. A missing model, provider or
// provider function gives false, and out may be null when only the answer is wanted; it is written
// only on success.
bool camera_mod_feature(const LauncherModel* m, RecompLauncherCModFeature* out) {
    const RecompLauncherCModProvider* p = m ? m->mods : nullptr;
    if (!p || !p->feature_count || !p->feature_get) return false;
    const int n = p->feature_count(p->ctx);
    for (int i = 0; i < n; i++) {
        RecompLauncherCModFeature f{};
        if (!p->feature_get(p->ctx, i, &f) || !f.enabled || !f.camera_controls) continue;
        // The texts sit in fixed arrays that the provider fills. Ending them here keeps a
        // full-length one from being read past its end.
        f.name[sizeof f.name - 1] = 0;
        f.id[sizeof f.id - 1] = 0;
        if (out) *out = f;
        return true;
    }
    return false;
}

// Renames five of SDL's button names to the PlayStation words and passes the others through. The
// text is SDL's or a literal, so the caller must not free it; a button SDL cannot name gives
// "button".
const char* settings_pad_button_label(int button) {
    const char* n = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(button));
    if (!n || !n[0]) return "button";
    if (!std::strcmp(n, "back")) return "select";
    if (!std::strcmp(n, "leftstick")) return "l3";
    if (!std::strcmp(n, "rightstick")) return "r3";
    if (!std::strcmp(n, "leftshoulder")) return "l1";
    if (!std::strcmp(n, "rightshoulder")) return "r1";
    return n;
}

// Words a stored binding code: 1 to 99 is a button plus one, 100 to 999 half of an axis, and above
// 1000 a set of buttons held together. Everything else, 0 and exactly 1000 included, is unbound.
const char* settings_pad_label(int code, char* out, size_t cap) {
    if (!out || cap == 0) return "";
    // At most 48 bytes are written, even into a larger buffer.
    const size_t lim = cap < 48 ? cap : 48;
    if (code >= 1 && code <= 99) {
        std::snprintf(out, lim, "%s", settings_pad_button_label(code - 1));
    } else if (code >= 100 && code <= 999) {
        // Each axis takes two codes, the even one for minus and the odd one for plus: 103 is axis
        // (103 - 100) / 2 = 1 with '+', shown as "lefty+".
        const char* a = SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>((code - 100) / 2));
        std::snprintf(out, lim, "%s%c", a && a[0] ? a : "axis", code % 2 == 0 ? '-' : '+');
    } else if (code >= 1000 && code - 1000 != 0) {
        // Each bit is one button: 1005 leaves 5, bits 0 and 2, which SDL names "a" and "x", so the
        // label is "a + x".
        const unsigned bits = static_cast<unsigned>(code - 1000);
        out[0] = 0;
        size_t len = 0;
        for (int b = 0; b < 32; b++) {
            if (!(bits & (1u << b))) continue;
            const int k = std::snprintf(out + len, lim - len, "%s%s", len ? " + " : "", settings_pad_button_label(b));
            // snprintf returns the length it wanted, not what fitted. Stopping here leaves the
            // shortened, ended text in place; adding k would push len past lim and make lim - len
            // wrap round.
            if (k < 0 || static_cast<size_t>(k) >= lim - len) {
                len = lim - 1;
                break;
            }
            len += static_cast<size_t>(k);
        }
    } else {
        std::snprintf(out, lim, "%s", T("(unbound)"));
    }
    return out;
}

// Finds a button's place in the psx grid, counted from 1: table position 10 is column 2, row 3. An
// unknown button gives false and leaves both outputs as they were, so callers have to check the
// result.
bool psx_grid_cell(int button, int* row, int* col) {
    for (int k = 0; k < 24; k++)
        if (kPsxGamepadBindOrder[k] == button) {
            *col = k / 8 + 1;
            *row = k % 8 + 1;
            return true;
        }
    return false;
}

void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* th) {
    // Used as an index into the per-player arrays from here on, so it is kept within their eight
    // players.
    const int p = std::clamp(m->cfg_player, 0, 7);
    const bool psx = is_profile(m, "psx"), snes = is_profile(m, "snes");
    const bool gamepad = m->s.player_src[p] == 2 && m->s.player_gamepad_guid[p][0];
    // Asked for again in each frame for as long as the name stays empty.
    if (psx && gamepad && !m->player_pad_name[p][0]) launcher_binds_hydrate_psx_pad_names(m);
    char buf[160];
    begin_panel("cfg_src", false);
    std::snprintf(buf, sizeof buf, "%s %d", T("CONTROLLER - PLAYER"), p + 1);
    text_col(th->accent2, buf);
    ImGui::Spacing();
    row_label("Input source", th, 0);
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("##csrc", launcher_model_player_src_label(m, p))) {
        draw_source_selectables(m, p);
        ImGui::EndCombo();
    }
    if (psx) {
        // A gamepad's own name and profile: nothing of the kind for the keyboard.
        if (gamepad) {
            ImGui::SameLine();
            if (ImGui::Button(T("Rename Gamepad"))) {
                // Filled once, at the click; doing it in each frame would undo what the user
                // types.
                std::snprintf(s_rename_buf, sizeof s_rename_buf, "%s", m->player_pad_name[p]);
                s_rename_open = true;
                ImGui::OpenPopup("Rename Gamepad");
            }
            if (right_aligned_button(T("Delete Gamepad"), 130)) launcher_binds_delete_psx_gamepad(m, p + 1);
        }
        // Submitted in each frame whether or not the popup is open, as rename_modal draws nothing
        // until it has been opened.
        rename_modal("Rename Gamepad", "Display name for this gamepad:", "##rename_pad", s_rename_buf, sizeof s_rename_buf,
                     launcher_binds_rename_psx_gamepad, m, p + 1);
    } else if (snes) {
        ImGui::SameLine();
        ImGui::BeginDisabled(!gamepad);
        if (ImGui::Button(T("Save Profile"))) launcher_binds_save_snes_gamepad(m, p + 1);
        // ImGui does not report a disabled item as hovered by default, so the tooltip comes only
        // with a gamepad selected.
        if (ImGui::IsItemHovered())
            item_tooltip("%s", T("Store this controller's mapping, name and deadzone so it comes back next time it is selected"));
        ImGui::SameLine();
        if (ImGui::Button(T("Rename"))) {
            std::snprintf(s_snes_rename_buf, sizeof s_snes_rename_buf, "%s", m->player_pad_name[p]);
            ImGui::OpenPopup("Rename Controller");
        }
        if (right_aligned_button(T("Delete Profile"), 130)) launcher_binds_delete_snes_gamepad(m, p + 1);
        if (ImGui::IsItemHovered())
            item_tooltip("%s", T("Forget this controller's saved profile. The mapping in use is not changed."));
        ImGui::EndDisabled();
        rename_modal("Rename Controller", "Display name for this controller:", "##snes_rename_pad", s_snes_rename_buf,
                     sizeof s_snes_rename_buf, launcher_binds_rename_snes_gamepad, m, p + 1);
    }
    row_label("Deadzone", th, 0);
    int d = 0;
    // The stepper hands back a change in d, not a new value, and the model applies it.
    if (stepper("dz", m->s.deadzone[p], "%", &d)) launcher_model_deadzone_delta(m, p, d);
    end_panel();
    if (p < m->tpak_slots) {
        begin_panel("cfg_tpak", false);
        draw_tpak_tile(m, th, p);
        end_panel();
    }
    if (m->has_mouse_controls && m->s.player_src[p] == 1) {
        begin_panel("cfg_mouse", false);
        eyebrow("MOUSE");
        row_label("Sensitivity", th, 0);
        float s = m->s.mouse_sensitivity;
        ImGui::SetNextItemWidth(200);
        if (ImGui::SliderFloat("##msens", &s, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(m, s);
        // The checkbox flips this copy and the toggle call flips the stored value, so the copy is
        // read afresh in the next frame.
        bool ix = m->s.mouse_invert_x != 0, iy = m->s.mouse_invert_y != 0;
        if (ImGui::Checkbox(T("Invert X"), &ix)) launcher_model_toggle_mouse_invert_x(m);
        if (ImGui::Checkbox(T("Invert Y"), &iy)) launcher_model_toggle_mouse_invert_y(m);
        const int nb = m->profile ? m->profile->controller.button_count : 0;
        for (int r = 0; r < 3; r++) {
            ImGui::PushID(r);
            row_label(kMouseRows[r], th, 0);
            const int cur = m->s.mouse_bind[r];
            ImGui::SetNextItemWidth(200);
            // An index this profile does not have is shown as None, but the stored value stays
            // until the user picks another.
            if (ImGui::BeginCombo("##mbtn", cur < 0 || cur >= nb ? T("None") : T(button_name(m, cur)))) {
                if (ImGui::Selectable(T("None"), cur < 0)) launcher_model_set_mouse_bind(m, r, -1);
                for (int b = 0; b < nb; b++) {
                    // The index makes the ID, so two buttons with the same label stay separate
                    // entries.
                    ImGui::PushID(b);
                    if (ImGui::Selectable(T(button_name(m, b)), cur == b)) launcher_model_set_mouse_bind(m, r, b);
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            ImGui::PopID();
        }
        end_panel();
    }
    // The gyro sensitivity and the camera keys are not stored per player, so both panels appear
    // once, on the first player's page.
    if (p == 0 && m->has_gyro_controls) gyro_meter(m, th);
    RecompLauncherCModFeature cam{};
    if (p == 0 && camera_mod_feature(m, &cam)) camera_bindings(m, th, cam);
    if (!m->hide_rebind) {
        begin_panel("cfg_binds", false);
        if (psx)
            psx_bindings(m, th, p);
        else
            other_bindings(m, th, p);
        end_panel();
    }
    if (m->zapper) {
        begin_panel("cfg_zapper", false);
        text_col(th->accent, T("ZAPPER (LIGHT GUN)"));
        text_col(th->text_muted, T("The mouse is the Zapper: move to aim, left-click to fire."));
        ImGui::Dummy(ImVec2(0, 4));
        bool mouse = m->zapper_mouse, cross = m->zapper_crosshair;
        // The setter takes both options, so each checkbox passes the other one as the model holds
        // it.
        if (ImGui::Checkbox(T("Mouse acts as the Zapper"), &mouse)) launcher_binds_set_zapper(m, mouse, m->zapper_crosshair);
        if (ImGui::Checkbox(T("Show crosshair (hides the OS cursor)"), &cross)) launcher_binds_set_zapper(m, m->zapper_mouse, cross);
        end_panel();
    }
    if (m->assist_binding_count > 0 && m->assist_binding_labels) {
        begin_panel("cfg_assist_binds", false);
        text_col(th->accent2, m->has_assist_tools ? T("ASSIST SHORTCUTS") : T("HOST SHORTCUTS"));
        ImGui::SameLine();
        text_col(th->text_muted, m->has_assist_tools ? T("(global; requires Assist Tools)") : T("(keyboard and controller)"));
        if (ImGui::BeginTable("controller_assist_binds", 3, ImGuiTableFlags_RowBg)) {
            ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
            ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
            ImGui::TableSetupColumn(T("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
            ImGui::TableHeadersRow();
            // Shows the first 8 shortcuts at most, even if the model counts more.
            const int n = std::min(8, m->assist_binding_count);
            for (int a = 0; a < n; a++) {
                ImGui::PushID(a);
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                ImGui::TextUnformatted(m->assist_binding_labels[a] ? T(m->assist_binding_labels[a]) : "");
                ImGui::TableSetColumnIndex(1);
                // Shortcuts share capture_btn with the ordinary bindings, and capture_assist tells
                // them apart. The binding grids test the same flag, or cell a would light up along
                // with shortcut a.
                const bool cap = m->capturing && m->capture_assist && m->capture_btn == a;
                const int key = m->s.assist_key_bind[a];
                const char* kn = key > 0 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(key)) : "";
                if (ImGui::Button(cap && !m->capture_pad ? T("[ key... ]") : (kn && kn[0] ? kn : T("(unbound)")), ImVec2(-1, 0)))
                    launcher_model_begin_assist_capture(m, a, false);
                ImGui::TableSetColumnIndex(2);
                char pl[48];
                if (ImGui::Button(cap && m->capture_pad ? T("[ button... ]") : settings_pad_label(m->s.assist_pad_bind[a], pl, sizeof pl),
                                  ImVec2(-1, 0)))
                    launcher_model_begin_assist_capture(m, a, true);
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
        if (m->capturing && m->capture_assist) text_col(th->warn, T("Listening... (Esc cancels)"));
        end_panel();
    }
}

}  // namespace lv
