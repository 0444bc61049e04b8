// BIOS resolution and validation: which file, proven by size and CRC-32
// against the compiled-in backends, the bios.cfg sidecar and the user's
// messages.
#include <cstring>
#include <exception>
#include <system_error>

#include "host.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/common/psx_hash.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/core/psx_bios_backend.h"

uint32_t g_known_retail_bios_crc = 0;

namespace {
constexpr uint64_t kRetailBiosSize = 524288;
const PsxBiosBackend* const* s_test_entries;
uint32_t s_test_count;
bool s_test_registry;

bool exists_any(const fs::path& p) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    return st.type() != fs::file_type::none && st.type() != fs::file_type::not_found;
}

fs::path absolute_or(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}
}  // namespace

BiosRegistryView host_bios_registry() {
    if (s_test_registry) return {s_test_entries, s_test_count};
    return {psx_bios_registry, psx_bios_registry_count};
}

void host_bios_registry_set_for_tests(const PsxBiosBackend* const* entries, uint32_t count) {
    s_test_entries = entries;
    s_test_count = count;
    s_test_registry = true;
}

void host_bios_registry_restore() { s_test_registry = false; }

const PsxBiosBackend* host_bios_bundled() {
    BiosRegistryView r = host_bios_registry();
    for (uint32_t i = 0; i < r.count; i++)
        if (r.entries[i] && r.entries[i]->image && r.entries[i]->image->image_bundled) return r.entries[i];
    return nullptr;
}

int host_bios_has_selectable() {
    BiosRegistryView r = host_bios_registry();
    for (uint32_t i = 0; i < r.count; i++)
        if (r.entries[i] && r.entries[i]->image && !r.entries[i]->image->image_bundled) return 1;
    return 0;
}

fs::path sidecar_cfg_path(const char* argv0, const char* name) { return host_config_dir(argv0) / name; }

fs::path read_cached_path(const char* argv0, const char* name) {
    std::string text, err;
    if (!psx::read_regular_text(sidecar_cfg_path(argv0, name).string(), 64 * 1024, text, err)) return {};
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return fs::path(line);
}

bool write_cached_path(const char* argv0, const char* name, const fs::path& value) {
    const fs::path p = sidecar_cfg_path(argv0, name);
    if (!host_make_config_dir(p.parent_path())) return false;
    const std::string body = value.string() + "\n";
    if (psx_atomic_write_file(p.c_str(), body.data(), body.size())) return true;
    std::fprintf(stderr, "%scannot write %s: %s\n", PSX_LOG_HOST, p.c_str(), std::strerror(errno));
    std::fflush(stderr);
    return false;
}

fs::path resolve_bios_path(const char* requested, const char* argv0) {
    if (!requested || !*requested) return {};
    const fs::path req(requested);
    if (exists_any(req)) return absolute_or(req);
    const fs::path rom = BrevianV4::resolve_bios_rom(req);
    if (rom != req) return absolute_or(rom);
    if (host_path_is_absolute(requested)) return req;
    const fs::path exe_dir = absolute_or(exe_dir_from_argv(argv0));
    fs::path up = find_upward(exe_dir, req);
    if (!up.empty()) return up / req;
    for (fs::path dir = exe_dir; !dir.empty();) {
        const fs::path joined = dir / req;
        const fs::path found = BrevianV4::resolve_bios_rom(joined);
        if (found != joined && exists_any(found)) return found;
        fs::path parent = dir.parent_path();
        if (parent.empty() || parent == dir) break;
        dir = parent;
    }
    up = find_upward(exe_dir, fs::path("brevian-v4") / req);
    if (!up.empty()) return up / "brevian-v4" / req;
    return req;
}

