// The decoder on streams the test compressor writes: every kind of match and table, a window that
// wraps, solid files with and without the end-of-file mark, and each standard filter, each checked
// against what was compressed and, where libunarr runs the filter, against libunarr's bytes for the
// same archive.
#include "tests/support/Rar29Compressor.h"
#include "tests/support/RarWriter.h"
#include "tests/unrar/rar29/Rar29Testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

using namespace rar29test;
using rar29pack::Filter;
using rar29pack::Rar29Writer;
using unrar::rar29::Rar29Decoder;

// Words in an order drawn from `seed`: text that compresses.
Bytes text(size_t size, unsigned seed)
{
    static const char* words[] = {"rar ", "window ", "match ", "the ", "of ", "filter ", "table ", "solid ", "\n",
        "length ", "distance ", "block ", "0123 ", "archive "};
    std::mt19937 random(seed);
    Bytes out;
    while (out.size() < size) {
        const char* word = words[random() % std::size(words)];
        out.insert(out.end(), word, word + std::strlen(word));
    }
    out.resize(size);
    return out;
}

Bytes slice(const Bytes& bytes, size_t from, size_t to)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

struct File {
    Bytes packed;
    Bytes plain;
};

// libunarr's bytes for the files as one archive, solid when `solid`.
std::vector<std::optional<Bytes>> unarrBytes(const std::vector<File>& files, bool solid)
{
    rarwriter::PackedArchive archive;
    archive.solid = solid;
    for (size_t i = 0; i < files.size(); ++i) {
        rarwriter::PackedFile file;
        file.name = "file" + std::to_string(i);
        file.packed.assign(files[i].packed.begin(), files[i].packed.end());
        file.unpackedSize = files[i].plain.size();
        file.crc = crc32Of(files[i].plain);
        file.continuesSolid = solid && i > 0;
        archive.files.push_back(file);
    }
    std::string bytes = rarwriter::buildVolumes(archive).at(0);
    std::vector<std::optional<Bytes>> result;
    for (auto& [name, data] : unpackWithUnarr(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())))
        result.push_back(std::move(data));
    return result;
}

// Decodes the files in order with one decoder and checks each against its plain bytes; with
// `compareUnarr`, libunarr must make the same bytes.
void expectDecodes(const std::vector<File>& files, bool solid, bool compareUnarr = true, size_t piece = 4096)
{
    Rar29Decoder decoder;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE("file " + std::to_string(i));
        if (!solid)
            decoder.reset();
        Decoded result = decodeWith(decoder, files[i].packed, files[i].packed.size(), files[i].plain.size(), piece);
        ASSERT_FALSE(result.failure) << *result.failure;
        EXPECT_TRUE(result.output == files[i].plain);
        EXPECT_EQ(result.bytesRead, files[i].packed.size());
    }
    if (!compareUnarr)
        return;
    std::vector<std::optional<Bytes>> reference = unarrBytes(files, solid);
    ASSERT_EQ(reference.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        ASSERT_TRUE(reference[i].has_value()) << "libunarr failed on file " << i;
        EXPECT_TRUE(*reference[i] == files[i].plain) << "libunarr's bytes differ for file " << i;
    }
}

TEST(Rar29DecoderTest, every_kind_of_match_and_table_decodes_in_pieces_of_any_size)
{
    Rar29Writer writer;
    writer.compress(text(300000, 1));
    writer.match(1, 200);       // a run of one byte
    writer.match(7, 2);         // a short match
    writer.match(300, 3);       // the shortest long match
    writer.match(0x2100, 10);   // one byte longer than coded, from 8 KiB back
    writer.match(0x41000, 120); // two bytes longer, from 256 KiB back, with low distance bits
    writer.repeatLast();
    writer.oldDistance(2, 40);
    writer.oldDistance(0, 257);
    writer.newTables();
    writer.compress(text(50000, 2));
    for (int i = 0; i < 40; ++i)
        writer.literal(static_cast<uint8_t>(255 - i));
    Bytes plain = writer.unpacked();
    File file{writer.endFile(), plain};
    for (size_t piece : {size_t(1), size_t(7), size_t(65536)}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        expectDecodes({file}, false, piece == 7, piece);
    }
}

TEST(Rar29DecoderTest, a_file_larger_than_the_window_reaches_back_the_whole_window)
{
    Rar29Writer writer;
    Bytes start = text(5 << 20, 3);
    writer.compress(start);
    // Exactly the window back, and one byte less, after it has wrapped.
    writer.match(4u << 20, 100);
    writer.match((4u << 20) - 1, 50);
    writer.match((4u << 20) - 20, 30);
    expectDecodes({{writer.endFile(), writer.unpacked()}}, false);
}

