// One launcher frame: the background, the header with the brand, title and
// page buttons, the current page laid out from the panel registry, the
// footer with PLAY, then the setup wizard and the modals in their order.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "brevian/launcher/launcher_model_input.h"
#include "brevian/launcher/launcher_netplay_page.h"
#include "brevian/launcher/recomp_launcher.h"
#include "imgui_internal.h"
#include "views_internal.h"

namespace lv {

// Builds a whole launcher frame in draw_ui: background, header, the page chosen by m->view,
// footer, then the modals. Panels come from one registry, and a page shows a panel when the game
// profile lists its id and its availability test passes; page_shows joins the two. draw_ui stores
// the theme in g_th before anything else, because panels and the PLAY button read it from there.
// Buttons act on the model: they switch the view, raise a request or, through play_pressed, set
// the launch action. T looks up the translation of an English text used as the key.
const char* T(const char* english) { return launcher_i18n_text(english); }

namespace {

int avail_identity(const LauncherModel* m) { return m->has_player_name; }
// A memory card profile has the panel whatever saves_supported says; an SRAM profile follows that
// flag. Another save kind, or no profile, hides it.
int avail_save(const LauncherModel* m) {
    if (!m->profile) return 0;
    if (m->profile->save.kind == SAVE_MEMCARD) return 1;
    if (m->profile->save.kind == SAVE_SRAM) return m->saves_supported;
    return 0;
}
int avail_tpak(const LauncherModel* m) { return m->tpak_slots > 0; }
// One of the three features is enough to show the panel.
int avail_input(const LauncherModel* m) {
    return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
           launcher_model_virtual_stylus_available(m);
}
int avail_system(const LauncherModel* m) { return m->has_bios; }
int avail_solar(const LauncherModel* m) { return m->has_solar_sensor; }

// A null availability test means the panel is available on every model, and the row with a null id
// ends the table, so new rows go above it. Row order does not set the drawing order: the dashboard
// has a fixed sequence and the settings page follows the profile's list. Slot 1 lets a panel join
// the right-hand settings column.
const LauncherPanel kPanelRegistry[] = {
    {"game", LNG_VIEW_DASHBOARD, 0, nullptr, panel_game_draw},
    {"controller", LNG_VIEW_DASHBOARD, 1, nullptr, panel_controller_draw},
    {"identity", LNG_VIEW_DASHBOARD, 1, avail_identity, panel_identity_draw},
    {"save", LNG_VIEW_DASHBOARD, 2, avail_save, panel_save_draw},
    {"tpak", LNG_VIEW_DASHBOARD, 2, avail_tpak, panel_tpak_draw},
    {"video", LNG_VIEW_SETTINGS, 0, nullptr, panel_video_draw},
    {"audio", LNG_VIEW_SETTINGS, 1, nullptr, panel_audio_draw},
    {"input", LNG_VIEW_SETTINGS, 1, avail_input, panel_input_draw},
    {"system", LNG_VIEW_SETTINGS, 1, avail_system, panel_system_draw},
    {"solar", LNG_VIEW_SETTINGS, 1, avail_solar, panel_solar_draw},
    {"hotkeys", LNG_VIEW_SETTINGS, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", LNG_VIEW_CONTROLLER, 2, nullptr, panel_controller_config_draw},
    {nullptr, LNG_VIEW_DASHBOARD, 0, nullptr, nullptr},
};

// A null list contains nothing, so a model without a profile shows no panels.
bool listed(const char* const* list, const char* id) {
    for (int i = 0; list && list[i]; i++)
        if (std::strcmp(list[i], id) == 0) return true;
    return false;
}

// An unknown id draws nothing. Availability is not tested here; callers go through page_shows
// first.
void draw_panel(LauncherModel* m, const char* id) {
    if (const LauncherPanel* p = launcher_panel_find(id)) p->draw(m, g_th);
}

// Three rounded rectangles from widest to narrowest. They overlap, so the opacity builds up
// towards the middle and gives a soft edge.
void glow_rect(ImDrawList* dl, ImVec2 a, ImVec2 b, const LngColor& c) {
    const float grow[3] = {6, 4, 2};
    const float alpha[3] = {1.0f / 60.0f, 1.0f / 30.0f, 0.05f};
    for (int i = 0; i < 3; i++)
        dl->AddRectFilled(ImVec2(a.x - grow[i], a.y - grow[i]), ImVec2(b.x + grow[i], b.y + grow[i]), col32(c, alpha[i]),
                          grow[i]);
}

void draw_crt_background(const LauncherTheme& th, ImVec2 o, ImVec2 s) {
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    // Two gradients meet here, 42% of the way down: in a window 1000 high the second background
    // colour peaks at 420 and fades back below it.
    const float mid = o.y + s.y * 0.42f;
    bg->AddRectFilledMultiColor(o, ImVec2(o.x + s.x, mid), col32(th.background), col32(th.background),
                                col32(th.background2), col32(th.background2));
    bg->AddRectFilledMultiColor(ImVec2(o.x, mid), ImVec2(o.x + s.x, o.y + s.y), col32(th.background2),
                                col32(th.background2), col32(th.background), col32(th.background));
    bg->AddRectFilledMultiColor(o, ImVec2(o.x + s.x, o.y + 90), col32(th.accent, 0.1f), col32(th.accent, 0.1f),
                                col32(th.accent, 0.0f), col32(th.accent, 0.0f));
    if (th.scanlines) {
        // The foreground list is drawn over the windows, so the scanlines cover the controls too.
        // A line one unit high every three units leaves two clear between them.
        ImDrawList* fg = ImGui::GetForegroundDrawList();
        for (float y = o.y; y < o.y + s.y; y += 3.0f)
            fg->AddRectFilled(ImVec2(o.x, y), ImVec2(o.x + s.x, y + 1.0f), col32(th.scanline));
    }
}

// The empty item keeps the full box when there is no usable texture, and the size test also guards
// the divisions below.
void image_fit(const LauncherTexture& t, float bw, float bh) {
    if (!t.id || t.w <= 0 || t.h <= 0) {
        ImGui::Dummy(ImVec2(bw, bh));
        return;
    }
    // The smaller ratio keeps the whole image in the box: 200 x 100 in 240 x 20 gives min(1.2,
    // 0.2) = 0.2, so it is drawn at 40 x 20.
    const float s = std::min(bw / t.w, bh / t.h);
    ImGui::Image(ImTextureRef(static_cast<ImTextureID>(t.id)), ImVec2(t.w * s, t.h * s));
}

void draw_header(LauncherModel* m, const LauncherTheme& th) {
    const float top = ImGui::GetCursorPosY();
    const float line = ImGui::GetTextLineHeight();
    // The height is worked out before drawing, from the enlarged title line, the item spacing and
    // one normal line, so that the brand image can be centred against text not yet laid out.
    const float header_h = line * 1.55f + ImGui::GetStyle().ItemSpacing.y + line;
    if (g_brand.id && g_brand.w > 0) {
        float bw = 44, bh = 33;
        // A profile with a brand string gets a box following the image's own ratio, capped at 130
        // wide: 256 x 64 becomes 128 x 32.
        if (m->profile && m->profile->brand && m->profile->brand[0] && g_brand.h > 0) {
            bh = 32;
            bw = std::min(130.0f, g_brand.w * 32.0f / g_brand.h);
        }
        ImGui::SetCursorPosY(top + (header_h - bh) * 0.5f);
        image_fit(g_brand, bw, bh);
        ImGui::SameLine(0, 12);
        // Undoes the centring offset so the title starts at the top of the header.
        ImGui::SetCursorPosY(top);
    }
    ImGui::BeginGroup();
    ImGui::SetWindowFontScale(1.55f);
    ImGui::TextUnformatted(m->game_name ? m->game_name : "");
    ImGui::SetWindowFontScale(1.0f);
    // The wordmark takes the place of the platform name, which is only the fallback.
    if (g_wordmark.id) {
        ImGui::Dummy(ImVec2(0, 2));
        image_fit(g_wordmark, 240, 20);
    } else if (m->platform && m->platform[0]) {
        text_col(th.text_muted, m->platform);
    }
    ImGui::EndGroup();
    // Kept now because the buttons on the right move the cursor; the last line of the method uses
    // it to go below the taller of text and header.
    const float after_y = ImGui::GetCursorPosY();

    const float right = ImGui::GetWindowContentRegionMax().x;
    const float y = top + 6;
    auto nav = [&](float x, const char* label, ImVec2 size) {
        ImGui::SetCursorPos(ImVec2(x, y));
        return ImGui::Button(T(label), size);
    };
    if (m->view == LNG_VIEW_DASHBOARD) {
        // Four entries are enough: Settings is added unconditionally and the other three at most
        // once.
        struct B {
            const char* label;
            LngView v;
        } b[4];
        int n = 0;
        b[n++] = {"Settings", LNG_VIEW_SETTINGS};
        if (m->mods) b[n++] = {"Mods", LNG_VIEW_MODS};
        if (m->has_assist_tools) b[n++] = {"Assist Tools", LNG_VIEW_ASSIST_TOOLS};
        if (m->credits_text && m->credits_text[0]) b[n++] = {"Credits", LNG_VIEW_CREDITS};
        // Aligns the row to the right edge. Four buttons need 3 * 6 + 4 * 110 = 458, and the step
        // of 116 is one button plus its gap.
        float x = right - ((n - 1) * 6 + n * 110);
        for (int i = 0; i < n; i++, x += 116)
            if (nav(x, b[i].label, ImVec2(110, 34))) launcher_model_set_view(m, b[i].v);
    } else if (m->view == LNG_VIEW_LOBBY) {
        // The lobby gets no Back button, unlike the other pages away from the dashboard.
        draw_netplay_header(m, g_th, right);
    } else {
        if (m->view == LNG_VIEW_NETPLAY) draw_netplay_header(m, g_th, right);
        if (nav(right - 110, "< Back", ImVec2(110, 34))) launcher_model_set_view(m, LNG_VIEW_DASHBOARD);
    }
    ImGui::SetCursorPosY(std::max(after_y, top + header_h));
}

// Narrow windows stack the panels; otherwise the game panel is on the left, controller, identity
// and save share the right, and tpak goes below both. dashboard_layout makes the choice, and this
// method turns it into child windows.
void draw_dashboard(LauncherModel* m, int logical_w) {
    const char* const* list = m->profile ? m->profile->panels_dashboard : nullptr;
    const bool G = page_shows(m, list, "game"), C = page_shows(m, list, "controller"),
               I = page_shows(m, list, "identity"), S = page_shows(m, list, "save"), Tp = page_shows(m, list, "tpak");
    const float sp = g_th->spacing_md;
    const DashLayout L = dashboard_layout(logical_w, S, Tp, launcher_model_visible_player_count(m));
    if (L.stacked) {
        // The game panel's fill flag is a global, so it is cleared here and again after the column
        // is drawn, to keep one layout from leaking into the next.
        g_game_fill_h = false;
        if (G) draw_panel(m, "game");
        if (C) draw_panel(m, "controller");
        if (I) draw_panel(m, "identity");
        if (S) draw_panel(m, "save");
        if (Tp) draw_panel(m, "tpak");
        return;
    }
    const float full_h = std::max(80.0f, ImGui::GetContentRegionAvail().y);
    if (G) {
        g_game_fill_h = L.fill;
        // A filling column gets a fixed height; otherwise height 0 with auto-resize lets the
        // content decide.
        ImGui::BeginChild("dash_l", ImVec2(400, L.fill ? full_h : 0),
                          L.fill ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY);
        draw_panel(m, "game");
        ImGui::EndChild();
        g_game_fill_h = false;
        ImGui::SameLine(0, sp);
    }
    if (C) {
        // With three or more controllers their panel gets a child window of limited height, so
        // that it cannot push identity and save out of the column.
        if (L.ctrl_child) {
            ImGui::BeginChild("dash_r", ImVec2(0, full_h), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
            ImGui::BeginChild("dash_ctrl", ImVec2(0, controller_child_height(ImGui::GetContentRegionAvail().y, sp)));
            draw_panel(m, "controller");
            ImGui::EndChild();
            if (I) {
                ImGui::Dummy(ImVec2(0, sp));
                draw_panel(m, "identity");
            }
            ImGui::Dummy(ImVec2(0, sp));
            // Raised only around this one draw, so the save panel fills the rest of the column
            // here and nowhere else on this page.
            g_save_fill_h = true;
            draw_panel(m, "save");
            g_save_fill_h = false;
            ImGui::EndChild();
        } else {
            ImGui::BeginChild("dash_r", ImVec2(0, L.fill ? full_h : 0),
                              L.fill ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY);
            draw_panel(m, "controller");
            if (I) {
                ImGui::Dummy(ImVec2(0, sp));
                draw_panel(m, "identity");
            }
            if (S) {
                ImGui::Dummy(ImVec2(0, sp));
                draw_panel(m, "save");
            }
            ImGui::EndChild();
        }
    } else if (G) {
        // The left column ended with SameLine. With no right column to use it, the line is closed
        // so that the next panel starts underneath.
        ImGui::NewLine();
    }
    if (Tp) {
        ImGui::Dummy(ImVec2(0, sp));
        draw_panel(m, "tpak");
    }
}

// Video and audio are placed first, side by side. Further panels from the profile's list are then
// added in list order, and hotkeys comes last at full width unless it was already drawn among
// them.
void draw_settings(LauncherModel* m) {
    const char* const* list = m->profile ? m->profile->panels_settings : nullptr;
    const float sp = g_th->spacing_md;
    // Two halves with one gap between them: 1000 available with a spacing of 12 gives 494 each.
    const float half = (ImGui::GetContentRegionAvail().x - sp) / 2;
    const ImVec2 origin = ImGui::GetCursorPos();
    float left_bottom = origin.y, right_bottom = origin.y;
    const bool psx = m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;
    bool video = page_shows(m, list, "video");
    if (video) {
        // A panel with options grows to fit them; one with nothing to offer gets a fixed height of
        // 240.
        ImGui::BeginChild("set_l", ImVec2(half, video_offers_any(m) ? 0 : 240),
                          video_offers_any(m) ? ImGuiChildFlags_AutoResizeY : ImGuiChildFlags_None);
        draw_panel(m, "video");
        ImGui::EndChild();
        left_bottom = ImGui::GetCursorPosY();
    }
    const bool audio = page_shows(m, list, "audio");
    float rx = origin.x;
    if (audio) {
        // Without a video panel, audio moves to the left edge instead of leaving a hole.
        rx = video ? origin.x + half + sp : origin.x;
        ImGui::SetCursorPos(ImVec2(rx, origin.y));
        ImGui::BeginChild("set_r", ImVec2(half, audio_offers_any(m) ? 0 : 240),
                          audio_offers_any(m) ? ImGuiChildFlags_AutoResizeY : ImGuiChildFlags_None);
        draw_panel(m, "audio");
        ImGui::EndChild();
        right_bottom = ImGui::GetCursorPosY();
    }
    bool right_used = audio, hotkeys_done = false;
    for (int i = 0; list && list[i]; i++) {
        const char* id = list[i];
        // Both were placed above; drawing them again would show them twice.
        if (!id[0] || !std::strcmp(id, "video") || !std::strcmp(id, "audio")) continue;
        const bool hk = std::strcmp(id, "hotkeys") == 0;
        // Only the psx profile lets hotkeys join the column. Elsewhere it is left for the last
        // line of the method.
        if (hk && !psx) continue;
        const LauncherPanel* p = launcher_panel_find(id);
        if (!p || !launcher_panel_available(p, m)) continue;
        if (!(p->slot == 1 || hk)) continue;
        if (audio) {
            ImGui::SetCursorPos(ImVec2(rx, right_bottom + sp));
            char cid[64];
            // The panel id is part of the child's name because ImGui tells child windows apart by
            // it; a shared name would merge the panels into one.
            std::snprintf(cid, sizeof cid, "set_r_%s", id);
            ImGui::BeginChild(cid, ImVec2(half, 0), ImGuiChildFlags_AutoResizeY);
            p->draw(m, g_th);
            ImGui::EndChild();
            right_bottom = ImGui::GetCursorPosY();
        } else {
            p->draw(m, g_th);
        }
        right_used = true;
        if (hk) hotkeys_done = true;
    }
    if (right_used) {
        ImGui::SetCursorPos(ImVec2(origin.x, std::max(left_bottom, right_bottom) + sp));
        ImGui::Dummy(ImVec2(0, 0));
    }
    if (!hotkeys_done && page_shows(m, list, "hotkeys")) draw_panel(m, "hotkeys");
}

void draw_footer(LauncherModel* m, const LauncherTheme& th) {
    // Two forms of the same point: the draw list wants screen coordinates, SetCursorPos wants
    // window ones.
    const ImVec2 P = ImGui::GetCursorScreenPos();
    const ImVec2 Pl = ImGui::GetCursorPos();
    const float W = ImGui::GetContentRegionAvail().x;
    ImGui::GetWindowDrawList()->AddRectFilledMultiColor(P, ImVec2(P.x + W, P.y + 1.5f), col32(th.border, 0.2f),
                                                        col32(th.accent2, 0.7f), col32(th.accent2, 0.7f),
                                                        col32(th.border, 0.2f));
    // The line (1.5), this gap (22.25), the 46-high button and an equal gap below add up to 92,
    // the height draw_ui keeps free under the body. Change them together.
    const float y = Pl.y + 1.5f + 22.25f;
    if (m->view == LNG_VIEW_SETTINGS && launcher_model_can_restore_defaults(m)) {
        // The offset of 6 centres a 34-high button on the 46-high PLAY row: (46 - 34) / 2.
        ImGui::SetCursorPos(ImVec2(Pl.x, y + 6));
        if (ImGui::Button(T("Restore Defaults"), ImVec2(150, 34))) launcher_model_request_restore_defaults(m);
    }
    if (m->view == LNG_VIEW_DASHBOARD) {
        ImGui::SetCursorPos(ImVec2(Pl.x, y + (46 - ImGui::GetFrameHeight()) * 0.5f));
        // The checkbox edits a copy, so a click only raises the request and the stored setting is
        // not written here.
        bool on = m->s.skip_launcher != 0;
        if (ImGui::Checkbox(T("Skip launcher on boot"), &on)) launcher_model_request_skip_toggle(m);
    }
    // The netplay pages have their own footer, so the PLAY button and its shortcut keys below do
    // not exist there.
    if (m->view == LNG_VIEW_NETPLAY || m->view == LNG_VIEW_LOBBY) {
        draw_netplay_footer(m, g_th, Pl.x, y, W);
        return;
    }
    if (ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight) || ImGui::IsKeyPressed(ImGuiKey_GamepadStart) ||
        ImGui::IsKeyPressed(ImGuiKey_Backspace)) {
        // The focus move leaves the nav cursor as it was: hidden after mouse
        // use, where Space or the pad's A would then not press the button.
        ImGui::SetKeyboardFocusHere();
        ImGui::SetNavCursorVisible(true);
    }
    const float x = Pl.x + W - 210;
    if (m->netplay_supported &&
        (m->view == LNG_VIEW_DASHBOARD || m->view == LNG_VIEW_SETTINGS || m->view == LNG_VIEW_CONTROLLER)) {
        // Places the 170-wide button left of PLAY with a gap of 12.
        ImGui::SetCursorPos(ImVec2(x - 170 - 12, y));
        if (ImGui::Button(T("NETPLAY"), ImVec2(170, 46))) launcher_model_set_view(m, LNG_VIEW_NETPLAY);
    }
    ImGui::SetCursorPos(ImVec2(x, y));
    const bool enabled = play_enabled(m);
    ImGui::SetItemDefaultFocus();
    const bool pressed = neon_cta("##play", T("PLAY"), ImVec2(210, 46), enabled);
    if (enabled) {
        if (pressed) play_pressed(m);
    } else {
        // A disabled item normally reports no hover, so the flag is needed to explain why PLAY is
        // off. The click is read from the mouse for the same reason: the disabled button never
        // reports a press.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            const char* tip = play_disabled_tooltip(m);
            if (tip[0]) item_tooltip("%s", tip);
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) play_disabled_clicked(m);
        }
    }
}

}  // namespace

