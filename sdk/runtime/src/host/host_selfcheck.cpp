// The installation self-check of the first-run setup host: the files an
// installed tree must hold, checked without starting anything.
#include <system_error>

#include "host.h"
#include "brevian/common/psx_common.h"

#ifndef BREVIAN_EXE_SUFFIX
// Fallback when the build sets no suffix; the two tool names in the list below then carry no
// extension.
#define BREVIAN_EXE_SUFFIX ""
#endif

// Walks a fixed list of paths relative to exe_dir and reports to out. Every missing entry gets its
// own line before the result is returned: 0 when all are there, 1 otherwise. Only presence and
// kind are checked, so an empty file or folder still passes.
int run_setup_host_smoke(const fs::path& exe_dir, FILE* out) {
    struct Entry {
        std::string rel;
        bool folder;
    };
    const std::string sfx = BREVIAN_EXE_SUFFIX;
    const Entry entries[] = {
        {"assets/fonts", true},
        {"assets/img", true},
        {"assets/gamecontrollerdb.txt", false},
        {"assets/gamecontrollerdb.LICENSE.txt", false},
        {"brevian/LICENSE", false},
        {"brevian/brevian_cli.py", false},
        {"brevian/bios/openbios.bin", false},
        {"brevian/bios/OpenBIOS.LICENSE", false},
        {"brevian/bios/OpenBIOS.toml", false},
        {"brevian/recompiler/build/brevian-game" + sfx, false},
        {"brevian/recompiler/build/brevian-bios" + sfx, false},
        {"SOURCE-MANIFEST.json", false},
    };
    bool all_ok = true;
    for (const Entry& e : entries) {
        const fs::path p = exe_dir / e.rel;
        // With the error_code overloads, a path that cannot be examined counts as missing instead
        // of throwing. The kind matters too: a plain file named assets/img fails.
        std::error_code ec;
        const bool ok = e.folder ? fs::is_directory(p, ec) : fs::is_regular_file(p, ec);
        if (!ok) {
            std::fprintf(out, "%ssetup-host smoke missing %s: %s\n", PSX_LOG_HOST, e.folder ? "directory" : "file",
                         p.c_str());
            all_ok = false;
        }
    }
    if (all_ok)
        std::fprintf(out, "%ssetup-host smoke ok (%s); no SDL, launcher, BIOS, or game boot\n", PSX_LOG_HOST,
                     exe_dir.c_str());
    std::fflush(out);
    return all_ok ? 0 : 1;
}
