// The PPM blocks of real archives made by the RAR archiver, decoded by the model alone and held
// against libunarr's bytes for the same files: the whole file where it is PPM blocks only, else
// everything up to the first LZ block or filter.
#include "tests/support/Corpus.h"
#include "tests/unrar/rar29/PpmdTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using namespace ppmdtest;

const std::filesystem::path benchArchive = std::filesystem::path(MOLBRIN_BENCH_ARCHIVES) / "ppmd-lzss.rar";

bool startsWithPpm(const PackedFile& file)
{
    return !file.packed.empty() && (file.packed[0] & 0x80) != 0;
}

// Decodes the file's leading PPM blocks and checks them against libunarr; returns how many bytes
// they made.
size_t checkPrefix(const std::filesystem::path& archive, const PackedFile& file)
{
    const Bytes expected = unarrBytes(archive, file);
    EXPECT_EQ(expected.size(), file.unpackedSize);
    const PpmPrefix prefix = decodePpmPrefix(file.packed, file.unpackedSize);
    EXPECT_NE(prefix.end, PpmEnd::damaged) << file.name;
    EXPECT_FALSE(prefix.overrun) << file.name;
    EXPECT_LE(prefix.bytes.size(), expected.size());
    size_t same = std::mismatch(prefix.bytes.begin(), prefix.bytes.end(), expected.begin(), expected.end()).first
        - prefix.bytes.begin();
    EXPECT_EQ(same, prefix.bytes.size()) << file.name << ": the PPM bytes differ from libunarr's at " << same;
    if (prefix.end == PpmEnd::endOfFile || prefix.end == PpmEnd::limit) {
        EXPECT_EQ(prefix.bytes.size(), expected.size()) << file.name;
    }
    if (prefix.end == PpmEnd::endOfFile) {
        EXPECT_EQ(prefix.packedBytes, file.packed.size()) << file.name << ": the data goes on after its end";
    }
    return prefix.bytes.size();
}

TEST(CorpusPpmd, every_file_that_starts_with_a_ppm_block_decodes_as_libunarr_does)
{
    SKIP_WITHOUT_CORPUS();
    size_t checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpusFolder())) {
        for (const PackedFile& file : rar3Files(entry.path())) {
            // A solid file's matches may reach into the file before it, which only the LZ decoder holds.
            if (!startsWithPpm(file) || file.solid)
                continue;
            SCOPED_TRACE(entry.path().filename().string() + ": " + file.name);
            EXPECT_GT(checkPrefix(entry.path(), file), 0u);
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u) << "the corpus holds no RAR 3 file that starts with a PPM block";
}

TEST(CorpusPpmd, the_benchmark_archive_starts_with_ppm_blocks_that_decode_as_libunarr_does)
{
    if (!std::filesystem::is_regular_file(benchArchive))
        GTEST_SKIP() << "no " << benchArchive;
    std::vector<PackedFile> files = rar3Files(benchArchive);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_TRUE(startsWithPpm(files[0]));
    size_t made = checkPrefix(benchArchive, files[0]);
    EXPECT_GT(made, 1000u);
    std::cout << "the leading PPM blocks make " << made << " of " << files[0].unpackedSize << " bytes\n";
}

} // namespace
