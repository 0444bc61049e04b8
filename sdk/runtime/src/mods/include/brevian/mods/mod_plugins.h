// Compiled-in mod plugins: callbacks a mod plan switches on by naming their
// id. Registrants are linked into the program and register from static
// constructors, before main; nothing is ever loaded from a package.
//
// The C interface below is what plugin code uses: registration, the user's
// option values and the running plugin's resource paths, guest memory, and
// the display. The host's setters a plugin calls are declared by the host
// (brevian/host/psx_mod_setters.h and its neighbours); the controller
// presentation record is the host's ROVAviControllerInput
// (brevian/host/psx_input.h).
#pragma once

#include <stdint.h>

#include "brevian/core/cpu_state.h"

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

// Called whenever the machine core enters the guest function at address,
// whatever the plan.
typedef void (*ROVAviFunctionEntryCallback)(CPUState* cpu, uint32_t address);
// 1 when appended; 0 for a null or empty id, a null callback, address 0, or
// an (id, address) pair registered before.
int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, ROVAviFunctionEntryCallback callback);
// Calls every callback registered for address, in registration order.
void psx_mod_function_entry(CPUState* cpu, uint32_t address);

// The effective value of an option in the user's selection, with its
// terminator, while a plan is in force. 0 with out empty when there is none,
// it is empty or it does not fit.
int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* out,
                         uint32_t out_size);
// The path the user chose for a resource of the running plugin's feature;
// only inside a plan plugin's callback. 0 with out empty otherwise.
int psx_mod_current_resource_path(const char* resource_id, char* out, uint32_t out_size);
// Whether the game proper runs (past the BIOS and the boot code).
int psx_mod_game_started(void);

// Guest memory through the bus.
uint8_t psx_mod_read_byte(uint32_t address);
uint16_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint8_t value);
void psx_mod_write_half(uint32_t address, uint16_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
// A word of code: written, and the core told the code there changed.
void psx_mod_write_code_word(uint32_t address, uint32_t value);
// Guest memory of the mods' own; 0 when it cannot be had.
uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment);

// The widescreen margin and the displayed picture's size in VRAM pixels.
int32_t psx_mod_widescreen_x_margin(void);
uint32_t psx_mod_display_width(void);
uint32_t psx_mod_display_height(void);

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
void mod_clear_function_entry_plugins_for_tests();

}  // namespace BrevianV4
#endif
