// Message boxes and the open-file dialog through SDL3.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "brevian/platform/psx_platform_ui.h"

// Shows message boxes and file or folder dialogs through SDL, turning SDL's asynchronous dialog
// answer into an ordinary blocking call. The open, save and folder entry points share one routine
// that builds the filters, shows the dialog and pumps events until the callback has filled a wait
// record on its stack. That record's mutex is what makes an answer from another thread visible.
// Dialog calls return 1 for a chosen path, 0 for a cancel and -1 for a failure with its reason in
// the error buffer.
extern "C" int psx_platform_message_box(int kind, const char* title, const char* text) {
    const SDL_MessageBoxFlags flags = kind == PSX_MSGBOX_INFO ? SDL_MESSAGEBOX_INFORMATION : SDL_MESSAGEBOX_WARNING;
    return SDL_ShowSimpleMessageBox(flags, title ? title : "", text ? text : "", nullptr) ? 1 : 0;
}

namespace {
// SDL's dialog back ends may answer from a thread of their own (zenity
// does): the answer crosses under the mutex.
struct DialogWait {
    std::mutex lock;
    bool done = false;
    int result = 0;
    std::string path;
    std::string error;
};

// A null list means failure and an empty one a cancel. SDL keeps its error text per thread, so it
// has to be copied here rather than read later by the waiting thread.
void SDLCALL on_dialog(void* userdata, const char* const* filelist, int) {
    auto* w = static_cast<DialogWait*>(userdata);
    std::lock_guard<std::mutex> g(w->lock);
    if (!filelist) {
        w->result = -1;
        const char* e = SDL_GetError();
        w->error = e ? e : "";
    } else if (filelist[0]) {
        w->result = 1;
        // Copied, because the list is only valid during the callback.
        w->path = filelist[0];
    } else {
        w->result = 0;
    }
    // Set last and under the lock: once the waiter sees it, result, path and error are complete.
    w->done = true;
}

// "*.cue;*.bin" as SDL wants it: "cue;bin"; "*.*" becomes "*".
std::string sdl_pattern(const char* pattern) {
    std::string out;
    std::string p = pattern ? pattern : "";
    size_t start = 0;
    // The <= lets an empty pattern run once and yield "*", so a null pattern matches every file.
    // For "*.cue;*.bin", 11 characters long, start goes 0, 6, 12 and the loop ends.
    while (start <= p.size()) {
        size_t end = p.find(';', start);
        if (end == std::string::npos) end = p.size();
        std::string one = p.substr(start, end - start);
        if (one.rfind("*.", 0) == 0) one.erase(0, 2);
        if (!out.empty()) out += ';';
        if (one.empty()) out += '*';
        else out += one;
        start = end + 1;
    }
    return out;
}

int run_dialog(SDL_FileDialogType type, const char* title, const char* const* labels, const char* const* patterns,
               int count, char* out, size_t out_cap, char* error, size_t error_cap) {
    auto fail = [&](const char* why) {
        if (error && error_cap) std::snprintf(error, error_cap, "%s", why);
        return -1;
    };
    if (!out || out_cap == 0) return fail("no room for the answer");
    out[0] = '\0';
    // Initialises video only if the host has not done so already.
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_InitSubSystem(SDL_INIT_VIDEO)) return fail(SDL_GetError());
    std::vector<std::string> pats;
    std::vector<SDL_DialogFileFilter> filters;
    // All patterns are built before any filter points into them: a growing vector moves its
    // strings, and pointers taken earlier could dangle.
    for (int i = 0; i < count; i++) pats.push_back(sdl_pattern(patterns[i]));
    for (int i = 0; i < count; i++) filters.push_back({labels && labels[i] ? labels[i] : "", pats[i].c_str()});
    // Must outlive the callback, which holds its address; the loop below does not leave until the
    // callback has finished with it.
    DialogWait wait;
    SDL_PropertiesID props = SDL_CreateProperties();
    if (!filters.empty()) {
        SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_FILTERS_POINTER, filters.data());
        SDL_SetNumberProperty(props, SDL_PROP_FILE_DIALOG_NFILTERS_NUMBER, (Sint64)filters.size());
    }
    SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, title ? title : "");
    SDL_SetBooleanProperty(props, SDL_PROP_FILE_DIALOG_MANY_BOOLEAN, false);
    SDL_ShowFileDialogWithProperties(type, on_dialog, &wait, props);
    // The dialog answers asynchronously; events are pumped until it does.
    for (;;) {
        {
            // Held only for the check, so the callback can take the lock while events are awaited.
            std::lock_guard<std::mutex> g(wait.lock);
            if (wait.done) break;
        }
        SDL_Event ev;
        // The answer may arrive without any event, so the wait is limited to 50 ms before done is
        // checked again.
        SDL_WaitEventTimeout(&ev, 50);
    }
    SDL_DestroyProperties(props);
    std::lock_guard<std::mutex> g(wait.lock);
    if (wait.result < 0) return fail(wait.error.empty() ? "the file dialog failed" : wait.error.c_str());
    if (wait.result == 0) return 0;
    // The terminator counts: a 9-byte path needs an out_cap of 10. On this failure out stays an
    // empty string.
    if (wait.path.size() + 1 > out_cap) return fail("the chosen path is too long");
    std::memcpy(out, wait.path.c_str(), wait.path.size() + 1);
    return 1;
}
}  // namespace

extern "C" int psx_platform_open_file_dialog(const char* title, const char* const* labels,
                                             const char* const* patterns, int count, char* out, size_t out_cap,
                                             char* error, size_t error_cap) {
    return run_dialog(SDL_FILEDIALOG_OPENFILE, title, labels, patterns, count, out, out_cap, error, error_cap);
}

extern "C" int psx_platform_save_file_dialog(const char* title, const char* const* labels,
                                             const char* const* patterns, int count, char* out, size_t out_cap,
                                             char* error, size_t error_cap) {
    return run_dialog(SDL_FILEDIALOG_SAVEFILE, title, labels, patterns, count, out, out_cap, error, error_cap);
}

extern "C" int psx_platform_folder_dialog(const char* title, char* out, size_t out_cap, char* error,
                                          size_t error_cap) {
    return run_dialog(SDL_FILEDIALOG_OPENFOLDER, title, nullptr, nullptr, 0, out, out_cap, error, error_cap);
}
