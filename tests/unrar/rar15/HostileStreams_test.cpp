// Damaged and hostile packed data: every cut of a stream, a source that ends early, garbage with
// huge claimed sizes. Each must end with DamagedData (or, where the cut takes nothing needed, the
// right bytes), having read no byte past the packed size and written none past the unpacked size
// nor more than the packed bytes can make (the test's writer throws out of the test if it were).
#include "tests/support/Corpus.h"
#include "tests/unrar/rar15/CorpusStreams.h"
#include "tests/unrar/rar15/Rar15Testing.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace rar15test;
using unrar::rar15::Rar15Decoder;

std::pair<Bytes, Bytes> writtenFile()
{
    StreamWriter writer;
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
        if (writer.inLiteralRun() && i % 5 == 0)
            writer.match(1 + random() % 2000 % writer.streamSize(), 3);
        else
            writer.literal(static_cast<uint8_t>(random() % 64));
    }
    return writer.finishFile();
}

TEST(Rar15HostileInputTest, every_cut_of_a_stream_fails_and_reads_nothing_past_it)
{
    const auto [packed, unpacked] = writtenFile();
    // Bytes after the stream are no part of it: a packed size that takes them in changes nothing.
    Bytes source = packed;
    source.resize(packed.size() + 16, 0xA5);
    for (size_t cut = 0; cut <= source.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(packed.size()));
        Rar15Decoder decoder;
        Decoded result = decodeWith(decoder, source, cut, unpacked.size());
        EXPECT_LE(result.bytesRead, cut);
        if (cut < packed.size()) {
            EXPECT_TRUE(result.failure);
            EXPECT_TRUE(isPrefix(result.output, unpacked));
        } else {
            EXPECT_FALSE(result.failure);
            EXPECT_EQ(result.output, unpacked);
        }
    }
}

TEST(Rar15HostileInputTest, a_source_that_ends_early_or_a_size_too_large_fails)
{
    const auto [packed, unpacked] = writtenFile();
    for (const ShortSourceCase& c : shortSourceCases(packed.size(), unpacked.size(), 1000)) {
        SCOPED_TRACE(c.what);
        Rar15Decoder decoder;
        Decoded result = decodeWith(decoder, std::span(packed).first(c.sourceSize), c.packedSize, c.unpackedSize);
        EXPECT_TRUE(result.failure);
        EXPECT_LE(result.bytesRead, c.sourceSize);
        // Past the real data, whatever its padding and the missing bytes decode to may follow.
        size_t common = std::min(result.output.size(), unpacked.size());
        EXPECT_TRUE(std::equal(result.output.begin(), result.output.begin() + common, unpacked.begin()));
    }
}

TEST(Rar15HostileInputTest, garbage_with_huge_claimed_sizes_fails_within_bounds)
{
    struct Case {
        const char* what;
        Bytes packed;
    };
    const Case cases[] = {
        {"nothing", {}},
        {"one random byte", randomBytes(1, 1)},
        {"16 random bytes", randomBytes(16, 2)},
        {"1000 random bytes", randomBytes(1000, 3)},
        {"100000 random bytes", randomBytes(100'000, 4)},
        {"4096 zeros", Bytes(4096, 0x00)},
        {"4096 bytes 0xFF", Bytes(4096, 0xFF)},
        {"4096 bytes 0x55", Bytes(4096, 0x55)},
    };
    for (const Case& c : cases) {
        for (uint64_t claimed : {uint64_t(1) << 30, std::numeric_limits<uint64_t>::max()}) {
            SCOPED_TRACE(std::string(c.what) + ", claiming " + std::to_string(claimed));
            Rar15Decoder decoder;
            Decoded result = decodeWith(decoder, c.packed, c.packed.size(), claimed, 1000);
            EXPECT_TRUE(result.failure);
            EXPECT_LE(result.bytesRead, c.packed.size());
            EXPECT_LE(result.largestPiece, 65536u);
        }
    }
}

TEST(CorpusRar15HostileInputTest, every_cut_of_a_real_stream_fails_or_gives_the_whole_file)
{
    SKIP_WITHOUT_CORPUS();
    for (const PackedStream& stream : corpusRar15Streams()) {
        if (stream.solid)
            continue;
        SCOPED_TRACE(stream.archive + " " + (stream.comment() ? "comment" : stream.entry));
        Decoded whole = decodeFresh(stream.packed, stream.unpackedSize);
        ASSERT_FALSE(whole.failure) << *whole.failure;
        for (size_t cut = 0; cut < stream.packed.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            Rar15Decoder decoder;
            Decoded result = decodeWith(decoder, stream.packed, cut, stream.unpackedSize);
            EXPECT_LE(result.bytesRead, cut);
            if (result.failure) {
                EXPECT_TRUE(isPrefix(result.output, whole.output));
            } else {
                EXPECT_EQ(result.output, whole.output);
            }
        }
    }
}

} // namespace