const PsxBiosBackend* bios_backend_for_file(const fs::path& path, uint32_t* crc, uint64_t* size,
                                            std::string* read_error) {
    std::string err;
    uint64_t file_size = 0;
    if (!psx::stat_regular_file(path.string(), &file_size, err)) {
        if (read_error) *read_error = err;
        return nullptr;
    }
    if (size) *size = file_size;
    if (file_size == 0) return nullptr;
    // Only a file of a size some image has is read: a wrong pick of many
    // gigabytes is refused by its size alone.
    BiosRegistryView r = host_bios_registry();
    bool size_known = file_size == kRetailBiosSize;
    for (uint32_t i = 0; i < r.count; i++)
        if (r.entries[i] && r.entries[i]->image && r.entries[i]->image->image_size == file_size) size_known = true;
    if (!size_known) return nullptr;
    std::vector<uint8_t> data;
    if (!psx::read_regular_file(path.string(), file_size, data, err)) {
        if (read_error) *read_error = err;
        return nullptr;
    }
    if (data.size() != file_size) return nullptr;
    const uint32_t c = crc32_compute(data.data(), data.size());
    if (crc) *crc = c;
    for (uint32_t i = 0; i < r.count; i++) {
        const PsxBiosBackend* b = r.entries[i];
        if (b && b->image && b->image->image_size == file_size && b->image->image_crc32 == c) return b;
    }
    return nullptr;
}

fs::path discover_retail_bios_near(const char* argv0) {
    static const char* const kSubdirs[] = {"bios", "", "system", "firmware", "brevian/bios", "brevian-v4/bios"};
    static const char* const kNames[] = {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN",
                                         "scph-1001.bin", "SCPH1001.bin", "scph1001.BIN"};
    const bool empty_registry = host_bios_registry().count == 0;
    for (fs::path dir = absolute_or(exe_dir_from_argv(argv0)); !dir.empty();) {
        for (const char* sub : kSubdirs)
            for (const char* name : kNames) {
                const fs::path cand = *sub ? dir / sub / name : dir / name;
                std::error_code ec;
                if (!fs::is_regular_file(cand, ec)) continue;
                bool counts = false;
                if (!empty_registry) {
                    const PsxBiosBackend* b = bios_backend_for_file(cand, nullptr, nullptr);
                    counts = b && b->image && !b->image->image_bundled;
                } else if (g_known_retail_bios_crc != 0) {
                    std::vector<uint8_t> data;
                    std::string err;
                    counts = psx::read_regular_file(cand.string(), kRetailBiosSize, data, err) &&
                             data.size() == kRetailBiosSize &&
                             crc32_compute(data.data(), data.size()) == g_known_retail_bios_crc;
                }
                if (counts) {
                    fs::path canon = fs::weakly_canonical(cand, ec);
                    return ec ? absolute_or(cand) : canon;
                }
            }
        fs::path parent = dir.parent_path();
        if (parent.empty() || parent == dir) break;
        dir = parent;
    }
    return {};
}

std::string bios_accepted_images() {
    std::string out;
    BiosRegistryView r = host_bios_registry();
    for (uint32_t i = 0; i < r.count; i++) {
        const PsxBiosBackend* b = r.entries[i];
        if (!b || !b->image || b->image->image_bundled) continue;
        if (!out.empty()) out += ", ";
        out += std::string(b->image->image_id ? b->image->image_id : "?") + " (" +
               std::to_string(b->image->image_size / 1024) + " KB)";
    }
    return out.empty() ? "(this build ships its own BIOS)" : out;
}

