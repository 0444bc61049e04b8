// The background build jobs: preparing a disc, rebuilding the game, the
// build tools and the two video optimisations, each a host callback run on
// the launcher's one worker thread. The worker writes only the job record;
// the view loop polls it every frame and applies the result on the main
// thread. The worker is joined, never detached: no job callback runs once
// the launcher has returned.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_model_ops.h"
#include "brevian/platform/psx_platform.h"
#include "lm_text.h"

namespace {

// The values index the message tables kMissing in prep_thread_main and kFailed in
// launcher_model_poll_prepare_disc, so a new kind needs an entry at the same position in both.
enum JobKind { JOB_PREPARE = 0, JOB_REBUILD = 1, JOB_TOOLCHAIN = 2, JOB_PGO = 3, JOB_FMV_TIMING = 4 };

// The one record shared by the main thread and the worker. start_job fills it before the worker
// exists; from then on the worker writes the progress fields under prep_lock, and the output,
// error and result without it, which the main thread may read only once done is set.
struct PrepJob {
    // The model that waits for the result. It is null once the result has been taken or dropped,
    // and the poll applies nothing unless it matches.
    LauncherModel* m;
    char source[512];
    char out_path[512];
    char err[256];
    char progress_msg[256];
    char zip_path[512];
    // Negative means that no fraction is known; the poll then keeps the fraction it last showed.
    float progress_pct;
    int kind;
    // Used by the toolchain job only: 0 installs from zip_path, 1 downloads, 2 downloads an
    // update.
    int download;
    int result;
    // Set last by the worker with release order. A reader that sees 1 with acquire order also sees
    // out_path, err and result complete.
    std::atomic<int> done;
    int progress_dirty;
    // The callbacks, copied at the start: the worker never reads the model.
    RecompLauncherCJobWithProgressFn job_cb;
    // The disc preparation without progress reports, run only when a prepare job has no job_cb.
    RecompLauncherCPrepareDiscFn prepare_cb;
    RecompLauncherCEnsureToolchainFn toolchain_cb;
};

PrepJob g_prep_job;
// Non-null from a successful start until the join, so it also covers a worker that has finished
// but has not been joined.
PsxThread* g_prep_thread = nullptr;

// The mutex is made on the first call; a function-local static is initialised once even if two
// threads arrive together.
PsxMutex* prep_lock() {
    static PsxMutex* lock = psx_mutex_create();
    return lock;
}

const char* host_or(const char* host, const char* fallback) { return host && host[0] ? host : fallback; }

// Handed to the host callbacks together with the job record as ctx. It only stores the latest
// report, so several reports between two polls collapse into the last one.
void prep_progress_cb(void* ctx, float fraction, const char* message) {
    if (!ctx) return;
    PrepJob* j = static_cast<PrepJob*>(ctx);
    psx_mutex_lock(prep_lock());
    j->progress_pct = fraction;
    // A report without text keeps the earlier message, so a callback can move the fraction alone.
    if (message && message[0]) lm_copy(j->progress_msg, message);
    j->progress_dirty = 1;
    psx_mutex_unlock(prep_lock());
}

void prep_thread_main(void* arg) {
    PrepJob* j = static_cast<PrepJob*>(arg);
    // A callback that fails without writing anything then leaves empty strings, which the poll
    // replaces with its own failure text.
    j->out_path[0] = j->err[0] = '\0';
    j->result = 0;
    static const char* const kMissing[] = {"No prepare callback.", "No rebuild callback.",
                                           "No toolchain ensure callback.", "No PGO optimize callback.",
                                           "No FMV timing optimize callback."};
    // The toolchain job is split off first because its callback takes a download mode and a zip
    // path instead of a source and an output buffer.
    if (j->kind == JOB_TOOLCHAIN) {
        if (j->toolchain_cb) {
            // An empty zip path is passed as null, and the comparison reduces any non-zero return
            // to 1, the value the poll tests for.
            j->result = j->toolchain_cb(j->download, j->zip_path[0] ? j->zip_path : nullptr, j->err, sizeof j->err,
                                        prep_progress_cb, j) != 0;
            if (j->result) lm_copy(j->out_path, "ok");
        } else {
            lm_copy(j->err, kMissing[JOB_TOOLCHAIN]);
        }
    } else if (j->job_cb) {
        j->result = j->job_cb(j->source, j->out_path, sizeof j->out_path, j->err, sizeof j->err, prep_progress_cb,
                              j) != 0;
    } else if (j->kind == JOB_PREPARE && j->prepare_cb) {
        j->result = j->prepare_cb(j->source, j->out_path, sizeof j->out_path, j->err, sizeof j->err) != 0;
    } else {
        // The result stays 0, so a missing callback reaches the user through the same path as a
        // job that failed.
        lm_copy(j->err, kMissing[j->kind]);
    }
    // Both buffers were in the host's hands and may be filled to the last byte. They are
    // terminated before done is set, because the poll copies them as strings afterwards.
    j->out_path[sizeof j->out_path - 1] = j->err[sizeof j->err - 1] = '\0';
    // This must remain the last write to the record: after it the main thread may read the
    // results, join the worker and reuse the record.
    j->done.store(1, std::memory_order_release);
}

// A finished worker is joined here; a running one refuses the start.
bool reap_finished_worker() {
    if (!g_prep_thread) return true;
    // Refusing here keeps the main thread from blocking in the join while a long build is still
    // running.
    if (!g_prep_job.done.load(std::memory_order_acquire)) return false;
    psx_thread_join(g_prep_thread);
    g_prep_thread = nullptr;
    return true;
}

// The toolchain kind falls to the empty default because launcher_model_start_ensure_toolchain
// builds its own status text.
const char* busy_text(const LauncherModel* m, int kind) {
    switch (kind) {
        case JOB_PREPARE: return host_or(m->prepare_busy_status, "Preparing disc image\xE2\x80\xA6");
        case JOB_REBUILD:
            return m->rebuild_in_window_cb ? "Building the game\xE2\x80\xA6"
                                           : host_or(m->rebuild_busy_status, "Building game\xE2\x80\xA6");
        case JOB_PGO:
            return host_or(m->pgo_busy_status,
                           "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6");
        case JOB_FMV_TIMING: return host_or(m->fmv_timing_busy_status, "Regenerating sources and rebuilding\xE2\x80\xA6");
        default: return "";
    }
}

// The common start: the record, the model's busy state, the worker.
void start_job(LauncherModel* m, int kind, const char* source, const char* title, const char* status) {
    // This comes before any write to the record, since a worker that is still running uses the
    // same one.
    if (!reap_finished_worker()) {
        lm_copy(m->setup_error, "Wait for the current job to finish");
        return;
    }
    PrepJob& j = g_prep_job;
    psx_mutex_lock(prep_lock());
    j.m = m;
    j.source[0] = j.out_path[0] = j.err[0] = j.progress_msg[0] = j.zip_path[0] = '\0';
    // -1 marks the fraction as unknown until the callback reports one.
    j.progress_pct = -1.0f;
    j.kind = kind;
    j.download = 0;
    j.result = 0;
    // Relaxed order is enough: the former worker has been joined and the new one has not been
    // started.
    j.done.store(0, std::memory_order_relaxed);
    j.progress_dirty = 0;
    lm_copy(j.source, source);
    // The in-window build wins over the ordinary rebuild callback when the host supplies both. A
    // toolchain job gets null here and uses toolchain_cb instead.
    j.job_cb = kind == JOB_PREPARE   ? m->prepare_with_progress_cb
               : kind == JOB_REBUILD ? (m->rebuild_in_window_cb ? m->rebuild_in_window_cb : m->rebuild_with_progress_cb)
               : kind == JOB_PGO     ? m->pgo_optimize_with_progress_cb
               : kind == JOB_FMV_TIMING ? m->fmv_timing_optimize_with_progress_cb
                                        : nullptr;
    j.prepare_cb = m->prepare_disc_cb;
    j.toolchain_cb = m->ensure_toolchain_with_progress_cb;
    if (kind == JOB_TOOLCHAIN) {
        // With automatic download on, a pending update gives 2, and no update or a skipped one
        // gives 1. With it off the mode is 0, and the chosen zip is copied below.
        j.download = m->setup_tc_auto ? (m->setup_tc_update_available && !m->setup_tc_update_skipped ? 2 : 1) : 0;
        if (!m->setup_tc_auto) lm_copy(j.zip_path, m->setup_tc_zip);
    }
    psx_mutex_unlock(prep_lock());

    // From here the other start functions refuse and the poll becomes active, until the poll or
    // the failure path below clears the flag.
    m->setup_preparing = true;
    m->setup_prepare_pulse = 0.0f;
    m->setup_prepare_fraction = -1.0f;
    m->setup_error[0] = '\0';
    // A null title keeps the one on display, while an empty title clears it.
    if (title) lm_copy(m->setup_progress_title, title);
    lm_copy(m->setup_status, status);

    // The worker reads the record at once and without the lock, so every field has to be in place
    // before this call.
    g_prep_thread = psx_thread_start("launcher-job", prep_thread_main, &j);
    if (!g_prep_thread) {
        psx_mutex_lock(prep_lock());
        // No worker will ever set done, so the record is released and the busy state undone;
        // otherwise the model would stay busy for good.
        j.m = nullptr;
        psx_mutex_unlock(prep_lock());
        m->setup_preparing = false;
        lm_copy(m->setup_error, "Failed to start prepare thread.");
        m->setup_status[0] = '\0';
    }
}

bool any_prepare_cb(const LauncherModel* m) { return m->prepare_with_progress_cb || m->prepare_disc_cb; }

// The shared path of the two video jobs. It checks the callback, the busy flag and the chosen
// disc, in that order, and only the missing disc leaves an error message.
void start_build_kind(LauncherModel* m, int kind, RecompLauncherCJobWithProgressFn cb, const char* title,
                      const char* no_medium) {
    if (!cb || m->setup_preparing) return;
    if (!m->rom_full[0]) {
        lm_copy(m->setup_error, no_medium);
        return;
    }
    char source[512];
    lm_copy(source, m->rom_full);
    start_job(m, kind, source, title, busy_text(m, kind));
}

}  // namespace

