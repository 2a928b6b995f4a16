// Archives whose headers are encrypted: the corpus's real ones (RAR 5 and RAR 3.x), and archives
// made here with real AES (Nettle encrypts, the layer decrypts). With the password every entry is
// listed as the archive holds it and the comment reads; a wrong password fails the open with 24,
// none with 22; damaged and cut archives end with a code and leave only whole files.
#include "tests/support/Corpus.h"
#include "tests/support/EncryptedRarBlocks.h"
#include "tests/unrar/UnrarTesting.h"
#include "unrar/ArchiveSession.h"
#include "unrar/LayerFailure.h"
#include "unrar/headers/HeaderWalker.h"

#include <algorithm>

namespace {

using namespace unrartest;
using encrar::Assembled;
using encrar::filled;

// The two-byte "ä" takes the password outside ASCII, so a wrong text conversion on the way to a
// key would show here. Plain "password" is the wrong one for the archives made below, yet the
// right one for the corpus archives.
const std::string password = "pässword";

// Turns a LayerFailure into the code it carries, so that a step that throws and one that returns a
// code are compared alike. Another kind of exception passes through and fails the test.
template <typename Step> int codeOf(Step&& step)
{
    try {
        return step();
    } catch (const unrar::LayerFailure& failure) {
        return failure.code();
    }
}

// What one session makes of an archive, as the C API reports it, the password given when the
// session asks for it.
struct SessionRun {
    // Set even when the open fails; the fields from commentState on then keep their defaults.
    int openCode = 0;
    // Counts the calls of the password callback, so a test can tell one request for a whole
    // archive from one per header or per volume.
    int passwordRequests = 0;
    unsigned commentState = 0;
    std::string comment;
    // One record for each header read, with the header and the code its processing gave.
    std::vector<ProcessedFile> files;
    // The code that stopped the header loop: ERAR_END_ARCHIVE after a full read, or the failure
    // that cut it short.
    int endCode = 0;
};

// Opens a session, takes the comment, then reads and processes entries in turn until a header does
// not come. With the default operation the entries are merely listed; an empty destination is
// handed on as null.
SessionRun runSession(
    const std::string& path, const std::string& given, int operation = RAR_SKIP, const fs::path& destination = {})
{
    SessionRun run;
    std::unique_ptr<unrar::ArchiveSession> session;
    run.openCode = codeOf([&] {
        // The callback counts into `run` by reference, which works because `run` is declared
        // before the session and outlives it. The password is captured by value.
        session = std::make_unique<unrar::ArchiveSession>(path, [&run, given] {
            ++run.passwordRequests;
            return given;
        });
        return ERAR_SUCCESS;
    });
    // A constructor that threw leaves the pointer empty, so there is nothing to read or close.
    if (!session)
        return run;
    std::vector<char> buffer(65536);
    unsigned size = 0;
    run.commentState = session->copyComment(buffer.data(), static_cast<unsigned>(buffer.size()), size);
    // The reported size is one more than the length of the text, for the closing zero: a comment
    // of 3 characters gives 4. Without the subtraction the zero would end up in the string and
    // comparisons would fail.
    if (run.commentState == 1)
        run.comment.assign(buffer.data(), size - 1);
    // processFile takes a pointer to writable characters, so the path needs a string of its own
    // that lives through the loop.
    std::string folder = destination.string();
    for (;;) {
        ProcessedFile file;
        // The end of the archive and a damaged header both leave through this code; the caller
        // tells them apart by endCode.
        run.endCode = codeOf([&] { return session->readHeader(file.header); });
        if (run.endCode != ERAR_SUCCESS)
            break;
        file.name = file.header.FileName;
        // A file that fails is recorded and the loop goes on with the next header, so one bad file
        // does not hide those behind it.
        file.code = codeOf(
            [&] { return session->processFile(operation, folder.empty() ? nullptr : folder.data(), nullptr); });
        run.files.push_back(file);
    }
    session->close();
    return run;
}

// The C API: RAROpenArchiveEx's callback gives the password while the headers are read.
struct Answer {
    std::string password; // none is given when empty
    // Grows with each UCM_NEEDPASSWORD message, refused ones included.
    int requests = 0;
};

// The callback finds its Answer through the user data given at the open. 1 lets the layer go on;
// -1 refuses.
int answerPassword(unsigned int message, LPARAM userData, LPARAM buffer, LPARAM size)
{
    auto* answer = reinterpret_cast<Answer*>(userData);
    // Testing a file also brings messages about its data; they are let through and not counted.
    if (message != UCM_NEEDPASSWORD)
        return 1;
    ++answer->requests;
    // The closing zero needs room too: a buffer of 8 takes a password of up to 7 bytes, and one of
    // 8 is refused rather than cut.
    if (answer->password.empty() || answer->password.size() >= static_cast<size_t>(size))
        return -1;
    // The added 1 copies the closing zero, which is how the reader of the buffer finds the end.
    std::copy(answer->password.c_str(), answer->password.c_str() + answer->password.size() + 1,
        reinterpret_cast<char*>(buffer));
    return 1;
}

// The counterpart of SessionRun for the C API, where results come back as values in structures and
// not as exceptions.
struct ApiRun {
    unsigned openResult = 0;
    std::string comment;
    std::vector<ProcessedFile> files;
    int endCode = 0;
};

// Opens, reads and tests an archive through the exported functions. The Answer is passed by
// address, so it has to live until the handle is closed, and its request count can be read
// afterwards.
ApiRun runApi(const std::string& path, Answer& answer)
{
    ApiRun run;
    std::string name = path;
    std::vector<char> comment(65536);
    // The braces zero the structure, so each field not set below is null or 0.
    RAROpenArchiveDataEx open{};
    open.ArcName = name.data();
    open.OpenMode = RAR_OM_EXTRACT;
    open.CmtBuf = comment.data();
    open.CmtBufSize = static_cast<unsigned>(comment.size());
    open.Callback = answerPassword;
    open.UserData = reinterpret_cast<LPARAM>(&answer);
    RARHANDLE handle = RAROpenArchiveEx(&open);
    // Read before the handle is checked, because a failed open gives a null handle and its reason
    // is found here.
    run.openResult = open.OpenResult;
    if (handle == nullptr)
        return run;
    if (open.CmtState == 1)
        run.comment.assign(comment.data(), open.CmtSize - 1);
    for (;;) {
        ProcessedFile file;
        run.endCode = RARReadHeader(handle, &file.header);
        if (run.endCode != ERAR_SUCCESS)
            break;
        file.name = file.header.FileName;
        // RAR_TEST unpacks and checks the data without writing, so no destination is needed.
        file.code = RARProcessFile(handle, RAR_TEST, nullptr, nullptr);
        run.files.push_back(file);
    }
    RARCloseArchive(handle);
    return run;
}

// Goes below the session to the walker itself, for what the C structures do not carry, such as
// salts and data offsets. An archive whose headers are plain fails the expectation at once. A
// failure thrown by the walker is not caught, so it fails the test.
std::vector<unrar::ArchiveEntry> walkAll(const std::string& path, const std::string& given)
{
    unrar::VolumeSet volumes(path);
    unrar::HeaderWalker walker(volumes, [given] { return given; });
    EXPECT_TRUE(walker.hasEncryptedHeaders());
    std::vector<unrar::ArchiveEntry> entries;
    unrar::ArchiveEntry entry;
    while (walker.next(entry) == ERAR_SUCCESS) {
        // One entry object is reused for the whole walk, so it is copied after finish has had it
        // and before the next call to next.
        walker.finish(entry);
        entries.push_back(entry);
    }
    return entries;
}

// Returns the full path as a string, the form in which sessions, walkers and the C API take it. An
// existing file of that name is replaced.
std::string writeBytes(const fs::path& folder, const std::string& name, const std::string& bytes)
{
    std::string path = (folder / name).string();
    rarwriter::writeFile(path, bytes);
    return path;
}

// --- The corpus ---

struct CorpusArchive {
    fs::path path;
    // Taken from the manifest row of kind "archive"; stays empty when that row has no comment.
    std::string comment;
    // The remaining rows in manifest order; the tests compare them with the archive's entries
    // index by index.
    std::vector<ManifestRow> entries;
};

// Splits the manifest rows of one archive into its comment and its entries. A name without rows
// gives no entries, which SetUp reports.
CorpusArchive corpusArchive(const std::string& name)
{
    CorpusArchive archive{corpusFolder() / name, {}, {}};
    for (const ManifestRow& row : manifestRowsOf(name)) {
        if (row.kind == "archive")
            archive.comment = row.comment.value_or("");
        else
            archive.entries.push_back(row);
    }
    return archive;
}

// The parameter is the archive's file name in the corpus folder. Each test runs once per archive.
class CorpusEncryptedHeadersTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_CORPUS();
        archive_ = corpusArchive(GetParam());
        // A fatal failure in SetUp keeps the test body from running, so a wrong archive name is
        // reported as such and not as a mismatch of entries.
        ASSERT_FALSE(archive_.entries.empty()) << GetParam() << " is not in MANIFEST.tsv";
    }
    CorpusArchive archive_;
};

