// Streams written by the tests' encoder (PpmdEncoder.h) and read back by the model: long ones in
// arenas small enough to fill, start again from nothing and glue their free blocks over and over,
// which the real archives' 1 MiB and larger models never show, and whole PPM blocks with their
// header, escapes and end code, whose bytes the range decoder must use up exactly.
#include "tests/unrar/rar29/PpmdEncoder.h"
#include "tests/unrar/rar29/PpmdTesting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

using namespace ppmdtest;
using unrar::decoding::BitInput;
using unrar::rar29::PpmdModel;

enum class Kind { text, noise, runs };

Bytes sample(Kind kind, size_t size, uint32_t seed)
{
    std::mt19937 generator(seed);
    const std::vector<std::string> words = {"the ", "model ", "escape ", "context ", "of ", "PPMd ", "range ",
        "symbol ", "and ", "a ", "RAR\n", "block, ", "decoder. ", "\x02", "\xFF\xFE"};
    Bytes bytes;
    while (bytes.size() < size) {
        if (kind == Kind::text) {
            const std::string& word = words[generator() % words.size()];
            bytes.insert(bytes.end(), word.begin(), word.end());
        } else if (kind == Kind::noise) {
            bytes.push_back(static_cast<uint8_t>(generator()));
        } else {
            bytes.insert(bytes.end(), 1 + generator() % 300, static_cast<uint8_t>(generator() % 4));
            bytes.push_back(static_cast<uint8_t>(generator()));
        }
    }
    bytes.resize(size);
    return bytes;
}

struct RoundTrip {
    size_t memory;
    unsigned order;
    Kind kind;
    size_t size;
};

class PpmdRoundTrips : public testing::TestWithParam<RoundTrip> { };

TEST_P(PpmdRoundTrips, decode_what_the_encoder_wrote)
{
    const auto [memory, order, kind, size] = GetParam();
    const Bytes data = sample(kind, size, static_cast<uint32_t>(memory + order));
    PpmdEncoder encoder(memory, order);
    for (uint8_t byte : data)
        encoder.encode(byte);
    const Bytes packed = encoder.finish();

    PpmdModel model;
    model.restart(memory, order);
    BitInput input(1024);
    size_t offset = 0;
    input.start([&](std::span<uint8_t> buffer) {
        size_t count = std::min(buffer.size(), packed.size() - offset);
        if (count != 0)
            std::memcpy(buffer.data(), packed.data() + offset, count);
        offset += count;
        return count;
    });
    model.startRangeDecoder(input);
    for (size_t i = 0; i < data.size(); ++i) {
        int symbol = model.decodeByte(input);
        ASSERT_EQ(symbol, data[i]) << "at byte " << i << " of " << data.size();
    }
    EXPECT_FALSE(input.overrun());
    EXPECT_EQ((input.position() + 7) / 8, packed.size()) << "the decoder read other than what was written";
}

constexpr size_t kibibyte = 1024;

INSTANTIATE_TEST_SUITE_P(Arenas, PpmdRoundTrips,
    testing::Values(RoundTrip{2 * kibibyte, 2, Kind::text, 60000}, RoundTrip{2 * kibibyte, 64, Kind::noise, 30000},
        RoundTrip{12 * kibibyte, 8, Kind::text, 150000}, RoundTrip{12 * kibibyte, 16, Kind::runs, 150000},
        RoundTrip{64 * kibibyte, 64, Kind::text, 150000}, RoundTrip{64 * kibibyte, 5, Kind::noise, 100000},
        RoundTrip{300 * kibibyte, 24, Kind::runs, 300000}, RoundTrip{1024 * kibibyte, 8, Kind::text, 300000}));

// A whole block: header, escape characters written as escape + 1, the end code; with the default
// escape character and with one of its own.
TEST(PpmdRoundTrip, a_written_block_decodes_whole_and_ends_where_it_was_written)
{
    const Bytes data = sample(Kind::text, 40000, 3);
    for (bool ownEscape : {false, true}) {
        const uint8_t escape = ownEscape ? 'e' : 2;
        const Bytes block = ppmBlockOf(data, 1, 7, escape, ownEscape);
        const PpmPrefix decoded = decodePpmPrefix(block, data.size() + 1, 333);
        EXPECT_EQ(decoded.end, PpmEnd::endOfFile);
        EXPECT_EQ(decoded.bytes, data);
        EXPECT_FALSE(decoded.overrun);
        EXPECT_EQ(decoded.packedBytes, block.size());
        EXPECT_EQ(decoded.maxOrder, 8u);
    }
}

// Every cut of a written block: never a crash, and never the whole file without the overrun shown.
TEST(PpmdRoundTrip, every_cut_of_a_written_block_shows_as_cut)
{
    const Bytes data = sample(Kind::text, 3000, 5);
    const Bytes block = ppmBlockOf(data, 1, 15);
    for (size_t cut = 0; cut < block.size(); ++cut) {
        const Bytes part(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cut));
        const PpmPrefix decoded = decodePpmPrefix(part, data.size() + 1, 1 + cut % 5);
        EXPECT_TRUE(decoded.overrun || decoded.end == PpmEnd::damaged) << "cut at " << cut;
        if (!decoded.overrun) {
            EXPECT_TRUE(std::equal(decoded.bytes.begin(), decoded.bytes.end(), data.begin())) << "cut at " << cut;
        }
    }
}

} // namespace
