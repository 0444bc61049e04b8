// The confirmations the model opens by a flag (BIOS switch, Play blocked by
// the BIOS, the two FMV rebuild jobs, skipping the launcher, restoring the
// defaults), the Transfer Pak dialog, and the assist-tools and credits
// pages.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "brevian/launcher/launcher_model_input.h"
#include "views_internal.h"

namespace lv {

// One-shot request: a value of zero or more asks draw_tpak_modal to open the dialog for that slot.
// It returns to -1 when taken, so one request opens the dialog once.
int g_tpak_open_req = -1;
// Slot the open dialog is showing. It keeps its last value after the dialog closes, so it means
// something only while the popup is up.
int g_tpak_modal_slot = -1;

namespace {

// Opens the popup on a frame the flag is set, and closes it on the first
// frame the flag is clear; true while its body is to be drawn.
bool flag_modal(const char* title, bool flag) {
    // The title is also the popup's ImGui id, so the same string has to reach all three calls,
    // from the same ID stack level.
    if (flag && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    // Centres the window only when it appears, so a user can drag it afterwards. This has to come
    // before the Begin call, because it applies to the next window begun.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // ImGui wants EndPopup only after a Begin that returned true. A false return therefore tells
    // the caller to skip both the body and EndPopup, and a true return obliges it to call
    // EndPopup.
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return false;
    // The popup can only be closed from inside its own Begin/End pair, so it is begun once more
    // here and ended again before the caller sees false.
    if (!flag) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

// The wrap position is a window-local x, not a width, hence the cursor offset. The text is passed
// through T here, so callers hand over the untranslated string.
void wrapped(float w, const char* text) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
    ImGui::TextUnformatted(T(text));
    ImGui::PopTextWrapPos();
}
void wrapped_col(float w, const LngColor& c, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(c));
    wrapped(w, text);
    ImGui::PopStyleColor();
}

// Either callback is enough to offer a rebuild.
bool can_generate(const LauncherModel* m) { return m->prepare_with_progress_cb || m->prepare_disc_cb; }
bool disc_chosen(const LauncherModel* m) { return m->rom_present && m->rom_full[0]; }

// "Generate & rebuild…" of both BIOS prompts; true when pressed.
bool generate_button(const LauncherModel* m) {
    // Needs both a present disc image with a non-empty path and a way to generate. With either
    // missing, the button is greyed out and a tooltip says why.
    const bool enabled = disc_chosen(m) && can_generate(m);
    ImGui::BeginDisabled(!enabled);
    const bool pressed = ImGui::Button(T("Generate & rebuild\xE2\x80\xA6"), ImVec2(200, 32));
    ImGui::EndDisabled();
    // IsItemHovered reports false for a disabled item unless this flag is given, and the tooltip
    // matters only in that state. If both conditions fail, the missing generator is named first,
    // since picking a disc would not help yet.
    if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        item_tooltip("%s", !can_generate(m) ? T("Generate is unavailable (project/SDK not found).\nLaunch from "
                                                     "Lantric, or run the game from its source tree (src/current).")
                                                 : T("Select a disc image first"));
    return pressed && enabled;
}

// Body text shared by the two BIOS prompts: a label with the BIOS path, then the model's detail
// message if there is one. The label goes through T, the path does not.
void bios_selection_lines(const LauncherModel* m, const LauncherTheme& th, const char* what, const char* path,
                          float wrap) {
    ImGui::Dummy(ImVec2(0, 8));
    char line[600];
    // A null or empty path is shown as OpenBIOS. An overlong path is cut to fit the buffer by
    // snprintf.
    if (path && path[0])
        std::snprintf(line, sizeof line, "%s %s", T(what), path);
    else
        std::snprintf(line, sizeof line, "%s %s", T(what), "OpenBIOS");
    // The wrapping is written out instead of calling wrapped_col, because that would send the
    // finished line, path included, through T a second time.
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ImGui::TextUnformatted(line);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    if (m->setup_bios_detail[0]) {
        ImGui::Dummy(ImVec2(0, 6));
        wrapped_col(wrap, th.warn, m->setup_bios_detail);
    }
    ImGui::Dummy(ImVec2(0, 12));
}

}  // namespace

// Each block draws one prompt and hands the button press to the model. No button closes its popup
// directly: it disappears when its flag is clear and flag_modal next runs.
void draw_flag_modals_a(LauncherModel* m, const LauncherTheme& th) {
    if (flag_modal("Switch BIOS?", m->bios_confirm_open)) {
        wrapped(420, "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its "
                     "BIOS C and rebuild the game binary with your current disc and toolchain. OpenBIOS switches "
                     "never need this \xE2\x80\x94 use Use OpenBIOS instead.");
        // Shows the BIOS waiting for confirmation, whereas the Play prompt below shows the one
        // already stored in the settings.
        bios_selection_lines(m, th, "Selected:", m->bios_pending_path, 420);
        if (generate_button(m)) launcher_model_bios_confirm_accept(m);
        ImGui::SameLine();
        if (ImGui::Button(T("Use OpenBIOS"), ImVec2(130, 32))) {
            // The pending switch is cancelled before the new path is requested. Swapped, the
            // cancel would land after the new request.
            launcher_model_bios_confirm_cancel(m);
            launcher_model_request_bios_path(m, "");
        }
        ImGui::SameLine();
        if (ImGui::Button(T("Cancel"), ImVec2(100, 32))) launcher_model_bios_confirm_cancel(m);
        ImGui::EndPopup();
    }
    if (flag_modal("BIOS not ready to Play", m->bios_play_modal_open)) {
        wrapped(440, "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same "
                     "disc and toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the "
                     "current selection.");
        bios_selection_lines(m, th, "Current selection:", m->s.bios_path, 440);
        if (generate_button(m)) launcher_model_bios_play_generate(m);
        ImGui::SameLine();
        if (ImGui::Button(T("Use OpenBIOS"), ImVec2(130, 32))) launcher_model_bios_play_use_openbios(m);
        ImGui::SameLine();
        if (ImGui::Button(T("Cancel"), ImVec2(100, 32))) launcher_model_bios_play_cancel(m);
        ImGui::EndPopup();
    }
    if (flag_modal("Optimize FMV Playback?", m->pgo_confirm_open)) {
        wrapped(460, "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window "
                     "open \xE2\x80\x94 do not close or interact with it), then rebuild the game with those profiles. "
                     "Existing generated C is reused; the setup wizard is not run.");
        ImGui::Dummy(ImVec2(0, 8));
        wrapped_col(460, th.warn, "Expect several minutes. Keep this launcher open until training finishes, then the "
                                  "optimized binary relaunches.");
        ImGui::Dummy(ImVec2(0, 6));
        wrapped_col(460, th.text_muted, "Each peer may run this independently for rollback netplay. Digests must still match.");
        ImGui::Dummy(ImVec2(0, 12));
        if (ImGui::Button(T("Start training"), ImVec2(160, 32))) launcher_model_pgo_confirm_accept(m);
        ImGui::SameLine();
        if (ImGui::Button(T("Cancel"), ImVec2(100, 32))) launcher_model_pgo_confirm_cancel(m);
        ImGui::EndPopup();
    }
    if (flag_modal("Apply FMV Timing Opt?", m->fmv_timing_confirm_open)) {
        wrapped(460, "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then "
                     "rebuilds. It does not disable load-delay and does not run PGO training.");
        ImGui::Dummy(ImVec2(0, 8));
        wrapped_col(460, th.warn, "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done.");
        ImGui::Dummy(ImVec2(0, 6));
        wrapped_col(460, th.text_muted, "Both peers need the same load_charge_batch setting for matching rollback digests.");
        ImGui::Dummy(ImVec2(0, 12));
        if (ImGui::Button(T("Generate & rebuild"), ImVec2(180, 32))) launcher_model_fmv_timing_confirm_accept(m);
        ImGui::SameLine();
        if (ImGui::Button(T("Cancel"), ImVec2(100, 32))) launcher_model_fmv_timing_confirm_cancel(m);
        ImGui::EndPopup();
    }
}

void draw_skip_modal(LauncherModel* m, const LauncherTheme&) {
    // On false, flag_modal has already balanced its Begin, so returning without EndPopup is
    // correct.
    if (!flag_modal("Skip the launcher on boot?", m->skip_modal_open)) return;
    // The switches that bring the launcher back in this runtime.
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
    // The wrap position is fixed at 32 font heights, for example 512 pixels with a 16-pixel font,
    // because an auto-resizing window has no width of its own to wrap against. The "%s" keeps any
    // percent sign in the text from being read as a format.
    ImGui::TextWrapped("%s", T("The launcher will no longer appear - the game boots straight in. Run with "
                               "\"--launcher\" or set \"skip_launcher = false\" under [launcher] in settings.toml to "
                               "bring it back."));
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
        launcher_model_skip_cancel(m);
        // Closes the popup in this frame instead of waiting for flag_modal. This alone would not
        // be enough: if skip_modal_open stayed set, flag_modal would open the popup again on the
        // next frame.
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Skip on Boot"), ImVec2(140, 0))) {
        launcher_model_skip_confirm(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_defaults_modal(LauncherModel* m, const LauncherTheme&) {
    if (!flag_modal("Restore default settings?", m->defaults_modal_open)) return;
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
    ImGui::TextWrapped("%s", T("This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, "
                               "and save states are not changed."));
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
        // As in the skip prompt, the model is told first and the popup is then closed at once. The
        // popup stays away only while defaults_modal_open is clear.
        launcher_model_cancel_restore_defaults(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Restore Defaults"), ImVec2(150, 0))) {
        launcher_model_restore_defaults(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

namespace {
// Returns the part after the last slash or backslash, as a pointer into p, so it lives only as
// long as p. "roms\gb/a.gb" gives "a.gb", a string with no separator comes back whole, and one
// ending in a separator gives an empty string.
const char* after_separator(const char* p) {
    const char* s = std::strrchr(p, '/');
    const char* b = std::strrchr(p, '\\');
    // Both pointers lie in the same string, so the larger one is the later separator.
    if (b && (!s || b > s)) s = b;
    return s ? s + 1 : p;
}
// Draws the text as given, so callers translate it first.
void centered_text(const LngColor& c, const char* text) {
    const float w = ImGui::CalcTextSize(text).x;
    const float avail = ImGui::GetContentRegionAvail().x;
    // With 400 pixels available and text 100 wide, the cursor moves right by 150. Text wider than
    // the space starts at the left edge instead of being pushed off it.
    if (avail > w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) / 2);
    text_col(c, text);
}
}  // namespace

void draw_tpak_modal(LauncherModel* m, const LauncherTheme& th) {
    // Returns before the request is looked at, so one made while there are no slots stays pending.
    if (m->tpak_slots < 1) return;
    if (g_tpak_open_req >= 0) {
        g_tpak_modal_slot = g_tpak_open_req;
        g_tpak_open_req = -1;
        ImGui::OpenPopup("Transfer Pak");
        // Fixes the width at 440 and lets the height follow the content. It is set only on the
        // frame that opens the dialog.
        ImGui::SetNextWindowSize(ImVec2(440, 0));
    }
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal("Transfer Pak", nullptr,
                                ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove))
        return;
    const int slot = g_tpak_modal_slot;
    // Checked on every frame, since the slot count may change while the dialog is open. The limit
    // of 4 holds whatever the model reports: with tpak_slots at 6, slot 5 is still refused. The
    // per-slot arrays read below rely on this check.
    if (slot < 0 || slot >= m->tpak_slots || slot >= 4) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    char buf[600];
    // The translated string is itself the format, so a translation must keep the %d. Slots count
    // from 0 and ports from 1, so slot 0 reads PORT 1.
    std::snprintf(buf, sizeof buf, T("TRANSFER PAK  \xC2\xB7  PORT %d"), slot + 1);
    text_col(th.accent2, buf);
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 6));
    const char* rom = m->s.tpak_rom_path[slot];
    const RecompLauncherCTpak& info = m->tpak_info[slot];
    int k = 0;
    // Index 0 is the picture used for an empty, uninspected or unrecognised cartridge. The range
    // test keeps cart_kind from indexing g_cart outside 0 to 4.
    if (rom[0] && m->tpak_inspected[slot] && info.cart_kind >= 1 && info.cart_kind <= 4) k = info.cart_kind;
    image_fit_centered(g_cart[k], 132, 138, ImGui::GetContentRegionAvail().x);
    ImGui::Dummy(ImVec2(0, 6));
    if (rom[0]) {
        // The cartridge's own label is used only after an inspection that found it valid and gave
        // a non-empty label. Otherwise the ROM's file name stands in.
        centered_text(th.text, m->tpak_inspected[slot] && info.valid && info.cart_label[0] ? info.cart_label : after_separator(rom));
        if (m->tpak_inspected[slot] && info.trainer_name[0]) {
            if (info.trainer_id[0])
                std::snprintf(buf, sizeof buf, T("Trainer %s  \xC2\xB7  ID %s"), info.trainer_name, info.trainer_id);
            else
                std::snprintf(buf, sizeof buf, T("Trainer %s"), info.trainer_name);
            centered_text(th.text_muted, buf);
        } else {
            // Also reached when the slot has not been inspected or the trainer name is empty.
            centered_text(th.text_muted, T("No save data"));
        }
    } else {
        centered_text(th.text_muted, T("No cartridge inserted"));
    }
    ImGui::Dummy(ImVec2(0, 10));
    const float w = ImGui::GetContentRegionAvail().x;
    // Shared by both file pickers and left uninitialised, so it is read only after
    // launcher_pick_file returns true.
    char path[512];
    if (ImGui::Button(rom[0] ? T("Change cartridge...") : T("Insert cartridge..."), ImVec2(w, 32))) {
        static const char* const pats[] = {"*.gb", "*.gbc"};
        if (launcher_pick_file(T("Select Game Boy cartridge"), pats, 2, T("Game Boy cartridge (.gb .gbc)"), path, sizeof path))
            launcher_model_set_tpak_rom(m, slot, path);
    }
    if (rom[0]) {
        if (ImGui::Button(T("Remove cartridge"), ImVec2(w, 28))) launcher_model_clear_tpak(m, slot);
        ImGui::Dummy(ImVec2(0, 8));
        text_col(th.text_muted, T("Battery save"));
        char el[320];
        const char* save = m->s.tpak_save_path[slot];
        // An empty save path means no file was chosen, and the default wording is shown. Long
        // names are shortened to the width w, with el as the scratch buffer.
        ImGui::TextUnformatted(elide_left(save[0] ? after_separator(save) : T("Default (runtime chooses)"), w, el, sizeof el));
        // Two buttons and the gap between them fill the row: with w at 400 and a spacing of 8,
        // each is 196 wide.
        const float bw = (w - th.spacing_sm) / 2;
        if (ImGui::Button(T("Browse save..."), ImVec2(bw, 26))) {
            static const char* const pats[] = {"*.sav", "*.srm"};
            if (launcher_pick_file(T("Select battery save"), pats, 2, T("Battery save (.sav)"), path, sizeof path))
                launcher_model_set_tpak_save(m, slot, path);
        }
        ImGui::SameLine(0, th.spacing_sm);
        if (ImGui::Button(T("Use default"), ImVec2(bw, 26))) launcher_model_set_tpak_save(m, slot, "");
    }
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 4));
    if (ImGui::Button(T("Done"), ImVec2(w, 30))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void draw_assist_tools_page(LauncherModel* m, const LauncherTheme& th) {
    // EndChild must be called whatever BeginChild returns, so the result is not tested.
    ImGui::BeginChild("assist_tools_page", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
    eyebrow("ASSIST TOOLS / CHEATS");
    // The setting is an int but Checkbox needs a bool, so a copy is edited and written back as 0
    // or 1 only when the user toggles it.
    bool on = m->s.assist_tools != 0;
    if (ImGui::Checkbox(T("Enable Assist Tools / Cheats"), &on)) m->s.assist_tools = on ? 1 : 0;
    ImGui::Dummy(ImVec2(0, 6));
    text_wrapped_col(th.text_muted, m->assist_tools_note && m->assist_tools_note[0]
                                        ? m->assist_tools_note
                                        : T("This optional host mode enables game-specific convenience features. The "
                                            "game window should disclose when it is active."));
    // A title with no range to choose from, including equal minimum and maximum, gets no slider.
    // Otherwise the slider writes straight into the settings.
    if (m->assist_fast_forward_min < m->assist_fast_forward_max) {
        ImGui::Dummy(ImVec2(0, 8));
        text_col(th.accent2, T("FAST-FORWARD SPEED"));
        text_col(th.text_muted, T("Target emulation speed while Fast-forward is held or latched."));
        ImGui::SetNextItemWidth(360);
        ImGui::SliderInt("##assist_fast_forward_speed", &m->s.assist_fast_forward_multiplier, m->assist_fast_forward_min,
                         m->assist_fast_forward_max, "%dx");
    }
    if (m->settings_bindings) {
        ImGui::Dummy(ImVec2(0, 8));
        if (m->assist_binding_count >= 1 && m->assist_binding_labels) {
            text_col(th.accent2, m->has_assist_tools ? T("ASSIST CONTROLS") : T("HOST SHORTCUTS"));
            text_col(th.text_muted, m->has_assist_tools ? T("Global controls; they only operate while Assist Tools is enabled.")
                                                        : T("Press a controller button or chord."));
            if (ImGui::BeginTable("assist_binds", 3, ImGuiTableFlags_RowBg)) {
                ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthFixed, 150);
                ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 180);
                ImGui::TableSetupColumn(T("Controller"), ImGuiTableColumnFlags_WidthFixed, 180);
                ImGui::TableHeadersRow();
                // At most eight rows are drawn: a count of 12 shows rows 0 to 7. The row number
                // also indexes the key and pad binding arrays.
                const int n = m->assist_binding_count > 8 ? 8 : m->assist_binding_count;
                for (int r = 0; r < n; r++) {
                    // ImGui derives a button's id from its label, and several rows can read
                    // "(unbound)". The row id keeps their buttons apart.
                    ImGui::PushID(r);
                    ImGui::TableNextRow();
                    ImGui::TableSetColumnIndex(0);
                    ImGui::TextUnformatted(m->assist_binding_labels[r] ? T(m->assist_binding_labels[r]) : "");
                    ImGui::TableSetColumnIndex(1);
                    // True for the one row being rebound. capture_pad then decides whether the
                    // keyboard or the controller column shows the prompt.
                    const bool cap = m->capturing && m->capture_assist && m->capture_btn == r;
                    const int key = m->s.assist_key_bind[r];
                    // Zero and below count as unbound. A scancode for which SDL has no name yields
                    // an empty string and is also shown as unbound.
                    const char* kn = key > 0 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(key)) : "";
                    if (ImGui::Button(cap && !m->capture_pad ? T("[ press a key... ]")
                                                             : (kn && kn[0] ? kn : T("(unbound)")),
                                      ImVec2(170, 0)))
                        launcher_model_begin_assist_capture(m, r, false);
                    ImGui::TableSetColumnIndex(2);
                    char pl[48];
                    if (ImGui::Button(cap && m->capture_pad ? T("[ press a button... ]")
                                                            : settings_pad_label(m->s.assist_pad_bind[r], pl, sizeof pl),
                                      ImVec2(170, 0)))
                        launcher_model_begin_assist_capture(m, r, true);
                    ImGui::PopID();
                }
                ImGui::EndTable();
            }
        }
        // Sits outside the label check, so it is offered even when no binding table is drawn.
        if (ImGui::Button(m->has_assist_tools ? T("Reset Assist Controls") : T("Reset Host Shortcuts")))
            launcher_model_reset_assist_bindings(m);
        if (m->capturing && m->capture_assist) text_col(th.warn, T("Listening... (Esc cancels)"));
    }
    ImGui::EndChild();
}

void draw_credits_page(LauncherModel* m, const LauncherTheme& th) {
    ImGui::BeginChild("credits_page", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
    eyebrow("CREDITS");
    // Supplied credits are shown as they are, and only the fallback sentence goes through T. A
    // null and an empty text are treated alike.
    text_wrapped_col(th.text, m->credits_text && m->credits_text[0] ? m->credits_text
                                                                    : T("Credits have not been supplied for this title."));
    ImGui::EndChild();
}

}  // namespace lv
