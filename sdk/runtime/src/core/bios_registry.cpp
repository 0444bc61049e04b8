// The BIOS backends compiled into this build, and the image check.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "psx_bios_backend.h"
#include "psx_hash.h"
#include "psx_memory.h"

// Stand-in until the generated BIOS is compiled in: no backend is registered,
// so no BIOS file is accepted yet.
const PsxBiosBackend* const psx_bios_registry[1] = {nullptr};
const uint32_t psx_bios_registry_count = 0;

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
    FILE* fp = std::fopen(path, "rb");
    if (!fp) return fail("cannot open BIOS file %s: %s", path, std::strerror(errno));
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    uint32_t crc = 0xFFFFFFFFu;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) {
        crc = crc32_update(crc, buf, n);
        if (data.size() < PSX_BIOS_SIZE)
            data.insert(data.end(), buf, buf + std::min(n, (size_t)PSX_BIOS_SIZE - data.size()));
        f.file_size += n;
    }
    bool read_error = std::ferror(fp) != 0;
    std::fclose(fp);
    if (read_error) return fail("cannot read BIOS file %s", path);
    f.crc32 = ~crc;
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
