/*
 * Checks the program's message and error boxes as a user would meet them: caption, place on the
 * screen, icon, line wrapping and the keys that close them. A box runs its own event loop, so
 * inspectBox queues its checks before the box opens and ends them with a key press. The error path
 * is tested through runGuarded, which turns an escaped exception into a box.
 */
#include "platform/MessageBox.h"
#include "platform/InOutError.h"
#include "tests/support/BoxCatcher.h"
#include "tests/support/TestApplication.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// A stop is added when the last character sorts after '.' (0x2E). The letter d and the digit 5 do;
// '!' (0x21), ')' (0x29) and the stop itself do not. An empty message stays empty.
TEST(FullStop, added_after_characters_that_sort_after_it)
{
    const std::pair<QString, QString> cases[] = {
        {"File not found", "File not found."},
        {"I/O error 5", "I/O error 5."},
        {"Done!", "Done!"},
        {"Ends.", "Ends."},
        {"(a)", "(a)"},
        {"", ""},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(withFullStop(message), shown);
}

// Opens a box, lets a probe inspect it while it is up, then closes it by a key.
template <class Probe> void inspectBox(MolbrinBox& box, Qt::Key closingKey, Probe probe)
{
    // A timer of 0 ms fires once an event loop runs, which is the box's own. It must be set before
    // exec, since exec returns only after the box is closed.
    QTimer::singleShot(0, [&] {
        probe(box);
        QTest::keyClick(&box, closingKey);
    });
    box.exec();
}

TEST(MessageBox, is_captioned_centred_and_closed_by_enter_or_escape)
{
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        // The text is built with a zero character in the middle: what is shown must end there.
        MolbrinBox box(MolbrinBox::Kind::Message, QString("Done!") + QChar(0) + "hidden");
        // The flag proves that the probe ran; without it, checks that were never reached would
        // pass unnoticed.
        bool inspected = false;
        inspectBox(box, key, [&](MolbrinBox& shown) {
            inspected = true;
            EXPECT_EQ(shown.windowTitle(), "Molbrin");
            EXPECT_EQ(shown.text(), "Done!");
            EXPECT_EQ(shown.findChild<QLabel*>("icon"), nullptr);
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            EXPECT_LE(shown.findChild<QLabel*>("text")->maximumWidth(), screen.width() / 2);
            // Whole-pixel centres can be off by one each way, so a distance of 2 is let through.
            EXPECT_LE((shown.geometry().center() - screen.center()).manhattanLength(), 2);
            EXPECT_TRUE(shown.findChild<QPushButton*>("ok")->isDefault());
        });
        EXPECT_TRUE(inspected);
        EXPECT_FALSE(box.isVisible());
    }
}

TEST(ErrorBox, uncaught_error_ends_the_command_and_shows_its_message)
{
    BoxCatcher catcher;
    bool ranOn = false;
    runGuarded([&] {
        throw EInOutError(io_code::FileNotFound, "games.001");
        ranOn = true;
    });
    EXPECT_FALSE(ranOn);
    // The test stops here if no box came up, because the lines below index the first one.
    ASSERT_EQ(catcher.boxes().size(), 1u);
    EXPECT_EQ(catcher.boxes()[0].kind, "ErrorBox");
    EXPECT_EQ(catcher.boxes()[0].text, "File not found.");
    EXPECT_EQ(catcher.boxes()[0].detail, "File: games.001");
}

TEST(ErrorBox, has_the_error_icon)
{
    MolbrinBox box(MolbrinBox::Kind::Error, "Disk full.");
    bool inspected = false;
    inspectBox(box, Qt::Key_Return, [&](MolbrinBox& shown) {
        inspected = true;
        EXPECT_NE(shown.findChild<QLabel*>("icon"), nullptr);
        EXPECT_EQ(shown.windowTitle(), "Molbrin");
    });
    EXPECT_TRUE(inspected);
}

// Qt's labels wrap a one-line text of more than about twenty characters to look compact, which
// broke file names at their dot; a text that fits half the screen stays on one line.
TEST(ErrorBox, keeps_a_text_on_one_line_where_it_fits_and_wraps_it_at_half_the_screen)
{
    const QString shortName = "File: C:\\games\\nothere.001";
    // The 32-character path repeated 40 times gives 1280 characters, far more than half a screen
    // takes on one line.
    const QString longName = "File: " + QString("C:\\games\\a-very-long-folder-name").repeated(40) + "\\nothere.001";
    for (const QString& detail : {shortName, longName}) {
        MolbrinBox box(MolbrinBox::Kind::Error, "File not found.", detail);
        bool inspected = false;
        inspectBox(box, Qt::Key_Return, [&](MolbrinBox& shown) {
            inspected = true;
            const auto* label = shown.findChild<QLabel*>("detail");
            ASSERT_NE(label, nullptr);
            // A line's height is about one line spacing, so half a spacing more tells one line from two.
            const bool oneLine = 2 * label->height() < 3 * label->fontMetrics().lineSpacing();
            const int halfScreen = QGuiApplication::primaryScreen()->geometry().width() / 2;
            EXPECT_LE(label->width(), halfScreen);
            EXPECT_EQ(oneLine, detail == shortName) << label->width() << " x " << label->height() << " px";
        });
        EXPECT_TRUE(inspected);
    }
}

}

// Qt widgets can be made only once a QApplication exists, so these tests do not use gtest's own
// main.
int main(int argc, char** argv)
{
    return runTestsWithApplication(argc, argv);
}
