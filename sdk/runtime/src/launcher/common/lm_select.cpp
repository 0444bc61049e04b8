// The selected disc or ROM: its size label and checksums, the host's disc
// verdict, and the disc set kept in step with the pick (which disc, which
// file each disc uses, and the disc number handed back to the host).
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/launcher/launcher_hash.h"
#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_model_ops.h"
#include "brevian/platform/psx_file_read.h"
#include "lm_files.h"
#include "lm_text.h"

namespace {

// Accepts both separators on every platform. A path without one is returned whole, and one ending
// in a separator gives an empty name; the result points into path.
const char* file_part(const char* path) {
    const char* out = path;
    for (const char* p = path; *p; p++)
        if (*p == '/' || *p == '\\') out = p + 1;
    return out;
}

// The file name without folder and without its last extension (a leading
// dot belongs to the name), at most 127 characters.
void stem_of(const char* path, char (&out)[128]) {
    lm_copy(out, file_part(path));
    char* dot = std::strrchr(out, '.');
    // "game.disc.cue" becomes "game.disc", while ".cue" stays as it is because its only dot comes
    // first.
    if (dot && dot != out) *dot = '\0';
}

// The casts to unsigned char are required, since std::tolower is undefined for negative values
// other than EOF.
bool ascii_ieq(const char* a, const char* b) {
    for (; *a && *b; a++, b++)
        if (std::tolower((unsigned char)*a) != std::tolower((unsigned char)*b)) return false;
    // The loop stops at the shorter string, so "disc" against "disc1" compares the terminator with
    // '1' and is unequal.
    return *a == *b;
}

bool valid_disc(const LauncherModel* m, int idx) { return m && m->discs && idx >= 0 && idx < m->num_discs; }

// Sets the match flags for the file's contents. It only ever raises the SHA flags, so
// launcher_model_set_rom must have cleared them first.
void hash_body(LauncherModel* m, const std::vector<uint8_t>& data) {
    size_t skip = 0;
    const size_t n = data.size();
    // Some files carry extra leading bytes that the expected checksums leave out. A length of
    // 1049088 is 1024 * 1024 + 512, so 512 bytes are skipped; otherwise the four-byte mark skips
    // 16. Requiring 17 bytes leaves at least one to hash.
    if (n % 1024 == 512)
        skip = 512;
    else if (n >= 17 && data[0] == 0x4E && data[1] == 0x45 && data[2] == 0x53 && data[3] == 0x1A)
        skip = 16;
    const uint8_t* body = data.data() + skip;
    const size_t len = n - skip;
    m->crc_match = m->hashes.has_expected_crc && kilnworth_crc32_compute(body, len) == m->hashes.expected_crc;
    if (m->hashes.known_sha256 && m->hashes.num_known_sha256 > 0) {
        uint8_t d[32];
        kilnworth_sha256_compute(body, len, d);
        for (size_t i = 0; i < m->hashes.num_known_sha256 && !m->sha_match; i++)
            m->sha_match = std::memcmp(d, m->hashes.known_sha256[i], 32) == 0;
    }
    if (m->hashes.known_sha1_hex && m->hashes.num_known_sha1 > 0) {
        uint8_t d[20];
        kilnworth_sha1_compute(body, len, d);
        // The text form is kept in the model for the comparison, and it stays empty when the host
        // lists no SHA-1 values.
        kilnworth_sha1_hex(d, m->rom_sha1_hex);
        for (size_t i = 0; i < m->hashes.num_known_sha1 && !m->sha1_match; i++) {
            // A null entry or one that is not 40 characters long cannot match; upper and lower
            // case hex digits are equal.
            const char* want = m->hashes.known_sha1_hex[i];
            m->sha1_match = want && std::strlen(want) == 40 && ascii_ieq(want, m->rom_sha1_hex);
        }
    }
}

// Each early return leaves the fields as launcher_model_set_rom cleared them, so an unreadable or
// empty file shows "--" as its size and matches no checksum.
void judge_file(LauncherModel* m) {
    uint64_t n = 0;
    std::string err;
    if (!psx::stat_regular_file(m->rom_full, &n, err) || !lm_file_opens(m->rom_full) || n == 0) return;
    // A shift by 17 divides by 131072, the bytes in one Mbit: 4194304 bytes print as "4.00 MB (32
    // Mbit)".
    std::snprintf(m->rom_size, sizeof m->rom_size, "%.2f MB (%ld Mbit)", (double)n / 1048576.0,
                  (long)((n >> 17) & 0xFFF));
    // Checksums belong to verify mode 0 only, and a file above the limit is never read into
    // memory.
    if (m->profile->verify.mode != 0 || n > (uint64_t)LM_HASH_MAX_BYTES) return;
    std::vector<uint8_t> data;
    try {
        // A length that differs from the earlier stat means the file changed in between, and it is
        // not hashed.
        if (!psx::read_regular_file(m->rom_full, LM_HASH_MAX_BYTES, data, err) || data.size() != n) return;
        hash_body(m, data);
    } catch (const std::bad_alloc&) {
        // No memory for the file: the checksums do not match.
    }
}

// Brings the selected disc into line with rom_full. A path that belongs to a known disc selects
// it; an unknown path becomes the file of the disc already selected.
void follow_disc_set(LauncherModel* m) {
    if (m->num_discs < 1 || !m->discs) {
        m->disc_selected = -1;
        return;
    }
    if (m->disc_selected < 0 || m->disc_selected >= m->num_discs) m->disc_selected = 0;
    if (m->rom_full[0]) {
        char want[128];
        stem_of(m->rom_full, want);
        int found = -1;
        for (int i = 0; i < m->num_discs && found < 0; i++) {
            const char* p = launcher_model_disc_path(m, i);
            if (!p[0]) continue;
            char stem[128];
            // Comparing stems lets "Game.cue" and "Game.bin" count as the same disc. The first
            // disc that fits wins.
            stem_of(p, stem);
            if (std::strcmp(p, m->rom_full) == 0 || ascii_ieq(stem, want)) found = i;
        }
        if (found >= 0)
            m->disc_selected = found;
        else if (m->rom_present)
            lm_copy(m->disc_path_override[m->disc_selected], m->rom_full);
    }
    // The host receives the disc's number, not its index in the list.
    m->s.disc_index = launcher_model_disc_number(m, m->disc_selected);
}

// Asks the host's callback first, then the profile's probe, and fills in defaults only if neither
// decides.
void verify_disc(LauncherModel* m) {
    m->verify = VerifyResult{};
    // Once the callback is asked its answer is final: if it declines, the cleared result stays and
    // the probe is not tried.
    if (m->disc_verify_cb && m->rom_present) {
        RecompLauncherCDiscVerify out{};
        if (m->disc_verify_cb(m->rom_full, &out)) {
            VerifyResult& v = m->verify;
            // The callback fills these buffers, so each is terminated before it is copied as a
            // string.
            out.serial[15] = out.region[7] = out.disc_fp[64] = out.netplay_detail[159] = '\0';
            lm_copy(v.serial, out.serial);
            lm_copy(v.region, out.region);
            v.iso_ok = out.iso_ok != 0;
            v.verdict = out.verdict;
            v.track_count = out.track_count;
            v.netplay_ok = out.netplay_ok;
            lm_copy(v.disc_fp, out.disc_fp);
            lm_copy(v.netplay_detail, out.netplay_detail);
        }
        return;
    }
    if (m->profile->verify.probe && m->profile->verify.probe(m, &m->verify)) return;
    // A probe that declined may have written part of the result, which is wiped here.
    m->verify = VerifyResult{};
    if (!m->rom_present) return;
    // Nothing has examined the disc at this point; the serial says so, while the verdict still
    // lets it count as usable.
    lm_copy(m->verify.serial, "UNVERIFIED");
    lm_copy(m->verify.region, m->region && m->region[0] ? m->region : "NTSC-U");
    m->verify.iso_ok = true;
    m->verify.verdict = 1;
}

// Where the token (stem, separator, the located disc's number) stands in
// the path, ignoring the stem's case and not followed by another digit, the
// number becomes t; false when nothing was replaced or the path grows too
// long.
bool replace_token(const char* path, const char* stem, const char* sep, int s, int t, std::string& out) {
    // With stem "disc", separator " ", s = 1 and t = 2, "Game (Disc 1).cue" becomes "Game (Disc
    // 2).cue". Each occurrence is replaced, in folder names too.
    const std::string num = std::to_string(s), repl = std::to_string(t);
    const size_t sl = std::strlen(stem), pl = std::strlen(sep);
    out.clear();
    bool any = false;
    const size_t n = std::strlen(path);
    for (size_t i = 0; i < n;) {
        // Checked first, so the comparisons below never run past the end of the path.
        bool hit = i + sl + pl + num.size() <= n;
        // Only the path is lowered, so the stem has to be given in lower case.
        for (size_t k = 0; hit && k < sl; k++)
            hit = std::tolower((unsigned char)path[i + k]) == stem[k];
        hit = hit && std::strncmp(path + i + sl, sep, pl) == 0 &&
              std::strncmp(path + i + sl + pl, num.c_str(), num.size()) == 0;
        const size_t end = i + sl + pl + num.size();
        // Keeps disc 1 from matching inside "Disc 12".
        if (hit && end < n && std::isdigit((unsigned char)path[end])) hit = false;
        if (hit) {
            // Copied from the path rather than from the stem, which preserves the original case.
            out.append(path + i, sl + pl);
            out += repl;
            i = end;
            any = true;
        } else {
            out += path[i++];
        }
    }
    // 511 characters and the terminator just fill the 512-byte path buffers.
    return any && out.size() <= 511;
}

}  // namespace

