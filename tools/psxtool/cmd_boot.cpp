// psxtool boot [DISC] [--bios FILE] [--exe FILE] [--frames N] [--png OUT] [--vram OUT]
//              [--snap OUT] [--read-masks] [--bench] [--pad0 BUTTONS] [--pad1 BUTTONS]
//              [--card0 FILE] [--card1 FILE] [--bios-shell | --fast-boot] [--all-frames]
//              [--captures FILE [--capture-history DIR] [--game-id ID]]
//
// Brings the machine up from reset at 0xBFC00000 as the host does, on the
// bundled BIOS image or a BIOS file a compiled-in backend accepts, and runs
// it until the N-th vertical blank (default 60). The TTY port's lines are
// printed as "tty: LINE" (carriage returns dropped). The run ends with
//   end=frames frames=N cycles=C pc=0x........
// and the SHA-256 of RAM, the scratchpad and VRAM, then the registers.
// --read-masks runs the backend's read-mask units, whose cycle counts
// compare with the interpreter's (PSX_KERNEL_BLESS=0 runs every kernel key
// interpreted). --bench adds a line with the renderer, the emulated frames
// (vertical blanks raised), the host time of the run itself (reset to the
// last vertical blank, without start-up and digests), frames per second and
// the multiple of real time; on a disc also the guest frames and host time from
// reset to the boot file's entry.
//
// DISC is any image the disc reader opens: the BIOS boots it as a console
// does (SYSTEM.CNF, the boot file), and the program's mailbox saying DONE
// ends the run as with --exe. The start is the product's: when the disc has
// a boot file, the BIOS shell (the intro) is skipped once, with the boot
// file's entry as the game's entry. --bios-shell runs the shell as a
// console does instead; --fast-boot asks for the skip, fails on a disc
// without a boot file and prints "fast_boot shell_skips=N" at the end.
// Without DISC the drive is empty. --pad0/1 plug pads in with their button
// words, --card0/1 bind card files (written back when the run ends).
//
// With --exe the program is loaded where the shell returns to the boot
// (its pages marked as code loaded at run time, as CD-ROM DMA marks them)
// and started through the kernel's Exec (A(43h), a0 = 1, a1 = 0) from a
// few launcher words next to its header at 0x180. Its result mailbox ends
// the run when it says DONE (end=done, then the mailbox line and the entry
// registers the program recorded: sp, a0, a1). --all-frames runs all N
// frames even so, and prints the mailbox line after end=frames.
//
// --captures turns the overlay capture on with FILE as its store, as the
// host's overlay set-up does: loads the game makes from disc after its boot
// file started are recorded, executed code is preserved before a transfer
// overwrites it, and the run ends with the shutdown snapshot of every
// executed page. --capture-history keeps the history (immutable copies in
// DIR, the addendum beside FILE) under the game id ID (default UNKNOWN).
#include <chrono>
#include <cinttypes>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bare_metal.h"
#include "brevian/core/cpu_state.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "ps1_exe_parser.h"
#include "brevian/core/psx_bios_backend.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_dma.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_icache.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/core/psx_timers.h"
#include "brv_mailbox.h"
#include "brevian/disc/iso_reader.h"
#include "brevian/sio/memcard.h"
#include "brevian/core/psx_bios_hle.h"
#include "brevian/overlay/overlay_capture.h"
#include "brevian/platform/psx_large_block.h"
#include "psxtool.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: psxtool boot [DISC] [--bios FILE] [--exe FILE] [--frames N] [--png OUT] [--vram OUT] [--snap OUT]\n"
                 "                    [--read-masks] [--bench] [--pad0 BUTTONS] [--pad1 BUTTONS] [--card0 FILE] [--card1 FILE]\n"
                 "                    [--bios-shell | --fast-boot] [--all-frames]\n"
                 "                    [--captures FILE [--capture-history DIR] [--game-id ID]]\n"
                 "                    [--tty-in TEXT]\n"
                 "  A disc with a boot file starts as the product starts it, the BIOS shell skipped;\n"
                 "  --bios-shell runs the shell first as a console does, --fast-boot insists on the skip.\n");
    return 2;
}

std::string s_line;
void tty_sink(uint8_t c) {
    if (c == '\r') return;
    if (c == '\n') {
        std::printf("tty: %s\n", s_line.c_str());
        s_line.clear();
        return;
    }
    if (s_line.size() < 4096) s_line.push_back((char)c);
}

