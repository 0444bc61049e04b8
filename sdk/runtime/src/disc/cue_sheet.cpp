// Cue sheets: FILE, TRACK and INDEX lines; everything else is ignored.
#include "cue_sheet.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace BrevianV4 {

namespace {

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
    size_t b = pos;
    while (pos < s.size() && !is_blank(s[pos])) pos++;
    if (start) *start = b;
    return s.substr(b, pos - b);
}

bool exists_not_dir(const fs::path& p) {
    if (p.empty()) return false;
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    if (ec) return false;
    return fs::exists(st) && !fs::is_directory(st);
}

// Reads the whole cue, refusing anything that is not a plain file of cue size.
bool read_cue_text(const fs::path& cue_path, std::string& text) {
    std::error_code ec;
    if (fs::is_directory(cue_path, ec)) return false;
    std::ifstream in(cue_path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || (uintmax_t)size > kCueSheetMaxBytes) return false;
    in.seekg(0, std::ios::beg);
    text.assign((size_t)size, '\0');
    in.read(text.data(), size);
    if ((std::streamoff)in.gcount() != size) return false;
    return true;
}

}  // namespace

bool CueSheet::usable() const {
    if (!opened || files.empty()) return false;
    for (const CueFileRef& f : files)
        if (!f.is_binary || !f.exists) return false;
    return true;
}

bool CueSheet::has_non_binary_file() const {
    for (const CueFileRef& f : files)
        if (!f.is_binary) return true;
    return false;
}

bool CueSheet::has_outside_file() const {
    for (const CueFileRef& f : files)
        if (f.outside_folder) return true;
    return false;
}

size_t CueSheet::data_file_index() const {
    for (const CueTrackRef& t : tracks)
        if (!t.is_audio && t.file_index < files.size()) return t.file_index;
    return 0;
}

bool cue_name_leaves_folder(const std::string& raw) {
    std::string name = raw;
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.empty()) return false;
    if (name[0] == '/') return true;  // absolute, or a network path (//server/share)
    if (name.size() >= 2 && std::isalpha((unsigned char)name[0]) && name[1] == ':') return true;  // X:...
    int depth = 0;
    size_t pos = 0;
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

fs::path resolve_cue_relative_file(const fs::path& folder, const std::string& raw_name) {
    std::string name = raw_name;
    if (name.find('\\') != std::string::npos)
        for (char& c : name)
            if (c == '\\') c = '/';
    if (cue_name_leaves_folder(name)) return {};
    fs::path candidate = folder / fs::path(name);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(candidate, ec)) && !ec) return candidate;
    fs::path parent = candidate.parent_path();
    ec.clear();
    if (fs::is_directory(parent, ec) && !ec) {
        const std::string want = candidate.filename().string();
        fs::directory_iterator it(parent, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (iequals(it->path().filename().string(), want)) return it->path();
        }
    }
    return candidate;
}

bool path_has_extension_ci(const fs::path& path, const std::string& dotted_ext) {
    return iequals(path.extension().string(), dotted_ext);
}

CueSheet parse_cue_sheet(const fs::path& cue_path) {
    CueSheet cue;
    std::string text;
    if (!read_cue_text(cue_path, text)) return cue;
    cue.opened = true;
    const fs::path folder = cue_path.parent_path();

    int cur_track = -1;
    bool cur_audio = false;
    bool has_pending00 = false;
    uint32_t pending00 = 0;

    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string up = upper_ascii(line);

        size_t fpos = up.find("FILE");
        if (fpos != std::string::npos) {
            cur_track = -1;
            has_pending00 = false;
            pending00 = 0;
            size_t rest = fpos + 4;
            std::string name;
            size_t scan;
            size_t q1 = line.find('"', rest);
            if (q1 != std::string::npos) {
                size_t q2 = line.find('"', q1 + 1);
                if (q2 == std::string::npos || q2 == q1 + 1) continue;
                name = line.substr(q1 + 1, q2 - q1 - 1);
                scan = q2 + 1;
            } else {
                size_t start;
                name = next_word(line, rest, &start);
                if (name.empty()) continue;
                scan = start + name.size();
            }
            CueFileRef f;
            f.name = name;
            f.is_binary = iequals(next_word(line, scan, nullptr), "BINARY");
            f.outside_folder = cue_name_leaves_folder(name);
            f.path = resolve_cue_relative_file(folder, name);
            f.exists = exists_not_dir(f.path);
            cue.files.push_back(std::move(f));
            continue;
        }

        int num = 0;
        char type[32] = {0};
        if (std::sscanf(up.c_str(), " TRACK %d %31s", &num, type) == 2) {
            cur_track = num;
            cur_audio = std::string(type).find("AUDIO") != std::string::npos;
            has_pending00 = false;
            pending00 = 0;
            continue;
        }

        int idx = 0, mm = 0, ss = 0, ff = 0;
        if (std::sscanf(up.c_str(), " INDEX %d %d:%d:%d", &idx, &mm, &ss, &ff) == 4 && cur_track > 0 &&
            !cue.files.empty()) {
            const uint32_t pos = (uint32_t)(((int64_t)mm * 60 + ss) * 75 + ff);
            if (idx == 0) {
                has_pending00 = true;
                pending00 = pos;
            } else if (idx == 1) {
                CueTrackRef t;
                t.number = cur_track;
                t.is_audio = cur_audio;
                t.file_index = cue.files.size() - 1;
                t.index01 = pos;
                t.index00 = has_pending00 ? pending00 : 0;
                t.has_index00 = has_pending00;
                cue.tracks.push_back(t);
                cur_track = -1;
            }
        }
    }
    return cue;
}

}  // namespace BrevianV4
