// The extended open and the one callback: volume changes, unpacked data and password requests all
// reach the caller's UNRARCALLBACK with its user data, and a password can be given before any
// file is unpacked, only when one is needed, and is asked for no more often than needed.
#include "tests/support/Corpus.h"
#include "tests/unrar/EncryptedRar5Archives.h"
#include "tests/unrar/UnrarTesting.h"

#include <cstring>

namespace {

using namespace unrartest;

// What one archive's callback was asked, and how it answers.
struct CallbackLog {
    std::vector<std::string> passwordAnswers; // one per request, in order; "" refuses
    // Counts refused requests too, so a test can tell how often the layer asked, not only how
    // often it was answered.
    size_t passwordRequests = 0;
    std::string data;
    std::vector<std::pair<std::string, int>> volumes;
};

// `userData` is the address of the test's CallbackLog, which OpenedEx puts in `UserData`.
// Returning 1 goes on and -1 refuses.
int logCallback(unsigned int message, LPARAM userData, LPARAM first, LPARAM second)
{
    CallbackLog& log = *reinterpret_cast<CallbackLog*>(userData);
    switch (message) {
    case UCM_NEEDPASSWORD: {
        const size_t request = log.passwordRequests++;
        // A request past the end of the list is refused like an empty answer. With the one answer
        // {"secret"}, request 0 gets it and request 1 gets -1, so a needless second request cannot
        // pass unseen.
        if (request >= log.passwordAnswers.size() || log.passwordAnswers[request].empty())
            return -1;
        const std::string& answer = log.passwordAnswers[request];
        // `second` is the size of the caller's buffer, and the terminating zero has to fit too:
        // "secret" needs 7 bytes.
        if (answer.size() + 1 > static_cast<size_t>(second))
            return -1;
        std::memcpy(reinterpret_cast<char*>(first), answer.c_str(), answer.size() + 1);
        return 1;
    }
    // The block is counted, not zero-terminated. Blocks of successive files are joined with
    // nothing between them.
    case UCM_PROCESSDATA: log.data.append(reinterpret_cast<const char*>(first), static_cast<size_t>(second)); return 1;
    case UCM_CHANGEVOLUME:
        log.volumes.emplace_back(reinterpret_cast<const char*>(first), static_cast<int>(second));
        return 1;
    default: return -1;
    }
}

// Owns the handle from the open to the end of the scope. The layer holds the log's address
// meanwhile, so the log must be declared before this object and outlive it.
struct OpenedEx {
    OpenedEx(const std::string& path, CallbackLog& log) : name(path)
    {
        // `ArcName` is a mutable pointer, so it points into the member copy `name` and not into
        // the caller's const path.
        data.ArcName = name.data();
        data.OpenMode = RAR_OM_EXTRACT;
        data.Callback = logCallback;
        data.UserData = reinterpret_cast<LPARAM>(&log);
        handle = RAROpenArchiveEx(&data);
    }
    ~OpenedEx()
    {
        if (handle != nullptr)
            RARCloseArchive(handle);
    }
    // A copy would close the same handle a second time.
    OpenedEx(const OpenedEx&) = delete;
    OpenedEx& operator=(const OpenedEx&) = delete;

    // Each file's code, in order, extracting into `folder`.
    std::vector<int> extractAll(const fs::path& folder)
    {
        std::vector<int> codes;
        RARHeaderData header{};
        std::string destination = folder.string();
        // A file that fails does not end the loop; its code is kept and the next header is read.
        // The loop stops at the first header result other than success, so callers compare the
        // whole list to notice a missing file.
        while (RARReadHeader(handle, &header) == ERAR_SUCCESS)
            codes.push_back(RARProcessFile(handle, RAR_EXTRACT, destination.data(), nullptr));
        return codes;
    }

