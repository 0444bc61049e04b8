// The drawing helpers every launcher page shares: theme colours, panel
// frames, section headings, key/value rows, marks, fitted pictures and the
// left cut of long paths.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "views_internal.h"

namespace lv {

// Provides the small ImGui drawing helpers the pages build on. The colour converters feed the text
// and shape functions; shapes are painted on the window draw list, which does not move the layout
// cursor, so those functions finish with a Dummy of the size they used. Begin and end helpers must
// be paired by the caller. Shortening long text takes a measuring function as a parameter, with an
// ImGui one supplied for normal use.
ImVec4 col(const LngColor& c, float alpha_mul) { return ImVec4(c.r, c.g, c.b, c.a * alpha_mul); }
// GetColorU32 also applies the current style alpha, so shapes drawn with this colour fade together
// with disabled widgets.
ImU32 col32(const LngColor& c, float alpha_mul) { return ImGui::GetColorU32(col(c, alpha_mul)); }

void text_col(const LngColor& c, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(c));
    ImGui::TextUnformatted(text ? text : "");
    ImGui::PopStyleColor();
}

// The text goes through "%s", so a percent sign in it is printed and not taken as a format.
void text_wrapped_col(const LngColor& c, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(c));
    ImGui::TextWrapped("%s", text ? text : "");
    ImGui::PopStyleColor();
}

// The height of 0 means the remaining space when fill is set, and the content's own height with
// AutoResizeY. end_panel must be called whatever this returns, as ImGui requires for child
// windows.
bool begin_panel(const char* id, bool fill, float width) {
    return ImGui::BeginChild(id, ImVec2(width, 0),
                             ImGuiChildFlags_Borders | (fill ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY));
}
void end_panel(void) { ImGui::EndChild(); }

void begin_container(const char* id, float width) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild(id, ImVec2(width, 0), ImGuiChildFlags_AutoResizeY);
    // The background is used when the child begins, so popping here keeps the transparency from
    // spreading to children nested inside.
    ImGui::PopStyleColor();
}
void end_container(void) { ImGui::EndChild(); }

// Draws the heading character by character to get extra letter spacing, after a small accent bar.
// It translates the text itself, so callers pass the untranslated string, and g_th must already be
// set.
void eyebrow(const char* text) {
    const LauncherTheme& th = *g_th;
    const char* t = T(text);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float lh = ImGui::GetTextLineHeight();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(p.x, p.y + lh * 0.12f), ImVec2(p.x + 3, p.y + lh * 0.9f), col32(th.accent2), 1.5f);
    float x = p.x + 10;
    for (const char* c = t; *c;) {
        // Moves n past UTF-8 continuation bytes so a character is drawn whole. For the bytes C3
        // 89, 89 & C0 is 80, so both go into one AddText call.
        const char* n = c + 1;
        while (*n && (static_cast<unsigned char>(*n) & 0xC0) == 0x80) n++;
        dl->AddText(ImVec2(x, p.y), col32(th.accent2), c, n);
        x += ImGui::CalcTextSize(c, n).x + 2.2f;
        c = n;
    }
    ImGui::Dummy(ImVec2(x - p.x, lh));
    ImGui::Spacing();
}

void state_mark(bool ok, const LauncherTheme* th) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float s = ImGui::GetTextLineHeight();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (ok) {
        const ImVec2 pts[3] = {ImVec2(p.x + 0.16f * s, p.y + 0.5f * s), ImVec2(p.x + 0.4f * s, p.y + 0.76f * s),
                               ImVec2(p.x + 0.84f * s, p.y + 0.24f * s)};
        dl->AddPolyline(pts, 3, col32(th->good), 0, 2.0f);
    } else {
        dl->AddLine(ImVec2(p.x + 0.22f * s, p.y + 0.26f * s), ImVec2(p.x + 0.78f * s, p.y + 0.74f * s), col32(th->warn), 2.0f);
        dl->AddLine(ImVec2(p.x + 0.78f * s, p.y + 0.26f * s), ImVec2(p.x + 0.22f * s, p.y + 0.74f * s), col32(th->warn), 2.0f);
    }
    ImGui::Dummy(ImVec2(s, s));
}

