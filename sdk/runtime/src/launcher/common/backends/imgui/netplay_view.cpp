// The netplay page: the lobby list, the players online and the server chat;
// its header and footer (and the lobby page's), and the five dialogs.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "brevian/launcher/launcher_emoji_sprites.h"
#include "brevian/launcher/launcher_netplay_page.h"
#include "lm_text.h"
#include "brevian/launcher/launcher_model_ops.h"
#include "views_internal.h"
#include "views_pages_extra.h"

namespace lv {
namespace {

// Draws the multiplayer pages with Dear ImGui, rebuilding the lobby list, header, footer and
// dialogs each frame from LauncherModel and the callback table it carries. A click writes a flag
// or text into the model or calls an np_ helper. For dialogs, the click sets a *_modal_open flag;
// draw_netplay_modals then opens the matching popup while that flag is set and closes it once the
// flag is cleared. The drawing entry points check np_of first and draw nothing without netplay
// support. This buffer holds the result text of creating a lobby, because it has to survive from
// one frame to the next.
char s_host_status[160];

// A null model, an unset support flag and a missing callback table all give null, so one check
// covers the three cases. The individual callbacks inside the table can still be null and are
// tested where they are used.
const RecompLauncherCNetplayCallbacks* np_of(const LauncherModel* m) {
    return m && m->netplay_supported && m->netplay ? m->netplay : nullptr;
}

// Has to run just before the popup begins, because ImGui applies the position to the next window.
// The 0.5 pivot puts the popup's middle, not its corner, on the viewport centre, and the Appearing
// condition leaves the user free to drag it afterwards.
void centre_next_popup() {
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

// Reads the list afresh through the callbacks on each frame and keeps no copy. A row is known only
// by its index: the selection, the ImGui ID and the join call all use i, so they refer to whatever
// lobby the list holds at that place.
void draw_lobby_table(LauncherModel* m, const LauncherTheme& th, const RecompLauncherCNetplayCallbacks* np) {
    eyebrow("LOBBIES");
    if (m->netplay_status[0]) text_wrapped_col(th.warn, m->netplay_status);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
    // EndTable may run only when BeginTable returned true, while the cell padding pushed above is
    // popped in both cases. That is why the pop sits outside this block.
    if (ImGui::BeginTable("netplay_lobby_table", 5, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) {
        ImGui::TableSetupColumn(T("Lobby"), ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn(T("Players"), ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn(T("Spectators"), ImGuiTableColumnFlags_WidthFixed, 82);
        ImGui::TableSetupColumn(T("Latency"), ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn(T("Join"), ImGuiTableColumnFlags_WidthFixed, 80);
        ImGui::TableHeadersRow();
        // A missing list_count is treated as an empty list, so the hint row is drawn and the loop
        // does not run.
        const int n = np->list_count ? np->list_count(np->ctx) : 0;
        if (n <= 0) {
            ImGui::TableNextRow(0, 32);
            ImGui::TableSetColumnIndex(0);
            ImGui::TextUnformatted(T("No lobbies yet - host one."));
        }
        for (int i = 0; i < n; ++i) {
            RecompLauncherCNetplayLobby l{};
            // The skip comes before PushID and TableNextRow, so a failed read leaves no unbalanced
            // ID and no blank row. Later rows keep their own list index.
            if (!np->list_get || !np->list_get(np->ctx, i, &l)) continue;
            ImGui::PushID(i);
            ImGui::TableNextRow(0, 32);
            ImGui::TableSetColumnIndex(0);
            // The selectable covers the full row in all five columns. AllowOverlap lets the Join
            // button in the last column still take its own clicks, and AllowDoubleClick makes the
            // row report the second click too, which the test inside depends on.
            if (ImGui::Selectable("##lobby_row", m->netplay_selected_lobby == i,
                                  ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap |
                                      ImGuiSelectableFlags_AllowDoubleClick,
                                  ImVec2(0, 32))) {
                m->netplay_selected_lobby = i;
                // Drops the message left by an earlier attempt, so it is not read as being about
                // the newly selected row. It is cleared before the join, so a message set by
                // np_join_row remains.
                m->netplay_status[0] = 0;
                if (ImGui::IsMouseDoubleClicked(0)) np_join_row(m, i);
            }
            ImGui::SameLine();
            // Forces an end after three characters before the code is read as a string, whatever
            // the callback wrote there.
            l.host_country[3] = 0;
            np_draw_country_flag(th, l.host_country);
            char name[160], shown[256];
            // Both tags can appear together: a lobby "Foo" of kind 1 with a password becomes "Foo
            // [DOV-Eziv] [locked]". Text beyond the 160 bytes of the buffer is cut by snprintf.
            std::snprintf(name, sizeof name, "%s%s", l.name[0] ? l.name : T("Unnamed lobby"),
                          l.lobby_kind == 1 && l.has_password ? "  [DOV-Eziv] [locked]"
                          : l.lobby_kind == 1                 ? "  [DOV-Eziv]"
                          : l.has_password                    ? "  [locked]"
                                                              : "");
            emoji_display(name, shown, sizeof shown);
            ImGui::TextUnformatted(shown);
            ImGui::TableSetColumnIndex(1);
            ImGui::Text("%d/%d", l.player_count, l.max_slots);
            ImGui::TableSetColumnIndex(2);
            // Spectators switched off and a maximum below 1 both read as "No", so a count such as
            // 0/0 is not displayed.
            if (!l.allow_spectators || l.max_spectators < 1) text_col(th.text_muted, T("No"));
            else ImGui::Text("%d/%d", l.spectator_count, l.max_spectators);
            ImGui::TableSetColumnIndex(3);
            // A negative latency is shown as a dash instead of a number; 0 still prints as "0 ms".
            if (l.latency_ms < 0) text_col(th.text_muted, "\xE2\x80\x94");
            else ImGui::Text("%d ms", l.latency_ms);
            ImGui::TableSetColumnIndex(4);
            // Centres the 64 wide button in what is left of the cell: with 80 available the cursor
            // moves (80 - 64) * 0.5 = 8 to the right.
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - 64) * 0.5f);
            ImGui::BeginDisabled(!launcher_model_netplay_disc_ok(m));
            if (ImGui::Button(T("Join"), ImVec2(64, 24))) np_join_row(m, i);
            ImGui::EndDisabled();
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

// Calls online_count and online_get without testing them. The caller must have checked both, as
// draw_netplay_page does when it computes its online flag.
void draw_online(LauncherModel*, const LauncherTheme& th, const RecompLauncherCNetplayCallbacks* np) {
    eyebrow("PLAYERS ONLINE");
    const int n = np->online_count(np->ctx);
    ImGui::SameLine();
    ImGui::TextColored(col(th.text_muted), "%d", n);
    // The hover test refers to the item drawn last, so the tooltip belongs to the number and not
    // to the heading.
    if (ImGui::IsItemHovered()) item_tooltip("%s", T("Players on the lobby server for this game."));
    if (n <= 0) {
        text_col(th.text_muted, T("Nobody else is online for this game."));
        // Leaves before the style variable is pushed, so there is nothing to pop on this path.
        return;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
    if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn(T("Player"), ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn(T("Where"), ImGuiTableColumnFlags_WidthFixed, 72);
        for (int i = 0; i < n; ++i) {
            RecompLauncherCNetplayOnlinePlayer p{};
            if (!np->online_get(np->ctx, i, &p)) continue;
            ImGui::PushID(i);
            ImGui::TableNextRow(0, 26);
            ImGui::TableSetColumnIndex(0);
            p.country[3] = 0;
            np_draw_country_flag(th, p.country);
            char shown[128];
            // Terminates the name at index 63 before it is tested and converted. An empty name is
            // then replaced by the translated word "Player".
            p.display_name[63] = 0;
            emoji_display(p.display_name[0] ? p.display_name : T("Player"), shown, sizeof shown);
            if (p.is_local) {
                text_col(th.accent2, shown);
                ImGui::SameLine();
                text_col(th.text_muted, T("(you)"));
            } else {
                ImGui::TextUnformatted(shown);
            }
            ImGui::TableSetColumnIndex(1);
            if (p.in_lobby) {
                if (p.hosting) text_col(th.good, T("Hosting"));
                else text_col(th.text, T("In lobby"));
                p.lobby_name[63] = 0;
                // Applies to whichever of the two labels was just drawn, "Hosting" or "In lobby".
                // Drawing anything between the label and this test would move the tooltip to that
                // item.
                if (ImGui::IsItemHovered()) item_tooltip("%s", p.lobby_name);
            } else {
                text_col(th.text_muted, T("Browsing"));
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

}  // namespace

// The in_lobby callback has the final word when it exists. The model's netplay_local_room flag is
// consulted only when the callback is absent, so the two are not combined.
bool netplay_seated(const LauncherModel* m) {
    const RecompLauncherCNetplayCallbacks* np = np_of(m);
    if (!np) return false;
    return np->in_lobby ? np->in_lobby(np->ctx) != 0 : m->netplay_local_room;
}

// Lays out the lobby list, the optional online panel to its right and the optional chat below.
// Panels whose callbacks are missing or whose space is too small are left out, and the list takes
// over their room.
void draw_netplay_page(LauncherModel* m, const LauncherTheme* thp) {
    const RecompLauncherCNetplayCallbacks* np = np_of(m);
    if (!np || !thp) return;
    const LauncherTheme& th = *thp;
    np_page_frame(m);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Besides both callbacks, the side panel needs a width of 880. At exactly that width the list
    // gets 880 - 300 - 20 = 560, which leaves 20 for the gap and 300 for the panel.
    const bool online = np->online_count && np->online_get && avail.x >= 880;
    // Chat needs send, count and get, plus a connected callback that currently reports true. The
    // null test on connected comes before its call, so keep this order.
    const bool chat = np->server_chat_send && np->server_chat_count && np->server_chat_get && np->connected &&
                      np->connected(np->ctx);
    float list_h = avail.y;
    const float g = std::max(10.0f, ImGui::GetStyle().ItemSpacing.y * 2);
    // Takes the chat height, the gap and 2 spare units from the list. With a height of 600 and a
    // vertical item spacing of 8, g is 16 and the list gets 600 - 230 - 16 - 2 = 352. The same 430
    // test guards the chat block below, and the two must stay equal or the chat would be drawn
    // without room reserved for it.
    if (chat && avail.y > 430) list_h = avail.y - 230 - g - 2;
    ImGui::BeginChild("netplay_lobbies", ImVec2(online ? avail.x - 300 - 20 : avail.x, list_h), ImGuiChildFlags_Borders);
    draw_lobby_table(m, th, np);
    ImGui::EndChild();
    if (online) {
        ImGui::SameLine(0.0f, 20.0f);
        ImGui::BeginChild("netplay_online", ImVec2(300, list_h), ImGuiChildFlags_Borders);
        draw_online(m, th, np);
        ImGui::EndChild();
    }
    if (chat && avail.y > 430) {
        // ImGui adds its item spacing both before and after this spacer, so only the rest of g is
        // filled here. With a spacing of 4, g is 10 and the spacer is 2 high, giving 4 + 2 + 4 =
        // 10.
        ImGui::Dummy(ImVec2(0, std::max(0.0f, g - 2 * ImGui::GetStyle().ItemSpacing.y)));
        ImGui::BeginChild("netplay_server_chat", ImVec2(0, 230));
        // The edit buffer, the last seen sequence number and the focus flag are passed from the
        // model, so they persist although the panel is rebuilt each frame.
        draw_chat_panel(m, th, np_server_chat_io(np), "server_chat", "SERVER CHAT",
                        "Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while you "
                        "are here.",
                        "Message everyone playing this game\xE2\x80\xA6", "Server chat is not available right now.",
                        m->netplay_schat_edit, sizeof m->netplay_schat_edit, &m->netplay_schat_seen_seq,
                        &m->netplay_schat_focus);
        ImGui::EndChild();
    }
}

// Adds its item to the line already begun by the caller, placed back from the right edge. The
// lobby view gets a mods label and other views get the player name button.
void draw_netplay_header(LauncherModel* m, const LauncherTheme* thp, float right) {
    if (!np_of(m) || !thp) return;
    const LauncherTheme& th = *thp;
    if (m->view == LNG_VIEW_LOBBY) {
        char label[192];
        np_lobby_mods_label(m, label, sizeof label);
        const float w = ImGui::CalcTextSize(label).x;
        // The label is measured first so that its end, not its start, lands on the right edge.
        ImGui::SameLine(right - w);
        text_col(th.accent2, label);
        return;
    }
    // Leaves 110 + 6 = 116 free to the right of the 170 wide button. With right at 1000 it runs
    // from 714 to 884.
    ImGui::SameLine(right - 110 - 6 - 170);
    if (ImGui::Button(m->s.netplay_player_name[0] ? m->s.netplay_player_name : T("Set player name"), ImVec2(170, 34))) {
        // Seeds the dialog with the saved name. Typing there changes this copy, not the setting
        // itself.
        lm_copy(m->netplay_name_edit, m->s.netplay_player_name);
        m->netplay_name_modal_open = true;
    }
}

// Draws one of two button rows at the given position: the waiting room controls for the lobby
// view, which return early, or the list actions for other views. The list actions fold into a menu
// when the width is small.
void draw_netplay_footer(LauncherModel* m, const LauncherTheme* thp, float x, float y, float w) {
    const RecompLauncherCNetplayCallbacks* np = np_of(m);
    if (!np || !thp) return;
    const LauncherTheme& th = *thp;
    if (m->view == LNG_VIEW_LOBBY) {
        LobbySnapshot s{};
        // One snapshot serves the whole row, so the host or guest wording is the same for all the
        // buttons in a frame.
        np_lobby_snapshot(m, np, &s);
        ImGui::SetCursorPos(ImVec2(x, y));
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
        // The click is stored instead of acted on at once, so the four pushed colours are popped
        // before the early return below.
        const bool leave = ImGui::Button(T("Leave Lobby"), ImVec2(150, 46));
        ImGui::PopStyleColor(4);
        if (leave) {
            np_lobby_leave(m);
            // The snapshot was taken before leaving, so the remaining lobby buttons are not drawn
            // from it in this frame.
            return;
        }
        ImGui::SetCursorPos(ImVec2(x + 160, y));
        if (ImGui::Button(s.is_host ? T("Settings") : T("Room Info"), ImVec2(130, 46))) {
            np_set_lobby_settings_synced(false);
            m->netplay_lobby_settings_open = true;
        }
        if (ImGui::IsItemHovered())
            item_tooltip("%s", s.is_host ? T("Room address, match settings, and the mod plan")
                                              : T("Room address and the settings the host chose"));
        if (m->mods) {
            ImGui::SetCursorPos(ImVec2(x + 300, y));
            if (ImGui::Button(s.is_host ? T("Mods") : T("View Mods"), ImVec2(130, 46))) m->netplay_lobby_mods_open = true;
            if (ImGui::IsItemHovered())
                item_tooltip("%s", s.is_host ? T("Pick the mods everyone in this lobby will run")
                                                  : T("See the mods the host has enabled for this lobby"));
        }
        if (!s.is_host) {
            const char* wait = T("Waiting for the host to start\xE2\x80\xA6");
            // Lines the text up with the 46 high buttons: a text height of 16 gives an offset of
            // (46 - 16) * 0.5 = 15.
            ImGui::SetCursorPos(ImVec2(x + w - ImGui::CalcTextSize(wait).x, y + (46 - ImGui::GetTextLineHeight()) * 0.5f));
            text_col(th.text_muted, wait);
        } else {
            const char* why = nullptr;
            // May fill in a reason through why. It starts as null, so a refusal that gives no
            // reason shows no tooltip.
            const bool can = np_lobby_play_enabled(m, s, &why);
            ImGui::SetCursorPos(ImVec2(x + w - 210, y));
            if (neon_cta("##lobby_play", T("PLAY"), ImVec2(210, 46), can)) np_lobby_play(m);
            // A plain hover test ignores disabled items, and the reason matters exactly while the
            // button is disabled, hence the AllowWhenDisabled flag.
            if (!can && why && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) item_tooltip("%s", T(why));
        }
        return;
    }
    // These four lambdas are shared by the compact menu and the full button row, so both layouts
    // trigger the same actions. A change to an action belongs here.
    const auto host = [&]() { np_host_lobby_action(m); };
    const auto network = [&]() { np_network_settings_open(m); };
    const auto refresh = [&]() { np_refresh_list(m); };
    const auto direct = [&]() { m->netplay_direct_modal_open = true; };
    // The three left buttons end at x + 500 and the right one starts at x + w - 190. At 708 that
    // start is x + 518, which leaves a gap of 18; narrower footers use the menu instead.
    if (w < 708) {
        ImGui::SetCursorPos(ImVec2(x, y));
        // The part after ## is only an ID and is not displayed. A translation of this string
        // should keep the suffix.
        if (ImGui::Button(T("Actions##np_footer"), ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
        if (ImGui::BeginPopup("##netplay_footer_menu")) {
            ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168));
            if (ImGui::Selectable(T("Host Lobby"))) host();
            if (ImGui::Selectable(T("Network Settings"))) network();
            if (ImGui::Selectable(T("Refresh"))) refresh();
            if (ImGui::Selectable(T("Join Direct"))) direct();
            ImGui::EndChild();
            ImGui::EndPopup();
        }
        return;
    }
    ImGui::SetCursorPos(ImVec2(x, y));
    if (ImGui::Button(T("Host Lobby"), ImVec2(190, 46))) host();
    ImGui::SetCursorPos(ImVec2(x + 200, y));
    if (ImGui::Button(T("Network Settings"), ImVec2(170, 46))) network();
    ImGui::SetCursorPos(ImVec2(x + 380, y));
    if (ImGui::Button(T("Refresh"), ImVec2(120, 46))) refresh();
    if (ImGui::IsItemHovered()) item_tooltip("%s", T("Reload server lobbies and rescan LAN/Direct IP"));
    ImGui::SetCursorPos(ImVec2(x + w - 190, y));
    if (ImGui::Button(T("Join Direct"), ImVec2(190, 46))) direct();
}

namespace {

// The model flag is the source of truth and the ImGui popup follows it. The IsPopupOpen test keeps
// OpenPopup from being called again each frame. The literal "Player Name" is both title and ID, so
// the three uses must match.
void name_dialog(LauncherModel* m, const LauncherTheme& th) {
    if (m->netplay_name_modal_open && !ImGui::IsPopupOpen("Player Name")) ImGui::OpenPopup("Player Name");
    centre_next_popup();
    if (!ImGui::BeginPopupModal("Player Name", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::SetNextItemWidth(320);
    const bool enter = ImGui::InputText("##player_name", m->netplay_name_edit, 64, ImGuiInputTextFlags_EnterReturnsTrue);
    // An error shown for the previous text disappears at the first edit. This must directly follow
    // the input field, because it asks about the last item.
    if (ImGui::IsItemEdited()) m->netplay_name_error[0] = 0;
    if (m->netplay_name_error[0]) {
        // The window sizes itself to its content, so the error text needs an explicit limit to
        // wrap at 320 instead of widening the dialog.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 320);
        text_wrapped_col(th.warn, m->netplay_name_error);
        ImGui::PopTextWrapPos();
    }
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) np_player_name_cancel(m);
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->netplay_name_edit[0]);
    // Disabling the button does not stop Enter in the text field, so the non-empty test is
    // repeated for the keyboard path.
    if (ImGui::Button(T("Save"), ImVec2(120, 0)) || (enter && m->netplay_name_edit[0])) np_player_name_save(m);
    ImGui::EndDisabled();
    // Checked after both buttons, so a flag cleared by Cancel or Save closes the popup in the same
    // frame. Without this the popup would stay open although the flag is off.
    if (!m->netplay_name_modal_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// Follows the same flag and popup pairing as name_dialog, but in a resizable window.
void network_dialog(LauncherModel* m, const LauncherTheme& th) {
    if (m->netplay_network_modal_open && !ImGui::IsPopupOpen("Network Settings")) ImGui::OpenPopup("Network Settings");
    centre_next_popup();
    // A height of 0 lets ImGui fit the height to the content. The size is applied only when the
    // window appears, so it does not undo later resizing.
    ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal("Network Settings", nullptr, 0)) return;
    text_col(th.text_muted, T("Lobby server URL"));
    ImGui::SetNextItemWidth(440);
    const bool enter = ImGui::InputText("##lobby_server_url", m->netplay_lobby_url, 256, ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) np_network_settings_cancel(m);
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->netplay_lobby_url[0]);
    if (ImGui::Button(T("Save"), ImVec2(120, 0)) || (enter && m->netplay_lobby_url[0])) np_network_settings_save(m);
    ImGui::EndDisabled();
    if (!m->netplay_network_modal_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// Uses np without a null test and relies on draw_netplay_modals having made that check before
// calling it.
void host_dialog(LauncherModel* m, const LauncherTheme& th) {
    const RecompLauncherCNetplayCallbacks* np = np_of(m);
    if (m->netplay_host_modal_open && !ImGui::IsPopupOpen("Host Lobby")) ImGui::OpenPopup("Host Lobby");
    centre_next_popup();
    ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal("Host Lobby", nullptr, 0)) return;
    ImGui::TextUnformatted(T("Lobby name"));
    ImGui::SetNextItemWidth(430);
    ImGui::InputText("##host_lobby_name", m->netplay_host_name, 96);
    if (ImGui::IsItemEdited()) m->netplay_host_name_error[0] = 0;
    if (m->netplay_host_name_error[0]) text_wrapped_col(th.warn, m->netplay_host_name_error);
    if (np->link_lobby_supported && np->link_lobby_supported(np->ctx)) {
        ImGui::TextUnformatted(T("Lobby Type"));
        ImGui::SetNextItemWidth(220);
        // Read once before the combo is drawn, so a new choice shows in the preview and the note
        // below on the next frame.
        const int kind = np->lobby_kind_get ? np->lobby_kind_get(np->ctx) : 0;
        static const char* const kinds[] = {"Standard \xE2\x80\x94 1 console, 2 players",
                                            "DOV-Eziv \xE2\x80\x94 2 consoles, 4 players"};
        // Any kind other than 1 displays the first entry, which also keeps an unexpected value
        // from indexing outside the array.
        if (ImGui::BeginCombo("##host_lobby_kind", T(kinds[kind == 1 ? 1 : 0]))) {
            // The selectable is evaluated before the setter is tested, so both rows are drawn even
            // when lobby_kind_set is missing; choosing one then has no effect.
            for (int k = 0; k < 2; ++k)
                if (ImGui::Selectable(T(kinds[k]), kind == k) && np->lobby_kind_set) np->lobby_kind_set(np->ctx, k);
            ImGui::EndCombo();
        }
        if (kind == 1) text_col(th.text_muted, T("P1/P2 on console A, P3/P4 on console B"));
    }
    bool fixed = false;
    const char* note = nullptr;
    const int limit = np_host_max_players_limit(m, &fixed, &note);
    // Runs each frame, so the stored value follows a limit that changes while the dialog is open.
    // With a limit of 4, a stored 8 becomes 4 and a stored 1 becomes 2; a fixed limit overrides
    // the stored value entirely.
    m->netplay_host_max_players = fixed ? limit : std::max(2, std::min(m->netplay_host_max_players, limit));
    ImGui::TextUnformatted(T("Max Players"));
    ImGui::SetNextItemWidth(140);
    ImGui::BeginDisabled(fixed);
    char cur[8];
    std::snprintf(cur, sizeof cur, "%d", m->netplay_host_max_players);
    if (ImGui::BeginCombo("##host_max_players", cur)) {
        for (int n = 2; n <= limit; ++n) {
            char lab[8];
            std::snprintf(lab, sizeof lab, "%d", n);
            if (ImGui::Selectable(lab, n == m->netplay_host_max_players)) m->netplay_host_max_players = n;
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    if (note) {
        ImGui::SameLine();
        text_col(th.text_muted, T(note));
    }
    // The option needs both callbacks and is hidden while LAN only is ticked. The value stays
    // behind the callbacks, so the local bool is only this frame's copy.
    if (np->allow_spectators_get && np->allow_spectators_set && !m->netplay_lan_only) {
        bool spec = np->allow_spectators_get(np->ctx) != 0;
        if (ImGui::Checkbox(T("Allow Spectators"), &spec)) np->allow_spectators_set(np->ctx, spec ? 1 : 0);
        ImGui::SameLine();
        // The translated string is used as the format, so each translation must keep exactly one
        // %d for the number.
        ImGui::TextColored(col(th.text_muted), T("up to %d, on top of the players"), 4);
    }
    // Checkbox returns true only in the frame it is toggled. The address lookup therefore runs
    // once when the option is switched on, and only if no address is known yet.
    if (ImGui::Checkbox(T("LAN/Direct IP Only"), &m->netplay_lan_only) && m->netplay_lan_only &&
        m->netplay_local_address_count == 0)
        np_refresh_host_ip(m);
    if (ImGui::BeginTable("##host_lan_conn", 2)) {
        ImGui::TableSetupColumn(T("Advertised IP Address"), ImGuiTableColumnFlags_WidthFixed, 300);
        ImGui::TableSetupColumn(T("Port"), ImGuiTableColumnFlags_WidthFixed, 120);
        ImGui::TableHeadersRow();
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::SetNextItemWidth(-1);
        // With no address or only one there is nothing to choose, so a read-only field replaces
        // the combo.
        if (m->netplay_local_address_count < 2) {
            ImGui::InputText("##host_ip", m->netplay_host_ip, sizeof m->netplay_host_ip, ImGuiInputTextFlags_ReadOnly);
        } else if (ImGui::BeginCombo("##host_ip", m->netplay_host_ip)) {
            for (int i = 0; i < m->netplay_local_address_count; ++i) {
                const RecompLauncherCNetplayLocalAddress& a = m->netplay_local_addresses[i];
                char lab[140];
                if (a.label[0]) std::snprintf(lab, sizeof lab, "%s (%s)", a.address, a.label);
                else std::snprintf(lab, sizeof lab, "%s", a.address);
                // The index as ID keeps two entries with the same text from sharing one ImGui ID.
                ImGui::PushID(i);
                if (ImGui::Selectable(lab, std::strcmp(a.address, m->netplay_host_ip) == 0)) {
                    lm_copy(m->netplay_host_ip, a.address);
                    // Both address fields receive the same choice before the save, so picking an
                    // entry leaves them equal.
                    lm_copy(m->netplay_host_local_ip, a.address);
                    np_save_network_settings(m);
                }
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::TableSetColumnIndex(1);
        ImGui::SetNextItemWidth(-1);
        ImGui::InputText("##host_port", m->netplay_host_port, 16, ImGuiInputTextFlags_CharsDecimal);
        // Saves once when the field is left after a change, not at each keystroke.
        if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
        ImGui::EndTable();
    }
    ImGui::TextUnformatted(T("Password (optional)"));
    ImGui::SetNextItemWidth(430);
    ImGui::InputText("##host_password", m->netplay_host_password, 64, ImGuiInputTextFlags_Password);
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
        // The buffer is static, so an old message would otherwise still be there when the dialog
        // is opened again.
        s_host_status[0] = 0;
        m->netplay_host_modal_open = false;
    }
    ImGui::SameLine();
    const bool can = np_create_lobby_enabled(m);
    ImGui::BeginDisabled(!can);
    // Any text written to the buffer appears below in the same frame, and stays readable for as
    // long as the open flag keeps the dialog up.
    if (ImGui::Button(T("Create Lobby"), ImVec2(150, 0))) np_create_lobby(m, s_host_status, sizeof s_host_status);
    ImGui::EndDisabled();
    // EndDisabled adds no item, so the hover test still refers to the Create Lobby button. The
    // tooltip covers only the disc condition and prefers the detail text from the verification
    // result.
    if (!launcher_model_netplay_disc_ok(m) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        item_tooltip("%s", m->verify.netplay_detail[0] ? m->verify.netplay_detail
                                                            : T("Mount the supported .cue dump for netplay."));
    if (s_host_status[0]) text_wrapped_col(th.warn, s_host_status);
    if (!m->netplay_host_modal_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// Shares its password buffer with direct_dialog and its status line with both that dialog and the
// lobby list. A change to how either is cleared affects those places too.
void password_dialog(LauncherModel* m, const LauncherTheme& th) {
    if (m->netplay_password_modal_open && !ImGui::IsPopupOpen("Join Lobby")) ImGui::OpenPopup("Join Lobby");
    centre_next_popup();
    if (!ImGui::BeginPopupModal("Join Lobby", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::SetNextItemWidth(320);
    ImGui::InputText(T("Password"), m->netplay_password, 64, ImGuiInputTextFlags_Password);
    if (m->netplay_status[0]) text_wrapped_col(th.warn, m->netplay_status);
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) m->netplay_password_modal_open = false;
    ImGui::SameLine();
    if (ImGui::Button(T("Join"), ImVec2(120, 0))) np_join_with_password(m);
    if (!m->netplay_password_modal_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void direct_dialog(LauncherModel* m, const LauncherTheme& th) {
    if (m->netplay_direct_modal_open && !ImGui::IsPopupOpen("Join Direct")) ImGui::OpenPopup("Join Direct");
    centre_next_popup();
    if (!ImGui::BeginPopupModal("Join Direct", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // As the window sizes itself to its content, this limit gives the long help text a width to
    // wrap at.
    ImGui::PushTextWrapPos(480);
    ImGui::TextWrapped("%s",
                       T("Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \xE2\x80\x94 "
                         "hosts announce via UDP broadcast). The host must create with LAN/Direct IP Only checked and "
                         "keep the waiting room open. Use their LAN IP on the same network, or their Public IP with UDP "
                         "port-forwarded to the host PC. Online (Vesk) lobbies: join from the server list instead."));
    ImGui::PopTextWrapPos();
    ImGui::SetNextItemWidth(280);
    ImGui::InputText(T("Host IP"), m->netplay_direct_ip, 64);
    ImGui::SetNextItemWidth(160);
    ImGui::InputText(T("Port"), m->netplay_direct_port, 16, ImGuiInputTextFlags_CharsDecimal);
    ImGui::SetNextItemWidth(280);
    ImGui::InputText(T("Password (optional)"), m->netplay_password, 64, ImGuiInputTextFlags_Password);
    if (m->netplay_status[0]) text_wrapped_col(th.warn, m->netplay_status);
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) m->netplay_direct_modal_open = false;
    ImGui::SameLine();
    // The decision is taken after the input fields have run, so it sees the text typed in this
    // frame.
    ImGui::BeginDisabled(!np_join_direct_enabled(m));
    if (ImGui::Button(T("Join Direct"), ImVec2(140, 0))) np_join_direct(m);
    ImGui::EndDisabled();
    if (!m->netplay_direct_modal_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace

// This guard stands in for all five dialogs, which do not repeat it. They are called each frame
// even when closed, because each one watches its own flag to know when to open.
void draw_netplay_modals(LauncherModel* m, const LauncherTheme* thp) {
    if (!np_of(m) || !thp) return;
    name_dialog(m, *thp);
    network_dialog(m, *thp);
    host_dialog(m, *thp);
    password_dialog(m, *thp);
    direct_dialog(m, *thp);
}

}  // namespace lv
