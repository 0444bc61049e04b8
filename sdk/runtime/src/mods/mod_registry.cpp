// The registries of compiled-in plugins and built-in resolvers. Both fill
// while static constructors run; each map is created on first use.
#include <map>
#include <string>
#include <utility>

#include "brevian/mods/mod_packages.h"
#include "brevian/mods/mod_plugins.h"

namespace BrevianV4 {

namespace {

// The two callbacks of one plugin id are registered separately, so either pointer may still be
// null.
struct RegisteredPlugin {
    ROVAviActivationCallback activation = nullptr;
    ROVAviVBlankCallback vblank = nullptr;
};

// The map sits inside the function because static constructors in different source files run in no
// fixed order; a registration may come before a file-level map would exist.
std::map<std::string, RegisteredPlugin>& registered_plugins() {
    static std::map<std::string, RegisteredPlugin> plugins;
    return plugins;
}

std::map<std::string, ModBuiltinResolver>& builtin_resolvers() {
    static std::map<std::string, ModBuiltinResolver> resolvers;
    return resolvers;
}

// The slot argument picks the member to fill, so activation and vblank registration share these
// checks and one entry per id.
template <class Callback>
bool register_callback(const std::string& id, Callback callback, Callback RegisteredPlugin::*slot) {
    if (!valid_id(id) || !callback) return false;
    RegisteredPlugin& entry = registered_plugins()[id];
    // A second callback for the same id and slot is refused and the first one stays.
    if (entry.*slot) return false;
    entry.*slot = callback;
    return true;
}

}  // namespace

// Returns false for an id already taken, and the resolver registered first is kept.
bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver) {
    if (!valid_id(id) || !resolver) return false;
    return builtin_resolvers().emplace(id, std::move(resolver)).second;
}

void mod_clear_builtin_resolvers_for_tests() { builtin_resolvers().clear(); }

// The pointer leads into a map node: later registrations leave it valid, clearing the map does
// not.
const ModBuiltinResolver* mod_find_builtin_resolver(const std::string& id) {
    const auto& map = builtin_resolvers();
    const auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
}

bool mod_register_activation_plugin(const std::string& id, ROVAviActivationCallback callback) {
    return register_callback(id, callback, &RegisteredPlugin::activation);
}

bool mod_register_vblank_plugin(const std::string& id, ROVAviVBlankCallback callback) {
    return register_callback(id, callback, &RegisteredPlugin::vblank);
}

bool mod_plugin_registered(const std::string& id) {
    const auto& map = registered_plugins();
    const auto it = map.find(id);
    return it != map.end() && (it->second.activation || it->second.vblank);
}

// An unknown id, or one with only a vblank callback, is silently ignored.
void mod_invoke_activation_plugin(const std::string& id) {
    const auto& map = registered_plugins();
    const auto it = map.find(id);
    if (it != map.end() && it->second.activation) it->second.activation();
}

void mod_invoke_vblank_plugin(const std::string& id) {
    const auto& map = registered_plugins();
    const auto it = map.find(id);
    if (it != map.end() && it->second.vblank) it->second.vblank();
}

void mod_clear_plugins_for_tests() { registered_plugins().clear(); }

}  // namespace BrevianV4

// The null test has to come first, since a std::string must not be built from a null pointer.
extern "C" int psx_mod_register_activation_plugin(const char* id, ROVAviActivationCallback callback) {
    return id && BrevianV4::mod_register_activation_plugin(id, callback) ? 1 : 0;
}

extern "C" int psx_mod_register_vblank_plugin(const char* id, ROVAviVBlankCallback callback) {
    return id && BrevianV4::mod_register_vblank_plugin(id, callback) ? 1 : 0;
}
