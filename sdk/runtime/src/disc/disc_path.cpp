// Which file to mount for the file the user picked.
#include "brevian/disc/disc_path.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "brevian/disc/cue_sheet.h"
#include "brevian/disc/iso_reader.h"
#include "brevian/common/psx_printable.h"

namespace fs = std::filesystem;

namespace BrevianV4 {

namespace {

bool exists_not_dir(const fs::path& p) {
    std::error_code ec;
    // Follows symbolic links, so a link to a file counts as that file. The error_code form reports
    // an unreadable path as false rather than throwing.
    const fs::file_status st = fs::status(p, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec) && !ec;
}

bool has_image_extension(const fs::path& p) {
    for (const char* ext : kImageExtensions)
        if (path_has_extension_ci(p, ext)) return true;
    return false;
}

std::string file_name_text(const fs::path& p) { return psx::printable(p.filename().string()); }

// Whether the cue names the image; when it does but cannot be mounted, why
// not goes to *why and the answer is false.
bool is_owning_cue(const fs::path& cue_path, const fs::path& image, std::string* why) {
    const CueSheet cue = parse_cue_sheet(cue_path);
    bool names_it = false;
    for (const CueFileRef& f : cue.files)
        if (!f.path.empty() && same_file_path(f.path, image)) names_it = true;
    if (!names_it) return false;
    PS1::ISOReader reader;
    // Naming the image is not enough: the cue is opened as a trial, because the caller will mount
    // it in place of the image. `why` is filled only on this failure, which lets find_owning_cue
    // tell it from a cue that names other files.
    if (reader.Open(cue_path.string())) return true;
    if (why) *why = reader.GetOpenError();
    return false;
}

// "The cue sheet "CUE" names files outside its own folder, which are refused: "A", "B"."
std::string refused_sentence(const std::string& cue_name, const CueSheet& cue) {
    std::string list;
    for (const CueFileRef& f : cue.files) {
        if (!f.outside_folder) continue;
        if (!list.empty()) list += ", ";
        list += "\"" + psx::printable(f.name) + "\"";
    }
    return "The cue sheet \"" + cue_name + "\" names files outside its own folder, which are refused: " + list + ".";
}

}  // namespace

fs::path absolute_or_self(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    // A path that cannot be made absolute is handed back unchanged, so callers need no error
    // branch.
    if (ec || a.empty()) return p;
    return a;
}

bool same_file_path(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // File identity is asked only when both exist, since equivalent reports an error for missing
    // files. Otherwise the normalised text decides: "disc/./a.bin" equals "disc/a.bin", but letter
    // case still matters.
    if (fs::exists(a, ec) && !ec && fs::exists(b, ec) && !ec) {
        const bool eq = fs::equivalent(a, b, ec);
        if (!ec && eq) return true;
    }
    return a.lexically_normal() == b.lexically_normal();
}

std::optional<fs::path> find_owning_cue(const fs::path& image) { return find_owning_cue(image, nullptr); }

std::optional<fs::path> find_owning_cue(const fs::path& image, std::string* note) {
    // The cue with the image's own name first, then the others beside it in
    // name order; one that names the image but cannot be mounted is passed
    // over (with a note), so a broken neighbour never hides a good image.
    fs::path same_stem = image;
    same_stem.replace_extension(".cue");
    std::vector<fs::path> candidates;
    if (exists_not_dir(same_stem)) candidates.push_back(same_stem);
    const fs::path folder = image.parent_path();
    // A bare file name has an empty parent path, which is no directory, so only the same-named cue
    // is tried. resolve_disc_path makes the path absolute first to avoid this.
    if (is_dir(folder)) {
        std::vector<fs::path> others;
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            // The same-named cue is already first in the list; taking it again would mount it
            // twice on failure and repeat its note.
            if (!path_has_extension_ci(p, ".cue") || same_file_path(p, same_stem)) continue;
            others.push_back(p);
        }
        // Directory order is unspecified, so sorting makes the choice between several owning cues
        // the same on each run.
        std::sort(others.begin(), others.end(),
                  [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
        candidates.insert(candidates.end(), others.begin(), others.end());
    }
    for (const fs::path& p : candidates) {
        std::string why;
        if (is_owning_cue(p, image, &why)) return p;
        // Notes from cues passed over are kept even when a later candidate is accepted, and are
        // joined with a space.
        if (!why.empty() && note) {
            if (!note->empty()) *note += ' ';
            *note += "The cue sheet \"" + file_name_text(p) + "\" names \"" + file_name_text(image) + "\" but cannot be mounted (" + psx::printable(why) +
                     "); it is passed over.";
        }
    }
    return std::nullopt;
}

DiscPathResolution resolve_disc_path(const fs::path& picked_in) {
    DiscPathResolution r;
    r.picked = absolute_or_self(picked_in);
    // `mount` is what the disc reader opens and `data` is the file whose bytes are scanned and
    // hashed. They begin equal and part only when a cue is mounted.
    r.mount = r.data = r.picked;
    if (r.picked.empty() || path_has_extension_ci(r.picked, ".chd")) return r;

    if (path_has_extension_ci(r.picked, ".cue")) {
        const CueSheet cue = parse_cue_sheet(r.picked);
        const size_t dfi = cue.data_file_index();
        if (cue.usable()) {
            r.from_cue = true;
            // The index is checked because data_file_index returns 0 when it finds no data track,
            // which is out of range for an empty list.
            if (dfi < cue.files.size()) r.data = cue.files[dfi].path;
            return r;
        }
        fs::path fallback;
        // The cue cannot be mounted, so a single image is looked for in falling order of
        // certainty: the data track's file, the first BINARY file present, an image with the cue's
        // name, then a search of the folder.
        if (dfi < cue.files.size() && cue.files[dfi].is_binary && cue.files[dfi].exists) fallback = cue.files[dfi].path;
        if (fallback.empty()) {
            for (const CueFileRef& f : cue.files) {
                if (f.is_binary && f.exists) {
                    fallback = f.path;
                    break;
                }
            }
        }
        if (fallback.empty()) {
            for (const char* ext : kImageExtensions) {
                fs::path sib = r.picked;
                sib.replace_extension(ext);
                if (exists_not_dir(sib)) {
                    fallback = sib;
                    break;
                }
            }
        }
        const fs::path folder = r.picked.parent_path();
        if (fallback.empty() && is_dir(folder)) {
            const fs::path stem = r.picked.stem();
            std::error_code ec;
            fs::directory_iterator it(folder, ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                const fs::path& p = it->path();
                // Compares the stem exactly but the extension in any case, which finds an image
                // whose extension is spelled in a case the direct probe above missed on a
                // case-sensitive file system.
                if (p.stem() == stem && has_image_extension(p) && exists_not_dir(p)) {
                    fallback = p;
                    break;
                }
            }
        }
        const std::string cue_name = file_name_text(r.picked);
        if (!fallback.empty()) {
            // Both paths leave the cue and from_cue stays false, so a title whose netplay
            // requirements include require_cue turns this disc down.
            r.mount = r.data = absolute_or_self(fallback);
            r.cue_fallback = true;
            r.note = "The cue sheet \"" + cue_name + "\" does not resolve to a usable BINARY payload; falling back to \"" +
                     file_name_text(r.mount) + "\". CD audio tracks described by the cue will not be available.";
            if (cue.opened && !cue.error.empty()) r.note += " Its problem: " + psx::printable(cue.error) + ".";
            if (cue.has_outside_file()) {
                r.note += ' ';
                r.note += refused_sentence(cue_name, cue);
            }
            return r;
        }
        // The reasons run from the most basic to the most specific. The missing-files branch is
        // reached only when the sheet was read without error and its files are all BINARY and
        // inside the folder.
        if (!cue.opened) {
            r.note = "The cue sheet \"" + cue_name + "\" could not be read.";
        } else if (!cue.error.empty()) {
            r.note = "The cue sheet \"" + cue_name + "\" cannot be used: " + psx::printable(cue.error) + ".";
        } else if (cue.has_non_binary_file()) {
            r.note = "The cue sheet \"" + cue_name +
                     "\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and "
                     "cannot be mounted.";
        } else if (cue.has_outside_file()) {
            r.note = refused_sentence(cue_name, cue);
        } else if (!cue.files.empty()) {
            std::string list;
            for (const CueFileRef& f : cue.files) {
                if (f.exists) continue;
                if (!list.empty()) list += ", ";
                list += "\"" + psx::printable(f.name) + "\"";
            }
            r.note = "The cue sheet \"" + cue_name + "\" references files that are not next to it: " + list + ".";
        } else {
            r.note = "The cue sheet \"" + cue_name + "\" names no FILE.";
        }
        // `data` still points at the cue here. file_route refuses to read a cue as an image and
        // shows this note as the reason.
        return r;
    }

    if (has_image_extension(r.picked)) {
        std::string passed_over;
        const std::optional<fs::path> owner = find_owning_cue(r.picked, &passed_over);
        // Kept before the owner test, so the user learns of a broken cue even when the image is
        // then mounted alone.
        r.note = passed_over;
        if (!owner) return r;
        const CueSheet cue = parse_cue_sheet(*owner);
        const size_t dfi = cue.data_file_index();
        r.mount = absolute_or_self(*owner);
        // The data file may differ from the one picked: choosing the file of an audio track still
        // yields the file of the cue's first data track.
        r.data = dfi < cue.files.size() ? cue.files[dfi].path : r.picked;
        r.from_cue = r.upgraded_to_cue = true;
        // With a single track nothing is gained that the user would notice, so the switch to the
        // cue is made without a note.
        if (cue.tracks.size() > 1) {
            if (!r.note.empty()) r.note += ' ';
            r.note += "Mounting \"" + file_name_text(r.mount) + "\" instead of \"" + file_name_text(r.picked) +
                     "\" so the disc's " + std::to_string(cue.tracks.size()) +
                     " tracks (including CD audio) are available.";
        }
        return r;
    }
    return r;
}

}  // namespace BrevianV4
