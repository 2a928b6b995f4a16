// "UnRAR" on encrypted archives, through the real UnRAR layer: the password
// box asks, a wrong password asks again, "Cancel" leaves the encrypted files
// out and says so, and a password given once serves the files after it.
#include "container/EntryTable.h"
#include "shell/TForm1.h"
#include "tests/shell/WindowTest.h"
#include "tests/support/BoxCatcher.h"
#include "tests/support/ContainerBuilder.h"
#include "tests/support/Corpus.h"
#include "tests/support/PasswordTyper.h"
#include "tests/support/RarWriter.h"
#include "tests/support/ReadWholeFile.h"
#include "tests/unrar/EncryptedRar5Archives.h"

#include <QTest>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>
#include <zlib.h>

namespace fs = std::filesystem;
using unrartest::Encrypted;

namespace {

class PasswordsTest : public WindowTest {
protected:
    void SetUp() override
    {
        fs::create_directory("out");
        form_.show();
        form_.EditTo->setText("out/");
    }

    // Scans a container holding `archive` as "locked.rar", copies it out and
    // unpacks it; the boxes are answered by `typer` and `catcher`.
    void unpack(const std::string& archive)
    {
        ContainerBuilder().entry("locked.rar", archive).entry("end", "").writeTo("games.001");
        QTest::mouseClick(form_.Button1, Qt::LeftButton);
        QTest::mouseClick(form_.Button2, Qt::LeftButton);
        QTest::mouseClick(form_.Button3, Qt::LeftButton);
    }

