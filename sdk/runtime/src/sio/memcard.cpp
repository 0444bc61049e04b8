// Memory-card image files: two 131,072-byte images bound to .mcd files.
//
// The images are the user's saves. A file is only ever replaced whole
// through the atomic writer (temporary file, then rename), so a failed or
// interrupted save leaves the previous file; a failed write keeps the image
// dirty and is retried at the next flush. Only a file of exactly 131,072
// bytes is a card; only a missing file is created (formatted). Anything else
// leaves the slot empty and the file untouched, with a warning.
#include "brevian/sio/memcard.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "brevian/common/psx_common.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/platform/psx_platform.h"

namespace {

// Both card images live in memory and move to and from their bound files. Bring-up and reload go
// through load_image, whose result decides whether a slot is present. Sector writes change only
// the image and mark it dirty; a flush hands it to write_card, and dirty is cleared only on
// success. Binding is separate from content, so a slot can have a path and no card. The functions
// share the cards array without a lock, and bring-up, reload and unbinding drop unsaved changes,
// so flush before them.
struct MemCard {
    uint8_t data[MEMCARD_SIZE];
    // Empty means unbound: flushes skip the slot and imports are refused. The path stays set when
    // loading or creating the file failed.
    char filepath[MEMCARD_PATH_MAX];
    // Sector access, export and the debug buffer read depend on this, not on the bytes in data,
    // which may be left over from an earlier card.
    int present;
    // The image differs from its file or a write of it failed; it stays set until a write succeeds
    // or the slot is reset.
    int dirty;
    int warned;  // a failing stretch of writes has been reported
};

MemCard cards[2];

int default_mkdir(const char* path) { return mkdir(path, 0777); }
int (*s_make_dir)(const char*) = default_mkdir;

// The cast turns a negative number into a huge one, so one comparison rejects -1 as well as 2.
inline bool card_ok(int card) { return (unsigned)card < 2u; }

void warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void warn(const char* fmt, ...) {
    char text[1400];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    psx_user_warning("Memory card", text);
}

// The one place card files are read: a regular file of at most max_bytes,
// read whole through the shared reader. The error is given without the
// reader's leading path (the callers name the file themselves).
bool card_file_read(const char* path, size_t max_bytes, std::vector<uint8_t>& out, std::string& err) {
    if (psx::read_regular_file(path, max_bytes, out, err)) return true;
    const std::string prefix = std::string(path) + ": ";
    if (err.rfind(prefix, 0) == 0) err = err.substr(prefix.size());
    return false;
}

enum class Load { Ok, Missing, Refused };

// Loads an image of exactly MEMCARD_SIZE bytes into dst. On refusal `why`
// names the problem and `size` the file's size (-1 when unknown).
Load load_image(const char* path, uint8_t* dst, std::string& why, long long& size) {
    size = -1;
    struct stat st;
    if (stat(path, &st) != 0) {
        // Only ENOENT may lead to a new card. Other errors, such as denied access, can hide an
        // existing save, so they refuse the slot.
        if (errno == ENOENT) return Load::Missing;
        why = std::string("cannot read: ") + strerror(errno);
        return Load::Refused;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return Load::Refused;
    }
    size = (long long)st.st_size;
    if (st.st_size != (off_t)MEMCARD_SIZE) {
        why = "wrong size";
        return Load::Refused;
    }
    std::vector<uint8_t> buf;
    std::string err;
    if (!card_file_read(path, MEMCARD_SIZE, buf, err)) {
        why = "cannot read: " + err;
        return Load::Refused;
    }
    // The file may have changed length between stat and the read, so the bytes actually read are
    // checked again.
    if (buf.size() != MEMCARD_SIZE) {
        size = (long long)buf.size();
        why = "wrong size";
        return Load::Refused;
    }
    // dst is touched only here, after every check, so a failed load leaves the old bytes in place.
    memcpy(dst, buf.data(), MEMCARD_SIZE);
    return Load::Ok;
}

// "saves/card1.mcd" gives "saves", "card1.mcd" gives "." and "/card1.mcd" gives "/".
std::string parent_of(const char* path) {
    const std::string p = path;
    const size_t cut = p.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : cut == 0 ? std::string("/") : p.substr(0, cut);
}

// New cards whose files could not be written. Both slots failing in one
// folder for one reason (a read-only or missing folder) is one message.
void warn_not_created(const int err[2], const std::string dir[2]) {
    static const char kHint[] = "pick a card file in a folder you can write to with Browse or New on the launcher's saves panel";
    if (err[0] && err[1] && err[0] == err[1] && dir[0] == dir[1]) {
        warn("memory cards cannot be created in %s: %s. Slots 1 and 2 are left empty; %s.", dir[0].c_str(),
             strerror(err[0]), kHint);
        return;
    }
    for (int n = 0; n < 2; n++)
        if (err[n])
            warn("memory card slot %d: cannot create %s: %s. The slot is left empty; %s.", n + 1,
                 cards[n].filepath, strerror(err[n]), kHint);
}

void warn_refused(int n, const char* path, const std::string& why, long long size) {
    if (size >= 0)
        warn("memory card slot %d: %s: %s (%lld bytes, expected %u bytes); the slot is left empty and the file "
             "untouched",
             n + 1, path, why.c_str(), size, MEMCARD_SIZE);
    else
        warn("memory card slot %d: %s: %s (expected %u bytes); the slot is left empty and the file untouched", n + 1,
             path, why.c_str(), MEMCARD_SIZE);
}

// Writes the slot's image to its file; reports the first failure of a
// failing stretch.
bool write_card(int n) {
    MemCard& c = cards[n];
    if (psx_atomic_write_file(c.filepath, c.data, MEMCARD_SIZE)) {
        c.warned = 0;
        return true;
    }
    // errno is saved before the warning is issued, since the calls involved may change it.
    const int e = errno;
    if (!c.warned) {
        warn("memory card slot %d: cannot save %s: %s; the card stays in memory and saving is retried", n + 1,
             c.filepath, strerror(e));
        c.warned = 1;
    }
    return false;
}

// Paths longer than the bound are refused, never cut.
bool bind_path(int n, const char* path) {
    // The bound includes the terminator, so a path of exactly MEMCARD_PATH_MAX characters is
    // already too long. On refusal the old binding stays.
    if (strlen(path) >= MEMCARD_PATH_MAX) {
        warn("memory card slot %d: path longer than %u characters refused: %.80s...", n + 1, MEMCARD_PATH_MAX - 1,
             path);
        return false;
    }
    snprintf(cards[n].filepath, MEMCARD_PATH_MAX, "%s", path);
    return true;
}

bool default_path(const char* dir, int n, std::string& out) {
    // The buffer is larger than a slot's path, so success here does not mean that the path can be
    // bound; callers check that separately.
    char buf[MEMCARD_PATH_MAX + 32];
    const int len = snprintf(buf, sizeof buf, "%s/card%d.mcd", dir, n + 1);
    out = buf;
    return len > 0 && (size_t)len < sizeof buf;
}

// Byte 127 holds the XOR of the 127 bytes before it. For the header frame, 'M' (0x4D) and 'C'
// (0x43) give 0x0E.
void set_frame(uint8_t* img, int f, const uint8_t* bytes127) {
    uint8_t* fr = img + (size_t)f * MEMCARD_FRAME_SIZE;
    memcpy(fr, bytes127, 127);
    uint8_t c = 0;
    for (int i = 0; i < 127; i++) c ^= fr[i];
    fr[127] = c;
}

}  // namespace

