#include "unrar/rar29/PpmdModel.h"

#include "tests/unrar/rar29/PpmdTesting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace {

using namespace ppmdtest;
using unrar::decoding::BitInput;
using unrar::rar29::PpmdBlockHeader;
using unrar::rar29::PpmdModel;
using unrar::rar29::readPpmdBlockHeader;

const std::filesystem::path benchArchive = std::filesystem::path(MOLBRIN_BENCH_ARCHIVES) / "ppmd-lzss.rar";

void startOn(BitInput& input, const Bytes& bytes)
{
    auto offset = std::make_shared<size_t>(0);
    input.start([&bytes, offset](std::span<uint8_t> buffer) {
        size_t count = std::min(buffer.size(), bytes.size() - *offset);
        std::memcpy(buffer.data(), bytes.data() + *offset, count);
        *offset += count;
        return count;
    });
}

Bytes randomBytes(size_t size, uint32_t seed)
{
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(generator());
    return bytes;
}

struct HeaderCase {
    Bytes bytes; // the block type bit first
    std::optional<PpmdBlockHeader> expected;
};

class PpmdBlockHeaders : public testing::TestWithParam<HeaderCase> { };

TEST_P(PpmdBlockHeaders, read_as_the_flags_say)
{
    BitInput input;
    startOn(input, GetParam().bytes);
    ASSERT_EQ(input.take(1), 1u);
    std::optional<PpmdBlockHeader> header = readPpmdBlockHeader(input);
    const std::optional<PpmdBlockHeader>& expected = GetParam().expected;
    ASSERT_EQ(header.has_value(), expected.has_value());
    if (!expected)
        return;
    EXPECT_EQ(header->newModel, expected->newModel);
    EXPECT_EQ(header->memorySize, expected->memorySize);
    EXPECT_EQ(header->maxOrder, expected->maxOrder);
    EXPECT_EQ(header->hasEscape, expected->hasEscape);
    EXPECT_EQ(header->escape, expected->escape);
    EXPECT_EQ(input.position() % 8, 0u) << "the range decoder starts on a byte boundary";
}

constexpr size_t mebibyte = 1 << 20;

INSTANTIATE_TEST_SUITE_P(Flags, PpmdBlockHeaders,
    testing::Values(
        // new model of order 8 and 16 MiB, the escape character kept
        HeaderCase{{0xA7, 0x0F}, PpmdBlockHeader{true, 16 * mebibyte, 8, false, 2}},
        // the largest: 256 MiB, order 64, a new escape character after the memory byte
        HeaderCase{{0xFF, 0xFF, 0x05}, PpmdBlockHeader{true, 256 * mebibyte, 64, true, 5}},
        // orders above 16 go in steps of three: n = 17 is order 19
        HeaderCase{{0xB0, 0x00}, PpmdBlockHeader{true, 1 * mebibyte, 19, false, 2}},
        HeaderCase{{0xA1, 0x00}, PpmdBlockHeader{true, 1 * mebibyte, 2, false, 2}},
        // the old model goes on with a new escape character, or with nothing new
        HeaderCase{{0xC0, 0x33}, PpmdBlockHeader{false, 0, 0, true, 0x33}},
        HeaderCase{{0x80}, PpmdBlockHeader{false, 0, 0, false, 2}},
        // a new model of order 1 is damaged, and so is a header cut short
        HeaderCase{{0xA0, 0x00}, std::nullopt}, HeaderCase{{0xA7}, std::nullopt},
        HeaderCase{{0xE7, 0x01}, std::nullopt}));

TEST(PpmdModel, has_no_model_before_the_first_restart)
{
    PpmdModel model;
    EXPECT_FALSE(model.hasModel());
    BitInput input;
    Bytes zeros(16);
    startOn(input, zeros);
    model.startRangeDecoder(input);
    EXPECT_EQ(model.decodeByte(input), -1);
    model.restart(mebibyte, 6);
    EXPECT_TRUE(model.hasModel());
}

TEST(PpmdModel, refuses_sizes_and_orders_no_block_header_gives)
{
    PpmdModel model;
    EXPECT_THROW(model.restart(1024, 6), std::invalid_argument);
    EXPECT_THROW(model.restart(257 * mebibyte, 6), std::invalid_argument);
    EXPECT_THROW(model.restart(mebibyte, 1), std::invalid_argument);
    EXPECT_THROW(model.restart(mebibyte, 65), std::invalid_argument);
    EXPECT_FALSE(model.hasModel());
}

