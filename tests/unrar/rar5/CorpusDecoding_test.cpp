// The decoder against references: libarchive on every RAR 5 archive of the corpus and on archives
// made here, and the manifest of the big-dictionary fixtures that libarchive cannot read.
#include "tests/support/Corpus.h"
#include "tests/support/Rar5Compressor.h"
#include "tests/support/RarWriter.h"
#include "tests/support/TempFolder.h"
#include "tests/unrar/rar5/LibarchiveOracle.h"
#include "tests/unrar/rar5/Rar5Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

namespace {

using namespace rar5test;

// The volumes of the set `first` begins, in order: name.partN.rar, or just the one file.
std::vector<std::filesystem::path> volumesOf(const std::filesystem::path& first)
{
    std::smatch parts;
    std::string name = first.filename().string();
    if (!std::regex_match(name, parts, std::regex(R"((.*)\.part1\.rar)")))
        return {first};
    std::vector<std::filesystem::path> volumes;
    for (int number = 1;
         std::filesystem::exists(first.parent_path() / (parts[1].str() + ".part" + std::to_string(number) + ".rar"));
         ++number)
        volumes.push_back(first.parent_path() / (parts[1].str() + ".part" + std::to_string(number) + ".rar"));
    return volumes;
}

bool laterVolume(const std::filesystem::path& path)
{
    std::string name = path.filename().string();
    return std::regex_match(name, std::regex(R"(.*\.part([2-9]|\d\d+)\.rar)"));
}

// Compares our outcome of each compressed file with libarchive's entry of the same name, taken in
// order; returns how many were compared.
size_t compareWithLibarchive(const std::vector<Outcome>& ours, const std::vector<OracleEntry>& oracle)
{
    size_t compared = 0;
    std::vector<bool> used(oracle.size(), false);
    for (const Outcome& outcome : ours) {
        SCOPED_TRACE(outcome.name);
        auto match = std::find_if(oracle.begin(), oracle.end(), [&](const OracleEntry& entry) {
            return !used[static_cast<size_t>(&entry - oracle.data())] && entry.name == outcome.name;
        });
        if (match == oracle.end()) {
            ADD_FAILURE() << "libarchive lists no such file";
            continue;
        }
        used[static_cast<size_t>(match - oracle.begin())] = true;
        if (match->error)
            continue; // past libarchive's reach: the manifest or the CRC judges
        EXPECT_FALSE(outcome.error) << *outcome.error;
        EXPECT_EQ(outcome.bytes.size(), match->bytes.size());
        EXPECT_TRUE(outcome.bytes == match->bytes);
        ++compared;
    }
    return compared;
}

TEST(CorpusRar5Test, every_rar5_archive_matches_libarchive)
{
    SKIP_WITHOUT_CORPUS();
    size_t compared = 0;
    for (const auto& item : std::filesystem::directory_iterator(corpusFolder())) {
        const std::filesystem::path& path = item.path();
        if ((path.extension() != ".rar" && path.extension() != ".sfx") || laterVolume(path) || !isRar5(path))
            continue;
        SCOPED_TRACE(path.filename().string());
        std::vector<Rar5Stream> streams;
        try {
            streams = rar5Streams(path);
        } catch (const std::exception&) {
            continue; // encrypted headers: nothing to decode without the password
        }
        std::vector<Outcome> ours = decodeStreams(streams);
        for (size_t i = 0, j = 0; i < streams.size(); ++i) {
            if (streams[i].stored)
                continue;
            const Outcome& outcome = ours[j++];
            if (streams[i].hasCrc && !outcome.error) {
                EXPECT_EQ(outcome.crc, streams[i].crc) << outcome.name;
            }
        }
        std::vector<OracleEntry> oracle = libarchiveEntries(volumesOf(path));
        if (oracle.empty() && path.extension() == ".sfx")
            continue; // libarchive finds no RAR 5 archive behind a self-extractor's program
        compared += compareWithLibarchive(ours, oracle);
    }
    EXPECT_GT(compared, 0u);
}

TEST(Rar5DifferentialTest, test_made_archives_match_libarchive)
{
    using rar5pack::prose;
    const std::vector<std::vector<rar5pack::CompressedFile>> archives = {
        {{"many-blocks.txt", prose(300000, 11)}},
        {{"filtered.txt", prose(70000, 12), false, true}, {"then.txt", prose(50000, 12).substr(99), true},
            {"runs.bin", std::string(100000, '\0'), true}, {"kept.txt", "stored as it is", true, false, true},
            {"last.txt", prose(20000, 13) + prose(20000, 12), true}},
    };
    for (size_t i = 0; i < archives.size(); ++i) {
        SCOPED_TRACE(i);
        std::string archive = rar5pack::compressedArchive(archives[i], i == 1, 8 * 1024);
        TempFolder folder;
        rarwriter::writeFile((folder.path() / "a.rar").string(), archive);
        std::vector<Outcome> ours = decodeStreams(rar5Streams(folder.path() / "a.rar"));
        std::vector<OracleEntry> oracle = libarchiveEntries(archive);
        std::erase_if(oracle, [](const OracleEntry& entry) { return entry.name == "kept.txt"; });
        EXPECT_EQ(compareWithLibarchive(ours, oracle), ours.size());
    }
}

// The compressor's real tables: fitted and deep codes, repeat distances and the last length, every
// filter, tables kept over a solid run, and the same files in version 1, which must decode alike.
TEST(Rar5DifferentialTest, fitted_tables_filters_and_kept_tables_match_libarchive)
{
    using rar5pack::FilterType;
    using rar5pack::prose;
    std::string binary = rar5pack::noise(40000, 3);
    for (size_t i = 64; i + 5 < binary.size(); i += 41) {
        binary[i] = static_cast<char>(0xE8);
        binary[i + 3] = binary[i + 4] = 0;
    }
    const std::vector<rar5pack::CompressedFile> files = {
        {"text.txt", prose(200000, 21) + prose(50000, 21)},
        {"filtered.bin", binary, true, false, false,
            {{FilterType::E8, 0, 10000}, {FilterType::E8E9, 10000, 10000}, {FilterType::Arm, 20000, 8000},
                {FilterType::Delta, 28000, 12000, 4}}},
        {"again.txt", prose(120000, 21).substr(77), true},
    };
    struct Case {
        rar5pack::Tables tables;
        bool keepTables;
    };
    for (Case c : {Case{rar5pack::Tables::Fitted, false}, Case{rar5pack::Tables::Deep, false},
             Case{rar5pack::Tables::Fitted, true}}) {
        SCOPED_TRACE(static_cast<int>(c.tables) * 2 + (c.keepTables ? 1 : 0));
        rar5pack::Options options;
        options.blockInput = 16 * 1024;
        options.tables = c.tables;
        options.keepTables = c.keepTables;
        options.repeats = true;
        options.chainLength = 8;
        std::string archive = rar5pack::compressedArchive(files, true, options);
        TempFolder folder;
        rarwriter::writeFile((folder.path() / "a.rar").string(), archive);
        std::vector<Outcome> ours = decodeStreams(rar5Streams(folder.path() / "a.rar"));
        EXPECT_EQ(compareWithLibarchive(ours, libarchiveEntries(archive)), files.size());

        options.version = 1;
        options.dictionary = uint64_t{3} << 20; // (128 KiB << 4) * (32 + 16) / 32: no power of two
        rarwriter::writeFile((folder.path() / "v1.rar").string(), rar5pack::compressedArchive(files, true, options));
        std::vector<Outcome> twins = decodeStreams(rar5Streams(folder.path() / "v1.rar"));
        ASSERT_EQ(twins.size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_FALSE(twins[i].error) << *twins[i].error;
            EXPECT_TRUE(twins[i].bytes == files[i].plain) << files[i].name;
        }
    }
}

std::filesystem::path bigFixtures()
{
    return MOLBRIN_RAR5_BIG;
}

// Independent encoder's archives past libarchive's reach: 4 GiB declared on 20 KiB, a match
// 250 MiB back, version 1 twins of version 0 archives, solid runs.
TEST(CorpusRar5BigTest, big_dictionary_fixtures_match_their_manifest)
{
    if (!corpusPresent(bigFixtures()))
        GTEST_SKIP() << "no big-dictionary RAR 5 fixtures at " << bigFixtures();
    std::vector<ManifestRow> rows = manifestRows(bigFixtures());
    std::vector<std::string> archives;
    for (const ManifestRow& row : rows)
        if (row.name == "-")
            archives.push_back(row.archive);
    ASSERT_FALSE(archives.empty());
    for (const std::string& archive : archives) {
        SCOPED_TRACE(archive);
        std::vector<Rar5Stream> streams = rar5Streams(bigFixtures() / archive);
        std::vector<Outcome> ours = decodeStreams(streams, 0);
        std::vector<ManifestRow> files;
        for (const ManifestRow& row : rows)
            if (row.archive == archive && row.kind == "file")
                files.push_back(row);
        ASSERT_EQ(ours.size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i].name);
            EXPECT_EQ(ours[i].name, files[i].name);
            EXPECT_FALSE(ours[i].error) << *ours[i].error;
            EXPECT_EQ(ours[i].size, files[i].size);
            EXPECT_EQ(ours[i].crc, files[i].crc.value_or(0));
        }
    }
}

