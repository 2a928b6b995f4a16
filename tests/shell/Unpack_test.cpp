/*
 * Drives the real window against a fake RAR library and checks what a user would notice: the bar's
 * range and position, the text of the box, the state of the buttons and the code the program ends
 * with. A test usually scans a small container so that an archive is selected, puts FakeFiles into
 * library_.archive, and clicks Button3. That click returns only after the unpack and its box are
 * over, so whatever happens in between is watched by timers, hooks and event filters set up
 * beforehand. A BoxCatcher must also exist before the click, or the modal box would wait for an
 * answer. The closing tests run in a child process, since there the program itself ends.
 */
#include "container/EntryTable.h"
#include "shell/TForm1.h"
#include "tests/RARArc/FakeRarLibrary.h"
#include "tests/shell/WindowTest.h"
#include "tests/support/BoxCatcher.h"
#include "tests/support/ContainerBuilder.h"
#include "tests/support/PaintedBar.h"
#include "tests/support/TestApplication.h"

#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <algorithm>

// The archive's path as the window names it: the stored games\a.rar with the system's separator.
#ifdef _WIN32
#define UNPACKED_ARCHIVE "games\\a.rar"
#else
#define UNPACKED_ARCHIVE "games/a.rar"
#endif
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Builds one file for the fake archive. Its unpacked size is the sum of its blocks, so the size
// announced agrees with the data delivered: blocks of 1000 and 2000 bytes give 3000. A non-zero
// extractCode makes the file fail with that code.
FakeFile file(const std::string& name, std::vector<std::string> blocks, int extractCode = 0)
{
    FakeFile result;
    result.name = name;
    // The sizes are summed before the blocks are moved into the result, which leaves the parameter
    // without usable contents.
    for (const auto& block : blocks)
        result.unpackedSize += static_cast<unsigned>(block.size());
    result.blocks = std::move(blocks);
    result.extractCode = extractCode;
    return result;
}

// Files of 1 to `count` bytes (their sizes all differ), each in one to three blocks.
std::vector<FakeFile> manyFiles(int count)
{
    // Because neighbouring files differ in size, the bar's maximum tells them apart in a sample.
    std::vector<FakeFile> files;
    files.reserve(static_cast<size_t>(count));
    for (int i = 1; i <= count; ++i) {
        // The wanted number of parts cycles through 2, 3 and 1, capped at the file's size: file 1
        // would get two parts but has one byte, so it gets one.
        std::vector<std::string> blocks;
        // No block is empty: the library hands an empty block only while it derives a key.
        const int parts = std::min(1 + i % 3, i);
        blocks.reserve(static_cast<size_t>(parts));
        // The last block takes what the division leaves over. A file of 5 bytes in 3 parts gets
        // blocks of 1, 1 and 5 - 1 * 2 = 3 bytes.
        for (int part = 0; part < parts; ++part)
            blocks.emplace_back(static_cast<size_t>(part + 1 == parts ? i - i / parts * part : i / parts), 'x');
        files.push_back(file(std::to_string(i).append(".bin"), blocks));
    }
    return files;
}

// WindowTest's constructor runs before these members are built, so the form starts with an emptied
// entry table and a fresh working folder.
class UnpackTest : public WindowTest {
protected:
    // The window has to be visible: a hidden bar gets no paints, and the closing tests recognise a
    // close by the window no longer being visible.
    void SetUp() override { form_.show(); }

    // Leaves the first archive selected, which Button3 needs; without a selection it reports that
    // nothing was unpacked.
    void scanOneArchive()
    {
        // The relative name puts the container in the test's own temporary folder, where
        // WindowTest has set the working folder.
        ContainerBuilder().entry("games\\a.rar", "RAR DATA").entry("next", "").writeTo("games.001");
        QTest::mouseClick(form_.Button1, Qt::LeftButton);
        ASSERT_EQ(form_.ComboBox1->currentIndex(), 0);
    }

