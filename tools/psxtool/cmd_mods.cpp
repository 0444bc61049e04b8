// psxtool mods manifest FILE | scan --mods DIR | install ARCHIVE --mods DIR:
// one manifest as the reader takes it, the catalog of a mods folder, or an
// archive installed into one. Exit code 1 on a refusal.
#include <cstdio>
#include <cstring>
#include <string>

#include "brevian/common/psx_printable.h"
#include "brevian/mods/mod_packages.h"
#include "psxtool.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: psxtool mods manifest FILE\n"
                 "       psxtool mods scan --mods DIR\n"
                 "       psxtool mods install ARCHIVE --mods DIR\n");
    return 2;
}

std::string shown(const std::string& text) { return psx::printable(text); }

// The value of --mods among args[from..argc), or null.
const char* mods_dir(int argc, char** argv, int from) {
    for (int i = from; i + 1 < argc; i++)
        if (!std::strcmp(argv[i], "--mods")) return argv[i + 1];
    return nullptr;
}

int manifest(const char* path) {
    BrevianV4::ModPackage p;
    std::string error;
    if (!BrevianV4::ModPackageManager::read_manifest(path, p, &error)) {
        std::fprintf(stderr, "psxtool: %s\n", shown(error).c_str());
        return 1;
    }
    std::printf("ok %s %s features=%zu\n", shown(p.id).c_str(), shown(p.version).c_str(), p.features.size());
    return 0;
}

int scan(const char* dir) {
    BrevianV4::ModPackageManager catalog(dir);
    std::string error;
    const bool ok = catalog.scan(&error);
    for (const auto& [id, versions] : catalog.packages())
        for (const auto& [version, p] : versions)
            std::printf("%s %s %s shadows_bundled=%d\n", shown(id).c_str(), shown(version).c_str(),
                        p.origin == BrevianV4::ModPackageOrigin::Bundled ? "bundled" : "installed",
                        p.shadows_bundled ? 1 : 0);
    for (const std::string& e : catalog.scan_errors()) std::printf("scan error: %s\n", shown(e).c_str());
    if (!ok) {
        std::fprintf(stderr, "psxtool: %s\n", shown(error).c_str());
        return 1;
    }
    return 0;
}

int install(const char* archive, const char* dir) {
    BrevianV4::ModPackageManager catalog(dir);
    std::string id, version, error;
    if (!catalog.install_archive(archive, &id, &version, &error)) {
        std::fprintf(stderr, "psxtool: %s: %s\n", shown(archive).c_str(), shown(error).c_str());
        return 1;
    }
    std::printf("installed %s %s\n", shown(id).c_str(), shown(version).c_str());
    return 0;
}

}  // namespace

int cmd_mods(int argc, char** argv) {
    if (argc == 2 && !std::strcmp(argv[0], "manifest")) return manifest(argv[1]);
    if (argc == 3 && !std::strcmp(argv[0], "scan")) {
        const char* dir = mods_dir(argc, argv, 1);
        return dir ? scan(dir) : usage();
    }
    if (argc == 4 && !std::strcmp(argv[0], "install")) {
        const char* dir = mods_dir(argc, argv, 2);
        return dir ? install(argv[1], dir) : usage();
    }
    return usage();
}
