// Rollback determinism on a real guest program: the self-check demo runs to
// frame 100 and is snapshotted to a buffer; three replays from that snapshot
// are fed a 60-frame pad script and every frame's 14 state digests are kept.
// The same script gives the same digests frame by frame; one button changed
// at frame 30 leaves the frames before it alone and changes every frame
// from there on.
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
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/sio/sio.h"

namespace {

constexpr int kSnapFrame = 100;
constexpr int kScriptFrames = 60;
constexpr int kChangedFrame = 30;
constexpr int kPasses = 3;

struct Digests {
    uint32_t v[14];
    bool operator==(const Digests& o) const { return std::memcmp(v, o.v, sizeof v) == 0; }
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

uint16_t script_word(int pass, int i) {
    static const uint16_t kWords[5] = {0xFFFF, 0xFFDF, 0xFFEF, 0xBFFF, 0xFF7F};  // none, right, up, cross, left
    uint16_t w = kWords[(i / 3) % 5];
    if (pass == 2 && i == kChangedFrame) w = (uint16_t)(w & ~0x0040u);  // down pressed as well
    return w;
}

CPUState s_cpu;
jmp_buf s_done;
uint32_t s_checksum, s_entry;
uint8_t* s_blob;
size_t s_blob_len;
int s_frame, s_pass = -1, s_idx, s_total;
std::vector<Digests> s_digests[kPasses];
std::string s_error;

[[noreturn]] void fail(const char* why) {
    s_error = why;
    longjmp(s_done, 2);
}

// Loads the snapshot and resumes at its pc through the run loop. The pad
// buttons are the host's input, not machine state: the ones held when the
// snapshot was taken are held again.
[[noreturn]] void reload() {
    if (!boot_state_load_buffer(s_blob, s_blob_len, s_checksum, s_entry, &s_cpu)) fail("snapshot load failed");
    sio_set_pad_state_slot(0, 0xFFFF);
    psx_cycles_resync_after_restore(&s_cpu);
    interrupts_resync_after_restore();
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_clear_deferred_present();
    s_idx = 0;
    psx_scheduler_resume_at(s_cpu.pc);
    fail("the resume returned");
}

// At the first interpreter pump once frame 100 is reached (a resume point
// where the registers fit the pc), the snapshot is taken and loaded at once,
// so that every pass starts from a reload.
bool s_want_snap;
void pump_hook(CPUState*, uint32_t resume_pc) {
    if (!s_want_snap || !resume_pc) return;
    s_want_snap = false;
    CPUState copy = s_cpu;
    copy.pc = resume_pc;
    if (!boot_state_save_buffer_raw(&copy, s_checksum, s_entry, &s_blob, &s_blob_len)) fail("snapshot failed");
    s_pass = 0;
    reload();
}

void frame_callback() {
    if (++s_total > 2000) fail("too many frames");
    if (s_pass < 0) {
        if (++s_frame >= kSnapFrame) s_want_snap = true;
        return;
    }
    sio_set_pad_state_slot(0, script_word(s_pass, s_idx));
    s_digests[s_pass].push_back(capture(&s_cpu));
    if (++s_idx < kScriptFrames) return;
    if (++s_pass == kPasses) longjmp(s_done, 1);
    reload();
}

const char* const kPartNames[14] = {"cpu", "clk", "tim", "ram", "dirty", "av", "aux", "cd", "spad", "dma", "sioR",
                                   "sioP", "sioM", "sioT"};
std::string differing(const Digests& a, const Digests& b) {
    std::string out;
    for (int i = 0; i < 14; i++)
        if (a.v[i] != b.v[i]) out += std::string(out.empty() ? "" : ",") + kPartNames[i];
    return out;
}

TEST(RollbackDeterminism, SameInputSameDigestsAndAChangedButtonDiverges) {
    std::string err;
    auto exe = Brevian::PS1ExeParser::parse_file(BRV_SELFCHECK_DEMO_EXE, err);
    ASSERT_TRUE(exe) << err;
    ASSERT_TRUE(bare_metal_prepare_exe(&s_cpu, *exe, bare_metal_backend(), err)) << err;
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    sio_init();
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, 0xFFFF);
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
    std::free(s_blob);
    s_blob = nullptr;
    ASSERT_EQ(why, 1) << s_error;
    for (auto& d : s_digests) ASSERT_EQ(d.size(), (size_t)kScriptFrames);

    for (int i = 0; i < kScriptFrames; i++) EXPECT_TRUE(s_digests[0][i] == s_digests[1][i])
        << "frame " << i << ": " << differing(s_digests[0][i], s_digests[1][i]);
    int first_diff = -1;
    for (int i = 0; i < kScriptFrames; i++) {
        const bool same = s_digests[1][i] == s_digests[2][i];
        if (i < kChangedFrame) EXPECT_TRUE(same) << "frame " << i << ": " << differing(s_digests[1][i], s_digests[2][i]);
        if (!same && first_diff < 0) first_diff = i;
        if (i > kChangedFrame) EXPECT_FALSE(same) << "frame " << i;
    }
    EXPECT_TRUE(first_diff == kChangedFrame || first_diff == kChangedFrame + 1) << first_diff;
    // RAM itself follows the button from the next frame on.
    EXPECT_NE(s_digests[1][kChangedFrame + 1].v[3], s_digests[2][kChangedFrame + 1].v[3]);
}

}  // namespace
