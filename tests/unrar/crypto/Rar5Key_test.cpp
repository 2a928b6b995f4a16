// RAR 5's derivation against Nettle's own PBKDF2-HMAC-SHA256 run to the three counts, the limit on
// the iteration count, the password check and the keyed checksums' properties. The corpus tests
// check the same values against real archives.
#include "unrar/crypto/Rar5Key.h"
#include "tests/unrar/crypto/CryptoTesting.h"
#include "unrar/crypto/Password.h"

#include <gtest/gtest.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha2.h>

#include <set>

namespace {

using namespace unrar::crypto;
using cryptotest::Bytes;
using cryptotest::fromHex;

// The span points into the vector, which must outlive it and hold at least 16 bytes: the length is
// not checked here.
std::span<const uint8_t, 16> salt16(const Bytes& salt)
{
    return std::span<const uint8_t, 16>(salt.data(), 16);
}

// Here iterations is the count itself, not its logarithm, and the password is hashed as given, so
// callers convert it to its RAR 5 form first. The 32 bytes asked for are one SHA-256 output.
Bytes pbkdf2(const std::string& password, const Bytes& salt, unsigned iterations)
{
    Bytes out(32);
    pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const uint8_t*>(password.data()), iterations, salt.size(),
        salt.data(), out.size(), out.data());
    return out;
}

Rar5Keys derive(std::string_view password, const Bytes& salt, unsigned log2Count)
{
    std::optional<Rar5Keys> keys = deriveRar5Keys(password, salt16(salt), log2Count);
    // A refused count becomes an exception that fails the test, so the optional is not read while
    // empty.
    if (!keys)
        throw std::runtime_error("derivation refused");
    return *keys;
}

struct Derivation {
    const char* name;
    std::string password;
    const char* salt;
    unsigned log2Count;
};

void PrintTo(const Derivation& c, std::ostream* out)
{
    *out << c.name;
}

class Rar5DerivationTest : public testing::TestWithParam<Derivation> { };

TEST_P(Rar5DerivationTest, gives_nettles_pbkdf2_at_the_three_counts)
{
    const Derivation& c = GetParam();
    Bytes salt = fromHex(c.salt);
    Rar5Keys keys = derive(c.password, salt, c.log2Count);
    // deriveRar5Keys takes the system's text, but Nettle needs the bytes that are really hashed.
    std::string hashed = rar5PasswordBytes(c.password);
    // The parameter is an exponent: 0 gives one iteration, 15 gives 32768.
    unsigned count = 1u << c.log2Count;

    // The three values are the same derivation stopped at three points. For an exponent of 4 these
    // are 16, 32 and 48 iterations.
    EXPECT_EQ(Bytes(keys.aesKey.begin(), keys.aesKey.end()), pbkdf2(hashed, salt, count));
    EXPECT_EQ(Bytes(keys.hashKey.begin(), keys.hashKey.end()), pbkdf2(hashed, salt, count + 16));
    Bytes longest = pbkdf2(hashed, salt, count + 32);
    // The check is the 32-byte result folded to 8 by XOR: its byte 0 is bytes 0, 8, 16 and 24
    // combined. The fold relies on the vector starting as zeros.
    Bytes folded(8);
    for (size_t i = 0; i < longest.size(); ++i)
        folded[i % 8] ^= longest[i];
    EXPECT_EQ(Bytes(keys.passwordCheck.begin(), keys.passwordCheck.end()), folded);
}

