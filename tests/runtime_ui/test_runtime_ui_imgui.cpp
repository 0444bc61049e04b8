// The in-game menu's ImGui renderer in a headless ImGui context: window
// sizes and panes of the keyboard and touch layouts, the backdrop, clicks on
// sections, rows and buttons, text edits, and the status countdown.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_menu.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "recomp_runtime_ui_internal.h"

namespace {

// One ImGui context without a window or renderer; textures are left to a
// (missing) renderer, so the font atlas needs no build of its own.
struct Context {
    ImGuiContext* ctx;
    Context() {
        ctx = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
        io.DeltaTime = 1.0f / 60.0f;
    }
    ~Context() { ImGui::DestroyContext(ctx); }
    // One frame of the menu at the display size, with the mouse at `mouse`
    // (and its button down for `click`).
    void frame(RecompRuntimeUi* ui, float w, float h, ImVec2 mouse = ImVec2(-1, -1), bool click = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(w, h);
        io.AddMousePosEvent(mouse.x, mouse.y);
        io.AddMouseButtonEvent(0, click);
        ImGui::NewFrame();
        recomp_runtime_ui_render_imgui(ui);
        ImGui::Render();
    }
    // A click: one frame with the button down, one with it up.
    void click(RecompRuntimeUi* ui, float w, float h, ImVec2 at) {
        frame(ui, w, h, at, true);
        frame(ui, w, h, at, false);
    }
};

ImGuiWindow* active_window(const char* part) {
    for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && std::strstr(w->Name, part)) return w;
    return nullptr;
}

struct ImMenu {
    FakeGame game;
    std::vector<RecompRuntimeUiItem> items;
    RecompRuntimeUi* ui;
    ImMenu(std::vector<RecompRuntimeUiItem> list, uint32_t flags = 0) : items(std::move(list)) {
        RecompRuntimeUiConfig cfg{};
        cfg.items = items.data();
        cfg.item_count = items.size();
        cfg.callbacks = game.callbacks();
        cfg.presentation_flags = flags;
        cfg.theme = "psx";
        ui = recomp_runtime_ui_create(&cfg);
        recomp_runtime_ui_open(ui);
    }
    ~ImMenu() { recomp_runtime_ui_destroy(ui); }
};

std::vector<RecompRuntimeUiItem> two_sections() {
    return {make_item("a.flag", "Audio", RECOMP_RUNTIME_UI_BOOL), make_item("a.vol", "Audio", RECOMP_RUNTIME_UI_INT, 0, 10),
            make_item("s.go", "System", RECOMP_RUNTIME_UI_ACTION)};
}

TEST(RuntimeUiImgui, WindowSizesAndPanes) {
    const struct {
        float w, h;
        uint32_t flags;
        float win_w, win_h;
        bool two_panes;
    } kCases[] = {
        {1280, 720, 0, 780, 672, true},
        {600, 800, 0, 552, 680, false},
        {720, 1600, RECOMP_RUNTIME_UI_PRESENT_TOUCH, 680, 1560, false},   // margin 20
        {1080, 2400, RECOMP_RUNTIME_UI_PRESENT_TOUCH, 1026, 2346, true},  // margin 27
        {2560, 1440, 0, 780, 680, true},
        {660, 400, 0, 612, 352, false},  // below 640 wide: one pane
    };
    for (const auto& c : kCases) {
        Context im;
        ImMenu m(two_sections(), c.flags);
        im.frame(m.ui, c.w, c.h);
        im.frame(m.ui, c.w, c.h);
        ImGuiWindow* win = active_window("##recomp-runtime-ui");
        ASSERT_NE(win, nullptr) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(win->Size.x, c.win_w) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(win->Size.y, c.win_h) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(win->Pos.x, (c.w - c.win_w) / 2) << c.w << "x" << c.h;
        EXPECT_EQ(active_window("##sections") != nullptr, c.two_panes) << c.w << "x" << c.h;
        EXPECT_EQ(active_window("##items") != nullptr, c.two_panes) << c.w << "x" << c.h;
        EXPECT_EQ(active_window("##content") != nullptr, !c.two_panes) << c.w << "x" << c.h;
        // The style pushes are balanced.
        EXPECT_EQ(GImGui->StyleVarStack.Size, 0);
        EXPECT_EQ(GImGui->ColorStack.Size, 0);
    }
}

