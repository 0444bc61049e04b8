// The GPU's snapshot body (size, byte layout, refusals, resuming a packet, a
// transfer or a polyline where it stopped, the drawing environment pushed to
// the back end) and the co-simulation text.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "brevian/gpu/gpu.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/common/psx_hash.h"
#include "recording_backend.h"

namespace {

// Saves the GPU's state as a 288-byte body, loads it into a reset GPU and checks that nothing is
// lost, that damaged bodies are refused whole, and that interrupted work goes on. The tests feed
// GP0 words to reach a state, take the body here and compare bytes, VRAM checksums or the calls
// recorded at the back end. VRAM is not part of the body, so a test that needs its pixels carries
// them over separately and puts them back before the body is read. The last tests cover the
// length-limited writer and the text dump.
std::vector<uint8_t> body() {
    std::vector<uint8_t> b(gpu_snapshot_bytes());
    gpu_snapshot_write(b.data());
    return b;
}

// Built from single bytes, so it works at unaligned offsets such as 226 and on a host of either
// byte order. The top byte is cast first because a byte of 0x80 or more shifted by 24 would not
// fit in an int.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return (uint16_t)(b[at] | b[at + 1] << 8); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}
// Needed where two 16-bit fields are neighbours: a 32-bit store at 252 would also overwrite the
// one at 254.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

// Reduces all of VRAM to one number, so that an interrupted run can be compared with a whole one
// without keeping a copy.
uint32_t vram_crc() { return crc32_compute(gpu_get_vram(), GPU_VRAM_BYTES); }

class GpuSnapshot : public testing::Test {
protected:
    void SetUp() override { rec::install_and_reset(); }
    void TearDown() override { gr_set_backend_table_for_tests(nullptr, GR_BACKEND_SOFTWARE); }

