// The BIOS choice (in use, awaiting confirmation, or switched but not yet
// committed by a build), the setup wizard's predicates, Play's gate, and the
// three sidecar files that carry the chosen disc and BIOS into the host and
// into a rebuilt executable.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_model_ops.h"
#include "brevian/launcher/recomp_launcher.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/platform/psx_user_dirs.h"
#include "lm_files.h"
#include "lm_text.h"

namespace {

// A picked BIOS is made absolute and put to the host's verifier, then taken at once, turned down
// with a detail text, or treated as a switch that needs a build. Such a switch keeps the earlier
// path in bios_revert_path until lm_bios_commit_uncommitted or lm_bios_revert_uncommitted settles
// it. launcher_model_refresh_bios_status derives the setup_bios flags from the current path, and
// the wizard's and Play's gates read those flags, so it has to run after the path changes.
// lm_persist_setup_sidecars then writes the current choice to files and passes it to the host's
// callback.
const char* const kBiosVerifyFailed = "BIOS verification failed.";
const char* const kUsingOpenBios = "Using OpenBIOS.";
const char* const kNeedsRegen =
    "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS).";

// Null means the program's real folder. Only the pointer is kept, so the string set by the test
// hook must stay alive while it is in use.
const char* g_exe_dir_override = nullptr;

bool job_running(const LauncherModel* m) { return m->setup_preparing; }
bool disc_profile(const LauncherModel* m) { return m->profile && m->profile->verify.mode == 1; }
// A size text of "--" means no medium is selected, even when rom_present is set.
bool medium_selected(const LauncherModel* m) { return m->rom_present && std::strcmp(m->rom_size, "--") != 0; }
bool set_of_two(const LauncherModel* m) { return m->discs && m->num_discs >= 2; }
bool any_prepare_cb(const LauncherModel* m) { return m->prepare_with_progress_cb || m->prepare_disc_cb; }

// The absolute form of a picked BIOS (the path as given when it cannot be
// made absolute within a path's room); "" for null or empty.
void absolute_bios(const char* path, char (&out)[512]) {
    out[0] = '\0';
    if (!path || !path[0]) return;
    std::error_code ec;
    // The error code form reports failure through ec instead of throwing. Normalizing works on the
    // text alone, so "a/../b" becomes "b" without a look at the disk.
    const std::string abs = std::filesystem::absolute(path, ec).lexically_normal().string();
    // 511 characters and the terminator exactly fill the caller's 512 bytes.
    lm_copy(out, !ec && !abs.empty() && abs.size() <= 511 ? abs.c_str() : path);
}

bool has_line_break(const char* s) { return s && (std::strchr(s, '\n') || std::strchr(s, '\r')); }

void all_discs_ready(const LauncherModel* m, bool& all) {
    // With fewer than two discs the answer stays true, so this check does not hold up a single
    // medium.
    all = true;
    if (!set_of_two(m)) return;
    for (int i = 0; i < m->num_discs; i++)
        if (!launcher_model_disc_ready(m, i)) all = false;
}

// disc.cfg's text: the set's effective paths, one a line, for a set of two
// or more with one existing file; else the selected medium.
std::string disc_list(const LauncherModel* m, const char* rom) {
    if (!set_of_two(m) || launcher_model_discs_ready_count(m) < 1) return rom;
    char buf[4160];
    size_t len = 0;
    buf[0] = '\0';
    for (int i = 0; i < m->num_discs; i++) {
        const char* p = launcher_model_disc_path(m, i);
        const size_t pl = std::strlen(p);
        // One path that has a line break or does not fit gives up the whole list for the selected
        // medium, so a partial set is never returned. The 2 leaves room for the separator and the
        // terminator.
        if (has_line_break(p) || len + pl + 2 > sizeof buf - 1) return rom;
        std::memcpy(buf + len, p, pl);
        len += pl;
        // Separators go between paths only; the sidecar writer adds the final line end.
        if (i + 1 < m->num_discs) buf[len++] = '\n';
        buf[len] = '\0';
    }
    return std::string(buf, len);
}

// One persist call's writes: the first failure is the one reported.
struct SidecarWrite {
    LauncherModel* m;
    bool failed = false;