    // Samples something each time the unpack lets window messages run.
    template <class Sample> void sampleWhileUnpacking(Sample sample)
    {
        // The timer is local, so sampling stops when the click returns, and what the sample
        // captures by reference need only live until then.
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, sample);
        // With an interval of zero the timer fires whenever events are processed. That includes
        // the event loop of the final box, so a sample that cares must tell the box from the
        // unpack.
        sampler.start(0);
        QTest::mouseClick(form_.Button3, Qt::LeftButton);
    }

    // Counts the files the library was told to extract. The search from position 0 matches only at
    // the start of a line, so "open" lines are left out.
    size_t extractCalls() const
    {
        return static_cast<size_t>(std::count_if(
            log_.begin(), log_.end(), [](const std::string& line) { return line.rfind("extract ", 0) == 0; }));
    }

    // In a child process: the window is closed while the first file unpacks, the unpack of
    // `files` files runs to its end, and the program ends with code 0.
    void expectCloseTakenDuringUnpack(size_t files);

    // The order of these three matters: library_ holds on to log_, and form_ is given library_, so
    // each must be built before its user and destroyed after it.
    std::vector<std::string> log_;
    FakeRarLibrary library_{log_};
    TForm1 form_{nullptr, library_};
};

TEST_F(UnpackTest, bar_restarts_for_each_file_and_follows_its_data)
{
    scanOneArchive();
    library_.archive.files
        = {file("one.txt", {std::string(1000, 'a'), std::string(2000, 'b')}), file("two.txt", {std::string(10, 'c')})};
    BoxCatcher catcher;
    // Pairs of maximum and position. Repeats in a row are dropped, since the timer may fire
    // several times between two changes of the bar.
    std::vector<std::pair<int, int>> seen;
    sampleWhileUnpacking([&] {
        const std::pair<int, int> now{form_.ProgressBar1->Max(), form_.ProgressBar1->Position()};
        if (seen.empty() || seen.back() != now)
            seen.push_back(now);
    });

    // The first file counts 0, 1000, 3000 of 3000, then the bar starts again at 0 of 10. No {10,
    // 0} follows {10, 10}: the bar stays full while the box is open.
    const std::vector<std::pair<int, int>> expected = {{3000, 0}, {3000, 1000}, {3000, 3000}, {10, 0}, {10, 10}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(catcher.texts(), QStringList{"Done!"});
    // Once the box is answered only the position goes back to 0; the last file's maximum stays.
    EXPECT_EQ(form_.ProgressBar1->Position(), 0);
    EXPECT_EQ(form_.ProgressBar1->Max(), 10);
    EXPECT_EQ(log_.front(), "open " UNPACKED_ARCHIVE);
    EXPECT_NE(
        std::find(log_.begin(), log_.end(), "extract one.txt to " + form_.EditTo->text().toStdString()), log_.end());
}

TEST_F(UnpackTest, the_bar_reaches_the_end_of_each_of_many_files)
{
    scanOneArchive();
    library_.archive.files = manyFiles(300);
    BoxCatcher catcher;
    // Keeps only the moments when the bar is full. A file whose end is painted over by the next
    // one's start before messages run would be absent here.
    std::vector<std::pair<int, int>> ends;
    sampleWhileUnpacking([&] {
        const std::pair<int, int> now{form_.ProgressBar1->Max(), form_.ProgressBar1->Position()};
        if (now.first == now.second && (ends.empty() || ends.back() != now))
            ends.push_back(now);
    });
    std::vector<std::pair<int, int>> expected;
    for (int size = 1; size <= 300; ++size)
        expected.emplace_back(size, size);
    EXPECT_EQ(ends, expected);
    EXPECT_EQ(catcher.texts(), QStringList{"Done!"});
}

// A second of unpacking by the window's clock, a block each millisecond.
TEST_F(UnpackTest, many_files_paint_the_bar_at_the_display_pace_and_the_box_stands_over_the_last)
{
    scanOneArchive();
    library_.archive.files = manyFiles(500);
    size_t blocks = 0;
    for (const auto& unpacked : library_.archive.files)
        blocks += unpacked.blocks.size();
    // The bar's time moves only when a block arrives, so the number of paints does not depend on
    // the speed of the machine.
    FakeClock clock;
    form_.ProgressBar1->setClock(clock.function());
    library_.beforeBlock = [&] { clock.advance(1ms); };
    BarPaints painted(*form_.ProgressBar1);
    // Set by the first sample that finds the box open; if none does it stays empty, which compares
    // unequal to the expected bar.
    std::optional<PaintedBar> underBox;
    BoxCatcher catcher;
    sampleWhileUnpacking([&] {
        if (!underBox && QApplication::activeModalWidget() != nullptr) {
            const TProgressBar& bar = *form_.ProgressBar1;
            underBox = PaintedBar{bar.minimum(), bar.maximum(), bar.value()};
        }
    });

    // The 500 files hold 999 blocks, thus 999 ms on the fake clock or 62 whole spans of 16 ms. The
    // checks accept from 31 to 66 paints.
    const size_t frames = blocks / 16;
    EXPECT_LE(painted.paints().size(), frames + 4) << "paints for " << blocks << " blocks";
    EXPECT_GE(painted.paints().size(), frames / 2) << "paints for " << blocks << " blocks";
    EXPECT_EQ(underBox, (PaintedBar{0, 500, 500}));
    EXPECT_EQ(catcher.texts(), QStringList{"Done!"});
    // Stops the test here when nothing was painted, since back() on an empty vector is undefined.
    ASSERT_FALSE(painted.paints().empty());
    EXPECT_EQ(painted.paints().back().value, 0);
}

// Keys typed while the unpack runs, two milliseconds a block by the window's clock: each is
// handled within a frame of its typing, while the unpack still runs.
TEST_F(UnpackTest, pending_input_is_handled_within_a_frame_while_unpacking)
{
    scanOneArchive();
    library_.archive.files = manyFiles(200);
    FakeClock clock;
    form_.ProgressBar1->setClock(clock.function());
    std::vector<TProgressBar::Clock::time_point> typed;
    // Types a key whenever the count of data answers is a multiple of 5, up to 60 keys. With one
    // answer a block the last key comes at 295 answers, well before the end of the 399 blocks, so
    // it too can be handled during the unpack.
    library_.beforeBlock = [&] {
        clock.advance(2ms);
        if (typed.size() < 60 && library_.dataAnswers.size() % 5 == 0) {
            typed.push_back(clock.now());
            // The event only waits in Qt's queue, which owns it from here, until the unpack lets
            // messages run. Shift alone adds no text, so the target folder stays as it was.
            QCoreApplication::postEvent(form_.EditTo, new QKeyEvent(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier));
        }
    };
    struct KeyWatch : QObject {
        std::function<void()> seen;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::KeyPress)
                seen();
            // Returning false passes the key on to the edit field, so the watch changes nothing.
            return false;
        }
    } watch;
    std::vector<TProgressBar::Clock::time_point> handled;
    bool boxSeen = false;
    watch.seen = [&] {
        // Keys that arrive after the box was seen are not counted, so input held back until the
        // end shows up as a shorter list.
        if (!boxSeen)
            handled.push_back(clock.now());
    };
    form_.EditTo->installEventFilter(&watch);
    BoxCatcher catcher;
    sampleWhileUnpacking([&] { boxSeen = boxSeen || QApplication::activeModalWidget() != nullptr; });

    ASSERT_EQ(typed.size(), 60u);
    ASSERT_EQ(handled.size(), typed.size()) << "keys left waiting until the unpack ended";
    // Posted events of equal priority are delivered in the order of posting, so entry i of both
    // lists is the same key.
    for (size_t i = 0; i < typed.size(); ++i)
        EXPECT_LE(handled[i] - typed[i], TProgressBar::frame) << "key " << i;
    EXPECT_EQ(catcher.texts(), QStringList{"Done!"});
}