std::string bios_file_problem(const fs::path& path, const PsxBiosBackend** backend) {
    uint32_t crc = 0;
    uint64_t size = 0;
    std::string read_error;
    const PsxBiosBackend* b = bios_backend_for_file(path, &crc, &size, &read_error);
    if (backend) *backend = b;
    if (b) return {};
    if (!read_error.empty()) {
        // The reader's texts start with the path, which the refusal names.
        const std::string prefix = path.string() + ": ";
        return read_error.rfind(prefix, 0) == 0 ? read_error.substr(prefix.size()) : read_error;
    }
    if (size == 0) return "empty file (0 bytes), not a PlayStation BIOS (a BIOS image is 512 KB)";
    char text[256];
    BiosRegistryView r = host_bios_registry();
    bool size_known = size == kRetailBiosSize;
    for (uint32_t i = 0; i < r.count; i++)
        if (r.entries[i] && r.entries[i]->image && r.entries[i]->image->image_size == size) size_known = true;
    if (!size_known)
        std::snprintf(text, sizeof text, "%llu bytes, not a PlayStation BIOS (a BIOS image is 512 KB, 524288 bytes)",
                      (unsigned long long)size);
    else if (host_bios_has_selectable())
        std::snprintf(text, sizeof text, "%llu bytes, CRC32 %08X: not a known PlayStation BIOS (this build accepts %s)",
                      (unsigned long long)size, crc, bios_accepted_images().c_str());
    else
        std::snprintf(text, sizeof text, "%llu bytes, CRC32 %08X: not a known PlayStation BIOS",
                      (unsigned long long)size, crc);
    return text;
}

const char kBiosRemedy[] = "choose your console's BIOS dump (SCPH1001.BIN, 512 KB) with --bios or in the launcher";

bool validate_bios_for_launch(const fs::path& path) {
    const PsxBiosBackend* b = nullptr;
    const std::string problem = bios_file_problem(path, &b);
    if (b) return psx_bios_activate(b) != 0;
    host_refuse_file("BIOS Mismatch", path, problem, kBiosRemedy);
    return false;
}

fs::path resolve_bios_for_runtime(const char* bios_arg, bool explicit_arg, const char* argv0) {
    const PsxBiosBackend* bundled = host_bios_bundled();
    const bool shipped = s_openbios_allowed && bundled != nullptr;
    if (shipped && !host_bios_has_selectable()) {
        if (bios_arg && *bios_arg && explicit_arg) {
            // The file is still looked at: one the user named is never
            // passed over without saying what is wrong with it.
            const fs::path named = resolve_bios_path(bios_arg, argv0);
            std::string problem;
            uint32_t crc = 0;
            uint64_t size = 0;
            if (!exists_any(named)) {
                problem = "no such file";
            } else if (!bios_backend_for_file(named, &crc, &size) &&
                       !(size == kRetailBiosSize && g_known_retail_bios_crc && crc == g_known_retail_bios_crc)) {
                problem = bios_file_problem(named, nullptr);
            }
            if (!problem.empty())
                host_refuse_file("BIOS Mismatch", bios_arg, problem,
                                 std::string("this build runs its bundled BIOS (") +
                                     (bundled->image->image_id ? bundled->image->image_id : "?") +
                                     "); leave --bios out");
            else
                std::fprintf(stderr, "%s--bios %s ignored: this build runs its bundled BIOS (%s)\n", PSX_LOG_HOST,
                             bios_arg, bundled->image->image_id ? bundled->image->image_id : "?");
        }
    } else {
        fs::path cand;
        if (bios_arg && *bios_arg && explicit_arg) {
            cand = resolve_bios_path(bios_arg, argv0);
        } else {
            cand = read_cached_path(argv0, "bios.cfg");
            if (!cand.empty() && !exists_any(cand)) cand.clear();
        }
        if (!cand.empty() && exists_any(cand)) {
            if (validate_bios_for_launch(cand)) return cand;
            if (!shipped) return {};
        }
    }
    if (shipped) {
        fs::path p = s_bundled_bios_rel.empty() ? fs::path() : resolve_bios_path(s_bundled_bios_rel.c_str(), argv0);
        if (!p.empty() && exists_any(p) && bios_backend_for_file(p, nullptr, nullptr) == bundled &&
            psx_bios_activate(bundled))
            return p;
        launcher_warning("Bundled BIOS Missing",
                         std::string("This build ships its own BIOS (") +
                             (bundled->image->image_id ? bundled->image->image_id : "?") +
                             "), but the bundled image is missing or does not match.\n\nExpected next to the "
                             "executable:\n" +
                             (s_bundled_bios_rel.empty() ? "(default path)" : s_bundled_bios_rel) +
                             "\n\nReinstall or rebuild.");
        return {};
    }
    if (host_bios_registry().count == 0) {
        launcher_warning("Setup host — finish Generate & rebuild",
                         "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & "
                         "rebuild in the launcher. After that succeeds, open this same shortcut again — it starts the "
                         "game from build-release/ (where bios/, mods/, and settings live).\n\nOr run "
                         "build-release/<game>.exe directly.");
        return {};
    }
    const std::string accepted = bios_accepted_images();
    launcher_info((s_picker_game_name + " — PlayStation BIOS needed").c_str(),
                  s_picker_game_name +
                      " requires a PlayStation BIOS.\n\nStep 1 of 2 — PlayStation BIOS\n\nIn the next window, select "
                      "your PlayStation BIOS dump. This build requires the exact image it was compiled from: " +
                      accepted +
                      ". Usually named SCPH1001.BIN and exactly 512 KB. Dump from your own console or otherwise "
                      "legally obtain it.\n\n(This is NOT the game disc — that is asked for next.)");
    const std::string title = s_picker_game_name + " — Step 1 of 2: select PlayStation BIOS (" + accepted + ")";
    const PickerFilters filters = {{"PlayStation BIOS (*.bin)", "*.bin"}, {"All Files (*.*)", "*.*"}};
    for (;;) {
        std::string picked;
        if (!pick_runtime_file(title.c_str(), filters, picked, "--bios")) return {};
        if (validate_bios_for_launch(picked)) {
            write_cached_path(argv0, "bios.cfg", picked);
            return picked;
        }
    }
}

