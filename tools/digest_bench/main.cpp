// digest_bench [ROUNDS]: times the set of machine state digests the
// rollback self-check captures (core parts, GPU and VRAM, SPU with SPU RAM
// and MDEC, scratchpad, DMA, controller-port sections, CD-ROM) on a machine
// with every device up and RAM, VRAM and SPU RAM full of varied data.
// Prints milliseconds per set (median of ROUNDS, default 50), the share of
// one 60 Hz frame (16.7 ms) it takes and the bytes read per second.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bare_metal.h"
#include "brevian/cdrom/cdrom.h"
#include "brevian/core/cpu_state.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "brevian/mdec/mdec.h"
#include "brevian/netplay/netplay_state_digest.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/core/psx_timers.h"
#include "brevian/sio/sio.h"
#include "brevian/spu/spu.h"

namespace {

void fill(uint8_t* p, size_t n, uint32_t seed) {
    uint32_t x = seed;
    for (size_t i = 0; i < n; i++) {
        x = x * 1664525u + 1013904223u;
        p[i] = (uint8_t)(x >> 24);
    }
}

volatile uint32_t g_sink;

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    CPUState cpu;
    bare_metal_devices_init(&cpu);
    fill(memory_get_ram_ptr(), PSX_RAM_SIZE, 1);
    fill(reinterpret_cast<uint8_t*>(gpu_get_vram_ptr()), GPU_VRAM_BYTES, 2);
    fill(spu_get_ram_ptr(), spu_get_ram_bytes(), 3);

    std::vector<double> ms;
    for (int r = 0; r < rounds; r++) {
        const uint64_t t0 = psx_time_ns();
        NetplayCoreParts core;
        NetplaySioParts sio;
        netplay_core_digest_parts(&cpu, &core);
        netplay_sio_digest_parts(&sio);
        g_sink = core.core ^ netplay_av_digest() ^ netplay_aux_digest() ^ netplay_spad_digest() ^
                 netplay_dma_digest() ^ sio.regs ^ netplay_cdrom_digest();
        ms.push_back((double)(psx_time_ns() - t0) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    const double med = ms[ms.size() / 2];
    const double bytes = (double)PSX_RAM_SIZE + GPU_VRAM_BYTES + spu_get_ram_bytes();
    std::printf("digest set: %.3f ms (median of %d), %.1f%% of a 16.7 ms frame, %.0f MiB/s, failures=%llu\n", med,
                rounds, med / 16.683 * 100.0, bytes / (1024.0 * 1024.0) / (med / 1000.0),
                (unsigned long long)netplay_digest_failures());
    return 0;
}