TEST_F(UnpackTest, failures_are_reported_instead_of_done)
{
    struct Case {
        const char* what;
        FakeArchive archive;
        QString text;
    };
    FakeArchive missing;
    missing.openResult = ERAR_EOPEN;
    FakeArchive oneFileFails;
    // A file that cannot be created does not end the unpack: the text names bad.txt alone and has
    // no sentence about files left out.
    oneFileFails.files = {file("good.txt", {"g"}), file("bad.txt", {"b"}, ERAR_ECREATE), file("last.txt", {"l"})};
    FakeArchive brokenHeader;
    brokenHeader.files = {file("good.txt", {"g"})};
    brokenHeader.endCode = ERAR_BAD_DATA;
    FakeArchive locked;
    locked.files = {file("secret.txt", {}, ERAR_MISSING_PASSWORD)};
    FakeArchive nextVolumeMissing;
    nextVolumeMissing.files = {file("good.txt", {"g"})};
    // ERAR_EOPEN gets three different texts, depending on whether it comes from opening the
    // archive, from reading on to the next header as here, or from extracting a file.
    nextVolumeMissing.endCode = ERAR_EOPEN;
    FakeArchive openedMidway;
    openedMidway.files = {file("tail.bin", {}, ERAR_BAD_DATA), file("whole.txt", {"w"})};
    // The flag marks a file continued from an earlier volume. It turns ERAR_BAD_DATA, elsewhere
    // reported as damaged data, into the advice to start from that volume.
    openedMidway.files[0].flags = RHDF_SPLITBEFORE;
    FakeArchive splitIntoMissingVolume;
    splitIntoMissingVolume.files = {file("big.bin", {"b"}, ERAR_EOPEN)};
    const Case cases[] = {
        {"missing archive", missing,
            "The archive \"" UNPACKED_ARCHIVE "\" could not be opened: it is missing or cannot be opened."},
        {"a file fails", oneFileFails,
            "Unpacking \"" UNPACKED_ARCHIVE "\" failed for 1 file:\nbad.txt: the file cannot be created."},
        {"broken header after a file", brokenHeader,
            "The archive \"" UNPACKED_ARCHIVE "\" could not be read to its end: the data is damaged."},
        {"password needed", locked,
            "Unpacking \"" UNPACKED_ARCHIVE "\" failed for 1 file:\nsecret.txt: no password given.\n"
            "The unpack ended at secret.txt: any files after it in the archive were not unpacked."},
        {"next volume missing", nextVolumeMissing,
            "The archive \"" UNPACKED_ARCHIVE
            "\" could not be read to its end: its next volume is missing or cannot be "
            "opened."},
        {"opened at a later volume", openedMidway,
            "Unpacking \"" UNPACKED_ARCHIVE
            "\" failed for 1 file:\ntail.bin: it begins in an earlier volume, from which the "
            "archive must be unpacked."},
        {"a file goes on in a missing volume", splitIntoMissingVolume,
            "Unpacking \"" UNPACKED_ARCHIVE
            "\" failed for 1 file:\nbig.bin: it goes on in a volume that is missing or cannot "
            "be opened.\nThe unpack ended at big.bin: any files after it in the archive were not unpacked."},
    };
    scanOneArchive();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        library_.archive = c.archive;
        // A new catcher for each case, so that texts() holds this case's box alone.
        BoxCatcher catcher;
        QTest::mouseClick(form_.Button3, Qt::LeftButton);
        EXPECT_EQ(catcher.texts(), QStringList{c.text});
    }
}