// The one way a pick enters the model. The order matters: old results are cleared, the file is
// judged, the disc set follows, the disc is verified, and the patch offer comes last because it
// needs crc_match.
void launcher_model_set_rom(LauncherModel* m, const char* path) {
    if (!m) return;
    m->setup_error[0] = '\0';
    m->rom_present = path && path[0];
    lm_copy(m->rom_full, path);
    m->rom_sha1_hex[0] = m->rom_patch_prepared_path[0] = m->rom_patch_prepared_sha1[0] = '\0';
    lm_copy(m->rom_file, m->rom_present ? file_part(m->rom_full) : "(none)");
    m->rom_size[0] = '\0';
    m->crc_match = m->sha_match = m->sha1_match = false;
    if (m->rom_present) judge_file(m);
    if (!m->rom_size[0]) lm_copy(m->rom_size, "--");
    follow_disc_set(m);
    if (m->profile && m->profile->verify.mode == 1) verify_disc(m);
    m->msu1_patch_available = m->msu1_supported && m->msu1_patch_path && m->msu1_patch_path[0] && m->rom_present &&
                              m->crc_match && !m->msu1_patch_skipped;
}

const char* launcher_model_rom_path(const LauncherModel* m) { return m ? m->rom_full : ""; }

// Every kind of checksum the host supplies has to match, so a right CRC with a wrong SHA-1 is not
// verified. With none supplied the answer is false, as nothing was compared.
bool launcher_model_rom_verified(const LauncherModel* m) {
    if (!m || !m->rom_present) return false;
    const bool crc = m->hashes.has_expected_crc, sha = m->hashes.known_sha256 && m->hashes.num_known_sha256 > 0,
               sha1 = m->hashes.known_sha1_hex && m->hashes.num_known_sha1 > 0;
    if (!crc && !sha && !sha1) return false;
    return (!crc || m->crc_match) && (!sha || m->sha_match) && (!sha1 || m->sha1_match);
}

