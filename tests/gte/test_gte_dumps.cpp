// The diagnostic rings' JSON, byte for byte, for known records; and the
// writers' bounds (small buffers, zero and negative counts, filters).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gte_fixture.h"

using namespace gtetest;

namespace {

// Compares the JSON dumps of the projection, latch, interpolation and frame-statistics records
// with fixed strings, then checks their order, filters and buffer limits. The suite setup runs two
// projections and one INTPL a single time, and the tests only dump what those commands recorded,
// so a test that executed a GTE command of its own would disturb the others. The expected strings
// follow from the setup's inputs, so the two must change together.
const char* const kRtp0 =
    "{\"seq\":0,\"frame\":0,\"ra\":\"0x80012345\",\"cmd\":\"0x00080001\",\"V0\":[10,-20,0],\"V1\":[0,0,0],"
    "\"V2\":[0,0,0],\"RT\":[4096,0,0,0,4096,0,0,0,4096],\"TR\":[0,0,500],\"H\":500,\"OFX\":10485760,"
    "\"OFY\":7864320,\"S0\":[0,0],\"S1\":[0,0],\"S2\":[170,100],\"SZ\":[0,0,500],\"FLAG\":\"0x00000000\"}";
const char* const kLatch =
    "{\"frame\":0,\"ra\":\"0x80012345\",\"cmd\":\"0x00080001\",\"RT\":[4096,0,0,0,4096,0,0,0,4096],"
    "\"TR\":[0,0,500],\"H\":500,\"V0\":[2000,0,0],\"V1\":[0,0,0],\"V2\":[0,0,0],\"S0\":[0,0],\"S1\":[170,100],"
    "\"S2\":[1023,120],\"SZ\":[0,500,500],\"FLAG\":\"0x80004000\"}";
const char* const kIntpl =
    "{\"seq\":0,\"frame\":0,\"ra\":\"0x80012345\",\"ir0\":2048,\"in\":[100,200,-300],\"fc\":[1000,0,0],"
    "\"mac\":[550,100,-150],\"out\":[550,100,-150],\"flag\":\"0x00080000\"}";
const char* const kFstat = "{\"frame\":0,\"nproj\":2,\"nsat\":1,\"nflat\":1,\"nintpl\":1,\"nintpl_tiny\":0}";

class Dumps : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CPUState c = fresh();
        c.gpr[31] = 0x80012345u;
        projection_setup(&c, 500, 500, 160 << 16, 120 << 16);
        gte_write_ctrl(&c, C_DQA, 0);
        // With H = SZ = 500 the scale is 1, so the vertex lands on 160 + 10 = 170 and 120 - 20 =
        // 100, the S2 of kRtp0.
        project(&c, 10, -20);
        project(&c, 2000, 0);  // SX clamps: also latched
        gte_write_data(&c, D_IR0, 0x800);
        gte_write_data(&c, D_IR1, 100);
        gte_write_data(&c, D_IR2, 200);
        gte_write_data(&c, D_IR3, (uint32_t)-300);
        gte_write_ctrl(&c, 21, 1000);
        gte_write_ctrl(&c, 22, 0);
        gte_write_ctrl(&c, 23, 0);
        // IR0 = 0x800 is half of 4096, so each component moves halfway to the far colour: 100 +
        // (1000 - 100) / 2 = 550, 200 to 100, -300 to -150.
        gte_execute(&c, 0x11 | SF);
    }
    char buf[4200];  // room for a canary byte after every size used
};

TEST_F(Dumps, GoldenObjects) {
    EXPECT_EQ(gte_rtp_ring_total(), 2u);
    EXPECT_EQ(gte_latch_total(), 1u);
    EXPECT_EQ(gte_intpl_ring_total(), 1u);
    EXPECT_EQ(gte_rtp_ring_dump_json(buf, sizeof buf, 2, 0, -1), 2);  // oldest first: record 0, then 1
    // Compares only the first record and the comma that must follow it.
    EXPECT_EQ(std::string(buf).substr(0, std::strlen(kRtp0) + 1), std::string(kRtp0) + ",");
    EXPECT_EQ(gte_latch_dump_json(buf, sizeof buf, 5), 1);
    EXPECT_STREQ(buf, kLatch);
    EXPECT_EQ(gte_intpl_ring_dump_json(buf, sizeof buf, 5, 1, -1, 0), 1);
    EXPECT_STREQ(buf, kIntpl);
    EXPECT_EQ(gte_fstat_dump_json(buf, sizeof buf, 1), 1);
    EXPECT_STREQ(buf, kFstat);
}

TEST_F(Dumps, OrderFiltersAndSeparators) {
    ASSERT_EQ(gte_rtp_ring_dump_json(buf, sizeof buf, 10, 1, 0), 2);
    const std::string s = buf;
    // rfind limited to position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(s.rfind("{\"seq\":1,", 0), 0u);  // newest first
    EXPECT_NE(s.find("},{\"seq\":0,"), std::string::npos);
    EXPECT_EQ(s.back(), '}');
    EXPECT_EQ(gte_rtp_ring_dump_json(buf, sizeof buf, 10, 1, 5), 0);  // no record of frame 5
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(gte_intpl_ring_dump_json(buf, sizeof buf, 10, 1, -1, 1), 0);  // offset past the only one
}

TEST_F(Dumps, StayInsideTheBuffer) {
    struct Row {
        const char* what;
        int outsz, count;
        int want;
    };
    const Row rows[] = {
        {"below 64 bytes", 63, 10, 0},
        {"zero count", 4096, 0, 0},
        {"negative count", 4096, -3, 0},
        {"room for one", 800, 10, 1},  // fewer than 700 bytes left after the first
        {"below 700 bytes", 600, 10, 0},
    };
    for (const Row& r : rows) {
        // Refilled for every row, so the canary is intact and an earlier row's terminator cannot
        // pass for this one's.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(gte_rtp_ring_dump_json(buf, r.outsz, r.count, 1, -1), r.want) << r.what;
        EXPECT_LT(std::strlen(buf), (size_t)r.outsz) << r.what;
        EXPECT_EQ(buf[r.outsz], 'x') << r.what;
        // A dump that fits no record must still leave an empty string, not the old contents.
        if (!r.want) {
            EXPECT_STREQ(buf, "") << r.what;
        }
    }
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(gte_fstat_dump_json(buf, 95, 4), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(gte_fstat_dump_json(buf, sizeof buf, 0), 0);
    EXPECT_EQ(gte_latch_dump_json(buf, 63, 4), 0);
    EXPECT_EQ(gte_intpl_ring_dump_json(buf, 300, 4, 1, -1, 0), 0);
    // With no buffer at all, not even the terminator may be written.
    EXPECT_EQ(gte_rtp_ring_dump_json(nullptr, 0, 4, 1, -1), 0);
}

}  // namespace
