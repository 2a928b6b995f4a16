// The corpus cases that depend on which engine the layer picks and how it keeps the engine in
// step with its own header walk: skipping inside solid archives, self-extractors, and going on
// after a damaged compressed file. They skip without the corpus.
#include "tests/support/Corpus.h"
#include "tests/support/TestNames.h"
#include "tests/unrar/UnrarTesting.h"

namespace {

using namespace unrartest;

constexpr uint32_t stestCrc = 0xc5b7e6a2; // both test files of these archives

class EngineChoiceTest : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override { SKIP_WITHOUT_CORPUS(); }
    uint32_t crcOf(const fs::path& path)
    {
        std::string data = readWholeFile(path);
        return rarwriter::crc32(0, data.data(), data.size());
    }
    const fs::path corpus_ = corpusFolder();
    TempFolder folder_;
};

TEST_P(EngineChoiceTest, the_second_file_unpacks_after_the_first_is_skipped)
{
    OpenArchive open((corpus_ / GetParam()).string());
    ASSERT_EQ(open.data.OpenResult, 0u);
    RARHeaderData header{};
    ASSERT_EQ(RARReadHeader(open.handle, &header), ERAR_SUCCESS);
    ASSERT_EQ(RARProcessFile(open.handle, RAR_SKIP, nullptr, nullptr), ERAR_SUCCESS);
    ASSERT_EQ(RARReadHeader(open.handle, &header), ERAR_SUCCESS);
    std::string out = folder_.path().string();
    ASSERT_EQ(RARProcessFile(open.handle, RAR_EXTRACT, out.data(), nullptr), ERAR_SUCCESS);
    EXPECT_EQ(crcOf(folder_.path() / header.FileName), stestCrc);
}

// In a solid archive the damage would carry over into the next file, so only the others are used.
class DamagedEngineInputTest : public EngineChoiceTest { };

TEST_P(DamagedEngineInputTest, a_damaged_compressed_file_fails_with_12_and_the_next_still_unpacks)
{
    std::string bytes = readWholeFile(corpus_ / GetParam());
    size_t first = bytes.find("stest1.txt");
    size_t second = bytes.find("stest2.txt");
    ASSERT_LT(first, second);
    bytes[first + (second - first) / 2] ^= 0x55; // inside the first file's packed data
    std::string path = (folder_.path() / "damaged.rar").string();
    rarwriter::writeFile(path, bytes);

    ArchiveRun run = processAll(path, RAR_EXTRACT, folder_.path() / "out");
    EXPECT_EQ(codeOf(run, "stest1.txt"), ERAR_BAD_DATA);
    EXPECT_EQ(codeOf(run, "stest2.txt"), ERAR_SUCCESS);
    EXPECT_FALSE(fs::exists(folder_.path() / "out" / "stest1.txt"));
    EXPECT_EQ(crcOf(folder_.path() / "out" / "stest2.txt"), stestCrc);
}

// RAR 3 goes to our own decoder; RAR 5 and self-extractors go to libarchive.
INSTANTIATE_TEST_SUITE_P(Corpus, EngineChoiceTest,
    testing::Values(
        "rar3-solid.rar", "rar5-solid.rar", "seektest.rar", "rar5-crc.rar", "rar3-seektest.sfx", "rar5-crc.sfx"),
    fileParameterName);
INSTANTIATE_TEST_SUITE_P(Corpus, DamagedEngineInputTest,
    testing::Values("seektest.rar", "rar5-crc.rar", "rar3-seektest.sfx", "rar5-crc.sfx"), fileParameterName);

} // namespace