TEST(RuntimeUiImgui, TouchLayoutScalesRowsAndFont) {
    Context im;
    ImMenu m(two_sections(), RECOMP_RUNTIME_UI_PRESENT_TOUCH);
    im.frame(m.ui, 1080, 2400);
    im.frame(m.ui, 1080, 2400);
    ImGuiWindow* win = active_window("##recomp-runtime-ui");
    ASSERT_NE(win, nullptr);
    // clamp(0.036 x 1080, 34, 48) = 38.88 over the 13-pixel default font.
    EXPECT_NEAR(win->FontWindowScale, 38.88f / ImGui::GetStyle().FontSizeBase, 1e-3f);
    // k = clamp(91.8, 92, 124) / 44: padding 24k.
    EXPECT_NEAR(win->WindowPadding.x, 24.0f * 92.0f / 44.0f, 1e-3f);
    ImGuiWindow* sections = active_window("##sections");
    ASSERT_NE(sections, nullptr);
    EXPECT_FLOAT_EQ(sections->Size.x, 280.0f);  // clamp(0.2 x 1026, 280, 520)
}

TEST(RuntimeUiImgui, NothingWithoutAnOpenMenuOrADisplay) {
    ImMenu m(two_sections());
    recomp_runtime_ui_render_imgui(m.ui);  // no context: nothing, no crash
    recomp_runtime_ui_render_imgui(nullptr);
    Context im;
    im.frame(m.ui, 0, 720);
    EXPECT_EQ(active_window("##recomp-runtime-ui"), nullptr);
    recomp_runtime_ui_close(m.ui);
    im.frame(m.ui, 1280, 720);
    EXPECT_EQ(active_window("##recomp-runtime-ui"), nullptr);
    EXPECT_EQ(ImGui::GetDrawData()->TotalVtxCount, 0);
    recomp_runtime_ui_open(m.ui);
    im.frame(m.ui, 1280, 720);
    EXPECT_NE(active_window("##recomp-runtime-ui"), nullptr);
    // The backdrop: the first rectangle of the background list.
    const ImDrawList* bg = ImGui::GetBackgroundDrawList();
    ASSERT_GE(bg->VtxBuffer.Size, 4);
    EXPECT_EQ(bg->VtxBuffer[0].col, IM_COL32(0, 0, 0, 0x96));
    EXPECT_FLOAT_EQ(bg->VtxBuffer[2].pos.x, 1280.0f);
}

TEST(RuntimeUiImgui, OnePaneClicks) {
    Context im;
    ImMenu m(two_sections());
    m.game.values = {{"a.flag", 0}, {"a.vol", 4}};
    const float W = 600, H = 800;
    im.frame(m.ui, W, H);
    ImGuiWindow* content = active_window("##content");
    ASSERT_NE(content, nullptr);
    // The section list: a click on the second section enters it.
    const float row = 44.0f + ImGui::GetStyle().ItemSpacing.y;
    const ImVec2 first(content->Pos.x + 40, content->Pos.y + content->WindowPadding.y + 22);
    im.click(m.ui, W, H, ImVec2(first.x, first.y + row));
    EXPECT_EQ(m.ui->section_index, 1u);
    EXPECT_EQ(m.ui->in_section, 1);
    // "< Back" leaves it.
    im.frame(m.ui, W, H);
    content = active_window("##content");
    const ImVec2 back(content->Pos.x + content->WindowPadding.x + 10,
                      content->Pos.y + content->WindowPadding.y + ImGui::GetFontSize() / 2);
    im.click(m.ui, W, H, back);
    EXPECT_EQ(m.ui->in_section, 0);
    // Into "Audio"; a click on the BOOL row toggles it and saves.
    im.click(m.ui, W, H, first);
    ASSERT_EQ(m.ui->section_index, 0u);
    ASSERT_EQ(m.ui->in_section, 1);
    im.frame(m.ui, W, H);
    const float items_top = content->Pos.y + content->WindowPadding.y + ImGui::GetFrameHeight() +
                            ImGui::GetStyle().ItemSpacing.y * 2 + 1;
    im.click(m.ui, W, H, ImVec2(first.x, items_top + 10));
    EXPECT_EQ(m.game.values["a.flag"], 1);
    EXPECT_EQ(m.game.saves, 1);
    EXPECT_EQ(m.ui->row_index, 0u);
    // The INT row's "+" button: right edge less spacing_sm, 38 wide.
    const float int_row_top = items_top + 44 + ImGui::GetStyle().ItemSpacing.y;
    const float right = content->Pos.x + content->Size.x - content->WindowPadding.x;
    im.click(m.ui, W, H, ImVec2(right - 8 - 19, int_row_top + 22));
    EXPECT_EQ(m.game.values["a.vol"], 5);
    EXPECT_EQ(m.ui->row_index, 1u);
    im.click(m.ui, W, H, ImVec2(right - 8 - 38 - 6 - 19, int_row_top + 22));
    EXPECT_EQ(m.game.values["a.vol"], 4);
    // A click on the INT row itself changes nothing.
    im.click(m.ui, W, H, ImVec2(first.x, int_row_top + 22));
    EXPECT_EQ(m.game.values["a.vol"], 4);
    EXPECT_EQ(m.game.saves, 3);
}

