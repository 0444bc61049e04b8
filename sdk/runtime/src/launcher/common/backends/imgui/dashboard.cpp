// The dashboard's panels: the game (box art, verdict, selection), the
// player cards, the online identity, the saves (memory cards or battery
// saves) and the transfer paks.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "brevian/launcher/launcher_binds.h"
#include "brevian/launcher/launcher_model_input.h"
#include "views_internal.h"

namespace lv {

namespace {

// Returns a pointer into p just past the last slash or backslash, whichever comes later, so mixed
// paths work: "C:\saves/a.srm" gives "a.srm". A path without a separator comes back whole, one
// ending in a separator gives an empty string, and null gives "". The result lives only as long as
// p does.
const char* after_separator(const char* p) {
    if (!p) return "";
    const char* s = std::strrchr(p, '/');
    const char* b = std::strrchr(p, '\\');
    if (b && (!s || b > s)) s = b;
    return s ? s + 1 : p;
}
// Besides testing for a picture, this guards the aspect-ratio divisions in the drawing code:
// callers divide by w or h only after it has returned true.
bool tex_ok(const LauncherTexture& t) { return t.id && t.w > 0 && t.h > 0; }
// A missing profile, or a profile without an id, matches nothing, so callers can ask before any
// system has been set.
bool is_profile(const LauncherModel* m, const char* id) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}
const char* noun_of(const LauncherModel* m) { return m->rom_noun && m->rom_noun[0] ? m->rom_noun : "ROM"; }

// Reserves a centred rectangle in the layout with Dummy and then paints into it through the
// window's draw list, because draw-list shapes do not move the ImGui cursor. The screen position
// has to be read after the centring and before the Dummy, which moves the cursor on. Without box
// art a placeholder is painted from plain rectangles.
void hero_boxart_centered(const LauncherTheme* th, float hero_h, float W) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (tex_ok(g_boxart)) {
        const ImVec2 sz = boxart_size(g_boxart.w, g_boxart.h, hero_h, W);
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (W - sz.x) / 2));
        const ImVec2 a = ImGui::GetCursorScreenPos();
        ImGui::Dummy(sz);
        dl->AddImageRounded(ImTextureRef(static_cast<ImTextureID>(g_boxart.id)), a, ImVec2(a.x + sz.x, a.y + sz.y),
                            ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4);
        dl->AddRect(a, ImVec2(a.x + sz.x, a.y + sz.y), col32(th->border), 4, 0, 1);
    } else {
        // The placeholder is 0.72 times as wide as it is high unless the panel is narrower. With
        // hero_h 300 and enough room, bw is 216, the inner shape is t = 112.3 wide and 116.8 high,
        // and it starts 91.6 below the top edge.
        const float bw = std::min(W, 0.72f * hero_h);
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (W - bw) / 2));
        const ImVec2 a = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(bw, hero_h));
        const ImVec2 b(a.x + bw, a.y + hero_h);
        dl->AddRectFilled(a, b, col32(th->panel_hovered), 6);
        dl->AddRect(a, b, col32(th->border), 6);
        const float t = 0.52f * bw;
        const ImVec2 c0(a.x + (bw - t) / 2, a.y + (hero_h - 1.04f * t) / 2);
        const ImVec2 c1(c0.x + t, c0.y + 1.04f * t);
        dl->AddRectFilled(c0, c1, col32(th->accent_dim), 0.1f * t);
        // Three tabs of width 0.12t with gaps of 0.12t; the last ends at 0.80t, which leaves the
        // same 0.20t margin on both sides. They start 0.052t above the body, so a third of each
        // tab sticks out over its top edge.
        for (float lx : {0.2f, 0.44f, 0.68f})
            dl->AddRectFilled(ImVec2(c0.x + lx * t, c0.y - 0.052f * t), ImVec2(c0.x + (lx + 0.12f) * t, c0.y + 0.104f * t),
                              col32(th->accent), 0.03f * t);
        dl->AddRectFilled(ImVec2(c0.x + 0.16f * t, c0.y + 0.312f * t), ImVec2(c1.x - 0.16f * t, c1.y - 0.1664f * t),
                          col32(th->panel), 0.04f * t);
    }
    ImGui::Dummy(ImVec2(0, 10));
}

// Editing spans many frames, so the mode flag and the draft text are kept outside the function.
// There is one draft for the whole dashboard, shared by both panels that call draw_save_row.
bool s_pw_editing = false;
char s_pw_buf[128];