void launcher_model_start_prepare_disc(LauncherModel* m, const char* source) {
    if (!m || m->setup_preparing || !any_prepare_cb(m) || !source || !source[0]) return;
    // The caller may pass a pointer into the model, such as rom_full itself, which
    // launcher_model_set_rom rewrites.
    char src[512];
    lm_copy(src, source);
    // An unchanged path is not set again, which spares reading and checking the file a second
    // time.
    if (!m->rom_full[0] || std::strcmp(m->rom_full, src) != 0) launcher_model_set_rom(m, src);
    // Cleared before the sidecars are written, so that whatever stands here afterwards came from
    // that write.
    m->setup_error[0] = '\0';
    lm_persist_setup_sidecars(m);
    // A sidecar that could not be written is reported, and the job goes on.
    char sidecar_error[256];
    lm_copy(sidecar_error, m->setup_error);
    // start_job empties setup_error, which is why the sidecar message was saved above. It is put
    // back only if the job runs; otherwise the reason for the failed start stays visible.
    start_job(m, JOB_PREPARE, src, "", busy_text(m, JOB_PREPARE));
    if (m->setup_preparing && sidecar_error[0]) lm_copy(m->setup_error, sidecar_error);
}

// Makes none of the checks of launcher_model_start_rebuild, so the caller must have made them. The
// poll calls it to chain a build to a finished preparation.
void launcher_model_begin_rebuild_locked(LauncherModel* m) {
    if (!m) return;
    char source[512];
    lm_copy(source, m->rom_full);
    start_job(m, JOB_REBUILD, source, nullptr, busy_text(m, JOB_REBUILD));
}

