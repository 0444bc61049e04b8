// The gamepad binding stores are claimed by description: four of them, and
// a fifth description gets none (its own process: the stores live as long
// as it does).
#include <gtest/gtest.h>

#include <string>

#include "binds_fixture.h"
#include "brevian/launcher/launcher_pad_binds.h"

namespace {

const char* const kKeys[2] = {"fire", "jump"};
const char* const kDefaults[2] = {"a", "b"};
HktPadSpec spec(const char* seed) { return HktPadSpec{kKeys, kDefaults, 2, 0, 25, 0, seed, nullptr, 0}; }

TEST(PadStores, AFifthDescriptionGetsNone) {
    TempDir d;
    const HktPadSpec specs[5] = {spec("; one\n"), spec("; two\n"), spec("; three\n"), spec("; four\n"),
                                 spec("; five\n")};
    for (int i = 0; i < 4; i++) {
        const std::string p = d.file("pads" + std::to_string(i) + ".ini");
        hkt_pad_binds_init(&specs[i], p.c_str());
        hkt_pad_binds_remember(&specs[i], p.c_str(), "g", "", -1);
        EXPECT_EQ(hkt_pad_binds_known_count(&specs[i], p.c_str()), 1) << i;
    }
    // An automatic key column: at least 11 wide.
    EXPECT_TRUE(has_line(read_all(d.file("pads0.ini")), "fire        = a"));
    EXPECT_EQ(read_all(d.file("pads0.ini")).substr(0, 6), "; one\n");
    const std::string p = d.file("pads4.ini");
    testing::internal::CaptureStderr();
    hkt_pad_binds_init(&specs[4], p.c_str());
    hkt_pad_binds_remember(&specs[4], p.c_str(), "g", "", -1);
    char label[16];
    hkt_pad_binds_label(&specs[4], p.c_str(), "g", 0, label, sizeof label);
    const int known = hkt_pad_binds_known_count(&specs[4], p.c_str());
    const int dz = hkt_pad_binds_deadzone(&specs[4], p.c_str(), "g");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(label, "(unbound)");
    EXPECT_EQ(known, 0);
    EXPECT_EQ(dz, 25);
    EXPECT_FALSE(std::filesystem::exists(p));
    size_t n = 0;
    for (size_t at = err.find("no free store for spec 0x"); at != std::string::npos;
         at = err.find("no free store for spec 0x", at + 1))
        n++;
    EXPECT_EQ(n, 5u) << err;  // once per operation
    EXPECT_NE(err.find(" \xE2\x80\x94 raise HKT_PAD_MAX_STORES\n"), std::string::npos);
    // The four claimed stores still work.
    EXPECT_EQ(hkt_pad_binds_known_count(&specs[3], d.file("pads3.ini").c_str()), 1);
}

}  // namespace
