// Damaged and hostile packed data: every cut of a stream (LZ with filters, and the corpus's PPMd and
// solid streams), a source that ends early, sizes that claim too much, garbage. Each must end with
// DamagedData or, where the cut takes nothing needed, the right bytes, having read no byte past the
// packed size and written none past the unpacked size (the test's writer throws out of the test if
// it were), in bounded time.
#include "tests/support/Corpus.h"
#include "tests/support/Rar29Compressor.h"
#include "tests/unrar/rar29/CorpusStreams.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace {

using namespace rar29test;
using rar29pack::Filter;
using rar29pack::Rar29Writer;
using unrar::rar29::Rar29Decoder;

struct Stream {
    std::string what;
    std::vector<Bytes> packed; // one per file of a solid run
    std::vector<Bytes> plain;
};

Bytes pattern(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i % 7 == 0 ? random() : 'a' + i % 5);
    return bytes;
}

Stream filteredStream()
{
    Rar29Writer writer;
    Bytes data = pattern(6000, 1);
    Bytes stored = data;
    Bytes block = rar29pack::forwardFilter(Filter::Delta, Bytes(data.begin() + 1000, data.begin() + 3000), 1000, 2);
    std::copy(block.begin(), block.end(), stored.begin() + 1000);
    writer.compress(Bytes(stored.begin(), stored.begin() + 500));
    writer.filter(Filter::Delta, 500, 2000, 2);
    writer.compress(Bytes(stored.begin() + 500, stored.end()));
    writer.match(3000, 200);
    writer.repeatLast();
    // The window keeps what the stream made before filtering: the matches copy stored bytes.
    Bytes plain = data;
    plain.insert(plain.end(), writer.unpacked().begin() + 6000, writer.unpacked().end());
    return {"LZ with a delta filter", {writer.endFile()}, {plain}};
}

// The written stream and, with the corpus, its small PPMd and solid streams.
std::vector<Stream> streams()
{
    std::vector<Stream> all{filteredStream()};
    if (!corpusPresent())
        return all;
    for (const char* name : {"unicode.rar", "rar3-solid.rar", "rar3-comment-plain.rar"}) {
        Rar4Archive archive = readRar4Archive(corpusFolder() / name);
        Stream stream{name, {}, {}};
        Rar29Decoder decoder;
        for (const PackedStream& file : archive.streams) {
            Decoded whole = decodeWith(decoder, file.packed, file.packed.size(), file.unpackedSize);
            EXPECT_FALSE(whole.failure);
            stream.packed.push_back(file.packed);
            stream.plain.push_back(whole.output);
        }
        all.push_back(stream);
    }
    return all;
}

// Every cut of the run's last file: the files before decode whole first.
TEST(Rar29HostileInputTest, every_cut_of_a_stream_fails_or_is_whole_and_reads_nothing_past_it)
{
    for (const Stream& stream : streams()) {
        SCOPED_TRACE(stream.what);
        const Bytes& packed = stream.packed.back();
        const Bytes& plain = stream.plain.back();
        Bytes source = packed;
        source.resize(packed.size() + 16, 0xA5); // bytes past the stream are no part of it
        for (size_t cut = 0; cut <= source.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(packed.size()));
            Rar29Decoder decoder;
            for (size_t i = 0; i + 1 < stream.packed.size(); ++i)
                ASSERT_FALSE(
                    decodeWith(decoder, stream.packed[i], stream.packed[i].size(), stream.plain[i].size()).failure);
            Decoded result = decodeWith(decoder, source, cut, plain.size(), 1000);
            EXPECT_LE(result.bytesRead, cut);
            if (result.failure) {
                EXPECT_TRUE(isPrefix(result.output, plain));
            } else {
                EXPECT_TRUE(result.output == plain);
            }
            if (cut >= packed.size()) {
                EXPECT_FALSE(result.failure);
            }
        }
    }
}

