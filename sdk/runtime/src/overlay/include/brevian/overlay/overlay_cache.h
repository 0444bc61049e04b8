/* The on-disk side of the native overlay library cache: library file names,
 * the ".ranges" manifest grammar, tiers, the compiler back end, canonical
 * paths and the root test, the trust check every library passes before it
 * is mapped, and the walk of a library's exported names. Everything here is
 * free of loader state and may run on any thread. */
#ifndef BREVIAN_OVERLAY_CACHE_H
#define BREVIAN_OVERLAY_CACHE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

/* Tiers of a library; the higher wins wherever two compete. */
enum { CACHE_TIER_UNKNOWN = 0, CACHE_TIER_TCC = 1, CACHE_TIER_GCC = 2 };

/* Manifest provenance. */
enum {
    MANIFEST_PROVENANCE_AMBIGUOUS = -1,
    MANIFEST_PROVENANCE_AUTHORITY = 0,
    MANIFEST_PROVENANCE_HOSTED = 1,
    MANIFEST_PROVENANCE_ORPHAN = 2,
};

/* Compiler back ends (there is no value 2). */
typedef enum OverlayBackend {
    OVERLAY_BACKEND_AUTO = 0,
    OVERLAY_BACKEND_GCC = 1,
    OVERLAY_BACKEND_TCC = 3,
    OVERLAY_BACKEND_AUTO_NO_GCC = 4,
} OverlayBackend;

/* One manifest function: entry in KSEG0 form, the CRC-32 of its ranges'
 * bytes in range order, the ranges as written. */
typedef struct ManFn {
    uint32_t entry;
    uint32_t crc;
    int32_t has_crc;
    uint32_t lo[16];
    uint32_t len[16];
    int32_t n;
} ManFn;

/* A parsed manifest. fns is malloc'ed and owned by the record (see
 * overlay_manifest_free). */
typedef struct OverlayManifest {
    ManFn* fns;
    int n;
    uint64_t pair_id;
    int has_pair_id;
    int provenance;
    /* The "# brevian overlay digest" line, when the manifest has exactly one. */
    int has_digest;
    uint8_t digest[32];
} OverlayManifest;

/* Largest manifest read; a larger file is refused unread. */
#define OVERLAY_MANIFEST_MAX_BYTES (4u << 20)
/* Longest path kept for a cache file. */
#define OVERLAY_PATH_CAP 768

/* 1 when name is "%08x_%08x.so" or "%08x_%08x_%08x.so" (hex of either case,
 * the suffix exact); then the region start and content CRC are written (both
 * pointers may be null). */
int psx_overlay_cache_name_parse(const char* name, uint32_t* region_start, uint32_t* content_crc);
/* The library file name of a region: "%08x_%08x.so" (physical region start,
 * CRC-32 of the region's bytes). */
std::string overlay_cache_library_name(uint32_t region_start, uint32_t content_crc);
/* The tag folder of a tier ("gcc" or "tcc") below a cache root:
 * ROOT/GAME_ID/TIER/ARCH/cgV_HASH_gcCONFIG_f0. */
std::string overlay_cache_tag_dir(const char* root, const char* game_id, const char* tier, uint32_t config_hash);
/* The text of a ".resident" marker (libraries of regions below 0x10000). */
extern const char OVERLAY_RESIDENT_TEXT[];
/* Exactly 8 hex digits of either case at text. */
int parse_hex8(const char* text, uint32_t* value);

/* Parses manifest text; 1 with *out filled, 0 when the manifest is rejected
 * (out is then empty). A function array that cannot grow rejects it. */
int overlay_manifest_parse_text(const char* text, size_t len, OverlayManifest* out);
/* The same, with the first reason for a refusal in *why (the line and what
 * is wrong with it); why may be null. */
int overlay_manifest_parse_text_why(const char* text, size_t len, OverlayManifest* out, std::string* why);
/* Reads and parses the manifest at path (regular file, at most
 * OVERLAY_MANIFEST_MAX_BYTES). */
int overlay_manifest_parse_file(const char* path, OverlayManifest* out);
/* The same, with the reason for a refusal (the file's, or a line's). */
int overlay_manifest_parse_file_why(const char* path, OverlayManifest* out, std::string* why);
void overlay_manifest_free(OverlayManifest* m);
/* The manifest path of a library path (final suffix replaced by ".ranges"),
 * or empty when the path has no library suffix. */
std::string overlay_manifest_path(const char* lib_path);
/* The rules a function must meet before it is registered or matched. */
int man_structurally_valid(const ManFn* m);

/* GCC when some path component is "gcc" ignoring case, else TCC for "tcc",
 * else UNKNOWN. */
int cache_tier_from_path(const char* path);
/* 1 when path lies strictly below root (trailing separators of root do not
 * matter; byte-exact, "/" the only separator). */
int cache_path_has_root(const char* path, const char* root);
/* 1 when the library's ".resident" marker holds the resident text. */
int cache_path_is_bios_resident(const char* lib_path);

/* Canonical path of an existing file or folder (links resolved); 1 when it
 * fits out. The _fd form works on a descriptor the caller keeps open. */
int overlay_path_canonicalize(const char* path, char* out, int cap);
int overlay_path_canonicalize_fd(int fd, char* out, int cap);

/* Chooses and stores the back end from the configured name ("gcc", "tcc",
 * "auto", null) and whether the compiler toolchain is there; returns it. */
int overlay_backend_resolve(const char* configured, int gcc_available);
/* The back end stored by overlay_backend_resolve, OVERLAY_BACKEND_AUTO
 * before the first resolution. */
OverlayBackend overlay_backend_active(void);
/* "gcc", "tcc", "auto-no-gcc", else "auto". */
const char* overlay_backend_name(int backend);

/* The 32 bytes identifying this build folder; a library counts as built by
 * this product when its manifest's digest line equals SHA-256 of these bytes
 * followed by the library's bytes. */
const uint8_t* overlay_build_identity(void);
/* SHA-256 of the build identity followed by the bytes read from fd (from its
 * start); 0 when the file cannot be read. */
int overlay_library_digest_fd(int fd, uint8_t out[32]);

/* Opens a library for mapping once it proves trustworthy: opened without
 * following a final link, a regular file owned by the effective user and
 * not writable by group or others, every folder from root down to it
 * passing the same test, and the manifest's digest matching the file.
 * Returns the descriptor (close-on-exec), or -1 with the reason in why. */
int overlay_trust_open(const char* lib_path, const char* root, const OverlayManifest* manifest, std::string* why);

/* The names of the functions a library exports (its ELF dynamic symbol
 * table, read through fd): 1 with names filled, 0 when the file is not an
 * ELF of this machine or a table lies outside the file. */
int overlay_elf_export_names(int fd, std::vector<std::string>* names);
// 1 when fd holds a shared library of this machine whose loaded segments lie
// inside the file (a truncated one would fault when first touched instead of
// failing to load); 0 with the reason in *why.
int overlay_elf_segments_fit(int fd, std::string* why);

#endif
