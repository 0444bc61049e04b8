// event_ring_bench: host nanoseconds per event_ring_record_aux, the recorder
// on the hot paths of DMA, the timers, the CD-ROM and the interrupt check.
#include <cstdio>

#include "brevian/diag/psx_event_ring.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"

int main() {
    memory_init_with_image(nullptr, 0);
    const int n = 50000000;
    for (int i = 0; i < 1000000; i++) event_ring_record_aux(9, 16, (uint32_t)i);  // warm the ring's pages
    event_ring_clear();
    const uint64_t t0 = psx_time_ns();
    for (int i = 0; i < n; i++) event_ring_record_aux((uint16_t)(1 + (i & 7)), (uint8_t)i, (uint32_t)i);
    const double ns = (double)(psx_time_ns() - t0) / n;
    std::printf("event_ring_record_aux: %.2f ns per call (%d calls, %llu recorded)\n", ns, n,
                (unsigned long long)event_ring_total());
    return 0;
}