// --tty-in: the bytes the TTY port offers the guest, one at a time.
std::string s_tty_in;
size_t s_tty_in_pos;
int tty_source(int take) {
    if (s_tty_in_pos >= s_tty_in.size()) return -1;
    const int c = (uint8_t)s_tty_in[s_tty_in_pos];
    if (take) s_tty_in_pos++;
    return c;
}

jmp_buf s_stop;
uint64_t s_frames_wanted, s_frames_seen;
void frame_callback() {
    if (++s_frames_seen >= s_frames_wanted) longjmp(s_stop, 1);
}

// The --exe launch: where the shell returns, and the program to load there.
const Brevian::PS1Executable* s_exe;
uint32_t s_shell_return;
bool s_launched;
constexpr uint32_t kHeader = 0x80000180u;  // header (0x3C bytes), then the launcher

bool s_all_frames;
bool mailbox_done() {
    if (s_all_frames) return false;
    const uint8_t* mb = memory_get_ram_ptr() + BRV_MAILBOX_PHYS;
    uint32_t magic, status;
    std::memcpy(&magic, mb + BRV_MB_MAGIC, 4);
    std::memcpy(&status, mb + BRV_MB_STATUS, 4);
    return magic == BRV_MAGIC && status == BRV_STATUS_DONE;
}

void put_word(uint32_t addr, uint32_t v) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFFu), &v, 4); }

int launch_hook(CPUState* cpu, uint32_t phys) {
    if (s_launched) {
        if (mailbox_done()) longjmp(s_stop, 2);
        return 0;
    }
    if (phys == psx_bios_image.shell_entry_phys && !s_shell_return) {
        s_shell_return = cpu->gpr[31] & 0x1FFFFFFFu;
        return 0;
    }
    if (!s_shell_return || phys != s_shell_return) return 0;
    std::string err;
    if (!bare_metal_load_exe(*s_exe, err)) {
        std::fprintf(stderr, "psxtool boot: %s\n", err.c_str());
        longjmp(s_stop, 3);
    }
    const auto& h = s_exe->header;
    const uint32_t hdr[10] = {h.initial_pc,    h.initial_gp,   h.load_address, h.file_size,   0, 0,
                              h.memfill_start, h.memfill_size, h.stack_base,   h.stack_offset};
    for (uint32_t i = 0; i < 10; i++) put_word(kHeader + 4 * i, hdr[i]);
    // addiu t2, zero, 0xA0 / jalr t2 / addiu t1, zero, 0x43 / b . / nop
    const uint32_t launcher[5] = {0x240A00A0u, 0x0140F809u, 0x24090043u, 0x1000FFFFu, 0};
    const uint32_t at = kHeader + 0x40;
    for (uint32_t i = 0; i < 5; i++) put_word(at + 4 * i, launcher[i]);
    dirty_ram_mark_executable_range(at & 0x1FFFFFu, sizeof launcher);
    cpu->gpr[4] = kHeader;
    cpu->gpr[5] = 1;
    cpu->gpr[6] = 0;
    cpu->gpr[31] = at;
    s_launched = true;
    return 1;
}

// A disc boot: the shell skip first when armed, then the mailbox.
bool s_fast_boot;
uint64_t s_ring0;
// Where the boot file starts, and when the run first got there.
uint32_t s_entry_phys;
std::chrono::steady_clock::time_point s_t0, s_entry_time;
uint64_t s_entry_frames;
bool s_entry_seen;
bool s_capture_on;
uint32_t s_boot_text_addr, s_boot_text_size;
int disc_hook(CPUState* cpu, uint32_t phys) {
    if (!s_entry_seen && s_entry_phys && phys == s_entry_phys) {
        s_entry_seen = true;
        // The game starts at its boot file: loads count from here on. This
        // tool has no compiled code for the boot file, so its pages stay
        // code loaded at run time.
        if (s_capture_on) {
            fntrace_mark_game_started(cpu);
            dirty_ram_mark_executable_range(s_boot_text_addr & 0x1FFFFFu, s_boot_text_size);
        }
        s_entry_time = std::chrono::steady_clock::now();
        s_entry_frames = s_frames_seen;
    }
    if (s_fast_boot && bios_hle_dispatch(cpu, phys)) return 1;
    if (mailbox_done()) longjmp(s_stop, 2);
    return 0;
}