int ae_bios_verify(const char* path, RecompLauncherCBiosVerify* out) {
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    auto detail = [&](const std::string& s) { std::snprintf(out->detail, sizeof out->detail, "%s", s.c_str()); };
    try {
        if (!path || !*path) {
            if (s_openbios_allowed && host_bios_bundled()) {
                out->ok = 1;
                detail("Using bundled OpenBIOS.");
            } else if (s_openbios_allowed && host_bios_registry().count == 0) {
                out->ok = 1;
                detail("OpenBIOS will be emitted on Generate & rebuild (optional: pick SCPH1001). Play uses "
                       "build-release/ after rebuild.");
            } else {
                detail("PlayStation BIOS required (SCPH1001.BIN).");
            }
            return 1;
        }
        fs::path file = resolve_bios_path(path, g_lnch_argv0 ? g_lnch_argv0 : "");
        if (file.empty()) file = path;
        uint64_t size = 0;
        std::string err;
        if (!psx::stat_regular_file(file.string(), &size, err)) {
            detail("BIOS file not found.");
            return 1;
        }
        if (size != kRetailBiosSize) {
            detail("BIOS must be exactly 512 KiB (got " + std::to_string((long long)size) + "). Use SCPH1001.BIN.");
            return 1;
        }
        std::vector<uint8_t> data;
        if (!psx::read_regular_file(file.string(), kRetailBiosSize, data, err) || data.size() != kRetailBiosSize) {
            detail("Failed to read BIOS file.");
            return 1;
        }
        const uint32_t crc = crc32_compute(data.data(), data.size());
        char text[160];
        if (crc != g_known_retail_bios_crc) {
            out->warn = 1;
            std::snprintf(text, sizeof text, "CRC32 %08X (validated dump is SCPH1001 CRC32 %08X).", crc,
                          g_known_retail_bios_crc);
        } else {
            std::snprintf(text, sizeof text, "SCPH1001.BIN (CRC OK).");
        }
        if (host_bios_registry().count == 0 || bios_backend_for_file(file, nullptr, nullptr)) {
            out->ok = 1;
            detail(text);
        } else {
            out->needs_regen = 1;
            detail("This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS).");
        }
    } catch (const std::exception& e) {
        detail(std::string("BIOS check failed: ") + e.what());
    } catch (...) {
        detail("BIOS check failed.");
    }
    return 1;
}
