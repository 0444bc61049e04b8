// Dear ImGui's item hooks (it is built with them on): every item a window
// adds, with its rectangle, and the labels of labelled items, handed to
// whoever registered for them. Nothing is called while ImGui's
// TestEngineHookItems is off, which is the default.
#pragma once

struct ImGuiContext;
struct ImRect;
struct ImGuiLastItemData;

using ImGuiItemAddFn = void (*)(ImGuiContext* ctx, unsigned id, const ImRect& bb, const ImGuiLastItemData* item);
using ImGuiItemInfoFn = void (*)(ImGuiContext* ctx, unsigned id, const char* label, int flags);

// Null for either stops that report.
void imgui_item_hooks_set(ImGuiItemAddFn add, ImGuiItemInfoFn info);
