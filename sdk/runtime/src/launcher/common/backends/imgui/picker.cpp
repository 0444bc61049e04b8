// File picking: the native dialog first, else the built-in browser (its own
// modal, or inside the setup wizard); either way the path goes to the model
// operation of the pick's kind.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "brevian/launcher/launcher_model_input.h"
#include "lm_text.h"
#include "views_internal.h"

namespace fs = std::filesystem;

namespace lv {

// This one state is shared by each built-in pick. request_file_picker fills it, the draw code
// edits it on every frame, and picker_use_selected closes it and sends the path on. A second
// request overwrites a pick still open.
BuiltinRomPicker g_rom_picker;
// The disc slot a PICK_DISC_SLOT pick is for, set before the request. apply_picked_path uses it
// once and puts it back to -1, which means no slot.
int g_disc_slot_target = -1;
bool (*g_native_available)(void) = launcher_native_file_picker_available;
// Returns 1 when a path was written to the buffer and 0 when the user cancelled. For other values
// the callers fall back to the built-in browser.
int (*g_native_pick)(const char*, const char* const*, int, const char*, char*, size_t) = launcher_try_pick_file;
int (*g_pick_folder)(const char*, char*, size_t) = launcher_try_pick_folder;

namespace {

// Shared by the native file and save dialogs. A callback receives a pointer into this buffer, so
// it must copy the path if it needs it after another pick.
char g_pick_buf[512];

// stat follows links, so a link to a regular file passes. A null or empty path and a failed stat
// all give false.
bool is_regular(const char* p) {
    struct stat st {};
    return p && p[0] && stat(p, &st) == 0 && S_ISREG(st.st_mode);
}
bool is_dir(const char* p) {
    struct stat st {};
    return p && p[0] && stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}
// Changes ASCII letters only, so the bytes of UTF-8 names stay intact and the result does not
// depend on the locale.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}
std::string base_name(const std::string& p) {
    const size_t k = p.find_last_of("/\\");
    return k == std::string::npos ? p : p.substr(k + 1);
}
// "/games/psx/" gives "/games", "/games" gives "/", and "/" gives itself. A bare name has no
// parent and gives an empty string, which callers must test for.
std::string parent_of(const std::string& p) {
    std::string s = p;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    const size_t k = s.find_last_of('/');
    if (k == std::string::npos) return std::string();
    return k == 0 ? "/" : s.substr(0, k);
}

}  // namespace

// The built-in browser and the native dialog of request_file_picker both end here, so what a kind
// does with its path is decided in one place.
void apply_picked_path(LauncherModel* m, BuiltinPickerKind kind, const char* path) {
    switch (kind) {
        case PICK_BIOS: launcher_model_request_bios_path(m, path); break;
        // Only stores the path and drops the old setup error; no work is started from here.
        case PICK_TOOLCHAIN_ZIP:
            lm_copy(m->setup_tc_zip, path);
            m->setup_error[0] = 0;
            break;
        case PICK_DISC_SLOT:
            if (g_disc_slot_target >= 0) launcher_model_set_disc_path(m, g_disc_slot_target, path);
            g_disc_slot_target = -1;
            break;
        case PICK_OTHER:
            if (g_rom_picker.done) {
                // The callback is moved out and the field cleared before the call, because the
                // callback may open another pick. Clearing afterwards would erase the new pick's
                // callback.
                const PickDone done = std::move(g_rom_picker.done);
                g_rom_picker.done = nullptr;
                done(m, path);
            }
            break;
        default: launcher_model_set_rom(m, path); break;
    }
}

// Tests the file name, without case, against the patterns of the current pick. With no patterns
// everything matches. "*.bin" accepts "GAME.BIN"; a star anywhere but in front is compared as a
// plain character.
bool builtin_picker_matches(const char* path) {
    const auto& pats = g_rom_picker.patterns;
    if (pats.empty()) return true;
    const std::string name = lower(base_name(path ? path : ""));
    for (const std::string& raw : pats) {
        const std::string p = lower(raw);
        // "*.*" needs its own test: as a suffix it would demand a name ending in the two
        // characters ".*".
        if (p.empty() || p == "*" || p == "*.*") return true;
        if (p[0] == '*') {
            const std::string tail = p.substr(1);
            // The length test must come first, since the sizes are unsigned: a 1-character name
            // minus the 4 of ".bin" would wrap round to a huge offset.
            if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) return true;
        }
        if (name == p) return true;
    }
    return false;
}