// HMAC first hashes a key longer than SHA-256's 64-byte block, and the password of 100 letters
// takes that path. The exponent 0 covers the case where the first iteration is also the last
// before the AES key is taken.
INSTANTIATE_TEST_SUITE_P(Passwords, Rar5DerivationTest,
    testing::Values(Derivation{"OneIteration", "password", "a777c61a33e3cea6df74393c9f239f92", 0},
        Derivation{"TwoIterations", "password", "00000000000000000000000000000000", 1},
        Derivation{"Sixteen", "p", "ffeeddccbbaa99887766554433221100", 4},
        Derivation{"EmptyPassword", "", "0156d6dfddd44cb66065d89a7e246919", 3},
        Derivation{"NonAscii", "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C \xF0\x9D\x90\x80",
            "7e3d800c5675fc1cdd2a6640b8d416cd", 6},
        Derivation{"LongerThanAHashBlock", std::string(100, 'k'), "9db5988f74a009519a4073bdfda0e046", 2},
        Derivation{"TheArchiversDefaultCount", "password", "7e3d800c5675fc1cdd2a6640b8d416cd", 15}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rar5DerivationLimitTest, counts_past_the_archivers_limit_are_refused)
{
    Bytes salt(16, 1);
    // 25 is the first count past the limit. 64 and 255 are also wider than an integer's bits, so
    // the count must be refused before it is used in a shift.
    for (unsigned log2Count : {25u, 31u, 64u, 255u})
        EXPECT_FALSE(deriveRar5Keys("password", salt16(salt), log2Count).has_value()) << log2Count;
    EXPECT_EQ(rar5MaxLog2Count, 24u);
}

TEST(Rar5DerivationLimitTest, a_password_cut_at_127_characters_gives_the_same_keys)
{
    Bytes salt(16, 2);
    std::string kept(127, 'z');
    Rar5Keys cut = derive(kept + "more", salt, 0);
    EXPECT_EQ(cut.aesKey, derive(kept, salt, 0).aesKey);
    // Without this a cut that came too early would pass: 126 letters must give another key than
    // 127, which shows that the last permitted letter is still hashed.
    EXPECT_NE(cut.aesKey, derive(kept.substr(1), salt, 0).aesKey);
}

TEST(Rar5DerivationLimitTest, salt_and_password_each_change_all_three_values)
{
    Bytes salt(16, 3);
    Bytes otherSalt = salt;
    // One bit of the last salt byte, and below the last letter of the password, so an input read
    // short would show as equal values.
    otherSalt[15] ^= 1;
    Rar5Keys base = derive("password", salt, 2);
    for (const Rar5Keys& other : {derive("passwore", salt, 2), derive("password", otherSalt, 2)}) {
        EXPECT_NE(base.aesKey, other.aesKey);
        EXPECT_NE(base.hashKey, other.hashKey);
        EXPECT_NE(base.passwordCheck, other.passwordCheck);
    }
}

// Builds the longer stored form: the 8-byte check followed by the first 4 bytes of its SHA-256, 12
// bytes in all.
Bytes withChecksum(std::span<const uint8_t> check)
{
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_ctx hash;
    sha256_init(&hash);
    sha256_update(&hash, check.size(), check.data());
    sha256_digest(&hash, sizeof digest, digest);
    Bytes stored(check.begin(), check.end());
    stored.insert(stored.end(), digest, digest + 4);
    return stored;
}

TEST(Rar5PasswordCheckTest, tells_right_wrong_and_unusable_stored_values)
{
    Rar5Keys keys = derive("password", Bytes(16, 4), 0);
    Bytes right(keys.passwordCheck.begin(), keys.passwordCheck.end());
    Bytes wrong = right;
    wrong[3] ^= 0x40;
    Bytes damagedSum = withChecksum(right);
    // Byte 10 lies in the checksum, which fills bytes 8 to 11, so the check value itself remains
    // right.
    damagedSum[10] ^= 1;
    // The value is right but the checksum is that of the wrong value, so comparing the first 8
    // bytes alone would accept it.
    Bytes underOthersSum = right;
    Bytes othersSum = withChecksum(wrong);
    underOthersSum.insert(underOthersSum.end(), othersSum.begin() + 8, othersSum.end());
    Bytes thirteen = withChecksum(right);
    thirteen.push_back(0);

    struct Case {
        const char* name;
        Bytes stored;
        PasswordCheck expected;
    };
    // Lengths of 8 and 12 can be judged, others are unusable. With 12 bytes the checksum decides
    // first: if it does not fit, the answer is Unusable even where the value matches, so damaged
    // data is not reported as a wrong password.
    const Case cases[] = {
        {"right value alone", right, PasswordCheck::Matches},
        {"right value with its checksum", withChecksum(right), PasswordCheck::Matches},
        {"other value alone", wrong, PasswordCheck::WrongPassword},
        {"other value with its checksum", withChecksum(wrong), PasswordCheck::WrongPassword},
        {"checksum that does not fit", damagedSum, PasswordCheck::Unusable},
        {"right value under another's checksum", underOthersSum, PasswordCheck::Unusable},
        {"empty", {}, PasswordCheck::Unusable},
        {"seven bytes", Bytes(right.begin(), right.begin() + 7), PasswordCheck::Unusable},
        {"thirteen bytes", thirteen, PasswordCheck::Unusable},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkRar5Password(keys, c.stored), c.expected) << c.name;
}

TEST(Rar5KeyedChecksumTest, depend_on_the_hash_key_and_the_value)
{
    // Same password, different salts: the two hash keys differ, and with them the keyed values of
    // one checksum. The exponent 0 keeps the derivation quick.
    Rar5Keys one = derive("password", Bytes(16, 5), 0);
    Rar5Keys other = derive("password", Bytes(16, 6), 0);
    std::set<uint32_t> seen;
    for (uint32_t crc : {0u, 1u, 0x80000000u, 0xc5b7e6a2u, 0xFFFFFFFFu}) {
        EXPECT_NE(keyedCrc32(one, crc), keyedCrc32(other, crc));
        EXPECT_NE(keyedCrc32(one, crc), crc);
        seen.insert(keyedCrc32(one, crc));
    }
    // The set drops duplicates, so five entries mean that no two of the five checksums gave the
    // same keyed value.
    EXPECT_EQ(seen.size(), 5u);

    Blake2spDigest digest = blake2spOf(Bytes{1, 2, 3});
    EXPECT_NE(keyedBlake2sp(one, digest), keyedBlake2sp(other, digest));
    EXPECT_NE(keyedBlake2sp(one, digest), digest);
}

} // namespace
