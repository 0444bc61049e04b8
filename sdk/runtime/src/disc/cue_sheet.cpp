// Cue sheets: FILE, TRACK and INDEX lines; everything else is ignored.
#include "brevian/disc/cue_sheet.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <system_error>
#include <vector>

#include "brevian/platform/psx_file_read.h"
#include "brevian/common/psx_printable.h"

namespace fs = std::filesystem;

namespace BrevianV4 {

namespace {

// The cast to unsigned char matters here and in the other character tests: toupper and isspace are
// undefined for negative values, which bytes above 0x7F become where char is signed.
std::string upper_ascii(const std::string& s) {
    std::string u = s;
    for (char& c : u) c = (char)std::toupper((unsigned char)c);
    return u;
}

bool iequals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::toupper((unsigned char)a[i]) != std::toupper((unsigned char)b[i])) return false;
    return true;
}

bool is_blank(char c) { return std::isspace((unsigned char)c) != 0; }

// The whitespace-delimited word at or after pos; its start goes to *start.
std::string next_word(const std::string& s, size_t pos, size_t* start) {
    while (pos < s.size() && is_blank(s[pos])) pos++;
    // With no word left, b equals s.size() and the result is empty. The start plus the word's
    // length therefore never passes the end of s, so callers can feed that sum straight back in as
    // the next pos.
    size_t b = pos;
    while (pos < s.size() && !is_blank(s[pos])) pos++;
    if (start) *start = b;
    return s.substr(b, pos - b);
}

// status follows links, so a dangling link counts as missing. The empty path that
// resolve_cue_relative_file returns as a refusal is also false here, as is a file whose status
// cannot be read.
bool exists_not_dir(const fs::path& p) {
    if (p.empty()) return false;
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    if (ec) return false;
    return fs::exists(st) && !fs::is_directory(st);
}

// "mm:ss:ff", each part decimal digits only; false when it is not one.
bool parse_msf(const std::string& text, uint64_t* mm, uint64_t* ss, uint64_t* ff) {
    uint64_t part[3] = {0, 0, 0};
    size_t i = 0;
    for (int k = 0; k < 3; k++) {
        const size_t start = i;
        // A part may have one digit or many, so "0:2:0" parses like "00:02:00". Ranges are left to
        // the caller; the outputs are written only once the whole text has matched.
        while (i < text.size() && std::isdigit((unsigned char)text[i])) {
            // More digits than any 64-bit count holds cannot be a time either.
            if (i - start >= 18) return false;
            part[k] = part[k] * 10 + (uint64_t)(text[i] - '0');
            i++;
        }
        if (i == start) return false;
        if (k < 2) {
            if (i >= text.size() || text[i] != ':') return false;
            i++;
        }
    }
    if (i != text.size()) return false;
    *mm = part[0];
    *ss = part[1];
    *ff = part[2];
    return true;
}