TEST(RuntimeUiImgui, ResumeClosesAndStatusCountsDown) {
    Context im;
    ImMenu m(two_sections());
    recomp_runtime_ui_set_status(m.ui, "Saved");
    const float W = 1280, H = 720;
    for (int i = 0; i < 3; ++i) im.frame(m.ui, W, H);
    EXPECT_EQ(m.ui->status_frames, 87u);
    ImGuiWindow* win = active_window("##recomp-runtime-ui");
    ImGuiWindow* items = active_window("##items");
    ASSERT_NE(win, nullptr);
    ASSERT_NE(items, nullptr);
    // "Resume" on the footer line (below the panes, a spacing, a separator
    // and a spacing), right-aligned to the padding.
    const float line = items->Pos.y + items->Size.y + 8 + 1 + 8;
    const ImVec2 resume(win->Pos.x + win->Size.x - 24 - 10, line + ImGui::GetFrameHeight() / 2);
    im.click(m.ui, W, H, ImVec2(resume.x - 120, resume.y));  // left of it: the footer text
    EXPECT_TRUE(recomp_runtime_ui_is_open(m.ui));
    im.click(m.ui, W, H, resume);
    EXPECT_FALSE(recomp_runtime_ui_is_open(m.ui));
    EXPECT_EQ(m.game.visibility, (std::vector<int>{1, 0}));
}

TEST(RuntimeUiImgui, TextEdits) {
    static const char* const kLabels[] = {"Low", "High"};
    RecompRuntimeUiItem choice = make_item("c", "S", RECOMP_RUNTIME_UI_CHOICE, 0, 1);
    choice.choices = kLabels;
    choice.choice_count = 2;
    ImMenu m({make_item("input.gyro_sensitivity", "S", RECOMP_RUNTIME_UI_INT, 0, 400),
              make_item("name", "S", RECOMP_RUNTIME_UI_TEXT), make_item("go", "S", RECOMP_RUNTIME_UI_ACTION),
              make_item("gone", "S", RECOMP_RUNTIME_UI_INT), choice});
    m.game.values = {{"input.gyro_sensitivity", 125}, {"c", 7}};
    Context im;
    recomp_runtime_ui_enter_section(m.ui, 0);
    im.frame(m.ui, 1280, 720);
    ASSERT_NE(active_window("##items"), nullptr);
    // Edit the TEXT row: accept starts it from the game's text, Enter commits.
    m.game.texts["name"] = "Al";
    m.ui->row_index = 1;
    recomp_runtime_ui_handle_input(m.ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    ASSERT_TRUE(recomp_runtime_ui_wants_text_input(m.ui));
    im.frame(m.ui, 1280, 720);  // the field takes the keyboard focus
    im.frame(m.ui, 1280, 720);
    ASSERT_NE(GImGui->ActiveId, 0u);
    ImGuiIO& io = ImGui::GetIO();
    io.AddInputCharactersUTF8("ex");
    im.frame(m.ui, 1280, 720);
    io.AddKeyEvent(ImGuiKey_Enter, true);
    im.frame(m.ui, 1280, 720);
    io.AddKeyEvent(ImGuiKey_Enter, false);
    im.frame(m.ui, 1280, 720);
    EXPECT_FALSE(recomp_runtime_ui_wants_text_input(m.ui));
    EXPECT_EQ(m.game.texts["name"], "ex");  // the focus selects all: typing replaces
    EXPECT_EQ(m.game.saves, 1);
    // Escape ends an edit without a commit.
    recomp_runtime_ui_handle_input(m.ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    im.frame(m.ui, 1280, 720);
    im.frame(m.ui, 1280, 720);
    io.AddInputCharactersUTF8("zz");
    im.frame(m.ui, 1280, 720);
    io.AddKeyEvent(ImGuiKey_Escape, true);
    im.frame(m.ui, 1280, 720);
    io.AddKeyEvent(ImGuiKey_Escape, false);
    im.frame(m.ui, 1280, 720);
    EXPECT_FALSE(recomp_runtime_ui_wants_text_input(m.ui));
    EXPECT_EQ(m.game.texts["name"], "ex");
    EXPECT_EQ(m.game.saves, 1);
}

}  // namespace