void launcher_model_start_rebuild(LauncherModel* m) {
    if (!m || m->setup_preparing || !m->rebuild_with_progress_cb) return;
    if (!m->rom_full[0]) {
        lm_copy(m->setup_error, "Select a ROM before rebuilding.");
        return;
    }
    // The rebuild passes a null title, which would leave the title of an earlier job standing.
    m->setup_progress_title[0] = '\0';
    launcher_model_begin_rebuild_locked(m);
}

// Only opens the question; the job starts in launcher_model_pgo_confirm_accept.
void launcher_model_request_pgo_optimize(LauncherModel* m) {
    if (m && m->pgo_optimize_with_progress_cb && !m->setup_preparing) m->pgo_confirm_open = true;
}
void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
    if (m) m->pgo_confirm_open = false;
}
void launcher_model_pgo_confirm_accept(LauncherModel* m) {
    // Checked again because another job may have started while the question was open.
    if (!m || !m->pgo_optimize_with_progress_cb || m->setup_preparing) return;
    // Closed before the start, so the dialog also goes away when no disc is selected and only an
    // error is set.
    m->pgo_confirm_open = false;
    start_build_kind(m, JOB_PGO, m->pgo_optimize_with_progress_cb, "Optimize FMV Playback",
                     "Select a disc image before optimizing FMV.");
}
void launcher_model_request_fmv_timing_optimize(LauncherModel* m) {
    if (m && m->fmv_timing_optimize_with_progress_cb && !m->setup_preparing) m->fmv_timing_confirm_open = true;
}
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
    if (m) m->fmv_timing_confirm_open = false;
}
// Same sequence as the PGO confirmation: check again, close the question, then start.
void launcher_model_fmv_timing_confirm_accept(LauncherModel* m) {
    if (!m || !m->fmv_timing_optimize_with_progress_cb || m->setup_preparing) return;
    m->fmv_timing_confirm_open = false;
    start_build_kind(m, JOB_FMV_TIMING, m->fmv_timing_optimize_with_progress_cb, "Apply FMV Timing Opt",
                     "Select a disc image before applying FMV timing.");
}