TEST_P(CorpusEncryptedHeadersTest, the_walk_lists_every_entry_of_the_manifest)
{
    const std::vector<unrar::ArchiveEntry> entries = walkAll(archive_.path.string(), "password");
    // Fatal, since the loop below uses one index for both lists.
    ASSERT_EQ(entries.size(), archive_.entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const ManifestRow& row = archive_.entries[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(entries[i].name, row.name);
        EXPECT_EQ(entries[i].unpackedSize, row.size);
        // Both sides are reduced to "directory or not", so the manifest may use other kinds
        // without a matching EntryKind.
        EXPECT_EQ(entries[i].kind == unrar::EntryKind::Directory, row.kind == "dir");
        EXPECT_EQ(entries[i].encrypted, row.encrypted);
        // Each RAR 3.x/4.x file brings the salt of its data's key.
        bool rar4 = archive_.path.filename().string().rfind("rar3", 0) == 0;
        // A RAR 3.x entry with plain data must have no salt, and a RAR 5 entry none in any case;
        // checking mere presence for encrypted files would miss a salt set by mistake.
        EXPECT_EQ(entries[i].rar3Salt.has_value(), rar4 && entries[i].encrypted);
        // Holds for directories as well: an entry without data still has a part.
        EXPECT_FALSE(entries[i].parts.empty());
    }
}

TEST_P(CorpusEncryptedHeadersTest, the_session_reads_the_comment_and_asks_for_the_password_once)
{
    SessionRun run = runSession(archive_.path.string(), "password");
    ASSERT_EQ(run.openCode, ERAR_SUCCESS);
    // One answer has to serve for the comment and all headers, so the session must keep the
    // password after the first request.
    EXPECT_EQ(run.passwordRequests, 1);
    EXPECT_EQ(run.commentState, 1u);
    EXPECT_EQ(run.comment, archive_.comment);
    ASSERT_EQ(run.files.size(), archive_.entries.size());
    for (size_t i = 0; i < run.files.size(); ++i) {
        EXPECT_EQ(run.files[i].name, archive_.entries[i].name);
        EXPECT_EQ(run.files[i].header.UnpSize, archive_.entries[i].size);
    }
    EXPECT_EQ(run.endCode, ERAR_END_ARCHIVE);
}

TEST_P(CorpusEncryptedHeadersTest, a_wrong_password_fails_the_open_with_24_and_none_with_22)
{
    // Differs from the right password in its last letter alone.
    SessionRun wrong = runSession(archive_.path.string(), "passwore");
    EXPECT_EQ(wrong.openCode, ERAR_BAD_PASSWORD);
    // An empty answer counts as no password given, not as a wrong one, and the session must not
    // ask again.
    SessionRun none = runSession(archive_.path.string(), "");
    EXPECT_EQ(none.openCode, ERAR_MISSING_PASSWORD);
    EXPECT_EQ(none.passwordRequests, 1);
}

// The suffix is the first four letters of the file name, "rar5" and "rar3". Test names must be
// unique and free of dashes and dots, so another archive starting with the same four letters needs
// a different rule here.
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusEncryptedHeadersTest, testing::Values("rar5-hpsw.rar", "rar3-comment-hpsw.rar"),
    [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param).substr(0, 4); });

