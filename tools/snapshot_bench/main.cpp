// snapshot_bench [ROUNDS] [SNAPSHOT]: times the machine snapshot on a bare machine
// whose 2 MiB of RAM are full (noise in one half, structured words in the
// other, like loaded code and data), VRAM holds a picture and the GPU's
// dirty-row tracking is on, as in the self-check:
//   - a raw in-memory save followed by a load of it (after the first save
//     only the few VRAM rows the "frame" touched are copied);
//   - compressed saves to memory: with every section compressed (nothing
//     kept from an earlier save) on one thread and on the default threads,
//     the ratio between the two; after a frame's change (a few RAM words and
//     VRAM rows: the 64 KiB pieces of those two sections they lie in
//     compressed again, the rest reused); and with nothing changed; then the
//     load of it;
//   - a compressed save to a file after a frame's change.
// With SNAPSHOT (a machine of a real run, such as the committed
// tests/core/snapshots/host_demo_600.bxsp), its compressed saves too: every
// section compressed on 1 and 3 threads, and after a frame's change.
// Also the RAM alone through zlib and through libdeflate at level 1 (the two
// compressors, measured side by side). Prints milliseconds per operation
// (median of ROUNDS, default 20) and the share of one 60 Hz frame (16.7 ms)
// each takes.
//
// snapshot_bench --full [ROUNDS] [SNAPSHOT]: only the compressed save with
// nothing kept, on one thread, and the load of what it wrote (of the bench's
// machine, or of SNAPSHOT's): short enough to run under callgrind. Prints
// the bytes of the pieces deflated (those of a piece repeated in the save
// counted once); --out FILE keeps the last save, to compare builds.
//
// --distinct (before the other arguments): the bench's machine with no
// 64 KiB piece of RAM, VRAM or SPU RAM repeated, as in a running game.
// --structured: the same with nothing that looks like noise either (every
// piece through zlib): the slowest full save.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "bare_metal.h"
#include "brevian/gpu/gpu.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/machine/machine.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/spu/spu.h"

namespace {

void fill_machine(uint32_t round) {
    uint32_t x = 0x9E3779B9u ^ round;
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < PSX_RAM_SIZE; i += 4) {
        x = x * 1664525u + 1013904223u;
        const uint32_t v = i < PSX_RAM_SIZE / 2 ? x : (0x24020000u | (i & 0xFFFF));
        std::memcpy(ram + i, &v, 4);
    }
    uint16_t* vram = gpu_get_vram_ptr();
    for (uint32_t i = 0; i < GPU_VRAM_PIXELS; i++) vram[i] = (uint16_t)((i * 7) ^ (i >> 10));
    gpu_vram_dirty_mark_all();
}

