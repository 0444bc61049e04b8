// psxtool shard FILE: the header of a data-shard file, or why it is refused.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "brevian/diag/psx_datashard.h"
#include "psxtool.h"

int cmd_shard(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: psxtool shard FILE\n");
        return 2;
    }
    psx::DsShardFile f;
    std::string error;
    if (!psx::ds_read_shard_file(argv[0], f, error)) {
        std::fprintf(stderr, "psxtool: %s\n", error.c_str());
        return 1;
    }
    std::printf("key=0x%08X rd_crc=0x%08X nrd=%zu rd_total=%zu nwr=%zu wr_total=%zu cyc_cost=%" PRIu64 "\n", f.key,
                f.rd_crc, f.rd.size(), f.rd_bytes.size(), f.wr.size(), f.wr_bytes.size(), f.cyc_cost);
    return 0;
}