// Tested through the C API, extracted through the session.
TEST(CorpusEncryptedHeadersDataTest, rar5_files_unpack_to_their_manifest_crcs)
{
    SKIP_WITHOUT_CORPUS();
    const CorpusArchive archive = corpusArchive("rar5-hpsw.rar");
    TempFolder folder;
    Answer answer{"password"};
    ApiRun tested = runApi(archive.path.string(), answer);
    SessionRun extracted = runSession(archive.path.string(), "password", RAR_EXTRACT, folder.path() / "out");
    ASSERT_EQ(tested.files.size(), archive.entries.size());
    ASSERT_EQ(extracted.files.size(), archive.entries.size());
    for (size_t i = 0; i < archive.entries.size(); ++i) {
        const ManifestRow& row = archive.entries[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tested.files[i].code, ERAR_SUCCESS);
        EXPECT_EQ(extracted.files[i].code, ERAR_SUCCESS);
        const std::string content = readWholeFile(folder.path() / "out" / row.name);
        // The extracted bytes are measured against the manifest with the test's own CRC code, so
        // this does not lean on the layer's check of its own output.
        EXPECT_EQ(content.size(), row.size);
        EXPECT_EQ(rarwriter::crc32(0, content.data(), content.size()), row.crc);
    }
}

// --- RAR 5 archives made here ---

constexpr unsigned fewIterations = 2; // the derivation is not what is tested here

// Serves twice: the archive builders make blocks from it, and the checks compare the unpacked
// result with it. A name and data alone describe an encrypted file.
struct Content {
    std::string name;
    std::string data;
    bool directory = false;
    // Speaks of the data alone. The headers of these archives are encrypted for every entry, so a
    // directory or a plain file has false here and still sits behind an encrypted header.
    bool encrypted = true;
};

// The order is that of the archive, and expectUnpacked relies on it. The set holds a directory, a
// file inside it, an encrypted file without data, one with a keyed CRC and one with plain data.
const std::vector<Content> rar5Contents = {
    {"folder", "", true, false},
    {"folder/inner.bin", pattern(70000)},
    {"empty.txt", ""},
    {"keyed.txt", "a keyed CRC"},
    // Data that is not encrypted, of a size that fills no block: it follows its header's padding.
    {"plain.txt", "plain", false, false},
};
const std::string rar5Comment = "a comment under encrypted headers\n";

// Puts the signature and the encryption header first, both plain, then encrypted headers up to the
// end block. A header and its data go into one add call, as one block.
Assembled rar5Archive(const encrar::Rar5Encryption& keys, bool withCheck)
{
    Assembled archive;
    archive.add(std::string(rawrar::rar5Signature, 8));
    archive.add(keys.encryptionHeader(withCheck));
    archive.add(keys.encrypted(rawrar::rar5Main(false), 1));
    archive.add(keys.encryptedComment(rar5Comment, 3));
    uint8_t ivSeed = 10;
    for (const Content& entry : rar5Contents) {
        // The five entries get the seeds 12, 14, 16, 18 and 20. The main header has 1, the comment
        // 3 and the end block 99, so no seed is handed out twice.
        ivSeed += 2;
        // Three forms: a directory has a header and no data; an encrypted file comes from the
        // helper, with a keyed CRC for keyed.txt alone; a plain file has its header encrypted here
        // and its bytes appended as they are.
        if (entry.directory)
            archive.add(keys.encrypted(rawrar::rar5Block(2, 0, rawrar::rar5FileBody(entry.name, 0, 0, true)), ivSeed));
        else if (entry.encrypted)
            archive.add(keys.encryptedFile(entry.name, entry.data, ivSeed, entry.name == "keyed.txt"));
        else
            archive.add(keys.encrypted(rawrar::rar5Block(2, rawrar::HasData,
                                           rawrar::rar5FileBody(entry.name, entry.data.size(),
                                               rarwriter::crc32(0, entry.data.data(), entry.data.size())),
                                           entry.data.size()),
                            ivSeed)
                + entry.data);
    }
    archive.add(keys.encrypted(rawrar::rar5End(false), 99));
    return archive;
}