// Draws up to two rows: the password, when the model has a path for one, and the battery save.
// Where a password row was drawn, the save row follows only if saves_supported is set; without a
// password the save row is drawn regardless, so callers decide beforehand whether it belongs
// there.
void draw_save_row(LauncherModel* m, const LauncherTheme* th) {
    const float sm = th->spacing_sm;
    if (m->password.save_path || m->password.sram_path) {
        // The label that goes with the SRAM path wins over the one for the save path, and the
        // literal is used when neither is given.
        const char* label = m->password.sram_label ? m->password.sram_label
                            : m->password.save_label ? m->password.save_label
                                                     : "Password";
        ImGui::AlignTextToFramePadding();
        text_col(th->text_muted, T(label));
        ImGui::SameLine(0, th->spacing_lg);
        if (!s_pw_editing) {
            if (m->password_text[0])
                ImGui::TextUnformatted(m->password_text);
            else
                text_col(th->text_muted, T("(Not set)"));
            ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 84);
            if (ImGui::Button(T("Edit"), ImVec2(84, 30))) {
                // The draft is refilled from the model on each Edit, so text left over from a
                // cancelled edit does not come back. Anything beyond 127 bytes is cut off.
                std::snprintf(s_pw_buf, sizeof s_pw_buf, "%s", m->password_text);
                s_pw_editing = true;
            }
        } else {
            // Leaves room for the two 84-wide buttons (168) and the gap before each. The floor of
            // 80 keeps the field usable in a narrow panel.
            ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 168 - 2 * sm));
            ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
            ImGui::SameLine(0, sm);
            if (ImGui::Button(T("Save"), ImVec2(84, 30))) {
                // Only Save hands the draft to the model; Cancel just leaves edit mode, and the
                // stored password stays as it was.
                launcher_model_password_commit(m, s_pw_buf);
                s_pw_editing = false;
            }
            ImGui::SameLine(0, sm);
            if (ImGui::Button(T("Cancel"), ImVec2(84, 30))) s_pw_editing = false;
        }
        if (!m->saves_supported) return;
        ImGui::Dummy(ImVec2(0, 4));
    }
    struct stat st {};
    // Checked on each draw, so the row follows a file that appears or disappears while the
    // launcher is open. A directory at that path does not count as a save.
    const bool exists = m->sram_path && m->sram_path[0] && stat(m->sram_path, &st) == 0 && S_ISREG(st.st_mode);
    ImGui::AlignTextToFramePadding();
    text_col(th->text_muted, T("Save"));
    ImGui::SameLine(76);
    if (exists) {
        const char* name = after_separator(m->sram_path);
        // Width left for the file name once the Import and Clear buttons, the gap between them and
        // some spacing are taken off.
        const float room = ImGui::GetContentRegionAvail().x - sm - 168 - th->spacing_md;
        int n = static_cast<int>(std::strlen(name));
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s", name);
        while (n > 0 && ImGui::CalcTextSize(buf).x > room) {
            n--;
            while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) n--;
            std::snprintf(buf, sizeof buf, "%.*s\xE2\x80\xA6", n, name);
        }
        ImGui::TextUnformatted(buf);
    } else {
        text_col(th->text_muted, T("no save yet"));
    }
    // Right-aligns the button pair: two widths of 84 plus the gap between them, measured back from
    // the right edge of the content.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 168 - sm);
    if (ImGui::Button(T("Import"), ImVec2(84, 30))) {
        static const char* const pats[] = {"*.srm", "*.sav"};
        pick_file_then(m, T("Import SRAM save"), pats, 2, T("Battery save (.srm .sav)"), launcher_model_import_sram);
    }
    ImGui::SameLine(0, sm);
    // Clear needs an existing file, while Import stays available because it can create the first
    // save.
    ImGui::BeginDisabled(!exists);
    if (ImGui::Button(T("Clear"), ImVec2(84, 30))) launcher_model_clear_sram(m);
    ImGui::EndDisabled();
}

}  // namespace

bool g_game_fill_h = false;
// A request for a single draw: panel_save_draw resets it after laying out the memory cards, so
// whoever wants the stretched layout has to set it again before the next one.
bool g_save_fill_h = false;

// Gives the box art what remains after the blocks below it have taken their share, so those blocks
// need their heights reserved here when they change size. Example: a disc profile with two discs
// and saves reserves 318 + 62 + 96 = 476, so 800 available gives 324. The clamp keeps the art
// between 248 and 368, even if the panel then overflows.
float hero_height(const LauncherModel* m, float avail_h) {
    float reserve = m->profile && m->profile->verify.mode == 1 ? 318.0f : 198.0f;
    if (launcher_model_disc_count(m) >= 2) reserve += 62;
    if (m->saves_supported) reserve += 96;
    if (m->password.save_path) reserve += 96;
    if (m->msu1_patch_available) reserve += 198;
    return std::clamp(avail_h - reserve, 248.0f, 368.0f);
}

// Fits by height first and falls back to the width only if the result is too wide, keeping the
// aspect ratio either way. A 400x300 texture at hero_h 300 would be 400 wide; with 320 available
// it becomes 320x240. Empty dimensions return a zero size before any division.
ImVec2 boxart_size(int tex_w, int tex_h, float hero_h, float avail_w) {
    if (tex_w <= 0 || tex_h <= 0) return ImVec2(0, 0);
    float w = hero_h * tex_w / tex_h, h = hero_h;
    if (w > avail_w) {
        w = avail_w;
        h = avail_w * tex_h / tex_w;
    }
    return ImVec2(w, h);
}

// Counts how many 300-wide cards fit. A row of c cards has only c - 1 gaps, so one gap is added to
// the width before dividing: 940 with a gap of 12 gives 952 / 312, thus 3 columns. The result is
// at least 1, which card_cell and the width division rely on, and std::max keeps the clamp bounds
// in order when n is 0.
int card_columns(float avail_w, float gap, int n) {
    const int c = static_cast<int>((avail_w + gap) / (300 + gap));
    return std::clamp(c, 1, std::max(1, n));
}

// Call it right before each card is begun. It continues the row, or leaves a vertical gap when a
// new row starts; card 0 needs neither. cols must not be 0, since it is used as a divisor.
void card_cell(int i, int cols, float gap) {
    if (i % cols != 0)
        ImGui::SameLine(0, gap);
    else if (i > 0)
        ImGui::Dummy(ImVec2(0, gap));
}

// Counts the set bits among the lowest 15, one for each block of a card. Bit 15 is ignored: 0x8003
// gives 2.
int memcard_used_count(uint16_t mask) {
    int n = 0;
    for (int i = 0; i < 15; i++) n += (mask >> i) & 1;
    return n;
}

