// The lobby room: the seat tables with their drag-and-drop moves, the
// notices, the room chat, the "Swap seats?" dialog and the "Lobby Settings"
// and "Lobby Mods" windows; and the chat panel both chats use.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "brevian/launcher/launcher_emoji_sprites.h"
#include "brevian/launcher/launcher_mods_page.h"
#include "brevian/launcher/launcher_netplay_page.h"
#include "lm_text.h"
#include "brevian/launcher/launcher_model_ops.h"
#include "views_internal.h"
#include "views_pages_extra.h"

namespace lv {

// Draws one chat from the callbacks in io: the log in a child window, then the input line and the
// Send button. The caller owns edit, seen_seq and focus, so a half-typed message and the scroll
// state last from frame to frame. focus may be null; a null count callback gives an empty log, and
// get is then not called.
void draw_chat_panel(LauncherModel* m, const LauncherTheme& th, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_hint, const char* input_hint, const char* send_fail,
                     char* edit, size_t edit_cap, uint32_t* seen_seq, bool* focus) {
    // Both chats use the same widget names below, so the id given by the caller is what keeps
    // their log and input state apart.
    ImGui::PushID(id);
    eyebrow(title);
    ImGui::Spacing();
    const int n = io.count ? io.count(io.ctx) : 0;
    // The log takes what is left above the input row, but at least 80 pixels: with 400 available
    // and a frame height of 20 it gets 370, with 90 available it gets 80 and the panel runs past
    // the space it had.
    const float h = std::max(80.0f, ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 10));
    ImGui::BeginChild("##chat_log", ImVec2(0, h), ImGuiChildFlags_Borders);
    // 0 wraps at the edge of the current window, so this is pushed inside the child and has to be
    // popped before EndChild.
    ImGui::PushTextWrapPos(0.0f);
    bool have_last = false;
    uint32_t last = 0;
    if (n <= 0) text_col(th.text_muted, T(empty_hint));
    for (int i = 0; i < n; ++i) {
        RecompLauncherCNetplayChatMessage msg{};
        if (!io.get(io.ctx, i, &msg)) continue;
        // The strings were filled by a callback; ending both arrays here keeps a name or text that
        // fills its array from being read past the end.
        msg.from[sizeof msg.from - 1] = 0;
        msg.text[sizeof msg.text - 1] = 0;
        char text[640];
        emoji_display(msg.text, text, sizeof text);
        if (msg.is_system) {
            text_wrapped_col(th.text_muted, text);
        } else {
            // A message without a sender name shows "?". Our own messages get the good colour,
            // those of others the accent colour.
            char from[128];
            emoji_display(msg.from[0] ? msg.from : "?", from, sizeof from);
            text_col(msg.is_local ? th.good : th.accent, from);
            ImGui::SameLine(0.0f, 6.0f);
            ImGui::TextWrapped("%s", text);
        }
        // Only messages that were read get here, so last is the number of the last line drawn, not
        // of an entry that get refused.
        have_last = true;
        last = msg.seq;
    }
    // The log moves to its end only when the last number is news against seen_seq, so a reader who
    // scrolled up is not pulled down on every frame. It has to run before EndChild, while the log
    // is the current window and the cursor stands below the last line.
    if (have_last && chat_take_new_seq(last, seen_seq)) ImGui::SetScrollHereY(1.0f);
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    // Leaves room for the 72 pixel Send button and the 8 pixel gap before it.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 72 - 8);
    // SetKeyboardFocusHere acts on the next widget, so nothing may come between it and the input.
    // The flag is cleared so that focus is asked for once and the user can click elsewhere.
    if (focus && *focus) {
        ImGui::SetKeyboardFocusHere();
        *focus = false;
    }
    // With EnterReturnsTrue the result is true on Enter and not on each keystroke; the edit flag
    // is what makes ImGui run emoji_input_callback when the text changes.
    const bool enter = ImGui::InputTextWithHint("##chat_edit", T(input_hint), edit, edit_cap,
                                                ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                                                emoji_input_callback);
    // Enter takes the focus off a single-line input, so it is asked for again on the next frame
    // and the user can go on typing. A click on Send does not do this.
    if (enter && focus) *focus = true;
    ImGui::SameLine(0.0f, 8.0f);
    const bool send = ImGui::Button(T("Send"), ImVec2(72, 0));
    if (enter || send) chat_submit(m, io, edit, T(send_fail));
    ImGui::PopID();
}

namespace {

// ImGui time in seconds, set by draw_lobby at the start of its frame. The seat notices and the
// swap dialog both read it, so a countdown and an answer in the same frame use the same moment.
double s_now = 0.0;

// Null when netplay is not supported or has no callbacks. draw_lobby leaves early on null, which
// is why the helpers it calls can use the result without a test; single callbacks in the table may
// still be null.
const RecompLauncherCNetplayCallbacks* np_of(const LauncherModel* m) {
    return m && m->netplay_supported && m->netplay ? m->netplay : nullptr;
}

// A missing profile or profile id counts as not PSX.
bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && !std::strcmp(m->profile->id, "psx"); }

// The local slot-1 card: enabled and not known to be broken.
bool np_local_memcard_has_card(const LauncherModel* m) {
    // Only a card with a path that was inspected and found invalid is ruled out. An enabled slot
    // with an empty path, or one not inspected yet, still counts as having a card.
    return m->s.memcard_enabled[0] > 0 && !(m->s.memcard_path[0][0] && m->memcard_inspected[0] && !m->memcard_valid[0]);
}

