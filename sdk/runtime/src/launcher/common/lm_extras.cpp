// The console family's extras: the PlayStation's two memory cards and the
// multitap; the other families' virtual stylus, transfer paks, battery
// saves, MSU-1 copy, solar sensor, texture packs, the password record in a
// save file, light-gun options and ROM patches. Every file written here goes
// through a temporary file and a rename.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/launcher/launcher_binds.h"
#include "brevian/launcher/launcher_hash.h"
#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_model_ops.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/platform/psx_platform.h"
#include "lm_text.h"

// Changes the launcher model's settings and does the file work behind them. Setters drop calls
// with a null model or a bad slot and store into m->s; a new memory card or transfer pak path is
// then inspected through the host's callback, and the result is cached in the model for the
// queries. File contents pass through the local read_file and write_file, so a failed read stops
// an operation before its target is touched. Changing the ROM patch drops the prepared copy, and
// launcher_model_prepare_rom_patch has to run again to make a new one.
const char kLmQvrPassMagic[8] = {'Q', 'V', 'R', 'P', 'A', 'S', 'S', '\0'};

namespace {

// Saves, patches and cartridges the extras read whole.
constexpr uint64_t kExtraFileLimit = 512ull * 1024 * 1024;

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Does not test m itself, so callers check it first.
bool psx_profile(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }
bool card_slot(int slot) { return slot == 0 || slot == 1; }
// Both the model's count and the fixed limit of 4 apply: with tpak_slots at 6, slot 4 is still
// refused.
bool tpak_slot(const LauncherModel* m, int slot) { return m && slot >= 0 && slot < m->tpak_slots && slot < 4; }

bool file_exists(const char* path) {
    std::string err;
    return path && path[0] && psx::stat_regular_file(path, nullptr, err);
}

bool read_file(const char* path, std::vector<uint8_t>& out) {
    std::string err;
    // A file under the limit can still be too large for the free memory; the exception becomes an
    // ordinary failed read for the callers.
    try {
        return path && path[0] && psx::read_regular_file(path, kExtraFileLimit, out, err);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool write_file(const char* path, const void* data, size_t len) {
    return psx_atomic_write_file(path, data, len) != 0;
}

void sha1_hex_of(const uint8_t* data, size_t len, char (&out)[41]) {
    uint8_t d[20];
    kilnworth_sha1_compute(data, len, d);
    kilnworth_sha1_hex(d, out);
}

void inspect_tpak(LauncherModel* m, int slot) {
    // Reset before the early return, so a missing callback, an empty path or a refusal leaves no
    // details of the previous cartridge.
    m->tpak_info[slot] = RecompLauncherCTpak{};
    m->tpak_inspected[slot] = false;
    if (!m->tpak_inspect_cb || !m->s.tpak_rom_path[slot][0]) return;
    RecompLauncherCTpak out{};
    // An unset save is passed to the callback as null, not as an empty string.
    const char* save = m->s.tpak_save_path[slot][0] ? m->s.tpak_save_path[slot] : nullptr;
    if (m->tpak_inspect_cb(m->s.tpak_rom_path[slot], save, &out)) {
        m->tpak_info[slot] = out;
        m->tpak_inspected[slot] = true;
    }
}

// Keeps a copy of the battery save as "SAVE.bak"; false (status set) when
// the copy could not be made, and then the save must not be touched.
bool backup_save(LauncherModel* m) {
    // Without a save there is nothing to lose, so an import into a new path may go ahead.
    if (!file_exists(m->sram_path)) return true;
    // There is one backup per save: the next import or clear overwrites it.
    const std::string bak = std::string(m->sram_path) + ".bak";
    // The copy can fail without setting errno, for example on an empty path; clearing it first
    // makes the message fall back to EIO instead of an older, unrelated error.
    errno = 0;
    if (lm_copy_file(m->sram_path, bak.c_str())) return true;
    std::snprintf(m->setup_error, sizeof m->setup_error, "Could not back up %s to %s: %s", m->sram_path, bak.c_str(),
                  std::strerror(errno ? errno : EIO));
    return false;
}

// Drops blanks and tabs at both ends, then cuts to cap - 1 bytes: "  ABCD " with a cap of 4
// becomes "ABC". The cap must be at least 1, and in must not overlap out.
void trim_into(char* out, size_t cap, const char* in) {
    if (!in) in = "";
    while (*in == ' ' || *in == '\t') in++;
    size_t n = std::strlen(in);
    while (n > 0 && (in[n - 1] == ' ' || in[n - 1] == '\t')) n--;
    if (n > cap - 1) n = cap - 1;
    std::memcpy(out, in, n);
    out[n] = '\0';
}

// The path and the digest describe one prepared file, so they are emptied together.
void forget_patch(LauncherModel* m) { m->rom_patch_prepared_path[0] = m->rom_patch_prepared_sha1[0] = '\0'; }

// Returns false so that a failing step can report and leave in one statement.
bool patch_fail(LauncherModel* m, const char* text) {
    lm_copy(m->rom_patch_status, text);
    return false;
}

}  // namespace

// Takes digit values, not characters. Each step multiplies by 33, XORs the next digit and keeps
// the low byte: digits 1, 1 give 0x9B, then 155 * 33 = 5115 (0x13FB), XOR 1 = 0x13FA, kept as
// 0xFA. The commit stores this sum and the reload compares it, so a change here makes existing
// records unreadable.
uint8_t lm_qvr_checksum(const uint8_t digits[12]) {
    unsigned h = (digits[0] ^ 0x9Au) & 0xFFu;
    for (int i = 1; i < 12; i++) h = ((h * 33u) ^ digits[i]) & 0xFFu;
    return (uint8_t)h;
}

// On success the caller owns the buffer and releases it with free; on failure neither output is
// changed.
bool lm_read_whole_file(const char* path, uint8_t** out_data, size_t* out_len) {
    if (!out_data || !out_len) return false;
    std::vector<uint8_t> data;
    if (!read_file(path, data)) return false;
    // malloc(0) may return null, which would make an empty file look like a failed allocation, so
    // one byte is asked for.
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(data.empty() ? 1 : data.size()));
    if (!buf) return false;
    if (!data.empty()) std::memcpy(buf, data.data(), data.size());
    *out_data = buf;
    *out_len = data.size();
    return true;
}

// The source is wholly in memory before the target is written, so a failed read leaves dst as it
// was.
bool lm_copy_file(const char* src, const char* dst) {
    std::vector<uint8_t> data;
    if (!dst || !dst[0] || !read_file(src, data)) return false;
    return write_file(dst, data.data(), data.size());
}

// The result points into path or at a literal, so it must not be freed and may last only as long
// as path. Searching after the last separator keeps the dot of a folder out: "dir.v2/game" gives
// ".rom".
const char* lm_path_extension(const char* path) {
    if (!path) return ".rom";
    const char* name = path;
    for (const char* p = path; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    const char* dot = std::strrchr(name, '.');
    // At most 12 characters count as an extension, the dot included; a longer tail is taken as
    // part of the name.
    return dot && std::strlen(dot) < 13 ? dot : ".rom";
}

// Puts ".msu1" before the last extension of the file name: "roms/game.sfc" becomes
// "roms/game.msu1.sfc", and "roms/game" becomes "roms/game.msu1". A result that does not fit is
// cut, which the caller has to detect.
void lm_msu1_target_path(const char* rom_path, char* out, size_t out_cap) {
    if (!out || out_cap == 0) return;
    if (!rom_path) rom_path = "";
    const char* name = rom_path;
    for (const char* p = rom_path; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    const char* dot = std::strrchr(name, '.');
    const char* ext = dot ? dot : "";
    const int stem = (int)((dot ? dot : name + std::strlen(name)) - name);
    std::snprintf(out, out_cap, "%.*s%.*s.msu1%s", (int)(name - rom_path), rom_path, stem, name, ext);
}

// ---- memory cards ----

void lm_inspect_memcard(LauncherModel* m, int slot) {
    if (!m || !card_slot(slot)) return;
    // Cleared first, so an empty path, a missing callback or a refusal all leave the card
    // uninspected.
    m->memcard_inspected[slot] = m->memcard_valid[slot] = false;
    if (!m->memcard_inspect_cb || !m->s.memcard_path[slot][0]) return;
    RecompLauncherCMemcard out{};
    if (!m->memcard_inspect_cb(m->s.memcard_path[slot], &out)) return;
    uint16_t mask = 0;
    // Block b becomes bit b, so used blocks 0 and 2 give 0x0005. Fifteen blocks fill bits 0 to 14,
    // which is why readers mask with 0x7FFF.
    for (int b = 0; b < 15; b++)
        if (out.block_used[b]) mask |= (uint16_t)(1u << b);
    m->memcard_blocks_used[slot] = mask;
    // Kept apart from memcard_inspected: the callback can succeed and still report a card that is
    // not valid.
    m->memcard_valid[slot] = out.valid != 0;
    m->memcard_inspected[slot] = true;
}

void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path) {
    if (!m || !card_slot(slot)) return;
    lm_copy(m->s.memcard_path[slot], path);
    // The flag belonged to the card at the previous path.
    m->memcard_freshly_formatted[slot] = false;
    lm_inspect_memcard(m, slot);
}

void launcher_model_toggle_memcard(LauncherModel* m, int slot) {
    if (m && card_slot(slot)) m->s.memcard_enabled[slot] = m->s.memcard_enabled[slot] ? 0 : 1;
}

// Returns a bit mask, not a count. An inspected card answers first, then the profile's probe; the
// fixed masks at the end are reached only when neither source exists or the probe declines.
uint16_t launcher_model_memcard_blocks_used(const LauncherModel* m, int slot) {
    if (!m || !card_slot(slot)) return 0;
    if (m->memcard_inspected[slot]) return m->memcard_blocks_used[slot] & 0x7FFF;
    // With a callback present, an uninspected card counts as having no used blocks and does not
    // reach the fixed masks.
    if (m->memcard_freshly_formatted[slot] || m->memcard_inspect_cb) return 0;
    if (m->profile && m->profile->save.probe && m->profile->save.probe(m, slot))
        return m->memcard_blocks_used[slot] & 0x7FFF;
    return slot == 0 ? 37 : 9;
}

// ---- multitap ----

int launcher_model_multitap_available(const LauncherModel* m) {
    return m && m->player_count > 2 && psx_profile(m);
}
int launcher_model_multitap_enabled(const LauncherModel* m) {
    return launcher_model_multitap_available(m) && m->s.multitap_enabled;
}
void launcher_model_toggle_multitap(LauncherModel* m) {
    if (!m || m->player_count < 3 || !psx_profile(m)) return;
    m->s.multitap_enabled = !m->s.multitap_enabled;
    // Player indexes start at 0, so switching off with cfg_player at 3 moves it to 1; otherwise
    // the selected player would no longer be visible. Switched on, 5 players show 5 and 10 show 8.
    const int visible = m->s.multitap_enabled ? (m->player_count > 8 ? 8 : m->player_count) : 2;
    if (m->cfg_player > visible - 1) m->cfg_player = visible - 1;
}
int launcher_model_visible_player_count(const LauncherModel* m) {
    if (!m) return 1;
    const int n = clampi(m->player_count, 1, 8);
    // Only the psx profile hides players behind the multitap: with 4 players and the multitap off
    // it shows 2, while another profile shows 4.
    return psx_profile(m) && n > 2 && !m->s.multitap_enabled ? 2 : n;
}
int launcher_model_multitap_analog_available(const LauncherModel* m) {
    // When the pad mode cannot be selected, a locked mode of 2 rules the option out; other locked
    // modes leave it available.
    return m && m->player_count > 2 && psx_profile(m) && (m->pad_mode_selectable || m->locked_pad_mode != 2);
}
int launcher_model_multitap_analog_enabled(const LauncherModel* m) {
    return launcher_model_multitap_analog_available(m) && m->s.multitap_analog;
}
void launcher_model_toggle_multitap_analog(LauncherModel* m) {
    if (launcher_model_multitap_analog_available(m)) m->s.multitap_analog = !m->s.multitap_analog;
}

// ---- the other families ----

int launcher_model_virtual_stylus_available(const LauncherModel* m) { return m && m->has_virtual_stylus; }
int launcher_model_virtual_stylus_enabled(const LauncherModel* m) {
    // Zero counts as on; only a negative value is off.
    return launcher_model_virtual_stylus_available(m) && m->s.virtual_stylus >= 0;
}
void launcher_model_toggle_virtual_stylus(LauncherModel* m) {
    // Off has to be stored as -1, because 0 would read as enabled.
    if (m && m->has_virtual_stylus) m->s.virtual_stylus = m->s.virtual_stylus >= 0 ? -1 : 1;
}

void launcher_model_set_tpak_rom(LauncherModel* m, int slot, const char* path) {
    if (!tpak_slot(m, slot)) return;
    lm_copy(m->s.tpak_rom_path[slot], path);
    // A new ROM switches the pak on even after it was switched off by hand; an empty path leaves
    // the switch alone.
    if (m->s.tpak_rom_path[slot][0]) m->s.tpak_enabled[slot] = 1;
    inspect_tpak(m, slot);
}
void launcher_model_set_tpak_save(LauncherModel* m, int slot, const char* path) {
    if (!tpak_slot(m, slot)) return;
    lm_copy(m->s.tpak_save_path[slot], path);
    // The callback receives the ROM and the save together, so a new save needs a new inspection.
    inspect_tpak(m, slot);
}
void launcher_model_clear_tpak(LauncherModel* m, int slot) {
    if (!tpak_slot(m, slot)) return;
    m->s.tpak_rom_path[slot][0] = m->s.tpak_save_path[slot][0] = '\0';
    // Zero leaves the state to the ROM path, which is now empty, so the pak reads as off.
    m->s.tpak_enabled[slot] = 0;
    m->tpak_info[slot] = RecompLauncherCTpak{};
    m->tpak_inspected[slot] = false;
}
bool launcher_model_tpak_enabled(const LauncherModel* m, int slot) {
    if (!tpak_slot(m, slot)) return false;
    const int e = m->s.tpak_enabled[slot];
    // Three states: positive is on, negative is off, and 0 is on exactly when a ROM path is set.
    return e > 0 || (e == 0 && m->s.tpak_rom_path[slot][0]);
}
void launcher_model_toggle_tpak(LauncherModel* m, int slot) {
    if (!tpak_slot(m, slot)) return;
    // Always stores an explicit choice: a pak at 0 with a ROM reads as on, so the first toggle
    // gives -1.
    m->s.tpak_enabled[slot] = launcher_model_tpak_enabled(m, slot) ? -1 : 1;
}

void launcher_model_import_sram(LauncherModel* m, const char* src) {
    if (!m || !m->sram_path || !m->sram_path[0] || !src || !src[0]) return;
    // No backup, no import: the save stays untouched and setup_error already holds the reason.
    if (!backup_save(m)) return;
    errno = 0;
    if (!lm_copy_file(src, m->sram_path))
        std::snprintf(m->setup_error, sizeof m->setup_error, "Could not copy %s to %s: %s", src, m->sram_path,
                      std::strerror(errno ? errno : EIO));
}

void launcher_model_clear_sram(LauncherModel* m) {
    if (!m || !m->sram_path || !m->sram_path[0] || !file_exists(m->sram_path)) return;
    if (!backup_save(m)) return;
    // ENOENT means the save vanished after the check above, which is the result wanted, so it is
    // no error.
    if (::unlink(m->sram_path) != 0 && errno != ENOENT)
        std::snprintf(m->setup_error, sizeof m->setup_error, "Could not delete %s: %s", m->sram_path,
                      std::strerror(errno));
}

void launcher_model_toggle_msu1(LauncherModel* m) {
    if (m && m->msu1_supported) m->s.msu1_enabled = !m->s.msu1_enabled;
}
void launcher_model_set_msu1_dir(LauncherModel* m, const char* dir) {
    if (m) lm_copy(m->s.msu1_dir, dir);
}

void launcher_model_apply_msu1_patch(LauncherModel* m) {
    if (!m || !m->msu1_patch_available || !m->rom_present || !m->msu1_patch_path || !m->msu1_patch_path[0]) return;
    std::vector<uint8_t> rom, patch;
    uint8_t* out = nullptr;
    size_t out_len = 0;
    if (!read_file(m->rom_full, rom) || !read_file(m->msu1_patch_path, patch) ||
        !ips_apply(rom.data(), rom.size(), patch.data(), patch.size(), &out, &out_len)) {
        std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
        return;
    }
    char target[512];
    lm_msu1_target_path(m->rom_full, target, sizeof target);
    // A target of 511 characters fills the buffer and may have been cut, so it is refused. A
    // target equal to the source would overwrite the unpatched ROM.
    if (std::strcmp(target, m->rom_full) == 0 || std::strlen(target) >= sizeof target - 1) {
        std::fprintf(stderr, "launcher: cannot write %s\n", target);
        std::free(out);
        return;
    }
    const bool ok = write_file(target, out, out_len);
    std::free(out);
    if (!ok) {
        std::fprintf(stderr, "launcher: cannot write %s\n", target);
        return;
    }
    std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", target);
    // Changed only once the patched copy is written, so an earlier failure leaves the offer open
    // for another try.
    m->msu1_patch_skipped = true;
    m->msu1_patch_available = false;
    launcher_model_set_rom(m, target);
}

void launcher_model_skip_msu1_patch(LauncherModel* m) {
    // Without a standing offer, nothing may be marked as skipped.
    if (!m || !m->msu1_patch_available) return;
    m->msu1_patch_available = false;
    m->msu1_patch_skipped = true;
}

void launcher_model_set_solar_zip(LauncherModel* m, const char* zip) {
    if (m && m->has_solar_sensor) trim_into(m->s.solar_zip, sizeof m->s.solar_zip, zip);
}
void launcher_model_set_solar_country(LauncherModel* m, const char* country) {
    if (m && m->has_solar_sensor) trim_into(m->s.solar_country, sizeof m->s.solar_country, country);
}
void launcher_model_set_solar_source(LauncherModel* m, int source) {
    if (m && m->has_solar_sensor) m->s.solar_source = source ? 1 : 0;
}
void launcher_model_set_solar_manual_step(LauncherModel* m, int step) {
    // Out-of-range steps move to the nearest end: 12 becomes 8 and -1 becomes 0.
    if (m && m->has_solar_sensor) m->s.solar_manual_step = clampi(step, 0, 8);
}
void launcher_model_set_solar_full_sun(LauncherModel* m, int wm2) {
    if (m && m->has_solar_sensor) m->s.solar_full_sun = clampi(wm2, 300, 1200);
}
void launcher_model_toggle_integer_scale(LauncherModel* m) {
    if (m && m->has_integer_scale) m->s.integer_scale = !m->s.integer_scale;
}
void launcher_model_toggle_hdpack(LauncherModel* m) {
    if (m && m->hdpack_supported) m->s.hdpack_enabled = !m->s.hdpack_enabled;
}
void launcher_model_set_hdpack_dir(LauncherModel* m, const char* dir) {
    if (m) lm_copy(m->s.hdpack_dir, dir);
}

// ---- password record ----

void launcher_model_password_reload(LauncherModel* m) {
    if (!m) return;
    // Emptied first, so every failed check below leaves no password shown.
    m->password_text[0] = '\0';
    // A configured save record takes precedence: even when it is missing or invalid, the text file
    // is not consulted.
    if (m->password.sram_path && m->password.sram_path[0]) {
        std::vector<uint8_t> data;
        if (!read_file(m->password.sram_path, data)) return;
        const size_t off = m->password.sram_offset > 0 ? (size_t)m->password.sram_offset : 0;
        // The whole record must lie inside the file before it is copied out.
        if (data.size() < off + sizeof(LmQvrPassRecord)) return;
        LmQvrPassRecord r;
        // Copied instead of read in place, because the offset need not suit the record's
        // alignment.
        std::memcpy(&r, data.data() + off, sizeof r);
        if (std::memcmp(r.magic, kLmQvrPassMagic, 8) != 0 || r.version != 1) return;
        // Digits from 1 to 8 each print as one character, so the text has the fixed form
        // "1234-5678-1234".
        for (uint8_t d : r.digits)
            if (d < 1 || d > 8) return;
        if (r.checksum != lm_qvr_checksum(r.digits)) return;
        const uint8_t* d = r.digits;
        std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2],
                      d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
        return;
    }
    if (!m->password.save_path || !m->password.save_path[0]) return;
    std::vector<uint8_t> data;
    if (!read_file(m->password.save_path, data)) return;
    // Takes the first line only, ending at a newline, a zero byte or the last place before the
    // terminator.
    size_t n = 0;
    while (n < data.size() && n < sizeof m->password_text - 1 && data[n] != '\n' && data[n] != '\0') n++;
    std::memcpy(m->password_text, data.data(), n);
    m->password_text[n] = '\0';
    while (n > 0 && (m->password_text[n - 1] == '\r' || m->password_text[n - 1] == '\n')) m->password_text[--n] = '\0';
}

void launcher_model_password_commit(LauncherModel* m, const char* text) {
    if (!m || !text) return;
    if (m->password.sram_path && m->password.sram_path[0]) {
        uint8_t digits[12];
        int count = 0;
        for (const char* p = text; *p; p++) {
            const char c = *p;
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-') continue;
            // Rejects the whole text and leaves the file alone; the count test also keeps a
            // thirteenth digit from being stored past the array.
            if (c < '1' || c > '8' || count == 12) return;
            digits[count++] = (uint8_t)(c - '0');
        }
        if (count != 12) return;
        std::vector<uint8_t> data;
        // A missing file starts out empty, but one that exists and cannot be read stops the
        // commit, since writing would replace its content with zeros around the record.
        if (file_exists(m->password.sram_path) && !read_file(m->password.sram_path, data)) return;
        const size_t off = m->password.sram_offset > 0 ? (size_t)m->password.sram_offset : 0;
        size_t want = m->password.sram_size > 0 ? (size_t)m->password.sram_size : 2048;
        // The size grows if the record would end past it. A missing file with no size or offset
        // set becomes 2048 zero bytes, normally ample for the record, while a longer file keeps
        // its length and its other bytes.
        if (want < off + sizeof(LmQvrPassRecord)) want = off + sizeof(LmQvrPassRecord);
        if (data.size() < want) data.resize(want, 0);
        LmQvrPassRecord r;
        std::memcpy(r.magic, kLmQvrPassMagic, 8);
        r.version = 1;
        std::memcpy(r.digits, digits, 12);
        r.checksum = lm_qvr_checksum(digits);
        std::memcpy(data.data() + off, &r, sizeof r);
        if (!write_file(m->password.sram_path, data.data(), data.size())) return;
        // Reading the file back makes the shown text the stored one, in its hyphenated form.
        launcher_model_password_reload(m);
        return;
    }
    if (!m->password.save_path || !m->password.save_path[0]) return;
    const std::string line = std::string(text) + "\n";
    if (write_file(m->password.save_path, line.data(), line.size())) launcher_model_password_reload(m);
}

// ---- light gun ----

void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
    // The binding call takes both options at once, so the one that does not change is passed on as
    // it stands.
    if (m && m->zapper) launcher_binds_set_zapper(m, !m->zapper_mouse, m->zapper_crosshair);
}
void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
    if (m && m->zapper) launcher_binds_set_zapper(m, m->zapper_mouse, !m->zapper_crosshair);
}

