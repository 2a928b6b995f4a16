// The archive comment at the open, and the codes for encrypted files and headers.
#include "tests/support/Corpus.h"
#include "tests/unrar/UnrarTesting.h"

namespace {

using namespace unrartest;
using rarwriter::Format;

// GoogleTest builds a new fixture for each test and format, so no archive carries over from one
// case to the next.
class CommentTest : public testing::TestWithParam<Format> {
protected:
    TempFolder folder_;
    // Each call uses the name c.rar in the same folder, so a test that calls it twice must finish
    // its checks on the first archive's contents before the second call.
    std::string archiveWith(const std::string& comment)
    {
        return writeArchive(folder_.path(), "c.rar",
            {.format = GetParam(), .entries = {{.name = "f", .data = "f"}}, .comment = comment});
    }
};

TEST_P(CommentTest, a_stored_comment_reaches_the_buffer_with_its_size)
{
    const std::string comment = "Released by the test\nsecond line\n";
    OpenArchive open(archiveWith(comment));
    ASSERT_EQ(open.data.OpenResult, 0u);
    EXPECT_EQ(open.data.CmtState, 1u);
    // The size counts the terminating null: the 33 characters here give 34.
    EXPECT_EQ(open.data.CmtSize, comment.size() + 1);
    EXPECT_STREQ(open.comment.c_str(), comment.c_str());
}

TEST_P(CommentTest, a_comment_longer_than_the_buffer_is_cut_and_says_so)
{
    std::string path = archiveWith("0123456789abcdef");
    // The filler makes a missing terminator show: without a null in the eighth byte, the text read
    // back would end in 'X'.
    std::string buffer(8, 'X');
    RAROpenArchiveData data{};
    data.ArcName = path.data();
    data.OpenMode = RAR_OM_EXTRACT;
    data.CmtBuf = buffer.data();
    data.CmtBufSize = static_cast<unsigned>(buffer.size());
    RARHANDLE handle = RAROpenArchive(&data);
    // A comment that does not fit is no reason to refuse the archive: the open still gives a
    // handle, and only CmtState tells of the cut.
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(data.CmtState, unsigned(ERAR_SMALL_BUF));
    // Eight bytes hold seven characters and the null, so the text stops after '6'.
    EXPECT_EQ(std::string(buffer.c_str()), "0123456");
    RARCloseArchive(handle);
}

TEST_P(CommentTest, no_comment_gives_state_0_and_a_damaged_one_an_error_code)
{
    OpenArchive plain(archiveWith(""));
    EXPECT_EQ(plain.data.CmtState, 0u);

    std::string path = archiveWith("a comment that will be damaged");
    std::string bytes = readWholeFile(path);
    // One letter changes and the length stays the same, so the sizes in the headers still hold and
    // only the comment's content is wrong. The search relies on the comment being stored as plain
    // text.
    bytes[bytes.find("damaged")] = 'D';
    rarwriter::writeFile(path, bytes);
    OpenArchive damaged(path);
    ASSERT_EQ(damaged.data.OpenResult, 0u);
    EXPECT_EQ(damaged.data.CmtState, unsigned(ERAR_BAD_DATA));
}

INSTANTIATE_TEST_SUITE_P(Formats, CommentTest, testing::Values(Format::Rar4, Format::Rar5), formatName);

class PasswordTest : public testing::TestWithParam<Format> {
protected:
    TempFolder folder_;
};

TEST_P(PasswordTest, encrypted_files_need_a_password_and_are_never_handed_out_undecrypted)
{
    std::string path = writeArchive(folder_.path(), "p.rar",
        {.format = GetParam(),
            .entries = {{.name = "secret.txt", .data = "looks like plain text", .encrypted = true}}});
    // No password is given in these runs. Testing must fail just as extracting does, since both
    // have to decrypt the data.
    for (int operation : {RAR_TEST, RAR_EXTRACT}) {
        ArchiveRun run = processAll(path, operation, folder_.path() / "out");
        ASSERT_EQ(run.files.size(), 1u);
        // Masked first, because Flags may carry other bits too.
        EXPECT_EQ(run.files[0].header.Flags & RHDF_ENCRYPTED, unsigned(RHDF_ENCRYPTED));
        EXPECT_EQ(run.files[0].code, ERAR_MISSING_PASSWORD);
    }
    OpenArchive open(path);
    char password[] = "password";
    RARSetPassword(open.handle, password);
    RARHeaderData header{};
    ASSERT_EQ(RARReadHeader(open.handle, &header), ERAR_SUCCESS);
    std::string out = (folder_.path() / "out").string();
    // The writer marks the file encrypted without encrypting it: the data is decrypted all the
    // same, and what comes out fails its checks.
    EXPECT_EQ(RARProcessFile(open.handle, RAR_EXTRACT, out.data(), nullptr), ERAR_BAD_DATA);
    // The runs above used the same destination, so this also shows that they left no file under
    // that name.
    EXPECT_FALSE(fs::exists(folder_.path() / "out" / "secret.txt"));
}

INSTANTIATE_TEST_SUITE_P(Formats, PasswordTest, testing::Values(Format::Rar4, Format::Rar5), formatName);

// With the headers themselves encrypted, not even the file list can be read, so the error comes
// from the open and there is no handle to set a password on.
TEST(EncryptedHeadersTest, fail_at_the_open_with_22)
{
    SKIP_WITHOUT_CORPUS();
    const fs::path corpus = corpusFolder();
    for (const char* name : {"rar5-hpsw.rar", "rar3-comment-hpsw.rar"}) {
        OpenArchive open((corpus / name).string());
        EXPECT_EQ(open.handle, nullptr) << name;
        EXPECT_EQ(open.data.OpenResult, unsigned(ERAR_MISSING_PASSWORD)) << name;
    }
}

} // namespace
