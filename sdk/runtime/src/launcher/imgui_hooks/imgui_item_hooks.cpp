// The hook functions ImGui calls when built with its item hooks on.
#include "imgui_item_hooks.h"

#include "imgui.h"
#include "imgui_internal.h"

namespace {
// Both pointers start null as statics, so items reported before registration are dropped.
ImGuiItemAddFn g_add;
ImGuiItemInfoFn g_info;
}  // namespace

// Replaces both callbacks at once; to change one, pass the other again.
void imgui_item_hooks_set(ImGuiItemAddFn add, ImGuiItemInfoFn info) {
    g_add = add;
    g_info = info;
}

void ImGuiTestEngineHook_ItemAdd(ImGuiContext* ctx, ImGuiID id, const ImRect& bb, const ImGuiLastItemData* item) {
    if (g_add) g_add(ctx, id, bb, item);
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) {
    if (g_info) g_info(ctx, id, label, flags);
}

// ImGui expects this function and the next from the program when its hooks are on, so they stay
// although they do nothing.
void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }
