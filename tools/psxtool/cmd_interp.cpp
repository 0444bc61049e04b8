// psxtool interp (--load ADDR FILE --entry ADDR | --exe FILE) [--cycles N]
//                [--frames N] [--png FILE] [--vram FILE]
//
// Runs a guest program through the interpreter on a machine without a BIOS
// and prints the registers. A raw file is copied to ADDR; a PS-X EXE is
// loaded as the BIOS would load it (payload at its load address, BSS
// cleared, gp/sp/fp from the header, a0 = 1, a1 = 0). The loaded range counts
// as code loaded at run time, so it is interpreted wherever it lies; the
// entry is dispatched on a BIOS backend without bodies. The run ends when the
// program returns to address 0, spins in a loop on itself, or the cycle
// budget (default 10 guest seconds) is spent (checked at every dispatch and
// at the interpreter's interrupt pumps). The printed end pc is the guest's
// own (virtual) address; an entry that is not word-aligned is refused.
//
// The GPU (software renderer) and DMA are always attached. With --frames,
// --png or --vram the interrupt controller and the root counters are
// attached too, and a vertical-blank callback: the run also ends at the
// N-th vertical blank, and afterwards the displayed area is written as a PNG
// and / or VRAM as 1,048,576 raw bytes (16-bit little-endian pixels). This
// is how bare-metal test programs are compared with reference pictures.
//
// With --raster console the software renderer follows the console GPU's
// rasterisation rules (dither, fixed-point gradients, coverage).
//
// With --disc FILE the CD-ROM controller gets the disc image (and the GetID
// region of the disc's region), with the interrupt controller and the root
// counters attached; a disc that does not open ends the command with the
// disc reader's reason and exit code 1.
//
// With --wav OUT (a file name ending .wav) the tool is also the host's audio
// pump, with the devices of --frames attached: at every vertical blank, at
// the end of the run and at the core's mid-frame SPU sample events it renders
// one SPU frame per 768 cycles elapsed (the remainder carried, at most 2048
// frames a call), and afterwards writes the SPU output (audio tap 0) to OUT
// as a 44,100 Hz stereo 16-bit WAV.
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bare_metal.h"
#include "brevian/core/cpu_state.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_raster.h"
#include "ps1_exe_parser.h"
#include "brevian/common/psx_common.h"
#include "brevian/diag/psx_crash_trace.h"
#include "brevian/core/psx_bios_backend.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/savestate/psx_savestate.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/core/psx_timers.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/host/psx_host.h"
#include "brevian/diag/psx_bus_hooks.h"
#include "brevian/diag/psx_event_log.h"
#include "brevian/sio/memcard.h"
#include "brevian/overlay/overlay_diag.h"
#include "brevian/platform/psx_large_block.h"
#include "brevian/overlay/overlay_loader.h"
#include "psxtool.h"
#include "host.h"
#include "brevian/spu/audio_trace.h"
#include "brevian/spu/spu.h"

