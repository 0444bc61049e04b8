// The mods, netplay and lobby pages through a headless ImGui context: the
// option rows driven by synthetic mouse and key input, and every page drawn
// over the fake provider and table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "brevian/launcher/launcher_emoji_sprites.h"
#include "brevian/launcher_theme/launcher_theme.h"
#include "imgui_internal.h"
#include "pages_fakes.h"
#include "views_internal.h"
#include "views_pages_extra.h"

namespace {

// Drives the launcher's pages through a real ImGui context without a window or renderer. The
// harness holds the context and theme for one test and turns clicks and typing into queued events
// spread over several frames. A test passes a drawing callback that runs once in each of those
// frames, so it records item positions or committed values in variables it captures. One plain
// frame has to come first, as a click needs the position that frame measures.
struct Ui {
    LauncherTheme th = launcher_theme_by_name(nullptr);
    Ui() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Keeps ImGui from loading or saving a settings file, so no window state carries over
        // between runs.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1100, 880);
        io.Fonts->AddFontDefault();
        // No renderer backend is there to build the atlas, and a frame needs its glyph sizes.
        io.Fonts->Build();
        // This points into the object itself, so drawing works only while the Ui lives; the
        // destructor clears it again.
        lv::g_th = &th;
        lv::apply_style(th);
    }
    ~Ui() {
        ImGui::DestroyContext();
        lv::g_th = nullptr;
    }
    // One frame with body drawn inside a plain window.
    void frame(const std::function<void()>& body) {
        // No platform backend sets the time step, and ImGui needs a positive one.
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1100, 880));
        ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
        ImGui::Render();
    }
    // Move, press and release each get a frame of their own, so the widget is hovered before the
    // press and still exists for the release.
    void click(ImVec2 at, const std::function<void()>& body) {
        ImGuiIO& io = ImGui::GetIO();
        io.AddMousePosEvent(at.x, at.y);
        frame(body);
        io.AddMouseButtonEvent(0, true);
        frame(body);
        io.AddMouseButtonEvent(0, false);
        frame(body);
    }
    // Needs a text field that already has the focus, from a click. Ctrl+A selects the old value so
    // the text replaces it, and Enter commits. Ctrl is released before the characters arrive
    // because ImGui drops text typed while it is held.
    void type(const char* text, const std::function<void()>& body) {
        ImGuiIO& io = ImGui::GetIO();
        io.AddKeyEvent(ImGuiMod_Ctrl, true);
        io.AddKeyEvent(ImGuiKey_A, true);
        frame(body);
        io.AddKeyEvent(ImGuiKey_A, false);
        io.AddKeyEvent(ImGuiMod_Ctrl, false);
        frame(body);
        io.AddInputCharactersUTF8(text);
        frame(body);
        io.AddKeyEvent(ImGuiKey_Enter, true);
        frame(body);
        io.AddKeyEvent(ImGuiKey_Enter, false);
        frame(body);
    }
};

RecompLauncherCModOption int_option(const char* value, int64_t min, int64_t max, int64_t step) {
    RecompLauncherCModOption o{};
    std::snprintf(o.id, sizeof o.id, "speed");
    std::snprintf(o.label, sizeof o.label, "Speed");
    std::snprintf(o.value, sizeof o.value, "%s", value);
    o.type = RECOMP_MOD_OPTION_INTEGER;
    o.min_value = min;
    o.max_value = max;
    o.step = step;
    return o;
}

}  // namespace

