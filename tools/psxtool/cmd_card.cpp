// psxtool card format FILE | info FILE | frame FILE N
//
// format writes a freshly formatted 131,072-byte card image (never over an
// existing file: that may be someone's saves); info prints the card
// summary; frame prints one 128-byte frame in hex with its checksum test.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/platform/psx_file_read.h"
#include "brevian/sio/memcard.h"
#include "psxtool.h"

namespace {
// Returns the exit status 2, so a caller can write "return usage()". Status 2 means a wrong
// command line here, and 1 means the operation itself failed.
int usage() {
    std::fprintf(stderr, "usage: psxtool card format FILE | info FILE | frame FILE N (0..1023)\n");
    return 2;
}

// On true, img holds exactly MEMCARD_SIZE bytes, and the frame branch relies on that when it
// indexes without a further check. On false the reason is already on stderr, so the caller only
// has to return.
bool read_card(const char* path, std::vector<uint8_t>& img) {
    std::string err;
    if (!psx::read_regular_file(path, MEMCARD_SIZE, img, err)) {
        std::fprintf(stderr, "psxtool card: %s\n", err.c_str());
        return false;
    }
    if (img.size() != MEMCARD_SIZE) {
        std::fprintf(stderr, "psxtool card: %s: not a card image (expected a file of %u bytes)\n", path,
                     MEMCARD_SIZE);
        return false;
    }
    return true;
}
}  // namespace

int cmd_card(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string sub = argv[0];
    const char* path = argv[1];
    if (sub == "format" && argc == 2) {
        struct stat st;
        // lstat does not follow a symbolic link, so a link counts as existing even when its target
        // is missing, and format will not write through it.
        if (lstat(path, &st) == 0) {
            std::fprintf(stderr, "psxtool card: %s exists; not formatted (remove it first)\n", path);
            return 1;
        }
        if (memcard_format_file(path) != 0) {
            std::fprintf(stderr, "psxtool card: %s: cannot write: %s\n", path, std::strerror(errno));
            return 1;
        }
        std::printf("formatted=%s bytes=%u\n", path, MEMCARD_SIZE);
        return 0;
    }
    if (sub == "info" && argc == 2) {
        MemcardSummary s;
        memcard_summary_path(path, &s);
        std::printf("exists=%d valid=%d used_blocks=%d total_blocks=%d\n", s.exists, s.valid, s.used_blocks,
                    s.total_blocks);
        // The exit status follows valid, not exists: a file that is present but not a valid card
        // prints both lines and still returns 1.
        if (s.exists) {
            std::printf("size=%lld blocks=", s.size_bytes);
            for (int b = 0; b < 15; b++) std::printf("%c", s.block_used[b] ? 'U' : '-');
            std::printf("\n");
        }
        return s.valid ? 0 : 1;
    }
    if (sub == "frame" && argc == 3) {
        uint32_t n = 0;
        // The number is checked before the file is opened. The bound keeps the frame inside the
        // image: the last one, 1023, starts at 1023 * 128 = 130,944 and ends at 131,072.
        if (!psxtool_parse_u32(argv[2], n) || n >= MEMCARD_FRAMES) return usage();
        std::vector<uint8_t> img;
        if (!read_card(path, img)) return 1;
        const uint8_t* fr = img.data() + (size_t)n * MEMCARD_FRAME_SIZE;
        uint8_t x = 0;
        // The checksum is the XOR of bytes 0 to 126, compared with byte 127. A frame of zeros
        // gives 0 and so prints "ok". A mismatch is only printed; the exit status stays 0.
        for (int i = 0; i < 127; i++) x ^= fr[i];
        std::printf("frame=%u offset=0x%05X checksum=0x%02X %s\n", n, n * MEMCARD_FRAME_SIZE, fr[127],
                    x == fr[127] ? "ok" : "differs");
        for (int row = 0; row < 8; row++) {
            std::printf("%02X:", row * 16);
            for (int i = 0; i < 16; i++) std::printf(" %02X", fr[row * 16 + i]);
            std::printf("\n");
        }
        return 0;
    }
    return usage();
}
