// The CRC-32 continued over pieces, empty ones included.
#include "unrar/Crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Crc32, pieces_give_the_crc_of_the_whole_and_empty_pieces_change_nothing)
{
    const std::string text = "The quick brown fox jumps over the lazy dog";
    const uint32_t whole = unrar::crc32Of(0, text.data(), text.size());
    EXPECT_EQ(whole, 0x414FA339U); // the check value every CRC-32 implementation gives for it
    uint32_t pieces = unrar::crc32Of(0, text.data(), 10);
    pieces = unrar::crc32Of(pieces, nullptr, 0);
    pieces = unrar::crc32Of(pieces, text.data() + 10, 0);
    pieces = unrar::crc32Of(pieces, text.data() + 10, text.size() - 10);
    EXPECT_EQ(pieces, whole);
}

} // namespace
