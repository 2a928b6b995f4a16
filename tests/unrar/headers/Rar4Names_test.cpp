// The Unicode form of RAR 3.x names: the commands of its encoding, each to the UTF-8 it gives.
#include "unrar/headers/Rar4Names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The 8-bit name, its NUL, then the encoded form: the high byte, then flag bytes of four two-bit
// commands (highest bits first) with each command's bytes.
std::string field(const std::string& narrow, const std::string& encoded)
{
    return narrow + std::string(1, '\0') + encoded;
}

struct Name {
    const char* what;
    std::string field;
    std::string utf8;
};

TEST(Rar4UnicodeNames, every_command_of_the_encoding_gives_its_characters)
{
    const Name cases[] = {
        {"no Unicode form", std::string("plain.txt"), "plain.txt"},
        {"bytes as they are",
            field("ab",
                std::string("\x00\x00"
                            "ab",
                    4)),
            "ab"},
        {"bytes in the high byte's page", field("__", std::string("\x04\x50\x14\x30", 4)), "\xD0\x94\xD0\xB0"},
        {"whole 16-bit units", field("_", std::string("\x00\x80\xAC\x20", 4)), "\xE2\x82\xAC"},
        {"a surrogate pair", field("__", std::string("\x00\xA0\x3D\xD8\x00\xDE", 6)), "\xF0\x9F\x98\x80"},
        {"a run of the 8-bit name", field("name.txt", std::string("\x00\xC0\x06", 3)), "name.txt"},
        {"a run shifted into the page", field("\x10\x11", std::string("\x04\xC0\x80\x04", 4)), "\xD0\x94\xD0\x95"},
        {"a cut form keeps what came before",
            field("abc",
                std::string("\x00\x00"
                            "a",
                    3)),
            "a"},
    };
    for (const Name& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(unrar::rar4::decodeUnicodeName(c.field), c.utf8);
    }
}

} // namespace