// The memory-card button of seat 2: P2's card offer, switched by P2 itself
// (offer) or by the host (allow guest cards).
void memcard_button(LauncherModel* m, const LauncherTheme& th, const LobbySnapshot& s,
                    const RecompLauncherCNetplayMember& mem) {
    // The button has three inputs: what P2's launcher can do (valid), what P2 has and shares, and
    // what the host allows. Everything drawn and said below is derived from these.
    const RecompLauncherCNetplayCallbacks* np = np_of(m);
    const bool local = mem.is_local != 0;
    // Without the getter there is no host switch to ask, so guest cards count as allowed.
    const bool allowed = np->guest_memcard_get ? np->guest_memcard_get(np->ctx) != 0 : true;
    const bool valid = mem.memcard_offer_valid != 0, has = mem.memcard_has_card != 0;
    const bool in = valid && has && mem.memcard_share && allowed;
    // P2 can click whenever there is a card to offer. The host can click in two cases only: cards
    // are disallowed (the click allows them) or the card is in (the click turns it off). If cards
    // are allowed but P2 does not share, the host has nothing to switch.
    const bool clickable = (local && valid && has) || (s.is_host && (!allowed || in));
    ImGui::SameLine(0.0f, 10.0f);
    // Centres the 18 pixel button on the text line: with a line height of 14 it moves up by 2.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (ImGui::GetTextLineHeight() - 18) * 0.5f);
    const bool pressed = ImGui::InvisibleButton("##p2_memcard", ImVec2(26, 18));
    const bool hov = ImGui::IsItemHovered();
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const float w = b.x - a.x, h = b.y - a.y;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Accent with a fill means the card is in. The faint border colour means P2 has nothing to
    // offer: an older launcher, or no card while cards are allowed. Other cases, such as a card
    // not shared or cards disallowed by the host, use the muted text colour, which brightens under
    // the pointer when a click would do something.
    ImU32 outline;
    if (in) {
        dl->AddRectFilled(a, b, col32(th.accent, hov ? 0.55f : 0.35f), 0.18f * h);
        outline = col32(th.accent);
    } else if ((!valid || allowed) && !(valid && has)) {
        outline = col32(th.border);
    } else {
        outline = col32(hov && clickable ? th.text : th.text_muted);
    }
    dl->AddRect(a, b, outline, 0.18f * h, 0, 1.5f);
    // The label and the strip at the foot are fractions of the button's size, so the card scales
    // with it: at 26 by 18 the label spans about 4 to 22 across and 4 to 9 down.
    dl->AddRectFilled(ImVec2(a.x + 0.16f * w, a.y + 0.24f * h), ImVec2(b.x - 0.16f * w, a.y + 0.5f * h), outline, 0.09f * h);
    dl->AddRectFilled(ImVec2(a.x + 0.16f * w, b.y - 0.22f * h), ImVec2(a.x + 0.58f * w, b.y - 1.5f), outline);
    if (hov && clickable) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (pressed && clickable) {
        // The local branch comes first, so P2 switches its own share flag even when it is also the
        // host. The card state is worked out afresh at the click instead of taken from the member
        // record.
        if (local) {
            if (np->memcard_offer_set) np->memcard_offer_set(np->ctx, np_local_memcard_has_card(m) ? 1 : 0, mem.memcard_share ? 0 : 1);
        } else if (np->guest_memcard_set) {
            // For the host, clickable leaves just two states, so "in" is enough to choose: in
            // sends 0, disallowed sends 1.
            np->guest_memcard_set(np->ctx, in ? 0 : 1);
        }
    }
    if (!hov) return;
    // The first matching case wins, so the order carries meaning. Once "in", "disallowed" and
    // "older build" are ruled out, a member with a card can only be one who does not share it,
    // which is what the two has cases say without testing the share flag.
    char tip[512];
    if (in)
        std::snprintf(tip, sizeof tip,
                      T("P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this match. "
                        "The host's slot-2 card is not used.%s"),
                      mem.display_name, clickable ? T("\nClick to turn it off.") : "");
    else if (valid && !allowed)
        std::snprintf(tip, sizeof tip,
                      T("Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot choices only.%s"),
                      s.is_host ? T("\nClick to allow P2's card.") : "");
    else if (!valid)
        std::snprintf(tip, sizeof tip, T("%s's launcher cannot bring a memory card (older build)."), mem.display_name);
    else if (has && local)
        std::snprintf(tip, sizeof tip, "%s%s",
                      T("Bring your memory card: your slot-1 card becomes slot 2 for\neveryone this match."),
                      T(" Click to turn it on."));
    else if (has)
        std::snprintf(tip, sizeof tip, T("%s has a memory card but has not offered it. Only %s can turn\nthat on."),
                      mem.display_name, mem.display_name);
    else if (local)
        std::snprintf(tip, sizeof tip, "%s",
                      T("No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to the match."));
    else
        std::snprintf(tip, sizeof tip, T("%s has no slot-1 memory card to bring."), mem.display_name);
    // The finished tip goes through "%s" because it contains a player's name, and a percent sign
    // in a name must not be taken as a format.
    item_tooltip("%s", tip);
}

// Draws three grip lines, 14 wide and 4 apart, centred on the last item, so it has to be called
// right after the handle's button. The fainter colour marks a row that cannot be dragged.
void draw_handle(bool draggable, const LauncherTheme& th) {
    const ImVec2 p0 = ImGui::GetItemRectMin(), p1 = ImGui::GetItemRectMax();
    const float cx = (p0.x + p1.x) * 0.5f, cy = (p0.y + p1.y) * 0.5f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (int i = -1; i <= 1; ++i)
        dl->AddLine(ImVec2(cx - 7, cy + i * 4.0f), ImVec2(cx + 7, cy + i * 4.0f),
                    col32(draggable ? th.text_muted : th.border), 1.5f);
}

