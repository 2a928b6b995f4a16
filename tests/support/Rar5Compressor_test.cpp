// The compressor is only worth its tests if decoders that know nothing of it agree: every case here
// is decoded by libarchive (dictionaries up to 64 MiB) and, where installed, by unar, and must give
// the files back byte for byte. Archives of hundreds of MiB run only with MOLBRIN_BIG_TESTS=1.
#include "tests/support/Rar5Compressor.h"
#include "tests/support/Rar5Reencrypt.h"
#include "tests/support/RarWriter.h"
#include "tests/support/ReadWholeFile.h"
#include "tests/support/TempFolder.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using rar5pack::CompressedFile;
using rar5pack::Filter;
using rar5pack::FilterType;
using rar5pack::Options;
using rar5pack::Tables;

using Files = std::map<std::string, std::string>;

struct Unpacked {
    Files files;
    std::string error; // empty when the reader got every file whole
};

// libarchive over the volumes in order.
Unpacked readWithLibarchive(const std::vector<std::string>& volumes)
{
    Unpacked result;
    struct archive* reader = archive_read_new();
    archive_read_support_format_rar5(reader);
    std::vector<const char*> names(volumes.size() + 1, nullptr);
    for (size_t i = 0; i < volumes.size(); ++i)
        names[i] = volumes[i].c_str();
    if (archive_read_open_filenames(reader, names.data(), 10240) != ARCHIVE_OK) {
        result.error = archive_error_string(reader);
        archive_read_free(reader);
        return result;
    }
    struct archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
        std::string& content = result.files[archive_entry_pathname(entry)];
        char buffer[65536];
        la_ssize_t n = 0;
        while ((n = archive_read_data(reader, buffer, sizeof buffer)) > 0)
            content.append(buffer, static_cast<size_t>(n));
        if (n < 0) {
            result.error = archive_error_string(reader) ? archive_error_string(reader) : "data error";
            break;
        }
    }
    if (result.error.empty() && status != ARCHIVE_EOF)
        result.error = archive_error_string(reader) ? archive_error_string(reader) : "header error";
    archive_read_free(reader);
    return result;
}

bool unarInstalled()
{
#ifdef _WIN32
    return false;
#else
    return std::system("unar -v >/dev/null 2>&1") == 0;
#endif
}

// unar into a folder of its own; the files it wrote, read back.
Unpacked readWithUnar(const std::string& firstVolume, const fs::path& into, const std::string& password = {})
{
    Unpacked result;
    std::string command = "unar -q -f -D -o '" + into.string() + "' "
        + (password.empty() ? "" : "-p '" + password + "' ") + "'" + firstVolume + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        result.error = "unar failed";
    for (const auto& item : fs::recursive_directory_iterator(into))
        if (item.is_regular_file())
            result.files[fs::relative(item.path(), into).generic_string()] = readWholeFile(item.path());
    return result;
}

Files filesOf(const std::vector<CompressedFile>& files)
{
    Files expected;
    for (const CompressedFile& file : files)
        expected[file.name] = file.plain;
    return expected;
}

// x86-like code: calls and jumps (E8, E9) to nearby and far addresses between words of text.
std::string x86Code(size_t size, unsigned seed)
{
    std::string text = rar5pack::prose(size, seed);
    for (size_t at = 0, n = 0; at + 5 <= size; at += 13 + (n * 7) % 29, ++n) {
        text[at] = n % 3 == 0 ? '\xE9' : '\xE8';
        auto target = static_cast<uint32_t>(n % 4 == 0 ? 0xFFFFFF00u - n : (n * 977) % 0x1400000);
        for (size_t b = 0; b < 4; ++b)
            text[at + 1 + b] = static_cast<char>(target >> (8 * b));
    }
    return text;
}

// ARM code: every other word a BL instruction (its top byte 0xEB).
std::string armCode(size_t size, unsigned seed)
{
    std::string text = rar5pack::prose(size, seed);
    for (size_t at = 0; at + 4 <= size; at += 8) {
        text[at] = static_cast<char>(at / 8);
        text[at + 3] = '\xEB';
    }
    return text;
}

