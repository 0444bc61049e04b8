// The run and what follows it: the exit trace, the completion lines, the two
// shutdown routines, the netplay exit, the quit signals and the guest's TTY
// output.
#include <SDL3/SDL.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brevian/common/psx_text_append.h"
#include "host_session.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/common/psx_printable.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/sio/sio.h"
#include "brevian/sio/memcard.h"
#include "brevian/diag/psx_crash_trace.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/overlay/overlay_autocompile.h"
#include "brevian/overlay/overlay_capture.h"
#include "brevian/platform/psx_user_dirs.h"

// Runs the guest until the scheduler returns, then takes one of two ways out: back towards the
// lobby with the session torn down, or a full shutdown with an exit code. Signals pass through one
// shared flag that the host frame polls and turns into a quit request, and a run ended that way
// skips the exit report. The guest's text gathers in one line buffer, printed at a newline, when
// full, and once more after the run.
bool g_netplay_from_lobby;
bool g_netplay_vsync_forced_off;

namespace {

// The handler can interrupt any instruction, so it only stores the number here; printing from it
// would not be async-signal-safe. 0 means nothing is pending, and a second signal before the poll
// replaces the first.
volatile std::sig_atomic_t s_quit_signal;

void on_quit_signal(int sig) { s_quit_signal = sig; }

// The guest's TTY channel, a line at a time, control characters escaped.
std::string s_tty_line;
void tty_flush_line() {
    std::printf("%s\n", psx::printable(s_tty_line).c_str());
    std::fflush(stdout);
    s_tty_line.clear();
}
void tty_sink(uint8_t c) {
    if (c == '\r') return;
    if (c == '\n') {
        tty_flush_line();
        return;
    }
    // Bounds the buffer for a guest that sends no newline: with 4096 bytes held, the next
    // character first prints them as a line and then starts a new one.
    if (s_tty_line.size() >= 4096) tty_flush_line();
    s_tty_line.push_back((char)c);
}

// A stack word for the trace, straight from RAM or the scratchpad (the bus
// would run device reads); 0 anywhere else.
uint32_t trace_word(uint32_t addr) {
    // Addresses from here up are not mirrors of physical memory, so masking them below would
    // wrongly alias RAM.
    if (addr >= 0xC0000000u) return 0;
    // Drops the segment bits: 0x801FFFF0 and 0xA01FFFF0 both become 0x001FFFF0.
    const uint32_t phys = addr & 0x1FFFFFFFu;
    uint32_t v = 0;
    if (phys < 0x00800000u) {
        // The 2 MB of RAM repeat through the first 8 MB. The mask folds the mirrors and aligns to
        // a word, so 0x00200010 reads offset 0x10.
        std::memcpy(&v, memory_get_ram_ptr() + (phys & 0x1FFFFCu), 4);
    } else if (phys >= 0x1F800000u && phys < 0x1F800400u && addr < 0xA0000000u) {
        // The scratchpad is 1 KB and has no uncached mirror, hence the 0xA0000000 limit in the
        // condition.
        std::memcpy(&v, memory_get_scratchpad_ptr() + (phys & 0x3FCu), 4);
    }
    return v;
}

// The presenter's texture, renderer and staging buffer, then the window.
void destroy_sdl_objects() {
    sw_present_shutdown();
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
}

void restore_vsync() {
    // Acts once per forced-off period: when a soft exit is followed by the lobby teardown, the
    // second call finds the flag cleared and returns.
    if (!g_netplay_vsync_forced_off) return;
    g_netplay_vsync_forced_off = false;
    apply_present_cadence();
}

}  // namespace

