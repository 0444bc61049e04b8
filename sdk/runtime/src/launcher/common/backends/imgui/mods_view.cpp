// The mods page: the ROM-patch block, the catalog's load failures, and the
// feature view or the package view over the host's mod provider.
#include <algorithm>
#include <cinttypes>
#include <functional>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "brevian/launcher/launcher_mods_page.h"
#include "brevian/launcher/launcher_platform.h"
#include "lm_text.h"
#include "brevian/launcher/launcher_model_ops.h"
#include "views_internal.h"
#include "views_pages_extra.h"


namespace lv {
namespace {

// What one integer field remembers between frames: the number being edited, and the provider's
// text it was loaded from. A difference between that text and the provider's current value is the
// signal to reload.
struct ModIntegerEditState {
    int64_t value = 0;
    std::string provider_value;
    // False only in an entry the map has just created. Without it, a new field whose provider text
    // is empty would match the empty provider_value and keep 0 instead of loading and clamping.
    bool seen = false;
};

// Returns a pointer into th, or nullptr for a channel that gets no badge. Callers use the null
// both to skip the tag and to skip the colour, so a new channel needs a case here before it shows
// up.
const LngColor* channel_color(const LauncherTheme& th, int channel) {
    return channel == RECOMP_MOD_CHANNEL_EXPERIMENTAL ? &th.warn
           : channel == RECOMP_MOD_CHANNEL_DEVELOPER  ? &th.accent2
                                                      : nullptr;
}

// A link that opens only http:// and https:// addresses; others are text.
void link(const LauncherTheme& th, const char* label, const char* url) {
    if (!mod_link_openable(url)) {
        text_col(th.text_muted, label);
        return;
    }
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.accent));
    ImGui::TextUnformatted(label);
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // The tooltip carries the full address, because the label may be a name that does not show
        // where the click leads.
        item_tooltip("%s", url);
    }
    if (ImGui::IsItemClicked()) open_url(url);
}

// Runs from the install button, which is enabled only when the provider has this callback. The
// picker's continuation reports into mod_status, which both views print beside their toolbar.
void install_archive(LauncherModel* m) {
    const RecompLauncherCModProvider* p = m->mods;
    if (!p->install_archive) return;
    // The filter is the provider's extension with a star in front, so an extension of ".zip" gives
    // "*.zip". Both pattern and pats are locals of this call, so the picker must not hold on to
    // these pointers after it returns.
    const std::string pattern = std::string("*") + mod_archive_extension(p);
    const char* pats[1] = {pattern.c_str()};
    pick_file_then(m, T("Install Mod Package"), pats, 1, mod_archive_description(p), [p](LauncherModel* mm, const char* path) {
        if (p->install_archive(p->ctx, path)) lm_copy(mm->mod_status, T("Package installed. Changes apply when you press PLAY."));
        else mod_note_error(mm);
    });
}

void install_button(LauncherModel* m) {
    const std::string label = std::string(T("Install ")) + mod_archive_extension(m->mods);
    const bool can = m->mods && m->mods->install_archive;
    ImGui::BeginDisabled(!can);
    if (ImGui::Button(label.c_str())) install_archive(m);
    ImGui::EndDisabled();
    // ImGui reports a disabled item as not hovered unless this flag is given, so without it the
    // explanation would never appear in the one case it is written for.
    if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        item_tooltip("%s", T("This program installs no mod packages."));
}

}  // namespace

// Draws the author line as a run of text pieces. mod_author_pieces splits the string; a piece with
// an empty url is drawn as muted text and the others go through link().
void draw_linkified_mod_author(const char* author_text, const RecompLauncherCModAuthorLink* author_links,
                               int author_link_count, const LauncherTheme& th) {
    if (!author_text || !author_text[0]) return;
    text_col(th.text_muted, T("by: "));
    for (const ModAuthorPiece& piece : mod_author_pieces(author_text, author_links, author_link_count)) {
        // A spacing of 0 joins the pieces without a gap, so the spaces and separators inside the
        // author text are the only ones shown.
        ImGui::SameLine(0.0f, 0.0f);
        if (piece.url.empty()) text_col(th.text_muted, piece.text.c_str());
        else link(th, piece.text.c_str(), piece.url.c_str());
    }
}

