// The BIOS backends compiled into this build, and the image check.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/core/psx_bios_backend.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_memory.h"

// The registry's entries and the bundled image's bytes are generated with the
// build (bios/), which registers them here.
extern "C" {
const PsxBiosBackend* const* psx_bios_registry;
uint32_t psx_bios_registry_count;
}

extern "C" const PsxBiosBackend* psx_bios_find_image_match(uint32_t size, uint32_t crc32) {
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (b && b->image && b->image->image_size == size && b->image->image_crc32 == crc32) return b;
    }
    return nullptr;
}

extern "C" int psx_bios_check_file(const char* path, PsxBiosFileFacts* facts, char* err, size_t err_cap) {
    PsxBiosFileFacts f{};
    auto fail = [&](const char* fmt, auto... args) {
        if (err && err_cap) std::snprintf(err, err_cap, fmt, args...);
        if (facts) *facts = f;
        return 0;
    };
    std::vector<uint8_t> data;
    std::string read_err;
    if (!psx::read_regular_file(path ? path : "", PSX_BIOS_FILE_MAX, data, read_err))
        return fail("cannot open BIOS file %s", read_err.c_str());
    f.file_size = data.size();
    f.crc32 = crc32_compute(data.data(), data.size());
    if (data.size() > PSX_BIOS_SIZE) data.resize(PSX_BIOS_SIZE);
    f.wordsum = psx_bios_word_sum(data.data(), data.size());
    if (f.file_size < PSX_BIOS_SIZE)
        return fail("BIOS file %s is %llu bytes (expected %u), CRC-32 0x%08X", path,
                    (unsigned long long)f.file_size, (unsigned)PSX_BIOS_SIZE, f.crc32);
    // The image is the first 512 KiB; for a file of exactly that size its CRC
    // is the file's.
    const uint32_t image_crc = f.file_size == PSX_BIOS_SIZE ? f.crc32 : crc32_compute(data.data(), PSX_BIOS_SIZE);
    f.backend = psx_bios_find_image_match(PSX_BIOS_SIZE, image_crc);
    if (!f.backend)
        return fail("BIOS file %s (%llu bytes, CRC-32 0x%08X) matches no BIOS compiled into this build", path,
                    (unsigned long long)f.file_size, f.crc32);
    if (facts) *facts = f;
    if (err && err_cap) err[0] = 0;
    return 1;
}