// Shows the disc check from top to bottom: the centred verdict line, the disc chooser, the
// checklist and the netplay note. The fields of m->verify are consulted only while a disc is
// present, so results left from an earlier disc are not shown once it is gone.
void draw_verdict_block(LauncherModel* m, const LauncherTheme* th, float W) {
    const LauncherTexture* icon;
    LngColor c;
    const char* head;
    const bool disc = m->rom_present;
    static const LngColor kRed = {0.945f, 0.322f, 0.322f, 1.0f};
    if (disc) {
        switch (m->verify.verdict) {
            case 1: head = "Disc verified"; icon = &g_verdict_ok; c = th->good; break;
            case 2: head = "Disc verified (warnings)"; icon = &g_verdict_warn; c = th->warn; break;
            case 3: head = "Disc verification failed"; icon = &g_verdict_bad; c = kRed; break;
            default: head = "Disc not recognized"; icon = &g_verdict_none; c = th->warn; break;
        }
    } else {
        head = "No disc selected";
        icon = &g_verdict_none;
        c = th->text_muted;
    }
    head = T(head);
    const float ih = 1.35f * ImGui::GetTextLineHeight();
    // Scales the icon to 1.35 text lines and keeps its aspect ratio; a missing texture counts as a
    // square of the same height. The width is settled here because the centring below needs it
    // before anything is drawn.
    const float iw = tex_ok(*icon) ? ih * icon->w / icon->h : ih;
    const float total = iw + 6 + ImGui::CalcTextSize(head).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (W - total) / 2));
    if (tex_ok(*icon))
        ImGui::Image(ImTextureRef(static_cast<ImTextureID>(icon->id)), ImVec2(iw, ih));
    else if (disc)
        state_mark(m->verify.verdict == 1, th);
    else
        ImGui::Dummy(ImVec2(iw, ih));
    ImGui::SameLine(0, 6);
    ImGui::AlignTextToFramePadding();
    text_col(c, head);
    ImGui::Dummy(ImVec2(0, 8));
    const int n = launcher_model_disc_count(m);
    // With a single disc there is nothing to choose, so the combo and its heading are left out.
    if (n >= 2) {
        text_col(th->text_muted, T("Disc Selection"));
        ImGui::Dummy(ImVec2(0, 4));
        const int sel = launcher_model_disc_selected(m);
        ImGui::SetNextItemWidth(W);
        // A negative selection means that no disc is chosen, and the label lookup is skipped in
        // favour of an empty preview.
        if (ImGui::BeginCombo("##disc_selection", sel >= 0 ? launcher_model_disc_label(m, sel) : "")) {
            for (int i = 0; i < n; i++) {
                // Selectables take their ImGui id from their text, so the index keeps two discs
                // with the same label apart.
                ImGui::PushID(i);
                if (ImGui::Selectable(launcher_model_disc_label(m, i), i == sel)) launcher_model_select_disc(m, i);
                if (i == sel) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::Dummy(ImVec2(0, 10));
    }
    if (ImGui::BeginTable("verdict_checklist", 3)) {
        // The key column grows with the width of the "ISO header" text plus 18 and never drops
        // below 96, so a longer wording does not run into the values.
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed,
                                std::max(ImGui::CalcTextSize(T("ISO header")).x + 18, 96.0f));
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
        const char* dash = "\xE2\x80\x94";
        if (disc) {
            kv_row("Serial", m->verify.serial[0] ? m->verify.serial : dash, th, true, m->verify.serial[0] != 0);
            kv_row("Region", m->verify.region[0] ? m->verify.region : dash, th, true, m->verify.region[0] != 0);
            kv_row("ISO header", m->verify.iso_ok ? "OK" : T("Mismatch"), th, true, m->verify.iso_ok);
            // Shown only where netplay is supported and there is something to report. With a
            // detail text but no track count, the row still appears with a dash.
            if (m->netplay_supported && (m->verify.track_count > 0 || m->verify.netplay_detail[0])) {
                char tracks[16];
                std::snprintf(tracks, sizeof tracks, "%d", m->verify.track_count);
                kv_row("Tracks", m->verify.track_count > 0 ? tracks : dash, th, true, m->verify.netplay_ok);
            }
        } else {
            kv_row("Serial", dash, th, false, false);
            kv_row("Region", dash, th, false, false);
            kv_row("ISO header", dash, th, false, false);
        }
        ImGui::EndTable();
    }
    // The checklist can only mark the netplay result; this adds the reason beneath it when the
    // check did not pass.
    if (disc && m->netplay_supported && !m->verify.netplay_ok && m->verify.netplay_detail[0]) {
        ImGui::Dummy(ImVec2(0, 4));
        // The wrap position is relative to the window, not to the cursor, so the current X has to
        // be added to the width.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + W);
        text_col(th->warn, m->verify.netplay_detail);
        ImGui::PopTextWrapPos();
    }
}