// Writes next and returns true only in the frame an edit is finished, so the provider gets one
// call per edit and not one per keystroke. In other frames next is left as the caller filled it.
bool draw_mod_text_option(const RecompLauncherCModOption& option, char* next, size_t next_size) {
    // One buffer serves every text option, since ImGui has only one active input at a time. owner
    // is the ID of the field whose typing the buffer holds, and 0 means no field is being edited.
    static char edit[128];
    static ImGuiID owner = 0;
    ImGui::TextUnformatted(option.label);
    ImGui::SameLine(260.0f);
    ImGui::SetNextItemWidth(230.0f);
    const ImGuiID id = ImGui::GetID("##text");
    // A field that does not own the buffer reloads it from the provider each frame. The owner
    // skips this, or its typed text would be overwritten on the next frame.
    if (id != owner) lm_copy(edit, option.value);
    ImGui::InputText("##text", edit, sizeof edit);
    bool changed = false;
    // Ownership is taken after InputText, so in the activation frame the buffer has already been
    // loaded with this field's value.
    if (ImGui::IsItemActivated()) owner = id;
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        lm_copy(next, next_size, edit);
        changed = true;
    }
    // Releasing ownership makes the next frame reload the provider's value, so an edit the
    // provider refused disappears. The owner test keeps this field from releasing a buffer that
    // another field has already claimed.
    if (ImGui::IsItemDeactivated() && owner == id) owner = 0;
    return changed;
}

// Keeps a number per field across frames, because typing may pass through values that should not
// reach the provider yet. next is written only when the function returns true.
bool draw_mod_integer_option(const RecompLauncherCModOption& option, char* next, size_t next_size) {
    static std::unordered_map<ImGuiID, ModIntegerEditState> edits;
    ImGui::TextUnformatted(option.label);
    ImGui::SameLine(260.0f);
    ImGui::SetNextItemWidth(230.0f);
    const int64_t parsed = mod_parse_integer(option.value, option.min_value);
    // The key depends on the ImGui ID stack, so the caller must push the option's id first.
    // Without that, all integer options drawn in the same window scope would share one entry.
    ModIntegerEditState& st = edits[ImGui::GetID("##integer")];
    // Reloads on first sight, or when the provider's text no longer matches the one last loaded or
    // committed. An unchanged text leaves st.value alone, which is what lets a half-typed number
    // survive from frame to frame.
    if (!st.seen || st.provider_value != option.value) {
        st.seen = true;
        // Clamps what the provider supplied before showing it: a parsed 12 with a range of 0 to 10
        // is shown as 10. The provider's own text stays as it is until the user commits a value.
        st.value = std::max(std::min(parsed, option.max_value), option.min_value);
        st.provider_value = option.value;
    }
    // A zero or negative step becomes 1, so the step buttons always move the value: 0 gives 1,
    // while 5 stays 5.
    const int64_t step = option.step < 2 ? 1 : option.step;
    const int64_t before = st.value;
    ImGui::InputScalar("##integer", ImGuiDataType_S64, &st.value, &step, &step);
    // Typing changes the value while the widget is active and has to wait for deactivation. A
    // change seen while it is not active is complete already and is committed in the same frame.
    const bool plus_minus = st.value != before && !ImGui::IsItemActive();
    if (!ImGui::IsItemDeactivatedAfterEdit() && !plus_minus) return false;
    st.value = mod_integer_commit_value(st.value, option.min_value, option.max_value, step);
    std::snprintf(next, next_size, "%lld", (long long)st.value);
    // Remembers the committed text as if the provider had accepted it. If it did, the next frame
    // finds a match and keeps the value; if it refused, its old text differs and the field reloads
    // from it.
    st.provider_value = next;
    return true;
}