// Draws rows first to end - 1 of one seat view: 0 is the players, 1 the spectators. Two numbers
// run side by side: r + 1 is the seat number shown, wire (wire_base + r) is the number that
// drag-and-drop and kick use for the seat in the whole lobby. A table that starts at row 2
// therefore shows seats 3 and 4 and still sends the right wire numbers.
void seat_table(LauncherModel* m, const LauncherTheme& th, const LobbySnapshot& s, const char* id, const char* title,
                int view_index, int first, int end) {
    const RecompLauncherCNetplayCallbacks* np = np_of(m);
    const LobbySeatView v = np_seat_view(s, view_index);
    if (title) text_col(th.text_muted, T(title));
    // When BeginTable returns false, EndTable must not be called, hence the plain return.
    if (!ImGui::BeginTable(id, 6,
                           ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp))
        return;
    // The six setups match the column count given to BeginTable. The name column is the only one
    // that stretches; the move column's 32 pixels hold the 28 pixel handle.
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
    ImGui::TableSetupColumn(T("Slot"), ImGuiTableColumnFlags_WidthFixed, 40);
    ImGui::TableSetupColumn(v.spectator ? T("Spectator") : T("Player"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(T("Status"), ImGuiTableColumnFlags_WidthFixed, 100);
    ImGui::TableSetupColumn(T("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableSetupColumn(T("Kick"), ImGuiTableColumnFlags_WidthFixed, 56);
    ImGui::TableHeadersRow();
    // Offset that centres one text line in the 42 pixel row: a line height of 14 gives 14.
    const float pad = (42 - ImGui::GetTextLineHeight()) * 0.5f;
    // end may be larger than the view, so v.n bounds the loop as well.
    for (int r = first; r < end && r < v.n; ++r) {
        const RecompLauncherCNetplayMember& mem = v.rows[r];
        const bool occ = v.occupied[r];
        const int wire = v.wire_base + r;
        // The widget names below repeat in each row; the wire number makes their ids differ. The
        // loop has no early exit before PopID, and one added later would have to pop first.
        ImGui::PushID(wire);
        ImGui::TableNextRow(0, 42);
        ImGui::TableSetColumnIndex(0);
        // The drop area and the drag handle start at the same point. The cursor is saved here and
        // put back after the selectable, which would otherwise push the handle below the row.
        const ImVec2 row0 = ImGui::GetCursorPos();
        // An empty selectable over all columns makes the whole row a drop target. AllowOverlap is
        // needed so that the handle, the card button and the kick button, drawn over it later,
        // still get the pointer.
        ImGui::Selectable("##member_row_drop", false, ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap,
                          ImVec2(0, 42));
        // Applies to the last item, so it has to follow the selectable directly.
        if (ImGui::BeginDragDropTarget()) {
            if (const ImGuiPayload* pl = ImGui::AcceptDragDropPayload("NETPLAY_MEMBER_SLOT"))
                if (pl->DataSize == (int)sizeof(int)) np_seat_drop(m, s, *static_cast<const int*>(pl->Data), wire);
            ImGui::EndDragDropTarget();
        }
        ImGui::SetCursorPos(row0);
        // This button is the item the drag starts from, so draw_handle, the hover test and
        // BeginDragDropSource come after it with no other widget between.
        ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, 42));
        const bool drag = np_row_draggable(m, s, mem, occ);
        draw_handle(drag, th);
        if (drag) {
            if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
                // ImGui copies the payload, so passing the address of a loop variable is fine.
                // What is drawn from here to EndDragDropSource is the preview that follows the
                // pointer.
                ImGui::SetDragDropPayload("NETPLAY_MEMBER_SLOT", &wire, sizeof wire);
                ImGui::Text("%s%d", v.label, r + 1);
                ImGui::SameLine(0.0f, 28.0f);
                ImGui::TextUnformatted(mem.display_name);
                ImGui::SameLine(0.0f, 28.0f);
                text_col(th.good, mem.is_host ? T("Host") : v.spectator ? T("Watching") : T("Connected"));
                ImGui::EndDragDropSource();
            }
        }
        ImGui::TableSetColumnIndex(1);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pad);
        ImGui::Text("%s%d", v.label, r + 1);
        ImGui::TableSetColumnIndex(2);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pad);
        if (occ) {
            char cc[4];
            // The copy is ended by hand, so the flag code is at most three characters whatever the
            // member record holds.
            std::memcpy(cc, mem.country, 4);
            cc[3] = 0;
            np_draw_country_flag(th, cc);
            char shown[128];
            emoji_display(mem.display_name, shown, sizeof shown);
            ImGui::TextUnformatted(shown);
            // Wire 1 is the second player seat, the only one with a card offer. The button puts
            // itself on the same line, so it must come straight after the name.
            if (!v.spectator && wire == 1 && is_psx(m) && np->memcard_offer_set) memcard_button(m, th, s, mem);
        } else {
            text_col(th.text_muted, v.spectator ? T("Open seat") : T("Open slot"));
        }
        ImGui::TableSetColumnIndex(3);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pad);
        // The order decides for a host who sits in the spectator table: the row says "Host", not
        // "Watching".
        if (!occ) {
            text_col(th.text_muted, T("Waiting"));
        } else if (mem.is_host) {
            text_col(th.good, T("Host"));
        } else if (v.spectator) {
            text_col(th.text_muted, T("Watching"));
        } else {
            text_col(th.good, T("Connected"));
        }
        // Refers to the status text just drawn. The BIOS tip needs a valid offer from the member,
        // so without one a player row has no tip.
        if (occ && ImGui::IsItemHovered()) {
            if (v.spectator) item_tooltip("%s", T("Runs the match in sync. Its controllers do not reach the game."));
            else if (mem.bios_offer_valid)
                item_tooltip(T("BIOS: %s%s"), mem.bios_prefer_openbios ? "OpenBIOS" : "SCPH-1001",
                                  mem.bios_can_scph1001 ? "" : T(" (no SCPH dump)"));
        }
        ImGui::TableSetColumnIndex(4);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pad);
        // The dash stands for an empty seat, for our own row, and for a negative latency.
        if (occ && !mem.is_local && mem.latency_ms >= 0) ImGui::Text("%d ms", mem.latency_ms);
        else text_col(th.text_muted, "\xE2\x80\x94");
        ImGui::TableSetColumnIndex(5);
        // Centres the 34 pixel button in the column; the 4 pixels below do the same for the
        // height, (42 - 34) / 2.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - 34) * 0.5f);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4);
        // The local user must be the host, the seat taken by somebody else than the host, and the
        // backend able to kick. Otherwise a framed box of the same size is drawn, so the rows keep
        // their layout.
        const bool can_kick = s.is_host && occ && !mem.is_host && np->kick_member;
        if (can_kick) {
            // The button has no visible label. The boot is measured and drawn over its rectangle
            // afterwards, centred on it.
            if (ImGui::Button("##kick", ImVec2(34, 34))) np->kick_member(np->ctx, wire);
            const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
            const char* boot = "\xF0\x9F\xA5\xBE";
            const ImVec2 ts = ImGui::CalcTextSize(boot);
            ImGui::GetWindowDrawList()->AddText(ImVec2((a.x + b.x - ts.x) * 0.5f, (a.y + b.y - ts.y) * 0.5f),
                                                col32(th.text), boot);
            if (ImGui::IsItemHovered()) item_tooltip("%s", T("Kick player"));
        } else {
            ImGui::Dummy(ImVec2(34, 34));
            const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
            ImGui::GetWindowDrawList()->AddRect(a, b, col32(th.border), ImGui::GetStyle().FrameRounding, 0, 1.0f);
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
                // Tests the conditions of can_kick one at a time. Whoever reaches the last text is
                // a host looking at another member's taken seat, so the missing kick callback is
                // the reason left.
                const char* tip = !s.is_host ? T("Only the host can kick")
                                  : !occ     ? (v.spectator ? T("Open seat") : T("Open slot"))
                                  : mem.is_host ? T("Cannot kick the host")
                                                : T("Kick unavailable");
                item_tooltip("%s", tip);
            }
        }
        ImGui::PopID();
    }
    ImGui::EndTable();
}

