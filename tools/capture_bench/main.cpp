// capture_bench [ROUNDS] [FOLDER]: the cost of one overlay capture snapshot.
// Guest RAM is filled with a pattern and 512 KiB of it (every word of 128
// pages spread over RAM) is marked as executed and dispatched. Each round
// takes the snapshot as the autocapture does on the main thread (copy of RAM
// and both bitmaps, scope marking, the new epoch's clearing) and then writes
// and commits it as its writer thread does (encoding, hashing, the store's
// copies; FOLDER, default a new folder in /tmp). The best and the median of
// ROUNDS rounds (default 5) are printed in milliseconds for both parts, with
// the goals: 2 ms on the main thread, 150 ms on the writer thread.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/core/psx_bios_backend.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_memory.h"
#include "brevian/overlay/overlay_capture.h"
#include "brevian/platform/psx_platform.h"

namespace {

double ms_since(uint64_t t0) { return (double)(psx_time_ns() - t0) / 1e6; }

void mark_executed() {
    // 128 pages of 4 KiB: every fourth page from 0x10000 on.
    for (uint32_t p = 0; p < 128; p++) {
        const uint32_t page = 16 + 3 * p;
        for (uint32_t w = 0; w < 32; w++) {
            g_dirty_ram_exec_pc_bitmap[page * 32 + w] = 0xFFFFFFFFu;
            g_dirty_ram_dispatch_pc_bitmap[page * 32 + w] = 0x00010001u;
        }
        g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string dir;
    if (argc > 2) {
        dir = argv[2];
    } else {
        char tmpl[] = "/tmp/brevian_capture_bench_XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::fprintf(stderr, "capture_bench: cannot make a folder\n");
            return 1;
        }
        dir = tmpl;
    }
    std::vector<uint8_t> rom(PSX_BIOS_SIZE);
    memory_init_with_image(rom.data(), rom.size());
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < 0x200000; i++) ram[i] = (uint8_t)(i * 2654435761u >> 13);
    const std::string path = dir + "/overlay_captures.json";
    if (!overlay_capture_set_path(path.c_str())) return 1;
    std::vector<double> main_ms, writer_ms;
    for (int r = 0; r < rounds; r++) {
        mark_executed();
        ram[0x10000 + r * 4] ^= 0x5A;  // a new snapshot every round
        const uint64_t t0 = psx_time_ns();
        AutocapWriteJob* j = capture_snapshot_create(0, 0x200000);
        if (!j) {
            std::fprintf(stderr, "capture_bench: out of memory\n");
            return 1;
        }
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
        std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
        main_ms.push_back(ms_since(t0));
        const uint64_t t1 = psx_time_ns();
        const uint64_t sig = write_and_commit_snapshot(j->bitmap_words, j->bitmap, j->dispatch_pc_bitmap,
                                                       j->exec_pc_bitmap, j->ram, "autocap", j->sequence);
        writer_ms.push_back(ms_since(t1));
        capture_job_free(j);
        if (!sig) {
            std::fprintf(stderr, "capture_bench: the commit failed in %s\n", dir.c_str());
            return 1;
        }
    }
    struct stat st;
    const long long bytes = ::stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
    auto report = [](const char* what, std::vector<double> v, double goal) {
        std::sort(v.begin(), v.end());
        std::printf("capture_bench: %s best=%.3f ms median=%.3f ms goal=%.0f ms\n", what, v.front(), v[v.size() / 2],
                    goal);
    };
    std::printf("capture_bench: snapshot of 2 MiB RAM, 512 KiB executed, file %lld bytes, %d rounds\n", bytes,
                rounds);
    report("main thread (copy, epoch clear)", main_ms, 2);
    report("writer thread (encode, hash, commit)", writer_ms, 150);
    if (argc <= 2) std::system(("rm -rf '" + dir + "'").c_str());
    overlay_capture_wait_pending();
    return 0;
}