namespace {

// One option row; get_choice fills choice i. Returns the committed text.
bool draw_option_row(const RecompLauncherCModOption& option, char* next, size_t cap,
                     const std::function<bool(int, RecompLauncherCModChoice*)>& get_choice) {
    bool changed = false;
    // next starts as the current value, so it holds valid text even when the row returns false.
    // The cases below replace it only on a change.
    lm_copy(next, cap, option.value);
    switch (option.type) {
        case RECOMP_MOD_OPTION_TEXT:
            changed = draw_mod_text_option(option, next, cap);
            break;
        case RECOMP_MOD_OPTION_CHOICE: {
            ImGui::TextUnformatted(option.label);
            ImGui::SameLine(260.0f);
            ImGui::SetNextItemWidth(230.0f);
            std::vector<RecompLauncherCModChoice> choices;
            for (int i = 0; i < option.choice_count; ++i) {
                RecompLauncherCModChoice c{};
                // A choice that cannot be fetched is left out, so positions in this vector can
                // differ from the provider's choice indexes. The code below therefore identifies a
                // choice by its value and not by its position.
                if (get_choice(i, &c)) choices.push_back(c);
            }
            const std::string preview = mod_choice_preview(option.value, choices);
            if (ImGui::BeginCombo("##choice", preview.c_str())) {
                for (size_t i = 0; i < choices.size(); ++i) {
                    const bool sel = std::strcmp(choices[i].value, option.value) == 0;
                    ImGui::PushID((int)i);
                    // The label is only for display and falls back to the value when empty; the
                    // value is what gets committed. Clicking the choice that is already selected
                    // also counts as a change and is sent again.
                    if (ImGui::Selectable(choices[i].label[0] ? choices[i].label : choices[i].value, sel)) {
                        lm_copy(next, cap, choices[i].value);
                        changed = true;
                    }
                    if (sel) ImGui::SetItemDefaultFocus();
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            break;
        }
        case RECOMP_MOD_OPTION_BOOLEAN: {
            bool on = mod_option_ticked(option.value);
            if (ImGui::Checkbox(option.label, &on)) {
                lm_copy(next, cap, on ? "true" : "false");
                changed = true;
            }
            break;
        }
        // Integer options land here, and so does any option type without a case above.
        default:
            changed = draw_mod_integer_option(option, next, cap);
            break;
    }
    // The hover test covers the last item submitted. For text, choice and integer rows that is the
    // input and not the label to its left; a checkbox includes its own label.
    if (option.description[0] && ImGui::IsItemHovered()) item_tooltip("%s", option.description);
    return changed;
}

}  // namespace

void draw_mod_feature_option(LauncherModel* m, const RecompLauncherCModFeature& f, const RecompLauncherCModOption& o) {
    const RecompLauncherCModProvider* p = m->mods;
    // The rows use fixed widget names such as "##text" and "##choice", so the option id must be on
    // the stack to tell them apart. It also separates the per-field edit state kept by the text
    // and integer rows.
    ImGui::PushID(o.id);
    ImGui::BeginDisabled(o.disabled != 0);
    char next[128];
    const bool changed = draw_option_row(o, next, sizeof next, [&](int i, RecompLauncherCModChoice* c) {
        return p->feature_choice_get && p->feature_choice_get(p->ctx, f.package_id, f.id, o.id, i, c);
    });
    ImGui::EndDisabled();
    // The provider is asked to store the value, and its error text goes to the status line if it
    // refuses. No local copy is updated: the next frame reads the option again and shows whatever
    // the provider now holds.
    if (changed && !o.disabled && p->feature_set_option &&
        !p->feature_set_option(p->ctx, f.package_id, f.id, o.id, next))
        lm_copy(m->mod_status, mod_error_text(p));
    ImGui::PopID();
}

// Shows the feature's own status first, then the provider's list of findings. The status needs no
// callbacks, so it appears even for a provider that offers no diagnostics.
void draw_mod_feature_diagnostics(LauncherModel* m, const LauncherTheme& th, const RecompLauncherCModFeature& f) {
    const RecompLauncherCModProvider* p = m->mods;
    if (f.status[0]) {
        ImGui::Spacing();
        text_wrapped_col(f.has_error ? th.warn : th.text_muted, f.status);
    }
    if (!p->diagnostic_count || !p->diagnostic_get) return;
    const int n = p->diagnostic_count(p->ctx, f.package_id, f.id);
    if (n <= 0) return;
    ImGui::Spacing();
    text_col(th.accent, T("Validation"));
    ImGui::Separator();
    for (int i = 0; i < n; ++i) {
        RecompLauncherCModDiagnostic d{};
        // An entry that cannot be read is skipped before PushID, which keeps the push and pop
        // calls balanced.
        if (!p->diagnostic_get(p->ctx, f.package_id, f.id, i, &d)) continue;
        ImGui::PushID(i);
        text_wrapped_col(d.severity == RECOMP_MOD_DIAGNOSTIC_ERROR ? th.warn : th.text_muted, d.message);
        if (d.resource[0]) ImGui::TextColored(col(th.text_muted), T("Resource: %s"), d.resource);
        // The slash appears only when a package is named: package "base" with feature "hud" reads
        // "base / hud", and without a package just "hud".
        if (d.related_feature_id[0])
            ImGui::TextColored(col(th.text_muted), T("Also involved: %s%s%s"), d.related_package_id,
                               d.related_package_id[0] ? " / " : "", d.related_feature_id);
        ImGui::PopID();
    }
}

namespace {

void draw_rom_patch(LauncherModel* m, const LauncherTheme& th) {
    ImGui::BeginChild("##rom_patch", ImVec2(0, 170), ImGuiChildFlags_Borders);
    eyebrow("ROM PATCH");
    // on is a copy for the checkbox to write to. The setting itself is changed by the toggle call,
    // so the next frame shows the model's state.
    bool on = m->s.rom_patch_enabled != 0;
    const float x0 = ImGui::GetCursorPosX(), avail = ImGui::GetContentRegionAvail().x;
    if (ImGui::Checkbox(T("Enable ROM patch"), &on)) launcher_model_toggle_rom_patch(m);
    // Right-aligns the two buttons by subtracting their widths of 95 and 70 and a gap of 8. With
    // x0 at 10 and 600 available, Browse starts at 437. The numbers must follow any change to the
    // button sizes below.
    ImGui::SameLine(x0 + avail - 95 - 70 - 8);
    if (ImGui::Button(T("Browse..."), ImVec2(95, 28))) {
        static const char* const pats[] = {"*.ips", "*.ips32", "*.bps"};
        pick_file_then(m, T("Select ROM patch"), pats, 3, T("ROM patches"), launcher_model_set_rom_patch);
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->s.rom_patch_path[0]);
    if (ImGui::Button(T("Clear"), ImVec2(70, 28))) launcher_model_clear_rom_patch(m);
    ImGui::EndDisabled();
    char cut[320];
    const char* shown = m->s.rom_patch_path[0] ? m->s.rom_patch_path : T("No patch selected");
    // The path is cut to the width left in the box; the tooltip on the next line gives it in full.
    text_col(th.text_muted, elide_left(shown, ImGui::GetContentRegionAvail().x, cut, sizeof cut));
    if (m->s.rom_patch_path[0] && ImGui::IsItemHovered()) item_tooltip("%s", m->s.rom_patch_path);
    if (m->rom_patch_note && m->rom_patch_note[0]) ImGui::TextWrapped("%s", m->rom_patch_note);
    if (m->rom_patch_status[0]) text_col(th.accent, m->rom_patch_status);
    ImGui::EndChild();
}

void draw_catalog_diagnostics(LauncherModel* m, const LauncherTheme& th) {
    const RecompLauncherCModProvider* p = m->mods;
    if (!p->catalog_diagnostic_count || !p->catalog_diagnostic_get) return;
    const int n = p->catalog_diagnostic_count(p->ctx);
    if (n < 1) return;
    char title[128];
    mod_catalog_title(n, title, sizeof title);
    if (ImGui::CollapsingHeader(title, ImGuiTreeNodeFlags_DefaultOpen)) {
        text_wrapped_col(th.text_muted,
                         T("These are not installed. Fix the manifest and restart, or run: rovavi validate <path>"));
        for (int i = 0; i < n; ++i) {
            RecompLauncherCModDiagnostic d{};
            if (!p->catalog_diagnostic_get(p->ctx, i, &d)) continue;
            text_wrapped_col(th.warn, d.message);
            if (d.resource[0]) ImGui::TextWrapped("%s", d.resource);
        }
    }
    ImGui::Separator();
    ImGui::Spacing();
}

void draw_resources(LauncherModel* m, const LauncherTheme& th, const RecompLauncherCModFeature& f) {
    const RecompLauncherCModProvider* p = m->mods;
    // All three callbacks are needed, since a list of files the user could not set would be of no
    // use here.
    if (!p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path) return;
    const int n = p->feature_resource_count(p->ctx, f.package_id, f.id);
    if (n < 1) return;
    ImGui::Spacing();
    ImGui::Separator();
    text_col(th.accent, T("Required owner files"));
    for (int i = 0; i < n; ++i) {
        RecompLauncherCModResource r{};
        if (!p->feature_resource_get(p->ctx, f.package_id, f.id, i, &r)) continue;
        // Several resources can show a button with the same label, such as "Select file", so the
        // resource id is needed to keep their clicks apart.
        ImGui::PushID(r.id);
        ImGui::TextUnformatted(r.label);
        if (r.description[0]) ImGui::TextWrapped("%s", r.description);
        text_col(r.verified ? th.accent2 : th.warn, r.status[0] ? r.status : T("Not selected"));
        if (r.path[0]) {
            const char* base = r.path;
            // Keeps the part after the last separator of either kind, so "C:\data/rom.bin" is
            // shown as "rom.bin". The tooltip has the whole path.
            for (const char* s = r.path; *s; ++s)
                if (*s == '/' || *s == '\\') base = s + 1;
            text_col(th.text_muted, base);
            if (ImGui::IsItemHovered()) item_tooltip("%s", r.path);
        }
        const bool folder = mod_resource_is_folder(r);
        const char* label = folder ? (r.path[0] ? T("Change folder") : T("Select folder"))
                                   : (r.path[0] ? T("Change file") : T("Select file"));
        if (ImGui::Button(label)) {
            // The ids and label are copied into strings that the callback owns. f and r are locals
            // refilled on every frame, so a callback holding references to them could outlive
            // them.
            const std::string pkg = f.package_id, feat = f.id, res = r.id, rl = r.label;
            const PickDone done = [p, pkg, feat, res, rl](LauncherModel* mm, const char* path) {
                if (p->feature_resource_set_path(p->ctx, pkg.c_str(), feat.c_str(), res.c_str(), path))
                    std::snprintf(mm->mod_status, sizeof mm->mod_status, T("%s verified. Changes apply on PLAY."), rl.c_str());
                else mod_note_error(mm);
            };
            if (folder) {
                pick_folder_then(m, r.label, done);
            } else {
                // ptrs points into the strings of pats, so pats must stay alive and unchanged
                // until the picker call returns. With no patterns the picker gets nullptr and a
                // count of 0.
                const std::vector<std::string> pats = mod_split_patterns(r.file_patterns);
                std::vector<const char*> ptrs;
                for (const auto& s : pats) ptrs.push_back(s.c_str());
                pick_file_then(m, r.label, ptrs.empty() ? nullptr : ptrs.data(), (int)ptrs.size(),
                               r.file_description[0] ? r.file_description : nullptr, done);
            }
        }
        ImGui::PopID();
    }
}

// Draws the right-hand pane for m->mod_selected, fetching the feature anew each frame. It is
// reached only after mod_has_feature_view accepted the provider, and it calls feature_get without
// a check of its own.
void draw_feature_detail(LauncherModel* m, const LauncherTheme& th) {
    const RecompLauncherCModProvider* p = m->mods;
    ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), ImGuiChildFlags_Borders);
    RecompLauncherCModFeature f{};
    if (!p->feature_get(p->ctx, m->mod_selected, &f)) {
        text_col(th.text_muted, T("Install or select a feature to configure it."));
        // EndChild must be called for every BeginChild, so the early return needs its own call.
        ImGui::EndChild();
        return;
    }
    text_col(th.accent2, f.name);
    if (const LngColor* cc = channel_color(th, f.channel)) {
        ImGui::SameLine();
        text_col(*cc, mod_channel_tag(f.channel));
    }
    if (f.group[0]) {
        ImGui::SameLine();
        text_col(th.text_muted, f.group);
    }
    // The package id stands in for a missing name, and the space before the version is printed
    // only when there is one: "From Core 1.2" or "From Core".
    ImGui::TextColored(col(th.text_muted), "%s %s%s%s", T("From"), f.package_name[0] ? f.package_name : f.package_id,
                       f.package_version[0] ? " " : "", f.package_version);
    if (f.author[0]) draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, th);
    if (f.source_url[0]) {
        text_col(th.text_muted, T("Source: "));
        ImGui::SameLine(0.0f, 0.0f);
        link(th, f.source_name[0] ? f.source_name : T("Project page"), f.source_url);
    }
    if (const LngColor* cc = channel_color(th, f.channel)) text_wrapped_col(*cc, mod_channel_blurb(f.channel));
    ImGui::Spacing();
    ImGui::TextWrapped("%s", f.description);
    ImGui::Spacing();
    if (f.camera_controls) {
        ImGui::Separator();
        text_col(th.accent, T("3D camera controls"));
        if (f.enabled) {
            ImGui::TextWrapped("%s", T("This mod adds live camera input. Review the current right-stick and keyboard "
                                       "bindings before playing."));
            if (ImGui::Button(T("Review Camera Bindings"))) launcher_model_open_config(m, 0);
        } else {
            ImGui::TextWrapped("%s", T("Enable this feature to expose its camera bindings on the Controller page."));
        }
    }
    draw_resources(m, th, f);
    draw_mod_feature_diagnostics(m, th, f);
    if (f.option_count >= 1) {
        ImGui::Separator();
        std::string group;
        for (int i = 0; i < f.option_count; ++i) {
            RecompLauncherCModOption o{};
            if (!p->feature_option_get(p->ctx, f.package_id, f.id, i, &o)) continue;
            // A heading is drawn whenever the group differs from the previous option's, so a
            // group's options must arrive next to each other; A, B, A gives three headings. group
            // starts empty, so ungrouped options at the front get no heading.
            if (group != o.group) {
                group = o.group;
                ImGui::Spacing();
                text_col(th.accent, o.group[0] ? o.group : T("Configuration"));
                ImGui::Separator();
            }
            draw_mod_feature_option(m, f, o);
        }
    }
    ImGui::EndChild();
}