extern "C" void memcard_format_image(uint8_t* img) {
    // Frames 36 to 62 keep these zeros, and their last byte is already the right XOR of an
    // all-zero frame.
    memset(img, 0, MEMCARD_SIZE);
    uint8_t f[127];
    memset(f, 0, sizeof f);
    f[0] = 'M';
    f[1] = 'C';
    set_frame(img, 0, f);
    memset(f, 0, sizeof f);
    // memcard_summary_path looks at the high nibble of this byte in frames 1 to 15: 0xA0 is not
    // 0x50, so a new card shows no used blocks.
    f[0] = 0xA0;
    f[8] = f[9] = 0xFF;
    for (int i = 1; i <= 15; i++) set_frame(img, i, f);
    memset(f, 0, sizeof f);
    f[0] = f[1] = f[2] = f[3] = 0xFF;
    f[8] = f[9] = 0xFF;
    for (int i = 16; i <= 35; i++) set_frame(img, i, f);
    // Frame 63 is a copy of frame 0 including its check byte, so frame 0 must be finished first.
    memcpy(img + 63 * MEMCARD_FRAME_SIZE, img, MEMCARD_FRAME_SIZE);
    memset(img + 64 * MEMCARD_FRAME_SIZE, 0xFF, MEMCARD_SIZE - 64 * MEMCARD_FRAME_SIZE);
}