const LauncherPanel* launcher_panels_all(void) { return kPanelRegistry; }

// Walks to the row with the null id. Null or unknown ids give null, which launcher_panel_available
// turns into false, so page_shows needs no check of its own.
const LauncherPanel* launcher_panel_find(const char* id) {
    if (!id) return nullptr;
    for (const LauncherPanel* p = kPanelRegistry; p->id; p++)
        if (std::strcmp(p->id, id) == 0) return p;
    return nullptr;
}

bool launcher_panel_available(const LauncherPanel* p, const LauncherModel* m) {
    if (!p) return false;
    return !p->available || p->available(m) != 0;
}

bool page_shows(const LauncherModel* m, const char* const* list, const char* id) {
    return listed(list, id) && launcher_panel_available(launcher_panel_find(id), m);
}

// At 819 wide the page is stacked, at 820 it has columns. Columns fill the height only when
// neither save nor tpak is shown. With save, three or more players give the controllers their own
// child window, and fill stays false from the zeroed struct.
DashLayout dashboard_layout(int logical_w, bool has_save, bool has_tpak, int players) {
    DashLayout L{};
    if (logical_w < 820) {
        L.stacked = true;
        return L;
    }
    L.columns = true;
    if (!has_save) {
        L.fill = !has_tpak;
    } else {
        L.ctrl_child = players >= 3;
    }
    return L;
}

