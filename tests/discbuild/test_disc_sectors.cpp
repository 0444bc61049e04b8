// Every data sector of a disc from the builder carries P/Q parity that
// libchdr's own checker accepts (Mode 2 computes it with the header taken as
// zero), and its user data is what the .iso image holds.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" {
#include <libchdr/cdrom.h>
}

namespace {
std::vector<uint8_t> read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

TEST(DiscSectors, ParityVerifiesAndUserDataMatchesTheIso) {
    const std::vector<uint8_t> bin = read_all(BRV_DISC_FIXTURE ".bin");
    const std::vector<uint8_t> iso = read_all(BRV_DISC_FIXTURE ".iso");
    ASSERT_GT(iso.size(), 0u);
    ASSERT_EQ(iso.size() % 2048, 0u);
    const size_t sectors = iso.size() / 2048;
    ASSERT_GE(bin.size(), sectors * 2352);
    size_t bad = 0;
    for (size_t lba = 0; lba < sectors; ++lba) {
        uint8_t s[2352];
        std::memcpy(s, bin.data() + lba * 2352, sizeof s);
        EXPECT_EQ(std::memcmp(s + 24, iso.data() + lba * 2048, 2048), 0) << "sector " << lba;
        std::memset(s + 12, 0, 4);
        if (!ecc_verify(s)) ++bad;
        // A damaged byte must be caught, or the check above proves nothing.
        if (lba == 16) {
            s[100] ^= 1;
            EXPECT_FALSE(ecc_verify(s));
        }
    }
    EXPECT_EQ(bad, 0u) << "of " << sectors << " sectors";
}
