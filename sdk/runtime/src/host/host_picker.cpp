// The open-file picker of the BIOS and disc stages.
#include <vector>

#include "host.h"
#include "brevian/common/psx_common.h"
#include "brevian/platform/psx_platform_ui.h"

namespace {
// Null means no picker is installed; pick_runtime_file then opens the platform dialog.
HostPickerFn s_picker;

bool platform_picker(const char* title, const PickerFilters& filters, std::string& out) {
    // Both lists hold pointers into the strings of filters and run in step, so index i gives one
    // label and its pattern.
    std::vector<const char*> labels, patterns;
    for (const auto& f : filters) {
        labels.push_back(f.first.c_str());
        patterns.push_back(f.second.c_str());
    }
    char path[4096];
    char error[256] = "";
    const int r = psx_platform_open_file_dialog(title, labels.data(), patterns.data(), (int)filters.size(), path,
                                                sizeof path, error, sizeof error);
    if (r < 0) {
        // No display (or no dialog service): the same as a cancel, said once.
        std::fprintf(stderr, "%scannot show the file dialog (%s); treating it as cancelled.\n", PSX_LOG_HOST, error);
        std::fflush(stderr);
        return false;
    }
    if (r == 0) return false;
    out = path;
    return true;
}
}  // namespace

void host_set_picker(HostPickerFn fn) { s_picker = fn; }

bool pick_runtime_file(const char* title, const PickerFilters& filters, std::string& out, const char* cli_flag) {
    // This check comes before the choice of picker, so an installed picker is not called in a
    // headless run either.
    if (g_headless) {
        std::fprintf(stderr,
                     "%sheadless — cannot prompt for '%s'.\n  Supply it on the command line:  %s <path>   (or set it "
                     "in game.toml).\n",
                     PSX_LOG_HOST, title, cli_flag);
        std::fflush(stderr);
        return false;
    }
    // The choice goes into a local first, so a picker that writes a path and then reports failure
    // leaves the caller's out as it was.
    std::string picked;
    const bool ok = s_picker ? s_picker(title, filters, picked) : platform_picker(title, filters, picked);
    if (!ok) return false;
    out = picked;
    return true;
}
