// The kernel's putchar for the host build of the BIOS library: characters
// are collected for the tests to read.
#include "lib_tty_capture.h"

namespace {
std::string g_tty;
}

extern "C" void k_putchar(int c) { g_tty.push_back(static_cast<char>(c)); }

std::string tty_take() {
    std::string s;
    s.swap(g_tty);
    return s;
}