void request_file_picker(LauncherModel* m, BuiltinPickerKind kind, const char* title, const char* const* patterns,
                         int pattern_count, const char* description, bool from_setup) {
    if (g_native_available()) {
        const int r = g_native_pick(title, patterns, pattern_count, description, g_pick_buf, sizeof g_pick_buf);
        // Cancelling the native dialog ends the request; the built-in browser must not open after
        // it.
        if (r == 0) return;
        if (r == 1) {
            g_rom_picker.kind = kind;
            if (m) apply_picked_path(m, kind, g_pick_buf);
            return;
        }
    }
    BuiltinRomPicker& P = g_rom_picker;
    // Every field is reset, so nothing of an earlier pick leaks into this one. That includes mode
    // and done, so callers that need their own values must set them after this function returns.
    P.active = P.from_setup = P.focus_path = false;
    P.kind = PICK_ROM;
    P.mode = PICK_MODE_OPEN;
    P.done = nullptr;
    lm_copy(P.title, "Select game file");
    P.directory[0] = P.selected[0] = P.error[0] = 0;
    P.patterns.clear();
    P.description.clear();
    P.active = true;
    P.from_setup = from_setup;
    P.kind = kind;
    const char* t = title && title[0] ? title
                    : kind == PICK_BIOS ? "Select BIOS file"
                    : kind == PICK_TOOLCHAIN_ZIP ? "Select toolchain zip"
                                                 : "Select game file";
    lm_copy(P.title, t);
    // The patterns are copied, because the browser stays open over later frames and the caller's
    // array need not live that long. Null entries are skipped.
    for (int i = 0; patterns && i < pattern_count; i++)
        if (patterns[i]) P.patterns.emplace_back(patterns[i]);
    if (description) P.description = description;

    std::string start;
    // A path already set and still present is the best start: the browser opens in its folder with
    // the file selected.
    if (m && kind == PICK_BIOS && m->s.bios_path[0] && is_regular(m->s.bios_path)) start = m->s.bios_path;
    if (m && kind == PICK_TOOLCHAIN_ZIP && m->setup_tc_zip[0] && is_regular(m->setup_tc_zip)) start = m->setup_tc_zip;
    if (kind == PICK_ROM && start.empty()) {
        if (m && m->rom_full[0] && is_regular(m->rom_full)) {
            start = m->rom_full;
        } else if (const char* hint = std::getenv("RECOMP_DISC_HINT"); hint && is_regular(hint)) {
            start = hint;
        }
    }
    // Without a usable file the start is the folder holding the app image, then HOME, then the
    // current folder.
    if (start.empty()) {
        if (const char* app = std::getenv("RECOMP_APPIMAGE_PATH"); app && app[0] && is_dir(parent_of(app).c_str()))
            start = parent_of(app);
        else if (const char* home = std::getenv("HOME"))
            start = home;
        else {
            // The error_code form reports a failure as an empty path instead of throwing.
            std::error_code ec;
            start = fs::current_path(ec).string();
        }
    }
    std::string dir = start;
    // A start of "/games/a.bin" selects that file and shows "/games"; a start that is a folder
    // leaves the selection empty.
    if (is_regular(start.c_str())) {
        lm_copy(P.selected, start.c_str());
        dir = parent_of(start);
    }
    // Catches a bare file name, whose parent is empty, and a HOME that is not a folder.
    if (dir.empty() || !is_dir(dir.c_str())) {
        std::error_code ec;
        dir = fs::current_path(ec).string();
    }
    lm_copy(P.directory, dir.c_str());
    P.focus_path = true;
}