// Draws the player tables, then the spectator table, then the notices about cards, BIOS and seat
// swaps. Everything about seats comes from the snapshot; the swap state is asked from the backend
// here.
void draw_seats(LauncherModel* m, const LauncherTheme& th, const LobbySnapshot& s) {
    const RecompLauncherCNetplayCallbacks* np = np_of(m);
    if (s.link_kind) {
        text_col(th.accent, T("DOV-Eziv lobby"));
        ImGui::SameLine(0.0f, 0.0f);
        text_col(th.text_muted, T(" \xE2\x80\x94 two linked consoles, 2 players each"));
        seat_table(m, th, s, "lobby_players_a", "Console A \xE2\x80\x94 Players 1 & 2", 0, 0, 2);
        ImGui::Spacing();
        // The same view as console A, continued at row 2. With 3 seats it has one row; with 2 it
        // has only its header.
        seat_table(m, th, s, "lobby_players_b", "Console B \xE2\x80\x94 Players 3 & 4", 0, 2, std::min(s.max_slots, 4));
        if (s.max_slots < 3 || (!s.occupied[2] && !s.occupied[3]))
            text_col(th.text_muted, T("Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race."));
    } else {
        // The title is needed only to tell the players from a spectator table below; without
        // spectator seats it is left out.
        seat_table(m, th, s, "lobby_players", s.spectator_seats > 0 ? "Players" : nullptr, 0, 0, s.max_slots);
    }
    // The same conditions as "in" in memcard_button, written out as a line so that everybody sees
    // it without hovering. The two have to change together.
    if (s.occupied[1] && np->memcard_offer_set && is_psx(m)) {
        const RecompLauncherCNetplayMember& p2 = s.slots[1];
        const bool allowed = np->guest_memcard_get ? np->guest_memcard_get(np->ctx) != 0 : true;
        if (p2.memcard_offer_valid && p2.memcard_has_card && p2.memcard_share && allowed)
            ImGui::TextColored(col(th.text_muted), T("P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match."),
                               p2.display_name);
    }
    if (s.spectator_seats > 0) {
        ImGui::Spacing();
        seat_table(m, th, s, "lobby_spectators", "Spectators", 1, 0, s.spectator_seats);
        // A host who sits among the spectators gets the first text, the other members the second.
        for (int i = 0; i < s.spectator_seats; ++i)
            if (s.spec_occupied[i] && s.specs[i].is_host)
                text_wrapped_col(th.text_muted,
                                 s.is_host ? T("You are hosting from the spectator table: you keep save states and the "
                                               "host controls; your controller is not in the game.")
                                           : T("The host is spectating and still runs the match."));
    }
    bool good = false;
    if (const char* bios = np_bios_notice(m, s, &good)) text_wrapped_col(good ? th.good : th.warn, T(bios));
    // 1 means still waiting. -1 means refused, and the notice stays until OK clears it. 2 is
    // cleared at once without a message. 0, also used when the callback is missing, shows nothing.
    const int out = np->seat_swap_outgoing ? np->seat_swap_outgoing(np->ctx) : 0;
    if (out == -1) {
        text_col(th.warn, T("That player kept their seat."));
        ImGui::SameLine();
        // The button comes before the callback test, so it is drawn even when there is no callback
        // to clear the state.
        if (ImGui::SmallButton(T("OK##swapres")) && np->seat_swap_clear) np->seat_swap_clear(np->ctx);
    } else if (out == 2) {
        if (np->seat_swap_clear) np->seat_swap_clear(np->ctx);
    } else if (out == 1) {
        text_col(th.text_muted, T("Waiting for the other player to accept the seat swap\xE2\x80\xA6"));
    }
    // The whole seconds are cut off and 1 is added, so 12.3 seconds left shows 13 and the last
    // fraction of a second shows 1 instead of 0.
    if (s_now < np_swap_decline_until())
        ImGui::TextColored(col(th.text_muted), T("Declining seat requests for another %d s."),
                           (int)(np_swap_decline_until() - s_now) + 1);
    if (s.is_host && (np->move_member || np->kick_member))
        text_col(th.text_muted, s.spectator_seats > 0
                                    ? T("Drag a row to move a player; drag between the tables to move somebody in or out of play.")
                                    : T("Drag a row to move a player to another seat."));
}

