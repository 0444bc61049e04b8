// The launcher and the host read each other's binding files: the host's
// default input.ini and a keybinds.ini the host saved load here with the
// same sources and codes, and what the launcher writes gives the host the
// same maps, lists of sources and cleared inputs included.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "binds_fixture.h"
#include "user_dirs_guard.h"
#include "brevian/host/psx_input.h"
#include "brevian/launcher/launcher_binds.h"
#include "brevian/launcher/launcher_keybinds.h"
#include "brevian/launcher/launcher_model_input.h"
#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_model_ops.h"
#include "brevian/launcher/launcher_pad_binds.h"
#include "brevian/platform/psx_platform.h"
#include "host.h"

namespace {

// Scans the launcher's 24 key names for an exact match and returns its index, or -1 when none
// matches. The tests go by name because the host and the launcher number their buttons separately.
int launcher_index(const char* key) {
    for (int b = 0; b < 24; b++)
        if (std::strcmp(hkt_psx_binds_key_name(b), key) == 0) return b;
    return -1;
}

// Looks the row up by its ini name. A reference has to refer to something, so an unknown key
// yields the first row: pass keys that the map has, and a map that is not empty.
const PsxButtonMap& host_row(const ControllerMap& map, const char* key) {
    for (const PsxButtonMap& r : map)
        if (std::strcmp(r.ini_name, key) == 0) return r;
    return map[0];
}

// Both sides read one file here. The launcher's init may repair a file, so the text is compared
// first; then each button's sources are compared between the two.
TEST(HostFiles, TheHostsDefaultInputIniLoadsWithItsSources) {
    TempDir d;
    const std::string p = d.file("input.ini");
    write_all(p, default_input_ini_text());
    hkt_pad_binds_init(&kPsxPadSpec, p.c_str());
    EXPECT_EQ(read_all(p), default_input_ini_text());  // nothing to repair
    // The host's maps are globals shared by the tests in this program, so they are reset before
    // this folder's file is loaded.
    psx_input::reset_for_tests();
    load_input_config_in_dir(d.path.c_str());
    for (int b = 0; b < 24; b++) {
        char label[48];
        // The empty id asks for the mapping that belongs to no particular pad, which the host
        // keeps in controller_map. The label is parsed back into sources, so the comparison does
        // not depend on spelling or spacing.
        hkt_pad_binds_label(&kPsxPadSpec, p.c_str(), "", b, label, sizeof label);
        const PsxButtonMap& row = host_row(controller_map, hkt_psx_binds_key_name(b));
        EXPECT_EQ(row.sources, parse_source_list(label)) << hkt_psx_binds_key_name(b);
    }
}

TEST(HostFiles, AKeybindsIniTheHostSavedLoadsWithTheSameCodes) {
    TempDir d;
    psx_input::reset_for_tests();
    psx_keybinds_init((d.path + "/").c_str());
    // These edits cover a first code, an alternative code, a third player and a code set to 0, so
    // the saved file differs from the defaults in several ways.
    psx_keybinds_set_button(1, PSX_KB_CROSS, 515);
    psx_keybinds_set_button_alt(1, PSX_KB_CROSS, SDL_SCANCODE_SPACE);
    psx_keybinds_set_button(3, PSX_KB_RS_UP, SDL_SCANCODE_KP_PLUS);
    psx_keybinds_set_button(2, PSX_KB_L1, 0);
    psx_keybinds_save();
    const std::string p = d.file("keybinds.ini");
    const std::string saved = read_all(p);
    hkt_psx_binds_init(p.c_str());
    // Loading must leave the host's file byte for byte as it was.
    EXPECT_EQ(read_all(p), saved);
    for (int player = 1; player <= 5; player++)
        for (int hb = 0; hb < PSX_KB_COUNT; hb++) {
            // The host counts players from 1 and the launcher from 0, hence player - 1. Host
            // player 3 is launcher player 2, and slots 0 and 1 are the host's button and its
            // alternative.
            const int b = launcher_index(psx_keybinds_button_name(hb));
            ASSERT_GE(b, 0);
            EXPECT_EQ(hkt_psx_binds_get_slot(p.c_str(), player - 1, b, 0), psx_keybinds_get_button(player, hb));
            EXPECT_EQ(hkt_psx_binds_get_slot(p.c_str(), player - 1, b, 1), psx_keybinds_get_button_alt(player, hb));
        }
}

TEST(HostFiles, WhatTheLauncherWritesTheHostReadsAlike) {
    TempDir d;
    const std::string cfg = d.file("config.ini"), kb = d.file("keybinds.ini"), pads = d.file("input.ini");
    // The g1 section starts with two lists of two sources. The edits below leave up and circle
    // alone, so both lists must survive the launcher's rewriting.
    write_all(pads, std::string(default_input_ini_text()) + "\n[mapping.g1]\nup = dpup, lefty-\ncircle = b, rightshoulder\n");
    PsxModel m;
    launcher_binds_load(m.get(), cfg.c_str(), kb.c_str());
    // Ties the pad g1 to the player edited below, so that the pad edits go to g1's own mapping and
    // not to the default one.
    launcher_model_set_source(m.get(), 1, 2, 0, "Pad", "g1");
    launcher_binds_set_pad_button(m.get(), 2, launcher_index("cross"), 1, 3, 0);   // y
    launcher_binds_set_pad_button(m.get(), 2, launcher_index("square"), 0, 0, 0);  // cleared
    launcher_binds_set_pad_button(m.get(), 2, launcher_index("l2"), 2, 5, 1);      // righttrigger+
    launcher_binds_set_button_slot(m.get(), 1, launcher_index("cross"), 1, SDL_SCANCODE_SPACE);
    launcher_binds_set_button(m.get(), 2, launcher_index("start"), 515);
    launcher_binds_set_hotkey(m.get(), LNG_HK_FULLSCREEN, SDLK_RETURN, SDL_KMOD_LCTRL | SDL_KMOD_RSHIFT);
    launcher_binds_set_hotkey(m.get(), LNG_HK_TURBO, 0, 0);

    // No save call comes before this: the setters must already have put their changes on disk,
    // since the host side starts from the files.
    psx_input::reset_for_tests();
    load_input_config_in_dir(d.path.c_str());
    auto it = controller_maps_by_guid.find("g1");
    // Has to stop the test on failure, because the next line dereferences the iterator.
    ASSERT_NE(it, controller_maps_by_guid.end());
    const ControllerMap& g1 = it->second;
    EXPECT_EQ(host_row(g1, "up").sources, parse_source_list("dpup, lefty-"));
    EXPECT_EQ(host_row(g1, "circle").sources, parse_source_list("b, rightshoulder"));
    EXPECT_EQ(host_row(g1, "cross").sources, parse_source_list("y"));
    EXPECT_TRUE(host_row(g1, "square").sources.empty());
    EXPECT_EQ(host_row(g1, "l2").sources, parse_source_list("righttrigger+"));
    // The default map still has a for cross, although g1's cross became y: an edit for one pad
    // must not leak into the shared mapping.
    EXPECT_EQ(host_row(controller_map, "cross").sources, parse_source_list("a"));
    // Every input of the launcher's labels is a source the host takes.
    for (int b = 0; b < 24; b++) {
        char label[48];
        hkt_pad_binds_label(&kPsxPadSpec, pads.c_str(), "g1", b, label, sizeof label);
        EXPECT_FALSE(parse_source_list(label).empty()) << label;
    }

    const PsxKeyBinds* host = psx_keybinds_get();
    ASSERT_NE(host, nullptr);
    for (int player = 1; player <= 5; player++)
        for (int hb = 0; hb < PSX_KB_COUNT; hb++) {
            const int b = launcher_index(psx_keybinds_button_name(hb));
            EXPECT_EQ(psx_keybinds_get_button(player, hb), hkt_psx_binds_get_slot(kb.c_str(), player - 1, b, 0));
            EXPECT_EQ(psx_keybinds_get_button_alt(player, hb), hkt_psx_binds_get_slot(kb.c_str(), player - 1, b, 1));
        }
    // The loop above would also pass if both sides had missed the edits, so two of them are
    // checked against fixed values.
    EXPECT_EQ(psx_keybinds_get_button_alt(1, PSX_KB_CROSS), SDL_SCANCODE_SPACE);
    EXPECT_EQ(psx_keybinds_get_button(2, PSX_KB_START), 515);

    host_keymap_load(cfg.c_str());
    char label[64];
    // The hotkey was set with left Ctrl and right Shift, but the label names no side. The hotkey
    // set to 0 gives an empty label.
    EXPECT_STREQ(host_keymap_label(HOST_KEYMAP_FULLSCREEN, label, sizeof label), "Ctrl+Shift+RETURN");
    EXPECT_STREQ(host_keymap_label(HOST_KEYMAP_TURBO, label, sizeof label), "");
}

// The sidecars the launcher writes are the ones the host starts from: a
// set's disc.cfg gives the host disc 1, bios.cfg the chosen BIOS. Both use
// the user's configuration folder (this test program's own,
// user_dirs_guard.h), never beside the executable.
TEST(HostFiles, TheHostReadsTheLaunchersSidecars) {
    TempDir work;
    const std::string exe_dir = psx_exe_dir();
    // A file already there would make the later check meaningless, and the clean-up below would
    // delete something this test did not write.
    for (const char* name : {"rom.cfg", "disc.cfg", "bios.cfg"})
        ASSERT_NE(access((exe_dir + "/" + name).c_str(), F_OK), 0) << name << " already beside the test";
    const std::string d1 = work.file("g1.cue"), d2 = work.file("g2.cue"), bios = work.file("scph.bin");
    write_all(d1, "x");
    write_all(d2, "x");
    const RecompLauncherCDisc discs[] = {{1, nullptr, d1.c_str()}, {2, nullptr, d2.c_str()}};
    RecompLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.has_bios = 1;
    g.discs = discs;
    g.num_discs = 2;
    RecompLauncherCSettings s{};
    std::snprintf(s.bios_path, sizeof s.bios_path, "%s", bios.c_str());
    auto m = std::make_unique<LauncherModel>();
    // The second disc is the chosen one while the set begins with the first, so rom.cfg and
    // disc.cfg must give different paths.
    launcher_model_init(m.get(), &s, &g, d2.c_str());
    char old_cwd[4096];
    ASSERT_TRUE(getcwd(old_cwd, sizeof old_cwd));
    // Works from the scratch folder, so a sidecar written relative to the working folder would
    // turn up there and be caught by the last check.
    ASSERT_EQ(chdir(work.path.c_str()), 0);
    lm_persist_setup_sidecars(m.get());
    ASSERT_EQ(chdir(old_cwd), 0);
    EXPECT_STREQ(m->setup_error, "");
    // All three are read before the loop below removes anything beside the executable, so the
    // clean-up cannot alter what the host finds.
    const std::string disc = read_cached_path(nullptr, "disc.cfg").string();
    const std::string rom = read_cached_path(nullptr, "rom.cfg").string();
    const std::string chosen = read_cached_path(nullptr, "bios.cfg").string();
    for (const char* name : {"rom.cfg", "disc.cfg", "bios.cfg"}) {
        EXPECT_NE(access((exe_dir + "/" + name).c_str(), F_OK), 0) << name << " written beside the test";
        // Removes a stray file even when the check failed, or the next run would stop at the
        // precondition above.
        std::remove((exe_dir + "/" + name).c_str());
    }
    EXPECT_EQ(disc, d1);
    EXPECT_EQ(rom, d2);
    EXPECT_EQ(chosen, bios);
    // In the configuration folder (the host reads them there), never in the
    // folder the launcher was started from.
    EXPECT_EQ(read_all((host_config_dir(nullptr) / "disc.cfg").string()), d1 + "\n" + d2 + "\n");
    EXPECT_NE(access(work.file("disc.cfg").c_str(), F_OK), 0);
}

}  // namespace
