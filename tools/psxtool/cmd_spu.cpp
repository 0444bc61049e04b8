// psxtool spu --digests | --shadow-enabled
//
// --digests prints the snapshot size and the CRC-32 of the register, voice
// and tail parts of a freshly initialised SPU's payload; --shadow-enabled
// prints whether the float shadow mix is on (PSX_AUDIO_SHADOW decides).
#include <cstdio>
#include <cstring>

#include "psxtool.h"
#include "brevian/spu/spu.h"

int cmd_spu(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: psxtool spu --digests | --shadow-enabled\n");
        return 2;
    }
    if (!std::strcmp(argv[0], "--digests")) {
        spu_init();
        SpuSnapPartDigests d;
        spu_snapshot_part_digests(&d);
        std::printf("snapshot_bytes=%u\nregs=0x%08X\nvoices=0x%08X\ntail=0x%08X\n", spu_snapshot_bytes(), d.regs,
                    d.voices, d.tail);
        return 0;
    }
    if (!std::strcmp(argv[0], "--shadow-enabled")) {
        std::printf("%d\n", spu_shadow_enabled() ? 1 : 0);
        return 0;
    }
    std::fprintf(stderr, "usage: psxtool spu --digests | --shadow-enabled\n");
    return 2;
}