namespace {

// The desktop dialog (native) when there is one; else the built-in browser
// in the given mode, whose modal hands the path on.
void pick_then(LauncherModel* m, int (*native)(const char*, const char* const*, int, const char*, char*, size_t),
               const char* title, const char* const* patterns, int pattern_count, const char* description,
               PickDone done, bool from_setup, BuiltinPickerMode mode) {
    if (g_native_available()) {
        const int r = native(title, patterns, pattern_count, description, g_pick_buf, sizeof g_pick_buf);
        if (r == 0) return;
        if (r == 1) {
            // The native path goes straight to the callback and does not pass through
            // g_rom_picker.
            if (done) done(m, g_pick_buf);
            return;
        }
    }
    const auto saved_native = g_native_available;
    // request_file_picker would try its own native open dialog first. Reporting none for the
    // length of this call forces the built-in browser, which matters for a save pick whose own
    // dialog just failed.
    g_native_available = [] { return false; };
    request_file_picker(m, PICK_OTHER, title, patterns, pattern_count, description, from_setup);
    g_native_available = saved_native;
    // Set after the request, which resets both fields to open mode and no callback.
    g_rom_picker.mode = mode;
    g_rom_picker.done = std::move(done);
}

}  // namespace

// The callback runs only when a path was chosen. It may run before this returns (native dialog) or
// in a later frame (built-in browser), so it must not capture references to locals.
void pick_file_then(LauncherModel* m, const char* title, const char* const* patterns, int pattern_count,
                    const char* description, PickDone done, bool from_setup) {
    pick_then(m, g_native_pick, title, patterns, pattern_count, description, std::move(done), from_setup,
              PICK_MODE_OPEN);
}

void pick_folder_then(LauncherModel* m, const char* title, PickDone done) {
    char out[512];
    const int r = g_pick_folder(title, out, sizeof out);
    if (r == 1) {
        if (done) done(m, out);
        return;
    }
    if (r == 0) return;  // cancelled: the path stays
    pick_file_then(m, title, nullptr, 0, nullptr, std::move(done));
    BuiltinRomPicker& P = g_rom_picker;
    if (P.active && P.kind == PICK_OTHER) {
        // The request opened the browser for files. Folder mode hides them, and the cleared
        // selection makes the folder shown the one that is taken.
        P.mode = PICK_MODE_FOLDER;
        P.selected[0] = 0;
    }
}

// Differs from an open pick in that the file need not exist yet; the built-in browser then asks
// only for an existing parent folder.
void pick_save_file_then(LauncherModel* m, const char* title, const char* const* patterns, int pattern_count,
                         const char* description, PickDone done) {
    pick_then(m, launcher_try_pick_save_file, title, patterns, pattern_count, description, std::move(done), false,
              PICK_MODE_SAVE);
}

// Fills out with one folder's entries, filtered by the mode and patterns of the current pick.
// False means the folder could not be opened or reading stopped early; out then keeps what was
// read.
bool picker_list(const char* dir, std::vector<PickerEntry>* out) {
    out->clear();
    std::error_code ec;
    fs::directory_iterator it(dir ? dir : "", fs::directory_options::skip_permission_denied, ec);
    if (ec) return false;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // Kept apart from ec, so that one unreadable entry is skipped without making the whole
        // listing count as failed.
        std::error_code sec;
        const fs::file_status st = fs::status(it->path(), sec);  // follows links; loops and dangling ones fail
        if (sec || !fs::exists(st)) continue;
        PickerEntry e;
        e.path = it->path().string();
        e.name = it->path().filename().string();
        e.directory = fs::is_directory(st);
        // Folders always stay in the list, since they are the way to move about; the patterns
        // apply to files alone.
        if (!e.directory && g_rom_picker.mode == PICK_MODE_FOLDER) continue;
        if (!e.directory && !builtin_picker_matches(e.path.c_str())) continue;
        out->push_back(std::move(e));
    }
    // Folders come first, then names without regard to case, so a folder "Zeta" stands above a
    // file "alpha.bin".
    std::sort(out->begin(), out->end(), [](const PickerEntry& a, const PickerEntry& b) {
        if (a.directory != b.directory) return a.directory;
        return lower(a.name) < lower(b.name);
    });
    return !ec;
}

