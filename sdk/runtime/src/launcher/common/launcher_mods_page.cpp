// The mods page's rules and actions over the host's mod provider.
#include "brevian/launcher/launcher_mods_page.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lm_text.h"

namespace {

// Stands in whenever the provider is null, has no last_error, or answers with nothing, so a failed
// action still leaves readable text in the status.
constexpr const char* kModFailed = "The mod operation failed.";

// Folds case one byte at a time. The cast to unsigned char is needed because tolower is undefined
// for negative values, which bytes above 0x7F are where char is signed. Null gives an empty
// string.
std::string lower(const char* s) {
    std::string out = s ? s : "";
    for (char& c : out) c = (char)std::tolower((unsigned char)c);
    return out;
}

// Both sides are lowered before the substring search. A null or empty search matches everything,
// so an unused filter hides nothing.
bool contains_folded(const std::string& hay, const char* search) {
    if (!search || !search[0]) return true;
    return lower(hay.c_str()).find(lower(search)) != std::string::npos;
}

}  // namespace

// The result may point at the provider's own text rather than at a constant, so copy it before
// making further provider calls.
const char* mod_error_text(const RecompLauncherCModProvider* p) {
    const char* e = p && p->last_error ? p->last_error(p->ctx) : nullptr;
    return e && e[0] ? e : kModFailed;
}

void mod_note_error(LauncherModel* m) {
    if (!m) return;
    lm_copy(m->mod_status, mod_error_text(m->mods));
}

// Group and name give the visible order; package id and then id settle features that share both,
// so the order does not depend on the provider's. The comparison is bytewise, so "Zoom" sorts
// before "aim". Equal items give false, as the sort requires.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b) {
    if (int c = std::strcmp(a.feature.group, b.feature.group)) return c < 0;
    if (int c = std::strcmp(a.feature.name, b.feature.name)) return c < 0;
    if (int c = std::strcmp(a.feature.package_id, b.feature.package_id)) return c < 0;
    return std::strcmp(a.feature.id, b.feature.id) < 0;
}

// The fields are joined with single spaces and searched as one string, so a search can run from
// the end of one field into the start of the next.
bool mod_text_matches(const char* search, const RecompLauncherCModPackage& p) {
    if (!search || !search[0]) return true;
    std::string hay = std::string(p.name) + " " + p.id + " " + p.author + " " + p.description;
    return contains_folded(hay, search);
}

const char* mod_channel_tag(int channel) {
    return channel == RECOMP_MOD_CHANNEL_EXPERIMENTAL ? "EXPERIMENTAL"
           : channel == RECOMP_MOD_CHANNEL_DEVELOPER  ? "DEVELOPER"
                                                      : "";
}

const char* mod_channel_tag_short(int channel) {
    return channel == RECOMP_MOD_CHANNEL_EXPERIMENTAL ? "EXP" : channel == RECOMP_MOD_CHANNEL_DEVELOPER ? "DEV" : "";
}

const char* mod_channel_blurb(int channel) {
    if (channel == RECOMP_MOD_CHANNEL_EXPERIMENTAL)
        return "Works, but has not been validated on this game. Expect rough edges, and turn it off if something "
               "looks wrong.";
    if (channel == RECOMP_MOD_CHANNEL_DEVELOPER)
        return "A work-in-progress instrument rather than a player feature. Released builds do not include it -- you "
               "are seeing it because this is a local build.";
    return "";
}

bool mod_feature_text_matches(const char* search, const RecompLauncherCModFeature& f) {
    if (!search || !search[0]) return true;
    std::string hay = std::string(f.name) + " " + f.id + " " + f.group + " " + f.author + " " + f.description + " " +
                      f.package_name + " " + f.package_id + " " + f.status;
    // Only the two tagged channels add a word, which lets a search for "experimental" or
    // "developer" find features by channel.
    if (f.channel == RECOMP_MOD_CHANNEL_EXPERIMENTAL || f.channel == RECOMP_MOD_CHANNEL_DEVELOPER)
        hay += std::string(" ") + mod_channel_tag(f.channel);
    return contains_folded(hay, search);
}

// All five callbacks must be present, because the view also changes features and options.
// mod_build_feature_list needs just the first two and checks those itself.
bool mod_has_feature_view(const RecompLauncherCModProvider* p) {
    return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
           p->feature_set_option;
}

