// XA-ADPCM on discs made at test time by mkdisc --xa: the decoder against
// the PCM mkdisc wrote, the resampler's output counts, and the stream
// through the controller (filter, data path, end of file).
#include <cstring>
#include <fstream>

#include "cd_fixture.h"
#include "cdrom_internal.h"
#include "brevian/disc/iso_reader.h"

using namespace cdt;

namespace {

// MUSIC.XA: two stereo 37,800 Hz channels (file 1, channels 0 and 1), one
// sector in 8 each, from sector 23. VOICE.XA: mono 18,900 Hz (file 2,
// channel 0), one sector in 32.
struct XaDisc {
    fixture::TempDir dir;
    std::string cue;
    XaDisc() {
        const bool ok = fixture::run_mkdisc(dir / "x", {"--xa", "tone:0.2:440:37800:stereo:1:0=MUSIC.XA@23", "--xa",
                                                        "tone:0.2:880:37800:stereo:1:1=MUSIC.XA", "--xa",
                                                        "tone:0.5:300:18900:mono:2:0=VOICE.XA@100"});
        EXPECT_TRUE(ok);
        cue = (dir / "x.cue").string();
    }
    fixture::Bytes pcm(const std::string& name) const { return fixture::read_file(dir / ("x." + name + ".pcm")); }
};

XaDisc& xa() {
    static XaDisc d;
    return d;
}

// Decodes one stream's sectors (first, then every stride) with the
// controller's decoder.
fixture::Bytes decode_stream(uint32_t first, uint32_t stride, int sectors) {
    PS1::ISOReader r;
    EXPECT_TRUE(r.Open(xa().cue)) << r.GetOpenError();
    int32_t hl[2] = {0, 0}, hr[2] = {0, 0};
    static int16_t frames[4032 * 2];
    fixture::Bytes out;
    for (int i = 0; i < sectors; i++) {
        uint8_t raw[2352];
        EXPECT_TRUE(r.ReadRawSector(first + i * stride, raw));
        const int n = cdr::xa_decode_sector(raw, raw[19], hl, hr, frames);
        EXPECT_EQ(n, (raw[19] & 1) ? 2016 : 4032);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(frames);
        out.insert(out.end(), b, b + n * 4);
    }
    return out;
}

}  // namespace

TEST(CdromXa, DecoderGivesBitForBitThePcmTheEncoderWrote) {
    EXPECT_EQ(decode_stream(23, 8, 4), xa().pcm("MUSIC.XA.f1c0"));
    EXPECT_EQ(decode_stream(24, 8, 4), xa().pcm("MUSIC.XA.f1c1"));
    EXPECT_EQ(decode_stream(100, 32, 3), xa().pcm("VOICE.XA.f2c0"));
    // The tone is really there: the PCM is not silence.
    const fixture::Bytes p = xa().pcm("VOICE.XA.f2c0");
    int peak = 0;
    for (size_t i = 0; i + 1 < p.size(); i += 2) peak = std::max(peak, std::abs((int)(int16_t)(p[i] | p[i + 1] << 8)));
    EXPECT_GT(peak, 10000);
}

TEST(CdromXa, ResamplerOutputCountsFromPhaseZero) {
    static int16_t in[4032 * 2], out[9408 * 2];
    for (int i = 0; i < 4032 * 2; i++) in[i] = (int16_t)(i * 37);
    cdr::CdXaResampler rs{};
    EXPECT_EQ(cdr::xa_resample_44100(in, 2016, 6, rs, out), 2352);
    rs = cdr::CdXaResampler{};
    EXPECT_EQ(cdr::xa_resample_44100(in, 4032, 3, rs, out), 9408);
}

TEST(CdromXa, CrossFeedVolumeSwapsTheChannels) {
    reset(nullptr);
    w(0, 2);
    w(2, 0);     // left to left
    w(3, 128);   // left to right
    w(0, 3);
    w(2, 128);   // right to left
    w(1, 0);     // right to right
    w(3, 0x20);  // apply
    w(0, 0);
    int16_t f[4] = {100, -200, 32767, -32768};
    cdr::apply_decode_volume(f, 2);
    EXPECT_EQ(f[0], -200);
    EXPECT_EQ(f[1], 100);
    EXPECT_EQ(f[2], -32768);
    EXPECT_EQ(f[3], 32767);
    reset(nullptr);
}

TEST(CdromXa, StreamThroughTheController) {
    struct Case {
        const char* what;
        uint8_t mode;
        std::vector<uint8_t> filter;  // file, channel
        int int1s;                    // INT1s over the first 8 sectors
        int audio_sectors;            // of them decoded to the SPU
    };
    const Case cases[] = {
        {"filtered channel 0", 0xC8, {1, 0}, 0, 1},
        {"filtered channel 1", 0xC8, {1, 1}, 0, 1},
        {"another channel under the filter", 0xC8, {1, 5}, 0, 0},
        {"ADPCM off: audio sectors arrive as data", 0x80, {1, 0}, 8, 0},
    };
    for (const Case& c : cases) {
        reset(xa().cue.c_str());
        exchange(0x0D, c.filter);
        exchange(0x0E, {c.mode});
        exchange(0x02, {0x00, 0x02, 0x23});
        cdrom_debug_clear_sector_history();
        exchange(0x1B);
        int int1 = 0;
        for (int k = 0; k < 8; k++) {
            step(225792 + (k == 0 ? 225792 : 0));
            if (flag() == 1) int1++;
            ack();
        }
        const CDROMSectorHistoryEntry* h = nullptr;
        const uint64_t n = cdrom_debug_get_sector_history(&h);
        int audio = 0;
        for (uint64_t i = 0; i < n && i < 8; i++) audio += h[i].xa_audio_delivered;
        EXPECT_EQ(int1, c.int1s) << c.what;
        EXPECT_EQ(audio, c.audio_sectors) << c.what;
        EXPECT_EQ(cdrom_xa_stream_active(), c.audio_sectors ? 1 : 0) << c.what;
    }
}

TEST(CdromXa, EndOfFileGivesInt4AndAutoPauseStopsTheRead) {
    for (const uint8_t mode : {(uint8_t)0xC8, (uint8_t)0xCA}) {
        reset(xa().cue.c_str());
        exchange(0x0D, {1, 0});
        exchange(0x0E, {mode});
        exchange(0x02, {0x00, 0x02, 0x23});
        exchange(0x1B);
        // Channel 0's last sector is the fourth of its sectors: 23 + 24.
        int seen4 = 0;
        for (int k = 0; k < 40 && !seen4; k++) {
            step(225792 + (k == 0 ? 225792 : 0));
            if (flag() == 4) seen4 = 1;
            ack();
        }
        EXPECT_TRUE(seen4) << (int)mode;
        CDROMDebugState st;
        cdrom_debug_snapshot(&st);
        EXPECT_EQ(st.reading, mode & 0x02 ? 0 : 1) << (int)mode;
        EXPECT_EQ(st.last_lba, 23 + 24) << (int)mode;
    }
}
