#pragma once
#include <string>

extern "C" {
#include "bios_lib.h"
}

// Returns what k_putchar received since the last call, and forgets it.
std::string tty_take();
