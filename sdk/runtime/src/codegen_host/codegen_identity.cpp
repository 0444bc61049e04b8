// The title id of a project or a disc, for the host's C sources: a disc
// without a boot serial is named after its SHA-1 (brevian/disc).
#include <cstdio>
#include <string>

#include "brevian/codegen_host/codegen_host.h"
#include "brevian/disc/disc_identity.h"

extern "C" int codegen_host_profile_title_id(const char* toml_path, char* out, size_t cap) {
    if (!out || !cap) return 0;
    out[0] = 0;
    if (read_profile_id(toml_path, out, cap)) return 1;
    char sha1[96];
    if (!read_profile_string(toml_path, "disc_sha1", sha1, sizeof sha1)) return 0;
    const std::string id = BrevianV4::derived_title_id(sha1);
    if (id.empty() || id.size() >= cap) return 0;
    std::snprintf(out, cap, "%s", id.c_str());
    return 1;
}

extern "C" int codegen_host_disc_title_id(const char* disc, char* out, size_t cap, char* err, size_t err_cap) {
    if (!out || !cap) return 0;
    out[0] = 0;
    std::string why;
    const std::string id = disc && *disc ? BrevianV4::disc_title_id(disc, why) : std::string();
    if (id.empty() || id.size() >= cap) {
        if (err && err_cap)
            std::snprintf(err, err_cap, "%s", why.empty() ? "the disc image names no title id" : why.c_str());
        return 0;
    }
    std::snprintf(out, cap, "%s", id.c_str());
    return 1;
}