extern "C" void memcard_set_mkdir_for_tests(int (*make_dir)(const char* path)) {
    s_make_dir = make_dir ? make_dir : default_mkdir;
}

extern "C" void memcard_ensure_dir(const char* dir) {
    if (!dir || !*dir) return;
    if (strlen(dir) >= MEMCARD_PATH_MAX) {
        warn("memory card folder longer than %u characters refused: %.80s...", MEMCARD_PATH_MAX - 1, dir);
        return;
    }
    std::string p = dir;
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    // Creates each level in turn: "a/b/c" makes "a" and "a/b" here and the full path after the
    // loop. Starting at 1 skips a leading slash.
    for (size_t i = 1; i < p.size(); i++) {
        if (p[i] != '/' && p[i] != '\\') continue;
        if (i == 2 && p[1] == ':') continue;  // a drive root
        const std::string head = p.substr(0, i);
        // The result is ignored because an existing folder also fails; a folder that is really
        // unusable shows up when a card file is written.
        s_make_dir(head.c_str());
        // Later prefixes include this separator, so a backslash is turned into a slash before the
        // next level is made.
        p[i] = '/';
    }
    s_make_dir(p.c_str());
}

extern "C" void memcard_init_slots(const char* dir, const MemcardSlotConfig* slots) {
    // Wipes both images, bindings and dirty flags, so unsaved changes must be flushed before a
    // second bring-up.
    memset(cards, 0, sizeof cards);
    memcard_ensure_dir(dir);
    int create_errno[2] = {0, 0};  // a new card's file could not be written
    std::string create_dir[2];
    for (int n = 0; n < 2; n++) {
        MemCard& c = cards[n];
        c.present = 0;
        c.dirty = 0;
        if (slots && !slots[n].enabled) continue;
        std::string path;
        // A slot's own path wins over the default name in dir. With neither, the path stays empty
        // and so does the slot. Only dir is created above, not the folder of a slot's own path.
        if (slots && slots[n].path && slots[n].path[0]) path = slots[n].path;
        else if (dir && !default_path(dir, n, path)) {
            warn("memory card slot %d: path in %.80s... is too long; the slot is left empty", n + 1, dir);
            continue;
        }
        if (path.empty() || !bind_path(n, path.c_str())) continue;
        std::string why;
        long long size;
        switch (load_image(c.filepath, c.data, why, size)) {
        case Load::Ok:
            c.present = 1;
            break;
        case Load::Missing:
            memcard_format_image(c.data);
            if (psx_atomic_write_file(c.filepath, c.data, MEMCARD_SIZE)) {
                c.present = 1;
            } else {
                // Zero means "no failure" to warn_not_created, so a failed write that left errno
                // at zero is recorded as EIO.
                create_errno[n] = errno ? errno : EIO;
                create_dir[n] = parent_of(c.filepath);
            }
            break;
        case Load::Refused:
            memset(c.data, 0, MEMCARD_SIZE);
            warn_refused(n, c.filepath, why, size);
            break;
        }
    }
    // Reported after the loop so that two failures with the same cause can be merged into one
    // message.
    warn_not_created(create_errno, create_dir);
}

extern "C" void memcard_init(const char* dir) { memcard_init_slots(dir, nullptr); }

extern "C" int memcard_format_file(const char* path) {
    if (!path || !*path) return -1;
    std::vector<uint8_t> img(MEMCARD_SIZE);
    memcard_format_image(img.data());
    return psx_atomic_write_file(path, img.data(), img.size()) ? 0 : -1;
}