// Compares a finished extraction with the contents in archive order. A failed ASSERT returns from
// this helper and not from the test that called it, so checks after the call still run.
void expectUnpacked(const SessionRun& run, const std::vector<Content>& contents, const fs::path& out)
{
    ASSERT_EQ(run.openCode, ERAR_SUCCESS);
    ASSERT_EQ(run.files.size(), contents.size());
    EXPECT_EQ(run.endCode, ERAR_END_ARCHIVE);
    for (size_t i = 0; i < contents.size(); ++i) {
        const Content& entry = contents[i];
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(run.files[i].name, entry.name);
        EXPECT_EQ(run.files[i].code, ERAR_SUCCESS);
        // Comparing with the whole mask holds whether the flag is one bit or several; a test for
        // nonzero would accept part of it.
        EXPECT_EQ((run.files[i].header.Flags & RHDF_DIRECTORY) == RHDF_DIRECTORY, entry.directory);
        EXPECT_EQ((run.files[i].header.Flags & RHDF_ENCRYPTED) != 0, entry.encrypted);
        if (entry.directory) {
            // A directory brings no data, so its creation on disk is checked separately.
            EXPECT_TRUE(fs::is_directory(out / entry.name));
        } else {
            // Compared as a plain truth value, so a mismatch does not print 70000 bytes.
            EXPECT_TRUE(readWholeFile(out / entry.name) == entry.data);
        }
    }
}

// The parameter says whether the encryption header stores a check value for the password. Both
// forms must give the same results and codes.
class Rar5EncryptedHeadersTest : public testing::TestWithParam<bool> {
protected:
    TempFolder folder_;
};

TEST_P(Rar5EncryptedHeadersTest, every_entry_and_the_comment_read_back_and_unpack)
{
    const encrar::Rar5Encryption keys(password, fewIterations);
    const std::string path = writeBytes(folder_.path(), "hp.rar", rar5Archive(keys, GetParam()).bytes);
    SessionRun run = runSession(path, password, RAR_EXTRACT, folder_.path() / "out");
    // Headers, comment and encrypted data share the one answer.
    EXPECT_EQ(run.passwordRequests, 1);
    EXPECT_EQ(run.comment, rar5Comment);
    expectUnpacked(run, rar5Contents, folder_.path() / "out");
}

// Without a check value, only the first header's CRC tells the password is wrong.
TEST_P(Rar5EncryptedHeadersTest, a_wrong_password_fails_the_open_with_24_and_none_with_22)
{
    const encrar::Rar5Encryption keys(password, fewIterations);
    const std::string path = writeBytes(folder_.path(), "hp.rar", rar5Archive(keys, GetParam()).bytes);
    // A well-formed password without the umlaut. With a stored check value it is turned down by
    // that value, otherwise by the first encrypted header; the code is 24 either way.
    EXPECT_EQ(runSession(path, "password").openCode, ERAR_BAD_PASSWORD);
    EXPECT_EQ(runSession(path, "").openCode, ERAR_MISSING_PASSWORD);
}

// The parameters are named in words, since the default names would not say what true and false
// mean.
INSTANTIATE_TEST_SUITE_P(CheckValue, Rar5EncryptedHeadersTest, testing::Bool(),
    [](const testing::TestParamInfo<bool>& info) { return info.param ? "Stored" : "Absent"; });

TEST(EncryptedHeadersApiTest, the_callback_of_the_extended_open_gives_the_password)
{
    TempFolder folder;
    const encrar::Rar5Encryption keys(password, fewIterations);
    const std::string path = writeBytes(folder.path(), "hp.rar", rar5Archive(keys, true).bytes);
    Answer right{password};
    ApiRun run = runApi(path, right);
    ASSERT_EQ(run.openResult, 0u);
    // The files are tested after the open, and the encrypted ones still unpack without a second
    // request.
    EXPECT_EQ(right.requests, 1);
    EXPECT_EQ(run.comment, rar5Comment);
    ASSERT_EQ(run.files.size(), rar5Contents.size());
    for (size_t i = 0; i < run.files.size(); ++i) {
        EXPECT_EQ(run.files[i].name, rar5Contents[i].name);
        EXPECT_EQ(run.files[i].code, ERAR_SUCCESS) << run.files[i].name;
    }
    EXPECT_EQ(run.endCode, ERAR_END_ARCHIVE);

    Answer wrong{"password"};
    EXPECT_EQ(runApi(path, wrong).openResult, unsigned(ERAR_BAD_PASSWORD));
    // An empty password makes the callback return -1, which has to come out as a missing password
    // and not as a wrong one.
    Answer refused{""};
    EXPECT_EQ(runApi(path, refused).openResult, unsigned(ERAR_MISSING_PASSWORD));
    EXPECT_EQ(refused.requests, 1);
}

// Each volume of a set has an encryption header of its own, here with salts of their own; a
// file split between them, its data plain, joins back whole.
TEST(EncryptedHeadersTest, every_volume_of_a_set_is_read_with_its_own_encryption_header)
{
    TempFolder folder;
    // The last argument sets the salts apart, so the two volumes have different keys for the same
    // password.
    const encrar::Rar5Encryption firstKeys(password, fewIterations, 0x30);
    const encrar::Rar5Encryption secondKeys(password, fewIterations, 0x70);
    const std::string split = pattern(3000);
    const std::string head = split.substr(0, 1000);
    const std::string tail = split.substr(1000);
    // Two sizes go into a part: the file's full 3000 bytes in its body, and the bytes in this
    // volume, 1000 or 2000, as the block's data size. Swapping them would misplace the next
    // header.
    auto part = [](const std::string& data, uint64_t flags, uint32_t crc, uint64_t size) {
        return rawrar::rar5Block(2, flags | rawrar::HasData, rawrar::rar5FileBody("split.bin", size, crc), data.size());
    };
    const std::string signature(rawrar::rar5Signature, 8);
    // The part that continues in the next volume carries the CRC of its own 1000 bytes, and its
    // plain data follows the encrypted header directly. The end block's true says that another
    // volume follows.
    const std::string first = signature + firstKeys.encryptionHeader() + firstKeys.encrypted(rawrar::rar5Main(true), 1)
        + firstKeys.encryptedFile("first.txt", "in the first volume", 3, true)
        + firstKeys.encrypted(
            part(head, rawrar::SplitAfter, rarwriter::crc32(0, head.data(), head.size()), split.size()), 5)
        + head + firstKeys.encrypted(rawrar::rar5End(true), 7);
    // The closing part carries the CRC of all 3000 bytes, so it matches when both parts are joined
    // in order. The main header holds volume number 1, counted from 0.
    const std::string second = signature + secondKeys.encryptionHeader()
        + secondKeys.encrypted(rawrar::rar5Main(true, 1), 1)
        + secondKeys.encrypted(
            part(tail, rawrar::SplitBefore, rarwriter::crc32(0, split.data(), split.size()), split.size()), 3)
        + tail + secondKeys.encryptedFile("last.txt", "in the second volume", 5, false)
        + secondKeys.encrypted(rawrar::rar5End(false), 7);
    const std::string path = writeBytes(folder.path(), "set.part1.rar", first);
    // The second path is not passed on: the session has to find this volume by its name, next to
    // the first.
    writeBytes(folder.path(), "set.part2.rar", second);

    SessionRun run = runSession(path, password, RAR_EXTRACT, folder.path() / "out");
    // The split file is expected once, between its neighbours, although it has a header in each
    // volume.
    expectUnpacked(run,
        {{"first.txt", "in the first volume"}, {"split.bin", split, false, false},
            {"last.txt", "in the second volume"}},
        folder.path() / "out");
    // The password given for the first volume must be kept and used with the second volume's
    // salts; a kept key would not fit there.
    EXPECT_EQ(run.passwordRequests, 1);
}