// Draws the toolbar, the grouped list and then the detail pane. The list is rebuilt from the
// provider and the search text each frame, so a toggle made here shows in the next one.
void draw_mod_features(LauncherModel* m, const LauncherTheme& th) {
    const RecompLauncherCModProvider* p = m->mods;
    install_button(m);
    ImGui::SameLine();
    if (ImGui::Button(T("Enable all"))) set_all_mod_features(m, true);
    if (ImGui::IsItemHovered()) item_tooltip("%s", T("Enable every installed mod feature"));
    ImGui::SameLine();
    if (ImGui::Button(T("Disable all"))) set_all_mod_features(m, false);
    if (ImGui::IsItemHovered()) item_tooltip("%s", T("Disable every installed mod feature"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300.0f);
    ImGui::InputTextWithHint("##mod_search", T("Search features, groups, packages..."), m->mod_search,
                             sizeof m->mod_search);
    if (m->mod_status[0]) text_wrapped_col(th.warn, m->mod_status);

    std::vector<ModFeatureListItem> list;
    mod_build_feature_list(m, list);
    // The total count is used only to choose the message for an empty list: nothing installed, or
    // nothing that matches the search.
    const int count = p->feature_count(p->ctx);
    ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), ImGuiChildFlags_Borders);
    if (list.empty()) text_col(th.text_muted, count < 1 ? T("No mod features installed.") : T("No matching features."));
    size_t i = 0;
    while (i < list.size()) {
        // Each pass handles one run of neighbours with the same group, with j stopping one past
        // its end. For Video, Video, Audio the first pass covers 0 and 1 and the second covers 2.
        const char* group = list[i].feature.group;
        size_t j = i;
        while (j < list.size() && std::strcmp(list[j].feature.group, group) == 0) ++j;
        // During a search the headers are forced open, so a match cannot stay hidden in a group
        // the user had collapsed.
        if (m->mod_search[0]) ImGui::SetNextItemOpen(true);
        // ImGui hides the part from "##" on but counts it in the ID, so the ungrouped header does
        // not share its open state with a real group named "General".
        const std::string header = group[0] ? std::string(group) : std::string(T("General")) + "##general";
        const bool open = ImGui::CollapsingHeader(header.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
        for (size_t k = i; open && k < j; ++k) {
            const RecompLauncherCModFeature& f = list[k].feature;
            // Both ids are pushed because a feature is identified by the pair; two packages may
            // use the same feature id.
            ImGui::PushID(f.package_id);
            ImGui::PushID(f.id);
            bool on = f.enabled != 0;
            if (ImGui::Checkbox("##enabled", &on) && !p->feature_enable(p->ctx, f.package_id, f.id, on ? 1 : 0))
                lm_copy(m->mod_status, mod_error_text(p));
            if (ImGui::IsItemHovered()) item_tooltip("%s %s", on ? T("Disable") : T("Enable"), f.name);
            if (f.has_error) {
                ImGui::SameLine();
                text_col(th.warn, "!");
                if (ImGui::IsItemHovered()) item_tooltip("%s", f.status);
            }
            if (const LngColor* cc = channel_color(th, f.channel)) {
                ImGui::SameLine();
                text_col(*cc, mod_channel_tag_short(f.channel));
                if (ImGui::IsItemHovered())
                    item_tooltip("%s\n%s", mod_channel_tag(f.channel), mod_channel_blurb(f.channel));
            }
            ImGui::SameLine();
            char row[320];
            std::snprintf(row, sizeof row, "%s\n%s%s%s", f.name, f.package_name[0] ? f.package_name : f.package_id,
                          f.package_version[0] ? "  " : "", f.package_version);
            // The selection stores the item's index field, which is what feature_get takes, and
            // not its position in the filtered list. It therefore still points at the same feature
            // while the search text changes.
            if (ImGui::Selectable(row, m->mod_selected == list[k].index, 0, ImVec2(0, 44)))
                m->mod_selected = list[k].index;
            ImGui::PopID();
            ImGui::PopID();
        }
        i = j;
    }
    ImGui::EndChild();
    ImGui::SameLine();
    draw_feature_detail(m, th);
}