    void fail(const std::string& path, int err) {
        // Later failures keep the first message, but the remaining files are still attempted.
        if (failed) return;
        failed = true;
        std::snprintf(m->setup_error, sizeof m->setup_error, "Could not write %s: %s", path.c_str(),
                      std::strerror(err));
    }
    // A path with a line break would read back as another path: refused.
    void one(const char* dir, const char* name, const char* value, bool list) {
        const std::string shown = dir && dir[0] ? std::string(dir) + "/" + name : std::string(name);
        // A list is exempt because line breaks separate its entries; disc_list has already checked
        // each path.
        if (!list && has_line_break(value)) {
            fail(shown, EINVAL);
            return;
        }
        // Cleared so that an old errno is not reported as this write's cause. If the writer fails
        // without setting one, EIO stands in.
        errno = 0;
        if (!lm_write_sidecar_in_dir(dir, name, value)) fail(shown, errno ? errno : EIO);
    }
    // The three files are written independently, and an empty value removes its file, so choosing
    // OpenBIOS deletes bios.cfg.
    void folder(const char* dir, const char* rom, const std::string& disc, bool list, const char* bios) {
        one(dir, "rom.cfg", rom, false);
        one(dir, "disc.cfg", disc.c_str(), list);
        one(dir, "bios.cfg", bios, false);
    }
};

void bios_detail(LauncherModel* m, const char* text) { lm_copy(m->setup_bios_detail, text); }

// Forgets the saved and pending paths but leaves the BIOS in use alone, so a revert must copy
// bios_revert_path out before calling this.
void clear_switch(LauncherModel* m) {
    m->bios_switch_uncommitted = false;
    m->bios_revert_path[0] = m->bios_pending_path[0] = '\0';
}

}  // namespace

extern "C" int lm_write_sidecar_in_dir(const char* dir, const char* name, const char* value) {
    if (!name || !name[0]) return 1;
    std::string path;
    if (dir && dir[0]) {
        path = dir;
        const char last = path.back();
        // Either kind of slash counts as an ending, so "cfg/" and "cfg" both lead to
        // "cfg/rom.cfg".
        if (last != '/' && last != '\\') path += '/';
    }
    path += name;
    if (path.size() > 1099) return 1;
    // An empty value means no file. One that is already missing counts as success, so clearing
    // twice is harmless.
    if (!value || !value[0]) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 1;
        return 0;
    }
    std::string body = value;
    body += '\n';
    return psx_atomic_write_file(path.c_str(), body.data(), body.size()) ? 1 : 0;
}

extern "C" int lm_sidecar_dir(const char* near_exe, int create, char* out, size_t cap) {
    if (!out || !cap) {
        errno = EINVAL;
        return 0;
    }
    // On failure, out tells the caller what went wrong: empty means no folder was found or it did
    // not fit, filled means the folder is known but could not be made.
    out[0] = '\0';
    std::string dir = psx::user_config_dir();
    const bool config = !dir.empty();
    // The executable's folder matters only when there is no user configuration folder; near_exe is
    // otherwise ignored.
    if (!config) {
        if (near_exe && near_exe[0]) {
            dir = near_exe;
            const size_t cut = dir.find_last_of("/\\");
            // Cuts the file name off: "/opt/game/run" gives "/opt/game", and "/run" keeps its root
            // as "/". A bare "run" gives nothing and ends in ENOENT below.
            dir = cut == std::string::npos ? std::string() : dir.substr(0, cut ? cut : 1);
        } else {
            const char* own = g_exe_dir_override ? g_exe_dir_override : psx_exe_dir();
            dir = own ? own : "";
        }
        // A bare "." is refused as well, since it would mean whatever folder the program was
        // started from.
        if (dir.empty() || dir == ".") {
            errno = ENOENT;
            return 0;
        }
    }
    // Using >= leaves room for the terminator: a 1100 byte buffer would hold 1099 characters, but
    // the second limit stops at 1023.
    if (dir.size() >= cap || dir.size() > 1023) {
        errno = ENAMETOOLONG;
        return 0;
    }
    // Copied before the folder is made, so that a caller can name it in its error message.
    std::memcpy(out, dir.c_str(), dir.size() + 1);
    std::string made_error;
    if (config && create && !psx::make_dir_tree(dir, made_error)) {
        if (!errno) errno = EIO;
        return 0;
    }
    return 1;
}

