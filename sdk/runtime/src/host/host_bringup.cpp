// Machine bring-up: the devices in their fixed order, the disc's identity and
// speed, the memory cards, the once-per-process services, the host side, the
// guest CPU record with the BIOS high-level-emulation plan, and the
// per-session services bound to it. All on the main thread, before the run.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/mods/mod_runtime.h"
#include "brevian/cdrom/cdrom.h"
#include "brevian/disc/disc_path.h"
#include "brevian/options/game_options.h"
#include "brevian/gpu/gpu.h"
#include "brevian/codegen_host/codegen_host.h"
#include "host_session.h"
#include "brevian/mdec/mdec.h"
#include "brevian/sio/memcard.h"
#include "brevian/core/psx_bios_hle.h"
#include "brevian/common/psx_common.h"
#include "brevian/common/psx_text.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/core/psx_icache.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/cpu_state.h"
#include "brevian/diag/psx_parity_trace.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/core/psx_timers.h"
#include "brevian/sio/sio.h"
#include "brevian/spu/spu.h"
#include "brevian/diag/psx_crash_trace.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/netplay/psx_netplay.h"

int s_emu_session = 0;

namespace {

constexpr uint32_t kPalVblankCycles = 677376u;

using psx::lower;
using psx::trim;

// Step 4: the device text of one player.
void fill_player(PlayerInput& p, const std::string& device, int mode, int deadzone) {
    p.mode = mode;
    p.guid[0] = 0;
    const std::string t = trim(device);
    const std::string l = lower(t);
    if (l.empty() || l == "none") {
        p.kind = 0;
    } else if (l == "keyboard") {
        p.kind = 1;
    } else if (l == "auto" || l == "gamepad" || l == "controller") {
        p.kind = 2;
    } else {
        p.kind = 2;
        const size_t n = t.size() < sizeof p.guid - 1 ? t.size() : sizeof p.guid - 1;
        std::memcpy(p.guid, t.data(), n);
        p.guid[n] = 0;
    }
    p.deadzone = deadzone;
}

void setup_ports(const PsxNetplayConfig& net) {
    if (net.enabled) {
        sio_netplay_canonicalize_session_pads(2);
        return;
    }
    for (int i = 0; i < 2; i++) {
        const PlayerInput& p = g_players[i];
        int mode = p.mode;
        if ((sio_pad_on_multitap(i) && !sio_get_multitap_analog()) || p.kind == 1) mode = 2;
        sio_set_pad_connected(i, p.kind != 0 || (i == 0 && dev_any_input_enabled()));
        sio_set_pad_analog(i, mode == 1, 0x80, 0x80, 0x80, 0x80);
        sio_set_pad_config_capable(i, mode != 2);
    }
}

// Step 8: 0 when the drive holds the disc (or none was asked for).
int mount_check(const std::string& disc) {
    if (disc.empty() || cdrom_has_disc()) return 0;
    const BrevianV4::DiscPathResolution r = BrevianV4::resolve_disc_path(disc);
    std::string text =
        "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game would boot "
        "with an empty drive.\n\nSelected:\n" +
        disc;
    if (r.mount != r.picked) text += "\nMounted as:\n" + r.mount.string();
    if (!r.note.empty()) text += "\n\n" + r.note;
    text += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
            "directly also works.";
    launcher_warning("Disc Could Not Be Mounted", text);
    return 1;
}

void disc_identity_step(const std::string& disc) {
    if (disc.empty()) return;
    const BrevianV4::DiscIdentity id =
        BrevianV4::identify_disc(disc, g_lnch_expected_serial, g_lnch_expected_crc, g_lnch_has_crc, false, nullptr);
    if (id.region == "PAL") {
        cdrom_set_disc_scex((const uint8_t*)"SCEE");
        interrupts_set_vblank_cycles(kPalVblankCycles);
        g_guest_frame_period_ms = g_frame_period_ms = 20.0;
    } else if (id.region == "NTSC-J") {
        cdrom_set_disc_scex((const uint8_t*)"SCEI");
    } else if (id.region == "NTSC-U") {
        cdrom_set_disc_scex((const uint8_t*)"SCEA");
    }
    if (!id.region.empty())
        std::printf("%sdisc region %s (serial %s)\n", PSX_LOG_HOST, id.region.c_str(), id.detected_serial.c_str());
}

void disc_speed_step(const StartupValues& sv) {
    int divisor = 1;
    if (sv.disc_speed == "instant") divisor = 0;
    else if (sv.disc_speed == "4x") divisor = 4;
    else if (sv.disc_speed == "2x") divisor = 2;
    if (g_mod_disc_speed_divisor >= 0) divisor = g_mod_disc_speed_divisor;
    cdrom_set_game_speed(divisor);
    const int budget = g_mod_disc_instant_rate > 0 ? g_mod_disc_instant_rate : sv.instant_rate;
    if (budget > 0) cdrom_set_instant_rate(budget);
    if (divisor != 1)
        std::printf("%sdisc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", PSX_LOG_HOST, divisor,
                    cdrom_get_instant_rate());
}

void memcards_step(const StartupValues& sv) {
    const std::string dir = sv.memcard_dir.string();
    const std::string p1 = sv.memcard1_path.string(), p2 = sv.memcard2_path.string();
    const MemcardSlotConfig slots[2] = {{p1.empty() ? nullptr : p1.c_str(), sv.memcard1_enabled ? 1 : 0},
                                        {p2.empty() ? nullptr : p2.c_str(), sv.memcard2_enabled ? 1 : 0}};
    memcard_init_slots(dir.c_str(), slots);
}

void exit_flush_cards() { memcard_flush_all(); }
void exit_save_options() { game_options_save_now(); }

void once_per_process(const StartupValues& sv, bool first_session) {
    if (!first_session) return;
    // Run in reverse at exit: the game options first, then the cards.
    std::atexit(exit_flush_cards);
    std::atexit(exit_save_options);
    debug_server_init(sv.debug_port);
    freeze_heartbeat_start("psx-runtime");
}

// Step 18: every refusal ends start-up with 1.
int netplay_request(const SessionInputs& in) {
    const PsxNetplayConfig& net = *in.net;
    if (!in.disc.empty()) {
        const std::string serial = expected_serial_for_disc(in.disc, g_lnch_expected_serial);
        const BrevianV4::NetplayDiscExpect expect = netplay_expect_for_disc(in.disc);
        const BrevianV4::DiscIdentity id =
            BrevianV4::identify_disc(in.disc, serial, g_lnch_expected_crc, g_lnch_has_crc, false, &expect);
        g_session_disc_fp = id.disc_fp;
        g_session_netplay_disc_ok = id.netplay_ok && !id.disc_fp.empty();
        psx_lobby_set_disc_fp(id.disc_fp.c_str());
        if (!g_session_netplay_disc_ok)
            std::fprintf(stderr, "%snetplay refused — disc mount not valid for online (%s)\n", PSX_LOG_HOST,
                         id.netplay_detail.empty() ? "TOC fingerprint missing or policy failed"
                                                   : id.netplay_detail.c_str());
    }
    if (!g_session_netplay_disc_ok || g_session_disc_fp.empty()) {
        std::fprintf(stderr,
                     "%snetplay refused — no verified disc TOC fingerprint (mount the supported .cue dump)\n",
                     PSX_LOG_HOST);
        return 1;
    }
    if (!net.bind_hostport[0]) {
        std::fprintf(stderr, "%snetplay refused — empty bind (bind='%s' peer='%s' session=%u)\n", PSX_LOG_HOST,
                     net.bind_hostport, net.peer_hostport, net.session_id);
        return 1;
    }
    PsxNetplayConfig req = net;
    if (req.input_player < 0 || req.input_player > 1) {
        const bool p1 = g_players[0].kind != 0, p2 = g_players[1].kind != 0;
        if (p1) req.input_player = 0;
        else if ((req.local_slot == 0 || req.local_slot == 1) && g_players[req.local_slot].kind != 0)
            req.input_player = req.local_slot;
        else if (p2) req.input_player = 1;
        else req.input_player = 0;
    }
    const int r = psx_netplay_start(&req);
    if (r != 0) {
        std::fprintf(stderr,
                     "%snetplay start failed (%d) — built without tidewire, or bind/peer invalid (slot=%d bind=%s "
                     "peer=%s)\n",
                     PSX_LOG_HOST, r, req.local_slot, req.bind_hostport, req.peer_hostport);
        return 1;
    }
    // The interface never starts a session; a started one would need the
    // lockstep admission, which this build does not have.
    std::fprintf(stderr, "%snetplay start reported success without a session; exiting.\n", PSX_LOG_HOST);
    return 1;
}

void hle_plan_step(const StartupValues& sv) {
    int hle = sv.bios_hle ? 1 : 0, keep = sv.bios_hle_keep_intro ? 1 : 0;
    if (std::getenv("PSX_BIOS_HLE")) hle = host_env_on("PSX_BIOS_HLE");
    if (std::getenv("PSX_BIOS_HLE_KEEP_INTRO")) keep = host_env_on("PSX_BIOS_HLE_KEEP_INTRO");
    PsxBiosHleRequest rq{};
    rq.bios_hle = hle;
    rq.keep_intro = keep;
    rq.fast_boot = sv.fast_boot ? 1 : 0;
    rq.have_deliver_event_ret = psx_bios_image.deliver_event_ret != 0;
    rq.have_shell_entry = psx_bios_image.shell_entry_phys != 0;
    rq.have_game_entry = sv.game_entry_pc != 0;
    const PsxBiosHlePlan plan = psx_bios_hle_plan(rq);
    const char* id = psx_bios_image.image_id ? psx_bios_image.image_id : "?";
    if (plan.call_hle_denied)
        std::printf("%sbios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay LLE\n",
                    PSX_LOG_HOST, id);
    if (plan.boot_skip_denied)
        std::printf("%sBIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                    PSX_LOG_HOST, id);
    psx_bios_hle_configure(plan.call_hle, plan.boot_skip);
    std::printf("%sbios_backend=%s  bios_boot=%s  image=%s\n", PSX_LOG_HOST, psx_bios_hle_backend_name(),
                psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", id);
}

void keymap_step(const char* argv0) {
    // The launcher writes config.ini into the configuration folder; the
    // folder the program was started from is never read.
    std::error_code ec;
    const fs::path path = host_config_dir(argv0) / "config.ini";
    host_keymap_load(fs::is_regular_file(path, ec) ? path.c_str() : nullptr);
}

// PSX_LOAD_SLOT: a whole decimal number 0..11, else ignored. A value with
// anything else in it is reported rather than read as slot 0.
void load_slot_step() {
    const char* v = std::getenv("PSX_LOAD_SLOT");
    if (!v) return;
    errno = 0;
    char* end = nullptr;
    const long slot = std::strtol(v, &end, 10);
    if (end == v || *end || errno) {
        std::printf("%sPSX_LOAD_SLOT=%s ignored (not a slot number)\n", PSX_LOG_HOST, v);
        return;
    }
    if (slot < 0 || slot > 11) return;
    if (psx_netplay_active()) {
        std::printf("%sPSX_LOAD_SLOT=%d ignored (use the save-state menu after netplay starts)\n", PSX_LOG_HOST,
                    (int)slot);
        return;
    }
    if (savestate_request_load((int)slot)) std::printf("%sPSX_LOAD_SLOT=%d staged\n", PSX_LOG_HOST, (int)slot);
}

void savestate_step(const StartupValues& sv) {
    if (!sv.game_entry_pc) return;
    const char* token = psx_bios_image.image_bundled ? "openbios" : "scph1001";
    const PsxBiosBackend* b = psx_bios_bundled();
    const uint32_t wordsum = b && b->image ? b->image->image_wordsum : 0;
    savestate_set_disc_scope(sv.game_discs.size() >= 2 ? sv.selected_disc_index : 0);
    savestate_configure(sv.memcard_dir.c_str(), memory_get_bios_checksum(), sv.game_entry_pc, token, wordsum);
    psx_rewind_set_enabled(g_rewind_enabled);
    psx_rewind_set_depth(g_rewind_depth);
    psx_rewind_set_interval(g_rewind_interval);
    psx_rewind_configure(memory_get_bios_checksum(), sv.game_entry_pc);
    load_slot_step();
}

}  // namespace

int host_bring_up(const SessionInputs& in, CPUState* cpu) {
    const StartupValues& sv = *in.sv;
    const PsxNetplayConfig& net = *in.net;
    const bool first_session = s_emu_session++ == 0;
    g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;

    memory_init(in.bios.c_str());
    host_select_renderer_and_init_gpu(net);
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();

    for (int i = 0; i < 2; i++) fill_player(g_players[i], sv.player_device[i], sv.player_mode[i], sv.player_deadzone[i]);
    setup_ports(net);

    spu_shadow_set_enabled(g_audio_spu_hq ? 1 : 0);
    if (g_audio_spu_hq) std::printf("%sSPU float-shadow enabled (verified-enhancement)\n", PSX_LOG_HOST);
    spu_init();

    cdrom_init(in.disc.empty() ? nullptr : in.disc.c_str());
    if (mount_check(in.disc)) return 1;
    for (const auto& r : sv.warm_cd_routes) {
        cdrom_register_warm_route(r.arm_lba, r.lbas.data(), (int)r.lbas.size(), r.instant_max_per_frame);
        std::printf("%swarm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", PSX_LOG_HOST, r.arm_lba,
                    r.lbas.size(), r.instant_max_per_frame);
    }
    disc_identity_step(in.disc);
    arm_text_image_guard(sv.text_guard_exe_path, sv.text_guard_load_addr, in.disc);
    // In a Generate & rebuild project, what the interpreter has to run of
    // the title's text is recorded for the next rebuild.
    if (sv.text_guard_text_size && codegen_host_learn_arm(sv.text_guard_load_addr, sv.text_guard_text_size))
        std::printf("%srecording interpreted entries of 0x%08X..0x%08X for the next rebuild\n", PSX_LOG_HOST,
                    sv.text_guard_load_addr, sv.text_guard_load_addr + sv.text_guard_text_size);
    mod_runtime_enable_disc_patches();
    disc_speed_step(sv);
    memcards_step(sv);
    once_per_process(sv, first_session);
    // Every session takes its own title's entry: a session without one must
    // not inherit the last title's (its program runs interpreted).
    fntrace_set_game_range(sv.game_entry_pc, 0);
    std::fflush(stdout);

    int r = host_setup_display(in);
    if (r >= 0) return r;
    if (net.enabled && netplay_request(in)) return 1;

    psx_cpu_record_init(cpu);
    psx_icache_reset();
    hle_plan_step(sv);
    cpu->pc = 0xBFC00000u;
    cpu->cop0[PSX_COP0_SR] = 0x00400000u;
    keymap_step(in.argv0);
    savestate_step(sv);

    psx_netplay_bind_guest_saves();
    memory_set_sr_ptr(&cpu->cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&cpu->cop0[PSX_COP0_CAUSE]);
    debug_server_set_cpu(cpu);
    psx_netplay_bind_cpu(cpu);
    psx_selfcheck_init(cpu, memory_get_bios_checksum(), sv.game_entry_pc);

    std::printf("brevian runtime: executing from PC=0x%08X\n", cpu->pc);
    std::printf("%sthread scheduler = %s (PSX_HLE_SCHEDULER)\n", PSX_LOG_HOST,
                psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    std::fflush(stdout);
    parity_trace_arm_from_env();
    std::fflush(stdout);
    return -1;
}
