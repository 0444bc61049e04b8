// The inspection commands of the debug protocol against a live machine:
// RAM and I/O through the bus, registers, VRAM after a GPU fill, memory-card
// images, SPU RAM and the switches with their refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <string>

#include "../core/machine_fixture.h"
#include "brevian/cdrom/cdrom.h"
#include "brevian/gpu/gpu.h"
#include "brevian/sio/memcard.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/diag/psx_event_log.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/core/psx_memory.h"
#include "brevian/spu/spu.h"

namespace fs = std::filesystem;

namespace {

// Sends one request line straight through the server's request handler, with no socket, and copies
// out the reply by its reported length. The copy matters because tests keep one reply while
// sending further requests. The line feed that ends the reply stays in the string.
std::string run(const std::string& line) {
    debug_server_run_request(line.c_str());
    size_t n = 0;
    const char* r = debug_server_last_reply(&n);
    return std::string(r, n);
}

// Resets the debug state on both sides of a test: after the machine is set up, so the test starts
// from known switches, and before the machine is torn down. Some tests also change globals
// directly, and they put those back themselves.
class DebugCommands : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        debug_state_reset_for_tests();
    }
    void TearDown() override {
        debug_state_reset_for_tests();
        Machine::TearDown();
    }
};

// One exchange with the server. The reply is compared in full, so field order, digit case and zero
// padding are all part of what is checked.
struct Case {
    const char* request;
    const char* reply;  // whole reply line, without its line feed
};

// Runs the rows in order on one machine, so a row can depend on what an earlier row wrote or
// switched. A mismatch is reported with its request and the remaining rows still run.
void check(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; i++) EXPECT_EQ(run(cases[i].request), std::string(cases[i].reply) + "\n") << cases[i].request;
}