// A whole decimal number (no sign), or -1.
long long parse_count(const std::string& text) {
    // Nine digits at most keep the value far from overflow. Leading zeros are fine: "01" gives 1.
    // A longer number gives -1, the same as text that is no number.
    if (text.empty() || text.size() > 9) return -1;
    long long v = 0;
    for (char c : text) {
        if (!std::isdigit((unsigned char)c)) return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Turns a frame count back into a time for messages, at 75 frames a second. For example 1234 is 16
// whole seconds (1200 frames) and 34 frames, so "00:16:34".
std::string msf_text(uint64_t lba) {
    char b[32];
    std::snprintf(b, sizeof b, "%02llu:%02llu:%02llu", (unsigned long long)(lba / 75 / 60),
                  (unsigned long long)(lba / 75 % 60), (unsigned long long)(lba % 75));
    return b;
}

// Whether real lies inside (or is) the folder real_folder, both canonical.
bool within(const fs::path& real, const fs::path& real_folder) {
    // Compares whole path components rather than characters, so /a/bc does not count as inside
    // /a/b.
    auto r = real.begin();
    for (auto f = real_folder.begin(); f != real_folder.end(); ++f, ++r) {
        if (f->empty()) continue;  // a trailing separator
        if (r == real.end() || *r != *f) return false;
    }
    return true;
}

}  // namespace

// A sheet without tracks can still be usable: only the files, the recorded error and a successful
// read are looked at here.
bool CueSheet::usable() const {
    if (!opened || !error.empty() || files.empty()) return false;
    for (const CueFileRef& f : files)
        if (!f.is_binary || !f.exists) return false;
    return true;
}

bool CueSheet::has_non_binary_file() const {
    for (const CueFileRef& f : files)
        if (!f.is_binary) return true;
    return false;
}

// The flag is set from an empty resolved path, so it covers names that climb out by their text as
// well as links that lead out.
bool CueSheet::has_outside_file() const {
    for (const CueFileRef& f : files)
        if (f.outside_folder) return true;
    return false;
}

// Picks the file of the first data track. The fallback 0 is also returned when there are no tracks
// or no files, so check that files is not empty before indexing with it.
size_t CueSheet::data_file_index() const {
    for (const CueTrackRef& t : tracks)
        if (!t.is_audio && t.file_index < files.size()) return t.file_index;
    return 0;
}

// Judges the text alone and never touches the disk; links are checked in
// resolve_cue_relative_file. Both slash styles separate parts, whatever the platform.
bool cue_name_leaves_folder(const std::string& raw) {
    std::string name = raw;
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.empty()) return false;
    if (name[0] == '/') return true;  // absolute, or a network path (//server/share)
    // A letter and a colon are enough, with or without a slash after them, since "C:x" names a
    // place on another drive under Windows.
    if (name.size() >= 2 && std::isalpha((unsigned char)name[0]) && name[1] == ':') return true;  // X:...
    int depth = 0;
    size_t pos = 0;
    // The depth may never drop below zero at any point, not just at the end. "a/../b" goes 1, 0, 1
    // and stays inside; "a/../../b/c" goes 1, 0, -1 and is refused, although its later parts would
    // raise the count again.
    while (pos <= name.size()) {
        size_t slash = name.find('/', pos);
        if (slash == std::string::npos) slash = name.size();
        std::string part = name.substr(pos, slash - pos);
        if (part == "..") {
            if (--depth < 0) return true;
        } else if (!part.empty() && part != ".") {
            depth++;
        }
        pos = slash + 1;
    }
    return false;
}

// Returns an empty path as the refusal for a name that leads outside the folder. A name that is
// simply not found comes back as folder/name, so the caller can tell missing from outside.
fs::path resolve_cue_relative_file(const fs::path& folder, const std::string& raw_name) {
    std::string name = raw_name;
    if (name.find('\\') != std::string::npos)
        for (char& c : name)
            if (c == '\\') c = '/';
    if (cue_name_leaves_folder(name)) return {};
    const fs::path candidate = folder / fs::path(name);
    fs::path found = candidate;
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link counts as found and the search
    // by case is skipped.
    if (!(fs::exists(fs::symlink_status(candidate, ec)) && !ec)) {
        fs::path parent = candidate.parent_path();
        ec.clear();
        if (fs::is_directory(parent, ec) && !ec) {
            // Only the last component is matched without regard to case; directories in the name
            // must be spelled as on disk. If several entries differ only in case, the first one
            // the directory yields wins, and that order is unspecified.
            const std::string want = candidate.filename().string();
            fs::directory_iterator it(parent, ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                if (iequals(it->path().filename().string(), want)) {
                    found = it->path();
                    break;
                }
            }
        }
    }
    // Links may not lead out either: the real location must lie inside the
    // folder's real location.
    ec.clear();
    // A cue path given as a bare file name has an empty parent, which stands for the current
    // directory. weakly_canonical accepts paths whose tail does not exist, so a missing file can
    // still be compared.
    const fs::path real_folder = fs::weakly_canonical(folder.empty() ? fs::path(".") : folder, ec);
    if (ec) return found;
    ec.clear();
    const fs::path real = fs::weakly_canonical(found, ec);
    if (ec) {
        // A link loop or an unreadable part: nothing that can be checked is used.
        return fs::exists(fs::symlink_status(found, ec)) ? fs::path() : found;
    }
    if (!within(real, real_folder)) return {};
    return found;
}

