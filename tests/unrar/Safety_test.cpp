// Nothing is written outside the destination: hostile names, links that point out of it, paths
// that lead through links. Hard links and file copies still get their content.
#include "tests/support/WindowsLinks.h"
#include "tests/unrar/UnrarTesting.h"

namespace {

using namespace unrartest;
using rarwriter::EntryKind;
using rarwriter::Format;

class SafetyTest : public testing::TestWithParam<Format> {
protected:
    // The destination sits two folders down, so that an escape lands somewhere this test sees.
    TempFolder folder_;
    fs::path out() const { return folder_.path() / "a" / "out"; }
    std::vector<std::string> everythingOutsideTheDestination() const
    {
        std::vector<std::string> names;
        for (const std::string& name : contentsOf(folder_.path()))
            if (name.rfind("a/out", 0) != 0 && name != "a" && name != "archive.rar")
                names.push_back(name);
        return names;
    }
};

TEST_P(SafetyTest, hostile_names_are_refused_with_16_and_the_others_go_on)
{
    const std::vector<std::string> hostile = {"../escaped.txt", "a/../../escaped2.txt", "/tmp/molbrin-absolute.txt",
        "C:evil.txt", "c:/evil2.txt", "..", "..\\backslashed.txt"};
    rarwriter::Archive archive{.format = GetParam()};
    for (const std::string& name : hostile)
        archive.entries.push_back({.name = name, .data = "evil"});
    archive.entries.push_back({.name = "fine.txt", .data = "fine"});
    std::string path = writeArchive(folder_.path(), "archive.rar", archive);

    ArchiveRun run = processAll(path, RAR_EXTRACT, out());
    ASSERT_EQ(run.files.size(), hostile.size() + 1);
    for (const ProcessedFile& file : run.files)
        EXPECT_EQ(file.code, file.name == "fine.txt" ? ERAR_SUCCESS : ERAR_ECREATE) << file.name;
    EXPECT_EQ(contentsOf(out()), std::vector<std::string>{"fine.txt"});
    EXPECT_TRUE(everythingOutsideTheDestination().empty());
    EXPECT_FALSE(fs::exists("/tmp/molbrin-absolute.txt"));
}

TEST_P(SafetyTest, links_that_leave_the_destination_are_not_created)
{
    std::string path = writeArchive(folder_.path(), "archive.rar",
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
    EXPECT_EQ(codeOf(run, "up/pwned.txt"), ERAR_SUCCESS);
#ifdef _WIN32
    // Windows makes symbolic links only with the privilege or in developer mode (Wine reports
    // them made and makes none): without, the layer reports 16 and leaves nothing.
    EXPECT_FALSE(windows_links::isSymlink(out() / "up"));
    EXPECT_EQ(readWholeFile(out() / "up" / "pwned.txt"), "owned");
    if (windows_links::systemMakesSymlinks()) {
        EXPECT_EQ(codeOf(run, "deep/fine"), ERAR_SUCCESS);
        EXPECT_EQ(windows_links::symlinkTarget(out() / "deep" / "fine"), "../data.txt");
        EXPECT_EQ(readWholeFile(out() / "deep" / "fine"), "data");
    } else {
        EXPECT_EQ(codeOf(run, "deep/fine"), ERAR_ECREATE);
        EXPECT_EQ(contentsOf(out() / "deep"), std::vector<std::string>{});
    }
#else
    EXPECT_EQ(codeOf(run, "deep/fine"), ERAR_SUCCESS);
    EXPECT_FALSE(fs::is_symlink(out() / "up"));
    EXPECT_EQ(readWholeFile(out() / "up" / "pwned.txt"), "owned");
    EXPECT_EQ(fs::read_symlink(out() / "deep" / "fine"), "../data.txt");
    EXPECT_EQ(readWholeFile(out() / "deep" / "fine"), "data");
#endif
    EXPECT_TRUE(everythingOutsideTheDestination().empty());
}

TEST_P(SafetyTest, nothing_is_written_through_a_link)
{
#ifdef _WIN32
    if (!windows_links::systemMakesSymlinks())
        GTEST_SKIP() << "this Windows makes no symbolic links (no privilege, no developer mode): none can be planted";
#endif
    fs::create_directories(folder_.path() / "victim");
    std::string path = writeArchive(folder_.path(), "archive.rar",
        {.format = GetParam(),
            .entries = {{.name = "real", .kind = EntryKind::Directory, .unixMode = 0755},
                {.name = "alias", .kind = EntryKind::Symlink, .linkTarget = "real"},
                {.name = "alias/through.txt", .data = "through a link"},
                {.name = "planted.txt", .data = "replaced, not followed"}}});
    // A link planted in the destination beforehand, pointing outside it.
    fs::create_directories(out());
    rarwriter::writeFile((folder_.path() / "victim" / "target.txt").string(), "untouched");
#ifdef _WIN32
    ASSERT_TRUE(windows_links::makeSymlink(folder_.path() / "victim" / "target.txt", out() / "planted.txt"));
#else
    fs::create_symlink(folder_.path() / "victim" / "target.txt", out() / "planted.txt");
#endif

    ArchiveRun run = processAll(path, RAR_EXTRACT, out());
    EXPECT_EQ(codeOf(run, "alias"), ERAR_SUCCESS);
    EXPECT_EQ(codeOf(run, "alias/through.txt"), ERAR_ECREATE);
    EXPECT_FALSE(fs::exists(out() / "real" / "through.txt"));
    EXPECT_EQ(codeOf(run, "planted.txt"), ERAR_SUCCESS);
#ifdef _WIN32
    EXPECT_FALSE(windows_links::isSymlink(out() / "planted.txt"));
#else
    EXPECT_FALSE(fs::is_symlink(out() / "planted.txt"));
#endif
    EXPECT_EQ(readWholeFile(out() / "planted.txt"), "replaced, not followed");
    EXPECT_EQ(readWholeFile(folder_.path() / "victim" / "target.txt"), "untouched");
}

#ifdef _WIN32
// Windows takes these names for its devices wherever they stand; the system would open the device
// instead of making a file.
TEST_P(SafetyTest, names_of_windows_devices_are_refused_with_16_and_the_others_go_on)
{
    const std::vector<std::string> devices = {"nul", "CON.txt", "aux", "com1.log", "LPT9", "dir/prn.rar", "Nul .txt"};
    rarwriter::Archive archive{.format = GetParam()};
    for (const std::string& name : devices)
        archive.entries.push_back({.name = name, .data = "to a device"});
    archive.entries.push_back({.name = "fine.txt", .data = "fine"});
    archive.entries.push_back({.name = "nullable.txt", .data = "not a device"});
    std::string path = writeArchive(folder_.path(), "archive.rar", archive);

    ArchiveRun run = processAll(path, RAR_EXTRACT, out());
    ASSERT_EQ(run.files.size(), devices.size() + 2);
    for (const std::string& name : devices)
        EXPECT_EQ(codeOf(run, name), ERAR_ECREATE) << name;
    EXPECT_EQ(codeOf(run, "fine.txt"), ERAR_SUCCESS);
    EXPECT_EQ(codeOf(run, "nullable.txt"), ERAR_SUCCESS);
    EXPECT_EQ(contentsOf(out()), (std::vector<std::string>{"dir", "fine.txt", "nullable.txt"}));
}
#endif

INSTANTIATE_TEST_SUITE_P(Formats, SafetyTest, testing::Values(Format::Rar4, Format::Rar5), formatName);

TEST(LinkContentTest, hard_links_and_file_copies_get_the_content_of_their_target)
{
    TempFolder folder;
    std::string path = writeArchive(folder.path(), "archive.rar",
        {.format = Format::Rar5,
            .entries = {{.name = "dir/original.txt", .data = "the one content"},
                {.name = "hard.txt", .kind = EntryKind::HardLink, .linkTarget = "dir/original.txt"},
                {.name = "other/copy.txt", .kind = EntryKind::FileCopy, .linkTarget = "dir/original.txt"},
                {.name = "orphan.txt", .kind = EntryKind::FileCopy, .linkTarget = "never/unpacked.txt"},
                {.name = "escape.txt", .kind = EntryKind::HardLink, .linkTarget = "../../etc/passwd"}}});
    ArchiveRun run = processAll(path, RAR_EXTRACT, folder.path() / "out");
    EXPECT_EQ(codeOf(run, "hard.txt"), ERAR_SUCCESS);
    EXPECT_EQ(codeOf(run, "other/copy.txt"), ERAR_SUCCESS);
    EXPECT_EQ(readWholeFile(folder.path() / "out" / "hard.txt"), "the one content");
    EXPECT_EQ(readWholeFile(folder.path() / "out" / "other" / "copy.txt"), "the one content");
    EXPECT_EQ(codeOf(run, "orphan.txt"), ERAR_EREFERENCE);
    EXPECT_EQ(codeOf(run, "escape.txt"), ERAR_ECREATE);
    EXPECT_FALSE(fs::exists(folder.path() / "out" / "orphan.txt"));
    EXPECT_FALSE(fs::exists(folder.path() / "out" / "escape.txt"));
}

TEST(LinkContentTest, a_hard_link_shares_its_target_and_a_file_copy_does_not)
{
    TempFolder folder;
    const std::string path = writeArchive(folder.path(), "archive.rar",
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
        ArchiveRun run = processAll(path, RAR_EXTRACT, folder.path() / "out");
        for (const ProcessedFile& file : run.files)
            EXPECT_TRUE(file.name != "dir/hard.txt" || file.code == ERAR_SUCCESS) << file.code;
        EXPECT_EQ(codeOf(run, "copy.txt"), ERAR_SUCCESS);
        EXPECT_EQ(codeOf(run, "self.txt"), ERAR_EREFERENCE);
#ifdef _WIN32
        // The layer makes a copy for a hard link on Windows.
        EXPECT_FALSE(
            fs::equivalent(folder.path() / "out" / "original.txt", folder.path() / "out" / "dir" / "hard.txt"));
        EXPECT_EQ(readWholeFile(folder.path() / "out" / "dir" / "hard.txt"), "shared content");
        EXPECT_EQ(fs::hard_link_count(folder.path() / "out" / "original.txt"), 1u);
#else
        EXPECT_TRUE(fs::equivalent(folder.path() / "out" / "original.txt", folder.path() / "out" / "dir" / "hard.txt"));
        EXPECT_EQ(fs::hard_link_count(folder.path() / "out" / "original.txt"), 2u);
#endif
        EXPECT_FALSE(fs::equivalent(folder.path() / "out" / "original.txt", folder.path() / "out" / "copy.txt"));
        EXPECT_EQ(readWholeFile(folder.path() / "out" / "copy.txt"), "shared content");
        EXPECT_EQ(contentsOf(folder.path() / "out"),
            (std::vector<std::string>{"copy.txt", "dir", "dir/hard.txt", "original.txt"}));
    }
}

} // namespace
