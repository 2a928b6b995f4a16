// Damaged and hostile packed data: every cut of a stream, garbage with huge claimed sizes, tables
// that cannot be. Each must end with DamagedData (or, where the cut takes nothing needed, the right
// bytes), having read no byte past the packed size and written none past the unpacked size nor
// more than the packed bytes can make (the test's writer throws out of the test if it were).
#include "tests/unrar/rar20/Rar20Testing.h"

#include <gtest/gtest.h>

namespace {

using namespace rar20test;
using unrar::rar20::Rar20Decoder;

TEST(Rar20HostileInputTest, every_cut_of_a_stream_fails_and_reads_nothing_past_it)
{
    for (unsigned channels : {0u, 3u}) {
        SCOPED_TRACE(channels == 0 ? "LZ" : "audio");
        std::string data = channels == 0 ? wordsText(6000, 30) : audioSamples(3000, channels, 31);
        std::string packed = compressRar20(data, {{0, channels}});
        std::string source = packed + std::string(16, '\xA5');
        for (size_t cut = 0; cut <= source.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(packed.size()));
            Rar20Decoder decoder;
            Decoded result = decodeWith(decoder, source, cut, data.size());
            EXPECT_LE(result.bytesRead, cut);
            if (cut < packed.size() - 1) {
                // The last byte may hold only padding besides the last code's bits.
                EXPECT_TRUE(result.failure);
                EXPECT_TRUE(isPrefix(result.output, data));
            } else if (cut >= packed.size()) {
                EXPECT_FALSE(result.failure);
                EXPECT_TRUE(result.output == data);
            }
        }
    }
}

TEST(Rar20HostileInputTest, a_source_that_ends_early_or_a_size_too_large_fails)
{
    std::string data = wordsText(20000, 32);
    std::string packed = compressRar20(data);
    for (const ShortSourceCase& c : shortSourceCases(packed.size(), data.size(), 1000)) {
        SCOPED_TRACE(c.what);
        Rar20Decoder decoder;
        Decoded result
            = decodeWith(decoder, std::string_view(packed).substr(0, c.sourceSize), c.packedSize, c.unpackedSize);
        EXPECT_TRUE(result.failure);
        EXPECT_LE(result.bytesRead, c.sourceSize);
        size_t common = std::min(result.output.size(), data.size());
        EXPECT_TRUE(std::equal(result.output.begin(), result.output.begin() + common, data.begin()));
    }
}

TEST(Rar20HostileInputTest, garbage_with_huge_claimed_sizes_fails_within_bounds)
{
    for (uint32_t seed = 0; seed < 300; ++seed) {
        std::string garbage = randomBytes(1 + seed * 7 % 2000, seed);
        for (uint64_t unpackedSize : {uint64_t{1} << 40, uint64_t{100000}}) {
            Rar20Decoder decoder;
            Decoded result = decodeWith(decoder, garbage, garbage.size(), unpackedSize);
            EXPECT_TRUE(result.failure) << "seed " << seed;
            EXPECT_LE(result.bytesRead, garbage.size());
        }
    }
}

// Tables that no archiver writes: an over-subscribed code, a repeat before the first length.
TEST(Rar20HostileInputTest, impossible_tables_fail)
{
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Bits: LZ, fresh, then the 19 level lengths of 4 bits each.
    for (const Case& c : {Case{"every level length 1", std::string("\x04\x44\x44\x44\x44\x44\x44\x44\x44\x44\x40", 11)},
             Case{"symbol 16 first: level code of two symbols, 0 and 16",
                 std::string("\x04\x00\x00\x00\x00\x00\x00\x00\x04\x00\xFF\xFF", 12)},
             Case{"no level code at all", std::string(12, '\0')}}) {
        SCOPED_TRACE(c.what);
        Decoded result = decodeFresh(c.bytes, 1000);
        EXPECT_TRUE(result.failure);
        EXPECT_TRUE(result.output.empty());
    }
}

} // namespace
