// RARProcessFile: skipping, testing and unpacking, the data callback, and what a failing file
// leaves behind (nothing).
#include "tests/unrar/UnrarTesting.h"

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

using namespace unrartest;
using rarwriter::EntryKind;
using rarwriter::Format;

// Runs small archives, built in a temporary folder, through processAll and judges the result from
// two sides: the code each file got and what is on disk afterwards. The tests cover content,
// damage, cancelling, refused paths, failed writes, attributes and the choice of destination. The
// two callback tests also share the global seen, which recordBlock fills during the run, so they
// assign a fresh value to it before calling processAll. Two other tests change process-wide state,
// the file size limit and the working directory, and put it back before their first check.
class ExtractTest : public testing::TestWithParam<Format> {
protected:
    TempFolder folder_;
    // Gives a path and creates nothing, so a test can tell whether the unpack made the folder;
    // those that need it beforehand create it themselves.
    fs::path out() const { return folder_.path() / "out"; }
};

TEST_P(ExtractTest, skip_and_test_write_nothing_and_extract_writes_the_content)
{
    std::string path = writeArchive(folder_.path(), "a.rar",
        {.format = GetParam(),
            .entries = {{.name = "sub/a.txt", .data = "alpha"}, {.name = "b.txt", .data = "bravo"}}});
    // Both operations run before the extraction; in the other order b.txt would be on disk already
    // and the check for its absence would fail.
    for (int operation : {RAR_SKIP, RAR_TEST}) {
        ArchiveRun run = processAll(path, operation, out());
        ASSERT_EQ(run.files.size(), 2u);
        EXPECT_EQ(run.files[0].code, ERAR_SUCCESS);
        EXPECT_EQ(run.files[1].code, ERAR_SUCCESS);
        EXPECT_FALSE(fs::exists(out() / "b.txt")) << operation;
    }
    ArchiveRun run = processAll(path, RAR_EXTRACT, out());
    EXPECT_EQ(codeOf(run, "sub/a.txt"), ERAR_SUCCESS);
    EXPECT_EQ(readWholeFile(out() / "sub" / "a.txt"), "alpha");
    EXPECT_EQ(readWholeFile(out() / "b.txt"), "bravo");
}

TEST_P(ExtractTest, damaged_data_fails_with_12_and_leaves_no_file)
{
    // The checksum can be judged only after the last of the 3 MiB, when a good part of the output
    // may have been produced; good.txt behind it shows that the walk goes on.
    std::string path = writeArchive(folder_.path(), "a.rar",
        {.format = GetParam(),
            .entries
            = {{.name = "bad.txt", .data = pattern(3 << 20), .badDataCrc = true}, {.name = "good.txt", .data = "ok"}}});
    EXPECT_EQ(codeOf(processAll(path, RAR_TEST, {}), "bad.txt"), ERAR_BAD_DATA);
    ArchiveRun run = processAll(path, RAR_EXTRACT, out());
    EXPECT_EQ(codeOf(run, "bad.txt"), ERAR_BAD_DATA);
    EXPECT_EQ(codeOf(run, "good.txt"), ERAR_SUCCESS);
    // Comparing the whole listing also catches a partial file left under another name, which a
    // check for bad.txt would miss.
    EXPECT_EQ(contentsOf(out()), std::vector<std::string>{"good.txt"});
}

// The data callback has no user pointer, so what it sees is kept here.
struct Seen {
    std::string data;
    int blocks = 0;
    bool fileExistedDuringCallback = false;
    fs::path watched;
    // Blocks are numbered from 0, so -1 matches none and the callback lets everything through.
    int cancelAtBlock = -1;
};
Seen seen;

int recordBlock(unsigned char* address, int size)
{
    seen.data.append(reinterpret_cast<const char*>(address), static_cast<size_t>(size));
    // Or-ing keeps an early sighting, so one block that finds the file in place is enough to fail
    // the test.
    seen.fileExistedDuringCallback |= fs::exists(seen.watched);
    // The count is compared before it is raised: with cancelAtBlock = 1, block 0 returns 1 and
    // block 1 returns -1, leaving blocks at 2. A refused block has been recorded and counted too.
    return seen.blocks++ == seen.cancelAtBlock ? -1 : 1;
}

