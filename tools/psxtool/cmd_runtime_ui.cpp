// psxtool runtime-ui: the in-game settings menu's standard items over an
// in-memory game, driven by a list of inputs and drawn by the software
// renderer; one line of menu state after each input, the last frame as PNG.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "brevian/common/png_write.h"
#include "psxtool.h"
#include "recomp_runtime_ui_internal.h"

namespace {

// The game: every value starts at its item's minimum; actions succeed.
struct Values {
    // Keys enter only through set_value. get_value looks them up without inserting, so an
    // untouched item stays absent and keeps reading as its own minimum.
    std::map<std::string, int> by_key;
};

// The menu reaches the map through the context pointer in cfg.menu.callbacks. The return value 1
// reports success; a key that was never set is not an error.
int get_value(void* ctx, const RecompRuntimeUiItem* item, int* out) {
    auto& m = static_cast<Values*>(ctx)->by_key;
    auto it = m.find(item->key);
    *out = it == m.end() ? item->minimum : it->second;
    return 1;
}

// Stores the number as given, with no check against the item's range, and get_value hands the same
// number back.
int set_value(void* ctx, const RecompRuntimeUiItem* item, int value) {
    static_cast<Values*>(ctx)->by_key[item->key] = value;
    return 1;
}

int run_action(void*, const RecompRuntimeUiItem*) { return 1; }

// Names are compared exactly, so "up" is not UP. An input added here must also be added to the
// list in kUsage, which is kept by hand.
const struct {
    const char* name;
    RecompRuntimeUiInput input;
} kInputs[] = {
    {"TOGGLE", RECOMP_RUNTIME_UI_INPUT_TOGGLE}, {"BACK", RECOMP_RUNTIME_UI_INPUT_BACK},
    {"UP", RECOMP_RUNTIME_UI_INPUT_UP},         {"DOWN", RECOMP_RUNTIME_UI_INPUT_DOWN},
    {"LEFT", RECOMP_RUNTIME_UI_INPUT_LEFT},     {"RIGHT", RECOMP_RUNTIME_UI_INPUT_RIGHT},
    {"ACCEPT", RECOMP_RUNTIME_UI_INPUT_ACCEPT},
};

// Leaves out untouched when it returns false, so the caller must not use it then. An empty name
// matches no row.
bool parse_input(const std::string& name, RecompRuntimeUiInput& out) {
    for (const auto& in : kInputs)
        if (name == in.name) {
            out = in.input;
            return true;
        }
    return false;
}

void print_state(const RecompRuntimeUi* ui) {
    // The index is tested before the array is read, so a menu without sections prints "-" instead
    // of reading past the end.
    const char* section = ui->section_index < ui->section_count ? ui->sections[ui->section_index] : "-";
    const RecompRuntimeUiItem* item = recomp_runtime_ui_section_item(ui, ui->section_index, ui->row_index);
    std::string value = "-";
    int v = 0;
    // An action has no value to ask for, and a lookup that returns 0 leaves v meaningless; both
    // print as "-", which stays distinct from a real 0.
    if (item && item->type != RECOMP_RUNTIME_UI_ACTION && recomp_runtime_ui_current_value(ui, item, &v))
        value = std::to_string(v);
    // The status text counts only while status_frames is nonzero; otherwise "-" is printed
    // whatever the buffer holds.
    std::printf("section=%s row=%zu key=%s value=%s status=%s\n", section, ui->row_index, item ? item->key : "-",
                value.c_str(), ui->status_frames ? ui->status : "-");
}

const char kUsage[] =
    "usage: psxtool runtime-ui --features HEX [--view-modes N] [--size WxH] [--input LIST] [--png OUT]\n"
    "  LIST: comma-separated TOGGLE, BACK, UP, DOWN, LEFT, RIGHT, ACCEPT (each pressed and released);\n"
    "  without --input the menu is opened once\n";

}  // namespace