// The bench machine with no 64 KiB piece of RAM, VRAM or SPU RAM the same
// as another, as in a running game, where every stretch of RAM holds code
// or data of its own: the structured half of RAM names another register in
// each piece, VRAM is the bench's picture (whose pieces already differ),
// and SPU RAM holds blocks of 4-bit ADPCM-like samples, a triangle wave of
// another period in each piece, the filter and shift changing block by
// block.
// With structured, the noise half of RAM is loads from the stack into
// another register in each piece, and VRAM a picture of gradients and
// stripes.
void fill_machine_distinct(uint32_t round, bool structured) {
    fill_machine(round);
    constexpr uint32_t kPiece = BOOT_STATE_PIECE_BYTES;
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = structured ? 0 : PSX_RAM_SIZE / 2; i < PSX_RAM_SIZE; i += 4) {
        const uint32_t rt = 1 + (i / kPiece) % 31;
        const uint32_t v = i < PSX_RAM_SIZE / 2 ? 0x8FA00000u | rt << 16 | (i & 0xFFFC)
                                                : 0x24000000u | rt << 16 | (i & 0xFFFF);
        std::memcpy(ram + i, &v, 4);
    }
    if (structured) {
        uint16_t* vram = gpu_get_vram_ptr();
        for (uint32_t i = 0; i < GPU_VRAM_PIXELS; i++) {
            const uint32_t x = i % GPU_VRAM_WIDTH, y = i / GPU_VRAM_WIDTH;
            vram[i] = (uint16_t)((((x >> 3) + (y >> 2)) & 31) | (((x >> 4) ^ y) & 31) << 5 | ((y >> 4) & 31) << 10);
        }
        gpu_vram_dirty_mark_all();
    }
    uint8_t* spu = spu_get_ram_ptr();
    for (uint32_t b = 0; b < SPU_RAM_BYTES / 16; b++) {
        uint8_t* blk = spu + b * 16;
        const uint32_t piece = b * 16 / kPiece, period = 24 + 6 * piece;
        blk[0] = (uint8_t)((b % 13) | (b / 13 % 5) << 4);
        blk[1] = (uint8_t)(b % 64 == 63 ? 3 : 0);
        for (uint32_t k = 0; k < 14; k++) {
            uint8_t nib[2];
            for (uint32_t h = 0; h < 2; h++) {
                const uint32_t t = (b * 28 + k * 2 + h) % period;
                const uint32_t tri = t < period / 2 ? t : period - t;  // 0 .. period/2
                nib[h] = (uint8_t)((tri * 15 / (period / 2)) ^ ((b >> 3) & 1));
            }
            blk[2 + k] = (uint8_t)(nib[0] | nib[1] << 4);
        }
    }
}

// A frame's worth of change: words here and there in RAM (globals, heap,
// stack) and a few VRAM rows.
void frame_change(uint32_t round) {
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t off : {0x10000u, 0x84000u, 0x120000u, 0x1FFF00u}) ram[off + (round & 0xFF) * 4] ^= 0x5A;
    uint16_t* vram = gpu_get_vram_ptr();
    for (uint32_t y = 100; y < 108; y++) {
        vram[y * GPU_VRAM_WIDTH + round % GPU_VRAM_WIDTH] ^= 0x1F;
        gpu_vram_dirty_mark_row(y);
    }
}