void draw_package_options(LauncherModel* m, const LauncherTheme& th, const RecompLauncherCModPackage& pkg) {
    const RecompLauncherCModProvider* p = m->mods;
    std::string group;
    for (int i = 0; p->option_get && i < pkg.option_count; ++i) {
        RecompLauncherCModOption o{};
        if (!p->option_get(p->ctx, pkg.id, i, &o)) continue;
        if (m->mod_search[0]) {
            // Lets the package matcher judge an option: a copy of the package gets the option's
            // label as its name and the option's description and group as its description. The
            // remaining fields keep the package's own values.
            RecompLauncherCModPackage probe = pkg;
            lm_copy(probe.name, o.label);
            std::snprintf(probe.description, sizeof probe.description, "%s %s", o.description, o.group);
            if (!mod_text_matches(m->mod_search, probe)) continue;
        }
        if (group != o.group) {
            group = o.group;
            ImGui::Spacing();
            text_col(th.accent, o.group[0] ? o.group : T("General"));
            ImGui::Separator();
        }
        ImGui::PushID(o.id);
        char next[128];
        const bool changed = draw_option_row(o, next, sizeof next, [&](int c, RecompLauncherCModChoice* out) {
            return p->choice_get && p->choice_get(p->ctx, pkg.id, o.id, c, out);
        });
        // A provider without set_option is treated like one that refused the value, so the user
        // gets a message instead of an edit that silently vanishes.
        if (changed && (!p->set_option || !p->set_option(p->ctx, pkg.id, o.id, next)))
            lm_copy(m->mod_status, mod_error_text(p));
        ImGui::PopID();
    }
}