namespace {

// The command's name in messages; the backend picker of psxtool run (null:
// the interpreter on a backend without bodies).
const char* s_tool = "psxtool interp";
const PsxBiosBackend* (*s_pick)(const char* exe_path) = nullptr;

const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

int usage() {
    std::fprintf(stderr,
                 "usage: psxtool interp --load ADDR FILE --entry ADDR [--cycles N] [OUTPUT...]\n"
                 "       psxtool interp --exe FILE [--cycles N] [--disc FILE] [--raster spec|console] [OUTPUT...] [PORT...]\n"
                 "                      [--debug-port P [--realtime]]\n"
                 "OUTPUT: --frames N (stop at the N-th vertical blank), --png FILE, --vram FILE, --fingerprints, --wav FILE.wav,\n"
                 "        --freeze-dump DIR (the diagnostic rings as DIR/<ring>.json after the run)\n"
                 "PORT: --pad0/--pad1 BUTTONS (active low), --card0/--card1 FILE\n"
                 "STATES: --states DIR [--save-slot K --save-at F] [--load-slot K] (slots 0..11 in DIR/openbios)\n"
                 "WIDESCREEN: --profile FILE (the title profile's [widescreen] values), --aspect W:H\n"
                 "OVERLAYS: --overlay-cache ROOT [--game-id ID] [--config-hash H] (native overlay libraries)\n");
    return 2;
}

bool spins_on_itself(uint32_t pc) {
    if ((pc & 0x1FFFFFFFu) >= 0x800000u || (pc & 3)) return false;
    const uint32_t w = fetch_word(pc & 0x1FFFFFFFu);
    const bool j_self = (w >> 26) == 2 && ((w & 0x3FFFFFFu) << 2) == (pc & 0x0FFFFFFFu);
    return j_self || w == 0x1000FFFFu;  // j . / b .
}

// The run ends from inside the dispatcher: its per-dispatch hook leaves by
// longjmp when the program spins on itself or the budget is spent (either
// may happen inside a nested call).
jmp_buf s_stop;
uint64_t s_deadline;
uint32_t s_stop_pc;
// The dispatcher's hook sees the physical address; the address as the guest
// jumped to it is the latest dispatch target.
uint32_t dispatched_address(uint32_t phys) {
    const uint32_t v = g_disp_last_target;
    return (v & 0x1FFFFFFFu) == phys ? v : phys | 0x80000000u;
}
// --debug-port: the debug server is up; spin loops do not end the run.
bool s_debug_server;
bool s_realtime;
uint64_t s_next_frame_ns;
int stop_hook(CPUState*, uint32_t phys) {
    const uint32_t pc = dispatched_address(phys);
    if (!s_debug_server && spins_on_itself(pc)) {
        s_stop_pc = pc;
        longjmp(s_stop, 1);
    }
    if (psx_get_cycle_count() >= s_deadline) {
        s_stop_pc = pc;
        longjmp(s_stop, 2);
    }
    return 0;
}
// The budget is also checked at the interpreter's pumps, so a long loop
// inside one interpreted entry stops where asked.
void pump_hook(CPUState*, uint32_t pc) {
    if (psx_get_cycle_count() >= s_deadline) {
        s_stop_pc = pc;
        longjmp(s_stop, 2);
    }
}

// The audio pump of --wav: SPU frames for the guest time since the last
// call, the remainder of a frame carried. Its position (cycles not yet
// rendered) goes into machine snapshots and comes back with a load.
bool s_wav;
uint64_t s_pump_last, s_pump_carry;
void audio_pump() {
    const uint64_t now = psx_get_cycle_count();
    // A reload of a snapshot without the pump's position turns the clock
    // back: go on from there, rather than render the wrapped-around span.
    if (now < s_pump_last) s_pump_last = now, s_pump_carry = 0;
    const uint64_t total = now - s_pump_last + s_pump_carry;
    uint64_t frames = total / SPU_CYCLES_PER_FRAME;
    s_pump_carry = total % SPU_CYCLES_PER_FRAME;
    s_pump_last = now;
    static int16_t buf[SPU_MAX_RENDER_FRAMES * 2];
    while (frames) {
        const int n = (int)std::min<uint64_t>(frames, SPU_MAX_RENDER_FRAMES);
        spu_render(buf, n);
        frames -= (uint64_t)n;
    }
}
uint64_t audio_pump_pending(int* valid) {
    *valid = 1;
    const uint64_t now = psx_get_cycle_count();
    return (now > s_pump_last ? now - s_pump_last : 0) + s_pump_carry;
}
void audio_pump_restore(uint64_t pending) {
    s_pump_last = psx_get_cycle_count();
    s_pump_carry = pending;
}

bool write_wav(const char* path) {
    const std::string p = path;
    const size_t slash = p.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    audio_trace_set_dump_dir(dir.c_str());
    const uint64_t total = audio_trace_tap_total(AUDIO_TAP_SPU_OUT);
    const int64_t n = total ? audio_trace_dump_wav(AUDIO_TAP_SPU_OUT, p.c_str() + (slash == std::string::npos ? 0 : slash + 1), 0, 0) : 0;
    if (n < 0) {
        std::fprintf(stderr, "psxtool interp: %s: cannot write: %s\n", path, std::strerror(errno));
        return false;
    }
    if (!total) {
        // Nothing rendered: an empty WAV.
        static const uint8_t hdr[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                        16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0,
                                        'd', 'a', 't', 'a', 0, 0, 0, 0};
        if (!psx_atomic_write_file(path, hdr, sizeof hdr)) {
            std::fprintf(stderr, "psxtool interp: %s: cannot write: %s\n", path, std::strerror(errno));
            return false;
        }
    }
    return true;
}

// The host frame of this tool (the bare-metal host frame's order); its
// present step counts vertical blanks and ends the run at the wanted one.
uint64_t s_frames_wanted, s_frames_seen;
// --test-wedge-after-frames: the frame after which the emulation stops for
// good (0: never), as a wedged machine would.
uint64_t s_wedge_after;
// Save states: the slot saved once this many frames were seen (0: none).
uint64_t s_save_at;
int s_save_slot = -1;
bool s_states;
BareMetalPads s_pads;
void present_step() {
    if (s_realtime) {  // the console's frame rate
        const uint64_t period = (uint64_t)PSX_VBLANK_CYCLES * 1000000000ull / PSX_CPU_HZ;
        const uint64_t now = psx_time_ns();
        s_next_frame_ns = s_next_frame_ns && s_next_frame_ns + period > now ? s_next_frame_ns + period : now + period;
        psx_sleep_until_ns(s_next_frame_ns);
    }
    if (s_wedge_after && s_frames_seen + 1 >= s_wedge_after) {
        std::fflush(stdout);
        for (;;) psx_sleep_ns(1000000000ull);
    }
    if (s_wav) audio_pump();
    if (s_save_at && s_frames_seen + 1 == s_save_at) savestate_request_save(s_save_slot);
    if (++s_frames_seen >= s_frames_wanted && s_frames_wanted) {
        s_stop_pc = g_dirty_safe_resume_pc;  // 0 when the blank came outside a pump
        longjmp(s_stop, 3);
    }
}
void frame_callback() {
    // As the host frame does at every vertical blank.
    if (s_debug_server) debug_server_poll();
    bare_metal_host_frame(s_pads, present_step);
}

bool write_vram(const char* path) {
    std::vector<uint8_t> bytes(GPU_VRAM_BYTES);
    const uint16_t* px = gpu_get_vram();
    for (size_t i = 0; i < GPU_VRAM_PIXELS; i++) {
        bytes[2 * i] = (uint8_t)(px[i] & 0xFF);
        bytes[2 * i + 1] = (uint8_t)(px[i] >> 8);
    }
    if (!psx_atomic_write_file(path, bytes.data(), bytes.size())) {
        std::fprintf(stderr, "%s: %s: cannot write: %s\n", s_tool, path, std::strerror(errno));
        return false;
    }
    return true;
}

// Runs the entry under the run loop (so that a self-check reload can escape
// to it); returns 0 when the program returned, else the stop code the hooks
// above left with.
int run_entry(CPUState* cpu, uint32_t start) {
    const int why = setjmp(s_stop);
    if (why == 0) {
        cpu->pc = start;
        psx_scheduler_run(cpu);
    }
    return why;
}

}  // namespace

