// psxtool shard prints a good shard file's header and refuses a damaged one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "brevian/diag/psx_datashard.h"
#include "brevian/common/psx_hash.h"
#include "scratch_dir.h"
#include "tool_run.h"

namespace {

// Encodes a shard in memory, saves it under a name made of its key and the CRC of its read bytes,
// and runs the real tool on it, comparing the whole output line. Then it flips one bit among the
// stored read bytes, overwrites the same file and runs the tool again. The name still carries the
// old CRC, so the tool must exit with 1 and name the file.
void write(const std::string& path, const std::vector<uint8_t>& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

TEST(PsxtoolShard, PrintsAGoodFileAndRefusesADamagedOne) {
    psx::DsShardFile s;
    s.key = 0x80012340u;
    s.cyc_cost = 4374;
    s.rd = {{0x30000, 1024}};
    s.rd_bytes.assign(1024, 0x5A);
    // The data vectors hold the ranges' bytes back to back, so their sizes must equal the range
    // totals: 2048 + 8 = 2056 here, which the header prints as wr_total.
    s.wr = {{0x40000, 2048}, {0x1FFFF0, 8}};
    s.wr_bytes.assign(2056, 0x11);
    char name[32];
    std::snprintf(name, sizeof name, "80012340_%08X.dss", crc32_compute(s.rd_bytes.data(), 1024));
    ScratchDir dir;
    std::vector<uint8_t> bytes = psx::ds_encode_shard(s);
    write(dir / name, bytes);
    char want[160];
    std::snprintf(want, sizeof want,
                  "key=0x80012340 rd_crc=0x%08X nrd=1 rd_total=1024 nwr=2 wr_total=2056 cyc_cost=4374\n",
                  crc32_compute(s.rd_bytes.data(), 1024));
    ToolRun r = run_tool(std::string(PSXTOOL_PATH) + " shard " + (dir / name));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, want);

    bytes[124 + 8] ^= 1;  // a read byte: the CRC no longer matches the name
    write(dir / name, bytes);
    r = run_tool(std::string(PSXTOOL_PATH) + " shard " + (dir / name));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(dir / name), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("differs from its name"), std::string::npos) << r.out;
}

}  // namespace
