// A bare port for tests: memory and the port reset, the cycle clock at 0,
// I_STAT and I_MASK clear; and a scratch folder for card files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brevian/sio/memcard.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_memory.h"
#include "brevian/sio/sio.h"
#include "sio_driver.h"

namespace fs = std::filesystem;

// A file that is missing or cannot be opened gives an empty vector and not an error, so a
// comparison with expected content fails on its size.
inline std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Replaces the whole file, so no tail of a longer old one remains. The parent folder must already
// exist, because the stream does not create it and its failure is not reported here.
inline void write_bytes(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write((const char*)b.data(), (std::streamsize)b.size());
}

// Warnings the user would see, captured through the message-box presenter.
inline std::vector<std::string>& captured_warnings() {
    // The list lives for the whole process, which is why SetUp empties it before each test.
    static std::vector<std::string> w;
    return w;
}

class SioPort : public ::testing::Test {
protected:
    fs::path dir_;
    void SetUp() override {
        memory_init_with_image(nullptr, 0);
        g_i_stat = 0;
        g_i_mask = 0;
        psx_cycle_count = 0;
        sio_init();
        sio_set_legacy_cfg(0);
        // The process id separates test processes running at the same time, and the test name
        // separates the tests within one process.
        dir_ = fs::temp_directory_path() /
               ("brevian_sio_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed run with the same process id could have left files behind, and a leftover card
        // would be loaded where a test expects creation.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        captured_warnings().clear();
        psx_set_headless(0);
        // The presenter is a lambda without captures, so it can reach the warnings only through
        // the static list. Headless mode is switched off just before it and comes back in
        // TearDown.
        psx_set_message_box([](const char*, const char* text) { captured_warnings().push_back(text); });
        memcard_init_slots(nullptr, nullptr);  // both slots unbound and empty
    }
    void TearDown() override {
        psx_set_message_box(nullptr);
        psx_set_headless(1);
        // Unbinding comes before the folder is deleted, so no slot still names a file in it.
        memcard_init_slots(nullptr, nullptr);
        fs::remove_all(dir_);
    }
    // Card 1 bound to dir_/card1.mcd (created formatted when missing); slot 2
    // without a card.
    void bind_card1() {
        // The config holds a bare pointer into this string, so the string must stay alive across
        // the init call.
        const std::string p = (dir_ / "card1.mcd").string();
        MemcardSlotConfig cfg[2] = {{p.c_str(), 1}, {nullptr, 0}};
        memcard_init_slots(nullptr, cfg);
    }
    fs::path card1() const { return dir_ / "card1.mcd"; }

    static void ctrl(uint32_t v) { sio_write(SIO_CTRL, v); }
    static void tx(uint8_t b) { sio_write(SIO_DATA, b); }
    static uint16_t stat() { return (uint16_t)sio_read(SIO_STAT); }
    static uint8_t rx() { return (uint8_t)sio_read(SIO_DATA); }
    static uint32_t irqs() { return sio_get_irq_ring(nullptr, nullptr); }
    static void advance(uint64_t n) { sio_driver_advance(n); }
    static SioExchange xchg(const std::vector<uint8_t>& b, int slot = 0) { return sio_driver_exchange(b, slot); }
};

inline std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline std::vector<uint8_t> rep(uint8_t v, size_t n) { return std::vector<uint8_t>(n, v); }
// Needs n of at least 1, since back() on an empty vector is undefined. For n = 3 it gives 1, 1, 0:
// the device acknowledges each byte except the final one.
inline std::vector<int> acks_all_but_last(size_t n) {
    std::vector<int> a(n, 1);
    a.back() = 0;
    return a;
}