int (*g_psxtool_interp_after_run)(CPUState* cpu);

namespace {

// The freeze dump: each exporter's newest records (at most this many) into
// DIR/<name>.json, written atomically. 1 when all were written.
constexpr uint32_t kFreezeDumpRecords = 65536;
bool write_freeze_dump(const char* dir) {
    if (::mkdir(dir, 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "%s: cannot create %s: %s\n", s_tool, dir, std::strerror(errno));
        return false;
    }
    static const struct {
        const char* name;
        void (*fn)(FILE*, uint32_t);
    } kExporters[] = {
        {"wtrace_all", debug_server_freeze_dump_wtrace_all_json},
        {"wtrace", debug_server_freeze_dump_wtrace_json},
        {"frame_history", debug_server_freeze_dump_frame_history_json},
        {"sio_pc", debug_server_freeze_dump_sio_pc_json},
        {"thread_trace", debug_server_freeze_dump_thread_trace_json},
        {"restore_trace", debug_server_freeze_dump_restore_trace_json},
        {"fn_entry", debug_server_freeze_dump_fn_entry_json},
        {"dirty_block", debug_server_freeze_dump_dirty_block_json},
    };
    bool ok = true;
    for (const auto& x : kExporters) {
        char* buf = nullptr;
        size_t len = 0;
        FILE* f = open_memstream(&buf, &len);
        if (!f) {
            std::fprintf(stderr, "%s: out of memory for the %s dump\n", s_tool, x.name);
            return false;
        }
        x.fn(f, kFreezeDumpRecords);
        std::fclose(f);
        const std::string path = std::string(dir) + "/" + x.name + ".json";
        if (!psx_atomic_write_file(path.c_str(), buf, len)) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", s_tool, path.c_str(), std::strerror(errno));
            ok = false;
        }
        std::free(buf);
    }
    return ok;
}