// Stacks the art, the verdict, the file details, the browse button, the optional MSU-1 offer and
// the save row. Profiles whose verify mode is 1 get the detailed disc block; the others get a
// one-line verdict.
void panel_game_draw(LauncherModel* m, const LauncherTheme* th) {
    begin_panel("game", g_game_fill_h);
    const float W = ImGui::GetContentRegionAvail().x;
    // Has to be measured before anything is drawn in the panel, while the available height still
    // covers the whole of it.
    const float hero_h = hero_height(m, ImGui::GetContentRegionAvail().y);
    hero_boxart_centered(th, hero_h, W);
    const char* noun = noun_of(m);
    char buf[160];
    const bool verify_disc = m->profile && m->profile->verify.mode == 1;
    if (verify_disc) {
        draw_verdict_block(m, th, W);
    } else {
        const bool ok = launcher_model_rom_verified(m);
        // The absence of a ROM is tested first, so an unverified empty slot does not read as "not
        // recognized". The string that T returns serves as the printf format, so every variant of
        // it needs exactly one %s.
        std::snprintf(buf, sizeof buf, T(!m->rom_present ? "No %s loaded" : ok ? "%s verified" : "%s not recognized"), noun);
        const float total = ImGui::GetTextLineHeight() + 6 + ImGui::CalcTextSize(buf).x;
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (W - total) / 2));
        state_mark(ok, th);
        ImGui::SameLine(0, 6);
        text_col(ok ? th->good : th->warn, buf);
    }
    ImGui::Dummy(ImVec2(0, 10));
    if (ImGui::BeginTable("meta", 2)) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        // With mode 1 the region already appears in the disc checklist, so it is not repeated
        // here.
        if (!verify_disc && m->region && m->region[0]) kv_row("Region", m->region, th, false, false);
        kv_row("File", m->rom_file, th, false, false);
        ImGui::EndTable();
    }
    ImGui::Dummy(ImVec2(0, 12));
    const int discs = launcher_model_disc_count(m);
    // Zero means that the button needs no disc number. This covers both single-disc games and a
    // selection for which the model reports no valid number; the latter gets the plain "Browse
    // For" wording too.
    const int number = discs >= 2 ? launcher_model_disc_number(m, launcher_model_disc_selected(m)) : 0;
    char label[48];
    char title[96];
    if (discs < 2 || number < 1) {
        std::snprintf(label, sizeof label, "%s %s", T("Browse For"), noun);
        std::snprintf(title, sizeof title, "%s%s", T("Select "), noun);
    } else {
        std::snprintf(label, sizeof label, "%s %s %d", T("Browse For"), noun, number);
        // The format comes from T and must keep a %s followed by a %d, in that order.
        std::snprintf(title, sizeof title, T("Select %s %d"), noun, number);
    }
    if (ImGui::Button(label, ImVec2(W, 34))) {
        const RomFilterSpec* f = m->profile ? &m->profile->rom_filter : nullptr;
        // Without at least one pattern all three filter arguments are passed as empty, so a
        // profile with a description but no patterns does not produce half a filter.
        const bool filt = f && f->pattern_count >= 1;
        request_file_picker(m, PICK_ROM, title, filt ? f->patterns : nullptr, filt ? f->pattern_count : 0,
                            filt ? f->desc : nullptr, false);
    }
    if (m->setup_error[0]) text_wrapped_col(th->warn, m->setup_error);
    if (m->msu1_patch_available) {
        ImGui::Dummy(ImVec2(0, 10));
        // Both colours stay pushed until after EndChild, where PopStyleColor(2) removes them; a
        // push added here needs that count raised.
        ImGui::PushStyleColor(ImGuiCol_ChildBg, col(th->panel_hovered));
        ImGui::PushStyleColor(ImGuiCol_Border, col(th->warn));
        ImGui::BeginChild("msu1_patch_block", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY,
                          ImGuiWindowFlags_NoScrollbar);
        text_col(th->warn, T("MSU-1 patch available"));
        text_wrapped_col(th->text_muted, m->msu1_note && m->msu1_note[0]
                                             ? m->msu1_note
                                             : T("An MSU-1 patch exists for this game. Patch a copy beside your ROM (the "
                                                 "original is never modified)?"));
        ImGui::Dummy(ImVec2(0, 8));
        if (ImGui::Button(T("Patch ROM"), ImVec2(-1, 32))) launcher_model_apply_msu1_patch(m);
        ImGui::Dummy(ImVec2(0, th->spacing_xs));
        if (ImGui::Button(T("Skip (Play Unpatched)"), ImVec2(-1, 32))) launcher_model_skip_msu1_patch(m);
        ImGui::EndChild();
        ImGui::PopStyleColor(2);
    }
    // Repeats the conditions under which draw_save_row has something to offer, because that
    // function would otherwise draw a battery-save row for a game without saves.
    if (m->saves_supported || m->password.save_path || m->password.sram_path) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::PushStyleColor(ImGuiCol_Separator, col(th->border));
        ImGui::Separator();
        ImGui::PopStyleColor();
        ImGui::Dummy(ImVec2(0, 6));
        draw_save_row(m, th);
    }
    end_panel();
}