// Interleaved channels that change slowly, as sound or pictures do.
std::string samples(size_t size, unsigned channels)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        size_t channel = i % channels, t = i / channels;
        bytes[i] = static_cast<char>(channel * 40 + t * (channel + 1) + (t / 7) % 5);
    }
    return bytes;
}

Options fitted(size_t blockInput = 16 * 1024)
{
    Options options;
    options.tables = Tables::Fitted;
    options.repeats = true;
    options.chainLength = 32;
    options.blockInput = blockInput;
    return options;
}

struct Case {
    std::string name;
    std::vector<CompressedFile> files;
    bool solid = false;
    Options options;
    std::vector<unsigned> symbols = {}; // main-table symbols the case is there to write
    bool keepsTables = false;
};

std::vector<Case> cases()
{
    using rar5pack::noise;
    using rar5pack::prose;
    std::vector<Case> all;
    all.push_back(
        {"fixed_tables", {{"a.txt", prose(50000, 1)}, {"b.txt", prose(30000, 1).substr(99), true}}, true, {}});
    all.back().options.blockInput = 8 * 1024;
    all.push_back({"fitted_tables_in_every_block",
        {{"mixed.bin", prose(60000, 2) + noise(3000, 1) + std::string(9000, 'x') + prose(40000, 2)},
            {"empty.bin", "", false, false, true}, {"one.bin", "z"}},
        false, fitted(8 * 1024), {257, 258, 259, 260, 261}});
    all.push_back({"deep_tables", {{"mixed.bin", prose(50000, 2) + noise(3000, 1) + prose(20000, 3)}}, false,
        fitted(8 * 1024), {257, 258}});
    all.back().options.tables = Tables::Deep;
    all.push_back({"fitted_tables_without_repeats", {{"text.txt", prose(80000, 3) + noise(2000, 3)}}, false, fitted()});
    all.back().options.repeats = false;
    all.push_back({"tables_kept_across_blocks", {{"text.txt", prose(100000, 4) + noise(5000, 2)}}, false, fitted(4096),
        {258}, true});
    all.back().options.keepTables = true;
    all.push_back({"tables_kept_across_solid_files",
        {{"a.txt", prose(30000, 4)}, {"b.txt", prose(20000, 4).substr(5) + noise(3000, 4), true},
            {"c.txt", prose(9000, 5), true}, {"fresh.txt", prose(20000, 6)}, {"d.txt", prose(9000, 7), true}},
        true, fitted(4096), {258}, true});
    all.back().options.keepTables = true;
    all.push_back({"fixed_tables_kept_across_blocks", {{"text.txt", prose(50000, 5)}}, false, {}, {}, true});
    all.back().options.blockInput = 4096;
    all.back().options.keepTables = true;

    std::string code = x86Code(40000, 6) + armCode(20000, 7) + samples(30000, 3) + samples(9000, 32) + x86Code(3000, 8);
    std::vector<Filter> filters = {{FilterType::E8, 100, 39000}, {FilterType::Arm, 40000, 20000},
        {FilterType::Delta, 60000, 30000, 3}, {FilterType::Delta, 90000, 9000, 32}, {FilterType::E8E9, 99000, 3000}};
    all.push_back(
        {"every_filter", {{"code.bin", code, false, false, false, filters}}, false, fitted(16 * 1024), {256}});
    all.push_back(
        {"every_filter_under_fixed_tables", {{"code.bin", code, false, false, false, filters}}, false, {}, {256}});

    // The second file takes long runs from the first from far back: the longest length bonus, one
    // match and its repeats (257, then 258) for a run longer than one match states. The third's
    // filter counts its positions from the start of that file, not of the run.
    std::string first = noise(400000, 9) + prose(300000, 10);
    std::string second = prose(5000, 11) + first.substr(20000, 30000) + prose(5000, 12) + first.substr(390000, 9000);
    std::vector<rar5pack::ForcedMatch> forced
        = {{5000, 5000 + first.size() - 20000, 30000}, {40000, 40000 + first.size() - 390000, 9000}};
    all.push_back({"solid_run_with_forced_far_matches",
        {{"first.bin", first}, {"second.bin", second, true, false, false, {}, forced},
            {"third.bin", x86Code(20000, 14), true, false, false, {{FilterType::E8, 50, 19000}}},
            {"stored.bin", prose(999, 1), false, false, true}},
        true, fitted(64 * 1024), {256, 257, 258}});
    all.back().options.dictionary = 4 << 20;
    return all;
}