TEST(EncryptedHeadersTest, a_plain_archive_never_asks_for_the_password)
{
    TempFolder folder;
    std::string path
        = writeArchive(folder.path(), "plain.rar", {.entries = {{.name = "a.txt", .data = "a"}}, .comment = "c"});
    // A password stands ready, so the count of 0 below shows that it was not asked for, not that
    // there was none.
    SessionRun run = runSession(path, password);
    EXPECT_EQ(run.openCode, ERAR_SUCCESS);
    EXPECT_EQ(run.passwordRequests, 0);
    EXPECT_EQ(run.files.size(), 1u);
}

// --- RAR 3.x/4.x archives made here ---

const encrar::Rar3Salt headerSalt = filled<8>(0x11);
// The comment's and the secret file's data have salts different from the one in front of their
// headers, so using a header's key for data would show.
const encrar::Rar3Salt commentSalt = filled<8>(0x91);
const encrar::Rar3Salt fileSalt = filled<8>(0xC1);
const std::string rar3Comment = "a RAR 3 comment";

struct Rar3Archive {
    Assembled assembled;
    size_t firstEncryptedHeaderEnd = 0;
};

// The length is given because the signature ends in a zero byte; built from a plain C string it
// would come out as 6 bytes, not 7.
std::string rar4Signature()
{
    return std::string(rawrar::rar4Signature, 7);
}

// A main header, the comment, a folder, a file whose data is encrypted, and plain files, each under
// a header salt of its own: more salts than the reader keeps keys for, before the end block goes
// back to the first salt. The data of the plain files is left plain so that the session can
// unpack them.
Rar3Archive rar3Archive(encrar::Rar3Encryption& keys, const std::vector<Content>& plainFiles)
{
    using namespace encrar;
    Rar3Archive archive;
    Assembled& bytes = archive.assembled;
    bytes.add(rar4Signature());
    // Stays plain itself; its flag announces that each header behind it is encrypted and has a
    // salt in front.
    bytes.add(rawrar::rar4Block(0x73, Rar4MainEncryptedHeaders, std::string(6, '\0')));
    // Encrypted before its header is built, since the header states the packed size. AES-CBC works
    // in blocks of 16, so the 15 characters take 16 bytes, while the unpacked size stays 15 and
    // the CRC covers the plain text.
    const std::string commentData = keys.encryptedData(rar3Comment, commentSalt);
    const uint32_t commentCrc = rarwriter::crc32(0, rar3Comment.data(), rar3Comment.size());
    bytes.add(
        keys.encrypted(rawrar::rar4Block(0x7A, Rar4HasData | Rar4Encrypted | Rar4Salt,
                           rar4FileFields("CMT", commentData.size(), rar3Comment.size(), commentCrc, 0, commentSalt)),
            headerSalt)
        + commentData);
    archive.firstEncryptedHeaderEnd = bytes.bytes.size() - commentData.size();
    // 040755 is an octal Unix mode, a directory with permissions 755; the files below have
    // 0100644, a regular file.
    bytes.add(
        keys.encrypted(rawrar::rar4Block(0x74, Rar4Directory, rar4FileFields("folder", 0, 0, 0, 040755)), headerSalt));
    // The same salt encrypts the data and is stored in the header, where the reader finds it. The
    // 6 characters become a block of 16 bytes.
    const std::string secret = keys.encryptedData("secret", fileSalt);
    bytes.add(keys.encrypted(rawrar::rar4Block(0x74, Rar4HasData | Rar4Encrypted | Rar4Salt,
                                 rar4FileFields("secret.txt", secret.size(), 6, rarwriter::crc32(0, "secret", 6),
                                     0100644, fileSalt)),
                  headerSalt)
        + secret);
    for (size_t i = 0; i < plainFiles.size(); ++i) {
        const Content& file = plainFiles[i];
        const std::string header = rawrar::rar4Block(0x74, Rar4HasData,
            rar4FileFields(file.name, file.data.size(), file.data.size(),
                rarwriter::crc32(0, file.data.data(), file.data.size()), 0100644));
        // Gives the five files the salt seeds 0x20, 0x30, 0x40, 0x50 and 0x60, none equal to the
        // seed of another salt here. The cast to a byte limits this to 14 files; the next would
        // wrap to 0.
        bytes.add(keys.encrypted(header, filled<8>(static_cast<uint8_t>(0x20 + 16 * i))) + file.data);
    }
    bytes.add(keys.encrypted(rawrar::rar4End(), headerSalt));
    return archive;
}