// Either moves the wizard to page 1 without a job or starts an install. The checks run from
// cheapest to dearest, and the worker starts only when nothing usable is present or an update is
// wanted.
void launcher_model_start_ensure_toolchain(LauncherModel* m) {
    if (!m || m->setup_preparing) return;
    if (!m->setup_needs_toolchain) {
        m->setup_tc_ready = true;
        m->setup_page = 1;
        return;
    }
    const bool update = m->setup_tc_update_available && !m->setup_tc_update_skipped;
    const bool ready_no_update = m->setup_tc_ready && !update;
    // A pending update that was not skipped overrides a ready toolchain. The host is asked only
    // when there is no such update and the model does not already know the tools are ready.
    if (ready_no_update || (!update && m->toolchain_is_ready_cb && m->toolchain_is_ready_cb())) {
        m->setup_tc_ready = true;
        m->setup_page = 1;
        m->setup_error[0] = '\0';
        lm_copy(m->setup_status, "Using existing portable toolchain.");
        return;
    }
    if (!m->ensure_toolchain_with_progress_cb) {
        lm_copy(m->setup_error, "Toolchain install is not available in this build.");
        return;
    }
    if (!launcher_model_can_advance_toolchain(m)) {
        lm_copy(m->setup_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
        return;
    }
    const char* status = !m->setup_tc_auto ? "Installing toolchain from zip\xE2\x80\xA6"
                         : update          ? "Downloading toolchain update\xE2\x80\xA6"
                                           : "Downloading portable cmake/clang\xE2\x80\xA6";
    // The source is empty because the toolchain callback takes none.
    start_job(m, JOB_TOOLCHAIN, "", update ? "Updating build tools\xE2\x80\xA6" : "Installing build tools\xE2\x80\xA6",
              status);
}

// Does nothing unless a job is marked as running. Each call moves the pulse, takes over new
// progress and, once the worker is done, joins it and applies the result by kind: toolchain,
// build, preparation, or failure.
void launcher_model_poll_prepare_disc(LauncherModel* m) {
    if (!m || !m->setup_preparing) return;
    // The pulse runs from 0 to 1 in about fifty polls and then starts over, so its speed follows
    // the polling rate.
    m->setup_prepare_pulse += 0.02f;
    if (m->setup_prepare_pulse > 1.0f) m->setup_prepare_pulse = 0.0f;
    PrepJob& j = g_prep_job;
    psx_mutex_lock(prep_lock());
    if (j.m != m) {
        psx_mutex_unlock(prep_lock());
        return;
    }
    // Taken before the done check, so progress is shown while the job still runs.
    if (j.progress_dirty) {
        if (j.progress_pct >= 0.0f) m->setup_prepare_fraction = j.progress_pct;
        if (j.progress_msg[0]) lm_copy(m->setup_status, j.progress_msg);
        j.progress_dirty = 0;
    }
    if (!j.done.load(std::memory_order_acquire)) {
        psx_mutex_unlock(prep_lock());
        return;
    }
    // The results are copied out because a chained rebuild, started further down, clears the
    // record.
    char out_path[512], err[256];
    lm_copy(out_path, j.out_path);
    lm_copy(err, j.err);
    const int kind = j.kind, result = j.result;
    // Giving up ownership makes sure that a result is applied only once.
    j.m = nullptr;
    psx_mutex_unlock(prep_lock());
    // The worker has published its result: it is ending, and is joined now.
    reap_finished_worker();

    // Cleared before the result is applied, since a chained rebuild sets it again through
    // start_job.
    m->setup_preparing = false;
    m->setup_prepare_fraction = -1.0f;
    // Success without an output path counts as a failure for every kind but the toolchain, which
    // yields no file and is judged by the result alone.
    const bool ok = result == 1 && out_path[0];
    if (kind == JOB_TOOLCHAIN) {
        m->setup_progress_title[0] = '\0';
        if (result == 1) {
            m->setup_tc_ready = true;
            // With both flags down, the next ensure call finds a ready toolchain and no update,
            // and starts no job.
            m->setup_tc_update_available = m->setup_tc_update_skipped = false;
            m->setup_page = 1;
            m->setup_error[0] = '\0';
            lm_copy(m->setup_status, "Build tools ready \xE2\x80\x94 continue with BIOS and disc.");
        } else {
            m->setup_status[0] = '\0';
            lm_copy(m->setup_error, err[0] ? err : "Toolchain install failed.");
        }
        return;
    }
    if (ok && kind != JOB_PREPARE) {
        lm_copy(m->relaunch_exe, out_path);
        m->setup_error[0] = '\0';
        // The commit writes the sidecars (now also beside the new
        // executable); without a switch to commit they are written here.
        const bool switching = m->bios_switch_uncommitted;
        lm_bios_commit_uncommitted(m);
        if (!switching) lm_persist_setup_sidecars(m);
        m->setup_prepare_satisfied = true;
        const char* done = kind == JOB_REBUILD ? host_or(m->rebuild_success_status, "Build complete.")
                           : kind == JOB_PGO   ? host_or(m->pgo_success_status, "FMV optimize complete.")
                                               : host_or(m->fmv_timing_success_status, "FMV timing applied.");
        lm_copy(m->setup_status, done);
        // The in-window build returns before the relaunch check, so this path never sets the
        // relaunch action.
        if (kind == JOB_REBUILD && m->rebuild_in_window_cb) {
            // Built while the window stayed open: the user starts the product.
            std::snprintf(m->setup_status, sizeof m->setup_status, "Build complete: %s", out_path);
            m->rebuild_offer_run = true;
            m->setup_wizard_open = false;
            return;
        }
        if (m->relaunch_after_rebuild) {
            lm_copy(m->setup_status, kind == JOB_REBUILD ? "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6"
                                     : kind == JOB_PGO   ? "FMV optimize complete \xE2\x80\x94 restarting\xE2\x80\xA6"
                                                         : "FMV timing applied \xE2\x80\x94 restarting\xE2\x80\xA6");
            m->action = LNG_ACTION_RELAUNCH;
        }
        return;
    }
    // Only a preparation gets here, and its output becomes the selected disc.
    if (ok) {
        launcher_model_set_rom(m, out_path);
        m->setup_error[0] = '\0';
        // A pending BIOS switch stays uncommitted while the chained build runs; that build's own
        // result commits or reverts it.
        if (m->rebuild_after_prepare && m->rebuild_with_progress_cb) {
            lm_copy(m->setup_status, host_or(m->prepare_success_status, "Sources ready \xE2\x80\x94 starting build\xE2\x80\xA6"));
            launcher_model_begin_rebuild_locked(m);
        } else {
            lm_bios_commit_uncommitted(m);
            m->setup_prepare_satisfied = true;
            lm_copy(m->setup_status, host_or(m->prepare_success_status, "Disc ready."));
        }
        return;
    }
    // Indexed by job kind. The toolchain entry is empty because that kind has already returned.
    static const char* const kFailed[] = {"Disc prepare failed.", "Rebuild failed.", "", "FMV optimize failed.",
                                          "FMV timing apply failed."};
    // A failed job also takes back a BIOS switch that was waiting for its success.
    lm_bios_revert_uncommitted(m);
    m->setup_status[0] = '\0';
    lm_copy(m->setup_error, err[0] ? err : kFailed[kind]);
    if (m->setup_wizard_suspended_for_bios || m->prepare_required_before_continue) {
        m->setup_wizard_open = true;
        m->setup_page = 1;
    }
    m->setup_wizard_suspended_for_bios = false;
}

bool lm_job_thread_alive(void) { return g_prep_thread != nullptr; }

// Blocks until the worker ends and drops its result: with the owner cleared, a later poll applies
// nothing. The return value tells whether there was a worker to join.
bool lm_job_wait(void) {
    if (!g_prep_thread) return false;
    // The notice appears only if the join would really wait.
    if (!g_prep_job.done.load(std::memory_order_acquire)) {
        std::fprintf(stderr, "[launcher] waiting for the build job to finish\n");
        std::fflush(stderr);
    }
    psx_thread_join(g_prep_thread);
    g_prep_thread = nullptr;
    psx_mutex_lock(prep_lock());
    g_prep_job.m = nullptr;
    psx_mutex_unlock(prep_lock());
    return true;
}
