/*
 * Feeds BIOS images that must be refused, written to the temporary directory, to the file checker
 * and to memory_init. The checker reports a refusal through its return value and message, while
 * memory_init prints a fatal message and exits with code 1.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "brevian/core/psx_bios_backend.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_memory.h"

// Returns the full path; the caller unlinks the file when done.
static std::string write_file(const char* name, size_t size, uint8_t fill) {
    std::string path = ::testing::TempDir() + name;
    std::vector<uint8_t> data(size, fill);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return path;
}

TEST(BiosFile, RefusalsNameTheFileSizeAndCrc) {
    struct Case {
        const char* name;
        size_t size;
        const char* expect;
    } cases[] = {
        {"bios_short.bin", 512000, "is 512000 bytes (expected 524288)"},
        {"bios_unknown.bin", 524288, "(524288 bytes, CRC-32 0x"},
    };
    for (const Case& c : cases) {
        std::string path = write_file(c.name, c.size, 0x5A);
        std::vector<uint8_t> data(c.size, 0x5A);
        char crc[16];
        // The CRC is worked out here from the same bytes, so the message must carry the real
        // value, as eight upper-case digits.
        std::snprintf(crc, sizeof crc, "0x%08X", crc32_compute(data.data(), data.size()));
        PsxBiosFileFacts f{};
        char err[512];
        EXPECT_EQ(psx_bios_check_file(path.c_str(), &f, err, sizeof err), 0);
        std::string msg = err;
        EXPECT_NE(msg.find(path), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.expect), std::string::npos) << msg;
        EXPECT_NE(msg.find(crc), std::string::npos) << msg;
        // The facts are filled in even when the file is refused.
        EXPECT_EQ(f.file_size, c.size);
        unlink(path.c_str());
    }
    char err[512];
    // The facts pointer may be null when only the verdict and message are wanted.
    EXPECT_EQ(psx_bios_check_file("/nonexistent/bios.bin", nullptr, err, sizeof err), 0);
    EXPECT_NE(std::string(err).find("/nonexistent/bios.bin"), std::string::npos);
}

TEST(BiosFile, MemoryInitEndsTheProgramOnABadFile) {
    std::string short_file = write_file("bios_500k.bin", 500 * 1024, 0);
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run. 500 *
    // 1024 gives the 512000 in the message.
    EXPECT_EXIT(memory_init(short_file.c_str()), testing::ExitedWithCode(1),
                "FATAL: BIOS file .*bios_500k.bin is 512000 bytes \\(expected 524288\\)");
    EXPECT_EXIT(memory_init("/nonexistent/bios.bin"), testing::ExitedWithCode(1),
                "FATAL: cannot open BIOS file: /nonexistent/bios.bin");
    // A long enough image that no compiled-in backend was generated from.
    std::string long_file = write_file("bios_600k.bin", 600 * 1024, 0x11);
    EXPECT_EXIT(memory_init(long_file.c_str()), testing::ExitedWithCode(1), "matches no compiled-in BIOS");
    unlink(short_file.c_str());
    unlink(long_file.c_str());
}