// The sizes are 20, 1, 2, 0 and 100 bytes. The empty one still has the flag for data, with a size
// of 0.
const std::vector<Content> rar3PlainFiles = {{"folder/one.txt", "the first plain file", false, false},
    {"two.txt", "2", false, false}, {"three.txt", "33", false, false}, {"four.txt", "", false, false},
    {"folder/five.txt", pattern(100), false, false}};

TEST(Rar3EncryptedHeadersTest, the_walk_lists_every_entry_with_its_salt_and_data)
{
    TempFolder folder;
    encrar::Rar3Encryption keys(password);
    const Rar3Archive archive = rar3Archive(keys, rar3PlainFiles);
    const std::string path = writeBytes(folder.path(), "hp3.rar", archive.assembled.bytes);
    const std::vector<unrar::ArchiveEntry> entries = walkAll(path, password);
    // The 2 stands for the folder and secret.txt, which come before the plain files. The comment's
    // block is not listed as an entry.
    ASSERT_EQ(entries.size(), 2 + rar3PlainFiles.size());
    EXPECT_EQ(entries[0].name, "folder");
    EXPECT_EQ(entries[0].kind, unrar::EntryKind::Directory);
    EXPECT_EQ(entries[1].name, "secret.txt");
    EXPECT_TRUE(entries[1].encrypted);
    // The true size of 6, not the 16 bytes that the encrypted block takes.
    EXPECT_EQ(entries[1].unpackedSize, 6u);
    EXPECT_EQ(entries[1].dataCrc, rarwriter::crc32(0, "secret", 6));
    // This must be the salt of the data, from the header's fields, and not the one in front of the
    // header.
    EXPECT_TRUE(entries[1].rar3Salt == fileSalt);
    for (size_t i = 0; i < rar3PlainFiles.size(); ++i) {
        const unrar::ArchiveEntry& entry = entries[2 + i];
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.name, rar3PlainFiles[i].name);
        EXPECT_FALSE(entry.encrypted);
        EXPECT_FALSE(entry.rar3Salt.has_value());
        // The data lies right behind the padding of its header.
        ASSERT_EQ(entry.parts.size(), 1u);
        // Reads the archive at the offset the walker found. An offset that forgot the salt or the
        // padding of the header would give other bytes; for the empty file the slice is empty.
        EXPECT_EQ(archive.assembled.bytes.substr(entry.parts[0].offset, entry.parts[0].size), rar3PlainFiles[i].data);
    }
}

TEST(Rar3EncryptedHeadersTest, the_session_reads_the_comment_and_unpacks_the_plain_files)
{
    TempFolder folder;
    encrar::Rar3Encryption keys(password);
    const std::string path = writeBytes(folder.path(), "hp3.rar", rar3Archive(keys, rar3PlainFiles).assembled.bytes);
    SessionRun run = runSession(path, password, RAR_EXTRACT, folder.path() / "out");
    ASSERT_EQ(run.openCode, ERAR_SUCCESS);
    EXPECT_EQ(run.passwordRequests, 1);
    EXPECT_EQ(run.comment, rar3Comment);
    ASSERT_EQ(run.files.size(), 2 + rar3PlainFiles.size());
    for (size_t i = 0; i < rar3PlainFiles.size(); ++i) {
        // Checks begin at index 2, behind the folder and secret.txt, whose codes are not compared
        // here.
        EXPECT_EQ(run.files[2 + i].code, ERAR_SUCCESS);
        EXPECT_EQ(readWholeFile(folder.path() / "out" / rar3PlainFiles[i].name), rar3PlainFiles[i].data);
    }
    // RAR 3.x headers store no check value, so a wrong password is noticed when the first
    // encrypted header does not decrypt to a valid one.
    EXPECT_EQ(runSession(path, "password").openCode, ERAR_BAD_PASSWORD);
    EXPECT_EQ(runSession(path, "").openCode, ERAR_MISSING_PASSWORD);
}

// --- Damage ---

struct Damaged {
    // Shown in the trace of a failing case, since all cases run in one loop.
    std::string name;
    std::string bytes;
    int openCode;
    // Compared when openCode is ERAR_SUCCESS; a case that fails the open can leave it out.
    int endCode = ERAR_END_ARCHIVE;
};

// The signature, the encryption header, the main header and a good file.
std::string rar5Start(const encrar::Rar5Encryption& keys)
{
    return std::string(rawrar::rar5Signature, 8) + keys.encryptionHeader() + keys.encrypted(rawrar::rar5Main(false), 1)
        + keys.encryptedFile("good.txt", "good", 3, true);
}

// A RAR 5 header whose size field claims `size` bytes, with a CRC over what it holds.
std::string rar5HeaderClaiming(uint64_t size)
{
    // The fields take far fewer bytes than claimed: for 100000 the size needs three bytes, so with
    // the CRC and three one-byte fields the header has 10. The reader must refuse the claim
    // itself, since there is no such amount of data to check.
    std::string sized = rawrar::vint(size) + rawrar::vint(5) + rawrar::vint(0) + rawrar::vint(0);
    return rawrar::littleEndian(rarwriter::crc32(0, sized.data(), sized.size()), 4) + sized;
}