// ---- ROM patch ----

void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
    if (!m || !m->rom_patch_supported) return;
    lm_copy(m->s.rom_patch_path, path);
    // Choosing a file also switches the patch on, and an empty path switches it off.
    m->s.rom_patch_enabled = m->s.rom_patch_path[0] != '\0';
    forget_patch(m);
    m->rom_patch_status[0] = '\0';
}

void launcher_model_clear_rom_patch(LauncherModel* m) {
    // Needs no patch support, unlike the setter, so settings left from elsewhere can still be
    // emptied.
    if (!m) return;
    m->s.rom_patch_enabled = 0;
    m->s.rom_patch_path[0] = m->s.rom_patch_source_path[0] = m->s.rom_patch_sha1[0] = m->s.rom_patch_crc32[0] = '\0';
    forget_patch(m);
    m->rom_patch_status[0] = '\0';
}

void launcher_model_toggle_rom_patch(LauncherModel* m) {
    if (!m || !m->rom_patch_supported) return;
    if (m->s.rom_patch_path[0]) {
        m->s.rom_patch_enabled = !m->s.rom_patch_enabled;
        forget_patch(m);
    } else {
        // The patch cannot be on without a file, so the switch is forced off and the status says
        // why.
        m->s.rom_patch_enabled = 0;
        lm_copy(m->rom_patch_status, "Select a patch file first.");
    }
}