void lm_sidecar_exe_dir_for_tests(const char* dir) { g_exe_dir_override = dir; }

void lm_persist_setup_sidecars(LauncherModel* m) {
    if (!m) return;
    const char* rom = m->rom_full;
    // A system without a BIOS passes an empty path, which removes any bios.cfg left there.
    const char* bios = m->has_bios ? m->s.bios_path : "";
    const std::string disc = disc_list(m, rom);
    // When disc_list falls back to the medium, the text equals rom and is checked as a single
    // path.
    const bool list = disc != rom;
    SidecarWrite w{m};
    // Where the host reads them: the user's configuration folder (never the
    // folder the program was started from). Without one, beside this
    // program and beside the rebuilt executable, each reading its own.
    char dir[1100];
    // Cleared so that the error reported below belongs to this lookup.
    errno = 0;
    if (lm_sidecar_dir(nullptr, 1, dir, sizeof dir))
        w.folder(dir, rom, disc, list, bios);
    else if (dir[0])
        w.fail(dir, errno ? errno : EIO);
    char rel[1100];
    // With a user configuration folder both lookups give the same folder, and the comparison
    // avoids writing it twice. They differ only when each executable uses its own folder.
    if (m->relaunch_exe[0] && lm_sidecar_dir(m->relaunch_exe, 1, rel, sizeof rel) && std::strcmp(rel, dir) != 0)
        w.folder(rel, rom, disc, list, bios);
    // The host keeps the same one-path-a-line files: a path with a line
    // break is not handed on either.
    if (has_line_break(rom) || has_line_break(bios)) return;
    // A set goes to the host whole when it takes sets, otherwise just the selected medium does. At
    // most eight paths are passed, and the array lives only for the call, so the host must not
    // keep it.
    if (set_of_two(m) && m->persist_setup_discs_cb) {
        const char* paths[8];
        const int n = m->num_discs < 8 ? m->num_discs : 8;
        for (int i = 0; i < n; i++) {
            paths[i] = launcher_model_disc_path(m, i);
            // One unusable path cancels the hand-over altogether rather than passing a set with a
            // gap.
            if (has_line_break(paths[i])) return;
        }
        m->persist_setup_discs_cb(m->persist_setup_ctx, paths, n, bios);
    } else if (m->persist_setup_cb) {
        m->persist_setup_cb(m->persist_setup_ctx, rom, bios);
    }
}

void launcher_model_refresh_bios_status(LauncherModel* m) {
    if (!m) return;
    // Everything starts as false, so a branch that sets nothing, such as a failed verifier call,
    // leaves the BIOS not accepted.
    m->setup_bios_ok = m->setup_bios_warn = m->setup_bios_needs_regen = false;
    m->setup_bios_detail[0] = '\0';
    if (!m->has_bios) {
        m->setup_bios_ok = true;
        return;
    }
    RecompLauncherCBiosVerify out{};
    if (m->s.bios_path[0]) {
        if (!m->bios_verify_cb) {
            // Without a verifier the only test is whether the file opens.
            m->setup_bios_ok = lm_file_opens(m->s.bios_path);
            if (!m->setup_bios_ok) bios_detail(m, "BIOS file not found.");
        } else if (m->bios_verify_cb(m->s.bios_path, &out)) {
            // The text comes from the host's callback, so its end is forced before it is read as a
            // string.
            out.detail[sizeof out.detail - 1] = '\0';
            m->setup_bios_ok = out.ok;
            m->setup_bios_warn = out.warn;
            m->setup_bios_needs_regen = out.needs_regen;
            bios_detail(m, out.detail);
        } else {
            bios_detail(m, kBiosVerifyFailed);
        }
        return;
    }
    // An empty path stands for OpenBIOS and is accepted when there is no verifier to ask. On this
    // branch needs_regen is not taken over and stays false.
    if (!m->bios_verify_cb) {
        m->setup_bios_ok = true;
        bios_detail(m, kUsingOpenBios);
    } else if (m->bios_verify_cb("", &out)) {
        out.detail[sizeof out.detail - 1] = '\0';
        m->setup_bios_ok = out.ok;
        m->setup_bios_warn = out.warn;
        bios_detail(m, out.detail[0] ? out.detail : (out.ok ? kUsingOpenBios : ""));
    } else {
        bios_detail(m, kBiosVerifyFailed);
    }
}