// Each case is built by string joining from intact pieces, so a single thing is wrong in it. The
// cases that damage something behind `start` open well and fail later, because the main header and
// a good file come first; the others spoil what the open itself needs. The cuts count from the
// file's IV of 16 bytes: 10 ends inside it, 24 is the IV and half a block, 48 the IV and two whole
// blocks.
std::vector<Damaged> rar5Damage(const encrar::Rar5Encryption& keys)
{
    const std::string start = rar5Start(keys);
    const std::string file = keys.encryptedFile("f.txt", "data", 20, false);
    std::string flipped = start + file + keys.encrypted(rawrar::rar5End(false), 30);
    // Past the 16 bytes of the IV this is the fifth byte of the first encrypted block. In CBC one
    // changed bit garbles its whole block on decryption, so the header's CRC no longer fits.
    flipped[start.size() + 20] ^= 0x40; // inside the file's encrypted header
    // The number is an exponent: 30 means over a billion rounds, where fewIterations gives 4.
    const encrar::Rar5Encryption tooSlow(password, 30);
    const std::string signature(rawrar::rar5Signature, 8);
    std::string damagedCheck = keys.encryptionRecord();
    // The password is right in this case, so the expected code is bad data: a damaged check value
    // must not be reported as a wrong password.
    damagedCheck.back() ^= 0x01; // the check value's own checksum
    return {
        {"a header claims more than the volume holds", start + keys.encrypted(rar5HeaderClaiming(100000), 20),
            ERAR_SUCCESS, ERAR_BAD_DATA},
        {"a header claims more than any header may be", start + keys.encrypted(rar5HeaderClaiming(3 << 20), 20),
            ERAR_SUCCESS, ERAR_BAD_DATA},
        {"an encrypted header damaged after good ones", flipped, ERAR_SUCCESS, ERAR_BAD_DATA},
        {"the IV is cut off", start + file.substr(0, 10), ERAR_SUCCESS, ERAR_BAD_DATA},
        {"the first block is cut off", start + file.substr(0, 24), ERAR_SUCCESS, ERAR_BAD_DATA},
        {"the padded end of a header is cut off", start + file.substr(0, 48), ERAR_SUCCESS, ERAR_BAD_DATA},
        {"another encryption header in place of the main header",
            signature + keys.encryptionHeader() + keys.encrypted(keys.encryptionHeader(), 1), ERAR_BAD_DATA},
        {"no main header after the encryption header", signature + keys.encryptionHeader(), ERAR_BAD_DATA},
        {"the check value is damaged", signature + rawrar::rar5Block(4, 0, damagedCheck), ERAR_BAD_DATA},
        {"the derivation asks for 2^30 iterations", signature + tooSlow.encryptionHeader(false), ERAR_BAD_DATA},
        {"a cipher that is not AES-256", signature + keys.encryptionHeader(true, 1), ERAR_UNKNOWN_FORMAT},
    };
}

TEST(EncryptedHeadersDamageTest, each_damage_ends_in_its_code)
{
    TempFolder folder;
    const encrar::Rar5Encryption keys(password, fewIterations);
    encrar::Rar3Encryption rar3Keys(password);
    std::vector<Damaged> cases = rar5Damage(keys);
    // The plain beginning shared by the RAR 3 cases; everything added behind it is encrypted.
    const std::string rar3Start
        = rar4Signature() + rawrar::rar4Block(0x73, encrar::Rar4MainEncryptedHeaders, std::string(6, '\0'));
    const std::string rar3Folder = rar3Keys.encrypted(
        rawrar::rar4Block(0x74, encrar::Rar4Directory, encrar::rar4FileFields("d", 0, 0, 0, 040755)), headerSalt);
    std::string rar3Flipped = rar3Start + rar3Folder;
    // The salt takes the first 8 bytes, so this is the first encrypted byte. Nothing before it has
    // proved the password, hence the expected code for a wrong password.
    rar3Flipped[rar3Start.size() + 8] ^= 0x01;
    std::string rar3Later = rar3Start + rar3Folder + rar3Folder;
    // The same damage one header later. The first folder has decrypted by then, which proves the
    // password, so this has to be bad data.
    rar3Later[rar3Start.size() + rar3Folder.size() + 8] ^= 0x01;
    cases.push_back({"RAR 3: the first encrypted header is damaged", rar3Flipped, ERAR_BAD_PASSWORD});
    cases.push_back({"RAR 3: a later encrypted header is damaged", rar3Later, ERAR_SUCCESS, ERAR_BAD_DATA});
    cases.push_back(
        {"RAR 3: a salt is cut off", rar3Start + rar3Folder + rar3Folder.substr(0, 5), ERAR_SUCCESS, ERAR_BAD_DATA});
    // Of a header of over 300 bytes, 40 are kept: the salt and two whole blocks. That is enough to
    // read the claimed size, but not the rest.
    cases.push_back({"RAR 3: a header claims more than the volume holds",
        rar3Start + rar3Folder
            + rar3Keys.encrypted(rawrar::rar4Block(0x7B, 0, std::string(300, '\0')), headerSalt).substr(0, 40),
        ERAR_SUCCESS, ERAR_BAD_DATA});
    for (const Damaged& damaged : cases) {
        SCOPED_TRACE(damaged.name);
        // Each case overwrites the same file, which works because runSession has let go of the
        // archive when it returns.
        SessionRun run = runSession(writeBytes(folder.path(), "damaged.rar", damaged.bytes), password);
        EXPECT_EQ(run.openCode, damaged.openCode);
        if (damaged.openCode == ERAR_SUCCESS) {
            EXPECT_EQ(run.endCode, damaged.endCode);
        }
    }
}

