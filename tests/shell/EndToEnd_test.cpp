// Scan, "Extract" and "UnRAR" in sequence on a container holding real RAR
// archives, through the real UnRAR layer.
#include "container/EntryTable.h"
#include "shell/TForm1.h"
#include "tests/shell/WindowTest.h"
#include "tests/support/BoxCatcher.h"
#include "tests/support/ContainerBuilder.h"
#include "tests/support/FifoGuard.h"
#include "tests/support/RarWriter.h"
#include "tests/support/RawRarBlocks.h"
#include "tests/support/ReadWholeFile.h"
#include "tests/support/TestApplication.h"

#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using rarwriter::Entry;
using rarwriter::Format;

namespace {

// Each test gets its own window and works on paths relative to the current directory. The form's
// container field is left alone, so "Scan" reads its default, "games.001", which is why the
// containers are written under that name.
class EndToEndTest : public WindowTest {
protected:
    void SetUp() override
    {
        // The form is given "out/" as its destination, so the file checks below look under the
        // same relative folder.
        fs::create_directory("out");
        form_.show();
        form_.EditTo->setText("out/");
    }

    // The event is delivered before this returns, so the button's handler has run and its results
    // can be checked on the next line.
    void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Puts `archive` alone in the container, then "Scan", "Extract" and "UnRAR" as a user clicks
    // them; the texts of the boxes they showed, the copy-out's first.
    QStringList unpackAlone(const std::string& name, const std::string& archive)
    {
        // A scan does not list the last entry of a container, so the empty "end" is there to be
        // dropped and leaves `archive` as the one listed and selected entry.
        ContainerBuilder().entry(name, archive).entry("end", "").writeTo("games.001");
        // Has to exist before the first click, since it answers the boxes that the clicks open.
        BoxCatcher catcher;
        click(form_.Button1);
        click(form_.Button2);
        click(form_.Button3);
        return catcher.texts();
    }

