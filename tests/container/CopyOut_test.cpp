#include "container/CopyOut.h"
#include "platform/Paths.h"
#include "tests/support/ContainerBuilder.h"
#include "tests/support/ReadWholeFile.h"
#include "tests/support/TempFolder.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string pattern(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>('a' + (i * 7 + i / 2048) % 26);
    return data;
}

struct Recorded {
    int32_t blocks = -1;
    std::vector<int32_t> steps;
    CopyProgress sink()
    {
        return {[this](int32_t b) { blocks = b; }, [this](int32_t s) { steps.push_back(s); }};
    }
};

rar_record entryAt(int64_t start, int32_t size, const std::string& name)
{
    return {size, start, ContainerBuilder::paddedName(name)};
}

// Every copy runs three ways: an entry on a page boundary copied by the system file to file, an
// entry a few bytes off one, which passes through the program, and the program's way forced, as
// where the system has no such copy (Windows copies no ranges of open files either way).
struct Way {
    const char* name;
    bool kernelCopies;
    int64_t entryStart; // where the first entry's data begins
};

void PrintTo(const Way& way, std::ostream* out)
{
    *out << way.name;
}

class CopyOutTest : public ::testing::TestWithParam<Way> {
protected:
    void SetUp() override { allowKernelCopies(GetParam().kernelCopies); }
    void TearDown() override { allowKernelCopies(true); }
    static int64_t start() { return GetParam().entryStart; }
    // A container whose first entry's data begins at start().
    static ContainerBuilder newContainer()
    {
        std::string header = "MOLBRIN1";
        header.resize(static_cast<size_t>(start() - 40), '\0');
        return ContainerBuilder(header);
    }
    // The bar's positions the copy reports: after each step of 128 blocks, however it is copied.
    static std::vector<int32_t> expectedSteps(int32_t blocks)
    {
        std::vector<int32_t> steps;
        for (int32_t done = 0; done < blocks;)
            steps.push_back(done = std::min(blocks, done + 128));
        return steps;
    }
    std::string path(const std::string& name) const { return folder_.filePath(name); }
    std::vector<std::string> folderContents() const
    {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(folder_.path()))
            names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    TempFolder folder_;
};

TEST_P(CopyOutTest, copies_exactly_the_entry_in_blocks_of_2048)
{
    for (const size_t size : {0, 1, 2047, 2048, 2049, 5000, 2 * 128 * 2048 + 5}) {
        SCOPED_TRACE(size);
        const std::string data = pattern(size);
        // The entry is the container's last bytes: the copy must not read past it.
        ContainerBuilder container = newContainer();
        container.entry("game.rar", data);
        container.writeTo(path("games.001"));
        const rar_record entry = entryAt(start(), static_cast<int32_t>(size), path("game.rar"));

        Recorded progress;
        copyEntryOut(path("games.001"), entry, progress.sink());

        EXPECT_EQ(readWholeFile(path("game.rar")), data);
        const int32_t blocks = static_cast<int32_t>((size + 2047) / 2048);
        EXPECT_EQ(progress.blocks, blocks);
        EXPECT_EQ(progress.steps, expectedSteps(blocks));
    }
}