// Needs an open table with at least two columns. The mark is dropped silently when there is no
// third one.
void kv_row(const char* key, const char* value, const LauncherTheme* th, bool show_mark, bool ok) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    text_col(th->text_muted, T(key));
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(value ? value : "");
    if (show_mark && ImGui::TableGetColumnCount() > 2) {
        ImGui::TableSetColumnIndex(2);
        state_mark(ok, th);
    }
}

void image_fit_centered(const LauncherTexture& t, float box_w, float box_h, float avail_w) {
    // An unusable texture still takes up the full box, so the layout around it stays put.
    if (!t.id || t.w <= 0 || t.h <= 0) {
        ImGui::Dummy(ImVec2(box_w, box_h));
        return;
    }
    // The smaller ratio keeps the proportions: a 200 by 100 picture in a 100 by 100 box gets 0.5
    // and is drawn at 100 by 50.
    const float s = std::min(box_w / t.w, box_h / t.h);
    const ImVec2 sz(t.w * s, t.h * s);
    if (avail_w > sz.x) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail_w - sz.x) / 2);
    ImGui::Image(ImTextureRef(static_cast<ImTextureID>(t.id)), sz);
}

namespace {
float imgui_measure(const char* text, void*) { return ImGui::CalcTextSize(text).x; }
}  // namespace

// Keeps the end of the text, putting an ellipsis in place of what is cut from the left. The result
// is in out, except that a null or zero-sized buffer gives an empty literal.
const char* elide_left_with(const char* text, float max_w, char* out, size_t cap,
                            float (*measure)(const char* text, void* ctx), void* ctx) {
    static const char kEll[] = "\xE2\x80\xA6";  // "…"
    if (!out || cap == 0) return "";
    out[0] = 0;
    if (!text) text = "";
    const size_t len = std::strlen(text);
    if (len < cap && measure(text, ctx) <= max_w) {
        std::memcpy(out, text, len + 1);
        return out;
    }
    // The ellipsis takes three bytes plus the terminator, so a buffer under 4 bytes returns the
    // empty string set above.
    if (cap < sizeof kEll) return out;
    // Written before the search, so if no tail fits the result is the ellipsis alone.
    std::memcpy(out, kEll, sizeof kEll);
    if (len < 2) return out;
    const float ell_w = measure(kEll, ctx);
    // Cut one byte more from the left each time, only where a character
    // starts, and never keep more than the caller's buffer holds.
    for (size_t cut = 1; cut < len; cut++) {
        if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) continue;
        const size_t rest = len - cut;
        // sizeof kEll already counts the terminator: with a cap of 10, a tail of 6 bytes just
        // fits, as 3 + 6 + 1.
        if (rest + sizeof kEll > cap) continue;
        // Cuts are tried from the left, so the first tail that fits is also the longest.
        if (ell_w + measure(text + cut, ctx) <= max_w) {
            std::memcpy(out + sizeof kEll - 1, text + cut, rest + 1);
            return out;
        }
    }
    return out;
}

const char* elide_left(const char* text, float max_w, char* out, size_t cap) {
    return elide_left_with(text, max_w, out, cap, imgui_measure, nullptr);
}

void draw_dot(bool connected, const LauncherTheme* th) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float lh = ImGui::GetTextLineHeight();
    const ImVec2 c(p.x + 5, p.y + lh * 0.5f);
    if (connected)
        ImGui::GetWindowDrawList()->AddCircleFilled(c, 5, col32(th->good));
    else
        ImGui::GetWindowDrawList()->AddCircle(c, 5, col32(th->text_muted), 0, 1.5f);
    ImGui::Dummy(ImVec2(10, lh));
}

}  // namespace lv
