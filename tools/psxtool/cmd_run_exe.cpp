// psxtool run --exe FILE [--read-masks] [--cycles N] [--frames N] [--png OUT]
//              [--vram OUT]
//
// Runs the code the build generated for that EXE (found by the CRC-32 of the
// file) on a machine without a BIOS, as psxtool interp runs the interpreter,
// and prints the same lines without the interpreter's instruction count. With
// --read-masks the read-mask form runs, whose cycle counts equal the
// interpreter's.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brevian_gen_programs.h"
#include "ps1_exe_parser.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/common/psx_hash.h"
#include "psxtool.h"

namespace {

bool s_read_masks;

const PsxBiosBackend* pick(const char* exe_path) {
    std::vector<uint8_t> bytes;
    std::string err;
    if (!psx::read_regular_file(exe_path, Brevian::kPsxExeHeaderSize + Brevian::kPsxExeMaxPayload + 65536, bytes,
                                err)) {
        std::fprintf(stderr, "psxtool run: %s\n", err.c_str());
        return nullptr;
    }
    const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
    const BrevianGenProgram* p = brevian_gen_find_by_crc32(crc);
    if (!p) {
        std::fprintf(stderr, "psxtool run: no generated code for %s (CRC-32 0x%08X) in this build\n", exe_path, crc);
        return nullptr;
    }
    return s_read_masks ? p->read_masks : p->product;
}

}  // namespace

int cmd_run_exe(int argc, char** argv) {
    std::vector<char*> rest;
    s_read_masks = false;
    bool have_exe = false, raw = false;
    for (int i = 0; i < argc; i++) {
        if (!std::strcmp(argv[i], "--read-masks")) {
            s_read_masks = true;
            continue;
        }
        if (!std::strcmp(argv[i], "--exe")) have_exe = true;
        if (!std::strcmp(argv[i], "--load") || !std::strcmp(argv[i], "--entry")) raw = true;
        rest.push_back(argv[i]);
    }
    if (!have_exe || raw) {
        std::fprintf(stderr,
                     "usage: psxtool run --exe FILE [--read-masks] [--cycles N] [--frames N] [--png OUT] [--vram OUT]\n");
        return 2;
    }
    return psxtool_run_generated((int)rest.size(), rest.data(), pick);
}
