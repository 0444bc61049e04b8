#include <gtest/gtest.h>

#include <string>

#include "brevian/common/psx_printable.h"

TEST(Printable, ControlsAndBadBytesAreEscapedUtf8PassesThrough) {
    struct Row {
        std::string in, out;
    } rows[] = {
        {"SLUS_123.45", "SLUS_123.45"},
        {"\x1b[2J", "\\x1b[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
        {"\x7f", "\\x7f"},
        {"\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0", "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0"},  // Japanese text
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},  // C1 CSI in UTF-8 form
        {"\x9b" "31m", "\\x9b31m"},          // a lone C1 byte
        {"\xc0\xaf", "\\xc0\\xaf"},          // over-long form
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a UTF-16 surrogate
        {"\xe3\x82", "\\xe3\\x82"},          // cut short
        {"back\\slash", "back\\slash"},
    };
    for (const Row& r : rows) EXPECT_EQ(psx::printable(r.in), r.out) << r.out;
}