    TForm1 form_;
};

const std::vector<Encrypted> twoLockedOnePlain = {
    {.name = "one.txt", .plain = "first secret"},
    {.name = "plain.txt", .plain = "for everyone", .encrypted = false},
    {.name = "two.txt", .plain = "second secret"},
};

TEST_F(PasswordsTest, the_password_typed_once_unpacks_every_encrypted_file)
{
    PasswordTyper typer({"s3cret"});
    BoxCatcher catcher;
    unpack(unrartest::encryptedArchive(twoLockedOnePlain, "s3cret"));

    EXPECT_EQ(typer.texts(),
        QStringList{"The file \"one.txt\" in the archive \"locked.rar\" is encrypted.\nEnter the password:"});
    EXPECT_TRUE(typer.alwaysMasked());
    EXPECT_EQ(catcher.texts(), (QStringList{"locked.rar", "Done!"}));
    EXPECT_EQ(readWholeFile("out/one.txt"), "first secret");
    EXPECT_EQ(readWholeFile("out/plain.txt"), "for everyone");
    EXPECT_EQ(readWholeFile("out/two.txt"), "second secret");
}

TEST_F(PasswordsTest, a_wrong_password_asks_again_and_the_right_one_unpacks)
{
    PasswordTyper typer({"guess", "s3cret"});
    BoxCatcher catcher;
    unpack(unrartest::encryptedArchive(twoLockedOnePlain, "s3cret"));

    ASSERT_EQ(typer.texts().size(), 2);
    EXPECT_TRUE(typer.texts()[1].startsWith("The password was wrong.\nThe file \"one.txt\""));
    EXPECT_EQ(catcher.texts(), (QStringList{"locked.rar", "Done!"}));
    EXPECT_EQ(readWholeFile("out/one.txt"), "first secret");
    EXPECT_EQ(readWholeFile("out/two.txt"), "second secret");
}

// RAR 4 keeps no check of the password: a wrong one shows only as data that fails its CRC.
TEST_F(PasswordsTest, a_rar4_archive_asks_again_after_data_that_a_wrong_password_spoilt)
{
    const std::string archive = rarwriter::build({.format = rarwriter::Format::Rar4,
        .entries = {rarwriter::Entry{.name = "old.txt", .data = "RAR 4 secret", .password = "s3cret"},
            rarwriter::Entry{.name = "open.txt", .data = "RAR 4 plain"}}});
    PasswordTyper typer({"guess", "s3cret"});
    BoxCatcher catcher;
    unpack(archive);

    ASSERT_EQ(typer.texts().size(), 2);
    EXPECT_TRUE(typer.texts()[1].startsWith("The password was wrong, or the file is damaged.\n"));
    EXPECT_EQ(catcher.texts(), (QStringList{"locked.rar", "Done!"}));
    EXPECT_EQ(readWholeFile("out/old.txt"), "RAR 4 secret");
    EXPECT_EQ(readWholeFile("out/open.txt"), "RAR 4 plain");
}

TEST_F(PasswordsTest, files_with_different_passwords_unpack_when_each_is_given)
{
    const std::vector<Encrypted> files = {
        {.name = "mine.txt", .plain = "mine", .password = "first"},
        {.name = "yours.txt", .plain = "yours", .password = "second"},
    };
    PasswordTyper typer({"first", "second"});
    BoxCatcher catcher;
    unpack(unrartest::encryptedArchive(files, "unused"));

    ASSERT_EQ(typer.texts().size(), 2);
    EXPECT_TRUE(typer.texts()[1].contains("\"yours.txt\""));
    EXPECT_EQ(catcher.texts(), (QStringList{"locked.rar", "Done!"}));
    EXPECT_EQ(readWholeFile("out/mine.txt"), "mine");
    EXPECT_EQ(readWholeFile("out/yours.txt"), "yours");
}

TEST_F(PasswordsTest, cancel_leaves_the_encrypted_files_out_and_the_box_says_why)
{
    struct Case {
        const char* what;
        std::deque<QString> answers;
        size_t asked;
        QString firstReason;
    };
    const Case cases[] = {
        {"Esc at once", {PasswordTyper::cancel}, 1, "no password given"},
        {"Esc after a wrong one", {"guess", PasswordTyper::cancel}, 2, "wrong password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("out");
        fs::create_directory("out");
        PasswordTyper typer(c.answers);
        BoxCatcher catcher;
        unpack(unrartest::encryptedArchive(twoLockedOnePlain, "s3cret"));

        EXPECT_EQ(static_cast<size_t>(typer.texts().size()), c.asked) << "no box after Cancel";
        EXPECT_EQ(catcher.texts(),
            (QStringList{"locked.rar",
                "Unpacking \"locked.rar\" failed for 2 files:\none.txt: " + c.firstReason
                    + ".\ntwo.txt: no password given."}));
        EXPECT_FALSE(fs::exists("out/one.txt"));
        EXPECT_FALSE(fs::exists("out/two.txt"));
        EXPECT_EQ(readWholeFile("out/plain.txt"), "for everyone");
    }
}

uint32_t crcOf(const fs::path& path)
{
    const std::string data = readWholeFile(path);
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// No check value and no checksum: whatever is typed, nothing could tell a
// wrong password, so the file is refused once, without asking again, and the
// box says why.
TEST_F(PasswordsTest, a_file_with_nothing_to_check_the_password_against_is_refused)
{
    const std::vector<Encrypted> files = {
        {.name = "secret.txt",
            .plain = "150 bytes of garbage under a wrong password",
            .keyedChecksums = false,
            .withCheckValue = false,
            .withDataCrc = false},
        {.name = "plain.txt", .plain = "for everyone", .encrypted = false},
    };
    PasswordTyper typer({"guess", "s3cret"});
    BoxCatcher catcher;
    unpack(unrartest::encryptedArchive(files, "s3cret"));

    EXPECT_EQ(typer.texts().size(), 1);
    EXPECT_EQ(catcher.texts(),
        (QStringList{"locked.rar",
            "Unpacking \"locked.rar\" failed for 1 file:\nsecret.txt: the archive gives nothing to check the "
            "password against, so it was not unpacked."}));
    EXPECT_FALSE(fs::exists("out/secret.txt"));
    EXPECT_EQ(readWholeFile("out/plain.txt"), "for everyone");
}

// "To" is made only when the first entry is written: Cancel, or a wrong
// password for every file, leaves no folder behind.
TEST_F(PasswordsTest, an_unpack_that_writes_nothing_makes_no_target_folder)
{
    const std::vector<Encrypted> files = {{.name = "one.txt", .plain = "first secret"}};
    for (const std::deque<QString>& answers :
        {std::deque<QString>{PasswordTyper::cancel}, std::deque<QString>{"guess", PasswordTyper::cancel}}) {
        SCOPED_TRACE(answers.size());
        form_.EditTo->setText("fresh/");
        PasswordTyper typer(answers);
        BoxCatcher catcher;
        unpack(unrartest::encryptedArchive(files, "s3cret"));

        ASSERT_EQ(catcher.texts().size(), 2);
        EXPECT_NE(catcher.texts()[1], "Done!");
        EXPECT_FALSE(fs::exists("fresh"));
    }
}

// A derivation of 2^22 iterations takes most of a second here: the window
// goes on handling its messages meanwhile instead of freezing.
TEST_F(PasswordsTest, the_window_answers_while_a_slow_key_is_derived)
{
    const std::string archive
        = unrartest::encryptedArchive({{.name = "slow.txt", .plain = "worth the wait"}}, "s3cret", 22);
    PasswordTyper typer({"s3cret"});
    BoxCatcher catcher;
    int handledWhileUnpacking = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (!form_.Button3->isEnabled() && QApplication::activeModalWidget() == nullptr)
            ++handledWhileUnpacking;
    });
    sampler.start(0);
    unpack(archive);

    EXPECT_EQ(catcher.texts(), (QStringList{"locked.rar", "Done!"}));
    EXPECT_EQ(readWholeFile("out/slow.txt"), "worth the wait");
    // Without the wait, the window's messages run only as the file starts and
    // as its one block is written: a handful of rounds at most.
    EXPECT_GE(handledWhileUnpacking, 10);
}

struct CorpusCase {
    const char* archive;
    const char* password;
};

class CorpusPasswordsTest : public PasswordsTest, public ::testing::WithParamInterface<CorpusCase> { };

// A wrong password first, then the right one: every file comes out whole.
TEST_P(CorpusPasswordsTest, unpacks_every_file_after_a_wrong_password_and_the_right_one)
{
    SKIP_WITHOUT_CORPUS();
    const fs::path archive = corpusFolder() / GetParam().archive;
    PasswordTyper typer({"not it", GetParam().password});
    BoxCatcher catcher;
    ContainerBuilder().entry("locked.rar", readWholeFile(archive)).entry("end", "").writeTo("games.001");
    QTest::mouseClick(form_.Button1, Qt::LeftButton);
    QTest::mouseClick(form_.Button2, Qt::LeftButton);
    QTest::mouseClick(form_.Button3, Qt::LeftButton);

    EXPECT_EQ(catcher.texts(), (QStringList{"locked.rar", "Done!"}));
    ASSERT_GE(typer.texts().size(), 2);
    EXPECT_TRUE(typer.texts()[1].startsWith("The password was wrong")) << typer.texts()[1].toStdString();
    const std::vector<ManifestRow> files = manifestFilesOf(GetParam().archive);
    ASSERT_FALSE(files.empty());
    for (const ManifestRow& file : files)
        EXPECT_EQ(crcOf(fs::path("out") / file.name), file.crc) << file.name;
}

INSTANTIATE_TEST_SUITE_P(Archives, CorpusPasswordsTest,
    ::testing::Values(CorpusCase{"rar5-psw.rar", "password"}, CorpusCase{"rar5-hpsw.rar", "password"},
        CorpusCase{"rar3-aes.rar", "12345678"}, CorpusCase{"rar3-comment-hpsw.rar", "password"},
        CorpusCase{"rar202-comment-psw.rar", "password"}),
    [](const auto& info) {
        std::string name = info.param.archive;
        name = name.substr(0, name.find('.'));
        for (char& c : name)
            if (c == '-')
                c = '_';
        return name;
    });

} // namespace