// Returns -1 only for a null out. A missing, unreadable or unsuitable file still returns 0, and
// the caller reads exists and valid to tell them apart.
extern "C" int memcard_summary_path(const char* path, MemcardSummary* out) {
    if (!out) return -1;
    memset(out, 0, sizeof *out);
    out->total_blocks = 15;
    if (!path || !*path) return 0;
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    out->exists = 1;
    out->mtime = (long long)st.st_mtime;
    if (!S_ISREG(st.st_mode)) return 0;
    // Larger files are reported as exactly one card's size, so the size alone does not show that a
    // file is usable; valid does.
    out->size_bytes = st.st_size < (off_t)MEMCARD_SIZE ? (long long)st.st_size : (long long)MEMCARD_SIZE;
    if (st.st_size != (off_t)MEMCARD_SIZE) return 0;
    std::vector<uint8_t> buf;
    std::string err;
    if (!card_file_read(path, MEMCARD_SIZE, buf, err) || buf.size() != MEMCARD_SIZE) return 0;
    if (buf[0] != 'M' || buf[1] != 'C') return 0;
    out->valid = 1;
    for (int b = 1; b <= 15; b++) {
        // Only the high nibble counts: 0x51 and 0x52 are used, 0xA0 is free. Block b is described
        // by frame b and stored at index b - 1.
        const int used = (buf[(size_t)b * MEMCARD_FRAME_SIZE] & 0xF0) == 0x50;
        out->block_used[b - 1] = (uint8_t)used;
        out->used_blocks += used;
    }
    return 0;
}

extern "C" int memcard_read_sector(int card, int frame, uint8_t* buf) {
    if (!card_ok(card) || frame < 0 || frame >= (int)MEMCARD_FRAMES || !buf || !cards[card].present) return -1;
    memcpy(buf, cards[card].data + (size_t)frame * MEMCARD_FRAME_SIZE, MEMCARD_FRAME_SIZE);
    return 0;
}

extern "C" int memcard_write_sector(int card, int frame, const uint8_t* buf) {
    if (!card_ok(card) || frame < 0 || frame >= (int)MEMCARD_FRAMES || !buf || !cards[card].present) return -1;
    memcpy(cards[card].data + (size_t)frame * MEMCARD_FRAME_SIZE, buf, MEMCARD_FRAME_SIZE);
    // Nothing reaches the disk here; the change is saved by a later flush.
    cards[card].dirty = 1;
    return 0;
}

extern "C" void memcard_flush(int card) {
    if (!card_ok(card)) return;
    MemCard& c = cards[card];
    if (!c.dirty || !c.filepath[0]) return;
    // After a failure dirty stays set, which is what makes the next flush try again.
    if (write_card(card)) c.dirty = 0;
}

extern "C" void memcard_flush_all(void) {
    memcard_flush(0);
    memcard_flush(1);
}

extern "C" int memcard_is_present(int card) { return card_ok(card) ? cards[card].present : 0; }
extern "C" int memcard_is_dirty(int card) { return card_ok(card) ? cards[card].dirty : 0; }

extern "C" int memcard_debug_info(int card, const char** path, uint8_t* magic, int* present, int* dirty) {
    if (!card_ok(card)) return -1;
    const MemCard& c = cards[card];
    // This points into the live slot, so the text changes when the slot is bound again; the caller
    // must not free it.
    if (path) *path = c.filepath;
    if (magic) {
        magic[0] = c.data[0];
        magic[1] = c.data[1];
    }
    if (present) *present = c.present;
    if (dirty) *dirty = c.dirty;
    return 0;
}

extern "C" int memcard_debug_read_buffer(int card, uint32_t offset, uint32_t len, uint8_t* dst) {
    if (!card_ok(card) || !cards[card].present || offset > MEMCARD_SIZE - 1 || !len || !dst) return 0;
    // The offset check above keeps this subtraction from wrapping. Offset 131,070 with length 16
    // returns the last 2 bytes.
    const uint32_t n = len < MEMCARD_SIZE - offset ? len : MEMCARD_SIZE - offset;
    memcpy(dst, cards[card].data + offset, n);
    return (int)n;
}

