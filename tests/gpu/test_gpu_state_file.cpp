// The GPU state files psxtool gpu-replay loads (--load-gpu): a sound file
// puts its body and VRAM back; any file that is refused leaves the GPU as it
// was, VRAM included.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "gpu_script.h"
#include "scratch_dir.h"

namespace {

// Builds state files from one known GPU state and loads each into a GPU that has since been given
// another. set_up fills the GPU, body and vram_crc record what it holds, and state_file and put
// turn that state into a file. All of them work on the one global GPU, so the good state must be
// captured before set_up runs again.
std::vector<uint8_t> body() {
    std::vector<uint8_t> b(gpu_snapshot_bytes());
    gpu_snapshot_write(b.data());
    return b;
}

uint32_t vram_crc() { return crc32_compute(gpu_get_vram(), GPU_VRAM_BYTES); }

// A GPU with VRAM filled from seed and a draw area that depends on it.
void set_up(uint16_t seed) {
    play_gpu_script({});
    std::vector<uint16_t> px(GPU_VRAM_PIXELS);
    for (size_t i = 0; i < px.size(); i++) px[i] = (uint16_t)(i * 2654435761u >> 16) ^ seed;
    gr_vram_transfer_in(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, px.data());
    play_gpu_writes({{0, 0xE3000000u | seed % 64}, {0, 0xE4000000u | (200u << 10) | (300u - seed % 64)}});
}

// File layout: the first 288 bytes of the snapshot body, then the raw VRAM, 288 + 1048576 =
// 1048864 bytes. The vector from body() lives until the end of the statement, long enough for the
// copy.
std::string state_file() {
    std::string out(reinterpret_cast<const char*>(body().data()), 288);
    out.append(reinterpret_cast<const char*>(gpu_get_vram()), GPU_VRAM_BYTES);
    return out;
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before a load
// reads them.
void put(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(GpuStateFile, RefusedFilesChangeNothing) {
    ScratchDir d;
    set_up(0x1234);
    const std::string good = state_file();
    const std::vector<uint8_t> good_body = body();
    const uint32_t good_vram = vram_crc();
    put(d / "good", good);
    std::string bad = good;
    bad[140] = 5;  // gp0_state out of range
    put(d / "bad", bad);
    put(d / "short", good.substr(0, 1000));
    put(d / "long", good + "x");
    // Nobody writes to this pipe, so a loader that simply opened it for reading would block and
    // hang the test.
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((d / "dir").c_str(), 0700), 0);

    struct Case {
        const char* file;
        std::string error;  // after "PATH: "; empty when the file loads
    } const cases[] = {
        {"bad", "GPU state refused (gp0_state)"},
        {"short", "not a GPU state (1000 bytes, expected 1048864)"},
        {"long", "not a GPU state (1048865 bytes, expected 1048864)"},
        {"fifo", "not a regular file"},
        {"dir", "not a regular file"},
        {"none", "No such file or directory"},
        {"good", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Each case starts from the other seed, so no result leaks from the case before. The draw
        // area differs too: left edge 0x1234 % 64 = 52 for the good state, 15 here.
        set_up(0x0F0F);
        const std::vector<uint8_t> before_body = body();
        const uint32_t before_vram = vram_crc();
        // Without these two checks, a load that did nothing could pass for a good one.
        ASSERT_NE(before_vram, good_vram);
        ASSERT_NE(before_body, good_body);
        std::string err;
        const bool ok = load_gpu_state((d / c.file).c_str(), err);
        EXPECT_EQ(ok, c.error.empty());
        if (c.error.empty()) {
            EXPECT_EQ(vram_crc(), good_vram);
            EXPECT_EQ(body(), good_body);
        } else {
            EXPECT_EQ(err, d / c.file + ": " + c.error);
            EXPECT_EQ(vram_crc(), before_vram) << "VRAM changed by a refused file";
            EXPECT_EQ(body(), before_body);
        }
    }
}

}  // namespace