// 65,536 blocks and more: a 16-bit block count would copy almost nothing.
TEST_P(CopyOutTest, copies_entries_of_128_mib_and_more_whole)
{
    const int32_t size = 128 * 1024 * 1024 + 3000;
    {
        ContainerBuilder head = newContainer();
        head.rawEntry(ContainerBuilder::paddedName("big.rar"), size, "HEAD");
        head.writeTo(path("games.001"));
        fs::resize_file(path("games.001"), static_cast<uintmax_t>(start() + size));
        std::fstream out(path("games.001"), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(start() + size - 4);
        out.write("TAIL", 4);
    }
    Recorded progress;
    copyEntryOut(path("games.001"), entryAt(start(), size, path("big.rar")), progress.sink());

    EXPECT_EQ(progress.blocks, 65538);
    EXPECT_EQ(progress.steps.back(), 65538);
    ASSERT_EQ(fs::file_size(path("big.rar")), static_cast<uintmax_t>(size));
    std::ifstream copy(path("big.rar"), std::ios::binary);
    char head[4], tail[4];
    copy.read(head, 4);
    copy.seekg(size - 4);
    copy.read(tail, 4);
    EXPECT_EQ(std::string(head, 4), "HEAD");
    EXPECT_EQ(std::string(tail, 4), "TAIL");
}

TEST_P(CopyOutTest, replaces_an_existing_file_keeping_its_permissions)
{
    ContainerBuilder container = newContainer();
    container.entry("x.rar", "new content");
    container.writeTo(path("games.001"));
    std::ofstream(path("x.rar")) << "old content that is longer";
    // 0640; Windows keeps of it only that the file is not read-only.
    fs::permissions(path("x.rar"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const fs::perms before = fs::status(path("x.rar")).permissions() & fs::perms::all;

    Recorded progress;
    copyEntryOut(path("games.001"), entryAt(start(), 11, path("x.rar")), progress.sink());
    EXPECT_EQ(readWholeFile(path("x.rar")), "new content");
#ifndef _WIN32
    EXPECT_EQ(before, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
    EXPECT_EQ(fs::status(path("x.rar")).permissions() & fs::perms::all, before);
}

// Backslashes in stored names are separators; relative names resolve against the working folder.
TEST_P(CopyOutTest, stored_windows_path_resolves_against_the_working_folder)
{
    fs::create_directory(path("games"));
    ContainerBuilder container = newContainer();
    container.entry("games\\x.rar", "data");
    container.writeTo(path("games.001"));
    const auto previous = fs::current_path();
    fs::current_path(folder_.path());
    Recorded progress;
    copyEntryOut("games.001", entryAt(start(), 4, "games\\x.rar"), progress.sink());
    fs::current_path(previous);
    EXPECT_EQ(readWholeFile(path("games/x.rar")), "data");
}

struct CopyFailure {
    int code = 0;     // 0 when the copy succeeded
    std::string file; // the file the error names
};

CopyFailure copyFailure(const std::string& container, const rar_record& entry)
{
    Recorded progress;
    try {
        copyEntryOut(container, entry, progress.sink());
    } catch (const EInOutError& error) {
        return {error.ErrorCode(), error.fileName()};
    }
    return {};
}

// Every failure leaves an existing destination exactly as it was and no temporary file behind,
// and names the destination, or the container when reading it failed.
TEST_P(CopyOutTest, failures_leave_the_destination_untouched)
{
    ContainerBuilder container = newContainer();
    container.entry("a.rar", pattern(50000));
    container.writeTo(path("games.001"));
    fs::create_directory(path("folder"));

    struct Case {
        const char* what;
        rar_record entry;
        int code;
        bool namesContainer; // rather than the destination (as far as the 32-byte name reaches)
        std::function<void()> arrange;
    };
    const std::string old = "old archive";
    auto existing = [&](const std::string& name, fs::perms perms) {
        return [&, name, perms] {
            fs::remove(path(name));
            std::ofstream(path(name)) << old;
            fs::permissions(path(name), perms);
        };
    };
    const Case cases[] = {
        {"missing folder", entryAt(start(), 100, path("nowhere/a.rar")), io_code::InvalidFilename, false, [] {}},
        {"read-only destination", entryAt(start(), 100, path("ro.rar")), io_code::AccessDenied, false,
            existing("ro.rar", fs::perms::owner_read)},
        {"destination is a folder", entryAt(start(), 100, path("folder")), io_code::AccessDenied, false, [] {}},
        {"container ends early", entryAt(start(), 60000, path("short.rar")), io_code::ReadBeyondEnd, true,
            existing("short.rar", fs::perms::owner_all)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        const auto before = folderContents();
        const CopyFailure failure = copyFailure(path("games.001"), c.entry);
        EXPECT_EQ(failure.code, c.code);
        const std::string destination = textUpToNul(c.entry.name);
        EXPECT_EQ(failure.file, c.namesContainer ? path("games.001") : destination);
        EXPECT_EQ(folderContents(), before);
        if (fs::is_regular_file(destination)) {
            EXPECT_EQ(readWholeFile(destination), old);
        }
    }
}

#ifdef _WIN32
// Windows takes these names for its devices in any folder; the copy would write to the device. They
// are refused as invalid file names, and nothing is left behind.
TEST_P(CopyOutTest, names_of_windows_devices_are_refused_as_invalid_filenames)
{
    ContainerBuilder container = newContainer();
    container.entry("nul.rar", "to the device");
    container.writeTo(path("games.001"));
    for (const char* name : {"nul.rar", "NUL", "con.rar", "Aux", "com1.rar", "lpt3.r00", "Prn .rar"}) {
        SCOPED_TRACE(name);
        const rar_record entry = entryAt(start(), 13, path(name));
        ASSERT_EQ(textUpToNul(entry.name), path(name)) << "the folder's path leaves the name no room";
        const CopyFailure failure = copyFailure(path("games.001"), entry);
        EXPECT_EQ(failure.code, io_code::InvalidFilename);
        EXPECT_EQ(failure.file, path(name));
        EXPECT_EQ(folderContents(), std::vector<std::string>{"games.001"});
    }
    copyEntryOut(path("games.001"), entryAt(start(), 13, path("nullable.rar")), Recorded().sink());
    EXPECT_EQ(readWholeFile(path("nullable.rar")), "to the device");
}
#endif

// A write the system refuses for lack of room reports "Disk full" and names the
// destination, not the temporary file it was writing; here the file-size limit
// stands in for a full disk.
TEST_P(CopyOutTest, full_disk_reports_code_101_and_keeps_the_old_file)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file size limit to stand in for a full disk";
#else
    ContainerBuilder container = newContainer();
    container.entry("a.rar", pattern(3 * 1024 * 1024));
    container.writeTo(path("games.001"));
    std::ofstream(path("a.rar")) << "old archive";

    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 1024 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    const CopyFailure failure = copyFailure(path("games.001"), entryAt(start(), 3 * 1024 * 1024, path("a.rar")));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(failure.code, io_code::DiskFull);
    EXPECT_EQ(ioErrorMessage(failure.code), "Disk full");
    EXPECT_EQ(failure.file, path("a.rar"));
    EXPECT_EQ(readWholeFile(path("a.rar")), "old archive");
    EXPECT_EQ(folderContents(), (std::vector<std::string>{"a.rar", "games.001"}));
#endif
}

TEST_P(CopyOutTest, destination_naming_the_container_itself_is_refused)
{
    ContainerBuilder container = newContainer();
    container.entry("games.001", "data that must survive").entry("b", "");
    container.writeTo(path("games.001"));
    fs::create_hard_link(path("games.001"), path("alias.001"));
    const std::string before = readWholeFile(path("games.001"));

    for (const std::string& name : {path("games.001"), folder_.filePath("./games.001"), path("alias.001")}) {
        SCOPED_TRACE(name);
        Recorded progress;
        try {
            copyEntryOut(path("games.001"), entryAt(start(), 22, name), progress.sink());
            ADD_FAILURE() << "the copy-out overwrote its own container";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("is the container"), std::string::npos) << error.what();
        }
        EXPECT_EQ(progress.blocks, -1);
    }
    EXPECT_EQ(readWholeFile(path("games.001")), before);
}

TEST_P(CopyOutTest, container_that_cannot_be_opened_creates_nothing)
{
    Recorded progress;
    EXPECT_THROW(
        copyEntryOut(path("missing.001"), entryAt(start(), 10, path("a.rar")), progress.sink()), ContainerOpenError);
    EXPECT_TRUE(folderContents().empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, CopyOutTest,
    ::testing::Values(
        Way{"SystemCopy", true, 4096}, Way{"ShiftedEntry", true, 48}, Way{"ThroughTheProgram", false, 4096}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompletionText, follows_the_first_lower_case_rar)
{
    const std::string nul(1, '\0');
    struct Case {
        std::string stored;
        std::string shown; // up to the first NUL, as the box shows it
    } const cases[] = {
        {ContainerBuilder::paddedName("games\\doom.rar"), "games\\doom.rar"},
        {ContainerBuilder::paddedName("doom.rar part two"), "doom.rar succesfully extracted!"},
        {std::string(28, 'x') + ".rar", std::string(28, 'x') + ".rarsuccesfully extracted!"},
        {ContainerBuilder::paddedName("DOOM.RAR"), "DOOMsuccesfully extracted!"},
        {ContainerBuilder::paddedName("ab"), "ab"},
        {ContainerBuilder::paddedName("a.rarb"), "a.rarbsuccesfully extracted!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string text = completionText(c.stored);
        EXPECT_EQ(text.substr(0, text.find('\0')), c.shown);
    }
}

}