// Rebuilds the list from scratch: reads each provider feature, drops those that are hidden or do
// not match the search, then sorts. A missing provider leaves an empty list and the selection
// untouched.
void mod_build_feature_list(LauncherModel* m, std::vector<ModFeatureListItem>& out) {
    out.clear();
    if (!m || !m->mods || !m->mods->feature_count || !m->mods->feature_get) return;
    const RecompLauncherCModProvider* p = m->mods;
    const int count = p->feature_count(p->ctx);
    if (count < 1) {
        m->mod_selected = 0;
        return;
    }
    // The selection is held within the provider's count, not the filtered list's length: with 3
    // features, a selection of 5 becomes 2.
    if (m->mod_selected >= count) m->mod_selected = count - 1;
    for (int i = 0; i < count; ++i) {
        ModFeatureListItem item{};
        // Filtering and sorting break the link between a row's position and the provider's index,
        // so the item carries that index itself.
        item.index = i;
        if (!p->feature_get(p->ctx, i, &item.feature)) continue;
        // A hidden feature that is enabled stays listed, so something that is in effect can still
        // be seen and turned off.
        if (item.feature.hidden && !item.feature.enabled) continue;
        if (m->mod_search[0] && !mod_feature_text_matches(m->mod_search, item.feature)) continue;
        out.push_back(item);
    }
    std::stable_sort(out.begin(), out.end(), mod_feature_less);
}

// Switches every feature or none, as far as the provider allows: it reads them all, changes those
// that differ, and on the first refusal puts the changed ones back.
void set_all_mod_features(LauncherModel* m, bool enabled) {
    if (!m || !m->mods) return;
    const RecompLauncherCModProvider* p = m->mods;
    if (!p->feature_count || !p->feature_get || !p->feature_enable) return;
    const int count = p->feature_count(p->ctx);
    // The snapshot is complete before anything changes, so a failed read leaves every feature as
    // it was. It also keeps the old states that the undo needs.
    std::vector<RecompLauncherCModFeature> snap;
    for (int i = 0; i < count; ++i) {
        RecompLauncherCModFeature f{};
        if (!p->feature_get(p->ctx, i, &f)) {
            mod_note_error(m);
            return;
        }
        snap.push_back(f);
    }
    std::vector<size_t> changed;
    for (size_t i = 0; i < snap.size(); ++i) {
        // Features already in the wanted state are skipped and never enter the undo list.
        if ((snap[i].enabled != 0) == enabled) continue;
        if (p->feature_enable(p->ctx, snap[i].package_id, snap[i].id, enabled ? 1 : 0)) {
            changed.push_back(i);
            continue;
        }
        // The reason is copied before the undo, because the enable calls below may replace the
        // provider's error text.
        const char* e = p->last_error ? p->last_error(p->ctx) : nullptr;
        std::string kept = e && e[0] ? e : "";
        // Undone in reverse order: if A, B and C were switched and D refused, C, B and A are
        // restored in that order.
        for (auto it = changed.rbegin(); it != changed.rend(); ++it)
            p->feature_enable(p->ctx, snap[*it].package_id, snap[*it].id, snap[*it].enabled);
        lm_copy(m->mod_status, kept.empty() ? mod_error_text(p) : kept.c_str());
        return;
    }
    lm_copy(m->mod_status, enabled ? "All mod features enabled. Changes apply on PLAY."
                                   : "All mod features disabled. Changes apply on PLAY.");
}

// The launch is requested only once the mod choices are committed; a provider without commit has
// nothing to wait for. On failure the action is left alone and the reason goes to mod_status.
void mod_commit_launch(LauncherModel* m) {
    if (!m) return;
    if (m->mods && m->mods->commit) {
        if (!m->mods->commit(m->mods->ctx, launcher_model_effective_rom_path(m))) {
            mod_note_error(m);
            return;
        }
    }
    m->action = LNG_ACTION_LAUNCH;
}

const char* mod_archive_extension(const RecompLauncherCModProvider* p) {
    return p && p->archive_extension && p->archive_extension[0] ? p->archive_extension : ".rovavi";
}

const char* mod_archive_description(const RecompLauncherCModProvider* p) {
    return p && p->archive_description && p->archive_description[0] ? p->archive_description
                                                                     : "Brevian mod package (.rovavi)";
}