// Checks the choice by the rules of the mode. On failure it sets P.error, leaves the browser open
// and returns false; on success it closes the browser and hands the path on.
bool picker_use_selected(LauncherModel* m) {
    BuiltinRomPicker& P = g_rom_picker;
    // A typed name without a folder is taken in the folder shown.
    if (P.selected[0] && P.selected[0] != '/' && P.directory[0]) {
        const std::string joined = (fs::path(P.directory) / P.selected).string();
        lm_copy(P.selected, joined.c_str());
    }
    std::string chosen;
    if (P.mode == PICK_MODE_FOLDER) {
        // With nothing typed, the folder being shown is the choice.
        chosen = P.selected[0] ? P.selected : P.directory;
        if (!is_dir(chosen.c_str())) {
            std::snprintf(P.error, sizeof P.error, "%s is not a folder. Pick an existing folder.", chosen.c_str());
            return false;
        }
    } else if (P.mode == PICK_MODE_SAVE) {
        chosen = P.selected;
        const std::string dir = parent_of(chosen);
        // The target must not be a folder itself and its parent must exist. A file already there
        // is accepted without a question.
        if (chosen.empty() || is_dir(chosen.c_str()) || !is_dir(dir.c_str())) {
            std::snprintf(P.error, sizeof P.error, "%s: type a file name in an existing folder.",
                          chosen.empty() ? P.directory : chosen.c_str());
            return false;
        }
    } else if (!P.selected[0]) {
        lm_copy(P.error, "No file selected. Click a file in the list or type its path.");
        return false;
    } else if (!is_regular(P.selected)) {
        std::snprintf(P.error, sizeof P.error, "%s: no such file. Pick an existing file or fix the path.", P.selected);
        return false;
    } else if (!builtin_picker_matches(P.selected)) {
        // The list shows matching files only, but a typed path bypasses it, so the patterns are
        // tested again here.
        std::snprintf(P.error, sizeof P.error, "%s: not a %s. Pick a file of the kind shown above.", P.selected,
                      P.kind == PICK_BIOS           ? "BIOS image (.bin / .rom)"
                      : P.kind == PICK_TOOLCHAIN_ZIP ? "toolchain .zip archive"
                      : !P.description.empty()       ? P.description.c_str()
                                                     : "file this game can use");
        return false;
    }
    if (chosen.empty()) chosen = P.selected;
    // Closed before the path is handed on, because a callback may start a new pick that sets
    // active again. For the same reason chosen is a copy: a new request clears P.selected.
    P.active = false;
    apply_picked_path(m, P.kind, chosen.c_str());
    return true;
}

