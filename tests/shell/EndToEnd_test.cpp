// Scan, "Extract" and "UnRAR" in sequence on a container holding real RAR
// archives, through the real UnRAR layer.
#include "container/EntryTable.h"
#include "shell/TForm1.h"
#include "tests/shell/WindowTest.h"
#include "tests/support/BoxCatcher.h"
#include "tests/support/ContainerBuilder.h"
#include "tests/support/RarWriter.h"
#include "tests/support/TestApplication.h"

#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using rarwriter::Entry;
using rarwriter::Format;

namespace {

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class EndToEndTest : public WindowTest {
protected:
    void SetUp() override
    {
        fs::create_directory("out");
        form.show();
        form.EditTo->setText("out/");
    }

    void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    TForm1 form;
};

TEST_F(EndToEndTest, scan_extract_and_unrar_unpack_every_file)
{
    const std::string big(300000, 'B');
    const auto rar5 = rarwriter::build({.format = Format::Rar5,
        .entries = {Entry{.name = "readme.txt", .data = "hello"}, Entry{.name = "data/big.bin", .data = big}}});
    const auto rar4
        = rarwriter::build({.format = Format::Rar4, .entries = {Entry{.name = "old.txt", .data = "from RAR 4"}}});
    ContainerBuilder().entry("games\\new.rar", rar5).entry("old.rar", rar4).entry("end", "").writeTo("games.001");
    fs::create_directory("games");
    BoxCatcher catcher;

    click(form.Button1);
    click(form.Button2);
    click(form.Button3);
    form.ComboBox1->setFocus();
    QTest::keyClick(form.ComboBox1, Qt::Key_Down);
    click(form.Button2);
    click(form.Button3);

    // The stored names are padded with NULs, so each completion text ends with its ".rar".
    EXPECT_EQ(catcher.texts(), (QStringList{"games\\new.rar", "Done!", "old.rar", "Done!"}));
    EXPECT_EQ(readAll("out/readme.txt"), "hello");
    EXPECT_EQ(readAll("out/data/big.bin"), big);
    EXPECT_EQ(readAll("out/old.txt"), "from RAR 4");
    EXPECT_EQ(form.ProgressBar1->Position(), 0);
}

TEST_F(EndToEndTest, unpack_failures_reach_the_user)
{
    const auto damaged = rarwriter::build({.format = Format::Rar5,
        .entries = {Entry{.name = "bad.txt", .data = "damaged", .badDataCrc = true},
            Entry{.name = "good.txt", .data = "fine"}}});
    ContainerBuilder().entry("damaged.rar", damaged).entry("never.rar", "x").entry("end", "").writeTo("games.001");
    BoxCatcher catcher;

    click(form.Button1);
    click(form.Button2);
    click(form.Button3);
    form.ComboBox1->setFocus();
    QTest::keyClick(form.ComboBox1, Qt::Key_Down);
    click(form.Button3); // never extracted: there is no such archive yet

    ASSERT_EQ(catcher.texts().size(), 3);
    EXPECT_EQ(catcher.texts()[1], "Unpacking \"damaged.rar\" failed for 1 file:\nbad.txt: the data is damaged.");
    EXPECT_EQ(catcher.texts()[2], "The archive \"never.rar\" could not be opened: it is missing or cannot be opened.");
    EXPECT_FALSE(fs::exists("out/bad.txt"));
    EXPECT_EQ(readAll("out/good.txt"), "fine");
}

}
