// Compressed RAR 5 archives made here (tests/support/Rar5Compressor.h), for what the corpus's small
// files do not show: files of many blocks, solid files that copy from the files before them, data
// behind an E8 filter. libarchive hands over some of their data in empty blocks, which must not
// count for the CRC-32.
#include "tests/support/Rar5Compressor.h"
#include "tests/unrar/UnrarTesting.h"

namespace {

using namespace unrartest;

using rar5pack::prose;

TEST(CompressedRar5Test, files_of_many_blocks_solid_and_filtered_unpack_whole)
{
    const std::vector<rar5pack::CompressedFile> files = {
        {"filtered.txt", prose(120000, 1), false, true},
        {"copies-the-first.txt", prose(90000, 1).substr(700) + prose(3000, 2), true},
        {"one-byte-over-and-over.bin", std::string(200000, 'x'), true},
        {"tiny.txt", "abc", true},
    };
    TempFolder folder;
    const std::string path = (folder.path() / "packed.rar").string();
    rarwriter::writeFile(path, rar5pack::compressedArchive(files, true, 16 * 1024));

    const ArchiveRun run = processAll(path, RAR_EXTRACT, folder.path() / "out");
    ASSERT_EQ(run.files.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        EXPECT_EQ(run.files[i].code, ERAR_SUCCESS);
        EXPECT_TRUE(readWholeFile(folder.path() / "out" / files[i].name) == files[i].plain);
    }
}

} // namespace
