// How unpacked files reach their names: whole or not at all, an older file kept until the new one
// replaces it, and nothing left by a process killed in the middle of a file. Each case runs on both
// ways of writing: unnamed until whole (Linux's O_TMPFILE; on Windows a file marked for removal until
// its commit) and the hidden temporary name that serves where the system offers neither.
#include "unrar/output/SafeOutput.h"
#include "tests/support/ArgumentPointers.h"
#include "tests/unrar/UnrarTesting.h"

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

using namespace unrartest;
using rarwriter::Format;

enum class Writing { Unnamed, NamedTemporary };

std::string writingName(const testing::TestParamInfo<Writing>& info)
{
    return info.param == Writing::Unnamed ? "Unnamed" : "NamedTemporary";
}

// What the data callback, which has no user pointer, sees of the destination.
struct Watch {
    fs::path file;
    std::string contentBefore; // what the file's name must hold while the new one is written
    bool sawAnythingElse = false;
    int cancelAtBlock = -1;
    int blocks = 0;
};
Watch watch;

int watchBlock(unsigned char*, int)
{
    std::error_code error;
    const bool there = fs::exists(watch.file, error);
    if (there != !watch.contentBefore.empty() || (there && readWholeFile(watch.file) != watch.contentBefore))
        watch.sawAnythingElse = true;
    return watch.blocks++ == watch.cancelAtBlock ? -1 : 1;
}

class SafeOutputTest : public testing::TestWithParam<Writing> {
protected:
    void SetUp() override { unrar::writeNamedTemporariesOnly(GetParam() == Writing::NamedTemporary); }
    void TearDown() override { unrar::writeNamedTemporariesOnly(false); }

    fs::path out() const { return folder_.path() / "out"; }
    std::string archive(std::vector<rarwriter::Entry> entries)
    {
        return writeArchive(folder_.path(), "a.rar", {.format = Format::Rar5, .entries = std::move(entries)});
    }
    void plant(const std::string& name, const std::string& content)
    {
        fs::create_directories((out() / name).parent_path());
        rarwriter::writeFile((out() / name).string(), content);
    }

    TempFolder folder_;
};