class CompressorCase : public testing::TestWithParam<size_t> { };

TEST_P(CompressorCase, libarchive_and_unar_unpack_the_files)
{
    Case c = cases()[GetParam()];
    SCOPED_TRACE(c.name);
    rar5pack::Tally tally;
    c.options.tally = &tally;
    TempFolder folder;
    const std::string path = (folder.path() / "packed.rar").string();
    rarwriter::writeFile(path, rar5pack::compressedArchive(c.files, c.solid, c.options));
    for (unsigned symbol : c.symbols)
        EXPECT_GT(tally.mainSymbols[symbol], 0u) << "symbol " << symbol;
    EXPECT_EQ(tally.blocksKeepingTables > 0, c.keepsTables);
    EXPECT_GT(tally.blocks, 1u);
    if (c.options.tables == Tables::Deep) {
        EXPECT_EQ(tally.longestCode, 15u);
    }

    const Unpacked byLibarchive = readWithLibarchive({path});
    EXPECT_EQ(byLibarchive.error, "");
    EXPECT_TRUE(byLibarchive.files == filesOf(c.files));
    if (!unarInstalled())
        GTEST_SKIP() << "unar is not installed";
    const Unpacked byUnar = readWithUnar(path, folder.path() / "unar");
    EXPECT_EQ(byUnar.error, "");
    EXPECT_TRUE(byUnar.files == filesOf(c.files));
}

INSTANTIATE_TEST_SUITE_P(Options, CompressorCase, testing::Range(size_t{0}, cases().size()),
    [](const testing::TestParamInfo<size_t>& info) { return cases()[info.param].name; });

std::vector<std::string> writeVolumes(const fs::path& folder, const std::vector<std::string>& volumes)
{
    std::vector<std::string> paths;
    for (size_t i = 0; i < volumes.size(); ++i) {
        paths.push_back((folder / ("set.part" + std::to_string(i + 1) + ".rar")).string());
        rarwriter::writeFile(paths.back(), volumes[i]);
    }
    return paths;
}

std::vector<CompressedFile> solidRun()
{
    using rar5pack::prose;
    return {{"a.txt", prose(70000, 21)}, {"b.txt", prose(50000, 21).substr(300) + prose(9000, 22), true},
        {"c.txt", prose(40000, 23), true}};
}

// A file's packed data split over volumes: each part behind a header of its own. libarchive 3.6.2
// fails solid runs over volumes (a known fault of that release), and unar wants room after a solid
// file's last block: the solid set is unar's, with trailing bytes.
TEST(Rar5CompressorTest, files_split_over_volumes_unpack_whole)
{
    reencrypt::Options cut;
    cut.encryptData = false;
    cut.volumes = 3;
    for (bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid" : "not solid");
        std::vector<CompressedFile> run = solidRun();
        for (CompressedFile& file : run)
            file.solid = solid && file.solid;
        Options options = fitted();
        options.trailingBytes = solid ? 2 : 0;
        TempFolder folder;
        const auto paths = writeVolumes(
            folder.path(), reencrypt::reencrypted(rar5pack::compressedArchive(run, solid, options), cut));
        if (!solid) {
            const Unpacked byLibarchive = readWithLibarchive(paths);
            EXPECT_EQ(byLibarchive.error, "");
            EXPECT_TRUE(byLibarchive.files == filesOf(run));
        }
        if (!unarInstalled())
            continue;
        const Unpacked byUnar = readWithUnar(paths.front(), folder.path() / "unar");
        EXPECT_EQ(byUnar.error, "");
        EXPECT_TRUE(byUnar.files == filesOf(run));
    }
}

// libarchive reads no encrypted RAR 5 data: unar checks it.
TEST(Rar5CompressorTest, encrypted_solid_volumes_unpack_with_the_password)
{
    if (!unarInstalled())
        GTEST_SKIP() << "unar is not installed";
    const std::vector<CompressedFile> files = solidRun();
    reencrypt::Options encrypt;
    encrypt.password = "secret";
    encrypt.encryptedHeaders = true;
    encrypt.volumes = 2;
    TempFolder folder;
    const auto paths = writeVolumes(
        folder.path(), reencrypt::reencrypted(rar5pack::compressedArchive(files, true, fitted()), encrypt));
    const Unpacked byUnar = readWithUnar(paths.front(), folder.path() / "unar", "secret");
    EXPECT_EQ(byUnar.error, "");
    EXPECT_TRUE(byUnar.files == filesOf(files));
}

