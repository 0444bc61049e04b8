// Fake gamepads, keyboard, mouse and clock behind the input code's device
// seam, a real controller port, and a scratch folder for the three files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "host.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/host/psx_input.h"
#include "brevian/core/psx_memory.h"
#include "brevian/sio/sio.h"
#include "sio_driver.h"

namespace fs = std::filesystem;

// Stands in for the real input devices: the input code asks FakeDevices through the
// psx_input::Devices interface, and the answers come from plain fields that a test sets directly.
// Pressing a button is an assignment, and time moves only when the test changes now. Handles
// passed around as void* are FakePad pointers. InputTest resets the emulated machine and input
// code, installs the fake, and gives each test its own folder; TearDown detaches the fake before
// it is destroyed.
struct FakePad {
    uint32_t id = 0;
    std::string guid;
    std::string name;
    bool gamepad = true;
    bool buttons[26] = {};
    int16_t axes[6] = {};
    bool is_open = false;
    bool rumble_ok = true;
    std::vector<std::tuple<uint16_t, uint16_t, uint32_t>> rumbles;
};

struct FakeDevices : psx_input::Devices {
    // Held by pointer so that handles and references from add stay valid when the vector grows.
    std::vector<std::unique_ptr<FakePad>> pads;
    bool keys[512] = {};
    uint32_t mouse = 0;
    uint64_t now = 0;
    int closes = 0;

    // Ids are not checked for duplicates; find returns the first match.
    FakePad& add(uint32_t id, const std::string& guid, const std::string& name = "Fake Pad") {
        pads.push_back(std::make_unique<FakePad>());
        FakePad& p = *pads.back();
        p.id = id;
        p.guid = guid;
        p.name = name;
        return p;
    }
    FakePad* find(uint32_t id) {
        for (auto& p : pads)
            if (p->id == id) return p.get();
        return nullptr;
    }
    static FakePad* pad(void* h) { return static_cast<FakePad*>(h); }

    std::vector<uint32_t> joystick_ids() override {
        std::vector<uint32_t> out;
        for (auto& p : pads) out.push_back(p->id);
        return out;
    }
    bool is_gamepad(uint32_t id) override { return find(id) && find(id)->gamepad; }
    std::string guid_for_id(uint32_t id) override { return find(id) ? find(id)->guid : ""; }
    // Never opens anything: an unknown id and a pad that is still closed both give null.
    void* opened(uint32_t id) override {
        FakePad* p = find(id);
        return p && p->is_open ? p : nullptr;
    }
    void* open(uint32_t id) override {
        FakePad* p = find(id);
        if (p) p->is_open = true;
        return p;
    }
    // The pad stays in the list, so its handle still points to a live object and it can be opened
    // again.
    void close(void* h) override {
        pad(h)->is_open = false;
        closes++;
    }
    uint32_t id_of(void* h) override { return pad(h)->id; }
    std::string guid_of(void* h) override { return pad(h)->guid; }
    const char* name_of(void* h) override { return pad(h)->name.c_str(); }
    // Indexes outside the array read as not pressed, and as 0 for axes.
    bool button(void* h, int b) override { return b >= 0 && b < 26 && pad(h)->buttons[b]; }
    int16_t axis(void* h, int a) override { return a >= 0 && a < 6 ? pad(h)->axes[a] : 0; }
    // Recorded before answering, so refused attempts can be counted too.
    bool rumble(void* h, uint16_t lo, uint16_t hi, uint32_t ms) override {
        pad(h)->rumbles.emplace_back(lo, hi, ms);
        return pad(h)->rumble_ok;
    }
    std::string error() override { return "fake refusal"; }
    // Hands out the live array; later key changes show without another call.
    const bool* keyboard() override { return keys; }
    uint32_t mouse_buttons() override { return mouse; }
    uint64_t ticks_ms() override { return now; }
};

inline std::string read_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void write_text(const fs::path& p, const std::string& s) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << s;
}

class InputTest : public ::testing::Test {
protected:
    FakeDevices fake;
    fs::path dir;

    void SetUp() override {
        memory_init_with_image(nullptr, 0);
        g_i_stat = 0;
        g_i_mask = 0;
        psx_cycle_count = 0;
        sio_init();
        sio_set_legacy_cfg(0);
        psx_input::reset_for_tests();
        psx_input::set_devices(&fake);
        psx_set_headless(1);
        // Process id and test name keep parallel runs apart; remove_all then clears anything left
        // under the same name.
        dir = fs::temp_directory_path() / ("brevian_input_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        psx_input::set_devices(nullptr);
        psx_input::reset_for_tests();
        fs::remove_all(dir);
    }
    std::string folder() const { return dir.string() + "/"; }

    // A gamepad player on slot s bound to an already-open fake pad.
    void bind_pad(int s, FakePad& p, int mode) {
        g_players[s].kind = 2;
        g_players[s].mode = mode;
        std::snprintf(g_players[s].guid, sizeof g_players[s].guid, "%s", p.guid.c_str());
        g_players[s].handle = &p;
        g_players[s].instance = (int)p.id;
        // Without this, opened would return null for a pad whose handle the player already holds.
        p.is_open = true;
    }
    static std::vector<uint8_t> sticks(int slot) {
        // Sized up front because the call below writes through the raw pointer.
        std::vector<uint8_t> s(4);
        sio_get_pad_sticks(slot, s.data());
        return s;
    }
};
