// Compiled-in mod plugins: callbacks a mod plan switches on by naming their
// id. Registrants are linked into the program and register from static
// constructors, before main; nothing is ever loaded from a package.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Called once when a plan naming the plugin is activated.
typedef void (*ROVAviActivationCallback)(void);
// Called every vertical blank while such a plan is active.
typedef void (*ROVAviVBlankCallback)(void);

// 1 when registered; 0 for a null or invalid id, a null callback, or an id
// that already holds a callback of that kind (the first one stays).
int psx_mod_register_activation_plugin(const char* id, ROVAviActivationCallback callback);
int psx_mod_register_vblank_plugin(const char* id, ROVAviVBlankCallback callback);

#ifdef __cplusplus
}

#include <string>

namespace BrevianV4 {

bool mod_register_activation_plugin(const std::string& id, ROVAviActivationCallback callback);
bool mod_register_vblank_plugin(const std::string& id, ROVAviVBlankCallback callback);
// The id holds at least one callback.
bool mod_plugin_registered(const std::string& id);
// Call the id's callback of that kind, when it has one.
void mod_invoke_activation_plugin(const std::string& id);
void mod_invoke_vblank_plugin(const std::string& id);
void mod_clear_plugins_for_tests();

}  // namespace BrevianV4
#endif
