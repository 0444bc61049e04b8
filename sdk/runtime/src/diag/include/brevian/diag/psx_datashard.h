/* Data shards: memoised calls of pure guest functions. A shard records the
 * bytes a call read (as they were before it), the bytes it wrote (as they
 * were at its return), the caller-visible registers and the cycles it took;
 * a later call with the same key, arguments and input bytes is replayed from
 * it. Shards are kept in memory and in "PDS1" files, one per shard. */
#ifndef PSX_DATASHARD_H
#define PSX_DATASHARD_H

#include <stddef.h>
#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The unified byte space of recorded accesses: RAM offsets, then the
 * scratchpad (guest physical address minus 0x1F600000). */
#define PSX_DS_SPACE 0x200400u
#define PSX_DS_HEADER_BYTES 124u
#define PSX_DS_MAGIC 0x31534450u /* "PDS1" */

typedef struct DsRange {
    uint32_t idx;
    uint32_t len;
} DsRange;

/* g_ds_recording (psx_diag_hooks.h) is 1 while a call is recorded. */

/* Shard folder "<cache_dir>/<game id>/datashards" (created when missing);
 * nothing when either is null. */
void ds_init(const char* cache_dir, const char* game_id);
void ds_set_enabled(int on);

/* Generated code calls these at the entry and the return of a memoised
 * function. enter returns 1 when the call was replayed (continue at
 * cpu->pc, the return address), 0 to run the function. */
int psx_datashard_enter(CPUState* cpu, uint32_t key);
void psx_datashard_ret(CPUState* cpu);

/* Bus reports while recording (guest addresses). */
void ds_note_read(uint32_t addr, int size);
void ds_note_write(uint32_t addr, int size);
void ds_note_mmio(uint32_t addr, int is_read);
void ds_note_dma_write(uint32_t addr, int size);
void ds_note_thread_switch(void);

/* Statistics as JSON members (no braces). */
void ds_stats_json(char* buf, int cap);
/* The folder shards are written to ("" when none). */
const char* ds_cache_dir(void);

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace psx {

// A shard as stored in a file.
struct DsShardFile {
    uint32_t key = 0;
    uint64_t cyc_cost = 0;
    uint32_t args[4] = {};
    uint32_t regs[19] = {};
    std::vector<DsRange> rd, wr;
    std::vector<uint8_t> rd_bytes, wr_bytes;
    uint32_t rd_crc = 0;
};

// Checks and decodes a shard file's bytes. name is the file's base name
// ("KEY_CRC.dss"): its key and CRC must match the contents. False with why
// set (without the path) when the file is refused.
bool ds_parse_shard(const uint8_t* data, size_t len, const std::string& name, DsShardFile& out, std::string& why);
// The file's bytes.
std::vector<uint8_t> ds_encode_shard(const DsShardFile& s);
// Reads, checks and decodes a shard file; error names the path and the
// reason.
bool ds_read_shard_file(const std::string& path, DsShardFile& out, std::string& error);
// The folder name a game id becomes: only [A-Za-z0-9._-] kept (others
// become '_'); "", "." and ".." become "_".
std::string ds_safe_game_id(const char* game_id);

struct DsStats {
    uint64_t enters, replays, captures_armed, captures_ok, captures_poisoned, verify_fail, bytes_replayed,
        cyc_credited;
    uint32_t last_key, last_poison_key, shards, poison_mmio, poison_dma, poison_thread, poison_budget,
        poison_stale;
};
DsStats ds_stats();

// Forgets every shard, statistic and setting (tests only).
void ds_reset_for_tests();

}  // namespace psx
#endif

#endif