extern "C" int memcard_export_raw(int card, uint8_t* dst) {
    if (!card_ok(card) || !dst || !cards[card].present) return -1;
    memcpy(dst, cards[card].data, MEMCARD_SIZE);
    return 0;
}

// Needs a bound path but not a present card, so it can fill an empty slot. It returns 0 even if
// the immediate write fails; the image then stays dirty for a later flush.
extern "C" int memcard_import_raw(int card, const uint8_t* src) {
    if (!card_ok(card) || !src || !cards[card].filepath[0]) return -1;
    MemCard& c = cards[card];
    memcpy(c.data, src, MEMCARD_SIZE);
    c.present = 1;
    c.dirty = 1;
    if (write_card(card)) c.dirty = 0;
    return 0;
}

// Moves the cards into another folder. A file already there is never
// overwritten: that slot keeps its old binding and the call returns -1.
extern "C" int memcard_rebind_dir(const char* dir) {
    if (!dir || !*dir) return -1;
    memcard_ensure_dir(dir);
    int rc = 0;
    for (int n = 0; n < 2; n++) {
        MemCard& c = cards[n];
        if (!c.present && !c.filepath[0]) continue;
        std::string path;
        if (!default_path(dir, n, path) || path.size() >= MEMCARD_PATH_MAX) {
            warn("memory card slot %d: path in %.80s... is too long; the card stays where it is", n + 1, dir);
            rc = -1;
            continue;
        }
        struct stat st;
        // lstat also finds a dangling symbolic link, and any error but ENOENT counts as occupied,
        // so an uncertain target is left alone.
        if (lstat(path.c_str(), &st) == 0 || errno != ENOENT) {
            warn("memory card slot %d: %s already exists and is not overwritten; the card stays at %s", n + 1,
                 path.c_str(), c.filepath);
            rc = -1;
            continue;
        }
        // The new path must be bound before write_card, which writes to whatever path the slot
        // holds. If that write fails, the slot keeps the new path and stays dirty. The length was
        // checked above, so the binding is accepted.
        bind_path(n, path.c_str());
        // An empty slot has nothing to write: its file is created formatted
        // at the next bring-up.
        if (!c.present) continue;
        c.dirty = 1;
        if (write_card(n)) c.dirty = 0;
    }
    // -1 means at least one slot stayed behind; the other may still have moved.
    return rc;
}

// A null or empty path leaves that slot's binding alone, whereas memcard_rebind_path empties the
// slot. Images and flags are not touched.
extern "C" int memcard_rebind_paths(const char* path0, const char* path1) {
    if (path0 && *path0) bind_path(0, path0);
    if (path1 && *path1) bind_path(1, path1);
    return 0;
}

extern "C" int memcard_rebind_path(int card, const char* path) {
    if (!card_ok(card)) return -1;
    MemCard& c = cards[card];
    if (!path || !*path) {
        // Unbinding discards the card in memory, including changes not yet flushed.
        c.filepath[0] = 0;
        c.present = 0;
        c.dirty = 0;
        return 0;
    }
    // Only the path changes here. The image in memory is still the old one until
    // memcard_reload_bound reads the new file, and a dirty image would be flushed to the new path.
    if (!bind_path(card, path)) return -1;
    const std::string p = path;
    const size_t sep = p.find_last_of("/\\");
    // A file directly under the root has its separator at 0 and needs no folder made.
    if (sep != std::string::npos && sep > 0) memcard_ensure_dir(p.substr(0, sep).c_str());
    return 0;
}

extern "C" int memcard_reload_bound(void) {
    for (int n = 0; n < 2; n++) {
        MemCard& c = cards[n];
        // Cleared before loading, so a failed load cannot leave the old image readable as a
        // present card.
        c.present = 0;
        c.dirty = 0;
        if (!c.filepath[0]) continue;
        std::string why;
        long long size;
        const Load r = load_image(c.filepath, c.data, why, size);
        // Unlike bring-up, a missing file is not created: the slot stays empty but bound, without
        // a warning.
        if (r == Load::Ok) c.present = 1;
        else if (r == Load::Refused) warn_refused(n, c.filepath, why, size);
    }
    return 0;
}