// The window of a 20 KiB file under a 4 GiB declaration is the file's size.
TEST(CorpusRar5BigTest, tiny_file_under_4_gib_declaration_keeps_a_small_window)
{
    if (!corpusPresent(bigFixtures()))
        GTEST_SKIP() << "no big-dictionary RAR 5 fixtures at " << bigFixtures();
    std::vector<Rar5Stream> streams = rar5Streams(bigFixtures() / "dict4g-tiny.rar");
    ASSERT_EQ(streams.size(), 1u);
    unrar::rar5::StreamFormat format = unrar::rar5::streamFormat(streams[0].compression);
    EXPECT_EQ(format.dictionarySize, uint64_t{4} << 30);
    unrar::rar5::Rar5Decoder decoder(format);
    size_t offset = 0;
    uint64_t written = 0;
    decoder.decodeFile(
        streams[0].packed.size(),
        [&](std::span<uint8_t> buffer) {
            size_t count = std::min(buffer.size(), streams[0].packed.size() - offset);
            std::memcpy(buffer.data(), streams[0].packed.data() + offset, count);
            offset += count;
            return count;
        },
        streams[0].unpackedSize, [&](std::span<const uint8_t> bytes) { written += bytes.size(); });
    EXPECT_EQ(written, streams[0].unpackedSize);
    EXPECT_LE(decoder.windowBytes(), streams[0].unpackedSize + 64);
}

