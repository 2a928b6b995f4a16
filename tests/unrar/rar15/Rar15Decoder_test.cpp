// The decoder on streams the test writer makes, whose unpacked bytes are known: pieces of any size
// in and out, the window's wrap, the exact end of a file, and solid files that go on from the
// ones before.
#include "tests/unrar/rar15/Rar15Testing.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace rar15test;
using unrar::rar15::DamagedData;
using unrar::rar15::Rar15Decoder;

using File = std::pair<Bytes, Bytes>; // packed, unpacked

// Bytes of a small alphabet, so that the literal tables keep reordering, with 3- and 4-byte
// matches from up to 8223 bytes back wherever a run of literals allows them.
File writeFile(StreamWriter& writer, size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    size_t start = writer.streamSize();
    while (writer.streamSize() - start + 4 < size) {
        if (writer.inLiteralRun() && random() % 8 == 0) {
            unsigned reach = static_cast<unsigned>(std::min<size_t>(writer.streamSize(), 8223));
            writer.match(1 + random() % reach, 3 + random() % 2);
        } else {
            writer.literal(static_cast<uint8_t>('a' + random() % 40));
        }
    }
    while (writer.streamSize() - start < size)
        writer.literal('.');
    return writer.finishFile();
}

TEST(Rar15DecoderTest, pieces_of_any_size_in_and_out_decode_as_the_whole)
{
    // Three times the window, so that its wrap comes at every place of a piece.
    StreamWriter writer;
    const auto [packed, unpacked] = writeFile(writer, 200'000, 1);
    for (size_t piece : {size_t(1), size_t(7), size_t(4096), size_t(65536), std::numeric_limits<size_t>::max()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        Decoded result = decodeFresh(packed, unpacked.size(), piece);
        ASSERT_FALSE(result.failure) << *result.failure;
        EXPECT_EQ(result.output, unpacked);
        EXPECT_EQ(result.bytesRead, packed.size());
        EXPECT_LE(result.largestPiece, 65536u);
    }
}

TEST(Rar15DecoderTest, decoding_stops_exactly_at_the_unpacked_size)
{
    StreamWriter writer;
    for (int i = 0; i < 100; ++i)
        writer.literal(static_cast<uint8_t>(i));
    ASSERT_TRUE(writer.inLiteralRun());
    writer.match(50, 4); // bytes 100 to 103
    // More than a window after it: a decoder that went on past the unpacked size would write.
    for (int i = 0; i < 70'000; ++i)
        writer.literal(static_cast<uint8_t>(i * 7));
    const auto [packed, unpacked] = writer.finishFile();

    struct Case {
        size_t size;
        bool whole; // ends on a symbol's boundary, else inside the match
    };
    for (Case c : {Case{0, true}, Case{1, true}, Case{100, true}, Case{101, false}, Case{103, false}, Case{104, true},
             Case{204, true}, Case{unpacked.size(), true}}) {
        SCOPED_TRACE("unpacked size " + std::to_string(c.size));
        Decoded result = decodeFresh(packed, c.size);
        EXPECT_EQ(!result.failure, c.whole);
        if (c.whole) {
            EXPECT_EQ(result.output, Bytes(unpacked.begin(), unpacked.begin() + c.size));
        }
    }
}

struct SolidPair {
    File first;
    File second;
};

// A second file whose matches reach back into the first, which is longer than the window.
SolidPair writeSolidPair()
{
    StreamWriter writer;
    SolidPair pair;
    pair.first = writeFile(writer, 70'000, 2);
    for (int i = 0; i < 40; ++i)
        writer.literal(static_cast<uint8_t>('A' + i % 26));
    for (unsigned distance : {1000u, 5000u, 8223u, 3u})
        writer.match(distance, 4);
    for (int i = 0; i < 40; ++i)
        writer.literal(static_cast<uint8_t>('z' - i % 26));
    pair.second = writer.finishFile();
    return pair;
}

Decoded decodeFile(Rar15Decoder& decoder, const File& file)
{
    return decodeWith(decoder, file.first, file.first.size(), file.second.size());
}

TEST(Rar15DecoderTest, a_solid_file_goes_on_from_the_previous_one)
{
    const SolidPair pair = writeSolidPair();
    Rar15Decoder decoder;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "fresh decoder" : "after reset()");
        EXPECT_EQ(decodeFile(decoder, pair.first).output, pair.first.second);
        EXPECT_EQ(decodeFile(decoder, pair.second).output, pair.second.second);
        decoder.reset();
    }
    // Without the first file's window and tables, the second file is something else.
    Rar15Decoder alone;
    Decoded second = decodeFile(alone, pair.second);
    EXPECT_TRUE(second.failure || second.output != pair.second.second);
    // And the state the second file leaves is not the start of a stream.
    EXPECT_EQ(decodeFile(decoder, pair.first).output, pair.first.second);
    EXPECT_EQ(decodeFile(decoder, pair.second).output, pair.second.second);
    Decoded again = decodeFile(decoder, pair.first);
    EXPECT_TRUE(again.failure || again.output != pair.first.second);
}

TEST(Rar15DecoderTest, a_failed_file_stops_the_stream_until_reset)
{
    const SolidPair pair = writeSolidPair();
    Rar15Decoder decoder;
    Decoded cut = decodeWith(decoder, pair.first.first, pair.first.first.size() / 2, pair.first.second.size());
    ASSERT_TRUE(cut.failure);
    EXPECT_TRUE(isPrefix(cut.output, pair.first.second));
    Decoded refused = decodeFile(decoder, pair.second);
    EXPECT_TRUE(refused.failure);
    EXPECT_EQ(refused.bytesRead, 0u);
    EXPECT_TRUE(refused.output.empty());
    decoder.reset();
    EXPECT_EQ(decodeFile(decoder, pair.first).output, pair.first.second);
    EXPECT_EQ(decodeFile(decoder, pair.second).output, pair.second.second);
}

TEST(Rar15DecoderTest, comments_decode_from_memory)
{
    StreamWriter writer;
    const std::string text = "An archive comment, packed: comment, comment, comment.";
    for (size_t i = 0; i < text.size(); ++i) {
        if (writer.inLiteralRun() && text.compare(i, 7, "comment") == 0 && i > 30) {
            writer.match(9, 4);
            writer.match(9, 3);
            i += 6;
        } else {
            writer.literal(static_cast<uint8_t>(text[i]));
        }
    }
    const auto [packed, unpacked] = writer.finishFile();
    ASSERT_EQ(std::string(unpacked.begin(), unpacked.end()), text);
    EXPECT_EQ(unrar::rar15::decodeRar15(packed, text.size()), text);
    EXPECT_THROW(unrar::rar15::decodeRar15(std::span(packed).first(packed.size() - 1), text.size()), DamagedData);
}

} // namespace
