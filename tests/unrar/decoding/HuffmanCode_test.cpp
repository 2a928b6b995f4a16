#include "unrar/decoding/HuffmanCode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using unrar::decoding::BitInput;
using unrar::decoding::HuffmanCode;

// Packs a string of '0' and '1' into bytes, most significant bit first.
std::vector<uint8_t> packBits(const std::string& bits)
{
    std::vector<uint8_t> bytes((bits.size() + 7) / 8);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1')
            bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return bytes;
}

std::vector<uint16_t> decodeAll(const HuffmanCode& code, const std::vector<uint8_t>& bytes, size_t count)
{
    BitInput input;
    input.start([&bytes, done = false](std::span<uint8_t> buffer) mutable {
        if (done)
            return size_t{0};
        done = true;
        std::memcpy(buffer.data(), bytes.data(), bytes.size());
        return bytes.size();
    });
    std::vector<uint16_t> symbols;
    for (size_t i = 0; i < count; ++i)
        symbols.push_back(code.decode(input));
    return symbols;
}

// The canonical order: shorter codes first, and among one length the lower symbol first.
TEST(HuffmanCode, hands_out_codes_by_length_then_symbol)
{
    HuffmanCode code;
    //                       A  B  C  D  E
    std::vector<uint8_t> lengths = {3, 3, 3, 3, 3, 2, 4, 4};
    // F=00, A=010, B=011, C=100, D=101, E=110, G=1110, H=1111
    ASSERT_TRUE(code.build(lengths));
    std::vector<uint8_t> bytes = packBits("00"
                                          "010"
                                          "011"
                                          "100"
                                          "101"
                                          "110"
                                          "1110"
                                          "1111");
    EXPECT_EQ(decodeAll(code, bytes, 8), (std::vector<uint16_t>{5, 0, 1, 2, 3, 4, 6, 7}));
}

// Codes longer than the quick table's reach go through the slow path.
TEST(HuffmanCode, decodes_codes_of_every_length_up_to_fifteen_bits)
{
    // Symbol i has a code of i + 1 bits: i ones and a zero; symbols 14 and 15 share 15 bits.
    std::vector<uint8_t> lengths;
    std::string bits;
    std::vector<uint16_t> expected;
    for (uint8_t length = 1; length <= 15; ++length) {
        lengths.push_back(length);
        bits += std::string(length - 1u, '1') + "0";
        expected.push_back(static_cast<uint16_t>(length - 1));
    }
    lengths.push_back(15);
    bits += std::string(15, '1');
    expected.push_back(15);

    HuffmanCode code;
    ASSERT_TRUE(code.build(lengths));
    EXPECT_EQ(decodeAll(code, packBits(bits), expected.size()), expected);
}

TEST(HuffmanCode, an_incomplete_code_decodes_its_unused_patterns_as_no_symbol)
{
    HuffmanCode code;
    ASSERT_TRUE(code.build(std::vector<uint8_t>{1, 0, 3})); // 0, then 100; 101 to 111 unused
    EXPECT_EQ(decodeAll(code,
                  packBits("0"
                           "100"
                           "110"),
                  3),
        (std::vector<uint16_t>{0, 2, HuffmanCode::noSymbol}));
    ASSERT_TRUE(code.build(std::vector<uint8_t>(20, 0))); // no code at all
    EXPECT_EQ(decodeAll(code, packBits("0000"), 1), (std::vector<uint16_t>{HuffmanCode::noSymbol}));
    std::vector<uint8_t> deep(12, 0);
    deep[11] = 12; // one 12-bit code: all zeros
    ASSERT_TRUE(code.build(deep));
    EXPECT_EQ(decodeAll(code,
                  packBits("000000000000"
                           "000000000001"),
                  2),
        (std::vector<uint16_t>{11, HuffmanCode::noSymbol}));
}

TEST(HuffmanCode, refuses_lengths_that_leave_no_room_for_every_code)
{
    HuffmanCode code;
    EXPECT_FALSE(code.build(std::vector<uint8_t>{1, 1, 1}));
    EXPECT_FALSE(code.build(std::vector<uint8_t>{2, 2, 2, 2, 3}));
    EXPECT_FALSE(code.build(std::vector<uint8_t>{16, 1}));
    EXPECT_TRUE(code.build(std::vector<uint8_t>{2, 2, 2, 3, 3}));
}

} // namespace