// The entry of the disc's boot file (SYSTEM.CNF's BOOT, else PSX.EXE), or 0.
uint32_t disc_boot_entry(const char* path) {
    PS1::ISOReader reader;
    if (!reader.Open(path)) return 0;
    std::vector<uint8_t> cnf(2048);
    cnf.resize(reader.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size()));
    std::string boot = "PSX.EXE";
    const std::string text(cnf.begin(), cnf.end());
    size_t pos = text.find("BOOT");
    if (pos != std::string::npos && (pos = text.find("cdrom:", pos)) != std::string::npos) {
        pos += 6;
        std::string name;
        while (pos < text.size() && name.size() < 64 && !std::strchr(" \t\r\n;", text[pos])) {
            const char c = text[pos++];
            if (c == '\\') {
                if (!name.empty()) name += '/';
            } else {
                name += c;
            }
        }
        if (!name.empty()) boot = name;
    }
    uint8_t hdr[2048];
    if (reader.ReadFile(boot, hdr, sizeof hdr) != sizeof hdr || std::memcmp(hdr, "PS-X EXE", 8) != 0) return 0;
    uint32_t pc0;
    std::memcpy(&pc0, hdr + 0x10, 4);
    std::memcpy(&s_boot_text_addr, hdr + 0x18, 4);
    std::memcpy(&s_boot_text_size, hdr + 0x1C, 4);
    if ((s_boot_text_addr & 0x1FFFFFu) + (uint64_t)s_boot_text_size > 0x200000u) s_boot_text_size = 0;
    return pc0;
}

std::string digest(const void* p, size_t n) { return psx_sha256_hex_string(p, n); }

}  // namespace

