// RAR 3's key and IV against values published with an independent implementation of the
// derivation (the Python rarfile library's tests), around the seed length from which the old SHA-1
// overwrote the bytes it hashed: 28 characters (a 64-byte seed, untouched), 29 (one block
// overwritten) and 127 (several). The corpus tests check it against real archives.
#include "unrar/crypto/Rar3Key.h"
#include "tests/unrar/crypto/CryptoTesting.h"

#include <gtest/gtest.h>

namespace {

using namespace unrar::crypto;
using cryptotest::Bytes;
using cryptotest::fromHex;
using cryptotest::toHex;

const Bytes salt = fromHex("1122334455667788");

Rar3Key derive(const std::string& password, const Bytes& saltBytes = salt)
{
    return deriveRar3Key(password, std::span<const uint8_t, 8>(saltBytes.data(), 8));
}

struct Known {
    const char* name;
    std::string password;
    const char* key;
    const char* iv;
};

void PrintTo(const Known& c, std::ostream* out)
{
    *out << c.name;
}

class Rar3KeyTest : public testing::TestWithParam<Known> { };

TEST_P(Rar3KeyTest, gives_the_known_key_and_iv)
{
    Rar3Key result = derive(GetParam().password);
    EXPECT_EQ(toHex(result.key), GetParam().key);
    EXPECT_EQ(toHex(result.iv), GetParam().iv);
}

INSTANTIATE_TEST_SUITE_P(Passwords, Rar3KeyTest,
    testing::Values(Known{"SeedOfOneBlock", std::string(28, 'p'), "ffff33ffaf31987c899ccc2f965a8927",
                        "bdff6873721b247afa4f978448a5aeef"},
        Known{"SeedPastOneBlock", std::string(29, 'p'), "306cafde28f1ea78c9427c3ec642c0db",
            "173ecdf574c0bfe9e7c23bdfd96fa435"},
        Known{"LongestPassword", std::string(127, 'p'), "b1bc223609af7d4f3b70e5a254ac2501",
            "302c97945530d7ffa7c551eb2dd21a90"},
        Known{"PasswordCutAt127", std::string(140, 'p'), "b1bc223609af7d4f3b70e5a254ac2501",
            "302c97945530d7ffa7c551eb2dd21a90"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rar3KeySaltTest, every_byte_of_the_salt_counts)
{
    Rar3Key base = derive("password");
    for (size_t i = 0; i < salt.size(); ++i) {
        Bytes other = salt;
        other[i] ^= 0x01;
        Rar3Key changed = derive("password", other);
        EXPECT_NE(changed.key, base.key) << "salt byte " << i;
        EXPECT_NE(changed.iv, base.iv) << "salt byte " << i;
    }
}

// Data stored without a salt: the password's bytes alone are hashed, as XADMaster's derivation
// does when the header has no salt. The value comes from a separate model of the derivation (a few
// lines over Python's hashlib), which gives the published values above too.
TEST(Rar3KeySaltTest, without_a_salt_the_password_alone_gives_the_known_key_and_iv)
{
    Rar3Key result = deriveRar3Key("password", {});
    EXPECT_EQ(toHex(result.key), "9bde0a0b8000e732fe25f1ba7e77012c");
    EXPECT_EQ(toHex(result.iv), "353b447f82c586792fc594e64c4e67f9");
}

} // namespace