TEST_P(ExtractTest, the_data_callback_sees_every_block_in_order_before_the_file_is_in_place)
{
    const std::string content = pattern(5 << 20);
    std::string path = writeArchive(
        folder_.path(), "a.rar", {.format = GetParam(), .entries = {{.name = "big.bin", .data = content}}});
    // The same global serves both formats in one process; without the reset the second run would
    // append to the first one's data.
    seen = Seen{.watched = out() / "big.bin"};
    ArchiveRun run = processAll(path, RAR_EXTRACT, out(), recordBlock);
    EXPECT_EQ(codeOf(run, "big.bin"), ERAR_SUCCESS);
    EXPECT_GT(seen.blocks, 1);
    // Compared as a bool, so that a mismatch does not print megabytes of content.
    EXPECT_TRUE(seen.data == content);
    EXPECT_FALSE(seen.fileExistedDuringCallback);
    EXPECT_TRUE(readWholeFile(out() / "big.bin") == content);
}

TEST_P(ExtractTest, a_callback_answering_minus_one_abandons_only_that_file)
{
    std::string path = writeArchive(folder_.path(), "a.rar",
        {.format = GetParam(),
            .entries = {{.name = "first.bin", .data = pattern(3 << 20)}, {.name = "second.txt", .data = "two"}}});
    // Refuses the second block, when first.bin is already under way. The count is then 2 or more,
    // so second.txt cannot match 1 and is not cancelled.
    seen = Seen{.cancelAtBlock = 1};
    ArchiveRun run = processAll(path, RAR_EXTRACT, out(), recordBlock);
    EXPECT_EQ(codeOf(run, "first.bin"), ERAR_UNKNOWN);
    EXPECT_EQ(codeOf(run, "second.txt"), ERAR_SUCCESS);
    EXPECT_EQ(contentsOf(out()), std::vector<std::string>{"second.txt"});
}

TEST_P(ExtractTest, a_file_that_cannot_be_created_fails_with_16_and_the_others_go_on)
{
    std::string path = writeArchive(folder_.path(), "a.rar",
        {.format = GetParam(),
            .entries = {{.name = "blocker/inner.txt", .data = "x"}, {.name = "free.txt", .data = "y"}}});
    // The file must stand at out/blocker before the run: the folder needed for inner.txt then
    // cannot be made, while free.txt needs no folder but out itself.
    fs::create_directories(out());
    rarwriter::writeFile((out() / "blocker").string(), "a file where a folder should be");
    ArchiveRun run = processAll(path, RAR_EXTRACT, out());
    EXPECT_EQ(codeOf(run, "blocker/inner.txt"), ERAR_ECREATE);
    EXPECT_EQ(readWholeFile(out() / "free.txt"), "y");
}

TEST_P(ExtractTest, a_failed_write_gives_19_and_leaves_no_file)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file size limit to stand in for a full disk";
#else
    // Written before the limit is set, as the archive stores 4 MiB and would run into the 1 MiB
    // limit itself.
    std::string path = writeArchive(
        folder_.path(), "a.rar", {.format = GetParam(), .entries = {{.name = "big.bin", .data = pattern(4 << 20)}}});
    // A file size limit makes the write fail the way a full disk does.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit returns an error; the signal's default action
    // would end the test process.
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    // Lowers just the soft limit. The hard one stays as it was, so that an unprivileged process
    // can raise the soft limit again afterwards.
    small.rlim_cur = 1 << 20;
    setrlimit(RLIMIT_FSIZE, &small);
    ArchiveRun run = processAll(path, RAR_EXTRACT, out());
    // The limit goes back before the handler, so the default action is not in force while the
    // small limit is. Both come before the checks, since later tests in this process write files
    // too.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(codeOf(run, "big.bin"), ERAR_EWRITE);
    // Nothing was written, so the destination the unpack made is gone again too.
    EXPECT_FALSE(fs::exists(out()));
#endif
}

