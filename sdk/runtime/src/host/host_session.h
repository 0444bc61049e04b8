// Machine bring-up, the host's window and renderer set-up, the run and the
// shutdown: what brevian does once the BIOS and the disc are settled.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "brevian/core/cpu_state.h"
#include "host.h"
#include "host_video.h"

// What bring-up reads, settled by the earlier stages of start-up.
struct SessionInputs {
    const char* argv0 = nullptr;
    fs::path bios;
    std::string disc;  // what the drive mounts; empty: no disc
    const StartupValues* sv = nullptr;
    const PsxNetplayConfig* net = nullptr;
};

// ---- globals of the entry file read by the host frame and the presenters ----
extern "C" double g_guest_frame_period_ms;
extern "C" double g_frame_period_ms;
extern double g_host_refresh_hz;
extern std::string g_bezel_path;
extern bool g_netplay_from_lobby;
extern bool g_netplay_vsync_forced_off;

// Netplay presentation flags (the handles are in host_video.h).
extern bool s_netplay_gl_present;
extern bool s_netplay_sim_native_scale;
extern bool s_netplay_sw_gpu_locked;

// Emulation sessions started in this process (a value above 0 when bring-up
// starts marks a rematch).
extern int s_emu_session;

// Brings the machine up and prepares the record; -1 when the run may start,
// otherwise the exit code (the message printed). Ends before the run loop.
int host_bring_up(const SessionInputs& in, CPUState* cpu);
// Runs the guest and everything after it; the exit code of main (1 when the
// guest ran into an instruction the interpreter cannot run, else 0).
int host_run_and_shutdown(CPUState* cpu);

// ---- window, renderer and display set-up ----
// Steps before gpu_init and the display options after it.
void host_select_renderer_and_init_gpu(const PsxNetplayConfig& net);
// The SDL side (windowed) or the headless audio set-up, then the host frame's
// registration; -1 go on, else the exit code.
int host_setup_display(const SessionInputs& in);
void configure_core_gl_context_attributes(void);
void clamp_window_aspect(int* w, int* h, int num, int den);
// The same fit with the usable bounds given (have_bounds false: none known).
void clamp_window_aspect_in(int* w, int* h, int num, int den, bool have_bounds, int usable_w, int usable_h);
SDL_Renderer* psx_sdl_create_renderer(SDL_Window* window, int driver_index, uint32_t flags);
const char* psx_window_icon_path(const char* argv0);
void psx_apply_window_icon(SDL_Window* window, const char* argv0);
int psx_sdl_install_builtin_gamepad_mappings(void);
bool mapping_platform_applies(const std::string& mapping);
// The built-in mapping line of the title's pad.
const char* psx_builtin_gamepad_mapping(void);
// Reads a mapping database stream line by line into SDL; the count of new
// mappings, or -1 (with the line named on stderr) when SDL refused one.
int psx_gamepad_mappings_from_stream(FILE* f, const char* name);

// ---- run and shutdown ----
void shutdown_runtime(void);
void teardown_game_session_keep_lobby(void);
void netplay_soft_exit(const char* origin);
// psx_cps_exit_trace.json: written through a temporary name beside path;
// false when it could not be written.
bool write_exit_trace(const char* path, const CPUState* cpu);
// SIGINT and SIGTERM ask the run loop to quit at the next host frame.
void host_install_quit_signals(void);
// Called at the top of every host frame: turns a pending signal into the run
// loop's quit request.
void host_poll_quit_signal(void);
