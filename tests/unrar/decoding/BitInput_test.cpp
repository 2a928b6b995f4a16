/*
 * Checks a bit reader against a slow model that picks single bits out of a byte vector. A callback
 * feeds the reader chunks of limited size, so refills fall at awkward places while values,
 * position and overrun are compared. Other cases cover reading past the end, byte alignment and
 * restarting on new data.
 */
#include "unrar/decoding/BitInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using unrar::decoding::BitInput;
using unrar::decoding::PackedReader;

// Hands out `data` in pieces of at most `piece` bytes, as volumes and decryption do.
PackedReader piecesOf(const std::vector<uint8_t>& data, size_t piece)
{
    // Held by pointer so that copies of the callback share one position; `data` is only referenced
    // and must outlive the reader.
    auto offset = std::make_shared<size_t>(0);
    return [&data, piece, offset](std::span<uint8_t> buffer) {
        // Once the data is used up this gives 0, which stands for the end.
        size_t count = std::min({piece, buffer.size(), data.size() - *offset});
        std::memcpy(buffer.data(), data.data() + *offset, count);
        *offset += count;
        return count;
    };
}

std::vector<uint8_t> patternBytes(size_t size)
{
    std::vector<uint8_t> bytes(size);
    // The shifted term keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte 256 is
    // 32.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
    return bytes;
}

// The bit at `index` of `bytes`, most significant first.
unsigned bitAt(const std::vector<uint8_t>& bytes, uint64_t index)
{
    return index / 8 < bytes.size() ? (bytes[index / 8] >> (7 - index % 8)) & 1 : 0;
}

class BitInputPieces : public testing::TestWithParam<size_t> { };

// Odd widths cross every byte and word boundary; the buffer is small so that it refills often.
TEST_P(BitInputPieces, reads_every_bit_in_order_whatever_the_pieces)
{
    std::vector<uint8_t> data = patternBytes(1000);
    BitInput input(16);
    input.start(piecesOf(data, GetParam()));
    uint64_t index = 0;
    // Widths run 1 to 32 and wrap; stopping with fewer than 32 bits left keeps every take inside
    // the data.
    for (unsigned width = 1; index + 32 <= data.size() * 8; width = width % 32 + 1) {
        uint32_t expected = 0;
        for (unsigned i = 0; i < width; ++i)
            expected = expected << 1 | bitAt(data, index + i);
        ASSERT_EQ(input.take(width), expected) << "at bit " << index << ", width " << width;
        index += width;
        ASSERT_EQ(input.position(), index);
        ASSERT_FALSE(input.overrun());
    }
}

INSTANTIATE_TEST_SUITE_P(Pieces, BitInputPieces, testing::Values(1, 3, 8, 13, 4096));

TEST(BitInput, reads_zeros_past_the_end_and_says_so_only_once_they_are_consumed)
{
    std::vector<uint8_t> data = {0xff, 0x81};
    BitInput input;
    input.start(piecesOf(data, 64));
    // Peeking pads the 16 real bits with zeros without counting as an overrun.
    EXPECT_EQ(input.peek(32), 0xff810000u);
    input.consume(16);
    EXPECT_FALSE(input.overrun());
    EXPECT_EQ(input.take(1), 0u);
    EXPECT_TRUE(input.overrun());
}

TEST(BitInput, aligns_to_the_next_byte_and_starts_afresh)
{
    std::vector<uint8_t> data = {0xa0, 0x5c, 0x33};
    BitInput input;
    input.start(piecesOf(data, 64));
    input.take(3);
    input.alignToByte();
    EXPECT_EQ(input.position(), 8u);
    EXPECT_EQ(input.take(8), 0x5cu);
    // Already at bit 16, so aligning must not skip a byte.
    input.alignToByte();
    EXPECT_EQ(input.position(), 16u);

    std::vector<uint8_t> next = {0x12};
    // The unread 0x33 must not leak into the new stream.
    input.start(piecesOf(next, 64));
    EXPECT_EQ(input.position(), 0u);
    EXPECT_EQ(input.take(8), 0x12u);
}

} // namespace