TEST_P(ExtractTest, restores_times_and_permissions_without_set_id_bits)
{
    // The two times differ, so a folder stamped with its file's time, or with the time of the run,
    // is noticed.
    const int64_t fileTime = 1500000000;
    const int64_t folderTime = 1400000000;
    // The folder comes first and its mode 0555 has no write bit. Set at once, it would keep an
    // ordinary user from creating locked/tool, and creating that file would change the folder's
    // time again.
    std::string path = writeArchive(folder_.path(), "a.rar",
        {.format = GetParam(),
            .entries = {{.name = "locked", .kind = EntryKind::Directory, .unixMode = 0555, .mtime = folderTime},
                {.name = "locked/tool", .data = "#!/bin/sh\n", .unixMode = 06755, .mtime = fileTime},
                {.name = "plain.txt", .data = "p", .unixMode = 0600, .mtime = fileTime}}});
    ArchiveRun run = processAll(path, RAR_EXTRACT, out());
    EXPECT_EQ(codeOf(run, "locked/tool"), ERAR_SUCCESS);
    struct stat status { };
#ifdef _WIN32
    // Windows keeps of the mode only whether the owner may write: without that, a file is read-only.
    const unsigned fileMode = S_IWUSR;
    const auto modeOf = [](const struct stat& s) { return s.st_mode & S_IWUSR; };
#else
    // The archive asks for 06755; without set-user-id (04000) and set-group-id (02000), 0755 is
    // left.
    const unsigned fileMode = 0755;
    // The mask is 07777 and not 0777, which would hide the very set-id bits that have to be gone.
    const auto modeOf = [](const struct stat& s) { return s.st_mode & 07777; };
#endif
    ASSERT_EQ(stat((out() / "locked" / "tool").string().c_str(), &status), 0);
    EXPECT_EQ(modeOf(status), fileMode);
    EXPECT_EQ(status.st_mtime, fileTime);
    ASSERT_EQ(stat((out() / "plain.txt").string().c_str(), &status), 0);
#ifndef _WIN32
    EXPECT_EQ(status.st_mode & 07777, 0600u);
#else
    // Modes 06755 and 0600 both let the owner write, so the same expected value fits both files.
    EXPECT_EQ(modeOf(status), fileMode);
#endif
    EXPECT_EQ(status.st_mtime, fileTime);
    // The folder's own attributes come once its files are in.
    ASSERT_EQ(stat((out() / "locked").string().c_str(), &status), 0);
#ifndef _WIN32
    EXPECT_EQ(status.st_mode & 07777, 0555u);
#endif
    EXPECT_EQ(status.st_mtime, folderTime);
}

TEST_P(ExtractTest, without_a_destination_the_working_directory_is_used)
{
    std::string path
        = writeArchive(folder_.path(), "a.rar", {.format = GetParam(), .entries = {{.name = "here.txt", .data = "h"}}});
    fs::create_directories(out());
    // The working directory belongs to the whole process, so it is kept here and restored right
    // after the run, before a check can fail.
    fs::path previous = fs::current_path();
    fs::current_path(out());
    ArchiveRun run = processAll(path, RAR_EXTRACT, {});
    fs::current_path(previous);
    EXPECT_EQ(codeOf(run, "here.txt"), ERAR_SUCCESS);
    EXPECT_EQ(readWholeFile(out() / "here.txt"), "h");
}

TEST_P(ExtractTest, a_missing_destination_folder_is_created)
{
    std::string path
        = writeArchive(folder_.path(), "a.rar", {.format = GetParam(), .entries = {{.name = "x.txt", .data = "x"}}});
    // Three levels are missing, out itself included, so creating just the last folder would not be
    // enough.
    ArchiveRun run = processAll(path, RAR_EXTRACT, out() / "deeper" / "still");
    EXPECT_EQ(codeOf(run, "x.txt"), ERAR_SUCCESS);
    EXPECT_EQ(readWholeFile(out() / "deeper" / "still" / "x.txt"), "x");
}

// Runs each test above once per format, so its expectations have to hold for both.
INSTANTIATE_TEST_SUITE_P(Formats, ExtractTest, testing::Values(Format::Rar4, Format::Rar5), formatName);

} // namespace