// Asks about an incoming swap request on every frame and shows it as a modal. The name and seat
// are static because the dialog stays open over many frames.
void draw_swap_dialog(LauncherModel* m, const LauncherTheme& th, const LobbySnapshot& s) {
    static char name[64];
    static int slot = -1;
    const bool waiting = np_swap_poll(m, s_now, name, sizeof name, &slot);
    // OpenPopup is called once, not on each frame. Popup names are looked up relative to the
    // current id stack, so the test, OpenPopup and BeginPopupModal have to stay at the same level.
    if (waiting && !ImGui::IsPopupOpen("Swap seats?")) ImGui::OpenPopup("Swap seats?");
    if (!ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::Text(T("%s wants to swap seats with you."), name[0] ? name : T("Another player"));
    // A negative seat means the place is not known, and the line is left out. Otherwise it is a
    // wire number: 2 shows as P3; with a spectator base of 4, seat 5 shows as S2.
    if (slot >= 0) {
        if (s.spectator_seats <= 0 || slot < s.spectator_base)
            ImGui::TextColored(col(th.text_muted), T("They are in P%d; you would move there."), slot + 1);
        else
            ImGui::TextColored(col(th.text_muted), T("They are watching from S%d; you would move there and they would take your seat."),
                               slot - s.spectator_base + 1);
    }
    if (ImGui::Button(T("Swap"), ImVec2(120, 0))) {
        // The frame's time goes along with either answer; draw_seats compares the same clock with
        // np_swap_decline_until().
        np_swap_answer(m, true, s_now);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Keep my seat"), ImVec2(140, 0))) {
        np_swap_answer(m, false, s_now);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// An input field instead of plain text, so that the user can select and copy the value. The fill
// is the control colour at 65 percent with its alpha kept, and it is the same for the normal,
// hovered and active states, so the field does not look editable.
void np_copyable_readonly_input(const char* id, char* buf, size_t buf_len, const LauncherTheme& th) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
    const ImVec4 c = col(th.control);
    const ImVec4 d(c.x * 0.65f, c.y * 0.65f, c.z * 0.65f, c.w);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, d);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, d);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, d);
    ImGui::InputText(id, buf, buf_len, ImGuiInputTextFlags_ReadOnly);
    // Has to match the four colours pushed above.
    ImGui::PopStyleColor(4);
}

