// A guest RAM with the fixture routine in it and a temporary overlay cache
// into which tests copy fixture libraries with their manifests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "brevian/common/psx_hash.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_bios_backend.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_memory.h"
#include "brevian/overlay/overlay_diag.h"
#include "brevian/core/psx_overlay_services.h"
#include "brevian/machine/psx_generated.h"
#include "brevian/overlay/overlay_cache.h"
#include "brevian/overlay/overlay_loader.h"
#include "scratch_dir.h"

namespace ovltest {

// addiu v0, a0, 7 ; jr ra ; nop
constexpr uint32_t kRoutine[3] = {0x24820007u, 0x03E00008u, 0x00000000u};

// Tries to create each prefix of p that ends before a slash, then p itself: for "a/b" that is "a",
// then "a/b". The results of mkdir are ignored, so a folder that is already there is no obstacle.
// The loop starts at 1 so that a leading slash does not yield an empty name.
inline void mkdirs(const std::string& p) {
    for (size_t i = 1; i <= p.size(); i++)
        if (i == p.size() || p[i] == '/') ::mkdir(p.substr(0, i).c_str(), 0700);
}

inline std::string hex_digest(const uint8_t d[32]) {
    // 64 hex digits for the 32 bytes, plus the terminating zero.
    char h[65];
    psx_sha256_hex(d, h);
    return h;
}

// The digest line of a library file as this build writes it.
inline std::string digest_line(const std::string& lib) {
    const int fd = ::open(lib.c_str(), O_RDONLY | O_CLOEXEC);
    uint8_t d[32] = {};
    overlay_library_digest_fd(fd, d);
    ::close(fd);
    return "# brevian overlay digest " + hex_digest(d) + "\n";
}

struct Fn {
    uint32_t entry;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // start (KSEG0), length
    // Because 0 means "not given", a test cannot request a manifest CRC of 0 through this field.
    uint32_t crc = 0;                                    // 0: computed from guest RAM now
};

class OverlayTest : public ::testing::Test {
protected:
    ScratchDir root;
    std::vector<uint8_t> rom = std::vector<uint8_t>(PSX_BIOS_SIZE);

    void SetUp() override {
        // The loader's state lives outside the fixture object, so it is reset both here and in
        // TearDown to keep one test from seeing what another left behind.
        overlay_loader_reset_for_tests();
        memory_set_sr_ptr(nullptr);
        memory_init_with_image(rom.data(), rom.size());
        g_overlay_region_floor = 0x98000;
        for (uint32_t a = 0x100000; a < 0x100080; a += 0x20) put_routine(a);
    }
    void TearDown() override { overlay_loader_reset_for_tests(); }

    static uint8_t* ram() { return memory_get_ram_ptr(); }
    static void put_routine(uint32_t phys) { std::memcpy(ram() + phys, kRoutine, sizeof kRoutine); }

    std::string tier_dir(const char* tier, const char* game = "G") const {
        return root.path + "/" + game + "/" + tier + "/" + overlay_loader_arch_abi() + "/cg10_f2c33ef6_gc00000000_f0";
    }

    // Chains one CRC over the ranges in their listed order, so that order matters. The mask turns
    // a KSEG0 address into a RAM offset: 0x80100000 becomes 0x100000.
    static uint32_t ram_crc(const Fn& f) {
        uint32_t c = 0xFFFFFFFFu;
        for (auto& r : f.ranges) c = crc32_update(c, ram() + (r.first & 0x1FFFFFFFu), r.second);
        return ~c;
    }

    static std::string manifest_text(const std::vector<Fn>& fns) {
        std::string t;
        char line[64];
        for (const Fn& f : fns) {
            // An F line opens a function and its R lines follow it directly. Lengths are written
            // in hex: the 12 bytes of one_fn() appear as "c".
            std::snprintf(line, sizeof line, "F %08x %08x\n", f.entry, f.crc ? f.crc : ram_crc(f));
            t += line;
            for (auto& r : f.ranges) {
                std::snprintf(line, sizeof line, "R %08x %x\n", r.first, r.second);
                t += line;
            }
        }
        return t;
    }

    // Copies a fixture library to dir/name with its manifest (fns, extra
    // lines, and this build's digest unless digest is false).
    std::string install(const char* fixture, const std::string& dir, const std::string& name,
                        const std::vector<Fn>& fns, const std::string& extra = "", bool digest = true) {
        mkdirs(dir);
        const std::string lib = dir + "/" + name;
        {
            // The inner block closes both streams, so the copy is complete before digest_line()
            // opens it again below.
            std::ifstream in(fixture, std::ios::binary);
            std::ofstream out(lib, std::ios::binary | std::ios::trunc);
            out << in.rdbuf();
        }
        ::chmod(lib.c_str(), 0700);
        // Cuts the last three characters, so "x.so" gets the manifest "x.ranges"; name has to end
        // in a three-character suffix.
        std::string man = lib.substr(0, lib.size() - 3) + ".ranges";
        std::ofstream(man, std::ios::trunc) << extra << manifest_text(fns) << (digest ? digest_line(lib) : "");
        return lib;
    }

    // The default of 12 bytes covers the three words of kRoutine, which SetUp puts at this
    // address.
    static std::vector<Fn> one_fn(uint32_t len = 12) { return {Fn{0x80100000u, {{0x80100000u, len}}}}; }

    void init(const char* game = "G") { overlay_loader_init(root.path.c_str(), game, 0); }

    static CPUState cpu_with(uint32_t a0) {
        CPUState c;
        psx_cpu_record_init(&c);
        // Register 4 is a0, which kRoutine adds 7 to, and register 31 is ra, where its "jr ra"
        // goes.
        c.gpr[4] = a0;
        c.gpr[31] = 0x80001000u;
        return c;
    }

    struct Counters {
        uint32_t loads, invalidations, unregistered, revalidations;
        uint64_t native, interp, stale;
    };
    static Counters counters() {
        Counters c{};
        // The arguments follow the loader's order, not the order of the struct: revalidations is
        // declared among the 32-bit counts but is passed last.
        overlay_loader_get_counters(&c.loads, &c.invalidations, &c.unregistered, &c.native, &c.interp, &c.stale,
                                    &c.revalidations);
        return c;
    }
    static std::string msg() { return overlay_loader_last_msg(); }
};

}  // namespace ovltest