TEST(PagesViews, IntegerOptionCommitsOnTheStepGrid) {
    Ui ui;
    // With the grid 0, 3, 6, 9, a typed 8 goes down to 6 although 9 is nearer, and 12 is first
    // limited to 10 and then goes down to 9.
    for (const auto& c : {std::pair<const char*, const char*>{"8", "6"}, {"12", "9"}}) {
        RecompLauncherCModOption o = int_option("0", 0, 10, 3);
        std::string committed;
        ImVec2 field{};
        const auto body = [&]() {
            // Both rounds share one context, so the id keeps the field state of the first from
            // reaching the second.
            ImGui::PushID(c.first);
            char next[128];
            if (lv::draw_mod_integer_option(o, next, sizeof next)) {
                committed = next;
                std::snprintf(o.value, sizeof o.value, "%s", next);
            }
            // Reads the rectangle of the last item the row submitted and aims 20 pixels in from
            // its left edge, at half height.
            field = ImVec2(ImGui::GetItemRectMin().x + 20, (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
            ImGui::PopID();
        };
        ui.frame(body);
        ui.click(field, body);
        ui.type(c.first, body);
        EXPECT_EQ(committed, c.second) << c.first;
    }
}

TEST(PagesViews, IntegerOptionStartsAtTheMinimumForNoNumber) {
    Ui ui;
    // The text is no number, so the row has to fall back to a starting value of its own.
    RecompLauncherCModOption o = int_option("lots", 3, 30, 3);
    std::string committed;
    ImVec2 plus{};
    const auto body = [&]() {
        char next[128];
        if (lv::draw_mod_integer_option(o, next, sizeof next)) committed = next;
        plus = ImVec2(ImGui::GetItemRectMax().x - 4, (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
    };
    ui.frame(body);
    ui.click(plus, body);  // "+" from the minimum 3 gives 6
    EXPECT_EQ(committed, "6");
}

TEST(PagesViews, BooleanTickedOnlyByTrue) {
    Ui ui;
    // The comparison is exact: "True" counts as unticked, so a click sends "true", while "true" is
    // ticked and a click sends "false".
    for (const auto& c : {std::pair<const char*, const char*>{"True", "true"}, {"true", "false"}}) {
        FakeMods mods;
        PagesModel m = make_model(nullptr, &mods);
        RecompLauncherCModFeature f = mods.add("p", "a", "A");
        RecompLauncherCModOption o{};
        std::snprintf(o.id, sizeof o.id, "flag");
        std::snprintf(o.label, sizeof o.label, "Flag");
        std::snprintf(o.value, sizeof o.value, "%s", c.first);
        o.type = RECOMP_MOD_OPTION_BOOLEAN;
        std::string sent;
        static std::string* s_sent;
        // The callback is a plain function pointer and cannot capture, so it reaches this round's
        // string through the static pointer, which is set again for each round.
        s_sent = &sent;
        mods.p.feature_set_option = [](void*, const char*, const char*, const char*, const char* v) {
            *s_sent = v;
            return 1;
        };
        ImVec2 box{};
        const auto body = [&]() {
            lv::draw_mod_feature_option(m.get(), f, o);
            box = ImVec2(ImGui::GetItemRectMin().x + 6, ImGui::GetItemRectMin().y + 6);
        };
        ui.frame(body);
        ui.click(box, body);
        EXPECT_EQ(sent, c.second) << c.first;
    }
}

TEST(PagesViews, EveryPageDrawsOverTheFakes) {
    Ui ui;
    FakeMods mods;
    mods.add("p", "a", "Alpha", "Camera", 1);
    // A hidden feature is among the data, so the page also meets an entry it may have to leave
    // out.
    mods.add("p", "h", "Hidden").hidden = 1;
    RecompLauncherCModPackage pkg{};
    std::snprintf(pkg.id, sizeof pkg.id, "p");
    std::snprintf(pkg.name, sizeof pkg.name, "Pack");
    pkg.removable = 1;
    mods.packages.push_back(pkg);
    FakeNet net;
    net.connected = 1;
    net.lobby("abc");
    net.member(0, "me", 0, 1, 1);
    net.member(1, "bea", 40).memcard_offer_valid = 1;
    net.t.memcard_offer_set = [](void*, int, int) { return 0; };  // seat 2's card button shows
    PagesModel m = make_model(&net, &mods);
    std::snprintf(m->s.netplay_player_name, sizeof m->s.netplay_player_name, "me");
    // The first pass draws the mods page with the package view off, the second with it on.
    for (int pass = 0; pass < 2; ++pass) {
        m->mod_show_packages = pass == 1;
        ui.frame([&]() { lv::draw_mods(m.get(), &ui.th); });
        ui.frame([&]() { lv::draw_netplay_page(m.get(), &ui.th); });
        m->netplay_local_room = true;
        ui.frame([&]() {
            lv::draw_lobby(m.get(), &ui.th);
            lv::draw_netplay_footer(m.get(), &ui.th, 0, 800, 1000);
            lv::draw_netplay_modals(m.get(), &ui.th);
        });
        m->netplay_local_room = false;
    }
    // No input was given, so drawing alone must not request an action.
    EXPECT_EQ(m->action, LNG_ACTION_NONE);
    // No provider and no ROM-patch support: the page adds nothing.
    PagesModel bare = make_model(nullptr, nullptr);
    bare->rom_patch_supported = false;
    float before = 0, after = 0;
    ui.frame([&]() {
        // An unchanged cursor height shows that no item was laid out.
        before = ImGui::GetCursorPosY();
        lv::draw_mods(bare.get(), &ui.th);
        after = ImGui::GetCursorPosY();
    });
    EXPECT_EQ(before, after);
}
