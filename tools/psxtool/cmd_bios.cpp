// psxtool bios FILE
#include <cstdio>

#include "brevian/core/psx_bios_backend.h"
#include "psxtool.h"

// Checks the one BIOS file named and returns 0 when a backend accepts it, 1 when it is refused, 2
// on a wrong argument count.
int cmd_bios(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: psxtool bios FILE\n");
        return 2;
    }
    PsxBiosFileFacts f{};
    char err[512];
    int ok = psx_bios_check_file(argv[0], &f, err, sizeof err);
    // A refused file still gets its size and sums printed, provided its size came back nonzero.
    if (f.file_size || ok) {
        std::printf("file=%s\nsize=%llu\ncrc32=0x%08X\nwordsum=0x%08X\n", argv[0], (unsigned long long)f.file_size,
                    f.crc32, f.wordsum);
    }
    if (!ok) {
        std::fprintf(stderr, "psxtool: %s\n", err);
        std::printf("accepted=0\n");
        return 1;
    }
    std::printf("accepted=1\nbackend=%s\n", f.backend->image->image_id ? f.backend->image->image_id : "");
    return 0;
}