int launcher_model_disc_count(const LauncherModel* m) { return m ? m->num_discs : 0; }

int launcher_model_disc_selected(const LauncherModel* m) {
    if (!m || m->num_discs < 1) return -1;
    // Clamps without changing the model: with three discs, a stored 5 reads as 2 and a stored -1
    // as 0.
    return m->disc_selected < 0 ? 0 : (m->disc_selected >= m->num_discs ? m->num_discs - 1 : m->disc_selected);
}

int launcher_model_disc_number(const LauncherModel* m, int idx) {
    if (!valid_disc(m, idx)) return 0;
    // A disc without a positive number of its own counts by position, so index 0 is disc 1. An
    // invalid index gives 0 above.
    return m->discs[idx].number > 0 ? m->discs[idx].number : idx + 1;
}

const char* launcher_model_disc_label(LauncherModel* m, int idx) {
    if (!valid_disc(m, idx)) return "";
    const char* l = m->discs[idx].label;
    if (l && l[0]) return l;
    // Each index has its own scratch buffer, so the labels of several discs can be in use
    // together.
    std::snprintf(m->disc_label_scratch[idx], sizeof m->disc_label_scratch[idx], "Disc %d",
                  launcher_model_disc_number(m, idx));
    return m->disc_label_scratch[idx];
}

