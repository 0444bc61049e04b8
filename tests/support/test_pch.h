// The tests' precompiled header: gtest and the standard headers most tests
// include, parsed once a build tree instead of once a test binary.
#pragma once
#ifdef __cplusplus
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>
#else
#include <stdint.h>
#include <string.h>
#endif
