// BLAKE2sp of data, whole and in pieces, against digests published with an independent
// implementation of the hash (the Python rarfile library's tests).
#include "unrar/crypto/Blake2sp.h"
#include "tests/unrar/crypto/CryptoTesting.h"

#include <gtest/gtest.h>

namespace {

using namespace unrar::crypto;
using cryptotest::Bytes;
using cryptotest::fromHex;
using cryptotest::toHex;

// The 50 bytes 0x00 to 0x31 in order, written as hex.
const std::string fifty = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d"
                          "2e2f3031";

// The bytes of `hex`, `times` times over; zero times gives empty data.
Bytes repeated(const std::string& hex, int times)
{
    Bytes once = fromHex(hex);
    Bytes all;
    for (int i = 0; i < times; ++i)
        all.insert(all.end(), once.begin(), once.end());
    return all;
}

struct Digest {
    const char* name;
    Bytes data;
    const char* digest;
};

// GoogleTest finds this overload by the parameter's type and prints the case's name in its
// messages instead of the raw bytes.
void PrintTo(const Digest& c, std::ostream* out)
{
    *out << c.name;
}

class Blake2spTest : public testing::TestWithParam<Digest> { };

TEST_P(Blake2spTest, digest_of_the_whole_data)
{
    EXPECT_EQ(toHex(blake2spOf(GetParam().data)), GetParam().digest);
}

TEST_P(Blake2spTest, digest_of_the_data_in_pieces_of_any_size)
{
    const Bytes& data = GetParam().data;
    // Sizes on and beside the hash's 64-byte block, and on and just past 512 bytes, which is one
    // block for each of BLAKE2sp's eight lanes.
    for (size_t piece : {1, 3, 63, 64, 65, 512, 513}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        Blake2sp hash;
        // For the empty case the loop does not run, so its digest comes from the empty update and
        // finish alone.
        for (size_t offset = 0; offset < data.size(); offset += piece)
            hash.update(std::span<const uint8_t>(data).subspan(offset, std::min(piece, data.size() - offset)));
        // An empty update must leave the digest as it is, also right before finishing.
        hash.update({});
        EXPECT_EQ(toHex(hash.finish()), GetParam().digest);
    }
}

// The thousand bytes are the fifty repeated 20 times. The last argument names each case after its
// `name`, which GoogleTest needs to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Data, Blake2spTest,
    testing::Values(Digest{"Empty", {}, "dd0e891776933f43c7d032b08a917e25741f8aa9a12c12e1cac8801500f2ca4f"},
        Digest{"OneZeroByte", {0}, "a6b9eecc25227ad788c99d3f236debc8da408849e9a5178978727a81457f7239"},
        Digest{"Hello", {'H', 'e', 'l', 'l', 'o'}, "0d6bae0db99f99183d060f7994bb94b45c6490b2a0a628b8b1346ebea8ec1d66"},
        Digest{"FiftyBytes", fromHex(fifty), "270affa6426f1a515c9b76dfc27d181fc2fd57d082a3ba2c1eef071533a6dfb7"},
        Digest{
            "AThousandBytes", repeated(fifty, 20), "24a78d92592d0761a3681f32935225ca55ffb8eb16b55ab9481c89c59a985ff3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Blake2spHashTest, starts_again_empty_after_finishing)
{
    Blake2sp hash;
    hash.update(fromHex(fifty));
    Blake2spDigest first = hash.finish();
    // Nothing was added since the first finish, so this must be the digest of empty data, the same
    // as in the "Empty" case above.
    EXPECT_EQ(toHex(hash.finish()), "dd0e891776933f43c7d032b08a917e25741f8aa9a12c12e1cac8801500f2ca4f");
    hash.update(fromHex(fifty));
    EXPECT_EQ(hash.finish(), first);
}

} // namespace