TEST(Rar5CompressorTest, fitted_codes_are_complete_and_at_most_15_bits)
{
    // Fibonacci frequencies make a Huffman tree as deep as it gets: 30 levels for 31 symbols.
    std::vector<uint64_t> fibonacci(44, 0);
    for (size_t i = 0, a = 1, b = 1; i < 31; ++i, std::swap(a, b), b += a)
        fibonacci[i + 5] = a;
    for (const std::vector<uint64_t>& frequencies :
        {fibonacci, std::vector<uint64_t>(20, 0), std::vector<uint64_t>{0, 0, 7, 0}, std::vector<uint64_t>(306, 3)}) {
        const std::vector<unsigned> lengths = rar5pack::codeLengths(frequencies);
        uint64_t kraft = 0; // in units of 2^-15
        for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
            EXPECT_LE(lengths[symbol], 15u);
            EXPECT_TRUE(frequencies[symbol] == 0 || lengths[symbol] > 0);
            if (lengths[symbol] > 0)
                kraft += uint64_t{1} << (15 - lengths[symbol]);
        }
        EXPECT_EQ(kraft, uint64_t{1} << 15);
    }
}

// The sizes the public notes give for version 1, and version 0's powers of two.
TEST(Rar5CompressorTest, dictionary_sizes_are_coded_as_each_version_states_them)
{
    constexpr uint64_t mib = 1 << 20, method3 = 3 << 7;
    EXPECT_EQ(rar5pack::compressionField(1, 96 * mib, false), 1 | method3 | (9 << 10) | (16 << 15));
    EXPECT_EQ(rar5pack::compressionField(1, 40 * mib, true), 1 | 0x40 | method3 | (8 << 10) | (8 << 15));
    EXPECT_EQ(rar5pack::compressionField(1, 5 * 1024 * mib, false), 1 | method3 | (15 << 10) | (8 << 15));
    EXPECT_EQ(rar5pack::compressionField(0, 2 * mib, false), method3 | (4 << 10));
    EXPECT_EQ(rar5pack::compressionField(0, 4096 * mib, false), method3 | (15 << 10));
    EXPECT_THROW(rar5pack::compressionField(0, 96 * mib, false), std::runtime_error);
    EXPECT_THROW(rar5pack::compressionField(1, 97 * mib, false), std::runtime_error);
}

// A plan whose last step copies from its first bytes, `far` back, over `filler` bytes of other text.
rar5pack::StreamPlan farCopyPlan(uint64_t dictionary, uint64_t filler, unsigned version)
{
    rar5pack::StreamPlan plan;
    plan.options = fitted(1 << 20);
    plan.options.dictionary = dictionary;
    plan.options.version = version;
    const std::string start = rar5pack::noise(64 * 1024, 31);
    const std::string period = rar5pack::prose(1 << 20, 32);
    plan.steps = {{start}, {period}, {{}, period.size(), filler}};
    const uint64_t back = start.size() + period.size() + filler - 1000;
    plan.steps.push_back({{}, back, 50000});
    plan.steps.push_back({rar5pack::prose(3000, 33)});
    return plan;
}

uint64_t planSize(const rar5pack::StreamPlan& plan)
{
    uint64_t size = 0;
    for (const rar5pack::PlanStep& step : plan.steps)
        size += step.data.empty() ? step.length : step.data.size();
    return size;
}

// The copy far back lands on the noise at the start (a wrong distance lands on text).
void expectFarCopyOfStart(const rar5pack::StreamPlan& plan)
{
    const uint64_t farCopyAt = planSize(plan) - 3000 - 50000;
    EXPECT_TRUE(rar5pack::planBytes(plan, farCopyAt, 50000) == rar5pack::noise(64 * 1024, 31).substr(1000, 50000));
}