TEST(Rar29HostileInputTest, a_source_that_ends_early_or_a_size_too_large_fails)
{
    const Stream stream = filteredStream();
    const Bytes& packed = stream.packed[0];
    const Bytes& plain = stream.plain[0];
    for (const ShortSourceCase& c : shortSourceCases(packed.size(), plain.size(), 100000)) {
        SCOPED_TRACE(c.what);
        Rar29Decoder decoder;
        Decoded result = decodeWith(decoder, std::span(packed).first(c.sourceSize), c.packedSize, c.unpackedSize);
        EXPECT_TRUE(result.failure);
        EXPECT_LE(result.bytesRead, c.sourceSize);
    }
}

TEST(Rar29HostileInputTest, garbage_with_huge_claimed_sizes_fails_within_bounds)
{
    std::mt19937 random(99);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Bytes garbage(64 + random() % 4000);
        for (uint8_t& byte : garbage)
            byte = static_cast<uint8_t>(random());
        // Half start an LZ block, half a PPMd one (with small models, to keep the test quick).
        if (round % 2 == 0)
            garbage[0] &= 0x7F;
        else
            garbage[0] = static_cast<uint8_t>(0x80 | 0x20 | (garbage[0] & 0x1F)), garbage[1] = 0;
        Rar29Decoder decoder;
        uint64_t claimed = round % 4 < 2 ? std::numeric_limits<uint64_t>::max() / 2 : 1u << 20;
        Decoded result = decodeWith(decoder, garbage, std::numeric_limits<uint64_t>::max(), claimed, 777);
        EXPECT_LE(result.bytesRead, garbage.size());
        if (claimed > (1u << 20)) {
            EXPECT_TRUE(result.failure);
        }
    }
}

// A block one byte too large for the filters' work memory, whole in the window once the step's last
// match has gone past it: refused, not copied.
TEST(Rar29HostileInputTest, a_filter_block_larger_than_the_work_memory_fails)
{
    for (uint32_t length : {0x3C001u, 262300u}) {
        SCOPED_TRACE("block of " + std::to_string(length));
        Rar29Writer writer;
        writer.filter(Filter::E8, 0, length);
        // The first step of output ends at 256 KiB; this match takes it past the block's end.
        writer.compress(pattern(262100, 3));
        writer.match(1000, 255);
        writer.compress(pattern(40000, 4));
        Bytes packed = writer.endFile();
        Rar29Decoder decoder;
        Decoded result = decodeWith(decoder, packed, packed.size(), writer.unpacked().size());
        ASSERT_TRUE(result.failure);
        EXPECT_FALSE(result.unknownFilter);
    }
}

// Definitions take a few bytes each; the filters waiting for their blocks are bounded all the same.
TEST(Rar29HostileInputTest, a_stream_of_filters_waiting_far_ahead_fails_past_a_bound)
{
    Rar29Writer writer;
    writer.filter(Filter::Delta, 100000, 16, 1);
    for (uint32_t i = 1; i <= 8192; ++i)
        writer.filterAgain(0, 100000 + 16 * i, 1);
    writer.compress(pattern(1000, 5));
    Bytes packed = writer.endFile();
    Rar29Decoder decoder;
    Decoded result = decodeWith(decoder, packed, packed.size(), 1000);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(*result.failure, "more filters waiting than a stream may have");
}

TEST(Rar29HostileInputTest, a_failed_file_fails_the_rest_of_its_run_until_reset)
{
    const Stream stream = filteredStream();
    const Bytes& packed = stream.packed[0];
    Rar29Decoder decoder;
    EXPECT_TRUE(decodeWith(decoder, packed, packed.size() / 2, stream.plain[0].size()).failure);
    Decoded next = decodeWith(decoder, packed, packed.size(), stream.plain[0].size());
    EXPECT_TRUE(next.failure);
    EXPECT_EQ(next.bytesRead, 0u);
    decoder.reset();
    Decoded again = decodeWith(decoder, packed, packed.size(), stream.plain[0].size());
    EXPECT_FALSE(again.failure);
    EXPECT_TRUE(again.output == stream.plain[0]);
}

} // namespace