// Returns true when the launch can go on, either with the plain ROM or with a patched copy in the
// cache. The prepared path and digest are set only after that copy is written; each failure puts
// its reason in rom_patch_status.
bool launcher_model_prepare_rom_patch(LauncherModel* m) {
    if (!m) return false;
    RecompLauncherCSettings& s = m->s;
    if (!m->rom_patch_supported || !s.rom_patch_enabled) {
        forget_patch(m);
        // With the patch off, the source is the selected ROM itself and the result digests are
        // empty, so none from an earlier patch remain.
        lm_copy(s.rom_patch_source_path, m->rom_full);
        s.rom_patch_sha1[0] = s.rom_patch_crc32[0] = '\0';
        return true;
    }
    // The ROM's digest is also needed below, as the first part of the cache name.
    if (!launcher_model_rom_verified(m) || !m->rom_sha1_hex[0])
        return patch_fail(m, "The source ROM must verify before applying a patch.");
    if (!s.rom_patch_path[0] || !m->rom_patch_cache_dir || !m->rom_patch_cache_dir[0])
        return patch_fail(m, "Patch file or cache directory is unavailable.");
    std::vector<uint8_t> rom, patch;
    if (!read_file(m->rom_full, rom) || !read_file(s.rom_patch_path, patch))
        return patch_fail(m, "Could not read the source ROM or patch file.");
    uint8_t* out = nullptr;
    size_t out_len = 0;
    if (!rom_patch_apply(rom.data(), rom.size(), patch.data(), patch.size(), &out, &out_len))
        return patch_fail(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
    char patch_sha1[41], result_sha1[41];
    sha1_hex_of(patch.data(), patch.size(), patch_sha1);
    sha1_hex_of(out, out_len, result_sha1);
    const char* want = m->rom_patch_required_sha1;
    // The required digest is that of the patched result, not of the patch file; an empty one
    // accepts any result.
    if (want && want[0] && std::strcmp(want, result_sha1) != 0) {
        // Hex digits of either case name the same digest.
        bool same = std::strlen(want) == 40;
        // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61) and leaves '0' to '9' unchanged, as
        // they already have it. result_sha1 is compared as it is, so it has to be in lower case.
        // The length test before the loop keeps it inside want.
        for (int i = 0; same && i < 40; i++) same = (want[i] | 0x20) == result_sha1[i];
        if (!same) {
            std::free(out);
            return patch_fail(m, "This executable was built for a different patch release.");
        }
    }
    std::snprintf(s.rom_patch_crc32, sizeof s.rom_patch_crc32, "%08x", kilnworth_crc32_compute(out, out_len));
    const char* dir = m->rom_patch_cache_dir;
    const size_t dl = std::strlen(dir);
    // Either kind of slash at the end of the folder counts, so no second one is added.
    const bool sep = dl > 0 && (dir[dl - 1] == '/' || dir[dl - 1] == '\\');
    char cache[1200];
    // The name joins the digests of the ROM and the patch, so a different pair gets its own file
    // and the same pair writes the same one again.
    const int n = std::snprintf(cache, sizeof cache, "%s%s%s-%s%s", dir, sep ? "" : "/", m->rom_sha1_hex, patch_sha1,
                                lm_path_extension(m->rom_full));
    // snprintf returns the length the whole path needs: 511 passes and 512 is refused, although
    // the local buffer has room for more.
    if (n < 0 || n >= 512) {
        std::free(out);
        return patch_fail(m, "The patched-ROM cache path is too long.");
    }
    // Written beside the target and renamed over it: readers never see a
    // half-written copy, and a failure leaves nothing behind.
    const bool ok = write_file(cache, out, out_len);
    std::free(out);
    if (!ok) return patch_fail(m, "Could not write the patched-ROM cache.");
    lm_copy(m->rom_patch_prepared_path, cache);
    lm_copy(m->rom_patch_prepared_sha1, result_sha1);
    lm_copy(s.rom_patch_source_path, m->rom_full);
    lm_copy(s.rom_patch_sha1, result_sha1);
    lm_copy(m->rom_patch_status, "Patch prepared and checksum-verified.");
    return true;
}
