// The plugin side of the mod runtime: the plan's plugins at activation and
// every vertical blank, the option and resource queries, the function-entry
// registry, and the guest-memory forwarders.
#include <cstring>
#include <string>
#include <vector>

#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/core/psx_memory.h"
#include "brevian/mods/mod_plugins.h"
#include "brevian/mods/mod_runtime.h"
#include "mod_runtime_state.h"

namespace {

// One registration. psx_mod_function_entry compares address exactly and then runs callback; id
// only tells registrations apart, so several ids may share an address and one id may hold several
// addresses.
struct FunctionEntryPlugin {
    std::string id;
    uint32_t address = 0;
    ROVAviFunctionEntryCallback callback = nullptr;
};

// The list is a function-local static, built on first use, so a registration made from another
// file's static initialiser finds it constructed whatever the initialisation order.
std::vector<FunctionEntryPlugin>& function_entry_plugins() {
    static std::vector<FunctionEntryPlugin> plugins;
    return plugins;
}

// Both flags are needed: a plan that ended in errors has ok false even when the runtime is
// initialised, and none of its plugins, options or resources may then be used.
bool plan_in_force() {
    const BrevianV4::RuntimeMods& m = BrevianV4::mod_runtime_state();
    return m.initialized && m.plan.ok;
}

// Copies text with its terminator when it is not empty and fits.
int copy_out(const std::string& text, char* out, uint32_t out_size) {
    // The size is widened to 64 bits so that adding the terminator cannot wrap. "true" needs
    // out_size 5; with 4 nothing is copied and the result is 0, never a cut text.
    if (text.empty() || (uint64_t)text.size() + 1 > out_size) return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

// Calls invoke once per plugin, in plan order, with current_plugin set for just that call;
// psx_mod_current_resource_path uses it to learn which package and feature is asking. The pointer
// refers into m.plan.plugins, so it holds only while that vector is unchanged.
template <class Invoke>
void for_each_plan_plugin(Invoke invoke) {
    if (!plan_in_force()) return;
    BrevianV4::RuntimeMods& m = BrevianV4::mod_runtime_state();
    for (const auto& plugin : m.plan.plugins) {
        m.current_plugin = &plugin;
        invoke(plugin.id);
        m.current_plugin = nullptr;
    }
}

}  // namespace

void BrevianV4::mod_clear_function_entry_plugins_for_tests() { function_entry_plugins().clear(); }

extern "C" void mod_runtime_activate_plugins(void) {
    for_each_plan_plugin([](const std::string& id) { BrevianV4::mod_invoke_activation_plugin(id); });
}

extern "C" void mod_runtime_on_vblank(void) {
    for_each_plan_plugin([](const std::string& id) { BrevianV4::mod_invoke_vblank_plugin(id); });
}

extern "C" int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* out,
                                    uint32_t out_size) {
    // Emptied before the checks, so a caller that ignores the result reads an empty string after a
    // refusal.
    if (out && out_size) out[0] = 0;
    if (!package_id || !feature_id || !option_id || !out || !out_size || !plan_in_force()) return 0;
    return copy_out(BrevianV4::mod_runtime_state().manager.feature_option_value(package_id, feature_id, option_id), out,
                    out_size);
}

extern "C" int psx_mod_current_resource_path(const char* resource_id, char* out, uint32_t out_size) {
    if (out && out_size) out[0] = 0;
    if (!resource_id || !*resource_id || !out || !out_size) return 0;
    const BrevianV4::RuntimeMods& m = BrevianV4::mod_runtime_state();
    const BrevianV4::ModResolution::Plugin* running = m.current_plugin;
    if (!running || !plan_in_force()) return 0;
    // Package, feature and resource id must all match, so two packages can use the same resource
    // id without seeing each other's paths.
    for (const auto& r : m.plan.resources)
        if (r.package_id == running->package_id && r.feature_id == running->feature_id && r.id == resource_id)
            return copy_out(r.path.string(), out, out_size);
    return 0;
}

extern "C" int psx_mod_register_function_entry_plugin(const char* id, uint32_t address,
                                                      ROVAviFunctionEntryCallback callback) {
    if (!id || !*id || !callback || !address) return 0;
    auto& list = function_entry_plugins();
    // Only the pair of id and address has to be unique. A repeated pair returns 0 and keeps the
    // first callback.
    for (const auto& e : list)
        if (e.address == address && e.id == id) return 0;
    list.push_back({id, address, callback});
    return 1;
}

extern "C" void psx_mod_function_entry(CPUState* cpu, uint32_t address) {
    const auto& list = function_entry_plugins();
    if (list.empty() || !cpu) return;
    // Callbacks run in registration order. Addresses are compared without masking, so one
    // registered for 0x80010000 does not run for 0x00010000.
    for (const auto& e : list)
        if (e.address == address) e.callback(cpu, address);
}

extern "C" int psx_mod_game_started(void) { return fntrace_is_game_started(); }
extern "C" uint8_t psx_mod_read_byte(uint32_t address) { return psx_read_byte(address); }
extern "C" uint16_t psx_mod_read_half(uint32_t address) { return psx_read_half(address); }
extern "C" uint32_t psx_mod_read_word(uint32_t address) { return psx_read_word(address); }
extern "C" void psx_mod_write_byte(uint32_t address, uint8_t value) { psx_write_byte(address, value); }
extern "C" void psx_mod_write_half(uint32_t address, uint16_t value) { psx_write_half(address, value); }
extern "C" void psx_mod_write_word(uint32_t address, uint32_t value) { psx_write_word(address, value); }
extern "C" void psx_mod_write_code_word(uint32_t address, uint32_t value) {
    psx_write_word(address, value);
    // The write alone does not mark the word as code, which is what sets this apart from
    // psx_mod_write_word. The mask drops the top three segment bits: 0x80012340 is marked as
    // 0x00012340, for the four bytes written.
    dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, 4);
}
extern "C" uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment) {
    return psx_mod_memory_alloc(size, alignment);
}
extern "C" uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment) {
    return psx_mod_gpu_dma_memory_alloc(size, alignment);
}
