// The window's layout dump for the scripted driver: one frame's windows and
// controls with their rectangles in window pixels, as text lines
//   viewport W H
//   window "NAME" X Y W H parent="PARENT" scroll_x=0|1 scroll_y=0|1 popup=0|1
//   item "WINDOW" ID X Y W H "LABEL"
//   tooltip_for X Y W H          (the control a tooltip shown explains)
//   text "WINDOW" X Y W H "TEXT" (a status line noted by its view)
// (a window that can scroll on an axis may hold controls beyond its edge on
// that axis). Controls without an id (plain text) are not listed, but for
// the status lines noted with layout_dump_note_text; waitfor finds those by
// the start of their text.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "brevian/launcher/launcher_debug.h"
#include "brevian/platform/psx_platform.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_item_hooks.h"
#include "views_internal.h"

namespace lv {

namespace {

struct Item {
    ImGuiWindow* window;
    ImGuiID id;
    ImRect bb;
};
std::vector<Item> g_items;
std::unordered_map<ImGuiID, std::string> g_labels;
struct Text {
    std::string window;
    ImRect bb;
    std::string text;
};
std::vector<Text> g_texts;
bool g_armed;     // the next frame is recorded
bool g_recorded;  // a frame was recorded since arming
}  // namespace
std::string layout_dump_tooltip_lines();
namespace {

void on_item(ImGuiContext* ctx, unsigned id, const ImRect& bb, const ImGuiLastItemData* item) {
    if (!item || id == 0 || !ctx->CurrentWindow) return;  // windows themselves come without item data
    g_items.push_back({ctx->CurrentWindow, id, bb});
}

void on_info(ImGuiContext*, unsigned id, const char* label, int) {
    if (id && label) g_labels[id] = label;
}

void arm() {
    g_armed = true;
    g_recorded = false;
}

// The whole label, the text before "##", or (a want starting "##") the id
// after it.
bool label_matches(const std::string& label, const char* want) {
    if (label == want) return true;
    const size_t hash = label.find("##");
    if (hash == std::string::npos) return false;
    if (want[0] == '#' && want[1] == '#') return label.compare(hash, std::string::npos, want) == 0;
    return label.compare(0, hash, want) == 0 && want[hash] == 0;
}

bool find(const char* label, float* x, float* y) {
    if (!g_recorded || !label) return false;
    for (const Item& it : g_items) {
        const auto l = g_labels.find(it.id);
        if (l == g_labels.end() || !label_matches(l->second, label)) continue;
        // Only a control that is shown: inside its window's visible part.
        const ImRect vis = it.window->InnerClipRect;
        if (!vis.Contains(it.bb.GetCenter())) continue;
        *x = it.bb.GetCenter().x;
        *y = it.bb.GetCenter().y;
        return true;
    }
    for (const Text& t : g_texts)
        if (t.text.rfind(label, 0) == 0) {
            *x = t.bb.GetCenter().x;
            *y = t.bb.GetCenter().y;
            return true;
        }
    return false;
}

std::string quoted(const char* s) {
    std::string o = "\"";
    for (const char* c = s ? s : ""; *c; c++) {
        if (*c == '"' || *c == '\\') o += '\\';
        o += (*c == '\n') ? ' ' : *c;
    }
    return o + "\"";
}

bool write(const char* path) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx || !g_recorded) return false;
    std::string out;
    char line[512];
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    std::snprintf(line, sizeof line, "viewport %.0f %.0f\n", vp->Size.x, vp->Size.y);
    out += line;
    for (ImGuiWindow* w : ctx->Windows) {
        if (!w->WasActive || w->Hidden) continue;
        const bool sx = w->ScrollMax.x > 0 && (w->Flags & ImGuiWindowFlags_HorizontalScrollbar) &&
                        !(w->Flags & ImGuiWindowFlags_NoScrollbar);
        const bool sy = w->ScrollMax.y > 0 && !(w->Flags & ImGuiWindowFlags_NoScrollbar);
        std::snprintf(line, sizeof line, "window %s %.1f %.1f %.1f %.1f parent=%s scroll_x=%d scroll_y=%d popup=%d\n",
                      quoted(w->Name).c_str(), w->Pos.x, w->Pos.y, w->Size.x, w->Size.y,
                      quoted(w->ParentWindow ? w->ParentWindow->Name : "").c_str(), sx ? 1 : 0, sy ? 1 : 0,
                      (w->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) ? 1 : 0);
        out += line;
    }
    for (const Item& it : g_items) {
        const auto l = g_labels.find(it.id);
        std::snprintf(line, sizeof line, "item %s %08x %.1f %.1f %.1f %.1f %s\n", quoted(it.window->Name).c_str(),
                      it.id, it.bb.Min.x, it.bb.Min.y, it.bb.GetWidth(), it.bb.GetHeight(),
                      quoted(l == g_labels.end() ? "" : l->second.c_str()).c_str());
        out += line;
    }
    for (const Text& t : g_texts) {
        std::snprintf(line, sizeof line, "text %s %.1f %.1f %.1f %.1f ", quoted(t.window.c_str()).c_str(), t.bb.Min.x,
                      t.bb.Min.y, t.bb.GetWidth(), t.bb.GetHeight());
        out += line + quoted(t.text.c_str()) + "\n";
    }
    out += layout_dump_tooltip_lines();
    g_items.clear();
    g_labels.clear();
    g_texts.clear();
    g_recorded = false;
    return psx_atomic_write_file(path, out.data(), out.size()) != 0;
}

}  // namespace