int run_program(int argc, char** argv) {
    int raster = GPU_RASTER_SPEC;  // --raster: the rasterisation rules
    // As the host does first thing: the crash handlers and the last-run report.
    psx_crash_trace_install_handlers();
    const char* raw_path = nullptr;
    const char* exe_path = nullptr;
    uint32_t load_addr = 0, entry = 0;
    bool have_entry = false;
    bool fingerprints = false;
    int debug_port = 0;
    bool realtime = false;
    const char* freeze_dir = nullptr;
    uint64_t budget = 10ull * PSX_CPU_HZ;
    bool budget_given = false;
    // volatile: read again after the run leaves by longjmp
    volatile uint64_t frames = 0;
    const char* volatile png_path = nullptr;
    const char* volatile vram_path = nullptr;
    const char* disc_path = nullptr;
    const char* volatile wav_path = nullptr;
    PsxtoolPorts ports;
    PsxtoolWidescreen ws_opts;
    const char* states_dir = nullptr;
    const char* volatile overlay_cache = nullptr;
    const char* overlay_game = "";
    uint32_t overlay_hash = 0;
    int load_slot = -1;
    s_save_at = 0;
    s_save_slot = -1;
    auto slot_arg = [&](const char* text, int& out) {
        uint32_t v = 0;
        if (!psxtool_parse_u32(text, v) || v > 11) {
            std::fprintf(stderr, "%s: bad slot '%s' (0..11)\n", s_tool, text);
            return false;
        }
        out = (int)v;
        return true;
    };
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        const int port_opt = psxtool_port_option(argc, argv, i, ports);
        if (port_opt < 0) return 2;
        if (port_opt > 0) continue;
        const int ws_opt = psxtool_widescreen_option(argc, argv, i, ws_opts);
        if (ws_opt < 0) return 2;
        if (ws_opt > 0) continue;
        if (a == "--load" && i + 2 < argc) {
            if (!psxtool_parse_u32(argv[i + 1], load_addr)) {
                std::fprintf(stderr, "%s: bad address '%s'\n", s_tool, argv[i + 1]);
                return 2;
            }
            raw_path = argv[i + 2];
            i += 2;
        } else if (a == "--entry" && i + 1 < argc) {
            if (!psxtool_parse_u32(argv[++i], entry)) {
                std::fprintf(stderr, "%s: bad address '%s'\n", s_tool, argv[i]);
                return 2;
            }
            have_entry = true;
        } else if (a == "--exe" && i + 1 < argc) {
            exe_path = argv[++i];
        } else if (a == "--cycles" && i + 1 < argc) {
            if (!psxtool_parse_u64(argv[++i], budget) || budget == 0) {
                std::fprintf(stderr, "%s: bad cycle count '%s'\n", s_tool, argv[i]);
                return 2;
            }
            budget_given = true;
        } else if (a == "--frames" && i + 1 < argc) {
            uint64_t n = 0;
            if (!psxtool_parse_u64(argv[++i], n) || n == 0 || n > 1000000) {
                std::fprintf(stderr, "%s: bad frame count '%s' (1..1000000)\n", s_tool, argv[i]);
                return 2;
            }
            frames = n;
        } else if (a == "--debug-port" && i + 1 < argc) {
            uint64_t p = 0;
            if (!psxtool_parse_u64(argv[++i], p) || p == 0 || p > 65535) {
                std::fprintf(stderr, "%s: bad port '%s' (1..65535)\n", s_tool, argv[i]);
                return 2;
            }
            debug_port = (int)p;
        } else if (a == "--realtime") {
            realtime = true;
        } else if (a == "--test-wedge-after-frames" && i + 1 < argc) {
            uint64_t n = 0;
            if (!psxtool_parse_u64(argv[++i], n) || n == 0) {
                std::fprintf(stderr, "%s: bad frame count '%s'\n", s_tool, argv[i]);
                return 2;
            }
            s_wedge_after = n;
        } else if (a == "--overlay-cache" && i + 1 < argc) {
            overlay_cache = argv[++i];
        } else if (a == "--game-id" && i + 1 < argc) {
            overlay_game = argv[++i];
        } else if (a == "--config-hash" && i + 1 < argc) {
            if (!psxtool_parse_u32(argv[++i], overlay_hash)) {
                std::fprintf(stderr, "%s: bad hash '%s'\n", s_tool, argv[i]);
                return 2;
            }
        } else if (a == "--states" && i + 1 < argc) {
            states_dir = argv[++i];
        } else if (a == "--save-slot" && i + 1 < argc) {
            if (!slot_arg(argv[++i], s_save_slot)) return 2;
        } else if (a == "--load-slot" && i + 1 < argc) {
            if (!slot_arg(argv[++i], load_slot)) return 2;
        } else if (a == "--save-at" && i + 1 < argc) {
            if (!psxtool_parse_u64(argv[++i], s_save_at) || s_save_at == 0) {
                std::fprintf(stderr, "%s: bad frame '%s'\n", s_tool, argv[i]);
                return 2;
            }
        } else if (a == "--fingerprints") {
            fingerprints = true;
        } else if (a == "--freeze-dump" && i + 1 < argc) {
            freeze_dir = argv[++i];
        } else if (a == "--png" && i + 1 < argc) {
            png_path = argv[++i];
        } else if (a == "--vram" && i + 1 < argc) {
            vram_path = argv[++i];
        } else if (a == "--disc" && i + 1 < argc) {
            disc_path = argv[++i];
        } else if (a == "--raster" && i + 1 < argc) {
            const std::string m = argv[++i];
            if (m != "spec" && m != "console") {
                std::fprintf(stderr, "%s: --raster %s: not spec or console\n", s_tool, m.c_str());
                return 2;
            }
            raster = m == "console" ? GPU_RASTER_CONSOLE : GPU_RASTER_SPEC;
        } else if (a == "--wav" && i + 1 < argc) {
            wav_path = argv[++i];
            const size_t n = std::strlen(wav_path);
            const char* base = std::strrchr(wav_path, '/');
            base = base ? base + 1 : wav_path;
            if (n < 4 || std::strcmp(wav_path + n - 4, ".wav") != 0 || std::strstr(base, "..") || std::strlen(base) < 5) {
                std::fprintf(stderr, "psxtool interp: --wav %s: the file name must end in .wav\n", wav_path);
                return 2;
            }
        } else {
            return usage();
        }
    }
    if (!raw_path == !exe_path || (raw_path && !have_entry)) return usage();
    if (!states_dir && (load_slot >= 0 || s_save_slot >= 0 || s_save_at)) {
        std::fprintf(stderr, "%s: --save-slot, --save-at and --load-slot need --states DIR\n", s_tool);
        return 2;
    }
    if ((s_save_slot >= 0) != (s_save_at != 0) || (s_save_at && (!frames || s_save_at >= frames))) {
        std::fprintf(stderr, "%s: --save-slot K goes with --save-at F, F below --frames N\n", s_tool);
        return 2;
    }
    s_states = states_dir != nullptr;

    const bool devices = frames || png_path || vram_path || wav_path || ports.any() || debug_port || s_wedge_after;
    // With the debug server the run lasts until quit, unless a limit was given.
    if (debug_port && !budget_given && !frames) budget = UINT64_MAX / 2;
    // Enough guest time for the frames asked for, unless a budget was given.
    if (frames && !budget_given) budget = std::max<uint64_t>(budget, (frames + 1) * (uint64_t)PSX_VBLANK_CYCLES);
    if (s_wedge_after && !budget_given)
        budget = std::max<uint64_t>(budget, (s_wedge_after + 1) * (uint64_t)PSX_VBLANK_CYCLES);

    const PsxBiosBackend* backend = bare_metal_backend();
    if (s_pick && !(backend = s_pick(exe_path))) return 1;
    memory_init_with_image(nullptr, 0);
    psx_bios_activate(backend);
    // The GPU and DMA are always there: programs may send GP0 words by DMA.
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_set_raster_mode(raster);
    gpu_init();
    dma_init();
    spu_init();
    if (!psxtool_widescreen_apply(ws_opts)) return 1;
    s_wav = wav_path != nullptr;
    if (s_wav) {
        audio_trace_init();
        psx_set_midframe_audio_pump(audio_pump);
        spu_set_pump_position(audio_pump_pending, audio_pump_restore);
    }
    s_pads = BareMetalPads{};
    if (devices) {
        timers_init();
        interrupts_init();
        s_frames_wanted = frames;
        s_frames_seen = 0;
        gpu_set_vblank_callback(frame_callback);
        psxtool_ports_attach(ports);
        // Frames are counted: the heartbeat can tell a wedge from progress.
        freeze_heartbeat_start("psx-runtime");
        for (int s = 0; s < 2; s++) {
            s_pads.connected[s] = ports.pad[s];
            s_pads.buttons[s] = ports.buttons[s];
        }
    }
    if (disc_path) {
        if (!devices) {
            timers_init();
            interrupts_init();
        }
        if (!psxtool_mount_disc("interp", disc_path)) return 1;
    }
    CPUState cpu;
    psx_cpu_record_init(&cpu);
    cpu.cop0[PSX_COP0_SR] = 0;  // no BIOS: exceptions use the vector in RAM
    // As the host does: the diagnostics see this record, and the debug
    // server's rings exist.
    debug_server_set_cpu(&cpu);
    debug_server_rings_start();
    debug_server_bus_rings_start();
    debug_server_trace_ranges_default();
    psxtool_traces_arm();
    psx_commit_registered();  // the recorders, committed before the run

    s_debug_server = debug_port > 0;
    s_realtime = realtime;
    s_next_frame_ns = 0;
    // No window presents here: the host's presented-frame capture refuses.
    g_headless = true;
    if (s_debug_server) {
        debug_server_init(debug_port);
        if (!debug_server_listening()) return 1;
    }

    // The game counts as started from the first instruction (the host's
    // game range starts at its entry). Starting drops the static text pages
    // from the interpreted set, as the host has compiled code for them, so
    // it comes before the load marks the program as code loaded at run time.
    fntrace_set_game_range(0, 0);
    fntrace_mark_game_started(&cpu);
    if (raw_path) {
        std::vector<uint8_t> bytes;
        std::string err;
        // Nothing larger than main RAM can be loaded.
        if (!psx::read_regular_file(raw_path, PSX_RAM_SIZE, bytes, err)) {
            std::fprintf(stderr, "%s: %s\n", s_tool, err.c_str());
            return 1;
        }
        if (bytes.empty() || !bare_metal_ram_range_ok(load_addr, bytes.size())) {
            std::fprintf(stderr, "%s: %s (%zu bytes) does not fit in RAM at 0x%08X\n", s_tool, raw_path,
                         bytes.size(), load_addr);
            return 1;
        }
        std::memcpy(memory_get_ram_ptr() + (load_addr & 0x1FFFFFu), bytes.data(), bytes.size());
        dirty_ram_mark_executable_range(load_addr & 0x1FFFFFu, (uint32_t)bytes.size());
    } else {
        std::string err;
        auto exe = Brevian::PS1ExeParser::parse_file(exe_path, err);
        if (!exe) {
            std::fprintf(stderr, "%s: %s: %s\n", s_tool, exe_path, err.c_str());
            return 1;
        }
        if (!bare_metal_load_exe(*exe, err)) {
            std::fprintf(stderr, "%s: %s: %s\n", s_tool, exe_path, err.c_str());
            return 1;
        }
        const auto& h = exe->header;
        entry = h.initial_pc;
        cpu.gpr[28] = h.initial_gp;
        if (h.stack_base) {
            cpu.gpr[29] = h.stack_base + h.stack_offset;
            cpu.gpr[30] = cpu.gpr[29];
        }
        cpu.gpr[4] = 1;
        cpu.gpr[5] = 0;
    }
    cpu.gpr[31] = 0;  // returning from the entry ends the run
    if (entry & 3u) {
        if (exe_path) std::fprintf(stderr, "%s: %s: pc0 0x%08X is not word-aligned\n", s_tool, exe_path, entry);
        else std::fprintf(stderr, "%s: entry 0x%08X is not word-aligned\n", s_tool, entry);
        return exe_path ? 1 : 2;
    }
    if (states_dir) {
        // As the host configures them: the program's entry pc, the bundled
        // BIOS's folder.
        savestate_configure(states_dir, memory_get_bios_checksum(), entry, "openbios", 0);
        if (!savestate_dir()[0]) return 1;
        if (load_slot >= 0 && !savestate_request_load(load_slot)) return 1;
    }
    // As the host does, the rollback self-check reads its switches.
    psx_selfcheck_init(&cpu, memory_get_bios_checksum(), entry);
    // Native overlay libraries from a cache, as the host's overlay worker does.
    if (overlay_cache) overlay_loader_init(overlay_cache, overlay_game, overlay_hash);
    std::printf("start pc=0x%08X recursion_limit=%u recursion_cap=%u\n", entry, dirty_ram_recursion_limit(),
                dirty_ram_recursion_cap());
    std::fflush(stdout);

    const uint64_t c0 = psx_get_cycle_count(), i0 = g_dirty_ram_insns_run;
    s_deadline = c0 + budget;
    s_pump_last = c0;
    s_pump_carry = 0;
    g_psx_bios_hle_hook = stop_hook;
    g_dirty_pump_hook = pump_hook;
    const char* how = "returned";
    int rc = 0;
    const int why = run_entry(&cpu, entry);
    if (why == 0) {
        if (g_unsupported_seen) {
            std::fprintf(stderr, "%s: unsupported instruction 0x%08X at 0x%08X (%s)\n", s_tool,
                         g_unsupported_insn, g_unsupported_pc, g_unsupported_reason);
            how = "unsupported";
            cpu.pc = g_unsupported_pc;
            rc = 1;
        }
    } else if (why == 3) {
        how = "frames";
        if (s_stop_pc) cpu.pc = s_stop_pc;
    } else {
        how = why == 1 ? "halted" : "budget";
        cpu.pc = s_stop_pc;
    }
    g_psx_bios_hle_hook = nullptr;
    g_dirty_pump_hook = nullptr;
    if (s_states && savestate_pending()) {
        std::fprintf(stderr, "%s: a save-state request was still queued when the run ended\n", s_tool);
        rc = 1;
    }
    s_states = false;
    s_save_at = 0;
    memcard_flush_all();
    if (s_wav) {
        audio_pump();
        psx_set_midframe_audio_pump(nullptr);
        spu_set_pump_position(nullptr, nullptr);
        s_wav = false;
        if (!write_wav(wav_path)) rc = 1;
    }
    if (devices) {
        gpu_set_vblank_callback(nullptr);
        psxtool_widescreen_report(ws_opts);
        if (png_path && !psxtool_write_display_png(png_path)) rc = 1;
        if (vram_path && !write_vram(vram_path)) rc = 1;
        if (frames && s_frames_seen < frames) {
            std::fprintf(stderr, "%s: the run ended (%s) after %" PRIu64 " of %" PRIu64 " frames\n", s_tool, how,
                         s_frames_seen, (uint64_t)frames);
            rc = 1;
        }
    }
    if (s_pick)  // generated code: no interpreter instruction count
        std::printf("end=%s pc=0x%08X cycles=%" PRIu64 "\n", how, cpu.pc, psx_get_cycle_count() - c0);
    else
        std::printf("end=%s pc=0x%08X cycles=%" PRIu64 " instructions=%" PRIu64 "\n", how, cpu.pc,
                    psx_get_cycle_count() - c0, g_dirty_ram_insns_run - i0);
    if (fingerprints)
        std::printf("fp_wr=0x%016llx fp_pc=0x%016llx fp_mmio=0x%016llx fp_sp=0x%016llx writes=%llu mmio=%llu sp=%llu\n",
                    (unsigned long long)g_fp_wr_hash, (unsigned long long)g_fp_pc_hash,
                    (unsigned long long)g_fp_mmio_hash, (unsigned long long)g_fp_sp_hash,
                    (unsigned long long)g_fp_write_count, (unsigned long long)g_fp_mmio_count,
                    (unsigned long long)g_fp_sp_count);
    if (devices) std::printf("frames=%" PRIu64 "\n", s_frames_seen);
    psxtool_traces_print();
    if (overlay_cache) {
        uint32_t loads, invalidations, unregistered, revalidations;
        uint64_t native, interp, stale;
        overlay_loader_get_counters(&loads, &invalidations, &unregistered, &native, &interp, &stale, &revalidations);
        std::printf("overlay: registered=%u native=%llu interp=%llu invalidations=%u blacklisted=%u\n",
                    (unsigned)overlay_loader_registered_count(), (unsigned long long)native,
                    (unsigned long long)interp, invalidations, overlay_loader_blacklisted_count());
        OverlayLoaderDiag d;
        overlay_loader_get_diag(&d);
        std::printf("overlay_validation: fastpath=%llu rechecks=%u crc_misses=%u\n",
                    (unsigned long long)d.gen_fastpath, d.reval_attempts, d.reval_crc_miss);
    }
    if (freeze_dir && !write_freeze_dump(freeze_dir)) rc = 1;
    if (g_psxtool_interp_after_run) return rc ? rc : g_psxtool_interp_after_run(&cpu);
    for (int r = 0; r < 32; r++) std::printf("%s 0x%08X\n", kRegNames[r], cpu.gpr[r]);
    std::printf("hi 0x%08X\nlo 0x%08X\nsr 0x%08X\ncause 0x%08X\nepc 0x%08X\n", cpu.hi, cpu.lo,
                cpu.cop0[PSX_COP0_SR], cpu.cop0[PSX_COP0_CAUSE], cpu.cop0[PSX_COP0_EPC]);
    const std::string mailbox = bare_metal_mailbox_line();
    if (!mailbox.empty()) std::printf("%s\n", mailbox.c_str());
    return rc;
}

}  // namespace

int cmd_interp(int argc, char** argv) {
    s_tool = "psxtool interp";
    s_pick = nullptr;
    return run_program(argc, argv);
}

int psxtool_run_generated(int argc, char** argv, const PsxBiosBackend* (*pick)(const char* exe_path)) {
    s_tool = "psxtool run";
    s_pick = pick;
    return run_program(argc, argv);
}