// Solid files, each ended as `ends` says: 0 marked with the same tables next, 1 marked with new
// tables next, 2 unmarked. Each file repeats text of the first.
std::vector<File> solidFiles(std::initializer_list<int> ends)
{
    Rar29Writer writer;
    std::vector<File> files;
    Bytes shared = text(20000, 4);
    size_t before = 0;
    int seed = 10;
    for (int end : ends) {
        writer.compress(shared);
        writer.compress(text(3000, seed++));
        Bytes packed = end == 0 ? writer.endFile(false) : end == 1 ? writer.endFile(true) : writer.endFileUnmarked();
        files.push_back({packed, slice(writer.unpacked(), before, writer.unpacked().size())});
        before = writer.unpacked().size();
    }
    return files;
}

TEST(Rar29DecoderTest, solid_files_go_on_from_the_files_before_them)
{
    expectDecodes(solidFiles({0, 1, 0, 1}), true);
}

// libunarr decodes on past a file's end into the next file's place, which an unmarked end leaves
// to padding: only the decoder itself is checked here.
TEST(Rar29DecoderTest, a_solid_file_without_the_end_mark_leaves_the_tables_to_the_next)
{
    expectDecodes(solidFiles({2, 0, 2, 1, 2}), true, false);
}

Bytes x86Code(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes code;
    while (code.size() < size) {
        code.push_back(random() % 3 == 0 ? 0xE9 : 0xE8);
        int32_t relative = static_cast<int32_t>(random() % 20000) - 10000;
        if (random() % 8 == 0)
            relative = static_cast<int32_t>(random()); // far outside the file: left alone
        for (int b = 0; b < 4; ++b)
            code.push_back(static_cast<uint8_t>(static_cast<uint32_t>(relative) >> (8 * b)));
        for (unsigned n = random() % 6; n > 0; --n)
            code.push_back(static_cast<uint8_t>(random() % 0xE0));
    }
    code.resize(size);
    return code;
}

Bytes smoothSamples(size_t size, unsigned channels)
{
    Bytes samples(size);
    for (size_t i = 0; i < size; ++i) {
        size_t sample = i / channels;
        samples[i] = static_cast<uint8_t>(128 + 100 * std::sin(static_cast<double>(sample) / (7.0 + i % channels)));
    }
    return samples;
}

Bytes image(size_t width, size_t height)
{
    Bytes pixels;
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
            for (size_t c = 0; c < 3; ++c)
                pixels.push_back(static_cast<uint8_t>(x * (c + 1) + y * 3 + (x * y) % 7));
    return pixels;
}

Bytes itaniumBundles(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bundles(size);
    for (uint8_t& byte : bundles)
        byte = static_cast<uint8_t>(random());
    return bundles;
}

struct FilterCase {
    const char* what;
    Filter kind;
    Bytes data;
    size_t blockStart;
    size_t blockLength;
    uint32_t register0;
    uint32_t register1;
    bool unarrRunsIt; // libunarr runs the standard programs natively except the Itanium one
};

TEST(Rar29DecoderTest, each_standard_filter_gives_back_what_it_was_applied_to)
{
    const FilterCase cases[] = {
        {"E8", Filter::E8, x86Code(40000, 1), 3000, 30000, 0, 0, true},
        {"E8E9", Filter::E8E9, x86Code(40000, 2), 0, 40000, 0, 0, true},
        {"Itanium", Filter::Itanium, itaniumBundles(20000, 3), 1024, 16000, 0, 0, false},
        {"delta, 3 channels", Filter::Delta, smoothSamples(30000, 3), 100, 29000, 3, 0, true},
        {"RGB, 60 pixels a row", Filter::Rgb, image(60, 100), 0, 18000, 180, 0, true},
        {"RGB, byte offset 1", Filter::Rgb, image(50, 40), 30, 5400, 150, 1, true},
        {"audio, 2 channels", Filter::Audio, smoothSamples(50000, 2), 2000, 40000, 2, 0, true},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes stored = c.data;
        Bytes block = rar29pack::forwardFilter(
            c.kind, slice(c.data, c.blockStart, c.blockStart + c.blockLength), c.blockStart, c.register0, c.register1);
        std::copy(block.begin(), block.end(), stored.begin() + static_cast<std::ptrdiff_t>(c.blockStart));
        ASSERT_FALSE(stored == c.data) << "the filter changed nothing";
        Rar29Writer writer;
        size_t head = c.blockStart / 2;
        writer.compress(slice(stored, 0, head));
        writer.filter(c.kind, static_cast<uint32_t>(c.blockStart - head), static_cast<uint32_t>(c.blockLength),
            c.register0, c.register1);
        writer.compress(slice(stored, head, stored.size()));
        expectDecodes({{writer.endFile(), c.data}}, false, c.unarrRunsIt);
    }
}