int cmd_runtime_ui(int argc, char** argv) {
    uint64_t features = 0;
    uint32_t view_modes = 0;
    bool have_features = false;
    int width = 320, height = 224;
    const char* png = nullptr;
    std::vector<RecompRuntimeUiInput> inputs;
    bool have_inputs = false;
    // Each option that takes a value also tests that one follows, so an option left without its
    // value at the end falls through to the unknown-argument message.
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--features" && i + 1 < argc) {
            if (!psxtool_parse_u64(argv[++i], features)) {
                std::fprintf(stderr, "psxtool runtime-ui: bad feature mask '%s'\n", argv[i]);
                return 2;
            }
            have_features = true;
        } else if (a == "--view-modes" && i + 1 < argc) {
            if (!psxtool_parse_u32(argv[++i], view_modes)) {
                std::fprintf(stderr, "psxtool runtime-ui: bad view modes '%s'\n", argv[i]);
                return 2;
            }
        } else if (a == "--size" && i + 1 < argc) {
            const char* s = argv[++i];
            // The extra %c catches trailing text: "320x224" converts two fields and passes,
            // "320x224a" converts three and "320" only one, and both are refused.
            char tail = 0;
            if (std::sscanf(s, "%dx%d%c", &width, &height, &tail) != 2 || width < 1 || height < 1 || width > 8192 ||
                height > 8192) {
                std::fprintf(stderr, "psxtool runtime-ui: bad size '%s' (WxH, 1..8192)\n", s);
                return 2;
            }
        } else if (a == "--input" && i + 1 < argc) {
            const std::string list = argv[++i];
            have_inputs = true;
            size_t start = 0;
            // The <= gives an empty last name its turn, so a trailing comma is refused. For "UP,"
            // the comma is at 2, start becomes 3, which equals the size, and the empty name fails
            // in parse_input.
            while (start <= list.size()) {
                const size_t comma = list.find(',', start);
                const std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                RecompRuntimeUiInput in;
                if (!parse_input(name, in)) {
                    std::fprintf(stderr, "psxtool runtime-ui: unknown input '%s'\n", name.c_str());
                    return 2;
                }
                // Inputs are appended, so a repeated --input continues the earlier list.
                inputs.push_back(in);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else if (a == "--png" && i + 1 < argc) {
            png = argv[++i];
        } else {
            std::fprintf(stderr, "psxtool runtime-ui: unknown argument '%s'\n%s", argv[i], kUsage);
            return 2;
        }
    }
    // A separate flag is needed because a mask of 0 is a valid number and must not look like a
    // missing option.
    if (!have_features) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }

    // The menu's callbacks keep the address of this object, so it has to stay alive until
    // recomp_runtime_ui_destroy below.
    Values values;
    RecompRuntimeUiStandardConfig cfg{};
    cfg.features = features;
    cfg.view_modes = view_modes;
    cfg.menu.theme = "psx";
    cfg.menu.callbacks.context = &values;
    cfg.menu.callbacks.get_value = get_value;
    cfg.menu.callbacks.set_value = set_value;
    cfg.menu.callbacks.run_action = run_action;
    RecompRuntimeUi* ui = recomp_runtime_ui_create_standard(&cfg);
    if (!ui) {
        std::fprintf(stderr, "psxtool runtime-ui: features 0x%llx name no standard item\n", (unsigned long long)features);
        return 1;
    }

    std::vector<uint32_t> frame((size_t)width * height);
    // Every frame starts as opaque white, so pixels the menu does not draw are white and not
    // remains of the previous frame. The last argument is the row length in bytes, four per pixel.
    auto render = [&] {
        std::fill(frame.begin(), frame.end(), 0xFFFFFFFFu);
        recomp_runtime_ui_render_argb8888(ui, frame.data(), width, height, width * 4);
    };
    // Only a run without --input opens the menu here. With a list, opening it is left to the
    // inputs themselves.
    if (!have_inputs) {
        recomp_runtime_ui_open(ui);
        render();
        print_state(ui);
    }
    for (RecompRuntimeUiInput in : inputs) {
        // Press and release are both delivered before drawing, so each listed input yields one
        // state line and one frame.
        recomp_runtime_ui_handle_input(ui, in, 1, 0);
        recomp_runtime_ui_handle_input(ui, in, 0, 0);
        render();
        print_state(ui);
    }
    // The pixels are in frame, which the tool owns, so the PNG can still be written after the menu
    // is gone.
    recomp_runtime_ui_destroy(ui);

    if (png) {
        std::vector<uint8_t> rgb((size_t)width * height * 3);
        for (size_t i = 0; i < frame.size(); ++i) {
            // Takes the colour bytes from the high end down and drops alpha: 0xFF102030 becomes 10
            // 20 30.
            rgb[i * 3] = (uint8_t)(frame[i] >> 16);
            rgb[i * 3 + 1] = (uint8_t)(frame[i] >> 8);
            rgb[i * 3 + 2] = (uint8_t)frame[i];
        }
        if (!png_write_file(png, rgb.data(), (uint32_t)width, (uint32_t)height)) return 1;
    }
    return 0;
}