// Fills the open source combo of one player (zero-based). Sources are stored as 0 for none, 1 for
// keyboard and 2 for a gamepad identified by its GUID. Pads are first gathered into a local list
// and then drawn. On the psx profile each choice made through launcher_model_set_source is
// followed by a refresh of the bindings.
void draw_source_selectables(LauncherModel* m, int player) {
    const bool psx = is_profile(m, "psx");
    const int src = m->s.player_src[player];
    if (ImGui::Selectable(T("None"), src == 0)) {
        launcher_model_set_source(m, player, 0, 0, nullptr, nullptr);
        if (psx) launcher_binds_refresh(m);
    }
    // Only the first player can have the mouse, and only in a game with mouse controls. In that
    // case the keyboard source splits into two rows that share source 1 and differ by
    // mouse_enabled.
    if (player != 0 || !m->has_mouse_controls) {
        if (ImGui::Selectable(T("Keyboard"), src == 1)) {
            launcher_model_set_source(m, player, 1, 0, nullptr, nullptr);
            if (psx) launcher_binds_refresh(m);
        }
    } else {
        if (ImGui::Selectable(T("Keyboard + Mouse"), src == 1 && m->s.mouse_enabled)) launcher_model_set_mouse_source(m, true);
        if (ImGui::Selectable(T("Keyboard"), src == 1 && !m->s.mouse_enabled)) launcher_model_set_mouse_source(m, false);
    }
    struct Entry {
        char guid[40];
        char name[64];
        uint32_t id;
        bool connected;
    };
    Entry list[32];
    int n = 0;
    auto find = [&](const char* guid) {
        for (int i = 0; i < n; i++)
            if (std::strcmp(list[i].guid, guid) == 0) return i;
        return -1;
    };
    // The first entry for a GUID wins and later ones are dropped, so the order of the calls below
    // sets the priority: remembered pads, then the player's own pad, then the connected ones.
    // Entries without a GUID, or beyond 32, are ignored.
    auto add = [&](const char* guid, const char* name, uint32_t id, bool connected) {
        if (!guid || !guid[0] || n >= 32 || find(guid) >= 0) return;
        Entry& e = list[n++];
        std::snprintf(e.guid, sizeof e.guid, "%s", guid);
        std::snprintf(e.name, sizeof e.name, "%s", name ? name : "");
        e.id = id;
        e.connected = connected;
    };
    // Looks a GUID up among the pads currently attached; null means disconnected.
    auto polled = [&](const char* guid) -> const LauncherPad* {
        for (int i = 0; i < g_pad_count; i++)
            if (std::strcmp(g_pads[i].guid, guid) == 0) return &g_pads[i];
        return nullptr;
    };
    if (psx) {
        const int known = launcher_binds_psx_known_count();
        for (int k = 0; k < known; k++) {
            char guid[40], name[64];
            if (!launcher_binds_psx_known_at(k, guid, sizeof guid, name, sizeof name)) continue;
            const LauncherPad* p = polled(guid);
            // The name reported by the attached pad replaces the remembered one, unless the user
            // has chosen a custom name or the pad reports nothing better than "Gamepad".
            if (p && !launcher_binds_psx_name_is_custom(guid) && p->name[0] && std::strcmp(p->name, "Gamepad") != 0)
                std::snprintf(name, sizeof name, "%s", p->name);
            add(guid, name, p ? p->id : 0, p != nullptr);
        }
        // Keeps the player's assigned pad in the list while it is unplugged, even if it is not
        // among the remembered ones; otherwise the current choice would vanish from its own combo.
        if (src == 2 && m->s.player_gamepad_guid[player][0]) {
            const char* g = m->s.player_gamepad_guid[player];
            add(g, m->player_pad_name[player], m->player_pad_id[player], polled(g) != nullptr);
        }
    }
    for (int i = 0; i < g_pad_count; i++) add(g_pads[i].guid, g_pads[i].name, g_pads[i].id, true);
    const int visible = launcher_model_visible_player_count(m);
    for (int i = 0; i < n; i++) {
        Entry& e = list[i];
        const char* name = e.name[0] && std::strcmp(e.name, "Gamepad") != 0 ? e.name : T("Controller");
        std::string label = name;
        if (!e.connected) label += std::string(" ") + T("(disconnected)");
        // ImGui hides what follows "##" but includes it in the id, so two pads of the same model
        // remain separate rows.
        label += std::string("##") + e.guid;
        // A pad held by another visible player is greyed out instead of hidden, which shows why it
        // cannot be picked. Assignments of players who are not visible do not block it.
        bool taken = false;
        for (int p = 0; p < visible && p < 8; p++)
            if (p != player && m->s.player_src[p] == 2 && std::strcmp(m->s.player_gamepad_guid[p], e.guid) == 0) taken = true;
        ImGui::BeginDisabled(taken);
        if (ImGui::Selectable(label.c_str(), src == 2 && std::strcmp(m->s.player_gamepad_guid[player], e.guid) == 0)) {
            // The source is set before the pad profile is applied, since the profile calls receive
            // only the player and must find the new pad in the model. Note the numbering: the psx
            // call takes the zero-based index, the snes call counts from 1.
            launcher_model_set_source(m, player, 2, e.id, name, e.guid);
            if (psx) {
                launcher_binds_apply_psx_pad_profile(m, player);
                launcher_binds_refresh(m);
            } else if (is_profile(m, "snes")) {
                launcher_binds_apply_snes_pad_profile(m, player + 1);
                launcher_binds_refresh(m);
            } else if (is_profile(m, "n64")) {
                launcher_binds_refresh(m);
            }
        }
        ImGui::EndDisabled();
    }
    if (n == 0) {
        ImGui::BeginDisabled();
        ImGui::Selectable(T("(no gamepad connected)"), false);
        ImGui::EndDisabled();
    }
}

// Finds the zero-based seat of the local player in three steps: the slot from the launch data if
// netplay is enabled there, then the member whose display name equals ours, then seat 0. Each
// callback is tested before use, since a frontend may supply only some of them. If two members
// share the name, the first one counts.
int netplay_local_seat(const LauncherModel* m) {
    const RecompLauncherCNetplayCallbacks* np = m->netplay;
    if (!np) return 0;
    if (np->fill_launch) {
        RecompLauncherCNetplayLaunch launch{};
        if (np->fill_launch(np->ctx, &launch) && launch.enabled && launch.local_slot >= 0) return launch.local_slot;
    }
    const char* me = m->s.netplay_player_name;
    // The callback is asked only when no name is stored in the settings.
    if (!me[0] && np->player_name) me = np->player_name(np->ctx);
    if (!me || !me[0] || !np->member_count || !np->member_get) return 0;
    const int n = np->member_count(np->ctx);
    for (int i = 0; i < n; i++) {
        RecompLauncherCNetplayMember mem{};
        if (!np->member_get(np->ctx, i, &mem)) continue;
        // Forces a terminator, so the comparison cannot run past the array if the callback filled
        // it completely.
        mem.display_name[sizeof mem.display_name - 1] = 0;
        // A member without a slot is placed by its position in the list.
        if (std::strcmp(mem.display_name, me) == 0) return mem.slot >= 0 ? mem.slot : i;
    }
    return 0;
}