void launcher_model_set_bios_path(LauncherModel* m, const char* path) {
    if (!m) return;
    char abs[512];
    absolute_bios(path, abs);
    lm_copy(m->s.bios_path, abs);
    // A direct choice ends any open switch, so a later revert has nothing to undo.
    clear_switch(m);
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
    if (!m) return;
    char pending[512];
    absolute_bios(path, pending);
    // Exact comparison: on this system two spellings are two files.
    if (std::strcmp(pending, m->s.bios_path) == 0) return;
    // With no verifier nothing can ask for a build, so the pick takes effect at once.
    if (!m->bios_verify_cb) {
        launcher_model_set_bios_path(m, pending);
        return;
    }
    RecompLauncherCBiosVerify out{};
    if (!m->bios_verify_cb(pending, &out)) {
        // The failed call may have filled part of the result, so it starts afresh. A retail pick
        // is then treated as needing a build, while an empty one stays not ok and is turned down.
        out = RecompLauncherCBiosVerify{};
        lm_copy(out.detail, kBiosVerifyFailed);
        out.needs_regen = pending[0] != '\0';
    }
    out.detail[sizeof out.detail - 1] = '\0';
    // OpenBIOS never goes through the confirmation: it is either taken now or turned down with the
    // verifier's text.
    if (!pending[0]) {
        if (out.ok)
            launcher_model_set_bios_path(m, "");
        else if (out.detail[0])
            bios_detail(m, out.detail);
        return;
    }
    // Neither usable nor buildable: the BIOS in use stays, and only the detail text changes.
    if (!out.ok && !out.needs_regen) {
        if (out.detail[0]) bios_detail(m, out.detail);
        return;
    }
    if (out.ok && !out.needs_regen) {
        launcher_model_set_bios_path(m, pending);
        return;
    }
    // What remains needs a build, even when the verifier also called it ok.
    lm_copy(m->bios_pending_path, pending);
    const char* detail = out.detail[0] ? out.detail : kNeedsRegen;
    bios_detail(m, detail);
    // Outside the wizard the path in use is not touched yet; the pick waits in bios_pending_path
    // for accept or cancel.
    if (!m->setup_wizard_open) {
        m->bios_confirm_open = true;
        return;
    }
    // Only the first switch saves the path. With A in use, picking B and then C still reverts to
    // A, not to the unbuilt B.
    if (!m->bios_switch_uncommitted) lm_copy(m->bios_revert_path, m->s.bios_path);
    lm_copy(m->s.bios_path, pending);
    m->bios_switch_uncommitted = true;
    m->bios_pending_path[0] = '\0';
    char keep[256];
    // The refresh empties setup_bios_detail, so the text is kept aside and put back if the
    // verifier gives none the second time.
    lm_copy(keep, detail);
    launcher_model_refresh_bios_status(m);
    if (!m->setup_bios_detail[0]) bios_detail(m, keep);
}

void launcher_model_bios_confirm_accept(LauncherModel* m) {
    if (!m || job_running(m)) return;
    m->bios_confirm_open = false;
    if (!m->bios_switch_uncommitted) lm_copy(m->bios_revert_path, m->s.bios_path);
    // The switch is recorded before the generate step, because the build's start writes the path
    // in use and a revert needs the saved one.
    lm_copy(m->s.bios_path, m->bios_pending_path);
    m->bios_pending_path[0] = '\0';
    m->bios_switch_uncommitted = true;
    launcher_model_refresh_bios_status(m);
    lm_bios_kick_generate(m);
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
    if (!m) return;
    m->bios_confirm_open = false;
    m->bios_pending_path[0] = '\0';
    if (m->setup_wizard_suspended_for_bios) {
        // If the wizard was put aside for this question, it comes back.
        m->setup_wizard_open = true;
        m->setup_wizard_suspended_for_bios = false;
    }
    // The request replaced the detail text with the pending BIOS's, so the status is derived again
    // for the one in use.
    launcher_model_refresh_bios_status(m);
}

