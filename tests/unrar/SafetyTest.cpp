// Nothing is written outside the destination: hostile names, links that point out of it, paths
// that lead through links. Hard links and file copies still get their content.
#include "tests/unrar/UnrarTesting.h"

namespace {

using namespace unrartest;
using rarwriter::EntryKind;
using rarwriter::Format;

class SafetyTest : public testing::TestWithParam<Format> {
protected:
    // The destination sits two folders down, so that an escape lands somewhere this test sees.
    TemporaryFolder folder;
    fs::path out() const { return folder.path / "a" / "out"; }
    std::vector<std::string> everythingOutsideTheDestination() const
    {
        std::vector<std::string> names;
        for (const std::string& name : contentsOf(folder.path))
            if (name.rfind("a/out", 0) != 0 && name != "a" && name != "archive.rar")
                names.push_back(name);
        return names;
    }
};

TEST_P(SafetyTest, HostileNamesAreRefusedWith16AndTheOthersGoOn)
{
    const std::vector<std::string> hostile = {"../escaped.txt", "a/../../escaped2.txt", "/tmp/molbrin-absolute.txt",
        "C:evil.txt", "c:/evil2.txt", "..", "..\\backslashed.txt"};
    rarwriter::Archive archive{.format = GetParam()};
    for (const std::string& name : hostile)
        archive.entries.push_back({.name = name, .data = "evil"});
    archive.entries.push_back({.name = "fine.txt", .data = "fine"});
    std::string path = writeArchive(folder.path, "archive.rar", archive);

    ArchiveRun run = processAll(path, RAR_EXTRACT, out());
    ASSERT_EQ(run.files.size(), hostile.size() + 1);
    for (const ProcessedFile& file : run.files)
        EXPECT_EQ(file.code, file.name == "fine.txt" ? ERAR_SUCCESS : ERAR_ECREATE) << file.name;
    EXPECT_EQ(contentsOf(out()), std::vector<std::string>{"fine.txt"});
    EXPECT_TRUE(everythingOutsideTheDestination().empty());
    EXPECT_FALSE(fs::exists("/tmp/molbrin-absolute.txt"));
}

TEST_P(SafetyTest, LinksThatLeaveTheDestinationAreNotCreated)
{
    std::string path = writeArchive(folder.path, "archive.rar",
        {.format = GetParam(),
            .entries = {{.name = "up", .kind = EntryKind::Symlink, .linkTarget = ".."},
                {.name = "up/pwned.txt", .data = "owned"},
                {.name = "root", .kind = EntryKind::Symlink, .linkTarget = "/etc"},
                {.name = "deep/sneaky", .kind = EntryKind::Symlink, .linkTarget = "x/../../.."},
                {.name = "deep/fine", .kind = EntryKind::Symlink, .linkTarget = "../data.txt"},
                {.name = "data.txt", .data = "data"}}});
    ArchiveRun run = processAll(path, RAR_EXTRACT, out());
    EXPECT_EQ(codeOf(run, "up"), ERAR_ECREATE);
    EXPECT_EQ(codeOf(run, "root"), ERAR_ECREATE);
    EXPECT_EQ(codeOf(run, "deep/sneaky"), ERAR_ECREATE);
    EXPECT_EQ(codeOf(run, "deep/fine"), ERAR_SUCCESS);
    EXPECT_EQ(codeOf(run, "up/pwned.txt"), ERAR_SUCCESS);
    EXPECT_FALSE(fs::is_symlink(out() / "up"));
    EXPECT_EQ(readFile(out() / "up" / "pwned.txt"), "owned");
    EXPECT_EQ(fs::read_symlink(out() / "deep" / "fine"), "../data.txt");
    EXPECT_EQ(readFile(out() / "deep" / "fine"), "data");
    EXPECT_TRUE(everythingOutsideTheDestination().empty());
}

TEST_P(SafetyTest, NothingIsWrittenThroughALink)
{
    fs::create_directories(folder.path / "victim");
    std::string path = writeArchive(folder.path, "archive.rar",
        {.format = GetParam(),
            .entries = {{.name = "real", .kind = EntryKind::Directory, .unixMode = 0755},
                {.name = "alias", .kind = EntryKind::Symlink, .linkTarget = "real"},
                {.name = "alias/through.txt", .data = "through a link"},
                {.name = "planted.txt", .data = "replaced, not followed"}}});
    // A link planted in the destination beforehand, pointing outside it.
    fs::create_directories(out());
    rarwriter::writeFile((folder.path / "victim" / "target.txt").string(), "untouched");
    fs::create_symlink(folder.path / "victim" / "target.txt", out() / "planted.txt");

    ArchiveRun run = processAll(path, RAR_EXTRACT, out());
    EXPECT_EQ(codeOf(run, "alias"), ERAR_SUCCESS);
    EXPECT_EQ(codeOf(run, "alias/through.txt"), ERAR_ECREATE);
    EXPECT_FALSE(fs::exists(out() / "real" / "through.txt"));
    EXPECT_EQ(codeOf(run, "planted.txt"), ERAR_SUCCESS);
    EXPECT_FALSE(fs::is_symlink(out() / "planted.txt"));
    EXPECT_EQ(readFile(out() / "planted.txt"), "replaced, not followed");
    EXPECT_EQ(readFile(folder.path / "victim" / "target.txt"), "untouched");
}

INSTANTIATE_TEST_SUITE_P(Formats, SafetyTest, testing::Values(Format::Rar4, Format::Rar5), formatName);

TEST(LinkContentTest, HardLinksAndFileCopiesGetTheContentOfTheirTarget)
{
    TemporaryFolder folder;
    std::string path = writeArchive(folder.path, "archive.rar",
        {.format = Format::Rar5,
            .entries = {{.name = "dir/original.txt", .data = "the one content"},
                {.name = "hard.txt", .kind = EntryKind::HardLink, .linkTarget = "dir/original.txt"},
                {.name = "other/copy.txt", .kind = EntryKind::FileCopy, .linkTarget = "dir/original.txt"},
                {.name = "orphan.txt", .kind = EntryKind::FileCopy, .linkTarget = "never/unpacked.txt"},
                {.name = "escape.txt", .kind = EntryKind::HardLink, .linkTarget = "../../etc/passwd"}}});
    ArchiveRun run = processAll(path, RAR_EXTRACT, folder.path / "out");
    EXPECT_EQ(codeOf(run, "hard.txt"), ERAR_SUCCESS);
    EXPECT_EQ(codeOf(run, "other/copy.txt"), ERAR_SUCCESS);
    EXPECT_EQ(readFile(folder.path / "out" / "hard.txt"), "the one content");
    EXPECT_EQ(readFile(folder.path / "out" / "other" / "copy.txt"), "the one content");
    EXPECT_EQ(codeOf(run, "orphan.txt"), ERAR_EREFERENCE);
    EXPECT_EQ(codeOf(run, "escape.txt"), ERAR_ECREATE);
    EXPECT_FALSE(fs::exists(folder.path / "out" / "orphan.txt"));
    EXPECT_FALSE(fs::exists(folder.path / "out" / "escape.txt"));
}

TEST(LinkContentTest, AHardLinkSharesItsTargetAndAFileCopyDoesNot)
{
    TemporaryFolder folder;
    const std::string path = writeArchive(folder.path, "archive.rar",
        {.format = Format::Rar5,
            .entries = {{.name = "original.txt", .data = "shared content"},
                {.name = "dir/hard.txt", .kind = EntryKind::HardLink, .linkTarget = "original.txt"},
                {.name = "copy.txt", .kind = EntryKind::FileCopy, .linkTarget = "original.txt"},
                {.name = "self.txt", .kind = EntryKind::HardLink, .linkTarget = "self.txt"},
                {.name = "dir/hard.txt", .kind = EntryKind::HardLink, .linkTarget = "original.txt"}}});
    // Twice into the same folder; the last entry repeats a link that is already there, and a
    // rename onto another name of the same file would leave its temporary name behind.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ArchiveRun run = processAll(path, RAR_EXTRACT, folder.path / "out");
        for (const ProcessedFile& file : run.files)
            EXPECT_TRUE(file.name != "dir/hard.txt" || file.code == ERAR_SUCCESS) << file.code;
        EXPECT_EQ(codeOf(run, "copy.txt"), ERAR_SUCCESS);
        EXPECT_EQ(codeOf(run, "self.txt"), ERAR_EREFERENCE);
#ifdef _WIN32
        // The layer makes a copy for a hard link on Windows.
        EXPECT_FALSE(fs::equivalent(folder.path / "out" / "original.txt", folder.path / "out" / "dir" / "hard.txt"));
        EXPECT_EQ(readFile(folder.path / "out" / "dir" / "hard.txt"), "shared content");
        EXPECT_EQ(fs::hard_link_count(folder.path / "out" / "original.txt"), 1u);
#else
        EXPECT_TRUE(fs::equivalent(folder.path / "out" / "original.txt", folder.path / "out" / "dir" / "hard.txt"));
        EXPECT_EQ(fs::hard_link_count(folder.path / "out" / "original.txt"), 2u);
#endif
        EXPECT_FALSE(fs::equivalent(folder.path / "out" / "original.txt", folder.path / "out" / "copy.txt"));
        EXPECT_EQ(readFile(folder.path / "out" / "copy.txt"), "shared content");
        EXPECT_EQ(contentsOf(folder.path / "out"),
            (std::vector<std::string>{"copy.txt", "dir", "dir/hard.txt", "original.txt"}));
    }
}

} // namespace