// Card 0 stands for the local player, so with netplay it shows the seat instead of its own number:
// seat 2 becomes "PLAYER 3 / NETPLAY". Returns out, which lets the call sit directly inside
// another one.
const char* player_card_heading(const LauncherModel* m, int i, char* out, size_t cap) {
    if (i == 0 && m->netplay_supported)
        std::snprintf(out, cap, "%s %d / %s", T("PLAYER"), netplay_local_seat(m) + 1, T("NETPLAY"));
    else
        std::snprintf(out, cap, "%s %d", T("PLAYER"), i + 1);
    return out;
}

void panel_controller_draw(LauncherModel* m, const LauncherTheme* th) {
    if (m->lock_device) return;
    const int n = std::clamp(launcher_model_visible_player_count(m), 1, 8);
    const float gap = th->spacing_md;
    const float W = ImGui::GetContentRegionAvail().x;
    const int cols = card_columns(W, gap, n);
    // Shares the row among the columns after taking off the gaps. With W 940, gap 12 and four
    // players there are 3 columns of about 305, and the fourth card moves to a second row.
    float card_w = (W - (cols - 1) * gap) / cols;
    if (card_w < 1) card_w = W;
    const SystemProfile* pr = m->profile;
    for (int i = 0; i < n; i++) {
        card_cell(i, cols, gap);
        char id[16];
        std::snprintf(id, sizeof id, "pc%d", i);
        begin_container(id, card_w);
        std::snprintf(id, sizeof id, "player%d", i);
        begin_panel(id, false, card_w);
        char head[96];
        eyebrow(player_card_heading(m, i, head, sizeof head));
        const LauncherTexture* pic = &g_pad;
        // True when the profile lists no controller modes of its own. The card then offers the
        // built-in Analog and D-Pad pair and treats the keyboard as a digital pad.
        const bool no_modes = !pr || !pr->controller.modes || pr->controller.mode_count == 0;
        if (pr && pr->controller.image_analog) {
            const bool digital = m->s.pad_mode[i] == 2 || (m->s.player_src[i] == 1 && no_modes);
            pic = digital ? &g_pad_digital : &g_pad_analog;
        }
        image_fit_centered(*pic, 120, 78, ImGui::GetContentRegionAvail().x);
        ImGui::Dummy(ImVec2(0, 6));
        const float inner = ImGui::GetContentRegionAvail().x;
        if (m->pad_mode_supported && m->pad_mode_selectable) {
            int vals[8];
            const char* labels[8];
            int k = 0;
            if (!no_modes) {
                // Both arrays hold 8 entries, so further modes in the profile are not offered.
                for (int j = 0; j < pr->controller.mode_count && k < 8; j++, k++) {
                    vals[k] = pr->controller.modes[j].mode;
                    labels[k] = pr->controller.modes[j].label;
                }
            } else {
                vals[0] = 1, labels[0] = "Analog", vals[1] = 2, labels[1] = "D-Pad";
                k = 2;
            }
            // Splits the width evenly after the 4-wide gaps: an inner width of 280 with two modes
            // gives 138 each.
            const float bw = (inner - (k - 1) * 4) / k;
            for (int j = 0; j < k; j++) {
                if (j) ImGui::SameLine(0, 4);
                ImGui::PushID(j);
                const bool cur = m->s.pad_mode[i] == vals[j];
                // A keyboard has no sticks, so with the built-in pair its Analog button is
                // disabled. Modes that come from a profile are left to the profile.
                const bool dis = vals[j] == 1 && m->s.player_src[i] == 1 && no_modes;
                ImGui::PushStyleColor(ImGuiCol_Button, col(cur ? th->accent : th->control));
                ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(cur ? th->accent : th->control_hovered));
                ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(th->accent));
                ImGui::PushStyleColor(ImGuiCol_Text, col(cur ? th->accent_text : dis ? th->text_muted : th->text));
                ImGui::BeginDisabled(dis);
                if (ImGui::Button(T(labels[j] ? labels[j] : ""), ImVec2(bw, 28))) launcher_model_set_pad_mode(m, i, vals[j]);
                ImGui::EndDisabled();
                ImGui::PopStyleColor(4);
                ImGui::PopID();
            }
            ImGui::Dummy(ImVec2(0, 6));
        }
        ImGui::SetNextItemWidth(inner);
        if (ImGui::BeginCombo("##src", launcher_model_player_src_label(m, i))) {
            draw_source_selectables(m, i);
            ImGui::EndCombo();
        }
        ImGui::Dummy(ImVec2(0, 4));
        const float half = (inner - th->spacing_sm) / 2;
        if (ImGui::Button(T("Configure"), ImVec2(half, 32))) launcher_model_open_config(m, i);
        ImGui::SameLine(0, th->spacing_sm);
        const bool connected = m->s.player_src[i] != 0;
        const char* state = T(connected ? "connected" : "not assigned");
        // Adds up the dot, the gap and the text so the group can be centred in the right half; the
        // line after it lowers the cursor to match the middle of the 32-high button.
        const float sw = 10 + 8 + ImGui::CalcTextSize(state).x;
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (half - sw) / 2));
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (32 - ImGui::GetTextLineHeight()) / 2);
        draw_dot(connected, th);
        ImGui::SameLine(0, 8);
        text_col(connected ? th->good : th->text_muted, state);
        end_panel();
        end_container();
    }
}