TEST_F(UnpackTest, nothing_selected_unpacks_nothing_and_says_so)
{
    BoxCatcher catcher;
    QTest::mouseClick(form_.Button3, Qt::LeftButton);
    EXPECT_EQ(catcher.texts(), QStringList{"No archive is selected, so nothing was unpacked."});
    // An empty log shows that the library was not even asked to open an archive.
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(form_.ProgressBar1->Position(), 0);
}

TEST_F(UnpackTest, commands_are_disabled_while_unpacking)
{
    scanOneArchive();
    library_.archive.files = {file("one.txt", {"abc"})};
    BoxCatcher catcher;
    bool anyEnabled = false;
    int samples = 0;
    sampleWhileUnpacking([&] {
        if (QApplication::activeModalWidget())
            return; // the final box: the unpack is over
        ++samples;
        anyEnabled
            = anyEnabled || form_.Button1->isEnabled() || form_.Button2->isEnabled() || form_.Button3->isEnabled();
    });
    // Without a single sample anyEnabled would stay false and the next check would pass without
    // having looked.
    EXPECT_GT(samples, 0);
    EXPECT_FALSE(anyEnabled);
    EXPECT_TRUE(form_.Button1->isEnabled() && form_.Button2->isEnabled() && form_.Button3->isEnabled());
}