// Cut at every byte: a cut between two blocks passes for a shorter archive, any other shows as
// damage, and only whole files are left; the whole archive reads whole. A RAR 3 archive cannot
// tell a cut first encrypted header from a wrong password.
void cutEverywhere(const Assembled& archive, const std::vector<Content>& contents, size_t passwordDoubtEnd)
{
    TempFolder folder;
    const std::string path = (folder.path() / "cut.rar").string();
    // Starts with an empty file and includes the full length, so the intact archive goes through
    // the same checks.
    for (size_t size = 0; size <= archive.bytes.size(); ++size) {
        SCOPED_TRACE("cut to " + std::to_string(size) + " bytes");
        rarwriter::writeFile(path, archive.bytes.substr(0, size));
        // A folder for each length, so a file left by one cut cannot pass for the result of
        // another.
        const fs::path out = folder.path() / ("out" + std::to_string(size));
        SessionRun run = runSession(path, password, RAR_EXTRACT, out);
        // The codes a cut may give at the open. A missing password is not among them, since one is
        // given each time.
        const std::set<int> openCodes = {ERAR_SUCCESS, ERAR_BAD_ARCHIVE, ERAR_BAD_DATA, ERAR_BAD_PASSWORD};
        EXPECT_EQ(openCodes.count(run.openCode), 1u) << run.openCode;
        if (run.openCode == ERAR_BAD_PASSWORD) {
            // A wrong password may be reported while the first encrypted header is incomplete.
            // With a limit of 0 no length passes, so that code is then ruled out altogether.
            EXPECT_LT(size, passwordDoubtEnd);
        }
        if (run.openCode != ERAR_SUCCESS)
            continue;
        EXPECT_TRUE(run.endCode == ERAR_END_ARCHIVE || run.endCode == ERAR_BAD_DATA) << run.endCode;
        // Damage can show in two places: a cut header ends the walk with a code, while cut data
        // shows in the code of its file. Either counts as reported.
        bool reported = run.endCode != ERAR_END_ARCHIVE
            || std::any_of(
                run.files.begin(), run.files.end(), [](const ProcessedFile& file) { return file.code != 0; });
        EXPECT_TRUE(reported || archive.blockEnds.count(size) == 1) << "a cut inside a block passed as a whole archive";
        if (size == archive.bytes.size()) {
            EXPECT_FALSE(reported) << "the whole archive does not read";
            EXPECT_EQ(run.files.size(), contents.size());
        }
        for (const ProcessedFile& file : run.files) {
            auto listed = std::find_if(
                contents.begin(), contents.end(), [&file](const Content& entry) { return entry.name == file.name; });
            // A directory has no content to compare.
            if (listed == contents.end() || listed->directory)
                continue;
            EXPECT_TRUE(file.code == ERAR_SUCCESS || file.code == ERAR_BAD_DATA) << file.name << " " << file.code;
            if (file.code == ERAR_SUCCESS) {
                EXPECT_TRUE(readWholeFile(out / file.name) == listed->data) << file.name;
            } else {
                // A file that failed must be gone from the destination, not left there in part.
                EXPECT_FALSE(fs::exists(out / file.name)) << file.name;
            }
        }
    }
}

TEST(EncryptedHeadersCutTest, every_cut_of_a_rar5_archive_ends_in_a_code_and_leaves_only_whole_files)
{
    const encrar::Rar5Encryption keys(password, fewIterations);
    // The data is short because every byte of the archive costs a session of its own: here the 300
    // bytes of data alone mean some 300 runs.
    const std::vector<Content> small = {{"folder", "", true, false}, {"folder/inner.bin", pattern(300)}};
    Assembled archive;
    archive.add(std::string(rawrar::rar5Signature, 8));
    archive.add(keys.encryptionHeader());
    archive.add(keys.encrypted(rawrar::rar5Main(false), 1));
    archive.add(keys.encryptedComment("cut", 3));
    archive.add(keys.encrypted(rawrar::rar5Block(2, 0, rawrar::rar5FileBody(small[0].name, 0, 0, true)), 5));
    archive.add(keys.encryptedFile(small[1].name, small[1].data, 7, true));
    archive.add(keys.encrypted(rawrar::rar5End(false), 9));
    // The limit of 0 says that no cut of this archive may be taken for a wrong password.
    cutEverywhere(archive, small, 0);
}

// Each cut derives the key anew, so this archive is kept small: a folder and a file under one salt.
TEST(EncryptedHeadersCutTest, every_cut_of_a_rar3_archive_ends_in_a_code_and_leaves_only_whole_files)
{
    using namespace encrar;
    Rar3Encryption keys(password);
    const std::vector<Content> contents = {{"folder", "", true, false}, {"folder/one.txt", "one", false, false}};
    Assembled archive;
    archive.add(rar4Signature());
    archive.add(rawrar::rar4Block(0x73, Rar4MainEncryptedHeaders, std::string(6, '\0')));
    archive.add(
        keys.encrypted(rawrar::rar4Block(0x74, Rar4Directory, rar4FileFields("folder", 0, 0, 0, 040755)), headerSalt));
    // Taken right behind the folder's header, the first encrypted one. At this length the header
    // is complete and the password proven, so the doubt holds for shorter cuts alone.
    const size_t firstHeaderEnd = archive.bytes.size();
    const std::string& data = contents[1].data;
    // Stays plain behind its encrypted header, so cuts within these 3 bytes test lost file data
    // and not a lost header.
    archive.add(keys.encrypted(rawrar::rar4Block(0x74, Rar4HasData,
                                   rar4FileFields(contents[1].name, data.size(), data.size(),
                                       rarwriter::crc32(0, data.data(), data.size()), 0100644)),
                    headerSalt)
        + data);
    archive.add(keys.encrypted(rawrar::rar4End(), headerSalt));
    // Unlike the RAR 5 case, a limit is passed, which allows cuts before it to be reported as a
    // wrong password.
    cutEverywhere(archive, contents, firstHeaderEnd);
}

} // namespace