void panel_identity_draw(LauncherModel* m, const LauncherTheme* th) {
    begin_panel("identity", false);
    eyebrow("ONLINE");
    ImGui::TextUnformatted(T("Player name"));
    ImGui::SetNextItemWidth(-1);
    // The field edits the model's buffer in place, so there is no separate save step, and its
    // array size limits the length of the name.
    ImGui::InputTextWithHint("##identity_name", T("console default"), m->s.player_name, sizeof m->s.player_name);
    if (ImGui::IsItemHovered())
        item_tooltip("%s", T("The name other players see online (the console nickname). Leave empty for the default."));
    if (m->identity_detail && m->identity_detail[0]) {
        ImGui::Dummy(ImVec2(0, 4));
        text_wrapped_col(th->text_muted, m->identity_detail);
    }
    end_panel();
}

// Profiles without memory cards get the single save row. The others get one card per slot with a
// picture, an enable switch, the block usage and the file buttons.
void panel_save_draw(LauncherModel* m, const LauncherTheme* th) {
    if (!m->profile || m->profile->save.kind != SAVE_MEMCARD) {
        begin_panel("save", false);
        eyebrow("SAVES");
        draw_save_row(m, th);
        end_panel();
        return;
    }
    // A profile with any slot count other than 1 or 2 is treated as having 2, which bounds the
    // per-slot arrays indexed below.
    const int slots = m->profile->save.slots == 1 || m->profile->save.slots == 2 ? m->profile->save.slots : 2;
    // Stretching is used only when more than 180 is available; below that the cards size
    // themselves to their content.
    const bool fill = g_save_fill_h && ImGui::GetContentRegionAvail().y > 180;
    const float gap = th->spacing_sm;
    const float W = ImGui::GetContentRegionAvail().x;
    const bool one = static_cast<int>((W + gap) / (gap + 300)) < 2 || slots == 1;
    // Cards are 300 wide and shrink only when the panel itself is narrower. With W 700 and a gap
    // of 8, 708 / 308 gives two columns; with W 250 there is one card of 250.
    const float card_w = one && W < 300 ? W : 300;
    const int cols = std::clamp(static_cast<int>((W + gap) / (gap + card_w)), 1, slots);
    for (int s = 0; s < slots; s++) {
        card_cell(s, cols, gap);
        char id[16];
        std::snprintf(id, sizeof id, "mcc%d", s);
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        ImGui::BeginChild(id, ImVec2(card_w, fill ? ImGui::GetContentRegionAvail().y : 0),
                          fill ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY);
        // BeginChild has already used the transparent background, so popping it here lets the
        // inner bordered child have the normal one.
        ImGui::PopStyleColor();
        std::snprintf(id, sizeof id, "mcp%d", s);
        ImGui::BeginChild(id, ImVec2(0, fill ? ImGui::GetContentRegionAvail().y : 0),
                          ImGuiChildFlags_Borders | (fill ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY),
                          fill ? ImGuiWindowFlags_NoScrollbar : 0);
        const float inner = ImGui::GetContentRegionAvail().x;
        // In the stretched layout the picture takes half the width, converted to a height by its
        // 37:41 shape, but leaves 110 for what lies beneath. An inner width of 280 suggests 155;
        // with 240 available the limit is 130, which is used. The result stays between 92 and 200.
        const float h = fill ? std::clamp(std::min(0.5f * inner * 41 / 37, ImGui::GetContentRegionAvail().y - 110), 92.0f, 200.0f)
                             : 108.0f;
        const ImVec2 top = ImGui::GetCursorPos();
        if (tex_ok(g_memcard))
            ImGui::Image(ImTextureRef(static_cast<ImTextureID>(g_memcard.id)), ImVec2(h * g_memcard.w / g_memcard.h, h));
        else
            ImGui::Dummy(ImVec2(37.0f / 41.0f * h, h));
        // The item rectangle is in screen coordinates while SetCursorPos wants window coordinates,
        // hence the subtraction. This and the Y below the picture must be saved now, because the
        // texts beside the picture move the cursor and replace the last item.
        const float pic_right = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x;
        const float below = ImGui::GetCursorPosY();
        const bool enabled = m->s.memcard_enabled[s] != 0;
        ImGui::SetCursorPos(ImVec2(pic_right + 14, top.y));
        // The checkbox works on a copy; the model changes its own flag through the toggle call.
        bool on = enabled;
        if (ImGui::Checkbox(T("Enabled"), &on)) launcher_model_toggle_memcard(m, s);
        ImGui::SetCursorPos(ImVec2(pic_right + 14, top.y + ImGui::GetFrameHeight() + 10));
        char name[96];
        if (m->s.memcard_path[s][0])
            std::snprintf(name, sizeof name, "%s", after_separator(m->s.memcard_path[s]));
        else
            std::snprintf(name, sizeof name, "%s %d", T("Memory Card"), s + 1);
        text_col(enabled ? th->accent : th->text_muted, name);
        ImGui::SetCursorPos(ImVec2(pic_right + 14, top.y + ImGui::GetFrameHeight() + 10 + ImGui::GetTextLineHeight() + 6));
        const uint16_t mask = launcher_model_memcard_blocks_used(m, s);
        char used[24];
        std::snprintf(used, sizeof used, "%d / 15", memcard_used_count(mask));
        text_col(th->text_muted, used);
        ImGui::SetCursorPosY(below + 14);
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, enabled ? 1.0f : 0.4f);
        // The 56 stands for the 14 gaps of 4 between 15 squares. An inner width of 280 gives
        // squares of about 14.9, and wide cards stop at 18.
        const float c = std::min(18.0f, (inner - 56) / 15);
        const ImVec2 p = ImGui::GetCursorScreenPos();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        for (int b = 0; b < 15; b++) {
            const ImVec2 a(p.x + b * (c + 4), p.y);
            const ImVec2 z(a.x + c, a.y + c);
            // Square b is filled when bit b of the mask is set. The reduced opacity of a disabled
            // card is passed along with the colour here.
            dl->AddRectFilled(a, z, col32((mask >> b) & 1 ? th->accent : th->control, enabled ? 1.0f : 0.4f), 3);
            dl->AddRect(a, z, col32(th->border, enabled ? 1.0f : 0.4f), 3, 0, 1);
        }
        // The squares came from the draw list and took up no layout space, so it is reserved here
        // to keep the buttons from landing on them.
        ImGui::Dummy(ImVec2(15 * (c + 4), c));
        ImGui::PopStyleVar();
        // In the stretched layout this pushes the 32-high buttons to the bottom of the card, with
        // a gap of at least 16.
        ImGui::Dummy(ImVec2(0, fill ? std::max(16.0f, ImGui::GetContentRegionAvail().y - 32) : 16.0f));
        const float bw = (inner - th->spacing_sm) / 2;
        static const char* const pats[] = {"*.mcd", "*.mcr", "*.mc"};
        if (ImGui::Button(T("Browse"), ImVec2(bw, 32)))
            pick_file_then(m, T("Select memory card image"), pats, 3, T("PS1 memory card (.mcd .mcr .mc)"),
                           [s](LauncherModel* mm, const char* path) { launcher_model_set_memcard_path(mm, s, path); });
        ImGui::SameLine(0, th->spacing_sm);
        if (ImGui::Button(T("New"), ImVec2(bw, 32)))
            pick_save_file_then(m, T("Create new memory card"), pats, 3, T("PS1 memory card (.mcd)"),
                                [s](LauncherModel* mm, const char* path) { launcher_model_new_memcard(mm, s, path); });
        ImGui::EndChild();
        ImGui::EndChild();
    }
    g_save_fill_h = false;
}

