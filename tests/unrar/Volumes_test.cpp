// Volume sets, opened from their first volume: the volume callback announces each next volume,
// is asked for a missing one, and can stop the operation. The writer makes no volume sets, so the
// corpus's sets are used; the tests skip without the corpus.
#include "tests/support/Corpus.h"
#include "tests/unrar/UnrarTesting.h"

#include <cstring>

namespace {

using namespace unrartest;

struct VolumeCall {
    std::string name;
    int mode;
};
std::vector<VolumeCall> volumeCalls;
std::string replacementVolume; // what the callback answers when asked; empty gives up

int recordVolume(char* name, int mode)
{
    volumeCalls.push_back({name, mode});
    if (mode == RAR_VOL_ASK) {
        if (replacementVolume.empty())
            return -1;
        std::strcpy(name, replacementVolume.c_str());
    }
    return 1;
}

std::string fileName(const std::string& path)
{
    return fs::path(path).filename().string();
}

class VolumeTest : public testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_CORPUS();
        volumeCalls.clear();
        replacementVolume.clear();
    }
    // Copies some volumes of a corpus set into the test's folder, under the names given.
    void copyVolumes(const std::vector<std::pair<std::string, std::string>>& volumes)
    {
        for (const auto& [from, to] : volumes)
            fs::copy_file(corpus_ / from, folder_.path() / to);
    }
    const fs::path corpus_ = corpusFolder();
    TempFolder folder_;
};

TEST_F(VolumeTest, each_next_volume_is_announced_in_both_naming_schemes)
{
    struct Case {
        std::string first;
        std::vector<std::string> next;
    };
    for (const Case& set : {Case{"rar5-vols.part1.rar", {"rar5-vols.part2.rar", "rar5-vols.part3.rar"}},
             Case{"rar3-vols.part1.rar", {"rar3-vols.part2.rar", "rar3-vols.part3.rar"}},
             Case{"rar3-old.rar", {"rar3-old.r00", "rar3-old.r01"}}}) {
        volumeCalls.clear();
        fs::path out = folder_.path() / set.first;
        ArchiveRun run = processAll((corpus_ / set.first).string(), RAR_EXTRACT, out, nullptr, recordVolume);
        EXPECT_EQ(run.endCode, ERAR_END_ARCHIVE) << set.first;
        ASSERT_EQ(run.files.size(), 2u) << set.first;
        EXPECT_EQ(run.files[0].header.Flags & RHDF_SPLITAFTER, unsigned(RHDF_SPLITAFTER));
        EXPECT_EQ(codeOf(run, "vols/bigfile.txt"), ERAR_SUCCESS) << set.first;
        EXPECT_EQ(codeOf(run, "vols/smallfile.txt"), ERAR_SUCCESS) << set.first;
        std::string big = readWholeFile(out / "vols" / "bigfile.txt");
        EXPECT_EQ(big.size(), 205000u);
        EXPECT_EQ(rarwriter::crc32(0, big.data(), big.size()), 0x509ad74cu) << set.first;
        ASSERT_EQ(volumeCalls.size(), set.next.size()) << set.first;
        for (size_t i = 0; i < set.next.size(); ++i) {
            EXPECT_EQ(fileName(volumeCalls[i].name), set.next[i]);
            EXPECT_EQ(volumeCalls[i].mode, RAR_VOL_NOTIFY);
        }
    }
}

TEST_F(VolumeTest, a_missing_volume_is_asked_for_and_minus_one_stops)
{
    copyVolumes({{"rar5-vols.part1.rar", "set.part1.rar"}, {"rar5-vols.part2.rar", "set.part2.rar"}});
    ArchiveRun run = processAll(
        (folder_.path() / "set.part1.rar").string(), RAR_EXTRACT, folder_.path() / "out", nullptr, recordVolume);
    // The big file goes on into the third volume; the next header read asks again.
    EXPECT_EQ(codeOf(run, "vols/bigfile.txt"), ERAR_EOPEN);
    EXPECT_EQ(run.endCode, ERAR_EOPEN);
    EXPECT_FALSE(fs::exists(folder_.path() / "out" / "vols" / "bigfile.txt"));
    ASSERT_EQ(volumeCalls.size(), 3u);
    EXPECT_EQ(volumeCalls[0].mode, RAR_VOL_NOTIFY);
    for (size_t i = 1; i < volumeCalls.size(); ++i) {
        EXPECT_EQ(volumeCalls[i].mode, RAR_VOL_ASK);
        EXPECT_EQ(fileName(volumeCalls[i].name), "set.part3.rar");
    }
}

TEST_F(VolumeTest, a_volume_named_by_the_callback_is_used)
{
    copyVolumes({{"rar5-vols.part1.rar", "set.part1.rar"}, {"rar5-vols.part2.rar", "set.part2.rar"},
        {"rar5-vols.part3.rar", "elsewhere.rar"}});
    replacementVolume = (folder_.path() / "elsewhere.rar").string();
    ArchiveRun run = processAll(
        (folder_.path() / "set.part1.rar").string(), RAR_EXTRACT, folder_.path() / "out", nullptr, recordVolume);
    EXPECT_EQ(run.endCode, ERAR_END_ARCHIVE);
    EXPECT_EQ(codeOf(run, "vols/smallfile.txt"), ERAR_SUCCESS);
    EXPECT_EQ(readWholeFile(folder_.path() / "out" / "vols" / "smallfile.txt").size(), 2050u);
}

TEST_F(VolumeTest, an_announcement_answered_with_minus_one_stops)
{
    struct Stop {
        static int atFirst(char*, int) { return -1; }
    };
    ArchiveRun run = processAll(
        (corpus_ / "rar3-vols.part1.rar").string(), RAR_EXTRACT, folder_.path() / "out", nullptr, Stop::atFirst);
    EXPECT_EQ(codeOf(run, "vols/bigfile.txt"), ERAR_EOPEN);
    EXPECT_FALSE(fs::exists(folder_.path() / "out" / "vols" / "bigfile.txt"));
}

} // namespace