bool write_exit_trace(const char* path, const CPUState* cpu) {
    std::string out;
    const uint64_t seq = g_fntrace_seq;
    psx::append_format(out,
            "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n"
            "  \"fntrace_seq\": %llu,\n  \"tail\": [\n",
            cpu->pc, cpu->gpr[31], cpu->gpr[29], (unsigned long long)seq);
    // Keeps at most the last 128 entries, oldest first: seq 1000 gives 872 to 999, seq 5 gives 0
    // to 4.
    const uint64_t n = seq < 128 ? seq : 128;
    for (uint64_t i = 0; i < n; i++) {
        const uint64_t s = seq - n + i;
        const FntraceEntry& e = g_fntrace_ring[s % PSX_FNTRACE_RING_SIZE];
        psx::append_format(out,
                "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":"
                "\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                (unsigned long long)s, e.frame, e.target, e.ra, e.sp, e.a0, e.a1, i + 1 < n ? "," : "");
    }
    out += "  ],\n  \"stack\": [\n";
    // The window starts 16 words below the aligned stack pointer and spans 40 words: sp 0x801FFF00
    // gives 0x801FFEC0 to 0x801FFF5C.
    const uint32_t base = (cpu->gpr[29] & ~3u) - 64u;
    for (uint32_t i = 0; i < 40; i++) {
        const uint32_t a = base + 4u * i;
        psx::append_format(out, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", a, trace_word(a), i + 1 < 40 ? "," : "");
    }
    out += "  ]\n}\n";
    return psx_atomic_write_file(path, out.data(), out.size()) == 1;
}

// Leaves the renderers, the window and SDL alone; host_run_and_shutdown releases those after this
// returns.
void shutdown_runtime(void) {
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_capture_write_json();
    sdl_audio_shutdown();
    close_controller();
    debug_server_shutdown();
}

// Unlike shutdown_runtime, this also releases the renderers and window and resets the presentation
// flags, so a later session in the same process does not inherit them. Autocompile, overlay
// capture and the debug server are not touched.
void teardown_game_session_keep_lobby(void) {
    restore_vsync();
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    sdl_audio_shutdown();
    close_controller();
    if (g_vk_active) {
        vk_renderer_shutdown();
        g_vk_active = false;
    }
    if (g_gl_active) {
        gl_renderer_shutdown();
        g_gl_active = false;
    }
    destroy_sdl_objects();
    s_netplay_sw_gpu_locked = s_netplay_gl_present = s_netplay_sim_native_scale = false;
    gl_renderer_set_cpu_auth_dual(0);
    psx_lobby_set_ready(0);
    psx_lobby_clear_launch_pending();
    psx_clear_return_to_lobby();
}

// From a lobby session this only requests the return and comes back to the caller; the teardown
// follows once the run loop has ended. Otherwise it exits the process with 0 and does not return.
void netplay_soft_exit(const char* origin) {
    psx_crash_trace_set_exit_origin(origin);
    restore_vsync();
    psx_netplay_shutdown();
    if (g_netplay_from_lobby) {
        std::printf("%snetplay ended (%s) — returning to lobby\n", PSX_LOG_HOST, origin ? origin : "?");
        std::fflush(stdout);
        psx_request_return_to_lobby();
        return;
    }
    shutdown_runtime();
    std::exit(0);
}

void host_install_quit_signals(void) {
    struct sigaction sa {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void host_poll_quit_signal(void) {
    const int sig = s_quit_signal;
    if (!sig) return;
    // Cleared before the request, so one signal is reported once.
    s_quit_signal = 0;
    std::printf("%s%s received; shutting down\n", PSX_LOG_HOST, sig == SIGINT ? "SIGINT" : "SIGTERM");
    std::fflush(stdout);
    psx_request_tcp_quit();
}

int host_run_and_shutdown(CPUState* cpu) {
    memory_set_tty_sink(tty_sink);
    host_install_quit_signals();
    psx_scheduler_run(cpu);
    // The sink is detached before the final flush, which prints a last line the guest left without
    // a newline.
    memory_set_tty_sink(nullptr);
    if (!s_tty_line.empty()) tty_flush_line();

    int code = 0;
    // A requested quit is a normal end: no trace or completion lines, and the code stays 0.
    if (!psx_tcp_quit_requested()) {
        if (psx_return_to_lobby_requested() && g_netplay_from_lobby) {
            teardown_game_session_keep_lobby();
            psx_lobby_disconnect();
            if (!g_headless) SDL_Quit();
            return 0;
        }
        // The interpreter ends a block on a word it cannot run with PC 0,
        // which would read as the program's own end: it is a fault.
        const bool fault = g_unsupported_seen != 0;
        if (fault) {
            std::fprintf(stderr, "brevian runtime: unsupported instruction 0x%08X at 0x%08X (%s)\n", g_unsupported_insn,
                         g_unsupported_pc, g_unsupported_reason ? g_unsupported_reason : "?");
            std::fflush(stderr);
            // The block ended with PC 0, so the faulting address is put back for the trace and the
            // completion line to show.
            cpu->pc = g_unsupported_pc;
            code = 1;
        }
        char trace_path[4200];
        if (psx_diag_output_path(nullptr, "psx_cps_exit_trace.json", trace_path, sizeof trace_path))
            write_exit_trace(trace_path, cpu);
        if (host_env_on("PSX_EXIT_HALT"))
            psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit — inspect live)");
        std::printf("brevian runtime: execution %s, PC=0x%08X\n", fault ? "stopped by a guest fault" : "completed",
                    cpu->pc);
        std::printf(
            "brevian runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
            "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
            (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken,
            (unsigned long long)g_dirty_ram_insns_run, g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter,
            g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text, g_slice_exit_want);
        std::fflush(stdout);
    }
    shutdown_runtime();
    // Renderers go before the window they present to, and SDL itself comes last.
    if (g_gl_active) gl_renderer_shutdown();
    if (g_vk_active) vk_renderer_shutdown();
    destroy_sdl_objects();
    if (!g_headless) SDL_Quit();
    std::printf("%sshutdown complete\n", PSX_LOG_HOST);
    std::fflush(stdout);
    return code;
}
