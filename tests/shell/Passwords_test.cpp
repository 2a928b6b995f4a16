// "UnRAR" on encrypted archives, through the real UnRAR layer: the password
// box asks, a wrong password asks again, "Cancel" leaves the encrypted files
// out and says so, and a password given once serves the files after it.
#include "container/EntryTable.h"
#include "shell/TForm1.h"
#include "tests/shell/WindowTest.h"
#include "tests/support/BoxCatcher.h"
#include "tests/support/ContainerBuilder.h"
#include "tests/support/PasswordTyper.h"
#include "tests/unrar/EncryptedRar5Archives.h"

#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using unrartest::Encrypted;

namespace {

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class PasswordsTest : public WindowTest {
protected:
    void SetUp() override
    {
        fs::create_directory("out");
        form.show();
        form.EditTo->setText("out/");
    }

    // Scans a container holding `archive` as "locked.rar", copies it out and
    // unpacks it; the boxes are answered by `typer` and `catcher`.
    void unpack(const std::string& archive)
    {
        ContainerBuilder().entry("locked.rar", archive).entry("end", "").writeTo("games.001");
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        QTest::mouseClick(form.Button3, Qt::LeftButton);
    }

    TForm1 form;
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
    EXPECT_EQ(readAll("out/one.txt"), "first secret");
    EXPECT_EQ(readAll("out/plain.txt"), "for everyone");
    EXPECT_EQ(readAll("out/two.txt"), "second secret");
}

TEST_F(PasswordsTest, a_wrong_password_asks_again_and_the_right_one_unpacks)
{
    PasswordTyper typer({"guess", "s3cret"});
    BoxCatcher catcher;
    unpack(unrartest::encryptedArchive(twoLockedOnePlain, "s3cret"));

    ASSERT_EQ(typer.texts().size(), 2);
    EXPECT_TRUE(typer.texts()[1].startsWith("The password was wrong.\nThe file \"one.txt\""));
    EXPECT_EQ(catcher.texts(), (QStringList{"locked.rar", "Done!"}));
    EXPECT_EQ(readAll("out/one.txt"), "first secret");
    EXPECT_EQ(readAll("out/two.txt"), "second secret");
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
    EXPECT_EQ(readAll("out/mine.txt"), "mine");
    EXPECT_EQ(readAll("out/yours.txt"), "yours");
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
        EXPECT_EQ(readAll("out/plain.txt"), "for everyone");
    }
}

} // namespace
