// The first-run setup: the toolchain page, the media page (BIOS, disc or
// disc set, Generate), and the progress modal that replaces the wizard
// while a background job runs.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brevian/launcher/launcher_model_input.h"
#include "lm_text.h"
#include "views_internal.h"

namespace lv {

namespace {

// Where the wizard's link points.
constexpr const char* kRedumperUrl = "https://github.com/superg/redumper";

const char* const kBiosPatterns[] = {"*.bin", "*.rom"};
const char* const kDiscSlotPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.chd", "*.car"};
const char* const kPsxPreparePatterns[] = {"*.cue", "*.bin", "*.car"};
const char* const kRawDumpPatterns[] = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};

bool ci_contains(const char* hay, const char* needle) {
    if (!hay) return false;
    const size_t n = std::strlen(needle);
    for (const char* h = hay; *h; h++) {
        size_t i = 0;
        for (; i < n && h[i]; i++) {
            char a = h[i], b = needle[i];
            if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
            if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
            if (a != b) break;
        }
        if (i == n) return true;
    }
    return false;
}

const char* game_of(const LauncherModel* m) { return m->game_name && m->game_name[0] ? m->game_name : "this game"; }
const char* noun_of(const LauncherModel* m) { return m->rom_noun && m->rom_noun[0] ? m->rom_noun : "ROM"; }

void muted_wrapped(const LauncherTheme& th, const char* text) { text_wrapped_col(th.text_muted, text); }

void fmt_muted(const LauncherTheme& th, const char* f, const char* a, const char* b = nullptr) {
    char buf[768];
    std::snprintf(buf, sizeof buf, T(f), a, b);
    muted_wrapped(th, buf);
}

bool rom_chosen(const LauncherModel* m) { return m->rom_present && m->rom_full[0] && std::strcmp(m->rom_size, "--") != 0; }

void disabled_tip(const char* tip) {
    if (tip && tip[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) item_tooltip("%s", tip);
}

// The build tools come from the system's packages: the page names what is
// missing with the command that installs it (the host's check) and checks
// again on request.
void toolchain_page(LauncherModel* m, const LauncherTheme& th) {
    text_col(th.accent, T("Build tools"));
    fmt_muted(th,
              "%s builds the game's sources on this machine with cmake, a C and C++ compiler and a build program "
              "(ninja or make) from your system's packages. Anything missing is named below with the command that "
              "installs it; install it, then choose Check again.",
              game_of(m));
    ImGui::Dummy(ImVec2(0, 12));
    if (m->setup_status[0]) text_wrapped_col(th.good, m->setup_status);
    if (m->setup_error[0]) text_wrapped_col(th.warn, m->setup_error);
    m->setup_tc_auto = true;
    const bool can = launcher_model_can_advance_toolchain(m);
    ImGui::BeginDisabled(!can);
    if (ImGui::Button(T(m->setup_error[0] ? "Check again##tc_next" : "Next##tc_next"), ImVec2(140, 34)))
        launcher_model_start_ensure_toolchain(m);
    ImGui::EndDisabled();
    if (!can) disabled_tip(T("Wait for the current check to finish"));
}

void draw_setup_disc_frame(LauncherModel* m, const LauncherTheme& th) {
    const int n = launcher_model_disc_count(m);
    const int r = launcher_model_discs_ready_count(m);
    char buf[600];
    std::snprintf(buf, sizeof buf, T("%d of %d located"), r, n);
    text_col(r == n ? th.good : th.warn, buf);
    ImGui::SameLine();
    text_col(th.text_muted, T("- all discs are required."));
    ImGui::SameLine();
    text_col(th.text_muted, "(?)");
    if (ImGui::IsItemHovered()) {
        begin_item_tooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
        ImGui::TextUnformatted(T("Every disc is needed as a .cue + .bin dump, or as the official digital re-release "
                                 "image (.car). A single-track .bin or .iso cannot be turned into the multitrack layout. "
                                 "Redump-style dumps are the usual source, and a dumping tool can make them from your own "
                                 "discs. Always point Generate at the .cue when one exists."));
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    const float row_h = ImGui::GetFrameHeightWithSpacing();
    ImGui::BeginChild("##setup_discs", ImVec2(0, n * row_h + ImGui::GetStyle().WindowPadding.y * 2),
                      ImGuiChildFlags_Borders, ImGuiWindowFlags_NoScrollbar);
    for (int i = 0; i < n; i++) {
        ImGui::PushID(i);
        const float row_w = ImGui::GetContentRegionAvail().x;
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(launcher_model_disc_label(m, i));
        ImGui::SameLine(72);
        char el[320];
        if (launcher_model_disc_ready(m, i)) {
            const char* path = launcher_model_disc_path(m, i);
            text_col(th.text, elide_left(path, row_w - 100, el, sizeof el));
            if (ImGui::IsItemHovered()) item_tooltip("%s", path);
        } else if (const char* s = launcher_model_disc_suggested_name(m, i); s && s[0]) {
            text_col(th.text_muted, elide_left(s, row_w - 100, el, sizeof el));
            if (ImGui::IsItemHovered()) item_tooltip(T("Look for a file named:\n%s"), s);
        } else {
            text_col(th.text_muted, T("(not selected)"));
        }
        ImGui::SameLine(row_w - 88 + ImGui::GetStyle().WindowPadding.x);
        if (ImGui::Button(T("Browse"), ImVec2(88, 0))) {
            g_disc_slot_target = i;
            std::snprintf(buf, sizeof buf, T("Select %s (.cue/.bin/.car)"), launcher_model_disc_label(m, i));
            request_file_picker(m, PICK_DISC_SLOT, buf, kDiscSlotPatterns, 6, T("Disc image (.cue .bin .img .iso .chd .car)"),
                                true);
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    const bool can = r > 0 && r < n;
    ImGui::BeginDisabled(!can);
    if (ImGui::Button(T("Find other discs"), ImVec2(150, 28))) {
        const int found = launcher_model_autofill_sibling_discs(m);
        if (found > 0)
            std::snprintf(m->setup_status, sizeof m->setup_status, T("Located %d more disc image(s)."), found);
        else
            std::snprintf(m->setup_status, sizeof m->setup_status, "%s",
                          T("No sibling disc images found next to the one you picked -- browse for them."));
    }
    ImGui::EndDisabled();
    if (r == 0) disabled_tip(T("Pick one disc first, then this looks for the rest."));
}

// Generate & rebuild when no project was found for this program: the page
// that takes the place of the wizard's own (from its "Generate & rebuild..."
// button). It names the chosen disc, makes the project for it in a folder
// the user picks, and once the host has wired the project offers Generate &
// rebuild itself (the build tools are checked when the build starts, and a
// missing one is named with the command that installs it).
bool g_project_page;

void project_page(LauncherModel* m, const LauncherTheme& th) {
    text_col(th.accent, T("Generate & rebuild"));
    muted_wrapped(th, T("Builds this game natively from your disc. First its project is created: the folder below gets "
                        ".brevian-project, game.toml (naming the disc's serial, boot program and SHA-1) and an empty "
                        "seeds file. Then the game's code is generated from the disc and compiled, with the progress "
                        "shown here."));
    ImGui::Dummy(ImVec2(0, 10));
    const bool disc = rom_chosen(m);
    char el[320];
    ImGui::AlignTextToFramePadding();
    text_col(disc ? th.good : th.warn, T(disc ? "Disc" : "No disc"));
    ImGui::SameLine();
    ImGui::TextUnformatted(disc ? elide_left(m->rom_full, ImGui::GetContentRegionAvail().x, el, sizeof el)
                                : T("Choose the disc on the previous page first."));
    if (disc && m->profile && m->profile->verify.mode == 1) draw_verdict_block(m, &th, ImGui::GetContentRegionAvail().x);
    const bool can_generate = m->prepare_disc_cb || m->prepare_with_progress_cb;
    ImGui::Dummy(ImVec2(0, 10));
    if (!can_generate) {
        if (!m->project_dir[0] && disc) {
            // A folder of its own under the home folder, named after the disc.
            const char* home = std::getenv("HOME");
            std::string stem = m->rom_full;
            const size_t slash = stem.find_last_of('/');
            if (slash != std::string::npos) stem = stem.substr(slash + 1);
            const size_t dot = stem.find_last_of('.');
            if (dot != std::string::npos && dot > 0) stem = stem.substr(0, dot);
            if (home && home[0])
                std::snprintf(m->project_dir, sizeof m->project_dir, "%s/brevian-projects/%s", home, stem.c_str());
        }
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(T("Project folder"));
        ImGui::SameLine();
        ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - 100 - ImGui::GetStyle().ItemSpacing.x));
        ImGui::InputText("##project_dir", m->project_dir, sizeof m->project_dir);
        ImGui::SameLine();
        if (ImGui::Button(T("Browse##project_dir"), ImVec2(100, 0)))
            pick_folder_then(m, T("Select the project folder"),
                             [](LauncherModel* mm, const char* path) { lm_copy(mm->project_dir, path); });
        const bool can = disc && m->project_dir[0];
        ImGui::BeginDisabled(!can);
        if (ImGui::Button(T("Create project"), ImVec2(180, 32))) launcher_model_create_project(m);
        ImGui::EndDisabled();
        if (!can) {
            const char* why = !disc ? T("Choose the disc first: the project is made for that disc.")
                                    : T("Type or browse for the project folder first.");
            disabled_tip(why);
            ImGui::SameLine();
            ImGui::AlignTextToFramePadding();
            text_col(th.text_muted, why);
        }
    } else {
        if (m->prepare_disc_note && m->prepare_disc_note[0]) muted_wrapped(th, m->prepare_disc_note);
        const char* label = m->prepare_disc_label && m->prepare_disc_label[0] ? m->prepare_disc_label
                                                                               : T("Generate & rebuild\xE2\x80\xA6");
        ImGui::BeginDisabled(!disc);
        if (ImGui::Button(label, ImVec2(240, 32))) launcher_model_start_prepare_disc(m, m->rom_full);
        ImGui::EndDisabled();
        if (!disc) disabled_tip(T("Choose the disc first"));
    }
    if (m->setup_status[0]) text_wrapped_col(th.good, m->setup_status);
    if (m->setup_error[0]) text_wrapped_col(th.warn, m->setup_error);
    ImGui::Dummy(ImVec2(0, 14));
    if (ImGui::Button(T("Back##project"), ImVec2(100, 34))) {
        g_project_page = false;
        m->setup_error[0] = m->setup_status[0] = 0;
    }
}

void media_page(LauncherModel* m, const LauncherTheme& th) {
    const SetupPlatKind kind = setup_platform_kind(m->platform);
    const bool psx = kind == SETUP_PLAT_PSX, gba = kind == SETUP_PLAT_GBA;
    const bool confirm_only = launcher_model_setup_media_confirm_only(m);
    const bool needs_regen = launcher_model_setup_needs_bios_regen(m);
    const bool can_generate = m->prepare_disc_cb || m->prepare_with_progress_cb;
    const char* game = game_of(m);
    const char* noun = noun_of(m);
    char buf[900];
    if (needs_regen) {
        text_col(th.accent, T("Rebuild required for this BIOS"));
        fmt_muted(th, "%s was built against a different BIOS. Keep your selection below and choose Generate & rebuild "
                      "to compile this one in (you need a disc image for that), or switch back to OpenBIOS to play now.",
                  game);
    } else if (confirm_only) {
        text_col(th.accent, T(m->has_bios ? "Confirm BIOS and disc" : "Confirm disc"));
        if (psx && m->has_bios)
            fmt_muted(th, "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                          "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks "
                          "were cleared from settings.",
                      game);
        else if (m->has_bios)
            fmt_muted(th, "This build is already ready. Confirm a BIOS image and a playable %s below \xE2\x80\x94 previous "
                          "picks were cleared from settings.",
                      noun);
        else
            fmt_muted(th, "This build is already ready. Confirm a playable %s below \xE2\x80\x94 the previous pick was "
                          "cleared from settings.",
                      noun);
    } else {
        text_col(th.accent, T("Setup required"));
        const char* f;
        if (!m->has_bios)
            f = "%s needs a playable %s before you can launch. Pick your file below (you must legally own this dump).";
        else if (psx)
            f = "%s needs a %s to launch. You must legally own the dumps.";
        else if (gba)
            f = "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below (you "
                "must legally own these dumps).";
        else if (kind == SETUP_PLAT_SNES)
            f = "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must legally "
                "own this dump).";
        else
            f = "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must legally own "
                "these dumps).";
        if (kind == SETUP_PLAT_SNES && m->has_bios)
            f = "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must legally "
                "own this dump).";
        fmt_muted(th, f, game, noun);
    }
    int step = 1;
    char el[320];
    if (m->has_bios) {
        ImGui::Dummy(ImVec2(0, 10));
        ImGui::TextUnformatted(T(gba ? "1. GBA BIOS (required)" : psx ? "1. PlayStation BIOS (optional)" : "1. BIOS"));
        muted_wrapped(th, T(gba ? "Browse for your gba_bios.bin dump (16 KB, SHA-1 300c20df\xE2\x80\xA6 \xE2\x80\x94 dumped "
                                  "from a Game Boy Advance). Setup packages do not ship a redistributable GBA BIOS."
                            : psx ? "Optional \xE2\x80\x94 OpenBIOS is used unless you browse for a retail dump (exactly 512 KB)."
                                  : "Browse for a BIOS image required by this console."));
        ImGui::AlignTextToFramePadding();
        text_col(m->setup_bios_ok ? th.good : th.warn, T(m->setup_bios_ok ? "OK" : "Needed"));
        ImGui::SameLine();
        if (m->s.bios_path[0])
            text_col(th.text, elide_left(m->s.bios_path, 300, el, sizeof el));
        else
            text_col(th.text_muted, psx ? "OpenBIOS" : T("(none selected)"));
        ImGui::SameLine();
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
        if (ImGui::Button(T("Browse BIOS##setup"), ImVec2(120, 32)))
            request_file_picker(m, PICK_BIOS,
                                T(gba ? "Select GBA BIOS (gba_bios.bin)" : psx ? "Select PlayStation BIOS (SCPH1001.BIN)"
                                                                               : "Select BIOS file"),
                                kBiosPatterns, 2, T("BIOS image (.bin .rom)"), true);
        if (psx) {
            ImGui::SameLine();
            const bool dis = !m->s.bios_path[0];
            ImGui::BeginDisabled(dis);
            if (ImGui::Button(T("Use OpenBIOS##setup"), ImVec2(128, 32))) launcher_model_request_bios_path(m, "");
            ImGui::EndDisabled();
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                item_tooltip("%s", T(dis ? "OpenBIOS is already selected." : "Switch to bundled OpenBIOS (no rebuild)."));
        }
        ImGui::PopStyleVar();
        if (m->setup_bios_detail[0])
            text_wrapped_col(m->setup_bios_warn || m->setup_bios_needs_regen ? th.warn : th.text_muted, m->setup_bios_detail);
        ImGui::Dummy(ImVec2(0, 12));
        step = 2;
    }
    const int discs = launcher_model_disc_count(m);
    if (discs < 2) {
        std::snprintf(buf, sizeof buf, T("%d. %s image"), step, noun);
        ImGui::TextUnformatted(buf);
        if (psx) {
            muted_wrapped(th, T("This game needs a .cue + .bin dump of its disc, or the official digital re-release "
                                "image (.car). The number of tracks matters: multitrack discs are usually Redump-style "
                                "dumps, which you can make from your own disc with a dumping tool. A single-track .bin or "
                                ".iso cannot be converted to multitrack."));
            setup_url_link(T("Open redumper"), kRedumperUrl);
        } else {
            muted_wrapped(th, T(gba ? "Select your verified Game Boy Advance ROM (.gba)."
                                    : kind == SETUP_PLAT_SNES ? "Select your Super Nintendo ROM (.sfc / .smc)."
                                                              : "Select your game ROM file."));
        }
        bool ok = rom_chosen(m);
        if (ok && m->profile && m->profile->verify.mode == 1) ok = m->verify.verdict != 0 && m->verify.verdict != 3;
        ImGui::AlignTextToFramePadding();
        text_col(ok ? th.good : th.warn, T(ok ? "OK" : "Needed"));
        ImGui::SameLine();
        ImGui::TextUnformatted(m->rom_full[0] ? elide_left(m->rom_full, 360, el, sizeof el) : T("(none selected)"));
        ImGui::SameLine();
        std::snprintf(buf, sizeof buf, T("Browse %s##setup"), noun);
        char title[200];
        std::snprintf(title, sizeof title, T(psx ? "Select %s (.cue/.bin/.car)" : "Select %s"), noun);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
        if (ImGui::Button(buf, ImVec2(128, 32))) {
            const RomFilterSpec* f = m->profile ? &m->profile->rom_filter : nullptr;
            const bool filt = f && f->pattern_count >= 1;
            request_file_picker(m, PICK_ROM, title, filt ? f->patterns : nullptr, filt ? f->pattern_count : 0,
                                filt ? f->desc : nullptr, true);
        }
        ImGui::PopStyleVar();
        if (m->profile && m->profile->verify.mode == 1) draw_verdict_block(m, &th, ImGui::GetContentRegionAvail().x);
        if (psx && m->rom_full[0]) {
            const char* dot = std::strrchr(m->rom_full, '.');
            if (dot && (lps_streq_ci(dot, ".bin") || lps_streq_ci(dot, ".img"))) {
                std::snprintf(buf, sizeof buf,
                              T("You picked a track image (%s). Prefer the matching .cue in the same folder so "
                                "multitrack discs are handled correctly."),
                              dot);
                text_wrapped_col(th.warn, buf);
            }
        }
    } else {
        std::snprintf(buf, sizeof buf, T("%d. Disc images (%d)"), step, discs);
        ImGui::TextUnformatted(buf);
        draw_setup_disc_frame(m, th);
    }
    if (!confirm_only && can_generate) {
        ImGui::Dummy(ImVec2(0, 12));
        const int gstep = m->has_bios ? 3 : 2;
        if (m->prepare_section_title && m->prepare_section_title[0])
            std::snprintf(buf, sizeof buf, "%d. %s", gstep, m->prepare_section_title);
        else
            std::snprintf(buf, sizeof buf, "%d. %s", gstep, T(psx ? "Generate from disc" : "Convert raw dump (optional)"));
        ImGui::TextUnformatted(buf);
        muted_wrapped(th, m->prepare_disc_note && m->prepare_disc_note[0]
                              ? m->prepare_disc_note
                              : T(psx ? "Uses the selected disc image (.cue + track .bin files, or a single-file "
                                        ".bin/.car) with the local SDK, then verifies digests against the game identity. "
                                        "Always point Generate at the .cue when one exists."
                                      : "If your disc image is a raw dump that this game cannot boot directly, convert it "
                                        "here. Output is written next to the game."));
        const char* label = m->prepare_disc_label && m->prepare_disc_label[0] ? m->prepare_disc_label
                            : (m->rebuild_after_prepare && m->rebuild_with_progress_cb) ? T("Generate & rebuild\xE2\x80\xA6")
                            : psx ? T("Prepare disc\xE2\x80\xA6")
                                  : T("Convert raw dump\xE2\x80\xA6");
        if (!m->prepare_use_selected_rom) {
            if (ImGui::Button(label, ImVec2(240, 32))) {
                const PickDone start = [](LauncherModel* mm, const char* path) { launcher_model_start_prepare_disc(mm, path); };
                if (psx)
                    pick_file_then(m, T("Select disc (.cue/.bin/.car)"), kPsxPreparePatterns, 3,
                                   T("PlayStation disc (.cue/.bin/.car)"), start, true);
                else
                    pick_file_then(m, T("Select raw disc dump to convert"), kRawDumpPatterns, 7, T("Disc dump"), start, true);
            }
        } else {
            const bool can = rom_chosen(m);
            ImGui::BeginDisabled(!can);
            if (ImGui::Button(label, ImVec2(240, 32))) launcher_model_start_prepare_disc(m, m->rom_full);
            ImGui::EndDisabled();
            if (!can) {
                std::snprintf(buf, sizeof buf, T("Select a verified %s first"), noun);
                disabled_tip(buf);
            }
        }
        if (m->setup_preparing) {
            ImGui::CloseCurrentPopup();
            return;
        }
    }
    if (m->setup_status[0]) {
        ImGui::Dummy(ImVec2(0, 8));
        text_wrapped_col(th.good, m->setup_status);
    }
    if (m->setup_error[0]) {
        ImGui::Dummy(ImVec2(0, 6));
        text_wrapped_col(th.warn, m->setup_error);
    }
    ImGui::Dummy(ImVec2(0, 14));
    if (m->setup_needs_toolchain) {
        if (ImGui::Button(T("Back"), ImVec2(100, 34))) {
            m->setup_page = 0;
            m->setup_tc_update_skipped = false;
            m->setup_error[0] = m->setup_status[0] = 0;
        }
        ImGui::SameLine();
    }
    if (needs_regen && !can_generate) {
        const char* blocker = launcher_model_setup_bios_regen_blocker(m);
        const bool blocked = blocker && blocker[0];
        ImGui::BeginDisabled(blocked);
        if (ImGui::Button(T("Generate & rebuild"), ImVec2(220, 34))) launcher_model_setup_start_bios_regen(m);
        ImGui::EndDisabled();
        if (blocked) disabled_tip(blocker);
        ImGui::SameLine();
        if (ImGui::Button(T("Use OpenBIOS"), ImVec2(130, 34))) launcher_model_request_bios_path(m, "");
        if (ImGui::IsItemHovered()) item_tooltip("%s", T("Play now with the bundled OpenBIOS (no rebuild)."));
        ImGui::SameLine();
    } else if (m->prepare_required_before_continue) {
        if (launcher_model_can_finish_setup(m) && m->action != LNG_ACTION_RELAUNCH) {
            launcher_model_finish_setup(m);
            ImGui::CloseCurrentPopup();
        }
    } else {
        const bool can = launcher_model_can_finish_setup(m);
        // What is missing, said where the button is (not only on hover).
        if (!can && setup_continue_tooltip(m)[0]) text_wrapped_col(th.warn, setup_continue_tooltip(m));
        ImGui::BeginDisabled(!can);
        const char* label = confirm_only ? T(m->has_bios ? "Confirm BIOS and disc" : "Confirm disc") : T("Continue to launcher");
        if (ImGui::Button(label, ImVec2(220, 34))) {
            launcher_model_finish_setup(m);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndDisabled();
        if (!can) disabled_tip(setup_continue_tooltip(m));
        ImGui::SameLine();
    }
}

}  // namespace

SetupPlatKind setup_platform_kind(const char* platform) {
    if (!platform) return SETUP_PLAT_GENERIC;
    if (ci_contains(platform, "PLAYSTATION") || ci_contains(platform, "PSX") || ci_contains(platform, "PS1"))
        return SETUP_PLAT_PSX;
    if (ci_contains(platform, "GAME BOY ADVANCE") || ci_contains(platform, "GBA")) return SETUP_PLAT_GBA;
    if (ci_contains(platform, "SUPER NINTENDO") || ci_contains(platform, "SNES")) return SETUP_PLAT_SNES;
    return SETUP_PLAT_GENERIC;
}

const char* setup_continue_tooltip(const LauncherModel* m) {
    static char buf[160];
    if (!rom_chosen(m)) {
        std::snprintf(buf, sizeof buf, T("Select a %s first"), noun_of(m));
        return buf;
    }
    if (m->setup_preparing) return T("Wait for the current job to finish");
    if (m->has_bios && launcher_model_setup_needs_bios_regen(m))
        return T("Generate & rebuild with this BIOS first, or switch to OpenBIOS");
    if (m->has_bios && !m->setup_bios_ok) return T("BIOS check required");
    if (m->netplay_supported && m->profile && m->profile->verify.mode == 1 && !m->verify.netplay_ok)
        return T("Disc mount / track layout not accepted");
    return "";
}

bool open_url(const char* url) {
    if (!url || !(std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0)) return false;
    return SDL_OpenURL(url);
}

void setup_url_link(const char* label, const char* url) {
    static std::string s_failed;  // the link that could not be opened
    if (ImGui::TextLink(label)) s_failed = open_url(url) ? std::string() : std::string(url);
    if (ImGui::IsItemHovered()) item_tooltip("%s", url);
    if (s_failed == url) {
        ImGui::SameLine();
        ImGui::TextDisabled("%s", T("(no browser here: open the address shown on hover)"));
    }
}

std::string fit_lines(const std::string& text, float max_h, float (*measure)(const char* text, void* ctx), void* ctx) {
    if (measure(text.c_str(), ctx) <= max_h) return text;
    static const char kEll[] = "\xE2\x80\xA6";
    auto boundary = [&](size_t n) {
        while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
        return n;
    };
    size_t lo = 0, hi = text.size();
    while (lo < hi) {
        const size_t mid = boundary((lo + hi + 1) / 2);
        if (mid <= lo) {
            // No character boundary between lo and hi other than lo: try the
            // next boundary above lo.
            size_t up = (lo + hi + 1) / 2;
            while (up < hi && (static_cast<unsigned char>(text[up]) & 0xC0) == 0x80) up++;
            if (up >= hi) break;
            if (measure((text.substr(0, up) + kEll).c_str(), ctx) <= max_h)
                lo = up;
            else
                hi = up - 1;
            continue;
        }
        if (measure((text.substr(0, mid) + kEll).c_str(), ctx) <= max_h)
            lo = mid;
        else
            hi = mid - 1;
    }
    return text.substr(0, boundary(lo)) + kEll;
}

namespace {
float wrapped_height(const char* text, void* ctx) {
    return ImGui::CalcTextSize(text, nullptr, false, *static_cast<float*>(ctx)).y;
}
}  // namespace

void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme& th) {
    const char* id = "Setup progress";
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(480, 0));
    if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse))
        return;
    const char* title = m->setup_progress_title[0] ? m->setup_progress_title
                        : (m->prepare_disc_label && m->prepare_disc_label[0]) ? m->prepare_disc_label
                                                                               : T("Setup");
    text_col(th.accent, title);
    char buf[400];
    std::snprintf(buf, sizeof buf, T("Please wait \xE2\x80\x94 %s is working. Do not close this window."), game_of(m));
    text_wrapped_col(th.text_muted, buf);
    ImGui::Dummy(ImVec2(0, 14));
    char status[260];
    std::snprintf(status, sizeof status, "%s", m->setup_status[0] ? m->setup_status : T("Working\xE2\x80\xA6"));
    const bool warning = std::strncmp(status, "WARNING", 7) == 0 || std::strstr(status, "Do not close") ||
                         std::strstr(status, "DO NOT");
    float wrap_w = ImGui::GetContentRegionAvail().x;
    const float area_h = ImGui::GetTextLineHeight() * 2 + ImGui::GetStyle().ItemSpacing.y * 0 + 1;
    const float two_lines = ImGui::GetTextLineHeight() * 2 + 1;
    const std::string shown = fit_lines(status, two_lines, wrapped_height, &wrap_w);
    const float y0 = ImGui::GetCursorPosY();
    ImGui::PushStyleColor(ImGuiCol_Text, col(warning ? th.warn : th.accent));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap_w);
    ImGui::TextUnformatted(shown.c_str());
    layout_dump_note_text(shown.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::SetCursorPosY(y0 + area_h);
    ImGui::Dummy(ImVec2(0, 8));
    const float frac = m->setup_prepare_fraction >= 0 ? m->setup_prepare_fraction : m->setup_prepare_pulse;
    ImGui::ProgressBar(frac, ImVec2(-1, 14), "");
    if (m->setup_error[0]) {
        ImGui::Dummy(ImVec2(0, 8));
        text_wrapped_col(th.warn, m->setup_error);
    }
    if (!m->setup_preparing) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void draw_rebuild_done(LauncherModel* m, const LauncherTheme& th) {
    if (!m->rebuild_offer_run) return;
    const char* id = "Build complete";
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(std::min(560.0f, ImGui::GetMainViewport()->Size.x - 40), 0));
    if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize)) return;
    text_col(th.good, T("The game was rebuilt from your disc."));
    char buf[900];
    std::snprintf(buf, sizeof buf, T("The rebuilt program is %s. Start it from there next time."), m->relaunch_exe);
    muted_wrapped(th, buf);
    ImGui::Dummy(ImVec2(0, 10));
    std::snprintf(buf, sizeof buf, T("Run %s"), game_of(m));
    if (ImGui::Button(buf, ImVec2(220, 34))) {
        m->rebuild_offer_run = false;
        m->action = LNG_ACTION_RELAUNCH;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Back to the launcher"), ImVec2(200, 34))) {
        m->rebuild_offer_run = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_setup(LauncherModel* m, const LauncherTheme& th) {
    if (!m->setup_wizard_supported || !(m->setup_wizard_open || m->setup_preparing)) return;
    launcher_model_poll_prepare_disc(m);
    if (m->setup_preparing) {
        draw_setup_progress_modal(m, th);
        return;
    }
    if (!m->setup_wizard_open) return;
    const char* id = "First-run setup";
    const bool browser = g_rom_picker.active && g_rom_picker.from_setup;
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(browser ? 720.0f : 640.0f, 0));
    ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(FLT_MAX, vp->WorkSize.y * 0.92f));
    if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_NoMove)) return;
    if (browser) {
        draw_builtin_rom_picker_contents(m, th, false);
    } else {
        const bool project = g_project_page && m->create_project_cb;
        if (project)
            project_page(m, th);
        else if (m->setup_needs_toolchain && m->setup_page == 0)
            toolchain_page(m, th);
        else
            media_page(m, th);
        if (!project && !m->setup_preparing && m->setup_wizard_open) {
            if (ImGui::Button(T("Quit"), ImVec2(100, 34))) m->action = LNG_ACTION_QUIT;
            // No project yet: Generate & rebuild starts with making one.
            if (m->create_project_cb && !(m->prepare_disc_cb || m->prepare_with_progress_cb) &&
                !launcher_model_setup_media_confirm_only(m)) {
                ImGui::SameLine();
                if (ImGui::Button(T("Generate & rebuild\xE2\x80\xA6##project"), ImVec2(200, 34))) {
                    g_project_page = true;
                    m->setup_error[0] = m->setup_status[0] = 0;
                }
                if (ImGui::IsItemHovered())
                    item_tooltip("%s", T("Build this game natively from your disc: creates its project, then generates "
                                         "and compiles the game's code."));
            }
        }
        if (m->setup_preparing) {
            ImGui::EndPopup();
            draw_setup_progress_modal(m, th);
            return;
        }
    }
    ImGui::EndPopup();
}

}  // namespace lv
