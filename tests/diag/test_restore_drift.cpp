// A snapshot loaded back reproduces the machine: the self-check demo runs
// under the interpreter with a pad script; at the first interrupt pump after
// frame 40 the machine is saved (file form and raw form) and the run goes on
// untouched, keeping the 14 state digests of every following frame. Then
// each snapshot is loaded, the run resumed at its pc through the run loop
// with the same script, and every frame's digests must equal the
// uninterrupted run's.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bare_metal.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "brevian/netplay/netplay_state_digest.h"
#include "ps1_exe_parser.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/sio/sio.h"

namespace {

constexpr int kSnapFrame = 40;
constexpr int kFrames = 12;

struct Digests {
    uint32_t v[14];
    bool operator==(const Digests& o) const {
        for (int i = 0; i < 14; i++)
            if (v[i] != o.v[i]) return false;
        return true;
    }
};

Digests capture(const CPUState* cpu) {
    CPUState copy = *cpu;
    copy.pc = 0;
    NetplayCoreParts c;
    netplay_core_digest_parts(&copy, &c);
    NetplaySioParts s;
    netplay_sio_digest_parts(&s);
    return Digests{{c.cpu, c.clock_irq, c.timers, c.ram, c.dirty, netplay_av_digest(), netplay_aux_digest(),
                    netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(), s.regs, s.pads, s.mc,
                    s.pace}};
}

const char* const kPartNames[14] = {"cpu", "clk", "tim", "ram", "dirty", "av", "aux", "cd", "spad", "dma", "sioR",
                                   "sioP", "sioM", "sioT"};
std::string differing(const Digests& a, const Digests& b) {
    std::string out;
    for (int i = 0; i < 14; i++)
        if (a.v[i] != b.v[i]) out += std::string(out.empty() ? "" : ",") + kPartNames[i];
    return out;
}

// The pad word held during frame i after the snapshot (before it: nothing).
uint16_t script_word(int i) {
    static const uint16_t kWords[4] = {0xFFDF, 0xFFEF, 0xFFFF, 0xFF7F};  // right, up, none, left
    return i < 0 ? 0xFFFF : kWords[(i / 2) % 4];
}

CPUState s_cpu;
jmp_buf s_done;
uint32_t s_checksum, s_entry;
struct Blob {
    uint8_t* data = nullptr;
    size_t len = 0;
};
Blob s_blobs[2];  // file form, raw form
int s_frame;
int s_pass = -1;  // -1: before the snapshot; 0: the uninterrupted run; 1, 2: after a load of blob 0, 1
int s_idx;
bool s_want_snap;
uint64_t s_snap_cycle[2];
std::vector<Digests> s_digests[3];
std::string s_error;

[[noreturn]] void fail(const char* why) {
    s_error = why;
    longjmp(s_done, 2);
}

// As a save-state load does: the snapshot, the resyncs, the resume.
[[noreturn]] void reload(const Blob& b) {
    if (!boot_state_load_buffer(b.data, b.len, s_checksum, s_entry, &s_cpu)) fail("snapshot load failed");
    // The pad is host input, not machine state: the word held at the save.
    sio_set_pad_state_slot(0, script_word(-1));
    psx_cycles_resync_after_restore(&s_cpu);
    interrupts_resync_after_restore();
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_clear_deferred_present();
    s_idx = 0;
    psx_scheduler_resume_at(s_cpu.pc);
    fail("the resume returned");
}

void pump_hook(CPUState*, uint32_t resume_pc) {
    if (!s_want_snap || !resume_pc) return;
    s_want_snap = false;
    CPUState copy = s_cpu;
    copy.pc = resume_pc;
    if (!boot_state_save_buffer(&copy, s_checksum, s_entry, &s_blobs[0].data, &s_blobs[0].len))
        fail("file-form snapshot failed");
    s_snap_cycle[0] = psx_get_cycle_count();
    if (!boot_state_save_buffer_raw(&copy, s_checksum, s_entry, &s_blobs[1].data, &s_blobs[1].len))
        fail("raw snapshot failed");
    s_snap_cycle[1] = psx_get_cycle_count();
    s_pass = 0;
    s_idx = 0;
    // The run goes on from here as if nothing had happened.
}

void frame_callback() {
    if (s_pass < 0) {
        if (++s_frame >= kSnapFrame) s_want_snap = true;
        return;
    }
    s_digests[s_pass].push_back(capture(&s_cpu));
    sio_set_pad_state_slot(0, script_word(s_idx));
    if (++s_idx < kFrames) return;
    if (++s_pass == 3) longjmp(s_done, 1);
    reload(s_blobs[s_pass - 1]);
}

TEST(RestoreDrift, LoadedSnapshotRunsLikeTheUninterruptedMachine) {
    std::string err;
    auto exe = Brevian::PS1ExeParser::parse_file(BRV_SELFCHECK_DEMO_EXE, err);
    ASSERT_TRUE(exe) << err;
    ASSERT_TRUE(bare_metal_prepare_exe(&s_cpu, *exe, bare_metal_backend(), err)) << err;
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    sio_init();
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, script_word(-1));
    s_checksum = memory_get_bios_checksum();
    s_entry = exe->entry_point();
    gpu_set_vblank_callback(frame_callback);
    g_dirty_pump_hook = pump_hook;
    const int why = setjmp(s_done);
    if (why == 0) {
        s_cpu.pc = exe->entry_point();
        psx_scheduler_run(&s_cpu);
    }
    gpu_set_vblank_callback(nullptr);
    g_dirty_pump_hook = nullptr;
    for (Blob& b : s_blobs) {
        std::free(b.data);
        b = Blob{};
    }
    ASSERT_EQ(why, 1) << s_error;
    // Taking a snapshot costs the guest no cycle.
    EXPECT_EQ(s_snap_cycle[0], s_snap_cycle[1]);
    for (int pass = 1; pass < 3; pass++) {
        ASSERT_EQ(s_digests[pass].size(), (size_t)kFrames);
        for (int i = 0; i < kFrames; i++)
            EXPECT_TRUE(s_digests[0][i] == s_digests[pass][i])
                << (pass == 1 ? "file form" : "raw form") << ", frame " << i << " after the load: "
                << differing(s_digests[0][i], s_digests[pass][i]);
    }
}

}  // namespace
