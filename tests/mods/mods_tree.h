// Temporary mods folders holding installed package versions, for the
// selection and resolution tests.
#pragma once

#include <string>

#include "mods_fixture.h"

namespace modtest {

// A mods folder; pkg() writes installed/ID/VERSION/manifest.toml.
class ModsTree {
public:
    // The manifest's top-level keys, one [[target]] for any game, then body.
    fs::path pkg(const std::string& id, const std::string& version, const std::string& body,
                 const std::string& top = "", const std::string& target = "[[target]]\ngame_id = \"*\"\n") const {
        return scratch.write("installed/" + id + "/" + version + "/manifest.toml",
                             "format_version = 5\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
                                 "\"\n" + top + "\n" + target + "\n" + body);
    }
    // The catalog of the folder; the test fails on a scan error.
    BrevianV4::ModPackageManager catalog() const {
        BrevianV4::ModPackageManager c(scratch.dir());
        std::string error;
        EXPECT_TRUE(c.scan(&error)) << error;
        for (const std::string& e : c.scan_errors()) ADD_FAILURE() << e;
        return c;
    }
    Scratch scratch;
};

inline std::string feature(const std::string& id, bool on = false) {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\n" + (on ? "default_enabled = true\n" : "") + "\n";
}

}  // namespace modtest