// The threads a compressed save uses here: 3, or fewer processors.
int threads() { return std::min(3, psx_cpu_count()); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The compressed saves of the machine a snapshot file holds.
int time_snapshot(const char* file, int rounds, CPUState* cpu) {
    std::vector<uint8_t> snap;
    std::string err;
    if (!boot_state_read_file(file, snap, err)) {
        std::fprintf(stdout, "FAIL: %s\n", err.c_str());
        return 1;
    }
    const uint32_t bios = (uint32_t)snap[8] | snap[9] << 8 | snap[10] << 16 | (uint32_t)snap[11] << 24;
    const uint32_t entry = (uint32_t)snap[12] | snap[13] << 8 | snap[14] << 16 | (uint32_t)snap[15] << 24;
    if (!boot_state_load_buffer(snap.data(), snap.size(), bios, entry, cpu)) {
        std::fprintf(stdout, "FAIL: %s does not load\n", file);
        return 1;
    }
    std::vector<double> full1, fulln, fr;
    uint8_t* data = nullptr;
    size_t len = 0;
    for (int r = 0; r < rounds; r++) {
        for (int workers : {1, 3}) {
            boot_state_set_save_workers(workers);
            boot_state_drop_kept_sections();
            const uint64_t t0 = psx_time_ns();
            if (!boot_state_save_buffer(cpu, bios, entry, &data, &len)) return 1;
            (workers == 1 ? full1 : fulln).push_back((double)(psx_time_ns() - t0) / 1e6);
            std::free(data);
        }
    }
    boot_state_set_save_workers(3);
    for (int r = 0; r < rounds; r++) {
        frame_change(r);
        const uint64_t t0 = psx_time_ns();
        if (!boot_state_save_buffer(cpu, bios, entry, &data, &len)) return 1;
        fr.push_back((double)(psx_time_ns() - t0) / 1e6);
        std::free(data);
    }
    std::printf("%s: compressed save, every section compressed: %.3f ms on 1 thread, %.3f ms on %d (%.2fx); after "
                "a frame: %.3f ms (%zu bytes)\n",
                file, median(full1), median(fulln), threads(), median(fulln) > 0 ? median(full1) / median(fulln) : 0.0,
                median(fr), len);
    return 0;
}

// The full compressed save on one thread and its load, alone.
int time_full(int rounds, const char* file, bool distinct, bool structured, const char* out_path, CPUState* cpu) {
    uint32_t bios = memory_get_bios_checksum(), entry = 0;
    if (file) {
        std::vector<uint8_t> snap;
        std::string err;
        if (!boot_state_read_file(file, snap, err)) {
            std::fprintf(stdout, "FAIL: %s\n", err.c_str());
            return 1;
        }
        bios = (uint32_t)snap[8] | snap[9] << 8 | snap[10] << 16 | (uint32_t)snap[11] << 24;
        entry = (uint32_t)snap[12] | snap[13] << 8 | snap[14] << 16 | (uint32_t)snap[15] << 24;
        if (!boot_state_load_buffer(snap.data(), snap.size(), bios, entry, cpu)) {
            std::fprintf(stdout, "FAIL: %s does not load\n", file);
            return 1;
        }
    }
    boot_state_set_save_workers(1);
    std::vector<double> save_ms, load_ms;
    uint8_t* data = nullptr;
    size_t len = 0, deflated = 0;
    for (int r = 0; r < rounds; r++) {
        boot_state_drop_kept_sections();
        const uint64_t t0 = psx_time_ns();
        if (!boot_state_save_buffer(cpu, bios, entry, &data, &len)) return 1;
        const uint64_t t1 = psx_time_ns();
        deflated = boot_state_last_deflated_bytes();
        if (!boot_state_load_buffer(data, len, bios, entry, cpu)) return 1;
        save_ms.push_back((double)(t1 - t0) / 1e6);
        load_ms.push_back((double)(psx_time_ns() - t1) / 1e6);
        if (out_path && r == rounds - 1 && !psx_atomic_write_file(out_path, data, len)) {
            std::fprintf(stdout, "FAIL: cannot write %s\n", out_path);
            return 1;
        }
        std::free(data);
    }
    std::printf("%s: compressed save, every section compressed, 1 thread: %.3f ms (%zu bytes, %zu KiB of pieces "
                "deflated); its load: %.3f ms\n",
                file         ? file
                : structured ? "bench machine, no piece repeated or noise"
                : distinct   ? "bench machine, no piece repeated"
                             : "bench machine",
                median(save_ms), len,
                deflated >> 10, median(load_ms));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool full_only = false, distinct = false, structured = false;
    const char* out_path = nullptr;
    for (; argc > 1 && argv[1][0] == '-' && argv[1][1] == '-'; argv++, argc--) {
        if (std::strcmp(argv[1], "--full") == 0) full_only = true;
        else if (std::strcmp(argv[1], "--distinct") == 0) distinct = true;
        else if (std::strcmp(argv[1], "--structured") == 0) distinct = structured = true;
        else if (std::strcmp(argv[1], "--out") == 0 && argc > 2) {
            out_path = argv[2];
            argv++;
            argc--;
        }
        else {
            std::fprintf(stderr, "snapshot_bench: unknown option %s\n", argv[1]);
            return 2;
        }
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    CPUState cpu;
    bare_metal_machine_init(&cpu);
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    gpu_vram_dirty_set_tracking(1);
    if (distinct) fill_machine_distinct(0, structured);
    else fill_machine(0);
    if (full_only) {
        std::FILE* quiet = std::freopen("/dev/null", "w", stderr);  // each load prints its timing line
        (void)quiet;
        return time_full(rounds, argc > 2 ? argv[2] : nullptr, distinct, structured, out_path, &cpu);
    }
    const uint32_t bios = memory_get_bios_checksum();
    const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                             "/snapshot_bench_" + std::to_string((long)getpid()) + ".bxsp";

    std::vector<double> raw_ms, load_ms, zload_ms, file_ms;
    size_t raw_bytes = 0, z_bytes = 0;
    uint8_t *data = nullptr, *data2 = nullptr;
    size_t len = 0, len2 = 0;
    boot_state_save_buffer_raw(&cpu, bios, 0, &data, &len);  // the first raw save copies all of VRAM
    std::free(data);
    std::FILE* quiet = std::freopen("/dev/null", "w", stderr);  // each load prints its timing line
    (void)quiet;
    for (int r = 0; r < rounds; r++) {
        // A frame's worth of change: a few VRAM rows.
        uint16_t* vram = gpu_get_vram_ptr();
        for (uint32_t y = 100; y < 108; y++) {
            vram[y * GPU_VRAM_WIDTH + r] ^= 0x1F;
            gpu_vram_dirty_mark_row(y);
        }
        const uint64_t t0 = psx_time_ns();
        if (!boot_state_save_buffer_raw(&cpu, bios, 0, &data, &len)) return 1;
        const uint64_t t1 = psx_time_ns();
        if (!boot_state_load_buffer(data, len, bios, 0, &cpu)) return 1;
        const uint64_t t2 = psx_time_ns();
        raw_ms.push_back((double)(t1 - t0) / 1e6);
        load_ms.push_back((double)(t2 - t1) / 1e6);
        raw_bytes = len;
        std::free(data);
    }
    const uint32_t dirty_rows = boot_state_last_vram_dirty_rows();
    // Every section compressed: the kept sections dropped before each save.
    std::vector<double> full1_ms, fulln_ms, frame_ms, same_ms;
    std::vector<uint8_t> first;
    size_t frame_deflated = 0;
    for (int r = 0; r < rounds; r++) {
        for (int workers : {1, 3}) {
            boot_state_set_save_workers(workers);
            boot_state_drop_kept_sections();
            const uint64_t t0 = psx_time_ns();
            if (!boot_state_save_buffer(&cpu, bios, 0, &data, &len)) return 1;
            (workers == 1 ? full1_ms : fulln_ms).push_back((double)(psx_time_ns() - t0) / 1e6);
            if (first.empty()) first.assign(data, data + len);
            else if (first.size() != len || std::memcmp(first.data(), data, len) != 0) {
                std::fprintf(stdout, "FAIL: the compressed saves differ between 1 and 3 threads\n");
                return 1;
            }
            std::free(data);
        }
    }
    boot_state_set_save_workers(3);
    for (int r = 0; r < rounds; r++) {
        frame_change(r);
        const uint64_t t0 = psx_time_ns();
        if (!boot_state_save_buffer(&cpu, bios, 0, &data, &len)) return 1;
        const uint64_t t1 = psx_time_ns();
        frame_deflated = boot_state_last_deflated_bytes();
        if (!boot_state_save_buffer(&cpu, bios, 0, &data2, &len2)) return 1;
        const uint64_t t2 = psx_time_ns();
        if (len2 != len || std::memcmp(data, data2, len) != 0) {
            std::fprintf(stdout, "FAIL: a save of an unchanged machine differs from the save before it\n");
            return 1;
        }
        if (!boot_state_load_buffer(data, len, bios, 0, &cpu)) return 1;
        frame_ms.push_back((double)(t1 - t0) / 1e6);
        same_ms.push_back((double)(t2 - t1) / 1e6);
        zload_ms.push_back((double)(psx_time_ns() - t2) / 1e6);
        z_bytes = len;
        std::free(data);
        std::free(data2);
    }
    for (int r = 0; r < rounds; r++) {
        frame_change(rounds + r);
        const uint64_t t0 = psx_time_ns();
        if (!boot_state_save(&cpu, bios, 0, path.c_str())) return 1;
        file_ms.push_back((double)(psx_time_ns() - t0) / 1e6);
    }
    std::remove(path.c_str());
    // The RAM alone at level 1, through zlib and through libdeflate (the
    // snapshot deflates the pieces of large bodies with libdeflate, a body
    // of one piece with zlib, and inflates with libdeflate): the floor of
    // the compressed save and load.
    std::vector<double> zram_ms, zram_in_ms, dram_ms, dram_in_ms;
    std::vector<uint8_t> zbuf(compressBound(PSX_RAM_SIZE)), back(PSX_RAM_SIZE);
    libdeflate_compressor* dc = libdeflate_alloc_compressor(1);
    libdeflate_decompressor* dd = libdeflate_alloc_decompressor();
    for (int r = 0; r < rounds; r++) {
        uLongf n = (uLongf)zbuf.size();
        const uint64_t t0 = psx_time_ns();
        compress2(zbuf.data(), &n, memory_get_ram_ptr(), PSX_RAM_SIZE, 1);
        const uint64_t t1 = psx_time_ns();
        uLongf out = PSX_RAM_SIZE;
        uncompress(back.data(), &out, zbuf.data(), n);
        const uint64_t t2 = psx_time_ns();
        const size_t m = libdeflate_zlib_compress(dc, memory_get_ram_ptr(), PSX_RAM_SIZE, zbuf.data(), zbuf.size());
        const uint64_t t3 = psx_time_ns();
        libdeflate_zlib_decompress(dd, zbuf.data(), m, back.data(), back.size(), nullptr);
        const uint64_t t4 = psx_time_ns();
        zram_ms.push_back((double)(t1 - t0) / 1e6);
        zram_in_ms.push_back((double)(t2 - t1) / 1e6);
        dram_ms.push_back((double)(t3 - t2) / 1e6);
        dram_in_ms.push_back((double)(t4 - t3) / 1e6);
    }
    libdeflate_free_compressor(dc);
    libdeflate_free_decompressor(dd);
    const double raw = median(raw_ms), load = median(load_ms), file = median(file_ms);
    const double full1 = median(full1_ms), fulln = median(fulln_ms), fr = median(frame_ms), same = median(same_ms);
    const double frame = 1000.0 / 60;
    std::printf("raw save: %.3f ms (%zu bytes, %u dirty VRAM rows)\n", raw, raw_bytes, dirty_rows);
    std::printf("raw load: %.3f ms\n", load);
    std::printf("raw save + load: %.3f ms (%.1f %% of a 60 Hz frame)\n", raw + load, (raw + load) / frame * 100);
    std::printf("compressed save to memory, every section compressed: %.3f ms on 1 thread, %.3f ms on %d "
                "(%.2fx; %zu bytes)\n",
                full1, fulln, threads(), fulln > 0 ? full1 / fulln : 0.0, first.size());
    std::printf("compressed save to memory after a frame (%zu KiB of RAM and VRAM deflated, the rest kept): %.3f ms "
                "(%zu bytes, %.1f %% of a frame)\n",
                frame_deflated >> 10, fr, z_bytes, fr / frame * 100);
    std::printf("compressed save to memory, nothing changed: %.3f ms (%.1f %% of a frame)\n", same,
                same / frame * 100);
    std::printf("compressed load from memory: %.3f ms (%.1f %% of a frame)\n", median(zload_ms),
                median(zload_ms) / frame * 100);
    const double zc = median(zram_ms), zd = median(zram_in_ms), dc_ms = median(dram_ms), dd_ms = median(dram_in_ms);
    std::printf("  (the 2 MiB of RAM alone at level 1: zlib %.3f ms compress, %.3f ms inflate; libdeflate %.3f ms "
                "compress, %.3f ms inflate: %.1fx and %.1fx)\n",
                zc, zd, dc_ms, dd_ms, dc_ms > 0 ? zc / dc_ms : 0.0, dd_ms > 0 ? zd / dd_ms : 0.0);
    std::printf("compressed save to a file after a frame (written, flushed, renamed): %.3f ms\n", file);
    if (argc > 2) return time_snapshot(argv[2], rounds, &cpu);
    return 0;
}