TEST(Rar5CompressorTest, a_plan_copies_from_60_mib_back_as_libarchive_reads_it)
{
    const rar5pack::StreamPlan plan = farCopyPlan(64 << 20, 60 << 20, 0);
    expectFarCopyOfStart(plan);
    TempFolder folder;
    const std::string path = (folder.path() / "far.rar").string();
    const rar5pack::StreamedArchive written = rar5pack::writeStreamedArchive(path, plan);
    EXPECT_EQ(written.unpackedSize, planSize(plan));
    EXPECT_LT(written.archiveSize, 2u << 20);

    const Unpacked byLibarchive = readWithLibarchive({path});
    EXPECT_EQ(byLibarchive.error, "");
    const std::string& out = byLibarchive.files.count("big.bin") != 0 ? byLibarchive.files.at("big.bin") : "";
    EXPECT_EQ(out.size(), written.unpackedSize);
    EXPECT_EQ(rarwriter::crc32(0, out.data(), out.size()), written.crc);
    EXPECT_TRUE(out.substr(0, 4096) == rar5pack::planBytes(plan, 0, 4096));
}

bool bigTestsAsked()
{
    const char* asked = std::getenv("MOLBRIN_BIG_TESTS");
    return asked != nullptr && std::string(asked) == "1";
}

// The size and CRC-32 of what unar writes to its output, piped here and never written to disk.
std::pair<uint64_t, uint32_t> unarOutput([[maybe_unused]] const std::string& path)
{
    uint32_t crc = 0;
    uint64_t size = 0;
#ifndef _WIN32
    FILE* pipe = popen(("unar -q -o - '" + path + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return {0, 0};
    std::vector<char> buffer(1 << 20);
    for (size_t n = 0; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0; size += n)
        crc = rarwriter::crc32(crc, buffer.data(), n);
    if (pclose(pipe) != 0)
        return {0, 0};
#endif
    return {size, crc};
}

void expectUnarReads(const rar5pack::StreamPlan& plan)
{
    TempFolder folder;
    const std::string path = (folder.path() / "far.rar").string();
    const rar5pack::StreamedArchive written = rar5pack::writeStreamedArchive(path, plan);
    const auto [size, crc] = unarOutput(path);
    EXPECT_EQ(size, written.unpackedSize);
    EXPECT_EQ(crc, written.crc);
}

// A declaration libarchive refuses.
TEST(Rar5CompressorTest, a_plan_under_a_256_mib_dictionary_as_unar_reads_it)
{
    if (!unarInstalled())
        GTEST_SKIP() << "unar is not installed";
    expectUnarReads(farCopyPlan(256 << 20, 8 << 20, 0));
}

// 7 to 11 s: unar decodes 700 MiB.
TEST(Rar5CompressorTest, a_plan_copies_from_700_mib_back_as_unar_reads_it)
{
    if (!bigTestsAsked())
        GTEST_SKIP() << "a big archive: set MOLBRIN_BIG_TESTS=1";
    if (!unarInstalled())
        GTEST_SKIP() << "unar is not installed";
    expectUnarReads(farCopyPlan(1024 << 20, 700 << 20, 0));
}

// About 3 s, and no decoder here reads version 1: the plan's own view is checked, and that the
// stream reaches the slots past 4 GiB.
TEST(Rar5CompressorTest, a_version_1_plan_copies_from_beyond_4_gib)
{
    if (!bigTestsAsked())
        GTEST_SKIP() << "a big archive: set MOLBRIN_BIG_TESTS=1";
    rar5pack::StreamPlan plan = farCopyPlan(uint64_t{5} << 30, (uint64_t{4} << 30) + (300 << 20), 1);
    rar5pack::Tally tally;
    plan.options.tally = &tally;
    expectFarCopyOfStart(plan);
    TempFolder folder;
    const rar5pack::StreamedArchive written = rar5pack::writeStreamedArchive((folder.path() / "v1.rar").string(), plan);
    EXPECT_GT(written.unpackedSize, uint64_t{4} << 30);
    EXPECT_EQ(tally.distanceSlots[64], 1u); // the one copy, 4 GiB + 300 MiB back
    EXPECT_THROW(rar5pack::writeStreamedArchive(
                     (folder.path() / "v0.rar").string(), farCopyPlan(uint64_t{4} << 30, uint64_t{4} << 30, 0)),
        std::runtime_error);
}

} // namespace