TEST_F(DebugCommands, GuestMemoryThroughTheBus) {
    // The rows build on each other. The first stores AB at 0x100 and a later one FF at 0x101, so
    // three bytes read back as abff00, and the same place read as a word is 0x0000FFAB because the
    // guest is little-endian. A length of zero, a negative one or none at all reads one byte.
    const Case cases[] = {
        {R"({"cmd":"write_ram","id":2,"addr":"80000100","val":"AB"})", R"({"id":2,"ok":true})"},
        {R"({"cmd":"read_ram","id":3,"addr":"80000100","len":1})", R"({"id":3,"ok":true,"addr":"0x80000100","len":1,"hex":"ab"})"},
        {R"({"cmd":"dump_ram","id":3,"addr":"80000100","len":1})", R"({"id":3,"ok":true,"addr":"0x80000100","len":1,"hex":"ab"})"},
        // Value texts are hexadecimal: 1FF stores its low byte; a mirror reads it back.
        {R"({"cmd":"write_ram","id":4,"addr":"0x00000101","val":"1FF"})", R"({"id":4,"ok":true})"},
        {R"({"cmd":"read_ram","id":5,"addr":"A0000100","len":3})", R"({"id":5,"ok":true,"addr":"0xA0000100","len":3,"hex":"abff00"})"},
        // A bare number is decimal: 256 is 0x100.
        {R"({"cmd":"read_ram","id":6,"addr":256,"len":2})", R"({"id":6,"ok":true,"addr":"0x00000100","len":2,"hex":"abff"})"},
        {R"({"cmd":"read_ram","id":7,"addr":"80000100","len":0})", R"({"id":7,"ok":true,"addr":"0x80000100","len":1,"hex":"ab"})"},
        {R"({"cmd":"read_ram","id":7,"addr":"80000100","len":-5})", R"({"id":7,"ok":true,"addr":"0x80000100","len":1,"hex":"ab"})"},
        {R"({"cmd":"read_ram","id":7,"addr":"80000100"})", R"({"id":7,"ok":true,"addr":"0x80000100","len":1,"hex":"ab"})"},
        {R"({"cmd":"write_ram","id":8})", R"({"id":8,"ok":false,"error":"missing addr"})"},
        {R"({"cmd":"write_ram","id":8,"val":"1"})", R"({"id":8,"ok":false,"error":"missing addr"})"},
        {R"({"cmd":"write_ram","id":8,"addr":"80000100"})", R"({"id":8,"ok":false,"error":"missing val"})"},
        {R"({"cmd":"read_ram","id":9})", R"({"id":9,"ok":false,"error":"missing addr"})"},
        {R"({"cmd":"mem_words","id":10,"addr":"80000100","count":1})", R"({"id":10,"ok":true,"addr":"0x80000100","words":["0x0000FFAB"]})"},
        {R"({"cmd":"mem_words","id":10})", R"({"id":10,"ok":false,"error":"missing addr"})"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // I/O ports answer as for a guest read: the interrupt status register.
    g_i_stat = 0x405;
    // The register's low byte comes first, so 0x405 reads as 05 then 04. A request without an id
    // is answered with id 0.
    EXPECT_EQ(run(R"({"cmd":"read_ram","addr":"1F801070","len":2})"),
              "{\"id\":0,\"ok\":true,\"addr\":\"0x1F801070\",\"len\":2,\"hex\":\"0504\"}\n");
    // The length limit: 2 MiB of bytes, two digits each.
    const std::string big = run(R"({"cmd":"read_ram","addr":"80000000","len":3000000})");
    // The request asks for 3000000 bytes; the reply must state the clamped length, not the
    // requested one.
    EXPECT_NE(big.find("\"len\":2097152,\"hex\":\""), std::string::npos);
    // The 7 skips the text that opens the hex field. What remains is 2097152 * 2 = 4194304 digits
    // plus three closing characters: quote, brace and line feed.
    EXPECT_EQ(big.size() - big.find("\"hex\":\"") - 7, 4194304u + 3);
    // A count of 300 is cut to 256 words. Each word takes 12 characters with its quotes and 0x
    // prefix, and 255 commas separate them, all added to the length of a reply with an empty list.
    EXPECT_EQ(run(R"({"cmd":"mem_words","addr":"80000000","count":300})").size(),
              std::string("{\"id\":0,\"ok\":true,\"addr\":\"0x80000000\",\"words\":[]}\n").size() + 256 * 12 + 255);
}

TEST_F(DebugCommands, RegistersAndInterrupts) {
    // No CPU has been handed to the server yet, so the register dump is refused, while the
    // interrupt query below still answers and shows the CPU's status register as zero.
    EXPECT_EQ(run(R"({"cmd":"get_registers","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"no cpu\"}\n");
    EXPECT_EQ(run(R"({"cmd":"irq_state","id":2})"),
              "{\"id\":2,\"ok\":true,\"i_stat\":\"0x00000000\",\"i_mask\":\"0x00000000\",\"pending\":\"0x00000000\","
              "\"cop0_sr\":\"0x00000000\",\"IEc\":0,\"IM2\":0,\"BEV\":0,\"dpcr\":\"0x07654321\",\"dicr\":\"0x00000000\"}\n");
    cpu.gpr[4] = 0xDEADBEEF;
    cpu.gpr[31] = 0x80012345;
    cpu.hi = 7;
    cpu.pc = 0x80010000;
    // Sets bit 0 (IEc), bit 10 (IM2) and bit 22 (BEV), the three bits that irq_state reports
    // separately further down.
    cpu.cop0[12] = 0x00400401;
    // Status 0x9 has bits 0 and 3 raised, but the mask lets only bit 0 through, so the pending
    // value expected below is 0x9 & 0x1 = 0x1.
    g_i_stat = 0x9;
    g_i_mask = 0x1;
    debug_server_set_cpu(&cpu);
    const std::string r = run(R"({"cmd":"get_registers","id":3})");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The first register listed must be the constant zero.
    EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,\"frame\":0,\"gpr\":[\"0x00000000\",", 0), 0u) << r;
    EXPECT_NE(r.find(",\"0xDEADBEEF\","), std::string::npos);
    // The closing bracket right after this value shows that register 31 is the last in the list.
    EXPECT_NE(r.find(",\"0x80012345\"],\"hi\":\"0x00000007\",\"lo\":\"0x00000000\",\"cop0_sr\":\"0x00400401\""),
              std::string::npos);
    EXPECT_NE(r.find("\"i_stat\":\"0x00000009\",\"i_mask\":\"0x00000001\",\"pc\":\"0x80010000\"}\n"), std::string::npos);
    const std::string irq = run(R"({"cmd":"irq_state"})");
    EXPECT_NE(irq.find("\"pending\":\"0x00000001\",\"cop0_sr\":\"0x00400401\",\"IEc\":1,\"IM2\":1,\"BEV\":1"),
              std::string::npos)
        << irq;
}

TEST_F(DebugCommands, VramAfterAFill) {
    gpu_init();
    // The command word carries 8 bits per channel with red lowest. VRAM keeps the top 5 bits of
    // each, so 0xF8 >> 3 = 0x1F.
    gpu_write_gp0(0x020000F8u);  // fill, red 0xF8 -> 0x001F
    gpu_write_gp0(0x00000000u);  // at 0,0
    gpu_write_gp0(0x00010010u);  // 16 x 1
    // Pixels are printed as 16-bit numbers, high digits first, unlike the byte order of read_ram.
    // The fill covers columns 0 to 15, so three pixels from x 14 give two red ones and then an
    // untouched 0000.
    const Case cases[] = {
        {R"({"cmd":"vram_peek","id":1,"w":4})", R"({"id":1,"ok":true,"x":0,"y":0,"w":4,"h":1,"hex":"001f001f001f001f"})"},
        {R"({"cmd":"vram_peek","id":2,"x":14,"w":3})", R"({"id":2,"ok":true,"x":14,"y":0,"w":3,"h":1,"hex":"001f001f0000"})"},
        // Corners far outside VRAM read as 0 without overflow.
        {R"({"cmd":"vram_peek","id":3,"x":2147483647,"y":2147483647,"w":2,"h":2})",
         R"({"id":3,"ok":true,"x":2147483647,"y":2147483647,"w":2,"h":2,"hex":"0000000000000000"})"},
        {R"({"cmd":"vram_peek","id":4,"x":-2147483647,"w":2})", R"({"id":4,"ok":true,"x":-2147483647,"y":0,"w":2,"h":1,"hex":"00000000"})"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // The width is cut from 200 to 128 and a height of 0 becomes 1. One row of 128 pixels at four
    // digits each makes the 512 digits counted below.
    const std::string wide = run(R"({"cmd":"vram_peek","w":200,"h":0})");
    EXPECT_NE(wide.find("\"w\":128,\"h\":1,\"hex\":\""), std::string::npos);
    EXPECT_EQ(wide.size() - wide.find("\"hex\":\"") - 7, 512u + 3);
}

TEST_F(DebugCommands, SwitchesAndTheirRefusals) {
    // Gives the switch a known value, so that the refused enable of 5 can be seen to leave it at
    // 0.
    g_idle_skip_enabled = 0;
    // Row order matters: the frame armed as "0x10" is the 16 that the last row reports. The huge
    // ratios must come back unchanged although 1431655765 * 3 and 536870912 * 4 exceed a signed
    // 32-bit integer. A ws_dome request without a ratio answers 16:9 and does not keep the one
    // sent before.
    const Case cases[] = {
        {R"({"cmd":"ws_aspect","id":1,"num":4,"den":0})", R"x({"id":1,"ok":false,"error":"need num>0 den>0 (4 3 = squash off)"})x"},
        {R"({"cmd":"ws_aspect","id":1,"num":4})", R"x({"id":1,"ok":false,"error":"need num>0 den>0 (4 3 = squash off)"})x"},
        {R"({"cmd":"ws_aspect","id":1,"num":4,"den":3})", R"({"id":1,"ok":true,"num":4,"den":3})"},
        {R"({"cmd":"ws_aspect","id":1,"num":1431655765,"den":536870912})", R"({"id":1,"ok":true,"num":1431655765,"den":536870912})"},
        {R"({"cmd":"ws_dome","id":2,"num":16,"den":1073741824})", R"({"id":2,"ok":true,"on":1,"num":16,"den":1073741824})"},
        {R"({"cmd":"ws_aspect","id":1,"num":4,"den":3})", R"({"id":1,"ok":true,"num":4,"den":3})"},
        {R"({"cmd":"ws_dome","id":2})", R"({"id":2,"ok":true,"on":1,"num":16,"den":9})"},
        // Switch fields apply only for 0 or 1.
        {R"({"cmd":"idle_skip","id":3,"enable":5})", R"({"id":3,"ok":true,"enabled":0,"skips":0,"cycles_skipped":0,"last_pc":"0x00000000","last_quantum":0})"},
        {R"({"cmd":"idle_skip","id":3,"enable":1})", R"({"id":3,"ok":true,"enabled":1,"skips":0,"cycles_skipped":0,"last_pc":"0x00000000","last_quantum":0})"},
        {R"({"cmd":"record_frame","id":4,"frame":-7})", R"({"id":4,"ok":true,"armed_frame":-1,"cur_frame":0})"},
        {R"({"cmd":"record_frame","id":4,"frame":"0x10"})", R"({"id":4,"ok":true,"armed_frame":16,"cur_frame":0})"},
        {R"({"cmd":"synth_recurse","id":5})", R"({"id":5,"ok":true,"armed":true})"},
        {R"({"cmd":"parity_ctl","id":6,"arm":5})", R"({"id":6,"ok":true,"armed":0,"frozen":0,"total":0})"},
        {R"({"cmd":"parity_ctl","id":6,"arm":1})", R"({"id":6,"ok":true,"armed":1,"frozen":0,"total":0})"},
        {R"({"cmd":"parity_ctl","id":6,"arm":0,"reset":1})", R"({"id":6,"ok":true,"armed":0,"frozen":0,"total":0})"},
        {R"({"cmd":"devtrace_ctl","id":7,"arm":2})", R"({"id":7,"ok":true,"armed":0,"total":0})"},
        {R"({"cmd":"record_reads_dump","id":8})", R"({"id":8,"ok":true,"frame":16,"total":0,"offset":0,"entries":[]})"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // The command only raises this flag, which is lowered again by hand so that it does not stay
    // armed after the test.
    EXPECT_EQ(s_synth_recurse_armed, 1);
    s_synth_recurse_armed = 0;
    // A negative frame disarms the recorder, as the -7 row showed with its armed_frame of -1.
    run(R"({"cmd":"record_frame","frame":-1})");
    g_idle_skip_enabled = -1;
}

// A window of 0 is raised to 1, 100 is cut to 62, and a request without one gets 10.
TEST_F(DebugCommands, PhaseWindowClamp) {
    struct W {
        const char* req;
        int window;
    } ws[] = {{R"({"cmd":"phase_profile","window":0})", 1},
              {R"({"cmd":"phase_profile","window":100})", 62},
              {R"({"cmd":"phase_profile"})", 10}};
    // Only the start of the reply is compared, leaving the sample count open. The comma after the
    // number keeps a window of 1 from matching 10.
    for (const W& w : ws)
        EXPECT_EQ(run(w.req).rfind("{\"id\":0,\"ok\":true,\"window_s\":" + std::to_string(w.window) + ",\"samples\":", 0),
                  0u)
            << w.req;
}

TEST_F(DebugCommands, HottestAddressesInOrder) {
    // Counts 5, 9, 5, 7 in slot order; ties keep the slot met first ahead.
    const uint32_t addrs[] = {0x80010000, 0x80020000, 0x80030000, 0x80040000};
    const uint64_t counts[] = {5, 9, 5, 7};
    // Fills slots 3, 13, 23 and 33, leaving empty slots between them that the ranking has to pass
    // over.
    for (int i = 0; i < 4; i++) {
        s_phots_addr[10 * i + 3] = addrs[i];
        s_phots_cnt[10 * i + 3] = counts[i];
    }
    // Shares are taken from this total and not from the sum of the counts, which is 26: 9 / 40 =
    // 0.2250, 7 / 40 = 0.1750 and 5 / 40 = 0.1250.
    s_phot_static_total = 40;
    // With room for three entries, the tie at 5 decides the last place: 0x80010000 in slot 3 gets
    // in and 0x80030000 in slot 23 is left out.
    EXPECT_EQ(run(R"({"cmd":"phase_hot","id":1,"set":"static","top":3})"),
              "{\"id\":1,\"ok\":true,\"set\":\"static\",\"phase_samples_total\":40,\"hash_drops\":0,\"top\":["
              "{\"addr\":\"0x80020000\",\"samples\":9,\"share\":0.2250},{\"addr\":\"0x80040000\",\"samples\":7,"
              "\"share\":0.1750},{\"addr\":\"0x80010000\",\"samples\":5,\"share\":0.1250}]}\n");
    // The native set keeps its own total, still 0 here while the static one stands at 40.
    EXPECT_EQ(run(R"({"cmd":"phase_hot","set":"native","top":0})"),
              "{\"id\":0,\"ok\":true,\"set\":\"native\",\"phase_samples_total\":0,\"hash_drops\":0,\"top\":[]}\n");
    // The tables are globals written directly by this test, so the slots and the total are cleared
    // by hand.
    for (int i = 0; i < 4; i++) s_phots_addr[10 * i + 3] = 0, s_phots_cnt[10 * i + 3] = 0;
    s_phot_static_total = 0;
}

TEST_F(DebugCommands, CdromTraceWindow) {
    cdrom_init(nullptr);
    // Empties the trace after the drive is initialised, so that the total counts exactly the reads
    // made below.
    cdrom_debug_clear_trace();
    for (int i = 0; i < 70000; i++) psx_read_byte(0x1F801800u);  // each status read is traced
    const std::string r = run(R"({"cmd":"cdrom_trace_dump","id":1,"count":10})");
    // The trace keeps the newest 65536 entries, so after 70000 reads the oldest one left is 70000
    // - 65536 = 4464. Asking for 10 entries yields the last ten, numbers 69990 to 69999.
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"total\":70000,\"oldest\":4464,\"entries\":[{\"seq\":69990,\"kind\":\"R\",", 0), 0u)
        << r.substr(0, 200);
    EXPECT_NE(r.find("{\"seq\":69999,"), std::string::npos);
    EXPECT_EQ(r.find("{\"seq\":69989,"), std::string::npos);
    EXPECT_NE(r.find("],\"emitted\":10}\n"), std::string::npos);
    EXPECT_EQ(run(R"({"cmd":"cdrom_trace_clear","id":2})"), "{\"id\":2,\"ok\":true}\n");
    // Clearing restarts the total as well as dropping the entries.
    EXPECT_EQ(run(R"({"cmd":"cdrom_trace_dump","id":3})"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
}

TEST_F(DebugCommands, XprobeWatchNote) {
    // The note comes only with a count of 0; the reply with two targets below has none.
    EXPECT_EQ(run(R"({"cmd":"xprobe_watch","id":1,"targets":""})"),
              "{\"id\":1,\"ok\":true,\"count\":0,\"watching\":[],\"note\":\"no targets watched - the xprobe watched dump "
              "will be empty regardless of what the game calls; pass targets=0x... to watch\"}\n");
    // The targets are separated by a space. The main RAM address is reported without its segment
    // bits, 0x80012340 as 0x00012340, while the scratchpad address stays as given.
    EXPECT_EQ(run(R"({"cmd":"xprobe_watch","id":2,"targets":"0x80012340 0x1F800010"})"),
              "{\"id\":2,\"ok\":true,\"count\":2,\"watching\":[\"0x00012340\",\"0x1F800010\"]}\n");
    run(R"({"cmd":"xprobe_watch","targets":""})");
}

TEST_F(DebugCommands, CardImageAndSoundRam) {
    // The process id in the name keeps test programs running at the same time out of each other's
    // card images.
    const fs::path dir = fs::temp_directory_path() / ("brv_dbgcmd_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The test puts no image in the directory, yet the checks below expect slot 0 to hold a card
    // that begins with the MC signature.
    memcard_init(dir.string().c_str());
    const std::string tail = run(R"({"cmd":"card_buffer_dump","id":1,"offset":131000,"len":256})");
    EXPECT_NE(tail.find("{\"id\":1,\"ok\":true,\"slot\":0,\"offset\":131000,\"len\":72,\"hex\":\""), std::string::npos)
        << tail;
    // A card image is 131072 bytes, so from offset 131000 only 72 of the 256 requested bytes
    // remain, which is 144 digits.
    EXPECT_EQ(tail.size() - tail.find("\"hex\":\"") - 7, 144u + 3);
    // Unlike read_ram, a length of 0 is refused here and not raised to 1. The audio_wav refusals
    // name their field err where the card commands use error.
    const Case cases[] = {
        {R"({"cmd":"card_buffer_dump","id":2,"offset":0,"len":2})", R"({"id":2,"ok":true,"slot":0,"offset":0,"len":2,"hex":"4d43"})"},
        {R"({"cmd":"card_buffer_dump","id":3,"slot":2})", R"({"id":3,"ok":false,"error":"bad slot"})"},
        {R"({"cmd":"card_buffer_dump","id":4,"len":0})", R"({"id":4,"ok":false,"error":"bad len"})"},
        {R"({"cmd":"card_buffer_dump","id":5,"offset":131073})", R"({"id":5,"ok":false,"error":"bad offset"})"},
        {R"({"cmd":"audio_wav","id":5})", R"({"id":5,"ok":false,"err":"missing path"})"},
        {R"({"cmd":"audio_wav","id":6,"path":"../out.wav"})", R"({"id":6,"ok":false,"err":"path must be a relative name inside the working directory"})"},
        {R"({"cmd":"audio_wav","id":7,"path":"/tmp/out.wav"})", R"({"id":7,"ok":false,"err":"path must be a relative name inside the working directory"})"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    const std::string mc = run(R"({"cmd":"mc_status","id":8})");
    EXPECT_NE(mc.find("\"slot0\":{\"present\":true,\"dirty\":false,\"path\":\""), std::string::npos) << mc;
    EXPECT_NE(mc.find("\"magic\":\"MC\",\"magic_hex\":\"4D43\"}"), std::string::npos) << mc;
    // The directory goes only after the last card request. Failed expectations above do not leave
    // the test early, so this line is still reached.
    fs::remove_all(dir);

    spu_init();
    // The same address written as hexadecimal text or as a bare decimal.
    const std::string a = run(R"({"cmd":"spu_ram","addr":"0x1000","len":2})");
    EXPECT_EQ(a, run(R"({"cmd":"spu_ram","addr":4096,"len":2})"));
    EXPECT_EQ(a, "{\"id\":0,\"ok\":true,\"addr\":\"0x01000\",\"len\":2,\"hex\":\"0000\"}\n");
    // The event count is cleared first, so that the total of 0 expected next does not depend on
    // earlier sound activity.
    EXPECT_EQ(run(R"({"cmd":"spu_events_reset","id":1})"), "{\"id\":1,\"ok\":true}\n");
    EXPECT_EQ(run(R"({"cmd":"spu_events","id":2,"count":0})"),
              "{\"id\":2,\"ok\":true,\"total\":0,\"count\":0,\"events\":[]}\n");
}

}  // namespace