// Draws one slot. The tile changes nothing in the model: a click on the picture or on the button
// stores the slot in g_tpak_open_req.
void draw_tpak_tile(LauncherModel* m, const LauncherTheme* th, int slot) {
    char head[32];
    std::snprintf(head, sizeof head, T("TRANSFER PAK %d"), slot + 1);
    eyebrow(head);
    const char* rom = m->s.tpak_rom_path[slot];
    const RecompLauncherCTpak& info = m->tpak_info[slot];
    int k = 0;
    // The cartridge kind counts only for a chosen ROM that has been inspected and whose kind lies
    // in 1 to 4; otherwise picture 0 is used, which also keeps the index within the range checked
    // here.
    if (rom[0] && m->tpak_inspected[slot] && info.cart_kind >= 1 && info.cart_kind <= 4) k = info.cart_kind;
    const ImVec2 at = ImGui::GetCursorPos();
    image_fit_centered(g_cart[k], 60, 66, ImGui::GetContentRegionAvail().x);
    // Goes back to the start of the picture and lays an invisible button over its full row, so the
    // empty space beside the image can be clicked as well.
    ImGui::SetCursorPos(at);
    if (ImGui::InvisibleButton("cart_hit", ImVec2(ImGui::GetContentRegionAvail().x, 66))) g_tpak_open_req = slot;
    // The caption prefers the label read from a valid cartridge and falls back to the file name,
    // for instance before the inspection has taken place.
    const char* cap = !rom[0] ? T("Empty") : (m->tpak_inspected[slot] && info.valid && info.cart_label[0]) ? info.cart_label
                                                                                                           : after_separator(rom);
    const float w = ImGui::CalcTextSize(cap).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - w) / 2));
    text_col(rom[0] ? th->text : th->text_muted, cap);
    ImGui::Dummy(ImVec2(0, 4));
    if (ImGui::Button(rom[0] ? T("Configure") : T("Insert..."), ImVec2(-1, 28))) g_tpak_open_req = slot;
}

// Places up to four tiles side by side and draws nothing when the model has no slots. With W 400
// and a spacing of 8, four tiles are (400 - 24) / 4 = 94 wide.
void panel_tpak_draw(LauncherModel* m, const LauncherTheme* th) {
    const int slots = std::min(m->tpak_slots, 4);
    if (slots <= 0) return;
    const float W = ImGui::GetContentRegionAvail().x;
    const float w = (W - (slots - 1) * th->spacing_sm) / slots;
    for (int s = 0; s < slots; s++) {
        if (s) ImGui::SameLine(0, th->spacing_sm);
        char id[8];
        std::snprintf(id, sizeof id, "tpc%d", s);
        begin_container(id, w);
        std::snprintf(id, sizeof id, "tpp%d", s);
        begin_panel(id, false);
        // The tiles use the same widget names, such as "cart_hit", so the slot number is pushed to
        // tell them apart.
        ImGui::PushID(s);
        draw_tpak_tile(m, th, s);
        ImGui::PopID();
        end_panel();
        end_container();
    }
}

}  // namespace lv
