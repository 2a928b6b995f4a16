// The RAR 5 decoder on streams made here: the test compressor's archives (real text, many
// blocks, solid runs, an E8 filter) and streams written symbol by symbol for each filter, the
// repeat codes, kept tables and broken ones; the window's size against what is declared.
#include "tests/support/Rar5Compressor.h"
#include "tests/support/RarWriter.h"
#include "tests/support/TempFolder.h"
#include "tests/unrar/rar5/LibarchiveOracle.h"
#include "tests/unrar/rar5/Rar5Testing.h"
#include "tests/unrar/rar5/StreamBuilder.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace rar5test;
using unrar::rar5::DamagedData;
using unrar::rar5::Rar5Decoder;
using unrar::rar5::StreamFormat;

constexpr uint64_t MiB = 1 << 20;
constexpr uint64_t GiB = uint64_t{1} << 30;

std::string decode(const std::string& stream, size_t unpackedSize, StreamFormat format = {0, 4 * MiB})
{
    return unrar::rar5::decodeRar5(
        std::span(reinterpret_cast<const uint8_t*>(stream.data()), stream.size()), format, unpackedSize);
}

void decodeInto(Rar5Decoder& decoder, const std::string& packed, uint64_t unpackedSize, std::string& out)
{
    size_t offset = 0;
    decoder.decodeFile(
        packed.size(),
        [&](std::span<uint8_t> buffer) {
            size_t count = std::min(buffer.size(), packed.size() - offset);
            std::memcpy(buffer.data(), packed.data() + offset, count);
            offset += count;
            return count;
        },
        unpackedSize, [&](std::span<const uint8_t> bytes) { out.append(bytes.begin(), bytes.end()); });
}

std::vector<Rar5Stream> streamsOf(const std::string& archive)
{
    TempFolder folder;
    rarwriter::writeFile((folder.path() / "a.rar").string(), archive);
    return rar5Streams(folder.path() / "a.rar");
}

