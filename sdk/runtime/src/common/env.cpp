// Environment switches: read once per name, cached for the rest of the run.
#include "brevian/common/psx_common.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace {
// Answers environment queries from one process-wide map, filled the first time a name is asked
// for, so later changes to a variable go unseen until the cache is cleared. An unset variable is
// cached too, as nullopt. The readers share lookup and differ in how they interpret its text.
std::mutex s_env_lock;
std::map<std::string, std::optional<std::string>>& cache() {
    static std::map<std::string, std::optional<std::string>> s_cache;
    return s_cache;
}

// The reference outlives the lock, so the reset must not run while a caller still uses a result.
const std::optional<std::string>& lookup(const char* name) {
    std::lock_guard<std::mutex> g(s_env_lock);
    auto& c = cache();
    auto it = c.find(name);
    if (it == c.end()) {
        const char* v = std::getenv(name);
        it = c.emplace(name, v ? std::optional<std::string>(v) : std::nullopt).first;
    }
    return it->second;  // map nodes are stable
}
}  // namespace

extern "C" int psx_env_flag(const char* name) {
    const auto& v = lookup(name);
    return v && !v->empty() && *v != "0";
}

extern "C" int psx_env_on(const char* name) {
    const auto& v = lookup(name);
    return v && !v->empty() && (*v)[0] != '0';
}

extern "C" uint32_t psx_env_number(const char* name, uint32_t default_value) {
    const auto& v = lookup(name);
    if (!v || v->empty()) return default_value;
    // Text without leading digits, such as "abc", gives 0 and not default_value.
    return (uint32_t)std::strtoul(v->c_str(), nullptr, 0);
}

extern "C" const char* psx_env_text(const char* name) {
    const auto& v = lookup(name);
    return v ? v->c_str() : nullptr;
}

extern "C" void psx_env_reset_cache_for_tests(void) {
    std::lock_guard<std::mutex> g(s_env_lock);
    cache().clear();
}
