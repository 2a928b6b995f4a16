// The RAR 2.x cipher's handling of a stream: its state runs on from block to block, so data in
// pieces must decrypt as the whole does, and only whole blocks are taken. The corpus test checks
// the cipher itself against a real archive.
#include "unrar/crypto/Rar20Cipher.h"
#include "tests/unrar/crypto/CryptoTesting.h"

#include <gtest/gtest.h>

namespace {

using namespace unrar::crypto;
using cryptotest::Bytes;

const Bytes ciphertext = cryptotest::randomBytes(16 * 40, 20);

Bytes decryptWhole(const std::string& password, Bytes data = ciphertext)
{
    Rar20Decryptor decryptor(password);
    EXPECT_EQ(decryptor.decrypt(data), data.size() / 16 * 16);
    return data;
}

TEST(Rar20CipherTest, pieces_of_any_size_decrypt_as_the_whole_does)
{
    const Bytes whole = decryptWhole("password");
    for (size_t piece : {1, 7, 16, 17, 33, 100, 640}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        Rar20Decryptor decryptor("password");
        Bytes plain;
        Bytes pending;
        for (size_t offset = 0; offset < ciphertext.size(); offset += piece) {
            size_t size = std::min(piece, ciphertext.size() - offset);
            pending.insert(pending.end(), ciphertext.begin() + offset, ciphertext.begin() + offset + size);
            size_t done = decryptor.decrypt(pending);
            plain.insert(plain.end(), pending.begin(), pending.begin() + done);
            pending.erase(pending.begin(), pending.begin() + done);
        }
        EXPECT_TRUE(pending.empty());
        EXPECT_EQ(plain, whole);
    }
}

TEST(Rar20CipherTest, blocks_depend_on_the_blocks_before)
{
    // The same ciphertext block decrypts differently at another place in the stream.
    Bytes twice(ciphertext.begin(), ciphertext.begin() + 16);
    twice.insert(twice.end(), ciphertext.begin(), ciphertext.begin() + 16);
    Bytes plain = decryptWhole("password", twice);
    EXPECT_FALSE(std::equal(plain.begin(), plain.begin() + 16, plain.begin() + 16));
    EXPECT_NE(Bytes(plain.begin(), plain.begin() + 16), Bytes(ciphertext.begin(), ciphertext.begin() + 16));
}

TEST(Rar20CipherTest, only_whole_blocks_are_taken_and_the_tail_is_left)
{
    Rar20Decryptor decryptor("password");
    Bytes data(ciphertext.begin(), ciphertext.begin() + 16 + 11);
    EXPECT_EQ(decryptor.decrypt(data), 16u);
    EXPECT_TRUE(std::equal(data.begin() + 16, data.end(), ciphertext.begin() + 16));
    Bytes short15(ciphertext.begin() + 16, ciphertext.begin() + 31);
    EXPECT_EQ(decryptor.decrypt(short15), 0u);
    // The tail was not used up: the second block still decrypts as it does in the whole stream.
    Bytes second(ciphertext.begin() + 16, ciphertext.begin() + 32);
    decryptor.decrypt(second);
    Bytes whole = decryptWhole("password");
    EXPECT_TRUE(std::equal(second.begin(), second.end(), whole.begin() + 16));
}

TEST(Rar20CipherTest, a_copy_goes_on_from_where_the_original_was)
{
    Rar20Decryptor original("password");
    Bytes first(ciphertext.begin(), ciphertext.begin() + 64);
    original.decrypt(first);
    Rar20Decryptor copy = original;
    Bytes a(ciphertext.begin() + 64, ciphertext.end());
    Bytes b = a;
    original.decrypt(a);
    copy.decrypt(b);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), decryptWhole("password").begin() + 64));
}

TEST(Rar20CipherTest, every_password_byte_up_to_127_counts)
{
    const Bytes base = decryptWhole("password");
    for (const std::string& other :
        {std::string("Password"), std::string("passworc"), std::string("password "), std::string(""), std::string("p")})
        EXPECT_NE(decryptWhole(other), base) << '"' << other << '"';
    std::string kept(127, 'k');
    EXPECT_EQ(decryptWhole(kept + "and more"), decryptWhole(kept));
    EXPECT_NE(decryptWhole(kept.substr(1) + "j"), decryptWhole(kept));
}

} // namespace