// A square button that only carries a tip; its press is ignored. begin_item_tooltip places the tip
// by the last item's rectangle, so it has to run before any other widget is drawn.
void help_button(const char* id, const char* text) {
    ImGui::Button(id, ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
    if (ImGui::IsItemHovered()) {
        begin_item_tooltip();
        ImGui::PushTextWrapPos(360);
        ImGui::TextUnformatted(text);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

// A modal driven by netplay_lobby_settings_open in the model: while it is set, the popup is opened
// if needed and drawn. Everybody can read the settings, but the controls are enabled only for the
// host.
void draw_settings_window(LauncherModel* m, const LauncherTheme& th, const LobbySnapshot& s) {
    const RecompLauncherCNetplayCallbacks* np = np_of(m);
    if (!m->netplay_lobby_settings_open) return;
    if (!ImGui::IsPopupOpen("Lobby Settings")) ImGui::OpenPopup("Lobby Settings");
    // The width is fixed and a height of 0 fits the content, which differs between a local room
    // and one on a lobby server.
    ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Always);
    if (!ImGui::BeginPopupModal("Lobby Settings", &m->netplay_lobby_settings_open, ImGuiWindowFlags_AlwaysAutoResize))
        return;
    eyebrow("ROOM");
    if (m->netplay_local_room) {
        char ip[96], port[16];
        np_split_endpoint(m->netplay_host_endpoint, ip, sizeof ip, port, sizeof port);
        // Called on each frame the window is open in a local room, ahead of the public address
        // field that shows the result.
        np_resolve_public_ip(m);
        const float w = ImGui::GetContentRegionAvail().x;
        text_col(th.text_muted, T("LAN IP Address"));
        ImGui::SameLine(w - 96);
        text_col(th.text_muted, T("Port"));
        // The address gets what the 96 pixel port field and the 8 pixel gap leave: of 504 pixels,
        // 400.
        ImGui::SetNextItemWidth(w - 96 - 8);
        np_copyable_readonly_input("##lobby_ip", ip, sizeof ip, th);
        ImGui::SameLine(0.0f, 8.0f);
        ImGui::SetNextItemWidth(96);
        np_copyable_readonly_input("##lobby_port", port, sizeof port, th);
        text_col(th.text_muted, T("Public IP Address"));
        ImGui::SetNextItemWidth(w - ImGui::GetFrameHeight() - 8);
        np_copyable_readonly_input("##lobby_public_ip", m->netplay_public_ip, sizeof m->netplay_public_ip, th);
        ImGui::SameLine(0.0f, 8.0f);
        help_button("?", T("Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, "
                           "forward the Port shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. "
                           "Remote friends Join Direct with your Public IP and that Port.\n3. Players on your local network "
                           "can keep using the LAN IP Address.\n\nRouter menus differ (Port Forwarding, Virtual Server, or "
                           "NAT). Leave the lobby open while they connect."));
    } else {
        text_col(th.text_muted, T("Lobby Server"));
        // The input field wants a writable buffer, so the server text is copied to a local one.
        char server[256];
        lm_copy(server, np_lobby_server_text(m));
        ImGui::SetNextItemWidth(-1);
        np_copyable_readonly_input("##lobby_server", server, sizeof server, th);
    }
    ImGui::Dummy(ImVec2(0, 14));
    eyebrow("MATCH SETTINGS");
    if (!s.is_host) {
        ImGui::SameLine();
        text_col(th.text_muted, T(" (set by the host)"));
    }
    np_lobby_settings_take(m, s.is_host);
    // Disabled blocks nest, and an inner one cannot enable what an outer one disabled. Each inner
    // block below can therefore test its own checkbox only, and a guest still cannot change
    // anything. Every BeginDisabled needs its EndDisabled before the popup ends.
    ImGui::BeginDisabled(!s.is_host);
    ImGui::TextUnformatted(T("Manual Input Delay"));
    ImGui::SameLine();
    text_col(th.text_muted, T("(frames)"));
    ImGui::Checkbox("##manual_input_delay", &m->netplay_manual_input_delay);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
        item_tooltip("%s", T("Off (default): at match start the host sets input delay from the highest peer latency "
                                  "in the lobby.\n\nOn: use the frame value to the right for every player."));
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->netplay_manual_input_delay);
    ImGui::SetNextItemWidth(140);
    // The field edits a copy, and the value goes to the model through np_set_input_delay on each
    // change. When the field is left after an edit, the stored value is passed once more. That
    // test looks at the last item, so it has to stay right behind the InputInt.
    int d = m->netplay_lobby_input_delay;
    if (ImGui::InputInt("##lobby_input_delay", &d, 1)) np_set_input_delay(m, d);
    if (ImGui::IsItemDeactivatedAfterEdit()) np_set_input_delay(m, m->netplay_lobby_input_delay);
    ImGui::EndDisabled();
    ImGui::SameLine();
    help_button("?##input_delay_help",
                T("Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max "
                  "peer RTT (\xC2\xA7" "59/\xC2\xA7" "60 WAN-aware):\n  0\xE2\x80\x93" "50 ms \xE2\x86\x92 3, 50\xE2\x80\x93" "80 \xE2\x86\x92 4, 80\xE2\x80\x93"
                  "120 \xE2\x86\x92 6,\n  120\xE2\x80\x93" "160 \xE2\x86\x92 7, then steps up (floor 3).\nForced TURN floors at 6 "
                  "(lobby RTT underestimates the relay path).\n\nWith delay-sync (Disable Rollback on), auto D covers one-way "
                  "RTT at 60 Hz plus a 3-frame jitter pad:\n  D = ceil(RTT_ms / 33.3) + 3  (min 3, max 20)\n\nToo low "
                  "stalls when packets arrive late. Too high adds input lag for everyone."));
    // Prediction belongs to rollback: with rollback off, the checkbox, the value and the help
    // button are all disabled, whatever the manual switch says.
    ImGui::BeginDisabled(!m->netplay_rollback);
    ImGui::TextUnformatted(T("Manual Input Prediction"));
    ImGui::SameLine();
    text_col(th.text_muted, T("(frames)"));
    ImGui::Checkbox("##manual_input_prediction", &m->netplay_manual_input_prediction);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
        item_tooltip("%s", T("Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: "
                                  "use the frame value to the right.\n\nLocked when Disable Rollback is on (delay-sync)."));
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->netplay_manual_input_prediction);
    ImGui::SetNextItemWidth(140);
    // Works like the delay field: a copy is edited and np_set_input_prediction stores it.
    int p = m->netplay_lobby_input_prediction;
    if (ImGui::InputInt("##lobby_input_prediction", &p, 1)) np_set_input_prediction(m, p);
    if (ImGui::IsItemDeactivatedAfterEdit()) np_set_input_prediction(m, m->netplay_lobby_input_prediction);
    ImGui::EndDisabled();
    ImGui::SameLine();
    help_button("?##input_prediction_help",
                T("How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\nTip: "
                  "prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep the same "
                  "relationship unless you are deliberately tuning.\n\nOutside this window the fast peer freezes until the "
                  "buffer refills; sustained freezes raise delay."));
    ImGui::EndDisabled();
    if (launcher_model_multitap_analog_available(m)) {
        // The backend's value wins over the local setting when there is a getter. A change is
        // written to both, so the two agree after a click.
        bool on = np->multitap_analog_get ? np->multitap_analog_get(np->ctx) != 0 : m->s.multitap_analog != 0;
        if (ImGui::Checkbox(T("Multitap analog (hack)"), &on)) {
            m->s.multitap_analog = on ? 1 : 0;
            if (np->multitap_analog_set) np->multitap_analog_set(np->ctx, on ? 1 : 0);
        }
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
            item_tooltip("%s", T("Host-enforced DualShock sticks on multitap tap seats for this match "
                                      "(match_caps.multitap_analog). Off = faithful digital taps. Peers apply the host "
                                      "setting at launch."));
    }
    ImGui::EndDisabled();
    if (ImGui::Button(T("Close"), ImVec2(120, 0))) {
        // Both steps are needed: if the flag stayed set, the next frame would open the popup
        // again.
        m->netplay_lobby_settings_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Draws a download arrow as four lines and returns true on the frame it is clicked. If can is
// false, a dummy of the same size takes the button's place, so the row does not shift and the
// result is false. The id is the same for each row, so the caller has to push one of its own.
bool download_icon_button(const LauncherTheme& th, float icon, bool can) {
    bool clicked = false;
    if (can) clicked = ImGui::InvisibleButton("##get", ImVec2(icon, icon));
    else ImGui::Dummy(ImVec2(icon, icon));
    const bool hov = ImGui::IsItemHovered();
    const ImVec2 a = ImGui::GetItemRectMin();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const LngColor& c = hov && can ? th.accent : th.text;
    if (hov && can) dl->AddRectFilled(a, ImVec2(a.x + icon, a.y + icon), col32(c, 0.14f), 0.2f * icon);
    const ImU32 ink = can ? col32(c) : col32(th.text_muted, 0.45f);
    // The stroke grows with the icon but is at least 1 pixel: 1.8 for a 20 pixel icon, 1 for a 10
    // pixel one.
    const float t = std::max(1.0f, 0.09f * icon), cx = a.x + icon * 0.5f;
    // A stem, two strokes that meet at its lower end, and a bar below. For a 20 pixel icon the
    // stem runs from 3.6 to 12.4 down and the bar lies at 16.
    dl->AddLine(ImVec2(cx, a.y + icon * 0.18f), ImVec2(cx, a.y + icon * 0.62f), ink, t);
    dl->AddLine(ImVec2(cx - icon * 0.18f, a.y + icon * 0.45f), ImVec2(cx, a.y + icon * 0.62f), ink, t);
    dl->AddLine(ImVec2(cx + icon * 0.18f, a.y + icon * 0.45f), ImVec2(cx, a.y + icon * 0.62f), ink, t);
    dl->AddLine(ImVec2(a.x + icon * 0.2f, a.y + icon * 0.8f), ImVec2(a.x + icon * 0.8f, a.y + icon * 0.8f), ink, t);
    return clicked;
}

// Has two bodies under one title. The host picks from the mod provider's features; a guest sees
// the lobby's list from the netplay callbacks and can download what is missing. Without a mod
// provider nothing is shown to either.
void draw_mods_window(LauncherModel* m, const LauncherTheme& th, const LobbySnapshot& s) {
    const RecompLauncherCNetplayCallbacks* np = np_of(m);
    const RecompLauncherCModProvider* p = m->mods;
    if (!p || !m->netplay_lobby_mods_open) return;
    if (!ImGui::IsPopupOpen("Lobby Mods")) ImGui::OpenPopup("Lobby Mods");
    // No open flag is passed, so the title bar has no close box, and the Close button below clears
    // the flag itself.
    if (!ImGui::BeginPopupModal("Lobby Mods", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
    text_wrapped_col(th.text_muted, s.is_host ? T("Everyone in this lobby runs the mods you pick here.")
                                              : T("The host picks this lobby's mods. You will run this set when the match starts."));
    ImGui::PopTextWrapPos();
    if (s.is_host) {
        ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), ImGuiChildFlags_Borders);
        // The count stays 0 unless both callbacks exist, so the loop can call feature_get without
        // a test.
        const int n = p->feature_count && p->feature_get ? p->feature_count(p->ctx) : 0;
        int listed = 0;
        for (int i = 0; i < n; ++i) {
            RecompLauncherCModFeature f{};
            // A hidden feature is still listed while it is enabled, so the host can see it and
            // turn it off.
            if (!p->feature_get(p->ctx, i, &f) || (f.hidden && !f.enabled)) continue;
            ++listed;
            // Two ids are pushed because a feature id may repeat in another package; together they
            // keep the checkboxes and options apart.
            ImGui::PushID(f.package_id);
            ImGui::PushID(f.id);
            bool on = f.enabled != 0;
            if (ImGui::Checkbox("##en", &on)) np_lobby_mod_enable(m, f, on);
            if (f.has_error) {
                ImGui::SameLine();
                text_col(th.warn, "!");
                if (ImGui::IsItemHovered()) item_tooltip("%s", f.status);
            }
            ImGui::SameLine();
            ImGui::TextUnformatted(f.name);
            // The package id stands in for an empty name: no name, id "abc" and version "1.0" give
            // "(abc 1.0)".
            if (f.package_name[0] || f.package_id[0] || f.package_version[0]) {
                ImGui::SameLine();
                ImGui::TextColored(col(th.text_muted), "(%s %s)", f.package_name[0] ? f.package_name : f.package_id,
                                   f.package_version);
            }
            // Options are drawn only for an enabled feature, under the ids pushed above.
            if (f.enabled && f.option_count > 0 && p->feature_option_get) {
                ImGui::Indent(24);
                for (int k = 0; k < f.option_count; ++k) {
                    RecompLauncherCModOption o{};
                    if (p->feature_option_get(p->ctx, f.package_id, f.id, k, &o)) draw_mod_feature_option(m, f, o);
                }
                ImGui::Unindent(24);
            }
            ImGui::Separator();
            ImGui::PopID();
            ImGui::PopID();
        }
        // Two kinds of empty list: no features at all, or features of which none was listed, for
        // example because all are hidden and off.
        if (n == 0) text_col(th.text_muted, T("No mod features installed."));
        else if (listed == 0) text_col(th.text_muted, T("No mods enabled \xE2\x80\x94 vanilla match."));
        ImGui::EndChild();
    } else if (np) {
        // Each missing callback has a default: no mods, none missing, no transfer running (-1),
        // and downloads possible.
        const int n = np->lobby_mods_count ? np->lobby_mods_count(np->ctx) : 0;
        const int missing = np->lobby_mods_missing ? np->lobby_mods_missing(np->ctx) : 0;
        const int progress = np->mod_xfer_progress ? np->mod_xfer_progress(np->ctx) : -1;
        const bool can = np->lobby_mods_can_download ? np->lobby_mods_can_download(np->ctx) != 0 : true;
        bool wrong_image = false;
        ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), ImGuiChildFlags_Borders);
        if (n == 0) text_col(th.text_muted, T("The host has not enabled any mods \xE2\x80\x94 vanilla match."));
        for (int i = 0; i < n; ++i) {
            RecompLauncherCNetplayLobbyMod row{};
            if (!np->lobby_mods_get || !np->lobby_mods_get(np->ctx, i, &row)) continue;
            row.name[sizeof row.name - 1] = 0;
            row.reason[sizeof row.reason - 1] = 0;
            row.options[sizeof row.options - 1] = 0;
            // Looks for the word "image" in the reason text the backend gives, so the hint below
            // depends on that wording. One such row is enough to show it.
            if (!row.installed && std::strstr(row.reason, "image")) wrong_image = true;
            ImGui::PushID(i);
            const int r = np->lobby_mods_progress_one ? np->lobby_mods_progress_one(np->ctx, i) : -1;
            text_col(row.installed ? th.good : th.warn, row.installed ? "OK" : "--");
            ImGui::SameLine();
            ImGui::TextUnformatted(row.name);
            ImGui::SameLine();
            text_col(th.text_muted, np_lobby_mod_detail(row, r).c_str());
            // A little taller than the text and placed against the right edge, so the icons of all
            // rows line up.
            const float icon = ImGui::GetTextLineHeight() + 4;
            ImGui::SameLine(ImGui::GetContentRegionMax().x - icon);
            char tip[256];
            // While the row's transfer stands at 0 to 99 a small bar replaces the button, so it
            // cannot be started twice from here. -1 and 100 both bring the button back.
            if (r >= 0 && r <= 99) {
                ImGui::ProgressBar(r / 100.0f, ImVec2(icon, icon), "");
                if (ImGui::IsItemHovered()) item_tooltip(T("Downloading\xE2\x80\xA6 %d%%"), r);
            } else {
                if (download_icon_button(th, icon, can)) np_lobby_mods_download_one(m, i, row.name);
                // Whether a download is possible is tested first, so a mod that is installed but
                // cannot be fetched does not get the tip that offers to replace it.
                if (!can) std::snprintf(tip, sizeof tip, T("%s %s cannot be downloaded from the host in this build"), row.name, row.version);
                else if (row.installed)
                    std::snprintf(tip, sizeof tip, T("Get %s %s from the host again (replaces your copy \xE2\x80\x94 use this if the mod is not working)"),
                                  row.name, row.version);
                else std::snprintf(tip, sizeof tip, T("Download %s %s from the host"), row.name, row.version);
                if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) item_tooltip("%s", tip);
            }
            if (row.options[0]) {
                ImGui::Indent(24);
                ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
                const char* line = row.options;
                // Prints one line per option. For "a=1\nb=2" the first pass prints 3 characters
                // and moves on by 4, past the line break; the second finds no break, prints 3 and
                // stops at the end of the string. The length in the format is needed because the
                // pieces are not terminated.
                while (*line) {
                    const char* nl = std::strchr(line, '\n');
                    const int len = nl ? (int)(nl - line) : (int)std::strlen(line);
                    ImGui::TextColored(col(th.text_muted), T("host runs: %.*s"), len, line);
                    line += len + (nl ? 1 : 0);
                }
                ImGui::PopTextWrapPos();
                ImGui::Unindent(24);
            }
            ImGui::Separator();
            ImGui::PopID();
        }
        ImGui::EndChild();
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
        if (missing <= 0) {
            if (n > 0) text_col(th.good, T("You have every mod this lobby needs."));
        } else {
            ImGui::PushStyleColor(ImGuiCol_Text, col(th.warn));
            ImGui::TextWrapped(T("%d mod(s) unavailable. The match cannot start until they are."), missing);
            if (wrong_image)
                ImGui::TextWrapped("%s", T("One or more mods target a different dump of this game than yours. Downloading "
                                           "will not help \xE2\x80\x94 the host and you need the same disc image."));
            ImGui::PopStyleColor();
            if (can) {
                ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
                ImGui::TextWrapped(T("Download All fetches the %d missing mod(s) one after another; the arrow beside a row "
                                     "fetches just that one. Downloading runs the host's code on your machine \xE2\x80\x94 "
                                     "only accept mods from a host you trust."),
                                   missing);
                ImGui::PopStyleColor();
                // A value outside 0 to 99 means no transfer is running, so the button for all
                // missing mods is shown; inside that range the bar and Cancel take its place.
                if (progress < 0 || progress > 99) {
                    if (ImGui::Button(T(np_lobby_mods_download_label(missing)), ImVec2(200, 0))) np_lobby_mods_download_all(m);
                } else {
                    ImGui::ProgressBar(progress / 100.0f, ImVec2(320, 0));
                    ImGui::SameLine();
                    if (ImGui::Button(T("Cancel"), ImVec2(100, 0)) && np->mod_xfer_cancel) np->mod_xfer_cancel(np->ctx);
                }
            } else {
                ImGui::TextWrapped("%s", T("This build cannot download mods from the host yet. Install them yourself to "
                                           "play. You can stay in the lobby \xE2\x80\x94 the match simply will not start "
                                           "until every player has them."));
            }
        }
        // The text is shown only if the callback reports a failure and leaves a text that is not
        // empty. The comma expression ends the buffer before it is read; its index 255 has to
        // follow the buffer's size.
        char failed[256] = {0};
        if (np->mod_xfer_failed && np->mod_xfer_failed(np->ctx, failed, sizeof failed) && (failed[255] = 0, failed[0]))
            ImGui::TextColored(col(th.warn), T("Transfer failed: %s"), failed);
        ImGui::PopTextWrapPos();
    }
    if (m->mod_status[0]) text_wrapped_col(th.warn, m->mod_status);
    if (ImGui::Button(T("Close"), ImVec2(120, 0))) {
        m->netplay_lobby_mods_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

// Runs one frame of the room in a fixed order: let the backend work, collect errors, report our
// card, launch if due, then take one snapshot and draw everything from it. Nothing is drawn
// without netplay callbacks or a theme.
void draw_lobby(LauncherModel* m, const LauncherTheme* thp) {
    const RecompLauncherCNetplayCallbacks* np = np_of(m);
    if (!np || !thp) return;
    const LauncherTheme& th = *thp;
    // Comes before all drawing, since the seat notices and the swap dialog read it.
    s_now = ImGui::GetTime();
    if (np->pump) np->pump(np->ctx);
    np_ingest_last_error(m, np);
    // Reports our slot-1 card on every frame, so a card enabled or disabled on the dashboard
    // reaches the lobby. The share argument is -1 here, unlike the 0 or 1 that a click on the card
    // button sends.
    if (np->memcard_offer_set && is_psx(m)) np->memcard_offer_set(np->ctx, np_local_memcard_has_card(m) ? 1 : 0, -1);
    if (np->launch_pending && np->launch_pending(np->ctx)) np_try_launch(m);
    // Tested after the pump and the launch, either of which may have changed whether we are
    // seated. Without a seat no snapshot is taken.
    if (!netplay_seated(m)) {
        text_col(th.text_muted, T("Leaving lobby\xE2\x80\xA6"));
        return;
    }
    // One snapshot for the whole frame, so the tables, the notices and the windows agree on who
    // sits where.
    LobbySnapshot s{};
    np_lobby_snapshot(m, np, &s);
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // From 920 pixels up the chat stands to the right: at 1000 the seats get 600, the gap 20 and
    // the chat 380. Below that the seats take the height they need and the chat follows with 320.
    const bool wide = w >= 920;
    ImGui::BeginChild("lobby_seats", wide ? ImVec2(w - 380 - 20, 0) : ImVec2(0, 0),
                      wide ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY);
    eyebrow("PLAYERS");
    ImGui::SameLine();
    ImGui::TextColored(col(th.text_muted), T("  %d / %d seated"), s.seated_players, s.max_slots);
    if (m->netplay_status[0]) text_wrapped_col(th.warn, m->netplay_status);
    draw_seats(m, th, s);
    ImGui::EndChild();
    if (wide) ImGui::SameLine(0.0f, 20.0f);
    else ImGui::Dummy(ImVec2(0, 12));
    ImGui::BeginChild("lobby_side", wide ? ImVec2(380, 0) : ImVec2(0, 320));
    const ChatPanelIo io = np_room_chat_io(np);
    // A missing send callback is the sign that the backend has no room chat.
    if (io.send) {
        // The texts are passed untranslated where the panel runs them through T itself. The edit
        // buffer, the last number seen and the focus flag live in the model, so they outlast this
        // call.
        draw_chat_panel(m, th, io, "lobby_chat", "CHAT", "Say hello \xE2\x80\x94 everyone in the room sees this.",
                        "Message the lobby\xE2\x80\xA6", "Chat is not available in this room.", m->netplay_chat_edit,
                        sizeof m->netplay_chat_edit, &m->netplay_chat_seen_seq, &m->netplay_chat_focus);
    } else {
        eyebrow("CHAT");
        ImGui::Spacing();
        text_wrapped_col(th.text_muted, T("This build does not have lobby chat."));
    }
    ImGui::EndChild();
    // Popped before the windows below, which have child areas of their own that should keep the
    // normal background.
    ImGui::PopStyleColor();
    // Called after both children have ended, so the popups belong to the page's window. Each call
    // returns at once when its window is not open.
    draw_settings_window(m, th, s);
    draw_swap_dialog(m, th, s);
    draw_mods_window(m, th, s);
}

}  // namespace lv
