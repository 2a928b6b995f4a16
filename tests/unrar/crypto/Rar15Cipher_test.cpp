// The RAR 1.5 cipher. The corpus holds no encrypted RAR 1.5 archive, so the known answers come
// from a separate rendering of the cipher's public description (a few lines of Python): they
// guard this implementation's arithmetic, the 16-bit wrap-arounds and the order of the steps. The
// other tests hold for any byte stream cipher this one must be: pieces, copies, every byte of
// the password.
#include "unrar/crypto/Rar15Cipher.h"
#include "tests/unrar/crypto/CryptoTesting.h"

#include <gtest/gtest.h>

namespace {

using namespace unrar::crypto;
using cryptotest::Bytes;

const Bytes ciphertext = cryptotest::randomBytes(1000, 15);

Bytes decryptWhole(const std::string& password, Bytes data = ciphertext)
{
    Rar15Decryptor decryptor(password);
    EXPECT_EQ(decryptor.decrypt(data), data.size());
    return data;
}

TEST(Rar15CipherTest, zeros_decrypt_to_the_known_keystream)
{
    struct Case {
        std::string password;
        const char* keystream;
    };
    for (const Case& c :
        {Case{"password", "43dc9ff02e86dd8868161fa0eda0531e"}, Case{"", "2274e027ab03ee65362750e914a86a6c"}}) {
        SCOPED_TRACE('"' + c.password + '"');
        EXPECT_EQ(cryptotest::toHex(decryptWhole(c.password, Bytes(16, 0))), c.keystream);
    }
}

TEST(Rar15CipherTest, pieces_of_any_size_decrypt_as_the_whole_does)
{
    const Bytes whole = decryptWhole("password");
    for (size_t piece : {1, 2, 15, 16, 17, 333, 1000}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        Rar15Decryptor decryptor("password");
        Bytes plain = ciphertext;
        for (size_t offset = 0; offset < plain.size(); offset += piece) {
            std::span<uint8_t> part = std::span(plain).subspan(offset, std::min(piece, plain.size() - offset));
            EXPECT_EQ(decryptor.decrypt(part), part.size());
        }
        EXPECT_EQ(plain, whole);
    }
}

TEST(Rar15CipherTest, decrypting_twice_gives_back_the_bytes)
{
    Bytes once = decryptWhole("password");
    EXPECT_NE(once, ciphertext);
    EXPECT_EQ(decryptWhole("password", once), ciphertext);
}

TEST(Rar15CipherTest, a_copy_goes_on_from_where_the_original_was)
{
    Rar15Decryptor original("password");
    Bytes first(ciphertext.begin(), ciphertext.begin() + 100);
    original.decrypt(first);
    Rar15Decryptor copy = original;
    Bytes a(ciphertext.begin() + 100, ciphertext.end());
    Bytes b = a;
    original.decrypt(a);
    copy.decrypt(b);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), decryptWhole("password").begin() + 100));
}

TEST(Rar15CipherTest, every_password_byte_counts)
{
    const Bytes base = decryptWhole("password");
    for (const std::string& other :
        {std::string("Password"), std::string("passworc"), std::string("password "), std::string(""), std::string("p")})
        EXPECT_NE(decryptWhole(other), base) << '"' << other << '"';
    // No length limit: a byte far into a long password still changes the key.
    std::string longPassword(300, 'k');
    std::string changedLate = longPassword;
    changedLate[250] = 'j';
    EXPECT_NE(decryptWhole(changedLate), decryptWhole(longPassword));
}

} // namespace