TEST_F(UnpackTest, files_of_2_gib_and_more_fill_the_bar)
{
    struct Case {
        unsigned size;
        // The bar counts in int, so sizes above INT32_MAX are halved: 0x80000000 becomes
        // 0x40000000, and 0xFFFFFFFF becomes 0x7FFFFFFF, which is INT32_MAX. Smaller sizes are
        // kept as they are.
        int expectedMax;
    } const cases[] = {{0, 0}, {INT32_MAX, INT32_MAX}, {0x80000000u, 0x40000000}, {0xFFFFFFFFu, INT32_MAX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        RARHeaderData header{};
        header.UnpSize = c.size;
        // The handlers are called directly, so gigabytes of data need not pass through the fake
        // library.
        form_.RAR1Extracting(form_.RAR1, header);
        EXPECT_EQ(form_.ProgressBar1->Max(), c.expectedMax);
        EXPECT_EQ(form_.ProgressBar1->Position(), 0);
        // Position arrives as the 32-bit running count, which wraps past 2 GiB.
        EXPECT_EQ(form_.RAR1ProcessData(form_.RAR1, nullptr, 1, static_cast<int32_t>(c.size)), 1);
        // For 0x80000000 the count arrives as -2147483648; it has to be read as unsigned and
        // halved like the maximum for the bar to be full.
        EXPECT_EQ(form_.ProgressBar1->Position(), c.expectedMax);
    }
}

TEST_F(UnpackTest, closing_the_window_lets_the_unpack_finish_and_ends_with_code_0)
{
    // In this style the child starts the test program afresh and runs this test again up to the
    // EXPECT_EXIT, rather than going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    scanOneArchive();
    struct Case {
        const char* what;
        std::vector<FakeFile> files;
    } const cases[] = {
        {"three files", {file("one.txt", {"a", "b"}), file("two.txt", {"c"}), file("three.txt", {"d"})}},
        {"thousands of small files", manyFiles(3000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        library_.archive.files = c.files;
        expectCloseTakenDuringUnpack(c.files.size());
    }
}

void UnpackTest::expectCloseTakenDuringUnpack(size_t files)
{
    // Only the exit code and standard error come back from the child, so the child prints its
    // findings and this text is matched against them.
    const std::string expected = "unpacked " + std::to_string(files) + " files, closed before the last: yes";
    EXPECT_EXIT(
        {
            // Should the final box wait for a user, nobody answers it and this ends the child, late
            // enough for thousands of files under Wine on a loaded machine (5 s alone, over 60 s
            // beside the sanitizers' and the fuzzers' builds) and before CTest's own 300 s.
            QTimer::singleShot(240000, [] { std::_Exit(7); });
            // How many files the library had begun to unpack when the window was first seen closed
            // during the unpack, sampled whenever the unpack lets window messages run.
            std::optional<size_t> begunWhenClosed;
            QTimer sampler;
            QObject::connect(&sampler, &QTimer::timeout, [&] {
                // A hidden window with Button3 still disabled means that it was closed while the
                // unpack ran; after the unpack the button is enabled again.
                if (!begunWhenClosed && !form_.isVisible() && !form_.Button3->isEnabled())
                    begunWhenClosed = extractCalls();
            });
            sampler.start(0);
            // The click comes from the running message loop, as a user's does; the close comes
            // while the first file unpacks.
            QTimer::singleShot(0, [&] {
                // Queued before the click, which does not return until the unpack is over, so the
                // close can only be delivered when the unpack lets messages run.
                QTimer::singleShot(0, &form_, &QWidget::close);
                QTest::mouseClick(form_.Button3, Qt::LeftButton);
            });
            const int code = QApplication::exec();
            std::fprintf(stderr, "unpacked %zu files, closed before the last: %s\n", extractCalls(),
                begunWhenClosed && *begunWhenClosed < files ? "yes" : "no");
            std::exit(code);
        },
        ::testing::ExitedWithCode(0), expected);
}

// Codes other than 12 and 16 end the unpack at their file: the box says so,
// and names what the system gave as the cause. A reason of the target
// folder's own is said once, not for every file.
TEST_F(UnpackTest, the_box_says_where_the_unpack_ended_and_why)
{
    struct Case {
        const char* what;
        std::vector<FakeFile> files;
        QString text;
    };
    // A file without blocks, so it fails before delivering any data, with the system's cause set
    // beside the library's code.
    auto failing = [](const std::string& name, int code, int cause) {
        FakeFile result = file(name, {}, code);
        result.failureCause = cause;
        return result;
    };
    const QString to = form_.EditTo->text();
    // RAR_CAUSE_DESTINATION, combined with another cause, puts the blame on the target folder: the
    // text then opens with the folder and its reason and lists the files after it. Without it the
    // reason stands beside the file's own name.
    const Case cases[] = {
        {"a format the library cannot unpack",
            {failing("big.bin", ERAR_UNKNOWN_FORMAT, RAR_CAUSE_NONE), file("after.txt", {"a"})},
            "Unpacking \"" UNPACKED_ARCHIVE "\" failed for 1 file:\nbig.bin: it uses a format or method that cannot be "
            "unpacked here.\nThe unpack ended at big.bin: any files after it in the archive were not unpacked."},
        {"a full disk",
            {file("a.txt", {"a"}), failing("big.bin", ERAR_EWRITE, RAR_CAUSE_DISK_FULL), file("c.txt", {"c"})},
            "Unpacking \"" UNPACKED_ARCHIVE "\" failed for 1 file:\nbig.bin: the file cannot be written: the disk is "
            "full.\nThe unpack ended at big.bin: any files after it in the archive were not unpacked."},
        {"a folder without permission",
            {failing("sub/a.txt", ERAR_ECREATE, RAR_CAUSE_NO_PERMISSION), file("b.txt", {"b"})},
            "Unpacking \"" UNPACKED_ARCHIVE "\" failed for 1 file:\nsub/a.txt: the file cannot be created: there is no "
            "permission to write there."},
        {"a read-only target folder",
            {failing("a.txt", ERAR_ECREATE, RAR_CAUSE_READ_ONLY | RAR_CAUSE_DESTINATION),
                failing("b.txt", ERAR_ECREATE, RAR_CAUSE_READ_ONLY | RAR_CAUSE_DESTINATION)},
            "\"" + to
                + "\" cannot be written: it is on a read-only file system.\nSo 2 files could not be created: "
                  "a.txt, b.txt."},
        {"a target that is a file", {failing("a.txt", ERAR_ECREATE, RAR_CAUSE_NOT_A_FOLDER | RAR_CAUSE_DESTINATION)},
            "\"" + to + "\" cannot be written: it is a file, not a folder.\nSo 1 file could not be created: a.txt."},
    };
    scanOneArchive();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from a default archive, so that no other setting is carried over from the case
        // before.
        library_.archive = FakeArchive();
        library_.archive.files = c.files;
        log_.clear();
        BoxCatcher catcher;
        QTest::mouseClick(form_.Button3, Qt::LeftButton);
        EXPECT_EQ(catcher.texts(), QStringList{c.text});
    }
}

// Empty blocks come while the library derives a key, which may take seconds
// per file: a window closed then ends the program once the current file is
// settled, not after every derivation still to come.
TEST_F(UnpackTest, closing_the_window_during_a_slow_key_derivation_ends_after_that_file)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    scanOneArchive();
    // Two empty blocks come before each file's data, so the close queued below can arrive while
    // the first file still waits for its key.
    library_.archive.files
        = {file("one.txt", {"", "", "a"}), file("two.txt", {"", "", "b"}), file("three.txt", {"", "", "c"})};
    // One extract call is expected out of three files. With blocks that carry data, as in the
    // closing test above, the remaining files are still unpacked.
    EXPECT_EXIT(
        {
            QTimer::singleShot(240000, [] { std::_Exit(7); });
            QTimer::singleShot(0, [&] {
                // Queued ahead of the click for the same reason as in
                // expectCloseTakenDuringUnpack.
                QTimer::singleShot(0, &form_, &QWidget::close);
                QTest::mouseClick(form_.Button3, Qt::LeftButton);
            });
            const int code = QApplication::exec();
            std::fprintf(stderr, "unpacked %zu files\n", extractCalls());
            std::exit(code);
        },
        ::testing::ExitedWithCode(0), "unpacked 1 files");
}

}