// Draws the package list and the selected package's details. With features_mode set, the enabled
// state, its checkbox and the options are left out, because the feature view handles those per
// feature.
void draw_mod_packages(LauncherModel* m, const LauncherTheme& th, bool features_mode) {
    const RecompLauncherCModProvider* p = m->mods;
    install_button(m);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300.0f);
    ImGui::InputTextWithHint("##mod_search", T("Search mods and options..."), m->mod_search, sizeof m->mod_search);
    if (m->mod_status[0]) {
        ImGui::SameLine();
        text_col(th.warn, m->mod_status);
    }
    // This check stands before BeginChild, so returning here leaves no child window open.
    if (!p->package_count || !p->package_get) return;
    const int n = p->package_count(p->ctx);
    ImGui::BeginChild("##mod_list", ImVec2(300, 0), ImGuiChildFlags_Borders);
    int rows = 0;
    for (int i = 0; i < n; ++i) {
        RecompLauncherCModPackage pkg{};
        if (!p->package_get(p->ctx, i, &pkg) || !mod_text_matches(m->mod_search, pkg)) continue;
        ImGui::PushID(i);
        char row[196];
        if (features_mode) std::snprintf(row, sizeof row, "%s\n%s", pkg.name, pkg.version);
        else
            std::snprintf(row, sizeof row, "%s\n%s  %s", pkg.name, pkg.version,
                          pkg.enabled ? T("[enabled]") : T("[disabled]"));
        // i is the provider's index and not the row number, so filtering does not shift the
        // selection. The detail pane keeps showing the selected package even when the search hides
        // its row.
        if (ImGui::Selectable(row, i == m->mod_package_selected, 0, ImVec2(0, 52))) m->mod_package_selected = i;
        if (pkg.has_error) text_col(th.warn, pkg.status);
        ImGui::PopID();
        ++rows;
    }
    if (rows == 0) text_col(th.text_muted, T("No matching packages."));
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##mod_detail", ImVec2(0, 0), ImGuiChildFlags_Borders);
    RecompLauncherCModPackage pkg{};
    if (!p->package_get(p->ctx, m->mod_package_selected, &pkg)) {
        text_col(th.text_muted, T("Install or select a package to configure it."));
        ImGui::EndChild();
        return;
    }
    text_col(th.accent2, pkg.name);
    ImGui::SameLine();
    text_col(th.text_muted, pkg.version);
    draw_linkified_mod_author(pkg.author, pkg.author_links, pkg.author_link_count, th);
    ImGui::TextWrapped("%s", pkg.description);
    if (pkg.source_url[0]) {
        text_col(th.text_muted, T("Source: "));
        ImGui::SameLine(0.0f, 0.0f);
        link(th, pkg.source_name[0] ? pkg.source_name : T("Project page"), pkg.source_url);
    }
    if (pkg.license[0]) ImGui::TextColored(col(th.text_muted), T("License: %s"), pkg.license);
    ImGui::Spacing();
    if (!features_mode) {
        bool on = pkg.enabled != 0;
        if (ImGui::Checkbox(T("Enabled"), &on) && (!p->set_enabled || !p->set_enabled(p->ctx, pkg.id, on ? 1 : 0)))
            mod_note_error(m);
    }
    // The version picker needs all three callbacks and at least two versions, since with one there
    // is nothing to switch to.
    if (p->version_count && p->version_get && p->select_version && p->version_count(p->ctx, pkg.id) >= 2) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(170.0f);
        const int vn = p->version_count(p->ctx, pkg.id);
        if (ImGui::BeginCombo("##mod_version", pkg.version)) {
            for (int v = 0; v < vn; ++v) {
                RecompLauncherCModVersion ver{};
                if (!p->version_get(p->ctx, pkg.id, v, &ver)) continue;
                ImGui::PushID(v);
                if (ImGui::Selectable(ver.version, ver.selected != 0) &&
                    !p->select_version(p->ctx, pkg.id, ver.version))
                    mod_note_error(m);
                if (ver.selected) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        if (ImGui::IsItemHovered()) item_tooltip("%s", T("Select an installed version (rollback)"));
    }
    if (pkg.removable) {
        // The popup name is also its ID, so it must be identical in OpenPopup and BeginPopupModal,
        // and both must run at the same ID stack level. That is why it is not passed through T().
        if (ImGui::Button(T("Remove"))) ImGui::OpenPopup("Remove mod package?");
        if (ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::Text(T("Remove %s %s from this installation?"), pkg.name, pkg.version);
            if (ImGui::Button(T("Cancel"), ImVec2(110, 0))) ImGui::CloseCurrentPopup();
            ImGui::SameLine();
            if (ImGui::Button(T("Remove"), ImVec2(110, 0))) {
                // The selection is adjusted only after a successful removal; on failure it stays
                // on the package and the error is noted. The dialog closes either way.
                if (p->remove_package && p->remove_package(p->ctx, pkg.id, pkg.version))
                    m->mod_package_selected = mod_selection_after_remove(m->mod_package_selected);
                else mod_note_error(m);
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }
    ImGui::Separator();
    if (!features_mode) draw_package_options(m, th, pkg);
    ImGui::EndChild();
}

}  // namespace

// Entry point of the page, called once per frame. It draws nothing when the host offers neither
// mods nor ROM patching, and only the patch block when there is no mod provider.
void draw_mods(LauncherModel* m, const LauncherTheme* thp) {
    if (!m || !thp || (!m->mods && !m->rom_patch_supported)) return;
    const LauncherTheme& th = *thp;
    if (m->rom_patch_supported) {
        draw_rom_patch(m, th);
        if (!m->mods) return;
        ImGui::Dummy(ImVec2(0, 8));
    }
    draw_catalog_diagnostics(m, th);
    const bool features = mod_has_feature_view(m->mods);
    if (features) {
        if (ImGui::RadioButton(T("Features"), !m->mod_show_packages)) m->mod_show_packages = false;
        ImGui::SameLine();
        if (ImGui::RadioButton(T("Installed packages"), m->mod_show_packages)) m->mod_show_packages = true;
    } else {
        // Without a feature view the flag is forced on, so the package view is the only one and no
        // switch is drawn.
        m->mod_show_packages = true;
    }
    // Tested after the radio buttons, so a click on them changes the view within the same frame.
    if (features && !m->mod_show_packages) draw_mod_features(m, th);
    else draw_mod_packages(m, th, features);
}

}  // namespace lv