// Decodes `count` bytes of `data` with `model`, as a block of its own; stops at -1.
Bytes decodeWith(PpmdModel& model, const Bytes& data, size_t count)
{
    BitInput input(256);
    startOn(input, data);
    model.startRangeDecoder(input);
    Bytes out;
    while (out.size() < count) {
        int symbol = model.decodeByte(input);
        if (symbol < 0)
            break;
        EXPECT_LE(symbol, 255);
        out.push_back(static_cast<uint8_t>(symbol));
    }
    return out;
}

struct GarbageCase {
    size_t memory;
    unsigned order;
};

class PpmdGarbage : public testing::TestWithParam<GarbageCase> { };

// Random data drives the model through every path, and small arenas fill (the model starts again
// from nothing) and glue their free blocks many times over: it must end in bytes or -1, and decode
// the same way each time, also in an arena it used before.
TEST_P(PpmdGarbage, decodes_to_bytes_or_damage_and_the_same_way_each_time)
{
    const auto [memory, order] = GetParam();
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const Bytes garbage = randomBytes(64 * 1024, seed);
        PpmdModel model;
        model.restart(memory, order);
        const Bytes first = decodeWith(model, garbage, 200000);
        model.restart(memory, order);
        EXPECT_EQ(decodeWith(model, garbage, 200000), first) << "seed " << seed;
        PpmdModel fresh;
        fresh.restart(memory, order);
        EXPECT_EQ(decodeWith(fresh, garbage, 200000), first) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Arenas, PpmdGarbage,
    testing::Values(GarbageCase{2048, 2}, GarbageCase{4096, 64}, GarbageCase{20000, 8}, GarbageCase{65536, 16},
        GarbageCase{mebibyte, 64}, GarbageCase{mebibyte, 4}));

TEST(PpmdModel, a_moved_model_goes_on_where_it_was)
{
    // What garbage decodes to, up to where it shows as damaged, is as good a stream as any here.
    const Bytes garbage = randomBytes(4096, 7);
    std::vector<int> expected;
    {
        PpmdModel whole;
        whole.restart(65536, 8);
        BitInput input(256);
        startOn(input, garbage);
        whole.startRangeDecoder(input);
        for (int i = 0; i < 400; ++i)
            expected.push_back(whole.decodeByte(input));
    }
    PpmdModel first;
    first.restart(65536, 8);
    BitInput input(256);
    startOn(input, garbage);
    first.startRangeDecoder(input);
    std::vector<int> decoded;
    for (int i = 0; i < 20; ++i)
        decoded.push_back(first.decodeByte(input));
    PpmdModel second(std::move(first));
    while (decoded.size() < expected.size())
        decoded.push_back(second.decodeByte(input));
    EXPECT_EQ(decoded, expected);
    EXPECT_EQ(expected.back(), -1) << "garbage that decodes on for 400 bytes: the test wants a shorter seed";
}

// The benchmark archive's first PPM block, cut anywhere: what decodes before the input runs out is
// the real bytes, and a cut block never ends as if whole without the input saying it ran out.
TEST(PpmdModel, a_cut_block_decodes_its_bytes_and_then_shows_the_overrun)
{
    if (!std::filesystem::is_regular_file(benchArchive))
        GTEST_SKIP() << "no " << benchArchive;
    const Bytes packed = rar3Files(benchArchive).at(0).packed;
    const PpmPrefix whole = decodePpmPrefix(packed, 1 << 20);
    ASSERT_EQ(whole.end, PpmEnd::lzBlock);
    ASSERT_FALSE(whole.overrun);
    for (size_t cut = 0; cut < whole.packedBytes; cut += cut < 64 ? 1 : 29) {
        Bytes part(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
        const PpmPrefix prefix = decodePpmPrefix(part, whole.bytes.size(), 1 + cut % 7);
        EXPECT_TRUE(prefix.overrun || prefix.end == PpmEnd::damaged) << "cut at " << cut;
        if (prefix.overrun)
            continue;
        ASSERT_LE(prefix.bytes.size(), whole.bytes.size());
        EXPECT_TRUE(std::equal(prefix.bytes.begin(), prefix.bytes.end(), whole.bytes.begin())) << "cut at " << cut;
    }
}

// Garbage after a real block header, in place of the real range coder's bytes.
TEST(PpmdModel, garbage_in_a_real_block_ends_in_bytes_or_damage)
{
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        Bytes packed = randomBytes(2048, seed);
        packed[0] = static_cast<uint8_t>(0xA0 | (seed % 31 + 1)); // a new model, orders 2 to 64
        packed[1] = 0;                                            // of 1 MiB
        const PpmPrefix prefix = decodePpmPrefix(packed, 100000, 1 + seed);
        EXPECT_LE(prefix.bytes.size(), 100000u);
        EXPECT_GE(prefix.ppmBlocks, 1u);
    }
}

} // namespace
