// The manifest reader's parts that work on the TOML library's value type.
// Every check throws std::runtime_error with its text; read_manifest turns
// the first one into its error.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "brevian/mods/mod_packages.h"
#include "config_toml.h"

namespace BrevianV4::manifest {

using Value = TomlDocument;

[[noreturn]] inline void fail(const std::string& text) { throw std::runtime_error(text); }

// Present-then-read: absent gives def, a value of another type throws.
template <class T>
T present_or(const Value& table, const char* key, T def) {
    return table.contains(key) ? toml::find<T>(table, key) : def;
}
// Optional keys: absent gives def; a value of another type refuses the
// manifest like any other key's, naming the key (an author who wrote
// default_enabled = "true" learns it instead of getting false).
template <class T>
T fallback(const Value& table, const char* key, T def) {
    return present_or<T>(table, key, std::move(def));
}
// The entries of an array-of-tables key, or null when the key is absent;
// the library's type error when it is no array of tables.
const Value* array_of_tables(const Value& root, const char* key);
// Whether the package has a feature of that id.
bool has_feature(const ModPackage& package, const std::string& id);
// The feature an entry names: its "feature" key in a feature-style package,
// "legacy" in a legacy one.
std::string entry_feature(const Value& entry, bool feature_style);
// Unknown keys of a closed table: throws "<what> has unknown field: KEY"
// naming the first unknown key in byte order.
void refuse_unknown_keys(const Value& table, std::initializer_list<const char*> known, const std::string& what);

// [[option]], [[resource]] and [[constraint]].
void read_options(const Value& root, ModPackage& out, bool feature_style);
// The when_option/when_value and when keys of one entry.
void read_conditions(const Value& entry, const ModPackage& package, const std::string& feature_id,
                     ModConditionMap& when, const char* label);
// when_integer of a patch.
void read_when_integer(const Value& entry, const ModPackage& package, const std::string& feature_id,
                       ModIntegerPredicate& out);
// [[patch]], [[overlay]], [[plugin]] and [[derived_disc]].
void read_changes(const Value& root, ModPackage& out, bool feature_style);

}  // namespace BrevianV4::manifest