int cmd_boot(int argc, char** argv) {
    const char* bios_path = nullptr;
    const char* exe_path = nullptr;
    // Read after the run ends by longjmp: kept out of registers.
    const char* volatile png_path = nullptr;
    const char* volatile vram_path = nullptr;
    const char* volatile snap_path = nullptr;
    uint64_t frames = 60;
    s_all_frames = false;
    bool read_masks = false;
    volatile bool bench = false;
    const char* disc_path = nullptr;
    bool fast_boot = false, bios_shell = false;
    const char* captures = nullptr;
    const char* capture_history = nullptr;
    const char* game_id = nullptr;
    PsxtoolPorts ports;
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        const int port_opt = psxtool_port_option(argc, argv, i, ports);
        if (port_opt < 0) return 2;
        if (port_opt > 0) continue;
        if (!a.empty() && a[0] != '-' && !disc_path) disc_path = argv[i];
        else if (a == "--fast-boot") fast_boot = true;
        else if (a == "--bios-shell") bios_shell = true;
        else if (a == "--all-frames") s_all_frames = true;
        else if (a == "--bios" && i + 1 < argc) bios_path = argv[++i];
        else if (a == "--exe" && i + 1 < argc) exe_path = argv[++i];
        else if (a == "--png" && i + 1 < argc) png_path = argv[++i];
        else if (a == "--vram" && i + 1 < argc) vram_path = argv[++i];
        else if (a == "--snap" && i + 1 < argc) snap_path = argv[++i];
        else if (a == "--captures" && i + 1 < argc) captures = argv[++i];
        else if (a == "--capture-history" && i + 1 < argc) capture_history = argv[++i];
        else if (a == "--game-id" && i + 1 < argc) game_id = argv[++i];
        else if (a == "--read-masks") read_masks = true;
        else if (a == "--bench") bench = true;
        else if (a == "--tty-in" && i + 1 < argc) {
            s_tty_in = argv[++i];
            s_tty_in_pos = 0;
        }
        else if (a == "--frames" && i + 1 < argc) {
            if (!psxtool_parse_u64(argv[++i], frames) || frames == 0 || frames > 1000000) {
                std::fprintf(stderr, "psxtool boot: bad frame count '%s' (1..1000000)\n", argv[i]);
                return 2;
            }
        } else
            return usage();
    }

    if ((capture_history || game_id) && !captures) return usage();
    if (fast_boot && bios_shell) {
        std::fprintf(stderr, "psxtool boot: --fast-boot and --bios-shell ask for opposite starts\n");
        return 2;
    }

    const PsxBiosBackend* backend = nullptr;
    if (bios_path) {
        PsxBiosFileFacts f{};
        char err[512];
        if (!psx_bios_check_file(bios_path, &f, err, sizeof err)) {
            std::fprintf(stderr, "psxtool boot: %s\n", err);
            return 1;
        }
        backend = f.backend;
        memory_init(bios_path);
    } else {
        backend = psx_bios_bundled();
        uint32_t size = 0;
        const uint8_t* image = psx_bios_bundled_image(&size);
        if (!backend || !image) {
            std::fprintf(stderr, "psxtool boot: this build has no bundled BIOS\n");
            return 1;
        }
        memory_init_with_image(image, size);
    }
    if (read_masks && !(backend = psx_bios_read_masks_of(backend))) {
        std::fprintf(stderr, "psxtool boot: the backend has no read-mask form\n");
        return 1;
    }
    std::optional<Brevian::PS1Executable> exe;
    if (exe_path) {
        std::string err;
        exe = Brevian::PS1ExeParser::parse_file(exe_path, err);
        if (!exe) {
            std::fprintf(stderr, "psxtool boot: %s: %s\n", exe_path, err.c_str());
            return 1;
        }
    }

    static CPUState cpu;
    psx_cpu_record_init(&cpu);
    psx_icache_reset();
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    timers_init();
    interrupts_init();
    dma_init();
    psx_cycles_reset_for_boot();
    psx_bios_activate(backend);
    if (!psxtool_mount_disc("boot", disc_path)) return 1;
    psxtool_ports_attach(ports);
    s_fast_boot = false;
    s_entry_seen = false;
    const uint32_t entry = disc_path ? disc_boot_entry(disc_path) : 0;
    s_entry_phys = entry & 0x1FFFFFFFu;
    if (fast_boot && !entry) {
        std::fprintf(stderr, "psxtool boot: --fast-boot needs a disc with a boot file\n");
        return 1;
    }
    // As the product starts a game: the shell skipped once, unless asked
    // for; a program given by --exe is launched where the shell returns.
    if (entry && (fast_boot || (!exe_path && !bios_shell))) {
        // The plan sees the game's entry; this tool has none of the game's
        // code, so the entry is not made the start of native game text.
        PsxBiosHleRequest req{};
        req.fast_boot = 1;
        req.have_shell_entry = psx_bios_image.shell_entry_phys != 0;
        req.have_game_entry = 1;
        const PsxBiosHlePlan plan = psx_bios_hle_plan(req);
        psx_bios_hle_configure(0, plan.boot_skip);
        s_fast_boot = psx_bios_hle_boot_skip_enabled() != 0;
        s_ring0 = psx_hle_ring_seq();
    }
    if (captures) {
        if (!overlay_capture_set_path(captures)) return 1;
        overlay_capture_set_enabled(1);
        std::printf("brevian: additive overlay capture store = %s (+ .d history)\n", captures);
        overlay_capture_configure_history(capture_history != nullptr, capture_history, game_id);
    }
    s_capture_on = captures != nullptr;
    psxtool_traces_arm();
    std::printf("bios=%s crc32=0x%08X bundled=%d\n", psx_bios_image.image_id, psx_bios_image.image_crc32,
                psx_bios_image.image_bundled);
    std::fflush(stdout);

    s_frames_wanted = frames;
    s_frames_seen = 0;
    s_exe = exe ? &*exe : nullptr;
    s_shell_return = 0;
    s_launched = false;
    memory_set_tty_sink(tty_sink);
    if (!s_tty_in.empty()) memory_set_tty_source(tty_source);
    gpu_set_vblank_callback(frame_callback);
    psx_commit_registered();  // the recorders, committed before the run
    if (exe) g_psx_bios_hle_hook = launch_hook;
    else if (disc_path) g_psx_bios_hle_hook = disc_hook;
    const uint64_t c0 = psx_get_cycle_count();
    const uint64_t vb0 = g_vblank_raise_count;
    const auto t0 = std::chrono::steady_clock::now();
    s_t0 = t0;
    const int why = setjmp(s_stop);
    if (why == 0) psx_scheduler_run(&cpu);
    const double host_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_psx_bios_hle_hook = nullptr;
    if (s_fast_boot) {
        uint64_t skips = 0;
        for (uint64_t i = s_ring0; i < psx_hle_ring_seq(); i++) {
            const PsxHleCallEntry* e = psx_hle_ring_entry(i);
            if (e && e->route == PSX_HLE_ROUTE_BOOT) skips += e->repeat;
        }
        if (fast_boot) std::printf("fast_boot shell_skips=%" PRIu64 "\n", skips);
        psx_bios_hle_configure(0, 0);
    }
    gpu_set_vblank_callback(nullptr);
    memory_set_tty_sink(nullptr);
    memory_set_tty_source(nullptr);
    memcard_flush_all();
    if (!s_line.empty()) tty_sink('\n');
    if (captures) {
        overlay_autocapture_shutdown();
        overlay_capture_wait_pending();
        overlay_capture_write_json();
    }
    if (why == 3) return 1;
    // Inside a compiled body cpu.pc is 0: the latest dispatch target is
    // where the machine stood.
    uint32_t pc = g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : cpu.pc;
    if (!pc) pc = g_disp_last_target;
    const char* how = why == 1 ? "frames" : why == 2 ? "done" : "returned";
    std::printf("end=%s frames=%" PRIu64 " cycles=%" PRIu64 " pc=0x%08X\n", how, s_frames_seen,
                psx_get_cycle_count() - c0, pc);
    if (why == 2 || (why == 1 && s_all_frames)) {
        std::printf("%s\n", bare_metal_mailbox_line().c_str());
        uint32_t e[3];
        std::memcpy(e, memory_get_ram_ptr() + BRV_MAILBOX_PHYS + BRV_MB_ENTRY_SP, sizeof e);
        std::printf("entry sp=0x%08X a0=0x%08X a1=0x%08X\n", e[0], e[1], e[2]);
    }
    if (bench) {
        // Emulated frames are the vertical blanks the machine raised in the
        // run, whatever the program did with them.
        const double guest_s = (double)(psx_get_cycle_count() - c0) / 33868800.0;
        const uint64_t emulated = g_vblank_raise_count - vb0;
        std::printf("bench: renderer=software frames=%" PRIu64 " host_ms=%.2f guest_ms=%.1f fps=%.1f realtime_x=%.2f\n",
                    emulated, host_s * 1e3, guest_s * 1e3, host_s > 0 ? (double)emulated / host_s : 0.0,
                    host_s > 0 ? guest_s / host_s : 0.0);
        if (s_entry_seen)
            std::printf("bench: boot_entry frames=%" PRIu64 " host_ms=%.2f\n", s_entry_frames,
                        std::chrono::duration<double>(s_entry_time - s_t0).count() * 1e3);
    }
    std::printf("ram_sha256=%s\n", digest(memory_get_ram_ptr(), PSX_RAM_SIZE).c_str());
    std::printf("spad_sha256=%s\n", digest(memory_get_scratchpad_ptr(), 1024).c_str());
    std::printf("vram_sha256=%s\n", digest(gpu_get_vram(), GPU_VRAM_BYTES).c_str());
    psxtool_traces_print();
    static const char* const kRegs[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                          "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                          "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    for (int r = 1; r < 32; r++) std::printf("reg %s 0x%08X\n", kRegs[r], cpu.gpr[r]);
    std::printf("reg hi 0x%08X\nreg lo 0x%08X\nreg sr 0x%08X\n", cpu.hi, cpu.lo, cpu.cop0[PSX_COP0_SR]);
    int rc = why == 0 ? 1 : 0;
    if (png_path && !psxtool_write_display_png(png_path)) rc = 1;
    if (vram_path) {
        std::vector<uint8_t> bytes(GPU_VRAM_BYTES);
        std::memcpy(bytes.data(), gpu_get_vram(), GPU_VRAM_BYTES);
        if (!psx_atomic_write_file(vram_path, bytes.data(), bytes.size())) {
            std::fprintf(stderr, "psxtool boot: %s: cannot write\n", vram_path);
            rc = 1;
        }
    }
    if (snap_path && !boot_state_save(&cpu, memory_get_bios_checksum(), 0, snap_path)) {
        std::fprintf(stderr, "psxtool boot: %s: cannot write the snapshot\n", snap_path);
        rc = 1;
    }
    return rc;
}
