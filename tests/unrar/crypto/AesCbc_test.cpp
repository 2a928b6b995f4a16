// AES-128-CBC and AES-256-CBC decryption: the published CBC known answers, data handed over in
// pieces of every awkward size, decryption started at any block, and data that Nettle's own CBC
// encryption made.
#include "unrar/crypto/AesCbc.h"
#include "tests/unrar/crypto/CryptoTesting.h"

#include <gtest/gtest.h>
#include <nettle/cbc.h>

#include <algorithm>

namespace {

using namespace unrar::crypto;
using cryptotest::Bytes;
using cryptotest::fromHex;

// The four-block CBC examples of NIST SP 800-38A (F.2.1 to F.2.6), which share the IV and the
// plaintext.
const Bytes nistIv = fromHex("000102030405060708090a0b0c0d0e0f");
const Bytes nistPlaintext = fromHex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
                                    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");

// Only declared here: a key size without a specialisation below fails to compile rather than
// running with no data.
template <size_t KeySize> struct Known;
template <> struct Known<16> {
    static Bytes key() { return fromHex("2b7e151628aed2a6abf7158809cf4f3c"); }
    static Bytes ciphertext()
    {
        return fromHex("7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
                       "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7");
    }
    // The IV is taken by value because Nettle's CBC functions write the running chain block back
    // into it. A test can therefore use the same IV again to decrypt. `plain` must be a multiple
    // of 16 bytes long, and `out` must already have its size, as nothing here grows it.
    static void encrypt(const Bytes& key, Bytes iv, const Bytes& plain, Bytes& out)
    {
        aes128_ctx context;
        aes128_set_encrypt_key(&context, key.data());
        cbc_aes128_encrypt(&context, iv.data(), plain.size(), out.data(), plain.data());
    }
};
template <> struct Known<32> {
    static Bytes key() { return fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"); }
    static Bytes ciphertext()
    {
        return fromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
                       "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b");
    }
    static void encrypt(const Bytes& key, Bytes iv, const Bytes& plain, Bytes& out)
    {
        aes256_ctx context;
        aes256_set_encrypt_key(&context, key.data());
        cbc_aes256_encrypt(&context, iv.data(), plain.size(), out.data(), plain.data());
    }
};

// `Sized` is a std::integral_constant that carries the key size in bytes, so each test body is
// compiled and run once per key size and picks its vectors through `Known<keySize>`.
template <typename Sized> class AesCbcTest : public testing::Test {
protected:
    static constexpr size_t keySize = Sized::value;
    using Decryptor = AesCbcDecryptor<keySize>;

    // `chainStart` is what the first block is combined with: the IV for the start of the data, or
    // the ciphertext block before the one to start at. Both spans are built from bare pointers
    // with fixed lengths, so `key` must hold at least keySize bytes and `chainStart` at least 16.
    static Decryptor make(const Bytes& key, std::span<const uint8_t> chainStart)
    {
        return Decryptor(std::span<const uint8_t, keySize>(key.data(), keySize),
            std::span<const uint8_t, aesBlockSize>(chainStart.data(), aesBlockSize));
    }

    // Decrypts `data` as a reader would: it hands over pieces of `piece` bytes as they arrive,
    // each after what the last call left undecrypted.
    static Bytes decryptInPieces(Decryptor& decryptor, const Bytes& data, size_t piece)
    {
        Bytes plain;
        Bytes pending;
        for (size_t offset = 0; offset < data.size(); offset += piece) {
            // The last piece may be shorter: 64 bytes in pieces of 33 arrive as 33 and 31, and a
            // piece size of 100 hands over all 64 at once.
            size_t size = std::min(piece, data.size() - offset);
            pending.insert(pending.end(), data.begin() + offset, data.begin() + offset + size);
            size_t done = decryptor.decrypt(pending);
            // Only whole blocks may be reported as done. With pieces of 5, the first three calls
            // see 5, 10 and 15 bytes and do nothing; the fourth sees 20, decrypts 16 and leaves 4.
            EXPECT_EQ(done, pending.size() / 16 * 16);
            plain.insert(plain.end(), pending.begin(), pending.begin() + done);
            // Just the decrypted front goes. The remaining bytes, fewer than 16, are still
            // ciphertext and must come first in the next call.
            pending.erase(pending.begin(), pending.begin() + done);
        }
        // This holds only for data that is a multiple of 16 bytes long, so callers must pass whole
        // blocks in total.
        EXPECT_TRUE(pending.empty());
        return plain;
    }
};

using KeySizes = testing::Types<std::integral_constant<size_t, 16>, std::integral_constant<size_t, 32>>;
// GoogleTest calls GetName for each type of the list, which makes the suites' names end in the
// cipher's name instead of an index.
class KeySizeName {
public:
    template <typename T> static std::string GetName(int) { return T::value == 16 ? "Aes128" : "Aes256"; }
};
TYPED_TEST_SUITE(AesCbcTest, KeySizes, KeySizeName);

TYPED_TEST(AesCbcTest, decrypts_the_published_example)
{
    using K = Known<TestFixture::keySize>;
    auto decryptor = TestFixture::make(K::key(), nistIv);
    Bytes data = K::ciphertext();
    // The one-argument decrypt works in place, so `data` is ciphertext before the call and
    // plaintext after it.
    EXPECT_EQ(decryptor.decrypt(data), data.size());
    EXPECT_EQ(data, nistPlaintext);
    // The chain now holds the last ciphertext block.
    const Bytes ciphertext = K::ciphertext();
    // CBC combines each decrypted block with the ciphertext block before it, so the decryptor has
    // to keep a copy of the last one even though decrypting in place has overwritten it.
    Bytes last(ciphertext.end() - 16, ciphertext.end());
    EXPECT_TRUE(std::equal(last.begin(), last.end(), decryptor.chain().begin()));
}

TYPED_TEST(AesCbcTest, pieces_of_any_size_give_the_same_plaintext)
{
    using K = Known<TestFixture::keySize>;
    // The sizes lie below, on and just beside one and two blocks, then on several blocks, and last
    // beyond the whole 64 bytes.
    for (size_t piece : {1, 5, 15, 16, 17, 31, 32, 33, 48, 64, 100}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        auto decryptor = TestFixture::make(K::key(), nistIv);
        EXPECT_EQ(TestFixture::decryptInPieces(decryptor, K::ciphertext(), piece), nistPlaintext);
    }
}

TYPED_TEST(AesCbcTest, only_whole_blocks_are_decrypted_and_the_tail_is_left_as_it_is)
{
    using K = Known<TestFixture::keySize>;
    auto decryptor = TestFixture::make(K::key(), nistIv);
    const Bytes ciphertext = K::ciphertext();
    Bytes data = ciphertext;
    // 25 bytes: one whole block and 9 bytes of the second, which cannot be decrypted yet.
    data.resize(16 + 9);
    Bytes tail(data.begin() + 16, data.end());
    EXPECT_EQ(decryptor.decrypt(data), 16u);
    EXPECT_TRUE(std::equal(nistPlaintext.begin(), nistPlaintext.begin() + 16, data.begin()));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), data.begin() + 16));

    // 15 bytes of the second block, one short of what a call needs to do anything.
    Bytes small(ciphertext.begin() + 16, ciphertext.begin() + 31);
    Bytes before = small;
    EXPECT_EQ(decryptor.decrypt(small), 0u);
    EXPECT_EQ(small, before);
    // Nothing was used up: the next whole block still decrypts as the second one.
    Bytes second(ciphertext.begin() + 16, ciphertext.begin() + 32);
    // The chain must still hold the first ciphertext block here. Had the 9 or the 15 leftover
    // bytes moved it, this block would come out wrong.
    decryptor.decrypt(second);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), nistPlaintext.begin() + 16));
}