// Leaves 300 plus one spacing for what sits beneath. With a spacing of 12, a height of 700 gives
// 388, while 400 would give 88 and is raised to 100.
float controller_child_height(float avail_h, float spacing) { return std::max(100.0f, avail_h - 300.0f - spacing); }

// PLAY also stays enabled when only the BIOS stands in the way, because play_pressed then opens a
// prompt instead of launching.
bool play_enabled(const LauncherModel* m) { return launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m); }

// The steps run in order: BIOS prompt, ROM patch, mod commit, launch. The launch action is set
// only once the earlier steps have let the press through.
void play_pressed(LauncherModel* m) {
    if (launcher_model_bios_blocks_play(m)) {
        launcher_model_bios_play_prompt(m);
        return;
    }
    if (launcher_model_prepare_rom_patch(m)) {
        // Committing mods is optional. Without a mod provider or a commit function, the launch
        // goes ahead directly.
        if (m->mods && m->mods->commit) {
            if (m->mods->commit(m->mods->ctx, launcher_model_effective_rom_path(m))) {
                m->action = LNG_ACTION_LAUNCH;
            } else {
                // On a failed commit nothing launches; the provider's message goes to mod_status,
                // or a general one if it has none or an empty one.
                const char* e = m->mods->last_error ? m->mods->last_error(m->mods->ctx) : nullptr;
                std::snprintf(m->mod_status, sizeof m->mod_status, "%s",
                              e && e[0] ? e : T("The mod operation failed."));
            }
        } else {
            m->action = LNG_ACTION_LAUNCH;
        }
        return;
    }
    // Reached only when the patch could not be prepared. If patching is switched on, the player is
    // taken to the mods page.
    if (m->rom_patch_supported && m->s.rom_patch_enabled) launcher_model_set_view(m, LNG_VIEW_MODS);
}

