// psxtool exe FILE
#include <cstdio>
#include <string>

#include "ps1_exe_parser.h"
#include "psxtool.h"

int cmd_exe(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: psxtool exe FILE\n");
        return 2;
    }
    std::string msg;
    auto exe = Brevian::PS1ExeParser::parse_file(argv[0], msg);
    if (!exe) {
        std::fprintf(stderr, "psxtool: %s: %s\n", argv[0], msg.c_str());
        return 1;
    }
    const Brevian::PS1ExeHeader& h = exe->header;
    std::printf("file=%s\npc0=0x%08X\ngp0=0x%08X\nt_addr=0x%08X\nt_size=0x%X\nb_addr=0x%08X\nb_size=0x%X\n"
                "stack_base=0x%08X\nanalysis_guard=%u\n",
                argv[0], h.initial_pc, h.initial_gp, h.load_address, h.file_size, h.memfill_start, h.memfill_size,
                h.stack_base, exe->analysis_guard_bytes);
    // The one message that accompanies a successful parse.
    if (!msg.empty()) std::fprintf(stderr, "psxtool: %s: %s\n", argv[0], msg.c_str());
    // The console cannot start there; `psxtool interp` refuses to run it.
    if (h.initial_pc & 3u)
        std::fprintf(stderr, "psxtool: %s: warning: pc0 0x%08X is not word-aligned\n", argv[0], h.initial_pc);
    return 0;
}