TYPED_TEST(AesCbcTest, decryption_starts_at_any_block_given_the_one_before)
{
    using K = Known<TestFixture::keySize>;
    const Bytes ciphertext = K::ciphertext();
    // Block 0 is left out, since what comes before it is the IV and not a ciphertext block.
    for (size_t block = 1; block < 4; ++block) {
        SCOPED_TRACE("from block " + std::to_string(block));
        // For block 2 this is ciphertext bytes 16 to 31. It takes the place of the IV, as CBC
        // decryption needs nothing from further back.
        std::span<const uint8_t> previous(ciphertext.data() + 16 * (block - 1), 16);
        auto fresh = TestFixture::make(K::key(), previous);
        Bytes data(ciphertext.begin() + 16 * block, ciphertext.end());
        fresh.decrypt(data);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), nistPlaintext.begin() + 16 * block));

        // A decryptor that has gone further goes back the same way.
        auto used = TestFixture::make(K::key(), nistIv);
        Bytes all = ciphertext;
        used.decrypt(all);
        // After the whole ciphertext the chain holds block 3. Restarting replaces it with the
        // wanted block while the key stays, so the result must equal that of the fresh decryptor.
        used.restartAfter(std::span<const uint8_t, 16>(previous.data(), 16));
        Bytes again(ciphertext.begin() + 16 * block, ciphertext.end());
        used.decrypt(again);
        EXPECT_EQ(again, data);
    }
}