// Version 1's distances past 4 GiB, on a plan the test compressor writes without holding its
// output: 64 KiB of noise, then text and copies of it to 4 GiB + 300 MiB, then a copy of the noise
// from that far back. Decoding it takes a window of as much: only where asked (MOLBRIN_BIG_TESTS=1).
TEST(Rar5BigTest, a_version_1_match_from_beyond_4_gib_decodes)
{
    const char* asked = std::getenv("MOLBRIN_BIG_TESTS");
    if (asked == nullptr || std::string(asked) != "1")
        GTEST_SKIP() << "a window of 5 GiB: set MOLBRIN_BIG_TESTS=1";
    rar5pack::StreamPlan plan;
    plan.options.tables = rar5pack::Tables::Fitted;
    plan.options.repeats = true;
    plan.options.blockInput = 1 << 20;
    plan.options.dictionary = uint64_t{5} << 30;
    plan.options.version = 1;
    const std::string start = rar5pack::noise(64 * 1024, 31);
    const std::string period = rar5pack::prose(1 << 20, 32);
    const uint64_t filler = (uint64_t{4} << 30) + (300 << 20);
    plan.steps = {{start}, {period}, {{}, period.size(), filler}};
    plan.steps.push_back({{}, start.size() + period.size() + filler - 1000, 50000});
    TempFolder folder;
    const rar5pack::StreamedArchive written = rar5pack::writeStreamedArchive((folder.path() / "v1.rar").string(), plan);
    std::vector<Outcome> ours = decodeStreams(rar5Streams(folder.path() / "v1.rar"), 0);
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_FALSE(ours[0].error) << *ours[0].error;
    EXPECT_EQ(ours[0].size, written.unpackedSize);
    EXPECT_EQ(ours[0].crc, written.crc);
}

} // namespace