// Draws and handles one frame of the browser. With standalone_popup it also closes the popup
// around it; inside the wizard there is none to close.
void draw_builtin_rom_picker_contents(LauncherModel* m, const LauncherTheme& th, bool standalone_popup) {
    BuiltinRomPicker& P = g_rom_picker;
    text_col(th.accent, P.title);
    text_col(th.text_muted, T("Built-in browser (no desktop file-picker service required)"));
    if (!P.description.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
        ImGui::Text(T("Showing: %s"), P.description.c_str());
        ImGui::PopStyleColor();
    }
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(T("Folder"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500);
    if (ImGui::InputText("##builtin_picker_directory", P.directory, sizeof P.directory,
                         ImGuiInputTextFlags_EnterReturnsTrue)) {
        if (is_dir(P.directory))
            P.error[0] = 0;
        else
            lm_copy(P.error, "That folder does not exist or cannot be opened.");
    }
    if (ImGui::Button(T("Up"), ImVec2(82, 30))) {
        const std::string up = parent_of(P.directory);
        // At "/" the parent is the folder itself, and a bare name has none; both leave the view as
        // it is.
        if (!up.empty() && up != P.directory) {
            lm_copy(P.directory, up.c_str());
            P.selected[0] = P.error[0] = 0;
        }
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Home"), ImVec2(82, 30))) {
        if (const char* home = std::getenv("HOME")) {
            lm_copy(P.directory, home);
            P.selected[0] = P.error[0] = 0;
        }
    }
    std::vector<PickerEntry> entries;
    // The folder is read again on every frame, so a change of P.directory shows at once. An error
    // already set is kept, as it may be more specific.
    if (!picker_list(P.directory, &entries) && !P.error[0]) lm_copy(P.error, "Unable to open this folder.");
    ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), ImGuiChildFlags_Borders);
    for (const PickerEntry& e : entries) {
        // The text after "##" is not shown but is part of the ImGui ID, so the full path keeps the
        // entries apart.
        std::string label = (e.directory ? std::string("[Folder] ") + e.name : e.name) + "##" + e.path;
        const bool sel = !e.directory && e.path == P.selected;
        if (ImGui::Selectable(label.c_str(), sel)) {
            // Clicking a folder enters it and drops the selection; clicking a file only marks it,
            // and the button below takes it.
            if (e.directory) {
                lm_copy(P.directory, e.path.c_str());
                P.selected[0] = 0;
            } else {
                lm_copy(P.selected, e.path.c_str());
            }
            P.error[0] = 0;
        }
    }
    ImGui::EndChild();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(T(P.mode == PICK_MODE_FOLDER ? "Chosen" : "File"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1);
    // Focus goes to the next widget drawn, so this must stand before the text field. It is done
    // once, or the field would grab the keyboard on every frame.
    if (P.focus_path) {
        ImGui::SetKeyboardFocusHere();
        P.focus_path = false;
    }
    ImGui::InputText("##builtin_picker_selected", P.selected, sizeof P.selected);
    if (P.error[0]) text_col(th.warn, T(P.error));
    ImGui::Dummy(ImVec2(0, 6));
    if (ImGui::Button(T(P.mode == PICK_MODE_FOLDER ? "Use this folder" : P.mode == PICK_MODE_SAVE ? "Use this name"
                                                                                                  : "Use selected file"),
                      ImVec2(180, 34))) {
        if (picker_use_selected(m) && standalone_popup) ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Cancel"), ImVec2(110, 34))) {
        P.active = false;
        // Dropping the callback releases what it captured and makes sure a cancelled pick does not
        // call it.
        P.done = nullptr;
        if (standalone_popup) ImGui::CloseCurrentPopup();
    }
}

// Meant to be called on every frame. It does nothing while no pick is open, or when the pick came
// from the setup wizard, which shows the same contents itself.
void draw_builtin_picker_modal(LauncherModel* m, const LauncherTheme& th) {
    BuiltinRomPicker& P = g_rom_picker;
    if (!P.active || P.from_setup) return;
    const char* id = P.kind == PICK_BIOS           ? "Select BIOS file##builtin"
                     : P.kind == PICK_TOOLCHAIN_ZIP ? "Select toolchain zip##builtin"
                     : P.kind == PICK_OTHER         ? "Select##builtin_other"
                                                    : "Select game file##builtin";
    // The popup is opened only if it is not open yet, by the same id that BeginPopupModal uses
    // below; the id must therefore stay the same while the kind does.
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(720, 0));
    if (ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_NoMove)) {
        draw_builtin_rom_picker_contents(m, th, true);
        ImGui::EndPopup();
    }
}

}  // namespace lv
