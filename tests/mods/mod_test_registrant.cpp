// A plugin that registers itself before main, as compiled-in plugins do.
#include "brevian/mods/mod_plugins.h"

namespace {

void activated() {}

const bool registered = BrevianV4::mod_register_activation_plugin("test-registrant", activated);

}  // namespace