#ifndef _WIN32
mode_t modeOf(const fs::path& path)
{
    struct stat status { };
    return stat(path.string().c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}
#endif

TEST_P(SafeOutputTest, new_files_appear_whole_under_their_names_with_their_permissions_and_times)
{
    // Folders taken in turn, and back: each file lands in its own folder whichever was used before.
    const std::vector<std::pair<std::string, uint32_t>> files
        = {{"a/one.bin", 0600}, {"b/two.bin", 0777}, {"a/three.bin", 0444}, {"top.bin", 0644}, {"a/b/four.bin", 0640}};
    std::vector<rarwriter::Entry> entries;
    entries.reserve(files.size());
    for (const auto& [name, mode] : files)
        entries.push_back({.name = name, .data = pattern(300 << 10) + name, .unixMode = mode, .mtime = 1500000000});
    const std::string path = archive(entries);
#ifndef _WIN32
    const mode_t previousMask = umask(027);
#endif
    watch = Watch{.file = out() / "a" / "b" / "four.bin"}; // the last: no later block sees it committed
    ArchiveRun run = processAll(path, RAR_EXTRACT, out(), watchBlock);
#ifndef _WIN32
    umask(previousMask);
#endif
    EXPECT_FALSE(watch.sawAnythingElse) << "a/b/four.bin was under its name before it was whole";
    for (const auto& [name, mode] : files) {
        EXPECT_EQ(codeOf(run, name), ERAR_SUCCESS);
        EXPECT_TRUE(readWholeFile(out() / name) == pattern(300 << 10) + name) << name;
        EXPECT_EQ(fs::last_write_time(out() / name), fs::last_write_time(out() / "top.bin")) << name;
#ifndef _WIN32
        EXPECT_EQ(modeOf(out() / name), mode & ~027u) << name;
#endif
    }
    EXPECT_EQ(contentsOf(out()),
        (std::vector<std::string>{
            "a", "a/b", "a/b/four.bin", "a/one.bin", "a/three.bin", "b", "b/two.bin", "top.bin"}));
}

TEST_P(SafeOutputTest, a_replaced_file_keeps_its_old_content_until_the_new_one_takes_its_name)
{
    plant("a.txt", "the old content");
#ifndef _WIN32
    // The old file's other name shows that the new file replaces the name, not the old file's bytes.
    fs::create_hard_link(out() / "a.txt", out() / "other-name.txt");
#endif
    const std::string path = archive({{.name = "a.txt", .data = pattern(1 << 20), .unixMode = 0600}});
    watch = Watch{.file = out() / "a.txt", .contentBefore = "the old content"};
    ArchiveRun run = processAll(path, RAR_EXTRACT, out(), watchBlock);
    EXPECT_EQ(codeOf(run, "a.txt"), ERAR_SUCCESS);
    EXPECT_GT(watch.blocks, 1);
    EXPECT_FALSE(watch.sawAnythingElse) << "a.txt held something else than its old content while the new was written";
    EXPECT_TRUE(readWholeFile(out() / "a.txt") == pattern(1 << 20));
#ifndef _WIN32
    EXPECT_EQ(modeOf(out() / "a.txt"), 0600u);
    EXPECT_EQ(readWholeFile(out() / "other-name.txt"), "the old content");
    EXPECT_EQ(contentsOf(out()), (std::vector<std::string>{"a.txt", "other-name.txt"}));
#else
    EXPECT_EQ(contentsOf(out()), std::vector<std::string>{"a.txt"});
#endif
}

// A file that fails, at any step, leaves what stood under its name as it was, and nothing else.
struct Failure {
    const char* what;
    int code;
    bool damaged = false;
    int cancelAtBlock = -1;
    bool nameIsAFolder = false;
    bool diskFull = false;
};

class FailedFileTest : public SafeOutputTest {
protected:
    static const std::vector<Failure>& failures()
    {
        static const std::vector<Failure> table = {
            {.what = "damaged data", .code = ERAR_BAD_DATA, .damaged = true},
            {.what = "cancelled by the data callback", .code = ERAR_UNKNOWN, .cancelAtBlock = 2},
            {.what = "its name taken by a folder", .code = ERAR_ECREATE, .nameIsAFolder = true},
            {.what = "a full disk", .code = ERAR_EWRITE, .diskFull = true},
        };
        return table;
    }
};

TEST_P(FailedFileTest, a_failed_file_leaves_what_stood_under_its_name_and_nothing_else)
{
    for (const Failure& failure : failures()) {
        SCOPED_TRACE(failure.what);
#ifdef _WIN32
        if (failure.diskFull)
            continue; // Windows has no file size limit to stand in for a full disk
#endif
        fs::remove_all(out());
        if (failure.nameIsAFolder)
            plant("a.bin/inside.txt", "inside");
        else
            plant("a.bin", "the old content");
        const std::string path = archive({{.name = "a.bin", .data = pattern(4 << 20), .badDataCrc = failure.damaged}});
        watch = Watch{.cancelAtBlock = failure.cancelAtBlock};
#ifndef _WIN32
        // A file size limit makes the write fail the way a full disk does.
        auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit small = previous;
        if (failure.diskFull)
            small.rlim_cur = 1 << 20;
        setrlimit(RLIMIT_FSIZE, &small);
#endif
        ArchiveRun run = processAll(path, RAR_EXTRACT, out(), watchBlock);
#ifndef _WIN32
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
#endif
        EXPECT_EQ(codeOf(run, "a.bin"), failure.code);
        if (failure.nameIsAFolder) {
            EXPECT_EQ(contentsOf(out()), (std::vector<std::string>{"a.bin", "a.bin/inside.txt"}));
            EXPECT_EQ(readWholeFile(out() / "a.bin" / "inside.txt"), "inside");
        } else {
            EXPECT_EQ(contentsOf(out()), std::vector<std::string>{"a.bin"});
            EXPECT_EQ(readWholeFile(out() / "a.bin"), "the old content");
        }
    }
}

// --- A process killed in the middle of a file ---

#ifdef _WIN32
std::wstring wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Starts the unpacking process, waits until it is in the middle of a file, and ends it as the system
// ends a process that is killed: at once, nothing of its own code running.
bool killMidFile(const std::vector<std::string>& arguments, const fs::path& ready)
{
    std::wstring line;
    for (const std::string& argument : arguments)
        line += L"\"" + wide(argument) + L"\" ";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    bool reached = false;
    for (int waited = 0; waited < 6000 && !reached; ++waited) {
        reached = fs::exists(ready);
        if (!reached && WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0)
            break;
    }
    TerminateProcess(process.hProcess, 9);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return reached;
}
#else
bool killMidFile(const std::vector<std::string>& arguments, const fs::path& ready)
{
    std::vector<std::string> copies = arguments;
    std::vector<char*> pointers = argumentPointers(copies);
    pid_t child = 0;
    if (posix_spawn(&child, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0)
        return false;
    bool reached = false;
    int status = 0;
    for (int waited = 0; waited < 6000 && !reached; ++waited) {
        reached = fs::exists(ready);
        if (!reached && waitpid(child, &status, WNOHANG) == child)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return reached;
}

// Whether the test's folder takes unnamed files; the unnamed way has nothing to show where not.
bool takesUnnamedFiles(const fs::path& folder)
{
#ifdef O_TMPFILE
    const int file = open(folder.string().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (file >= 0)
        close(file);
    return file >= 0;
#else
    return false;
#endif
}
#endif

TEST_P(SafeOutputTest, a_process_killed_in_the_middle_of_a_file_leaves_the_older_file_whole)
{
#ifndef _WIN32
    if (GetParam() == Writing::Unnamed && !takesUnnamedFiles(folder_.path()))
        GTEST_SKIP() << "the file system of " << folder_.path() << " takes no unnamed files";
#endif
    const std::string path = archive({{.name = "huge.bin", .data = pattern(8 << 20)}});
    for (const bool replacing : {true, false}) {
        SCOPED_TRACE(replacing ? "replacing huge.bin" : "a new huge.bin");
        fs::remove_all(out());
        fs::create_directories(out());
        if (replacing)
            plant("huge.bin", "the old content");
        const fs::path ready = folder_.path() / (replacing ? "ready-replacing" : "ready-new");
        std::vector<std::string> arguments = {MOLBRIN_UNPACK_UNTIL_KILLED, path, out().string(), ready.string()};
        if (GetParam() == Writing::NamedTemporary)
            arguments.emplace_back("--named");
        ASSERT_TRUE(killMidFile(arguments, ready)) << "the unpacking process never reached the middle of the file";

        std::vector<std::string> left = contentsOf(out());
        if (replacing) {
            ASSERT_FALSE(left.empty());
            EXPECT_EQ(readWholeFile(out() / "huge.bin"), "the old content");
            left.erase(std::find(left.begin(), left.end(), "huge.bin"));
        }
        if (GetParam() == Writing::Unnamed) {
            EXPECT_TRUE(left.empty()) << "left behind: " << testing::PrintToString(left);
        } else {
            // What the named way cannot avoid, and the README says: one hidden file, part written.
            ASSERT_EQ(left.size(), 1u) << testing::PrintToString(left);
            EXPECT_EQ(left[0].rfind(".molbrin-", 0), 0u) << left[0];
            EXPECT_GT(fs::file_size(out() / left[0]), 0u);
            EXPECT_LT(fs::file_size(out() / left[0]), uintmax_t{8} << 20);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writings, SafeOutputTest, testing::Values(Writing::Unnamed, Writing::NamedTemporary), writingName);
INSTANTIATE_TEST_SUITE_P(
    Writings, FailedFileTest, testing::Values(Writing::Unnamed, Writing::NamedTemporary), writingName);

} // namespace