    // Saves the body and VRAM, resets the GPU, and puts both back as the
    // machine snapshot does (VRAM first).
    void save_reset_restore() {
        const std::vector<uint8_t> b = body();
        std::vector<uint16_t> v(gpu_get_vram(), gpu_get_vram() + GPU_VRAM_PIXELS);
        rec::install_and_reset();
        std::memcpy(gpu_get_vram_ptr(), v.data(), GPU_VRAM_BYTES);
        // Drops what was recorded before the restore, so a caller that needs the earlier draws
        // must copy them before calling this.
        rec::clear();
        // A failed ASSERT returns from this helper only, and the calling test carries on. The
        // macro also requires the helper to return void.
        ASSERT_EQ(gpu_snapshot_read(b.data(), (uint32_t)b.size()), 1) << gpu_snapshot_last_refusal();
    }
};

// Script prefixes that leave the intake in each of its states.
struct StateCase {
    // Also serves as a key: the round-trip test looks for "mid-read" by this text to add its
    // GPUREAD.
    const char* what;
    std::vector<uint32_t> words;
    Gp0State state;
};
// The order matters, since the refusal test takes entry 2 as its starting point. The packet entry
// stops after 3 of the 8 words that command 0x38 needs, and the shaded polyline stops with a
// colour whose vertex has not come. A read in progress is not an intake state, so that entry
// expects GP0_IDLE.
const StateCase kStates[] = {
    {"idle", {0xE1000123u, 0x02112233u, 0x00100010u, 0x00200020u}, GP0_IDLE},
    {"mid-packet", {0x3800FF00u, 0x00100010u, 0x000000FFu}, GP0_COLLECTING},
    {"mid-transfer", {0xA0000000u, 0x00050004u, 0x00030007u, 0x11112222u}, GP0_VRAM_WRITE},
    {"mono polyline", {0x48123456u, 0x00100010u, 0x00200030u}, GP0_POLYLINE_MONO},
    {"shaded polyline", {0x58FF0000u, 0x00100010u, 0x0000FF00u}, GP0_POLYLINE_SHADED},
    {"mid-read", {0xC0000000u, 0x00000000u, 0x00020004u}, GP0_IDLE},
};

TEST_F(GpuSnapshot, EveryReachableStateIs288BytesAndReadsBackToTheSameBody) {
    for (const StateCase& c : kStates) {
        SCOPED_TRACE(c.what);
        rec::install_and_reset();
        for (uint32_t w : c.words) gpu_write_gp0(w);
        // Takes one of the four words of the 4 x 2 read, so that the body is saved with the read
        // partly done.
        if (!std::strcmp(c.what, "mid-read")) gpu_read_gpuread();
        ASSERT_EQ(gpu_gp0_state(), c.state);
        EXPECT_EQ(gpu_snapshot_bytes(), 288u);
        const std::vector<uint8_t> a = body();
        ASSERT_EQ(a.size(), 288u);
        rec::install_and_reset();
        ASSERT_EQ(gpu_snapshot_read(a.data(), 288), 1) << gpu_snapshot_last_refusal();
        // Writing the body again after loading it into a reset GPU exposes any saved field that
        // the reader leaves out or changes.
        EXPECT_EQ(body(), a);
        EXPECT_EQ(gpu_gp0_state(), c.state);
    }
}

TEST_F(GpuSnapshot, FieldsLandAtTheirOffsetsLittleEndianAndPacked) {
    gp0({0xE1000635u,    // texpage x 5, y 1, semi 1, colours 0, dither 1, draw to display 1
         0xE20ABCDEu,    // texture window
         0xE3004805u,    // draw area top-left (5, 18)
         0xE4040C0Au,    // bottom-right (10, 259)
         0xE5001FFEu,    // offset (-2, 3)
         0xE6000003u});  // set and check mask
    gpu_write_gp1(0x08000047u);  // hres1 3, vres 1, hres2 1
    gpu_write_gp1(0x05040C10u);  // display area (16, 259)
    gpu_write_gp1(0x04000002u);  // DMA direction 2
    // Leaves the polyline open, so state 3 and the last vertex are in the body. That vertex is
    // stored with the offset already added: (3 - 2, 5 + 3) = (1, 8).
    gp0({0x48000000u, 0x000007FEu, 0x00050003u});  // mono polyline, vertices (-2, 0) + offset, (3, 5) + offset
    const std::vector<uint8_t> b = body();
    ASSERT_EQ(b.size(), 288u);
    struct Field {
        size_t at;
        int width;
        uint32_t value;
    } fields[] = {
        {0, 4, 5},          {4, 4, 1},         {8, 4, 1},          {16, 4, 1},         {20, 4, 1},
        {28, 4, 0xABCDE},   {32, 4, 1},        {36, 4, 1},         {48, 4, 5},         {52, 4, 18},
        {56, 4, 10},        {60, 4, 259},      {64, 4, 0xFFFFFFFEu}, {68, 4, 3},       {72, 4, 3},
        {76, 4, 1},         {80, 4, 1},        {104, 4, 2},        {112, 4, 16},       {116, 4, 259},
        {140, 4, 3},        {216, 4, 0xFFFFFFFFu}, {220, 4, 0xFFFFFFFFu},
        // The last vertex (3, 5) moved by the offset (-2, 3).
        {226, 4, 1},        {230, 4, 8},       {240, 4, 2},
    };
    for (const Field& f : fields)
        EXPECT_EQ(f.width == 4 ? le32(b, f.at) : le16(b, f.at), f.value) << "offset " << f.at;

    // Without an offset a vertex at x -2 is FE FF FF FF at the unaligned
    // offset 226.
    rec::install_and_reset();
    // 0x7FE is -2 in 11 bits and is stored extended to 32 bits. With only one vertex sent, it is
    // still the last one.
    gp0({0x48000000u, 0x000007FEu});
    const std::vector<uint8_t> c = body();
    EXPECT_EQ(std::vector<uint8_t>(c.begin() + 226, c.begin() + 230), std::vector<uint8_t>({0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(le32(c, 230), 0u);
}

TEST_F(GpuSnapshot, BadBodiesAreRefusedAndChangeNothing) {
    // A saved mid-transfer state: 7 x 3 pixels at (4, 5), one word in.
    for (uint32_t w : kStates[2].words) gpu_write_gp0(w);
    const std::vector<uint8_t> good = body();
    // Each edit breaks one rule of a body that is otherwise valid. The 7 x 3 rectangle has 21
    // pixels, so columns run 0..6 and rows 0..2, and it takes 11 words, the last one half used; 12
    // remaining is therefore too many.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
    } cases[] = {
        {"287 bytes", [](std::vector<uint8_t>& b) { b.pop_back(); }},
        {"289 bytes", [](std::vector<uint8_t>& b) { b.push_back(0); }},
        {"gp0_state 5", [](std::vector<uint8_t>& b) { put32(b, 140, 5); }},
        {"gp0_state 8", [](std::vector<uint8_t>& b) { put32(b, 140, 8); }},
        {"gp0_state 0xFFFFFFFF", [](std::vector<uint8_t>& b) { put32(b, 140, 0xFFFFFFFFu); }},
        {"17 words collected", [](std::vector<uint8_t>& b) { put32(b, 208, 17), put32(b, 212, 17); }},
        {"17 words needed", [](std::vector<uint8_t>& b) { put32(b, 212, 17); }},
        {"more collected than needed", [](std::vector<uint8_t>& b) { put32(b, 208, 4), put32(b, 212, 3); }},
        {"collecting with nothing left to collect",
         [](std::vector<uint8_t>& b) { put32(b, 140, 1), put32(b, 208, 16), put32(b, 212, 16); }},
        {"write column past the width", [](std::vector<uint8_t>& b) { put16(b, 252, 7); }},
        {"write row past the height", [](std::vector<uint8_t>& b) { put16(b, 254, 4); }},
        {"write row at the end mid-row", [](std::vector<uint8_t>& b) { put16(b, 254, 3), put16(b, 252, 1); }},
        {"write x outside VRAM", [](std::vector<uint8_t>& b) { put16(b, 244, 1024); }},
        {"write width over 1024", [](std::vector<uint8_t>& b) { put16(b, 248, 1025); }},
        {"remaining above the rectangle", [](std::vector<uint8_t>& b) { put32(b, 256, 12); }},
        {"read column past the width",
         [](std::vector<uint8_t>& b) { put16(b, 268, 2), put16(b, 270, 2), put16(b, 272, 2); }},
        {"dither 2", [](std::vector<uint8_t>& b) { put32(b, 16, 2); }},
        {"irq1 flag 2", [](std::vector<uint8_t>& b) { put32(b, 100, 2); }},
        {"read active 2", [](std::vector<uint8_t>& b) { put32(b, 260, 2); }},
        {"polyline semi 2", [](std::vector<uint8_t>& b) { put32(b, 236, 2); }},
        {"dma_direction 4", [](std::vector<uint8_t>& b) { put32(b, 104, 4); }},
        {"hres1 4", [](std::vector<uint8_t>& b) { put32(b, 72, 4); }},
    };
    // What the GPU shows before each attempt.
    const uint32_t stat = gpu_read_gpustat(), crc = vram_crc();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> bad = good;
        k.edit(bad);
        // Emptied before each attempt, so that the check at the end of the loop sees only calls
        // made by this read.
        rec::clear();
        EXPECT_EQ(gpu_snapshot_read(bad.data(), (uint32_t)bad.size()), 0);
        EXPECT_STRNE(gpu_snapshot_last_refusal(), "");
        EXPECT_EQ(gpu_read_gpustat(), stat);
        EXPECT_EQ(vram_crc(), crc);
        // Compares the whole state, so a reader that stored some fields before finding the bad one
        // would fail here. All checks must come before the first change, including anything sent
        // to the back end.
        EXPECT_EQ(body(), good);
        EXPECT_TRUE(rec::calls.empty());
    }
    // A state number with no name is refused before it is taken as one.
    for (uint32_t v : {5u, 8u, 0x80000000u, 0xFFFFFFFFu}) {
        // The two largest values are negative when taken as signed, so a test against an upper
        // bound alone would let them through.
        std::vector<uint8_t> bad = good;
        put32(bad, 140, v);
        EXPECT_EQ(gpu_snapshot_read(bad.data(), 288), 0) << v;
        EXPECT_STREQ(gpu_snapshot_last_refusal(), "gp0_state") << v;
    }
    EXPECT_EQ(gpu_snapshot_read(nullptr, 288), 0);
    EXPECT_EQ(body(), good);
    // The unchanged body is still accepted.
    EXPECT_EQ(gpu_snapshot_read(good.data(), 288), 1);
}

TEST_F(GpuSnapshot, ATransferResumesWhereItStopped) {
    // 20 x 10 pixels: 100 words, saved after 10.
    auto word = [](uint32_t i) { return (2 * i + 1) << 16 | (2 * i); };
    gp0({0xA0000000u, 0x00070030u, 0x000A0014u});
    // The reference run, without interruption. Word i carries pixels 2i and 2i + 1, all different,
    // so a word lost or repeated at the cut would change the checksum.
    for (uint32_t i = 0; i < 100; i++) gpu_write_gp0(word(i));
    const uint32_t whole = vram_crc();

    rec::install_and_reset();
    gp0({0xA0000000u, 0x00070030u, 0x000A0014u});
    // Ten words are 20 pixels, exactly the first row, so the cut falls on a row boundary.
    for (uint32_t i = 0; i < 10; i++) gpu_write_gp0(word(i));
    save_reset_restore();
    EXPECT_EQ(gpu_gp0_state(), GP0_VRAM_WRITE);
    // The three command words are not sent again; position, size and words left must come from the
    // body.
    for (uint32_t i = 10; i < 100; i++) gpu_write_gp0(word(i));
    EXPECT_EQ(gpu_gp0_state(), GP0_IDLE);
    EXPECT_EQ(vram_crc(), whole);
    // The back end hears of the transfer once, on its last word, and gets the full rectangle
    // although the first row was stored before the save.
    EXPECT_EQ(rec::draws(), std::vector<std::string>({"transfer_in 48 7 20 10"}));
}

TEST_F(GpuSnapshot, APacketAndAShadedPolylineContinueWithTheSavedWords) {
    const std::vector<uint32_t> polyline = {0x58FF0000u, 0x00100010u, 0x0000FF00u, 0x00200030u,
                                            0x000000FFu, 0x00300010u, 0x55555555u};
    const std::vector<uint32_t> tri = {0x300000FFu, 0x00000000u, 0x0000FF00u, 0x0000000Au, 0x00FF0000u, 0x000A0000u};
    for (const auto* script : {&polyline, &tri}) {
        rec::install_and_reset();
        for (uint32_t w : *script) gpu_write_gp0(w);
        const std::vector<std::string> whole = rec::draws();
        ASSERT_FALSE(whole.empty());

        // Cut after the first colour word past the first vertex (the polyline)
        // or in the middle of the packet (the triangle).
        rec::install_and_reset();
        for (size_t i = 0; i < 3; i++) gpu_write_gp0((*script)[i]);
        // Kept aside because the restore clears the recorder; joined with the later draws it must
        // equal the uninterrupted list, with no draw missing or doubled.
        const std::vector<std::string> before = rec::draws();
        save_reset_restore();
        for (size_t i = 3; i < script->size(); i++) gpu_write_gp0((*script)[i]);
        std::vector<std::string> got = before;
        for (const std::string& s : rec::draws()) got.push_back(s);
        EXPECT_EQ(got, whole);
    }
}

TEST_F(GpuSnapshot, TheDrawingEnvironmentReachesTheBackEnd) {
    // Command 0x4A opens a semi-transparent polyline and leaves it open after one vertex, so its
    // blending has to be restored along with the environment.
    gp0({0xE20ABCDEu, 0xE3000C05u, 0xE4040C0Au, 0xE5001FFEu, 0xE6000002u, 0x4A000000u, 0x00000000u});
    const std::vector<uint8_t> b = body();
    rec::install_and_reset();
    rec::record_state = true;
    ASSERT_EQ(gpu_snapshot_read(b.data(), 288), 1);
    // The comparison is exact in content and order. The first mask value is the set flag and the
    // second the check, so 0xE6000002 gives 0 1.
    const std::vector<std::string> want = {"draw_area 5 3 10 259", "mask 0 1", "texture_window abcde", "offset -2 3",
                                           "semi 1 0"};
    EXPECT_EQ(rec::calls, want);
}

// Uses the software renderer in place of the recorder, because only real drawing shows whether the
// mask check reached the back end.
TEST(GpuSnapshotSoftware, ARestoredMaskCheckKeepsAMaskedPixel) {
    gr_set_backend_table_for_tests(nullptr, GR_BACKEND_SOFTWARE);
    gpu_init();
    // Opens the draw area to (1023, 511). After a reset it is the single point (0, 0), which would
    // clip away the rectangle drawn later.
    gp0({0xE3000000u, 0xE407FFFFu});
    // One pixel with bit 15 at (2, 2), then mask checking on.
    gp0({0xA0000000u, 0x00020002u, 0x00010001u, 0x0000801Fu, 0xE6000002u});
    const std::vector<uint8_t> b = body();
    std::vector<uint16_t> v(gpu_get_vram(), gpu_get_vram() + GPU_VRAM_PIXELS);
    gpu_init();  // the back end's mask test is off again
    // Hands the saved pixels to the back end while the mask state is still that of the reset,
    // before the body switches checking on.
    gr_vram_transfer_in(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, v.data());
    ASSERT_EQ(gpu_snapshot_read(b.data(), 288), 1);
    gp0({0x6000FF00u, 0x00000000u, 0x00080008u});  // green 8 x 8 rectangle over it
    // The masked pixel keeps its value, while its neighbour turns green and proves that the
    // rectangle was drawn at all.
    EXPECT_EQ(gpu_vram_peek(2, 2), 0x801F);
    EXPECT_EQ(gpu_vram_peek(3, 2), 0x03E0);
}

TEST_F(GpuSnapshot, ShortWritesReportTheirLength) {
    std::vector<uint8_t> b(288, 0xAA);
    // The result is the number of bytes stored, so a caller detects a short write by comparing it
    // with 288.
    EXPECT_EQ(gpu_snapshot_write_checked(b.data(), 100), 100u);
    EXPECT_EQ(b[100], 0xAA);  // nothing past the capacity
    EXPECT_EQ(gpu_snapshot_write_checked(b.data(), 288), 288u);
    EXPECT_EQ(gpu_snapshot_write_checked(nullptr, 288), 0u);
    EXPECT_EQ(gpu_cosim_snapshot_bytes(), 288u);
}

TEST_F(GpuSnapshot, CosimDumpText) {
    char buf[4096];
    std::memset(buf, 'x', sizeof buf);
    // Sizes 0 and 1 leave the buffer untouched, without even a terminator. Size 8 gives seven
    // characters and the terminator, and byte 8 keeps its fill.
    gpu_cosim_dump(buf, 1);
    EXPECT_EQ(buf[0], 'x');
    gpu_cosim_dump(buf, 0);
    gpu_cosim_dump(nullptr, 100);
    EXPECT_EQ(buf[0], 'x');
    gpu_cosim_dump(buf, 8);
    EXPECT_STREQ(buf, " texpag");
    EXPECT_EQ(buf[8], 'x');

    gp0({0xE5001FFEu, 0x3800FF00u, 0x00100010u});
    gpu_cosim_dump(buf, sizeof buf);
    const std::string t = buf;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(t.rfind(" texpage_x 0 texpage_y 0 ", 0), 0u) << t;
    EXPECT_NE(t.find(" draw_offset_x fffffffe draw_offset_y 3 "), std::string::npos);
    EXPECT_NE(t.find(" gp0_state 1 gp0_cmd_buf0 3800ff00 gp0_cmd_buf1 00100010 gp0_cmd_buf2 00000000"),
              std::string::npos);
    // The needed count is the full packet length of 8, not the 6 words still to come.
    EXPECT_NE(t.find(" gp0_cmd_buf15 00000000 gp0_words_collected 2 gp0_words_needed 8 "), std::string::npos);
    // The distance from the last match to the end equals the length of the field, so nothing, not
    // even a space, follows it.
    EXPECT_EQ(t.size() - t.rfind(" vram_read_row 0"), std::strlen(" vram_read_row 0"));
    EXPECT_EQ(t.find("d24"), std::string::npos);
}

}  // namespace
