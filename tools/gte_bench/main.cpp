// gte_bench [SECONDS]: RTPT, NCLIP, NCDT and MVMVA through gte_execute (with
// the import and export of the CPU record's registers), PGXP and the
// widescreen hooks off; prints commands per second for each and, for RTPT,
// the multiple of the console's rate (one RTPT per 23 cycles at 33,868,800 Hz).
#include <cstdio>
#include <cstdlib>

#include "brevian/core/cpu_state.h"
#include "brevian/common/psx_common.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/platform/psx_platform.h"

namespace {

struct Bench {
    const char* name;
    uint32_t cmd;
};

void setup(CPUState* c) {
    const uint32_t ctrl[32] = {0x0FA00100, 0xFF000080, 0x0F800040, 0x00300020, 0x0F00, 0x100, (uint32_t)-200, 3000,
                               0x0C00F400, 0x0800EF00, 0x12341000, 0xF8000700, 0x0FFF, 0x40, 0x80, 0xC0,
                               0x1000, 0x0800, 0x2000F000, 0x1000, 0x0C00, 0x800, 0x400, 0x200,
                               160 << 16, 120 << 16, 300, (uint32_t)-0x1000, 0x01400000, 0x155, 0x100, 0};
    for (int r = 0; r < 32; r++) gte_write_ctrl(c, (uint8_t)r, ctrl[r]);
    const uint32_t data[8] = {0x00400080, 0x0100, 0xFFC00020, 0x0180, 0x0030FFA0, 0x0200, 0x30804020, 0};
    for (int r = 0; r < 8; r++) gte_write_data(c, (uint8_t)r, data[r]);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    const Bench benches[] = {{"RTPT", 0x0080030}, {"NCLIP", 0x0000006}, {"NCDT", 0x0080016}, {"MVMVA", 0x00A6012}};
    CPUState cpu{};
    cpu.ld_which_t = 32;
    setup(&cpu);
    for (const Bench& b : benches) {
        const uint64_t t0 = psx_time_ns();
        uint64_t n = 0, elapsed = 0;
        do {
            for (int i = 0; i < 100000; i++) {
                // RTPT feeds NCLIP its FIFO; the others reuse the same inputs.
                gte_execute(&cpu, b.cmd);
            }
            n += 100000;
            elapsed = psx_time_ns() - t0;
        } while ((double)elapsed < seconds * 1e9);
        const double per_s = (double)n * 1e9 / (double)elapsed;
        std::printf("%s_per_second=%.0f (%.1f M)\n", b.name, per_s, per_s / 1e6);
        if (b.cmd == 0x0080030) std::printf("RTPT_console_multiple=%.1f\n", per_s / (PSX_CPU_HZ / 23.0));
    }
    return 0;
}