std::string noise(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

const std::vector<rar5pack::CompressedFile> solidFiles = {
    {"filtered.txt", rar5pack::prose(120000, 1), false, true},
    {"copies-the-first.txt", rar5pack::prose(90000, 1).substr(700) + rar5pack::prose(3000, 2), true},
    {"one-byte-over-and-over.bin", std::string(200000, 'x'), true},
    {"tiny.txt", "abc", true},
};

TEST(Rar5DecoderTest, compressor_archives_decode_to_their_files)
{
    std::vector<Rar5Stream> streams = streamsOf(rar5pack::compressedArchive(solidFiles, true, 16 * 1024));
    std::vector<Outcome> outcomes = decodeStreams(streams);
    ASSERT_EQ(outcomes.size(), solidFiles.size());
    for (size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(solidFiles[i].name);
        EXPECT_FALSE(outcomes[i].error) << *outcomes[i].error;
        EXPECT_TRUE(outcomes[i].bytes == solidFiles[i].plain);
    }
}

// A small model of the repeat codes: what each operation appends, worked out on the output.
TEST(Rar5DecoderTest, repeat_distances_and_the_last_length_follow_the_matches)
{
    StreamBuilder builder;
    builder.startBlock();
    builder.literals("abcdefghij");
    std::string expected = "abcdefghij";
    std::array<uint64_t, 4> repeats{};
    size_t lastLength = 0;
    auto copy = [&](size_t length, uint64_t distance) {
        for (size_t i = 0; i < length; ++i)
            expected += expected[expected.size() - distance];
    };
    auto match = [&](size_t length, uint64_t distance) {
        builder.match(length, distance);
        repeats = {distance, repeats[0], repeats[1], repeats[2]};
        lastLength = length;
        copy(length, distance);
    };
    auto repeat = [&](unsigned index, size_t length) {
        builder.repeat(index, length);
        uint64_t distance = repeats[index];
        for (unsigned i = index; i > 0; --i)
            repeats[i] = repeats[i - 1];
        repeats[0] = distance;
        lastLength = length;
        copy(length, distance);
    };
    match(4, 10);
    match(3, 2);
    match(20, 7);
    match(9, 5);
    builder.literal('z');
    expected += 'z';
    repeat(2, 6);
    repeat(3, 11);
    repeat(0, 2);
    repeat(1, 300);
    builder.repeatLast();
    copy(lastLength, repeats[0]);
    builder.endBlock(true);
    EXPECT_EQ(decode(builder.stream(), expected.size()), expected);
}

struct FilterCase {
    const char* name;
    unsigned type;
    unsigned channels;
};

// libarchive's result is the reference; the filtered output must also differ from the input,
// so a filter that did nothing would show.
class FilterTest : public testing::TestWithParam<FilterCase> { };

TEST_P(FilterTest, filters_match_libarchive)
{
    // Calls, jumps and branches with small targets, which each filter changes.
    std::string input = noise(20000, 7);
    for (size_t i = 100; i + 5 < input.size(); i += 37) {
        input[i] = static_cast<char>(i % 3 == 0 ? 0xE8 : 0xE9);
        input[i + 3] = '\0';
        input[i + 4] = '\0';
        if (i % 4 == 3)
            input[i] = static_cast<char>(0xEB);
    }
    StreamBuilder builder;
    builder.startBlock();
    builder.literals(input.substr(0, 1000));
    builder.filter(GetParam().type, 500, 9000, GetParam().channels);
    builder.literals(input.substr(1000, 9000));
    builder.filter(GetParam().type, 1000, 4000, GetParam().channels);
    builder.literals(input.substr(10000));
    builder.endBlock(true);
    std::string ours = decode(builder.stream(), input.size());
    std::vector<OracleEntry> oracle = libarchiveEntries(archiveOf(builder.stream(), ours, 0x80 | 3 << 7));
    ASSERT_EQ(oracle.size(), 1u);
    ASSERT_FALSE(oracle[0].error) << *oracle[0].error;
    EXPECT_TRUE(ours == oracle[0].bytes);
    EXPECT_TRUE(ours.substr(1500, 9000) != input.substr(1500, 9000));
    EXPECT_TRUE(ours.substr(0, 1500) == input.substr(0, 1500));
}

INSTANTIATE_TEST_SUITE_P(EveryFilter, FilterTest,
    testing::Values(
        FilterCase{"delta", 0, 3}, FilterCase{"e8", 1, 1}, FilterCase{"e8e9", 2, 1}, FilterCase{"arm", 3, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rar5DecoderTest, delta_filter_sums_each_channel)
{
    // Two channels stored one after the other as differences: 1,1,1 and 10,10,10.
    StreamBuilder builder;
    builder.startBlock();
    builder.filter(0, 0, 6, 2);
    builder.literals(std::string("\xFF\xFF\xFF\xF6\xF6\xF6", 6));
    builder.endBlock(true);
    EXPECT_EQ(decode(builder.stream(), 6), std::string("\x01\x0A\x02\x14\x03\x1E", 6));
}

TEST(Rar5DecoderTest, tables_are_kept_across_blocks_and_solid_files_and_needed_first)
{
    StreamBuilder first;
    first.startBlock();
    first.literals("hello ");
    first.endBlock(false);
    first.startBlock(false);
    first.match(6, 6);
    first.endBlock(true);
    StreamBuilder second;
    second.startBlock(false);
    second.literals("world");
    second.match(12, 17);
    second.endBlock(true);

    Rar5Decoder decoder({0, MiB});
    std::string out;
    decodeInto(decoder, first.stream(), 12, out);
    decodeInto(decoder, second.stream(), 17, out);
    EXPECT_EQ(out, "hello hello worldhello hello ");

    Rar5Decoder fresh({0, MiB});
    std::string ignored;
    EXPECT_THROW(decodeInto(fresh, second.stream(), 17, ignored), DamagedData);
}

// Incomplete codes are taken, as the archivers' decoders take them: the compressor's tables leave
// patterns unused (9-bit literals for 306 symbols, see compressor_archives_decode_to_their_files),
// and a table whose every length is 0 is legal while nothing is decoded with it.
TEST(Rar5DecoderTest, tables_without_codes_are_legal_while_unused)
{
    StreamBuilder builder;
    builder.startBlock(true, std::vector<uint8_t>(builder.tableSize(), 0));
    builder.endBlock(true);
    EXPECT_EQ(decode(builder.stream(), 0), "");
    EXPECT_THROW(decode(builder.stream(), 1), DamagedData);
}

TEST(Rar5DecoderTest, an_over_subscribed_code_is_damage)
{
    StreamBuilder builder;
    std::vector<uint8_t> lengths;
    for (size_t size : {306u, 64u, 16u, 44u}) {
        std::vector<uint8_t> part = completeLengths(size);
        lengths.insert(lengths.end(), part.begin(), part.end());
    }
    lengths[306] = 1; // the distance code now has one 1-bit code too many
    lengths[307] = 1;
    builder.startBlock(true, lengths);
    builder.endBlock(true);
    EXPECT_THROW(decode(builder.stream(), 0), DamagedData);
}

TEST(Rar5DecoderTest, version_one_takes_80_distance_codes)
{
    std::string text = rar5pack::prose(5000, 3);
    for (unsigned version : {0u, 1u}) {
        SCOPED_TRACE(version);
        StreamBuilder builder(version);
        builder.startBlock();
        builder.literals(text);
        builder.match(3000, 4999);
        builder.endBlock(true);
        std::string expected = text + text.substr(1, 3000);
        EXPECT_EQ(decode(builder.stream(), expected.size(), {version, MiB}), expected);
        // Read with the other version's table sizes, the same bits are a different table.
        EXPECT_ANY_THROW(decode(builder.stream(), expected.size(), {1 - version, MiB}));
    }
}

TEST(Rar5DecoderTest, distances_past_4_gib_are_read_and_checked_against_the_history)
{
    StreamBuilder builder(1);
    builder.startBlock();
    builder.literals("abc");
    builder.match(10, uint64_t{5} << 32); // slot 66, 31 high bits
    builder.endBlock(true);
    try {
        decode(builder.stream(), 13, {1, 64 * GiB});
        FAIL() << "a match before the start decoded";
    } catch (const DamagedData& damage) {
        EXPECT_STREQ(damage.what(), "a match reaches back before the start of the data");
    }
}

TEST(Rar5DecoderTest, compression_field_gives_version_and_dictionary)
{
    struct Case {
        uint64_t field;
        unsigned version;
        uint64_t size;
    };
    for (const Case& c : {Case{0 << 10, 0, 128 * 1024}, Case{4 << 10, 0, 2 * MiB}, Case{15 << 10, 0, 4 * GiB},
             Case{1 | 9 << 10 | 16 << 15, 1, 96 * MiB}, Case{1 | 8 << 10 | 8 << 15, 1, 40 * MiB},
             Case{1 | 15 << 10 | 8 << 15, 1, 5 * GiB}, Case{1 | 19 << 10, 1, 64 * GiB}}) {
        SCOPED_TRACE(c.field);
        StreamFormat format = unrar::rar5::streamFormat(c.field);
        EXPECT_EQ(format.version, c.version);
        EXPECT_EQ(format.dictionarySize, c.size);
    }
    EXPECT_THROW(unrar::rar5::streamFormat(2), unrar::rar5::UnsupportedStream);
    EXPECT_THROW(unrar::rar5::streamFormat(1 | 19 << 10 | 1 << 15), unrar::rar5::UnsupportedStream);
    EXPECT_THROW(unrar::rar5::streamFormat(1 | 31 << 10), unrar::rar5::UnsupportedStream);
}

// The window follows what the data makes: a 2 KiB file costs about 2 KiB whatever is declared,
// and a far match under a big declaration is served.
TEST(Rar5DecoderTest, window_follows_the_file_not_the_declaration)
{
    std::string text = rar5pack::prose(2048, 4);
    for (StreamFormat declared :
        {StreamFormat{0, 128 * MiB}, StreamFormat{0, GiB}, StreamFormat{0, 4 * GiB}, StreamFormat{1, 64 * GiB}}) {
        SCOPED_TRACE(declared.dictionarySize);
        StreamBuilder builder(declared.version);
        builder.startBlock();
        builder.literals(text);
        builder.endBlock(true);
        Rar5Decoder decoder(declared);
        std::string out;
        decodeInto(decoder, builder.stream(), text.size(), out);
        EXPECT_EQ(out, text);
        EXPECT_LE(decoder.windowBytes(), 4096u);
    }
}

TEST(Rar5DecoderTest, a_match_far_back_under_a_big_dictionary)
{
    std::string start = noise(3 * MiB, 5);
    StreamBuilder builder;
    builder.startBlock();
    builder.literals(start);
    builder.endBlock(false);
    builder.startBlock(false);
    builder.match(4000, start.size() - 10);
    builder.endBlock(true);
    Rar5Decoder decoder({0, GiB});
    std::string out;
    decodeInto(decoder, builder.stream(), start.size() + 4000, out);
    EXPECT_TRUE(out == start + start.substr(10, 4000));
    EXPECT_LE(decoder.windowBytes(), 4 * MiB);
}

// A header may claim far more than the data makes: the decoder fails where the data ends, having
// held no more than what it made.
TEST(Rar5DecoderTest, a_huge_claimed_size_costs_only_what_is_made)
{
    StreamBuilder builder;
    builder.startBlock();
    builder.literals(rar5pack::prose(10000, 6));
    builder.endBlock(true);
    Rar5Decoder decoder({1, 64 * GiB});
    std::string out;
    EXPECT_THROW(decodeInto(decoder, builder.stream(), uint64_t{1} << 40, out), DamagedData);
    EXPECT_LE(decoder.windowBytes(), MiB);
}

TEST(Rar5DecoderTest, garbage_with_huge_sizes_fails_cleanly)
{
    for (unsigned seed = 0; seed < 200; ++seed) {
        std::string packed = noise(1 + seed * 37 % 5000, seed);
        Rar5Decoder decoder({1, 64 * GiB});
        std::string out;
        try {
            decodeInto(decoder, packed, uint64_t{1} << 40, out);
            ADD_FAILURE() << "garbage made a whole terabyte, seed " << seed;
        } catch (const DamagedData&) {
        }
        EXPECT_LE(decoder.windowBytes(), 64 * MiB) << seed;
    }
}

// Every cut of a stream ends in DamagedData, never in more bytes than the file has.
TEST(Rar5DecoderTest, every_cut_fails_cleanly)
{
    std::string plain = rar5pack::prose(30000, 8);
    std::vector<Rar5Stream> streams = streamsOf(rar5pack::compressedArchive({{"a", plain, false, true}}, false, 8192));
    ASSERT_EQ(streams.size(), 1u);
    const std::string packed(streams[0].packed.begin(), streams[0].packed.end());
    for (size_t cut = 0; cut < packed.size(); ++cut) {
        Rar5Decoder decoder({0, MiB});
        std::string out;
        EXPECT_THROW(decodeInto(decoder, packed.substr(0, cut), plain.size(), out), DamagedData) << cut;
        EXPECT_LE(out.size(), plain.size());
    }
    Rar5Decoder decoder({0, MiB});
    std::string out;
    decodeInto(decoder, packed, plain.size(), out);
    EXPECT_TRUE(out == plain);
}

// A solid file may declare a larger dictionary than the run had, but the bytes the smaller ring
// let go are gone: a match that reaches them is damage, not a read before the ring.
TEST(Rar5DecoderTest, a_larger_dictionary_cannot_reach_what_the_smaller_ring_let_go)
{
    constexpr size_t matchLength = 4000;
    constexpr size_t matches = 256;
    StreamBuilder first;
    first.startBlock();
    first.literal('a');
    for (size_t i = 0; i < matches; ++i)
        first.match(matchLength, 1);
    first.endBlock(true);
    StreamBuilder second;
    second.startBlock(false);
    second.match(10, 512 * 1024);
    second.endBlock(true);

    Rar5Decoder decoder({0, 128 * 1024});
    std::string out;
    decodeInto(decoder, first.stream(), 1 + matches * matchLength, out);
    decoder.continueWith({0, 4 * MiB});
    EXPECT_THROW(decodeInto(decoder, second.stream(), 10, out), DamagedData);
}

TEST(Rar5DecoderTest, a_damaged_file_breaks_the_run_until_reset)
{
    std::vector<Rar5Stream> streams = streamsOf(rar5pack::compressedArchive(solidFiles, true, 16 * 1024));
    auto text = [](const Rar5Stream& stream) { return std::string(stream.packed.begin(), stream.packed.end()); };
    Rar5Decoder decoder({0, 2 * MiB});
    std::string out;
    decodeInto(decoder, text(streams[0]), streams[0].unpackedSize, out);
    std::string broken = text(streams[1]);
    broken[1] = static_cast<char>(broken[1] ^ 1); // the first block header's check
    EXPECT_THROW(decodeInto(decoder, broken, streams[1].unpackedSize, out), DamagedData);
    EXPECT_THROW(decodeInto(decoder, text(streams[2]), streams[2].unpackedSize, out), DamagedData);
    decoder.reset();
    out.clear();
    decodeInto(decoder, text(streams[0]), streams[0].unpackedSize, out);
    EXPECT_TRUE(out == solidFiles[0].plain);
}

TEST(Rar5DecoderTest, output_beyond_the_files_size_is_damage)
{
    StreamBuilder builder;
    builder.startBlock();
    builder.literals("abcdef");
    builder.match(100, 3);
    builder.endBlock(true);
    EXPECT_THROW(decode(builder.stream(), 50), DamagedData);
    EXPECT_THROW(decode(builder.stream(), 200), DamagedData);
    EXPECT_EQ(decode(builder.stream(), 106).size(), 106u);
}

// A header that stores no size: the file is what the stream makes up to its last block, and the
// next file of the run goes on from there.
TEST(Rar5DecoderTest, a_file_of_unknown_size_ends_with_its_last_block)
{
    std::string text = rar5pack::prose(70000, 9);
    StreamBuilder first;
    first.startBlock();
    first.literals(text);
    first.endBlock(true);
    StreamBuilder second;
    second.startBlock(false);
    second.match(2000, 70000);
    second.endBlock(true);
    Rar5Decoder decoder({0, MiB});
    std::string out;
    decodeInto(decoder, first.stream(), unrar::rar5::unknownSize, out);
    EXPECT_TRUE(out == text);
    out.clear();
    decodeInto(decoder, second.stream(), unrar::rar5::unknownSize, out);
    EXPECT_TRUE(out == text.substr(0, 2000));
}

// A file eight times the dictionary: the ring wraps, matches reach across its end, filtered
// ranges wait in it for their ends, and it never grows past the dictionary.
TEST(Rar5DecoderTest, a_ring_smaller_than_the_file_wraps_and_keeps_its_size)
{
    std::string plain;
    for (unsigned i = 0; plain.size() < 1 * MiB; ++i)
        plain += rar5pack::prose(5000 + i % 7 * 300, i % 5) + rar5pack::noise(700, i % 3);
    rar5pack::Options options;
    options.tables = rar5pack::Tables::Fitted;
    options.repeats = true;
    options.chainLength = 4;
    options.dictionary = 128 * 1024;
    options.maxDistance = 128 * 1024;
    rar5pack::CompressedFile file{"ring.bin", plain};
    file.filters = {{rar5pack::FilterType::Delta, 200000, 60000, 2}, {rar5pack::FilterType::E8E9, 700000, 50000}};
    std::vector<Rar5Stream> streams = streamsOf(rar5pack::compressedArchive({file}, false, options));
    ASSERT_EQ(streams.size(), 1u);
    Rar5Decoder decoder(unrar::rar5::streamFormat(streams[0].compression));
    std::string out;
    decodeInto(decoder, std::string(streams[0].packed.begin(), streams[0].packed.end()), plain.size(), out);
    EXPECT_TRUE(out == plain);
    EXPECT_LE(decoder.windowBytes(), 128u * 1024 + 64);
}

} // namespace