TYPED_TEST(AesCbcTest, separate_buffers_leave_the_source_and_take_the_smaller_room)
{
    using K = Known<TestFixture::keySize>;
    auto decryptor = TestFixture::make(K::key(), nistIv);
    const Bytes source = K::ciphertext();
    // Room for 40 bytes takes two whole blocks, 32 bytes. The 0xAA filling shows whether anything
    // is written to the last 8.
    Bytes destination(40, 0xAA);
    EXPECT_EQ(decryptor.decrypt(source, destination), 32u);
    EXPECT_EQ(source, K::ciphertext());
    EXPECT_TRUE(std::equal(nistPlaintext.begin(), nistPlaintext.begin() + 32, destination.begin()));
    EXPECT_TRUE(std::all_of(destination.begin() + 32, destination.end(), [](uint8_t b) { return b == 0xAA; }));
    // Now the source is the smaller side: 32 bytes are left and there is room for 64. The chain
    // carried over from the first call is what makes the third block come out right.
    Bytes rest(64);
    EXPECT_EQ(decryptor.decrypt(std::span<const uint8_t>(source).subspan(32), rest), 32u);
    EXPECT_TRUE(std::equal(nistPlaintext.begin() + 32, nistPlaintext.end(), rest.begin()));
}

TYPED_TEST(AesCbcTest, undoes_nettles_encryption_of_a_large_buffer)
{
    using K = Known<TestFixture::keySize>;
    const Bytes key = cryptotest::randomBytes(TestFixture::keySize, 7);
    const Bytes iv = cryptotest::randomBytes(16, 8);
    // 1048576 + 48 bytes, a multiple of 16, as both Nettle's CBC and decryptInPieces need.
    const Bytes plain = cryptotest::randomBytes((1 << 20) + 16 * 3, 9);
    Bytes ciphertext(plain.size());
    K::encrypt(key, iv, plain, ciphertext);
    // Makes sure the encryption changed the data, without which the comparisons below would prove
    // little.
    ASSERT_NE(ciphertext, plain);

    auto whole = TestFixture::make(key, iv);
    Bytes inPlace = ciphertext;
    EXPECT_EQ(whole.decrypt(inPlace), plain.size());
    EXPECT_EQ(inPlace, plain);

    auto pieces = TestFixture::make(key, iv);
    // 4093 is 255 blocks and 13 bytes, so the leftover changes from call to call: 13 bytes, then
    // 10, then 7.
    EXPECT_EQ(TestFixture::decryptInPieces(pieces, ciphertext, 4093), plain);
}

} // namespace