    TForm1 form_;
};

// Covers both archive formats in one window and from one scan: the second archive is reached by
// moving the selection, not by scanning again.
TEST_F(EndToEndTest, scan_extract_and_unrar_unpack_every_file)
{
    const std::string big(300000, 'B');
    const auto rar5 = rarwriter::build({.format = Format::Rar5,
        .entries = {Entry{.name = "readme.txt", .data = "hello"}, Entry{.name = "data/big.bin", .data = big}}});
    const auto rar4
        = rarwriter::build({.format = Format::Rar4, .entries = {Entry{.name = "old.txt", .data = "from RAR 4"}}});
    // Only the first two entries are listed; "end" takes the place of the unlisted last one.
    ContainerBuilder().entry("games\\new.rar", rar5).entry("old.rar", rar4).entry("end", "").writeTo("games.001");
    // The folder part of the first stored name, made before "Extract" writes the archive there.
    fs::create_directory("games");
    BoxCatcher catcher;

    click(form_.Button1);
    click(form_.Button2);
    click(form_.Button3);
    // The scan selected index 0. One Down key moves the list to "old.rar", and the next two clicks
    // act on that entry.
    form_.ComboBox1->setFocus();
    QTest::keyClick(form_.ComboBox1, Qt::Key_Down);
    click(form_.Button2);
    click(form_.Button3);

    // The stored names are padded with NULs, so each completion text ends with its ".rar".
    EXPECT_EQ(catcher.texts(), (QStringList{"games\\new.rar", "Done!", "old.rar", "Done!"}));
    EXPECT_EQ(readWholeFile("out/readme.txt"), "hello");
    EXPECT_EQ(readWholeFile("out/data/big.bin"), big);
    EXPECT_EQ(readWholeFile("out/old.txt"), "from RAR 4");
    // The bar is back at its start after the last unpack, not left full.
    EXPECT_EQ(form_.ProgressBar1->Position(), 0);
}

// Two different failures: one file inside an archive, which leaves the other files to be unpacked,
// and an archive that cannot be opened at all.
TEST_F(EndToEndTest, unpack_failures_reach_the_user)
{
    // Only the stored checksum of "bad.txt" is wrong. "good.txt" comes after it, so its presence
    // in "out" shows that the unpack went on past the damage.
    const auto damaged = rarwriter::build({.format = Format::Rar5,
        .entries = {Entry{.name = "bad.txt", .data = "damaged", .badDataCrc = true},
            Entry{.name = "good.txt", .data = "fine"}}});
    ContainerBuilder().entry("damaged.rar", damaged).entry("never.rar", "x").entry("end", "").writeTo("games.001");
    BoxCatcher catcher;

    click(form_.Button1);
    click(form_.Button2);
    click(form_.Button3);
    form_.ComboBox1->setFocus();
    QTest::keyClick(form_.ComboBox1, Qt::Key_Down);
    click(form_.Button3); // never extracted: there is no such archive yet

    // Box 0 is the copy-out of "damaged.rar", box 1 its failed unpack and box 2 the archive that
    // was not copied out. The assertion stops the test before an index could run past the list.
    ASSERT_EQ(catcher.texts().size(), 3);
    EXPECT_EQ(catcher.texts()[1], "Unpacking \"damaged.rar\" failed for 1 file:\nbad.txt: the data is damaged.");
    EXPECT_EQ(catcher.texts()[2], "The archive \"never.rar\" could not be opened: it is missing or cannot be opened.");
    // A file whose data fails the check must not stay behind under its name.
    EXPECT_FALSE(fs::exists("out/bad.txt"));
    EXPECT_EQ(readWholeFile("out/good.txt"), "fine");
}

TEST_F(EndToEndTest, a_name_holding_a_nul_is_refused_and_reported)
{
    using namespace std::string_literals;
#ifdef _WIN32
    // "nul.rar" names the NUL device on Windows (see the test below).
    const std::string archive = "nul-byte.rar";
#else
    const std::string archive = "nul.rar";
#endif
    // Both rounds share the form and the folder, so whatever a round relies on is written again at
    // its start.
    for (const Format format : {Format::Rar5, Format::Rar4}) {
        SCOPED_TRACE(format == Format::Rar5 ? "RAR 5" : "RAR 4");
        // The `s` suffix keeps the NUL and the text after it; a plain C string would end at "..".
        // If the NUL were dropped instead, the name would read "../escaped.txt" and lead from
        // "out" to the file planted below.
        const auto hostile = rarwriter::build({.format = format,
            .entries = {Entry{.name = "..\0/escaped.txt"s, .data = "evil", .unixMode = 0666},
                Entry{.name = "fine.txt", .data = "fine"}}});
        ContainerBuilder().entry(archive, hostile).entry("end", "").writeTo("games.001");
        {
            // The inner scope closes the stream, so "original" is on disk before the unpack
            // starts.
            std::ofstream planted("escaped.txt", std::ios::binary | std::ios::trunc);
            planted << "original";
        }
        BoxCatcher catcher;

        click(form_.Button1);
        click(form_.Button2);
        click(form_.Button3);

        ASSERT_EQ(catcher.texts().size(), 2);
        // The entry is reported as "..", the part of its name before the NUL.
        EXPECT_EQ(catcher.texts()[1],
            QString::fromStdString(
                "Unpacking \"" + archive + "\" failed for 1 file:\n..: the file cannot be created."));
        // Neither reading of the name may have written anything: the planted file is unchanged,
        // and no "escaped.txt" is in "out".
        EXPECT_EQ(readWholeFile("escaped.txt"), "original");
        EXPECT_EQ(readWholeFile("out/fine.txt"), "fine");
        EXPECT_FALSE(fs::exists("out/escaped.txt"));
    }
}

#ifdef _WIN32
// Windows takes "nul.rar" for its NUL device: the copy-out refuses the name as the file layer
// refuses a name that is no file's, and nothing is read from the device.
TEST_F(EndToEndTest, an_archive_named_after_a_windows_device_is_refused_as_an_invalid_filename)
{
    const auto archive = rarwriter::build({.format = Format::Rar5, .entries = {Entry{.name = "a.txt", .data = "a"}}});
    ContainerBuilder().entry("nul.rar", archive).entry("end", "").writeTo("games.001");
    BoxCatcher catcher;

    click(form_.Button1);
    click(form_.Button2);
    click(form_.Button3);

    // "Extract" fails with an error box, yet "UnRAR" can still be clicked and reports on its own
    // that there is no archive to open.
    ASSERT_EQ(catcher.boxes().size(), 2u);
    EXPECT_EQ(catcher.boxes()[0].kind, "ErrorBox");
    EXPECT_EQ(catcher.boxes()[0].text, "Invalid filename.");
    EXPECT_EQ(catcher.boxes()[0].detail, "File: nul.rar");
    EXPECT_EQ(
        catcher.boxes()[1].text, "The archive \"nul.rar\" could not be opened: it is missing or cannot be opened.");
    EXPECT_FALSE(fs::exists("out/a.txt"));
}
#endif

TEST_F(EndToEndTest, a_set_whose_next_volume_is_missing_is_not_done)
{
    // The length is passed because the RAR 5 signature ends in a zero byte. The `true` arguments
    // make this a volume with another one to follow, while "a.txt" itself is complete in it.
    const std::string firstVolume = std::string(rawrar::rar5Signature, 8) + rawrar::rar5Main(true)
        + rawrar::rar5File("a.txt", "part one's file") + rawrar::rar5End(true);
    ContainerBuilder().entry("set.part1.rar", firstVolume).entry("end", "").writeTo("games.001");
    BoxCatcher catcher;

    click(form_.Button1);
    click(form_.Button2);
    click(form_.Button3);

    ASSERT_EQ(catcher.texts().size(), 2);
    EXPECT_EQ(catcher.texts()[1],
        "The archive \"set.part1.rar\" could not be read to its end: its next volume is missing or cannot be opened.");
    // The file that is whole in the first volume is kept even though the set as a whole failed.
    EXPECT_EQ(readWholeFile("out/a.txt"), "part one's file");
}

TEST_F(EndToEndTest, an_archive_path_that_is_a_fifo_is_refused_without_freezing)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs in the file system";
#else
    ContainerBuilder().entry("pipe.rar", "never copied out").entry("end", "").writeTo("games.001");
    // The FIFO takes the place of the copied-out archive, so "Extract" is left out here. Opening a
    // FIFO for reading normally waits for a writer, which would hang the window's thread.
    ASSERT_EQ(::mkfifo("pipe.rar", 0600), 0);
    FifoGuard guard(fs::absolute("pipe.rar").string());
    BoxCatcher catcher;