    std::string name;
    RAROpenArchiveDataEx data{};
    RARHANDLE handle = nullptr;
};

std::string twoEncryptedFiles(const fs::path& folder)
{
    std::string path = (folder / "locked.rar").string();
    // Neither entry has a password of its own, so both are under "secret". Both carry a check
    // value, which lets a wrong password be told from damaged data.
    rarwriter::writeFile(path, encryptedArchive({{"one.txt", "first file"}, {"two.txt", "second file"}}, "secret"));
    return path;
}

TEST(ExtendedOpenTest, a_password_is_asked_once_and_serves_every_encrypted_file)
{
    TempFolder folder;
    CallbackLog log{{"secret"}};
    OpenedEx archive(twoEncryptedFiles(folder.path()), log);
    ASSERT_EQ(archive.data.OpenResult, ERAR_SUCCESS);
    EXPECT_EQ(log.passwordRequests, 0U) << "plain headers need no password at the open";
    EXPECT_EQ(archive.extractAll(folder.path() / "out"), (std::vector<int>{ERAR_SUCCESS, ERAR_SUCCESS}));
    EXPECT_EQ(log.passwordRequests, 1U);
    EXPECT_EQ(readWholeFile(folder.path() / "out" / "one.txt"), "first file");
    EXPECT_EQ(readWholeFile(folder.path() / "out" / "two.txt"), "second file");
    // The lengths are 10 and 11 bytes, though each file is encrypted as 16: the padding must not
    // reach the callback.
    EXPECT_EQ(log.data, "first filesecond file") << "unpacked data goes through the same callback";
}

TEST(ExtendedOpenTest, a_refused_or_wrong_password_costs_the_file_and_writes_nothing)
{
    struct Case {
        const char* what;
        std::vector<std::string> answers;
        int code;
    };
    // "refused" needs an answer for each file, since nothing is kept after a refusal. "wrong" has
    // a single answer for two files: were the second file to ask again, it would be refused and
    // give ERAR_MISSING_PASSWORD instead of ERAR_BAD_PASSWORD.
    const Case cases[] = {
        {"refused", {"", ""}, ERAR_MISSING_PASSWORD},
        {"wrong", {"guess"}, ERAR_BAD_PASSWORD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        CallbackLog log{c.answers};
        OpenedEx archive(twoEncryptedFiles(folder.path()), log);
        ASSERT_EQ(archive.data.OpenResult, ERAR_SUCCESS);
        EXPECT_EQ(archive.extractAll(folder.path() / "out"), (std::vector<int>{c.code, c.code}));
        EXPECT_FALSE(fs::exists(folder.path() / "out" / "one.txt"));
        EXPECT_FALSE(fs::exists(folder.path() / "out" / "two.txt"));
    }
}

TEST(ExtendedOpenTest, a_password_set_beforehand_is_not_asked_for)
{
    TempFolder folder;
    // This answer is also a wrong password, so asking for it would fail the files as well as raise
    // the count.
    CallbackLog log{{"never used"}};
    OpenedEx archive(twoEncryptedFiles(folder.path()), log);
    ASSERT_EQ(archive.data.OpenResult, ERAR_SUCCESS);
    char password[] = "secret";
    RARSetPassword(archive.handle, password);
    EXPECT_EQ(archive.extractAll(folder.path() / "out"), (std::vector<int>{ERAR_SUCCESS, ERAR_SUCCESS}));
    EXPECT_EQ(log.passwordRequests, 0U);
}

TEST(ExtendedOpenTest, the_plain_open_never_asks)
{
    TempFolder folder;
    OpenArchive archive(twoEncryptedFiles(folder.path()));
    ASSERT_EQ(archive.data.OpenResult, ERAR_SUCCESS);
    RARHeaderData header{};
    ASSERT_EQ(RARReadHeader(archive.handle, &header), ERAR_SUCCESS);
    // No password was set, so the result is the same code as for a refused request. RAR_TEST
    // writes no file and needs no destination.
    EXPECT_EQ(RARProcessFile(archive.handle, RAR_TEST, nullptr, nullptr), ERAR_MISSING_PASSWORD);
}

TEST(ExtendedOpenTest, the_open_reports_the_archive_flags)
{
    TempFolder folder;
    rarwriter::Archive solid;
    solid.solid = true;
    solid.comment = "a comment";
    solid.entries.push_back({"a.txt", "a"});
    CallbackLog log;
    OpenedEx archive(writeArchive(folder.path(), "solid.rar", solid), log);
    ASSERT_EQ(archive.data.OpenResult, ERAR_SUCCESS);
    // Compared whole, not masked, so a flag set without reason fails the test too.
    EXPECT_EQ(archive.data.Flags, static_cast<unsigned>(ROADF_SOLID | ROADF_COMMENT));
}

TEST(ExtendedOpenTest, the_open_reports_encrypted_headers)
{
    SKIP_WITHOUT_CORPUS();
    const fs::path archive = corpusFolder() / "rar5-hpsw.rar";
    // The headers themselves are encrypted, so the one request comes during the open, before any
    // header is read by the test.
    CallbackLog log{{"password"}};
    OpenedEx opened(archive.string(), log);
    ASSERT_EQ(opened.data.OpenResult, ERAR_SUCCESS);
    EXPECT_NE(opened.data.Flags & ROADF_ENCHEADERS, 0U);
    EXPECT_EQ(log.passwordRequests, 1U);
}

TEST(ExtendedOpenTest, volume_changes_reach_the_callback)
{
    SKIP_WITHOUT_CORPUS();
    const fs::path first = corpusFolder() / "rar5-vols.part1.rar";
    TempFolder folder;
    CallbackLog log;
    OpenedEx archive(first.string(), log);
    ASSERT_EQ(archive.data.OpenResult, ERAR_SUCCESS);
    EXPECT_NE(archive.data.Flags & ROADF_VOLUME, 0U);
    for (int code : archive.extractAll(folder.path()))
        EXPECT_EQ(code, ERAR_SUCCESS);
    // Three volumes make two changes, as the first volume is opened by the test itself. The count
    // is asserted because the lines below index both entries.
    ASSERT_EQ(log.volumes.size(), 2U);
    EXPECT_EQ(fs::path(log.volumes[0].first).filename(), "rar5-vols.part2.rar");
    EXPECT_EQ(fs::path(log.volumes[1].first).filename(), "rar5-vols.part3.rar");
    // RAR_VOL_NOTIFY tells of a volume that was found; a missing one would be asked for with
    // RAR_VOL_ASK.
    EXPECT_EQ(log.volumes[0].second, RAR_VOL_NOTIFY);
}

} // namespace
