// What the mods page does apart from drawing: the provider's answers turned
// into the lists, texts and values the page shows, and the actions behind
// its buttons. Every provider member is tested before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/recomp_launcher.h"

// One row of the feature list: the provider index and the feature.
struct ModFeatureListItem {
    int index;
    RecompLauncherCModFeature feature;
};

// mod_status = the provider's last error, or "The mod operation failed.".
void mod_note_error(LauncherModel* m);
// The provider's error text (or the fallback) without storing it.
const char* mod_error_text(const RecompLauncherCModProvider* p);
// group, then name, then package id, then id (byte order).
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b);
// Case-folded substring search over a package's name, id, author and
// description; an empty search matches everything.
bool mod_text_matches(const char* search, const RecompLauncherCModPackage& p);
// The same over a feature's listed fields and its channel tag.
bool mod_feature_text_matches(const char* search, const RecompLauncherCModFeature& f);
// The provider has feature_count, feature_get, feature_option_get,
// feature_enable and feature_set_option.
bool mod_has_feature_view(const RecompLauncherCModProvider* p);
// The feature list of this frame: mod_selected brought into range, failed,
// hidden-and-disabled and unmatched features left out, sorted stably.
void mod_build_feature_list(LauncherModel* m, std::vector<ModFeatureListItem>& out);
// "Enable all" / "Disable all": every feature (hidden ones too) switched,
// and every change undone, newest first, when one fails.
void set_all_mod_features(LauncherModel* m, bool enabled);
// PLAY's commit step: the provider's commit on the medium to start; a
// failure keeps the launcher open with the reason. Without a provider or a
// commit slot the launch goes ahead.
void mod_commit_launch(LauncherModel* m);

// Channel texts ("" for the stable channel).
const char* mod_channel_tag(int channel);
const char* mod_channel_tag_short(int channel);
const char* mod_channel_blurb(int channel);
// The archive's file pattern and description, with this program's
// fallbacks for null or empty ones.
const char* mod_archive_extension(const RecompLauncherCModProvider* p);
const char* mod_archive_description(const RecompLauncherCModProvider* p);
// "%d mod package could not be loaded" or the plural.
void mod_catalog_title(int n, char* out, size_t cap);

// Integer options: the provider's text as a signed 64-bit number (min_value
// when it is none), and a typed value clamped and put on the step grid.
int64_t mod_parse_integer(const char* value, int64_t min_value);
int64_t mod_integer_commit_value(int64_t v, int64_t min_value, int64_t max_value, int64_t step);
// Boolean options are ticked only by the exact text "true".
bool mod_option_ticked(const char* value);
// The label a CHOICE option's combo shows for value.
std::string mod_choice_preview(const char* value, const std::vector<RecompLauncherCModChoice>& choices);

// A resource's file patterns: the non-empty pieces between commas.
std::vector<std::string> mod_split_patterns(const char* patterns);
// "directory" or "folder": the resource is a folder.
bool mod_resource_is_folder(const RecompLauncherCModResource& r);
// Only http:// and https:// addresses are opened; others are shown as text.
bool mod_link_openable(const char* url);

// The author line cut into pieces: plain text (url empty) and link names
// (url set), in order.
struct ModAuthorPiece {
    std::string text;
    std::string url;
};
std::vector<ModAuthorPiece> mod_author_pieces(const char* author, const RecompLauncherCModAuthorLink* links,
                                              int link_count);

// The selection after the selected package was removed.
int mod_selection_after_remove(int selected);
