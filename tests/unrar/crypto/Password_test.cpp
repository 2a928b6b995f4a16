// The password forms the formats hash: UTF-16 from the system's UTF-8 text, the RAR 3 bytes and
// the RAR 5 bytes, and the cut at 127 UTF-16 units.
#include "unrar/crypto/Password.h"
#include "tests/unrar/crypto/CryptoTesting.h"

#include <gtest/gtest.h>

namespace {

using namespace unrar::crypto;
using cryptotest::Bytes;

// The name becomes the last part of the test's name, so within the suite it must be unique and
// made of letters and digits, without spaces.
struct Decoding {
    const char* name;
    std::string text;
    std::u16string units;
};

// GoogleTest finds this overload through the argument's namespace and prints the name in place of
// a dump of the struct's bytes.
void PrintTo(const Decoding& c, std::ostream* out)
{
    *out << c.name;
}

class Utf16Test : public testing::TestWithParam<Decoding> { };

TEST_P(Utf16Test, decodes_the_systems_text_to_utf16)
{
    EXPECT_EQ(utf16FromSystemText(GetParam().text), GetParam().units);
}

// Malformed input gives one U+FFFD for each byte, not one for the sequence: E2 82 before z gives
// two, and z itself survives. The four-byte case is U+1D400: less 0x10000 that is 0xD400, whose
// upper ten bits are 0x35 and lower ten 0, hence D835 DC00.
INSTANTIATE_TEST_SUITE_P(Texts, Utf16Test,
    testing::Values(Decoding{"Empty", "", u""}, Decoding{"Ascii", "password", u"password"},
        Decoding{"TwoByteSequences", "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C",
            u"\u043F\u0430\u0440\u043E\u043B\u044C"},
        Decoding{"ThreeByteSequences", "\xE5\xAF\x86\xE7\xA0\x81", u"\u5BC6\u7801"},
        Decoding{"FourBytesBecomeASurrogatePair", "\xF0\x9D\x90\x80", u"\xD835\xDC00"},
        Decoding{"StrayContinuationByte", "a\x80z", u"a\xFFFDz"}, Decoding{"ByteThatBeginsNothing", "\xFF", u"\xFFFD"},
        Decoding{"OverlongFormIsOneReplacementPerByte", std::string("\xC0\x80", 2), u"\xFFFD\xFFFD"},
        Decoding{"EncodedSurrogate", "\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},
        Decoding{"PastU10FFFF", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
        Decoding{"SequenceCutByTheEnd", "x\xE2\x82", u"x\xFFFD\xFFFD"},
        Decoding{"SequenceCutByAnAsciiByte", "\xE2\x82z", u"\xFFFD\xFFFDz"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rar3PasswordBytesTest, are_the_utf16_units_little_endian)
{
    // One, two and three bytes of UTF-8 each become one unit of two bytes, low byte first: U+00E9
    // gives E9 00 and U+5BC6 gives C6 5B.
    EXPECT_EQ(rar3PasswordBytes("p\xC3\xA9\xE5\xAF\x86"), (Bytes{'p', 0, 0xE9, 0, 0xC6, 0x5B}));
    // Each half of the pair is swapped by itself and the halves keep their order: D835 then DC00.
    EXPECT_EQ(rar3PasswordBytes("\xF0\x9D\x90\x80"), (Bytes{0x35, 0xD8, 0x00, 0xDC}));
    EXPECT_TRUE(rar3PasswordBytes("").empty());
}

TEST(Rar3PasswordBytesTest, keep_the_first_127_units)
{
    std::string text(126, 'a');
    EXPECT_EQ(rar3PasswordBytes(text).size(), 252u);
    // With 126 letters before it, b is unit 127 and stays, while c would be unit 128 and is
    // dropped.
    EXPECT_EQ(rar3PasswordBytes(text + "bc"), rar3PasswordBytes(text + "b"));
    EXPECT_EQ(rar3PasswordBytes(text + "b").size(), 254u);
    EXPECT_EQ(rar3PasswordBytes(std::string(300, 'x')).size(), 254u);
    // A pair cut in half keeps its first unit: the archiver hashes the units as they are.
    Bytes cut = rar3PasswordBytes(text + "\xF0\x9D\x90\x80");
    // The pair would take units 127 and 128. D835 lands at bytes 252 and 253, low byte first, and
    // DC00 is lost.
    ASSERT_EQ(cut.size(), 254u);
    EXPECT_EQ(cut[252], 0x35);
    EXPECT_EQ(cut[253], 0xD8);
}

struct Rar5Form {
    const char* name;
    std::string password;
    std::string hashed;
};

void PrintTo(const Rar5Form& c, std::ostream* out)
{
    *out << c.name;
}

class Rar5PasswordBytesTest : public testing::TestWithParam<Rar5Form> { };

TEST_P(Rar5PasswordBytesTest, are_the_utf8_of_the_first_127_units)
{
    EXPECT_EQ(rar5PasswordBytes(GetParam().password), GetParam().hashed);
}

// The limit counts UTF-16 units though the result is UTF-8. After 126 letters a pair would end at
// unit 128, so it goes whole, and the b behind it does not move up into the free place. After 125
// letters the pair ends exactly at 127 and stays.
INSTANTIATE_TEST_SUITE_P(Passwords, Rar5PasswordBytesTest,
    testing::Values(Rar5Form{"AsciiAsItIs", "password", "password"},
        Rar5Form{"Utf8AsItIs", "\xD0\xBF\xF0\x9D\x90\x80\xE5\xAF\x86", "\xD0\xBF\xF0\x9D\x90\x80\xE5\xAF\x86"},
        Rar5Form{"MalformedBytesAsReplacements", "a\xFFz", "a\xEF\xBF\xBDz"},
        Rar5Form{"CutAt127Characters", std::string(200, 'q'), std::string(127, 'q')},
        Rar5Form{
            "APairThatWouldBeSplitIsLeftOut", std::string(126, 'a') + "\xF0\x9D\x90\x80" + "b", std::string(126, 'a')},
        Rar5Form{"APairThatFitsIsKept", std::string(125, 'a') + "\xF0\x9D\x90\x80" + "b",
            std::string(125, 'a') + "\xF0\x9D\x90\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rar5PasswordCutTest, counts_two_byte_characters_as_one_unit)
{
    std::string text;
    for (int i = 0; i < 130; ++i)
        text += "\xC3\xA9";
    std::string hashed = rar5PasswordBytes(text);
    // 127 units of two bytes each make 254 bytes. A cut counted in bytes would stop at 127, in the
    // middle of a character.
    EXPECT_EQ(hashed.size(), 254u);
    EXPECT_EQ(hashed, text.substr(0, 254));
}

} // namespace
