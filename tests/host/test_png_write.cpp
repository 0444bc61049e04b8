// The PNG writer: exact bytes, stored-block splitting checked by Python's
// zlib, failing writes, and the screenshot file's temporary name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_video.h"
#include "scratch_dir.h"

namespace {

// Runs the stream writer into memory and returns what it wrote. The writer's return value goes to
// result when the caller passes a pointer, so tests that care just about the bytes can leave it
// out.
std::vector<uint8_t> png_bytes(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h, int* result = nullptr) {
    char* mem = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&mem, &len);
    const int r = png_write_rgb(f, rgb.data(), w, h);
    // open_memstream fills in mem and len on a flush or close, so the close has to come before the
    // copy below. The buffer then belongs to the caller and is released with free.
    std::fclose(f);
    if (result) *result = r;
    std::vector<uint8_t> out(mem, mem + len);
    std::free(mem);
    return out;
}

// A file that cannot be opened gives an empty vector, which then fails the comparison with the
// expected bytes.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(PngWrite, OnePixelImageHasTheExactLayout) {
    int r = 0;
    const std::vector<uint8_t> png = png_bytes({0x12, 0x34, 0x56}, 1, 1, &r);
    ASSERT_EQ(r, 1);
    // Raw data 00 12 34 56: a = 1+0+0x12+0x34+0x56 = 0x9D, b = 1+0x13+0x47+0x9D = 0xF8.
    const std::vector<uint8_t> idat = {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00,
                                       0x12, 0x34, 0x56, 0x00, 0xF8, 0x00, 0x9D};
    // 45 = 8 signature bytes + 25 for the IHDR chunk (length 4, type 4, body 13, CRC 4) + 8 for
    // the IDAT length and type + 4 for its CRC. The last 12 are the empty IEND chunk.
    ASSERT_EQ(png.size(), 45u + idat.size() + 12u);
    const std::vector<uint8_t> head = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                       0,    0,   0,   1,   0,    0,    0,    1,    8, 2, 0, 0,  0};
    EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 29), head);
    // IHDR CRC of a 1 x 1 8-bit RGB image.
    EXPECT_EQ(std::vector<uint8_t>(png.begin() + 29, png.begin() + 33),
              (std::vector<uint8_t>{0x90, 0x77, 0x53, 0xDE}));
    // The length is big-endian and 15 here, so one byte holds it. The IDAT CRC at offsets 56 to 59
    // is not compared in this test; the script run by python_check verifies chunk CRCs for its own
    // images.
    EXPECT_EQ(std::vector<uint8_t>(png.begin() + 33, png.begin() + 41),
              (std::vector<uint8_t>{0, 0, 0, (uint8_t)idat.size(), 'I', 'D', 'A', 'T'}));
    EXPECT_EQ(std::vector<uint8_t>(png.begin() + 41, png.begin() + 41 + idat.size()), idat);
    EXPECT_EQ(std::vector<uint8_t>(png.end() - 12, png.end()),
              (std::vector<uint8_t>{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

// Python's zlib checks every chunk CRC and inflates the stream; the script
// prints, per file, the block headers it walked and whether the pixels came
// back.
std::string python_check(const std::string& dir, const std::vector<std::string>& args) {
    // Arguments come in threes: path, width, height. q starts at 2 to step over the zlib header,
    // and each stored block then has 5 header bytes (final flag, length, inverted length) before
    // its data. A failed assert ends the script early, so its lines are missing from the output
    // and the caller's comparison fails.
    const std::string script =
        "import struct,sys,zlib\n"
        "a=sys.argv[1:]\n"
        "for i in range(0,len(a),3):\n"
        " d=open(a[i],'rb').read(); assert d[:8]==b'\\x89PNG\\r\\n\\x1a\\n'\n"
        " p=8; idat=b''\n"
        " while p<len(d):\n"
        "  n,=struct.unpack('>I',d[p:p+4]); t=d[p+4:p+8]; body=d[p+8:p+8+n]\n"
        "  crc,=struct.unpack('>I',d[p+8+n:p+12+n]); assert crc==zlib.crc32(t+body), t\n"
        "  if t==b'IDAT': idat+=body\n"
        "  p+=12+n\n"
        " raw=zlib.decompress(idat)\n"
        " w,h=int(a[i+1]),int(a[i+2])\n"
        " row=bytes(x*7&255 for x in range(w*3))\n"
        " exp=b''.join(b'\\x00'+bytes((v+y)&255 for v in row) for y in range(h))\n"
        " q=2; blocks=[]\n"
        " while True:\n"
        "  hdr=idat[q]; ln,nl=struct.unpack('<HH',idat[q+1:q+5]); assert ln^nl==0xFFFF\n"
        "  blocks.append('%d:%d'%(hdr,ln)); q+=5+ln\n"
        "  if hdr&1: break\n"
        " print(' '.join(blocks), 'ok' if raw==exp else 'mismatch')\n";
    const std::string py = dir + "/check.py";
    std::ofstream(py) << script;
    std::string cmd = "python3 '" + py + "'";
    // Single quotes keep each argument whole in the shell, as long as no path contains a single
    // quote itself.
    for (const std::string& a : args) cmd += " '" + a + "'";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        // Longer lines arrive in several pieces, which the append joins again.
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// Each row is stored as one filter byte plus 3 bytes per pixel. 21845 x 1 gives 1 + 65535 = 65536
// bytes, one more than a stored block can hold; 200 x 400 gives 601 * 400 = 240400 = 3 * 65535 +
// 43795.
TEST(PngWrite, StoredBlocksSplitAt65535BytesAndInflate) {
    ScratchDir dir;
    struct Case {
        uint32_t w, h;
        const char* blocks;
    } cases[] = {
        {21845, 1, "0:65535 1:1 ok\n"},                      // 65,536 bytes: a second block of one byte
        {21844, 1, "1:65533 ok\n"},                          // fits one block
        {200, 400, "0:65535 0:65535 0:65535 1:43795 ok\n"},  // rows across block edges
        {0, 0, "1:0 ok\n"},                                  // empty image: one final empty block
    };
    std::vector<std::string> args;
    std::string expected;
    for (const Case& c : cases) {
        std::vector<uint8_t> rgb((size_t)c.w * 3 * c.h);
        // The pattern must match row and exp in the Python script: byte x of row y is (x * 7 + y)
        // mod 256. Change both together.
        for (uint32_t y = 0; y < c.h; y++)
            for (uint32_t x = 0; x < c.w * 3; x++) rgb[(size_t)y * c.w * 3 + x] = (uint8_t)((x * 7 + y) & 255);
        const std::string path = dir / ("img_" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png");
        ASSERT_EQ(png_write_file(path.c_str(), rgb.data(), c.w, c.h), 1);
        args.insert(args.end(), {path, std::to_string(c.w), std::to_string(c.h)});
        expected += c.blocks;
    }
    // One Python run covers all the images, so the lines come back in the order of cases.
    EXPECT_EQ(python_check(dir.path, args), expected);
}

TEST(PngWrite, FailedWritesAreReported) {
    // On Linux /dev/full opens normally and refuses the data with a "no space" error. As stdio
    // buffers its output, the error may not show until a flush, and the writer has to notice it
    // before it returns.
    FILE* f = std::fopen("/dev/full", "wb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> rgb(64 * 64 * 3, 0x80);
    EXPECT_EQ(png_write_rgb(f, rgb.data(), 64, 64), 0);
    std::fclose(f);
}

TEST(PngWrite, ScreenshotFileGoesThroughATemporaryName) {
    ScratchDir dir;
    std::vector<uint8_t> rgb(4 * 3 * 3, 0x40);
    const std::string good = dir / "shot.png";
    ASSERT_EQ(png_write_file(good.c_str(), rgb.data(), 4, 3), 1);
    // The folder listing shows that the temporary file is gone after a successful write, and the
    // next check that the file holds the same bytes as the stream writer produces.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"shot.png"});
    EXPECT_EQ(read_file(good), png_bytes(rgb, 4, 3));

    // A folder in the way and a missing folder: nothing is left behind.
    const std::string folder = dir / "sub";
    std::system(("mkdir '" + folder + "'").c_str());
    // One capture spans both failing calls, so each message is searched for in the combined text.
    testing::internal::CaptureStderr();
    EXPECT_EQ(png_write_file(folder.c_str(), rgb.data(), 4, 3), 0);
    EXPECT_EQ(png_write_file((dir / "missing/shot.png").c_str(), rgb.data(), 4, 3), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("brevian: screenshot " + folder + " not written: Is a directory"), std::string::npos) << err;
    EXPECT_NE(err.find("missing/shot.png not written: No such file or directory"), std::string::npos) << err;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"shot.png", "sub"}));
}

}  // namespace