// Reports the first obstacle found, from BIOS through ROM to a running setup job, and ends with a
// general text. Some results point into the static buffer, which the next call may overwrite, so
// use the text at once.
const char* play_disabled_tooltip(const LauncherModel* m) {
    static char buf[160];
    const char* noun = m->rom_noun && m->rom_noun[0] ? m->rom_noun : "ROM";
    if (m->has_bios && !m->setup_bios_ok) return T("Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
    if (!m->rom_present || std::strcmp(m->rom_size, "--") == 0) {
        // The translated text serves as the format string, so a translation must keep exactly one
        // %s.
        std::snprintf(buf, sizeof buf, T("Select a valid %s first"), noun);
        return buf;
    }
    if (m->profile && m->profile->verify.mode == 1 && (m->verify.verdict == 0 || m->verify.verdict == 3)) {
        std::snprintf(buf, sizeof buf, T("Select a verified %s first"), noun);
        return buf;
    }
    if (m->setup_preparing) return T("Wait for the current setup job to finish");
    std::snprintf(buf, sizeof buf, T("Select a valid %s first"), noun);
    return buf;
}

// Without wizard support, a click on the disabled button does nothing.
void play_disabled_clicked(LauncherModel* m) {
    if (m->setup_wizard_supported) m->setup_wizard_open = true;
}

// An invisible button handles input, and the visible one is painted over its rectangle. g_th must
// already be set, which draw_ui does at the start of the frame.
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled) {
    const LauncherTheme& th = *g_th;
    ImGui::BeginDisabled(!enabled);
    // An invisible button is left out of keyboard and pad navigation unless
    // asked: PLAY must take the focus and the nav cursor's presses.
    const bool pressed = ImGui::InvisibleButton(id, size, ImGuiButtonFlags_EnableNav);
    ImGui::EndDisabled();
    const bool hovered = enabled && ImGui::IsItemHovered();
    const bool focused = ImGui::IsItemFocused();
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The shapes below are painted by hand after EndDisabled, so the disabled look has to be
    // multiplied into their colours.
    const float dim = enabled ? 1.0f : ImGui::GetStyle().DisabledAlpha;
    const float k = hovered ? 0.16f : 0.1f;
    // Six layers shrink from 12 units outside the button to 2 while their opacity rises from k / 6
    // to k, which makes the glow strongest at the edge.
    for (int i = 1; i <= 6; i++) {
        const float g = 14.0f - 2.0f * i;
        dl->AddRectFilled(ImVec2(a.x - g, a.y - g), ImVec2(b.x + g, b.y + g), col32(th.accent, k * i / 6.0f * dim),
                          g + th.radius_sm);
    }
    dl->AddRectFilled(a, b, col32(th.accent_dim, dim), th.radius_sm);
    dl->PushClipRect(a, b, true);
    dl->AddRectFilledMultiColor(a, b, col32(th.accent, dim), col32(th.accent, dim), col32(th.accent_dim, dim),
                                col32(th.accent_dim, dim));
    dl->PopClipRect();
    dl->AddRect(a, b, col32(th.accent, (hovered ? 0.9f : 0.5f) * dim), th.radius_sm, 0, 1.0f);
    if (focused)
        dl->AddRect(ImVec2(a.x - 2, a.y - 2), ImVec2(b.x + 2, b.y + 2), col32(th.focus_ring), th.radius_sm + 2, 0,
                    th.focus_ring_width);
    const ImVec2 ts = ImGui::CalcTextSize(label, nullptr, true);
    // The 21 units are the 11-wide triangle and a gap of 10. In a button 210 wide with a label of
    // 49 the total is 70, so the triangle starts at 70 and the text at 91.
    const float total = ts.x + 21.0f;
    const float x0 = a.x + (size.x - total) * 0.5f;
    const float cy = (a.y + b.y) * 0.5f;
    const ImU32 tc = col32(th.accent_text, dim);
    dl->AddTriangleFilled(ImVec2(x0, cy - 6.05f), ImVec2(x0, cy + 6.05f), ImVec2(x0 + 11.0f, cy), tc);
    // Cuts the label at a "##" suffix, as the size measurement above does, so the drawn and the
    // measured text agree.
    dl->AddText(ImVec2(x0 + 21.0f, cy - ts.y * 0.5f), tc, label, ImGui::FindRenderedTextEnd(label));
    return pressed && enabled;
}