void layout_dump_register() {
    imgui_item_hooks_set(on_item, on_info);
    launcher_debug_set_layout_dump(arm, write);
    launcher_debug_set_control_finder(find);
}

void layout_dump_frame_begin() {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx) return;
    if (g_armed) {
        g_items.clear();
        g_labels.clear();
        g_texts.clear();
        layout_dump_tooltip_lines();  // (empties the list)
        g_armed = false;
        g_recorded = true;
        ctx->TestEngineHookItems = true;
    } else {
        // The frame recorded was read in the step after it: nothing is kept.
        g_recorded = false;
        ctx->TestEngineHookItems = false;
    }
}

}  // namespace lv

namespace lv {

namespace {
std::vector<ImRect> g_tooltip_for;  // this frame's
}

void layout_dump_note_text(const char* text) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (g_recorded && ctx && ctx->CurrentWindow && text)
        g_texts.push_back({ctx->CurrentWindow->Name, ctx->LastItemData.Rect, text});
}

void layout_dump_note_tooltip(const ImVec2& min, const ImVec2& max) {
    if (g_recorded) g_tooltip_for.push_back(ImRect(min, max));
}

std::string layout_dump_tooltip_lines() {
    std::string out;
    char line[160];
    for (const ImRect& r : g_tooltip_for) {
        std::snprintf(line, sizeof line, "tooltip_for %.1f %.1f %.1f %.1f\n", r.Min.x, r.Min.y, r.GetWidth(),
                      r.GetHeight());
        out += line;
    }
    g_tooltip_for.clear();
    return out;
}

namespace {
void place_beside_item() {
    const ImGuiContext& g = *GImGui;
    const ImRect r = g.LastItemData.Rect;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float gap = 4.0f;
    const bool above = r.Max.y > vp->Pos.y + vp->Size.y * 0.6f;
    const bool from_right = r.Min.x > vp->Pos.x + vp->Size.x * 0.5f;
    ImGui::SetNextWindowPos(ImVec2(from_right ? r.Max.x : r.Min.x, above ? r.Min.y - gap : r.Max.y + gap),
                            ImGuiCond_Always, ImVec2(from_right ? 1.0f : 0.0f, above ? 1.0f : 0.0f));
    layout_dump_note_tooltip(r.Min, r.Max);
}
}  // namespace

void item_tooltip(const char* fmt, ...) {
    place_beside_item();
    va_list ap;
    va_start(ap, fmt);
    ImGui::SetTooltipV(fmt, ap);
    va_end(ap);
}

bool begin_item_tooltip() {
    place_beside_item();
    return ImGui::BeginTooltip();
}

}  // namespace lv