// dotted_ext needs its leading dot, because extension() returns it too: "game.CUE" matches ".cue",
// not "cue".
bool path_has_extension_ci(const fs::path& path, const std::string& dotted_ext) {
    return iequals(path.extension().string(), dotted_ext);
}

// Reads the sheet line by line, keeping the track under construction in cur until close_track
// stores it. A bad line does not end the parse, except for too many FILE lines, so the result may
// be partly filled: check error, or usable(), before relying on it.
CueSheet parse_cue_sheet(const fs::path& cue_path) {
    CueSheet cue;
    std::string text;
    {
        std::vector<uint8_t> bytes;
        std::string err;
        if (!psx::read_regular_file(cue_path.string(), kCueSheetMaxBytes, bytes, err)) {
            // opened stays false on this path, which separates a sheet that could not be read from
            // one that was read but is faulty.
            cue.error = err;
            return cue;
        }
        // Editors on some systems start a UTF-8 text with a byte-order mark;
        // it is not part of the first keyword.
        size_t skip = 0;
        if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) skip = 3;
        text.assign(bytes.begin() + (std::ptrdiff_t)skip, bytes.end());
    }
    cue.opened = true;
    const fs::path folder = cue_path.parent_path();
    int line_no = 0;
    auto problem = [&](const std::string& what) {
        // Only the first problem is kept, so follow-on complaints caused by an earlier bad line do
        // not hide it. line_no is captured by reference and gives the line current at the time of
        // the call.
        if (cue.error.empty()) cue.error = "line " + std::to_string(line_no) + ": " + what;
    };

    // The track being read: its number, and what its INDEX lines said so far.
    struct Open {
        int number = 0;
        bool audio = false;
        int line = 0;
        bool has00 = false, has01 = false;
        uint64_t i00 = 0, i01 = 0;
        int line01 = 0;
    } cur;
    bool in_track = false;
    int no01_line = 0, no01_number = 0;  // the first track without INDEX 01
    int last_number = 0;
    bool have_last_start = false;  // a track of the current file started
    uint64_t last_start = 0;
    int last_start_number = 0;

    auto close_track = [&]() {
        // Makes a repeated call harmless: FILE, TRACK and the end of the text each close whatever
        // is open, which may be nothing.
        if (!in_track) return;
        in_track = false;
        if (!cur.has01) {
            // Judged at the end: a cue without any INDEX 01 is read as one
            // data track; otherwise a track without one would be lost.
            if (!no01_line) {
                no01_line = cur.line;
                no01_number = cur.number;
            }
            return;
        }
        CueTrackRef t;
        t.number = cur.number;
        t.is_audio = cur.audio;
        // The newest file is the track's own, because a FILE line closes the open track before it
        // adds its entry. The subtraction cannot wrap, since TRACK is refused while files is
        // empty.
        t.file_index = cue.files.size() - 1;
        t.index01 = (uint32_t)cur.i01;
        // A stored 0 is also a valid position, so has_index00 must be consulted to know whether
        // the sheet gave an INDEX 00.
        t.index00 = cur.has00 ? (uint32_t)cur.i00 : 0;
        t.has_index00 = cur.has00;
        t.line = cur.line01;
        cue.tracks.push_back(t);
    };

    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Counted before any continue, so blank and ignored lines are included and the numbers
        // match what a text editor shows.
        line_no++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A NUL inside a file name would cut it short once it reaches a system call that takes a C
        // string.
        if (line.find('\0') != std::string::npos) {
            problem("the line holds a NUL byte");
            continue;
        }
        size_t kw_start = 0;
        const std::string keyword = upper_ascii(next_word(line, 0, &kw_start));
        const size_t rest = kw_start + keyword.size();

        if (keyword == "FILE") {
            close_track();
            // INDEX times are measured from the start of their file, so the order check begins
            // afresh with each FILE. last_number is not reset: track numbers run on across files.
            have_last_start = false;
            if (cue.files.size() >= kCueMaxFiles) {
                problem("more than " + std::to_string(kCueMaxFiles) + " FILE lines; a CD holds at most 99 tracks");
                break;  // nothing past this is looked at
            }
            std::string name;
            size_t scan;
            // A quoted name may hold blanks, as in FILE "My Game.bin" BINARY; an unquoted one ends
            // at the first blank. scan is left just past the name, where the type word is looked
            // for.
            size_t q1 = line.find_first_not_of(" \t\v\f", rest);
            if (q1 != std::string::npos && line[q1] == '"') {
                size_t q2 = line.find('"', q1 + 1);
                if (q2 == std::string::npos) {
                    problem("the FILE name's closing quote is missing");
                    continue;
                }
                name = line.substr(q1 + 1, q2 - q1 - 1);
                scan = q2 + 1;
            } else {
                size_t start;
                name = next_word(line, rest, &start);
                scan = start + name.size();
            }
            if (name.empty()) {
                problem("the FILE line names no file");
                continue;
            }
            CueFileRef f;
            f.name = name;
            f.line = line_no;
            // A missing type word gives an empty string and so counts as not binary. That is no
            // parse error, but it makes usable() false.
            f.is_binary = iequals(next_word(line, scan, nullptr), "BINARY");
            f.path = resolve_cue_relative_file(folder, name);
            f.outside_folder = f.path.empty();
            f.exists = exists_not_dir(f.path);
            std::error_code ec;
            // equivalent compares the files themselves, so the sheet is recognised even when named
            // through a link or in another spelling.
            if (f.exists && fs::equivalent(f.path, cue_path, ec) && !ec) problem("FILE names the cue sheet itself");
            // Missing and outside files are stored as well, so the query methods can report them
            // and file_index still points at the right entry.
            cue.files.push_back(std::move(f));
            continue;
        }

        if (keyword == "TRACK") {
            close_track();
            size_t num_start;
            const std::string num_text = next_word(line, rest, &num_start);
            const std::string type = upper_ascii(next_word(line, num_start + num_text.size(), nullptr));
            const long long num = parse_count(num_text);
            if (cue.files.empty()) {
                problem("TRACK before any FILE");
                continue;
            }
            // Tested ahead of the general check to give a more exact message. A number of ten or
            // more digits arrives as -1 and falls to the next check instead.
            if (num > 99) {
                problem("track " + std::to_string(num) + ": a CD holds at most 99 tracks");
                continue;
            }
            if (num < 1 || type.empty()) {
                problem("TRACK needs a number from 1 to 99 and a type, got \"" + psx::printable(line) + "\"");
                continue;
            }
            if (num <= last_number) {
                problem(num == last_number ? "track " + std::to_string(num) + " appears twice"
                                           : "track " + std::to_string(num) + " follows track " +
                                                 std::to_string(last_number));
                continue;
            }
            // Numbers must run 1, 2, 3 without gaps; last_number starts at 0, so the first track
            // has to be 1. A TRACK 03 right after TRACK 01 is reported as track 2 missing.
            if (num != last_number + 1) {
                problem("track " + std::to_string(last_number + 1) + " is missing (the next TRACK is " +
                        std::to_string(num) + ")");
                continue;
            }
            last_number = (int)num;
            cur = Open{};
            cur.number = (int)num;
            // Any type other than AUDIO is treated as data.
            cur.audio = type == "AUDIO";
            cur.line = line_no;
            in_track = true;
            continue;
        }

        if (keyword == "INDEX") {
            size_t num_start;
            const std::string num_text = next_word(line, rest, &num_start);
            const std::string time = next_word(line, num_start + num_text.size(), nullptr);
            const long long idx = parse_count(num_text);
            uint64_t mm = 0, ss = 0, ff = 0;
            if (!in_track) {
                problem("INDEX outside a TRACK");
                continue;
            }
            if (idx < 0 || idx > 99 || !parse_msf(time, &mm, &ss, &ff)) {
                problem("INDEX needs a number from 0 to 99 and a time MM:SS:FF, got \"" + psx::printable(line) + "\"");
                continue;
            }
            if (ss >= 60 || ff >= 75) {
                problem("INDEX time " + time + " has seconds past 59 or frames past 74");
                continue;
            }
            // Minutes are bounded by the digit count: this cannot wrap.
            if (mm >= 100) {
                problem("INDEX time " + time + " lies past the 100 minutes a CD address can name");
                continue;
            }
            // Frames from the start of the file: 00:02:00 gives (0 * 60 + 2) * 75 + 0 = 150. With
            // the ranges checked above, the largest value is 449999, so the later casts to
            // uint32_t lose nothing.
            const uint64_t at = (mm * 60 + ss) * 75 + ff;
            // A track's first index must come after the previous track's start.
            auto not_after_last_start = [&](const char* verb) {
                // The first track started in a file has nothing to compare with and passes. An
                // equal time is refused too, as the previous track would then have no length.
                if (!have_last_start || at > last_start) return false;
                problem("track " + std::to_string(cur.number) + " " + verb + " at " + time + ", not after track " +
                        std::to_string(last_start_number) + " (" + msf_text(last_start) + ")");
                return true;
            };
            if (idx == 0) {
                if (cur.has01) {
                    problem("INDEX 00 comes after INDEX 01 in track " + std::to_string(cur.number));
                    continue;
                }
                if (cur.has00) {
                    problem("track " + std::to_string(cur.number) + " has a second INDEX 00");
                    continue;
                }
                if (not_after_last_start("begins")) continue;
                cur.has00 = true;
                cur.i00 = at;
            } else if (idx == 1) {
                if (cur.has01) {
                    problem("track " + std::to_string(cur.number) + " has a second INDEX 01");
                    continue;
                }
                // Equal times are accepted and simply mean an empty gap before the track.
                if (cur.has00 && cur.i00 > at) {
                    problem("track " + std::to_string(cur.number) + ": INDEX 00 (" + msf_text(cur.i00) +
                            ") lies after INDEX 01 (" + time + ")");
                    continue;
                }
                if (not_after_last_start("starts")) continue;
                cur.has01 = true;
                cur.i01 = at;
                cur.line01 = line_no;
                // Only INDEX 01 moves the reference point, so the next track is compared with this
                // start and not with an INDEX 00 or a later index.
                have_last_start = true;
                last_start = at;
                last_start_number = cur.number;
            } else if (!cur.has01 || at < cur.i01) {
                // Indexes from 2 to 99 are checked against INDEX 01 and then dropped; nothing
                // about them is stored.
                problem("INDEX " + num_text + " lies before INDEX 01 in track " + std::to_string(cur.number));
                continue;
            }
            continue;
        }
        // Every other line (REM, TITLE, PERFORMER, FLAGS, PREGAP...) is ignored.
    }
    // The last track has no following TRACK or FILE line to close it.
    close_track();
    if (no01_line && !cue.tracks.empty()) {
        // Sets line_no back so the message names the TRACK line at fault instead of the end of the
        // sheet. An error recorded earlier still takes precedence.
        line_no = no01_line;
        problem("track " + std::to_string(no01_number) + " has no INDEX 01");
    }
    return cue;
}

}  // namespace BrevianV4
