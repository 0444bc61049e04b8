// Readers of the machine core's environment switches (each caller caches the
// answer; the environment layer caches the text).
#pragma once

#include <cstdint>

#include "brevian/common/psx_common.h"

// On unless the value's first character is '0' (unset or empty: on).
inline int core_env_on_unless_0(const char* name) {
    const char* v = psx_env_text(name);
    return !(v && v[0] == '0');
}

// On only when the value starts with '1'.
inline int core_env_starts_with_1(const char* name) {
    const char* v = psx_env_text(name);
    return v && v[0] == '1';
}

// The value's leading decimal digits (def when unset or empty; 0 when there
// are no digits). Saturates instead of overflowing.
inline uint64_t core_env_leading_uint(const char* name, uint64_t def) {
    const char* v = psx_env_text(name);
    if (!v || !*v) return def;
    uint64_t n = 0;
    for (; *v >= '0' && *v <= '9'; v++) {
        if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;
        n = n * 10 + (uint64_t)(*v - '0');
    }
    return n;
}
