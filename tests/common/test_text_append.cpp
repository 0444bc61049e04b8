#include <gtest/gtest.h>

#include <string>

#include "brevian/common/psx_text_append.h"

// Texts around the size the formatter first tries, appended after what is
// already there: every one whole, nothing cut at a buffer's end.
TEST(TextAppend, AppendsWholeTextOfAnyLength) {
    for (size_t len : {0u, 1u, 510u, 511u, 512u, 513u, 4096u, 70000u}) {
        const std::string body(len, 'x');
        std::string s = "{\"k\":";
        psx::append_format(s, "\"%s\",%d}", body.c_str(), 7);
        EXPECT_EQ(s, "{\"k\":\"" + body + "\",7}") << len;
    }
}

TEST(TextAppend, EmptyExpansionLeavesTextAlone) {
    std::string s = "keep";
    psx::append_format(s, "%s", "");
    EXPECT_EQ(s, "keep");
}