bool launcher_model_bios_blocks_play(const LauncherModel* m) {
    if (!m || !m->has_bios || job_running(m) || !medium_selected(m)) return false;
    // These verdicts keep Play shut by themselves, so the BIOS is not named as the obstacle.
    if (disc_profile(m) && (m->verify.verdict == 0 || m->verify.verdict == 3)) return false;
    if (!m->s.bios_path[0]) return false;
    // A BIOS that verifies but still needs a build blocks as well.
    return m->setup_bios_needs_regen || !m->setup_bios_ok;
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
    if (m) m->bios_play_modal_open = true;
}
void launcher_model_bios_play_use_openbios(LauncherModel* m) {
    if (!m) return;
    m->bios_play_modal_open = false;
    // Goes through the request, so the verifier can still turn OpenBIOS down and the old path then
    // stays.
    launcher_model_request_bios_path(m, "");
}
void launcher_model_bios_play_generate(LauncherModel* m) {
    if (!m || job_running(m)) return;
    m->bios_play_modal_open = false;
    lm_bios_kick_generate(m);
}
void launcher_model_bios_play_cancel(LauncherModel* m) {
    if (m) m->bios_play_modal_open = false;
}

void lm_bios_kick_generate(LauncherModel* m) {
    if (!m || job_running(m)) return;
    // Without the wizard no build can be run from here, so an open switch is undone instead of
    // being left half done.
    if (!m->setup_wizard_supported) {
        lm_bios_revert_uncommitted(m);
        m->setup_wizard_suspended_for_bios = false;
        return;
    }
    m->setup_wizard_open = m->bios_confirm_open = m->bios_play_modal_open = false;
    if (m->setup_needs_toolchain) {
        // Asked again because the toolchain may have become ready since the last look; a no does
        // not lower the flag.
        if (m->toolchain_is_ready_cb && m->toolchain_is_ready_cb()) m->setup_tc_ready = true;
        if (!m->setup_tc_ready) {
            // Someone who came from the wizard, or who must prepare before going on, is sent to
            // page 0 with the switch still open. Anyone else gets the earlier BIOS back.
            if (m->setup_wizard_suspended_for_bios || m->prepare_required_before_continue) {
                m->setup_wizard_open = true;
                m->setup_page = 0;
                m->setup_wizard_suspended_for_bios = false;
            } else {
                m->setup_wizard_suspended_for_bios = false;
                lm_bios_revert_uncommitted(m);
            }
            return;
        }
    }
    if (m->rom_present && m->rom_full[0] && any_prepare_cb(m)) {
        // The start writes the sidecars with the BIOS being built.
        char source[512];
        // A copy, so the argument stays whole even if the start rewrites m->rom_full.
        lm_copy(source, m->rom_full);
        launcher_model_start_prepare_disc(m, source);
        return;
    }
    // There is nothing to build from, so the switch is undone and page 1, for BIOS and disc, opens
    // to pick a medium.
    lm_bios_revert_uncommitted(m);
    m->setup_wizard_open = true;
    m->setup_page = 1;
    m->setup_wizard_suspended_for_bios = false;
}

void lm_bios_revert_uncommitted(LauncherModel* m) {
    if (!m || !m->bios_switch_uncommitted) return;
    // The saved path has to be copied before clear_switch empties it. The files are then written
    // again, as they may already name the abandoned BIOS.
    lm_copy(m->s.bios_path, m->bios_revert_path);
    clear_switch(m);
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

void lm_bios_commit_uncommitted(LauncherModel* m) {
    if (!m) return;
    if (m->bios_switch_uncommitted) {
        // The new path is already in use, so committing only drops the way back and writes the
        // files again.
        clear_switch(m);
        lm_persist_setup_sidecars(m);
    }
    m->setup_wizard_suspended_for_bios = false;
}

bool launcher_model_setup_media_confirm_only(const LauncherModel* m) {
    return m && m->setup_wizard_supported && any_prepare_cb(m) && !m->prepare_required_before_continue;
}

bool launcher_model_setup_needs_bios_regen(const LauncherModel* m) {
    return m && m->setup_wizard_supported && m->has_bios && m->s.bios_path[0] && m->setup_bios_needs_regen;
}

const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m) {
    // Null here means no build is needed, and at the end it means nothing is in the way. Callers
    // that must tell them apart test the need first, as launcher_model_can_start_bios_regen does.
    if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
    if (job_running(m)) return "Wait for the current job to finish";
    if (!any_prepare_cb(m)) return "Generate is unavailable (project/SDK not found)";
    if (!medium_selected(m)) return "Select a disc image first";
    bool all = true;
    all_discs_ready(m, all);
    if (!all) return "Locate every disc of the set first";
    if (disc_profile(m) && (m->verify.verdict == 0 || m->verify.verdict == 3)) return "Disc image not accepted";
    return nullptr;
}

