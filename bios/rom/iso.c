/* ISO9660 on the CD-ROM: the primary volume descriptor at LBN 16, the
 * little-endian path table for directories, and the directory records of
 * every sector of a directory's extent for files. Names compare without
 * regard to case, ";1" added to a file name that has no version; '?'
 * matches one character and '*' the rest of a name.
 *
 * Every walk is bounded: a zero record length ends a sector, a record that
 * would cross its sector or whose name is longer than the record stops the
 * walk, and path tables or directories above a fixed size are refused. */
#include "kfs.h"

static uint8_t pt_buf[ISO_PT_MAX] __attribute__((aligned(4)));
static uint32_t pt_size, pt_valid, disc_id;
static uint32_t root_lbn, root_size;
static uint32_t cur_dir = 1; /* path-table index of the current directory */

static uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

static int upper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

int k_name_match(const char* pat, uint32_t plen, const char* name, uint32_t nlen) {
    uint32_t j = 0;
    for (uint32_t i = 0; i < plen; i++) {
        if (pat[i] == '*') return 1;
        if (j >= nlen) return 0;
        if (pat[i] != '?' && upper((uint8_t)pat[i]) != upper((uint8_t)name[j])) return 0;
        j++;
    }
    return j == nlen;
}

void k_iso_forget(void) {
    pt_valid = 0;
    cur_dir = 1;
}

uint32_t k_iso_disc_id(void) { return disc_id; }

/* The volume descriptor and the path table, read once per disc. */
int k_iso_mount(void) {
    if (pt_valid) return 1;
    if (!k_cd_read(16, 1, k_sector_buf)) return -1;
    const uint8_t* p = k_sector_buf;
    if (p[0] != 1 || p[1] != 'C' || p[2] != 'D' || p[3] != '0' || p[4] != '0' || p[5] != '1') return -1;
    const uint32_t size = rd32(p + 0x84), lbn = rd32(p + 0x8C);
    root_lbn = rd32(p + 0x9C + 2);
    root_size = rd32(p + 0x9C + 10);
    if (size < 10 || size > ISO_PT_MAX || root_size > ISO_DIR_MAX_SECTORS * 2048u) return -1;
    if (!k_cd_read(lbn, 1, k_sector_buf)) return -1;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < size; i++) sum += pt_buf[i] = k_sector_buf[i];
    pt_size = size;
    disc_id = sum;
    pt_valid = 1;
    cur_dir = 1;
    return 1;
}

/* Path-table entry idx (1-based): its offset, or -1. */
static int pt_entry(uint32_t idx) {
    uint32_t off = 0;
    for (uint32_t n = 1; off + 8u <= pt_size; n++) {
        const uint32_t len = pt_buf[off];
        if (len == 0 || off + 8u + len > pt_size) return -1;
        if (n == idx) return (int)off;
        off += 8u + len + (len & 1u);
    }
    return -1;
}

/* The child of parent called name[0..len), or 0. */
static uint32_t pt_child(uint32_t parent, const char* name, uint32_t len) {
    uint32_t off = 0;
    for (uint32_t n = 1; off + 8u <= pt_size; n++) {
        const uint32_t l = pt_buf[off];
        if (l == 0 || off + 8u + l > pt_size) return 0;
        const uint32_t par = pt_buf[off + 6] | pt_buf[off + 7] << 8;
        if (n > 1 && par == parent && k_name_match(name, len, (const char*)pt_buf + off + 8, l) && len == l)
            return n;
        off += 8u + l + (l & 1u);
    }
    return 0;
}

/* The extent of directory idx: its first sector from the path table, its
 * size from its "." record. */
static int dir_extent(uint32_t idx, uint32_t* lbn, uint32_t* size) {
    if (idx == 1) {
        *lbn = root_lbn;
        *size = root_size;
        return 1;
    }
    const int off = pt_entry(idx);
    if (off < 0) return -1;
    *lbn = rd32(pt_buf + off + 2);
    if (!k_cd_read(*lbn, 1, k_sector_buf)) return -1;
    if (k_sector_buf[0] < 34) return -1;
    *size = rd32(k_sector_buf + 10);
    if (*size > ISO_DIR_MAX_SECTORS * 2048u) return -1;
    return 1;
}

