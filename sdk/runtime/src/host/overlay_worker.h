// The overlay worker: the set-up of the overlay capture, loader and live
// compiler that start-up runs on a thread of its own while the launcher is
// open (overlay_worker.cpp; the thread in overlay_worker_thread.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "host.h"
#include "overlay_worker_thread.h"

// The calls the worker makes, in its order; tests replace them.
struct OverlayWorkerServices {
    int (*capture_set_path)(const char* path);
    void (*capture_set_enabled)(int enabled);
    void (*capture_configure_history)(int enabled, const char* persist_dir, const char* game_id);
    void (*loader_init)(const char* cache_dir, const char* game_id, uint32_t config_hash);
    int (*loader_native_block_add)(uint32_t addr);
    void (*autocapture_set_enabled)(int on);
    int (*toolchain_available)(void);
    int (*backend_resolve)(const char* configured, int gcc_available);
    void (*set_cache_paths)(const char* cache_dir, const char* captures);
    void (*configure)(const char* cmd, const char* cwd);
    const char* (*backend_name)(int backend);
    void (*code_provider_init)(const char* configured_backend, int gcc_configured);
};

// The real services.
const OverlayWorkerServices& overlay_worker_default_services();

// What the worker reads (the title profile's overlay values, the profile
// path and the program's first argument).
struct OverlayWorkerInputs {
    const char* argv0 = nullptr;
    const StartupValues* sv = nullptr;
    fs::path exe_dir;              // empty: the running executable's folder
    std::string game_config_path;  // empty: no profile
    int cps_mode = 0;              // continuation-passing generated code (g_psx_cps_mode)
};

// The capture store file: PSX_OVERLAY_CAPTURES, else PSX_OVERLAY_CAPTURE_ROOT
// joined with the game id, else beside the executable; with both variables
// empty, the .brevian.env / .env files of the project root and of the
// executable's folder and up to seven folders above decide. Its folder is
// created.
fs::path resolve_overlay_capture_path(const fs::path& project_root, const fs::path& exe_dir, const std::string& game_id);

// The built compile command for compiler "gcc" or "tcc"; empty (with a line
// on stderr) when a path holds a double quote or a control character, which
// the command's word rule could not give back.
std::string build_toolchain_cmd(const char* compiler, const fs::path& tk_dir, const fs::path& exe_dir,
                                const fs::path& captures, const std::string& game_config_path, int cps_mode);

// The worker's body: configures the overlay services; throws
// std::runtime_error when the capture path is refused twice.
void run_deferred_overlay_init(const OverlayWorkerInputs& in,
                               const OverlayWorkerServices& services = overlay_worker_default_services());