bool launcher_model_can_start_bios_regen(const LauncherModel* m) {
    return launcher_model_setup_needs_bios_regen(m) && !launcher_model_setup_bios_regen_blocker(m);
}

void launcher_model_setup_start_bios_regen(LauncherModel* m) {
    if (!launcher_model_can_start_bios_regen(m)) return;
    // Set before the generate step, which closes the wizard and reads this flag to decide whether
    // to bring it back.
    if (m->setup_wizard_open) m->setup_wizard_suspended_for_bios = true;
    lm_bios_kick_generate(m);
}

bool launcher_model_can_finish_setup(const LauncherModel* m) {
    if (!m || job_running(m) || !m->rom_present || !m->rom_full[0]) return false;
    if (m->has_bios && !m->setup_bios_ok) return false;
    bool all = true;
    all_discs_ready(m, all);
    if (!all) return false;
    // Where preparation is mandatory, a good disc and BIOS are not enough until it has been done.
    if (m->prepare_required_before_continue && !m->setup_prepare_satisfied) return false;
    if (disc_profile(m)) {
        // Only verdicts 1 and 2 pass, and a netplay game also needs a disc that netplay accepts.
        // Outside the disc profile no hashes are compared here; launcher_model_can_launch does
        // that.
        if (m->verify.verdict != 1 && m->verify.verdict != 2) return false;
        if (m->netplay_supported && !m->verify.netplay_ok) return false;
    }
    return true;
}

void launcher_model_finish_setup(LauncherModel* m) {
    if (!launcher_model_can_finish_setup(m)) return;
    // Cleared before the files are written, so a failed write leaves its message in setup_error.
    // The wizard closes either way.
    m->setup_status[0] = m->setup_error[0] = '\0';
    lm_persist_setup_sidecars(m);
    m->setup_wizard_open = false;
}

bool launcher_model_can_advance_toolchain(const LauncherModel* m) {
    if (!m) return false;
    if (!m->setup_needs_toolchain) return true;
    if (job_running(m)) return false;
    // A ready toolchain lets the user go on unless an update is waiting that was not skipped.
    // Otherwise there must be a way to get one, automatic or from a chosen zip.
    if (m->setup_tc_ready && (!m->setup_tc_update_available || m->setup_tc_update_skipped)) return true;
    return m->setup_tc_auto || m->setup_tc_zip[0];
}

void launcher_model_skip_toolchain_update(LauncherModel* m) {
    // There must be a working toolchain to keep; without one, skipping would lead to page 1 with
    // nothing to build with.
    if (!m || !m->setup_needs_toolchain || !m->setup_tc_ready || !m->setup_tc_update_available) return;
    m->setup_tc_update_skipped = true;
    m->setup_page = 1;
    m->setup_error[0] = '\0';
    lm_copy(m->setup_status, "Keeping current toolchain \xE2\x80\x94 continue with BIOS and disc.");
}

bool launcher_model_can_launch(const LauncherModel* m) {
    if (!m || !medium_selected(m) || job_running(m)) return false;
    // A patch that is switched on but has no file blocks the launch rather than being ignored.
    if (m->rom_patch_supported && m->s.rom_patch_enabled && !m->s.rom_patch_path[0]) return false;
    if (disc_profile(m)) {
        if (m->verify.verdict != 1 && m->verify.verdict != 2) return false;
    } else {
        // Only the kinds of hash the host supplies are compared, and each supplied kind must
        // match. With none supplied, any selected medium passes this step.
        if (m->hashes.has_expected_crc && !m->crc_match) return false;
        if (m->hashes.known_sha256 && m->hashes.num_known_sha256 > 0 && !m->sha_match) return false;
        if (m->hashes.known_sha1_hex && m->hashes.num_known_sha1 > 0 && !m->sha1_match) return false;
    }
    // A pending build is not looked at here; launcher_model_bios_blocks_play reports that case.
    return !m->has_bios || m->setup_bios_ok;
}