    click(form_.Button1);
    click(form_.Button3);

    // Checked as well as the box, because an unpack that got going only after the guard's release
    // would still have frozen the window.
    EXPECT_FALSE(guard.hadToRelease()) << "the window blocked on the FIFO";
    EXPECT_EQ(catcher.texts(),
        QStringList{"The archive \"pipe.rar\" could not be opened: it is missing or cannot be opened."});
#endif
}

// A link or copy in the archive reaches only files this unpack wrote: a
// private file already in "To" is neither linked nor copied, and the box
// names the entry.
TEST_F(EndToEndTest, a_link_to_a_file_that_was_in_the_target_before_is_refused_and_named)
{
    using rarwriter::EntryKind;
    rarwriter::writeFile("out/secret.txt", "secret");
    fs::permissions("out/secret.txt", fs::perms::owner_read | fs::perms::owner_write);
    // Both targets are named relative to the destination, where "secret.txt" exists, so a missing
    // file cannot be the reason for the refusal.
    const auto archive = rarwriter::build({.format = Format::Rar5,
        .entries = {Entry{.name = "pub/hardlinked.txt", .kind = EntryKind::HardLink, .linkTarget = "secret.txt"},
            Entry{.name = "pub/copied.txt", .kind = EntryKind::FileCopy, .linkTarget = "secret.txt"}}});
    const QStringList boxes = unpackAlone("links.rar", archive);

    ASSERT_EQ(boxes.size(), 2);
    // The refused hard link ends the unpack, so the box counts 1 file and the copy after it is not
    // attempted.
    EXPECT_EQ(boxes[1],
        "Unpacking \"links.rar\" failed for 1 file:\npub/hardlinked.txt: the file it refers to was not unpacked.\n"
        "The unpack ended at pub/hardlinked.txt: any files after it in the archive were not unpacked.");
    // A count of 1 means that no second name was made for the file anywhere.
    EXPECT_EQ(fs::hard_link_count("out/secret.txt"), 1u);
    EXPECT_FALSE(fs::exists("out/pub/hardlinked.txt"));
    EXPECT_FALSE(fs::exists("out/pub/copied.txt"));
}