/* Resolves the directories of path; *rest is the last component. */
static int walk_dirs(const char* path, uint32_t* dir, const char** rest) {
    uint32_t d = cur_dir;
    if (*path == '\\') {
        d = 1;
        while (*path == '\\') path++;
    }
    for (;;) {
        const char* e = path;
        while (*e && *e != '\\') e++;
        if (!*e) break;
        const uint32_t len = (uint32_t)(e - path);
        if (len) {
            d = pt_child(d, path, len);
            if (!d) return 0;
        }
        path = e + 1;
    }
    *dir = d;
    *rest = path;
    return 1;
}

/* The directory search of firstfile/nextfile (and of lookups). */
static struct {
    uint32_t lbn, sectors, sector, off, loaded;
    char pat[36];
    uint32_t plen;
} srch;

static int search_start(uint32_t dir, const char* pat, uint32_t plen, int add_version) {
    uint32_t lbn, size;
    const int r = dir_extent(dir, &lbn, &size);
    if (r <= 0) return r;
    if (plen > 31u) return 0;
    uint32_t n = 0, ver = 0;
    for (; n < plen; n++) {
        srch.pat[n] = (char)upper((uint8_t)pat[n]);
        if (pat[n] == ';' || pat[n] == '*') ver = 1;
    }
    if (add_version && !ver) {
        srch.pat[n++] = ';';
        srch.pat[n++] = '1';
    }
    srch.plen = n;
    srch.lbn = lbn;
    srch.sectors = (size + 2047u) / 2048u;
    srch.sector = 0;
    srch.off = 0;
    srch.loaded = 0xFFFFFFFFu;
    return 1;
}

/* The next record that matches: 1, 0 at the end, -1 on a bad record or a
 * read error. */
static int search_next(IsoFile* out) {
    while (srch.sector < srch.sectors) {
        if (srch.loaded != srch.sector) {
            if (!k_cd_read(srch.lbn + srch.sector, 1, k_sector_buf)) return -1;
            srch.loaded = srch.sector;
        }
        const uint8_t* b = k_sector_buf;
        const uint32_t off = srch.off;
        const uint32_t len = off < 2048u ? b[off] : 0;
        if (len == 0) {
            srch.sector++;
            srch.off = 0;
            continue;
        }
        if (len < 34u || off + len > 2048u || 33u + b[off + 32] > len) {
            srch.sector = srch.sectors;
            return -1;
        }
        srch.off = off + len;
        const uint32_t nlen = b[off + 32];
        const char* name = (const char*)b + off + 33;
        if (nlen == 1 && (name[0] == 0 || name[0] == 1)) continue;
        if (!k_name_match(srch.pat, srch.plen, name, nlen)) continue;
        if (out) {
            out->lbn = rd32(b + off + 2);
            out->size = rd32(b + off + 10);
            out->is_dir = (b[off + 25] & 2u) ? 1u : 0u;
            const uint32_t n = nlen < sizeof out->name ? nlen : sizeof out->name - 1u;
            for (uint32_t i = 0; i < n; i++) out->name[i] = name[i];
            out->name[n] = 0;
        }
        return 1;
    }
    return 0;
}

int k_iso_lookup(const char* path, IsoFile* out) {
    const int m = k_iso_mount();
    if (m <= 0) return m;
    uint32_t dir;
    const char* name;
    if (!walk_dirs(path, &dir, &name)) return 0;
    uint32_t len = 0;
    while (name[len]) len++;
    if (!len) return 0;
    const int r = search_start(dir, name, len, 1);
    if (r <= 0) return r;
    return search_next(out);
}

/* B(40h) for the CD: the current directory, when it exists. */
int k_iso_chdir(const char* path) {
    k_iso_forget(); /* the path table is read again */
    if (k_iso_mount() <= 0) return 0;
    uint32_t dir;
    const char* last;
    if (!walk_dirs(path, &dir, &last)) return 0;
    uint32_t len = 0;
    while (last[len]) len++;
    if (len) {
        dir = pt_child(dir, last, len);
        if (!dir) return 0;
    }
    cur_dir = dir;
    return 1;
}

int k_iso_first(const char* pattern, IsoFile* out) {
    const int m = k_iso_mount();
    if (m <= 0) return m;
    uint32_t dir;
    const char* name;
    if (!walk_dirs(pattern, &dir, &name)) return 0;
    uint32_t len = 0;
    while (name[len]) len++;
    const int r = search_start(dir, len ? name : "*", len ? len : 1, 1);
    if (r <= 0) return r;
    return search_next(out);
}

int k_iso_next(IsoFile* out) { return search_next(out); }