// Call it between ImGui's NewFrame and Render. The theme is kept by address in g_th, so it must
// stay alive while the views use it.
void draw_ui(LauncherModel* m, const LauncherTheme& th, int logical_w, int /*logical_h*/) {
    g_th = &th;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    draw_crt_background(th, vp->Pos, vp->Size);
    // The background is painted on a list behind the windows, so this window must be transparent
    // to let it show. Begin reads the colour, so it can be popped straight afterwards.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleColor();
    // Seated in a lobby: its page; no longer seated: back to the list.
    np_lobby_redirect(m);
    // Drawn after the lobby redirect, so that the header already matches the view it settled on.
    draw_header(m, th);
    ImGui::Dummy(ImVec2(0, 8));
    {
        const ImVec2 a = ImGui::GetCursorScreenPos();
        const float w = ImGui::GetContentRegionAvail().x;
        ImDrawList* dl = ImGui::GetWindowDrawList();
        glow_rect(dl, a, ImVec2(a.x + w * 0.5f, a.y + 2), th.accent2);
        // The colours go clockwise from the top left, so the line fades from 0.9 on the left to
        // 0.15 on the right.
        dl->AddRectFilledMultiColor(a, ImVec2(a.x + w, a.y + 2), col32(th.accent2, 0.9f), col32(th.accent2, 0.15f),
                                    col32(th.accent2, 0.15f), col32(th.accent2, 0.9f));
        ImGui::Dummy(ImVec2(w, 2));
    }
    ImGui::Dummy(ImVec2(0, 12));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // Keeps 92 units for the footer, but gives the body at least 80 in a very low window.
    ImGui::BeginChild("body", ImVec2(0, std::max(80.0f, ImGui::GetContentRegionAvail().y - 92)));
    ImGui::PopStyleColor();
    switch (m->view) {
        case LNG_VIEW_DASHBOARD: draw_dashboard(m, logical_w); break;
        case LNG_VIEW_SETTINGS: draw_settings(m); break;
        case LNG_VIEW_CONTROLLER:
            // Without a profile, or when it does not list the panel, the controller page stays
            // empty between header and footer.
            if (page_shows(m, m->profile ? m->profile->panels_controller : nullptr, "controller_config"))
                draw_panel(m, "controller_config");
            break;
        case LNG_VIEW_NETPLAY: draw_netplay_page(m, g_th); break;
        case LNG_VIEW_MODS: draw_mods(m, g_th); break;
        case LNG_VIEW_ASSIST_TOOLS: draw_assist_tools_page(m, th); break;
        case LNG_VIEW_CREDITS: draw_credits_page(m, th); break;
        case LNG_VIEW_LOBBY: draw_lobby(m, g_th); break;
    }
    // EndChild is due even when BeginChild reports the body as hidden, so it stands outside any
    // condition.
    ImGui::EndChild();
    draw_footer(m, th);
    // The setup wizard and the modals come after the page and footer, so they see changes made to
    // the model by clicks earlier in this frame.
    draw_setup(m, th);
    draw_rebuild_done(m, th);
    draw_flag_modals_a(m, th);
    draw_builtin_picker_modal(m, th);
    draw_skip_modal(m, th);
    draw_netplay_modals(m, g_th);
    draw_defaults_modal(m, th);
    draw_tpak_modal(m, th);
    ImGui::End();
}

}  // namespace lv