TEST_F(EndToEndTest, a_stored_rar4_link_with_a_wrong_crc_is_reported_as_damaged)
{
    // RAR 4 stores a link's target as the entry's data, so the wrong checksum applies to the text
    // "after.txt".
    const auto archive = rarwriter::build({.format = Format::Rar4,
        .entries
        = {Entry{.name = "link", .kind = rarwriter::EntryKind::Symlink, .linkTarget = "after.txt", .badDataCrc = true},
            Entry{.name = "after.txt", .data = "after"}}});
    const QStringList boxes = unpackAlone("link.rar", archive);

    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[1], "Unpacking \"link.rar\" failed for 1 file:\nlink: the data is damaged.");
    // symlink_status looks at the link itself. A plain exists() would follow it and miss a link
    // whose target is absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status("out/link")));
    EXPECT_EQ(readWholeFile("out/after.txt"), "after");
}

// A file the layer cannot unpack (14) ends the unpack there, and the box says
// that what follows it was not unpacked.
TEST_F(EndToEndTest, a_file_that_ends_the_unpack_says_the_files_after_it_were_not_unpacked)
{
    const std::string data = "compressed by a method from the future";
    // The fields of a stored file, but compression method 6, which no version has.
    const std::string body = rawrar::vint(0x04) + rawrar::vint(data.size()) + rawrar::vint(0100644)
        + rawrar::littleEndian(rarwriter::crc32(0, data.data(), data.size()), 4) + rawrar::vint(6 << 7)
        + rawrar::vint(1) + rawrar::vint(7) + "big.bin";
    // The block announces data.size() bytes and they follow it directly, so the next header starts
    // where a reader expects it. "after.txt" is a valid stored file, and only the stop before it
    // can explain its absence.
    const std::string archive = std::string(rawrar::rar5Signature, 8) + rawrar::rar5Main(false)
        + rawrar::rar5Block(2, rawrar::HasData, body, data.size()) + data + rawrar::rar5File("after.txt", "after")
        + rawrar::rar5End(false);
    const QStringList boxes = unpackAlone("future.rar", archive);

    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[1],
        "Unpacking \"future.rar\" failed for 1 file:\nbig.bin: it uses a format or method that cannot be unpacked "
        "here.\nThe unpack ended at big.bin: any files after it in the archive were not unpacked.");
    EXPECT_FALSE(fs::exists("out/after.txt"));
}

TEST_F(EndToEndTest, a_target_that_is_a_file_is_named_once_as_the_reason)
{
    rarwriter::writeFile("plain-file", "not a folder");
    // Replaces the "out/" from SetUp.
    form_.EditTo->setText("plain-file");
    const auto archive = rarwriter::build({.format = Format::Rar5,
        .entries = {Entry{.name = "a.txt", .data = "a"}, Entry{.name = "b.txt", .data = "b"}}});
    const QStringList boxes = unpackAlone("two.rar", archive);

    ASSERT_EQ(boxes.size(), 2);
    // One cause, named once, followed by both files it affected, instead of the same reason
    // repeated for each file.
    EXPECT_EQ(boxes[1],
        "\"plain-file\" cannot be written: it is a file, not a folder.\nSo 2 files could not be created: a.txt, "
        "b.txt.");
    EXPECT_EQ(readWholeFile("plain-file"), "not a folder");
}

}