// Only exactly 1 takes the singular; 0 reads "0 mod packages".
void mod_catalog_title(int n, char* out, size_t cap) {
    std::snprintf(out, cap, n == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded", n);
}

// The whole text must be a base 10 number, otherwise the minimum is returned: "12x", an empty
// string and an overflowing value all give min_value. A valid number is not clamped here;
// mod_integer_commit_value does that.
int64_t mod_parse_integer(const char* value, int64_t min_value) {
    if (!value || !value[0]) return min_value;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(value, &end, 10);
    if (errno || end == value || *end) return min_value;
    return (int64_t)v;
}

// Clamps, then rounds down to a whole number of steps from the minimum. With range 1 to 10 and
// step 4, a value of 8 is 7 above the minimum, 7 % 4 is 3, and the result is 5. Rounding down
// cannot pass the minimum.
int64_t mod_integer_commit_value(int64_t v, int64_t min_value, int64_t max_value, int64_t step) {
    if (step < 2) step = 1;
    v = std::max(std::min(v, max_value), min_value);
    // The distance from the minimum, without overflowing for wide ranges.
    const uint64_t off = (uint64_t)v - (uint64_t)min_value;
    return (int64_t)((uint64_t)v - off % (uint64_t)step);
}

// Only the exact text "true" counts as ticked; "TRUE" and "1" do not.
bool mod_option_ticked(const char* value) { return value && std::strcmp(value, "true") == 0; }

// A value without a matching choice, or whose choice has a blank label, is shown as it is.
std::string mod_choice_preview(const char* value, const std::vector<RecompLauncherCModChoice>& choices) {
    const char* v = value ? value : "";
    for (const RecompLauncherCModChoice& c : choices)
        if (std::strcmp(c.value, v) == 0) return c.label[0] ? c.label : v;
    return v;
}

// The terminator is treated like a comma so that the last pattern is stored too. Empty pieces are
// dropped, so "a,,b" gives two patterns; spaces are kept.
std::vector<std::string> mod_split_patterns(const char* patterns) {
    std::vector<std::string> out;
    if (!patterns) return out;
    std::string cur;
    for (const char* s = patterns;; ++s) {
        if (*s == ',' || *s == 0) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
            if (!*s) break;
        } else {
            cur += *s;
        }
    }
    return out;
}

bool mod_resource_is_folder(const RecompLauncherCModResource& r) {
    return std::strcmp(r.format, "directory") == 0 || std::strcmp(r.format, "folder") == 0;
}

bool mod_link_openable(const char* url) {
    if (!url) return false;
    const auto starts = [&](const char* p) {
        const size_t n = std::strlen(p);
        if (std::strlen(url) <= n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower((unsigned char)url[i]) != p[i]) return false;
        return true;
    };
    if (!starts("http://") && !starts("https://")) return false;
    // No control characters or spaces: the address goes to the desktop's opener whole.
    for (const char* s = url; *s; ++s)
        if ((unsigned char)*s <= 0x20 || *s == 0x7F) return false;
    return true;
}

// Cuts the author text into linked and plain pieces that together give the text back. "Ann and
// Bob" with a link for Bob becomes "Ann and " with an empty url, then "Bob" with his.
std::vector<ModAuthorPiece> mod_author_pieces(const char* author, const RecompLauncherCModAuthorLink* links,
                                              int link_count) {
    std::vector<ModAuthorPiece> out;
    if (!author || !author[0]) return out;
    const std::string text = author;
    size_t cur = 0;
    while (cur < text.size()) {
        size_t best = std::string::npos;
        int which = -1;
        for (int i = 0; links && i < link_count; ++i) {
            // A blank name would match at cur with length 0, so cur would never advance and the
            // loop would not end.
            if (!links[i].name[0] || !links[i].url[0]) continue;
            const size_t at = text.find(links[i].name, cur);
            // The earliest match wins; when two names match at the same place, the link listed
            // first is kept.
            if (at != std::string::npos && at < best) {
                best = at;
                which = i;
            }
        }
        if (which < 0) break;
        if (best > cur) out.push_back({text.substr(cur, best - cur), ""});
        out.push_back({links[which].name, links[which].url});
        cur = best + std::strlen(links[which].name);
    }
    if (cur < text.size()) out.push_back({text.substr(cur), ""});
    return out;
}

// Selects the row above the removed one: 3 becomes 2, while 0 stays 0.
int mod_selection_after_remove(int selected) { return selected > 0 ? selected - 1 : selected; }
