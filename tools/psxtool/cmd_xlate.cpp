// psxtool xlate --root DIR [--lang L] [--sub SUB]: loads DIR/translations as
// start-up does (the summary line on standard error), then prints the debug
// command's answer for SUB (default "stats").
#include <cstdio>
#include <cstring>
#include <vector>

#include "brevian/xlate/text_xlate.h"
#include "psxtool.h"

int cmd_xlate(int argc, char** argv) {
    const char* root = nullptr;
    const char* lang = nullptr;
    const char* sub = "stats";
    for (int i = 0; i < argc; i++) {
        const char* a = argv[i];
        if (i + 1 < argc && !std::strcmp(a, "--root"))
            root = argv[++i];
        else if (i + 1 < argc && !std::strcmp(a, "--lang"))
            lang = argv[++i];
        else if (i + 1 < argc && !std::strcmp(a, "--sub"))
            sub = argv[++i];
        else {
            std::fprintf(stderr, "psxtool xlate: unexpected argument '%s'\n", a);
            return 2;
        }
    }
    if (!root || !*root) {
        std::fprintf(stderr, "usage: psxtool xlate --root DIR [--lang L] [--sub SUB]\n");
        return 2;
    }
    text_xlate_init(root, lang);
    std::vector<char> out(1u << 20);
    text_xlate_debug_json(sub, out.data(), (int)out.size());
    std::printf("%s\n", out.data());
    return 0;
}