// The window is sized to the file, 64 KiB here: the filter's block fills it.
TEST(Rar29DecoderTest, a_filter_over_a_whole_file_as_large_as_its_window)
{
    Bytes data = smoothSamples(65536, 1);
    Rar29Writer writer;
    writer.filter(Filter::Delta, 0, 65536, 1);
    writer.compress(rar29pack::forwardFilter(Filter::Delta, data, 0, 1));
    expectDecodes({{writer.endFile(), data}}, false);
}

TEST(Rar29DecoderTest, an_x86_filter_counts_positions_from_its_own_files_start)
{
    Rar29Writer writer;
    std::vector<File> files;
    writer.compress(text(10000, 5));
    files.push_back({writer.endFile(), writer.unpacked()});
    Bytes code = x86Code(8000, 6);
    writer.filter(Filter::E8E9, 500, 7000);
    Bytes stored = code;
    Bytes block = rar29pack::forwardFilter(Filter::E8E9, slice(code, 500, 7500), 500);
    std::copy(block.begin(), block.end(), stored.begin() + 500);
    writer.compress(stored);
    files.push_back({writer.endFile(), code});
    expectDecodes(files, true);
}

TEST(Rar29DecoderTest, two_filters_one_after_the_other_each_filter_their_own_block)
{
    Bytes data = smoothSamples(20000, 1);
    Bytes stored = data;
    Bytes first = rar29pack::forwardFilter(Filter::Delta, slice(data, 0, 8000), 0, 1);
    Bytes second = rar29pack::forwardFilter(Filter::Audio, slice(data, 9000, 19000), 9000, 1);
    std::copy(first.begin(), first.end(), stored.begin());
    std::copy(second.begin(), second.end(), stored.begin() + 9000);
    Rar29Writer writer;
    writer.filter(Filter::Delta, 0, 8000, 1);
    writer.compress(slice(stored, 0, 5000));
    writer.filter(Filter::Audio, 4000, 10000, 1);
    writer.compress(slice(stored, 5000, stored.size()));
    expectDecodes({{writer.endFile(), data}}, false);
}

TEST(Rar29DecoderTest, a_program_defined_before_runs_again_over_a_block_of_its_last_length)
{
    Bytes data = smoothSamples(12000, 2);
    Bytes stored = data;
    for (size_t start : {size_t(0), size_t(6000)}) {
        Bytes block = rar29pack::forwardFilter(Filter::Delta, slice(data, start, start + 5000), start, 2);
        std::copy(block.begin(), block.end(), stored.begin() + static_cast<std::ptrdiff_t>(start));
    }
    Rar29Writer writer;
    writer.filter(Filter::Delta, 0, 5000, 2);
    writer.compress(slice(stored, 0, 5500));
    writer.filterAgain(0, 500, 2);
    writer.compress(slice(stored, 5500, stored.size()));
    expectDecodes({{writer.endFile(), data}}, false);
}

// Two filters for one block run one after the other, the second over what the first made. libunarr
// runs only the first of them, so only the decoder is checked.
TEST(Rar29DecoderTest, filters_for_the_same_block_run_in_turn)
{
    Bytes data = x86Code(10000, 9);
    Bytes block = rar29pack::forwardFilter(Filter::E8, slice(data, 1000, 9000), 1000);
    block = rar29pack::forwardFilter(Filter::Delta, block, 1000, 4);
    Bytes stored = data;
    std::copy(block.begin(), block.end(), stored.begin() + 1000);
    Rar29Writer writer;
    writer.filter(Filter::Delta, 1000, 8000, 4);
    writer.filter(Filter::E8, 1000, 8000);
    writer.compress(stored);
    expectDecodes({{writer.endFile(), data}}, false, false);
}

TEST(Rar29DecoderTest, a_program_that_is_not_a_standard_filter_fails_as_unknown)
{
    Rar29Writer writer;
    writer.compress(text(1000, 7));
    Bytes program = rar29pack::programCode(Filter::Delta);
    program[5] ^= 1; // another CRC, the parity mended
    program[0] ^= 1;
    writer.filterProgram(program, 0, 100, 1);
    writer.compress(text(1000, 8));
    Bytes packed = writer.endFile();
    Rar29Decoder decoder;
    Decoded result = decodeWith(decoder, packed, packed.size(), 2000);
    ASSERT_TRUE(result.failure);
    EXPECT_TRUE(result.unknownFilter) << *result.failure;
    EXPECT_TRUE(isPrefix(result.output, writer.unpacked()));
    // A program whose check byte is wrong is no program at all: damaged, not unknown.
    Rar29Writer broken;
    program[0] ^= 1;
    broken.filterProgram(program, 0, 100, 1);
    broken.compress(text(1000, 8));
    packed = broken.endFile();
    Rar29Decoder again;
    result = decodeWith(again, packed, packed.size(), 1000);
    ASSERT_TRUE(result.failure);
    EXPECT_FALSE(result.unknownFilter);
}

} // namespace