// A path chosen by the user takes precedence over the host's. The result is never null, but it may
// point into the model, so copy it before changing the disc set.
const char* launcher_model_disc_path(const LauncherModel* m, int idx) {
    if (!valid_disc(m, idx)) return "";
    if (m->disc_path_override[idx][0]) return m->disc_path_override[idx];
    return m->discs[idx].path ? m->discs[idx].path : "";
}

// Ignores the override on purpose of naming the file the host expects.
const char* launcher_model_disc_suggested_name(const LauncherModel* m, int idx) {
    if (!valid_disc(m, idx) || !m->discs[idx].path) return "";
    return file_part(m->discs[idx].path);
}

bool launcher_model_disc_ready(const LauncherModel* m, int idx) {
    return valid_disc(m, idx) && lm_file_opens(launcher_model_disc_path(m, idx));
}

int launcher_model_discs_ready_count(const LauncherModel* m) {
    int n = 0;
    for (int i = 0; m && i < m->num_discs; i++) n += launcher_model_disc_ready(m, i);
    return n;
}

void launcher_model_select_disc(LauncherModel* m, int idx) {
    if (!valid_disc(m, idx) || idx == m->disc_selected) return;
    // Set before launcher_model_set_rom, which falls back on this index when no disc matches the
    // path.
    m->disc_selected = idx;
    // The path is copied: set_rom may write it back as this disc's override.
    char path[512];
    lm_copy(path, launcher_model_disc_path(m, idx));
    launcher_model_set_rom(m, path);
}

void launcher_model_set_disc_path(LauncherModel* m, int idx, const char* path) {
    if (!valid_disc(m, idx)) return;
    // An empty path removes the override, and the host's own path applies again.
    lm_copy(m->disc_path_override[idx], path);
    if (idx == m->disc_selected) {
        char p[512];
        // Reads back the path now in effect, which is not the argument if that was empty.
        lm_copy(p, launcher_model_disc_path(m, idx));
        launcher_model_set_rom(m, p);
    }
}

// Takes the first disc that opens as a pattern and derives the others' names by swapping the disc
// number. Returns how many discs were filled in.
int launcher_model_autofill_sibling_discs(LauncherModel* m) {
    if (!m || !m->discs || m->num_discs < 2) return 0;
    int located = -1;
    for (int i = 0; i < m->num_discs && located < 0; i++)
        if (launcher_model_disc_ready(m, i)) located = i;
    if (located < 0) return 0;
    const int s = launcher_model_disc_number(m, located);
    char base[512];
    lm_copy(base, launcher_model_disc_path(m, located));
    int filled = 0;
    static const char* const kStems[] = {"disc", "cd"};
    static const char* const kSeps[] = {" ", ""};
    for (int i = 0; i < m->num_discs; i++) {
        const int t = launcher_model_disc_number(m, i);
        // A disc that already opens keeps its file, and one with the same number would only yield
        // the located path again.
        if (i == located || t == s || launcher_model_disc_ready(m, i)) continue;
        bool done = false;
        for (const char* stem : kStems) {
            for (const char* sep : kSeps) {
                std::string cand;
                // A derived name is adopted only if that file opens. The spaced form is tried
                // before the joined one, and "disc" before "cd".
                if (!replace_token(base, stem, sep, s, t, cand) || !lm_file_opens(cand.c_str())) continue;
                launcher_model_set_disc_path(m, i, cand.c_str());
                filled++;
                done = true;
                break;
            }
            if (done) break;
        }
    }
    return filled;
}

bool launcher_model_netplay_disc_ok(const LauncherModel* m) {
    if (!m || !m->netplay_supported) return false;
    // Outside verify mode 1 no disc result is produced here, so support alone decides.
    if (m->profile->verify.mode != 1) return true;
    // The fingerprint must be present as well as the positive verdicts.
    return m->rom_present && m->verify.verdict == 1 && m->verify.netplay_ok && m->verify.disc_fp[0];
}

bool lm_file_opens(const char* path) {
    if (!path || !path[0]) return false;
    std::string err;
    uint64_t size = 0;
    // UINT64_MAX lifts the size limit, since only the opening matters here and nothing is read.
    const int fd = psx::open_regular_file(path, UINT64_MAX, &size, err);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}
